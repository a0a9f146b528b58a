// Image::CRGBColorMask: the colour mask "Image.RgbColorMask" of 16- and 32-bit pixels.
#pragma once

#include <cstdint>

#include "Image/colormaps.h"
#include "Vtrl/archive.h"

namespace Image {

// Holds a pixel kind and three channel masks, and turns pixels into colours with them. Set or
// Serialize fills all four values together; Convert32 and Convert16 each demand their own kind and
// then share the Convert template, so a kind must be set before converting.
class CRGBColorMask : public IRGBColorMask {
public:
    // Kind CMPK_Unset, all masks 0.
    CRGBColorMask() = default;

    // The archive form of IRGBColorMask.
    void Serialize(Vtrl::CArchive& archive) override;

    int32_t GetPixelKind() const override { return m_kind; }
    uint32_t GetRedMask() const override { return m_redMask; }
    uint32_t GetGreenMask() const override { return m_greenMask; }
    uint32_t GetBlueMask() const override { return m_blueMask; }
    // Stores the values unchecked; a zero mask is refused only when a conversion starts.
    void Set(int32_t kind, uint32_t redMask, uint32_t greenMask, uint32_t blueMask) override;
    void Convert32(const uint32_t* pixels, CRGBColor* colors, int32_t count) const override;
    void Convert16(const uint16_t* pixels, CRGBColor* colors, int32_t count) const override;

private:
    template <class Pixel> void Convert(const Pixel* pixels, CRGBColor* colors, int32_t count) const;

    int32_t m_kind = CMPK_Unset;
    uint32_t m_redMask = 0;
    uint32_t m_greenMask = 0;
    uint32_t m_blueMask = 0;
};

} // namespace Image
