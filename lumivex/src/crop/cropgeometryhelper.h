// Image::CCropEstimatorGeometryHelper: the oriented candidate segments of the four sides of a crop
// search and the corners (with their angles) of every pair of neighbouring candidates, so that
// the corners of any hypothesis are table look-ups; Image::CCropEstimatorDefaultSidesHelper: which
// candidate of each side is the image border.
//
// Orientation: every segment is turned to run clockwise on the screen (sheethypothesisfeature.h):
// left upward, top rightward, right downward, bottom leftward; equal coordinates keep their order.
// The inside of a quadrangle of such segments then lies where a x + b y + c > 0 for the unit line
// (a, b, c) through each segment (tolvar/geometry.h: a = y1 - y2, b = x2 - x1, normalised).
//
// Corners: corner matrix k holds one row per candidate of side k and one column per candidate of
// side k + 1 mod 4; element (j, m) is the crossing of their lines as a homogeneous point with
// w >= 0 (Tolvar::Geometry::IntersectLines): parallel lines give w = 0, a corner at infinity, and
// one line twice the direction (-b1, a1, 0).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Vtrl/geometry.h"
#include "Vtrl/object.h"
#include "crop/sheethypothesisfeature.h"
#include "crop/sideshypotheses.h"
#include "tolvar/geometry.h"

namespace Image {

// Per side (left, top, right, bottom) one segment per candidate, in list order.
using CCropSideSegments = std::array<std::vector<Tolvar::Geometry::CFSegment>, CropSideCount>;

// The segments of the candidates' two fitted ends (IImageCurve::GetEnds, which may fit them
// first), first returned end first, border candidates included. A null curve is the internal error.
CCropSideSegments CollectCropSideSegments(CSidesHypotheses& sides);

class CCropEstimatorGeometryHelper : public virtual Vtrl::IObject {
public:
    // Orients the segments and intersects every pair of neighbouring candidates. A segment whose
    // ends lie within 1e-8 (|dx| + |dy|) is the internal error.
    explicit CCropEstimatorGeometryHelper(const CCropSideSegments& segments);

    int32_t GetCandidateCount(int32_t side) const;
    // The oriented segment, its unit line and its unit direction (b, -a), from its first to its
    // second end.
    const Tolvar::Geometry::CFSegment& GetSideSegment(int32_t side, int32_t index) const;
    const Tolvar::Geometry::CFLine& GetSideLine(int32_t side, int32_t index) const;
    CFPoint GetSideDirection(int32_t side, int32_t index) const;

    // Element (row, column) of corner matrix `side`: the meeting point of candidate `row` of that
    // side and candidate `column` of the next side.
    const Tolvar::Geometry::CHomogeneousPoint& GetCorner(int32_t side, int32_t row, int32_t column) const;
    // The angle in radians, in [0, 2 pi], at corner `corner` between candidate `row` of side
    // `corner` and candidate `column` of the next side: pi - theta when the turn from the first
    // direction to the second is clockwise on the screen (cross product >= 0), else pi + theta,
    // theta the angle between the two directions; the interior angle of a clockwise convex
    // quadrangle (pi / 2 for a rectangle).
    double GetCornerAngle(int32_t corner, int32_t row, int32_t column) const;

    // The four corners of the hypothesis in corner order (corner k = matrix k at (index[k],
    // index[k + 1])).
    std::array<Tolvar::Geometry::CHomogeneousPoint, 4> GetHomogeneousCorners(const CSideIndexes& hypothesis) const;
    // The same as finite points, and rounded half away from zero; a corner at infinity (w <= 1e-8)
    // is the internal error.
    std::array<CFPoint, 4> GetCorners(const CSideIndexes& hypothesis) const;
    std::array<Vtrl::CPoint, 4> GetRoundedCorners(const CSideIndexes& hypothesis) const;

private:
    size_t CornerAt(int32_t side, int32_t row, int32_t column) const;

    std::array<std::vector<Tolvar::Geometry::CFSegment>, CropSideCount> m_segments;
    std::array<std::vector<Tolvar::Geometry::CFLine>, CropSideCount> m_lines;
    // Matrices in row-major order, corners and their angles side by side.
    std::array<std::vector<Tolvar::Geometry::CHomogeneousPoint>, CropSideCount> m_corners;
    std::array<std::vector<double>, CropSideCount> m_angles;
};

class CCropEstimatorDefaultSidesHelper : public virtual Vtrl::IObject {
public:
    // Scans the lists for the default (image border) candidates; a null curve, and a second default
    // candidate in one list, are the internal error.
    explicit CCropEstimatorDefaultSidesHelper(const CSidesHypotheses& sides);

    // The index of the side's border candidate, or -1 when its list has none.
    int32_t GetDefaultIndex(int32_t side) const { return m_defaults[static_cast<size_t>(side)]; }
    const std::array<int32_t, CropSideCount>& GetDefaultIndexes() const { return m_defaults; }

private:
    std::array<int32_t, CropSideCount> m_defaults{-1, -1, -1, -1};
};

} // namespace Image
