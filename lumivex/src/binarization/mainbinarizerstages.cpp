// The main binarizer's analysis stages: preparation, the edge-object pass and its tests, the
// measures and levels of the edge objects.
#include "binarization/mainbinarizerstages.h"
#include "services/imageservices.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Image/imageinfo.h"
#include "Image/imagetransformer.h"
#include "Image/stretchparams.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "algorithms/brightnessadjuster.h"
#include "algorithms/edgeobjectsclassifier.h"
#include "algorithms/edgeobjectsextractor.h"
#include "algorithms/gradientmagnitude.h"
#include "filters/texturesmoothfilter.h"
#include "startup/settings.h"

namespace Image {

namespace {

// Side in pixels of the square cells, both for the layout's grid over the whole page and for the
// inner grid of the two page tests.
constexpr int32_t CellSide = 64;
// The same limit splits the objects between the two tests: up to 20 pixels they count for density,
// above 20 for coverage.
constexpr int32_t TinyArea = 20;
constexpr int32_t ThresholdStep = 10;
constexpr int32_t MergeReach = 32;
constexpr int32_t IsolationReach = 32;

// Shared by all runs of the process, so it has to be atomic when pages are analysed on several
// threads.
std::atomic<uint32_t> g_runCounter{0};

int32_t CeilDiv(int32_t value, int32_t by)
{
    // Rounds up: 130 by 64 gives 193 / 64 = 3. Zero and negative values give 0, so an empty span
    // yields no cells.
    return value <= 0 ? 0 : (value + by - 1) / by;
}

// Sum of `count` bytes; 16 at a time where SSE2 is there (runs of letters' edges are short, rules
// and frames long).
int64_t SumBytes(const uint8_t* p, int32_t count)
{
    int64_t sum = 0;
    int32_t i = 0;
#if defined(__SSE2__) && defined(__x86_64__)
    // _mm_cvtsi128_si64 exists only on 64-bit x86, which is why SSE2 alone is not enough for this
    // branch.
    if (count >= 16) {
        __m128i total = _mm_setzero_si128();
        for (; i + 16 <= count; i += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            // The sum of absolute differences against zero adds up each half of the 16 bytes into
            // its own 64-bit lane, so long runs can't overflow; the two lanes are joined after the
            // loop.
            total = _mm_add_epi64(total, _mm_sad_epu8(bytes, _mm_setzero_si128()));
        }
        sum = _mm_cvtsi128_si64(total) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total));
    }
#endif
    // Goes on from where the vector loop stopped, or from 0 for short runs, so fewer than 16 bytes
    // are left after a vector pass.
    for (; i < count; ++i) {
        sum += p[i];
    }
    return sum;
}

// The sum over [start, end) of the 3 x 3 smoothed values ([1 2 1] both ways, / 16) of row C with
// the rows P and N around it; columns outside the row repeat the run's end values. `sums` holds
// end - start + 2 values.
int64_t SmoothedRunSum(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t width, int32_t start,
                       int32_t end, int32_t* sums)
{
    // sums[x - start + 1] holds s(x) for x from start - 1 to end.
    const auto s = [&](int32_t x) { return above[x] + 2 * row[x] + below[x]; };
    // The vertical [1 2 1] pass comes first and is kept in `sums`, so each column is weighted once
    // although three output pixels use it.
    for (int32_t x = start; x < end; ++x) {
        sums[x - start + 1] = s(x);
    }
    // The neighbours just outside the run are real pixels where the row has them; only at the
    // page's border is the run's own end value repeated.
    sums[0] = start > 0 ? s(start - 1) : sums[1];
    sums[end - start + 1] = end < width ? s(end) : sums[end - start];
    int64_t total = 0;
    for (int32_t i = 1; i <= end - start; ++i) {
        // The division is done for each pixel, so the total is a sum of rounded-down values. With
        // 100 everywhere s is 400 and the pixel gives (400 + 800 + 400) / 16 = 100.
        total += (sums[i - 1] + 2 * sums[i] + sums[i + 1]) / 16;
    }
    return total;
}

// Visits the runs row by row. Every row has to end in a sentinel run, as that is the loop's only
// stop; the sentinel itself is not passed to `visit`.
template <class Visit> void ForEachRun(const CEdgeObjects& objects, Visit visit)
{
    for (int32_t y = 0; y < objects.GetRowCount(); ++y) {
        for (const CEdgeRun* run = objects.GetRow(y); !run->IsSentinel(); ++run) {
            visit(y, *run);
        }
    }
}

} // namespace

// --- Preparation ---------------------------------------------------------------------------------

CDownscale ComputeDownscale(int32_t resolutionDpi)
{
    CDownscale result;
    // Resolutions under 50, zero and negative ones included, are taken as 50.
    int32_t resolution = std::max(resolutionDpi, 50);
    // Halves until the resolution is at most 510, doubling the factor each time: 1200 goes to 600,
    // then 300, with factor 4, while 510 stays at factor 1. The halving rounds down, so 511
    // becomes 255.
    while (resolution > 510) {
        resolution /= 2;
        result.factor *= 2;
        result.downscaled = true;
    }
    result.workingResolutionDpi = resolution;
    return result;
}

Vtrl::CSize GetStretchedSize(Vtrl::CSize size, double scale)
{
    // The size is asked of the stretch transformer instead of being computed here, so the rounding
    // is the transformer's own.
    const Vtrl::CPtr<IImageTransformer> transformer = Vtrl::CreateObject<IImageTransformer>(StretchTransformerName);
    const Vtrl::CPtr<IStretchParams> params = Vtrl::CreateObject<IStretchParams>(StretchParamsName);
    params->SetScale(scale);
    Vtrl::CSize result;
    Vtrl::CheckInternal(transformer->GetResultSize(size, params.Get(), result));
    return result;
}

CMainBinarizerLayout ComputeLayout(Vtrl::CSize sourceSize, int32_t resolutionDpi)
{
    CMainBinarizerLayout layout;
    layout.sourceSize = sourceSize;
    const CDownscale downscale = ComputeDownscale(resolutionDpi);
    layout.factor = downscale.factor;
    layout.downscaled = downscale.downscaled;
    // Without downscaling the source size is used directly and no transformer is created.
    layout.workingSize = layout.downscaled ? GetStretchedSize(sourceSize, 1.0 / layout.factor) : sourceSize;
    const int32_t width = layout.workingSize.cx;
    const int32_t height = layout.workingSize.cy;
    layout.cellColumns = CeilDiv(width, CellSide);
    layout.cellRows = CeilDiv(height, CellSide);
    layout.cellRects.reserve(static_cast<size_t>(layout.cellColumns) * static_cast<size_t>(layout.cellRows));
    // Cells are stored row by row, so cell (i, j) is at i * cellColumns + j. The last column and
    // row are cut at the page's border: a width of 150 gives 3 columns, the last from 128 to 150.
    for (int32_t i = 0; i < layout.cellRows; ++i) {
        for (int32_t j = 0; j < layout.cellColumns; ++j) {
            layout.cellRects.emplace_back(j * CellSide, i * CellSide, std::min(width, j * CellSide + CellSide),
                                          std::min(height, i * CellSide + CellSide));
        }
    }
    if (layout.downscaled) {
        // Half of the working size is derived from the source in one step, so it is rounded up
        // once and not twice. A source width of 1001 with factor 2 has step 4 and gives 1004 / 4 =
        // 251. The 64-bit step keeps the sum from overflowing.
        const int64_t step = int64_t{2} * layout.factor;
        layout.halfSize = Vtrl::CSize(static_cast<int32_t>((sourceSize.cx + step - 1) / step),
                                      static_cast<int32_t>((sourceSize.cy + step - 1) / step));
    } else {
        layout.halfSize = Vtrl::CSize(CeilDiv(width, 2), CeilDiv(height, 2));
    }
    return layout;
}

uint32_t TakeMainBinarizerRunNumber()
{
    // Returns the value before the increment, so the first run gets 0. Relaxed order is enough
    // because only the number's uniqueness matters and no other data is published through it.
    return g_runCounter.fetch_add(1, std::memory_order_relaxed);
}

Vtrl::CUnicodeString MakeDumpFolder(const Vtrl::CUnicodeString& folder, uint32_t runNumber)
{
    // An empty setting gives an empty folder, which ClassifyEdgeObjects reads as no dumps wanted.
    if (folder.IsEmpty()) {
        return {};
    }
    std::u16string text(folder.c_str());
    // The text is not empty here, so back() is valid. Folder "out" and folder "out/" both give
    // "out/7/" for run 7.
    if (text.back() != u'/') {
        text += u'/';
    }
    for (const char c : std::to_string(runNumber)) {
        text += static_cast<char16_t>(c);
    }
    text += u'/';
    return Vtrl::CUnicodeString(text.c_str());
}

// --- Tests and classification ------------------------------------------------------------------

CInnerCells ComputeInnerCells(Vtrl::CSize working)
{
    CInnerCells cells;
    // A tenth of the page is left out on each side and the grid starts at that margin, so its
    // cells don't line up with the layout's. A width of 1000 has margins of 100 and 800 / 64
    // rounded up, 13 columns.
    cells.marginColumns = working.cx / 10;
    cells.marginRows = working.cy / 10;
    cells.columns = CeilDiv(working.cx - 2 * cells.marginColumns, CellSide);
    cells.rows = CeilDiv(working.cy - 2 * cells.marginRows, CellSide);
    return cells;
}

bool HasDenseSmallObjects(const CEdgeObjects& objects, Vtrl::CSize working)
{
    const CInnerCells inner = ComputeInnerCells(working);
    const int32_t m = inner.marginColumns;
    const int32_t n = inner.marginRows;
    // One counter for each inner cell, stored row by row. An object counts only in the cell that
    // holds the centre of its rectangle.
    std::vector<int32_t> counts(static_cast<size_t>(inner.Count()), 0);
    for (const CEdgeObject* object : objects.GetObjects()) {
        if (object->Pixels > TinyArea) {
            continue;
        }
        // Added in 64 bits, as the sum of two coordinates may not fit in 32.
        const int32_t x = static_cast<int32_t>((int64_t{object->Rect.left} + object->Rect.right) / 2);
        const int32_t y = static_cast<int32_t>((int64_t{object->Rect.top} + object->Rect.bottom) / 2);
        // This check also keeps the index in range: centres in the margins would fall before the
        // first cell or beyond the last.
        if (x >= m && x < working.cx - m && y >= n && y < working.cy - n) {
            ++counts[static_cast<size_t>((y - n) / CellSide * inner.columns + (x - m) / CellSide)];
        }
    }
    // A cell is full from ten small objects on. The page is dense when at least 90 % of the cells
    // are full, tested without division: of 40 cells 36 are needed, since 360 >= 360.
    const int64_t full = std::count_if(counts.begin(), counts.end(), [](int32_t c) { return c > 9; });
    return full * 10 >= int64_t{inner.Count()} * 9;
}

bool IsCoveredByLargeObjects(const CEdgeObjects& objects, Vtrl::CSize working)
{
    // Reads the objects' states, so ClassifyEdgeObjects has to run first. It measures how much of
    // the page's inner part is crossed by larger objects that the classification dropped.
    const CInnerCells inner = ComputeInnerCells(working);
    const int32_t m = inner.marginColumns;
    const int32_t n = inner.marginRows;
    std::vector<uint8_t> marks(static_cast<size_t>(inner.Count()), 0);
    ForEachRun(objects, [&](int32_t y, const CEdgeRun& run) {
        const CEdgeObject& object = *run.Area;
        if (y < n || y >= working.cy - n || object.State != EOS_Dropped || object.Pixels <= TinyArea ||
            object.Flagged) {
            return;
        }
        const int32_t start = run.Start();
        const int32_t end = run.End();
        // End() is exclusive, so a run ending exactly at the margin lies wholly outside the inner
        // part.
        if (end <= m || start >= working.cx - m) {
            return;
        }
        const int32_t row = (y - n) / CellSide;
        // The run is cut to the inner part before its cells are computed. The - 1 below accounts
        // for the exclusive end: with a margin of 100 a run from 100 to 164 marks column 0 only.
        const int32_t first = (std::max(start, m) - m) / CellSide;
        const int32_t last = (std::min(end, working.cx - m) - m - 1) / CellSide;
        for (int32_t column = first; column <= last; ++column) {
            // A mark, not a count: many runs through one cell still cover it once.
            marks[static_cast<size_t>(row * inner.columns + column)] = 1;
        }
    });
    const int64_t marked = std::count(marks.begin(), marks.end(), uint8_t{1});
    return marked * 10 >= int64_t{inner.Count()} * 9;
}

void ClassifyEdgeObjects(CEdgeObjects& objects, Vtrl::CSize working, bool brightnessAdjustment, bool textLayerSource,
                         const Vtrl::CUnicodeString& dumpFolder)
{
    // Set before the scoring, on every object, since each extraction fills the list anew.
    for (CEdgeObject* object : objects.GetObjects()) {
        object->DumpFlag = !dumpFolder.IsEmpty();
    }
    CEdgeObjectsClassifier classifier(working.cx, working.cy, brightnessAdjustment);
    classifier.Name = dumpFolder;
    classifier.SmallLimit = 20;
    classifier.SizeLimit = 102;
    classifier.RatioLow = 1;
    classifier.RatioHigh = 2;
    classifier.Penalty = 70;
    // The scores have to be there before the objects with high ones can be removed.
    ScoreEdgeObjects(classifier, objects, textLayerSource);
    classifier.RemoveHighScoreObjects(objects);
    const auto& list = objects.GetObjects();
    // When nothing survived, the objects that aren't Tiny are taken back, so the page isn't left
    // empty. Being no longer Dropped, they don't count in IsCoveredByLargeObjects either. An empty
    // list passes the test too, but then the loop has nothing to do.
    if (std::all_of(list.begin(), list.end(), [](const CEdgeObject* o) { return o->State == EOS_Dropped; })) {
        for (CEdgeObject* object : list) {
            if (!object->Tiny) {
                object->State = EOS_Kept;
            }
        }
    }
}

// --- The pass ------------------------------------------------------------------------------------

int32_t TopHistogramBin(const int32_t (&histogram)[256], int64_t limit)
{
    // Searches from the top, so a few stray strong pixels, up to `limit` in a bin, don't decide
    // the result. No bin above the limit gives -1.
    for (int32_t i = 255; i >= 0; --i) {
        if (histogram[i] > limit) {
            return i;
        }
    }
    return -1;
}

bool MergeGradientHistograms(int32_t (&inner)[256], const int32_t (&outer)[256], Vtrl::CSize working)
{
    // The limit grows with the area: 2500 x 3500 pixels allow 100 per bin. Below 87500 pixels it
    // is 0, and any bin that isn't empty counts.
    const int64_t limit = int64_t{working.cx} * working.cy * 100 / 8750000;
    const int32_t n = TopHistogramBin(inner, limit);
    // The inner part has gradients strong enough by itself, so its histogram is left alone.
    if (n > 15) {
        return false;
    }
    int32_t whole[256];
    for (int i = 0; i < 256; ++i) {
        // Added in 64 bits and capped, so two large bins can't overflow to a negative count.
        whole[i] = static_cast<int32_t>(std::min<int64_t>(int64_t{inner[i]} + outer[i], INT32_MAX));
    }
    const int32_t d = TopHistogramBin(whole, limit);
    // The histograms are merged when the whole page reaches more than five times as high: with n =
    // 3, d = 16 merges and d = 15 doesn't. n == 0 is tested first to avoid the division, and n ==
    // -1 leads to no merge.
    if (n == 0 || (n > 0 && static_cast<double>(d) / n > 5.0)) {
        std::copy(std::begin(whole), std::end(whole), std::begin(inner));
        return true;
    }
    return false;
}

namespace {

void Extract(const Vtrl::CPtr<IImage>& gradient, int32_t threshold, bool brightnessAdjustment, CEdgeObjects& objects)
{
    // The threshold has to be within 0 to 255, or the cast would wrap it; FindEdgeObjects ensures
    // that at both calls.
    const Vtrl::CPtr<IImage> edges = ConvertToRleImage(gradient, static_cast<uint8_t>(threshold));
    CEdgeObjectsExtractor extractor(edges);
    // Each extraction starts from an empty set, so objects of an earlier threshold don't mix with
    // the new ones.
    objects.Clear();
    if (brightnessAdjustment) {
        extractor.ExtractMode1(objects);
    } else {
        extractor.ExtractMode0(objects);
    }
}

} // namespace

CEdgeObjectPassReport FindEdgeObjects(const Vtrl::CPtr<IImage>& work, const CEdgeObjectPassOptions& options,
                                      CEdgeObjects& objects, const CEdgeObjectPassTests& tests)
{
    CEdgeObjectPassReport report;
    const Vtrl::CPtr<IImageInfo> info = work->GetImageInfo();
    const Vtrl::CSize size(info->GetWidth(), info->GetHeight());
    Vtrl::CPtr<IImage> image = work;
    Vtrl::CPtr<IImage> gradient;
    int32_t threshold = 0;
    // The density test comes first because it needs only the extracted objects; the coverage test
    // needs the states that the classification sets in between.
    const auto accepted = [&] {
        if (tests.dense(objects, size)) {
            return false;
        }
        ClassifyEdgeObjects(objects, size, options.brightnessAdjustment, options.textLayerSource, options.dumpFolder);
        return !tests.covered(objects, size);
    };
    // At most two rounds: the image as given, then once more after smoothing if the objects were
    // too dense. Each round computes its own gradient, histograms and threshold.
    for (int attempt = 0;; ++attempt) {
        int32_t inner[256] = {};
        int32_t outer[256] = {};
        gradient =
            CalculateSobelGradientImage(*GetImageServices(), image, Vtrl::CRect(0, 0, 0, 0), inner, outer, false);
        // Changes `inner` in place, so it has to come before the threshold is computed from it.
        MergeGradientHistograms(inner, outer, size);
        threshold =
            CalculateGradientThreshold(gradient, inner, size, options.brightnessAdjustment, options.ignoreBigFields);
        threshold = std::clamp(threshold, 0, 255);
        Extract(gradient, threshold, options.brightnessAdjustment, objects);
        report.thresholds.push_back(threshold);
        if (!tests.dense(objects, size)) {
            ClassifyEdgeObjects(objects, size, options.brightnessAdjustment, options.textLayerSource,
                                options.dumpFolder);
            if (!tests.covered(objects, size)) {
                return report;
            }
            // Too much coverage isn't answered by smoothing; it goes straight to raising the
            // threshold on this round's gradient.
            break;
        }
        // Still dense after smoothing: keep the smoothed image's gradient and go on with higher
        // thresholds.
        if (attempt == 1) {
            break;
        }
        // Noise: one retry on the texture-smoothed image, also when the page was smoothed before.
        image = CTextureSmoothFilter(image).Apply(false);
        report.smoothed = true;
    }
    // The threshold saturates at 255 instead of wrapping round, so the raising ends.
    while (threshold < 255) {
        // Only the threshold changes from here on and the gradient is reused. From 238 the steps
        // are 248 and 255; a threshold that is already 255 leaves nothing to try.
        threshold = std::min(threshold + ThresholdStep, 255);
        Extract(gradient, threshold, options.brightnessAdjustment, objects);
        report.thresholds.push_back(threshold);
        if (accepted()) {
            return report;
        }
    }
    // The objects of the last failed try are discarded, so AnalysePage finds no kept object and
    // turns to the fast binarizer.
    objects.Clear();
    report.exhausted = true;
    return report;
}

// --- Rows ----------------------------------------------------------------------------------------

CGrayRows::CGrayRows(const Vtrl::CPtr<IImage>& image) : m_reader(CreateGrayImageReader(image))
{
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    m_width = info->GetWidth();
    m_height = info->GetHeight();
    // A null entry means that the line is not locked; Row and ReleaseBelow rely on this.
    m_rows.assign(static_cast<size_t>(m_height), nullptr);
}

CGrayRows::~CGrayRows()
{
    // Unlocks whatever is still held, so leaving a function early doesn't leave lines locked.
    ReleaseBelow(m_height);
}

const uint8_t* CGrayRows::Row(int32_t y)
{
    // Rows outside the image give null, which CountEdgeDirections uses to detect the top and
    // bottom borders.
    if (y < 0 || y >= m_height) {
        return nullptr;
    }
    // A reference into the table, so the locked pointer is remembered and further calls for the
    // same row don't lock it again.
    const uint8_t*& row = m_rows[static_cast<size_t>(y)];
    if (row == nullptr) {
        row = m_reader->LockLine(y);
        // A row asked for again after its release pulls the lower bound back, so it will be
        // unlocked again.
        m_lowest = std::min(m_lowest, y);
    }
    return row;
}

void CGrayRows::ReleaseBelow(int32_t y)
{
    // Unlocks the rows with an index less than y; row y itself stays. Pointers that Row gave for
    // the released rows must not be used afterwards.
    const int32_t limit = std::min(y, m_height);
    for (int32_t i = m_lowest; i < limit; ++i) {
        if (m_rows[static_cast<size_t>(i)] != nullptr) {
            m_reader->UnlockLine(i);
            m_rows[static_cast<size_t>(i)] = nullptr;
        }
    }
    // Later calls start here, so a pass from top to bottom looks at each row about once.
    m_lowest = std::max(m_lowest, limit);
}

// --- Measures ------------------------------------------------------------------------------------

void CountRowEdgeSigns(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t x, CEdgeObject& object)
{
    // Left column minus right column, weighted 1/4, 1/2, 1/4, so x - 1 and x + 1 have to lie in
    // the row. With 100 on the left and 60 on the right h is 50 + 25 + 25 - 30 - 15 - 15 = 40.
    // Positive values therefore mean that the values fall towards the right.
    const int32_t h =
        row[x - 1] / 2 + above[x - 1] / 4 + below[x - 1] / 4 - row[x + 1] / 2 - above[x + 1] / 4 - below[x + 1] / 4;
    const int32_t v =
        above[x] / 2 + above[x - 1] / 4 + above[x + 1] / 4 - below[x] / 2 - below[x - 1] / 4 - below[x + 1] / 4;
    // Differences from -10 to 10 count for neither sign, so weak variations don't affect the
    // counts.
    if (h > 10) {
        ++object.HorizontalRising;
    } else if (h < -10) {
        ++object.HorizontalFalling;
    }
    if (v > 10) {
        ++object.VerticalRising;
    } else if (v < -10) {
        ++object.VerticalFalling;
    }
}

void CountEdgeDirections(CEdgeObjects& objects, CGrayRows& work)
{
    const int32_t width = work.Width();
    const int32_t height = std::min(work.Height(), objects.GetRowCount());
    for (int32_t y = 0; y < height; ++y) {
        for (const CEdgeRun* run = objects.GetRow(y); !run->IsSentinel(); ++run) {
            CEdgeObject& object = *run->Area;
            if (!object.Flagged) {
                continue;
            }
            // The run is widened by a pixel on both sides, then limited so that x - 1 and x + 1
            // stay within the row.
            const int32_t from = std::max(run->Start() - 1, 1);
            const int32_t to = std::min(run->End() + 1, width - 1);
            // The rows above and below the run are looked at too. A pixel close to several runs of
            // an object is counted once for each of them.
            for (int32_t c = y - 1; c <= y + 1; ++c) {
                const uint8_t* centre = work.Row(c);
                if (centre == nullptr) {
                    continue;
                }
                const uint8_t* above = work.Row(c - 1);
                const uint8_t* below = work.Row(c + 1);
                // At the top and bottom borders the centre row stands in for the missing one.
                above = above != nullptr ? above : centre;
                below = below != nullptr ? below : centre;
                for (int32_t x = from; x < to; ++x) {
                    CountRowEdgeSigns(above, centre, below, x, object);
                }
            }
        }
        // The next y starts with centre row y, which needs y - 1 above it, so y - 1 has to stay
        // locked.
        work.ReleaseBelow(y - 1);
    }
    work.ReleaseBelow(work.Height());
    // Only now are the counts complete, as an object's runs may be spread over many rows.
    for (CEdgeObject* object : objects.GetObjects()) {
        if (object->Flagged) {
            object->UpdateCombinedFlag();
        }
    }
}

namespace {

bool Meets(const Vtrl::CRect& a, const Vtrl::CRect& b)
{
    // Both overlaps have to be at least a pixel: spans 0 to 10 and 10 to 20 only touch and don't
    // meet.
    return std::max(a.left, b.left) < std::min(a.right, b.right) &&
           std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

// Absorbs into each object of `list` the later ones its widened rectangle meets; `horizontal`
// lists are sorted by top and widened downwards, the others by left and widened rightwards.
void MergeNeighbouringObjects(std::vector<CEdgeObject*>& list, bool horizontal,
                              std::unordered_map<CEdgeObject*, CEdgeObject*>& absorbed)
{
    std::vector<bool> gone(list.size(), false);
    for (size_t i = 0; i < list.size(); ++i) {
        if (gone[i]) {
            continue;
        }
        CEdgeObject& p = *list[i];
        // A copy from before any merging: absorbing an object makes p larger but doesn't extend
        // its reach, so one pass can't run on through a long chain of neighbours.
        Vtrl::CRect widened = p.Rect;
        if (horizontal) {
            widened.bottom += MergeReach;
        } else {
            widened.right += MergeReach;
        }
        const int32_t edge = horizontal ? widened.bottom : widened.right;
        for (size_t j = i + 1; j < list.size(); ++j) {
            if (gone[j]) {
                continue;
            }
            CEdgeObject& q = *list[j];
            // The list is sorted by this coordinate, so no later object can be within reach
            // either. With a bottom of 100 the edge is 132: a top of 131 is still examined, 132
            // ends the search.
            if ((horizontal ? q.Rect.top : q.Rect.left) >= edge) {
                break;
            }
            if (Meets(q.Rect, widened)) {
                // Marks p as a merged object, which makes MeasureLevels use the smoothed values
                // for it. Objects that absorb nothing keep their flag.
                p.DirectionFlag = 1;
                p.Merge(q);
                // The search only looks forward, so an object that has absorbed others is not
                // absorbed itself later in this list.
                absorbed[&q] = &p;
                gone[j] = true;
            }
        }
    }
}

} // namespace

void MergeSmallObjects(CEdgeObjects& objects)
{
    std::vector<CEdgeObject*> horizontal;
    std::vector<CEdgeObject*> vertical;
    for (CEdgeObject* object : objects.GetObjects()) {
        // Objects whose direction is already set take no part, neither absorbing nor being
        // absorbed.
        if (object->DirectionFlag != 0) {
            continue;
        }
        // Candidates are objects with a count of at most 0 or a shorter side of at most 10. Each
        // goes into exactly one list, square ones into the vertical.
        if (object->GetCountMinusOne() <= 0 || std::min(object->Width(), object->Height()) <= 10) {
            (object->Height() >= object->Width() ? vertical : horizontal).push_back(object);
        }
    }
    std::sort(horizontal.begin(), horizontal.end(),
              [](const CEdgeObject* a, const CEdgeObject* b) { return a->Rect.top < b->Rect.top; });
    std::sort(vertical.begin(), vertical.end(),
              [](const CEdgeObject* a, const CEdgeObject* b) { return a->Rect.left < b->Rect.left; });
    std::unordered_map<CEdgeObject*, CEdgeObject*> absorbed;
    MergeNeighbouringObjects(horizontal, true, absorbed);
    MergeNeighbouringObjects(vertical, false, absorbed);
    if (absorbed.empty()) {
        return;
    }
    const auto survivor = [&absorbed](CEdgeObject* object) {
        for (auto found = absorbed.find(object); found != absorbed.end(); found = absorbed.find(object)) {
            object = found->second;
        }
        return object;
    };
    // The runs have to be moved to the surviving objects before the absorbed ones are removed, or
    // they would point to objects no longer in the set.
    for (CEdgeRun& run : objects.GetRuns()) {
        if (!run.IsSentinel() && run.Area != nullptr) {
            run.Area = survivor(run.Area);
        }
    }
    // The const_cast serves only to match the map's key type; the object isn't changed.
    objects.RemoveObjects(
        [&absorbed](const CEdgeObject& o) { return absorbed.count(const_cast<CEdgeObject*>(&o)) != 0; });
}

std::vector<size_t> IndexRetryRows(const CEdgeObjects& objects)
{
    std::vector<size_t> rows(static_cast<size_t>(objects.GetRowCount()));
    const CEdgeRun* base = objects.GetRuns().data();
    for (int32_t y = 0; y < objects.GetRowCount(); ++y) {
        const CEdgeRun* run = objects.GetRow(y);
        // Stops at the row's first run of a kept object with SmallSide, or at the sentinel if
        // there is none. The sentinel's index thus means that the row has no retry run.
        while (!run->IsSentinel() && !(run->Area->State == EOS_Kept && run->Area->SmallSide)) {
            ++run;
        }
        // Stored as an offset into the array of all runs. It holds only while the runs and the
        // objects' states stay as they are, so the index is built after the merging.
        rows[static_cast<size_t>(y)] = static_cast<size_t>(run - base);
    }
    return rows;
}

const uint8_t* GetBinarizationRow(const CEdgeObjects& objects, const std::vector<size_t>* retryRows, int32_t y,
                                  const uint8_t* work, const uint8_t* current, std::vector<uint8_t>& buffer)
{
    if (retryRows == nullptr) {
        return work;
    }
    const CEdgeRun* run = objects.GetRuns().data() + (*retryRows)[static_cast<size_t>(y)];
    // No retry run in this row: the work row is returned itself and `buffer` stays untouched.
    if (run->IsSentinel()) {
        return work;
    }
    const CEdgeRun* sentinel = run;
    while (!sentinel->IsSentinel()) {
        ++sentinel;
    }
    // `buffer` has to be as long as the row. The returned pointer leads into it, so the row is
    // valid only until the buffer is used again.
    std::copy(work, work + buffer.size(), buffer.begin());
    // All runs from the first retry run on are taken from `current`, whichever object they belong
    // to. With runs 40 to 50 and 60 to 70 the pixels between them, 50 to 60, keep the work values.
    for (; run != sentinel; ++run) {
        std::copy(current + run->Start(), current + run->End(), buffer.begin() + run->Start());
    }
    return buffer.data();
}

void MeasureObjectLevels(CEdgeObjects& objects, CGrayRows& work, CGrayRows* current,
                         const std::vector<size_t>* retryRows)
{
    const int32_t height = std::min(work.Height(), objects.GetRowCount());
    const CEdgeRun* const base = objects.GetRuns().data();
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = work.Row(y);
        // The binarization row (GetBinarizationRow) without splicing it: a row's runs are disjoint,
        // so a run from the first retry run on reads its span from `current`, any other from `work`;
        // rows without a retry run leave `current` unread.
        const bool indexed = retryRows != nullptr && current != nullptr && y < static_cast<int32_t>(retryRows->size());
        const CEdgeRun* retry = indexed ? base + (*retryRows)[static_cast<size_t>(y)] : nullptr;
        // The index points to the sentinel when the row has no retry run; then all its runs read
        // `work`.
        if (retry != nullptr && retry->IsSentinel()) {
            retry = nullptr;
        }
        const uint8_t* other = retry != nullptr ? current->Row(y) : nullptr;
        for (const CEdgeRun* run = objects.GetRow(y); !run->IsSentinel(); ++run) {
            if (run->Area->State != EOS_Kept) {
                continue;
            }
            // Comparing the pointers is valid because the rows' runs lie in one array.
            const uint8_t* b = retry != nullptr && run >= retry ? other : row;
            // Adds to what the object already holds; this function doesn't clear the sums first.
            run->Area->LevelSum += SumBytes(b + run->Start(), run->End() - run->Start());
        }
        work.ReleaseBelow(y + 1);
        if (current != nullptr) {
            current->ReleaseBelow(y + 1);
        }
    }
    for (CEdgeObject* object : objects.GetObjects()) {
        if (object->State == EOS_Kept && object->Pixels > 0) {
            // The level is the sum per pixel times 4096, which keeps the fraction in an integer: a
            // sum of 301 over 4 pixels is 75.25 and gives 308224.
            object->Level = static_cast<int32_t>(object->LevelSum * 4096 / object->Pixels);
        }
    }
}

void MeasureSmoothedLevels(CEdgeObjects& objects, CGrayRows& work)
{
    const int32_t width = work.Width();
    const int32_t height = std::min(work.Height(), objects.GetRowCount());
    // Room for a run over the full width plus one neighbour on either side, used again for every
    // run.
    std::vector<int32_t> sums(static_cast<size_t>(width) + 2);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = work.Row(y);
        // The first row has nothing above it and the last nothing below, so the row itself is used
        // there.
        const uint8_t* above = y > 0 ? work.Row(y - 1) : row;
        const uint8_t* below = y + 1 < work.Height() ? work.Row(y + 1) : row;
        for (const CEdgeRun* run = objects.GetRow(y); !run->IsSentinel(); ++run) {
            if (run->Area->DirectionFlag != 1) {
                continue;
            }
            run->Area->LevelSum += SmoothedRunSum(above, row, below, width, run->Start(), run->End(), sums.data());
        }
        // Row y stays locked, as it is the row above in the next step.
        work.ReleaseBelow(y);
    }
    for (CEdgeObject* object : objects.GetObjects()) {
        if (object->DirectionFlag == 1 && object->Pixels > 0) {
            object->Level = static_cast<int32_t>(object->LevelSum * 4096 / object->Pixels);
        }
    }
}

void MeasureLevels(CEdgeObjects& objects, CGrayRows& work, CGrayRows* current, const std::vector<size_t>* retryRows)
{
    // Clears the sums of the merged objects, so nothing gathered before the merging enters their
    // level.
    for (CEdgeObject* object : objects.GetObjects()) {
        if (object->DirectionFlag == 1) {
            object->LevelSum = 0;
        }
    }
    const int32_t width = work.Width();
    const int32_t height = std::min(work.Height(), objects.GetRowCount());
    const CEdgeRun* const base = objects.GetRuns().data();
    std::vector<int32_t> sums(static_cast<size_t>(width) + 2);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = work.Row(y);
        const uint8_t* above = y > 0 ? work.Row(y - 1) : row;
        const uint8_t* below = y + 1 < work.Height() ? work.Row(y + 1) : row;
        // As in MeasureObjectLevels: runs from the first retry run on read `current`.
        const bool indexed = retryRows != nullptr && current != nullptr && y < static_cast<int32_t>(retryRows->size());
        const CEdgeRun* retry = indexed ? base + (*retryRows)[static_cast<size_t>(y)] : nullptr;
        if (retry != nullptr && retry->IsSentinel()) {
            retry = nullptr;
        }
        const uint8_t* other = retry != nullptr ? current->Row(y) : nullptr;
        for (const CEdgeRun* run = objects.GetRow(y); !run->IsSentinel(); ++run) {
            CEdgeObject& object = *run->Area;
            // The merged objects are tested first and measured whatever their state; the plain sum
            // is for the other objects, and only when kept.
            if (object.DirectionFlag == 1) {
                object.LevelSum += SmoothedRunSum(above, row, below, width, run->Start(), run->End(), sums.data());
            } else if (object.State == EOS_Kept) {
                const uint8_t* b = retry != nullptr && run >= retry ? other : row;
                object.LevelSum += SumBytes(b + run->Start(), run->End() - run->Start());
            }
        }
        // `work` has to keep row y for the next row's smoothing, while `current` is read without
        // neighbours and can release it.
        work.ReleaseBelow(y);
        if (current != nullptr) {
            current->ReleaseBelow(y + 1);
        }
    }
    for (CEdgeObject* object : objects.GetObjects()) {
        // The same condition as for the summing, so only objects measured above get a level; the
        // pixel count guards the division.
        if ((object->DirectionFlag == 1 || object->State == EOS_Kept) && object->Pixels > 0) {
            object->Level = static_cast<int32_t>(object->LevelSum * 4096 / object->Pixels);
        }
    }
}

void MarkIsolatedObjects(CEdgeObjects& objects, int32_t height)
{
    struct CCandidate {
        CEdgeObject* object;
        Vtrl::CRect widened;
        bool found;
    };
    std::vector<CCandidate> candidates;
    for (CEdgeObject* object : objects.GetObjects()) {
        // Only dropped objects with a longer side of at most 32 are candidates. Their rectangles
        // are widened by 32 on all sides: a span of 100 to 110 becomes 68 to 142.
        if (object->State == EOS_Dropped && std::max(object->Width(), object->Height()) <= 32) {
            const Vtrl::CRect& r = object->Rect;
            candidates.push_back({object,
                                  Vtrl::CRect(r.left - IsolationReach, r.top - IsolationReach, r.right + IsolationReach,
                                              r.bottom + IsolationReach),
                                  false});
        }
    }
    if (candidates.empty()) {
        return;
    }
    std::vector<CCandidate*> byTop;
    // The pointers lead into `candidates`, which must not grow from here on.
    for (CCandidate& c : candidates) {
        byTop.push_back(&c);
    }
    std::sort(byTop.begin(), byTop.end(),
              [](const CCandidate* a, const CCandidate* b) { return a->widened.top < b->widened.top; });
    std::vector<CCandidate*> active;
    size_t next = 0;
    const int32_t rows = std::min(height, objects.GetRowCount());
    // Sweeps down the page with the candidates whose widened rectangle contains row y in `active`,
    // so each run is compared only with those.
    for (int32_t y = 0; y < rows; ++y) {
        active.erase(
            std::remove_if(active.begin(), active.end(), [y](const CCandidate* c) { return y >= c->widened.bottom; }),
            active.end());
        bool inserted = false;
        // Widened tops may be negative, so they are taken as row 0. A candidate already past its
        // bottom is skipped but still counted as handled.
        while (next < byTop.size() && std::max(byTop[next]->widened.top, 0) <= y) {
            if (y < byTop[next]->widened.bottom) {
                active.push_back(byTop[next]);
                inserted = true;
            }
            ++next;
        }
        // Removing entries keeps the order by left edge, so sorting again is needed only after an
        // insertion.
        if (inserted) {
            std::sort(active.begin(), active.end(),
                      [](const CCandidate* a, const CCandidate* b) { return a->widened.left < b->widened.left; });
        }
        if (active.empty()) {
            continue;
        }
        for (const CEdgeRun* run = objects.GetRow(y); !run->IsSentinel(); ++run) {
            if (run->Area->State != EOS_Kept) {
                continue;
            }
            for (CCandidate* c : active) {
                // Sorted by left edge: once one starts at or beyond the run's end, the rest do
                // too.
                if (c->widened.left >= run->End()) {
                    break;
                }
                if (c->widened.right > run->Start()) {
                    c->found = true;
                }
            }
        }
    }
    // A candidate without any kept run in its widened rectangle changes state; those near a kept
    // object stay Dropped. Done after the sweep, so the states it reads don't change under it.
    for (const CCandidate& c : candidates) {
        if (!c.found) {
            c.object->State = EOS_AboveLocalThreshold;
        }
    }
}

// --- The analysis --------------------------------------------------------------------------------

Vtrl::CPtr<IImage> AnalysePage(CMainBinarizerRun& run, const Vtrl::CPtr<IImage>& source,
                               const IBinarizationParams& params, const CEdgeObjectPassTests& tests)
{
    Vtrl::CheckInternal(!source.IsNull());
    // An RLE image is returned as it is, before anything in `run` is touched.
    if (source->GetColorType() == ICT_RLE) {
        return source;
    }
    // Preparation: everything of the run is made again here, from factor 1.
    run.objects.Clear();
    run.pass = {};
    run.smoothed = false;
    run.retry = false;
    run.retryRows.clear();
    run.prepared = nullptr;
    run.filtered = nullptr;
    run.work = nullptr;
    run.current = source;
    const Vtrl::CPtr<IImageInfo> info = source->GetImageInfo();
    const Vtrl::CSize sourceSize(info->GetWidth(), info->GetHeight());
    // -1 stands for no given resolution; then the image's own is used.
    const int32_t resolution = params.GetResolution() == -1 ? GetImageResolution(info) : params.GetResolution();
    run.layout = ComputeLayout(sourceSize, resolution);
    // The number is taken even when no folder is set, so the counter advances with each run that
    // gets this far.
    run.dumpFolder = MakeDumpFolder(GetBinarizationDirectorySetting(), TakeMainBinarizerRunNumber());
    const Vtrl::CSize working = run.layout.workingSize;
    // Too small for the 3 x 3 neighbourhoods of the later stages, so a fixed threshold gives the
    // result.
    if (working.cx < 3 || working.cy < 3) {
        return ConvertToRleImage(source, 127);
    }
    switch (source->GetColorType()) {
    case ICT_RGB:
        run.prepared = ConvertColorToGray(source);
        break;
    case ICT_Gray:
        run.prepared = InvertImage(source, nullptr);
        break;
    default:
        Vtrl::InternalError();
    }
    // `current` stays at the unsmoothed image while `filtered` goes through the filters; the retry
    // rows later read from it.
    run.current = run.prepared;
    run.filtered = run.prepared;
    // Brightness adjustment rules out this smoothing, so with it `smoothed` stays false and there
    // is no retry.
    if (params.GetTextureSmoothing() && !params.GetBrightnessAdjustment()) {
        run.filtered = CTextureSmoothFilter(run.prepared).Apply(false);
        run.smoothed = true;
    }
    if (params.GetBrightnessAdjustment()) {
        run.filtered = CImageBrightnessAdjuster(run.filtered).Adjust(*GetImageServices());
    }
    const auto scale = [&run](const Vtrl::CPtr<IImage>& image) {
        return run.layout.downscaled ? StretchImage(image, 1.0 / run.layout.factor, SM_Area) : image;
    };
    run.work = scale(run.filtered);
    CEdgeObjectPassOptions options;
    options.brightnessAdjustment = params.GetBrightnessAdjustment();
    options.textLayerSource = params.GetTextLayerSource();
    options.ignoreBigFields = Settings::IgnoreBigFieldsOnImageDuringBinarization.Get();
    options.dumpFolder = run.dumpFolder;
    run.pass = FindEdgeObjects(run.work, options, run.objects, tests);
    {
        // The block ends the reader's life, so its lines are unlocked before another reader is
        // made for the same image.
        CGrayRows rows(run.work);
        CountEdgeDirections(run.objects, rows);
    }
    MergeSmallObjects(run.objects);
    const auto& list = run.objects.GetObjects();
    // Also true for an empty list, as left by an exhausted pass. The fast binarizer gets the
    // source itself, not the prepared or filtered image.
    if (std::none_of(list.begin(), list.end(), [](const CEdgeObject* o) { return o->State == EOS_Kept; })) {
        return BinarizeWithFastBinarizer(source);
    }
    run.retry = run.smoothed && std::any_of(list.begin(), list.end(),
                                            [](const CEdgeObject* o) { return o->State == EOS_Kept && o->SmallSide; });
    CGrayRows workRows(run.work);
    if (run.retry) {
        run.retryRows = IndexRetryRows(run.objects);
        // Brought to the working size, because the runs' coordinates refer to that.
        run.current = scale(run.current);
        CGrayRows currentRows(run.current);
        MeasureLevels(run.objects, workRows, &currentRows, &run.retryRows);
    } else {
        MeasureLevels(run.objects, workRows, nullptr, nullptr);
    }
    // Comes last, as it changes states that the measuring reads.
    if (params.GetBrightnessAdjustment()) {
        MarkIsolatedObjects(run.objects, working.cy);
    }
    // Null means that the analysis went through and its results are in `run`; the earlier returns
    // hand back an image as the result instead.
    return nullptr;
}

} // namespace Image
