// Mirrors of a region's bands, and row and column shifts (shears).
#include "transforms/converters/regionmaps.h"

#include <utility>

#include "Vtrl/array.h"
#include "Vtrl/errors.h"
#include "rle/regionbands.h"

namespace Image::RegionMaps {

namespace {

using Rgn::CSegment;

constexpr int32_t IntMin = Rgn::MinCoordinate;
constexpr int32_t IntMax = Rgn::MaxCoordinate;

constexpr bool FitsInt32(int64_t v)
{
    return v >= IntMin && v <= IntMax;
}

// A band start other than the first band's and the sentinel's lies strictly between them.
constexpr bool IsInnerRow(int64_t y)
{
    return y > IntMin && y < IntMax;
}

bool IsEmptyList(const Rgn::CRegion& region, int band)
{
    return Rgn::IsEndMarker(region.GetSegments()[region.GetBands()[band].first]);
}

// No pixel in the first band (which starts at INT32_MIN) nor in the last one before the sentinel
// (which reaches INT32_MAX), and no segment at the int32 limits.
void CheckBounded(const Rgn::CRegion& region)
{
    const int n = region.GetBands().GetSize();
    Vtrl::CheckInternal(IsEmptyList(region, 0) && IsEmptyList(region, n - 2));
    for (const CSegment& s : region.GetSegments()) {
        if (!Rgn::IsEndMarker(s)) {
            Vtrl::CheckInternal(s.x0 != IntMin && s.x1 != IntMax);
        }
    }
}

// The last c in [first, last] with offset(c) == offset(first), by bisection over the monotonic
// offset; `shift` is offset(first).
int64_t LastWithOffset(const std::function<int64_t(int64_t)>& offset, int64_t first, int64_t last, int64_t shift)
{
    if (offset(last) == shift) {
        return last;
    }
    if (first + 1 <= last && offset(first + 1) != shift) {
        return first;
    }
    int64_t low = first;
    int64_t high = last;
    while (low < high) {
        const int64_t middle = low + (high - low + 1) / 2;
        if (offset(middle) == shift) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return low;
}

// An offset beyond 2^33 moves no coordinate into int32 range; the bound keeps the sums exact.
void CheckOffset(int64_t shift)
{
    Vtrl::CheckInternal(shift > -(int64_t{1} << 33) && shift < (int64_t{1} << 33));
}

} // namespace

void MirrorColumns(Rgn::CRegion& region, int32_t w)
{
    CheckBounded(region);
    const Rgn::CRegion::TBands& bands = region.GetBands();
    const CSegment* segments = region.GetSegments().begin();
    const int n = bands.GetSize();
    Rgn::CRegionBuilder builder(n, region.GetSegments().GetSize());
    for (int i = 0; i + 1 < n; ++i) {
        const int first = bands[i].first;
        const int count = bands[i + 1].first - first;
        CSegment* out = builder.OpenBand(bands[i].y, count);
        // The list read backwards; the end marker stays last.
        for (int k = 0; k + 1 < count; ++k) {
            const CSegment& s = segments[first + count - 2 - k];
            const int64_t x0 = int64_t{w} - s.x1;
            const int64_t x1 = int64_t{w} - s.x0;
            Vtrl::CheckInternal(FitsInt32(x0) && FitsInt32(x1));
            out[k] = CSegment{static_cast<int32_t>(x0), static_cast<int32_t>(x1)};
        }
        out[count - 1] = Rgn::SegmentEndMarker;
        builder.FinishBand(count);
    }
    builder.AddSentinel();
    builder.MoveInto(region);
}

void MirrorRows(Rgn::CRegion& region, int32_t h)
{
    CheckBounded(region);
    const Rgn::CRegion::TBands& bands = region.GetBands();
    const CSegment* segments = region.GetSegments().begin();
    const int n = bands.GetSize();
    Rgn::CRegionBuilder builder(n, region.GetSegments().GetSize());
    builder.AddEmptyBand(IntMin);
    // Band i covers rows [y_i, y_i+1); mirrored, rows [h - y_i+1, h - y_i). The first band and the
    // last one before the sentinel hold no pixel, so the inner bands alone are moved, in reverse.
    for (int i = n - 3; i >= 1; --i) {
        const int64_t start = int64_t{h} - bands[i + 1].y;
        Vtrl::CheckInternal(IsInnerRow(start));
        builder.AddBand(static_cast<int32_t>(start), segments + bands[i].first, bands[i + 1].first - bands[i].first);
    }
    if (n > 2) {
        const int64_t end = int64_t{h} - bands[1].y;
        Vtrl::CheckInternal(IsInnerRow(end));
        builder.AddEmptyBand(static_cast<int32_t>(end));
    }
    builder.AddSentinel();
    builder.MoveInto(region);
}

void ShiftRows(Rgn::CRegion& region, const std::function<int64_t(int64_t)>& offset)
{
    CheckBounded(region);
    const Rgn::CRegion::TBands& bands = region.GetBands();
    const CSegment* segments = region.GetSegments().begin();
    const int n = bands.GetSize();
    Rgn::CRegionBuilder builder(n, region.GetSegments().GetSize());
    builder.AddEmptyBand(IntMin);
    for (int i = 1; i + 1 < n; ++i) {
        const int first = bands[i].first;
        const int count = bands[i + 1].first - first;
        if (count == 1) {
            builder.AddEmptyBand(bands[i].y);
            continue;
        }
        const int64_t bandEnd = bands[i + 1].y;
        for (int64_t y = bands[i].y; y < bandEnd;) {
            const int64_t shift = offset(y);
            CheckOffset(shift);
            const int64_t last = LastWithOffset(offset, y, bandEnd - 1, shift);
            CSegment* out = builder.OpenBand(static_cast<int32_t>(y), count);
            for (int k = 0; k + 1 < count; ++k) {
                const CSegment& s = segments[first + k];
                const int64_t x0 = s.x0 + shift;
                const int64_t x1 = s.x1 + shift;
                Vtrl::CheckInternal(FitsInt32(x0) && FitsInt32(x1));
                out[k] = CSegment{static_cast<int32_t>(x0), static_cast<int32_t>(x1)};
            }
            out[count - 1] = Rgn::SegmentEndMarker;
            builder.FinishBand(count);
            y = last + 1;
        }
    }
    builder.AddSentinel();
    builder.MoveInto(region);
}

void ShiftColumns(Rgn::CRegion& region, const std::function<int64_t(int64_t)>& offset)
{
    CheckBounded(region);
    const Rgn::CRegion::TBands& bands = region.GetBands();
    const CSegment* segments = region.GetSegments().begin();
    const int n = bands.GetSize();
    Vtrl::CArray<Vtrl::CRect> pieces;
    pieces.SetBufferSize(region.GetSegments().GetSize());
    for (int i = 1; i + 1 < n; ++i) {
        const int64_t top = bands[i].y;
        const int64_t bottom = bands[i + 1].y;
        for (const CSegment* s = segments + bands[i].first; !Rgn::IsEndMarker(*s); ++s) {
            for (int64_t x = s->x0; x < s->x1;) {
                const int64_t shift = offset(x);
                CheckOffset(shift);
                const int64_t last = LastWithOffset(offset, x, int64_t{s->x1} - 1, shift);
                Vtrl::CheckInternal(FitsInt32(top + shift) && FitsInt32(bottom + shift));
                pieces.Add(Vtrl::CRect(static_cast<int32_t>(x), static_cast<int32_t>(top + shift),
                                       static_cast<int32_t>(last + 1), static_cast<int32_t>(bottom + shift)));
                x = last + 1;
            }
        }
    }
    Rgn::CRegion shifted;
    shifted.SetRects(pieces);
    region = std::move(shifted);
}

} // namespace Image::RegionMaps
