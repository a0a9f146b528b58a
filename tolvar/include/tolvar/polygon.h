// Integer and double polygons sharing their point lists copy-on-write, and the convex hull builder.
//
// A polygon is a counted pointer to a body holding the vertices. Copying a polygon copies that
// pointer; the first change of the points through a polygon whose body is shared gives that
// polygon a private copy, so copies never see each other's changes. The counts are plain
// integers: a polygon and its copies stay on one thread. Up to four vertices (the quadrangles of
// the page finders) live inside the body without any further allocation.
//
// A polygon without a body (default-constructed or moved from) raises the internal error on
// every access; a polygon built from points, or by BuildConvexHull, always has one.
#pragma once

#include <utility>

#include "Vtrl/array.h"
#include "Vtrl/errors.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"
#include "Vtrl/ptrowner.h"
#include "tolvar/geometry.h"

namespace Tolvar::Geometry {

// What the integer and the double polygon have in common; use CPolygon and CFPolygon.
template <class TPoint> class CPolygonBase {
public:
    // The shared vertex list.
    class CBody : public Vtrl::CFastObject {
    public:
        Vtrl::CFastArray<TPoint, 4> Points;

        // A new body (no references yet) with a copy of the points in a buffer of exactly their count.
        CBody* Duplicate() const
        {
            CBody* copy = new CBody;
            Points.CopyTo(copy->Points);
            return copy;
        }
        // The copy hook of Vtrl::CCopyOnWritePtr.
        CBody* Copy() const { return Duplicate(); }
    };

    // A polygon without a body.
    CPolygonBase() = default;
    // The first `count` points in order; count >= 0, and points may be null only when count is 0.
    CPolygonBase(const TPoint* points, int count, Vtrl::CSourceLocation where = Vtrl::CSourceLocation::current())
    {
        Vtrl::CheckInternal(count >= 0, where);
        Vtrl::CheckInternal(points != nullptr || count == 0, where);
        CBody* body = new CBody;
        m_body.Reset(body);
        body->Points.SetBufferSize(count);
        for (int i = 0; i < count; ++i) {
            body->Points.Add(points[i]);
        }
    }

    bool HasBody() const { return !m_body.IsNull(); }
    int GetPointCount(Vtrl::CSourceLocation where = Vtrl::CSourceLocation::current()) const
    {
        return Body(where).Points.GetSize();
    }
    // The vertices in order, or null when there are none.
    const TPoint* GetPoints(Vtrl::CSourceLocation where = Vtrl::CSourceLocation::current()) const
    {
        return Body(where).Points.GetPtr();
    }
    // The vertex at the index; the caller keeps 0 <= index < GetPointCount().
    TPoint GetPoint(int index, Vtrl::CSourceLocation where = Vtrl::CSourceLocation::current()) const
    {
        return Body(where).Points[index];
    }
    // The edge that leaves vertex `index`: vertices index and (index + 1) mod count. The caller
    // keeps 0 <= index < GetPointCount(); an empty polygon has no edge (internal error).
    std::pair<TPoint, TPoint> GetEdge(int index, Vtrl::CSourceLocation where = Vtrl::CSourceLocation::current()) const
    {
        const auto& points = Body(where).Points;
        const int count = points.GetSize();
        Vtrl::CheckInternal(count > 0, where);
        return {points[index], points[static_cast<int>((int64_t{index} + 1) % count)]};
    }

    // Replaces the vertex at the index (0 <= index < GetPointCount()).
    void SetPoint(int index, const TPoint& point, Vtrl::CSourceLocation where = Vtrl::CSourceLocation::current())
    {
        PrivatePoints(where)[index] = point;
    }
    // Appends a vertex.
    void AddPoint(const TPoint& point, Vtrl::CSourceLocation where = Vtrl::CSourceLocation::current())
    {
        PrivatePoints(where).Add(point);
    }

protected:
    const CBody& Body(Vtrl::CSourceLocation where) const
    {
        Vtrl::CheckInternal(!m_body.IsNull(), where);
        return *m_body.Get();
    }
    // The points of a body no other polygon shares, for changing; the cached box goes stale.
    Vtrl::CFastArray<TPoint, 4>& PrivatePoints(Vtrl::CSourceLocation where)
    {
        Vtrl::CheckInternal(!m_body.IsNull(), where);
        m_boxUpToDate = false;
        return m_body.CopyOnWrite()->Points;
    }

    Vtrl::CCopyOnWritePtr<CBody> m_body;
    mutable bool m_boxUpToDate = false;
};

// A polygon of integer vertices.
class CPolygon : public CPolygonBase<Vtrl::CPoint> {
public:
    using CPolygonBase::CPolygonBase;

    // The unsigned area of the fan from vertex 0: abs(sum of cross(p[i-1] - p[0], p[i] - p[0])) / 2,
    // exact in integers; 0 with fewer than 3 vertices. A self-crossing polygon gives the absolute
    // value of its signed sum.
    double GetArea(Vtrl::CSourceLocation where = Vtrl::CSourceLocation::current()) const;

    // The smallest half-open rectangle that holds every vertex pixel: (min x, min y, max x + 1,
    // max y + 1), saturated at the int32 range; (0, 0, 0, 0) for no vertices. Cached until the
    // points change.
    Vtrl::CRect GetBoundingRect(Vtrl::CSourceLocation where = Vtrl::CSourceLocation::current()) const;

private:
    friend void BuildConvexHull(CPolygon& hull, const Vtrl::CPoint* points, int count, Vtrl::CSourceLocation where);

    mutable Vtrl::CRect m_box;
};

// A polygon of double vertices.
class CFPolygon : public CPolygonBase<CFPoint> {
public:
    using CPolygonBase::CPolygonBase;

    // The unsigned area of the fan from vertex 0, as for CPolygon; 0 with fewer than 3 vertices.
    double GetArea(Vtrl::CSourceLocation where = Vtrl::CSourceLocation::current()) const;
};

// The convex hull of the first `count` points (Graham scan), written into `hull` with a new body.
// It starts at the pivot (smallest y, then smallest x), holds no repeated point and no point on
// an edge between two others, and turns left with x right and y up:
// cross(V[k+1] - V[k], V[k+2] - V[k]) > 0; on an image (y down) that is clockwise on screen.
// One distinct point gives one vertex, two give two, and no points an empty polygon. All
// arithmetic is exact for every int32 coordinate. count >= 0; points may be null only when count
// is 0; they may be the points of `hull` itself.
void BuildConvexHull(CPolygon& hull, const Vtrl::CPoint* points, int count,
                     Vtrl::CSourceLocation where = Vtrl::CSourceLocation::current());

} // namespace Tolvar::Geometry
