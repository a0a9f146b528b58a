// Image::IRegion: the pixel region object "Image.Region", the whole region algebra behind one counted interface.
//
// A region is a set of pixels of the integer plane. Pixel (x, y) is the unit square whose top-left
// corner is (x, y); a rectangle (left, top, right, bottom) covers left <= x < right and
// top <= y < bottom and is empty unless left < right and top < bottom. Regions use
// 4-connectivity: pixels that touch only at a corner are not connected.
//
// Create one by name and talk to it through this interface:
//
//   Vtrl::CPtr<Image::IRegion> region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
//   region->SetRect(Vtrl::CRect(0, 0, 100, 50));
//   region->SubtractRect(Vtrl::CRect(10, 10, 20, 20));
//
// Every region argument must be a region made by this library ("Image.Region" or an object
// derived from it); another implementation of this interface is the internal error, raised before
// anything changes. Operations that set the region from input build the new region apart and keep
// the old value when they fail.
//
// Archive form: the region's rectangle list (GetRects) as an int32 count and four int32 per
// rectangle, without a version. Loading rebuilds the region from any rectangle list; a count that
// does not fit the remaining bytes or a rectangle with right < left or bottom < top is
// ERR_BAD_ARCHIVE. The empty region stores the count 0 alone.
//
// An object is used by one thread at a time: even reading operations update its caches (the
// bounding box, the area and the run-length form of one row). Only its reference count is atomic.
#pragma once

#include <cstdint>

#include "Image/rlestroke.h"
#include "Vtrl/array.h"
#include "Vtrl/bitset.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"
#include "Vtrl/rational.h"

namespace Image {

class VTRL_API IRegion : public virtual Vtrl::IObject {
public:
    // --- Setting the region --------------------------------------------------------------------

    // This becomes a copy of `other` (assigning a region to itself changes nothing).
    virtual void Assign(const IRegion& other) = 0;
    // Row origin.y + i holds the black runs of run-length line i of `lines` (`count` terminated
    // lines stored one after another), each moved by origin.x. `lines` must not be null and
    // `count` must be positive (internal error otherwise); the lines must be valid run-length lines.
    virtual void SetFromRleLines(const CRleStroke* lines, int32_t count, Vtrl::CPoint origin) = 0;
    // Row origin.y + i holds pixel origin.x + k for every set bit k of rows[i].
    virtual void SetFromBitSetRows(const Vtrl::CArray<Vtrl::CDynamicBitSet>& rows, Vtrl::CPoint origin) = 0;
    // The union of the rectangles, in any order and overlapping or not; empty ones add nothing.
    virtual void SetRects(const Vtrl::CArray<Vtrl::CRect>& rects) = 0;
    // This becomes the rectangle (the empty region for an empty rectangle).
    virtual void SetRect(const Vtrl::CRect& rect) = 0;
    // The closed polygon of `count` vertices (the last joins the first) drawn as 4-connected digital
    // lines, every row filled from its leftmost to its rightmost outline pixel: exact for polygons
    // that meet each row in one run, such as convex ones; concavities are filled row by row.
    // Fewer than two vertices, a null list or a polygon too large for int32 rectangles is the
    // internal error.
    virtual void SetPolygonOutline(const Vtrl::CPoint* vertices, int32_t count) = 0;
    // Scan conversion of the closed polygon of `count` vertices by the even-odd rule, including
    // every pixel the boundary passes through. No vertex gives the empty region; vertices on a
    // single row give their vertex box. A negative count, a null list with a positive count or a
    // polygon too large for int32 rectangles is the internal error.
    virtual void SetPolygon(const Vtrl::CPoint* vertices, int32_t count) = 0;

    // --- Copies and comparison -----------------------------------------------------------------

    // A new independent region object with the same pixels; the caller owns the reference.
    virtual Vtrl::CPtr<IRegion> Duplicate() const = 0;
    // Whether both regions hold exactly the same pixels.
    virtual bool IsEqual(const IRegion& other) const = 0;

    // --- Rectangle lists -----------------------------------------------------------------------

    // The canonical rectangle list: one rectangle per run of every band of equal rows, bands top to
    // bottom, runs left to right. `out` is emptied first.
    virtual void GetRects(Vtrl::CArray<Vtrl::CRect>& out) const = 0;
    // One rectangle per band of equal rows holding pixels, from its leftmost to its rightmost pixel.
    // `out` is emptied first.
    virtual void GetBandBoundingRects(Vtrl::CArray<Vtrl::CRect>& out) const = 0;
    // The band rectangles of GetBandBoundingRects joined into one 4-connected chain: vertical gaps
    // bridged, diagonal neighbours given a shared column. `out` is emptied first.
    virtual void GetConnectedBandRects(Vtrl::CArray<Vtrl::CRect>& out) const = 0;
    // Whether every row holds one run and the rows form one 4-connected vertical chain.
    virtual bool IsConnectedBandChain() const = 0;
    // Fills every row from its leftmost to its rightmost pixel.
    virtual void FillBandGaps() = 0;
    // FillBandGaps, plus the bridges that join consecutive bands across empty rows.
    virtual void ConnectBands() = 0;
    // FillBandGaps, then consecutive bands that meet only at a corner are given a shared column.
    // The region must have no empty row between its first and last row (internal error otherwise).
    virtual void JoinDiagonalBands() = 0;

    // --- Set operations ------------------------------------------------------------------------

    // Keeps the pixels inside the rectangle.
    virtual void IntersectRect(const Vtrl::CRect& rect) = 0;
    // Keeps the pixels that are also in `other`.
    virtual void Intersect(const IRegion& other) = 0;
    // Adds the rectangle; cheap when rectangles are added from the top down.
    virtual void AddRect(const Vtrl::CRect& rect) = 0;
    // Adds the pixels of `other`.
    virtual void Add(const IRegion& other) = 0;
    // Keeps the pixels in exactly one of the region and the rectangle.
    virtual void XorRect(const Vtrl::CRect& rect) = 0;
    // Keeps the pixels in exactly one of the two regions.
    virtual void Xor(const IRegion& other) = 0;
    // Removes the pixels inside the rectangle.
    virtual void SubtractRect(const Vtrl::CRect& rect) = 0;
    // Removes the pixels of `other`.
    virtual void Subtract(const IRegion& other) = 0;

    // --- Geometric transforms ------------------------------------------------------------------
    // Coordinates must stay in int32 range; a transform whose result would not is the internal
    // error, raised before the region changes.

    // Every pixel becomes a 2 x 2 block.
    virtual void ScaleBy2() = 0;
    // Scale (1/2, 1/2).
    virtual void ScaleByHalf() = 0;
    // Pixel (x, y) is set when any of the pixels (2x or 2x + 1, 2y or 2y + 1) was.
    virtual void HalveOuter() = 0;
    // Pixel (x, y) is set when all of the pixels (2x or 2x + 1, 2y or 2y + 1) were.
    virtual void HalveInner() = 0;
    // Scales the rectangle list by exact fractions (each edge rounded toward minus infinity); a
    // rectangle that becomes empty keeps one column or row where the scaled bounding box allows.
    virtual void Scale(const Vtrl::rational& xFactor, const Vtrl::rational& yFactor) = 0;
    // Moves every pixel by (dx, dy).
    virtual void Offset(int32_t dx, int32_t dy) = 0;
    // InflateX (dx), then InflateY (dy).
    virtual void Inflate(int32_t dx, int32_t dy) = 0;
    // dx > 0 adds the pixels within dx columns of a region pixel; dx < 0 removes the pixels nearer
    // than -dx columns to a pixel outside the region; 0 changes nothing.
    virtual void InflateX(int32_t dx) = 0;
    // The same along columns.
    virtual void InflateY(int32_t dy) = 0;

    // --- Queries -------------------------------------------------------------------------------

    virtual bool IsEmpty() const = 0;
    // Whether the region is empty or exactly one rectangle.
    virtual bool IsRectangle() const = 0;
    // The smallest rectangle holding every pixel; (0, 0, 0, 0) for the empty region.
    virtual Vtrl::CRect GetBoundingRect() const = 0;
    // The corners of the region's convex hull (pixel positions: a rectangle gives its four corner
    // pixels), starting at the topmost-leftmost one and turning clockwise on screen. `out` is
    // emptied first; the empty region gives no point.
    virtual void GetConvexHull(Vtrl::CArray<Vtrl::CPoint>& out) const = 0;
    // The pixel count, saturated at INT32_MAX. A region reaching the int32 limits is the internal error.
    virtual int32_t GetArea() const = 0;
    // Whether some pixel lies in the rectangle (false for an empty rectangle).
    virtual bool IntersectsRect(const Vtrl::CRect& rect) const = 0;
    // Whether the regions share a pixel.
    virtual bool IntersectsRegion(const IRegion& other) const = 0;
    // Whether every pixel of `other` is in this region.
    virtual bool ContainsRegion(const IRegion& other) const = 0;
    // Whether every pixel of the rectangle is in the region (true for an empty rectangle).
    virtual bool ContainsRect(const Vtrl::CRect& rect) const = 0;
    virtual bool PtInRegion(Vtrl::CPoint point) const = 0;
    // Pixels of the region inside the rectangle, saturated at INT32_MAX.
    virtual int32_t GetAreaInRect(const Vtrl::CRect& rect) const = 0;
    // Pixels in both regions, saturated at INT32_MAX.
    virtual int32_t GetIntersectionArea(const IRegion& other) const = 0;
    // Row y as a run-length line (strokes, then the terminator; a row without pixels is the
    // terminator alone), kept inside the object: valid until the region changes or a row of another
    // band of equal rows is asked for, so walking the rows of one band builds the line once. A
    // pixel of the row outside 0..32765 is the internal error.
    virtual const CRleStroke* GetRleLine(int32_t y) const = 0;
    // Swaps x and y.
    virtual void Transpose() = 0;

    // --- Connectivity --------------------------------------------------------------------------

    // The 4-connected components, each as a new region object, in an order that depends on the
    // pixel set alone. `out` is emptied first and holds one reference to each; the empty region
    // has no component.
    virtual void GetConnectedComponents(Vtrl::CObjectArray<IRegion>& out) const = 0;
    // The 4-connected pieces of the background that the region encloses (those that do not reach
    // the edge of its bounding rectangle), each as a new region object, in the order of
    // GetConnectedComponents. `out` is emptied first; the empty region has no hole.
    virtual void GetHoles(Vtrl::CObjectArray<IRegion>& out) const = 0;
    // Adds every hole to the region.
    virtual void FillHoles() = 0;
};

} // namespace Image
