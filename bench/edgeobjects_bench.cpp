// Edge objects of the A4 text page: extraction in both connectivities (through a memory image and
// from the page's lines) and the classifier's general scoring and decision, against the connected
// areas labeller storing every run and a memcpy of the run array in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Image/image.h"
#include "Image/imageservices.h"
#include "Vtrl/module.h"
#include "algorithms/connectedareas.h"
#include "algorithms/edgeobjectsclassifier.h"
#include "algorithms/edgeobjectsextractor.h"
#include "pagegenerator.h"

namespace {

// Times the search for connected objects on a page of black runs, and the scoring of the objects
// found. Page() keeps the same runs in two forms: a packed array with a pointer to each row, which
// ExtractLines takes directly, and a memory image for the cases that go through an image. Since
// both come from one generated array, the cases work on identical strokes. SetCounters attaches
// the object and stroke counts to each result, so that times can be read against the amount of
// work.
struct CPage {
    int width = BenchPage::A4Width;
    int height = BenchPage::A4Height;
    std::vector<Image::CRleStroke> lines;
    // These point into the buffer of `lines`. Moving the struct keeps that buffer, but a copy
    // would still refer to the original's, and growing `lines` after the rows are recorded could
    // leave the pointers dangling.
    std::vector<const Image::CRleStroke*> rows;
    int64_t strokes = 0;
    Vtrl::CPtr<Image::IImage> image;
};

// Built on the first call; the benchmarks make that call before their loops.
const CPage& Page()
{
    static const CPage page = [] {
        CPage made;
        made.lines = BenchPage::MakeRleTextPage(20240611, made.width, made.height, made.strokes);
        const Image::CRleStroke* line = made.lines.data();
        // The array has no index, so row starts are found by scanning for terminators. An empty
        // row is a lone terminator and still gets its pointer: for a row of two strokes followed
        // by an empty one, the starts are words 0 and 3, and the next row begins at word 4.
        for (int y = 0; y < made.height; ++y) {
            made.rows.push_back(line);
            while (!IsRleTerminator(*line)) {
                ++line;
            }
            ++line;
        }
        Vtrl::InitializeModules();
        const auto services = Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices");
        made.image = services->CreateMemoryRLEImage(made.width, made.height, 300);
        const auto writer = Image::CreateRLEImageWriter(made.image);
        for (int y = 0; y < made.height; ++y) {
            Image::CRleStroke* room = writer->BeginLine(y);
            const Image::CRleStroke* s = made.rows[size_t(y)];
            int n = 0;
            while (!IsRleTerminator(s[n])) {
                room[n] = s[n];
                ++n;
            }
            // The copying loop stops at the terminator without storing it, so it is added here.
            room[n] = RleTerminator;
            // The end pointer lies past the terminator: for a row of two strokes it is room + 3.
            writer->EndLine(y, room + n + 1);
            writer->UnlockLine(y);
        }
        return made;
    }();
    return page;
}

// Called after the timed loop. The memcpy baseline passes 0, as it finds no objects.
void SetCounters(benchmark::State& state, int64_t objects)
{
    state.counters["objects"] = static_cast<double>(objects);
    state.counters["strokes"] = static_cast<double>(Page().strokes);
}

// --- Baselines -----------------------------------------------------------------------------------

// Copying the run array the extraction fills: the floor of any labelling that stores every run.
void BM_MemcpyOfTheRunArray(benchmark::State& state)
{
    const CPage& page = Page();
    // One run for each word of the page, terminators included, which is also the count that
    // ExtractLines is given.
    const std::vector<Image::CEdgeRun> source(page.lines.size());
    std::vector<Image::CEdgeRun> target(page.lines.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size() * sizeof(Image::CEdgeRun));
        benchmark::DoNotOptimize(target.data());
        // Makes the compiler treat the copied memory as observed, so that the stores cannot be
        // dropped.
        benchmark::ClobberMemory();
    }
    SetCounters(state, 0);
}
BENCHMARK(BM_MemcpyOfTheRunArray)->Unit(benchmark::kMillisecond);

void BM_ConnectedAreasStoringRunsOfImage(benchmark::State& state)
{
    const CPage& page = Page();
    int32_t count = 0;
    // The run array is kept from turn to turn, while the tree of areas is new each time, so
    // building and freeing the tree is in the measured time.
    Vtrl::CArray<Image::CConnectedRun<Image::CConnectedArea>> runs;
    for (auto _ : state) {
        Vtrl::CTree<Image::CConnectedArea> areas;
        count = Image::LabelRleConnectedAreas(page.image, areas, runs);
        benchmark::DoNotOptimize(areas.GetFirstChild());
    }
    SetCounters(state, count);
}
BENCHMARK(BM_ConnectedAreasStoringRunsOfImage)->Unit(benchmark::kMillisecond);

// --- Extraction ----------------------------------------------------------------------------------

void BM_ExtractOfImage(benchmark::State& state)
{
    const CPage& page = Page();
    // The benchmark argument selects the connectivity: 1 for eight neighbours, 0 for four.
    const bool eight = state.range(0) != 0;
    Image::CEdgeObjects objects;
    for (auto _ : state) {
        // The extractor is constructed in every turn, but the result object outlives the loop and
        // is reused.
        Image::CEdgeObjectsExtractor extractor(page.image);
        extractor.Extract(eight, objects);
        benchmark::DoNotOptimize(objects.GetObjects().data());
    }
    state.SetLabel(eight ? "eight-connected" : "four-connected");
    SetCounters(state, objects.GetObjectCount());
}
BENCHMARK(BM_ExtractOfImage)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Takes the row pointers as they are, with no image or reader in between. The gap to
// BM_ExtractOfImage is therefore the price of going through the image.
void BM_ExtractLines(benchmark::State& state)
{
    const CPage& page = Page();
    const bool eight = state.range(0) != 0;
    Image::CEdgeObjects objects;
    for (auto _ : state) {
        Image::CEdgeObjectsExtractor::ExtractLines(page.rows.data(), page.width, page.height,
                                                   static_cast<int32_t>(page.lines.size()), eight, objects);
        benchmark::DoNotOptimize(objects.GetObjects().data());
    }
    state.SetLabel(eight ? "eight-connected" : "four-connected");
    SetCounters(state, objects.GetObjectCount());
}
BENCHMARK(BM_ExtractLines)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// --- Classification ------------------------------------------------------------------------------

// The main binarizer's classification of the extracted page: general scoring, then the decision.
void BM_ScoreAndRemove(benchmark::State& state)
{
    const CPage& page = Page();
    Image::CEdgeObjects objects;
    // Extraction runs once, outside the timing.
    Image::CEdgeObjectsExtractor(page.image).ExtractMode1(objects);
    const Image::CEdgeObjectsClassifier classifier(page.width, page.height);
    for (auto _ : state) {
        // Puts the objects back to an unscored, undecided state. Without this a turn would start
        // from the scores and decisions of the one before. The reset is part of the measured time.
        for (Image::CEdgeObject* o : objects.GetObjects()) {
            o->Score = 0;
            o->State = Image::EOS_Undecided;
        }
        // Scoring comes first because the decision that follows rests on the scores.
        Image::ScoreEdgeObjects(classifier, objects, false);
        classifier.RemoveHighScoreObjects(objects);
        benchmark::DoNotOptimize(objects.GetObjects().data());
    }
    SetCounters(state, objects.GetObjectCount());
}
BENCHMARK(BM_ScoreAndRemove)->Unit(benchmark::kMillisecond);

} // namespace
