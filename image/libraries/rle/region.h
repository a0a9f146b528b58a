// Rgn::CRegion: a set of pixels of the integer plane, stored as horizontal bands of half-open intervals.
//
// Geometry. Pixel (x, y) is the unit square whose top-left corner is (x, y). A rectangle
// (left, top, right, bottom) covers left <= x < right, top <= y < bottom; it is empty unless
// left < right and top < bottom. Every interval below is half-open in the same way.
//
// Representation. A band {y, first} covers the rows from its y up to the next band's y; its
// segments {x0, x1} are stored from index `first` on, in increasing order, never empty, never
// touching (x1 of one < x0 of the next), closed by the end marker {INT32_MAX, INT32_MIN}.
// The first band starts at INT32_MIN; the last one, the sentinel, starts at INT32_MAX, owns no
// list and has first = the segment count. Band lists follow one another in band order, and
// two neighbouring bands never hold equal lists. These rules make the representation of a
// pixel set unique (canonical): two regions hold the same pixels exactly when their band and
// segment arrays are equal. Every operation leaves a region in this form.
//
// A region is unbounded when a band with segments starts at INT32_MIN or reaches the sentinel,
// or a segment reaches INT32_MIN or INT32_MAX; only rectangles that reach those values make
// one. Such regions combine correctly, but have no area.
#pragma once

#include <cstdint>
#include <limits>

#include "Image/rlestroke.h"
#include "Vtrl/archive.h"
#include "Vtrl/array.h"
#include "Vtrl/bitset.h"
#include "Vtrl/geometry.h"
#include "Vtrl/rational.h"

namespace Rgn {

// The pixels x0 <= x < x1 of a row.
struct CSegment {
    int32_t x0;
    int32_t x1;
    friend constexpr bool operator==(const CSegment&, const CSegment&) = default;
};

// Rows from y up to the next band's y; segments from index `first` up to the next end marker.
struct CBand {
    int32_t y;
    int32_t first;
    friend constexpr bool operator==(const CBand&, const CBand&) = default;
};

// Closes the segment list of every band.
inline constexpr CSegment SegmentEndMarker{std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()};

// The set operation of Combine: this becomes this OP other.
enum class TCombine {
    Union,
    Intersection,
    ExclusiveOr,
    // This minus other.
    Difference,
};

// Whether `bandCount` bands over `segmentCount` segments are in the canonical form above:
// the first band at INT32_MIN and first 0, the sentinel at INT32_MAX with first = the segment
// count, strictly rising band starts and firsts, every list sorted, of non-empty segments
// that do not touch, closed by the end marker and holding no other, and no two neighbouring
// bands with equal lists.
bool IsCanonicalForm(const CBand* bands, int bandCount, const CSegment* segments, int segmentCount);

// How ScaleDownBy2 halves a row's segments: Outer keeps an output pixel when any of its source
// pixels is set, Inner when all of them are.
enum class THalver {
    Outer,
    Inner,
};

class CRegion {
public:
    // Four bands and four segments inline: the empty region and one rectangle need no heap.
    using TBands = Vtrl::CFastArray<CBand, 4>;
    using TSegments = Vtrl::CFastArray<CSegment, 4>;
    using TLineCache = Vtrl::CMallocFastArray<Image::CRleStroke, 2>;

    // The empty region; needs no heap.
    CRegion() noexcept;
    // The region of one rectangle; an empty rectangle gives the empty region.
    explicit CRegion(const Vtrl::CRect& rect);
    // Copies the pixel set; the caches of the copy start invalid and its row line empty.
    CRegion(const CRegion& other);
    // Takes the arrays over; `other` is left the empty region.
    CRegion(CRegion&& other) noexcept;
    // Copies the pixel set and the cached row line; the bounding box and area caches are invalid.
    CRegion& operator=(const CRegion& other);
    CRegion& operator=(CRegion&& other) noexcept;
    ~CRegion() = default;

    // --- Construction ---------------------------------------------------------------------

    // Makes this the empty region.
    void SetEmpty();
    // Makes this the rectangle `rect` (startY INT32_MIN). A later start, which must be at most
    // rect.top, describes rows [startY, rect.top) as empty; AddRect uses it to append below.
    void SetRect(const Vtrl::CRect& rect, int32_t startY = std::numeric_limits<int32_t>::min());
    // Makes this the union of `count` rectangles, in any order; empty ones add nothing.
    void SetRects(const Vtrl::CRect* rects, int count);
    void SetRects(const Vtrl::CArray<Vtrl::CRect>& rects) { SetRects(rects.begin(), rects.GetSize()); }
    // Row origin.y + i is run-length line i of `lines` (`count` lines stored one after
    // another, each terminated), every stroke moved by origin.x. Null lines, count <= 0 or
    // rows or columns that would leave int32 range are the internal error; the lines are
    // trusted to be valid.
    void SetFromRleLines(const Image::CRleStroke* lines, int32_t count, Vtrl::CPoint origin);
    // Row origin.y + i holds pixel origin.x + k for every bit k of rows[i]. A negative count, or
    // rows or columns that would leave int32 range, is the internal error.
    void SetFromBitSetRows(const Vtrl::CDynamicBitSet* rows, int count, Vtrl::CPoint origin);
    void SetFromBitSetRows(const Vtrl::CArray<Vtrl::CDynamicBitSet>& rows, Vtrl::CPoint origin)
    {
        SetFromBitSetRows(rows.begin(), rows.GetSize(), origin);
    }

    // --- Set operations -------------------------------------------------------------------

    // This becomes this OP other, in one sweep over both band lists. `other` may be this.
    void Combine(const CRegion& other, TCombine operation);
    // Union with one rectangle; appends in place when the rectangle starts at or below the
    // first row after the region's last row of pixels.
    void AddRect(const Vtrl::CRect& rect);

    // --- Queries --------------------------------------------------------------------------

    // Whether the arrays are in the canonical form (IsCanonicalForm). Every operation leaves
    // a region so; debug and sanitizer builds check it, as the internal error, wherever a
    // region is built or changed.
    bool IsCanonical() const;
    // Whether both regions hold the same pixels (equal arrays).
    bool IsEqual(const CRegion& other) const;
    bool IsEmpty() const;
    // Whether the region is empty or exactly one rectangle.
    bool IsRectangle() const;
    // The smallest rectangle holding every pixel; (0, 0, 0, 0) for the empty region. Cached.
    Vtrl::CRect GetBoundingRect() const;
    // The pixel count, saturated at INT32_MAX. Cached. An unbounded region is the internal error.
    int32_t GetArea() const;
    bool PtInRegion(Vtrl::CPoint point) const { return PtInRegion(point.x, point.y); }
    bool PtInRegion(int32_t x, int32_t y) const;
    // Whether some pixel of the region lies in `rect` (false for an empty rectangle).
    bool IntersectsRect(const Vtrl::CRect& rect) const;
    // Whether the regions share a pixel.
    bool IntersectsRegion(const CRegion& other) const;
    // Whether every pixel of `rect` is in the region (true for an empty rectangle).
    bool ContainsRect(const Vtrl::CRect& rect) const;
    // Whether every pixel of `other` is in this region.
    bool ContainsRegion(const CRegion& other) const;
    // Pixels of the region inside `rect`, saturated at INT32_MAX.
    int32_t GetAreaInRect(const Vtrl::CRect& rect) const;
    // Pixels in both regions, saturated at INT32_MAX.
    int32_t GetIntersectionArea(const CRegion& other) const;
    // One rectangle per segment of every band: bands top to bottom, segments left to right.
    // `out` is emptied first.
    void GetRects(Vtrl::CArray<Vtrl::CRect>& out) const;
    // One rectangle per band with pixels, from its first x0 to its last x1. `out` is emptied first.
    void GetBandBoundingRects(Vtrl::CArray<Vtrl::CRect>& out) const;
    // The run-length line of row y, terminator included, kept in the region's row cache: valid
    // until the region changes or another row is asked for. A pixel of the row outside
    // 0..32765 is the internal error; out of memory the memory exception.
    const Image::CRleStroke* GetRleLine(int32_t y) const;

    // Stores the rectangle array (int32 count, then left, top, right, bottom of each) or loads
    // one and rebuilds the region from it, whatever the order of the stored rectangles. A
    // count that does not fit the remaining bytes, or a rectangle with right < left or
    // bottom < top, is ERR_BAD_ARCHIVE, and the region is left unchanged.
    void Serialize(Vtrl::CArchive& archive);

    // --- Transforms -----------------------------------------------------------------------
    // Coordinates are not allowed to leave int32 range: a transform whose result would is the
    // internal error, raised before the region changes. The first band (INT32_MIN) and the
    // sentinel (INT32_MAX) never move.

    // Every pixel becomes a 2 x 2 block: rows [y, y') become [2y, 2y'), columns likewise.
    void ScaleBy2();
    // Output row k, column j stands for the source pixels of rows 2k, 2k + 1 and columns 2j,
    // 2j + 1. `rows` joins the two source rows of a pair (Union or Intersection), `halver`
    // joins the columns.
    void ScaleDownBy2(TCombine rows, THalver halver);
    // A pixel is set when any of its four source pixels is.
    void HalveOuter() { ScaleDownBy2(TCombine::Union, THalver::Outer); }
    // A pixel is set when all four of its source pixels are.
    void HalveInner() { ScaleDownBy2(TCombine::Intersection, THalver::Inner); }
    // Scales the rectangle list by exact fractions, each edge rounded toward minus infinity; a
    // rectangle that becomes empty keeps one column or row where the scaled bounding box allows.
    void Scale(const Vtrl::rational& xFactor, const Vtrl::rational& yFactor);
    void ScaleByHalf() { Scale(Vtrl::rational(1, 2), Vtrl::rational(1, 2)); }
    // Moves every pixel by (dx, dy).
    void Offset(int32_t dx, int32_t dy);
    // dx > 0 adds the pixels within dx columns of a region pixel; dx < 0 removes the pixels
    // nearer than -dx columns to a pixel outside the region.
    void InflateX(int32_t dx);
    // The same along columns.
    void InflateY(int32_t dy);
    // InflateX (dx), then InflateY (dy).
    void Inflate(int32_t dx, int32_t dy);
    // Swaps x and y.
    void Transpose();

    // --- Raw access for the region object and the connectivity code ---------------------

    const TBands& GetBands() const { return m_bands; }
    const TSegments& GetSegments() const { return m_segments; }

private:
    friend class CRegionBuilder;

    void Invalidate() noexcept;
    // The extreme y of the bands other than the first and the sentinel, and the extreme x of
    // all segments; 0 where the region has no such band or segment.
    void GetExtremes(int64_t& minY, int64_t& maxY, int64_t& minX, int64_t& maxX) const;
    // Index of the band holding row y: the last band whose y is at most y.
    int FindBand(int32_t y) const;

    mutable bool m_boundingRectValid = false;
    mutable bool m_areaValid = false;
    mutable Vtrl::CRect m_boundingRect;
    mutable int32_t m_area = 0;
    TBands m_bands;
    TSegments m_segments;
    mutable int32_t m_cachedBand = 0;
    mutable TLineCache m_lineCache;
};

} // namespace Rgn
