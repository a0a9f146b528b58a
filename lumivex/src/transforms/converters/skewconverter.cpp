// The skew converter "Image.SkewCoordinatesConverter".
#include "transforms/converters/skewconverter.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "transforms/converters/convertertools.h"
#include "transforms/converters/regionmaps.h"

namespace Image {

namespace {

// Shears coordinates by moving one axis by an amount that depends on the other, which itself never
// changes. Because of that, the backward direction can compute the same offset from the converted
// coordinate and subtract it. Integer points, rectangle corners and regions all take their offsets
// from one exact rounded formula, while double points apply the slope directly. The target size is
// derived from the source size, the axis and the slope, both at construction and on loading, and
// these four must change together because clipping relies on them agreeing.
const Vtrl::CClassRegistration<CSkewCoordinatesConverter, ICoordinatesConverter>
    g_registration(u"Image.SkewCoordinatesConverter", Vtrl::CF_Archive);

using namespace ConverterTools;

TWide FloorDivide(TWide a, TWide b)
{
    // Division truncates toward zero, so only a negative inexact quotient needs a step down: -7 /
    // 2 truncates to -3 and becomes -4. This holds for b > 0 only.
    TWide q = a / b;
    if (a % b != 0 && a < 0) {
        --q;
    }
    return q;
}

TWide CeilDivide(TWide a, TWide b)
{
    // The mirror case, also for b > 0: 7 / 2 truncates to 3 and becomes 4, while -7 / 2 is already
    // right at -3.
    TWide q = a / b;
    if (a % b != 0 && a > 0) {
        ++q;
    }
    return q;
}

// p / q (q > 0) to the nearest integer, a half toward zero: floor((p + q / 2) / q) for p < 0,
// ceil((p - q / 2) / q) otherwise, q / 2 an integer division.
TWide RoundHalfTowardZero(TWide p, int64_t q)
{
    // 3 / 2 gives ceil((3 - 1) / 2) = 1 and -3 / 2 gives floor((-3 + 1) / 2) = -1, so the result
    // is symmetric about zero; 7 / 4 gives ceil((7 - 2) / 4) = 2.
    return p < 0 ? FloorDivide(p + q / 2, q) : CeilDivide(p - q / 2, q);
}

// Saturated to a range symmetric about zero, so that an offset can always be negated.
int64_t ToInt64(TWide v)
{
    constexpr int64_t Max = INT64_MAX;
    return v > Max ? Max : v < -Max ? -Max : static_cast<int64_t>(v);
}

// The exact offset for a slope n / d and the length L of the driving axis.
TWide Offset(TWide c, int32_t n, int32_t d, int64_t length)
{
    // A falling slope is measured from the far end, which keeps offsets inside the image from
    // going negative. With length 100 and slope 1/2, c = 0 gives 0 and c = 99 gives 49 (49.5
    // rounded); with slope -1/2, c = 0 gives 49 and c = 99 gives 0. `n` is widened before it is
    // negated because -INT32_MIN does not fit int32.
    if (n > 0) {
        return RoundHalfTowardZero(c * n, d);
    }
    return RoundHalfTowardZero((TWide{length} - 1 - c) * -TWide{n}, d);
}

} // namespace

bool CSkewCoordinatesConverter::ComputeTargetSize(const Vtrl::CSize& sourceSize, bool horizontal,
                                                  const Vtrl::rational& slope, Vtrl::CSize& targetSize)
{
    const int64_t length = horizontal ? sourceSize.cy : sourceSize.cx;
    // This is the largest offset inside the image, up to sign. The sign may be dropped after
    // rounding because the rounding is symmetric: length 100 and slope -1/2 give -49, then 49, so
    // a width of 200 grows to 249.
    TWide growth = RoundHalfTowardZero((TWide{length} - 1) * slope.Numerator(), slope.Denominator());
    if (growth < 0) {
        growth = -growth;
    }
    const TWide grown = TWide{horizontal ? sourceSize.cx : sourceSize.cy} + growth;
    // Checked in the wide type before the casts below; on failure `targetSize` is left untouched.
    if (grown > IntMax) {
        return false;
    }
    targetSize = horizontal ? Vtrl::CSize(static_cast<int32_t>(grown), sourceSize.cy)
                            : Vtrl::CSize(sourceSize.cx, static_cast<int32_t>(grown));
    return true;
}

CSkewCoordinatesConverter::CSkewCoordinatesConverter(const Vtrl::CSize& sourceSize, bool horizontal,
                                                     const Vtrl::rational& slope)
    : m_sourceSize(sourceSize), m_horizontal(horizontal), m_slope(slope)
{
    Vtrl::CheckInternal(ComputeTargetSize(sourceSize, horizontal, slope, m_targetSize));
}

int64_t CSkewCoordinatesConverter::GetOffset(int64_t c) const
{
    const int64_t length = m_horizontal ? m_sourceSize.cy : m_sourceSize.cx;
    return ToInt64(Offset(c, m_slope.Numerator(), m_slope.Denominator(), length));
}

void CSkewCoordinatesConverter::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        // The target size is not stored, but it must be one that loading accepts.
        Vtrl::CheckInternal(IsStorableSize(m_targetSize));
        WriteSize(archive, m_sourceSize);
        archive << m_horizontal << m_slope;
        return;
    }
    const Vtrl::CSize sourceSize = ReadSize(archive);
    bool horizontal = true;
    Vtrl::ReadBool(archive, horizontal);
    Vtrl::rational slope;
    archive >> slope;
    Vtrl::CSize targetSize;
    // The stored fields may each be readable and still give too large a target, so the derived
    // size is checked before any member is assigned.
    if (!ComputeTargetSize(sourceSize, horizontal, slope, targetSize) || !IsStorableSize(targetSize)) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    m_sourceSize = sourceSize;
    m_horizontal = horizontal;
    m_slope = slope;
    m_targetSize = targetSize;
}

// --- Points --------------------------------------------------------------------------------------

void CSkewCoordinatesConverter::MovePoint(Vtrl::CPoint& point, int sign) const
{
    // The driving coordinate is left alone, so moving forward and then backward restores an
    // integer point exactly unless clipping or saturation stepped in. Outside the image the offset
    // may be negative.
    if (m_horizontal) {
        point.x = Saturate(TWide{point.x} + TWide{sign} * GetOffset(point.y));
    } else {
        point.y = Saturate(TWide{point.y} + TWide{sign} * GetOffset(point.x));
    }
}

// The largest offset equals the growth of the target, so the last source column still fits: for a
// 200 x 100 source with horizontal slope 1/2, (199, 99) goes to (248, 99) in a target 249 wide.
void CSkewCoordinatesConverter::ConvertPoint(Vtrl::CPoint& point, bool clip) const
{
    if (clip) {
        ClampPoint(point, m_sourceSize);
    }
    MovePoint(point, 1);
    if (clip) {
        ClampPoint(point, m_targetSize);
    }
}

// The target has corners that no source pixel fills, and the last clamp handles points from there:
// with a 200 x 100 source and horizontal slope 1/2, (0, 99) moves to x = -49 and is pulled back to
// 0.
void CSkewCoordinatesConverter::ConvertPointBack(Vtrl::CPoint& point, bool clip) const
{
    if (clip) {
        ClampPoint(point, m_targetSize);
    }
    MovePoint(point, -1);
    if (clip) {
        ClampPoint(point, m_sourceSize);
    }
}

void CSkewCoordinatesConverter::ConvertPoint(CFPoint& point, bool clip) const
{
    if (clip) {
        ClampPoint(point, m_sourceSize);
    }
    const double k = m_slope.ToDouble();
    if (m_horizontal) {
        const double last = static_cast<double>(m_sourceSize.cy) - 1;
        // For k <= 0 subtracting the product adds a shift that is not negative: k = -0.5 with last
        // = 99 and y = 0 adds 49.5, where an integer point moves by 49.
        point.x = k > 0 ? k * point.y + point.x : point.x - (last - point.y) * k;
    } else {
        const double last = static_cast<double>(m_sourceSize.cx) - 1;
        point.y = k > 0 ? k * point.x + point.y : point.y - (last - point.x) * k;
    }
    if (clip) {
        ClampPoint(point, m_targetSize);
    }
}

void CSkewCoordinatesConverter::ConvertPointBack(CFPoint& point, bool clip) const
{
    if (clip) {
        ClampPoint(point, m_targetSize);
    }
    const double k = m_slope.ToDouble();
    if (m_horizontal) {
        // The source height serves here too, since a horizontal shear leaves the height unchanged;
        // the width plays this part for a vertical one.
        const double last = static_cast<double>(m_sourceSize.cy) - 1;
        point.x = k > 0 ? point.x - k * point.y : (last - point.y) * k + point.x;
    } else {
        const double last = static_cast<double>(m_sourceSize.cx) - 1;
        point.y = k > 0 ? point.y - k * point.x : (last - point.x) * k + point.y;
    }
    if (clip) {
        ClampPoint(point, m_sourceSize);
    }
}

// --- Rectangles ----------------------------------------------------------------------------------

void CSkewCoordinatesConverter::MoveRect(Vtrl::CRect& rect, bool clip, int sign) const
{
    if (rect.IsEmpty()) {
        return;
    }
    const Vtrl::CSize& from = sign > 0 ? m_sourceSize : m_targetSize;
    const Vtrl::CSize& to = sign > 0 ? m_targetSize : m_sourceSize;
    if (clip) {
        // Clamping the exclusive corners as points would pull them onto the last row and column.
        ClipRect(rect, from);
        if (rect.IsEmpty()) {
            return;
        }
    }
    // Offsets change in one direction along the driving axis, so the extremes lie at the corners.
    // The exclusive bottom is converted as a coordinate of its own, which can make the box
    // slightly larger than the pixels need: (0, 0, 200, 100) with horizontal slope 1/2 gets right
    // = 200 + 50 = 250, which clipping cuts to the target width 249.
    Vtrl::CPoint corners[4] = {Vtrl::CPoint(rect.left, rect.top), Vtrl::CPoint(rect.right, rect.top),
                               Vtrl::CPoint(rect.left, rect.bottom), Vtrl::CPoint(rect.right, rect.bottom)};
    for (Vtrl::CPoint& corner : corners) {
        MovePoint(corner, sign);
    }
    // Only the edges along the shear axis are replaced; the other two keep their values.
    if (m_horizontal) {
        rect.left = std::min({corners[0].x, corners[1].x, corners[2].x, corners[3].x});
        rect.right = std::max({corners[0].x, corners[1].x, corners[2].x, corners[3].x});
    } else {
        rect.top = std::min({corners[0].y, corners[1].y, corners[2].y, corners[3].y});
        rect.bottom = std::max({corners[0].y, corners[1].y, corners[2].y, corners[3].y});
    }
    if (clip) {
        ClipRect(rect, to);
    }
}

void CSkewCoordinatesConverter::ConvertRect(Vtrl::CRect& rect, bool clip) const
{
    MoveRect(rect, clip, 1);
}

void CSkewCoordinatesConverter::ConvertRectBack(Vtrl::CRect& rect, bool clip) const
{
    MoveRect(rect, clip, -1);
}

// --- Regions -------------------------------------------------------------------------------------

void CSkewCoordinatesConverter::MoveRegion(Vtrl::CPtr<IRegion>& region, bool clip, int sign) const
{
    const Vtrl::CSize& from = sign > 0 ? m_sourceSize : m_targetSize;
    const Vtrl::CSize& to = sign > 0 ? m_targetSize : m_sourceSize;
    // Works on a separate pixel set and, unlike the rectangle path, has no early exit, so an empty
    // region also comes back as a new object.
    Rgn::CRegion pixels(PixelsOf(RegionArgument(region)));
    if (clip) {
        // Limiting first also bounds the driving coordinate, so the offsets used below stay
        // between 0 and the growth of the target in size, in both directions.
        pixels.Combine(Rgn::CRegion(Vtrl::CRect(0, 0, from.cx, from.cy)), Rgn::TCombine::Intersection);
    }
    const auto offset = [this, sign](int64_t c) { return sign * GetOffset(c); };
    if (m_horizontal) {
        RegionMaps::ShiftRows(pixels, offset);
    } else {
        RegionMaps::ShiftColumns(pixels, offset);
    }
    if (clip) {
        pixels.Combine(Rgn::CRegion(Vtrl::CRect(0, 0, to.cx, to.cy)), Rgn::TCombine::Intersection);
    }
    region = NewRegion(std::move(pixels));
}

void CSkewCoordinatesConverter::ConvertRegion(Vtrl::CPtr<IRegion>& region, bool clip) const
{
    MoveRegion(region, clip, 1);
}

void CSkewCoordinatesConverter::ConvertRegionBack(Vtrl::CPtr<IRegion>& region, bool clip) const
{
    MoveRegion(region, clip, -1);
}

} // namespace Image
