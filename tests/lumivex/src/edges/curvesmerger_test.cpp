// The curves merger: the join test's thresholds, merged points and length, curves left alone, and
// the inputs a merger must take without raising (backward two-point curves, repeated vertices).
#include "edges/curvesmerger.h"

#include <gtest/gtest.h>

#include <cmath>

#include "edges/imagecurve.h"
#include "internalerror.h"

namespace {

using Image::CCurvesMerger;
using Image::CCurvesMergerParams;
using Image::CImageCurve;
using Image::CImageCurvePoint;
using Image::IImageCurve;
using TestSupport::RaisesInternalError;
using Vtrl::CPoint;
using Vtrl::CPtr;

// A horizontal curve along row y from x0 to x1 (step 1), with `vertexCount` vertices spread along it.
CPtr<IImageCurve> Row(int32_t x0, int32_t x1, int32_t y, int32_t vertexCount = 3)
{
    Vtrl::CArray<CImageCurvePoint> points;
    // The sign of the step lets a row run either way, so Row(300, 10, 40) yields a backward curve
    // whose first point is x 300.
    const int32_t step = x1 > x0 ? 1 : -1;
    // The bound lies one step past x1, which puts both ends into the row: 0 to 300 gives 301
    // points and 330 to 600 gives 271.
    for (int32_t x = x0; x != x1 + step; x += step) {
        points.Add(CImageCurvePoint{x, y, 40, 0, 90});
    }
    Vtrl::CArray<CPoint> vertices;
    for (int32_t i = 0; i < vertexCount; ++i) {
        // Multiplying before dividing places the last vertex exactly on x1; Row(0, 300, 50) gets x
        // 0, 150 and 300. The divisor requires a vertexCount of at least 2.
        vertices.Add(CPoint(x0 + (x1 - x0) * i / (vertexCount - 1), y));
    }
    const CPtr<CImageCurve> curve(new CImageCurve());
    // The length is the chord between the ends, one less than the point count, so lengths and
    // point counts of merged rows add up differently.
    curve->Initialize(points, vertices, std::abs(x1 - x0));
    return curve;
}

// Runs a merge with default parameters into a fresh output array. The default width of 1000
// matters to the join test: a tenth of it, 100, is the shortest piece that may join.
Vtrl::CObjectArray<IImageCurve> Merge(std::vector<CPtr<IImageCurve>> curves, Vtrl::CSize size = {1000, 800})
{
    Vtrl::CObjectArray<IImageCurve> input;
    for (const CPtr<IImageCurve>& c : curves) {
        input.Add(c);
    }
    CCurvesMerger merger;
    Vtrl::CObjectArray<IImageCurve> merged;
    merger.Merge(input, CPtr<Image::ICurvesMergerParams>(new CCurvesMergerParams()), size, merged);
    return merged;
}

TEST(CurvesMerger, OneCurveComesBackOrientedAndAnEmptyInputTouchesNothing)
{
    const CPtr<IImageCurve> forward = Row(10, 300, 40);
    Vtrl::CObjectArray<IImageCurve> out = Merge({forward});
    ASSERT_EQ(out.GetSize(), 1);
    // Pointer identity is compared: a lone curve already running left to right is handed back as
    // the same object, not as an equal copy.
    EXPECT_EQ(out[0].Get(), forward.Get());
    out = Merge({Row(300, 10, 40)});
    ASSERT_EQ(out.GetSize(), 1);
    EXPECT_EQ(out[0]->GetFirstPoint().X, 10);

    CCurvesMerger merger;
    Vtrl::CObjectArray<IImageCurve> kept;
    // The output starts with one curve so that an untouched array can be told from a cleared one
    // after the merge of an empty input.
    kept.Add(forward);
    merger.Merge(Vtrl::CObjectArray<IImageCurve>(), CPtr<Image::ICurvesMergerParams>(new CCurvesMergerParams()),
                 Vtrl::CSize(100, 100), kept);
    EXPECT_EQ(kept.GetSize(), 1);
    EXPECT_TRUE(RaisesInternalError([&] { merger.Merge(kept, nullptr, Vtrl::CSize(100, 100), kept); }));
}

TEST(CurvesMerger, TwoPiecesOfARowMergeWithSortedPointsAndSummedChords)
{
    // The right-hand piece goes in first, so ascending points in the result must come from the
    // merger's ordering and not from the input's.
    const Vtrl::CObjectArray<IImageCurve> out = Merge({Row(330, 600, 50), Row(0, 300, 50)});
    ASSERT_EQ(out.GetSize(), 1);
    const Vtrl::CArray<CImageCurvePoint>& points = out[0]->GetPoints();
    // The counts add up with nothing filled in for the gap between x 300 and x 330.
    EXPECT_EQ(points.GetSize(), 301 + 271);
    for (int32_t i = 1; i < points.GetSize(); ++i) {
        EXPECT_LE(points[i - 1].X, points[i].X);
    }
    // The gap of 30 pixels is left out of the length as well: 570, although the merged row spans
    // 600.
    EXPECT_DOUBLE_EQ(out[0]->GetLength(), 300.0 + 270.0);
    EXPECT_FALSE(out[0]->IsDefault());
    EXPECT_EQ(out[0]->GetPositiveSideColor(), -1);
}

TEST(CurvesMerger, JoinThresholds)
{
    struct CCase {
        int32_t secondX0;
        int32_t secondX1;
        int32_t secondY;
        int32_t vertices;
        bool joined;
    };
    // The first curve: x 0 .. 300 on row 50.
    const CCase cases[] = {
        {330, 600, 56, 3, true},  // 6 pixels apart
        {330, 600, 57, 3, false}, // 7 pixels apart
        {200, 320, 50, 3, false}, // ends only 20 beyond the first one's end
        {200, 321, 50, 3, true},  // 21 beyond
        {330, 600, 50, 2, false}, // two vertices
        {330, 390, 50, 3, false}, // shorter than a tenth of the width
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.secondX0 << ".." << c.secondX1 << " y " << c.secondY);
        // The first row keeps its three vertices and length 300, so the outcome of a case depends
        // on the second row alone.
        const Vtrl::CObjectArray<IImageCurve> out =
            Merge({Row(0, 300, 50), Row(c.secondX0, c.secondX1, c.secondY, c.vertices)});
        EXPECT_EQ(out.GetSize(), c.joined ? 1 : 2);
    }
}

TEST(CurvesMerger, TakesBackwardTwoPointCurvesAndPiecesWithoutExtent)
{
    // A host's two-point curve running backwards: oriented without the reversal's check.
    const CPtr<CImageCurve> backward(new CImageCurve());
    Vtrl::CArray<CImageCurvePoint> points;
    points.Add(CImageCurvePoint{400, 20, 30, 0, 0});
    points.Add(CImageCurvePoint{100, 20, 30, 0, 0});
    Vtrl::CArray<CPoint> vertices;
    vertices.Add(CPoint(400, 20));
    vertices.Add(CPoint(100, 20));
    backward->Initialize(points, vertices, 300);
    Vtrl::CObjectArray<IImageCurve> out = Merge({CPtr<IImageCurve>(backward), Row(0, 90, 20)});
    // Nothing joins here, as the thresholds above predict: the backward curve has just two
    // vertices, and the other row is 90 long where 100 is needed.
    ASSERT_EQ(out.GetSize(), 2);
    // Merged curves merged again: their shared breakpoints repeat vertices.
    const Vtrl::CObjectArray<IImageCurve> once = Merge({Row(0, 300, 50), Row(330, 600, 51), Row(640, 900, 52)});
    ASSERT_EQ(once.GetSize(), 1);
    // The third row overlaps the merged curve along x 0 to 600, four rows below its start. The
    // number of resulting curves is left open; the checks below ask for usable curves, with two
    // points or more and a positive length.
    const Vtrl::CObjectArray<IImageCurve> twice = Merge({once[0], Row(930, 990, 52), Row(0, 600, 54)});
    EXPECT_GE(twice.GetSize(), 1);
    for (int32_t i = 0; i < twice.GetSize(); ++i) {
        EXPECT_GE(twice[i]->GetPointsCount(), 2);
        EXPECT_GT(twice[i]->GetLength(), 0);
    }
}

TEST(CurvesMerger, RefusesDefaultAndMixedCurves)
{
    // The two-point factory marks its curve as default, and that flag is what the merger refuses.
    const CPtr<IImageCurve> border = Image::CreateTwoPointImageCurve(CPoint(0, 0), CPoint(500, 0));
    EXPECT_TRUE(RaisesInternalError([&] { Merge({border}); }));
    // Transposing turns the horizontal row into a vertical curve, so the input mixes both
    // directions.
    const CPtr<IImageCurve> vertical = Row(0, 300, 50)->CreateTransposed();
    EXPECT_TRUE(RaisesInternalError([&] { Merge({Row(0, 300, 50), vertical}); }));
}

} // namespace
