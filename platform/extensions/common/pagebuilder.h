// The page image a decoder fills line by line: black-and-white in memory, gray or colour in a mapped file.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Vtrl/object.h"

namespace Formats {

// Made before the first line is decoded, filled in one pass (every line once, in any order), then
// handed out by TakeImage, which gives the writer back first: the images refuse readers while their
// writer exists. A page left unfinished (an error between lines) is released with its builder.
class CPageBuilder {
public:
    // A page of `type` with `info` (shared).
    CPageBuilder(Image::TImageColorType type, const Vtrl::CPtr<Image::IImageInfo>& info);

    Image::TImageColorType GetColorType() const { return m_type; }
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }

    // Black-and-white: line y from packed bits (the most significant bit first, a set bit black when
    // `onesAreBlack`), read up to the width.
    void PutBits(int32_t y, const uint8_t* bits, bool onesAreBlack);

    // Gray and colour: line y for writing (width darkness bytes, or width blue, green, red pixels),
    // valid until UnlockLine(y). Several lines may be held at once.
    uint8_t* LockLine(int32_t y);
    void UnlockLine(int32_t y);

    // The finished page; the builder is empty afterwards.
    Vtrl::CPtr<Image::IImage> TakeImage();

private:
    Image::TImageColorType m_type;
    int32_t m_width;
    int32_t m_height;
    Vtrl::CPtr<Image::IImage> m_image;
    Vtrl::CPtr<Image::IRLEImageWriter> m_rle;
    Vtrl::CPtr<Image::IGrayImageWriter> m_gray;
    Vtrl::CPtr<Image::IRGBImageWriter> m_rgb;
};

} // namespace Formats
