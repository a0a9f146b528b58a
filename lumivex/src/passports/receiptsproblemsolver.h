// CReceiptsProblemSolver: the receipt quadrangles of one paper component of the multiple receipts
// finder's working image.
//
// The candidate rectangles generator proposes rectangles between opposing edges of the
// component's simplified outline; those lying at least 95 % inside the outline are kept, sorted by
// decreasing intersection over union with it. The differential-evolution optimiser (population
// min(5 n, 100), F = CR = 0.5, at most 500 generations, 100 without a strictly better best) then
// chooses the subset of highest fitness (receiptsproblem.h, receiptproblemde.h). The subset is
// accepted when it leaves under 2 % of the outline uncovered, puts under 8 % of it outside and
// overlaps under 5 % of it; failing that, the same three limits are tried against the component
// itself. Accepted rectangles are written clipped to the working rectangle (only when a whole side
// lies outside it) and enlarged by 2 pixels; otherwise the outline's bounding rectangle is
// written and Solve reports false.
//
// Everything is in working-image coordinates. A plain value: one solver per component, one thread.
// The optimiser's seed is fixed, so a component gives the same quadrangles in every run.
#pragma once

#include <cstdint>

#include "Image/receiptquadrangle.h"
#include "Image/region.h"
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"
#include "passports/receiptsproblem.h"

namespace Image {

// One candidate rectangle.
struct CReceiptCandidate {
    CReceiptQuadrangle Corners;
    // The quadrangle's polygon clipped to the working rectangle.
    Vtrl::CPtr<IRegion> Region;
    // Pixels of Region inside and outside the outline region.
    int64_t InsideArea = 0;
    int64_t OutsideArea = 0;
    // Intersection over union of Region and the outline region.
    double OverlapRatio = 0;
    // Position in the candidate array after sorting and filtering.
    int Index = 0;
};

// The work of the last Solve, for measurements.
struct CReceiptsSolverStatistics {
    int Candidates = 0;
    // Candidates kept by the 95 % filter: the problem's n.
    int Kept = 0;
    double GenerateMs = 0;
    double SetUpMs = 0;
    double OptimiseMs = 0;
    int64_t Evaluations = 0;
    int64_t CacheHits = 0;
    // The outline problem's tables after the optimisation (pair regions kept by then included).
    int64_t TableBytes = 0;
    int Generations = 0;
};

class CReceiptsProblemSolver {
public:
    // Copied from the finder's parameters; the two values are stored, never read.
    double SolverValueA = 10.0;
    double SolverValueB = 0.1;
    // Copied into every problem the solver makes.
    double ProblemWeightA = 0.5;
    double OverlapWeight = 0.5;
    double UncoveredWeight = 1.0;
    double OutsideWeight = 0.1;
    // How far the accepted quadrangles are enlarged, in pixels.
    double InflationDistance = 2.0;

    // Appends the component's quadrangles to `quadrangles`: true when the optimiser's subset was
    // accepted, false when the outline's bounding rectangle was written instead. `outline` is the
    // component's simplified outline (not empty), `component` its pixels (a region of this
    // library, not null). Broken requirements are the internal error.
    bool Solve(const Vtrl::CArray<Vtrl::CPoint>& outline, const Vtrl::CPtr<IRegion>& component,
               const Vtrl::CRect& workingRect, Vtrl::CArray<CReceiptQuadrangle>& quadrangles);

    const CReceiptsSolverStatistics& GetStatistics() const { return m_statistics; }
    const Vtrl::CPtr<IRegion>& GetOutlineRegion() const { return m_outlineRegion; }
    // The candidates of the last Solve after the filter, in index order.
    const Vtrl::CArray<CReceiptCandidate>& GetCandidates() const { return m_candidates; }

    // --- The stages, on the state Solve sets up -----------------------------------------------

    // Copies the outline and the rectangle, holds the component and fills the outline region.
    void Prepare(const Vtrl::CArray<Vtrl::CPoint>& outline, const Vtrl::CPtr<IRegion>& component,
                 const Vtrl::CRect& workingRect);
    // Adds the candidate of `corners` (region, areas and ratio against the outline region).
    void AddCandidate(const CReceiptQuadrangle& corners);
    // Sorts the candidates by decreasing overlap ratio, removes those less than 95 % inside the
    // outline (or empty) and numbers the rest.
    void SortAndFilterCandidates();
    // A problem of the candidates against `base`, with the solver's weights.
    Vtrl::CPtr<CReceiptsProblem> CreateProblem(const Vtrl::CPtr<IRegion>& base) const;
    // Runs the optimiser; when its subset is acceptable, appends the subset's quadrangles and
    // returns true.
    bool RunOptimizer(const Vtrl::CPtr<CReceiptsProblem>& problem, Vtrl::CArray<CReceiptQuadrangle>& quadrangles);
    // The three limits against the problem's base, then against the component.
    bool IsAcceptable(const CReceiptsProblem& problem, const Vtrl::CArray<int>& selection) const;
    // Appends the outline region's bounding rectangle, clockwise from its top-left corner.
    void AddBoundingQuadrangle(Vtrl::CArray<CReceiptQuadrangle>& quadrangles) const;

private:
    Vtrl::CArray<Vtrl::CPoint> m_outline;
    Vtrl::CPtr<IRegion> m_outlineRegion;
    Vtrl::CPtr<IRegion> m_component;
    Vtrl::CRect m_workingRect;
    int64_t m_outlineArea = 0;
    Vtrl::CArray<CReceiptCandidate> m_candidates;
    CReceiptsSolverStatistics m_statistics;
};

// The optimiser's best subset of the problem's candidates (ascending indices), with the solver's
// settings; `statistics`, when given, receives the evaluations, cache hits and generations.
Vtrl::CArray<int> ChooseBestSubset(const Vtrl::CPtr<CReceiptsProblem>& problem,
                                   CReceiptsSolverStatistics* statistics = nullptr);

// When some side (corner k to corner k + 1 mod 4) has both ends outside `rect` (inside: left <= x <
// right, top <= y < bottom), replaces the corners by the bounding box of the part inside the
// rectangle, taken in the orientation of side 0 -> 1; otherwise, and when no part is inside, they
// stay as they are.
void ClipQuadrangleToRect(CReceiptQuadrangle& corners, const Vtrl::CRect& rect);

// Moves every side outwards by `distance` for corners clockwise on the screen (inwards for the
// other order); a quadrangle with two equal consecutive corners is left as it is.
void InflateQuadrangle(CReceiptQuadrangle& corners, double distance);

} // namespace Image
