// The main binarizer's preparation, its edge-object pass and tests, and the measures and levels,
// each stage driven with hand-made objects and rows; the whole analysis on synthetic pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Image/transformfunctions.h"
#include "Vtrl/module.h"
#include "binarization/binarizationparams.h"
#include "binarization/mainbinarizer.h"
#include "binarization/mainbinarizerstages.h"
#include "edgeruntesting.h"
#include "startup/settings.h"
#include "stretchtesting.h"
#include "transforms/converters/compoundconverter.h"
#include "transforms/converters/identicalconverter.h"

namespace {

using namespace Image;
using namespace StretchTesting;

// The fixture behind these tests. It holds no members, so tests share nothing through it; what
// they do share is process-wide state, namely the loaded module, the run counter and
// Settings::BinarizationDirectory.
class MainBinarizer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The function-local static runs the lambda once per process, before the body of the first
        // test, and later SetUp calls skip it. Prepare comes before the module is loaded, and the
        // returned true exists to give the static something to hold.
        static const bool loaded = [] {
            Prepare();
            Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(TRANSFORMER_MODULE));
            return true;
        }();
        (void)loaded;
    }
};

// A gray page (darkness) of paper 20 with letters of darkness 200: 8 x 12 blocks with a hole,
// every 16 pixels across and 24 down, inside a margin; light noise everywhere.
Vtrl::CPtr<CDenseImage> TextPage(int32_t w, int32_t h, uint32_t seed, int32_t resolution = 300)
{
    // A seeded generator makes the page repeatable: the same size and seed give the same pixels,
    // which the tests comparing two runs rely on.
    std::mt19937 random(seed);
    std::vector<uint8_t> pixels(static_cast<size_t>(w * h));
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const int32_t cx = x % 16, cy = y % 24;
            // The margin of 20 meets the letter grid at the left, since 20 % 16 = 4 is the first
            // ink column, so letters start whole there. At the right a letter may be cut: with w =
            // 300 the one starting at x = 276 keeps 4 of its 8 columns.
            const bool inside = x >= 20 && x < w - 20 && y >= 20 && y < h - 20;
            // The hole is 4 x 6, so a whole letter has 96 - 24 = 72 ink pixels.
            const bool ink =
                inside && cx >= 4 && cx < 12 && cy >= 6 && cy < 18 && !(cx >= 6 && cx < 10 && cy >= 9 && cy < 15);
            // Noise adds 0 to 4, so paper spans 20..24 and ink 200..204. The two ranges stay far
            // apart and the sum fits a byte.
            pixels[static_cast<size_t>(y * w + x)] = static_cast<uint8_t>((ink ? 200 : 20) + random() % 5);
        }
    }
    return Dense(ICT_Gray, w, h, pixels, resolution);
}

Vtrl::CPtr<CBinarizationParams> Params()
{
    // A new object on each call, so a test that changes its settings cannot affect a later one.
    return Vtrl::CPtr<CBinarizationParams>(new CBinarizationParams());
}

// --- Hand-made objects ----------------------------------------------------------------------------

CEdgeObject* Object(CEdgeObjects& objects, Vtrl::CRect rect, int32_t pixels, int32_t state = EOS_Undecided)
{
    // Rect and Pixels are set independently and no runs are attached. Tests use this to give an
    // area that does not match the rectangle; those whose stage walks the rows add runs with
    // SetRuns afterwards.
    CEdgeObject* object = objects.AddObject();
    object->Rect = rect;
    object->Pixels = pixels;
    object->State = state;
    return object;
}

using EdgeRunTesting::CRunSpec;
using EdgeRunTesting::SetRuns;

// --- Preparation ----------------------------------------------------------------------------------

TEST_F(MainBinarizer, DownscaleFactorsAndLayout)
{
    struct CCase {
        int32_t resolution, factor, working;
    };
    // The step from factor 1 to 2 lies between 510 and 511, and the working resolution is the
    // integer quotient: 511 / 2 = 255, 1200 / 4 = 300. Low or negative resolutions are raised to
    // 50 without scaling.
    for (const CCase c : {CCase{510, 1, 510}, CCase{511, 2, 255}, CCase{600, 2, 300}, CCase{1200, 4, 300},
                          CCase{30, 1, 50}, CCase{-5, 1, 50}}) {
        SCOPED_TRACE(c.resolution);
        const CDownscale d = ComputeDownscale(c.resolution);
        EXPECT_EQ(d.factor, c.factor);
        EXPECT_EQ(d.downscaled, c.factor > 1);
        EXPECT_EQ(d.workingResolutionDpi, c.working);
    }
    // At 600 dpi the factor is 2, so 1001 x 130 becomes 501 x 65, with 500.5 rounded up. The last
    // of the 8 x 2 cells starts at 448 = 7 * 64 and 64, and is cut to the working size. Halving
    // again rounds up too: 250.5 to 251 and 32.5 to 33.
    const CMainBinarizerLayout layout = ComputeLayout(Vtrl::CSize(1001, 130), 600);
    EXPECT_EQ(layout.workingSize, GetStretchedSize(Vtrl::CSize(1001, 130), 0.5));
    EXPECT_EQ(layout.workingSize.cx, 501);
    EXPECT_EQ(layout.cellColumns, 8);
    EXPECT_EQ(layout.cellRows, 2);
    EXPECT_EQ(layout.cellRects.back(), Vtrl::CRect(448, 64, 501, layout.workingSize.cy));
    EXPECT_EQ(layout.halfSize, Vtrl::CSize(251, 33));
}

TEST_F(MainBinarizer, BlackAndWhiteSourceComesBackWithOneIdenticalConverter)
{
    const Vtrl::CPtr<IImage> source = RandomImage(ICT_RLE, 40, 30, 5);
    const Vtrl::CPtr<CCompoundCoordinatesConverter> chain(new CCompoundCoordinatesConverter());
    const Vtrl::CPtr<IImage> result = CMainBinarizer().Transform(source.Get(), Params().Get(), chain.Get());
    // Compares pointers, not pixels: the source itself must come back, not an equal copy.
    EXPECT_EQ(result.Get(), source.Get());
    ASSERT_EQ(chain->GetCount(), 1);
    EXPECT_NE(dynamic_cast<const CIdenticalCoordinatesConverter*>(&*chain->GetAt(0)), nullptr);
    // A null source and null parameters each raise, the latter even for a black-and-white source
    // that needs no analysis. A null converter chain is accepted, as the calls in the following
    // tests show.
    EXPECT_TRUE(RaisesInternalError([&] { CMainBinarizer().Transform(nullptr, Params().Get(), nullptr); }));
    EXPECT_TRUE(RaisesInternalError([&] { CMainBinarizer().Transform(source.Get(), nullptr, nullptr); }));
}

TEST_F(MainBinarizer, TinyPagesAreThresholdedAt127AndFlatPagesGoToTheFastBinarizer)
{
    // Two pixels of width are too few for the analysis, however tall the page is, so the result
    // must equal the plain threshold at 127.
    const Vtrl::CPtr<IImage> thin = RandomImage(ICT_Gray, 2, 1000, 6);
    EXPECT_EQ(ReadPixels(CMainBinarizer().Transform(thin.Get(), Params().Get(), nullptr)),
              ReadPixels(ConvertToRleImage(thin, 127)));
    // At 1200 dpi a 9-pixel side becomes 2 (a 10-pixel side becomes 3, enough for the analysis).
    EXPECT_EQ(GetStretchedSize(Vtrl::CSize(10, 9), 0.25), Vtrl::CSize(3, 2));
    // The width of 200 still leaves 50 after scaling by 4, so the height alone sends this page to
    // the threshold. The side is judged after downscaling, since 9 rows at the source are more
    // than the 3 that suffice.
    const Vtrl::CPtr<IImage> small = Dense(ICT_Gray, 200, 9, RandomPixels(ICT_Gray, 200, 9, 7), 1200);
    EXPECT_EQ(ReadPixels(CMainBinarizer().Transform(small.Get(), Params().Get(), nullptr)),
              ReadPixels(ConvertToRleImage(small, 127)));
    // A page of a single value has no gradient anywhere, so there are no edges to build objects
    // from and the result must be the fast binarizer's.
    const Vtrl::CPtr<IImage> flat = Dense(ICT_Gray, 200, 150, std::vector<uint8_t>(200 * 150, 90));
    EXPECT_EQ(ReadPixels(CMainBinarizer().Transform(flat.Get(), Params().Get(), nullptr)),
              ReadPixels(BinarizeWithFastBinarizer(flat)));
}

// The run-by-name function creates "Image.MainBinarizer" and hands it the ready parameters: the
// page it gives is the binarizer's own, and the parameters stay the caller's.
TEST_F(MainBinarizer, TheRunByNameFunctionGivesTheBinarizersPage)
{
    const Vtrl::CPtr<IImage> page = TextPage(300, 240, 3);
    const Vtrl::CPtr<CBinarizationParams> params = Params();
    // The second CPtr refers to the same parameters object, which params goes on holding after the
    // call.
    const Vtrl::CPtr<IImage> byName = BinarizeWithMainBinarizer(page, Vtrl::CPtr<Vtrl::IObject>(params.Get()));
    ASSERT_EQ(byName->GetColorType(), Image::ICT_RLE);
    // Uses fresh parameters, so the expected page does not depend on anything the call by name may
    // have done to params.
    EXPECT_EQ(ReadPixels(byName), ReadPixels(CMainBinarizer().Transform(page.Get(), Params().Get(), nullptr)));
    EXPECT_TRUE(RaisesInternalError([&] { BinarizeWithMainBinarizer(page, nullptr); }));
}

TEST_F(MainBinarizer, TextPagesRunTheAnalysisToTheLevels)
{
    const Vtrl::CPtr<IImage> page = TextPage(300, 240, 1);
    CMainBinarizerRun run;
    // AnalysePage returns null when the analysis got as far as the levels and left its results in
    // run. A non-null return is a finished page from a shortcut, and run.objects would then not
    // hold what the checks below need.
    ASSERT_TRUE(AnalysePage(run, page, *Params()).IsNull());
    const auto& list = run.objects.GetObjects();
    const auto kept =
        std::count_if(list.begin(), list.end(), [](const CEdgeObject* o) { return o->State == EOS_Kept; });
    // The page has 17 columns by 8 rows of letters, 136 in all with the last column cut, so 50
    // leaves ample room for letters that join or drop out.
    EXPECT_GT(kept, 50);
    for (const CEdgeObject* o : list) {
        if (o->State == EOS_Kept) {
            // A level is the mean gray value of the object in units of 1/4096, with the division
            // truncated. The multiplication comes first to keep the fraction: a sum of 301 over 2
            // pixels gives 616448, which is 150.5 * 4096.
            EXPECT_EQ(o->Level, static_cast<int32_t>(o->LevelSum * 4096 / o->Pixels));
        }
    }
}

TEST_F(MainBinarizer, EveryPreparationReachesTheLevels)
{
    struct CCase {
        const char* what;
        bool colour, smoothing, brightness;
    };
    for (const CCase c : {CCase{"gray, smoothed", false, true, false}, CCase{"gray, plain", false, false, false},
                          CCase{"gray, brightness", false, true, true}, CCase{"colour, smoothed", true, true, false},
                          CCase{"colour, brightness", true, false, true}}) {
        SCOPED_TRACE(c.what);
        Vtrl::CPtr<IImage> page = TextPage(260, 200, 8);
        // Gray pages store darkness while colour pages store lightness, so the values are inverted
        // on the way: ink of 200 becomes 55 and paper of 20 becomes 235 in all three channels.
        // Without this the colour page would show light letters on dark paper.
        if (c.colour) {
            const std::vector<uint8_t> gray = ReadPixels(page);
            std::vector<uint8_t> bgr;
            for (const uint8_t v : gray) {
                bgr.insert(bgr.end(), {static_cast<uint8_t>(255 - v), static_cast<uint8_t>(255 - v),
                                       static_cast<uint8_t>(255 - v)});
            }
            page = Dense(ICT_RGB, 260, 200, bgr);
        }
        const Vtrl::CPtr<CBinarizationParams> params = Params();
        params->SetTextureSmoothing(c.smoothing);
        params->SetBrightnessAdjustment(c.brightness);
        CMainBinarizerRun run;
        ASSERT_TRUE(AnalysePage(run, page, *params).IsNull());
        // Brightness adjustment takes precedence over texture smoothing: the "gray, brightness"
        // case asks for both and must report no smoothing.
        EXPECT_EQ(run.smoothed, c.smoothing && !c.brightness);
        EXPECT_EQ(run.prepared->GetColorType(), ICT_Gray);
        const auto& list = run.objects.GetObjects();
        EXPECT_GT(std::count_if(list.begin(), list.end(), [](const CEdgeObject* o) { return o->State == EOS_Kept; }),
                  50);
        // Ink is low on the prepared page: the letters' levels lie well below the paper.
        for (const CEdgeObject* o : list) {
            if (o->State == EOS_Kept) {
                EXPECT_LT(o->Level, 200 * 4096);
            }
        }
    }
}

// Flattens a run to text so that two runs can be compared in one check. It covers the extraction
// thresholds, then state, level and pixel count of the objects in list order, so a mere change of
// order also shows up. The separators keep neighbouring numbers apart: 1 and 23 do not read like
// 12 and 3.
std::string Summary(const CMainBinarizerRun& run)
{
    std::string text;
    for (int32_t t : run.pass.thresholds) {
        text += 't';
        text += std::to_string(t);
        text += ' ';
    }
    for (const CEdgeObject* o : run.objects.GetObjects()) {
        for (const int32_t value : {o->State, o->Level, o->Pixels}) {
            text += std::to_string(value);
            text += '/';
        }
        text += ' ';
    }
    return text;
}

TEST_F(MainBinarizer, ASecondRunOnOneObjectAndRunsOnTwoThreadsEqualFreshSequentialRuns)
{
    // The pages differ in size and in resolution: 600 dpi gives factor 2 and the default 300 gives
    // factor 1. Anything kept from the first run would therefore not fit the second.
    const Vtrl::CPtr<IImage> first = TextPage(260, 200, 2, 600);
    const Vtrl::CPtr<IImage> second = TextPage(300, 180, 3);
    const auto fresh = [](const Vtrl::CPtr<IImage>& page) {
        CMainBinarizerRun run;
        AnalysePage(run, page, *Params());
        return Summary(run);
    };
    const std::string a = fresh(first);
    const std::string b = fresh(second);
    // The downscaled page goes first on purpose. The second run must reset the factor, the
    // downscaled flag, the thresholds and the objects to match a run on a new object.
    CMainBinarizerRun reused;
    AnalysePage(reused, first, *Params());
    EXPECT_EQ(reused.layout.factor, 2);
    AnalysePage(reused, second, *Params());
    EXPECT_EQ(reused.layout.factor, 1);
    EXPECT_FALSE(reused.layout.downscaled);
    EXPECT_EQ(Summary(reused), b);
    std::string ta, tb;
    // Each thread has its own run object inside fresh and writes its own string; the strings are
    // read after both joins, so no lock is needed. What is under test is state shared between the
    // analyses themselves.
    std::thread one([&] { ta = fresh(first); });
    std::thread two([&] { tb = fresh(second); });
    one.join();
    two.join();
    EXPECT_EQ(ta, a);
    EXPECT_EQ(tb, b);
}

TEST_F(MainBinarizer, DebugFoldersAreNumberedInSequence)
{
    // An empty base gives an empty folder whatever the number. Otherwise the number is appended
    // with a closing slash, and a slash already ending the base is not doubled.
    EXPECT_EQ(MakeDumpFolder(u"", 7), Vtrl::CUnicodeString());
    EXPECT_EQ(MakeDumpFolder(u"/tmp/dumps", 7), Vtrl::CUnicodeString(u"/tmp/dumps/7/"));
    EXPECT_EQ(MakeDumpFolder(u"/tmp/dumps/", 12), Vtrl::CUnicodeString(u"/tmp/dumps/12/"));
    const Vtrl::CPtr<IImage> page = TextPage(120, 100, 4);
    // With the setting empty the counter still advances.
    const uint32_t before = TakeMainBinarizerRunNumber();
    CMainBinarizerRun run;
    AnalysePage(run, page, *Params());
    EXPECT_TRUE(run.dumpFolder.IsEmpty());
    // Taking a number also advances the counter. The call above took before, the analysis took
    // before + 1, so this one gets before + 2 and the two runs below get before + 3 and before +
    // 4. This holds only while nothing else in the process takes numbers in between.
    EXPECT_EQ(TakeMainBinarizerRunNumber(), before + 2);
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "lumivex_binarizer_dumps";
    std::filesystem::create_directories(folder);
    // The setting is process-wide. It is emptied again right after the two runs and ahead of the
    // checks, so later tests do not run with a dump folder.
    Settings::BinarizationDirectory.Set(Vtrl::CUnicodeString::FromUtf8(folder.string()));
    CMainBinarizerRun r1, r2;
    AnalysePage(r1, page, *Params());
    AnalysePage(r2, page, *Params());
    Settings::BinarizationDirectory.Set(Vtrl::CUnicodeString());
    const std::string base = folder.string() + "/";
    EXPECT_EQ(r1.dumpFolder.ToUtf8(), base + std::to_string(before + 3) + "/");
    EXPECT_EQ(r2.dumpFolder.ToUtf8(), base + std::to_string(before + 4) + "/");
}

// --- The pass and its tests -----------------------------------------------------------------------

TEST_F(MainBinarizer, GradientHistogramMerge)
{
    struct CCase {
        int32_t innerTop, outerTop;
        bool merged;
    };
    // 1000 x 875 pixels: the limit is 10 counts.
    for (const CCase c :
         {CCase{2, 11, true}, CCase{2, 10, false}, CCase{16, 200, false}, CCase{0, 3, true}, CCase{-1, 100, false}}) {
        SCOPED_TRACE(testing::Message() << c.innerTop << " " << c.outerTop);
        int32_t inner[256] = {};
        int32_t outer[256] = {};
        if (c.innerTop >= 0) {
            // One count above the limit, so this bin qualifies as the top one. With innerTop = -1
            // nothing is set here and the inner histogram has no qualifying bin.
            inner[c.innerTop] = 11;
        }
        // Puts a bin of exactly 10 above the inner top: at 3 for innerTop = 2, and at -1 + 1 + 50
        // = 50 when there is no top. If the limit itself counted, TopHistogramBin would return
        // this bin instead of innerTop or -1.
        inner[c.innerTop + 1 + 50 * (c.innerTop < 0)] = 10; // at the limit: not counted
        outer[c.outerTop] = 11;
        // With an inner top of 2, an outer top of 11 merges and 10 does not. An inner top of 16
        // does not merge even with 200, and an inner histogram without a top does not merge at
        // all.
        EXPECT_EQ(MergeGradientHistograms(inner, outer, Vtrl::CSize(1000, 875)), c.merged);
        // Must follow the merge, which changes inner in place: after merging, the outer bin with
        // its 11 counts is visible in inner, otherwise the old top stands.
        EXPECT_EQ(TopHistogramBin(inner, 10), c.merged ? std::max(c.innerTop, c.outerTop) : c.innerTop);
    }
}

TEST_F(MainBinarizer, DensityCountsTinyObjectsOfInnerCellsOnly)
{
    // 125 x 125: margins of 12, an inner area of 101 x 101, 2 x 2 cells.
    for (const int32_t fullCells : {3, 4}) {
        CEdgeObjects objects;
        const Vtrl::CPoint centres[4] = {{20, 20}, {90, 20}, {20, 90}, {90, 90}};
        for (int32_t cell = 0; cell < fullCells; ++cell) {
            for (int32_t i = 0; i < 10; ++i) {
                const Vtrl::CPoint p = centres[cell];
                Object(objects, Vtrl::CRect(p.x, p.y, p.x + 1, p.y + 1), i == 0 && fullCells == 3 ? 20 : 1);
            }
        }
        // Many tiny objects in the margin and a big one in the fourth cell count nowhere.
        for (int32_t i = 0; i < 50; ++i) {
            Object(objects, Vtrl::CRect(2, 2, 4, 4), 1);
        }
        Object(objects, Vtrl::CRect(90, 90, 92, 92), 21);
        // Ten tiny objects in three of the four inner cells are not enough, in all four they are.
        // The object of 21 pixels does not make up for the empty fourth cell.
        EXPECT_EQ(HasDenseSmallObjects(objects, Vtrl::CSize(125, 125)), fullCells == 4);
    }
    EXPECT_FALSE(HasDenseSmallObjects(CEdgeObjects(), Vtrl::CSize(125, 125)));
    // The margin is a tenth, rounded down: 9 / 10 = 0 columns and 300 / 10 = 30 rows, leaving 240
    // rows for 4 cells. A page too narrow for a full cell still gets one column.
    const CInnerCells narrow = ComputeInnerCells(Vtrl::CSize(9, 300));
    EXPECT_EQ(narrow.marginColumns, 0);
    EXPECT_EQ(narrow.columns, 1);
    EXPECT_EQ(narrow.marginRows, 30);
    EXPECT_EQ(narrow.rows, 4);
}

TEST_F(MainBinarizer, CoverageCountsLargeDroppedObjectsInInnerCells)
{
    // 74 x 74: margins 7, one inner cell of 60 x 60; a dropped large object covers it, unless it is a line
    // candidate, tiny, not dropped, or its runs stay in the margins.
    struct CCase {
        const char* what;
        int32_t state, pixels;
        bool flagged;
        int32_t row, start, end;
        bool covered;
    };
    // The inner cell spans columns and rows 7 to 66, and run ends are exclusive. So 0..7 stays in
    // the left margin while 0..8 reaches column 7; row 6 is still margin, row 66 is inside and row
    // 67 is margin again. For the area, 21 counts as large and 20 does not.
    for (const CCase c : {CCase{"dropped", EOS_Dropped, 21, false, 50, 40, 60, true},
                          CCase{"line candidate", EOS_Dropped, 500, true, 50, 40, 60, false},
                          CCase{"area 20", EOS_Dropped, 20, false, 50, 40, 60, false},
                          CCase{"kept", EOS_Kept, 500, false, 50, 40, 60, false},
                          CCase{"left margin", EOS_Dropped, 500, false, 50, 0, 7, false},
                          CCase{"right margin", EOS_Dropped, 500, false, 50, 67, 74, false},
                          CCase{"top margin", EOS_Dropped, 500, false, 6, 40, 60, false},
                          CCase{"bottom margin", EOS_Dropped, 500, false, 67, 40, 60, false},
                          CCase{"reaching in", EOS_Dropped, 500, false, 66, 0, 8, true}}) {
        SCOPED_TRACE(c.what);
        CEdgeObjects objects;
        CEdgeObject* o = Object(objects, Vtrl::CRect(c.start, c.row, c.end, c.row + 1), c.pixels, c.state);
        o->Flagged = c.flagged;
        // The index in this vector is the image row, with an empty entry for a row without runs.
        std::vector<std::vector<CRunSpec>> rows(74);
        rows[static_cast<size_t>(c.row)].push_back({c.start, c.end, o});
        SetRuns(objects, rows);
        EXPECT_EQ(IsCoveredByLargeObjects(objects, Vtrl::CSize(74, 74)), c.covered);
    }
}

TEST_F(MainBinarizer, CoverageNeedsNinetyPercentOfTheCells)
{
    // 125 x 125: 2 x 2 inner cells from (12, 12); one run per cell of a large dropped object.
    for (const int32_t markedCells : {3, 4}) {
        CEdgeObjects objects;
        // The rectangle covers the whole page, yet with three runs only three cells count. Cells
        // are marked by the runs and not by the rectangle.
        CEdgeObject* o = Object(objects, Vtrl::CRect(0, 0, 125, 125), 400, EOS_Dropped);
        std::vector<std::vector<CRunSpec>> rows(125);
        const Vtrl::CPoint cells[4] = {{20, 20}, {90, 20}, {20, 90}, {90, 90}};
        for (int32_t i = 0; i < markedCells; ++i) {
            rows[static_cast<size_t>(cells[i].y)].push_back({cells[i].x, cells[i].x + 5, o});
        }
        SetRuns(objects, rows);
        // Three of four cells are 75 percent and fall short of ninety; all four are 100 percent.
        EXPECT_EQ(IsCoveredByLargeObjects(objects, Vtrl::CSize(125, 125)), markedCells == 4);
    }
}

TEST_F(MainBinarizer, RaisingLoopSaturatesAndEndsWithoutObjects)
{
    // FindEdgeObjects works on a page where ink is low, as the analysis prepares it, so the
    // darkness page is inverted first: ink of 200 becomes 55.
    const Vtrl::CPtr<IImage> work = InvertImage(TextPage(200, 160, 5), nullptr);
    CEdgeObjects objects;
    CEdgeObjectPassTests failing;
    // Replaces the density test by one that finds noise every time, so the pass has to go through
    // its whole sequence: the first extraction, a retry on the smoothed page, then ever higher
    // thresholds until 255 also fails.
    failing.dense = [](const CEdgeObjects&, Vtrl::CSize) { return true; };
    const CEdgeObjectPassReport report = FindEdgeObjects(work, {}, objects, failing);
    EXPECT_TRUE(report.smoothed);
    EXPECT_TRUE(report.exhausted);
    EXPECT_EQ(objects.GetObjectCount(), 0);
    ASSERT_GE(report.thresholds.size(), 3u);
    EXPECT_EQ(report.thresholds.back(), 255);
    // Index 0 is the first extraction, 1 the smoothed retry, and from 2 on each step adds 10. The
    // last entry is left out because it is clipped: from 250 the next threshold is 255, not 260.
    for (size_t i = 3; i + 1 < report.thresholds.size(); ++i) {
        EXPECT_EQ(report.thresholds[i], report.thresholds[i - 1] + 10);
    }
    // Clipped separately, since the third threshold may already be the last one if the retry
    // started above 245.
    EXPECT_EQ(report.thresholds[2], std::min(report.thresholds[1] + 10, 255));
    // Both tests failing: covered after classification, every time.
    CEdgeObjectPassTests covering;
    covering.covered = [](const CEdgeObjects&, Vtrl::CSize) { return true; };
    EXPECT_TRUE(FindEdgeObjects(work, {}, objects, covering).exhausted);
    // Then the analysis takes the fast binarizer.
    const Vtrl::CPtr<IImage> page = TextPage(200, 160, 5);
    CMainBinarizerRun run;
    // With the extraction exhausted, AnalysePage returns a finished page instead of null.
    const Vtrl::CPtr<IImage> result = AnalysePage(run, page, *Params(), failing);
    ASSERT_FALSE(result.IsNull());
    EXPECT_EQ(ReadPixels(result), ReadPixels(BinarizeWithFastBinarizer(page)));
    // Noise for the first extraction and the retry only: one retry, then one step of 10.
    int calls = 0;
    CEdgeObjectPassTests twice;
    // The counter makes calls one and two report noise; from the third on the real test decides.
    // It is captured by reference, so the count stays common even if the test object is copied.
    twice.dense = [&calls](const CEdgeObjects& o, Vtrl::CSize s) { return ++calls <= 2 || HasDenseSmallObjects(o, s); };
    const CEdgeObjectPassReport steps = FindEdgeObjects(work, {}, objects, twice);
    EXPECT_TRUE(steps.smoothed);
    EXPECT_FALSE(steps.exhausted);
    ASSERT_EQ(steps.thresholds.size(), 3u);
    EXPECT_EQ(steps.thresholds[2], steps.thresholds[1] + 10);
    // A clean page: one extraction.
    const CEdgeObjectPassReport clean = FindEdgeObjects(work, {}, objects);
    // The same objects collection has served the calls above, so this also shows that a new pass
    // does not depend on what the previous one left.
    EXPECT_EQ(clean.thresholds.size(), 1u);
    EXPECT_FALSE(clean.smoothed);
}

// --- Measures and levels --------------------------------------------------------------------------

TEST_F(MainBinarizer, EdgeSignsOnTheFirstRowUseRowZeroForTheMissingRowAbove)
{
    // Columns 0..4 dark (40), 5..9 light (200): a horizontal rise at x = 4 and 5 on every row.
    std::vector<uint8_t> pixels(10 * 4);
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 10; ++x) {
            pixels[static_cast<size_t>(y * 10 + x)] = x < 5 ? 40 : 200;
        }
    }
    CEdgeObjects objects;
    // The object covers columns 3 to 6 of row 0. Its neighbourhood reaches one pixel further,
    // which would include a row -1.
    CEdgeObject* line = Object(objects, Vtrl::CRect(3, 0, 7, 1), 4);
    line->Flagged = true;
    SetRuns(objects, {{{3, 7, line}}, {}, {}, {}});
    CGrayRows rows(Dense(ICT_Gray, 10, 4, pixels));
    CountEdgeDirections(objects, rows);
    // Centre rows 0 and 1, columns 2..7: h = -160 at x = 4 and 5 on each.
    EXPECT_EQ(line->HorizontalFalling, 4);
    EXPECT_EQ(line->HorizontalRising, 0);
    // All rows are equal, so the vertical difference is 0 as long as row 0 stands in for the row
    // above it. Zeros in its place would give differences of 40 and 200 and count as vertical
    // edges.
    EXPECT_EQ(line->VerticalRising + line->VerticalFalling, 0);
    EXPECT_EQ(line->DirectionFlag, 0);
}

TEST_F(MainBinarizer, SmallObjectsMergeAcrossAGapOf30ButNot32)
{
    for (const int32_t gap : {30, 32}) {
        CEdgeObjects objects;
        CEdgeObject* upper = Object(objects, Vtrl::CRect(0, 0, 40, 5), 50);
        // The lower rectangle starts gap rows below the end of the upper one, and the two share
        // columns 10 to 39. For gap = 30 it covers rows 35 to 39.
        CEdgeObject* lower = Object(objects, Vtrl::CRect(10, 5 + gap, 50, 10 + gap), 60);
        // Both flags start at 0 because a flag of 1 is how the merge is recognised below.
        upper->DirectionFlag = 0;
        lower->DirectionFlag = 0;
        std::vector<std::vector<CRunSpec>> rows(static_cast<size_t>(10 + gap));
        rows[0].push_back({0, 40, upper});
        rows[static_cast<size_t>(5 + gap)].push_back({10, 50, lower});
        SetRuns(objects, rows);
        MergeSmallObjects(objects);
        if (gap == 30) {
            ASSERT_EQ(objects.GetObjectCount(), 1);
            // The upper object survives and takes over the lower: its flag becomes 1, the areas
            // add up to 50 + 60 = 110 and the rectangle becomes the union. The lower object's run
            // is redirected to the survivor, so no run keeps pointing at a removed object.
            EXPECT_EQ(upper->DirectionFlag, 1);
            EXPECT_EQ(upper->Pixels, 110);
            EXPECT_EQ(upper->Rect, Vtrl::CRect(0, 0, 50, 40));
            EXPECT_EQ(objects.GetRow(35)->Area, upper);
        } else {
            EXPECT_EQ(objects.GetObjectCount(), 2);
            EXPECT_EQ(upper->DirectionFlag, 0);
        }
    }
}

TEST_F(MainBinarizer, RetryRowsSpliceFromTheFirstRetryRunToTheRowEnd)
{
    CEdgeObjects objects;
    CEdgeObject* big = Object(objects, Vtrl::CRect(0, 0, 40, 1), 8, EOS_Kept);
    CEdgeObject* small = Object(objects, Vtrl::CRect(0, 0, 8, 1), 4, EOS_Kept);
    // SmallSide on a kept object is what makes its runs retry runs; big is kept without it and
    // does not start a splice.
    small->SmallSide = true;
    CEdgeObject* other = Object(objects, Vtrl::CRect(0, 0, 8, 1), 2, EOS_Dropped);
    SetRuns(objects, {{{0, 2, big}, {4, 6, small}, {7, 9, other}}, {{1, 3, big}}});
    // Holds one index per row into the common run array: the row's first retry run, or the row's
    // sentinel if it has none. Row 0 gives 1, the run of small; row 1 has only big and gives its
    // sentinel.
    const std::vector<size_t> retry = IndexRetryRows(objects);
    ASSERT_EQ(retry.size(), 2u);
    EXPECT_EQ(retry[0], 1u);
    EXPECT_TRUE(objects.GetRuns()[retry[1]].IsSentinel());
    const std::vector<uint8_t> work(10, 1), current(10, 9);
    std::vector<uint8_t> buffer(10);
    const uint8_t* row0 = GetBinarizationRow(objects, &retry, 0, work.data(), current.data(), buffer);
    // From the first retry run on, the spans of all remaining runs come from current, so columns 7
    // and 8 of the dropped object are 9 as well. The run of big before it and the gaps between
    // runs keep the 1 of work.
    EXPECT_EQ(std::vector<uint8_t>(row0, row0 + 10), (std::vector<uint8_t>{1, 1, 1, 1, 9, 9, 1, 9, 9, 1}));
    // Without a retry run in the row, or without an index at all, the work row itself is returned
    // and nothing is copied to the buffer. The caller may thus get either pointer and must not
    // assume it is the buffer.
    EXPECT_EQ(GetBinarizationRow(objects, &retry, 1, work.data(), current.data(), buffer), work.data());
    EXPECT_EQ(GetBinarizationRow(objects, nullptr, 0, work.data(), current.data(), buffer), work.data());
}

TEST_F(MainBinarizer, LevelsOfKeptObjectsAndSmoothedLevels)
{
    // A one-pixel object of value 200: level 200 * 4096.
    {
        std::vector<uint8_t> pixels(3 * 3, 0);
        // Index 4 is the centre of the 3 x 3 page, row 1 and column 1. The neighbours are 0, so
        // any smoothing would lower the level.
        pixels[4] = 200;
        CEdgeObjects objects;
        CEdgeObject* dot = Object(objects, Vtrl::CRect(1, 1, 2, 2), 1, EOS_Kept);
        SetRuns(objects, {{}, {{1, 2, dot}}, {}});
        CGrayRows rows(Dense(ICT_Gray, 3, 3, pixels));
        MeasureObjectLevels(objects, rows, nullptr, nullptr);
        EXPECT_EQ(dot->Level, 819200);
    }
    // Smoothed levels against the [1 2 1] x [1 2 1] / 16 rule with edge rows and columns repeated.
    const int32_t w = 23, h = 9;
    const std::vector<uint8_t> pixels = RandomPixels(ICT_Gray, w, h, 11);
    const auto at = [&](int32_t x, int32_t y) {
        return int32_t{pixels[static_cast<size_t>(std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1))]};
    };
    CEdgeObjects objects;
    CEdgeObject* merged = Object(objects, Vtrl::CRect(0, 0, w, h), 0);
    merged->DirectionFlag = 1;
    std::vector<std::vector<CRunSpec>> rows(h);
    // Row, start and exclusive end. The spans touch the top left and top right corners, a single
    // pixel in the interior and the whole last row, so each page edge is met. Together they have 5
    // + 5 + 1 + 23 = 34 pixels.
    const std::vector<std::tuple<int32_t, int32_t, int32_t>> spans = {{0, 0, 5}, {0, 18, 23}, {4, 3, 4}, {8, 0, 23}};
    int64_t expected = 0;
    for (const auto& [y, start, end] : spans) {
        rows[static_cast<size_t>(y)].push_back({start, end, merged});
        merged->Pixels += end - start;
        for (int32_t x = start; x < end; ++x) {
            const auto s = [&](int32_t xx) {
                // Lets the sum look one pixel past either end of the span but not past the page:
                // 4..5 may read columns 2 to 4 for the span 3..4, while 18..23 reads 17 to 22 and
                // repeats column 22.
                const int32_t cx = std::clamp(xx, start - (start > 0 ? 1 : 0), end - (end < w ? 0 : 1));
                return at(cx, y - 1) + 2 * at(cx, y) + at(cx, y + 1);
            };
            // The weights add up to 16. The division is done per pixel and truncates, so dividing
            // the total once would give a different sum.
            expected += (s(x - 1) + 2 * s(x) + s(x + 1)) / 16;
        }
    }
    SetRuns(objects, rows);
    CGrayRows gray(Dense(ICT_Gray, w, h, pixels));
    MeasureSmoothedLevels(objects, gray);
    EXPECT_EQ(merged->LevelSum, expected);
    EXPECT_EQ(merged->Level, static_cast<int32_t>(expected * 4096 / merged->Pixels));
}

TEST_F(MainBinarizer, OnePassOfLevelsEqualsTheTwoMeasures)
{
    // The objects of analysed pages, found twice alike; some verdicts set to 1 at random (kept or
    // not) and some level sums left over, with and without the retry rows.
    for (const uint32_t seed : {3u, 4u}) {
        const Vtrl::CPtr<IImage> page = TextPage(331, 257, seed);
        CMainBinarizerRun run;
        ASSERT_TRUE(AnalysePage(run, page, *Params()).IsNull());
        for (const bool retry : {false, true}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << (retry ? ", retry" : ""));
            CEdgeObjects sequential, fused;
            for (CEdgeObjects* objects : {&sequential, &fused}) {
                FindEdgeObjects(run.work, {}, *objects);
                CGrayRows rows(run.work);
                CountEdgeDirections(*objects, rows);
                MergeSmallObjects(*objects);
                // Both collections restart the generator with the same seed and draw twice per
                // object where a verdict and a sum are set, so equal object lists get equal
                // verdicts and leftovers.
                std::mt19937 random(seed);
                for (CEdgeObject* object : objects->GetObjects()) {
                    if (random() % 5 == 0) {
                        object->DirectionFlag = 1;
                    }
                    object->LevelSum = random() % 3;
                }
            }
            ASSERT_EQ(sequential.GetObjectCount(), fused.GetObjectCount());
            // The indexes point into the run array of sequential but are used for fused as well,
            // which works because both collections were built by the same steps from the same
            // page.
            const std::vector<size_t> retryRows = IndexRetryRows(sequential);
            {
                CGrayRows work(run.work), current(run.prepared);
                MeasureObjectLevels(sequential, work, retry ? &current : nullptr, retry ? &retryRows : nullptr);
                for (CEdgeObject* object : sequential.GetObjects()) {
                    if (object->DirectionFlag == 1) {
                        // MeasureObjectLevels also runs over the objects with flag 1. Clearing
                        // their sum lets the smoothed measure start from zero, which is the result
                        // the single pass must reproduce, leftovers included.
                        object->LevelSum = 0;
                    }
                }
                CGrayRows again(run.work);
                MeasureSmoothedLevels(sequential, again);
            }
            {
                // A pass gets its own row readers; none is carried over from an earlier pass over
                // the page.
                CGrayRows work(run.work), current(run.prepared);
                MeasureLevels(fused, work, retry ? &current : nullptr, retry ? &retryRows : nullptr);
            }
            for (int32_t i = 0; i < sequential.GetObjectCount(); ++i) {
                const CEdgeObject& a = *sequential.GetObjects()[static_cast<size_t>(i)];
                const CEdgeObject& b = *fused.GetObjects()[static_cast<size_t>(i)];
                ASSERT_EQ(a.LevelSum, b.LevelSum) << i;
                ASSERT_EQ(a.Level, b.Level) << i;
            }
        }
    }
}

TEST_F(MainBinarizer, IsolatedSpecksNearAndFarFromALetter)
{
    CEdgeObjects objects;
    CEdgeObject* letter = Object(objects, Vtrl::CRect(100, 100, 110, 102), 20, EOS_Kept);
    // The gap to the letter is 20 columns and 18 rows, close enough to count as its neighbour. The
    // object far lies 50 columns away and top 95 in both directions, and these two change state.
    CEdgeObject* near = Object(objects, Vtrl::CRect(130, 120, 135, 125), 25, EOS_Dropped);
    CEdgeObject* far = Object(objects, Vtrl::CRect(160, 100, 165, 105), 25, EOS_Dropped);
    CEdgeObject* top = Object(objects, Vtrl::CRect(0, 0, 5, 5), 25, EOS_Dropped);
    // Far from the letter too, but 40 columns wide: with the same 25 pixels as the specks it stays
    // dropped, so the extent matters as well as the distance.
    CEdgeObject* large = Object(objects, Vtrl::CRect(300, 0, 340, 5), 25, EOS_Dropped);
    std::vector<std::vector<CRunSpec>> rows(200);
    // Only the letter has runs; the specks are described by their rectangles alone.
    rows[100].push_back({100, 110, letter});
    rows[101].push_back({100, 110, letter});
    SetRuns(objects, rows);
    MarkIsolatedObjects(objects, 200);
    EXPECT_EQ(near->State, EOS_Dropped);
    EXPECT_EQ(far->State, EOS_AboveLocalThreshold);
    EXPECT_EQ(top->State, EOS_AboveLocalThreshold);
    EXPECT_EQ(large->State, EOS_Dropped);
    EXPECT_EQ(letter->State, EOS_Kept);
}

TEST_F(MainBinarizer, DefaultRuleKeepsEveryObjectThatIsNotTinyWhenAllAreDropped)
{
    // Long thin lines score as lines and are dropped by the classifier; the rule keeps them.
    CEdgeObjects objects;
    std::vector<std::vector<CRunSpec>> rows(200);
    for (int32_t i = 0; i < 4; ++i) {
        // One row of 180 pixels per line, at rows 20, 60, 100 and 140. Pixels and Runs are set to
        // agree with the single run stored for the row.
        CEdgeObject* o = Object(objects, Vtrl::CRect(10, 20 + 40 * i, 190, 21 + 40 * i), 180);
        o->Runs = 1;
        rows[static_cast<size_t>(20 + 40 * i)].push_back({10, 190, o});
    }
    CEdgeObject* speck = Object(objects, Vtrl::CRect(5, 5, 6, 6), 1);
    speck->Runs = 1;
    rows[5].push_back({5, 6, speck});
    SetRuns(objects, rows);
    ClassifyEdgeObjects(objects, Vtrl::CSize(200, 200), false, true, u"");
    for (const CEdgeObject* o : objects.GetObjects()) {
        // The lines end up kept although classification drops them, while the one-pixel speck
        // stays dropped: the rule passes over tiny objects even when nothing else was kept.
        EXPECT_EQ(o->State, o == speck ? EOS_Dropped : EOS_Kept);
    }
}

} // namespace
