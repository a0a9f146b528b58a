// Tests of the candidate receipt rectangles: edge pairing at its limits, the unextended and the
// extended quadrangle, the duplicates, and drawn components through the region simplifier.
#include "passports/receiptsrectsgenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "internalerror.h"
#include "passports/regionsimplifier.h"
#include "receiptshapes.h"

namespace {

using Image::CReceiptQuadrangle;
using Image::CReceiptsRectsGenerator;
using ReceiptShapes::CMask;
using ReceiptShapes::Quadrangle;
using Tolvar::Geometry::CFLine;
using Vtrl::CPoint;

Vtrl::CArray<CPoint> GeneratorPoints(const std::vector<CPoint>& points)
{
    Vtrl::CArray<CPoint> out;
    for (const CPoint& p : points) {
        out.Add(p);
    }
    return out;
}

Vtrl::CPtr<Image::IRegion> GeneratorPolygonRegion(const std::vector<CPoint>& points)
{
    return ReceiptShapes::PolygonRegion(points.data(), static_cast<int>(points.size()));
}

// The generator prepared on an outline whose component is the outline's own polygon.
CReceiptsRectsGenerator PreparedOn(const std::vector<CPoint>& outline, const Vtrl::CRect& working = {0, 0, 2000, 2000})
{
    CReceiptsRectsGenerator generator;
    const Vtrl::CPtr<Image::IRegion> region = GeneratorPolygonRegion(outline);
    generator.Prepare(GeneratorPoints(outline), region, region, working);
    return generator;
}

std::vector<CReceiptQuadrangle> Generate(const std::vector<CPoint>& outline,
                                         const Vtrl::CPtr<Image::IRegion>& component, const Vtrl::CRect& working)
{
    CReceiptsRectsGenerator generator;
    Vtrl::CArray<CReceiptQuadrangle> out;
    generator.GenerateRects(GeneratorPoints(outline), GeneratorPolygonRegion(outline), component, working, out);
    return std::vector<CReceiptQuadrangle>(out.begin(), out.end());
}

TEST(ReceiptsRectsGenerator, TooFewPointsAndDistanceLimits)
{
    const Vtrl::CRect working(0, 0, 2000, 2000);
    // One point, and two points whose edges are anti-parallel at the distance 0.
    for (const std::vector<CPoint>& outline :
         {std::vector<CPoint>{{10, 10}}, std::vector<CPoint>{{10, 10}, {400, 10}}}) {
        const Vtrl::CPtr<Image::IRegion> region = GeneratorPolygonRegion(outline);
        EXPECT_TRUE(Generate(outline, region, working).empty()) << outline.size();
    }

    // The opposite sides of a w x h rectangle are paired when 50 < distance < 1000.
    struct Case {
        int width, height;
        bool horizontalPair, verticalPair;
    };
    const Case cases[] = {
        {1000, 50, false, false},
        {999, 51, true, true},
        {1001, 49, false, false},
        {200, 100, true, true},
    };
    for (const Case& c : cases) {
        const std::vector<CPoint> rectangle{{0, 0}, {c.width, 0}, {c.width, c.height}, {0, c.height}};
        const CReceiptsRectsGenerator generator = PreparedOn(rectangle);
        EXPECT_EQ(generator.IsOpposingEdgePair(0, 2), c.horizontalPair) << c.width << " x " << c.height;
        EXPECT_EQ(generator.IsOpposingEdgePair(1, 3), c.verticalPair) << c.width << " x " << c.height;
        EXPECT_FALSE(generator.IsOpposingEdgePair(0, 1));
    }
}

// The deviation from anti-parallel of edges (1000, 0) and (-1000, h), and their pixel tolerances,
// computed apart from the generator.
double GeneratorDeviationDegrees(int h)
{
    return std::atan2(std::abs(h), 1000) * 180 / std::numbers::pi;
}

double GeneratorPixelTolerance(int dx, int dy)
{
    const double s = std::min(std::abs(dx), std::abs(dy));
    const double l = std::max(std::abs(dx), std::abs(dy));
    return std::abs(std::atan(s / l) - std::atan((s - 1) / l)) * 180 / std::numbers::pi;
}

TEST(ReceiptsRectsGenerator, AntiParallelWithinTheToleranceAndPixels)
{
    for (int h : {-54, -30, 30, 54}) {
        // Edge 0 runs (1000, 0), edge 2 runs (-1000, h), 300 pixels below.
        const std::vector<CPoint> outline{{0, 0}, {1000, 0}, {1000, 300}, {0, 300 + h}};
        const double limit =
            GeneratorDeviationDegrees(h) - GeneratorPixelTolerance(1000, 0) - GeneratorPixelTolerance(1000, h);
        CReceiptsRectsGenerator generator = PreparedOn(outline);
        // The default 3 degrees: the edges turned by 54 pixels still pair, by 55 no longer.
        EXPECT_TRUE(generator.IsOpposingEdgePair(0, 2)) << h;
        generator.AngleTolerance = limit + 1e-9;
        EXPECT_TRUE(generator.IsOpposingEdgePair(0, 2)) << h;
        generator.AngleTolerance = limit - 0.01;
        EXPECT_FALSE(generator.IsOpposingEdgePair(0, 2)) << h;
    }
    for (int h : {-55, 55}) {
        const std::vector<CPoint> outline{{0, 0}, {1000, 0}, {1000, 300}, {0, 300 + h}};
        EXPECT_FALSE(PreparedOn(outline).IsOpposingEdgePair(0, 2)) << h;
    }
    // Edges running the same way are no pair, however far apart.
    const std::vector<CPoint> zigzag{{0, 0}, {500, 0}, {0, 300}, {500, 300}};
    EXPECT_FALSE(PreparedOn(zigzag).IsOpposingEdgePair(0, 2));
}

TEST(ReceiptsRectsGenerator, QuadrangleCornerOrderAndExactRectangle)
{
    // A clean rectangle: its own quadrangle, corners side 1 x end 2 first.
    const std::vector<CPoint> rectangle{{100, 50}, {500, 50}, {500, 250}, {100, 250}};
    const std::vector<CReceiptQuadrangle> candidates =
        Generate(rectangle, GeneratorPolygonRegion(rectangle), Vtrl::CRect(0, 0, 800, 800));
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0], Quadrangle({500, 50}, {500, 250}, {100, 250}, {100, 50}));
}

TEST(ReceiptsRectsGenerator, CoreInsideGivesTheUnextendedQuadrangle)
{
    // A parallelogram: the rectangle through the outer ends of its long sides has 11 % outside
    // the outline, its middle 80 % only the tips of two triangles.
    const std::vector<CPoint> parallelogram{{0, 0}, {400, 0}, {450, 100}, {50, 100}};
    CReceiptsRectsGenerator generator = PreparedOn(parallelogram);
    CReceiptQuadrangle candidate;
    Rgn::CRegion region;
    ASSERT_TRUE(generator.BuildRectForEdgePair(0, 2, candidate, region));
    EXPECT_EQ(candidate, Quadrangle({450, 0}, {450, 100}, {0, 100}, {0, 0}));

    CFLine sideI, sideJ, end1, end2;
    generator.BuildBoundingLines(0, 2, sideI, sideJ, end1, end2);
    EXPECT_TRUE(generator.IsCoreInsideOutline(sideI, sideJ, end1, end2));

    // Two squares joined by a thin neck: the core is mostly outside, and the pair gives nothing.
    const std::vector<CPoint> dumbbell{{0, 0},     {100, 0},   {100, 45}, {300, 45}, {300, 0},   {400, 0},
                                       {400, 100}, {300, 100}, {300, 55}, {100, 55}, {100, 100}, {0, 100}};
    CReceiptsRectsGenerator narrow = PreparedOn(dumbbell);
    const CFLine top(CFPoint(0, 0), CFPoint(400, 0));
    const CFLine bottom(CFPoint(400, 100), CFPoint(0, 100));
    EXPECT_FALSE(narrow.IsCoreInsideOutline(top, bottom, CFLine(1, 0, 0), CFLine(1, 0, -400)));
    EXPECT_TRUE(PreparedOn({{0, 0}, {400, 0}, {400, 100}, {0, 100}})
                    .IsCoreInsideOutline(top, bottom, CFLine(1, 0, 0), CFLine(1, 0, -400)));
}

TEST(ReceiptsRectsGenerator, EndLineExtensionStopsAtTheLastPassingStrip)
{
    // Edge 0 runs along y = 0 up to x = 100; the outline goes on to x = 160 and back along y = 100.
    const std::vector<CPoint> outline{{0, 0}, {100, 0}, {120, 0}, {140, 0}, {160, 0}, {160, 100}, {0, 100}};
    const Vtrl::CRect working(0, 0, 400, 400);
    const CFLine sideI(CFPoint(0, 0), CFPoint(100, 0));
    const CFLine sideJ(CFPoint(160, 100), CFPoint(0, 100));
    // x = 100, beyond where x > 100.
    const CFLine end(1, 0, -100);
    const auto extend = [&](const CMask& component, const std::vector<CPoint>& outlinePolygon, int64_t allowed) {
        CReceiptsRectsGenerator generator;
        generator.Prepare(GeneratorPoints(outline), GeneratorPolygonRegion(outlinePolygon),
                          ReceiptShapes::RegionOf(component), working);
        const CFLine extended = generator.ExtendEndLine(sideI, sideJ, end, 1, 0, 5, allowed);
        EXPECT_EQ(extended.a, 1);
        EXPECT_EQ(extended.b, 0);
        return -extended.c;
    };
    CMask whole(400, 400);
    ReceiptShapes::FillConvex(whole, {{0, 0}, {160, 0}, {160, 100}, {0, 100}});
    // Stop points at x = 100, 120, 140 and 160: all pass.
    EXPECT_EQ(extend(whole, outline, 0), 160);

    // A hole of 11 x 101 pixels at x = 125..135: the strip to 140 fails, so does every farther one.
    CMask holed = whole;
    ReceiptShapes::FillConvex(holed, {{125, 0}, {135, 0}, {135, 100}, {125, 100}}, false);
    EXPECT_EQ(extend(holed, outline, 1110), 120);
    EXPECT_EQ(extend(holed, outline, 1111), 160);

    // The component lacks the column x = 100 itself: the first strip fails against it, and the
    // outline decides (its polygon, or a smaller one that fails there too).
    CMask cut = whole;
    ReceiptShapes::FillConvex(cut, {{100, 0}, {100, 0}, {100, 100}, {100, 100}}, false);
    EXPECT_EQ(extend(cut, outline, 50), 160);
    EXPECT_EQ(extend(cut, {{0, 0}, {99, 0}, {99, 100}, {0, 100}}, 50), 100);

    // No stop point beyond the line: the line itself.
    CReceiptsRectsGenerator generator;
    const std::vector<CPoint> box{{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    generator.Prepare(GeneratorPoints(box), GeneratorPolygonRegion(box), GeneratorPolygonRegion(box), working);
    const CFLine far(1, 0, -300);
    EXPECT_EQ(generator.ExtendEndLine(sideI, CFLine(CFPoint(100, 100), CFPoint(0, 100)), far, 1, 0, 2, 0).c, -300);
}

TEST(ReceiptsRectsGenerator, DuplicatesKeepTheEarlierCandidate)
{
    CReceiptsRectsGenerator generator =
        PreparedOn({{0, 0}, {400, 0}, {400, 400}, {0, 400}}, Vtrl::CRect(0, 0, 300, 300));
    const auto box = [](int left, int top, int right, int bottom) {
        return Quadrangle({right, top}, {right, bottom}, {left, bottom}, {left, top});
    };
    // IoU with the first: 0.9801 (one pixel off on a 100 x 100), 0.9606 (two pixels off), and a
    // box reaching out of the working rectangle that is the first once clipped.
    const CReceiptQuadrangle first = box(10, 10, 109, 109);
    const CReceiptQuadrangle shifted = box(11, 10, 110, 109);
    const CReceiptQuadrangle apart = box(12, 10, 111, 109);
    const CReceiptQuadrangle clipped = box(200, 200, 400, 400);
    const CReceiptQuadrangle inside = box(200, 200, 299, 299);
    Vtrl::CArray<CReceiptQuadrangle> candidates;
    Vtrl::CArray<Rgn::CRegion> regions;
    for (const CReceiptQuadrangle& q : {first, shifted, apart, clipped, inside}) {
        candidates.Add(q);
        regions.Add(Image::CreateQuadrangleRegion(q));
    }
    generator.RemoveDuplicateRects(candidates, regions);
    const std::vector<CReceiptQuadrangle> kept(candidates.begin(), candidates.end());
    EXPECT_EQ(kept, (std::vector<CReceiptQuadrangle>{first, apart, clipped}));
    EXPECT_EQ(regions.GetSize(), 3);

    EXPECT_DOUBLE_EQ(Image::GetRegionsOverlap(Rgn::CRegion(), Rgn::CRegion()), 0);
    EXPECT_DOUBLE_EQ(
        Image::GetRegionsOverlap(Rgn::CRegion(Vtrl::CRect(0, 0, 10, 10)), Rgn::CRegion(Vtrl::CRect(5, 0, 15, 10))),
        50.0 / 150.0);
}

TEST(ReceiptsRectsGenerator, CandidatesAlreadyInTheOutputStay)
{
    const std::vector<CPoint> rectangle{{100, 50}, {500, 50}, {500, 250}, {100, 250}};
    const CReceiptQuadrangle own = Quadrangle({500, 50}, {500, 250}, {100, 250}, {100, 50});
    Vtrl::CArray<CReceiptQuadrangle> out;
    out.Add(own);
    CReceiptsRectsGenerator generator;
    generator.GenerateRects(GeneratorPoints(rectangle), GeneratorPolygonRegion(rectangle),
                            GeneratorPolygonRegion(rectangle), Vtrl::CRect(0, 0, 800, 800), out);
    EXPECT_EQ(std::vector<CReceiptQuadrangle>(out.begin(), out.end()), (std::vector<CReceiptQuadrangle>{own, own}));
    // Two pairs gave the same rectangle; the second was a duplicate.
    EXPECT_EQ(generator.GetStatistics().PairsAccepted, 2);
    EXPECT_EQ(generator.GetStatistics().Candidates, 2);
}

TEST(ReceiptsRectsGenerator, BrokenRequirementsAreInternalErrors)
{
    const std::vector<CPoint> rectangle{{100, 50}, {500, 50}, {500, 250}, {100, 250}};
    const Vtrl::CPtr<Image::IRegion> region = GeneratorPolygonRegion(rectangle);
    const Vtrl::CRect working(0, 0, 800, 800);
    const auto raises = [&](const std::vector<CPoint>& outline, const Vtrl::CPtr<Image::IRegion>& a,
                            const Vtrl::CPtr<Image::IRegion>& b) {
        return TestSupport::RaisesInternalErrorIn("receiptsrectsgenerator.cpp", [&] {
            CReceiptsRectsGenerator generator;
            Vtrl::CArray<CReceiptQuadrangle> out;
            generator.GenerateRects(GeneratorPoints(outline), a, b, working, out);
        });
    };
    EXPECT_TRUE(raises(rectangle, nullptr, region));
    EXPECT_TRUE(raises(rectangle, region, nullptr));
    EXPECT_TRUE(raises({}, region, region));
    for (const double bad : {-1.0, std::nan("")}) {
        EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("receiptsrectsgenerator.cpp", [&] {
            CReceiptsRectsGenerator generator;
            generator.AngleTolerance = bad;
            generator.Prepare(GeneratorPoints(rectangle), region, region, working);
        }));
        EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("receiptsrectsgenerator.cpp", [&] {
            CReceiptsRectsGenerator generator;
            generator.OutsideFraction = bad;
            generator.Prepare(GeneratorPoints(rectangle), region, region, working);
        }));
    }

    CReceiptsRectsGenerator generator = PreparedOn(rectangle);
    CReceiptQuadrangle candidate;
    Rgn::CRegion quadrangleRegion;
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(
        "receiptsrectsgenerator.cpp", [&] { generator.BuildRectForEdgePair(2, 0, candidate, quadrangleRegion); }));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(
        "receiptsrectsgenerator.cpp", [&] { generator.BuildRectForEdgePair(1, 4, candidate, quadrangleRegion); }));
}

// A drawn component through the simplifier and the generator: each drawn rectangle must be met by
// a candidate at an intersection over union of at least 0.95 with its pixels.
void CheckDrawnComponent(const char* name, const std::vector<std::vector<ReceiptShapes::CCorner>>& receipts)
{
    CMask component(500, 500);
    for (const auto& receipt : receipts) {
        ReceiptShapes::FillConvex(component, receipt);
    }
    const Vtrl::CPtr<Image::IRegion> componentRegion = ReceiptShapes::RegionOf(component);
    Vtrl::CObjectArray<Image::IRegion> pieces;
    componentRegion->GetConnectedComponents(pieces);
    ASSERT_EQ(pieces.GetSize(), 1) << name;
    Vtrl::CArray<CPoint> outline;
    Image::SimplifyRegionToPolygon(componentRegion.Get(), 1.0, 4.0, 0.005, outline);
    ASSERT_GE(outline.GetSize(), 3) << name;
    const Vtrl::CPtr<Image::IRegion> outlineRegion = ReceiptShapes::PolygonRegion(outline.begin(), outline.GetSize());
    CReceiptsRectsGenerator generator;
    Vtrl::CArray<CReceiptQuadrangle> candidates;
    generator.GenerateRects(outline, outlineRegion, componentRegion, Vtrl::CRect(0, 0, 500, 500), candidates);
    for (size_t r = 0; r < receipts.size(); ++r) {
        CMask drawn(500, 500);
        ReceiptShapes::FillConvex(drawn, receipts[r]);
        double best = 0;
        for (const CReceiptQuadrangle& candidate : candidates) {
            const Vtrl::CPtr<Image::IRegion> region = ReceiptShapes::PolygonRegion(candidate.Corners, 4);
            best = std::max(best, ReceiptShapes::IntersectionOverUnion(*region, drawn));
        }
        EXPECT_GE(best, 0.95) << name << ": receipt " << r << " of " << candidates.GetSize() << " candidates";
    }
}

TEST(ReceiptsRectsGenerator, DrawnComponentsGiveTheirRectangles)
{
    using ReceiptShapes::TurnedRectangle;
    CheckDrawnComponent("turned by 7 degrees", {TurnedRectangle(250, 250, 320, 140, 7)});
    CheckDrawnComponent("two touching",
                        {TurnedRectangle(150, 200, 160, 300, 0), TurnedRectangle(330, 270, 200, 300, 0)});
    CheckDrawnComponent("two touching, turned",
                        {TurnedRectangle(150, 220, 150, 320, 5), TurnedRectangle(318, 260, 180, 260, -8)});
    CheckDrawnComponent("an L of two strips",
                        {TurnedRectangle(220, 100, 360, 90, 0), TurnedRectangle(85, 260, 90, 380, 0)});
}

TEST(ReceiptsRectsGenerator, PaperScrapKeepsAnOutlineAndGivesNothing)
{
    // An octagon of about 30 pixels: every side short, every side's neighbours at right angles.
    CMask scrap(40, 40);
    ReceiptShapes::FillConvex(scrap, {{12, 2}, {24, 2}, {34, 12}, {34, 24}, {24, 34}, {12, 34}, {2, 24}, {2, 12}});
    const Vtrl::CPtr<Image::IRegion> region = ReceiptShapes::RegionOf(scrap);
    Vtrl::CArray<CPoint> outline;
    Image::SimplifyRegionToPolygon(region.Get(), 1.0, 4.0, 0.005, outline);
    ASSERT_GE(outline.GetSize(), 3);
    CReceiptsRectsGenerator generator;
    Vtrl::CArray<CReceiptQuadrangle> out;
    generator.GenerateRects(outline, ReceiptShapes::PolygonRegion(outline.begin(), outline.GetSize()), region,
                            Vtrl::CRect(0, 0, 40, 40), out);
    EXPECT_TRUE(out.IsEmpty());
}

} // namespace
