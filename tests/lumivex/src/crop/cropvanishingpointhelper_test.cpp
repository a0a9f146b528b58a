// The vanishing-line finder and the vanishing-point helper: text pages photographed through known
// homographies (rows across and along the photo, tilted either way) whose true sides deviate by
// under 1° from the fitted point; the dominance rule, pieces of three segments, crossing points of
// lines through one point in both families, the fit's threshold, repeatability; and the helper's
// confidence limit, sides, deviation 0, undefined deviations and ties.
#include "crop/cropvanishingpointhelper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "Image/coordinatesconverterscreator.h"
#include "crop/vanishinglinefinder.h"
#include "internalerror.h"
#include "services.h"
#include "syntheticphoto.h"

namespace {

using Image::CCropEstimatorVanishingPointHelper;
using Image::CCropSideSegments;
using Image::CCropVanishingPoint;
using Image::CSideIndexes;
using TestSupport::RaisesInternalError;
using Tolvar::Geometry::CFLine;
using Tolvar::Geometry::CFSegment;
using Vtrl::CPtr;

// One photo of a text page and its vanishing points.
struct CVanishingPhotoCase {
    const char* name;
    std::array<TestSupport::CPhotoPoint, 4> corners;
    bool horizontal;
};

TEST(VanishingPointHelper, PhotographedPagesFitTheirSides)
{
    TestSupport::LoadModules({TRANSFORMER_MODULE});
    const int32_t w = 1200;
    const int32_t h = 900;
    // Rows converge to the right, to the left; then the page turned a quarter so that its rows run
    // down the photo, converging downward and upward.
    const CVanishingPhotoCase cases[] = {
        {"rows toward the right", {{{150, 100}, {1050, 220}, {1050, 680}, {150, 800}}}, true},
        {"rows toward the left", {{{150, 220}, {1050, 100}, {1050, 800}, {150, 680}}}, true},
        {"rows downward", {{{1000, 100}, {900, 800}, {300, 800}, {200, 100}}}, false},
        {"rows upward", {{{900, 100}, {1000, 800}, {200, 800}, {300, 100}}}, false},
    };
    for (const CVanishingPhotoCase& c : cases) {
        TestSupport::CSyntheticPhotoSpec spec;
        spec.Width = w;
        spec.Height = h;
        spec.Corners = c.corners;
        spec.Seed = 5;
        spec.TextRows = 50;
        // The photo's own top left, top right, bottom right, bottom left, whichever way the page lies.
        std::array<TestSupport::CPhotoPoint, 4> photo = c.corners;
        if (!c.horizontal) {
            photo = {c.corners[3], c.corners[0], c.corners[1], c.corners[2]};
        }
        const CPtr<Image::IImage> image = TestSupport::MakeSyntheticPhoto(spec).CreateImage();
        const std::vector<CCropVanishingPoint> points = CCropEstimatorVanishingPointHelper::FindVanishingPoints(image);
        ASSERT_EQ(points.size(), 1u) << c.name;
        EXPECT_EQ(points[0].Horizontal, c.horizontal) << c.name;
        EXPECT_GT(points[0].Confidence, 0.1) << c.name;
        const int32_t first = c.horizontal ? 1 : 0;
        for (const int32_t side : {first, first + 2}) {
            const TestSupport::CPhotoPoint& a = photo[static_cast<size_t>((side + 3) % 4)];
            const TestSupport::CPhotoPoint& b = photo[static_cast<size_t>(side)];
            const double deviation = CCropEstimatorVanishingPointHelper::GetDeviation(
                points[0], CFLine(CFPoint(a.X, a.Y), CFPoint(b.X, b.Y)), {w, h});
            EXPECT_LT(deviation, 1.0) << c.name << " side " << side;
        }
    }
}

TEST(VanishingLineFinder, DominantDirection)
{
    struct CCase {
        int64_t horizontal;
        int64_t vertical;
        int32_t direction;
    } const cases[] = {{120, 100, 2}, {121, 100, 1}, {100, 120, 2}, {100, 121, 0}, {0, 0, 2}, {1, 0, 1}, {0, 1, 0}};
    for (const CCase& c : cases) {
        EXPECT_EQ(Image::ChooseVanishingDirection(c.horizontal, c.vertical), c.direction)
            << c.horizontal << " / " << c.vertical;
    }
}

// A segment of `count` points from (x, y) rightward, each of strength `strength`.
std::unique_ptr<Image::CImageSegment> VanishingTestSegment(int32_t x, int32_t y, int32_t count, uint8_t strength)
{
    Vtrl::CArray<Image::CImageCurvePoint> points;
    for (int32_t i = 0; i < count; ++i) {
        points.Add(Image::CImageCurvePoint{x + i, y + i / 4, strength, 0, 0});
    }
    auto segment = std::make_unique<Image::CImageSegment>();
    segment->SetPoints(std::move(points));
    return segment;
}

TEST(VanishingLineFinder, PiecesOfThreeSegments)
{
    Image::CSegmentsLines lines;
    lines.push_back(std::make_unique<Image::CSegmentsLine>());
    for (int32_t k = 0; k < 7; ++k) {
        lines[0]->AddLast(VanishingTestSegment(10 * k, 0, 10, static_cast<uint8_t>(k + 1)));
    }
    lines.push_back(std::make_unique<Image::CSegmentsLine>());
    EXPECT_EQ(Image::CountSegmentsLinesPoints(lines), 70);
    // The pieces' ends come back through a stretch by 2.
    const CPtr<Image::ICoordinatesConvertersCreator> creator =
        Vtrl::CreateObject<Image::ICoordinatesConvertersCreator>(Image::CoordinatesConvertersCreatorName);
    const CPtr<Image::ICoordinatesConverter> halve = creator->CreateStretchConverter({200, 200}, {100, 100});
    std::vector<Image::CVanishingLinePiece> pieces;
    Image::CutVanishingLinePieces(lines, *halve, pieces);
    ASSERT_EQ(pieces.size(), 3u);
    // Segments 1-3, 4-6 and 7, weighted by their strength sums.
    const double weights[] = {10 * (1 + 2 + 3), 10 * (4 + 5 + 6), 10 * 7};
    const int32_t starts[] = {0, 30, 60};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(pieces[k].Weight, weights[k]);
        Vtrl::CPoint a(starts[k], 0);
        Vtrl::CPoint b(starts[k] + (k == 2 ? 9 : 29), (k == 2 ? 9 : 9) / 4);
        halve->ConvertPointBack(a, false);
        halve->ConvertPointBack(b, false);
        EXPECT_NEAR(pieces[k].Line.GetValue(CFPoint(a.x, a.y)), 0, 1e-9) << k;
        EXPECT_NEAR(pieces[k].Line.GetValue(CFPoint(b.x, b.y)), 0, 1e-9) << k;
    }
    EXPECT_TRUE(RaisesInternalError([&] { Image::CutVanishingLinePieces(lines, *halve, pieces); }));
}

// Pieces of lines through the point (px, py), one per direction in `angles` (degrees).
std::vector<Image::CVanishingLinePiece> PiecesThrough(double px, double py, std::initializer_list<double> angles)
{
    std::vector<Image::CVanishingLinePiece> pieces;
    for (const double degrees : angles) {
        const double r = degrees * M_PI / 180;
        pieces.push_back({CFLine(CFPoint(px, py), CFPoint(px + 100 * std::cos(r), py + 100 * std::sin(r))), 10});
    }
    return pieces;
}

TEST(VanishingLineFinder, CrossingPointsOfBothFamilies)
{
    const Vtrl::CRect rect(0, 0, 3000, 2000);
    struct CCase {
        const char* name;
        int32_t direction;
        std::vector<Image::CVanishingLinePiece> pieces;
    } const cases[] = {
        {"horizontal family", 1, PiecesThrough(6000, 900, {170, 175, 180, 184, 188})},
        {"vertical family", 0, PiecesThrough(1400, -5000, {80, 85, 90, 95, 100})},
    };
    for (const CCase& c : cases) {
        const Vtrl::CArray<Image::CWeightedPoint> points =
            Image::BuildVanishingCrossingPoints(c.pieces, rect, c.direction);
        ASSERT_EQ(points.GetSize(), 5) << c.name;
        CFLine line;
        const double confidence = Image::FitVanishingCrossingPoints(points, rect, line);
        EXPECT_EQ(confidence, 1) << c.name;
        CFLine again;
        EXPECT_EQ(Image::FitVanishingCrossingPoints(points, rect, again), confidence);
        EXPECT_EQ(again.a, line.a);
        EXPECT_EQ(again.c, line.c);
        // Distinct crossing points on one line: every piece deviates 0 from the point.
        const CCropVanishingPoint point{line.a, line.b, line.c, confidence, c.direction == 1};
        for (const Image::CVanishingLinePiece& piece : c.pieces) {
            EXPECT_NEAR(CCropEstimatorVanishingPointHelper::GetDeviation(point, piece.Line, {3000, 2000}), 0, 1e-6)
                << c.name;
        }
    }
    // A piece parallel to the reference borders gives no point.
    EXPECT_EQ(Image::BuildVanishingCrossingPoints(PiecesThrough(10, 10, {90}), rect, 1).GetSize(), 0);
    EXPECT_EQ(Image::BuildVanishingCrossingPoints(PiecesThrough(10, 10, {0}), rect, 0).GetSize(), 0);
}

TEST(VanishingLineFinder, FitThresholdAndFewPoints)
{
    const Vtrl::CRect rect(0, 0, 3000, 2000);
    // 3000 x 0.012342594776794131 = 37.03: points on u = v, one 37.02 and one 37.04 away from it.
    Vtrl::CArray<Image::CWeightedPoint> points;
    for (int32_t k = 0; k < 20; ++k) {
        points.Add({100.0 * k, 100.0 * k, 1});
    }
    const double s = std::sqrt(0.5);
    points.Add({1000 + 37.02 * s, 1000 - 37.02 * s, 1});
    points.Add({1500 - 37.04 * s, 1500 + 37.04 * s, 1});
    CFLine line;
    EXPECT_DOUBLE_EQ(Image::FitVanishingCrossingPoints(points, rect, line), 21.0 / 22);

    Vtrl::CArray<Image::CWeightedPoint> two;
    two.Add({1, 2, 1});
    two.Add({3, 4, 1});
    EXPECT_EQ(Image::FitVanishingCrossingPoints(two, rect, line), 0);
    EXPECT_EQ(line.a, 1);
    EXPECT_EQ(line.b, 0);
    EXPECT_EQ(line.c, 0);
    // Three points, all equal: no draw gives a line.
    Vtrl::CArray<Image::CWeightedPoint> same;
    for (int k = 0; k < 3; ++k) {
        same.Add({5, 5, 1});
    }
    EXPECT_EQ(Image::FitVanishingCrossingPoints(same, rect, line), std::numeric_limits<double>::lowest());

    const Image::CVanishingLineFinder finder;
    CFLine out;
    double confidence = 1;
    finder.FitVanishingLine(2, out, confidence);
    EXPECT_EQ(confidence, 0);
    EXPECT_TRUE(RaisesInternalError([&] { finder.FitVanishingLine(3, out, confidence); }));
    Image::CVanishingLineFinder unprepared;
    EXPECT_TRUE(RaisesInternalError([&] { unprepared.FindLines(); }));
    EXPECT_TRUE(RaisesInternalError([&] { unprepared.Prepare(nullptr); }));
}

// Per side one candidate segment; the top and bottom through the vanishing point (x0, y0).
CCropSideSegments VanishingTestSegments(double x0, double y0)
{
    CCropSideSegments s;
    s[0].emplace_back(100, 700, 120, 100);
    s[1].emplace_back(x0, y0, 500, 120);
    s[2].emplace_back(900, 100, 880, 700);
    s[3].emplace_back(500, 650, x0, y0);
    s[1].emplace_back(100, 300, 900, 300); // off the family
    return s;
}

TEST(VanishingPointHelper, DeviationTablesAndFeatures)
{
    const Vtrl::CSize size(1000, 800);
    const double x0 = 3000;
    const double y0 = 380;
    // Lines through (x0, y0) cross x = 0 at u and x = W at v with (W - x0) u + x0 v - y0 W = 0.
    const CCropVanishingPoint horizontal{size.cx - x0, x0, -y0 * size.cx, 0.4, true};
    const CPtr<CCropEstimatorVanishingPointHelper> helper(
        new CCropEstimatorVanishingPointHelper(size, {horizontal}, VanishingTestSegments(x0, y0)));
    EXPECT_NEAR(helper->GetDeviationAt(1, 0, 0), 0, 1e-9);
    EXPECT_NEAR(helper->GetDeviationAt(3, 0, 0), 0, 1e-9);
    EXPECT_GT(helper->GetDeviationAt(1, 0, 1), 1);
    EXPECT_EQ(helper->GetDeviationAt(0, 0, 0), 0);
    EXPECT_EQ(helper->GetDeviationAt(2, 0, 0), 0);
    const CSideIndexes offFamily{{0, 1, 0, 0}};
    const Image::CSideVanishingPointFeature first(helper, true);
    const Image::CSideVanishingPointFeature second(helper, false);
    EXPECT_EQ(first.Calculate(offFamily), helper->GetDeviationAt(1, 0, 1));
    EXPECT_EQ(second.Calculate(offFamily), helper->GetDeviationAt(3, 0, 0));
    EXPECT_EQ(Image::CVanishingPointConfidenceFeature(helper).Calculate(offFamily), 0.4);

    // The vertical family: lines through (x0, y0) = (520, -4000) cross y = 0 and y = H.
    const double vx = 520;
    const double vy = -4000;
    CCropSideSegments s;
    s[0].emplace_back(vx, vy, 100, 600);
    s[2].emplace_back(900, 650, vx, vy);
    s[1].emplace_back(100, 100, 900, 100);
    s[3].emplace_back(100, 700, 900, 700);
    const CCropVanishingPoint vertical{size.cy - vy, vy, -vx * size.cy, 0.3, false};
    const CPtr<CCropEstimatorVanishingPointHelper> verticalHelper(
        new CCropEstimatorVanishingPointHelper(size, {vertical}, s));
    EXPECT_NEAR(Image::CSideVanishingPointFeature(verticalHelper, true).Calculate({{0, 0, 0, 0}}), 0, 1e-9);
    EXPECT_NEAR(Image::CSideVanishingPointFeature(verticalHelper, false).Calculate({{0, 0, 0, 0}}), 0, 1e-9);
    EXPECT_EQ(verticalHelper->GetDeviationAt(1, 0, 0), 0);

    // Without a point every feature is -1.
    const CPtr<CCropEstimatorVanishingPointHelper> none(new CCropEstimatorVanishingPointHelper(size, {}, s));
    EXPECT_EQ(none->FindBestVanishingPoint({{0, 0, 0, 0}}), -1);
    EXPECT_EQ(Image::CSideVanishingPointFeature(none, true).Calculate({{0, 0, 0, 0}}), -1);
    EXPECT_EQ(Image::CVanishingPointConfidenceFeature(none).Calculate({{0, 0, 0, 0}}), -1);
    EXPECT_TRUE(RaisesInternalError([&] { none->GetDeviationAt(0, 0, 0); }));
    s[2][0] = CFSegment(3, 3, 3, 3);
    EXPECT_TRUE(RaisesInternalError([&] { CCropEstimatorVanishingPointHelper(size, {vertical}, s); }));
}

TEST(VanishingPointHelper, ConfidenceLimit)
{
    const CFLine line(1, 2, 3);
    struct CCase {
        int32_t direction;
        double confidence;
        size_t count;
    } const cases[] = {
        {1, 0.1, 0},
        {1, std::nextafter(0.1, 1.0), 1},
        {0, 0.5, 1},
        {2, 0, 0},
        {1, std::numeric_limits<double>::lowest(), 0},
    };
    for (const CCase& c : cases) {
        const auto points = CCropEstimatorVanishingPointHelper::MakeVanishingPoints(c.direction, line, c.confidence);
        ASSERT_EQ(points.size(), c.count) << c.confidence;
        if (c.count == 1) {
            EXPECT_EQ(points[0].Horizontal, c.direction == 1);
            EXPECT_EQ(points[0].P, line.a);
            EXPECT_EQ(points[0].R, line.c);
        }
    }
}

TEST(VanishingPointHelper, UndefinedDeviationsAndTies)
{
    const Vtrl::CSize size(1000, 800);
    struct CCase {
        const char* name;
        CCropVanishingPoint point;
        CFLine candidate;
        double deviation;
    } const cases[] = {
        // Q = P with a numerator: an infinite ratio, beta = pi / 2, alpha = atan(0) = 0.
        {"Q = P", {1, 1, 5, 0.5, true}, CFLine(CFPoint(0, 100), CFPoint(10, 100)), 90},
        // Q = P and a zero numerator: 0 / 0.
        {"0 / 0", {1, 1, -200, 0.5, true}, CFLine(CFPoint(0, 100), CFPoint(10, 100)), 180},
        // A vertical top candidate: m infinite, and P + Q = 0.
        {"infinite m, P + Q = 0", {1, -1, 3, 0.5, true}, CFLine(CFPoint(10, 0), CFPoint(10, 50)), 180},
    };
    for (const CCase& c : cases) {
        EXPECT_DOUBLE_EQ(CCropEstimatorVanishingPointHelper::GetDeviation(c.point, c.candidate, size), c.deviation)
            << c.name;
    }
    // Two points giving equal scores: the first wins.
    const CCropVanishingPoint a{1, 2, 3, 0.25, true};
    const CCropVanishingPoint b{1, 2, 3, 0.75, true};
    const CPtr<CCropEstimatorVanishingPointHelper> helper(
        new CCropEstimatorVanishingPointHelper(size, {a, b}, VanishingTestSegments(2000, 300)));
    EXPECT_EQ(helper->FindBestVanishingPoint({{0, 0, 0, 0}}), 0);
    EXPECT_EQ(Image::CVanishingPointConfidenceFeature(helper).Calculate({{0, 0, 0, 0}}), 0.25);
}

} // namespace
