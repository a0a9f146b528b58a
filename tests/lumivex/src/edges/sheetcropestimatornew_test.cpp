// The new sheet-crop estimator: the border rectangle's score with the default and the receipt
// values, parallel pairs, the count, refused curves, the aspect ratio, the corner of two lines at
// the limits of int32, labels turned a half turn under the text estimate, and random rows against a
// brute force that scores every combination directly.
#include "edges/sheetcropestimatornew.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "Image/imageservices.h"
#include "edges/imagecurve.h"
#include "edges/sheethypothesisnew.h"
#include "internalerror.h"
#include "services.h"

namespace {

using Image::CImageCurve;
using Image::CImageCurvePoint;
using Image::CSheetCropHypotesesEstiamtorNew;
using Image::CSheetCropHypotesesEstimatorParamsNew;
using Image::IImageCurve;
using Image::ISheetHypothesisNew;
using TestSupport::RaisesInternalError;
using Vtrl::CObjectArray;
using Vtrl::CPoint;
using Vtrl::CPtr;

// The page is blank because the tests hand over the side curves themselves instead of having them
// found in an image.
CPtr<Image::IImage> EstimatorPage(int32_t w, int32_t h)
{
    return TestSupport::Services()->CreateBlankGrayImage(w, h, 300, 0);
}

// Returns a new object on each call, so a test may change its parameters without affecting another
// estimator. The receipt variant overrides four values and keeps the other defaults.
CPtr<CSheetCropHypotesesEstimatorParamsNew> EstimatorParams(bool receipt = false)
{
    const CPtr<CSheetCropHypotesesEstimatorParamsNew> p(new CSheetCropHypotesesEstimatorParamsNew());
    if (receipt) {
        p->SetOutsideWeightFactor(3);
        p->SetWeightBlendRatio(0.3);
        p->SetSpareRatio(0.3);
        p->SetBorderSideFactor(0.5);
    }
    return p;
}

// A straight found curve from a to b, one point per pixel along the main axis, weight `weight`.
CPtr<IImageCurve> EstimatorLine(CPoint a, CPoint b, uint8_t weight = 200)
{
    Vtrl::CArray<CImageCurvePoint> points;
    // One step per pixel of the longer axis. The two points must differ, since n is the divisor
    // below.
    const int32_t n = std::max(std::abs(b.x - a.x), std::abs(b.y - a.y));
    for (int32_t i = 0; i <= n; ++i) {
        // Both ends are included, so the first and last points are exactly a and b. From (0, 0) to
        // (4, 2) the y values are 0, 0.5, 1, 1.5, 2, which lround turns into 0, 1, 1, 2, 2.
        const int32_t x = a.x + static_cast<int32_t>(std::lround(double(b.x - a.x) * i / n));
        const int32_t y = a.y + static_cast<int32_t>(std::lround(double(b.y - a.y) * i / n));
        points.Add(CImageCurvePoint{x, y, weight, 0, 0});
    }
    Vtrl::CArray<CPoint> vertices;
    vertices.Add(a);
    vertices.Add(b);
    const CPtr<CImageCurve> curve(new CImageCurve());
    curve->Initialize(points, vertices, std::hypot(b.x - a.x, b.y - a.y));
    return curve;
}

// Adds the page border as one more candidate for each side. The last argument is the row: 0 left,
// 1 top, 2 right, 3 bottom. Initialize must have been called before, or AddCurve is refused. The
// far sides lie at w and h, not at w - 1 and h - 1, so the rectangle covers the full page area.
void AddBorder(CSheetCropHypotesesEstiamtorNew& e, int32_t w, int32_t h)
{
    e.AddCurve({0, 0}, {0, h}, 0);
    e.AddCurve({0, 0}, {w, 0}, 1);
    e.AddCurve({w, 0}, {w, h}, 2);
    e.AddCurve({0, h}, {w, h}, 3);
}

// Starts from a new list each time, because BuildHypotheses refuses one that already has entries.
CObjectArray<ISheetHypothesisNew> Build(CSheetCropHypotesesEstiamtorNew& e, int32_t count)
{
    CObjectArray<ISheetHypothesisNew> list;
    e.BuildHypotheses(count, list);
    return list;
}

TEST(SheetCropEstimatorNew, TheFourBorderSidesMakeOneRectangle)
{
    // Both expected scores equal 4 * 255 * blend ratio * border side factor: 1020 * 0.56 * 0.644 =
    // 367.8528 with the defaults, and 1020 * 0.3 * 0.5 = 153 with the receipt values. A change to
    // either default therefore changes the first number.
    for (const auto& [receipt, score] : {std::pair{false, 367.8528}, std::pair{true, 153.0}}) {
        CSheetCropHypotesesEstiamtorNew e;
        e.Initialize(EstimatorPage(800, 600), {}, {}, {}, {}, EstimatorParams(receipt));
        AddBorder(e, 800, 600);
        // Three are asked for but one comes back: the count is an upper limit, and one curve per
        // side allows a single combination.
        const CObjectArray<ISheetHypothesisNew> list = Build(e, 3);
        ASSERT_EQ(list.GetSize(), 1);
        const CPtr<ISheetHypothesisNew>& h = list[0];
        EXPECT_NEAR(h->GetScore(), score, 1e-9);
        EXPECT_EQ(h->GetTopLeftCorner(), CPoint(0, 0));
        EXPECT_EQ(h->GetTopRightCorner(), CPoint(800, 0));
        EXPECT_EQ(h->GetBottomLeftCorner(), CPoint(0, 600));
        EXPECT_EQ(h->GetBottomRightCorner(), CPoint(800, 600));
        // Pointers are compared, so the hypothesis must carry the very curve objects held in the
        // rows and not equal copies.
        EXPECT_EQ(h->GetLeftCurve().Get(), e.GetRow(0)[0].Curve.Get());
        EXPECT_EQ(h->GetTopCurve().Get(), e.GetRow(1)[0].Curve.Get());
        EXPECT_EQ(h->GetRightCurve().Get(), e.GetRow(2)[0].Curve.Get());
        EXPECT_EQ(h->GetBottomCurve().Get(), e.GetRow(3)[0].Curve.Get());
        EXPECT_DOUBLE_EQ(h->GetInfo().AreaRatio, 1);
        // The estimate stays 0 because no aspect ratio is set; the aspect test below shows it
        // filled in.
        EXPECT_EQ(h->GetInfo().AspectRatioEstimate, 0);
        // The same rows give the same result again.
        const CObjectArray<ISheetHypothesisNew> again = Build(e, 3);
        ASSERT_EQ(again.GetSize(), 1);
        EXPECT_EQ(again[0]->GetScore(), h->GetScore());
    }
}

TEST(SheetCropEstimatorNew, AParallelPairMakesNoCornerAndTheCountCutsTheBestFirstList)
{
    CObjectArray<IImageCurve> left;
    left.Add(EstimatorLine({100, 0}, {100, 599}));
    // The lower weight separates the scores: the line at x = 100 has 200, this one has 120, and
    // the border side comes last.
    left.Add(EstimatorLine({200, 0}, {200, 599}, 120));
    // Parallel to the top side: no top-left corner with it.
    left.Add(EstimatorLine({0, 300}, {799, 300}));
    CSheetCropHypotesesEstiamtorNew e;
    e.Initialize(EstimatorPage(800, 600), left, {}, {}, {}, EstimatorParams());
    AddBorder(e, 800, 600);
    const CObjectArray<ISheetHypothesisNew> all = Build(e, 5);
    // The left row holds four curves, the three above and the border side. The horizontal one
    // forms no top-left corner, which leaves three rectangles.
    ASSERT_EQ(all.GetSize(), 3);
    EXPECT_GT(all[0]->GetScore(), all[1]->GetScore());
    EXPECT_GT(all[1]->GetScore(), all[2]->GetScore());
    EXPECT_EQ(all[0]->GetTopLeftCorner(), CPoint(100, 0));
    EXPECT_EQ(all[2]->GetTopLeftCorner(), CPoint(0, 0));
    const CObjectArray<ISheetHypothesisNew> one = Build(e, 1);
    ASSERT_EQ(one.GetSize(), 1);
    EXPECT_EQ(one[0]->GetScore(), all[0]->GetScore());
}

TEST(SheetCropEstimatorNew, TheAspectRatioSwitchesTheAspectTestOn)
{
    CSheetCropHypotesesEstimatorParamsNew p;
    EXPECT_EQ(p.GetAspectRatio(), 0);
    EXPECT_EQ(p.GetAspectRatioMode(), 2);
    p.SetAspectRatio(1.41);
    EXPECT_EQ(p.GetAspectRatio(), 1.41);
    // A refused value must leave the previous one in place, as the next line checks.
    EXPECT_TRUE(RaisesInternalError([&] { p.SetAspectRatio(0.99); }));
    EXPECT_EQ(p.GetAspectRatio(), 1.41);
    // 1410 / 1000 is 1.41 and 1000 / 1410 is its inverse, and both orientations pass; the square
    // with ratio 1 is rejected. The estimate itself is width over height, so the upright page
    // reports about 0.709 and not 1.41.
    for (const auto& [w, h, found] :
         {std::tuple{1410, 1000, 1}, std::tuple{1000, 1410, 1}, std::tuple{1000, 1000, 0}}) {
        const CPtr<CSheetCropHypotesesEstimatorParamsNew> params = EstimatorParams();
        params->SetAspectRatio(1.41);
        CSheetCropHypotesesEstiamtorNew e;
        e.Initialize(EstimatorPage(w, h), {}, {}, {}, {}, params);
        AddBorder(e, w, h);
        const CObjectArray<ISheetHypothesisNew> list = Build(e, 1);
        ASSERT_EQ(list.GetSize(), found) << w << " x " << h;
        if (found) {
            EXPECT_NEAR(list[0]->GetInfo().AspectRatioEstimate, double(w) / h, 1e-12);
        }
    }
}

TEST(SheetCropEstimatorNew, TheParametersKeepTheirDefaults)
{
    const CSheetCropHypotesesEstimatorParamsNew p;
    EXPECT_EQ(p.GetOutsideWeightFactor(), 1.5);
    EXPECT_EQ(p.GetWeightBlendRatio(), 0.56);
    EXPECT_EQ(p.GetLowAngleFull(), 65.22);
    EXPECT_EQ(p.GetLowAngleZero(), 0);
    EXPECT_EQ(p.GetHighAngleFull(), 101.29);
    EXPECT_EQ(p.GetHighAngleZero(), 146.07);
    EXPECT_EQ(p.GetSideRatioFull(), 0.15);
    EXPECT_EQ(p.GetSideRatioZero(), 0.1);
    EXPECT_EQ(p.GetAreaRatioFull(), 0.07);
    EXPECT_EQ(p.GetAreaRatioZero(), 0.03);
    EXPECT_EQ(p.GetMaxSidesAngle(), 0);
    EXPECT_EQ(p.GetSpareRatio(), 0.5);
    EXPECT_EQ(p.GetBorderSideFactor(), 0.644);
    EXPECT_FALSE(p.GetSpareFlag());
    EXPECT_FALSE(p.GetUseTextEstimate());
    EXPECT_EQ(p.GetTextWorkSize(), 256);
    EXPECT_EQ(p.GetTextBandWidth(), 5);
    EXPECT_EQ(p.GetTextMorphologySize(), 5);
    EXPECT_EQ(p.GetTextTolerance(), 255.0);
    // The getters above work on a plain object; the services are set up here because what follows
    // creates objects by name.
    TestSupport::Services();
    EXPECT_FALSE(Vtrl::CreateObject<Image::ISheetCropHypotesesEstimatorParamsNew>(
                     Image::SheetCropHypotesesEstimatorParamsNewName)
                     .IsNull());
    EXPECT_FALSE(
        Vtrl::CreateObject<Image::ISheetCropHypotesesEstiamtorNew>(Image::SheetCropHypotesesEstiamtorNewName).IsNull());
}

TEST(SheetCropEstimatorNew, MisuseIsTheInternalError)
{
    const CPtr<Image::IImage> page = EstimatorPage(100, 100);
    // A curve whose first point equals its last, however many points lie between.
    Vtrl::CArray<CImageCurvePoint> points;
    // The middle point lies away from the ends, so the curve has extent and three points, yet its
    // first and last points define no line.
    for (const CPoint p : {CPoint(10, 10), CPoint(50, 60), CPoint(10, 10)}) {
        points.Add(CImageCurvePoint{p.x, p.y, 9, 0, 0});
    }
    Vtrl::CArray<CPoint> vertices;
    vertices.Add(CPoint(10, 10));
    vertices.Add(CPoint(50, 60));
    const CPtr<CImageCurve> loop(new CImageCurve());
    loop->Initialize(points, vertices, 100);
    CObjectArray<IImageCurve> looped;
    looped.Add(loop);
    CObjectArray<IImageCurve> withNull;
    withNull.Add(CPtr<IImageCurve>());
    // Each argument position gets the bad list in turn, on a new estimator each time. The first
    // three receive the closed curve and the fourth a list with a null entry.
    for (int side = 0; side < 4; ++side) {
        CSheetCropHypotesesEstiamtorNew e;
        // The conditional mixes a named array with a temporary, so its result is a temporary copy;
        // binding it to the const reference keeps it alive to the end of the loop body.
        const CObjectArray<IImageCurve>& a = side == 0 ? looped : CObjectArray<IImageCurve>();
        const CObjectArray<IImageCurve>& b = side == 1 ? looped : CObjectArray<IImageCurve>();
        const CObjectArray<IImageCurve>& c = side == 2 ? looped : CObjectArray<IImageCurve>();
        const CObjectArray<IImageCurve>& d = side == 3 ? withNull : CObjectArray<IImageCurve>();
        EXPECT_TRUE(RaisesInternalError([&] { e.Initialize(page, a, b, c, d, EstimatorParams()); }));
    }
    // One estimator takes the following calls in order. The refused Initialize calls must leave it
    // uninitialised, because the valid one after them has to succeed and a second valid one has to
    // fail.
    CSheetCropHypotesesEstiamtorNew e;
    EXPECT_TRUE(RaisesInternalError([&] { e.AddCurve({0, 0}, {0, 9}, 0); }));
    EXPECT_TRUE(RaisesInternalError([&] { e.Initialize(nullptr, {}, {}, {}, {}, EstimatorParams()); }));
    EXPECT_TRUE(RaisesInternalError([&] { e.Initialize(page, {}, {}, {}, {}, nullptr); }));
    EXPECT_TRUE(RaisesInternalError([&] { e.SetAuxiliaryImage(nullptr, nullptr); }));
    e.Initialize(page, {}, {}, {}, {}, EstimatorParams());
    EXPECT_TRUE(RaisesInternalError([&] { e.Initialize(page, {}, {}, {}, {}, EstimatorParams()); }));
    EXPECT_TRUE(RaisesInternalError([&] { e.AddCurve({5, 5}, {5, 5}, 0); }));
    // Rows are numbered 0 to 3, so 4 and -1 are the nearest values outside at each end.
    EXPECT_TRUE(RaisesInternalError([&] { e.AddCurve({0, 0}, {0, 9}, 4); }));
    EXPECT_TRUE(RaisesInternalError([&] { e.AddCurve({0, 0}, {0, 9}, -1); }));
    CObjectArray<ISheetHypothesisNew> list;
    EXPECT_TRUE(RaisesInternalError([&] { e.BuildHypotheses(0, list); }));
    // The list now holds one entry, and a list that is not empty on entry is refused even with a
    // valid count.
    list.Add(CPtr<ISheetHypothesisNew>(new Image::CSheetHypotesisNew()));
    EXPECT_TRUE(RaisesInternalError([&] { e.BuildHypotheses(1, list); }));
    // An auxiliary image with the text estimate off.
    CSheetCropHypotesesEstiamtorNew aux;
    // The auxiliary image is set before Initialize and accepted there; the conflict with the
    // parameters is reported by Initialize, where both are known.
    aux.SetAuxiliaryImage(page, CPtr<Image::ICoordinatesConverter>(Vtrl::CreateObject<Image::ICoordinatesConverter>(
                                    u"Image.IdenticalCoordinatesConverter")));
    EXPECT_TRUE(RaisesInternalError([&] { aux.Initialize(page, {}, {}, {}, {}, EstimatorParams()); }));
    // A blend ratio outside 0..1 when a curve is taken in.
    const CPtr<CSheetCropHypotesesEstimatorParamsNew> blend = EstimatorParams();
    // The setter takes 1.5 and Initialize passes with empty rows. The error appears with the first
    // AddCurve, so a bad ratio can go unnoticed until then.
    blend->SetWeightBlendRatio(1.5);
    CSheetCropHypotesesEstiamtorNew b;
    b.Initialize(page, {}, {}, {}, {}, blend);
    EXPECT_TRUE(RaisesInternalError([&] { b.AddCurve({0, 0}, {0, 9}, 0); }));
}

TEST(SheetCropEstimatorNew, CornersOfLinesAtTheLimitsOfInt32)
{
    // The points define infinite lines, not segments: in the second case a ends at x = 2 but the
    // corner is at x = 5. In the third, b falls from y = 4 to y = -4 between x = 1 and x = 4, so
    // it crosses y = 0 at 2.5, rounded to 3. For the nearly parallel pair x is -32512 * 32511 =
    // -1056997632, which still fits; raising the second line's offset from 1 to 3 triples it to
    // about -3.17e9, so no corner is given.
    struct {
        CPoint a0, a1, b0, b1;
        bool found;
        CPoint corner;
    } const cases[] = {
        {{0, 0}, {10, 10}, {0, 10}, {10, 0}, true, {5, 5}},
        {{0, 0}, {2, 0}, {5, 1}, {5, -1}, true, {5, 0}},
        {{0, 0}, {4, 0}, {1, 4}, {4, -4}, true, {3, 0}},     // 2.5 rounds away from zero
        {{0, 0}, {-4, 0}, {-1, 4}, {-4, -4}, true, {-3, 0}}, // -2.5 too
        {{0, 0}, {10, 0}, {0, 5}, {10, 5}, false, {}},       // parallel
        {{3, 3}, {3, 3}, {0, 5}, {10, 5}, false, {}},        // a line of one point
        // Numerators near 2^47 at the largest image side, exact in 128 bits.
        {{0, 0}, {32512, 32511}, {0, 32512}, {32512, 0}, true, {16256, 16256}},
        {{32512, 0}, {0, 32512}, {0, 1}, {32512, 32512}, true, {16256, 16256}},
        // Nearly parallel lines meet beyond int32: no corner.
        {{0, 0}, {32512, 0}, {0, 1}, {32512, 0}, true, {32512, 0}},
        {{0, 0}, {32512, 1}, {0, 1}, {32511, 2}, true, {-1056997632, -32511}},
        {{0, 0}, {32512, 1}, {0, 3}, {32511, 4}, false, {}},
        {{INT32_MIN, INT32_MIN},
         {INT32_MAX, INT32_MAX},
         {INT32_MIN, INT32_MAX},
         {INT32_MAX, INT32_MIN},
         true,
         {-1, -1}},
    };
    for (const auto& c : cases) {
        // A marker value: when no corner is found the output must stay untouched, which the last
        // branch checks.
        CPoint corner(-7, -7);
        const bool found = Image::IntersectCurveLines(c.a0, c.a1, c.b0, c.b1, corner);
        EXPECT_EQ(found, c.found) << c.a0.x << "," << c.a0.y << " " << c.b1.x << "," << c.b1.y;
        if (c.found) {
            EXPECT_EQ(corner, c.corner) << c.a0.x << "," << c.a0.y << " " << c.b1.x << "," << c.b1.y;
        } else {
            EXPECT_EQ(corner, CPoint(-7, -7));
        }
    }
}

TEST(SheetCropEstimatorNew, LabelsTurnedAHalfTurnScoreNoTextInsteadOfFailing)
{
    TestSupport::LoadModules({TRANSFORMER_MODULE});
    // The run without text is the control: it shows that the geometry alone is acceptable, so the
    // empty result of the other run comes from the text estimate.
    for (const bool text : {false, true}) {
        const CPtr<CSheetCropHypotesesEstimatorParamsNew> params = EstimatorParams();
        params->SetUseTextEstimate(text);
        params->SetTextTolerance(0);
        CSheetCropHypotesesEstiamtorNew e;
        e.Initialize(EstimatorPage(800, 600), {}, {}, {}, {}, params);
        // Every side given as its opposite: the corners come a half turn round, still clockwise.
        e.AddCurve({800, 0}, {800, 600}, 0);
        // The top is given as the line y = 600, and the left was given as x = 800, so their
        // corner, labelled top left, is (800, 600).
        e.AddCurve({0, 600}, {800, 600}, 1);
        e.AddCurve({0, 0}, {0, 600}, 2);
        e.AddCurve({0, 0}, {800, 0}, 3);
        const CObjectArray<ISheetHypothesisNew> list = Build(e, 1);
        // With the text estimate on, the result must be an empty list and not an internal error.
        ASSERT_EQ(list.GetSize(), text ? 0 : 1);
        if (!text) {
            EXPECT_EQ(list[0]->GetTopLeftCorner(), CPoint(800, 600));
        }
    }
}

// The brute force: every combination scored directly by the estimator's own scorers.
struct CBruteScored {
    double Score;
    CPoint TopLeft;
};

// Tries each left, top, right and bottom combination from the estimator's own rows, so it has to
// run after Initialize and any added border. It shares the intersection and scoring code with the
// estimator; what it checks is the search over combinations, not the score formula.
std::vector<CBruteScored> BruteForceScores(CSheetCropHypotesesEstiamtorNew& e)
{
    std::vector<CBruteScored> scores;
    const auto& L = e.GetRow(0);
    const auto& T = e.GetRow(1);
    const auto& R = e.GetRow(2);
    const auto& B = e.GetRow(3);
    for (int32_t l = 0; l < L.GetSize(); ++l) {
        for (int32_t t = 0; t < T.GetSize(); ++t) {
            for (int32_t r = 0; r < R.GetSize(); ++r) {
                for (int32_t b = 0; b < B.GetSize(); ++b) {
                    CPoint tl, tr, br, bl;
                    // Corners are formed clockwise from neighbouring sides. A pair without a
                    // corner, whether parallel or meeting beyond int32, drops the whole
                    // combination.
                    if (!Image::IntersectCurveLines(*L[l].Curve, *T[t].Curve, tl) ||
                        !Image::IntersectCurveLines(*T[t].Curve, *R[r].Curve, tr) ||
                        !Image::IntersectCurveLines(*R[r].Curve, *B[b].Curve, br) ||
                        !Image::IntersectCurveLines(*B[b].Curve, *L[l].Curve, bl)) {
                        continue;
                    }
                    Image::CSheetGeometryInfo info;
                    // The corner arguments go top left, top right, bottom left, bottom right,
                    // which differs from the clockwise order used above.
                    const double s = e.EvaluateQuadrangle(L[l], T[t], R[r], B[b], tl, tr, bl, br, info);
                    // A score of zero or less means rejected; such combinations must not count
                    // towards the expected list size.
                    if (s > 0) {
                        scores.push_back({s, tl});
                    }
                }
            }
        }
    }
    // Best first, as the estimator returns them. Ties may fall in either order because only the
    // scores are compared later.
    std::sort(scores.begin(), scores.end(),
              [](const CBruteScored& a, const CBruteScored& b) { return a.Score > b.Score; });
    return scores;
}

TEST(SheetCropEstimatorNew, RandomRowsAgreeWithABruteForce)
{
    std::mt19937 random(2024);
    const int32_t w = 400;
    const int32_t h = 300;
    // With a shift of up to 40, left lines have x from 20 to 100 and right lines from 300 to 380,
    // so opposite sides tilt but stay apart. Some ends fall outside the page, for instance y from
    // -20 on the left.
    std::uniform_int_distribution<int32_t> jitter(-40, 40);
    std::uniform_int_distribution<int32_t> weight(20, 255);
    int32_t found = 0;
    for (int round = 0; round < 40; ++round) {
        CObjectArray<IImageCurve> rows[4];
        for (int side = 0; side < 4; ++side) {
            // The four sides get the sizes 1, 2, 3 and 4 in an order that rotates with the round,
            // so there are always 24 combinations, or 2 * 3 * 4 * 5 = 120 when the border is
            // added.
            const int32_t n = 1 + (round + side) % 4;
            for (int32_t i = 0; i < n; ++i) {
                const uint8_t wt = static_cast<uint8_t>(weight(random));
                switch (side) {
                case 0:
                    rows[0].Add(EstimatorLine({60 + jitter(random), 20 + jitter(random)},
                                              {60 + jitter(random), 280 + jitter(random)}, wt));
                    break;
                case 1:
                    rows[1].Add(EstimatorLine({20 + jitter(random), 50 + jitter(random)},
                                              {380 + jitter(random), 50 + jitter(random)}, wt));
                    break;
                case 2:
                    rows[2].Add(EstimatorLine({340 + jitter(random), 20 + jitter(random)},
                                              {340 + jitter(random), 280 + jitter(random)}, wt));
                    break;
                default:
                    rows[3].Add(EstimatorLine({20 + jitter(random), 250 + jitter(random)},
                                              {380 + jitter(random), 250 + jitter(random)}, wt));
                    break;
                }
            }
        }
        // The three conditions on the round overlap differently: receipt values on odd rounds, an
        // angle limit on multiples of 3, the border on multiples of 4. Forty rounds cover the
        // combinations that can occur, since the pattern repeats after 12.
        const CPtr<CSheetCropHypotesesEstimatorParamsNew> params = EstimatorParams(round % 2 == 1);
        if (round % 3 == 0) {
            params->SetMaxSidesAngle(20);
        }
        CSheetCropHypotesesEstiamtorNew e;
        // Initialize takes left, right, top, bottom, while the rows are numbered left, top, right,
        // bottom. Hence rows[2] comes before rows[1]; passing them in index order would swap the
        // right and top sides.
        e.Initialize(EstimatorPage(w, h), rows[0], rows[2], rows[1], rows[3], params);
        if (round % 4 == 0) {
            AddBorder(e, w, h);
        }
        // Taken after the border is added, so that both searches see the same rows.
        const std::vector<CBruteScored> expected = BruteForceScores(e);
        const int32_t count = 1 + round % 6;
        const CObjectArray<ISheetHypothesisNew> list = Build(e, count);
        // The list is limited either by the count, which runs from 1 to 6, or by the number of
        // combinations with a positive score.
        ASSERT_EQ(list.GetSize(), std::min<int32_t>(count, static_cast<int32_t>(expected.size())));
        for (int32_t i = 0; i < list.GetSize(); ++i) {
            // Exact equality is intended: both sides run the same scorer on the same inputs, so a
            // difference means that the search missed or misplaced a combination.
            EXPECT_EQ(list[i]->GetScore(), expected[i].Score) << round << " " << i;
        }
        found += list.GetSize();
    }
    // Forty rounds must give more than one hypothesis each on average; otherwise empty lists on
    // both sides could agree and prove nothing.
    EXPECT_GT(found, 40);
}

} // namespace
