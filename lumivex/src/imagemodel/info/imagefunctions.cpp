// The typed reader and writer functions and the resolution functions of image information.
#include "Image/image.h"

namespace Image {

namespace {

// The object an image handed out, cast to the interface the caller asked for. Nothing, or an
// object of another kind, is the internal error at the caller's check; the handed-out object is
// released on that path as on every other.
template <class Typed, class Handed>
Vtrl::CPtr<Typed> CastHandedOut(Vtrl::CPtr<Handed> handed, Vtrl::CSourceLocation where)
{
    Typed* typed = dynamic_cast<Typed*>(handed.Get());
    if (typed == nullptr) {
        handed.Release();
        Vtrl::InternalError(where);
    }
    return Vtrl::CPtr<Typed>(typed);
}

template <class Reader>
Vtrl::CPtr<Reader> CreateTypedReader(const Vtrl::CPtr<IImage>& image,
                                     Vtrl::CSourceLocation where = Vtrl::CSourceLocation::current())
{
    Vtrl::CheckInternal(image != nullptr, where);
    return CastHandedOut<Reader>(image->CreateReader(), where);
}

template <class Writer>
Vtrl::CPtr<Writer> CreateTypedWriter(const Vtrl::CPtr<IImage>& image,
                                     Vtrl::CSourceLocation where = Vtrl::CSourceLocation::current())
{
    Vtrl::CheckInternal(image != nullptr, where);
    return CastHandedOut<Writer>(image->CreateWriter(), where);
}

} // namespace

Vtrl::CPtr<IGrayImageReader> CreateGrayImageReader(const Vtrl::CPtr<IImage>& image)
{
    return CreateTypedReader<IGrayImageReader>(image);
}

Vtrl::CPtr<IRGBImageReader> CreateRGBImageReader(const Vtrl::CPtr<IImage>& image)
{
    return CreateTypedReader<IRGBImageReader>(image);
}

Vtrl::CPtr<IRLEImageReader> CreateRLEImageReader(const Vtrl::CPtr<IImage>& image)
{
    return CreateTypedReader<IRLEImageReader>(image);
}

Vtrl::CPtr<IGrayImageWriter> CreateGrayImageWriter(const Vtrl::CPtr<IImage>& image)
{
    return CreateTypedWriter<IGrayImageWriter>(image);
}

Vtrl::CPtr<IRGBImageWriter> CreateRGBImageWriter(const Vtrl::CPtr<IImage>& image)
{
    return CreateTypedWriter<IRGBImageWriter>(image);
}

Vtrl::CPtr<IRLEImageWriter> CreateRLEImageWriter(const Vtrl::CPtr<IImage>& image)
{
    return CreateTypedWriter<IRLEImageWriter>(image);
}

int32_t GetImageResolution(const Vtrl::CPtr<IImageInfo>& info)
{
    Vtrl::CheckInternal(info != nullptr);
    const int32_t horizontal = info->GetHorizontalResolution();
    Vtrl::CheckInternal(horizontal == info->GetVerticalResolution());
    return horizontal;
}

bool HasEqualResolutions(const Vtrl::CPtr<IImageInfo>& info)
{
    Vtrl::CheckInternal(info != nullptr);
    return info->GetHorizontalResolution() == info->GetVerticalResolution();
}

} // namespace Image
