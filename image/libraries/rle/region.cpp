// Rgn::CRegion: construction, set operations, queries, the row line cache and the archive form.
#include "rle/region.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "rle/regionbands.h"

namespace Rgn {

namespace {

constexpr uint64_t AreaLimit = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());

// A saturating pixel counter: terms are products of a width and a height below 2^32 each.
struct CAreaSum {
    uint64_t value = 0;
    void Add(uint64_t width, uint64_t height)
    {
        if (width == 0 || height == 0) {
            return;
        }
        const uint64_t term = width * height;
        value = term >= AreaLimit - value ? AreaLimit : value + term;
    }
    int32_t Get() const { return static_cast<int32_t>(value); }
};

// The first bit at or after `position` whose value differs from `flip`'s (0: the first set
// bit, all ones: the first clear bit), or the bit count when there is none. Whole words
// without one are skipped at once.
int64_t FindBit(const uint32_t* words, int wordCount, int64_t position, uint32_t flip)
{
    int w = static_cast<int>(position / 32);
    uint32_t bits = (words[w] ^ flip) & (~0u << (position % 32));
    while (bits == 0) {
        if (++w == wordCount) {
            return int64_t{wordCount} * 32;
        }
        bits = words[w] ^ flip;
    }
    return int64_t{w} * 32 + std::countr_zero(bits);
}

int CountSegments(const CSegment* list)
{
    const CSegment* s = list;
    while (!IsEndMarker(*s)) {
        ++s;
    }
    return static_cast<int>(s - list) + 1;
}

} // namespace

// --- Segment combiners ------------------------------------------------------------------
//
// Each is one forward merge over whole segments. The only branch taken at random is the one
// that follows the geometry (which list's segment ends or comes first); what is written is
// mostly decided without a branch. The end marker's x0, INT32_MAX, lies at or right of every
// real boundary, but a real segment can end at INT32_MAX too, so the end of a list is told by
// the marker's x1. They are kept out of line: inlined into the band loops, the compiler spreads
// their hot loops over distant blocks, which costs a tenth of their speed.

namespace {

[[gnu::noinline]] int Unite(const CSegment* a, const CSegment* b, CSegment* out)
{
    CSegment* o = out;
    for (;;) {
        CSegment s;
        if (a->x0 < b->x0) {
            s = *a++;
        } else if (!IsEndMarker(*b)) {
            s = *b++;
        } else if (!IsEndMarker(*a)) {
            s = *a++;
        } else {
            break;
        }
        int32_t x1 = s.x1;
        // Absorb every segment that overlaps or touches the piece; rare on real pages.
        for (;;) {
            if (a->x0 <= x1 && !IsEndMarker(*a)) {
                x1 = std::max(x1, a->x1);
                ++a;
            } else if (b->x0 <= x1 && !IsEndMarker(*b)) {
                x1 = std::max(x1, b->x1);
                ++b;
            } else {
                break;
            }
        }
        *o++ = CSegment{s.x0, x1};
    }
    *o++ = SegmentEndMarker;
    return static_cast<int>(o - out);
}

[[gnu::noinline]] int Intersect(const CSegment* a, const CSegment* b, CSegment* out)
{
    CSegment* o = out;
    if (!IsEndMarker(*a) && !IsEndMarker(*b)) {
        for (;;) {
            if (a->x1 <= b->x0) {
                if (IsEndMarker(*++a)) {
                    break;
                }
                continue;
            }
            if (b->x1 <= a->x0) {
                if (IsEndMarker(*++b)) {
                    break;
                }
                continue;
            }
            const int32_t x0 = std::max(a->x0, b->x0);
            if (a->x1 < b->x1) {
                *o++ = CSegment{x0, a->x1};
                if (IsEndMarker(*++a)) {
                    break;
                }
            } else if (b->x1 < a->x1) {
                *o++ = CSegment{x0, b->x1};
                if (IsEndMarker(*++b)) {
                    break;
                }
            } else {
                *o++ = CSegment{x0, a->x1};
                ++a;
                ++b;
                if (IsEndMarker(*a) || IsEndMarker(*b)) {
                    break;
                }
            }
        }
    }
    *o++ = SegmentEndMarker;
    return static_cast<int>(o - out);
}

// A list read as its boundaries x0, x1, x0, x1, ...: both lists' boundaries are merged,
// equal ones cancel (so pieces that touch join), and every other one is kept. The merge
// stops when both lists show INT32_MAX: the end markers' x0, or a real end at INT32_MAX.
// Kept boundaries pair into segments; an odd count at the stop means one list's last
// segment ends at INT32_MAX with nothing of the other to cancel it, so that end is kept.
// A list of a copy of `list`, end marker included; returns its length.
inline int CopyList(const CSegment* list, CSegment* out)
{
    const int count = CountSegments(list);
    std::memcpy(static_cast<void*>(out), list, static_cast<size_t>(count) * sizeof(CSegment));
    return count;
}

// Writes pieces in increasing order, joining a piece to the one before when they touch.
struct CJoiningWriter {
    CSegment* out;
    CSegment piece{0, 0};
    bool open = false;

    void Add(int32_t x0, int32_t x1)
    {
        if (open && piece.x1 == x0) {
            piece.x1 = x1;
            return;
        }
        if (open) {
            *out++ = piece;
        }
        piece = CSegment{x0, x1};
        open = true;
    }
    CSegment* Close()
    {
        if (open) {
            *out++ = piece;
            open = false;
        }
        return out;
    }
};

// Each step compares what is left of a's and of b's current segments, [a0, a.x1) and
// [b0, b.x1): the part before the later start lies in one list only and is kept; the common
// part up to the earlier end is dropped; the segment that ends first gives way to the next of
// its list, and the other keeps what lies past the common part. Kept pieces that touch join.
[[gnu::noinline]] int ExclusiveOr(const CSegment* a, const CSegment* b, CSegment* out)
{
    if (IsEndMarker(*a)) {
        return CopyList(b, out);
    }
    if (IsEndMarker(*b)) {
        return CopyList(a, out);
    }
    CJoiningWriter writer{out};
    int32_t a0 = a->x0;
    int32_t b0 = b->x0;
    for (;;) {
        const int32_t a1 = a->x1;
        const int32_t b1 = b->x1;
        const int32_t laterStart = std::max(a0, b0);
        const int32_t earlierEnd = std::min(a1, b1);
        const int32_t pieceStart = std::min(a0, b0);
        const int32_t pieceEnd = std::min(laterStart, earlierEnd);
        if (pieceStart < pieceEnd) {
            writer.Add(pieceStart, pieceEnd);
        }
        const int32_t rest = std::max(laterStart, earlierEnd);
        if (a1 < b1) {
            b0 = rest;
            if (IsEndMarker(*++a)) {
                break;
            }
            a0 = a->x0;
        } else if (b1 < a1) {
            a0 = rest;
            if (IsEndMarker(*++b)) {
                break;
            }
            b0 = b->x0;
        } else {
            ++a;
            ++b;
            a0 = a->x0;
            b0 = b->x0;
            if (IsEndMarker(*a) || IsEndMarker(*b)) {
                break;
            }
        }
    }
    // One list may go on: what is left of its current segment, then the rest of it as it is.
    const bool aEnded = IsEndMarker(*a);
    const CSegment* rest = aEnded ? b : a;
    if (!IsEndMarker(*rest)) {
        writer.Add(aEnded ? b0 : a0, rest->x1);
        ++rest;
    }
    CSegment* o = writer.Close();
    return static_cast<int>(o - out) + CopyList(rest, o);
}

// What is left of a's current segment starts at x0. At each step the part of it before b's
// segment is kept (nothing when b starts at or before x0); then b's segment, when it ends
// first, is passed, leaving of a what lies past it, or else a's segment is done.
[[gnu::noinline]] int Subtract(const CSegment* a, const CSegment* b, CSegment* out)
{
    if (IsEndMarker(*b) || IsEndMarker(*a)) {
        return CopyList(a, out);
    }
    CSegment* o = out;
    int32_t x0 = a->x0;
    for (;;) {
        if (IsEndMarker(*b)) {
            // Nothing more to cut out: the rest of a stays as it is.
            *o++ = CSegment{x0, a->x1};
            return static_cast<int>(o - out) + CopyList(a + 1, o);
        }
        const int32_t end = std::min(a->x1, b->x0);
        // Written always, kept only when not empty: the slot lies within the room, as the
        // result's end marker comes at or after it.
        *o = CSegment{x0, end};
        o += x0 < end ? 1 : 0;
        if (b->x1 < a->x1) {
            x0 = std::max(x0, b->x1);
            ++b;
        } else {
            if (IsEndMarker(*++a)) {
                break;
            }
            x0 = a->x0;
        }
    }
    *o++ = SegmentEndMarker;
    return static_cast<int>(o - out);
}

template <TCombine Operation> inline int CombineSegments(const CSegment* a, const CSegment* b, CSegment* out)
{
    if constexpr (Operation == TCombine::Union) {
        return Unite(a, b, out);
    } else if constexpr (Operation == TCombine::Intersection) {
        return Intersect(a, b, out);
    } else if constexpr (Operation == TCombine::ExclusiveOr) {
        return ExclusiveOr(a, b, out);
    } else {
        return Subtract(a, b, out);
    }
}

} // namespace

int UniteSegments(const CSegment* a, const CSegment* b, CSegment* out)
{
    return Unite(a, b, out);
}

int IntersectSegments(const CSegment* a, const CSegment* b, CSegment* out)
{
    return Intersect(a, b, out);
}

int XorSegments(const CSegment* a, const CSegment* b, CSegment* out)
{
    return ExclusiveOr(a, b, out);
}

int SubtractSegments(const CSegment* a, const CSegment* b, CSegment* out)
{
    return Subtract(a, b, out);
}

TSegmentCombiner GetSegmentCombiner(TCombine operation)
{
    switch (operation) {
    case TCombine::Union:
        return UniteSegments;
    case TCombine::Intersection:
        return IntersectSegments;
    case TCombine::ExclusiveOr:
        return XorSegments;
    case TCombine::Difference:
        return SubtractSegments;
    }
    Vtrl::InternalError();
}

// --- Canonical form ---------------------------------------------------------------------

bool IsCanonicalFrom(const CBand* bands, int bandCount, const CSegment* segments, int segmentCount, int fromBand)
{
    if (bands == nullptr || segments == nullptr || bandCount < 2 || segmentCount < 1 || fromBand < 0) {
        return false;
    }
    const int n = bandCount;
    if (bands[0].y != MinCoordinate || bands[0].first != 0 || bands[n - 1].y != MaxCoordinate ||
        bands[n - 1].first != segmentCount) {
        return false;
    }
    // Starts and firsts rise strictly: every list holds at least its end marker.
    for (int i = std::max(fromBand, 1); i < n; ++i) {
        if (bands[i - 1].y >= bands[i].y || bands[i - 1].first >= bands[i].first || bands[i - 1].first < 0) {
            return false;
        }
    }
    for (int i = fromBand; i + 1 < n; ++i) {
        const int first = bands[i].first;
        const int end = bands[i + 1].first; // just past the end marker
        if (segments[end - 1] != SegmentEndMarker) {
            return false;
        }
        for (int k = first; k + 1 < end; ++k) {
            // x0 < x1 also tells a segment from the end marker.
            if (segments[k].x0 >= segments[k].x1 || (k > first && segments[k - 1].x1 >= segments[k].x0)) {
                return false;
            }
        }
        if (i > 0) {
            const int previous = bands[i - 1].first;
            if (first - previous == end - first &&
                std::memcmp(segments + previous, segments + first,
                            static_cast<size_t>(end - first) * sizeof(CSegment)) == 0) {
                return false;
            }
        }
    }
    return true;
}

bool IsCanonicalForm(const CBand* bands, int bandCount, const CSegment* segments, int segmentCount)
{
    return IsCanonicalFrom(bands, bandCount, segments, segmentCount, 0);
}

bool CRegion::IsCanonical() const
{
    return IsCanonicalForm(m_bands.begin(), m_bands.GetSize(), m_segments.begin(), m_segments.GetSize());
}

// --- Builder ----------------------------------------------------------------------------

void CRegionBuilder::MoveArraysInto(CRegion& region) noexcept
{
    m_bands.MoveTo(region.m_bands);
    m_segments.MoveTo(region.m_segments);
    region.Invalidate();
}

// --- Construction -----------------------------------------------------------------------

CRegion::CRegion() noexcept
{
    m_bands.Add(CBand{MinCoordinate, 0});
    m_bands.Add(CBand{MaxCoordinate, 1});
    m_segments.Add(SegmentEndMarker);
}

CRegion::CRegion(const Vtrl::CRect& rect) : CRegion()
{
    SetRect(rect);
}

CRegion::CRegion(const CRegion& other) : m_bands(other.m_bands), m_segments(other.m_segments) {}

CRegion::CRegion(CRegion&& other) noexcept
{
    other.m_bands.MoveTo(m_bands);
    other.m_segments.MoveTo(m_segments);
    other.SetEmpty();
}

CRegion& CRegion::operator=(const CRegion& other)
{
    if (this != &other) {
        m_bands = other.m_bands;
        m_segments = other.m_segments;
        m_lineCache = other.m_lineCache;
        m_cachedBand = other.m_cachedBand;
    }
    m_boundingRectValid = false;
    m_areaValid = false;
    return *this;
}

CRegion& CRegion::operator=(CRegion&& other) noexcept
{
    if (this != &other) {
        other.m_bands.MoveTo(m_bands);
        other.m_segments.MoveTo(m_segments);
        other.m_lineCache.MoveTo(m_lineCache);
        m_cachedBand = other.m_cachedBand;
        other.SetEmpty();
    }
    m_boundingRectValid = false;
    m_areaValid = false;
    return *this;
}

void CRegion::Invalidate() noexcept
{
    m_boundingRectValid = false;
    m_areaValid = false;
    m_lineCache.DeleteAll();
    m_cachedBand = 0;
}

void CRegion::SetEmpty()
{
    m_bands.DeleteAll();
    m_segments.DeleteAll();
    m_bands.Add(CBand{MinCoordinate, 0});
    m_bands.Add(CBand{MaxCoordinate, 1});
    m_segments.Add(SegmentEndMarker);
    Invalidate();
}

void CRegion::SetRect(const Vtrl::CRect& rect, int32_t startY)
{
    CRegionBuilder builder;
    const bool empty = rect.IsEmpty();
    if (startY < rect.top || empty) {
        builder.AddEmptyBand(startY);
    }
    if (!empty) {
        CSegment* list = builder.OpenBand(rect.top, 2);
        list[0] = CSegment{rect.left, rect.right};
        list[1] = SegmentEndMarker;
        builder.FinishBand(2);
        if (rect.bottom != MaxCoordinate) {
            builder.AddEmptyBand(rect.bottom);
        }
    }
    builder.AddSentinel();
    builder.MoveInto(*this);
}

namespace {

// An x interval of a rectangle in the sweep.
struct CInterval {
    int32_t left;
    int32_t right;
};

inline bool IntervalBefore(const CInterval& a, const CInterval& b)
{
    return a.left < b.left || (a.left == b.left && a.right < b.right);
}

struct CEdge {
    int32_t y;
    CInterval x;
};

inline bool EdgeBefore(const CEdge& a, const CEdge& b)
{
    return a.y < b.y || (a.y == b.y && IntervalBefore(a.x, b.x));
}

void SortEdges(Vtrl::CArray<CEdge>& edges)
{
    if (!std::is_sorted(edges.begin(), edges.end(), EdgeBefore)) {
        std::sort(edges.begin(), edges.end(), EdgeBefore);
    }
}

} // namespace

// A sweep over the rectangles' top and bottom edges. At each edge row the rectangles that
// end there leave the active list and those that start there join it (all three sorted by
// x interval, so this is one merge); the band at that row is the union of the active intervals.
void CRegion::SetRects(const Vtrl::CRect* rects, int count)
{
    Vtrl::CheckInternal(count >= 0 && (count == 0 || rects != nullptr));
    Vtrl::CArray<CEdge> tops;
    Vtrl::CArray<CEdge> bottoms;
    tops.SetBufferSize(count);
    bottoms.SetBufferSize(count);
    for (int i = 0; i < count; ++i) {
        const Vtrl::CRect& r = rects[i];
        if (!r.IsEmpty()) {
            tops.Add(CEdge{r.top, {r.left, r.right}});
            bottoms.Add(CEdge{r.bottom, {r.left, r.right}});
        }
    }
    if (tops.IsEmpty()) {
        SetEmpty();
        return;
    }
    SortEdges(tops);
    SortEdges(bottoms);

    const int n = tops.GetSize();
    CRegionBuilder builder(CheckedSize(int64_t{2} * n + 2), CheckedSize(int64_t{4} * n + 2));
    Vtrl::CArray<CInterval> active;
    Vtrl::CArray<CInterval> next;
    active.SetBufferSize(n);
    next.SetBufferSize(n);

    const CEdge* top = tops.begin();
    const CEdge* topEnd = tops.end();
    const CEdge* bottom = bottoms.begin();
    const CEdge* bottomEnd = bottoms.end();
    if (top->y != MinCoordinate) {
        builder.AddEmptyBand(MinCoordinate);
    }
    while (bottom != bottomEnd) {
        const int32_t y = top != topEnd ? std::min(top->y, bottom->y) : bottom->y;
        // next = active - leaving, then active = next + entering, both in interval order.
        next.DeleteAll();
        const CInterval* act = active.begin();
        const CInterval* actEnd = active.end();
        for (; bottom != bottomEnd && bottom->y == y; ++bottom) {
            while (act != actEnd && IntervalBefore(*act, bottom->x)) {
                next.Add(*act++);
            }
            const bool found = act != actEnd && act->left == bottom->x.left && act->right == bottom->x.right;
            Vtrl::CheckInternal(found);
            ++act;
        }
        while (act != actEnd) {
            next.Add(*act++);
        }
        if (top != topEnd && top->y == y) {
            active.DeleteAll();
            const CInterval* kept = next.begin();
            const CInterval* keptEnd = next.end();
            for (; top != topEnd && top->y == y; ++top) {
                while (kept != keptEnd && !IntervalBefore(top->x, *kept)) {
                    active.Add(*kept++);
                }
                active.Add(top->x);
            }
            while (kept != keptEnd) {
                active.Add(*kept++);
            }
            std::swap(active, next);
        }
        std::swap(active, next);
        if (y == MaxCoordinate) {
            break;
        }
        CSegment* list = builder.OpenBand(y, int64_t{active.GetSize()} + 1);
        CSegment* o = list;
        const CInterval* i = active.begin();
        const CInterval* iEnd = active.end();
        while (i != iEnd) {
            int32_t x0 = i->left;
            int32_t x1 = i->right;
            for (++i; i != iEnd && i->left <= x1; ++i) {
                x1 = std::max(x1, i->right);
            }
            *o++ = CSegment{x0, x1};
        }
        *o++ = SegmentEndMarker;
        builder.FinishBand(static_cast<int>(o - list));
    }
    Vtrl::CheckInternal(active.IsEmpty());
    builder.AddSentinel();
    builder.MoveInto(*this);
}

namespace {

// Calls start(i, line, words) for every line i of the `count` lines stored from `lines` that
// differs from the line before it (the first one from the empty line): where a new band
// starts. `words` counts the line's terminator. Returns whether the last line is empty.
template <class Start> bool ForEachBandLine(const Image::CRleStroke* lines, int32_t count, Start start)
{
    const Image::CRleStroke* previous = &RleTerminator;
    int previousWords = 1;
    const Image::CRleStroke* line = lines;
    for (int32_t i = 0; i < count; ++i) {
        int words = 0;
        while (!IsRleTerminator(line[words])) {
            ++words;
        }
        ++words;
        if (words != previousWords ||
            std::memcmp(line, previous, static_cast<size_t>(words) * sizeof(Image::CRleStroke)) != 0) {
            start(i, line, words);
            previous = line;
            previousWords = words;
        }
        line += words;
    }
    return previousWords == 1;
}

} // namespace

void CRegion::SetFromRleLines(const Image::CRleStroke* lines, int32_t count, Vtrl::CPoint origin)
{
    Vtrl::CheckInternal(lines != nullptr);
    Vtrl::CheckInternal(count > 0);
    // Rows strictly between the first band and the sentinel; any 16-bit stroke moved by origin.x fits.
    Vtrl::CheckInternal(origin.y > MinCoordinate && int64_t{origin.y} + count < MaxCoordinate);
    Vtrl::CheckInternal(int64_t{origin.x} - 32768 >= MinCoordinate && int64_t{origin.x} + 32767 <= MaxCoordinate);
    // A first walk sizes the arrays exactly, so that a page's bands are built without growing
    // them: a band per line that starts one, with a list of its strokes and its end marker,
    // besides the first band, the empty band below the last line and the sentinel.
    int64_t bands = 3;
    int64_t segments = 2;
    ForEachBandLine(lines, count, [&](int32_t, const Image::CRleStroke*, int words) {
        ++bands;
        segments += words;
    });
    CRegionBuilder builder(CheckedSize(bands), CheckedSize(segments));
    builder.AddEmptyBand(MinCoordinate);
    const bool lastEmpty = ForEachBandLine(lines, count, [&](int32_t i, const Image::CRleStroke* line, int words) {
        CSegment* list = builder.OpenBand(static_cast<int32_t>(int64_t{origin.y} + i), words);
        for (int k = 0; k + 1 < words; ++k) {
            list[k] = CSegment{static_cast<int32_t>(int64_t{line[k].Start} + origin.x),
                               static_cast<int32_t>(int64_t{line[k].End} + origin.x)};
        }
        list[words - 1] = SegmentEndMarker;
        builder.FinishBand(words);
    });
    if (!lastEmpty) {
        builder.AddEmptyBand(static_cast<int32_t>(int64_t{origin.y} + count));
    }
    builder.AddSentinel();
    builder.MoveInto(*this);
}

void CRegion::SetFromBitSetRows(const Vtrl::CDynamicBitSet* rows, int count, Vtrl::CPoint origin)
{
    Vtrl::CheckInternal(count >= 0 && (count == 0 || rows != nullptr));
    Vtrl::CheckInternal(origin.y > MinCoordinate && int64_t{origin.y} + count < MaxCoordinate);
    CRegionBuilder builder;
    builder.AddEmptyBand(MinCoordinate);
    const Vtrl::CDynamicBitSet* previous = nullptr;
    bool lastEmpty = true;
    for (int i = 0; i < count; ++i) {
        const Vtrl::CDynamicBitSet& row = rows[i];
        if (previous != nullptr ? row == *previous : row.IsEmpty()) {
            continue;
        }
        previous = &row;
        const int wordCount = row.GetWordCount();
        const uint32_t* words = row.GetWords();
        // Runs of a row never outnumber its words' bit changes; one segment per 16 bits at most.
        CSegment* list = builder.OpenBand(static_cast<int32_t>(int64_t{origin.y} + i), int64_t{wordCount} * 16 + 1);
        CSegment* o = list;
        const int64_t bitCount = int64_t{wordCount} * 32;
        for (int64_t position = 0; position < bitCount;) {
            const int64_t start = FindBit(words, wordCount, position, 0u);
            if (start == bitCount) {
                break;
            }
            const int64_t end = FindBit(words, wordCount, start, ~0u);
            const int64_t x1 = origin.x + end;
            Vtrl::CheckInternal(x1 <= MaxCoordinate);
            *o++ = CSegment{static_cast<int32_t>(origin.x + start), static_cast<int32_t>(x1)};
            position = end;
        }
        *o++ = SegmentEndMarker;
        const int listCount = static_cast<int>(o - list);
        builder.FinishBand(listCount);
        lastEmpty = listCount == 1;
    }
    if (!lastEmpty) {
        builder.AddEmptyBand(static_cast<int32_t>(int64_t{origin.y} + count));
    }
    builder.AddSentinel();
    builder.MoveInto(*this);
}

// --- Set operations ---------------------------------------------------------------------

namespace {

// The band merge of Combine: every pair of overlapping bands of a and b, top to bottom, gets
// one band of the combined lists.
template <TCombine Operation>
void CombineBands(const CRegion::TBands& bandsA, const CRegion::TSegments& segmentsA, const CRegion::TBands& bandsB,
                  const CRegion::TSegments& segmentsB, CRegionBuilder& builder)
{
    const CBand* a = bandsA.begin();
    const CBand* b = bandsB.begin();
    const CSegment* listsA = segmentsA.begin();
    const CSegment* listsB = segmentsB.begin();
    for (;;) {
        const int64_t room = int64_t{a[1].first} - a->first + b[1].first - b->first + 1;
        CSegment* list = builder.OpenBand(std::max(a->y, b->y), room);
        builder.FinishBand(CombineSegments<Operation>(listsA + a->first, listsB + b->first, list));
        const int32_t nextA = a[1].y;
        const int32_t nextB = b[1].y;
        if (nextA == MaxCoordinate && nextB == MaxCoordinate) {
            break;
        }
        a += nextA <= nextB ? 1 : 0;
        b += nextB <= nextA ? 1 : 0;
    }
}

} // namespace

void CRegion::Combine(const CRegion& other, TCombine operation)
{
    CRegionBuilder builder(CheckedSize(int64_t{m_bands.GetSize()} + other.m_bands.GetSize()),
                           CheckedSize(int64_t{m_segments.GetSize()} + other.m_segments.GetSize()));
    switch (operation) {
    case TCombine::Union:
        CombineBands<TCombine::Union>(m_bands, m_segments, other.m_bands, other.m_segments, builder);
        break;
    case TCombine::Intersection:
        CombineBands<TCombine::Intersection>(m_bands, m_segments, other.m_bands, other.m_segments, builder);
        break;
    case TCombine::ExclusiveOr:
        CombineBands<TCombine::ExclusiveOr>(m_bands, m_segments, other.m_bands, other.m_segments, builder);
        break;
    case TCombine::Difference:
        CombineBands<TCombine::Difference>(m_bands, m_segments, other.m_bands, other.m_segments, builder);
        break;
    default:
        Vtrl::InternalError();
    }
    builder.AddSentinel();
    builder.MoveInto(*this);
}

void CRegion::AddRect(const Vtrl::CRect& rect)
{
    const int bandCount = m_bands.GetSize();
    const CBand last = m_bands[bandCount - 2];
    const bool lastEmpty = last.first == m_segments.GetSize() - 1;
    if (rect.top >= last.y && lastEmpty) {
        // Append below the existing rows: the new band either continues the band above
        // exactly (and merges with it) or follows the last empty band.
        m_bands.SetSize(bandCount - 2);
        m_segments.SetSize(last.first);
        const bool empty = rect.IsEmpty();
        if (last.y < rect.top || empty) {
            m_bands.Add(CBand{last.y, m_segments.GetSize()});
            m_segments.Add(SegmentEndMarker);
        }
        if (!empty) {
            const int first = m_segments.GetSize();
            const int previous = m_bands.IsEmpty() ? -1 : m_bands[m_bands.GetSize() - 1].first;
            const CSegment segment{rect.left, rect.right};
            const bool continues =
                last.y == rect.top && previous >= 0 && first - previous == 2 && m_segments[previous] == segment;
            if (!continues) {
                m_bands.Add(CBand{rect.top, first});
                m_segments.Add(segment);
                m_segments.Add(SegmentEndMarker);
            }
            if (rect.bottom != MaxCoordinate) {
                m_bands.Add(CBand{rect.bottom, m_segments.GetSize()});
                m_segments.Add(SegmentEndMarker);
            }
        }
        m_bands.Add(CBand{MaxCoordinate, m_segments.GetSize()});
        Invalidate();
        // Only the bands from the one above the appended rows on have changed.
        ExpectCanonical(*this, std::max(bandCount - 3, 0));
        return;
    }
    if (rect.IsEmpty()) {
        Invalidate();
        return;
    }
    Combine(CRegion(rect), TCombine::Union);
}

// --- Queries ----------------------------------------------------------------------------

bool CRegion::IsEqual(const CRegion& other) const
{
    const int bands = m_bands.GetSize();
    const int segments = m_segments.GetSize();
    return bands == other.m_bands.GetSize() && segments == other.m_segments.GetSize() &&
           std::memcmp(m_bands.begin(), other.m_bands.begin(), static_cast<size_t>(bands) * sizeof(CBand)) == 0 &&
           std::memcmp(m_segments.begin(), other.m_segments.begin(),
                       static_cast<size_t>(segments) * sizeof(CSegment)) == 0;
}

bool CRegion::IsEmpty() const
{
    return m_bands.GetSize() == 2 && IsEndMarker(m_segments[m_bands[0].first]);
}

bool CRegion::IsRectangle() const
{
    const int n = m_bands.GetSize();
    const int s = m_segments.GetSize();
    Vtrl::CheckInternal(n >= 2);
    if (s > 4 || n > 4) {
        return false;
    }
    auto bandEmpty = [this](int band) { return IsEndMarker(m_segments[m_bands[band].first]); };
    switch (n) {
    case 2:
        return s == 1 || s == 2;
    case 3:
        return s == 3 && (bandEmpty(0) || bandEmpty(1));
    default:
        return s == 4 && bandEmpty(0) && bandEmpty(2);
    }
}

Vtrl::CRect CRegion::GetBoundingRect() const
{
    if (m_boundingRectValid) {
        return m_boundingRect;
    }
    Vtrl::CRect box;
    if (!IsEmpty()) {
        const int n = m_bands.GetSize();
        const CBand* bands = m_bands.begin();
        const CSegment* segments = m_segments.begin();
        box.top = IsEndMarker(segments[bands[0].first]) ? bands[1].y : MinCoordinate;
        box.bottom = IsEndMarker(segments[bands[n - 2].first]) ? bands[n - 2].y : MaxCoordinate;
        int32_t left = MaxCoordinate;
        int32_t right = MinCoordinate;
        // Lists are sorted: the first and last segment of each band bound it.
        for (int i = 0; i + 1 < n; ++i) {
            const int first = bands[i].first;
            const int last = bands[i + 1].first - 2;
            if (last >= first) {
                left = std::min(left, segments[first].x0);
                right = std::max(right, segments[last].x1);
            }
        }
        box.left = left;
        box.right = right;
    }
    m_boundingRect = box;
    m_boundingRectValid = true;
    return box;
}

int32_t CRegion::GetArea() const
{
    if (m_areaValid) {
        return m_area;
    }
    const int n = m_bands.GetSize();
    const CBand* bands = m_bands.begin();
    const CSegment* segments = m_segments.begin();
    CAreaSum sum;
    for (int i = 0; i + 1 < n; ++i) {
        uint64_t width = 0;
        for (const CSegment* s = segments + bands[i].first; !IsEndMarker(*s); ++s) {
            width += static_cast<uint64_t>(int64_t{s->x1} - s->x0);
        }
        if (width != 0) {
            Vtrl::CheckInternal(i != 0 && i + 2 < n);
            sum.Add(width, static_cast<uint64_t>(int64_t{bands[i + 1].y} - bands[i].y));
        }
    }
    m_area = sum.Get();
    m_areaValid = true;
    return m_area;
}

int CRegion::FindBand(int32_t y) const
{
    const CBand* bands = m_bands.begin();
    const CBand* end = m_bands.end();
    // The first band starts at INT32_MIN, so some band always qualifies.
    const CBand* after = std::upper_bound(bands, end, y, [](int32_t row, const CBand& band) { return row < band.y; });
    return static_cast<int>(after - bands) - 1;
}

bool CRegion::PtInRegion(int32_t x, int32_t y) const
{
    const int band = FindBand(y);
    if (band + 1 >= m_bands.GetSize()) {
        return false; // the sentinel's row lies outside every rectangle
    }
    for (const CSegment* s = m_segments.begin() + m_bands[band].first; !IsEndMarker(*s); ++s) {
        if (s->x1 > x) {
            return x >= s->x0;
        }
    }
    return false;
}

bool CRegion::IntersectsRect(const Vtrl::CRect& rect) const
{
    if (rect.IsEmpty()) {
        return false;
    }
    const CBand* bands = m_bands.begin();
    const CSegment* segments = m_segments.begin();
    for (int i = FindBand(rect.top); bands[i].y < rect.bottom; ++i) {
        for (const CSegment* s = segments + bands[i].first; !IsEndMarker(*s) && s->x0 < rect.right; ++s) {
            if (s->x1 > rect.left) {
                return true;
            }
        }
    }
    return false;
}

bool CRegion::ContainsRect(const Vtrl::CRect& rect) const
{
    if (rect.IsEmpty()) {
        return true;
    }
    const CBand* bands = m_bands.begin();
    const CSegment* segments = m_segments.begin();
    for (int i = FindBand(rect.top); bands[i].y < rect.bottom; ++i) {
        const CSegment* s = segments + bands[i].first;
        while (!IsEndMarker(*s) && s->x1 <= rect.left) {
            ++s;
        }
        if (IsEndMarker(*s) || s->x0 > rect.left || s->x1 < rect.right) {
            return false;
        }
    }
    return true;
}

int32_t CRegion::GetAreaInRect(const Vtrl::CRect& rect) const
{
    if (rect.IsEmpty()) {
        return 0;
    }
    const CBand* bands = m_bands.begin();
    const CSegment* segments = m_segments.begin();
    CAreaSum sum;
    for (int i = FindBand(rect.top); bands[i].y < rect.bottom; ++i) {
        uint64_t width = 0;
        for (const CSegment* s = segments + bands[i].first; !IsEndMarker(*s) && s->x0 < rect.right; ++s) {
            if (s->x1 > rect.left) {
                width += static_cast<uint64_t>(int64_t{std::min(s->x1, rect.right)} - std::max(s->x0, rect.left));
            }
        }
        const int64_t height = int64_t{std::min(bands[i + 1].y, rect.bottom)} - std::max(bands[i].y, rect.top);
        sum.Add(width, static_cast<uint64_t>(height));
    }
    return sum.Get();
}

namespace {

// Calls visit(list of a, list of b, rows) for every pair of overlapping bands of two regions,
// top to bottom, until it returns false; returns false when it was stopped.
template <class Visit>
bool WalkBandPairs(const CRegion::TBands& bandsA, const CRegion::TSegments& segmentsA, const CRegion::TBands& bandsB,
                   const CRegion::TSegments& segmentsB, Visit visit)
{
    const CBand* a = bandsA.begin();
    const CBand* b = bandsB.begin();
    for (;;) {
        const int32_t nextA = a[1].y;
        const int32_t nextB = b[1].y;
        const uint64_t rows = static_cast<uint64_t>(int64_t{std::min(nextA, nextB)} - std::max(a->y, b->y));
        if (!visit(segmentsA.begin() + a->first, segmentsB.begin() + b->first, rows)) {
            return false;
        }
        if (nextA == MaxCoordinate && nextB == MaxCoordinate) {
            return true;
        }
        if (nextA < nextB) {
            ++a;
        } else if (nextB < nextA) {
            ++b;
        } else {
            ++a;
            ++b;
        }
    }
}

} // namespace

bool CRegion::IntersectsRegion(const CRegion& other) const
{
    return !WalkBandPairs(m_bands, m_segments, other.m_bands, other.m_segments,
                          [](const CSegment* a, const CSegment* b, uint64_t) {
                              while (!IsEndMarker(*a) && !IsEndMarker(*b)) {
                                  if (a->x1 <= b->x0) {
                                      ++a;
                                  } else if (b->x1 <= a->x0) {
                                      ++b;
                                  } else {
                                      return false;
                                  }
                              }
                              return true;
                          });
}

bool CRegion::ContainsRegion(const CRegion& other) const
{
    return WalkBandPairs(m_bands, m_segments, other.m_bands, other.m_segments,
                         [](const CSegment* a, const CSegment* b, uint64_t) {
                             for (; !IsEndMarker(*b); ++b) {
                                 while (!IsEndMarker(*a) && a->x1 <= b->x0) {
                                     ++a;
                                 }
                                 if (IsEndMarker(*a) || a->x0 > b->x0 || a->x1 < b->x1) {
                                     return false;
                                 }
                             }
                             return true;
                         });
}

int32_t CRegion::GetIntersectionArea(const CRegion& other) const
{
    CAreaSum sum;
    WalkBandPairs(m_bands, m_segments, other.m_bands, other.m_segments,
                  [&sum](const CSegment* a, const CSegment* b, uint64_t rows) {
                      uint64_t width = 0;
                      while (!IsEndMarker(*a) && !IsEndMarker(*b)) {
                          const int64_t x0 = std::max(a->x0, b->x0);
                          const int64_t x1 = std::min(a->x1, b->x1);
                          if (x0 < x1) {
                              width += static_cast<uint64_t>(x1 - x0);
                          }
                          if (a->x1 < b->x1) {
                              ++a;
                          } else if (b->x1 < a->x1) {
                              ++b;
                          } else {
                              ++a;
                              ++b;
                          }
                      }
                      sum.Add(width, rows);
                      return true;
                  });
    return sum.Get();
}

void CRegion::GetRects(Vtrl::CArray<Vtrl::CRect>& out) const
{
    out.DeleteAll();
    const int n = m_bands.GetSize();
    const CBand* bands = m_bands.begin();
    const CSegment* segments = m_segments.begin();
    out.Grow(m_segments.GetSize() - (n - 1));
    for (int i = 0; i + 1 < n; ++i) {
        for (const CSegment* s = segments + bands[i].first; !IsEndMarker(*s); ++s) {
            out.Add(Vtrl::CRect(s->x0, bands[i].y, s->x1, bands[i + 1].y));
        }
    }
}

void CRegion::GetBandBoundingRects(Vtrl::CArray<Vtrl::CRect>& out) const
{
    out.DeleteAll();
    const int n = m_bands.GetSize();
    const CBand* bands = m_bands.begin();
    const CSegment* segments = m_segments.begin();
    for (int i = 0; i + 1 < n; ++i) {
        const int first = bands[i].first;
        const int last = bands[i + 1].first - 2;
        if (last >= first) {
            out.Add(Vtrl::CRect(segments[first].x0, bands[i].y, segments[last].x1, bands[i + 1].y));
        }
    }
}

const Image::CRleStroke* CRegion::GetRleLine(int32_t y) const
{
    const int n = m_bands.GetSize();
    if (!m_lineCache.IsEmpty()) {
        const bool inBand = m_cachedBand + 1 < n ? (y >= m_bands[m_cachedBand].y && y < m_bands[m_cachedBand + 1].y)
                                                 : y == MaxCoordinate;
        if (inBand) {
            return m_lineCache.begin();
        }
    }
    const int band = FindBand(y);
    m_lineCache.DeleteAll();
    if (band + 1 < n) {
        const CSegment* list = m_segments.begin() + m_bands[band].first;
        const int count = m_bands[band + 1].first - m_bands[band].first;
        for (int k = 0; k + 1 < count; ++k) {
            Vtrl::CheckInternal(list[k].x0 >= 0 && list[k].x1 <= RleMaxWidth);
        }
        m_lineCache.SetSize(count);
        Image::CRleStroke* line = m_lineCache.begin();
        for (int k = 0; k + 1 < count; ++k) {
            line[k] = Image::CRleStroke{static_cast<int16_t>(list[k].x0), static_cast<int16_t>(list[k].x1)};
        }
        line[count - 1] = RleTerminator;
    } else {
        m_lineCache.Add(RleTerminator);
    }
    m_cachedBand = band;
    return m_lineCache.begin();
}

// --- Archive form -----------------------------------------------------------------------

void CRegion::Serialize(Vtrl::CArchive& archive)
{
    constexpr int64_t RectBytes = 16;
    if (archive.IsStoring()) {
        Vtrl::CArray<Vtrl::CRect> rects;
        GetRects(rects);
        archive.WriteCount(rects.GetSize());
        for (const Vtrl::CRect& r : rects) {
            archive << r.left << r.top << r.right << r.bottom;
        }
        return;
    }
    const int32_t count = archive.ReadCount(RectBytes);
    Vtrl::CArray<Vtrl::CRect> rects;
    // Reserve only when the count has been checked against the bytes that remain.
    if (archive.GetRemaining() >= 0) {
        rects.SetBufferSize(count);
    }
    for (int32_t i = 0; i < count; ++i) {
        Vtrl::CRect r;
        archive >> r.left >> r.top >> r.right >> r.bottom;
        if (r.right < r.left || r.bottom < r.top) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
        rects.Add(r);
    }
    // The sweep rebuilds the canonical bands from rectangles in any order and with overlaps.
    SetRects(rects);
}

} // namespace Rgn
