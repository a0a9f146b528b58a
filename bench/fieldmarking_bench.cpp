// The frame finder on generated fields: a 1200 x 200 frame with text at 300 dpi, underlines, and
// frames with broken sides and specks, slanted by up to a degree and made slant-free first as the
// marking processor does. Rows: Find on field data whose transposition and profiles are already
// made (as every finder after the first meets them), Find with the field data made anew, and the
// stages of one search (candidates, their line qualities, the choice) with the share of the
// qualities. The baseline is reading every line of the same field once. No outside library finds
// form-field frames, so there is no peer row.
//
// The line marking processor on every marking kind (underline, frame, character boxes, combs on
// an underline and in a frame, partitioned frame) at 150 and 300 dpi, slanted by +-1.5 degrees,
// with specks, breaks and handwriting-like strokes crossing the lines: the time of SetImage, of
// FindFieldMarking with every kind requested and of EraseMarkingLines per field, and, over
// several fields per case, how often the kind and the cell count come out right, the pitch error,
// and from the generator's truth the share of marking pixels erased and of crossing-stroke pixels
// kept.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Image/imagereaders.h"
#include "benchimages.h"
#include "benchsetup.h"
#include "fieldpages.h"
#include "lines/framefieldmarkingfinder.h"
#include "lines/linemarkingprocessorimpl.h"
#include "skew/verticalslantcalculator.h"

namespace {

struct CMarkingFieldCase {
    const char* name;
    int32_t type;
    TestSupport::CFrameFieldSpec spec;
};

const CMarkingFieldCase MarkingFieldCases[] = {
    {"frame 1200 x 200, 300 dpi, text", 2, TestSupport::FrameFieldSpec(1200, 200, 300, 0, true, 0, 0, 20250701)},
    {"frame 1200 x 200, 300 dpi, text, +1 deg", 2,
     TestSupport::FrameFieldSpec(1200, 200, 300, 1, true, 0, 0, 20250702)},
    {"underline 1200 x 160, 300 dpi, text", 1, TestSupport::FrameFieldSpec(1200, 160, 300, 0, false, 0, 20, 20250703)},
    {"underline 600 x 80, 150 dpi, text, -1 deg", 1,
     TestSupport::FrameFieldSpec(600, 80, 150, -1, false, 1, 10, 20250704)},
    {"broken frame 1200 x 200, 300 dpi, specks", 2,
     TestSupport::FrameFieldSpec(1200, 200, 300, -1, true, 3, 80, 20250705)},
    {"broken frame 600 x 100, 150 dpi, specks", 2,
     TestSupport::FrameFieldSpec(600, 100, 150, 1, true, 2, 40, 20250706)},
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

// --- The line marking processor on every kind ------------------------------------------------------

struct CKindCase {
    const char* name;
    int32_t type;
    int32_t dpi;
    double slant;
};

const CKindCase KindCases[] = {
    {"underline 150 dpi +1.5", 1, 150, 1.5},    {"underline 300 dpi -1.5", 1, 300, -1.5},
    {"frame 150 dpi -1.5", 2, 150, -1.5},       {"frame 300 dpi +1.5", 2, 300, 1.5},
    {"boxes 150 dpi +1.5", 11, 150, 1.5},       {"boxes 300 dpi -1.5", 11, 300, -1.5},
    {"comb 150 dpi -1.5", 12, 150, -1.5},       {"comb 300 dpi +1.5", 12, 300, 1.5},
    {"framed comb 150 dpi +1.5", 13, 150, 1.5}, {"framed comb 300 dpi -1.5", 13, 300, -1.5},
    {"partitions 150 dpi -1.5", 14, 150, -1.5}, {"partitions 300 dpi +1.5", 14, 300, 1.5},
};
constexpr int KindCaseCount = static_cast<int>(sizeof(KindCases) / sizeof(KindCases[0]));
constexpr int KindFieldsPerCase = 6;

// A generated field: the image, the marking alone and the crossing strokes alone (both sheared
// as the image), and the truth of its grid.
struct CKindField {
    Vtrl::CPtr<Image::IImage> image;
    TestSupport::CShearedField marking{1, 1, 0};
    TestSupport::CShearedField strokes{1, 1, 0};
    int32_t cells = -1;
    int32_t pitch = -1;
};

// Ten cells of a fifth of an inch with lines a hundredth of an inch thick, the field a third of an
// inch high inside a margin; breaks in the long lines, specks, and a wandering pen stroke in every
// cell whose descender crosses the lower line.
CKindField MakeKindField(const CKindCase& c, uint32_t seed)
{
    std::mt19937 random(seed);
    const int line = std::max(1, static_cast<int>(std::lround(c.dpi / 100.0)));
    const int pitch = c.dpi / 5;
    const int cells = 10;
    const int left = pitch / 2;
    const int right = left + cells * pitch + line;
    const int top = c.dpi / 10;
    const int bottom = top + c.dpi / 3;
    const int width = right + pitch / 2;
    const int height = bottom + c.dpi / 10;
    CKindField field;
    field.marking = TestSupport::CShearedField(width, height, c.slant);
    field.strokes = TestSupport::CShearedField(width, height, c.slant);
    TestSupport::CShearedField& m = field.marking;
    const bool frame = c.type == 2 || c.type == 11 || c.type == 13 || c.type == 14;
    const int gap = c.type == 11 ? std::max(3, c.dpi / 75) : 0;
    if (c.type == 11) {
        for (int i = 0; i < cells; ++i) {
            const int x0 = left + i * pitch;
            const int x1 = x0 + pitch - gap;
            m.Fill(x0, top, x1, top + line);
            m.Fill(x0, bottom - line, x1, bottom);
            m.Fill(x0, top, x0 + line, bottom);
            m.Fill(x1 - line, top, x1, bottom);
        }
    } else {
        m.Fill(left, bottom - line, right, bottom);
        if (frame) {
            m.Fill(left, top, right, top + line);
            m.Fill(left, top, left + line, bottom);
            m.Fill(right - line, top, right, bottom);
        }
        const int teeth = (bottom - top) / 3;
        for (int i = 1; i < cells && (c.type == 12 || c.type == 13 || c.type == 14); ++i) {
            const int x = left + i * pitch;
            m.Fill(x, c.type == 14 ? top : bottom - teeth, x + line, bottom);
        }
        if (c.type == 12) {
            m.Fill(left, bottom - teeth, left + line, bottom);
            m.Fill(right - line, bottom - teeth, right, bottom);
        }
        // Two breaks in the lower line, inside cells.
        for (int b = 0; b < 2; ++b) {
            const int at = left + (2 + 5 * b) * pitch + pitch / 3;
            for (int x = at; x < at + std::max(2, pitch / 8); ++x) {
                for (int y = bottom - line; y < bottom; ++y) {
                    m.Erase(x, y);
                }
            }
        }
    }
    for (int i = 0; i < cells; ++i) {
        const int x0 = left + i * pitch + line + 3;
        const int x1 = left + (i + 1) * pitch - line - 3 - gap;
        TestSupport::WriteInCell(field.strokes, random, x0, top + line + 3, x1, bottom - 3 * line, line);
        // The descender: down across the lower line.
        const int x = x0 + static_cast<int>(random() % static_cast<uint32_t>(std::max(1, x1 - x0 - line)));
        field.strokes.Fill(x, bottom - pitch / 3, x + line, bottom + 3 * line + 2);
    }
    // The sheared fields hold their pixels where they landed; specks land in the image only.
    std::vector<Image::CRleStroke> lines;
    TestSupport::CShearedField specks(width, height, 0);
    TestSupport::AddSpecks(specks, random, 12, line + 1);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width;) {
            const auto black = [&](int px) {
                return m.IsBlack(px, y) || field.strokes.IsBlack(px, y) || specks.IsBlack(px, y);
            };
            if (!black(x)) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < width && black(x)) {
                ++x;
            }
            lines.push_back({static_cast<int16_t>(start), static_cast<int16_t>(x)});
        }
        lines.push_back(RleTerminator);
    }
    const Vtrl::CPtr<Image::IImageServices>& services = BenchSetup::Services({TRANSFORMER_MODULE});
    field.image = BenchPage::MakeRleImage(*services, lines, width, height, c.dpi);
    field.cells = c.type == 1 || c.type == 2 ? -1 : cells;
    field.pitch = c.type == 1 || c.type == 2 ? -1 : pitch;
    return field;
}

const CKindField& KindField(int index, int seed)
{
    static std::vector<std::vector<CKindField>> fields = [] {
        std::vector<std::vector<CKindField>> made(KindCaseCount);
        for (int i = 0; i < KindCaseCount; ++i) {
            for (int k = 0; k < KindFieldsPerCase; ++k) {
                made[size_t(i)].push_back(MakeKindField(KindCases[i], 20250900u + 97u * uint32_t(i) + uint32_t(k)));
            }
        }
        return made;
    }();
    return fields[size_t(index)][size_t(seed)];
}

// The black pixels of a black-and-white image, one byte each, rows one after another.
std::vector<uint8_t> KindDensePixels(const Vtrl::CPtr<Image::IImage>& image, int32_t width, int32_t height)
{
    std::vector<uint8_t> pixels(size_t(width) * size_t(height), 0);
    const Vtrl::CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(image);
    for (int32_t y = 0; y < height; ++y) {
        for (const Image::CRleStroke* s = reader->LockLine(y); !IsRleTerminator(*s); ++s) {
            std::fill(pixels.begin() + size_t(y) * size_t(width) + size_t(s->Start),
                      pixels.begin() + size_t(y) * size_t(width) + size_t(s->End), uint8_t{1});
        }
        reader->UnlockLine(y);
    }
    return pixels;
}

Vtrl::CPtr<Image::ILineMarkingProcessor> AllKindsProcessor()
{
    Vtrl::CPtr<Image::ILineMarkingProcessor> processor =
        Vtrl::CreateObject<Image::ILineMarkingProcessor>(Image::LineMarkingProcessorClassName);
    for (const int32_t type : {1, 2, 11, 12, 13, 14}) {
        processor->AddMarkingType(type);
    }
    return processor;
}

void BM_MarkingProcessorSetImage(benchmark::State& state)
{
    const int index = static_cast<int>(state.range(0));
    const Vtrl::CPtr<Image::ILineMarkingProcessor> processor = AllKindsProcessor();
    for (auto _ : state) {
        processor->SetImage(KindField(index, 0).image);
    }
    state.SetLabel(KindCases[index].name);
}
BENCHMARK(BM_MarkingProcessorSetImage)->DenseRange(0, KindCaseCount - 1)->Unit(benchmark::kMillisecond);

void BM_MarkingProcessorFindAllKinds(benchmark::State& state)
{
    const int index = static_cast<int>(state.range(0));
    const Vtrl::CPtr<Image::ILineMarkingProcessor> processor = AllKindsProcessor();
    processor->SetImage(KindField(index, 0).image);
    int32_t type = -1;
    for (auto _ : state) {
        const Vtrl::CPtr<Image::ILineMarkingInfo> info = processor->FindFieldMarking();
        type = info != nullptr ? info->GetMarkingType() : -1;
    }
    state.counters["found_type"] = type;
    state.SetLabel(KindCases[index].name);
}
BENCHMARK(BM_MarkingProcessorFindAllKinds)->DenseRange(0, KindCaseCount - 1)->Unit(benchmark::kMillisecond);

void BM_MarkingProcessorErase(benchmark::State& state)
{
    const int index = static_cast<int>(state.range(0));
    const Vtrl::CPtr<Image::ILineMarkingProcessor> processor = AllKindsProcessor();
    processor->SetImage(KindField(index, 0).image);
    const Vtrl::CPtr<Image::ILineMarkingInfo> info = processor->FindFieldMarking();
    if (info == nullptr) {
        state.SkipWithError("no marking found");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(processor->EraseMarkingLines(info));
    }
    state.SetLabel(KindCases[index].name);
}
BENCHMARK(BM_MarkingProcessorErase)->DenseRange(0, KindCaseCount - 1)->Unit(benchmark::kMillisecond);

// The quality of one case over its fields, as counters (one iteration).
void BM_MarkingProcessorQuality(benchmark::State& state)
{
    const int index = static_cast<int>(state.range(0));
    const CKindCase& c = KindCases[index];
    double typeRight = 0, cellsRight = 0, pitchError = 0, pitchCount = 0;
    int64_t markingPixels = 0, markingErased = 0, strokePixels = 0, strokesKept = 0;
    std::string chosen;
    for (auto _ : state) {
        chosen.clear();
        typeRight = cellsRight = pitchError = pitchCount = 0;
        markingPixels = markingErased = strokePixels = strokesKept = 0;
        for (int k = 0; k < KindFieldsPerCase; ++k) {
            const CKindField& field = KindField(index, k);
            const Vtrl::CPtr<Image::ILineMarkingProcessor> processor = AllKindsProcessor();
            processor->SetImage(field.image);
            const Vtrl::CPtr<Image::ILineMarkingInfo> info = processor->FindFieldMarking();
            chosen += ' ';
            chosen += info == nullptr ? std::string("-") : std::to_string(info->GetMarkingType());
            if (info == nullptr) {
                continue;
            }
            if (info->GetMarkingType() == c.type && field.cells != -1) {
                chosen += '/';
                chosen += std::to_string(info->GetCellCount());
            }
            typeRight += info->GetMarkingType() == c.type ? 1 : 0;
            cellsRight += field.cells == -1 || info->GetCellCount() == field.cells ? 1 : 0;
            if (field.pitch != -1 && info->GetCellPitch() != -1) {
                pitchError += std::abs(info->GetCellPitch() - field.pitch);
                pitchCount += 1;
            }
            // Truth in the image's coordinates; the erased image is slant-free: column x moved
            // down by its shift.
            Vtrl::CArray<int32_t> shifts;
            processor->GetColumnShifts(shifts);
            const int32_t width = field.marking.Width();
            const int32_t height = field.marking.Height();
            const std::vector<uint8_t> erased = KindDensePixels(processor->EraseMarkingLines(info), width, height);
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const bool mark = field.marking.IsBlack(x, y);
                    const bool stroke = field.strokes.IsBlack(x, y);
                    if (!mark && !stroke) {
                        continue;
                    }
                    const int moved = y + shifts[x];
                    const bool black =
                        moved >= 0 && moved < height && erased[size_t(moved) * size_t(width) + size_t(x)] != 0;
                    if (mark && !stroke) {
                        ++markingPixels;
                        markingErased += black ? 0 : 1;
                    } else if (stroke && !mark) {
                        ++strokePixels;
                        strokesKept += black ? 1 : 0;
                    }
                }
            }
        }
    }
    state.counters["type_right"] = typeRight / KindFieldsPerCase;
    state.counters["cells_right"] = cellsRight / KindFieldsPerCase;
    state.counters["pitch_err_px"] = pitchCount > 0 ? pitchError / pitchCount : -1;
    state.counters["marking_erased"] = markingPixels > 0 ? double(markingErased) / double(markingPixels) : -1;
    state.counters["strokes_kept"] = strokePixels > 0 ? double(strokesKept) / double(strokePixels) : -1;
    state.SetLabel(std::string(c.name) + ", chosen:" + chosen);
}
BENCHMARK(BM_MarkingProcessorQuality)->DenseRange(0, KindCaseCount - 1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
