// Lines of a page image in the sample forms that file writers store.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Vtrl/object.h"

namespace Formats {

// Reads the lines of `image` one at a time for a writer, each copied out in the writer's form and
// given back at once, so that a lazily computed image keeps no line locked between calls.
class CImageRows {
public:
    explicit CImageRows(const Vtrl::CPtr<Image::IImage>& image);

    Image::TImageColorType GetColorType() const { return m_type; }
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }

    // Black-and-white lines as packed bits, the most significant bit first, a set bit black when
    // `onesAreBlack`; `out` holds BitRowRoom(width) bytes.
    void ReadBits(int32_t y, uint8_t* out, bool onesAreBlack);
    static size_t BitRowRoom(int32_t width) { return 2 * ((static_cast<size_t>(width) + 15) / 16); }
    // Gray lines as brightness bytes (0 black), `width` of them.
    void ReadBrightness(int32_t y, uint8_t* out);
    // Colour lines as red, green, blue bytes, 3 x `width` of them.
    void ReadRedGreenBlue(int32_t y, uint8_t* out);

private:
    Image::TImageColorType m_type;
    int32_t m_width;
    int32_t m_height;
    Vtrl::CPtr<Image::IRLEImageReader> m_rle;
    Vtrl::CPtr<Image::IGrayImageReader> m_gray;
    Vtrl::CPtr<Image::IRGBImageReader> m_rgb;
};

} // namespace Formats
