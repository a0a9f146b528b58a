// The passport spread search around one fold (CPassportFinderNew::AddSpreadHypotheses: the page side
// candidates, two best-sheet runs per page, the pairing) on the working image of two photographs:
// the drawn spread of the tests (1200 x 900) and a cluttered one (2000 x 1500: a smaller spread on
// wood with dark grain, a printed sheet and a card of text rows beside it). The fold is the
// vertical fold candidate nearest the drawn fold; the edge curves are the finder's own. Counters:
// the generator runs, the candidates of each list, the pages, the scored pairs and the spreads
// made, and the largest distance of a corner of the best spread from the drawn one (working pixels);
// the side candidates alone are timed as well. No peer library searches passport spreads, so
// there is no ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "Image/coordinatesconverter.h"
#include "Vtrl/module.h"
#include "passports/passportfindernew.h"
#include "passportspread.h"
#include "services.h"

namespace {

struct CSpreadInput {
    Image::CPassportFinderNew Finder;
    Vtrl::CPtr<Image::IImageCurve> Fold;
    Vtrl::CObjectArray<Image::IImageCurve> Vertical;
    Vtrl::CObjectArray<Image::IImageCurve> Horizontal;
    // The drawn page corners in working-image coordinates.
    std::array<std::array<CFPoint, 4>, 2> Corners{};
};

// The largest distance of a corner of the best spread from its drawn place.
double BestCornerError(const CSpreadInput& input, const Vtrl::CObjectArray<Image::IPassportHypotesis>& results)
{
    if (results.IsEmpty()) {
        return std::numeric_limits<double>::infinity();
    }
    double error = 0;
    for (size_t page = 0; page < 2; ++page) {
        const Vtrl::CPtr<Image::ISheetHypotesis> sheet =
            page == 0 ? results[0]->GetFirstPage() : results[0]->GetSecondPage();
        const Vtrl::CPoint corners[4] = {sheet->GetTopLeftCorner(), sheet->GetTopRightCorner(),
                                         sheet->GetBottomLeftCorner(), sheet->GetBottomRightCorner()};
        for (size_t k = 0; k < 4; ++k) {
            const CFPoint& drawn = input.Corners[page][k];
            error = std::max(error, std::hypot(corners[k].x - drawn.x, corners[k].y - drawn.y));
        }
    }
    return error;
}

bool InsideQuad(const std::array<TestSupport::CPhotoPoint, 4>& clockwise, double x, double y)
{
    for (size_t k = 0; k < 4; ++k) {
        const TestSupport::CPhotoPoint& a = clockwise[k];
        const TestSupport::CPhotoPoint& b = clockwise[(k + 1) % 4];
        if ((b.X - a.X) * (y - a.Y) - (b.Y - a.Y) * (x - a.X) < 0) {
            return false;
        }
    }
    return true;
}

// Wood with dark grain lines over the desk, and two light sheets with rows of print beside the
// spread, everywhere outside the spread's outline.
void AddClutter(TestSupport::CPassportSpread& spread)
{
    const int32_t w = spread.Spec.Width;
    const int32_t h = spread.Spec.Height;
    const std::array<TestSupport::CPhotoPoint, 4> outline{spread.Pages[0][0], spread.Pages[1][1], spread.Pages[1][3],
                                                          spread.Pages[0][2]};
    struct CSheet {
        double x0, y0, x1, y1;
    };
    const CSheet sheets[] = {{0.80 * w, 0.08 * h, 0.98 * w, 0.78 * h}, {0.02 * w, 0.55 * h, 0.19 * w, 0.92 * h}};
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            if (InsideQuad(outline, x + 0.5, y + 0.5)) {
                continue;
            }
            uint8_t* pixel = &spread.Pixels[(static_cast<size_t>(y) * w + x) * 3];
            double light = 0;
            bool sheet = false;
            for (const CSheet& s : sheets) {
                if (x >= s.x0 && x < s.x1 && y >= s.y0 && y < s.y1) {
                    sheet = true;
                    // Rows of words: dark print on light paper.
                    const double row = (y - s.y0) / (h * 0.018);
                    const auto word = static_cast<uint32_t>((x - s.x0) / (w * 0.025));
                    const bool gap = ((static_cast<uint32_t>(row) * 2654435761u + word * 40503u) >> 9) % 5 == 0;
                    const bool margin = x < s.x0 + 0.01 * w || x > s.x1 - 0.01 * w;
                    light = row - std::floor(row) < 0.45 && !gap && !margin ? 60 : 235;
                }
            }
            if (!sheet) {
                const double grain = std::sin(x * 0.004 + 2.5 * std::sin(y * 0.011)) * 25;
                const double streak =
                    std::fabs(std::sin((y + 25 * std::sin(x * 0.012) + 10 * std::sin(x * 0.031)) * 0.045));
                light = 120 + grain - (streak < 0.08 ? 55 : 0);
            }
            const double bgr[3] = {light * 0.55, light * 0.8, light * 1.1};
            for (size_t c = 0; c < 3; ++c) {
                pixel[c] = static_cast<uint8_t>(std::clamp(std::lround(bgr[c]), 0L, 255L));
            }
        }
    }
}

CSpreadInput MakeInput(bool cluttered)
{
    TestSupport::LoadModules({TRANSFORMER_MODULE});
    TestSupport::CPassportSpreadSpec spec;
    if (cluttered) {
        spec.Width = 2000;
        spec.Height = 1500;
        spec.Scale = 0.55;
        spec.Seed = 7;
    }
    TestSupport::CPassportSpread spread = TestSupport::MakePassportSpread(spec);
    if (cluttered) {
        AddClutter(spread);
    }
    CSpreadInput input;
    const Vtrl::CPtr<Image::ICompoundCoordinatesConverter> converter = input.Finder.BeginSearch(spread.CreateImage());
    Vtrl::CObjectArray<Image::IImageCurve> folds;
    Vtrl::CObjectArray<Image::IImageCurve> across;
    input.Finder.FindFoldLines(folds, across, Image::CPassportFinderNew::DefaultFoldLineCount);
    input.Finder.FindEdgeLines(input.Vertical, input.Horizontal);
    for (size_t page = 0; page < 2; ++page) {
        for (size_t k = 0; k < 4; ++k) {
            // The drawing's pixel (x, y) covers [x, x + 1); the converters centre it on (x, y).
            CFPoint corner(spread.Pages[page][k].X - 0.5, spread.Pages[page][k].Y - 0.5);
            converter->ConvertPoint(corner, false);
            input.Corners[page][k] = corner;
        }
    }
    CFPoint drawn((spread.FoldStart.X + spread.FoldEnd.X) / 2 - 0.5, (spread.FoldStart.Y + spread.FoldEnd.Y) / 2 - 0.5);
    converter->ConvertPoint(drawn, false);
    double nearest = std::numeric_limits<double>::infinity();
    for (const Vtrl::CPtr<Image::IImageCurve>& fold : folds) {
        const Image::CImageCurvePoint a = fold->GetFirstPoint();
        const Image::CImageCurvePoint b = fold->GetLastPoint();
        const double distance = std::fabs((a.X + b.X) / 2.0 - drawn.x);
        if (distance < nearest) {
            nearest = distance;
            input.Fold = fold;
        }
    }
    return input;
}

const CSpreadInput& Input(bool cluttered)
{
    static const CSpreadInput drawn = MakeInput(false);
    static const CSpreadInput clutter = MakeInput(true);
    return cluttered ? clutter : drawn;
}

void BM_PassportSpreadHypotheses(benchmark::State& state)
{
    const CSpreadInput& input = Input(state.range(0) != 0);
    if (input.Fold.IsNull()) {
        state.SkipWithError("no vertical fold candidate");
        return;
    }
    Image::CPassportFinderNew::CSpreadSearchCounts counts;
    Vtrl::CObjectArray<Image::IPassportHypotesis> results;
    for (auto _ : state) {
        results.DeleteAll();
        counts = input.Finder.AddSpreadHypotheses(input.Fold, input.Vertical, input.Horizontal, results);
        benchmark::DoNotOptimize(results.GetSize());
    }
    Image::CPassportFinderNew::CPageSideCandidates sides;
    input.Finder.BuildPageSideCandidates(input.Fold, input.Vertical, input.Horizontal, sides);
    state.counters["edgesV"] = input.Vertical.GetSize();
    state.counters["edgesH"] = input.Horizontal.GetSize();
    state.counters["E"] = sides.LeftSides.GetSize();
    state.counters["F"] = sides.RightSides.GetSize();
    state.counters["A"] = sides.TopLeft.GetSize();
    state.counters["B"] = sides.TopRight.GetSize();
    state.counters["C"] = sides.BottomLeft.GetSize();
    state.counters["D"] = sides.BottomRight.GetSize();
    state.counters["runs"] = counts.Left.Runs + counts.Right.Runs;
    state.counters["tries"] = counts.Left.Tried + counts.Right.Tried;
    state.counters["pagesL"] = counts.LeftPages;
    state.counters["pagesR"] = counts.RightPages;
    state.counters["pairs"] = counts.ScoredPairs;
    state.counters["spreads"] = results.GetSize();
    state.counters["bestCornerError"] = BestCornerError(input, results);
}
BENCHMARK(BM_PassportSpreadHypotheses)->ArgName("cluttered")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PassportPageSideCandidates(benchmark::State& state)
{
    const CSpreadInput& input = Input(state.range(0) != 0);
    if (input.Fold.IsNull()) {
        state.SkipWithError("no vertical fold candidate");
        return;
    }
    for (auto _ : state) {
        Image::CPassportFinderNew::CPageSideCandidates sides;
        input.Finder.BuildPageSideCandidates(input.Fold, input.Vertical, input.Horizontal, sides);
        benchmark::DoNotOptimize(sides.LeftSides.GetSize());
    }
}
BENCHMARK(BM_PassportPageSideCandidates)->ArgName("cluttered")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
