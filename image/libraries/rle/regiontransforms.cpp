// Rgn::CRegion geometric transforms: doubling, halving, scaling by fractions, offset, inflate and transpose.
//
// Doubling and offset change the arrays in place; halving and horizontal inflation build new
// bands in one pass; the rest go through the rectangle list and the sweep of SetRects. All
// arithmetic on coordinates is 64-bit, and a result that does not fit int32 is refused
// before the region changes.
#include <algorithm>

#include "rle/region.h"
#include "rle/regionbands.h"

namespace Rgn {

namespace {

// The mathematical ceiling and floor of v / 2.
constexpr int64_t Ceil2(int64_t v)
{
    return v > 0 ? (v + 1) / 2 : v / 2;
}
constexpr int64_t Floor2(int64_t v)
{
    return v > 0 ? v / 2 : (v - 1) / 2;
}

constexpr bool FitsInt32(int64_t v)
{
    return v >= MinCoordinate && v <= MaxCoordinate;
}

// floor(factor * v), exactly: the product of an int32 and a numerator fits 64 bits.
int64_t FloorScaled(const Vtrl::rational& factor, int32_t v)
{
    const int64_t numerator = int64_t{factor.Numerator()} * v;
    const int64_t denominator = factor.Denominator();
    int64_t quotient = numerator / denominator;
    if (numerator % denominator != 0 && numerator < 0) {
        --quotient;
    }
    return quotient;
}

Vtrl::CRect CheckedRect(int64_t left, int64_t top, int64_t right, int64_t bottom)
{
    Vtrl::CheckInternal(FitsInt32(left) && FitsInt32(top) && FitsInt32(right) && FitsInt32(bottom));
    return Vtrl::CRect(static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
                       static_cast<int32_t>(bottom));
}

// Halves each segment of `list` (outer: [floor2(x0), ceil2(x1)), inner: [ceil2(x0),
// floor2(x1))), dropping pieces that come out empty and joining pieces that touch.
int HalveSegments(const CSegment* list, CSegment* out, THalver halver)
{
    CSegment* o = out;
    for (const CSegment* s = list; !IsEndMarker(*s); ++s) {
        const int64_t x0 = halver == THalver::Outer ? Floor2(s->x0) : Ceil2(s->x0);
        const int64_t x1 = halver == THalver::Outer ? Ceil2(s->x1) : Floor2(s->x1);
        if (x0 >= x1) {
            continue;
        }
        if (o != out && o[-1].x1 == x0) {
            o[-1].x1 = static_cast<int32_t>(x1);
        } else {
            *o++ = CSegment{static_cast<int32_t>(x0), static_cast<int32_t>(x1)};
        }
    }
    *o++ = SegmentEndMarker;
    return static_cast<int>(o - out);
}

} // namespace

void CRegion::GetExtremes(int64_t& minY, int64_t& maxY, int64_t& minX, int64_t& maxX) const
{
    minY = maxY = minX = maxX = 0;
    const int n = m_bands.GetSize();
    const CBand* bands = m_bands.begin();
    const CSegment* segments = m_segments.begin();
    if (n > 2) {
        minY = bands[1].y;
        maxY = bands[n - 2].y;
    }
    bool any = false;
    for (int i = 0; i + 1 < n; ++i) {
        const int first = bands[i].first;
        const int last = bands[i + 1].first - 2;
        if (last >= first) {
            minX = any ? std::min<int64_t>(minX, segments[first].x0) : segments[first].x0;
            maxX = any ? std::max<int64_t>(maxX, segments[last].x1) : segments[last].x1;
            any = true;
        }
    }
}

void CRegion::ScaleBy2()
{
    int64_t minY, maxY, minX, maxX;
    GetExtremes(minY, maxY, minX, maxX);
    Vtrl::CheckInternal(2 * minY > MinCoordinate && 2 * maxY < MaxCoordinate && FitsInt32(2 * minX) &&
                        FitsInt32(2 * maxX));
    const int n = m_bands.GetSize();
    CBand* bands = m_bands.begin();
    for (int i = 1; i + 1 < n; ++i) {
        bands[i].y *= 2;
    }
    for (CSegment& s : m_segments) {
        if (!IsEndMarker(s)) {
            s.x0 *= 2;
            s.x1 *= 2;
        }
    }
    Invalidate();
    ExpectCanonical(*this);
}

// Output row k comes from source rows 2k and 2k + 1. A band [y, y') gives the output rows
// [ceil2(y), floor2(y')) from row pairs wholly inside it; when y' is odd, the pair (y' - 1, y')
// straddles its end and is the rows' combination of this band and the next.
void CRegion::ScaleDownBy2(TCombine rows, THalver halver)
{
    const TSegmentCombiner combine = GetSegmentCombiner(rows);
    const int n = m_bands.GetSize();
    const CBand* bands = m_bands.begin();
    const CSegment* segments = m_segments.begin();
    CRegionBuilder builder(n + 1, m_segments.GetSize() + 1);
    Vtrl::CArray<CSegment> pair;
    builder.AddEmptyBand(MinCoordinate);
    for (int i = 0; i + 1 < n; ++i) {
        const int64_t y = bands[i].y;
        const int64_t next = bands[i + 1].y;
        const CSegment* list = segments + bands[i].first;
        const int length = bands[i + 1].first - bands[i].first;
        if (Ceil2(y) < Floor2(next)) {
            CSegment* out = builder.OpenBand(static_cast<int32_t>(Ceil2(y)), length);
            builder.FinishBand(HalveSegments(list, out, halver));
        }
        if (i + 2 < n && (next & 1) != 0) {
            const CSegment* nextList = segments + bands[i + 1].first;
            const int nextLength = bands[i + 2].first - bands[i + 1].first;
            pair.SetSize(CheckedSize(int64_t{length} + nextLength + 1));
            const int combined = combine(list, nextList, pair.begin());
            CSegment* out = builder.OpenBand(static_cast<int32_t>(Floor2(next)), combined);
            builder.FinishBand(HalveSegments(pair.begin(), out, halver));
        }
    }
    builder.AddEmptyBand(static_cast<int32_t>(Floor2(MaxCoordinate)));
    builder.AddSentinel();
    builder.MoveInto(*this);
}

void CRegion::Scale(const Vtrl::rational& xFactor, const Vtrl::rational& yFactor)
{
    Vtrl::CArray<Vtrl::CRect> rects;
    GetRects(rects);
    const Vtrl::CRect box = GetBoundingRect();
    const int64_t limitRight = FloorScaled(xFactor, box.right);
    const int64_t limitBottom = FloorScaled(yFactor, box.bottom);
    Vtrl::CArray<Vtrl::CRect> scaled;
    scaled.SetBufferSize(rects.GetSize());
    for (int i = rects.GetSize() - 1; i >= 0; --i) {
        const Vtrl::CRect& r = rects[i];
        const int64_t left = FloorScaled(xFactor, r.left);
        const int64_t top = FloorScaled(yFactor, r.top);
        int64_t right = FloorScaled(xFactor, r.right);
        int64_t bottom = FloorScaled(yFactor, r.bottom);
        // A rectangle thinner than one output pixel keeps one, within the scaled box.
        if (right == left) {
            right = std::min(left + 1, limitRight);
        }
        if (bottom == top) {
            bottom = std::min(top + 1, limitBottom);
        }
        if (right <= left || bottom <= top) {
            continue;
        }
        scaled.Add(CheckedRect(left, top, right, bottom));
    }
    SetRects(scaled);
}

void CRegion::Offset(int32_t dx, int32_t dy)
{
    int64_t minY, maxY, minX, maxX;
    GetExtremes(minY, maxY, minX, maxX);
    if (m_bands.GetSize() > 2) {
        Vtrl::CheckInternal(minY + dy > MinCoordinate && maxY + dy < MaxCoordinate);
    }
    Vtrl::CheckInternal(FitsInt32(minX + dx) && FitsInt32(maxX + dx));
    const int n = m_bands.GetSize();
    CBand* bands = m_bands.begin();
    for (int i = 1; i + 1 < n; ++i) {
        bands[i].y += dy;
    }
    for (CSegment& s : m_segments) {
        if (!IsEndMarker(s)) {
            s.x0 += dx;
            s.x1 += dx;
        }
    }
    Invalidate();
    ExpectCanonical(*this);
}

void CRegion::InflateX(int32_t dx)
{
    if (dx == 0) {
        return;
    }
    const int n = m_bands.GetSize();
    const CBand* bands = m_bands.begin();
    const CSegment* segments = m_segments.begin();
    CRegionBuilder builder(n, m_segments.GetSize());
    for (int i = 0; i + 1 < n; ++i) {
        const CSegment* list = segments + bands[i].first;
        CSegment* out = builder.OpenBand(bands[i].y, bands[i + 1].first - bands[i].first);
        CSegment* o = out;
        for (const CSegment* s = list; !IsEndMarker(*s); ++s) {
            const int64_t x0 = int64_t{s->x0} - dx;
            const int64_t x1 = int64_t{s->x1} + dx;
            if (x1 <= x0) {
                continue; // shrunk away
            }
            Vtrl::CheckInternal(FitsInt32(x0) && FitsInt32(x1));
            if (o != out && x0 <= o[-1].x1) {
                o[-1].x1 = std::max(o[-1].x1, static_cast<int32_t>(x1)); // grown into the previous one
            } else {
                *o++ = CSegment{static_cast<int32_t>(x0), static_cast<int32_t>(x1)};
            }
        }
        *o++ = SegmentEndMarker;
        builder.FinishBand(static_cast<int>(o - out));
    }
    builder.AddSentinel();
    builder.MoveInto(*this);
}

void CRegion::InflateY(int32_t dy)
{
    if (dy == 0) {
        return;
    }
    if (dy < 0) {
        // Shrinking never leaves int32 range, so the region cannot be left transposed.
        Transpose();
        InflateX(dy);
        Transpose();
        return;
    }
    Inflate(0, dy);
}

void CRegion::Inflate(int32_t dx, int32_t dy)
{
    if (dy == 0) {
        InflateX(dx);
        return;
    }
    if (dy < 0) {
        InflateX(dx);
        Transpose();
        InflateX(dy);
        Transpose();
        return;
    }
    Vtrl::CArray<Vtrl::CRect> rects;
    GetRects(rects);
    Vtrl::CArray<Vtrl::CRect> grown;
    grown.SetBufferSize(rects.GetSize());
    for (const Vtrl::CRect& r : rects) {
        const int64_t left = int64_t{r.left} - dx;
        const int64_t right = int64_t{r.right} + dx;
        if (right <= left) {
            continue;
        }
        grown.Add(CheckedRect(left, int64_t{r.top} - dy, right, int64_t{r.bottom} + dy));
    }
    SetRects(grown);
}

void CRegion::Transpose()
{
    Vtrl::CArray<Vtrl::CRect> rects;
    GetRects(rects);
    for (Vtrl::CRect& r : rects) {
        r = Vtrl::CRect(r.top, r.left, r.bottom, r.right);
    }
    SetRects(rects);
}

} // namespace Rgn
