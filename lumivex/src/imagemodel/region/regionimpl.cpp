// The region object "Image.Region".
#include "imagemodel/region/regionimpl.h"

#include <utility>

#include "algorithms/regionconvexhull.h"
#include "rle/polygonregion.h"
#include "rle/regionconnectivity.h"
#include "tolvar/polygon.h"

namespace Image {

namespace {

// Puts the IRegion interface in front of a single region value, m_region, and registers the class
// under its name. Most methods hand the work to that value or to free functions in Rgn that take
// it as an argument. Regions arriving through the interface are first unwrapped by RegionOf, which
// accepts only this implementation. Setters fed from strokes, bit rows or rectangle lists build a
// separate value and move it in at the end. Only the convex hull does notable work of its own,
// joining two point chains into an outline.
const Vtrl::CClassRegistration<CRegionImpl, IRegion> g_registration(u"Image.Region", Vtrl::CF_Archive);

// One new object per region value, moved in; `out` holds the only reference to each.
void AppendObjects(Vtrl::CArray<Rgn::CRegion>& regions, Vtrl::CObjectArray<IRegion>& out)
{
    // Whatever the caller's array held is dropped, so results never mix with those of an earlier
    // call.
    out.DeleteAll();
    out.SetBufferSize(regions.GetSize());
    for (Rgn::CRegion& region : regions) {
        // The value is moved out of the array, which is left with emptied-out elements; callers
        // therefore pass a local array that they do not use again.
        out.Add(static_cast<IRegion*>(new CRegionImpl(std::move(region))));
    }
}

} // namespace

// Fills the member directly, unlike SetFromRleLines: if this fails, no object comes into being, so
// there is no earlier state to keep.
CRegionImpl::CRegionImpl(const CRleStroke* lines, int32_t count, Vtrl::CPoint origin)
{
    m_region.SetFromRleLines(lines, count, origin);
}

// The argument is unwrapped before the member is built, so another implementation of IRegion is
// refused with the internal error and no object is made.
CRegionImpl::CRegionImpl(const IRegion& other) : m_region(RegionOf(other)) {}

// Gives access to the value inside an interface object without copying it. The reference points
// into the argument and is valid only as long as that object lives.
const Rgn::CRegion& CRegionImpl::RegionOf(const IRegion& region, Vtrl::CSourceLocation where)
{
    // The pointer form of the cast yields null for a foreign implementation, which lets the check
    // below report it with the given location; the reference form would throw std::bad_cast
    // instead.
    const CRegionImpl* impl = dynamic_cast<const CRegionImpl*>(&region);
    if (impl == nullptr) {
        Vtrl::InternalError(where);
    }
    return impl->m_region;
}

void CRegionImpl::Serialize(Vtrl::CArchive& archive)
{
    // The region reads the whole rectangle list before it changes, so a damaged archive leaves
    // the object as it was.
    m_region.Serialize(archive);
}

// --- Setting the region -------------------------------------------------------------------------

void CRegionImpl::Assign(const IRegion& other)
{
    // The argument is unwrapped before the assignment starts, so a refused one leaves this region
    // unchanged.
    m_region = RegionOf(other);
}

void CRegionImpl::SetFromRleLines(const CRleStroke* lines, int32_t count, Vtrl::CPoint origin)
{
    // Built aside and moved in only when complete: if reading the strokes raises an error,
    // m_region still holds the old region.
    Rgn::CRegion built;
    built.SetFromRleLines(lines, count, origin);
    m_region = std::move(built);
}

void CRegionImpl::SetFromBitSetRows(const Vtrl::CArray<Vtrl::CDynamicBitSet>& rows, Vtrl::CPoint origin)
{
    // The same order as for strokes: a failure among the rows cannot leave a half-built region
    // behind.
    Rgn::CRegion built;
    built.SetFromBitSetRows(rows, origin);
    m_region = std::move(built);
}

void CRegionImpl::SetRects(const Vtrl::CArray<Vtrl::CRect>& rects)
{
    SetRectsFrom(rects);
}

// The shared body for setting a rectangle list. The old region is replaced only after the whole
// list has been taken in.
void CRegionImpl::SetRectsFrom(const Vtrl::CArray<Vtrl::CRect>& rects)
{
    Rgn::CRegion built;
    built.SetRects(rects);
    m_region = std::move(built);
}

void CRegionImpl::SetRect(const Vtrl::CRect& rect)
{
    m_region.SetRect(rect);
}

void CRegionImpl::SetPolygonOutline(const Vtrl::CPoint* vertices, int32_t count)
{
    // The polygon fills leave the region unchanged when they fail.
    Rgn::SetPolygonOutline(m_region, vertices, count);
}

void CRegionImpl::SetPolygon(const Vtrl::CPoint* vertices, int32_t count)
{
    Rgn::SetPolygon(m_region, vertices, count);
}

// --- Copies and comparison ----------------------------------------------------------------------

Vtrl::CPtr<IRegion> CRegionImpl::Duplicate() const
{
    // The result is a separate object, held only by the returned pointer.
    return Vtrl::CPtr<IRegion>(new CRegionImpl(*this));
}

bool CRegionImpl::IsEqual(const IRegion& other) const
{
    // Compares the region values, so two different objects can be equal; a foreign implementation
    // is an error here, not merely unequal.
    return m_region.IsEqual(RegionOf(other));
}

// --- Rectangle lists ----------------------------------------------------------------------------

void CRegionImpl::GetRects(Vtrl::CArray<Vtrl::CRect>& out) const
{
    m_region.GetRects(out);
}

void CRegionImpl::GetBandBoundingRects(Vtrl::CArray<Vtrl::CRect>& out) const
{
    m_region.GetBandBoundingRects(out);
}

void CRegionImpl::GetConnectedBandRects(Vtrl::CArray<Vtrl::CRect>& out) const
{
    Rgn::GetConnectedBandRects(m_region, out);
}

bool CRegionImpl::IsConnectedBandChain() const
{
    return Rgn::IsConnectedBandChain(m_region);
}

void CRegionImpl::FillBandGaps()
{
    Rgn::FillBandGaps(m_region);
}

void CRegionImpl::ConnectBands()
{
    Rgn::ConnectBands(m_region);
}

void CRegionImpl::JoinDiagonalBands()
{
    Rgn::JoinDiagonalBands(m_region);
}

// --- Set operations -----------------------------------------------------------------------------

void CRegionImpl::CombineRect(const Vtrl::CRect& rect, Rgn::TCombine operation)
{
    // The rectangle becomes a temporary region, so that intersection, exclusive or and difference
    // with a rectangle follow the same path as with a whole region. AddRect does not come through
    // here but uses the region's own method.
    m_region.Combine(Rgn::CRegion(rect), operation);
}

void CRegionImpl::IntersectRect(const Vtrl::CRect& rect)
{
    CombineRect(rect, Rgn::TCombine::Intersection);
}

void CRegionImpl::Intersect(const IRegion& other)
{
    m_region.Combine(RegionOf(other), Rgn::TCombine::Intersection);
}

void CRegionImpl::AddRect(const Vtrl::CRect& rect)
{
    m_region.AddRect(rect);
}

void CRegionImpl::Add(const IRegion& other)
{
    m_region.Combine(RegionOf(other), Rgn::TCombine::Union);
}

void CRegionImpl::XorRect(const Vtrl::CRect& rect)
{
    CombineRect(rect, Rgn::TCombine::ExclusiveOr);
}

void CRegionImpl::Xor(const IRegion& other)
{
    m_region.Combine(RegionOf(other), Rgn::TCombine::ExclusiveOr);
}

void CRegionImpl::SubtractRect(const Vtrl::CRect& rect)
{
    CombineRect(rect, Rgn::TCombine::Difference);
}

void CRegionImpl::Subtract(const IRegion& other)
{
    // The one set operation here where the sides matter: the argument is taken away from this
    // region, not the reverse.
    m_region.Combine(RegionOf(other), Rgn::TCombine::Difference);
}

// --- Geometric transforms -----------------------------------------------------------------------

void CRegionImpl::ScaleBy2()
{
    m_region.ScaleBy2();
}

void CRegionImpl::ScaleByHalf()
{
    m_region.ScaleByHalf();
}

void CRegionImpl::HalveOuter()
{
    m_region.HalveOuter();
}

void CRegionImpl::HalveInner()
{
    m_region.HalveInner();
}

void CRegionImpl::Scale(const Vtrl::rational& xFactor, const Vtrl::rational& yFactor)
{
    m_region.Scale(xFactor, yFactor);
}

void CRegionImpl::Offset(int32_t dx, int32_t dy)
{
    m_region.Offset(dx, dy);
}

void CRegionImpl::Inflate(int32_t dx, int32_t dy)
{
    m_region.Inflate(dx, dy);
}

void CRegionImpl::InflateX(int32_t dx)
{
    m_region.InflateX(dx);
}

void CRegionImpl::InflateY(int32_t dy)
{
    m_region.InflateY(dy);
}

void CRegionImpl::Transpose()
{
    m_region.Transpose();
}

// --- Queries ------------------------------------------------------------------------------------

bool CRegionImpl::IsEmpty() const
{
    return m_region.IsEmpty();
}

bool CRegionImpl::IsRectangle() const
{
    return m_region.IsRectangle();
}

Vtrl::CRect CRegionImpl::GetBoundingRect() const
{
    return m_region.GetBoundingRect();
}

void CRegionImpl::GetConvexHull(Vtrl::CArray<Vtrl::CPoint>& out) const
{
    // Cleared before the first return, so an empty region gives an empty list and not the caller's
    // old points.
    out.DeleteAll();
    // An empty region has to leave here, because the check after the chain calculation treats an
    // empty chain as an internal error.
    if (m_region.IsEmpty()) {
        return;
    }
    Vtrl::CArray<Vtrl::CPoint> left;
    Vtrl::CArray<Vtrl::CPoint> right;
    CalculateRegionConvexHull(*this, left, right);
    // The code below reads the first and last point of both chains; with an empty chain the last
    // index would be -1.
    Vtrl::CheckInternal(!left.IsEmpty() && !right.IsEmpty());

    // One closed outline: down the right chain, then up the left chain, without repeating the
    // points the two chains share at the top and the bottom row.
    const int leftCount = left.GetSize();
    const int rightCount = right.GetSize();
    Vtrl::CArray<Vtrl::CPoint> outline;
    // The upper limit, reached when the chains share neither end point.
    outline.SetBufferSize(leftCount + rightCount);
    for (const Vtrl::CPoint& point : right) {
        outline.Add(point);
    }
    // Only the bottom ends are compared here. With the right chain (10,0), (10,5) and the left
    // chain (0,0), (0,5) they differ, so (0,5) follows (10,5).
    if (!(left[leftCount - 1] == right[rightCount - 1])) {
        outline.Add(left[leftCount - 1]);
    }
    // Both end points of the left chain are left out because each has its own test for a shared
    // point. A chain of one or two points adds nothing here.
    for (int i = leftCount - 2; i >= 1; --i) {
        outline.Add(left[i]);
    }
    // In a left chain of one point the first point is also the last and was dealt with above. In
    // the example (0,0) is added, which gives the outline (10,0), (10,5), (0,5), (0,0).
    if (leftCount > 1 && !(left[0] == right[0])) {
        outline.Add(left[0]);
    }

    Tolvar::Geometry::CPolygon hull;
    // The joined outline is only the input: the points returned to the caller are those of the
    // polygon built from it.
    Tolvar::Geometry::BuildConvexHull(hull, outline.begin(), outline.GetSize());
    const int hullCount = hull.GetPointCount();
    out.SetBufferSize(hullCount);
    const Vtrl::CPoint* points = hull.GetPoints();
    // The points belong to the local polygon, which ends with this method, so they are copied into
    // the caller's array.
    for (int i = 0; i < hullCount; ++i) {
        out.Add(points[i]);
    }
}

int32_t CRegionImpl::GetArea() const
{
    return m_region.GetArea();
}

bool CRegionImpl::IntersectsRect(const Vtrl::CRect& rect) const
{
    return m_region.IntersectsRect(rect);
}

bool CRegionImpl::IntersectsRegion(const IRegion& other) const
{
    return m_region.IntersectsRegion(RegionOf(other));
}

bool CRegionImpl::ContainsRegion(const IRegion& other) const
{
    // Asks whether the argument lies within this region; swapping the two changes the question.
    return m_region.ContainsRegion(RegionOf(other));
}

bool CRegionImpl::ContainsRect(const Vtrl::CRect& rect) const
{
    return m_region.ContainsRect(rect);
}

bool CRegionImpl::PtInRegion(Vtrl::CPoint point) const
{
    return m_region.PtInRegion(point);
}

int32_t CRegionImpl::GetAreaInRect(const Vtrl::CRect& rect) const
{
    return m_region.GetAreaInRect(rect);
}

int32_t CRegionImpl::GetIntersectionArea(const IRegion& other) const
{
    return m_region.GetIntersectionArea(RegionOf(other));
}

const CRleStroke* CRegionImpl::GetRleLine(int32_t y) const
{
    return m_region.GetRleLine(y);
}

// --- Connectivity -------------------------------------------------------------------------------

void CRegionImpl::GetConnectedComponents(Vtrl::CObjectArray<IRegion>& out) const
{
    Vtrl::CArray<Rgn::CRegion> components;
    // The components are found before the output is touched: if this step raises an error, the
    // caller's array keeps its contents.
    Rgn::GetConnectedComponents(m_region, components);
    AppendObjects(components, out);
}

void CRegionImpl::GetHoles(Vtrl::CObjectArray<IRegion>& out) const
{
    // Holes come out as regions of their own, while this region stays as it is; FillHoles is the
    // method that changes it.
    Vtrl::CArray<Rgn::CRegion> holes;
    Rgn::GetHoles(m_region, holes);
    AppendObjects(holes, out);
}

void CRegionImpl::FillHoles()
{
    Rgn::FillHoles(m_region);
}

} // namespace Image
