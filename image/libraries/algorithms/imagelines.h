// Typed line readers and the resolution of an image, for the algorithms that take images through
// their interfaces alone.
#pragma once

#include "Image/image.h"
#include "Image/imageinfo.h"
#include "Image/imagereaders.h"
#include "Vtrl/errors.h"
#include "Vtrl/object.h"

namespace AlgorithmLines {

// The image's reader as `Reader`; a null image or a reader of another kind is the internal error.
template <class Reader> Vtrl::CPtr<Reader> ReaderOf(Image::IImage* image)
{
    Vtrl::CheckInternal(image != nullptr);
    const Vtrl::CPtr<Image::IImageReader> reader = image->CreateReader();
    return Vtrl::CPtr<Reader>(Vtrl::CheckedCast<Reader>(reader.Get()));
}

// The one resolution of an image whose two resolutions are equal (the internal error otherwise).
inline int32_t ResolutionOf(Image::IImage& image)
{
    const Vtrl::CPtr<Image::IImageInfo> info = image.GetImageInfo();
    Vtrl::CheckInternal(info != nullptr);
    const int32_t horizontal = info->GetHorizontalResolution();
    Vtrl::CheckInternal(horizontal == info->GetVerticalResolution());
    return horizontal;
}

} // namespace AlgorithmLines

namespace AlgorithmLines {

// The image's writer as `Writer`; a null image or a writer of another kind is the internal error.
template <class Writer> Vtrl::CPtr<Writer> WriterOf(Image::IImage* image)
{
    Vtrl::CheckInternal(image != nullptr);
    const Vtrl::CPtr<Image::IImageWriter> writer = image->CreateWriter();
    return Vtrl::CPtr<Writer>(Vtrl::CheckedCast<Writer>(writer.Get()));
}

} // namespace AlgorithmLines
