// The fast-crop quadrangles generator, quadrangle features and quadrangle finder.
#include "crop/fastcrop.quadranglefinder.h"

#include <cmath>

#include "Vtrl/errors.h"
#include "crop/combinationgenerator.h"
#include "tolvar/geometry.h"
#include "toolset/linegeometry.h"
#include "toolset/quadrangle.h"

namespace Image {

namespace {

using Tolvar::Geometry::CFLine;
using Tolvar::Geometry::CHomogeneousPoint;

double Length(Vtrl::CPoint p, Vtrl::CPoint q)
{
    // Widened before the subtraction, so neither the difference nor its square is computed in 32
    // bits.
    const int64_t dx = int64_t{q.x} - p.x;
    const int64_t dy = int64_t{q.y} - p.y;
    return std::sqrt(static_cast<double>(dx * dx + dy * dy));
}

CFPoint ToF(Vtrl::CPoint p)
{
    return CFPoint(p.x, p.y);
}

double Cross(const CFPoint& u, const CFPoint& v)
{
    return u.x * v.y - u.y * v.x;
}

// The signed angle from u to v.
double SignedAngle(const CFPoint& u, const CFPoint& v)
{
    const double angle = std::acos(Tolvar::Geometry::GetFVectorsAngleCos(u, v));
    // acos gives only 0..pi, so the sign comes from the cross product. With y pointing down a
    // clockwise turn is positive: u = (1, 0), v = (0, 1) has cross product 1 and gives +pi/2.
    return Cross(u, v) < 0 ? -angle : angle;
}

// The vanishing angle of two opposite sides (first from a to b, second from c to d) seen from the
// crossing of the diagonals: 0 when the sides are parallel.
double VanishingAngle(const CFPoint& diagonals, const CFLine& first, const CFLine& second)
{
    const CHomogeneousPoint vanishing = Tolvar::Geometry::IntersectLines(first, second);
    if (!vanishing.IsFinite()) {
        return 0;
    }
    const CFPoint v = vanishing.ToFPoint();
    // A vanishing point that falls on the crossing of the diagonals leaves no line to draw through
    // the two, so the angle is taken as 0.
    if (std::abs(v.x - diagonals.x) + std::abs(v.y - diagonals.y) <= Tolvar::Geometry::Tolerance) {
        return 0;
    }
    const CFLine towards(diagonals, v);
    const CFPoint k(towards.b, -towards.a);
    // The callers pass the two sides in outline order, so they run in opposite directions; the
    // second is therefore measured against the reversed direction.
    const CFPoint back(-k.x, -k.y);
    const double a1 = SignedAngle(CFPoint(first.b, -first.a), k);
    const double a2 = SignedAngle(CFPoint(second.b, -second.a), back);
    // The terms are signed, so equal and opposite leans cancel: 0.1 and -0.1 give 0, while 0.1 and
    // 0.05 give 0.15.
    return std::abs(a1 + a2);
}

// The profile is read as running totals, so one subtraction gives the support gathered between two
// positions. Totals of 3 at position 10 and 8 at position 19 give 5 / 10 = 0.5. The added 1 in the
// divisor also makes an empty span 0 / 1 = 0 instead of a division by zero.
float Support(const std::vector<float>& profile, int64_t from, int64_t to)
{
    Vtrl::CheckInternal(from >= 0 && to >= from && to < static_cast<int64_t>(profile.size()));
    return (profile[static_cast<size_t>(to)] - profile[static_cast<size_t>(from)]) /
           static_cast<float>((to - from) + 1);
}

} // namespace

void GenerateFastCropQuadrangles(const CFastCropLineLists& lists, int32_t count,
                                 std::vector<CFastCropQuadrangle>& candidates)
{
    candidates.clear();
    for (const std::vector<CFastCropLine>& side : lists.Sides) {
        // A quadrangle needs a line from each side, so one empty list ends the search with the
        // cleared result.
        if (side.empty()) {
            return;
        }
    }
    CCombinationGenerator generator;
    for (const std::vector<CFastCropLine>& side : lists.Sides) {
        std::vector<CCombinationElement> set(side.size());
        for (size_t i = 0; i < side.size(); ++i) {
            // The index travels with the score because the combination must later be traced back
            // to a line of its list.
            set[i].Index = static_cast<int32_t>(i);
            set[i].Value = side[i].Score;
        }
        generator.AddSet(std::move(set));
    }
    std::vector<CCombinationElement> combination;
    // The count is tested before the generator is asked, so a count of 0 or less draws nothing.
    // Lists of 3, 2, 4 and 1 lines hold 24 combinations; a count of 10 stops after the tenth.
    for (int32_t made = 0; made < count && generator.GetNext(combination); ++made) {
        Vtrl::CheckInternal(combination.size() == 4);
        CFastCropQuadrangle candidate;
        for (size_t side = 0; side < 4; ++side) {
            // This points into the caller's lists, which must neither be changed nor destroyed
            // while the candidate or a copy of it is in use.
            candidate.Lines[side] = &lists.Sides[side][static_cast<size_t>(combination[side].Index)];
        }
        candidates.push_back(std::move(candidate));
    }
}

bool IntersectFastCropCorners(CFastCropQuadrangle& candidate, int32_t side)
{
    CFLine lines[4];
    for (size_t i = 0; i < 4; ++i) {
        const CFastCropLine* line = candidate.Lines[i];
        Vtrl::CheckInternal(line != nullptr);
        lines[i] = CFLine(line->A, line->B, static_cast<double>(line->C));
    }
    // A corner rounds into -S..2S - 1 exactly when it lies in [-S - 1/2, 2S - 1/2); testing the
    // double keeps far corners of nearly parallel lines from being rounded first.
    const double low = -static_cast<double>(side) - 0.5;
    const double high = 2.0 * side - 0.5;
    Vtrl::CPoint corners[4];
    for (size_t i = 0; i < 4; ++i) {
        // The modulo closes the outline: corner 3 is the bottom line met with the left one, the
        // bottom left corner.
        const CHomogeneousPoint crossing = Tolvar::Geometry::IntersectLines(lines[i], lines[(i + 1) % 4]);
        if (!crossing.IsFinite()) {
            return false;
        }
        const double x = crossing.x / crossing.w;
        const double y = crossing.y / crossing.w;
        // Written as a negated conjunction so that a NaN coordinate is refused too. For a map of
        // 512 the upper limit is 1023.5: 1023.4 passes and rounds to 1023, while 1023.5 would
        // round to 1024 and is refused.
        if (!(x >= low && x < high && y >= low && y < high)) {
            return false;
        }
        corners[i] = Vtrl::CPoint(RoundHalfAwayFromZero(x), RoundHalfAwayFromZero(y));
    }
    // Stored only once all four corners have passed; a refused candidate keeps the polygon it had.
    candidate.Corners = Tolvar::Geometry::CPolygon(corners, 4);
    return true;
}

void ComputeFastCropGeometryFeatures(CFastCropQuadrangle& candidate, const Vtrl::CRect&)
{
    const Tolvar::Geometry::CPolygon& polygon = candidate.Corners;
    Vtrl::CPoint p[4];
    for (int i = 0; i < 4; ++i) {
        p[i] = polygon.GetPoint(i);
    }
    std::array<double, FCG_Count>& f = candidate.GeometryFeatures;
    for (int i = 0; i < 4; ++i) {
        const Vtrl::CPoint a = p[i];
        const Vtrl::CPoint b = p[(i + 1) % 4];
        const Vtrl::CPoint c = p[(i + 2) % 4];
        const Vtrl::CPoint v(b.x - a.x, b.y - a.y);
        const Vtrl::CPoint u(c.x - b.x, c.y - b.y);
        double angle = std::acos(Tolvar::Geometry::GetVectorsAngleCos(v, u));
        // The sign of the cross product of this side and the next tells the direction of the turn.
        // For the square (0,0), (10,0), (10,10), (0,10) the first pair is (10,0) and (0,10), the
        // product is 100 and the angle stays +pi/2.
        if (int64_t{v.x} * u.y - int64_t{u.x} * v.y < 0) {
            angle = -angle;
        }
        // The angle found in step i sits at the far end of side i, so slot 0 belongs to P1 and
        // slot 3 to P0.
        f[static_cast<size_t>(FCG_TurningAngle + i)] = angle;
        f[static_cast<size_t>(FCG_SideLength + i)] = Length(a, b);
    }
    f[FCG_Area] = CalculateQuadrangleArea(polygon);
    f[FCG_TopBottomRatio] = f[FCG_SideLength + 0] / f[FCG_SideLength + 2];
    f[FCG_RightLeftRatio] = f[FCG_SideLength + 1] / f[FCG_SideLength + 3];
    // The last two corners are swapped on purpose: the call gets top left, top right, bottom left,
    // bottom right, not the order round the outline.
    f[FCG_AspectRatio] = EstimateQuadrangleAspectRatio(p[0], p[1], p[3], p[2]);
    // The diagonals of a convex quadrangle cross; nearly parallel ones of a sliver give no angle.
    const CHomogeneousPoint crossing =
        Tolvar::Geometry::IntersectLines(CFLine(ToF(p[3]), ToF(p[1])), CFLine(ToF(p[0]), ToF(p[2])));
    if (!crossing.IsFinite()) {
        // These zeros still go through the vanishing angle range, so the model decides whether
        // such a candidate survives.
        f[FCG_TopBottomVanishingAngle] = 0;
        f[FCG_RightLeftVanishingAngle] = 0;
        return;
    }
    const CFPoint d = crossing.ToFPoint();
    f[FCG_TopBottomVanishingAngle] = VanishingAngle(d, CFLine(ToF(p[0]), ToF(p[1])), CFLine(ToF(p[2]), ToF(p[3])));
    f[FCG_RightLeftVanishingAngle] = VanishingAngle(d, CFLine(ToF(p[1]), ToF(p[2])), CFLine(ToF(p[3]), ToF(p[0])));
}

void ComputeFastCropWeightFeatures(CFastCropQuadrangle& candidate, const Vtrl::CRect& map)
{
    // Side (left, top, right, bottom): its polygon edge, and whether it runs along y.
    struct CSideEdge {
        int32_t from;
        int32_t to;
        bool alongY;
    };
    // Line i runs between corners i - 1 and i, hence the left line on edge 3 to 0. Left and right
    // are measured along y, top and bottom along x.
    static constexpr CSideEdge Edges[4] = {{3, 0, true}, {0, 1, false}, {1, 2, true}, {2, 3, false}};
    for (size_t side = 0; side < 4; ++side) {
        const CFastCropLine* line = candidate.Lines[side];
        Vtrl::CheckInternal(line != nullptr);
        const CSideEdge& edge = Edges[side];
        const Vtrl::CPoint a = candidate.Corners.GetPoint(edge.from);
        const Vtrl::CPoint b = candidate.Corners.GetPoint(edge.to);
        const int64_t s = edge.alongY ? map.top : map.left;
        const int64_t e = edge.alongY ? map.bottom : map.right;
        const int64_t ca = edge.alongY ? a.y : a.x;
        const int64_t cb = edge.alongY ? b.y : b.x;
        // The side is cut to the map, because corners may lie outside it while the profiles are
        // indexed by map position. On a map of 512, a left side from y = 40 to 600 becomes
        // 40..512, and its outer span 512..512 then yields 0.
        int64_t lo = std::max(std::min(ca, cb), s);
        int64_t hi = std::min(std::max(ca, cb), e);
        if (hi <= lo) {
            // A side with no extent inside the map gets inner support 0, and its outer support
            // covers the profile from 0 to the map's end.
            lo = hi = 0;
        }
        candidate.InnerSupport[side] = Support(line->SupportProfile, lo, hi);
        // The span ends at the map's far bound itself, so a profile must hold at least one entry
        // more than that bound.
        candidate.OuterSupport[side] = Support(line->OuterSupportProfile, hi, e);
    }
}

bool IsInFastCropRanges(const CFastCropQuadrangle& candidate, const CFastCropQuadrangleFinderParams& params)
{
    const std::array<double, FCG_Count>& f = candidate.GeometryFeatures;
    const CFastCropRange* r = params.Ranges;
    // A NaN feature fails Contains, so a candidate whose geometry could not be computed is dropped
    // here.
    if (!r[FCR_Area].Contains(f[FCG_Area]) || !r[FCR_AspectRatio].Contains(f[FCG_AspectRatio])) {
        return false;
    }
    for (size_t i = 0; i < 4; ++i) {
        if (!r[FCR_SideLength].Contains(f[FCG_SideLength + i]) ||
            !r[FCR_TurningAngle].Contains(f[FCG_TurningAngle + i])) {
            return false;
        }
    }
    return r[FCR_SideRatio].Contains(f[FCG_TopBottomRatio]) && r[FCR_SideRatio].Contains(f[FCG_RightLeftRatio]) &&
           r[FCR_VanishingAngle].Contains(f[FCG_TopBottomVanishingAngle]) &&
           r[FCR_VanishingAngle].Contains(f[FCG_RightLeftVanishingAngle]);
}

Nvrx::CFloatVector MakeFastCropQuadrangleFeatures(const CFastCropQuadrangle& candidate)
{
    Nvrx::CFloatVector vector(16);
    for (size_t side = 0; side < 4; ++side) {
        // Four slots per side: the right side, index 2, fills 8..11. The classifier is fed by
        // position, so this layout must stay in step with the trained model.
        const int base = static_cast<int>(4 * side);
        vector.SetAt(base, static_cast<float>(candidate.LineScores[side]));
        vector.SetAt(base + 1, candidate.OuterSupport[side]);
        vector.SetAt(base + 2, candidate.InnerSupport[side]);
        vector.SetAt(base + 3, candidate.OuterSupport[side]);
    }
    return vector;
}

// The tests run from cheap to costly, and each relies on the one before: features need convex
// corners, ranges need features, and the vector needs the line scores and supports set just above
// it. The visitor gets a reference to a local candidate and must copy what it wants to keep.
void CFastCropQuadrangleFinder::VisitCandidates(int32_t side, const CFastCropLineLists& lists,
                                                const TCandidateVisitor& visit) const
{
    std::vector<CFastCropQuadrangle> candidates;
    GenerateFastCropQuadrangles(lists, m_params->CandidatesCount, candidates);
    const Vtrl::CRect map(0, 0, side, side);
    for (CFastCropQuadrangle& candidate : candidates) {
        if (!IntersectFastCropCorners(candidate, side) || !IsQuadrangleConvex(candidate.Corners)) {
            continue;
        }
        ComputeFastCropGeometryFeatures(candidate, map);
        if (!IsInFastCropRanges(candidate, *m_params)) {
            continue;
        }
        for (size_t i = 0; i < 4; ++i) {
            candidate.LineScores[i] = candidate.Lines[i]->Score;
        }
        ComputeFastCropWeightFeatures(candidate, map);
        visit(candidate, MakeFastCropQuadrangleFeatures(candidate));
    }
}

bool CFastCropQuadrangleFinder::Find(int32_t side, const CFastCropLineLists& lists, CFastCropQuadrangle& best) const
{
    // Starting from the minimum lets one strict comparison serve as both threshold and maximum.
    // With a minimum of 0.5, scores 0.5, 0.7, 0.7 leave the second candidate as the winner.
    double bestScore = m_params->MinimumScore;
    bool found = false;
    VisitCandidates(side, lists, [&](const CFastCropQuadrangle& candidate, const Nvrx::CFloatVector& vector) {
        Vtrl::CheckInternal(!m_params->QuadrangleClassifier.IsNull());
        const double score = ClassifyFastCropVector(*m_params->QuadrangleClassifier, vector);
        if (score > bestScore) {
            bestScore = score;
            // The copy still points into `lists`, so the lists must outlive `best`. When nothing
            // wins, `best` is left as it was.
            best = candidate;
            best.Score = score;
            found = true;
        }
    });
    return found;
}

} // namespace Image
