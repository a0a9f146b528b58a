// The region simplifier, the candidate receipt rectangles and the receipts subset solver on paper
// components of one, two and three drawn receipts in a 500 x 500 working image (first argument),
// with clean edges or with ragged ones as a binarized photograph gives them (second argument 0 or
// 1): the outline's vertices, the edge pairs tried and accepted, the stop points and strips of the
// end line extension and the candidates are reported as counters; the solver reports its time
// split into candidates, problem set-up (pair tables) and optimisation, the evaluations and the
// share the cache answered, the problem's n and the bytes of its tables.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "passports/receiptsproblemsolver.h"
#include "passports/receiptsrectsgenerator.h"
#include "passports/regionsimplifier.h"
#include "receiptshapes.h"

namespace {

using ReceiptShapes::TurnedRectangle;

constexpr int WorkingSize = 500;

struct CScene {
    Vtrl::CPtr<Image::IRegion> Component;
    Vtrl::CArray<Vtrl::CPoint> Outline;
    Vtrl::CPtr<Image::IRegion> OutlineRegion;
};

// The receipts of scene `count` (1, 2 or 3), touching one another.
std::vector<std::vector<ReceiptShapes::CCorner>> ReceiptsOf(int count)
{
    std::vector<std::vector<ReceiptShapes::CCorner>> all{TurnedRectangle(150, 220, 150, 320, 5),
                                                         TurnedRectangle(318, 260, 180, 260, -8),
                                                         TurnedRectangle(380, 430, 200, 90, 2)};
    if (count == 1) {
        return {TurnedRectangle(250, 250, 300, 420, 7)};
    }
    all.resize(static_cast<size_t>(count));
    return all;
}

const CScene& Scene(int count, bool ragged)
{
    static CScene scenes[4][2];
    CScene& scene = scenes[count][ragged ? 1 : 0];
    if (scene.Component == nullptr) {
        ReceiptShapes::CMask mask(WorkingSize, WorkingSize);
        for (const auto& receipt : ReceiptsOf(count)) {
            ReceiptShapes::FillConvex(mask, receipt);
        }
        // Ragged edges: about one boundary pixel in eight loses or gains a neighbour.
        std::mt19937 random(20260104 + count);
        std::uniform_int_distribution<int> offset(-1, 1);
        std::uniform_int_distribution<int> chance(0, 3);
        const ReceiptShapes::CMask clean = mask;
        for (int y = 1; y + 1 < WorkingSize; ++y) {
            for (int x = 1; x + 1 < WorkingSize; ++x) {
                const bool edge = clean.Get(x, y) != clean.Get(x + 1, y) || clean.Get(x, y) != clean.Get(x, y + 1);
                if (ragged && edge && chance(random) == 0 && chance(random) < 2) {
                    mask.Set(x + offset(random), y + offset(random), chance(random) < 2);
                }
            }
        }
        // The paper area is one 8-connected piece, as the finder's labelling hands it over.
        scene.Component = ReceiptShapes::RegionOf(ReceiptShapes::EightConnectedPiece(mask, 250, 250));
        Image::SimplifyRegionToPolygon(scene.Component.Get(), 1.0, 4.0, 0.005, scene.Outline);
        scene.OutlineRegion = ReceiptShapes::PolygonRegion(scene.Outline.begin(), scene.Outline.GetSize());
    }
    return scene;
}

void ReportGeneration(benchmark::State& state, const CScene& scene, const Image::CReceiptsRectsGenerator& generator,
                      int candidates)
{
    const Image::CReceiptsRectsStatistics& statistics = generator.GetStatistics();
    state.counters["vertices"] = scene.Outline.GetSize();
    state.counters["pairs_tried"] = static_cast<double>(statistics.PairsTried);
    state.counters["pairs_accepted"] = static_cast<double>(statistics.PairsAccepted);
    state.counters["stop_points"] = static_cast<double>(statistics.StopPoints);
    state.counters["strips"] = static_cast<double>(statistics.StripsMeasured);
    state.counters["candidates"] = candidates;
}

void BM_SimplifyRegion(benchmark::State& state)
{
    const CScene& scene = Scene(static_cast<int>(state.range(0)), state.range(1) != 0);
    int vertices = 0;
    for (auto _ : state) {
        Vtrl::CArray<Vtrl::CPoint> outline;
        Image::SimplifyRegionToPolygon(scene.Component.Get(), 1.0, 4.0, 0.005, outline);
        vertices = outline.GetSize();
        benchmark::DoNotOptimize(outline.GetPtr());
    }
    state.counters["vertices"] = vertices;
    state.counters["area"] = scene.Component->GetArea();
}
BENCHMARK(BM_SimplifyRegion)->ArgsProduct({{1, 2, 3}, {0, 1}})->Unit(benchmark::kMillisecond);

// The trace alone, the simplifier's first stage: its share of the whole.
void BM_TraceRegionOutline(benchmark::State& state)
{
    const CScene& scene = Scene(static_cast<int>(state.range(0)), state.range(1) != 0);
    int points = 0;
    for (auto _ : state) {
        Vtrl::CArray<Vtrl::CPoint> trace;
        Image::TraceRegionOutline(*scene.Component, trace);
        points = trace.GetSize();
        benchmark::DoNotOptimize(trace.GetPtr());
    }
    state.counters["trace_points"] = points;
}
BENCHMARK(BM_TraceRegionOutline)->ArgsProduct({{1, 2, 3}, {0, 1}})->Unit(benchmark::kMillisecond);

void BM_GenerateRects(benchmark::State& state)
{
    const CScene& scene = Scene(static_cast<int>(state.range(0)), state.range(1) != 0);
    Image::CReceiptsRectsGenerator generator;
    int candidates = 0;
    for (auto _ : state) {
        Vtrl::CArray<Image::CReceiptQuadrangle> out;
        generator.GenerateRects(scene.Outline, scene.OutlineRegion, scene.Component,
                                Vtrl::CRect(0, 0, WorkingSize, WorkingSize), out);
        candidates = out.GetSize();
        benchmark::DoNotOptimize(out.GetPtr());
    }
    ReportGeneration(state, scene, generator, candidates);
}
BENCHMARK(BM_GenerateRects)->ArgsProduct({{1, 2, 3}, {0, 1}})->Unit(benchmark::kMillisecond);

// Both, with the outline region filled in between, as the receipts solver runs them per component.
void BM_SimplifyAndGenerate(benchmark::State& state)
{
    const CScene& scene = Scene(static_cast<int>(state.range(0)), state.range(1) != 0);
    Image::CReceiptsRectsGenerator generator;
    int candidates = 0;
    for (auto _ : state) {
        Vtrl::CArray<Vtrl::CPoint> outline;
        Image::SimplifyRegionToPolygon(scene.Component.Get(), 1.0, 4.0, 0.005, outline);
        const Vtrl::CPtr<Image::IRegion> outlineRegion =
            ReceiptShapes::PolygonRegion(outline.begin(), outline.GetSize());
        Vtrl::CArray<Image::CReceiptQuadrangle> out;
        generator.GenerateRects(outline, outlineRegion, scene.Component, Vtrl::CRect(0, 0, WorkingSize, WorkingSize),
                                out);
        candidates = out.GetSize();
        benchmark::DoNotOptimize(out.GetPtr());
    }
    ReportGeneration(state, scene, generator, candidates);
}
BENCHMARK(BM_SimplifyAndGenerate)->ArgsProduct({{1, 2, 3}, {0, 1}})->Unit(benchmark::kMillisecond);

// The whole solver of one component, as the multiple receipts finder runs it.
void BM_SolveComponent(benchmark::State& state)
{
    const CScene& scene = Scene(static_cast<int>(state.range(0)), state.range(1) != 0);
    Image::CReceiptsProblemSolver solver;
    bool accepted = false;
    int quadrangles = 0;
    for (auto _ : state) {
        Vtrl::CArray<Image::CReceiptQuadrangle> out;
        accepted = solver.Solve(scene.Outline, scene.Component, Vtrl::CRect(0, 0, WorkingSize, WorkingSize), out);
        quadrangles = out.GetSize();
        benchmark::DoNotOptimize(out.GetPtr());
    }
    const Image::CReceiptsSolverStatistics& statistics = solver.GetStatistics();
    state.counters["accepted"] = accepted ? 1 : 0;
    state.counters["quadrangles"] = quadrangles;
    state.counters["candidates_ms"] = statistics.GenerateMs;
    state.counters["setup_ms"] = statistics.SetUpMs;
    state.counters["optimise_ms"] = statistics.OptimiseMs;
    state.counters["n"] = statistics.Kept;
    state.counters["table_bytes"] = static_cast<double>(statistics.TableBytes);
    state.counters["evaluations"] = static_cast<double>(statistics.Evaluations);
    state.counters["generations"] = statistics.Generations;
    state.counters["cache_hit_share"] = statistics.Evaluations > 0 ? static_cast<double>(statistics.CacheHits) /
                                                                         static_cast<double>(statistics.Evaluations)
                                                                   : 0;
}
BENCHMARK(BM_SolveComponent)->ArgsProduct({{1, 2, 3}, {0, 1}})->Unit(benchmark::kMillisecond);

} // namespace
