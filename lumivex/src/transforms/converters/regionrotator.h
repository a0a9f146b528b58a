// Image::CRegionRotator: integer points, rectangles and regions of one image (the from-image)
// turned about its centre onto another (the to-image), in 15-bit fixed point.
//
// Coordinates. Q15 values stand for value / 32768 pixels; C and S are the Q15 cosine and sine of
// the angle (clockwise on the screen). The centre of from-pixel (x, y) lands at
//   X = C x - S y + FX,  Y = S x + C y + FY,
// and the centre of to-pixel (x', y') comes from
//   x = BX + C x' + S y',  y = BY - S x' + C y',
// with offsets that put the centre of one image on the centre of the other (wf x hf the from
// size, wt x ht the to size, divisions truncating toward zero):
//   FX = (32768 wt + S (hf - 1) - C (wf - 1) - 32768) / 2,  FY = (32768 ht - S (wf - 1) - C (hf - 1) - 32768) / 2,
//   BX = (32768 wf - S (ht - 1) - C (wt - 1) - 32768) / 2,  BY = (32768 hf + S (wt - 1) - C (ht - 1) - 32768) / 2.
// Everything is 64-bit: for sides above the image limit these leave 32 bits.
//
// Rectangles. A rectangle one pixel wide or high maps its two end pixels' centres; any other maps
// its four pixel-edge corners (the corner (x - 0.5, y - 0.5) of the integer edge coordinates
// lies at FX + S / 2 - C / 2 + C x - S y, FY - C / 2 - S / 2 + S x + C y) and keeps exactly the
// to-pixels whose centres lie in the bounding box of the mapped corners.
//
// Regions. A region is rasterised into bit rows over its bounding box and sampled back: every
// to-pixel near the mapped boundary is a candidate whose bilinear sample of the 0/255 mask (at
// its source position, the Q15 fractions as weights) is inside at 127 or more; the pixels between
// candidates take the state of the candidate before them. Pixels of parts one pixel thin (below)
// are added at their forward-mapped positions, so thin lines survive the resampling.
#pragma once

#include <cstdint>

#include "Vtrl/geometry.h"
#include "rle/region.h"
#include "transforms/converters/rotationangle.h"

namespace Image {

class CRegionRotator {
public:
    // The largest width or height of a region's bounding box, and of the box it turns into, that
    // ConvertRegion works on: twice the image limit. Bit rows over such boxes stay within a few
    // hundred megabytes; larger boxes are the internal error, raised before anything is allocated.
    static constexpr int64_t MaxRegionSide = 2 * 32512;

    // Sizes (0, 0), angle 0.
    CRegionRotator() = default;
    CRegionRotator(const Vtrl::CSize& from, const Vtrl::CSize& to, const RotationAngle::CDegrees& angle);

    int32_t GetCosine() const { return m_cosine; }
    int32_t GetSine() const { return m_sine; }
    int64_t GetForwardX() const { return m_forwardX; }
    int64_t GetForwardY() const { return m_forwardY; }
    int64_t GetBackwardX() const { return m_backwardX; }
    int64_t GetBackwardY() const { return m_backwardY; }

    // The from-pixel's centre mapped and rounded half away from zero; results beyond int32
    // saturate.
    void ConvertPoint(Vtrl::CPoint& point) const
    {
        int64_t x = point.x;
        int64_t y = point.y;
        MapPoint(x, y);
        point = Vtrl::CPoint(SaturateToInt32(x), SaturateToInt32(y));
    }
    // The same in 64 bits, without saturation, for |x| and |y| up to 2^40.
    void MapPoint(int64_t& x, int64_t& y) const
    {
        const int64_t X = int64_t{m_cosine} * x - int64_t{m_sine} * y + m_forwardX;
        const int64_t Y = int64_t{m_sine} * x + int64_t{m_cosine} * y + m_forwardY;
        x = RoundQ15(X);
        y = RoundQ15(Y);
    }
    // A Q15 value in pixels, rounded half away from zero.
    static constexpr int64_t RoundQ15(int64_t v) { return v >= 0 ? (v + 16384) >> 15 : -((16384 - v) >> 15); }
    static constexpr int32_t SaturateToInt32(int64_t v)
    {
        return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
    }
    // See the file comment; an empty rectangle is left as it is, results beyond int32 saturate.
    void ConvertRect(Vtrl::CRect& rect) const;
    // Replaces the region by its rotation (see the file comment); an empty region is left as it
    // is. A bounding box, or the box it turns into, wider or higher than MaxRegionSide, or a result
    // outside the int32 range, is the internal error, raised before the region changes.
    void ConvertRegion(Rgn::CRegion& region) const;

private:
    struct CBox;
    // The rectangle rule in 64 bits.
    CBox MapRect(int64_t left, int64_t top, int64_t right, int64_t bottom) const;

    Vtrl::CSize m_from;
    Vtrl::CSize m_to;
    int32_t m_cosine = 32768;
    int32_t m_sine = 0;
    int64_t m_forwardX = 0;
    int64_t m_forwardY = 0;
    int64_t m_backwardX = 0;
    int64_t m_backwardY = 0;
};

} // namespace Image
