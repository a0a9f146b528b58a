// The frame finder on generated fields: a 1200 x 200 frame with text at 300 dpi, underlines, and
// frames with broken sides and specks, slanted by up to a degree and made slant-free first as the
// marking processor does. Rows: Find on field data whose transposition and profiles are already
// made (as every finder after the first meets them), Find with the field data made anew, and the
// stages of one search (candidates, their line qualities, the choice) with the share of the
// qualities. The baseline is reading every line of the same field once. No outside library finds
// form-field frames, so there is no peer row.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "Image/imagereaders.h"
#include "benchimages.h"
#include "benchsetup.h"
#include "fieldpages.h"
#include "lines/framefieldmarkingfinder.h"
#include "skew/verticalslantcalculator.h"

namespace {

struct CMarkingFieldCase {
    const char* name;
    int32_t type;
    TestSupport::CFrameFieldSpec spec;
};

TestSupport::CFrameFieldSpec MarkingFieldSpec(int32_t width, int32_t height, int32_t dpi, double slant, bool frame,
                                              int32_t breaks, int32_t specks, uint32_t seed)
{
    TestSupport::CFrameFieldSpec spec;
    spec.Width = width;
    spec.Height = height;
    spec.Dpi = dpi;
    spec.SlantDegrees = slant;
    spec.Upper = frame;
    spec.Sides = frame;
    spec.Breaks = breaks;
    spec.Specks = specks;
    spec.TextPitch = dpi / 5;
    spec.Seed = seed;
    return spec;
}

const CMarkingFieldCase MarkingFieldCases[] = {
    {"frame 1200 x 200, 300 dpi, text", 2, MarkingFieldSpec(1200, 200, 300, 0, true, 0, 0, 20250701)},
    {"frame 1200 x 200, 300 dpi, text, +1 deg", 2, MarkingFieldSpec(1200, 200, 300, 1, true, 0, 0, 20250702)},
    {"underline 1200 x 160, 300 dpi, text", 1, MarkingFieldSpec(1200, 160, 300, 0, false, 0, 20, 20250703)},
    {"underline 600 x 80, 150 dpi, text, -1 deg", 1, MarkingFieldSpec(600, 80, 150, -1, false, 1, 10, 20250704)},
    {"broken frame 1200 x 200, 300 dpi, specks", 2, MarkingFieldSpec(1200, 200, 300, -1, true, 3, 80, 20250705)},
    {"broken frame 600 x 100, 150 dpi, specks", 2, MarkingFieldSpec(600, 100, 150, 1, true, 2, 40, 20250706)},
};
constexpr int MarkingFieldCount = static_cast<int>(sizeof(MarkingFieldCases) / sizeof(MarkingFieldCases[0]));

struct CMarkingField {
    Vtrl::CPtr<Image::IImage> image;
    // The slant-free image the finders search.
    Vtrl::CPtr<Image::IImage> slantFree;
};

const CMarkingField& MarkingField(int index)
{
    static const std::vector<CMarkingField> fields = [] {
        const Vtrl::CPtr<Image::IImageServices>& services = BenchSetup::Services({TRANSFORMER_MODULE});
        std::vector<CMarkingField> made;
        for (const CMarkingFieldCase& c : MarkingFieldCases) {
            TestSupport::CShearedField field(c.spec.Width, c.spec.Height, c.spec.SlantDegrees);
            TestSupport::DrawFrameField(field, c.spec);
            CMarkingField item;
            item.image = BenchPage::MakeRleImage(*services, field.Lines(), c.spec.Width, c.spec.Height, c.spec.Dpi);
            const Vtrl::rational slant = Image::CVerticalSlantCalculator(item.image).Calculate();
            std::vector<int32_t> shifts;
            item.slantFree =
                Image::CFieldMarkingImageData(item.image).MakeSlantFreeImageData(slant, shifts)->GetImage();
            made.push_back(item);
        }
        return made;
    }();
    return fields[size_t(index)];
}

Image::CFieldMarkingParams MarkingParams(int index)
{
    Image::CFieldMarkingParams params;
    params.Type = MarkingFieldCases[index].type;
    params.HorizontalWidth = MarkingFieldCases[index].spec.Dpi / 100;
    params.VerticalWidth = params.HorizontalWidth;
    return params;
}

std::string MarkingLabel(int index, const Image::CFrameFieldMarkingFinder& finder, bool found)
{
    int lines = 0;
    for (const Image::CMarkingLine* line :
         {finder.GetLowerLine(), finder.GetUpperLine(), finder.GetLeftSide(), finder.GetRightSide()}) {
        lines += line != nullptr ? 1 : 0;
    }
    return std::string(MarkingFieldCases[index].name) + (found ? ", found " : ", not found ") + std::to_string(lines) +
           " lines";
}

void BM_MarkingFieldReadLines(benchmark::State& state)
{
    const int index = static_cast<int>(state.range(0));
    const Vtrl::CPtr<Image::IImage>& image = MarkingField(index).slantFree;
    const int32_t height = MarkingFieldCases[index].spec.Height;
    for (auto _ : state) {
        const Vtrl::CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(image);
        for (int32_t y = 0; y < height; ++y) {
            benchmark::DoNotOptimize(reader->LockLine(y));
            reader->UnlockLine(y);
        }
    }
    state.SetLabel(MarkingFieldCases[index].name);
}
BENCHMARK(BM_MarkingFieldReadLines)->DenseRange(0, MarkingFieldCount - 1)->Unit(benchmark::kMillisecond);

// Find on prepared field data: the transposition and profiles exist already.
void BM_FrameFind(benchmark::State& state)
{
    const int index = static_cast<int>(state.range(0));
    const Vtrl::CPtr<Image::CFieldMarkingImageData> data =
        new Image::CFieldMarkingImageData(MarkingField(index).slantFree);
    data->GetColumnProfile();
    data->GetRowProfile();
    data->GetTransposedImageData()->GetColumnProfile();
    bool found = false;
    int64_t combinations = 0;
    std::string label;
    for (auto _ : state) {
        Image::CFrameFieldMarkingFinder finder(data, MarkingParams(index));
        found = finder.Find();
        combinations = finder.GetCombinationsScored();
        benchmark::DoNotOptimize(finder.GetLowerLine());
        if (label.empty()) {
            label = MarkingLabel(index, finder, found);
        }
    }
    state.counters["quadruples"] = static_cast<double>(combinations);
    state.SetLabel(label);
}
BENCHMARK(BM_FrameFind)->DenseRange(0, MarkingFieldCount - 1)->Unit(benchmark::kMillisecond);

// Find with the field data made anew: locking the lines, transposing, both profiles.
void BM_FrameFindWithFieldData(benchmark::State& state)
{
    const int index = static_cast<int>(state.range(0));
    const Vtrl::CPtr<Image::IImage>& image = MarkingField(index).slantFree;
    for (auto _ : state) {
        Image::CFrameFieldMarkingFinder finder(new Image::CFieldMarkingImageData(image), MarkingParams(index));
        benchmark::DoNotOptimize(finder.Find());
    }
    state.SetLabel(MarkingFieldCases[index].name);
}
BENCHMARK(BM_FrameFindWithFieldData)->DenseRange(0, MarkingFieldCount - 1)->Unit(benchmark::kMillisecond);

// The stages of one search timed apart.
class CStagedFrameFinder : public Image::CFrameFieldMarkingFinder {
public:
    using CFrameFieldMarkingFinder::CFrameFieldMarkingFinder;
    using CFrameFieldMarkingFinder::ChooseBestCombination;
    using CFrameFieldMarkingFinder::CollectCandidates;
    using CFrameFieldMarkingFinder::MeasureCandidateQualities;
    using CFrameFieldMarkingFinder::TakeChosenLines;
};

void BM_FrameFindStages(benchmark::State& state)
{
    using TClock = std::chrono::steady_clock;
    const int index = static_cast<int>(state.range(0));
    const Vtrl::CPtr<Image::CFieldMarkingImageData> data =
        new Image::CFieldMarkingImageData(MarkingField(index).slantFree);
    data->GetColumnProfile();
    data->GetRowProfile();
    data->GetTransposedImageData()->GetColumnProfile();
    double collect = 0, quality = 0, choose = 0;
    int64_t candidates = 0;
    for (auto _ : state) {
        CStagedFrameFinder finder(data, MarkingParams(index));
        Image::CFrameCandidateLists lists;
        const TClock::time_point t0 = TClock::now();
        finder.CollectCandidates(lists);
        const TClock::time_point t1 = TClock::now();
        finder.MeasureCandidateQualities(lists);
        const TClock::time_point t2 = TClock::now();
        if (finder.ChooseBestCombination(lists)) {
            finder.TakeChosenLines(lists);
        }
        const TClock::time_point t3 = TClock::now();
        collect += std::chrono::duration<double, std::micro>(t1 - t0).count();
        quality += std::chrono::duration<double, std::micro>(t2 - t1).count();
        choose += std::chrono::duration<double, std::micro>(t3 - t2).count();
        candidates =
            lists.Lower.GetCount() + lists.Upper.GetCount() + lists.Left.GetCount() + lists.Right.GetCount() - 4;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["collect_us"] = collect / n;
    state.counters["quality_us"] = quality / n;
    state.counters["choose_us"] = choose / n;
    state.counters["quality_share"] = quality / (collect + quality + choose);
    state.counters["candidates"] = static_cast<double>(candidates);
    state.SetLabel(MarkingFieldCases[index].name);
}
BENCHMARK(BM_FrameFindStages)->DenseRange(0, MarkingFieldCount - 1)->Unit(benchmark::kMillisecond);

} // namespace
