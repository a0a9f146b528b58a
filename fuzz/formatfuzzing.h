// What the format harnesses share: reading every line of a page, and the page size they decode.
#pragma once

#include "Image/image.h"
#include "Vtrl/errors.h"

namespace FormatFuzz {

inline bool IsSmallPage(const Vtrl::CPtr<Image::IImageInfo>& info)
{
    return int64_t{info->GetWidth()} * info->GetHeight() <= 4 * 1024 * 1024;
}

inline void ReadAllLines(const Vtrl::CPtr<Image::IImage>& image)
{
    const int32_t height = image->GetImageInfo()->GetHeight();
    Vtrl::CPtr<Image::IImageReader> reader = image->CreateReader();
    for (int32_t y = 0; y < height; ++y) {
        switch (image->GetColorType()) {
        case Image::ICT_RLE:
            Vtrl::CheckedCast<Image::IRLEImageReader>(reader.Get())->LockLine(y);
            break;
        case Image::ICT_Gray:
            Vtrl::CheckedCast<Image::IGrayImageReader>(reader.Get())->LockLine(y);
            break;
        default:
            Vtrl::CheckedCast<Image::IRGBImageReader>(reader.Get())->LockLine(y);
            break;
        }
        reader->UnlockLine(y);
    }
}

} // namespace FormatFuzz
