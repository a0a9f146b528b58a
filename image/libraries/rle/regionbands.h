// Band building and segment-list combiners shared by the region algebra and its transforms.
//
// A segment list is a run of segments closed by the end marker (see rle/region.h). The
// combiners read two lists and write the canonical result list, end marker included, into
// room the caller provides, returning its length; each is one merge pass. The end marker's
// x0 (INT32_MAX) stops every merge; a real segment may end at INT32_MAX too, so where that
// could be mistaken for the marker, the marker is recognised by its x1 (INT32_MIN), which no
// real segment has.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "Vtrl/errors.h"
#include "rle/region.h"

// Debug and sanitizer builds check the canonical form wherever a region is built or changed
// (a pass over the arrays); Release builds rely on the algorithms.
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__)
#define RGN_CHECK_CANONICAL 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RGN_CHECK_CANONICAL 1
#endif
#endif
#ifndef RGN_CHECK_CANONICAL
#define RGN_CHECK_CANONICAL 0
#endif

namespace Rgn {

static_assert(sizeof(CSegment) == sizeof(uint64_t), "segments are compared as whole words");

inline constexpr bool CheckCanonical = RGN_CHECK_CANONICAL != 0;

inline constexpr int32_t MinCoordinate = std::numeric_limits<int32_t>::min();
inline constexpr int32_t MaxCoordinate = std::numeric_limits<int32_t>::max();

inline bool IsEndMarker(const CSegment& segment)
{
    return segment.x1 == MinCoordinate;
}

// A size the int-indexed arrays can hold; anything larger is out of memory.
inline int CheckedSize(int64_t size)
{
    if (size > std::numeric_limits<int32_t>::max()) {
        Vtrl::ThrowMemoryException();
    }
    return static_cast<int>(size);
}

// Pixels in either list; touching segments join. Room: lengths of both lists.
int UniteSegments(const CSegment* a, const CSegment* b, CSegment* out);
// Pixels in both lists. Room: lengths of both lists.
int IntersectSegments(const CSegment* a, const CSegment* b, CSegment* out);
// Pixels in exactly one list; touching pieces join. Room: lengths of both lists.
int XorSegments(const CSegment* a, const CSegment* b, CSegment* out);
// Pixels of a that are not in b. Room: lengths of both lists.
int SubtractSegments(const CSegment* a, const CSegment* b, CSegment* out);

// IsCanonicalForm for the bands from `fromBand` on, the bands before it being canonical
// already: what a change that appends or rewrites only the last bands must check.
bool IsCanonicalFrom(const CBand* bands, int bandCount, const CSegment* segments, int segmentCount, int fromBand);

// In checking builds: the internal error, at the caller's position, unless the bands of
// `region` from `fromBand` on are canonical.
inline void ExpectCanonical(const CRegion& region, int fromBand = 0,
                            Vtrl::CSourceLocation where = Vtrl::CSourceLocation::current())
{
    if constexpr (CheckCanonical) {
        const CRegion::TBands& bands = region.GetBands();
        const CRegion::TSegments& segments = region.GetSegments();
        Vtrl::CheckInternal(
            IsCanonicalFrom(bands.begin(), bands.GetSize(), segments.begin(), segments.GetSize(), fromBand), where);
    } else {
        (void)region;
        (void)fromBand;
        (void)where;
    }
}

using TSegmentCombiner = int (*)(const CSegment*, const CSegment*, CSegment*);
TSegmentCombiner GetSegmentCombiner(TCombine operation);

// New band and segment arrays, built top to bottom and then moved into a region. Bands are
// opened with room for their list, written in place, and finished: a band whose list equals
// the band above is dropped at once, so the arrays stay canonical.
class CRegionBuilder {
public:
    CRegionBuilder() = default;
    CRegionBuilder(int bandRoom, int segmentRoom)
    {
        m_bands.SetBufferSize(bandRoom);
        m_segments.SetBufferSize(segmentRoom);
    }

    // Makes room for `bands` bands and `segments` segments in all, so that building them
    // needs no further allocation.
    void Reserve(int bands, int segments)
    {
        m_bands.SetBufferSize(std::max(bands, m_bands.GetSize()));
        m_segments.SetBufferSize(std::max(segments, m_segments.GetSize()));
    }

    // Opens the band at y with room for `room` segments; returns where its list goes.
    CSegment* OpenBand(int32_t y, int64_t room)
    {
        const int first = m_segments.GetSize();
        m_bands.Add(CBand{y, first});
        m_segments.SetSize(CheckedSize(first + room));
        return m_segments.begin() + first;
    }
    // Closes the open band with `count` segments (end marker included).
    void FinishBand(int count)
    {
        const int bandCount = m_bands.GetSize();
        const int first = m_bands[bandCount - 1].first;
        if (bandCount >= 2) {
            const int previous = m_bands[bandCount - 2].first;
            if (first - previous == count &&
                EqualLists(m_segments.begin() + previous, m_segments.begin() + first, count)) {
                m_segments.SetSize(first);
                m_bands.SetSize(bandCount - 1);
                return;
            }
        }
        m_segments.SetSize(first + count);
    }
    // Opens the band at y for segments appended one by one, in order, up to EndBand.
    void BeginBand(int32_t y) { m_bands.Add(CBand{y, m_segments.GetSize()}); }
    void AppendSegment(const CSegment& segment) { m_segments.Add(segment); }
    // Closes the band BeginBand opened: its end marker, then as FinishBand.
    void EndBand()
    {
        m_segments.Add(SegmentEndMarker);
        FinishBand(m_segments.GetSize() - m_bands[m_bands.GetSize() - 1].first);
    }
    void AddEmptyBand(int32_t y)
    {
        *OpenBand(y, 1) = SegmentEndMarker;
        FinishBand(1);
    }
    // A band whose list is a copy of `list` (end marker included).
    void AddBand(int32_t y, const CSegment* list, int count)
    {
        std::memcpy(static_cast<void*>(OpenBand(y, count)), list, static_cast<size_t>(count) * sizeof(CSegment));
        FinishBand(count);
    }
    void AddSentinel() { m_bands.Add(CBand{MaxCoordinate, m_segments.GetSize()}); }

    // The y of the last band; the builder must hold one.
    int32_t LastY() const { return m_bands[m_bands.GetSize() - 1].y; }
    int GetBandCount() const { return m_bands.GetSize(); }

    // Hands the arrays to `region` (heap buffers are taken over) and resets its caches.
    // Checking builds first check the arrays' canonical form (the internal error at the
    // caller's position), so a builder that breaks it is caught where it ran.
    void MoveInto(CRegion& region, Vtrl::CSourceLocation where = Vtrl::CSourceLocation::current())
    {
        if constexpr (CheckCanonical) {
            Vtrl::CheckInternal(
                IsCanonicalForm(m_bands.begin(), m_bands.GetSize(), m_segments.begin(), m_segments.GetSize()), where);
        } else {
            (void)where;
        }
        // Builders reserve for the worst case (a combination the sum of both operands); a
        // result that uses far less gives the rest back rather than keeping it for its life.
        if (m_segments.GetBufferSize() / 4 > m_segments.GetSize()) {
            m_segments.SetBufferSize(m_segments.GetSize());
        }
        if (m_bands.GetBufferSize() / 4 > m_bands.GetSize()) {
            m_bands.SetBufferSize(m_bands.GetSize());
        }
        MoveArraysInto(region);
    }

private:
    // Lists are short, mostly a few segments: a loop over whole segments beats a call of memcmp.
    static bool EqualLists(const CSegment* a, const CSegment* b, int count)
    {
        for (int k = 0; k < count; ++k) {
            uint64_t u;
            uint64_t v;
            std::memcpy(&u, a + k, sizeof u);
            std::memcpy(&v, b + k, sizeof v);
            if (u != v) {
                return false;
            }
        }
        return true;
    }

    void MoveArraysInto(CRegion& region) noexcept;

    CRegion::TBands m_bands;
    CRegion::TSegments m_segments;
};

} // namespace Rgn
