// The line-driven binarizer: construction and early answers, the contrast stretch, the edge-object
// grades, the stripe thresholds with hand-made objects, the images against dense oracles, and the
// whole pass on synthetic text lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Image/transformfunctions.h"
#include "Vtrl/module.h"
#include "binarization/binarizationparams.h"
#include "binarization/mainbinarizerstages.h"
#include "binarization/recognitionlinebinarizer.h"
#include "edgeruntesting.h"
#include "startup/settings.h"
#include "stretchtesting.h"

namespace {

using namespace Image;
using namespace StretchTesting;

// The binarizer tests share this fixture because the code under test needs the Vtrl runtime and
// its transformer module. Each test builds its own images and parameters, so the loaded module and
// the run counter are what carries over from one test to the next.
class RecLineBinarizer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SetUp runs before every test, but a function-local static is initialised once per
        // process, so the module is loaded a single time. The lambda returns true just to give the
        // static something to hold.
        static const bool loaded = [] {
            Prepare();
            Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(TRANSFORMER_MODULE));
            return true;
        }();
        (void)loaded;
    }
};

Vtrl::CPtr<CBinarizationParams> LineParams()
{
    // Each call makes a new object with default options, so a test can change its parameters
    // without affecting another binarizer.
    return Vtrl::CPtr<CBinarizationParams>(new CBinarizationParams());
}

// Pixels are row by row, w * h of them, and are moved into the image. The resolution matters to
// the tests: when the parameters give none, it decides the working factor, 1 at 300 and 2 at 600.
Vtrl::CPtr<IImage> Gray(int32_t w, int32_t h, std::vector<uint8_t> pixels, int32_t resolution = 300)
{
    return Dense(ICT_Gray, w, h, std::move(pixels), resolution);
}

// Used where only the size and the resolution count, and, with a non-zero value, as a flat page
// without any edges.
Vtrl::CPtr<IImage> Blank(int32_t w, int32_t h, int32_t resolution = 300, uint8_t value = 0)
{
    return Gray(w, h, std::vector<uint8_t>(static_cast<size_t>(w * h), value), resolution);
}

// A binarizer whose image holds `pixels` as they stand: the stages that read the converted image
// read these values.
struct CBench {
    // Options must be set here before Make(), since the binarizer receives the parameters when it
    // is constructed.
    Vtrl::CPtr<CBinarizationParams> params = LineParams();
    Vtrl::CPtr<IImage> image;
    std::unique_ptr<CRecLineBinarizer> binarizer;
    // The constructor prepares the image but no binarizer. That leaves the test room to change
    // params first.
    CBench(int32_t w, int32_t h, std::vector<uint8_t> pixels, int32_t resolution = 300)
    {
        image = Gray(w, h, std::move(pixels), resolution);
    }
    // Builds a new binarizer on every call and destroys the previous one, so a reference from an
    // earlier call must not be used afterwards. Each call also takes a number from the
    // process-wide run counter.
    CRecLineBinarizer& Make()
    {
        binarizer = std::make_unique<CRecLineBinarizer>(image, Vtrl::CPtr<IBinarizationParams>(params.Get()),
                                                        Vtrl::CUnicodeString());
        return *binarizer;
    }
};

// A copy in a standard vector lets the tests compare whole arrays with ==, and gives gtest
// something it can print on failure.
std::vector<uint8_t> Values(const Vtrl::CArray<uint8_t>& array)
{
    return std::vector<uint8_t>(array.begin(), array.end());
}

// --- Hand-made objects ----------------------------------------------------------------------------

CEdgeObject* LineObject(CEdgeObjects& objects, Vtrl::CRect rect, int32_t state, int32_t pixels = 1)
{
    // The object stays in the collection and the returned pointer refers into it. Rect, Pixels and
    // State are set by hand and are not derived from runs: a test that needs runs must add them
    // with SetRuns and keep the pixel count in step itself.
    CEdgeObject* object = objects.AddObject();
    object->Rect = rect;
    object->Pixels = pixels;
    object->State = state;
    return object;
}

using EdgeRunTesting::CRunSpec;
using EdgeRunTesting::SetRuns;

// --- Construction ---------------------------------------------------------------------------------

TEST_F(RecLineBinarizer, FactorsFromTheResolution)
{
    // A negative paramResolution means that the parameters give none and the image's own
    // resolution decides. Otherwise the parameter wins, as in the first four cases, where the
    // image stays at 300.
    struct CCase {
        int32_t paramResolution, imageResolution, factor;
    };
    // 400 is the last resolution that keeps factor 1, and 401 already gives 2. 1200 gives 4 and
    // not 3, so the factor is not simply the resolution divided by 400 and rounded up.
    for (const CCase c : {CCase{400, 300, 1}, CCase{401, 300, 2}, CCase{600, 300, 2}, CCase{1200, 300, 4},
                          CCase{-1, 300, 1}, CCase{-1, 1200, 4}, CCase{-7, 300, 1}}) {
        SCOPED_TRACE(c.paramResolution);
        const auto params = LineParams();
        params->SetResolution(c.paramResolution);
        CRecLineBinarizer b(Blank(203, 40, c.imageResolution), Vtrl::CPtr<IBinarizationParams>(params.Get()), {});
        EXPECT_EQ(b.GetFactor(), c.factor);
        const Vtrl::CSize working =
            c.factor == 1 ? Vtrl::CSize(203, 40) : GetStretchedSize(Vtrl::CSize(203, 40), 1.0 / c.factor);
        EXPECT_EQ(b.GetWorkingSize(), working);
        EXPECT_EQ(b.GetSourceSize(), Vtrl::CSize(203, 40));
        // Stripes are 32 working columns wide and the count rounds up. At factor 1, 203 columns
        // give 234 / 32 = 7 stripes, the last one only 203 - 192 = 11 columns wide.
        EXPECT_EQ(b.GetStripeCount(), (working.cx + 31) / 32);
        // The threshold sets exist right after construction with one byte per working column.
        // Later tests write into them without running the whole pass.
        EXPECT_EQ(b.Thresholds(RLP_First, 0).size(), static_cast<size_t>(working.cx));
    }
}

TEST_F(RecLineBinarizer, FocusAndRectanglesInWorkingCoordinates)
{
    // The focus is given in source coordinates, while the expected rectangle is in working
    // coordinates, after division by the factor.
    struct CCase {
        int32_t w, h, resolution;
        Vtrl::CRect focus, expected;
    };
    // Factor 2, working 200 x 30: the documented example; then host rectangles beyond the image on
    // either side, which are clipped instead of letting the focus clearing write past the arrays.
    for (const CCase c : {CCase{400, 60, 600, {30, 5, 200, 40}, {15, 0, 100, 30}},
                          CCase{300, 40, 300, {5000, 0, 6000, 10}, {300, 0, 300, 20}},
                          CCase{300, 40, 300, {-50, 0, -20, 10}, {0, 0, 0, 20}},
                          CCase{300, 40, 300, {200, 30, 100, 25}, {200, 20, 200, 35}},
                          CCase{300, 40, 300, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {0, 0, 300, 40}}}) {
        SCOPED_TRACE(testing::Message() << c.focus.left << "," << c.focus.right);
        const auto params = LineParams();
        params->SetFocusRect(c.focus);
        CRecLineBinarizer b(Blank(c.w, c.h, c.resolution), Vtrl::CPtr<IBinarizationParams>(params.Get()), {});
        EXPECT_TRUE(b.HasFocus());
        // The rows are widened by 10 on each side and then clipped; the columns are only clipped.
        // In the fourth case top 30 becomes 20 and bottom 25 becomes 35, while the right edge 100,
        // left of 200, is raised to 200, so an inverted focus ends up with zero width.
        EXPECT_EQ(b.GetFocusRect(), c.expected);
        for (int32_t k = 0; k < 3; ++k) {
            // 100 differs from the 1 that the clearing writes, so the loop below can tell kept
            // columns from cleared ones.
            std::fill(b.Thresholds(RLP_First, k).begin(), b.Thresholds(RLP_First, k).end(), uint8_t{100});
        }
        b.ClearOutsideFocus(RLP_First);
        const auto& low = b.Thresholds(RLP_First, 0);
        const int32_t width = b.GetWorkingSize().cx;
        for (int32_t x = 0; x < width; ++x) {
            // Three columns of margin on either side of the focus keep their thresholds. For 15 ..
            // 100 in a width of 200, columns 12 to 102 stay at 100. An empty focus at 300 still
            // keeps 297 to 299, and one at 0 keeps 0 to 2.
            const bool outside = x < std::max(c.expected.left - 3, 0) || x >= std::min(c.expected.right + 3, width);
            ASSERT_EQ(low[static_cast<size_t>(x)], outside ? 1 : 100) << x;
        }
    }
    const auto params = LineParams();
    // The parameter resolution overrides the 300 of the image below, so the factor is 2 and the
    // 400 x 60 image has a working area of 200 x 30.
    params->SetResolution(600);
    Vtrl::CArray<Vtrl::CRect> rects;
    // 11 / 2 = 5 on all four sides would leave an empty rectangle. It is expected to grow to one
    // pixel, (5, 5, 6, 6), instead of being dropped.
    rects.Add(Vtrl::CRect(11, 11, 11, 11));
    rects.Add(Vtrl::CRect(500, 0, 900, 10)); // outside the working area: dropped
    // Partly outside: the negative corner is clipped to 0 and 40 is halved to 20.
    rects.Add(Vtrl::CRect(-40, -40, 40, 40));
    params->SetRectangles(rects);
    CRecLineBinarizer b(Blank(400, 60), Vtrl::CPtr<IBinarizationParams>(params.Get()), {});
    EXPECT_FALSE(b.HasFocus());
    // The dropped rectangle leaves no empty slot; the remaining two keep their order.
    ASSERT_EQ(b.GetRectangles().size(), 2u);
    EXPECT_EQ(b.GetRectangles()[0], Vtrl::CRect(5, 5, 6, 6));
    EXPECT_EQ(b.GetRectangles()[1], Vtrl::CRect(0, 0, 20, 20));
}

TEST_F(RecLineBinarizer, RunCounterAndDumpFolder)
{
    // The counter belongs to the process and other tests advance it too, so only differences from
    // this starting value can be checked.
    const uint32_t before = PeekRecLineRunCounter();
    {
        // A binarizer without a dump folder takes a number as well. That is why the named one
        // below gets before + 1 and not before.
        CRecLineBinarizer b(Blank(50, 20), Vtrl::CPtr<IBinarizationParams>(LineParams().Get()), {});
        EXPECT_TRUE(b.GetDumpFolder().IsEmpty());
    }
    CRecLineBinarizer named(Blank(50, 20), Vtrl::CPtr<IBinarizationParams>(LineParams().Get()), u"/tmp/lines");
    // The folder of a run is the given path, a slash and the number taken at construction, which
    // is the counter's value just before it advanced.
    EXPECT_EQ(named.GetDumpFolder().ToUtf8(), "/tmp/lines/" + std::to_string(before + 1) + "/");
    CRecLineBinarizer slash(Blank(50, 20), Vtrl::CPtr<IBinarizationParams>(LineParams().Get()), u"/tmp/lines/");
    // A path that already ends in a slash must not get a second one.
    EXPECT_EQ(slash.GetDumpFolder().ToUtf8(), "/tmp/lines/" + std::to_string(before + 2) + "/");
    EXPECT_EQ(PeekRecLineRunCounter(), before + 3);
    // Constructions on several threads take distinct numbers.
    const uint32_t start = PeekRecLineRunCounter();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            // 4 threads times 250 constructions must advance the counter by exactly 1000. A plain,
            // unsynchronised increment could lose some of them, and the final value would then be
            // lower.
            for (int i = 0; i < 250; ++i) {
                CRecLineBinarizer b(Blank(8, 8), Vtrl::CPtr<IBinarizationParams>(LineParams().Get()), {});
            }
        });
    }
    for (auto& t : threads) {
        // The counter is read only after all threads have finished, otherwise the total could
        // still be growing.
        t.join();
    }
    EXPECT_EQ(PeekRecLineRunCounter(), start + 1000);
}

TEST_F(RecLineBinarizer, EdgeStrengthOption)
{
    // Edge strength is on by default, and either option alone turns it off. Tests that need it off
    // without touching these options call SetEdgeStrength(false).
    struct CCase {
        bool brightness, textLayer, expected;
    };
    for (const CCase c : {CCase{false, false, true}, CCase{true, false, false}, CCase{false, true, false}}) {
        const auto params = LineParams();
        params->SetBrightnessAdjustment(c.brightness);
        params->SetTextLayerSource(c.textLayer);
        CRecLineBinarizer b(Blank(50, 20), Vtrl::CPtr<IBinarizationParams>(params.Get()), {});
        EXPECT_EQ(b.GetEdgeStrength(), c.expected);
    }
}

// --- Early answers ----------------------------------------------------------------------------------

TEST_F(RecLineBinarizer, EarlyAnswers)
{
    // Black and white: the source three times, no values.
    const Vtrl::CPtr<IImage> bw = RandomImage(ICT_RLE, 40, 30, 3);
    Vtrl::CPtr<IBinarizationResult> result;
    // This form hands the answer over through a reference; the calls below return it. The
    // binarizer is a temporary that dies at the end of the statement, so the result has to keep
    // its images alive by itself.
    CRecLineBinarizer(bw, Vtrl::CPtr<IBinarizationParams>(LineParams().Get()), {}).Binarize(result);
    ASSERT_FALSE(result.IsNull());
    // The pointers are compared, not the pixels: a black and white source must be passed through
    // as the same object, without a copy.
    EXPECT_EQ(result->GetImage0().Get(), bw.Get());
    EXPECT_EQ(result->GetImage1().Get(), bw.Get());
    EXPECT_EQ(result->GetImage2().Get(), bw.Get());
    EXPECT_TRUE(result->GetValues0().IsEmpty() && result->GetValues1().IsEmpty() && result->GetValues2().IsEmpty());

    // 2 x 50: thresholded at 127, values 128.
    const Vtrl::CPtr<IImage> thin = RandomImage(ICT_Gray, 2, 50, 4);
    result = CRecLineBinarizer(thin, Vtrl::CPtr<IBinarizationParams>(LineParams().Get()), {}).Binarize();
    ASSERT_FALSE(result.IsNull());
    // The reported values are complements of thresholds, so the cut at 127 shows up below as 255 -
    // 127 = 128.
    EXPECT_EQ(ReadPixels(result->GetImage0()), ReadPixels(ConvertToRleImage(thin, 127)));
    EXPECT_EQ(result->GetImage1().Get(), result->GetImage0().Get());
    EXPECT_EQ(result->GetImage2().Get(), result->GetImage0().Get());
    EXPECT_EQ(Values(result->GetValues0()), std::vector<uint8_t>(2, 128));
    EXPECT_EQ(Values(result->GetValues2()), std::vector<uint8_t>(2, 128));
    // At 1200 dpi a 9-row line works at 2 rows: values stretched to the source width.
    const Vtrl::CPtr<IImage> low = Gray(203, 9, RandomPixels(ICT_Gray, 203, 9, 5), 1200);
    result = CRecLineBinarizer(low, Vtrl::CPtr<IBinarizationParams>(LineParams().Get()), {}).Binarize();
    // The source is 203 x 9, so it is the working height of 2 that leads to this early answer. The
    // values must still have one entry per source column, since the caller knows nothing of the
    // working size.
    EXPECT_EQ(Values(result->GetValues1()), std::vector<uint8_t>(203, 128));

    // Flat: white images, values 254 (not complemented), also through the door.
    for (const bool smoothing : {true, false}) {
        // The flat answer must not depend on whether the texture is smoothed first.
        const auto params = LineParams();
        params->SetTextureSmoothing(smoothing);
        const Vtrl::CPtr<IImage> flat = Blank(120, 30, 300, 77);
        result = BinarizeRecognitionLine(flat.Get(), nullptr, params.Get());
        ASSERT_FALSE(result.IsNull());
        // The page is gray 77 throughout, yet nothing turns black: without edges there is no ink
        // to separate from the paper.
        EXPECT_EQ(ReadPixels(result->GetImage1()), std::vector<uint8_t>(120 * 30, 0));
        EXPECT_EQ(result->GetImage0().Get(), result->GetImage2().Get());
        EXPECT_EQ(Values(result->GetValues0()), std::vector<uint8_t>(120, 254));
    }
}

TEST_F(RecLineBinarizer, DoorChecksItsArguments)
{
    const Vtrl::CPtr<IImage> flat = Blank(20, 20);
    EXPECT_TRUE(RaisesInternalError([&] { BinarizeRecognitionLine(nullptr, nullptr, LineParams().Get()); }));
    EXPECT_TRUE(RaisesInternalError([&] { BinarizeRecognitionLine(flat.Get(), nullptr, nullptr); }));
    // An image passed where the parameters belong: the argument has the wrong interface and must
    // be refused like a null one.
    EXPECT_TRUE(RaisesInternalError([&] { BinarizeRecognitionLine(flat.Get(), nullptr, flat.Get()); }));
    // The other entry point takes smart pointers and has to refuse a missing image or missing
    // parameters in the same way.
    EXPECT_TRUE(RaisesInternalError([&] { BinarizeTextLine(flat, nullptr, {}); }));
    EXPECT_TRUE(RaisesInternalError(
        [&] { BinarizeTextLine(nullptr, Vtrl::CPtr<IBinarizationParams>(LineParams().Get()), {}); }));
    // The door with a folder of its own: the folder goes to the binarizer, the counter advances.
    const uint32_t before = PeekRecLineRunCounter();
    const Vtrl::CPtr<IBinarizationResult> r =
        BinarizeTextLine(flat, Vtrl::CPtr<IBinarizationParams>(LineParams().Get()), u"/tmp/lines");
    ASSERT_FALSE(r.IsNull());
    EXPECT_EQ(Values(r->GetValues1()), std::vector<uint8_t>(20, 254));
    // Exactly one binarizer is constructed per call, even though a flat line gets its early answer
    // without any thresholds.
    EXPECT_EQ(PeekRecLineRunCounter(), before + 1);
}

// --- Contrast stretch -------------------------------------------------------------------------------

TEST_F(RecLineBinarizer, ContrastStretchFormulasAndRemeasure)
{
    // lo and hi are the bounds the stretch is expected to find in the page. The expected pixels
    // are then computed from those bounds, so one list checks both the measuring and the formula.
    struct CCase {
        const char* name;
        std::vector<uint8_t> pixels; // 40 x 40
        int32_t lo, hi;
    };
    // Builds a 40 x 40 page with a two-pixel border around a 36 x 36 checkerboard of two values.
    // Each inner value gets 648 pixels and the border 304, far above the 10 pixels a value needs
    // in order to count.
    const auto page = [](uint8_t inner1, uint8_t inner2, uint8_t border) {
        std::vector<uint8_t> p(1600, border);
        for (int32_t y = 2; y < 38; ++y) {
            for (int32_t x = 2; x < 38; ++x) {
                p[static_cast<size_t>(y * 40 + x)] = (x + y) % 2 ? inner1 : inner2;
            }
        }
        return p;
    };
    for (const CCase& c : {CCase{"lo above 0", page(60, 200, 60), 60, 200}, CCase{"lo 0", page(0, 180, 0), 0, 180},
                           CCase{"narrow inner: whole image", page(100, 105, 30), 30, 105},
                           CCase{"hi 255 unchanged", page(40, 255, 40), 40, 255}}) {
        SCOPED_TRACE(c.name);
        CBench bench(40, 40, c.pixels);
        // Values the measurement cannot produce, so an output that is never written makes the test
        // fail.
        int32_t lo = -1, hi = -1;
        const Vtrl::CPtr<IImage> out = bench.Make().StretchContrast(bench.image, lo, hi);
        EXPECT_EQ(lo, c.lo);
        // In the third case the inner values 100 and 105 lie too close together and the whole
        // image is measured. The border then counts, and the bounds are 30 and 105.
        EXPECT_EQ(hi, c.hi);
        const std::vector<uint8_t> got = ReadPixels(out);
        for (size_t i = 0; i < got.size(); ++i) {
            const int32_t v = c.pixels[i];
            int32_t expected = v;
            // With hi at 255 there is no room left to stretch, and with hi equal to lo the formula
            // would divide by zero. Both leave the pixels unchanged.
            if (hi != 255 && hi != lo) {
                // lo stays in place and hi moves to 255, in whole-number division. With bounds 30
                // and 105, a pixel of 100 becomes 30 + 70 * 225 / 75 = 240. With lo 0 the formula
                // is a plain scaling: for hi 180 the value 180 becomes 255.
                expected =
                    lo > 0 ? std::clamp(lo + (v - lo) * (255 - lo) / (hi - lo), 0, 255) : std::min(v * 255 / hi, 255);
            }
            ASSERT_EQ(got[i], expected) << i;
        }
    }
    // Fewer than 10 pixels per value anywhere: not found, unchanged.
    std::vector<uint8_t> sparse(64);
    for (size_t i = 0; i < sparse.size(); ++i) {
        // 64 pixels with 64 different values, 0 to 189 in steps of 3, so no value comes near 10
        // pixels.
        sparse[i] = static_cast<uint8_t>(i * 3);
    }
    CBench bench(8, 8, sparse);
    int32_t lo = -1, hi = -1;
    // When no bounds are found the very same image object comes back, and the bounds are reported
    // as the full range 0 to 255.
    EXPECT_EQ(bench.Make().StretchContrast(bench.image, lo, hi).Get(), bench.image.Get());
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 255);
}

// --- Edge objects -----------------------------------------------------------------------------------

TEST_F(RecLineBinarizer, ClassesFromScores)
{
    // A lower score means a better object. In these lists scores from 10 to 40 get class 2 (kept),
    // 55 to 90 class 1 (above the local threshold), and 100 or more class 0 (dropped).
    struct CCase {
        std::vector<int32_t> scores, classes;
    };
    for (const CCase& c : {CCase{{40, 55, 90}, {2, 1, 1}}, CCase{{20, 30}, {2, 2}}, CCase{{100, 250}, {0, 0}},
                           CCase{{10, 100, 61}, {2, 0, 1}}}) {
        CEdgeObjects objects;
        for (const int32_t s : c.scores) {
            // Only the score is set: the classification needs neither runs nor rectangles.
            objects.AddObject()->Score = s;
        }
        CRecLineBinarizer::ClassifyByScore(objects);
        std::vector<int32_t> got;
        for (const CEdgeObject* o : objects.GetObjects()) {
            got.push_back(o->State);
        }
        EXPECT_EQ(got, c.classes);
    }
}

// Turns lists of black runs into a black and white image, one list per row, each run half-open [a,
// b). An empty list gives a white row. The runs are not clipped, so they must lie within 0 .. w.
Vtrl::CPtr<IImage> BWRows(int32_t w, const std::vector<std::vector<std::pair<int32_t, int32_t>>>& rows)
{
    std::vector<uint8_t> bits(static_cast<size_t>(w) * rows.size(), 0);
    for (size_t y = 0; y < rows.size(); ++y) {
        for (const auto& [a, b] : rows[y]) {
            for (int32_t x = a; x < b; ++x) {
                bits[y * static_cast<size_t>(w) + static_cast<size_t>(x)] = 1;
            }
        }
    }
    return Dense(ICT_RLE, w, static_cast<int32_t>(rows.size()), bits);
}

TEST_F(RecLineBinarizer, ThinStrokes)
{
    // 40 rows (m = 10): runs 1, 1, 2, 2 and a long one that is ignored: c = 2, s = 2 at length 1,
    // and 40 x 2 > 40 x 2 is false.
    std::vector<std::vector<std::pair<int32_t, int32_t>>> rows(40);
    rows[0] = {{0, 1}, {5, 6}};
    // The run [10, 30) is 20 long, above m = 10, and is left out; otherwise it would change the
    // count that the comparison rests on.
    rows[1] = {{0, 2}, {5, 7}, {10, 30}};
    // 80 against 80 sits exactly on the limit. The comparison is strict, so a tie does not count
    // as thin.
    EXPECT_FALSE(CRecLineBinarizer::HasThinStrokes(BWRows(40, rows)));
    // 80 rows (m = 20): four single pixels: 80 x 4 > 40 x 4.
    std::vector<std::vector<std::pair<int32_t, int32_t>>> tall(80);
    tall[3] = {{0, 1}, {4, 5}, {8, 9}, {12, 13}};
    EXPECT_TRUE(CRecLineBinarizer::HasThinStrokes(BWRows(40, tall)));
    // No runs, and images too low for the statistic.
    EXPECT_FALSE(
        CRecLineBinarizer::HasThinStrokes(BWRows(40, std::vector<std::vector<std::pair<int32_t, int32_t>>>(40))));
    // In the cases above m is a quarter of the height. For two rows that is 0, so no run length is
    // left to collect statistics from, and the answer is false although the runs are one pixel
    // long.
    EXPECT_FALSE(CRecLineBinarizer::HasThinStrokes(BWRows(40, {{{0, 1}}, {{0, 1}}})));
    // The check counts black runs, so it accepts only a black and white image and raises an
    // internal error for a gray one.
    EXPECT_TRUE(RaisesInternalError([] { CRecLineBinarizer::HasThinStrokes(Blank(10, 10)); }));
}

TEST_F(RecLineBinarizer, GradientsAndPixelsInFocus)
{
    std::vector<uint8_t> gradient(40 * 3);
    for (size_t i = 0; i < gradient.size(); ++i) {
        // The gradient of a pixel equals its column number, so the sum for an object is the sum of
        // the columns its runs cover and can be checked by hand.
        gradient[i] = static_cast<uint8_t>(i % 40);
    }
    CEdgeObjects objects;
    // The pixel count of 15 must agree with the three runs of 5 below, because the mean is taken
    // over Pixels.
    CEdgeObject* a = LineObject(objects, {2, 0, 12, 3}, EOS_Kept, 15);
    CEdgeObject* b = LineObject(objects, {30, 1, 35, 2}, EOS_Kept, 5);
    SetRuns(objects, {{{2, 7, a}}, {{2, 7, a}, {30, 35, b}}, {{7, 12, a}}});
    CRecLineBinarizer::MeasureObjectGradients(Gray(40, 3, gradient), objects);
    EXPECT_EQ(a->GradientSum, (2 + 3 + 4 + 5 + 6) * 2 + (7 + 8 + 9 + 10 + 11));
    // The mean is a whole-number division: the sum is 20 * 2 + 45 = 85, and 85 / 15 gives 5.
    EXPECT_EQ(a->LineValue, a->GradientSum / 15);
    EXPECT_EQ(b->LineValue, (30 + 31 + 32 + 33 + 34) / 5);

    const auto params = LineParams();
    params->SetFocusRect(Vtrl::CRect(5, 0, 32, 0)); // widened to rows 0 .. 3 (the image's height)
    CRecLineBinarizer withFocus(Blank(40, 3), Vtrl::CPtr<IBinarizationParams>(params.Get()), {});
    withFocus.CountPixelsInFocus(objects);
    // Only the part of a run inside columns 5 .. 32 counts: columns 5 and 6 in rows 0 and 1, then
    // all of 7 .. 12 in row 2.
    EXPECT_EQ(a->PixelsInFocus, 2 + 2 + 5);
    EXPECT_EQ(b->PixelsInFocus, 2);
    CRecLineBinarizer without(Blank(40, 3), Vtrl::CPtr<IBinarizationParams>(LineParams().Get()), {});
    without.CountPixelsInFocus(objects);
    // The count is added to what the object already holds and is not reset: 9 from the focused
    // call plus all 15 pixels now that there is no focus.
    EXPECT_EQ(a->PixelsInFocus, 9 + 15);
}

// --- Stripe thresholds ------------------------------------------------------------------------------

TEST_F(RecLineBinarizer, FillThresholdGapsCases)
{
    // A threshold of 0 marks a column without one. The list covers a gap between two values, gaps
    // at the ends, nothing but gaps, and an empty array.
    struct CCase {
        std::vector<uint8_t> in, out;
    };
    // Inside, a gap is filled along a straight line between its neighbours; at the ends the
    // nearest value is repeated. Between 7 and 8 over eight steps the fourth column would be 7.5
    // and rounds up to 8. With nothing to copy from, the zeros remain.
    for (const CCase& c : {CCase{{10, 0, 0, 40}, {10, 20, 30, 40}}, CCase{{0, 0, 50, 0}, {50, 50, 50, 50}},
                           CCase{{0, 0, 0}, {0, 0, 0}}, CCase{{40, 0, 10}, {40, 25, 10}},
                           CCase{{7, 0, 0, 0, 0, 0, 0, 0, 8}, {7, 7, 7, 7, 8, 8, 8, 8, 8}}, CCase{{}, {}}}) {
        std::vector<uint8_t> v = c.in;
        FillThresholdGaps(v);
        EXPECT_EQ(v, c.out);
    }
}

TEST_F(RecLineBinarizer, IrregularHistograms)
{
    // Every case describes a histogram and the verdict expected for it. An irregular histogram is
    // one whose values do not form a single smooth group, which makes percentiles a poor guide to
    // the threshold.
    struct CCase {
        const char* name;
        std::vector<std::pair<int32_t, int32_t>> bins; // (value, count)
        bool irregular;
    };
    const auto flat = [](int32_t from, int32_t to, int32_t count) {
        std::vector<std::pair<int32_t, int32_t>> bins;
        for (int32_t v = from; v < to; ++v) {
            bins.emplace_back(v, count);
        }
        return bins;
    };
    // Two equally heavy groups, 10 to 39 and 80 to 109, with the 40 empty values 40 to 79 between
    // them.
    auto twoFar = flat(10, 40, 2);
    for (auto b : flat(80, 110, 2)) {
        twoFar.push_back(b);
    }
    // The far pair is the two light segments; the heavy one is only 5 bins from its neighbour.
    auto farLight = flat(10, 120, 10);
    // These three values hold 6 pixels, and the one at 200 a single pixel, against 1100 in the
    // main group. Distance alone must not make a histogram irregular when the distant part is this
    // light.
    for (auto b : flat(125, 128, 2)) {
        farLight.push_back(b);
    }
    farLight.emplace_back(200, 1);
    // Two groups of 100 pixels with only 20 empty values between them. They are closer than in the
    // case above, but each holds half of all pixels and the whole range is narrow, so the result
    // is still irregular.
    auto heavyNarrow = flat(10, 30, 5);
    for (auto b : flat(50, 70, 5)) {
        heavyNarrow.push_back(b);
    }
    // Again two equal halves, but they span 0 to 80 with a single empty value at 40, and this must
    // pass as regular.
    auto wideHeavy = flat(0, 40, 5);
    for (auto b : flat(41, 81, 5)) {
        wideHeavy.push_back(b);
    }
    for (const CCase& c :
         {CCase{"one bin above a third", {{10, 10}, {11, 5}, {12, 5}, {13, 5}}, true},
          CCase{"one smooth segment", flat(20, 120, 3), false}, CCase{"two segments 40 apart", twoFar, true},
          CCase{"far but light segment", farLight, false}, CCase{"two heavy narrow segments", heavyNarrow, true},
          CCase{"heavy but 80 bins: no narrow rule", wideHeavy, false}}) {
        SCOPED_TRACE(c.name);
        // The braces set all 256 counts to zero; the loop then fills just the listed values.
        CStripeHistogram h{};
        for (const auto& [v, n] : c.bins) {
            h[static_cast<size_t>(v)] = n;
        }
        int32_t j = 0, sum = 0;
        // The segments have to be found first: this call also fills j and sum, which the
        // irregularity check takes as input together with the segments.
        const auto segments = FindHistogramSegments(h, j, sum);
        EXPECT_EQ(IsIrregularHistogram(h, j, sum, segments), c.irregular);
    }
}

// P(q) from a direct cumulative count.
int32_t DirectPercentile(const CStripeHistogram& h, int64_t q)
{
    // The first loop runs downwards, so the last value it stores is the lowest occupied one; the
    // second runs upwards and ends with the highest.
    int32_t lowest = 0, highest = 0;
    for (int32_t v = 255; v >= 0; --v) {
        if (h[static_cast<size_t>(v)]) {
            lowest = v;
        }
    }
    for (int32_t v = 0; v < 256; ++v) {
        if (h[static_cast<size_t>(v)]) {
            highest = v;
        }
    }
    if (q <= 0) {
        // A small histogram can round the wanted count down to 0, for example 40 % of 2 pixels.
        // The answer is then one above the lowest occupied value.
        return lowest + 1;
    }
    int64_t c = 0;
    for (int32_t v = 0; v < 256; ++v) {
        c += h[static_cast<size_t>(v)];
        if (c >= q) {
            // The threshold is one above the value at which the running count reaches q. With 5
            // pixels at 10 and 5 at 20, q = 5 gives 11 and q = 6 gives 21. Close to the top of the
            // range, one below the highest occupied value is used instead.
            return v + 1 >= 255 ? highest - 1 : v + 1;
        }
    }
    return highest - 1;
}

TEST_F(RecLineBinarizer, PercentileRowsAgainstCumulativeCounts)
{
    // low, middle and high are the percentages of the three thresholds under each combination of
    // options; end closes the range in which the high threshold is searched.
    struct CRow {
        bool brightness, alternative;
        int32_t low, middle, high, end; // percent
    };
    // A fixed seed with plain remainders instead of standard distributions: the engine's sequence
    // is defined by the standard, so a failing trial can be repeated anywhere.
    std::mt19937 random(11);
    for (const CRow row :
         {CRow{true, false, 40, 60, 80, 80}, CRow{false, true, 37, 47, 57, 80}, CRow{false, false, 32, 43, 52, 80}}) {
        for (int trial = 0; trial < 50; ++trial) {
            CStripeHistogram h{};
            const int32_t from = static_cast<int32_t>(random() % 200);
            // 10 to 65 neighbouring values. A start near 199 could run past 255, so the loop below
            // stops at 256.
            const int32_t span = 10 + static_cast<int32_t>(random() % 56);
            for (int32_t v = from; v < std::min(from + span, 256); ++v) {
                // Counts from 0 to 29: some values stay empty, which exercises the search that has
                // to skip empty ones.
                h[static_cast<size_t>(v)] = static_cast<int32_t>(random() % 30);
            }
            int64_t n = 0;
            for (const int32_t c : h) {
                n += c;
            }
            const auto params = LineParams();
            params->SetBrightnessAdjustment(row.brightness);
            params->SetAlternativePercentiles(row.alternative);
            CRecLineBinarizer b(Blank(40, 10), Vtrl::CPtr<IBinarizationParams>(params.Get()), {});
            int32_t low = 0, middle = 0, high = 0;
            b.ThresholdsFromPercentiles(h, static_cast<int32_t>(n), low, middle, high);
            // The wanted count is worked out in 64 bits and cut to a whole number, as in 37 * 1234
            // / 100 = 456. The code under test has to round the same way for the two to agree.
            const auto p = [&](int32_t percent) { return DirectPercentile(h, percent * n / 100); };
            ASSERT_EQ(low, p(row.low));
            ASSERT_EQ(middle, p(row.middle));
            // The high threshold: the least positive bin of [first, end), the first on ties.
            int32_t expectedHigh = p(row.high);
            int32_t best = INT32_MAX;
            for (int32_t v = p(row.high); v < p(row.end); ++v) {
                // Empty values are skipped, since a count of 0 would win every time. The strict
                // comparison keeps the first of several equal minima. If the range is empty, the
                // starting percentile stays.
                if (h[static_cast<size_t>(v)] > 0 && h[static_cast<size_t>(v)] < best) {
                    best = h[static_cast<size_t>(v)];
                    expectedHigh = v;
                }
            }
            ASSERT_EQ(high, expectedHigh);
            // With brightness adjustment the search starts and ends at 80 %, so the range is empty
            // and the high threshold is the percentile itself.
            if (row.brightness) {
                ASSERT_EQ(high, p(80));
            }
        }
    }
}

// A working image of `w` x `h` with gray values `value(x, y)` and one class-2 object covering the
// given columns on every row.
struct CStripeBench {
    // Holds the image made from the value function. The binarizer is created only when a test
    // calls bench.Make().
    CBench bench;
    // Starts empty. The tests add the objects and their runs, so the same kind of page can be
    // combined with different edges.
    CEdgeObjects objects;
    // The pixels are computed by a lambda that is called at once, because the bench needs the
    // finished array in its own constructor.
    CStripeBench(int32_t w, int32_t h, const std::function<uint8_t(int32_t, int32_t)>& value)
        : bench(w, h, [&] {
              std::vector<uint8_t> p(static_cast<size_t>(w * h));
              for (int32_t y = 0; y < h; ++y) {
                  for (int32_t x = 0; x < w; ++x) {
                      p[static_cast<size_t>(y * w + x)] = value(x, y);
                  }
              }
              return p;
          }())
    {
    }
};

TEST_F(RecLineBinarizer, StripeThresholdsFromObjectHistograms)
{
    // Stripe 0 sees values 60..65 only (j = 6 < 10): 61, 62, 63. Stripe 1 sees a single value: no
    // thresholds, filled from its neighbours. Stripe 2 sees 100..119.
    CStripeBench s(96, 6, [](int32_t x, int32_t y) {
        if (x < 32) {
            return static_cast<uint8_t>(60 + (x + y) % 6);
        }
        if (x < 64) {
            return uint8_t{90};
        }
        return static_cast<uint8_t>(100 + (x + y) % 20);
    });
    CRecLineBinarizer& b = s.bench.Make();
    b.SetEdgeStrength(false);
    CEdgeObject* first = LineObject(s.objects, {0, 0, 32, 6}, EOS_Kept);
    CEdgeObject* second = LineObject(s.objects, {32, 0, 64, 6}, EOS_Kept);
    CEdgeObject* third = LineObject(s.objects, {64, 0, 96, 6}, EOS_Kept);
    CEdgeObject* dropped = LineObject(s.objects, {0, 0, 96, 6}, EOS_AboveLocalThreshold);
    std::vector<std::vector<CRunSpec>> rows(6, {{0, 32, first}, {32, 64, second}, {64, 96, third}});
    // An empty run [96, 96) of an object that is not class 2: it covers no pixel, so the three
    // histograms must come out as if it were not there.
    rows[0].push_back({96, 96, dropped});
    SetRuns(s.objects, rows);
    ASSERT_TRUE(b.ComputeStripeThresholds(s.bench.image, s.objects, RLP_First));
    const auto& low = b.Thresholds(RLP_First, 0);
    const auto& middle = b.Thresholds(RLP_First, 1);
    const auto& high = b.Thresholds(RLP_First, 2);
    // With lowest value 60 and highest 65, one third of the way up is 61, half is 62 and two
    // thirds is 63 in whole numbers. The refinement check at the end fits the same pattern: 60 +
    // 30 / 3 = 70.
    EXPECT_EQ(low[0], 61);
    EXPECT_EQ(middle[31], 62);
    EXPECT_EQ(high[10], 63);
    // Stripe 2: k = 100, l = 119, fewer than 10 bins? no: 20 bins, regular -> percentiles.
    EXPECT_GT(low[70], 100);
    std::vector<uint8_t> expectedLow(96);
    {
        std::vector<uint8_t> raw(96, 0);
        // Stripes 0 and 2 each have one threshold for all their columns. Columns 32 to 63 stay 0
        // here, so FillThresholdGaps draws the line between the two and gives the expected values
        // for the skipped stripe.
        std::fill(raw.begin(), raw.begin() + 32, low[0]);
        std::fill(raw.begin() + 64, raw.end(), low[70]);
        FillThresholdGaps(raw);
        expectedLow = raw;
    }
    EXPECT_EQ(low, expectedLow);
    // Every stripe skipped: false.
    CStripeBench none(64, 4, [](int32_t, int32_t) { return uint8_t{50}; });
    CRecLineBinarizer& nb = none.bench.Make();
    CEdgeObject* o = LineObject(none.objects, {0, 0, 64, 4}, EOS_Kept);
    SetRuns(none.objects, std::vector<std::vector<CRunSpec>>(4, {{0, 64, o}}));
    // One single gray value leaves no stripe with a threshold. There is nothing to fill the gaps
    // from, and the method reports that.
    EXPECT_FALSE(nb.ComputeStripeThresholds(none.bench.image, none.objects, RLP_First));
    // A failed refinement pass (no class-2 run to widen) leaves set 1 alone.
    const std::vector<uint8_t> kept[3] = {low, middle, high};
    CEdgeObjects weak;
    CEdgeObject* doubtful = LineObject(weak, {0, 0, 96, 6}, EOS_AboveLocalThreshold);
    SetRuns(weak, std::vector<std::vector<CRunSpec>>(6, {{0, 96, doubtful}}));
    EXPECT_FALSE(b.ComputeStripeThresholds(s.bench.image, weak, RLP_Refinement));
    for (int32_t k = 0; k < 3; ++k) {
        // low, middle and high are references into the binarizer and would follow any change, so
        // the comparison needs the copies taken in kept.
        EXPECT_EQ(b.Thresholds(RLP_First, k), kept[k]);
    }
    // The same objects in the refinement pass: the widened runs overlap at columns 31 and 32, a
    // span that counts in stripes 0 and 1, so stripe 0 also sees the 90 of column 32: k = 60,
    // l = 90, low = 70.
    EXPECT_TRUE(b.ComputeStripeThresholds(s.bench.image, s.objects, RLP_Refinement));
    // This differs from the 61 of the first pass on the same objects because the refinement pass
    // widens the runs into their neighbourhood before it counts.
    EXPECT_EQ(b.Thresholds(RLP_Refinement, 0)[0], 70);
}

TEST_F(RecLineBinarizer, FocusClearsOutsideColumns)
{
    const auto params = LineParams();
    params->SetFocusRect(Vtrl::CRect(50, 0, 150, 10));
    CRecLineBinarizer b(Blank(300, 10), Vtrl::CPtr<IBinarizationParams>(params.Get()), {});
    for (int32_t k = 0; k < 3; ++k) {
        std::fill(b.Thresholds(RLP_Refinement, k).begin(), b.Thresholds(RLP_Refinement, k).end(), uint8_t{120});
    }
    b.ClearOutsideFocus(RLP_Refinement);
    for (int32_t k = 0; k < 3; ++k) {
        const auto& v = b.Thresholds(RLP_Refinement, k);
        for (int32_t x = 0; x < 300; ++x) {
            // The focus 50 .. 150 with its margin of three keeps columns 47 to 152. Here all three
            // thresholds of the refinement set are checked, not just the low one of the first set.
            ASSERT_EQ(v[static_cast<size_t>(x)], (x <= 46 || x >= 153) ? 1 : 120) << x;
        }
    }
}

TEST_F(RecLineBinarizer, CoverageChecks)
{
    // The line-candidate check (edge strength only): boxes inside one stripe count nowhere; a box from 40 to 70 counts
    // in stripe 1 only. 8 stripes: false once 3 x marked stripes > 8.
    struct CCase {
        // The number of candidate boxes and the right edge of the first; box k is shifted by 32 *
        // k so that each one falls into a stripe of its own.
        int32_t boxes, right;
        bool expected;
    };
    for (const CCase c : {CCase{4, 63, true}, CCase{2, 70, true}, CCase{3, 70, false}, CCase{4, 70, false}}) {
        SCOPED_TRACE(testing::Message() << c.boxes << " to " << c.right);
        CRecLineBinarizer b(Blank(256, 10), Vtrl::CPtr<IBinarizationParams>(LineParams().Get()), {});
        ASSERT_TRUE(b.GetEdgeStrength());
        CEdgeObjects objects;
        for (int32_t k = 0; k < c.boxes; ++k) {
            // 16 is a penalty that counts, while 15 further down does not. Three boxes up to 70
            // mark three stripes, and 3 * 3 = 9 > 8 fails; two give 6 and pass. Boxes from 40 to
            // 63 stay within one stripe, so even four of them pass.
            LineObject(objects, {40 + 32 * k, 0, c.right + 32 * k, 5}, EOS_Kept)->LinePenalty = 16;
        }
        // Objects that do not count: low penalty, marked, too wide.
        LineObject(objects, {0, 0, 250, 5}, EOS_Kept)->LinePenalty = 40;
        LineObject(objects, {100, 0, 140, 5}, EOS_Kept)->LinePenalty = 15;
        CEdgeObject* marked = LineObject(objects, {140, 0, 180, 5}, EOS_Kept);
        marked->LinePenalty = 40;
        // A box already marked by the binarizer is left out despite its high penalty.
        marked->BinarizerMark = true;
        // Ten rows without runs, so the crowding check has nothing to count and cannot influence
        // the answer.
        SetRuns(objects, std::vector<std::vector<CRunSpec>>(10));
        EXPECT_EQ(b.CheckObjectCoverage(objects), c.expected);
        b.SetEdgeStrength(false);
        // The same boxes must be harmless once edge strength is off, because the line-candidate
        // check is then not made.
        EXPECT_TRUE(b.CheckObjectCoverage(objects));
    }
    // The crowding check: a stripe is crowded when more than 90 % of it lies under class-0 or class-1 runs;
    // the answer fails when more than half of the stripes are crowded.
    for (const int32_t crowdedStripes : {1, 2, 3}) {
        // 128 columns make 4 stripes. Two crowded ones are exactly half and still pass; three
        // fail.
        CRecLineBinarizer b(Blank(128, 10), Vtrl::CPtr<IBinarizationParams>(LineParams().Get()), {});
        b.SetEdgeStrength(false);
        CEdgeObjects objects;
        CEdgeObject* weak = LineObject(objects, {0, 0, 128, 10}, EOS_AboveLocalThreshold);
        CEdgeObject* gone = LineObject(objects, {0, 0, 128, 10}, EOS_Dropped);
        CEdgeObject* kept = LineObject(objects, {0, 0, 128, 10}, EOS_Kept);
        std::vector<std::vector<CRunSpec>> rows(10);
        for (int32_t y = 0; y < 10; ++y) {
            // 29 of 32 columns per row (90.6 %), half class 1 and half class 0; class 2 never counts.
            for (int32_t s = 0; s < crowdedStripes; ++s) {
                // Together the two runs cover 29 * 10 = 290 of the 320 pixels of a stripe, just
                // above the limit of 288. Neither class would reach it alone, so the test also
                // shows that both are added up.
                rows[static_cast<size_t>(y)].push_back({32 * s, 32 * s + 15, weak});
                rows[static_cast<size_t>(y)].push_back({32 * s + 15, 32 * s + 29, gone});
            }
            // Class-2 runs fill the remaining stripes completely. If they counted, all stripes
            // would be crowded and the cases with one and two would fail.
            rows[static_cast<size_t>(y)].push_back({32 * crowdedStripes, 128, kept});
        }
        SetRuns(objects, rows);
        EXPECT_EQ(b.CheckObjectCoverage(objects), crowdedStripes <= 2) << crowdedStripes;
    }
}

TEST_F(RecLineBinarizer, EdgeDensityLowering)
{
    // Stripe 1 holds a lone class-0 object (no nested object) of 8 pixels among 32 pixels of
    // runs: e = 8, c0 = 32, h = 60 x 8 / 32 = 15. Stripe 0 holds only class-2 runs: untouched.
    CRecLineBinarizer b(Blank(96, 4), Vtrl::CPtr<IBinarizationParams>(LineParams().Get()), {});
    for (int32_t k = 0; k < 3; ++k) {
        auto& v = b.Thresholds(RLP_First, k);
        for (size_t x = 0; x < v.size(); ++x) {
            // Each column gets its own pattern and each of the three sets its own base of 100, 110
            // or 120, so a value taken from the wrong column or set shows up.
            v[x] = static_cast<uint8_t>(100 + 10 * k + x % 7);
        }
    }
    const std::vector<uint8_t> before = b.Thresholds(RLP_First, 0);
    CEdgeObjects objects;
    CEdgeObject* lone = LineObject(objects, {40, 0, 48, 1}, EOS_Dropped);
    CEdgeObject* kept = LineObject(objects, {32, 0, 64, 4}, EOS_Kept);
    // The runs in columns 32 .. 64 are 8 + 8 in the first row and 16 in the second, which makes
    // the 32 pixels of the formula. The run [0, 10) lies in stripe 0 and must not enter it.
    SetRuns(objects, {{{0, 10, kept}, {40, 48, lone}, {48, 56, kept}}, {{32, 48, kept}}, {}, {}});
    b.LowerThresholdsByEdgeDensity(objects, 100, 100, 100, RLP_First);
    const auto& low = b.Thresholds(RLP_First, 0);
    for (size_t x = 0; x < 96; ++x) {
        // The lowering stops at 90, ten below the 100 passed in. Stripe 1 starts with 100 to 106,
        // so minus 15 most columns would fall under that floor and end at 90, while 106 becomes
        // 91.
        const int32_t expected = x >= 32 && x < 64 ? std::max(before[x] - 15, 90) : before[x];
        ASSERT_EQ(low[x], expected) << x;
    }
}

TEST_F(RecLineBinarizer, RefinementLoweringReadsWorkingColumnsAtFactorTwo)
{
    const auto params = LineParams();
    params->SetResolution(600);
    CRecLineBinarizer b(Blank(200, 8), Vtrl::CPtr<IBinarizationParams>(params.Get()), {});
    ASSERT_EQ(b.GetFactor(), 2);
    ASSERT_EQ(b.GetWorkingSize().cx, 100);
    std::vector<uint8_t> pattern(100);
    for (size_t x = 0; x < 100; ++x) {
        pattern[x] = static_cast<uint8_t>(60 + x);
    }
    for (int32_t k = 0; k < 3; ++k) {
        b.Thresholds(RLP_First, k) = pattern;
        // 200 never occurs in the pattern, so a column still at 200 was not touched, and a lowered
        // one shows that it was computed from the first set.
        b.Thresholds(RLP_Refinement, k).assign(100, 200);
    }
    b.StretchFirstSetToSourceWidth();
    ASSERT_EQ(b.Thresholds(RLP_First, 0).size(), 200u);
    // After the stretch the first set has 200 entries, while the lowering still works on 100
    // columns. WorkingFirstSet has to give back the values as they were before the stretch.
    EXPECT_EQ(b.WorkingFirstSet(1), pattern);
    CEdgeObjects objects;
    CEdgeObject* lone = LineObject(objects, {40, 0, 48, 1}, EOS_Dropped);
    SetRuns(objects, {{{40, 48, lone}}, {}, {}, {}});
    // e = 8 = c0: h = 30; floors 0.
    b.LowerThresholdsByEdgeDensity(objects, 5, 5, 5, RLP_Refinement);
    const auto& low2 = b.Thresholds(RLP_Refinement, 0);
    for (size_t x = 0; x < 100; ++x) {
        // The new value comes from the first set at the same working column. Column 40 gives 60 +
        // 40 - 30 = 70; reading the stretched set at index 40 would find the value of column 20
        // and give 50.
        const int32_t expected = x >= 32 && x < 64 ? std::max<int32_t>(pattern[x] - 30, 0) : 200;
        ASSERT_EQ(low2[x], expected) << x;
    }
}

TEST_F(RecLineBinarizer, NeighbourhoodHistogramsAgainstDenseCover)
{
    std::mt19937 random(21);
    for (int trial = 0; trial < 30; ++trial) {
        // Widths of 40 to 129 give two to five stripes, often with an incomplete last one.
        const int32_t w = 40 + static_cast<int32_t>(random() % 90);
        const int32_t h = 3 + static_cast<int32_t>(random() % 8);
        CBench bench(w, h, RandomPixels(ICT_Gray, w, h, static_cast<uint32_t>(trial)));
        CRecLineBinarizer& b = bench.Make();
        CEdgeObjects objects;
        CEdgeObject* kinds[3] = {LineObject(objects, {0, 0, w, h}, EOS_Kept),
                                 LineObject(objects, {0, 0, w, h}, EOS_Dropped),
                                 LineObject(objects, {0, 0, w, h}, EOS_AboveLocalThreshold)};
        std::vector<std::vector<CRunSpec>> rows(static_cast<size_t>(h));
        for (auto& row : rows) {
            int32_t x = static_cast<int32_t>(random() % 6);
            while (x < w) {
                const int32_t end = std::min(w, x + 1 + static_cast<int32_t>(random() % 12));
                row.push_back({x, end, kinds[random() % 3]});
                // At least one free column stays between two runs of a row. Widened by one column
                // on each side, they may still touch or overlap, which is the case of interest.
                x = end + 1 + static_cast<int32_t>(random() % 10);
            }
        }
        SetRuns(objects, rows);
        std::vector<CStripeHistogram> got(static_cast<size_t>(b.GetStripeCount()), CStripeHistogram{});
        b.AccumulateNeighbourhoodHistograms(bench.image, objects, got);
        // Oracle: per row, a dense cover count over columns -1 .. w, spans of equal count.
        std::vector<CStripeHistogram> expected(got.size(), CStripeHistogram{});
        const std::vector<uint8_t> pixels = ReadPixels(bench.image);
        for (int32_t y = 0; y < h; ++y) {
            std::vector<int32_t> cover(static_cast<size_t>(w), 0);
            for (int32_t dy = -1; dy <= 1; ++dy) {
                // The row itself and its two neighbours contribute. At the top and bottom the
                // missing neighbour is replaced by the border row, whose runs therefore count
                // twice.
                for (const CRunSpec& r : rows[static_cast<size_t>(std::clamp(y + dy, 0, h - 1))]) {
                    if (r.object->State != EOS_Kept) {
                        continue;
                    }
                    // A run reaches one column further on each side, cut off at the image border.
                    for (int32_t x = std::max(r.start - 1, 0); x < std::min(r.end + 1, w); ++x) {
                        ++cover[static_cast<size_t>(x)];
                    }
                }
            }
            for (int32_t a = 0; a < w;) {
                int32_t e = a;
                // A span ends where the number of covering runs changes, not only where the cover
                // ends. This decides which pixels are counted together below.
                while (e < w && cover[static_cast<size_t>(e)] == cover[static_cast<size_t>(a)]) {
                    ++e;
                }
                if (cover[static_cast<size_t>(a)] > 0) {
                    // A span that crosses a stripe boundary is counted in full in each stripe it
                    // touches. The five pixels of [30, 35) go to stripe 0 and to stripe 1, so
                    // pixels near a boundary can appear in both histograms.
                    for (int32_t s = a / 32; s <= (e - 1) / 32; ++s) {
                        for (int32_t x = a; x < e; ++x) {
                            ++expected[static_cast<size_t>(s)][pixels[static_cast<size_t>(y * w + x)]];
                        }
                    }
                }
                a = e;
            }
        }
        ASSERT_EQ(got, expected) << trial;
    }
}

// --- Images -----------------------------------------------------------------------------------------

TEST_F(RecLineBinarizer, StretchToSourceWidth)
{
    const auto params = LineParams();
    params->SetResolution(600);
    CRecLineBinarizer b(Blank(203, 8), Vtrl::CPtr<IBinarizationParams>(params.Get()), {});
    ASSERT_EQ(b.GetFactor(), 2);
    std::vector<uint8_t> v(100);
    for (size_t i = 0; i < v.size(); ++i) {
        v[i] = static_cast<uint8_t>(i + 1);
    }
    b.StretchToSourceWidth(v);
    ASSERT_EQ(v.size(), 203u);
    for (size_t x = 0; x < 200; ++x) {
        // Every value is repeated for the two source columns it stands for. The 100 values reach
        // only column 199, and the three columns left over repeat the last one.
        ASSERT_EQ(v[x], x / 2 + 1);
    }
    EXPECT_EQ(v[200], 100);
    EXPECT_EQ(v[202], 100);
    std::vector<uint8_t> same(203, 9);
    // An array that already has the source width must stay as it is, so stretching it again does
    // no damage.
    b.StretchToSourceWidth(same);
    EXPECT_EQ(same, std::vector<uint8_t>(203, 9));
}

// Oracle of the speck-corrected decisions of a byte image.
std::vector<uint8_t> SpeckOracle(const std::vector<uint8_t>& v, int32_t w, int32_t h, const std::vector<uint8_t>& t)
{
    const auto at = [&](int32_t x, int32_t y) { return v[static_cast<size_t>(y * w + x)]; };
    // A pixel is black when the threshold of its column is at least its value, so equality counts
    // as black. Values are darkness turned round here: lower means ink in this comparison.
    const auto black = [&](int32_t x, int32_t y) { return t[static_cast<size_t>(x)] >= at(x, y); };
    std::vector<uint8_t> out(v.size());
    for (int32_t y = 0; y < h; ++y) {
        // The row above the first is taken to be the second, and the row below the last the one
        // before it. With a single row both are the row itself, which then agrees with the pixel,
        // so nothing is corrected.
        const int32_t u = h == 1 ? 0 : y == 0 ? 1 : y - 1;
        const int32_t d = h == 1 ? 0 : y == h - 1 ? h - 2 : y + 1;
        for (int32_t x = 0; x < w; ++x) {
            bool b = black(x, y);
            // A lone pixel is a horizontal run of length one. The image border counts as a change
            // of colour.
            const bool lone =
                (x == 0 || black(x - 1, y) != black(x, y)) && (x == w - 1 || black(x + 1, y) != black(x, y));
            // A lone pixel flips only if both rows around it disagree with it. The neighbours are
            // read from the uncorrected decisions, so one correction cannot trigger the next and
            // the order of the scan has no effect.
            if (lone && !b && black(x, u) && black(x, d)) {
                b = true;
            } else if (lone && b && !black(x, u) && !black(x, d)) {
                b = false;
            }
            out[static_cast<size_t>(y * w + x)] = b ? 1 : 0;
        }
    }
    return out;
}

// Oracle of the masked binarization.
std::vector<uint8_t> MaskOracle(const std::vector<uint8_t>& v, const std::vector<uint8_t>& mask, int32_t w, int32_t h,
                                const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, bool textLayer)
{
    std::vector<uint8_t> decided(v.size());
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y * w + x);
            // Inside the mask the larger of the two thresholds applies, outside it only the first
            // one. The mask can therefore add black pixels but never remove any.
            const int32_t t =
                mask[i] ? std::max(a[static_cast<size_t>(x)], b[static_cast<size_t>(x)]) : a[static_cast<size_t>(x)];
            decided[i] = t >= v[i] ? 1 : 0;
        }
    }
    std::vector<uint8_t> out = decided;
    // An image of one row or one column is returned without any correction of single pixels.
    if (h < 2 || w < 2) {
        return out;
    }
    const auto D = [&](int32_t x, int32_t y) { return decided[static_cast<size_t>(y * w + x)]; };
    for (int32_t y = 0; y < h; ++y) {
        const bool inner = y > 0 && y < h - 1;
        // With the text layer only the first and the last row are corrected; the rows between keep
        // the plain decisions.
        if (inner && textLayer) {
            continue;
        }
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t g = static_cast<uint8_t>(1 - D(x, y));
            // A pixel flips when all the neighbours it has, left, right, above and below, show the
            // opposite colour. Those missing at the border are not required, so two are enough in
            // a corner.
            bool flip = (x == 0 || D(x - 1, y) == g) && (x == w - 1 || D(x + 1, y) == g);
            if (y > 0) {
                flip = flip && D(x, y - 1) == g;
            }
            if (y < h - 1) {
                flip = flip && D(x, y + 1) == g;
            }
            if (flip) {
                out[static_cast<size_t>(y * w + x)] = g;
            }
        }
    }
    return out;
}

TEST_F(RecLineBinarizer, ImagesAgainstOraclesOnRandomSmallImages)
{
    std::mt19937 random(5);
    for (int trial = 0; trial < 60; ++trial) {
        SCOPED_TRACE(trial);
        const int32_t w = 1 + static_cast<int32_t>(random() % 40);
        const int32_t h = 1 + static_cast<int32_t>(random() % 9);
        // Few distinct values so that equal thresholds and one-pixel stretches are common.
        std::vector<uint8_t> v(static_cast<size_t>(w * h));
        for (uint8_t& p : v) {
            // Pixels are 80, 100, 120 or 140 and the thresholds below run from 85 to 125 in steps
            // of ten. A pixel of 80 is thus black and one of 140 white under any threshold, and
            // only the two middle values depend on the column.
            p = static_cast<uint8_t>(80 + 20 * (random() % 4));
        }
        std::vector<uint8_t> t(static_cast<size_t>(w)), t2(static_cast<size_t>(w));
        for (size_t x = 0; x < t.size(); ++x) {
            t[x] = static_cast<uint8_t>(85 + 10 * (random() % 5));
            t2[x] = static_cast<uint8_t>(85 + 10 * (random() % 5));
        }
        const std::vector<uint8_t> mask = RandomPixels(ICT_RLE, w, h, static_cast<uint32_t>(trial), 0.4);
        for (const bool textLayer : {false, true}) {
            // The option is read from the parameters, so each setting gets a bench of its own on
            // the same pixels.
            CBench bench(w, h, v);
            bench.params->SetTextLayerSource(textLayer);
            CRecLineBinarizer& b = bench.Make();
            std::vector<uint8_t> plain(v.size());
            for (size_t i = 0; i < v.size(); ++i) {
                plain[i] = t[i % static_cast<size_t>(w)] >= v[i] ? 1 : 0;
            }
            ASSERT_EQ(ReadPixels(b.BinarizeByColumnThresholds(t)), plain);
            ASSERT_EQ(ReadPixels(b.BinarizeWithSpeckCleanup(t)), SpeckOracle(v, w, h, t));
            ASSERT_EQ(ReadPixels(b.BinarizeInsideMask(Dense(ICT_RLE, w, h, mask), t, t2)),
                      MaskOracle(v, mask, w, h, t, t2, textLayer));
        }
    }
}

TEST_F(RecLineBinarizer, SpeckAndHoleExamples)
{
    // The 90 / 120 / 90 hole under t = 100, with 90 above and below the middle: one run [0, 3).
    CBench hole(3, 3, {90, 90, 90, 90, 120, 90, 90, 90, 90});
    const std::vector<uint8_t> t(3, 100);
    EXPECT_EQ(ReadPixels(hole.Make().BinarizeWithSpeckCleanup(t)), std::vector<uint8_t>(9, 1));
    // A lone 90 among 120s disappears.
    CBench speck(3, 3, {120, 120, 120, 120, 90, 120, 120, 120, 120});
    EXPECT_EQ(ReadPixels(speck.Make().BinarizeWithSpeckCleanup(t)), std::vector<uint8_t>(9, 0));
    // The masked binarization: max(A, B) only inside a one-row mask run.
    CBench masked(6, 1, {95, 95, 95, 95, 95, 95});
    // All pixels are 95: white under the first threshold of 90, black under 99. Only columns 2 and
    // 3, inside the mask, may turn black.
    EXPECT_EQ(ReadPixels(masked.Make().BinarizeInsideMask(BWRows(6, {{{2, 4}}}), std::vector<uint8_t>(6, 90),
                                                          std::vector<uint8_t>(6, 99))),
              (std::vector<uint8_t>{0, 0, 1, 1, 0, 0}));
    // A white pixel ringed by black in a middle row turns black without the text layer only.
    for (const bool textLayer : {false, true}) {
        CBench ring(3, 3, {90, 90, 90, 90, 120, 90, 90, 90, 90});
        ring.params->SetTextLayerSource(textLayer);
        // The mask is empty and both thresholds are the same, so what remains to be seen is the
        // correction of single pixels.
        const std::vector<uint8_t> got = ReadPixels(ring.Make().BinarizeInsideMask(BWRows(3, {{}, {}, {}}), t, t));
        EXPECT_EQ(got[4], textLayer ? 0 : 1);
    }
}

// --- The whole pass ---------------------------------------------------------------------------------

// A synthetic text line (darkness): letters of bars and rings on a background; `ink` receives the
// ink mask.
struct CLineStyle {
    const char* name;
    // Values are darkness, so ink is higher than paper. The noise is added on top, from 0 to noise
    // - 1; 0 switches it off.
    int32_t paper, ink, noise;
    bool texture, gradient;
    // Least F-measure of image 1 against the ink.
    double least = 0.9;
};

// Draws the ink mask first and then the gray values from it. The mask is exact and free of noise,
// which makes it the reference for the F-measure. The same seed gives the same line.
std::vector<uint8_t> TextLine(int32_t w, int32_t h, const CLineStyle& style, uint32_t seed, std::vector<uint8_t>& ink)
{
    std::mt19937 random(seed);
    ink.assign(static_cast<size_t>(w * h), 0);
    // At height 40 the letters fill rows 10 to 29 with strokes of 3; at height 80 the strokes are
    // 6. The letters stay 12 wide, so at 80 the two sides of a ring meet and it becomes a solid
    // block.
    const int32_t top = h / 4, bottom = h - h / 4, stroke = std::max(2, h / 12);
    // Letters are 12 columns wide with 4 between them. A width of 28 or less leaves no room for
    // even one, and the mask stays empty.
    for (int32_t x0 = 8; x0 + 12 < w - 8; x0 += 16) {
        const int32_t kind = static_cast<int32_t>(random() % 3);
        for (int32_t y = top; y < bottom; ++y) {
            for (int32_t x = x0; x < x0 + 12; ++x) {
                const bool left = x < x0 + stroke, right = x >= x0 + 12 - stroke;
                const bool topBar = y < top + stroke, bottomBar = y >= bottom - stroke;
                const bool on = kind == 0   ? left
                                : kind == 1 ? (left || right || topBar || bottomBar)
                                            : (left || topBar);
                ink[static_cast<size_t>(y * w + x)] = on ? 1 : 0;
            }
        }
    }
    std::vector<uint8_t> pixels(ink.size());
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            int32_t paper = style.paper;
            if (style.gradient) {
                // The paper gets up to 50 darker from left to right, but the ink keeps its value,
                // so the contrast shrinks along the line.
                paper += 50 * x / w;
            }
            if (style.texture) {
                // A checkerboard of 3 x 3 squares that alternates between 0 and 12.
                paper += ((x / 3 + y / 3) % 2) * 12;
            }
            const int32_t base = ink[static_cast<size_t>(y * w + x)] ? style.ink : paper;
            const int32_t noise = style.noise ? static_cast<int32_t>(random() % style.noise) : 0;
            pixels[static_cast<size_t>(y * w + x)] = static_cast<uint8_t>(std::clamp(base + noise, 0, 255));
        }
    }
    return pixels;
}

// 2 tp / (2 tp + fp + fn): 90 hits with 10 false and 10 missed pixels give 180 / 200 = 0.9.
// Without a hit the result is 0, which also avoids 0 / 0 for two empty images. Both arrays must
// have the same length.
double LineFMeasure(const std::vector<uint8_t>& got, const std::vector<uint8_t>& truth)
{
    int64_t tp = 0, fp = 0, fn = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        tp += got[i] && truth[i];
        fp += got[i] && !truth[i];
        fn += !got[i] && truth[i];
    }
    return tp == 0 ? 0.0 : 2.0 * tp / (2.0 * tp + fp + fn);
}

TEST_F(RecLineBinarizer, SyntheticLinesAgainstTheirInk)
{
    // The last style has its own lower limit: paper of 70 plus gradient, texture and noise can
    // reach the ink value of 130, so no threshold separates the two cleanly.
    for (const CLineStyle& style :
         {CLineStyle{"clean", 20, 200, 6, false, false}, CLineStyle{"textured", 30, 190, 10, true, false},
          CLineStyle{"uneven", 10, 170, 8, false, true}, CLineStyle{"low contrast", 60, 120, 6, false, false},
          CLineStyle{"faint on textured uneven paper (paper reaches the ink)", 70, 130, 16, true, true, 0.78}}) {
        for (const int32_t resolution : {300, 600}) {
            SCOPED_TRACE(testing::Message() << style.name << " at " << resolution);
            // At 600 the line is twice as large and works at factor 2, so both resolutions lead to
            // a working size of 400 x 40.
            const int32_t h = resolution == 300 ? 40 : 80;
            const int32_t w = resolution == 300 ? 400 : 800;
            std::vector<uint8_t> ink;
            const Vtrl::CPtr<IImage> line = Gray(w, h, TextLine(w, h, style, 3, ink), resolution);
            const Vtrl::CPtr<IBinarizationResult> result =
                BinarizeRecognitionLine(line.Get(), nullptr, LineParams().Get());
            ASSERT_FALSE(result.IsNull());
            const std::vector<uint8_t> image1 = ReadPixels(result->GetImage1());
            EXPECT_GT(LineFMeasure(image1, ink), style.least);
            // The images cut at the low and the high threshold are allowed 0.1 more error: one
            // tends to lose ink, the other to pick up paper.
            EXPECT_GT(LineFMeasure(ReadPixels(result->GetImage0()), ink), style.least - 0.1);
            EXPECT_GT(LineFMeasure(ReadPixels(result->GetImage2()), ink), style.least - 0.1);
            ASSERT_EQ(result->GetValues1().GetSize(), w);

            // The values reported are the complements of the thresholds the images were cut at.
            const auto params = LineParams();
            // The result alone does not give access to the thresholds, so the line is run again
            // with a binarizer that the test can question afterwards. The comparison of image 1
            // shows that both runs agree.
            CRecLineBinarizer b(line, Vtrl::CPtr<IBinarizationParams>(params.Get()), {});
            const Vtrl::CPtr<IBinarizationResult> again = b.Binarize();
            ASSERT_FALSE(again.IsNull());
            EXPECT_EQ(ReadPixels(again->GetImage1()), image1);
            for (int32_t k = 0; k < 3; ++k) {
                const auto& set = b.Thresholds(RLP_First, k);
                const Vtrl::CArray<uint8_t>& reported = k == 0   ? again->GetValues0()
                                                        : k == 1 ? again->GetValues1()
                                                                 : again->GetValues2();
                ASSERT_EQ(reported.GetSize(), w);
                for (int32_t x = 0; x < w; ++x) {
                    // This index also runs over the full source width at factor 2, so after the
                    // pass the first set must have been stretched from its working columns.
                    ASSERT_EQ(reported[x], 255 - set[static_cast<size_t>(x)]);
                }
            }
            EXPECT_EQ(ReadPixels(again->GetImage0()),
                      ReadPixels(b.BinarizeWithSpeckCleanup(b.Thresholds(RLP_First, 0))));
        }
    }
}

TEST_F(RecLineBinarizer, TextLayerAndRefinementVariants)
{
    std::vector<uint8_t> ink;
    const CLineStyle style{"textured", 30, 190, 10, true, false};
    const Vtrl::CPtr<IImage> line = Gray(400, 40, TextLine(400, 40, style, 8, ink), 300);
    {
        // With the text layer the images are the plain column thresholds: no rebuild, no test.
        const auto params = LineParams();
        // A text layer also turns edge strength off, as the option test above shows.
        params->SetTextLayerSource(true);
        CRecLineBinarizer b(line, Vtrl::CPtr<IBinarizationParams>(params.Get()), {});
        const Vtrl::CPtr<IBinarizationResult> result = b.Binarize();
        ASSERT_FALSE(result.IsNull());
        for (int32_t k = 0; k < 3; ++k) {
            const Vtrl::CPtr<IImage> image = k == 0   ? result->GetImage0()
                                             : k == 1 ? result->GetImage1()
                                                      : result->GetImage2();
            EXPECT_EQ(ReadPixels(image), ReadPixels(b.BinarizeByColumnThresholds(b.Thresholds(RLP_First, k))));
        }
    }
    for (const int32_t resolution : {300, 600}) {
        const auto params = LineParams();
        params->SetRefinementPass(true);
        // The image stays at 300, so the value 600 forces factor 2 on a line of only 40 rows and
        // the refinement has to work on 20.
        params->SetResolution(resolution);
        const Vtrl::CPtr<IBinarizationResult> result = BinarizeRecognitionLine(line.Get(), nullptr, params.Get());
        ASSERT_FALSE(result.IsNull());
        EXPECT_GT(LineFMeasure(ReadPixels(result->GetImage1()), ink), 0.85) << resolution;
    }
}

TEST_F(RecLineBinarizer, HostFocusBeyondTheLineIsHarmless)
{
    std::vector<uint8_t> ink;
    const Vtrl::CPtr<IImage> line = Gray(300, 40, TextLine(300, 40, {"clean", 20, 200, 6, false, false}, 4, ink), 300);
    // Two rectangles beside the line, one that lies within it, and one with its corners exchanged.
    // The refinement pass is on, so the focus is applied to both sets of thresholds.
    for (const Vtrl::CRect focus : {Vtrl::CRect(5000, 0, 6000, 10), Vtrl::CRect(-50, 0, -20, 10),
                                    Vtrl::CRect(30, 5, 200, 40), Vtrl::CRect(250, 50, 20, -30)}) {
        const auto params = LineParams();
        params->SetFocusRect(focus);
        params->SetRefinementPass(true);
        const Vtrl::CPtr<IBinarizationResult> result = BinarizeRecognitionLine(line.Get(), nullptr, params.Get());
        ASSERT_FALSE(result.IsNull());
        EXPECT_EQ(SizeOf(*result->GetImage1()), Vtrl::CSize(300, 40));
        // A focus beside the line (clipped to nothing) has no edges: the blank answer.
        const bool beside = focus.right < 0 || focus.left > 300 || focus.left > focus.right;
        // The comparison works in both directions: the three useless rectangles must give the
        // blank answer, and the proper one must not.
        EXPECT_EQ(Values(result->GetValues1()) == std::vector<uint8_t>(300, 254), beside);
    }
}

TEST_F(RecLineBinarizer, LinesOnTwoThreadsGiveTheSequentialResults)
{
    std::vector<Vtrl::CPtr<IImage>> lines;
    for (uint32_t seed = 0; seed < 6; ++seed) {
        std::vector<uint8_t> ink;
        lines.push_back(
            Gray(320, 40, TextLine(320, 40, {"textured", 30, 190, 10, true, seed % 2 == 0}, seed, ink), 300));
    }
    // Puts the pixels of the three images and the three value arrays into one vector, so a single
    // comparison covers the whole answer. A refused line gives an empty vector, which the check
    // after the sequential run would report.
    const auto run = [&](size_t i) {
        const Vtrl::CPtr<IBinarizationResult> r = BinarizeRecognitionLine(lines[i].Get(), nullptr, LineParams().Get());
        std::vector<uint8_t> all;
        if (r.IsNull()) {
            return all;
        }
        for (const auto& image : {r->GetImage0(), r->GetImage1(), r->GetImage2()}) {
            const auto p = ReadPixels(image);
            all.insert(all.end(), p.begin(), p.end());
        }
        for (const auto* v : {&r->GetValues0(), &r->GetValues1(), &r->GetValues2()}) {
            all.insert(all.end(), v->begin(), v->end());
        }
        return all;
    };
    // The sequential results are computed first and serve as the reference for the threads.
    std::vector<std::vector<uint8_t>> sequential;
    for (size_t i = 0; i < lines.size(); ++i) {
        sequential.push_back(run(i));
        ASSERT_FALSE(sequential.back().empty()) << i;
    }
    // The vector gets its full size beforehand. Each thread writes only its own elements, one the
    // even and one the odd ones, so no lock is needed and nothing is moved in memory meanwhile.
    std::vector<std::vector<uint8_t>> parallel(lines.size());
    std::thread a([&] {
        for (size_t i = 0; i < lines.size(); i += 2) {
            parallel[i] = run(i);
        }
    });
    std::thread b([&] {
        for (size_t i = 1; i < lines.size(); i += 2) {
            parallel[i] = run(i);
        }
    });
    // Both threads must have ended before the results are read.
    a.join();
    b.join();
    EXPECT_EQ(parallel, sequential);
}

TEST_F(RecLineBinarizer, AreaDecisionsIn64Bits)
{
    // This area is 1,057,030,144 and still fits into 32 bits, but multiplied by a small percentage
    // it no longer does.
    const int64_t area = int64_t{32512} * 32512;
    // The limit lies between 14 % and 16 % of black pixels.
    EXPECT_TRUE(CRecLineBinarizer::IsMiddleImageSparse(area * 14 / 100, area));
    EXPECT_FALSE(CRecLineBinarizer::IsMiddleImageSparse(area * 16 / 100, area));
    EXPECT_TRUE(CRecLineBinarizer::IsHighImageTooBlack(0, area * 11 / 100, area));
    // It is the difference between the high and the middle image that counts, not the blackness as
    // such: 59 % black is accepted because the middle image already has 50 %.
    EXPECT_FALSE(CRecLineBinarizer::IsHighImageTooBlack(area / 2, area / 2 + area * 9 / 100, area));
    // Exactly a tenth more is not yet too much; the comparison is strict.
    EXPECT_FALSE(CRecLineBinarizer::IsHighImageTooBlack(0, area / 10, area));
}

TEST_F(RecLineBinarizer, EdgelessLineGetsTheBlankAnswer)
{
    // A slow ramp: after the contrast stretch its gradient stays below level 6.
    std::vector<uint8_t> ramp(400 * 40);
    for (int32_t y = 0; y < 40; ++y) {
        for (int32_t x = 0; x < 400; ++x) {
            // The value rises by one every ten columns, from 0 to 39, so the page is not flat and
            // has to get past the early answer for a single gray value.
            ramp[static_cast<size_t>(y * 400 + x)] = static_cast<uint8_t>(x / 10);
        }
    }
    const Vtrl::CPtr<IBinarizationResult> r =
        BinarizeRecognitionLine(Gray(400, 40, ramp).Get(), nullptr, LineParams().Get());
    ASSERT_FALSE(r.IsNull());
    EXPECT_EQ(Values(r->GetValues2()), std::vector<uint8_t>(400, 254));
    EXPECT_EQ(ReadPixels(r->GetImage0()), std::vector<uint8_t>(400 * 40, 0));
}

TEST_F(RecLineBinarizer, ThinStrokedLinesAreRefusedUnlessFromATextLayer)
{
    // One-pixel bars: the middle image is sparse and its runs are thin.
    std::vector<uint8_t> p(400 * 80, 20);
    for (int32_t y = 20; y < 60; ++y) {
        // 55 bars of 40 pixels are 2200 of 32000, about 7 % black and well below the limit for a
        // sparse middle image.
        for (int32_t x = 10; x < 390; x += 7) {
            p[static_cast<size_t>(y * 400 + x)] = 200;
        }
    }
    const Vtrl::CPtr<IImage> line = Gray(400, 80, p);
    // A refused line is reported as a null result and not as an error, so callers must check for
    // it.
    EXPECT_TRUE(BinarizeRecognitionLine(line.Get(), nullptr, LineParams().Get()).IsNull());
    const auto params = LineParams();
    params->SetTextLayerSource(true);
    const Vtrl::CPtr<IBinarizationResult> r = BinarizeRecognitionLine(line.Get(), nullptr, params.Get());
    ASSERT_FALSE(r.IsNull());
    // The image has thin strokes here as well. The text layer does not change the strokes, it only
    // keeps them from leading to a refusal.
    EXPECT_TRUE(CRecLineBinarizer::HasThinStrokes(r->GetImage1()));
}

TEST_F(RecLineBinarizer, HighImageRebuiltInsideTheDilatedMiddleImage)
{
    // Strokes with a 4-pixel halo of a value between ink and paper: the high thresholds take the
    // halo, more than a tenth of the line, so the high image is cut again inside the middle one.
    std::vector<uint8_t> ink;
    std::vector<uint8_t> p = TextLine(400, 40, {"clean", 20, 200, 4, false, false}, 3, ink);
    for (int32_t y = 0; y < 40; ++y) {
        for (int32_t x = 0; x < 400; ++x) {
            bool near = false;
            for (int32_t d = -4; d <= 4 && !near; ++d) {
                // The halo extends along rows and columns only, not diagonally, and stops at the
                // border of the image.
                near = (x + d >= 0 && x + d < 400 && ink[static_cast<size_t>(y * 400 + x + d)]) ||
                       (y + d >= 0 && y + d < 40 && ink[static_cast<size_t>((y + d) * 400 + x)]);
            }
            // Ink keeps its 200. Only paper next to it becomes 110, between the paper at about 20
            // and the ink.
            if (near && !ink[static_cast<size_t>(y * 400 + x)]) {
                p[static_cast<size_t>(y * 400 + x)] = 110;
            }
        }
    }
    CRecLineBinarizer b(Gray(400, 40, p), Vtrl::CPtr<IBinarizationParams>(LineParams().Get()), {});
    const Vtrl::CPtr<IBinarizationResult> r = b.Binarize();
    ASSERT_FALSE(r.IsNull());
    const auto& middle = b.Thresholds(RLP_First, 1);
    const auto& high = b.Thresholds(RLP_First, 2);
    const std::vector<uint8_t> image2 = ReadPixels(r->GetImage2());
    // If the plain cut at the high thresholds gave the same image, the rebuild would not have
    // taken place and the next check would prove nothing.
    EXPECT_NE(image2, ReadPixels(b.BinarizeWithSpeckCleanup(high)));
    // Outside the dilated middle image the middle thresholds apply, inside it the high ones. The
    // dilation lets the high image grow a little beyond the middle strokes without taking in the
    // whole halo.
    EXPECT_EQ(image2, ReadPixels(b.BinarizeInsideMask(DilateBlackStrokes(r->GetImage1()), middle, high)));
    for (size_t x = 0; x < high.size(); ++x) {
        // The masked cut uses the larger of the two thresholds, and with this order that is the
        // high one in every column.
        ASSERT_GE(high[x], middle[x]);
    }
    EXPECT_GT(LineFMeasure(ReadPixels(r->GetImage1()), ink), 0.95);
}

TEST_F(RecLineBinarizer, RandomLinesAndParametersGiveWellFormedAnswers)
{
    std::mt19937 random(77);
    // Both ends are included, so any(1, 260) can give 260.
    const auto any = [&](int32_t from, int32_t to) {
        return from + static_cast<int32_t>(random() % uint32_t(to - from + 1));
    };
    for (int trial = 0; trial < 60; ++trial) {
        SCOPED_TRACE(trial);
        const int32_t w = any(1, 260);
        const int32_t h = any(1, 70);
        // Black and white takes precedence: trial 21 is divisible by 7 and by 3 and becomes
        // ICT_RLE.
        const TImageColorType type = trial % 7 == 0 ? ICT_RLE : trial % 3 == 0 ? ICT_RGB : ICT_Gray;
        std::vector<uint8_t> ink;
        std::vector<uint8_t> pixels =
            type == ICT_Gray && w > 30 && h > 8
                ? TextLine(w, h, {"random", any(0, 120), any(100, 255), any(0, 30), trial % 2 == 0, trial % 4 == 1},
                           uint32_t(trial), ink)
                : RandomPixels(type, w, h, uint32_t(trial));
        const Vtrl::CPtr<IImage> line = Dense(type, w, h, pixels, trial % 5 == 0 ? 600 : 300);
        const auto params = LineParams();
        params->SetTextureSmoothing(random() % 2 == 0);
        params->SetBrightnessAdjustment(random() % 4 == 0);
        params->SetTextLayerSource(random() % 4 == 0);
        params->SetAlternativePercentiles(random() % 2 == 0);
        params->SetRefinementPass(random() % 2 == 0);
        if (random() % 2 == 0) {
            // The corners are drawn independently, so the rectangle may be inverted, empty or
            // entirely outside the line. The same goes for the list below.
            params->SetFocusRect(Vtrl::CRect(any(-400, 400), any(-100, 100), any(-400, 400), any(-100, 100)));
        }
        if (random() % 2 == 0) {
            Vtrl::CArray<Vtrl::CRect> rects;
            for (int i = 0; i < 3; ++i) {
                rects.Add(Vtrl::CRect(any(-100, 300), any(-50, 80), any(-100, 300), any(-50, 80)));
            }
            params->SetRectangles(rects);
        }
        const Vtrl::CPtr<IBinarizationResult> r = BinarizeRecognitionLine(line.Get(), nullptr, params.Get());
        if (r.IsNull()) {
            // A null answer is a permitted refusal; the test only asks that an answer, if there is
            // one, is complete.
            continue;
        }
        for (const auto& image : {r->GetImage0(), r->GetImage1(), r->GetImage2()}) {
            ASSERT_FALSE(image.IsNull());
            EXPECT_EQ(image->GetColorType(), ICT_RLE);
            // The images have the source size whatever the working factor was, also for the trials
            // at 600.
            EXPECT_EQ(SizeOf(*image), Vtrl::CSize(w, h));
            EXPECT_EQ(ReadPixels(image).size(), static_cast<size_t>(w * h));
        }
        for (const auto* values : {&r->GetValues0(), &r->GetValues1(), &r->GetValues2()}) {
            // A black and white source is returned without thresholds and so has no values. In all
            // other cases there must be one per source column, also for the early answers.
            EXPECT_TRUE(type == ICT_RLE ? values->IsEmpty() : values->GetSize() == w);
        }
    }
}

} // namespace
