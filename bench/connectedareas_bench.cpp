// Connected areas of the A4 text page: the one-pass run labeller, on the page's run-length lines
// and through a memory image with every run stored, against a dense two-pass 8-connected
// labelling with bounding boxes (one byte per pixel in, a label per pixel out) in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Image/image.h"
#include "Image/imageservices.h"
#include "Vtrl/module.h"
#include "algorithms/connectedareas.h"
#include "pagegenerator.h"

namespace {

using Image::CConnectedArea;

// One page in three forms, so that all the labellers work on the same content. The pointers in
// rows lead into lines: moving the struct keeps them valid, but copying it, or growing lines
// afterwards, would not.
struct CPage {
    int width = BenchPage::A4Width;
    int height = BenchPage::A4Height;
    // The strokes of all rows one after another, with a terminator closing each row.
    std::vector<Image::CRleStroke> lines;
    std::vector<const Image::CRleStroke*> rows;
    int64_t strokes = 0;
    // One byte per pixel, 1 inside a stroke and 0 elsewhere, with no padding between rows.
    std::vector<uint8_t> dense;
    Vtrl::CPtr<Image::IImage> image;
};

// The page is built at the first call and shared from then on. The benchmarks call this ahead of
// their timed loops, so building it does not count.
const CPage& Page()
{
    static const CPage page = [] {
        CPage made;
        made.lines = BenchPage::MakeRleTextPage(20240611, made.width, made.height, made.strokes);
        made.dense.assign(size_t(made.width) * size_t(made.height), 0);
        const Image::CRleStroke* line = made.lines.data();
        for (int y = 0; y < made.height; ++y) {
            made.rows.push_back(line);
            // End is exclusive: a stroke from 3 to 7 sets pixels 3, 4, 5 and 6. A row without
            // strokes holds just its terminator and leaves its bytes at zero.
            for (; !IsRleTerminator(*line); ++line) {
                std::fill(made.dense.begin() + y * made.width + line->Start,
                          made.dense.begin() + y * made.width + line->End, uint8_t{1});
            }
            // Steps over the terminator to the next row's first stroke. Without it each following
            // row would begin at that terminator and look empty.
            ++line;
        }
        // The modules are initialised before the image service is created by its name.
        Vtrl::InitializeModules();
        const auto services = Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices");
        made.image = services->CreateMemoryRLEImage(made.width, made.height, 300);
        const auto writer = Image::CreateRLEImageWriter(made.image);
        for (int y = 0; y < made.height; ++y) {
            // Each row goes through begin, fill, end and unlock, in that order, before the next
            // one is begun.
            Image::CRleStroke* room = writer->BeginLine(y);
            const Image::CRleStroke* s = made.rows[size_t(y)];
            int n = 0;
            while (!IsRleTerminator(s[n])) {
                room[n] = s[n];
                ++n;
            }
            room[n] = RleTerminator;
            // The end pointer lies one past the terminator: with two strokes the terminator is at
            // room + 2 and the end is room + 3.
            writer->EndLine(y, room + n + 1);
            writer->UnlockLine(y);
        }
        return made;
    }();
    return page;
}

// --- The dense baseline --------------------------------------------------------------------------

struct CBox {
    // Right and bottom are exclusive: a single pixel at x 5, y 7 gives 5, 7, 6, 8. SameAreas
    // compares these directly with the areas' rectangles, so both must keep this convention.
    int32_t left, top, right, bottom;
};

// The working memory of LabelDensely, filled afresh at each call. A label that is its own parent
// is a root; entry 0 of parent and boxes belongs to the background.
struct CDenseLabelling {
    std::vector<int32_t> labels;
    std::vector<int32_t> parent;
    std::vector<CBox> boxes;
};

// Finds the root while shortening the path: each entry visited is pointed at its grandparent. With
// 4 → 3 → 2 → 1, a search from 4 links 4 to 2, goes on to 2 and ends at 1.
int32_t FindRoot(std::vector<int32_t>& parent, int32_t a)
{
    while (parent[size_t(a)] != a) {
        parent[size_t(a)] = parent[size_t(parent[size_t(a)])];
        a = parent[size_t(a)];
    }
    return a;
}

// Joins two sets and returns the common root. The smaller root wins, so a root is always the
// smallest label of its set, which the numbering below relies on. If both labels already share a
// root, the last assignment changes nothing.
int32_t Merge(std::vector<int32_t>& parent, int32_t a, int32_t b)
{
    a = FindRoot(parent, a);
    b = FindRoot(parent, b);
    if (a < b) {
        parent[size_t(b)] = a;
        return a;
    }
    parent[size_t(a)] = b;
    return b;
}

// Two passes over the pixels: provisional labels from the four neighbours already seen (left,
// upper left, upper, upper right; the upper one first, as it touches the other three) with
// union-find, then every label replaced by its component's number while the boxes grow. Label 0 is
// the background.
int32_t LabelDensely(const uint8_t* pixels, int width, int height, CDenseLabelling& out)
{
    // Clearing is needed even when the buffer is reused, because the passes skip background pixels
    // and never write them.
    out.labels.assign(size_t(width) * size_t(height), 0);
    // The entry for the background makes the first label handed out 1.
    out.parent.assign(1, 0);
    int32_t* labels = out.labels.data();
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = pixels + size_t(y) * size_t(width);
        int32_t* current = labels + size_t(y) * size_t(width);
        const int32_t* above = y > 0 ? current - width : nullptr;
        for (int x = 0; x < width; ++x) {
            if (row[x] == 0) {
                continue;
            }
            const int32_t up = above != nullptr ? above[x] : 0;
            if (up != 0) {
                current[x] = up;
                continue;
            }
            const int32_t upRight = above != nullptr && x + 1 < width ? above[x + 1] : 0;
            const int32_t upLeft = above != nullptr && x > 0 ? above[x - 1] : 0;
            const int32_t left = x > 0 ? current[x - 1] : 0;
            // With the upper pixel empty, the upper right one touches neither the upper left nor
            // the left one, so two components may meet here. One merge is enough: upper left and
            // left touch each other and already share a label.
            if (upRight != 0) {
                current[x] = upLeft != 0 ? Merge(out.parent, upRight, upLeft)
                             : left != 0 ? Merge(out.parent, upRight, left)
                                         : upRight;
            } else if (upLeft != 0) {
                // A set left pixel needs no look: the upper left one is directly above it, so it
                // took that same label.
                current[x] = upLeft;
            } else if (left != 0) {
                current[x] = left;
            } else {
                // No neighbour seen so far is set, so a new label starts as its own root; its
                // value is the index it gets in parent.
                const auto label = static_cast<int32_t>(out.parent.size());
                out.parent.push_back(label);
                current[x] = label;
            }
        }
    }
    // Components numbered in the order of their smallest provisional label.
    std::vector<int32_t> number(out.parent.size(), 0);
    int32_t count = 0;
    for (size_t i = 1; i < out.parent.size(); ++i) {
        const int32_t root = FindRoot(out.parent, static_cast<int32_t>(i));
        // The root is the smallest label of its set, so its number is known before any other
        // member is reached. If 3 was merged into 1, the labels 1, 2, 3 get the numbers 1, 2, 1
        // and count ends at 2.
        number[i] = root == static_cast<int32_t>(i) ? ++count : number[size_t(root)];
    }
    // The limits start inverted, so that the first pixel of a component sets all four sides. Box 0
    // stays unused, which lets the component number serve as the index.
    out.boxes.assign(size_t(count) + 1, CBox{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN});
    for (int y = 0; y < height; ++y) {
        int32_t* current = labels + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x) {
            if (current[x] == 0) {
                continue;
            }
            const int32_t n = number[size_t(current[x])];
            current[x] = n;
            CBox& box = out.boxes[size_t(n)];
            box.left = std::min(box.left, x);
            box.top = std::min(box.top, y);
            box.right = std::max(box.right, x + 1);
            box.bottom = std::max(box.bottom, y + 1);
        }
    }
    return count;
}

void SetCounters(benchmark::State& state, int64_t areas)
{
    state.counters["areas"] = static_cast<double>(areas);
    state.counters["strokes"] = static_cast<double>(Page().strokes);
}

// Whether both labellers find the same boxes, in the same order (the run labeller keeps areas in
// the order of their first run, the dense one numbers them by their first pixel).
bool SameAreas()
{
    // Runs both labellers once, outside any timing.
    const CPage& page = Page();
    CDenseLabelling labelling;
    LabelDensely(page.dense.data(), page.width, page.height, labelling);
    Vtrl::CTree<CConnectedArea> areas;
    Image::CConnectedAreasBuilder<CConnectedArea> builder(areas, page.width);
    // AddLine gets no row number, so the rows have to come from the top down and empty ones must
    // be passed too.
    for (const Image::CRleStroke* row : page.rows) {
        builder.AddLine(row);
    }
    // Starts at 1 to skip the background's box.
    size_t n = 1;
    for (const CConnectedArea* area = areas.GetFirstChild(); area != nullptr; area = area->GetNext(), ++n) {
        if (n >= labelling.boxes.size()) {
            return false;
        }
        const CBox& box = labelling.boxes[n];
        if (box.left != area->Rect.left || box.top != area->Rect.top || box.right != area->Rect.right ||
            box.bottom != area->Rect.bottom) {
            return false;
        }
    }
    // Catches areas missing at the end: three components make four boxes, and n reaches 4 only
    // after three areas matched.
    return n == labelling.boxes.size();
}

void BM_DenseTwoPassLabelling(benchmark::State& state)
{
    const CPage& page = Page();
    // The check comes before the timed loop; if the boxes differ, the benchmark reports an error
    // instead of a time.
    if (!SameAreas()) {
        state.SkipWithError("the labellers disagree");
        return;
    }
    // Kept outside the loop, so later iterations can reuse the memory of the vectors.
    CDenseLabelling labelling;
    int32_t count = 0;
    for (auto _ : state) {
        count = LabelDensely(page.dense.data(), page.width, page.height, labelling);
        benchmark::DoNotOptimize(labelling.boxes.data());
    }
    SetCounters(state, count);
}
BENCHMARK(BM_DenseTwoPassLabelling)->Unit(benchmark::kMillisecond);

// --- The run labeller ----------------------------------------------------------------------------

void BM_RunLabellerOnLines(benchmark::State& state)
{
    const CPage& page = Page();
    int32_t count = 0;
    for (auto _ : state) {
        // The tree and the builder are made in each iteration, so creating and destroying the
        // areas is part of the time.
        Vtrl::CTree<CConnectedArea> areas;
        Image::CConnectedAreasBuilder<CConnectedArea> builder(areas, page.width);
        for (const Image::CRleStroke* row : page.rows) {
            builder.AddLine(row);
        }
        count = builder.GetAreaCount();
        benchmark::DoNotOptimize(areas.GetFirstChild());
    }
    SetCounters(state, count);
}
BENCHMARK(BM_RunLabellerOnLines)->Unit(benchmark::kMillisecond);

void BM_RunLabellerStoringRuns(benchmark::State& state)
{
    const CPage& page = Page();
    int32_t count = 0;
    Vtrl::CArray<Image::CConnectedRun<CConnectedArea>> runs;
    for (auto _ : state) {
        Vtrl::CTree<CConnectedArea> areas;
        // The size of lines counts strokes and terminators together, so the array has room for
        // every run of the page.
        runs.SetSize(static_cast<int>(page.lines.size()));
        Image::CConnectedAreasBuilder<CConnectedArea> builder(areas, page.width, &runs);
        for (const Image::CRleStroke* row : page.rows) {
            builder.AddLine(row);
        }
        // Called after the last row and before the count is read; the variant without stored runs
        // does without this step.
        builder.ResolveMerges();
        count = builder.GetAreaCount();
        benchmark::DoNotOptimize(areas.GetFirstChild());
    }
    SetCounters(state, count);
}
BENCHMARK(BM_RunLabellerStoringRuns)->Unit(benchmark::kMillisecond);

// Times the library's own entry point on the memory image, so fetching the rows from the image
// counts as well. The run array is kept across iterations, the tree is not.
void BM_LabelRleConnectedAreasOfImage(benchmark::State& state)
{
    const CPage& page = Page();
    int32_t count = 0;
    Vtrl::CArray<Image::CConnectedRun<CConnectedArea>> runs;
    for (auto _ : state) {
        Vtrl::CTree<CConnectedArea> areas;
        count = Image::LabelRleConnectedAreas(page.image, areas, runs);
        benchmark::DoNotOptimize(areas.GetFirstChild());
    }
    SetCounters(state, count);
}
BENCHMARK(BM_LabelRleConnectedAreasOfImage)->Unit(benchmark::kMillisecond);

} // namespace
