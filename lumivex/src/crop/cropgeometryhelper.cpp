// Image::CCropEstimatorGeometryHelper and Image::CCropEstimatorDefaultSidesHelper.
#include "crop/cropgeometryhelper.h"

#include <cmath>
#include <utility>

#include "Vtrl/errors.h"
#include "toolset/linegeometry.h"

namespace Image {

using Tolvar::Geometry::CFLine;
using Tolvar::Geometry::CFSegment;
using Tolvar::Geometry::CHomogeneousPoint;

namespace {

// The segment turned to run clockwise on the screen for its side.
CFSegment Oriented(int32_t side, const CFSegment& s)
{
    // Only the coordinate that matters for the side is compared. With y growing downward, a left
    // segment from (10, 5) to (12, 90) runs down the screen, so it is swapped to run from (12, 90)
    // up to (10, 5).
    bool keep = true;
    switch (side) {
    case 0:
        keep = s.y1 >= s.y2;
        break;
    case 1:
        keep = s.x2 >= s.x1;
        break;
    case 2:
        keep = s.y1 <= s.y2;
        break;
    case 3:
        keep = s.x2 <= s.x1;
        break;
    default:
        Vtrl::InternalError();
    }
    return keep ? s : CFSegment(s.x2, s.y2, s.x1, s.y1);
}

CFLine LineOf(const CFSegment& s)
{
    // Normalising divides by the segment's length, so coinciding ends would leave no usable line.
    Vtrl::CheckInternal(!s.IsDegenerate());
    return CFLine(s);
}

CFPoint DirectionOf(const CFLine& line)
{
    // With a = y1 - y2 and b = x2 - x1 over the length, (b, -a) is the second end minus the first,
    // normalised. The top segment (0, 0) to (100, 0) gives a = 0, b = 1 and the direction (1, 0).
    return CFPoint(line.b, -line.a);
}

double AngleBetween(const CFPoint& u, const CFPoint& v)
{
    // acos alone cannot tell a left turn from a right one; the sign of the cross product decides
    // that. For a rectangle's left side (0, -1) and top side (1, 0) the cross product is 1 and
    // theta pi / 2, so the result is pi / 2. Equal directions give pi, opposite ones 0.
    const double theta = std::acos(Tolvar::Geometry::GetFVectorsAngleCos(u, v));
    const double turn = u.x * v.y - u.y * v.x;
    return turn >= 0 ? M_PI - theta : M_PI + theta;
}

} // namespace

CCropSideSegments CollectCropSideSegments(CSidesHypotheses& sides)
{
    CCropSideSegments segments;
    for (int32_t side = 0; side < CropSideCount; ++side) {
        const Vtrl::CObjectArray<IImageCurve>& list = sides.Sides[static_cast<size_t>(side)];
        std::vector<CFSegment>& out = segments[static_cast<size_t>(side)];
        out.reserve(static_cast<size_t>(list.GetSize()));
        // No candidate is skipped or reordered, so position i in the output is the candidate's
        // index in the list, the same index that CCropEstimatorDefaultSidesHelper records.
        for (int32_t i = 0; i < list.GetSize(); ++i) {
            Vtrl::CheckInternal(!list[i].IsNull());
            Vtrl::CPoint a;
            Vtrl::CPoint b;
            list[i]->GetEnds(a, b);
            out.emplace_back(a.x, a.y, b.x, b.y);
        }
    }
    return segments;
}

CCropEstimatorGeometryHelper::CCropEstimatorGeometryHelper(const CCropSideSegments& segments)
{
    for (int32_t side = 0; side < CropSideCount; ++side) {
        const auto s = static_cast<size_t>(side);
        m_segments[s].reserve(segments[s].size());
        m_lines[s].reserve(segments[s].size());
        for (const CFSegment& segment : segments[s]) {
            m_segments[s].push_back(Oriented(side, segment));
            // The line is taken from the turned segment, not from the input: the signs of a and b
            // carry the direction that the corner angles are computed from.
            m_lines[s].push_back(LineOf(m_segments[s].back()));
        }
    }
    // A second pass, because side 3 is paired with side 0 and each side needs the finished lines
    // of the next. A side without candidates leaves its own matrix and the previous side's empty.
    for (int32_t side = 0; side < CropSideCount; ++side) {
        const auto s = static_cast<size_t>(side);
        const auto& rows = m_lines[s];
        const auto& columns = m_lines[static_cast<size_t>(NextCropSide(side))];
        m_corners[s].reserve(rows.size() * columns.size());
        m_angles[s].reserve(rows.size() * columns.size());
        // Rows outside and columns inside is the layout CornerAt computes, and pushing a corner
        // and its angle together lets one offset serve both tables.
        for (const CFLine& row : rows) {
            for (const CFLine& column : columns) {
                m_corners[s].push_back(Tolvar::Geometry::IntersectLines(row, column));
                m_angles[s].push_back(AngleBetween(DirectionOf(row), DirectionOf(column)));
            }
        }
    }
}

int32_t CCropEstimatorGeometryHelper::GetCandidateCount(int32_t side) const
{
    Vtrl::CheckInternal(side >= 0 && side < CropSideCount);
    return static_cast<int32_t>(m_segments[static_cast<size_t>(side)].size());
}

const CFSegment& CCropEstimatorGeometryHelper::GetSideSegment(int32_t side, int32_t index) const
{
    // GetCandidateCount checks the side as well, so both indexes are in range for the look-up
    // below.
    Vtrl::CheckInternal(index >= 0 && index < GetCandidateCount(side));
    return m_segments[static_cast<size_t>(side)][static_cast<size_t>(index)];
}

const CFLine& CCropEstimatorGeometryHelper::GetSideLine(int32_t side, int32_t index) const
{
    Vtrl::CheckInternal(index >= 0 && index < GetCandidateCount(side));
    return m_lines[static_cast<size_t>(side)][static_cast<size_t>(index)];
}

CFPoint CCropEstimatorGeometryHelper::GetSideDirection(int32_t side, int32_t index) const
{
    return DirectionOf(GetSideLine(side, index));
}

size_t CCropEstimatorGeometryHelper::CornerAt(int32_t side, int32_t row, int32_t column) const
{
    const int32_t columns = GetCandidateCount(NextCropSide(side));
    Vtrl::CheckInternal(row >= 0 && row < GetCandidateCount(side) && column >= 0 && column < columns);
    // With 3 candidates on the next side, row 2 and column 1 give 2 * 3 + 1 = 7.
    return static_cast<size_t>(row) * static_cast<size_t>(columns) + static_cast<size_t>(column);
}

const CHomogeneousPoint& CCropEstimatorGeometryHelper::GetCorner(int32_t side, int32_t row, int32_t column) const
{
    return m_corners[static_cast<size_t>(side)][CornerAt(side, row, column)];
}

double CCropEstimatorGeometryHelper::GetCornerAngle(int32_t corner, int32_t row, int32_t column) const
{
    return m_angles[static_cast<size_t>(corner)][CornerAt(corner, row, column)];
}

std::array<CHomogeneousPoint, 4>
CCropEstimatorGeometryHelper::GetHomogeneousCorners(const CSideIndexes& hypothesis) const
{
    std::array<CHomogeneousPoint, 4> corners;
    for (int32_t k = 0; k < CropSideCount; ++k) {
        // Neighbouring corners share a candidate: corner 0 joins left and top, and corner 3 joins
        // bottom and the same left candidate, as NextCropSide wraps round.
        corners[static_cast<size_t>(k)] = GetCorner(k, hypothesis[k], hypothesis[NextCropSide(k)]);
    }
    return corners;
}

std::array<CFPoint, 4> CCropEstimatorGeometryHelper::GetCorners(const CSideIndexes& hypothesis) const
{
    const std::array<CHomogeneousPoint, 4> homogeneous = GetHomogeneousCorners(hypothesis);
    std::array<CFPoint, 4> corners;
    for (size_t k = 0; k < corners.size(); ++k) {
        // Has to precede the division by w, which is 0 for parallel sides. Hypotheses not yet
        // known to have finite corners go through GetHomogeneousCorners instead.
        Vtrl::CheckInternal(homogeneous[k].IsFinite());
        corners[k] = CFPoint(homogeneous[k].x / homogeneous[k].w, homogeneous[k].y / homogeneous[k].w);
    }
    return corners;
}

std::array<Vtrl::CPoint, 4> CCropEstimatorGeometryHelper::GetRoundedCorners(const CSideIndexes& hypothesis) const
{
    const std::array<CFPoint, 4> corners = GetCorners(hypothesis);
    std::array<Vtrl::CPoint, 4> rounded;
    for (size_t k = 0; k < corners.size(); ++k) {
        // Corners that differ as finite points can become equal here: x = 9.6 and x = 10.4 both
        // give 10.
        rounded[k] = Vtrl::CPoint(RoundHalfAwayFromZero(corners[k].x), RoundHalfAwayFromZero(corners[k].y));
    }
    return rounded;
}

CCropEstimatorDefaultSidesHelper::CCropEstimatorDefaultSidesHelper(const CSidesHypotheses& sides)
{
    for (int32_t side = 0; side < CropSideCount; ++side) {
        const Vtrl::CObjectArray<IImageCurve>& list = sides.Sides[static_cast<size_t>(side)];
        int32_t& found = m_defaults[static_cast<size_t>(side)];
        for (int32_t i = 0; i < list.GetSize(); ++i) {
            Vtrl::CheckInternal(!list[i].IsNull());
            if (list[i]->IsDefault()) {
                // The initial -1 doubles as "none yet". The scan goes on after a hit so that a
                // second border candidate is caught instead of replacing the first.
                Vtrl::CheckInternal(found == -1);
                found = i;
            }
        }
    }
}

} // namespace Image
