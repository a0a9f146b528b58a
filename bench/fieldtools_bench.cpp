// The field tools on generated form fields: the vertical slant, the field image data with both
// profiles, the slant-free copy, and the grid finder on 128 candidates; the baseline is reading
// every line of the same field once.
//
// Fields (fixed seeds): a character-box series at a 40-pixel pitch with 4-pixel gaps, a comb, a
// frame and a partitioned frame at 150 and 300 dpi, each with handwriting-like strokes in its
// cells and sheared by ±1.5 degrees as a slanted scan gives them, and a 2480 x 300 strip holding
// a box series over the full width. No outside library does this work, so there is no peer row.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Image/imagereaders.h"
#include "Vtrl/rational.h"
#include "benchimages.h"
#include "benchsetup.h"
#include "fieldpages.h"
#include "lines/fieldmarkingtools.h"
#include "lines/gridfinder.h"
#include "skew/verticalslantcalculator.h"

namespace {

// Draws one synthetic form field for each row of a table, stores it as a run-length image and
// times the field tools on it. The images are built together on the first request and then shared
// by the field benchmarks, which pick their row by the range argument. Each of them fetches its
// image before the timed loop, so the drawing stays out of the figures. The grid finder needs no
// picture: it works on a list of candidate column ranges generated from its own fixed seed.
enum class TFieldKind { Boxes, Comb, Frame, Partitions };

struct CFieldSpec {
    const char* name;
    TFieldKind kind;
    int32_t width;
    int32_t height;
    int32_t dpi;
    double slantDegrees;
};

// The place of a row matters: it is the benchmark argument and is also added to the seed. Append
// new rows at the end, since one put in the middle changes the strokes of the fields after it.
const CFieldSpec FieldSpecs[] = {
    {"boxes 150 dpi +1.5", TFieldKind::Boxes, 1240, 50, 150, 1.5},
    {"boxes 300 dpi -1.5", TFieldKind::Boxes, 1240, 90, 300, -1.5},
    {"comb 150 dpi -1.5", TFieldKind::Comb, 1240, 50, 150, -1.5},
    {"comb 300 dpi +1.5", TFieldKind::Comb, 1240, 90, 300, 1.5},
    {"frame 150 dpi +1.5", TFieldKind::Frame, 1240, 60, 150, 1.5},
    {"frame 300 dpi -1.5", TFieldKind::Frame, 1240, 110, 300, -1.5},
    {"partitions 300 dpi +1.5", TFieldKind::Partitions, 1240, 110, 300, 1.5},
    {"strip 2480 x 300, 300 dpi -1.5", TFieldKind::Boxes, 2480, 300, 300, -1.5},
};
constexpr int FieldSpecCount = static_cast<int>(sizeof(FieldSpecs) / sizeof(FieldSpecs[0]));

using TestSupport::CShearedField;
using TestSupport::WriteInCell;

// The geometry is laid out upright, and the angle goes to CShearedField alone. One generator
// serves the cells from left to right, so changing the number or order of the WriteInCell calls
// can change the strokes of later cells too.
std::vector<Image::CRleStroke> MakeFieldLines(const CFieldSpec& spec, uint32_t seed)
{
    CShearedField field(spec.width, spec.height, spec.slantDegrees);
    std::mt19937 random(seed);
    const int line = spec.dpi >= 300 ? 3 : 2;
    const int pen = line;
    const int margin = 20;
    // A sixth of the height stays free above and below: height 110 gives 18 and 92, height 50
    // gives 8 and 42.
    const int top = spec.height / 6;
    const int bottom = spec.height - spec.height / 6;
    const int left = margin;
    const int right = spec.width - margin;
    constexpr int Pitch = 40;
    constexpr int Gap = 4;
    switch (spec.kind) {
    case TFieldKind::Boxes:
        // A box is drawn only where its whole pitch fits: between 20 and 1220 that makes 30 boxes,
        // the last at x = 1180, and the 2480-pixel strip holds 61.
        for (int x = left; x + Pitch <= right; x += Pitch) {
            const int boxRight = x + Pitch - Gap;
            field.Fill(x, top, boxRight, top + line);
            field.Fill(x, bottom - line, boxRight, bottom);
            field.Fill(x, top, x + line, bottom);
            field.Fill(boxRight - line, top, boxRight, bottom);
            WriteInCell(field, random, x + line + 2, top + line + 2, boxRight - line - 2, bottom - line - 2, pen);
        }
        break;
    case TFieldKind::Comb: {
        // The teeth take the lower third: top 15 and bottom 75 put their upper end at 15 + 60 * 2
        // / 3 = 55. The multiplication has to come first, as 2 / 3 alone is 0 in integers.
        const int teethTop = top + (bottom - top) * 2 / 3;
        field.Fill(left, bottom - line, right, bottom);
        for (int x = left; x + line <= right; x += Pitch) {
            field.Fill(x, teethTop, x + line, bottom);
            if (x + Pitch <= right) {
                WriteInCell(field, random, x + line + 2, top, x + Pitch - 2, bottom - line - 2, pen);
            }
        }
        break;
    }
    case TFieldKind::Frame:
    case TFieldKind::Partitions:
        field.Fill(left, top, right, top + line);
        field.Fill(left, bottom - line, right, bottom);
        field.Fill(left, top, left + line, bottom);
        field.Fill(right - line, top, right, bottom);
        for (int x = left; x + Pitch <= right; x += Pitch) {
            // At x = left the frame has already drawn the line. A plain frame gets no dividers,
            // yet its writing keeps to the same cell areas as the partitioned one.
            if (spec.kind == TFieldKind::Partitions && x > left) {
                field.Fill(x, top, x + line, bottom);
            }
            WriteInCell(field, random, x + line + 2, top + line + 2, x + Pitch - 2, bottom - line - 2, pen);
        }
        break;
    }
    return field.Lines();
}

const Vtrl::CPtr<Image::IImage>& FieldImage(int index)
{
    // Built once for the whole table, on the first call from any benchmark; the returned
    // references stay valid because the vector is never changed afterwards.
    static const std::vector<Vtrl::CPtr<Image::IImage>> images = [] {
        const Vtrl::CPtr<Image::IImageServices>& services = BenchSetup::Services({TRANSFORMER_MODULE});
        std::vector<Vtrl::CPtr<Image::IImage>> made;
        for (int i = 0; i < FieldSpecCount; ++i) {
            const CFieldSpec& spec = FieldSpecs[i];
            made.push_back(BenchPage::MakeRleImage(*services, MakeFieldLines(spec, 20250601u + uint32_t(i)), spec.width,
                                                   spec.height, spec.dpi));
        }
        return made;
    }();
    return images[size_t(index)];
}

void BM_FieldReadLines(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IImage>& image = FieldImage(static_cast<int>(state.range(0)));
    const int32_t height = FieldSpecs[state.range(0)].height;
    for (auto _ : state) {
        // The reader is created inside the loop, so its setup is part of the baseline.
        const Vtrl::CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(image);
        for (int32_t y = 0; y < height; ++y) {
            benchmark::DoNotOptimize(reader->LockLine(y));
            reader->UnlockLine(y);
        }
    }
    state.SetLabel(FieldSpecs[state.range(0)].name);
}
// DenseRange includes its upper end, hence the count less one.
BENCHMARK(BM_FieldReadLines)->DenseRange(0, FieldSpecCount - 1)->Unit(benchmark::kMillisecond);

void BM_FieldSlant(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IImage>& image = FieldImage(static_cast<int>(state.range(0)));
    // Declared outside the loop so that the label can show the slant found by the last pass.
    Vtrl::rational slant;
    for (auto _ : state) {
        slant = Image::CVerticalSlantCalculator(image).Calculate();
        benchmark::DoNotOptimize(slant);
    }
    state.SetLabel(std::string(FieldSpecs[state.range(0)].name) + ", slant " + std::to_string(slant.Numerator()) + "/" +
                   std::to_string(slant.Denominator()));
}
BENCHMARK(BM_FieldSlant)->DenseRange(0, FieldSpecCount - 1)->Unit(benchmark::kMillisecond);

void BM_FieldImageDataWithProfiles(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IImage>& image = FieldImage(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A new object on each pass makes the time cover its construction and both profiles, with
        // nothing carried over inside it.
        const Vtrl::CPtr<Image::CFieldMarkingImageData> data = new Image::CFieldMarkingImageData(image);
        benchmark::DoNotOptimize(data->GetColumnProfile().GetPtr());
        benchmark::DoNotOptimize(data->GetRowProfile().GetPtr());
    }
    state.SetLabel(FieldSpecs[state.range(0)].name);
}
BENCHMARK(BM_FieldImageDataWithProfiles)->DenseRange(0, FieldSpecCount - 1)->Unit(benchmark::kMillisecond);

void BM_FieldSlantFreeCopy(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IImage>& image = FieldImage(static_cast<int>(state.range(0)));
    // The slant and the source data are prepared here, untimed; only the copy is measured.
    const Vtrl::rational slant = Image::CVerticalSlantCalculator(image).Calculate();
    const Vtrl::CPtr<Image::CFieldMarkingImageData> data = new Image::CFieldMarkingImageData(image);
    std::vector<int32_t> shifts;
    for (auto _ : state) {
        benchmark::DoNotOptimize(data->MakeSlantFreeImageData(slant, shifts).Get());
    }
    state.SetLabel(FieldSpecs[state.range(0)].name);
}
BENCHMARK(BM_FieldSlantFreeCopy)->DenseRange(0, FieldSpecCount - 1)->Unit(benchmark::kMillisecond);

// 128 box gaps at a 40-pixel pitch, 4 columns wide, jittered by up to 2 columns, one in 16
// missing and a few spurious ones between: the typical distance, then the chain.
void BM_FindGrid128(benchmark::State& state)
{
    std::mt19937 random(20250602);
    Image::CCandidates candidates;
    // The list fills up at step i = 129: 130 steps, less 8 missing gaps, plus 6 spurious ones,
    // make 128 candidates.
    for (int i = 0, x = 20; candidates.GetSize() < 128; ++i, x += 40) {
        // The cast comes before the subtraction because the generator's values are unsigned; the
        // result runs from -2 to 2. Both ends of a range are included: x = 20 with jitter -2 gives
        // columns 18 to 21.
        const int jitter = static_cast<int>(random() % 5) - 2;
        if (i % 16 != 7) {
            candidates.Add({x + jitter, x + jitter + 3, 1});
        }
        if (i % 23 == 11 && candidates.GetSize() < 128) {
            // Offset 17 stays clear of the neighbours: a gap ends at x + 5 at the latest and the
            // next begins at x + 38 at the earliest, so the list also stays in ascending order.
            candidates.Add({x + 17, x + 18, 1});
        }
    }
    Image::CGridNodes nodes;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Image::FindGrid(candidates, nodes, -1, 1));
    }
    state.SetLabel(std::to_string(nodes.GetSize()) + " nodes");
}
BENCHMARK(BM_FindGrid128)->Unit(benchmark::kMicrosecond);

} // namespace
