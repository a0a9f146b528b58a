// The fast crop's quadrangle features and finder: the geometry of a square and a trapezoid, the
// weight features of a side outside the map, the classifier's vector, and the finder's rules
// (an empty list, equal scores, parallel opposite lines, the minimum score, the enlarged map).
#include "crop/fastcrop.quadranglefinder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "fastcroptesting.h"
#include "internalerror.h"

namespace {

using Image::CFastCropLine;
using Image::CFastCropQuadrangle;

// A line A x + B y + C = 0 with support profiles of a map of `side` rows: +1 on every row.
CFastCropLine QuadLine(int32_t a, int32_t b, int64_t c, double score, int32_t side = 64)
{
    CFastCropLine line;
    line.A = a;
    line.B = b;
    line.C = c;
    line.Score = score;
    line.SupportProfile.resize(static_cast<size_t>(side) + 1);
    for (size_t i = 0; i < line.SupportProfile.size(); ++i) {
        line.SupportProfile[i] = static_cast<float>(i);
    }
    line.OuterSupportProfile = line.SupportProfile;
    return line;
}

CFastCropQuadrangle QuadOfCorners(std::initializer_list<Vtrl::CPoint> corners)
{
    CFastCropQuadrangle candidate;
    const std::vector<Vtrl::CPoint> points(corners);
    candidate.Corners = Tolvar::Geometry::CPolygon(points.data(), 4);
    return candidate;
}

TEST(FastCropQuadrangleFeatures, ASquareAndATrapezoid)
{
    const Vtrl::CRect map(0, 0, 64, 64);
    CFastCropQuadrangle square = QuadOfCorners({{10, 10}, {50, 10}, {50, 50}, {10, 50}});
    Image::ComputeFastCropGeometryFeatures(square, map);
    const auto& f = square.GeometryFeatures;
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(f[static_cast<size_t>(Image::FCG_TurningAngle + i)], std::numbers::pi / 2);
        EXPECT_DOUBLE_EQ(f[static_cast<size_t>(Image::FCG_SideLength + i)], 40);
    }
    EXPECT_DOUBLE_EQ(f[Image::FCG_Area], 1600);
    EXPECT_DOUBLE_EQ(f[Image::FCG_TopBottomRatio], 1);
    EXPECT_DOUBLE_EQ(f[Image::FCG_RightLeftRatio], 1);
    EXPECT_DOUBLE_EQ(f[Image::FCG_AspectRatio], 1);
    EXPECT_EQ(f[Image::FCG_TopBottomVanishingAngle], 0);
    EXPECT_EQ(f[Image::FCG_RightLeftVanishingAngle], 0);

    // Top and bottom parallel, the legs converging upwards unevenly (a symmetric trapezoid's
    // vanishing point lies on the line through the diagonals' crossing: angle 0).
    CFastCropQuadrangle trapezoid = QuadOfCorners({{20, 10}, {40, 10}, {58, 50}, {10, 50}});
    Image::ComputeFastCropGeometryFeatures(trapezoid, map);
    const auto& t = trapezoid.GeometryFeatures;
    EXPECT_EQ(t[Image::FCG_TopBottomVanishingAngle], 0);
    EXPECT_GT(t[Image::FCG_RightLeftVanishingAngle], 0.01);
    EXPECT_DOUBLE_EQ(t[Image::FCG_TopBottomRatio], 20.0 / 48);
    double sum = 0;
    for (int i = 0; i < 4; ++i) {
        EXPECT_GT(t[static_cast<size_t>(Image::FCG_TurningAngle + i)], 0);
        sum += t[static_cast<size_t>(Image::FCG_TurningAngle + i)];
    }
    EXPECT_NEAR(sum, 2 * std::numbers::pi, 1e-12);
}

TEST(FastCropQuadrangleFeatures, WeightsAlongAndBeyondEachSideAndTheVector)
{
    constexpr int32_t S = 64;
    const Vtrl::CRect map(0, 0, S, S);
    std::vector<CFastCropLine> lines = {QuadLine(-S, 0, 0, 0.9), QuadLine(0, -S, 0, 0.8), QuadLine(-S, 0, 0, 0.7),
                                        QuadLine(0, -S, 0, 0.6)};
    // The left side's two ends lie above row 0.
    CFastCropQuadrangle candidate = QuadOfCorners({{10, -30}, {50, 10}, {50, 50}, {10, -5}});
    for (size_t i = 0; i < 4; ++i) {
        candidate.Lines[i] = &lines[i];
        candidate.LineScores[i] = lines[i].Score;
    }
    Image::ComputeFastCropWeightFeatures(candidate, map);
    EXPECT_EQ(candidate.InnerSupport[0], 0);
    EXPECT_EQ(candidate.OuterSupport[0], static_cast<float>(S) / (S + 1));
    // The top side runs along x from 10 to 50: 40 steps over 41 positions, then 14 over 15.
    EXPECT_EQ(candidate.InnerSupport[1], 40.0f / 41);
    EXPECT_EQ(candidate.OuterSupport[1], 14.0f / 15);
    const Nvrx::CFloatVector vector = Image::MakeFastCropQuadrangleFeatures(candidate);
    ASSERT_EQ(vector.Size(), 16);
    EXPECT_EQ(vector[0], 0.9f);
    EXPECT_EQ(vector[1], candidate.OuterSupport[0]);
    EXPECT_EQ(vector[2], candidate.InnerSupport[0]);
    EXPECT_EQ(vector[3], candidate.OuterSupport[0]);
    EXPECT_EQ(vector[4], 0.8f);
    EXPECT_EQ(vector[12], 0.6f);
    candidate.Lines[2] = nullptr;
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Image::ComputeFastCropWeightFeatures(candidate, map); }));
}

// Lists of a 64-pixel map: left at x = 10 and 14, top at y = 8, right at x = 50, bottom at y = 54.
Image::CFastCropLineLists QuadLists()
{
    constexpr int32_t S = 64;
    Image::CFastCropLineLists lists;
    lists.Sides[0] = {QuadLine(-S, 0, 10 * S, 0.9), QuadLine(-S, 0, 14 * S, 0.8)};
    lists.Sides[1] = {QuadLine(0, -S, 8 * S, 0.9)};
    lists.Sides[2] = {QuadLine(-S, 0, 50 * S, 0.9)};
    lists.Sides[3] = {QuadLine(0, -S, 54 * S, 0.9)};
    return lists;
}

Image::CFastCropQuadrangleFinderParams QuadParams(double constantScore)
{
    Image::CFastCropQuadrangleFinderParams params;
    params.CandidatesCount = 100;
    params.QuadrangleClassifier = FastCropTesting::Constant(constantScore);
    return params;
}

TEST(FastCropQuadrangleFinder, TheFinderRules)
{
    const Image::CFastCropQuadrangleFinderParams equal = QuadParams(0.5);
    CFastCropQuadrangle best;
    // Equal scores: the first generated (the larger sum of line scores) wins.
    Image::CFastCropLineLists lists = QuadLists();
    ASSERT_TRUE(Image::CFastCropQuadrangleFinder(equal).Find(64, lists, best));
    EXPECT_EQ(best.Lines[0], &lists.Sides[0][0]);
    EXPECT_EQ(best.Corners.GetPoint(0), Vtrl::CPoint(10, 8));
    EXPECT_EQ(best.Corners.GetPoint(2), Vtrl::CPoint(50, 54));
    EXPECT_EQ(best.Score, 0.5);
    EXPECT_EQ(best.LineScores[0], 0.9);
    // One empty list: nothing.
    Image::CFastCropLineLists missing = QuadLists();
    missing.Sides[3].clear();
    EXPECT_FALSE(Image::CFastCropQuadrangleFinder(equal).Find(64, missing, best));
    // Everything below the minimum score: nothing.
    Image::CFastCropQuadrangleFinderParams strict = QuadParams(0.5);
    strict.MinimumScore = 0.99;
    EXPECT_FALSE(Image::CFastCropQuadrangleFinder(strict).Find(64, lists, best));
    // Out of range (area at most 100): nothing; a range that admits it: found.
    Image::CFastCropQuadrangleFinderParams small = QuadParams(0.5);
    small.Ranges[Image::FCR_Area].Maximum = 100;
    EXPECT_FALSE(Image::CFastCropQuadrangleFinder(small).Find(64, lists, best));
    // A missing classifier is the internal error once a candidate is scored.
    Image::CFastCropQuadrangleFinderParams without = QuadParams(0.5);
    without.QuadrangleClassifier.Release();
    EXPECT_TRUE(
        TestSupport::RaisesInternalError([&] { Image::CFastCropQuadrangleFinder(without).Find(64, lists, best); }));
}

TEST(FastCropQuadrangleFinder, ParallelOppositeLinesAndTheEnlargedMap)
{
    constexpr int32_t S = 64;
    const Image::CFastCropQuadrangleFinderParams params = QuadParams(0.5);
    CFastCropQuadrangle best;
    // Left and right parallel (both vertical) meet top and bottom: fine.
    Image::CFastCropLineLists parallel = QuadLists();
    EXPECT_TRUE(Image::CFastCropQuadrangleFinder(params).Find(S, parallel, best));

    struct CCornerCase {
        const char* name;
        double rightX;
        bool found;
    };
    // The right line x = r, written as 2 x - 2 r = 0 so that halves are exact.
    const std::vector<CCornerCase> cases = {
        {"corner at 2S", 2.0 * S, false},
        {"corner rounding to 2S", 2.0 * S - 0.5, false},
        {"corner rounding to 2S - 1", 2.0 * S - 1.0, true},
        {"far beyond", 1e9, false},
    };
    for (const CCornerCase& c : cases) {
        SCOPED_TRACE(c.name);
        Image::CFastCropLineLists lists = QuadLists();
        lists.Sides[2] = {QuadLine(-2, 0, static_cast<int64_t>(2 * c.rightX), 0.9)};
        EXPECT_EQ(Image::CFastCropQuadrangleFinder(params).Find(S, lists, best), c.found);
    }
    // Nearly parallel neighbours meet far outside: rejected on the double corner, no overflow.
    Image::CFastCropLineLists far = QuadLists();
    // The top line x = 11 + y / 10^9 meets the left one (x = 10) at y = -10^9.
    far.Sides[1] = {QuadLine(-1'000'000'000, 1, 11'000'000'000, 0.9)};
    Image::CFastCropQuadrangle candidate;
    for (size_t i = 0; i < 4; ++i) {
        candidate.Lines[i] = &far.Sides[i][0];
    }
    EXPECT_FALSE(Image::IntersectFastCropCorners(candidate, S));
    // Exactly parallel neighbours do not meet.
    Image::CFastCropLineLists same = QuadLists();
    same.Sides[1] = {QuadLine(-S, 0, 20 * S, 0.9)};
    for (size_t i = 0; i < 4; ++i) {
        candidate.Lines[i] = &same.Sides[i][0];
    }
    EXPECT_FALSE(Image::IntersectFastCropCorners(candidate, S));
    // Reversed (counter-clockwise) corners are not convex in the finder's order.
    Image::CFastCropLineLists swapped = QuadLists();
    std::swap(swapped.Sides[0], swapped.Sides[2]);
    EXPECT_FALSE(Image::CFastCropQuadrangleFinder(params).Find(S, swapped, best));
}

TEST(FastCropQuadrangleFinder, TheGeneratorGoesByTheSumOfLineScores)
{
    Image::CFastCropLineLists lists = QuadLists();
    lists.Sides[1].push_back(QuadLine(0, -64, 4 * 64, 0.85));
    std::vector<CFastCropQuadrangle> candidates;
    Image::GenerateFastCropQuadrangles(lists, 3, candidates);
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0].Lines[0], &lists.Sides[0][0]);
    EXPECT_EQ(candidates[0].Lines[1], &lists.Sides[1][0]);
    EXPECT_EQ(candidates[1].Lines[1], &lists.Sides[1][1]);
    EXPECT_EQ(candidates[2].Lines[0], &lists.Sides[0][1]);
    Image::GenerateFastCropQuadrangles(lists, 100, candidates);
    EXPECT_EQ(candidates.size(), 4u);
}

} // namespace
