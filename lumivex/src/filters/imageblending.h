// Image::CImageBlending ("Image.Blending") and Image::CImageBlendingParams
// ("Image.ImageBlendingParamsClass"): two gray or two colour images of one size mixed byte by byte
// with one weight (Image/pixelfilters.h).
//
// The weight is 50.0 after creation, which, as every weight of 1 or more, hands back the first
// image's pixels: stored parameters and callers rely on that default, so it stays.
#pragma once

#include <cstdint>

#include "Image/pixelfilters.h"
#include "Vtrl/archive.h"

namespace Image {

// The integer weight of `weight`: 256 x weight rounded half away from zero, limited to 0..256 in
// floating point before any conversion (NaN gives 0, so the blend gives the second image).
int32_t BlendingIntegerWeight(double weight);

// out[i] = (w first[i] + (256 - w) second[i]) >> 8 for i in 0..count - 1; `out` may be `first`.
void BlendBytes(const uint8_t* first, const uint8_t* second, uint8_t* out, int64_t count, int32_t w);

class CImageBlendingParams final : public IImageBlendingParams {
public:
    double GetWeight() const override { return m_weight; }
    void SetWeight(double weight) override { m_weight = weight; }

    // Version 1, then the weight as a double, bit for bit (NaN and infinities included).
    void Serialize(Vtrl::CArchive& archive) override;

private:
    double m_weight = 50.0;
};

class CImageBlending final : public IImageBlending {
public:
    Vtrl::CPtr<IImage> Blend(const Vtrl::CPtr<IImage>& first, const Vtrl::CPtr<IImage>& second,
                             Vtrl::IObject* params) const override;
};

} // namespace Image
