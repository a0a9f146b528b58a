// The compact crop's geometry between the edge map and the result: the exhaustive search for the
// strongest straight line in a band along each border of the plane, and the choice of which found
// lines to keep and which to replace by the plane border.
//
// Side search. A band pair runs along one axis of the plane (columns for top and bottom, rows for
// left and right; n positions along, m across). Band f = round(9 m / 20), slope range
// L = round(4 n / 5). A candidate (k, s), base k in 0..f - 1 and slope s in -L..L, takes at each
// position t along the value at across offset k + floor(t E / 65536) - s / 2 (E = s 65536 / n,
// the product accumulated in 16.16, divisions truncating toward zero), limited to 0..m - 1; the
// far band's base is m - f + k. The best candidate is the first in (k, s) order whose sum beats
// every earlier one strictly, from sum 0 at base 0 (far band: m - 1) and slope 0. Line of base p
// and slope s: across = (s / n) along + p - (s + 1) / 2.
//
// Lines are kept in the side order left, top, right, bottom (side bits 1, 2, 4, 8); a quadrangle's
// corners are TopLeft = top x left, TopRight = top x right, BottomRight = bottom x right,
// BottomLeft = bottom x left.
#pragma once

#include <array>
#include <cstdint>

#include "crop/pixelplane.h"
#include "tolvar/geometry.h"
#include "tolvar/polygon.h"

namespace Image {

// The working values of one compact search: the level's preset and the fixed test values.
struct CCompactCropPreset {
    // The longer side of the processing plane, pixels.
    int32_t WorkingSize = 150;
    // Percent: a colour channel replaces the luma plane when its variance exceeds
    // (factor / 100)² times the luma variance.
    int32_t ColorContrastFactor = 150;
    int32_t MedianPasses = 1;
    int32_t MedianRadius = 2;
    int32_t EdgeThreshold = 6;
    int32_t NeighbourSupport = 18;
    int32_t EdgeWeightOffset = 144;
    // Side support test.
    int32_t SideContrastPercent = 7;
    int32_t SideShiftRange = 10;
    int32_t SideSupportPercent = 43;
    // Geometry test.
    int32_t SidesRatioPercent = 50;
    int32_t MinimumAreaPercent = 15;
    int32_t AngleDifferenceLimitDegrees = 40;
    // 0 and 0: no aspect test; otherwise 1 <= minimum <= maximum.
    double MinAspectRatio = 0;
    double MaxAspectRatio = 0;
};

using CSideLines = std::array<Tolvar::Geometry::CFLine, 4>;

// The best candidate of one band.
struct CBandBest {
    int32_t Base = 0;
    int32_t Slope = 0;
    int64_t Sum = 0;
    friend bool operator==(const CBandBest&, const CBandBest&) = default;
};

// The best candidates of the near band (top or left) and the far band (bottom or right) of the
// 8-bit plane; `alongRows` searches left and right. The reference follows the candidate order
// literally; the other sums all bases of one slope at once (vectorised where the processor
// allows) and gives the same result.
void SearchBandPairReference(const CPixelPlane& plane, bool alongRows, CBandBest& nearBest, CBandBest& farBest);
void SearchBandPair(const CPixelPlane& plane, bool alongRows, CBandBest& nearBest, CBandBest& farBest);
// The same through the portable kernel only (for the test that both kernels agree).
void SearchBandPairPortable(const CPixelPlane& plane, bool alongRows, CBandBest& nearBest, CBandBest& farBest);

// The line of a band candidate on a plane whose along length is `alongLength`.
Tolvar::Geometry::CFLine MakeHorizontalSideLine(int32_t base, int32_t slope, int32_t alongLength);
Tolvar::Geometry::CFLine MakeVerticalSideLine(int32_t base, int32_t slope, int32_t alongLength);

void FindTopBottomLines(const CPixelPlane& edges, Tolvar::Geometry::CFLine& top, Tolvar::Geometry::CFLine& bottom);
void FindLeftRightLines(const CPixelPlane& edges, Tolvar::Geometry::CFLine& left, Tolvar::Geometry::CFLine& right);

// The plane border of side k: left x = 0, top y = 0, right x = W - 1, bottom y = H - 1.
CSideLines MakeBorderLines(int32_t width, int32_t height);
// The four corners of the lines (two parallel neighbours are the internal error).
Tolvar::Geometry::CFPolygon MakeQuadrangleFromLines(const CSideLines& lines);

// The geometric tests on the rounded corners, in order: no two consecutive corners equal, not
// turned over, opposite sides in a ratio above SidesRatioPercent, area above MinimumAreaPercent
// of the plane, interior angles of neighbouring corners within the angle limit, and the aspect
// range (a maximum without a minimum is the internal error). A quadrangle whose diagonals are
// parallel has no aspect estimate and fails the aspect test.
bool PassesGeometryTest(const CSideLines& lines, int32_t width, int32_t height, const CCompactCropPreset& preset);
// Whether each found side (mask bit clear; checked left, right, top, bottom) has, at some shift of
// -SideShiftRange..SideShiftRange across it, a contrast fraction of at least SideSupportPercent.
bool PassesSupportTest(const CSideLines& lines, uint32_t mask, const CPixelPlane& plane,
                       const CCompactCropPreset& preset);
// The share of positions along the segment (xa, ya)-(xb, yb) where the pixels on its two sides
// differ by more than SideContrastPercent of their mean; `horizontal` walks columns, otherwise
// rows. A segment without length along its walk gives 0.
double SideContrastFraction(const CPixelPlane& plane, Vtrl::CPoint a, Vtrl::CPoint b, bool horizontal,
                            int32_t contrastPercent);

// The order in which the side masks are tried: fewer border sides first.
inline constexpr std::array<uint32_t, 16> SideMaskOrder{0, 8, 1, 4, 2, 5, 6, 10, 3, 9, 12, 7, 14, 11, 13, 15};

// Tries the masks in SideMaskOrder: the first whose lines (a set bit takes the border line) pass
// the geometry and the support test becomes the answer, its mask the side bits; when none does,
// the lines become the border lines and 0xF is or-ed into the bits.
void ChooseSides(CSideLines& lines, const CPixelPlane& median, const CCompactCropPreset& preset, uint32_t& sideBits);

} // namespace Image
