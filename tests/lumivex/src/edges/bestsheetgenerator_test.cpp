// The best-sheet search: the combination generator against a brute force on random lists, the
// bounded heap against a sorted multiset, and the generator on straight side curves of a portrait
// page (one curve per side, empty lists, repeated runs, the try limit, zero weights, a run stopped
// by the bound against a brute force over every combination, equal scores, and parallel pairs that
// have no corner).
#include "edges/bestsheetgenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "Image/imageservices.h"
#include "edges/imagecurve.h"
#include "edges/sheetcropestimatornew.h"
#include "internalerror.h"
#include "services.h"

namespace {

using Image::CBestSheetGenerator;
using Image::CHeapQueue;
using Image::CImageCurve;
using Image::CImageCurvePoint;
using Image::CSheetRecord;
using Image::CSimpleGenerator;
using Image::IImageCurve;
using Image::ISheetHypothesisNew;
using TestSupport::RaisesInternalErrorIn;
using Vtrl::CArray;
using Vtrl::CObjectArray;
using Vtrl::CPoint;
using Vtrl::CPtr;

using BestSheetCombination = std::array<int32_t, 4>;

// Each entry of c is an index into the caller's list as given, unsorted. With lists {30, 50}, {7},
// {2}, {1} and c = {1, 0, 0, 0} the sum is 50 + 7 + 2 + 1 = 60.
double BestSheetSum(const std::vector<std::vector<double>>& lists, const BestSheetCombination& c)
{
    return lists[0][c[0]] + lists[1][c[1]] + lists[2][c[2]] + lists[3][c[3]];
}

// Copies the lists in their order, so the positions that Next gives can be used directly as
// indexes into `lists`. List lengths may differ, and an empty list is passed on as it is, which
// the refusal test relies on.
void InitializeBestSheetGenerator(CSimpleGenerator& generator, const std::vector<std::vector<double>>& lists)
{
    CArray<double> values[4];
    for (int k = 0; k < 4; ++k) {
        for (double v : lists[k]) {
            values[k].Add(v);
        }
    }
    generator.Initialize(values);
}

// Holds the sums of all combinations in a multiset and takes one out for each combination the
// generator gives. At every step the bound must cover the greatest sum still held, and the sums
// given must never rise.
TEST(SimpleGenerator, RandomListsComeOutOnceEachBestFirstUnderTheBound)
{
    // The fixed seed repeats the same lists on each run of a build, so the run number printed on
    // failure is enough to find the case again.
    std::mt19937 random(92);
    for (int run = 0; run < 200; ++run) {
        // Narrow value ranges give many equal values, wide ones few.
        const int range = run % 2 == 0 ? 3 : 1000;
        std::vector<std::vector<double>> lists(4);
        for (auto& list : lists) {
            // At least one item, because an empty list raises an error, and at most 7, which keeps
            // the brute force within 7^4 = 2401 combinations. The lists must also stay within
            // MaxItems, or the count of combinations would fall short of `total`.
            list.resize(std::uniform_int_distribution<int>(1, 7)(random));
            for (double& v : list) {
                // The values are whole numbers, so their sums are exact in double. The search for
                // a sum in the multiset and the comparisons without a tolerance depend on that.
                v = std::uniform_int_distribution<int>(0, range)(random);
            }
        }
        CSimpleGenerator generator;
        InitializeBestSheetGenerator(generator, lists);
        // A multiset, because different combinations often share a sum and each must be accounted
        // for separately.
        std::multiset<double> remaining;
        const size_t total = lists[0].size() * lists[1].size() * lists[2].size() * lists[3].size();
        for (size_t a = 0; a < lists[0].size(); ++a)
            for (size_t b = 0; b < lists[1].size(); ++b)
                for (size_t c = 0; c < lists[2].size(); ++c)
                    for (size_t d = 0; d < lists[3].size(); ++d)
                        remaining.insert(BestSheetSum(lists, {int32_t(a), int32_t(b), int32_t(c), int32_t(d)}));
        std::set<BestSheetCombination> seen;
        double previous = INFINITY;
        int32_t positions[4];
        while (generator.HasMore()) {
            // Read before Next, since the bound speaks of the combinations not yet given. The sum
            // of the one given next is still in `remaining` when the two are compared.
            const double bound = generator.GetUpperBound();
            if (!generator.Next(positions)) {
                break;
            }
            EXPECT_GE(bound, *remaining.rbegin());
            const BestSheetCombination c{positions[0], positions[1], positions[2], positions[3]};
            ASSERT_TRUE(seen.insert(c).second) << "run " << run;
            const double sum = BestSheetSum(lists, c);
            EXPECT_LE(sum, previous);
            previous = sum;
            // Erasing through the iterator removes one entry; erasing by value would drop all
            // equal sums at once. The sum is sure to be found, because the combination has just
            // been proved new and each one entered its sum once.
            remaining.erase(remaining.find(sum));
        }
        EXPECT_EQ(seen.size(), total) << "run " << run;
        EXPECT_FALSE(generator.Next(positions));
        // Once everything has been given the bound falls to 0, so a caller that compares it with a
        // score sees nothing left to gain.
        EXPECT_EQ(generator.GetUpperBound(), 0);
    }
}

TEST(SimpleGenerator, TheSecondItemCostsItsDifference)
{
    CSimpleGenerator generator;
    InitializeBestSheetGenerator(generator, {{30, 50}, {7}, {2}, {1}});
    int32_t positions[4];
    EXPECT_EQ(generator.GetUpperBound(), 60);
    ASSERT_TRUE(generator.Next(positions));
    EXPECT_EQ(positions[0], 1); // 50, given second
    // The only other combination swaps 50 for 30, a cost of 20, so the bound drops from 60 to 30 +
    // 7 + 2 + 1 = 40.
    EXPECT_EQ(generator.GetUpperBound(), 40);
    ASSERT_TRUE(generator.Next(positions));
    EXPECT_EQ(positions[0], 0);
    EXPECT_FALSE(generator.HasMore());
    EXPECT_FALSE(generator.Next(positions));
}

TEST(SimpleGenerator, ListsAreCutAfterTheirBestItems)
{
    // The length has to exceed MaxItems for the cut to happen at all.
    std::vector<double> long_(70);
    for (size_t i = 0; i < long_.size(); ++i) {
        long_[i] = double(i); // the best are the last
    }
    CSimpleGenerator generator;
    InitializeBestSheetGenerator(generator, {long_, {1}, {1}, {1}});
    std::set<int32_t> firsts;
    int32_t positions[4];
    while (generator.Next(positions)) {
        firsts.insert(positions[0]);
    }
    EXPECT_EQ(firsts.size(), size_t(CSimpleGenerator::MaxItems));
    // The values rise with the index, so the kept items are the last MaxItems of the 70. The
    // lowest position seen also shows that positions refer to the list before the cut and not to
    // the shortened one.
    EXPECT_EQ(*firsts.begin(), 70 - CSimpleGenerator::MaxItems);
}

// The combination generator raises an error for an empty list, unlike CBestSheetGenerator, which
// accepts an empty side and appends nothing.
TEST(SimpleGenerator, AnEmptyListIsRefused)
{
    CSimpleGenerator generator;
    EXPECT_TRUE(RaisesInternalErrorIn("bestsheetgenerator.cpp", [&] {
        InitializeBestSheetGenerator(generator, {{1}, {}, {1}, {1}});
    }));
}

TEST(HeapQueue, KeepsTheBestScoresOfRandomInsertsAndReplacements)
{
    std::mt19937 random(20);
    for (int run = 0; run < 50; ++run) {
        CHeapQueue heap;
        std::multiset<double> model;
        for (int i = 0; i < 300; ++i) {
            CSheetRecord record;
            // Even runs draw from 11 scores and so are full of ties, while odd runs seldom repeat
            // one.
            record.Score = std::uniform_int_distribution<int>(0, run % 2 == 0 ? 10 : 100000)(random);
            record.Left = i;
            // Insert is allowed only while there is room. After that a record must score strictly
            // above the lowest to get in, so a tie leaves both the heap and the model unchanged.
            if (!heap.IsFull()) {
                heap.Insert(record);
                model.insert(record.Score);
            } else if (record.Score > heap.GetLowest().Score) {
                heap.ReplaceLowest(record);
                model.erase(model.begin());
                model.insert(record.Score);
            }
            std::multiset<double> held;
            const CArray<CSheetRecord>& records = heap.GetRecords();
            for (int32_t k = 0; k < records.GetSize(); ++k) {
                held.insert(records[k].Score);
                if (k > 0) {
                    // The records form a binary heap with the lowest score at index 0, and the
                    // parent of k is at (k - 1) / 2: records 5 and 6 both have record 2 as parent.
                    // Only parent and child are ordered, so the array as a whole need not be
                    // sorted.
                    ASSERT_LE(records[(k - 1) / 2].Score, records[k].Score);
                }
            }
            ASSERT_EQ(held, model);
            ASSERT_EQ(heap.GetLowest().Score, *model.begin());
        }
    }
    CHeapQueue full;
    for (int i = 0; i < CHeapQueue::Capacity; ++i) {
        // Equal records each take a place of their own, so Capacity inserts fill the heap and the
        // next one must raise an error.
        full.Insert(CSheetRecord{});
    }
    EXPECT_TRUE(RaisesInternalErrorIn("bestsheetgenerator.cpp", [&] { full.Insert(CSheetRecord{}); }));
}

// --- The generator on straight curves --------------------------------------------------------------

// The page: 160 x 240 (width / height 2/3, as the forced aspect test wants) in a 400 x 300 image.
constexpr int32_t BestSheetW = 400;
constexpr int32_t BestSheetH = 300;
// The page keeps a margin on each side for the shifted curves. The greatest shift used is 9, which
// puts the sides at x = 91 and 269 and y = 21 and 279, still inside the image.
constexpr int32_t PageLeft = 100;
constexpr int32_t PageRight = 260;
constexpr int32_t PageTop = 30;
constexpr int32_t PageBottom = 270;

// Nothing is drawn on the image; the page exists only in the curves that the helpers below build.
CPtr<Image::IImage> BestSheetImage()
{
    return TestSupport::Services()->CreateBlankGrayImage(BestSheetW, BestSheetH, 300, 0);
}

// Each call makes a new object, so a test can change its parameters without affecting another.
CPtr<Image::CSheetCropHypotesesEstimatorParamsNew> BestSheetParams()
{
    return CPtr<Image::CSheetCropHypotesesEstimatorParamsNew>(new Image::CSheetCropHypotesesEstimatorParamsNew());
}

// A straight found curve from a to b, one point per pixel along the main axis.
CPtr<IImageCurve> BestSheetLine(CPoint a, CPoint b, uint8_t weight = 200)
{
    CArray<CImageCurvePoint> points;
    // The longer extent gives the number of steps, so the curve has n + 1 points: a left side from
    // y = 30 to 270 gets 241. The ends must differ, because n is the divisor in the loop.
    const int32_t n = std::max(std::abs(b.x - a.x), std::abs(b.y - a.y));
    for (int32_t i = 0; i <= n; ++i) {
        const int32_t x = a.x + static_cast<int32_t>(std::lround(double(b.x - a.x) * i / n));
        const int32_t y = a.y + static_cast<int32_t>(std::lround(double(b.y - a.y) * i / n));
        points.Add(CImageCurvePoint{x, y, weight, 0, 0});
    }
    CArray<CPoint> vertices;
    vertices.Add(a);
    vertices.Add(b);
    const CPtr<CImageCurve> curve(new CImageCurve());
    // The length passed is the straight distance between the ends and not the number of points:
    // 240 for that same left side.
    curve->Initialize(points, vertices, std::hypot(b.x - a.x, b.y - a.y));
    return curve;
}

// A curve of its two ends only.
CPtr<IImageCurve> BestSheetEnds(CPoint a, CPoint b, uint8_t weight = 200)
{
    // Two points are enough whatever the distance, which keeps a curve 100001 pixels wide cheap to
    // build.
    CArray<CImageCurvePoint> points;
    points.Add(CImageCurvePoint{a.x, a.y, weight, 0, 0});
    points.Add(CImageCurvePoint{b.x, b.y, weight, 0, 0});
    CArray<CPoint> vertices;
    vertices.Add(a);
    vertices.Add(b);
    const CPtr<CImageCurve> curve(new CImageCurve());
    curve->Initialize(points, vertices, std::hypot(double(b.x - a.x), double(b.y - a.y)));
    return curve;
}

// Side curves of the page moved outwards by `shift` pixels.
CPtr<IImageCurve> PageLeftCurve(int32_t shift = 0, uint8_t weight = 200)
{
    return BestSheetLine({PageLeft - shift, PageTop}, {PageLeft - shift, PageBottom}, weight);
}
CPtr<IImageCurve> PageRightCurve(int32_t shift = 0, uint8_t weight = 200)
{
    return BestSheetLine({PageRight + shift, PageTop}, {PageRight + shift, PageBottom}, weight);
}
// A shift moves the curve but leaves its ends at x = 100 and 260. With shifted neighbours the
// corner therefore lies beyond both curves: a left side moved by 3 and a top moved by 2 meet at
// (97, 28), on their lines extended past the ends.
CPtr<IImageCurve> PageTopCurve(int32_t shift = 0, uint8_t weight = 200)
{
    return BestSheetLine({PageLeft, PageTop - shift}, {PageRight, PageTop - shift}, weight);
}
CPtr<IImageCurve> PageBottomCurve(int32_t shift = 0, uint8_t weight = 200)
{
    return BestSheetLine({PageLeft, PageBottom + shift}, {PageRight, PageBottom + shift}, weight);
}

// One list per side, in the order in which CBestSheetGenerator::Initialize takes them.
struct CBestSheetLists {
    CObjectArray<IImageCurve> Left, Right, Top, Bottom;
};

CBestSheetLists OnePerSide()
{
    CBestSheetLists lists;
    lists.Left.Add(PageLeftCurve());
    lists.Right.Add(PageRightCurve());
    lists.Top.Add(PageTopCurve());
    lists.Bottom.Add(PageBottomCurve());
    return lists;
}

// `n` curves per side, shifted by 0..n-1 pixels, with weights from `weight(i)`.
template <class Weight> CBestSheetLists ShiftedPerSide(int32_t n, Weight weight)
{
    CBestSheetLists lists;
    // The weight pattern starts one step later on each side, so equal indexes do not mean equal
    // strength. If the pattern makes 0, 1 and 2 of 7 strong, the strong curves are 0, 1, 2 on the
    // left, 0, 1, 6 on the right, 0, 5, 6 at the top and 4, 5, 6 at the bottom. `weight` is called
    // with values up to n + 2.
    for (int32_t i = 0; i < n; ++i) {
        lists.Left.Add(PageLeftCurve(i, weight(i)));
        lists.Right.Add(PageRightCurve(i, weight(i + 1)));
        lists.Top.Add(PageTopCurve(i, weight(i + 2)));
        lists.Bottom.Add(PageBottomCurve(i, weight(i + 3)));
    }
    return lists;
}

// Prepares the generator for these lists and then runs it; the sheets are added to `out` and the
// returned counts belong to this run. The default argument is evaluated at each call, so runs
// without explicit parameters do not share an object.
Image::CBestSheetTries
RunBestSheet(CBestSheetGenerator& generator, const CBestSheetLists& lists, CObjectArray<ISheetHypothesisNew>& out,
             const CPtr<Image::CSheetCropHypotesesEstimatorParamsNew>& params = BestSheetParams())
{
    generator.Initialize(BestSheetImage(), lists.Left, lists.Right, lists.Top, lists.Bottom, params);
    return generator.Generate(out);
}

TEST(BestSheetGenerator, OneCurvePerSideIsScoredOnce)
{
    const CBestSheetLists lists = OnePerSide();
    CBestSheetGenerator generator;
    CObjectArray<ISheetHypothesisNew> out;
    EXPECT_EQ(RunBestSheet(generator, lists, out).Tried, 1);
    ASSERT_EQ(out.GetSize(), 1);
    const ISheetHypothesisNew& sheet = *out[0];
    EXPECT_EQ(sheet.GetTopLeftCorner(), CPoint(PageLeft, PageTop));
    EXPECT_EQ(sheet.GetTopRightCorner(), CPoint(PageRight, PageTop));
    EXPECT_EQ(sheet.GetBottomLeftCorner(), CPoint(PageLeft, PageBottom));
    EXPECT_EQ(sheet.GetBottomRightCorner(), CPoint(PageRight, PageBottom));
    // Pointers are compared, so the sheet must hold the very curve objects that were passed in and
    // not equal copies.
    EXPECT_EQ(sheet.GetLeftCurve().Get(), lists.Left[0].Get());
    EXPECT_EQ(sheet.GetRightCurve().Get(), lists.Right[0].Get());
    EXPECT_EQ(sheet.GetTopCurve().Get(), lists.Top[0].Get());
    EXPECT_EQ(sheet.GetBottomCurve().Get(), lists.Bottom[0].Get());
    EXPECT_GT(sheet.GetScore(), 0);
    EXPECT_NEAR(sheet.GetInfo().AspectRatioEstimate, 2.0 / 3.0, 1e-9);
    EXPECT_EQ(sheet.GetInfo().TopLeftAngle, 90);
}

TEST(BestSheetGenerator, AnEmptyListAppendsNothing)
{
    // One empty side leaves no combination at all. The search has to deal with that itself, since
    // the combination generator would raise an error on the empty list.
    CBestSheetLists lists = OnePerSide();
    lists.Right.DeleteAll();
    CBestSheetGenerator generator;
    CObjectArray<ISheetHypothesisNew> out;
    EXPECT_EQ(RunBestSheet(generator, lists, out).Tried, 0);
    EXPECT_EQ(out.GetSize(), 0);
}

TEST(BestSheetGenerator, TwoRunsAppendTheSameSheetsTwiceAfterWhatTheListHeld)
{
    const CBestSheetLists lists = ShiftedPerSide(3, [](int32_t i) { return uint8_t(120 + 40 * (i % 3)); });
    CBestSheetGenerator generator;
    CObjectArray<ISheetHypothesisNew> out;
    // A sheet already in the list shows that Generate appends: it must still be at index 0 after
    // both runs.
    const CPtr<ISheetHypothesisNew> earlier =
        Vtrl::CreateObject<ISheetHypothesisNew>(Image::SheetHypothesisNewClassName);
    out.Add(earlier);
    RunBestSheet(generator, lists, out);
    const int32_t once = out.GetSize() - 1;
    ASSERT_GT(once, 1);
    // Generate runs again without Initialize, so the first run must leave the prepared candidates
    // as they were. If a run yields 20 sheets, the first fills indexes 1 to 20 and the second 21
    // to 40.
    generator.Generate(out);
    ASSERT_EQ(out.GetSize(), 1 + 2 * once);
    EXPECT_EQ(out[0].Get(), earlier.Get());
    for (int32_t i = 0; i < once; ++i) {
        const ISheetHypothesisNew& a = *out[1 + i];
        const ISheetHypothesisNew& b = *out[1 + once + i];
        EXPECT_EQ(a.GetScore(), b.GetScore());
        EXPECT_EQ(a.GetTopLeftCorner(), b.GetTopLeftCorner());
        EXPECT_EQ(a.GetBottomRightCorner(), b.GetBottomRightCorner());
        if (i > 0) {
            // out[i] is the sheet just before `a`, which is out[1 + i], so this checks that a run
            // appends its sheets best first.
            EXPECT_LE(a.GetScore(), out[i]->GetScore());
        }
    }
}

TEST(BestSheetGenerator, TenCurvesPerSideStopAtTheTryLimit)
{
    // Equal weights leave the bound high: only the limit stops the search.
    const CBestSheetLists lists = ShiftedPerSide(10, [](int32_t) { return uint8_t(200); });
    // Ten curves per side make 10^4 = 10000 combinations; MaxTries must not be above that for the
    // limit to be what ends the run.
    CBestSheetGenerator generator;
    CObjectArray<ISheetHypothesisNew> out;
    EXPECT_EQ(RunBestSheet(generator, lists, out).Tried, CBestSheetGenerator::MaxTries);
    EXPECT_EQ(out.GetSize(), CBestSheetGenerator::KeptSheets);
}

TEST(BestSheetGenerator, ZeroBestWeightsScoreNothing)
{
    // Two-point curves of weight 0 with nothing blended in support no side.
    CBestSheetLists lists;
    for (int32_t i = 0; i < 3; ++i) {
        lists.Left.Add(BestSheetEnds({PageLeft - i, PageTop}, {PageLeft - i, PageBottom}, 0));
        lists.Right.Add(BestSheetEnds({PageRight + i, PageTop}, {PageRight + i, PageBottom}, 0));
        lists.Top.Add(BestSheetEnds({PageLeft, PageTop - i}, {PageRight, PageTop - i}, 0));
        lists.Bottom.Add(BestSheetEnds({PageLeft, PageBottom + i}, {PageRight, PageBottom + i}, 0));
    }
    const CPtr<Image::CSheetCropHypotesesEstimatorParamsNew> params = BestSheetParams();
    // Without blending, only the points' own weight of 0 counts, so no side gains support from
    // elsewhere.
    params->SetWeightBlendRatio(0);
    CBestSheetGenerator generator;
    CObjectArray<ISheetHypothesisNew> out;
    // The 3^4 = 81 combinations are not even tried, because with all weights at 0 the bound leaves
    // nothing to gain. The candidates themselves stay listed, as the loop below shows.
    EXPECT_EQ(RunBestSheet(generator, lists, out, params).Tried, 0);
    EXPECT_EQ(out.GetSize(), 0);
    for (int32_t side = 0; side < 4; ++side) {
        for (const CBestSheetGenerator::CSideCandidate& c : generator.GetCandidates(side)) {
            EXPECT_EQ(c.BestWeight, 0);
        }
    }
}

TEST(BestSheetGenerator, AQuadrangleOfAnotherAspectIsNotKeptWhateverTheParameters)
{
    // A square page: width / height 1, far from 2/3.
    CBestSheetLists lists;
    lists.Left.Add(BestSheetLine({100, 30}, {100, 270}));
    lists.Right.Add(BestSheetLine({340, 30}, {340, 270}));
    lists.Top.Add(BestSheetLine({100, 30}, {340, 30}));
    lists.Bottom.Add(BestSheetLine({100, 270}, {340, 270}));
    const CPtr<Image::CSheetCropHypotesesEstimatorParamsNew> params = BestSheetParams();
    // The parameters ask for exactly the aspect of this quadrangle, 240 / 240 = 1, and it must
    // still be dropped: the search applies its own aspect test whatever is set here.
    params->SetAspectRatio(1.0);
    params->SetAspectRatioMode(1);
    CBestSheetGenerator generator;
    CObjectArray<ISheetHypothesisNew> out;
    // Tried also counts combinations that are rejected afterwards.
    EXPECT_EQ(RunBestSheet(generator, lists, out, params).Tried, 1);
    EXPECT_EQ(out.GetSize(), 0);
}

TEST(BestSheetGenerator, ARunEndedByTheBoundKeepsTheBestOfEveryCombination)
{
    // Three strong and four weak curves per side: once the strong combinations fill the heap, no
    // combination with a weak side can reach it.
    const CBestSheetLists lists = ShiftedPerSide(7, [](int32_t i) { return uint8_t(i % 7 < 3 ? 250 : 20); });
    const CPtr<Image::CSheetCropHypotesesEstimatorParamsNew> params = BestSheetParams();
    CBestSheetGenerator generator;
    CObjectArray<ISheetHypothesisNew> out;
    const int32_t tries = RunBestSheet(generator, lists, out, params).Tried;
    // Staying below both 7^4 = 2401 and MaxTries rules out the two other ways a run can end, which
    // leaves the bound.
    EXPECT_LT(tries, 7 * 7 * 7 * 7);
    EXPECT_LT(tries, CBestSheetGenerator::MaxTries);

    // The brute force: every combination scored as the search scores one.
    Image::CSheetCropGeometryEstimator geometry;
    // These settings must equal the ones the search uses, since the scores are compared exactly.
    // Areas and sides are read from the parameters, but the angles are written out here and have
    // to be changed together with those of the search.
    Image::CSheetCropGeometryRamps ramps;
    ramps.AreaFull = params->GetAreaRatioFull();
    ramps.AreaZero = params->GetAreaRatioZero();
    ramps.SideFull = params->GetSideRatioFull();
    ramps.SideZero = params->GetSideRatioZero();
    ramps.LowAngleFull = 65;
    ramps.LowAngleZero = 45;
    ramps.HighAngleFull = 120;
    ramps.HighAngleZero = 145;
    ramps.MaxSidesAngle = 100;
    geometry.Configure(ramps, {BestSheetW, BestSheetH});
    // 1.5 is the long side over the short one, 240 / 160, the inverse of the width / height of
    // 2/3.
    geometry.SetAspectTest(true, 1.5, 0);
    Image::CSheetCropWeightsEstimator weights;
    weights.Configure(params->GetOutsideWeightFactor(),
                      params->GetBorderSideFactor() * params->GetWeightBlendRatio() * 255);
    // Builds new weights on every call, so no state passes from one combination to the next. That
    // is slow but keeps the model independent of anything the search stores per candidate.
    const auto weightsOf = [&](const CPtr<IImageCurve>& curve) {
        const CPtr<Image::CCurveCumulativeWeights> w(new Image::CCurveCumulativeWeights());
        w->SetBlendRatio(params->GetWeightBlendRatio());
        w->Initialize(curve, {BestSheetW, BestSheetH});
        return w;
    };
    std::vector<double> scores;
    for (int32_t l = 0; l < 7; ++l)
        for (int32_t r = 0; r < 7; ++r)
            for (int32_t t = 0; t < 7; ++t)
                for (int32_t b = 0; b < 7; ++b) {
                    CPoint tl, tr, bl, br;
                    ASSERT_TRUE(Image::IntersectCurveLines(*lists.Top[t], *lists.Left[l], tl));
                    ASSERT_TRUE(Image::IntersectCurveLines(*lists.Top[t], *lists.Right[r], tr));
                    ASSERT_TRUE(Image::IntersectCurveLines(*lists.Bottom[b], *lists.Left[l], bl));
                    ASSERT_TRUE(Image::IntersectCurveLines(*lists.Bottom[b], *lists.Right[r], br));
                    const double g = geometry.Estimate(tl, tr, bl, br);
                    // A geometry score of 0 rules the combination out whatever its sides weigh,
                    // and a product of 0 is not a sheet either. Neither may enter the list that
                    // the kept sheets are compared with.
                    if (g > 0) {
                        const double s = g * weights.GetSidesScore(*weightsOf(lists.Left[l]),
                                                                   *weightsOf(lists.Right[r]), *weightsOf(lists.Top[t]),
                                                                   *weightsOf(lists.Bottom[b]), tl, tr, bl, br);
                        if (s > 0) {
                            scores.push_back(s);
                        }
                    }
                }
    // Sorting through reverse iterators puts the highest score first, the order in which the
    // search appends.
    std::sort(scores.rbegin(), scores.rend());
    ASSERT_GE(scores.size(), size_t(CBestSheetGenerator::KeptSheets));
    ASSERT_EQ(out.GetSize(), CBestSheetGenerator::KeptSheets);
    for (int32_t i = 0; i < out.GetSize(); ++i) {
        // Equality is exact, so the model must multiply the same factors as the search. Only
        // scores are compared, because tied combinations could be kept in a different choice of
        // curves.
        EXPECT_EQ(out[i]->GetScore(), scores[i]) << i;
    }
}

TEST(BestSheetGenerator, AnEqualScoreNeverReplacesAKeptSheet)
{
    // 21 copies of one left curve: 21 combinations of one score; the heap keeps the first 20 tried.
    CBestSheetLists lists = OnePerSide();
    for (int32_t i = 1; i <= CBestSheetGenerator::KeptSheets; ++i) {
        lists.Left.Add(PageLeftCurve());
    }
    CBestSheetGenerator generator;
    CObjectArray<ISheetHypothesisNew> out;
    // The last combination is tried although it can only tie with the lowest kept score; it then
    // fails to displace anything.
    EXPECT_EQ(RunBestSheet(generator, lists, out).Tried, CBestSheetGenerator::KeptSheets + 1);
    ASSERT_EQ(out.GetSize(), CBestSheetGenerator::KeptSheets);
    // The order of the tries, from the combination generator over the same values.
    CSimpleGenerator order;
    // All values are equal here, as the weights of the copied curves are, so only the generator's
    // order among ties matters. The test relies on that order not depending on the value itself.
    std::vector<std::vector<double>> values(4, std::vector<double>(1, 1.0));
    values[0].assign(lists.Left.GetSize(), 1.0);
    InitializeBestSheetGenerator(order, values);
    int32_t positions[4];
    // KeptSheets + 1 calls, after which `positions` holds the last combination tried, the one that
    // found the heap full.
    for (int32_t i = 0; i <= CBestSheetGenerator::KeptSheets; ++i) {
        ASSERT_TRUE(order.Next(positions));
    }
    // The generator's position is also the index of the candidate on its side. The copies look
    // alike but are separate objects, so the pointer tells which one was left out.
    const IImageCurve* dropped = generator.GetCandidates(0)[positions[0]].Curve.Get();
    for (int32_t i = 0; i < out.GetSize(); ++i) {
        EXPECT_NE(out[i]->GetLeftCurve().Get(), dropped) << i;
        EXPECT_EQ(out[i]->GetScore(), out[0]->GetScore());
    }
}

TEST(BestSheetGenerator, AParallelPairHasNoCornerAndItsCombinationsAreNotScored)
{
    // A left "curve" parallel to the top one meets it nowhere; taking (0, 0) as their corner made a
    // corner of the image out of two garbage lines.
    CBestSheetLists lists = OnePerSide();
    CObjectArray<IImageCurve> garbage;
    // A horizontal line at y = 70, parallel to the top at y = 30 and to the bottom at y = 270, so
    // both corners of the left side are missing.
    garbage.Add(BestSheetLine({PageLeft, PageTop + 40}, {PageLeft + 60, PageTop + 40}));
    CBestSheetGenerator generator;
    CObjectArray<ISheetHypothesisNew> out;
    generator.Initialize(BestSheetImage(), garbage, lists.Right, lists.Top, lists.Bottom, BestSheetParams());
    EXPECT_FALSE(generator.TopLeft(0, 0).Present);
    EXPECT_FALSE(generator.BottomLeft(0, 0).Present);
    EXPECT_TRUE(generator.TopRight(0, 0).Present);
    EXPECT_EQ(generator.GetCandidates(0)[0].BestWeight, 0);
    // The other three sides still have weight, so the combination is tried, unlike the run where
    // all sides weigh 0. It is dropped for its missing corners before scoring, hence one tried and
    // none scored.
    const Image::CBestSheetTries garbageRun = generator.Generate(out);
    EXPECT_EQ(garbageRun.Tried, 1);
    EXPECT_EQ(garbageRun.Scored, 0);
    EXPECT_EQ(out.GetSize(), 0);

    // Beside a real left curve it is never part of a sheet.
    lists.Left.Add(garbage[0]);
    // Initialize runs again on the same generator and must replace the earlier candidates
    // completely. Two left curves with one on each other side give two combinations, of which only
    // the one with the real left curve has all four corners.
    const Image::CBestSheetTries run = RunBestSheet(generator, lists, out);
    EXPECT_EQ(run.Tried, 2);
    EXPECT_EQ(run.Scored, 1);
    ASSERT_EQ(out.GetSize(), 1);
    EXPECT_EQ(out[0]->GetLeftCurve().Get(), lists.Left[0].Get());
}

TEST(BestSheetGenerator, ACornerBeyondInt32IsMissing)
{
    // y = x / P and y = 1 + x / (P + 1) meet at x = P (P + 1), about 10^10.
    constexpr int32_t P = 100000;
    const CBestSheetLists lists = OnePerSide();
    CObjectArray<IImageCurve> left;
    // The lines are not parallel, so a crossing exists, but its x of 100000 * 100001 = 10000100000
    // is above the int32 maximum of 2147483647. Such a corner must be reported as missing and not
    // as a wrapped or clamped point.
    left.Add(BestSheetEnds({0, 1}, {P + 1, 2}));
    CObjectArray<IImageCurve> top;
    top.Add(BestSheetEnds({0, 0}, {P, 1}));
    CBestSheetGenerator generator;
    generator.Initialize(BestSheetImage(), left, lists.Right, top, lists.Bottom, BestSheetParams());
    EXPECT_FALSE(generator.TopLeft(0, 0).Present);
    // The same top line crosses the right side at x = 260 with y = 260 / 100000, close to 0, so
    // the line itself is usable and only the distant corner is missing.
    EXPECT_TRUE(generator.TopRight(0, 0).Present);
}

TEST(BestSheetGenerator, ANullCurveIsRefused)
{
    CBestSheetLists lists = OnePerSide();
    // The null follows a valid curve, so checking the first entry of a list is not enough. The
    // error must come from Initialize, before any search starts.
    lists.Top.Add(CPtr<IImageCurve>());
    CBestSheetGenerator generator;
    EXPECT_TRUE(RaisesInternalErrorIn("bestsheetgenerator.cpp", [&] {
        generator.Initialize(BestSheetImage(), lists.Left, lists.Right, lists.Top, lists.Bottom, BestSheetParams());
    }));
}

} // namespace
