// Tests of the receipts subset solver: acceptance of exact and touching receipts, the fallback,
// the second test against the component, clipping and inflation of the written quadrangles, and
// repeatable choices across runs and threads.
#include "passports/receiptsproblemsolver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "imagemodel/region/regionimpl.h"
#include "internalerror.h"
#include "passports/regionsimplifier.h"
#include "receiptshapes.h"

namespace {

using Image::CReceiptQuadrangle;
using Image::CReceiptsProblemSolver;
using ReceiptShapes::CMask;
using Vtrl::CPoint;

struct CSolved {
    bool Accepted = false;
    std::vector<CReceiptQuadrangle> Quadrangles;
};

// The component of the drawn receipts (turned rectangles) in a working image of `side` pixels,
// through the region simplifier with the finder's defaults.
CSolved SolveDrawn(const std::vector<std::vector<ReceiptShapes::CCorner>>& receipts, int side = 500,
                   CReceiptsProblemSolver* solverOut = nullptr)
{
    CMask mask(side, side);
    for (const auto& receipt : receipts) {
        ReceiptShapes::FillConvex(mask, receipt);
    }
    const Vtrl::CPtr<Image::IRegion> component = ReceiptShapes::RegionOf(mask);
    Vtrl::CArray<CPoint> outline;
    Image::SimplifyRegionToPolygon(component.Get(), 1.0, 4.0, 0.005, outline);
    CReceiptsProblemSolver local;
    CReceiptsProblemSolver& solver = solverOut != nullptr ? *solverOut : local;
    Vtrl::CArray<CReceiptQuadrangle> out;
    CSolved solved;
    solved.Accepted = solver.Solve(outline, component, Vtrl::CRect(0, 0, side, side), out);
    solved.Quadrangles.assign(out.begin(), out.end());
    return solved;
}

double QuadIoU(const CReceiptQuadrangle& q, const std::vector<ReceiptShapes::CCorner>& receipt, int side = 500)
{
    CMask mask(side, side);
    ReceiptShapes::FillConvex(mask, receipt);
    return ReceiptShapes::IntersectionOverUnion(*ReceiptShapes::PolygonRegion(q.Corners, 4), mask);
}

TEST(ReceiptsProblemSolver, ExactReceiptIsAcceptedEnlargedByTwo)
{
    const CSolved solved = SolveDrawn({{{150, 100}, {349, 100}, {349, 399}, {150, 399}}});
    ASSERT_TRUE(solved.Accepted);
    ASSERT_EQ(solved.Quadrangles.size(), 1u);
    // The pixels x = 150..349, y = 100..399, the outline (150, 100) .. (349, 399), grown by 2.
    Vtrl::CRect box(INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN);
    for (const CPoint& p : solved.Quadrangles[0].Corners) {
        box.left = std::min(box.left, p.x);
        box.top = std::min(box.top, p.y);
        box.right = std::max(box.right, p.x);
        box.bottom = std::max(box.bottom, p.y);
    }
    EXPECT_EQ(box, Vtrl::CRect(148, 98, 351, 401));
}

TEST(ReceiptsProblemSolver, TouchingReceiptsComeInDecreasingRatio)
{
    // Two turned receipts touching each other: the larger is written first.
    const std::vector<ReceiptShapes::CCorner> large = ReceiptShapes::TurnedRectangle(150, 220, 150, 320, 5);
    const std::vector<ReceiptShapes::CCorner> small = ReceiptShapes::TurnedRectangle(318, 260, 180, 260, -8);
    CReceiptsProblemSolver solver;
    const CSolved solved = SolveDrawn({small, large}, 500, &solver);
    ASSERT_TRUE(solved.Accepted);
    ASSERT_EQ(solved.Quadrangles.size(), 2u);
    EXPECT_GT(QuadIoU(solved.Quadrangles[0], large), 0.95);
    EXPECT_GT(QuadIoU(solved.Quadrangles[1], small), 0.9);
    // Kept candidates are in decreasing ratio.
    const Vtrl::CArray<Image::CReceiptCandidate>& candidates = solver.GetCandidates();
    for (int i = 1; i < candidates.GetSize(); ++i) {
        EXPECT_GE(candidates[i - 1].OverlapRatio, candidates[i].OverlapRatio);
        EXPECT_EQ(candidates[i].Index, i);
    }
    EXPECT_GT(solver.GetStatistics().Evaluations, 0);
}

TEST(ReceiptsProblemSolver, DisjointInsideCandidatesAddNoOverlap)
{
    // A problem of two side-by-side rectangles inside an outline of their union.
    CReceiptsProblemSolver solver;
    Vtrl::CArray<CPoint> outline;
    for (CPoint p : {CPoint(0, 0), CPoint(299, 0), CPoint(299, 99), CPoint(0, 99)}) {
        outline.Add(p);
    }
    const Vtrl::CPtr<Image::IRegion> component = ReceiptShapes::PolygonRegion(outline.begin(), 4);
    solver.Prepare(outline, component, Vtrl::CRect(0, 0, 400, 400));
    solver.AddCandidate(ReceiptShapes::Quadrangle({100, 0}, {299, 0}, {299, 99}, {100, 99}));
    solver.AddCandidate(ReceiptShapes::Quadrangle({0, 0}, {99, 0}, {99, 99}, {0, 99}));
    solver.SortAndFilterCandidates();
    ASSERT_EQ(solver.GetCandidates().GetSize(), 2);
    EXPECT_EQ(solver.GetCandidates()[0].Corners.Corners[0], CPoint(100, 0));
    const Vtrl::CPtr<Image::CReceiptsProblem> problem = solver.CreateProblem(solver.GetOutlineRegion());
    Vtrl::CArray<int> both;
    both.Add(0);
    both.Add(1);
    EXPECT_EQ(problem->GetOverlapSum(both), 0);
    EXPECT_EQ(problem->GetUncoveredArea(both), 0);
    EXPECT_TRUE(solver.IsAcceptable(*problem, both));
}

TEST(ReceiptsProblemSolver, SecondTestAgainstTheComponent)
{
    // The outline cuts the right third off a 300 x 100 component; the candidate covers it all.
    CReceiptsProblemSolver solver;
    Vtrl::CArray<CPoint> outline;
    for (CPoint p : {CPoint(0, 0), CPoint(199, 0), CPoint(199, 99), CPoint(0, 99)}) {
        outline.Add(p);
    }
    const CPoint full[4] = {{0, 0}, {299, 0}, {299, 99}, {0, 99}};
    const Vtrl::CPtr<Image::IRegion> component = ReceiptShapes::PolygonRegion(full, 4);
    solver.Prepare(outline, component, Vtrl::CRect(0, 0, 400, 400));
    solver.AddCandidate(ReceiptShapes::Quadrangle(full[0], full[1], full[2], full[3]));
    solver.AddCandidate(ReceiptShapes::Quadrangle({0, 0}, {99, 0}, {99, 99}, {0, 99}));
    const Vtrl::CPtr<Image::CReceiptsProblem> problem = solver.CreateProblem(solver.GetOutlineRegion());
    Vtrl::CArray<int> whole;
    whole.Add(0);
    // Half of the outline's area lies outside it, but the component is covered exactly.
    EXPECT_DOUBLE_EQ(problem->GetOutsideFraction(whole), 0.5);
    EXPECT_TRUE(solver.IsAcceptable(*problem, whole));
    // A third of the component stays uncovered by the small one: rejected both ways.
    Vtrl::CArray<int> part;
    part.Add(1);
    EXPECT_FALSE(solver.IsAcceptable(*problem, part));
}

TEST(ReceiptsProblemSolver, NoCandidateGivesTheBoundingRectangle)
{
    // A 40 x 45 slip has no edge pair more than 50 pixels apart: its outline's box, right and
    // bottom exclusive, not enlarged.
    const CSolved slip = SolveDrawn({{{100, 100}, {139, 100}, {139, 144}, {100, 144}}});
    EXPECT_FALSE(slip.Accepted);
    ASSERT_EQ(slip.Quadrangles.size(), 1u);
    EXPECT_EQ(slip.Quadrangles[0], ReceiptShapes::Quadrangle({100, 100}, {140, 100}, {140, 145}, {100, 145}));
}

TEST(ReceiptsProblemSolver, ClipOnlyAWholeSideOutside)
{
    const Vtrl::CRect rect(0, 0, 100, 100);
    struct Case {
        CReceiptQuadrangle in, out;
    };
    const Case cases[] = {
        // Side 0 -> 1 lies above the rectangle: the box of the inside part.
        {ReceiptShapes::Quadrangle({50, -20}, {150, -20}, {150, 50}, {50, 50}),
         ReceiptShapes::Quadrangle({50, 0}, {100, 0}, {100, 51}, {50, 51})},
        // One corner outside, no whole side: unchanged.
        {ReceiptShapes::Quadrangle({50, 50}, {120, 50}, {90, 90}, {50, 90}),
         ReceiptShapes::Quadrangle({50, 50}, {120, 50}, {90, 90}, {50, 90})},
        // Wholly inside.
        {ReceiptShapes::Quadrangle({10, 10}, {90, 10}, {90, 90}, {10, 90}),
         ReceiptShapes::Quadrangle({10, 10}, {90, 10}, {90, 90}, {10, 90})},
        // Wholly outside: nothing inside to take the box of.
        {ReceiptShapes::Quadrangle({200, 200}, {300, 200}, {300, 300}, {200, 300}),
         ReceiptShapes::Quadrangle({200, 200}, {300, 200}, {300, 300}, {200, 300})},
    };
    for (const Case& c : cases) {
        CReceiptQuadrangle q = c.in;
        Image::ClipQuadrangleToRect(q, rect);
        EXPECT_EQ(q, c.out) << c.in.Corners[0].x << "," << c.in.Corners[0].y;
    }

    // A turned receipt whose left side is outside: the result keeps its orientation, covers the
    // inside part and is smaller than the receipt (the turned box of the inside part may reach
    // out of the rectangle by up to its height times sin 15 degrees).
    const std::vector<ReceiptShapes::CCorner> turned = ReceiptShapes::TurnedRectangle(20, 50, 80, 60, 15);
    CReceiptQuadrangle q;
    for (int k = 0; k < 4; ++k) {
        q.Corners[k] = CPoint(static_cast<int>(std::lround(turned[k].x)), static_cast<int>(std::lround(turned[k].y)));
    }
    const CReceiptQuadrangle original = q;
    Image::ClipQuadrangleToRect(q, rect);
    ASSERT_NE(q, original);
    const double before =
        std::atan2(original.Corners[1].y - original.Corners[0].y, original.Corners[1].x - original.Corners[0].x);
    const double after = std::atan2(q.Corners[1].y - q.Corners[0].y, q.Corners[1].x - q.Corners[0].x);
    EXPECT_NEAR(after, before, 0.03);
    for (const CPoint& p : q.Corners) {
        EXPECT_GE(p.x, -17);
    }
    EXPECT_LT(ReceiptShapes::PolygonRegion(q.Corners, 4)->GetArea(),
              ReceiptShapes::PolygonRegion(original.Corners, 4)->GetArea());
    Vtrl::CPtr<Image::IRegion> inside = ReceiptShapes::PolygonRegion(original.Corners, 4);
    inside->IntersectRect(rect);
    Vtrl::CPtr<Image::IRegion> covered = inside->Duplicate();
    covered->Intersect(*ReceiptShapes::PolygonRegion(q.Corners, 4));
    EXPECT_GT(covered->GetArea(), 0.97 * inside->GetArea());
}

TEST(ReceiptsProblemSolver, InflationFollowsTheCornerOrder)
{
    struct Case {
        CReceiptQuadrangle in, out;
    };
    const Case cases[] = {
        // Clockwise on the screen: every side moves out by 2.
        {ReceiptShapes::Quadrangle({10, 10}, {50, 10}, {50, 30}, {10, 30}),
         ReceiptShapes::Quadrangle({8, 8}, {52, 8}, {52, 32}, {8, 32})},
        // Counter-clockwise: every side moves in by 2.
        {ReceiptShapes::Quadrangle({10, 10}, {10, 30}, {50, 30}, {50, 10}),
         ReceiptShapes::Quadrangle({12, 12}, {12, 28}, {48, 28}, {48, 12})},
        // Two equal consecutive corners: untouched.
        {ReceiptShapes::Quadrangle({10, 10}, {10, 10}, {50, 30}, {10, 30}),
         ReceiptShapes::Quadrangle({10, 10}, {10, 10}, {50, 30}, {10, 30})},
    };
    for (const Case& c : cases) {
        CReceiptQuadrangle q = c.in;
        Image::InflateQuadrangle(q, 2.0);
        EXPECT_EQ(q, c.out) << c.in.Corners[1].x;
    }
    // A square turned by 45 degrees: the diagonal shifts of 2 sqrt(2) round to 3.
    CReceiptQuadrangle diamond = ReceiptShapes::Quadrangle({50, 0}, {100, 50}, {50, 100}, {0, 50});
    Image::InflateQuadrangle(diamond, 2.0);
    EXPECT_EQ(diamond, ReceiptShapes::Quadrangle({50, -3}, {103, 50}, {50, 103}, {-3, 50}));
}

TEST(ReceiptsProblemSolver, SameComponentSameQuadranglesInEveryThread)
{
    const std::vector<std::vector<ReceiptShapes::CCorner>> receipts{
        ReceiptShapes::TurnedRectangle(150, 220, 150, 320, 5), ReceiptShapes::TurnedRectangle(318, 260, 180, 260, -8),
        ReceiptShapes::TurnedRectangle(380, 430, 200, 90, 2)};
    const CSolved first = SolveDrawn(receipts);
    EXPECT_EQ(SolveDrawn(receipts).Quadrangles, first.Quadrangles);
    std::vector<CSolved> results(4);
    std::vector<std::thread> threads;
    for (CSolved& result : results) {
        threads.emplace_back([&result, &receipts] { result = SolveDrawn(receipts); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const CSolved& result : results) {
        EXPECT_EQ(result.Accepted, first.Accepted);
        EXPECT_EQ(result.Quadrangles, first.Quadrangles);
    }
}

TEST(ReceiptsProblemSolver, BrokenRequirementsAreInternalErrors)
{
    CReceiptsProblemSolver solver;
    Vtrl::CArray<CReceiptQuadrangle> out;
    Vtrl::CArray<CPoint> outline;
    EXPECT_TRUE(TestSupport::RaisesInternalError(
        [&] { solver.Solve(outline, ReceiptShapes::PolygonRegion(nullptr, 0), Vtrl::CRect(0, 0, 9, 9), out); }));
    outline.Add(CPoint(1, 1));
    EXPECT_TRUE(
        TestSupport::RaisesInternalError([&] { solver.Solve(outline, nullptr, Vtrl::CRect(0, 0, 9, 9), out); }));
}

} // namespace
