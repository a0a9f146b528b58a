// The crop estimator: side candidates and the border candidate's weight, the per-combination step,
// a code-built tree model that picks the page among distracting edges, refusals, and the order of
// calls.
#include "crop/cropestimator.h"

#include <gtest/gtest.h>

#include <cmath>

#include "edges/imagecurve.h"
#include "internalerror.h"
#include "services.h"
#include "syntheticphoto.h"

namespace {

using Image::CCombinationElement;
using Image::CCropCombinationRecord;
using Image::CCropEstimator;
using Image::CSideIndexes;
using TestSupport::RaisesInternalError;
using Vtrl::CPtr;

// A found edge of `count` points evenly from `a` to `b`, each of weight `weight` (total weight
// count x weight).
CPtr<Image::IImageCurve> EstimatorLineCurve(Vtrl::CPoint a, Vtrl::CPoint b, uint8_t weight, int32_t count = 0)
{
    // A count of 2 or more gives that many points, so one step fewer. Otherwise the longer axis
    // sets the steps, which keeps neighbours at most one pixel apart on either axis: (80, 50) to
    // (400, 60) takes max(320, 10) = 320 steps and 321 points. The steps divide below, so without
    // a count the two ends must differ.
    const int32_t steps = count >= 2 ? count - 1 : std::max(std::abs(b.x - a.x), std::abs(b.y - a.y));
    Vtrl::CArray<Image::CImageCurvePoint> points;
    for (int32_t i = 0; i <= steps; ++i) {
        // The product is taken before the division, so i = 0 gives exactly `a` and i = steps gives
        // exactly `b`; rounding touches the points between them alone.
        points.Add(Image::CImageCurvePoint{
            a.x + static_cast<int32_t>(std::lround(static_cast<double>(b.x - a.x) * i / steps)),
            a.y + static_cast<int32_t>(std::lround(static_cast<double>(b.y - a.y) * i / steps)), weight, 0, 0});
    }
    Vtrl::CArray<Vtrl::CPoint> vertices;
    vertices.Add(a);
    vertices.Add(b);
    const CPtr<Image::IImageCurve> curve(new Image::CImageCurve());
    curve->Initialize(points, vertices, std::hypot(b.x - a.x, b.y - a.y));
    return curve;
}

// A side list of curves with the given total weights (each 2 points of weight w / 2) and, when
// `border`, the border curve at `borderAt`.
Vtrl::CObjectArray<Image::IImageCurve> EstimatorWeightedList(const std::vector<int32_t>& weights, bool border,
                                                             size_t borderAt = 0)
{
    Vtrl::CObjectArray<Image::IImageCurve> list;
    // The loop runs one past the last weight so that the border can also stand behind all edges,
    // and so that an empty weight list with a border still gives a list of one.
    for (size_t i = 0; i <= weights.size(); ++i) {
        if (border && i == borderAt) {
            list.Add(Image::CreateTwoPointImageCurve({0, 0}, {0, 100}));
        }
        if (i < weights.size()) {
            // Two points share the weight, so 90 becomes 45 + 45. The weights must be even, since
            // an odd 31 would come back as 30, and at most 510, since each half has to fit in a
            // byte.
            list.Add(EstimatorLineCurve({10, 0}, {10, 100}, static_cast<uint8_t>(weights[i] / 2), 2));
        }
    }
    return list;
}

// Candidates come out by falling total weight with the border behind them. The border has no
// measured weight of its own to sort by, so it borrows that of the edge at the default position,
// counted from 0: with position 5 the first case sorts to 100, 90, 80, 70, 60, 50 and the border
// takes 50. With three edges it takes the last one's 10, and alone it gets 1.
TEST(CropEstimator, SideCandidatesAndTheBorderWeight)
{
    struct CCase {
        const char* what;
        std::vector<int32_t> weights;
        bool border;
        size_t borderAt;
        std::vector<double> expected;
    } const cases[] = {
        {"ten edges and the border, which weighs as the sixth",
         {40, 100, 20, 90, 60, 80, 10, 70, 30, 50},
         true,
         3,
         {100, 90, 80, 70, 60, 50, 40, 30, 20, 10, 50}},
        {"the border alone", {}, true, 0, {1.0}},
        {"fewer edges than the default position: the last one's weight", {30, 50, 10}, true, 1, {50, 30, 10, 10}},
        {"no border", {30, 50}, false, 0, {50, 30}},
        {"nothing", {}, false, 0, {}},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Vtrl::CObjectArray<Image::IImageCurve> list = EstimatorWeightedList(c.weights, c.border, c.borderAt);
        std::vector<CCombinationElement> candidates;
        Image::BuildCropSideCandidates(list, 5, candidates);
        ASSERT_EQ(candidates.size(), c.expected.size());
        for (size_t i = 0; i < candidates.size(); ++i) {
            EXPECT_EQ(candidates[i].Value, c.expected[i]) << i;
            const Vtrl::CPtr<Image::IImageCurve>& curve = list[candidates[i].Index];
            // Index must lead back to the place in the unsorted list, so the weight is read again
            // through it. For the border the comparison is trivially true, as its borrowed value
            // is already checked by the line before.
            EXPECT_EQ(curve->IsDefault() ? c.expected[i] : curve->GetTotalWeight(), c.expected[i]) << i;
        }
        if (c.border) {
            EXPECT_TRUE(list[candidates.back().Index]->IsDefault());
        }
    }
    // A second border curve in one list.
    Vtrl::CObjectArray<Image::IImageCurve> twice = EstimatorWeightedList({10}, true);
    // CreateTwoPointImageCurve returns a curve marked as the border, so this list now holds two of
    // them, which the candidate builder must refuse.
    twice.Add(Image::CreateTwoPointImageCurve({0, 0}, {5, 5}));
    std::vector<CCombinationElement> candidates;
    EXPECT_TRUE(RaisesInternalError([&] { Image::BuildCropSideCandidates(twice, 5, candidates); }));
}

constexpr int32_t EstimatorWidth = 480;
constexpr int32_t EstimatorHeight = 360;

// A colour photo of a page; per side the page edge (index 0, lighter than the others), two edges
// inside the page and one on the desk, and the border.
struct CEstimatorInput {
    CPtr<Image::IImage> image;
    CPtr<Image::CSidesHypotheses> sides;
    // Corners run top-left, top-right, bottom-right, bottom-left, and side k (left, top, right,
    // bottom) goes from corner (k + 3) % 4 to corner k. The left side, k = 0, thus runs from (90,
    // 300) to (80, 50).
    std::array<Vtrl::CPoint, 4> page;
};

CEstimatorInput MakeEstimatorInput()
{
    TestSupport::LoadModules({TRANSFORMER_MODULE});
    TestSupport::CSyntheticPhotoSpec spec;
    spec.Width = EstimatorWidth;
    spec.Height = EstimatorHeight;
    spec.Colour = true;
    spec.Seed = 5;
    spec.Corners = {{{80, 50}, {400, 60}, {390, 310}, {90, 300}}};
    CEstimatorInput input;
    input.image = TestSupport::MakeSyntheticPhoto(spec).CreateImage();
    input.page = {{{80, 50}, {400, 60}, {390, 310}, {90, 300}}};
    input.sides = new Image::CSidesHypotheses();
    const Vtrl::CPoint border[] = {
        {0, 0}, {EstimatorWidth - 1, 0}, {EstimatorWidth - 1, EstimatorHeight - 1}, {0, EstimatorHeight - 1}};
    // Inward normals of the sides, in whole pixels.
    const Vtrl::CPoint inward[] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    for (int32_t k = 0; k < 4; ++k) {
        auto& list = input.sides->Sides[static_cast<size_t>(k)];
        const Vtrl::CPoint a = input.page[static_cast<size_t>((k + 3) % 4)];
        const Vtrl::CPoint b = input.page[static_cast<size_t>(k)];
        const Vtrl::CPoint n = inward[k];
        // The page edge goes in first, so hypothesis {0, 0, 0, 0} is the page. It is made light on
        // purpose: on the left its 251 points of 90 total 22590, against 251 x 200 = 50200 for
        // each distracting edge, so weight alone would choose wrongly.
        list.Add(EstimatorLineCurve(a, b, 90));
        // A positive distance moves the edge into the page and -25 moves it onto the desk. The
        // left edge's lower end (90, 300) becomes (115, 300), (140, 300) and (65, 300), at list
        // indexes 1, 2 and 3.
        for (const int32_t d : {25, 50, -25}) {
            list.Add(EstimatorLineCurve({a.x + d * n.x, a.y + d * n.y}, {b.x + d * n.x, b.y + d * n.y}, 200));
        }
        // The border comes last, at index 4; the hypotheses and the crowded-side test below rely
        // on that place.
        list.Add(Image::CreateTwoPointImageCurve(border[(k + 3) % 4], border[k]));
    }
    return input;
}

const CEstimatorInput& EstimatorInput()
{
    // Built at the first call and then shared by the tests. A test that needs other side lists
    // fills a CSidesHypotheses of its own, so the others still see this one as it was made.
    static const CEstimatorInput input = MakeEstimatorInput();
    return input;
}

// One tree per side: +2 when the side's green inside-minus-outside difference exceeds 100 (paper
// inside, desk outside), else -2.
CPtr<Nvrx::IModel> EstimatorEdgeContrastModel()
{
    const CPtr<Nvrx::CGradientBoostModel> model(new Nvrx::CGradientBoostModel());
    for (int32_t side = 0; side < 4; ++side) {
        Nvrx::CGradientBoostNode root;
        // This is the index formula 41 + 9 x side + 3 x channel with channel 1, giving 44, 53, 62
        // and 71. If the feature order changes, the trees silently read other features.
        root.Feature = 44 + 9 * side; // Color Diff Feature Green <side>
        root.Threshold = 100.0f;
        root.Left = 1;
        root.Right = 2;
        Nvrx::CGradientBoostNode low;
        low.Value = -2.0f;
        Nvrx::CGradientBoostNode high;
        high.Value = 2.0f;
        // Left and Right are places in this list, so the root has to come first, then the low leaf
        // at 1 and the high leaf at 2.
        model->AddTree({root, low, high});
    }
    return CPtr<Nvrx::IModel>(model.Get());
}

TEST(CropEstimator, ATreeModelPicksThePageAmongBrighterEdges)
{
    const CEstimatorInput& in = EstimatorInput();
    CCropEstimator estimator;
    estimator.Initialize(in.image, in.sides);
    // The page edges weigh least of the found ones: the generator hands them out late.
    for (int32_t side = 0; side < 4; ++side) {
        // Four found edges and the border make five. The three distracting edges outweigh the page
        // edge, which therefore stands at rank 3 while its list index stays 0.
        ASSERT_EQ(estimator.GetCandidates(side).size(), 5u);
        EXPECT_EQ(estimator.GetCandidates(side)[3].Index, 0);
    }
    std::vector<CCropCombinationRecord> records;
    estimator.FindBestCombinations(EstimatorEdgeContrastModel(), 3, records);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].Indexes.Indexes, (std::array<int32_t, 4>{0, 0, 0, 0}));
    // All four trees answer +2, so the sum is 8 and the logistic function gives about 0.9997. One
    // failing side would leave 2 + 2 + 2 - 2 = 4, about 0.982.
    EXPECT_DOUBLE_EQ(records[0].Score, 1 / (1 + std::exp(-8.0)));
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_LE(std::abs(records[0].Corners[k].x - in.page[k].x) + std::abs(records[0].Corners[k].y - in.page[k].y),
                  2)
            << k;
    }
    // The winner must be strictly ahead, while later records may tie, as two combinations with one
    // wrong side each would. A score below 0 marks a combination that was not classified and must
    // not become a record.
    for (size_t r = 1; r < records.size(); ++r) {
        EXPECT_LT(records[r].Score, records[0].Score);
        EXPECT_LE(records[r].Score, records[r - 1].Score);
        EXPECT_GE(records[r].Score, 0);
    }
}

TEST(CropEstimator, TheStepGivesTheFeaturesAndTheCorners)
{
    const CEstimatorInput& in = EstimatorInput();
    CCropEstimator estimator;
    estimator.Initialize(in.image, in.sides);
    const Image::CCropFeaturesCreator& features = estimator.GetFeatures();
    // The numbers are indexes into the side lists, not ranks among the sorted candidates. {1, 4,
    // 3, 2} mixes a left edge inside the page, the border on top, a right edge on the desk and a
    // bottom edge 50 pixels inside.
    for (const CSideIndexes& h : {CSideIndexes{{0, 0, 0, 0}}, CSideIndexes{{1, 4, 3, 2}}, CSideIndexes{{4, 4, 4, 4}}}) {
        Nvrx::CSparseFloatVector vector;
        std::array<Vtrl::CPoint, 4> corners{};
        ASSERT_TRUE(Image::CalculateCropCombination(features, h, vector, corners));
        Nvrx::CSparseFloatVector direct;
        ASSERT_TRUE(features.CalculateFeatures(h, direct));
        ASSERT_EQ(vector.NumberOfElements(), direct.NumberOfElements());
        EXPECT_TRUE(std::equal(vector.GetValues(), vector.GetValues() + vector.NumberOfElements(), direct.GetValues()));
        std::array<Vtrl::CPoint, 4> expected{};
        ASSERT_TRUE(features.GetCorners(h, expected));
        EXPECT_EQ(corners, expected);
    }
}

// A model that cannot classify anything.
class CEstimatorRefusingModel final : public Nvrx::IModel {
public:
    int GetClassCount() const override { return 2; }
    bool Classify(const Nvrx::CFloatVector&, Nvrx::CClassificationResult&) const override { return false; }
    bool Classify(const Nvrx::CSparseFloatVector&, Nvrx::CClassificationResult&) const override
    {
        // Counting here lets the test tell a classifier that was asked and declined from one that
        // was never reached. The counter is mutable because Classify is const.
        ++calls;
        return false;
    }
    mutable int calls = 0;
};

CPtr<Nvrx::IModel> EstimatorConstantModel(double probability)
{
    const CPtr<Nvrx::CConstantModel> model(new Nvrx::CConstantModel());
    // The second class is the one whose probability becomes a record's score: a model made with
    // 0.25 yields records scored 0.25 below.
    model->SetProbabilities({1 - probability, probability});
    return CPtr<Nvrx::IModel>(model.Get());
}

TEST(CropEstimator, RefusedAndUnclassifiedCombinationsGiveNoRecord)
{
    const CEstimatorInput& in = EstimatorInput();
    // Every side a short stub: the side-length limitation refuses every combination.
    const CPtr<Image::CSidesHypotheses> stubs(new Image::CSidesHypotheses());
    for (int32_t k = 0; k < 4; ++k) {
        const Vtrl::CPoint a = in.page[static_cast<size_t>((k + 3) % 4)];
        const Vtrl::CPoint b = in.page[static_cast<size_t>(k)];
        for (int32_t i = 0; i < 3; ++i) {
            // Each stub starts near the middle of its side and covers a fortieth of it. On the
            // left the first goes from (85, 175) to (85, 169), six pixels of about 250, because
            // integer division turns -10 / 40 into 0 and -250 / 40 into -6.
            const Vtrl::CPoint m((a.x + b.x) / 2 + 3 * i, (a.y + b.y) / 2 + 3 * i);
            stubs->Sides[static_cast<size_t>(k)].Add(
                EstimatorLineCurve(m, {m.x + (b.x - a.x) / 40, m.y + (b.y - a.y) / 40}, 100));
        }
    }
    {
        CCropEstimator estimator;
        estimator.Initialize(in.image, stubs);
        std::vector<CCropCombinationRecord> records;
        // The constant model would score any combination 0.9, so an empty result can come only
        // from combinations refused before classification.
        estimator.FindBestCombinations(EstimatorConstantModel(0.9), 5, records);
        EXPECT_TRUE(records.empty());
    }
    // A classifier that answers false scores -1 everywhere.
    {
        CCropEstimator estimator;
        estimator.Initialize(in.image, in.sides);
        const CPtr<CEstimatorRefusingModel> refusing(new CEstimatorRefusingModel());
        std::vector<CCropCombinationRecord> records;
        estimator.FindBestCombinations(CPtr<Nvrx::IModel>(refusing.Get()), 5, records);
        EXPECT_TRUE(records.empty());
        EXPECT_GT(refusing->calls, 0);
    }
    // A side without candidates: no combination at all.
    {
        const CPtr<Image::CSidesHypotheses> oneEmpty(new Image::CSidesHypotheses());
        oneEmpty->Sides = in.sides->Sides;
        // A combination takes one candidate from each side, so one empty side leaves 5 x 5 x 0 x 5
        // = 0 of them. That is a normal empty result, not an error.
        oneEmpty->Sides[2].DeleteAll();
        CCropEstimator estimator;
        estimator.Initialize(in.image, oneEmpty);
        std::vector<CCropCombinationRecord> records;
        estimator.FindBestCombinations(EstimatorConstantModel(0.9), 5, records);
        EXPECT_TRUE(records.empty());
    }
}

TEST(CropEstimator, OneCandidatePerSideAndCountOne)
{
    const CEstimatorInput& in = EstimatorInput();
    const CPtr<Image::CSidesHypotheses> single(new Image::CSidesHypotheses());
    for (int32_t k = 0; k < 4; ++k) {
        single->Sides[static_cast<size_t>(k)].Add(in.sides->Sides[static_cast<size_t>(k)][0]);
    }
    CCropEstimator estimator;
    estimator.Initialize(in.image, single);
    std::vector<CCropCombinationRecord> records;
    // Ten records are asked for but one candidate per side allows a single combination, so the
    // count is an upper limit.
    estimator.FindBestCombinations(EstimatorConstantModel(0.25), 10, records);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Score, 0.25);
    // Count 1 of many: the single best.
    CCropEstimator many;
    many.Initialize(in.image, in.sides);
    std::vector<CCropCombinationRecord> best;
    many.FindBestCombinations(EstimatorEdgeContrastModel(), 1, best);
    ASSERT_EQ(best.size(), 1u);
    EXPECT_EQ(best[0].Indexes.Indexes, (std::array<int32_t, 4>{0, 0, 0, 0}));
}

TEST(CropEstimator, CallsOutOfOrderAreTheInternalError)
{
    const CEstimatorInput& in = EstimatorInput();
    const CPtr<Nvrx::IModel> model = EstimatorConstantModel(0.5);
    std::vector<CCropCombinationRecord> records;
    CCropEstimator fresh;
    EXPECT_TRUE(RaisesInternalError([&] { fresh.FindBestCombinations(model, 1, records); }));
    EXPECT_TRUE(RaisesInternalError([&] { fresh.Initialize(nullptr, in.sides); }));
    EXPECT_TRUE(RaisesInternalError([&] { fresh.Initialize(in.image, nullptr); }));
    CCropEstimator estimator;
    estimator.Initialize(in.image, in.sides);
    EXPECT_TRUE(RaisesInternalError([&] { estimator.FindBestCombinations(nullptr, 1, records); }));
    // The output list must be empty on entry; leftover records are refused rather than appended to
    // or overwritten.
    records.push_back({});
    EXPECT_TRUE(RaisesInternalError([&] { estimator.FindBestCombinations(model, 1, records); }));
    records.clear();
    // The refused calls above did not use up the candidates, so the same estimator can still
    // search once.
    estimator.FindBestCombinations(model, 1, records);
    EXPECT_EQ(records.size(), 1u);
    // The candidates are spent: a second search needs a new Initialize.
    records.clear();
    // The records are cleared first so that the spent candidates, not a filled output list, are
    // what raises the error.
    EXPECT_TRUE(RaisesInternalError([&] { estimator.FindBestCombinations(model, 1, records); }));
    estimator.Initialize(in.image, in.sides);
    estimator.FindBestCombinations(model, 2, records);
    EXPECT_EQ(records.size(), 2u);
}

TEST(CropEstimator, SidesAreCutToTwentyCandidates)
{
    const CEstimatorInput& in = EstimatorInput();
    const CPtr<Image::CSidesHypotheses> crowded(new Image::CSidesHypotheses());
    crowded->Sides = in.sides->Sides;
    const Vtrl::CPoint a = in.page[3];
    const Vtrl::CPoint b = in.page[0];
    for (int32_t i = 0; i < 30; ++i) {
        // Point counts of 2 to 31 at weight 2 give total weights of 4 to 62, all far below the
        // four edges already in the list. The side now has 34 found edges and the border, 35
        // candidates in all.
        crowded->Sides[0].Add(EstimatorLineCurve({a.x + i, a.y}, {b.x + i, b.y}, 2, 2 + i));
    }
    CCropEstimator estimator;
    estimator.Initialize(in.image, crowded);
    const std::vector<CCombinationElement>& left = estimator.GetCandidates(0);
    ASSERT_EQ(left.size(), 20u);
    // The cut must follow a sort that includes the border. Its borrowed weight is 60, after 50200
    // three times, 22590 and 62, which places it well within the first twenty; left at the end of
    // the 35 it would be lost.
    for (size_t i = 1; i < left.size(); ++i) {
        EXPECT_GE(left[i - 1].Value, left[i].Value);
    }
    // The border candidate (weight of the sixth of 34 found edges) survives the cut.
    const int32_t border = 4;
    EXPECT_TRUE(crowded->Sides[0][border]->IsDefault());
    EXPECT_TRUE(std::any_of(left.begin(), left.end(), [&](const CCombinationElement& e) { return e.Index == border; }));
}

} // namespace
