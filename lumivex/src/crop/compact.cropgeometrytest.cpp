// The compact crop's side search, side choice and quadrangle tests.
#include "crop/compact.cropgeometrytest.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "Vtrl/errors.h"
#include "crop/compact.sidesearchkernel.h"
#include "toolset/linegeometry.h"
#include "toolset/quadrangle.h"

namespace Image {

namespace CompactSideSearch {

// Finds the four side lines of a page in an edge plane and decides which of them to keep. The fast
// search lays the plane out as padded lines, sums all bases of one slope at a time through a
// kernel, and turns the winning base and slope into a line equation. The choice then tries mixes
// of found and border lines, whose four corners must pass the shape tests and then the contrast
// tests on the median plane. The reference search shares the slope offsets and the tie rule with
// the fast one, so a change there moves both.
void SumSlopePortable(const uint8_t* columns, int64_t stride, const int32_t* offsets, int32_t along, int32_t count,
                      int32_t* sums, uint16_t* partial)
{
    SumSlopeBody(columns, stride, offsets, along, count, sums, partial);
}

} // namespace CompactSideSearch

namespace {

using Tolvar::Geometry::CFLine;

// The band geometry of one pair: n along, m across.
struct CBandGeometry {
    int32_t Along = 0;
    int32_t Across = 0;
    // Number of candidate bases in each band, below Across, so a base never leaves the plane. 150
    // across gives (1350 + 10) / 20 = 68; 1 across gives 0, which leaves nothing to search.
    int32_t Band = 0;
    int32_t SlopeRange = 0;
};

CBandGeometry MakeBandGeometry(const CPixelPlane& plane, bool alongRows)
{
    Vtrl::CheckInternal(plane.BitsPerPixel == 8 && plane.Width >= 1 && plane.Height >= 1);
    CBandGeometry g;
    g.Along = alongRows ? plane.Height : plane.Width;
    g.Across = alongRows ? plane.Width : plane.Height;
    // round(9 m / 20) and round(4 n / 5), halves up.
    g.Band = static_cast<int32_t>((int64_t{g.Across} * 9 + 10) / 20);
    g.SlopeRange = static_cast<int32_t>((int64_t{g.Along} * 4 + 2) / 5);
    return g;
}

// The across offsets of one slope at every position along: floor(t E / 65536) - s / 2.
void SlopeOffsets(int32_t slope, int32_t along, int32_t* offsets)
{
    // Slope 80 over 100 positions gives e = 52428, so the offsets run from -40 at t = 0 to 79 - 40
    // = 39 at t = 99. Taking off half the slope makes the line turn about its middle, so the base
    // stays near the middle position whatever the slope.
    const int64_t e = int64_t{slope} * 65536 / along;
    const int32_t half = slope / 2;
    int64_t position = 0;
    for (int32_t t = 0; t < along; ++t) {
        // The shift rounds down for negative positions too: with slope -80, position -52428 at t =
        // 1 gives -1, where a division would give 0.
        offsets[t] = static_cast<int32_t>(position >> 16) - half;
        position += e;
    }
}

void KeepFirstBetter(CBandBest& best, int32_t base, int32_t slope, int64_t sum)
{
    // Strictly greater, so the earlier candidate wins a tie and the caller's visiting order
    // decides it. Best starts at sum 0, so a band whose sums are all 0 keeps its default.
    if (sum > best.Sum) {
        best = {base, slope, sum};
    }
}

// The across values of each position along, padded by `pad` border values on both ends.
std::vector<uint8_t> PaddedLines(const CPixelPlane& plane, bool alongRows, const CBandGeometry& g, int32_t pad)
{
    // Each line holds one position along with its across values side by side, so for top and
    // bottom the plane is stored transposed and the kernel can add neighbouring bases together.
    const int64_t stride = int64_t{g.Across} + 2 * pad;
    std::vector<uint8_t> lines(static_cast<size_t>(stride * g.Along));
    if (alongRows) {
        for (int32_t y = 0; y < g.Along; ++y) {
            const uint8_t* row = plane.Row(y);
            uint8_t* line = lines.data() + y * stride;
            // Repeating the edge pixel gives the same value the reference gets by clamping the
            // across index.
            std::fill_n(line, pad, row[0]);
            std::copy_n(row, g.Across, line + pad);
            std::fill_n(line + pad + g.Across, pad, row[g.Across - 1]);
        }
    } else {
        for (int32_t r = -pad; r < g.Across + pad; ++r) {
            const uint8_t* row = plane.Row(std::clamp(r, 0, g.Across - 1));
            uint8_t* column = lines.data() + (r + pad);
            for (int32_t x = 0; x < g.Along; ++x) {
                column[x * stride] = row[x];
            }
        }
    }
    return lines;
}

void SearchBandPairWith(CompactSideSearch::TSumSlope kernel, const CPixelPlane& plane, bool alongRows,
                        CBandBest& nearBest, CBandBest& farBest)
{
    const CBandGeometry g = MakeBandGeometry(plane, alongRows);
    nearBest = {0, 0, 0};
    farBest = {g.Across - 1, 0, 0};
    if (g.Band <= 0) {
        return;
    }
    // |offset| <= L / 2 + 1 for every slope of the range.
    const int32_t pad = g.SlopeRange / 2 + 2;
    const std::vector<uint8_t> lines = PaddedLines(plane, alongRows, g, pad);
    const int64_t stride = int64_t{g.Across} + 2 * pad;
    std::vector<int32_t> offsets(static_cast<size_t>(g.Along));
    std::vector<int32_t> sums(static_cast<size_t>(g.Band));
    std::vector<uint16_t> partial(static_cast<size_t>(g.Band));
    // Per base, the first slope of its largest sum; then the first base of the largest.
    std::vector<CBandBest> nearPerBase(static_cast<size_t>(g.Band));
    std::vector<CBandBest> farPerBase(static_cast<size_t>(g.Band));
    const uint8_t* nearStart = lines.data() + pad;
    // With 100 across and a band of 45, near bases are 0 to 44 and far bases 55 to 99.
    const uint8_t* farStart = lines.data() + pad + (g.Across - g.Band);
    // Slopes are the outer loop here but the inner one in the reference. One running best would
    // then break ties by slope: if base 5 at slope -3 and base 2 at slope 4 both sum to 900, it
    // would keep base 5, while the reference keeps base 2. A best per base avoids that.
    for (int32_t s = -g.SlopeRange; s <= g.SlopeRange; ++s) {
        SlopeOffsets(s, g.Along, offsets.data());
        kernel(nearStart, stride, offsets.data(), g.Along, g.Band, sums.data(), partial.data());
        for (int32_t k = 0; k < g.Band; ++k) {
            KeepFirstBetter(nearPerBase[static_cast<size_t>(k)], k, s, sums[static_cast<size_t>(k)]);
        }
        // The far call overwrites sums, so the near results must be taken before it.
        kernel(farStart, stride, offsets.data(), g.Along, g.Band, sums.data(), partial.data());
        for (int32_t k = 0; k < g.Band; ++k) {
            KeepFirstBetter(farPerBase[static_cast<size_t>(k)], g.Across - g.Band + k, s, sums[static_cast<size_t>(k)]);
        }
    }
    for (int32_t k = 0; k < g.Band; ++k) {
        const CBandBest& n = nearPerBase[static_cast<size_t>(k)];
        KeepFirstBetter(nearBest, n.Base, n.Slope, n.Sum);
        const CBandBest& f = farPerBase[static_cast<size_t>(k)];
        KeepFirstBetter(farBest, f.Base, f.Slope, f.Sum);
    }
}

bool SamePoint(Vtrl::CPoint p, Vtrl::CPoint q)
{
    return p.x == q.x && p.y == q.y;
}

int64_t SquaredLength(Vtrl::CPoint p, Vtrl::CPoint q)
{
    const int64_t dx = int64_t{q.x} - p.x;
    const int64_t dy = int64_t{q.y} - p.y;
    return dx * dx + dy * dy;
}

// The interior angle at `corner` between its neighbours `a` and `b`, law of cosines.
double CornerAngle(Vtrl::CPoint corner, Vtrl::CPoint a, Vtrl::CPoint b)
{
    const int64_t sa = SquaredLength(corner, a);
    const int64_t sb = SquaredLength(corner, b);
    const int64_t opposite = SquaredLength(a, b);
    // Both neighbours must differ from the corner, or this divides by zero; PassesGeometryTest
    // rejects equal corners first. Squared lengths 9, 16 and opposite 25 give cosine 0, a right
    // angle.
    const double cosine = static_cast<double>(sa + sb - opposite) / (2 * std::sqrt(double(sa)) * std::sqrt(double(sb)));
    // Rounding can carry a straight or null angle just past ±1.
    return std::acos(std::clamp(cosine, -1.0, 1.0));
}

double RatioOfShorter(double p, double q)
{
    return std::min(p, q) / std::max(p, q);
}

bool PassesAspectTest(const std::array<Vtrl::CPoint, 4>& p, int32_t width, int32_t height,
                      const CCompactCropPreset& preset)
{
    if (preset.MinAspectRatio == 0) {
        Vtrl::CheckInternal(preset.MaxAspectRatio == 0);
        return true;
    }
    // Both estimators need crossing diagonals: with parallel ones there is no page to measure.
    const int64_t d1x = int64_t{p[2].x} - p[0].x, d1y = int64_t{p[2].y} - p[0].y;
    const int64_t d2x = int64_t{p[3].x} - p[1].x, d2y = int64_t{p[3].y} - p[1].y;
    if (d1x * d2y - d1y * d2x == 0) {
        return false;
    }
    double r = EstimateRectangleAspectRatio(Vtrl::CSize(width, height), p[0], p[1], p[3], p[2], false);
    // An estimate of 0 counts as no result: the second estimator is tried, and when it has none
    // either the quadrangle passes.
    if (r == 0) {
        r = EstimateQuadrangleAspectRatio(p[0], p[1], p[3], p[2]);
        if (r == 0) {
            return true;
        }
    }
    if (r < 1) {
        r = 1 / r;
    }
    // The range is widened by a tenth at each end: limits 1.2 and 1.5 accept about 1.08 to 1.65.
    return !(r < preset.MinAspectRatio * 0.9 || r > preset.MaxAspectRatio * 1.1);
}

} // namespace

void SearchBandPairReference(const CPixelPlane& plane, bool alongRows, CBandBest& nearBest, CBandBest& farBest)
{
    const CBandGeometry g = MakeBandGeometry(plane, alongRows);
    nearBest = {0, 0, 0};
    farBest = {g.Across - 1, 0, 0};
    std::vector<int32_t> offsets(static_cast<size_t>(g.Along));
    const auto value = [&](int32_t across, int32_t t) {
        const int32_t c = std::clamp(across, 0, g.Across - 1);
        return alongRows ? plane.Row(t)[c] : plane.Row(c)[t];
    };
    // Base outside and slope inside is the order that defines ties, so this nest must not be
    // swapped. Offsets are rebuilt for every base, work the kernel path does once per slope.
    for (int32_t k = 0; k < g.Band; ++k) {
        for (int32_t s = -g.SlopeRange; s <= g.SlopeRange; ++s) {
            SlopeOffsets(s, g.Along, offsets.data());
            int64_t nearSum = 0;
            int64_t farSum = 0;
            for (int32_t t = 0; t < g.Along; ++t) {
                const int32_t offset = offsets[static_cast<size_t>(t)];
                nearSum += value(k + offset, t);
                farSum += value(g.Across - g.Band + k + offset, t);
            }
            KeepFirstBetter(nearBest, k, s, nearSum);
            KeepFirstBetter(farBest, g.Across - g.Band + k, s, farSum);
        }
    }
}

void SearchBandPair(const CPixelPlane& plane, bool alongRows, CBandBest& nearBest, CBandBest& farBest)
{
    // Chosen once, on the first call, and then reused; C++ makes this initialisation thread-safe.
    static const CompactSideSearch::TSumSlope kernel = [] {
        const CompactSideSearch::TSumSlope avx2 = CompactSideSearch::SumSlopeAvx2();
        return avx2 != nullptr ? avx2 : &CompactSideSearch::SumSlopePortable;
    }();
    SearchBandPairWith(kernel, plane, alongRows, nearBest, farBest);
}

void SearchBandPairPortable(const CPixelPlane& plane, bool alongRows, CBandBest& nearBest, CBandBest& farBest)
{
    SearchBandPairWith(&CompactSideSearch::SumSlopePortable, plane, alongRows, nearBest, farBest);
}

Tolvar::Geometry::CFLine MakeHorizontalSideLine(int32_t base, int32_t slope, int32_t alongLength)
{
    // The line is w x - y + c = 0 with c = base - (slope + 1) / 2, divided by n to give a normal
    // of length 1. Base 10 and slope 20 over 100 pixels give w = 0.2 and c = -0.5, so y is 9.5 at
    // x = 50.
    const double w = static_cast<double>(slope) / alongLength;
    const double n = std::sqrt(w * w + 1);
    return CFLine(w / n, -1 / n, (base - (slope + 1) * 0.5) / n);
}

Tolvar::Geometry::CFLine MakeVerticalSideLine(int32_t base, int32_t slope, int32_t alongLength)
{
    const double w = static_cast<double>(slope) / alongLength;
    const double n = std::sqrt(w * w + 1);
    return CFLine(-1 / n, w / n, (base - (slope + 1) * 0.5) / n);
}

void FindTopBottomLines(const CPixelPlane& edges, Tolvar::Geometry::CFLine& top, Tolvar::Geometry::CFLine& bottom)
{
    CBandBest nearBest;
    CBandBest farBest;
    SearchBandPair(edges, false, nearBest, farBest);
    top = MakeHorizontalSideLine(nearBest.Base, nearBest.Slope, edges.Width);
    bottom = MakeHorizontalSideLine(farBest.Base, farBest.Slope, edges.Width);
}

void FindLeftRightLines(const CPixelPlane& edges, Tolvar::Geometry::CFLine& left, Tolvar::Geometry::CFLine& right)
{
    CBandBest nearBest;
    CBandBest farBest;
    SearchBandPair(edges, true, nearBest, farBest);
    left = MakeVerticalSideLine(nearBest.Base, nearBest.Slope, edges.Height);
    right = MakeVerticalSideLine(farBest.Base, farBest.Slope, edges.Height);
}

CSideLines MakeBorderLines(int32_t width, int32_t height)
{
    return {CFLine(-1, 0, 0), CFLine(0, 1, 0), CFLine(-1, 0, width - 1), CFLine(0, 1, -(height - 1.0))};
}

Tolvar::Geometry::CFPolygon MakeQuadrangleFromLines(const CSideLines& lines)
{
    const CFLine& left = lines[0];
    const CFLine& top = lines[1];
    const CFLine& right = lines[2];
    const CFLine& bottom = lines[3];
    // The corners run round the quadrangle, so points i and i + 1 bound one side: 0-1 top, 1-2
    // right, 2-3 bottom, 3-0 left. The geometry test indexes them that way.
    const CFPoint corners[4] = {Tolvar::Geometry::IntersectLines(top, left).ToFPoint(),
                                Tolvar::Geometry::IntersectLines(top, right).ToFPoint(),
                                Tolvar::Geometry::IntersectLines(bottom, right).ToFPoint(),
                                Tolvar::Geometry::IntersectLines(bottom, left).ToFPoint()};
    return Tolvar::Geometry::CFPolygon(corners, 4);
}

bool PassesGeometryTest(const CSideLines& lines, int32_t width, int32_t height, const CCompactCropPreset& preset)
{
    const Tolvar::Geometry::CFPolygon quadrangle = MakeQuadrangleFromLines(lines);
    std::array<Vtrl::CPoint, 4> p;
    for (int32_t i = 0; i < 4; ++i) {
        const CFPoint corner = quadrangle.GetPoint(i);
        p[static_cast<size_t>(i)] = Vtrl::CPoint(RoundHalfAwayFromZero(corner.x), RoundHalfAwayFromZero(corner.y));
    }
    for (size_t i = 0; i < 4; ++i) {
        // Catches corners that fall together only after rounding, and keeps zero lengths out of
        // the ratios and angles below.
        if (SamePoint(p[(i + 1) % 4], p[i])) {
            return false;
        }
    }
    // Fails only when all four sides run backwards or flat; a quadrangle with one side reversed
    // goes on to the later tests.
    if (p[0].x >= p[1].x && p[3].x >= p[2].x && p[0].y >= p[3].y && p[1].y >= p[2].y) {
        return false;
    }
    const double top = std::sqrt(double(SquaredLength(p[0], p[1])));
    const double bottom = std::sqrt(double(SquaredLength(p[3], p[2])));
    const double left = std::sqrt(double(SquaredLength(p[0], p[3])));
    const double right = std::sqrt(double(SquaredLength(p[1], p[2])));
    const double sidesRatio = preset.SidesRatioPercent / 100.0;
    if (!(RatioOfShorter(top, bottom) > sidesRatio && RatioOfShorter(left, right) > sidesRatio)) {
        return false;
    }
    int64_t shoelace = 0;
    for (size_t i = 0; i < 4; ++i) {
        const Vtrl::CPoint a = p[i];
        const Vtrl::CPoint b = p[(i + 1) % 4];
        // Each edge adds a signed strip, and the sum is twice the area. A square from 0 to 100
        // sums to -20000, so halving and fabs give 10000, a quarter of a 200 x 200 plane.
        shoelace += (int64_t{a.y} - b.y) * (int64_t{a.x} + b.x);
    }
    const double area = std::fabs(shoelace / 2.0);
    if (!(area / (double(width) * height) > preset.MinimumAreaPercent / 100.0)) {
        return false;
    }
    const double a0 = CornerAngle(p[0], p[1], p[3]);
    const double a1 = CornerAngle(p[1], p[0], p[2]);
    const double a2 = CornerAngle(p[2], p[1], p[3]);
    const double a3 = CornerAngle(p[3], p[2], p[0]);
    const double limit = preset.AngleDifferenceLimitDegrees * 0.017453292519943295;
    // Only corners sharing a side are compared. Angles of 80, 80, 100 and 100 degrees differ by 20
    // at most and pass a limit of 40; 60, 60, 120 and 120 fail.
    if (!(std::fabs(a0 - a1) < limit && std::fabs(a3 - a2) < limit && std::fabs(a0 - a3) < limit &&
          std::fabs(a1 - a2) < limit)) {
        return false;
    }
    return PassesAspectTest(p, width, height, preset);
}

double SideContrastFraction(const CPixelPlane& plane, Vtrl::CPoint a, Vtrl::CPoint b, bool horizontal,
                            int32_t contrastPercent)
{
    // Scaled by 32768, not 65536, because it multiplies o + q, which is twice the mean. 7 percent
    // gives 2293; for o + q = 200 the limit is 458600 >> 16 = 6, so a difference of 7 counts.
    const int64_t k = int64_t{contrastPercent} * 32768 / 100;
    // Walk along x for a horizontal side, along y for a vertical one; `along` and `across` name
    // the two coordinates of each end accordingly.
    const int64_t alongA = horizontal ? a.x : a.y;
    const int64_t alongB = horizontal ? b.x : b.y;
    const int64_t acrossA = horizontal ? a.y : a.x;
    const int64_t acrossB = horizontal ? b.y : b.x;
    // Taken before clipping, so the parts of a side outside the plane weigh against it.
    const int64_t length = std::llabs(alongA - alongB);
    if (length == 0) {
        return 0;
    }
    const int64_t alongSize = horizontal ? plane.Width : plane.Height;
    const int64_t acrossSize = horizontal ? plane.Height : plane.Width;
    const int64_t g = (acrossB - acrossA) * 65536 / (alongB - alongA);
    const int64_t from = std::clamp<int64_t>(alongA, 0, alongSize - 1);
    const int64_t to = std::clamp<int64_t>(alongB, 0, alongSize - 1);
    int64_t count = 0;
    // Runs upward only, so point a has to be the end with the smaller coordinate;
    // PassesSupportTest passes the top or left end first.
    for (int64_t t = from; t <= to; ++t) {
        const int64_t c = acrossA + (((t - alongA) * g) >> 16);
        // Both pixels c - 1 and c + 1 must lie in the plane. A skipped position still counts in
        // the length, so a side lying on the border scores nothing there.
        if (c <= 0 || c >= acrossSize - 1) {
            continue;
        }
        int32_t o;
        int32_t q;
        if (horizontal) {
            o = plane.Row(static_cast<int32_t>(c - 1))[t];
            q = plane.Row(static_cast<int32_t>(c + 1))[t];
        } else {
            const uint8_t* row = plane.Row(static_cast<int32_t>(t));
            o = row[c - 1];
            q = row[c + 1];
        }
        if (std::abs(q - o) > ((k * (o + q)) >> 16)) {
            ++count;
        }
    }
    return static_cast<double>(count) / static_cast<double>(length);
}

bool PassesSupportTest(const CSideLines& lines, uint32_t mask, const CPixelPlane& plane,
                       const CCompactCropPreset& preset)
{
    const Tolvar::Geometry::CFPolygon quadrangle = MakeQuadrangleFromLines(lines);
    const CFPoint topLeft = quadrangle.GetPoint(0);
    const CFPoint topRight = quadrangle.GetPoint(1);
    const CFPoint bottomRight = quadrangle.GetPoint(2);
    const CFPoint bottomLeft = quadrangle.GetPoint(3);
    struct CSide {
        uint32_t Bit;
        CFPoint From;
        CFPoint To;
    };
    const CSide sides[4] = {
        {1, topLeft, bottomLeft}, {4, topRight, bottomRight}, {2, topLeft, topRight}, {8, bottomLeft, bottomRight}};
    const double needed = preset.SideSupportPercent / 100.0;
    for (const CSide& side : sides) {
        // A side replaced by the plane border has no edge to show, so it is not tested; mask 15
        // therefore always passes.
        if ((mask & side.Bit) != 0) {
            continue;
        }
        // Decided by the real extent, not by the side's name, so a steep top line is walked by
        // rows and moves about one pixel across per step at most.
        const bool horizontal = std::fabs(side.To.y - side.From.y) < std::fabs(side.To.x - side.From.x);
        const Vtrl::CPoint a(RoundHalfAwayFromZero(side.From.x), RoundHalfAwayFromZero(side.From.y));
        const Vtrl::CPoint b(RoundHalfAwayFromZero(side.To.x), RoundHalfAwayFromZero(side.To.y));
        bool supported = false;
        // Both ends move together, so the slope is kept. A range of 10 tries up to 21 places, from
        // -10 upward, and stops at the first with enough contrast.
        for (int32_t d = -preset.SideShiftRange; d <= preset.SideShiftRange && !supported; ++d) {
            const Vtrl::CPoint sa = horizontal ? Vtrl::CPoint(a.x, a.y + d) : Vtrl::CPoint(a.x + d, a.y);
            const Vtrl::CPoint sb = horizontal ? Vtrl::CPoint(b.x, b.y + d) : Vtrl::CPoint(b.x + d, b.y);
            supported = SideContrastFraction(plane, sa, sb, horizontal, preset.SideContrastPercent) >= needed;
        }
        if (!supported) {
            return false;
        }
    }
    return true;
}

void ChooseSides(CSideLines& lines, const CPixelPlane& median, const CCompactCropPreset& preset, uint32_t& sideBits)
{
    const CSideLines border = MakeBorderLines(median.Width, median.Height);
    for (const uint32_t mask : SideMaskOrder) {
        CSideLines formed = lines;
        for (size_t side = 0; side < 4; ++side) {
            // Bit k replaces line k: mask 5 sets bits 0 and 2, so left and right become borders
            // while top and bottom stay as found.
            if ((mask & (1u << side)) != 0) {
                formed[side] = border[side];
            }
        }
        // The shape test needs only arithmetic on four corners, so it runs before the one that
        // walks pixels.
        if (PassesGeometryTest(formed, median.Width, median.Height, preset) &&
            PassesSupportTest(formed, mask, median, preset)) {
            lines = formed;
            sideBits = mask;
            return;
        }
    }
    lines = border;
    sideBits |= 0xF;
}

} // namespace Image
