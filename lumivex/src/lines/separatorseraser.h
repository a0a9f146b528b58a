// The separators eraser, which removes the lines of a found field marking from a black-and-white
// image and keeps the strokes that cross them, and Image::CSeparatorsConnectedArea, a connected
// black area that keeps the sums of a least-squares line through its pixels, for the skew measured
// from long separators.
//
// Erasing a strip. A marking rectangle is erased as a vertical strip (a horizontal one on the
// transposed image): every row's strokes touching the strip are measured, and each side of each
// row gets a crossing code, 0 when a stroke leaves the strip on that side by more than 4 pixels,
// 1 by 2 to 4, 2 by less or not at all. Rows whose strokes barely leave are erased across every
// stroke that touches the strip; runs of crossing rows form zones, and where a stroke crosses on
// both sides nothing is erased, the erase bound following the diagonal between the rows where it
// enters and leaves, so slanted strokes are not cut flat. Rows are rewritten in place: a stroke is
// kept, cut at one bound or dropped, never split, so no line grows.
//
// Remnants. Afterwards the small connected areas that stick to a marking rectangle (specks, flat
// pieces on a line's outer edge, narrow ones against a side's outer edge) are erased the same way.
//
// The labeller of algorithms/connectedareas.h adds each black run to its area and merges the
// areas that join. Besides the rectangle and the run, pixel and contact counters of every area,
// this one keeps Σx, Σy, Σx², Σxy and Σy² over its pixels, (x, y) being the pixel's column and
// row. The sums are exact 64-bit integers: a run [s, e) of row y adds (e - s)(s + e - 1) / 2 to
// Σx (an even product), the closed form S(e) - S(s) with S(n) = (n - 1) n (2n - 1) / 6 to Σx², and
// the products with y and y² to the others; on a page of 32766 x 32766 pixels no sum passes 2^61,
// so they are what summing pixel by pixel gives, and equal to summing in doubles whenever those
// stay exact (every partial sum below 2^53).
//
// Areas may be placed on a pool (a Vtrl::CBlockManager of their finder) with `new (pool)`; the
// area remembers its pool and `delete` gives the block back to it, so the labeller's and the
// tree's deletes need not know where an area lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include <vector>

#include "Image/image.h"
#include "Image/imagereaders.h"
#include "Vtrl/geometry.h"
#include "Vtrl/memory.h"
#include "algorithms/connectedareas.h"
#include "lines/fieldmarkingfinder.h"

namespace Image {

class CSeparatorsConnectedArea final : public CConnectedAreaBase<CSeparatorsConnectedArea> {
public:
    // An area from the general heap (new) or from `pool` (new (pool)).
    CSeparatorsConnectedArea() = default;
    explicit CSeparatorsConnectedArea(Vtrl::CBlockManager* pool) : m_pool(pool) {}
    CSeparatorsConnectedArea(const CSeparatorsConnectedArea&) = delete;
    CSeparatorsConnectedArea& operator=(const CSeparatorsConnectedArea&) = delete;

    static void* operator new(size_t size) { return ::operator new(size); }
    static void* operator new(size_t size, Vtrl::CBlockManager& pool) { return pool.Alloc(size); }
    // These two are called only when a constructor fails; a delete of an area always takes the
    // destroying form below, which frees the block to where it came from.
    static void operator delete(void* block) { ::operator delete(block); }
    static void operator delete(void* block, Vtrl::CBlockManager& pool) { pool.Free(block); }
    static void operator delete(CSeparatorsConnectedArea* area, std::destroying_delete_t);

    // The run [start, end) of row y joins the area (the labeller adds its contacts itself).
    void AddRun(int32_t y, int32_t start, int32_t end);
    // The area `other`, merged into this one, hands over its rectangle, counters and sums.
    void Absorb(const CSeparatorsConnectedArea& other);

    // The least-squares line y = my + k (x - mx) through the pixels. Writes the angle of k, rounded
    // to a multiple of 1/10000, in degrees (positive when the line descends to the right, y
    // downwards) once the x spread is positive, and the spread (about the stroke's thickness across
    // the line, 1 for a one-pixel line) once the angle is within 10 degrees. True when both were
    // written and the pixels fill the stroke: N / (diagonal x spread) >= 0.4.
    bool CalculateSkew(double& angleDegrees, double& spread) const;

    // Sums over the pixels, exact.
    int64_t SumX = 0;
    int64_t SumY = 0;
    int64_t SumXX = 0;
    int64_t SumXY = 0;
    int64_t SumYY = 0;

private:
    Vtrl::CBlockManager* m_pool = nullptr;
};

// Σx² for x from `start` to `end` - 1 (0 <= start <= end <= 65535).
int64_t SumOfSquares(int32_t start, int32_t end);

// --- The eraser ----------------------------------------------------------------------------------

// How a stroke leaves a strip on one side.
constexpr int32_t CROSSING_FAR = 0;  // by more than 4 pixels
constexpr int32_t CROSSING_NEAR = 1; // by 2 to 4 pixels
constexpr int32_t CROSSING_NONE = 2; // by less than 2 pixels, or not at all

// Rows First .. Last (inclusive, counted from the strip's top) of one side and their code.
struct CCrossingZone {
    int32_t First = 0;
    int32_t Last = 0;
    int32_t Code = CROSSING_NONE;
    friend constexpr bool operator==(const CCrossingZone&, const CCrossingZone&) = default;
};
using CCrossingZones = std::vector<CCrossingZone>;

// The rows of one strip: each side's code and the erase bounds.
struct CStripRows {
    std::vector<int32_t> LeftCodes;
    std::vector<int32_t> RightCodes;
    std::vector<int32_t> LeftBounds;
    std::vector<int32_t> RightBounds;
};

// The zones of one side's codes: a zone starts at a crossing row and ends at the first later row
// that does not cross and is followed by one that does not either (that row included), or at the
// last row; it is far when any row is. An index outside the codes is the internal error.
CCrossingZones GroupCrossingRows(const std::vector<int32_t>& codes);

// Sets the erase bounds of the strip [left, right) from the measured rows: one pixel inside the
// strip on a side a stroke leaves far, and, between far zones of the two sides that overlap,
// nothing erased in the common rows and the bound following the diagonal between the rows where
// the crossing begins (ends) on the two sides. `rows` holds the codes and the measured bounds.
void ComputeEraseBounds(int32_t left, int32_t right, CStripRows& rows);

// Rewrites the terminated line in place with the erase bounds: a stroke that ends at or before
// `left` or starts at or after `right` stays; one shorter than 2 pixels goes; one starting before
// `left` stays whole when it ends after `right` and is cut at `left` otherwise; one starting at or
// after `left` is cut at `right` when it ends after it and goes otherwise.
void EraseStrokesBetween(CRleStroke* line, int32_t left, int32_t right);

// Erases the vertical strip `strip` (right and bottom exclusive) of the memory black-and-white
// image written through `writer` (`height` lines). An empty strip does nothing; rows outside
// 0 .. height are the internal error.
void EraseStrip(IRLEImageWriter& writer, int32_t height, const Vtrl::CRect& strip);

// Whether the connected area with bounds `area` is a remnant of marking rectangle `mark`, for
// lines `horizontalWidth` and `verticalWidth` thick.
bool IsRemnant(const Vtrl::CRect& area, const CMarkingRect& mark, int32_t horizontalWidth, int32_t verticalWidth);

class CSeparatorsEraser {
public:
    // `image` black and white (internal error otherwise, also for null); `rects` the marking's
    // parts with their kinds, which must outlive the eraser.
    CSeparatorsEraser(const Vtrl::CPtr<IImage>& image, const CMarkingRects& rects, int32_t horizontalWidth,
                      int32_t verticalWidth);
    CSeparatorsEraser(const CSeparatorsEraser&) = delete;
    CSeparatorsEraser& operator=(const CSeparatorsEraser&) = delete;

    // A new memory image: the source with the rectangles erased (those at least as wide as high
    // on the transposed image), then the remnants. A rectangle reaching outside the image's rows
    // (columns, for a horizontal one) is the internal error.
    Vtrl::CPtr<IImage> Erase();

private:
    void EraseHorizontalRects();
    void EraseVerticalRects();
    void EraseRemnants();

    Vtrl::CPtr<IImage> m_image;
    const CMarkingRects& m_rects;
    int32_t m_horizontalWidth;
    int32_t m_verticalWidth;
    Vtrl::CPtr<IImage> m_result;
};

} // namespace Image
