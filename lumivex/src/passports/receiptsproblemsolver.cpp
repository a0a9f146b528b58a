// The receipts subset solver: candidates, the optimiser's choice, its acceptance and the written
// quadrangles.
#include "passports/receiptsproblemsolver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "Nvrx/differentialevolution.h"
#include "Vtrl/errors.h"
#include "Vtrl/rational.h"
#include "Vtrl/sort.h"
#include "imagemodel/region/regionimpl.h"
#include "passports/receiptproblemde.h"
#include "passports/receiptsrectsgenerator.h"
#include "transforms/coordinatesconverterscreator.h"

namespace Image {

namespace {

constexpr double DegreesPerRadian = 180 / std::numbers::pi;
// The generator's settings.
constexpr double GeneratorAngleToleranceDegrees = 3.0;
constexpr double GeneratorOutsideFraction = 0.02;
// The share of a candidate that must lie inside the outline.
constexpr double MinInsideShare = 0.95;
// The optimiser's factors and limits.
constexpr double DifferentialWeight = 0.5;
constexpr double CrossProbability = 0.5;
// Up to 19 candidates the population grows with n, 12 giving 60; from 20 on MaxPopulation caps it
// at 100.
constexpr int PopulationPerCandidate = 5;
constexpr int MaxPopulation = 100;
constexpr int MaxGenerations = 500;
constexpr int MaxGenerationsWithoutBetterBest = 100;
// The acceptance limits, as shares of the base area.
constexpr double MaxUncoveredShare = 0.02;
constexpr double MaxOutsideShare = 0.08;
constexpr double MaxOverlapShare = 0.05;
// The precision of the rotation angles handed to the converters.
constexpr double AnglePrecision = 1e-6;

using CClock = std::chrono::steady_clock;

double MillisecondsSince(CClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(CClock::now() - start).count();
}

// Shared by candidate building and clipping; each call makes a new region, so the caller may clip
// or rotate it without touching the corners it came from.
Vtrl::CPtr<IRegion> PolygonRegion(const CReceiptQuadrangle& corners)
{
    Vtrl::CPtr<IRegion> region(new CRegionImpl());
    region->SetPolygon(corners.Corners, 4);
    return region;
}

// Half-open, as pixel rectangles are: with right = 500 a corner at x = 499 is inside and one at x
// = 500 is outside, so a quadrangle side lying exactly on the right edge counts as outside.
bool InsideRect(Vtrl::CPoint point, const Vtrl::CRect& rect)
{
    return point.x >= rect.left && point.x < rect.right && point.y >= rect.top && point.y < rect.bottom;
}

// All three tests are strict and ignore the cost's weights. With a base of 100000 pixels a
// selection passes with at most 1999 uncovered, 7999 outside and 4999 of overlap.
bool IsWithinLimits(const CReceiptsProblem& problem, const Vtrl::CArray<int>& selection)
{
    const double total = static_cast<double>(problem.GetBaseArea());
    // The shares divide by the base area. Without this check an empty base would give infinities
    // or NaN, which fail the comparisons and look like an ordinary rejection.
    Vtrl::CheckInternal(total > 0);
    const double uncovered = static_cast<double>(problem.GetUncoveredArea(selection)) / total;
    const double outside = problem.GetOutsideFraction(selection);
    // The overlap sum also carries the outside areas of each pair. Three chosen candidates that
    // are disjoint inside the base but have 100 pixels outside each make an outside sum of 300 and
    // an overlap sum of 3 * 200 = 600, so protruding candidates can fail here without overlapping.
    const double overlap = static_cast<double>(problem.GetOverlapSum(selection)) / total;
    return uncovered < MaxUncoveredShare && outside < MaxOutsideShare && overlap < MaxOverlapShare;
}

int64_t RoundHalfAway(double value)
{
    return static_cast<int64_t>(std::llround(value));
}

} // namespace

Vtrl::CArray<int> ChooseBestSubset(const Vtrl::CPtr<CReceiptsProblem>& problem, CReceiptsSolverStatistics* statistics)
{
    CReceiptProblemDE function(problem);
    const int n = problem->GetCandidateCount();
    Nvrx::CDifferentialEvolution optimiser(function, DifferentialWeight, CrossProbability,
                                           std::min(PopulationPerCandidate * n, MaxPopulation));
    optimiser.SetMaxGenerationCount(MaxGenerations);
    optimiser.SetMaxNonGrowingBestValue(MaxGenerationsWithoutBetterBest);
    optimiser.RunOptimization();
    Vtrl::CArray<int> selection;
    // The problem's measures and the solver's candidate array are addressed by index, so the
    // optimiser's bit vector is turned into an index list here.
    BitSetToSelection(optimiser.GetOptimalVector(), selection);
    // Only these three fields are written; the candidate counts and timings the solver has already
    // stored in the same structure stay as they are.
    if (statistics != nullptr) {
        statistics->Evaluations = function.GetStatistics().Evaluations;
        statistics->CacheHits = function.GetStatistics().CacheHits;
        statistics->Generations = optimiser.GetGenerationCount();
    }
    return selection;
}

// Must run before any candidate is added: AddCandidate measures against the outline region, its
// area and the working rectangle set here. Clearing the candidates and statistics lets one solver
// be used for several components in turn.
void CReceiptsProblemSolver::Prepare(const Vtrl::CArray<Vtrl::CPoint>& outline, const Vtrl::CPtr<IRegion>& component,
                                     const Vtrl::CRect& workingRect)
{
    Vtrl::CheckInternal(component != nullptr);
    Vtrl::CheckInternal(!outline.IsEmpty());
    m_component = component;
    m_workingRect = workingRect;
    m_outline = outline;
    m_outlineRegion = new CRegionImpl();
    m_outlineRegion->SetPolygon(m_outline.begin(), m_outline.GetSize());
    m_outlineArea = m_outlineRegion->GetArea();
    m_candidates.DeleteAll();
    m_statistics = CReceiptsSolverStatistics();
}

void CReceiptsProblemSolver::AddCandidate(const CReceiptQuadrangle& corners)
{
    CReceiptCandidate candidate;
    candidate.Corners = corners;
    candidate.Region = PolygonRegion(corners);
    // Clipping comes before measuring, so pixels beyond the working rectangle count neither as
    // inside nor as outside. Corners keeps the unclipped shape, which RunOptimizer clips only if
    // the candidate is chosen.
    candidate.Region->IntersectRect(m_workingRect);
    const Rgn::CRegion& clipped = CRegionImpl::RegionOf(*candidate.Region);
    const int64_t area = clipped.GetArea();
    const int64_t inside = clipped.GetIntersectionArea(CRegionImpl::RegionOf(*m_outlineRegion));
    candidate.InsideArea = inside;
    candidate.OutsideArea = area - inside;
    // The union is the outline plus what the candidate adds to it. For an outline of 10000 pixels
    // and a candidate of 9000 with 8800 inside, the ratio is 8800 / (10000 + 200) = 0.863.
    candidate.OverlapRatio =
        static_cast<double>(inside) / (static_cast<double>(m_outlineArea) + static_cast<double>(area - inside));
    m_candidates.Add(std::move(candidate));
}

void CReceiptsProblemSolver::SortAndFilterCandidates()
{
    Vtrl::QuickSort(
        m_candidates.GetPtr(), m_candidates.GetSize(),
        [](const CReceiptCandidate& a, const CReceiptCandidate& b) { return a.OverlapRatio > b.OverlapRatio; });
    // Runs backwards because DeleteAt moves the later elements down; the positions still to be
    // visited are not affected.
    for (int i = m_candidates.GetSize() - 1; i >= 0; --i) {
        const CReceiptCandidate& candidate = m_candidates[i];
        const int64_t area = candidate.InsideArea + candidate.OutsideArea;
        // The area test comes first to keep an empty candidate out of the division. The share is
        // of the clipped area: 950 of 1000 pixels inside is kept, 949 is removed.
        if (area == 0 || static_cast<double>(candidate.InsideArea) / static_cast<double>(area) < MinInsideShare) {
            m_candidates.DeleteAt(i);
        }
    }
    // Numbered only after the deletions, so that Index matches the array position, which is also
    // the index CreateProblem gives the candidate.
    for (int i = 0; i < m_candidates.GetSize(); ++i) {
        m_candidates[i].Index = i;
    }
}

// Candidate i of the problem is m_candidates[i], so the array must not be sorted, extended or
// filtered while a selection made from the problem is still in use. At least one candidate is
// required by SetUp.
Vtrl::CPtr<CReceiptsProblem> CReceiptsProblemSolver::CreateProblem(const Vtrl::CPtr<IRegion>& base) const
{
    Vtrl::CArray<Vtrl::CPtr<IRegion>> regions;
    for (const CReceiptCandidate& candidate : m_candidates) {
        regions.Add(candidate.Region);
    }
    Vtrl::CPtr<CReceiptsProblem> problem(new CReceiptsProblem());
    problem->ProblemWeightA = ProblemWeightA;
    problem->OverlapWeight = OverlapWeight;
    problem->UncoveredWeight = UncoveredWeight;
    problem->OutsideWeight = OutsideWeight;
    problem->SetUp(base, regions);
    return problem;
}

bool CReceiptsProblemSolver::IsAcceptable(const CReceiptsProblem& problem, const Vtrl::CArray<int>& selection) const
{
    if (IsWithinLimits(problem, selection)) {
        return true;
    }
    // The simplified outline may cut off parts of the component that the rectangles do cover.
    const Vtrl::CPtr<CReceiptsProblem> againstComponent = CreateProblem(m_component);
    // The selection is not optimised again; its indices stay valid because both problems take the
    // candidates in the same order. The second problem computes all pair intersections anew, 44850
    // of them for 300 candidates, so it is built only after the first test fails.
    return IsWithinLimits(*againstComponent, selection);
}

bool CReceiptsProblemSolver::RunOptimizer(const Vtrl::CPtr<CReceiptsProblem>& problem,
                                          Vtrl::CArray<CReceiptQuadrangle>& quadrangles)
{
    const CClock::time_point start = CClock::now();
    const Vtrl::CArray<int> selection = ChooseBestSubset(problem, &m_statistics);
    m_statistics.OptimiseMs = MillisecondsSince(start);

    // An empty selection leaves the whole base uncovered, a share of 1, and is rejected. Success
    // therefore means at least one quadrangle was appended, and on failure the output is
    // untouched, which lets Solve add the bounding rectangle alone.
    if (!IsAcceptable(*problem, selection)) {
        return false;
    }
    for (const int index : selection) {
        CReceiptQuadrangle corners = m_candidates[index].Corners;
        // Works on a copy, so GetCandidates still shows the generated corners. The margin is added
        // after clipping and may therefore reach past the working rectangle.
        ClipQuadrangleToRect(corners, m_workingRect);
        InflateQuadrangle(corners, InflationDistance);
        quadrangles.Add(corners);
    }
    return true;
}

void CReceiptsProblemSolver::AddBoundingQuadrangle(Vtrl::CArray<CReceiptQuadrangle>& quadrangles) const
{
    const Vtrl::CRect box = m_outlineRegion->GetBoundingRect();
    CReceiptQuadrangle corners;
    corners.Corners[0] = Vtrl::CPoint(box.left, box.top);
    corners.Corners[1] = Vtrl::CPoint(box.right, box.top);
    corners.Corners[2] = Vtrl::CPoint(box.right, box.bottom);
    corners.Corners[3] = Vtrl::CPoint(box.left, box.bottom);
    quadrangles.Add(corners);
}

bool CReceiptsProblemSolver::Solve(const Vtrl::CArray<Vtrl::CPoint>& outline, const Vtrl::CPtr<IRegion>& component,
                                   const Vtrl::CRect& workingRect, Vtrl::CArray<CReceiptQuadrangle>& quadrangles)
{
    Prepare(outline, component, workingRect);

    CClock::time_point start = CClock::now();
    CReceiptsRectsGenerator generator;
    generator.AngleTolerance = GeneratorAngleToleranceDegrees;
    generator.OutsideFraction = GeneratorOutsideFraction;
    Vtrl::CArray<CReceiptQuadrangle> rects;
    generator.GenerateRects(m_outline, m_outlineRegion, m_component, m_workingRect, rects);
    for (const CReceiptQuadrangle& rect : rects) {
        AddCandidate(rect);
    }
    m_statistics.Candidates = m_candidates.GetSize();
    SortAndFilterCandidates();
    m_statistics.Kept = m_candidates.GetSize();
    m_statistics.GenerateMs = MillisecondsSince(start);
    // The problem cannot be set up without candidates, so this case must leave before
    // CreateProblem.
    if (m_candidates.IsEmpty()) {
        AddBoundingQuadrangle(quadrangles);
        return false;
    }

    start = CClock::now();
    const Vtrl::CPtr<CReceiptsProblem> problem = CreateProblem(m_outlineRegion);
    m_statistics.SetUpMs = MillisecondsSince(start);
    const bool accepted = RunOptimizer(problem, quadrangles);
    m_statistics.TableBytes = problem->GetTableBytes();
    if (accepted) {
        return true;
    }
    AddBoundingQuadrangle(quadrangles);
    return false;
}

void ClipQuadrangleToRect(CReceiptQuadrangle& corners, const Vtrl::CRect& rect)
{
    bool sideOutside = false;
    for (int k = 0; k < 4; ++k) {
        // One corner outside is not enough: both ends of the same side must be. The modulo closes
        // the outline with side 3 -> 0.
        sideOutside =
            sideOutside || (!InsideRect(corners.Corners[k], rect) && !InsideRect(corners.Corners[(k + 1) % 4], rect));
    }
    if (!sideOutside) {
        return;
    }
    Vtrl::CPtr<IRegion> region = PolygonRegion(corners);
    region->IntersectRect(rect);
    if (region->IsEmpty()) {
        // No inside part to take the box of.
        return;
    }
    const Vtrl::CPoint p0 = corners.Corners[0];
    const Vtrl::CPoint p1 = corners.Corners[1];
    // A vertical side would divide by zero; 0 serves as well, since such a side is already
    // parallel to an axis. A side from (0, 0) to (100, 10) gives atan(0.1), about 5.71 degrees.
    const double angleDegrees =
        p1.x == p0.x
            ? 0.0
            : std::atan(static_cast<double>(p1.y - p0.y) / static_cast<double>(p1.x - p0.x)) * DegreesPerRadian;
    const Vtrl::rational angle = -Vtrl::rational(angleDegrees, AnglePrecision);
    const Vtrl::CSize size(rect.right - rect.left, rect.bottom - rect.top);
    const CCoordinatesConvertersCreator creator;
    const Vtrl::CPtr<ICoordinatesConverter> rotation = creator.CreateRotateConverter(size, size, angle);
    rotation->ConvertRegion(region, false);
    const Vtrl::CRect box = region->GetBoundingRect();
    const Vtrl::CPoint boxCorners[4] = {
        {box.left, box.top}, {box.right, box.top}, {box.right, box.bottom}, {box.left, box.bottom}};
    // The box is upright only in the rotated frame, so its corners go back through the same
    // converter. They run clockwise whatever the order of the old corners, which is the order
    // InflateQuadrangle needs to move outwards.
    for (int k = 0; k < 4; ++k) {
        corners.Corners[k] = boxCorners[k];
        rotation->ConvertPointBack(corners.Corners[k], false);
    }
}

void InflateQuadrangle(CReceiptQuadrangle& corners, double distance)
{
    double normalX[4];
    double normalY[4];
    // All four normals are computed before any corner moves, since each depends on two original
    // corners; the early return thus leaves the quadrangle wholly unchanged.
    for (int k = 0; k < 4; ++k) {
        // 64-bit, because the squares below can pass 2^31: a side of 50000 pixels already gives
        // 2.5e9.
        const int64_t dx = int64_t{corners.Corners[(k + 1) % 4].x} - corners.Corners[k].x;
        const int64_t dy = int64_t{corners.Corners[(k + 1) % 4].y} - corners.Corners[k].y;
        if (dx == 0 && dy == 0) {
            return;
        }
        const double length = std::sqrt(static_cast<double>(dx * dx + dy * dy));
        normalX[k] = distance * static_cast<double>(dy) / length;
        normalY[k] = -distance * static_cast<double>(dx) / length;
    }
    for (int k = 0; k < 4; ++k) {
        const int previous = (k + 3) % 4;
        // Each corner moves by the normals of the two sides meeting there, which at a right angle
        // shifts both sides by the full distance. With distance 2, corner 0 of (0, 0), (100, 0),
        // (100, 50), (0, 50) gets (0, -2) + (-2, 0) and lands on (-2, -2), and corner 2 on (102,
        // 52).
        corners.Corners[k].x += static_cast<int32_t>(RoundHalfAway(normalX[k] + normalX[previous]));
        corners.Corners[k].y += static_cast<int32_t>(RoundHalfAway(normalY[k] + normalY[previous]));
    }
}

} // namespace Image
