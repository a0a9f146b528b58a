/*
 * Finds the background colour of several page regions by walking the page row by row and counting
 * each region's background pixels in colour bins. Find drives the work: the planes set by
 * SetImages are checked, a first pass settles dark or light for the automatic entries, and a
 * second pass measures, because it must know by then which runs of a region are background. In
 * that pass each row is converted once into shared row buffers, from which every entry counts its
 * own runs. An entry's statistics go through Begin, SumsFor and Finish, and borrow their tables
 * from one pool that the finder owns.
 */
#include "quality/backgroundcolorfinder.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include "Image/imagereaders.h"
#include "Image/rlestroke.h"
#include "Vtrl/errors.h"
#include "quality/documentchroma.h"
#include "quality/imagesregionsiterator.h"
#include "rle/rlelines.h"
#include "streams/ycbcr.h"

namespace Image {

namespace {

// A bin's neighbourhood must hold this many pixels for a colour.
constexpr int64_t MinBackgroundPixels = 10;

// Strokes are half-open, so End - Start is a stroke's length; the terminator stops the walk, and
// an empty line gives 0.
int64_t PixelsOfLine(const CRleStroke* line)
{
    int64_t pixels = 0;
    for (; !IsRleTerminator(*line); ++line) {
        pixels += line->End - line->Start;
    }
    return pixels;
}

// One row of the black-and-white page as its strokes, for the runs of many region strokes: each
// is found by a binary search, so a row is never walked once per region.
struct CPageRow {
    const CRleStroke* Strokes;
    const CRleStroke* End;

    // The last counted word is the terminator; leaving it out makes End an ordinary exclusive end,
    // so the searches never look at the terminator's values.
    explicit CPageRow(const CRleStroke* line) : Strokes(line), End(line + CountRleLineWords(line) - 1) {}

    // The first stroke that ends after `x`.
    const CRleStroke* After(int32_t x) const
    {
        // The search relies on strokes lying in ascending order. A stroke ending exactly at x does
        // not cover x: with strokes [2, 5) and [8, 12), After(4) gives the first and After(5) the
        // second.
        return std::partition_point(Strokes, End, [x](const CRleStroke& s) { return s.End <= x; });
    }

    // The first and last strokes may stick out of the range, so each one is clipped to it. With
    // strokes [2, 5) and [8, 12), the range [4, 10) holds 1 + 2 = 3 black pixels.
    int64_t BlackPixelsIn(int32_t start, int32_t end) const
    {
        int64_t pixels = 0;
        for (const CRleStroke* s = After(start); s != End && s->Start < end; ++s) {
            pixels += std::min<int32_t>(s->End, end) - std::max<int32_t>(s->Start, start);
        }
        return pixels;
    }

    // add(a, b) for every run of [start, end) that is white in the row (black when `black`).
    template <class Add> void ForEachRun(int32_t start, int32_t end, bool black, Add&& add) const
    {
        const CRleStroke* s = After(start);
        if (black) {
            for (; s != End && s->Start < end; ++s) {
                add(std::max<int32_t>(s->Start, start), std::min<int32_t>(s->End, end));
            }
            return;
        }
        // White runs are the gaps between strokes, and cursor is the first column not yet
        // accounted for. For [4, 10) over strokes [2, 5) and [8, 12) it goes 4, 5, 12: only the
        // gap [5, 8) is added, and no tail remains.
        int32_t cursor = start;
        for (; s != End && s->Start < end; ++s) {
            // False when a stroke begins before the range or touches the one before it, so add
            // never gets an empty run.
            if (s->Start > cursor) {
                add(cursor, static_cast<int32_t>(s->Start));
            }
            cursor = s->End;
        }
        if (cursor < end) {
            add(cursor, end);
        }
    }
};

} // namespace

// --- Statistics ----------------------------------------------------------------------------------

static_assert(CBackgroundColorStatistics::BinCount == BackgroundPartialBins);

CBackgroundSumsPool::CSums CBackgroundSumsPool::Take()
{
    CSums sums;
    if (m_free.empty()) {
        sums.SetSize(2 * BackgroundPartialBins);
    } else {
        sums = std::move(m_free.back());
        m_free.pop_back();
    }
    // Cleared on each take, because a table given back still holds the sums of the region that
    // used it last.
    std::memset(static_cast<void*>(sums.GetPtr()), 0, sizeof(CBackgroundPartialBin) * size_t(sums.GetSize()));
    return sums;
}

void CBackgroundSumsPool::GiveBack(CSums&& sums)
{
    m_free.push_back(std::move(sums));
}

void CBackgroundColorStatistics::Begin(CBackgroundSumsPool& pool)
{
    // Finish leaves m_computed set for good, so statistics can neither be started twice nor
    // started again after their result.
    Vtrl::CheckInternal(!IsActive() && !m_computed);
    m_partial = pool.Take();
}

CBackgroundPartialBin* CBackgroundColorStatistics::SumsFor(int64_t pixels)
{
    Vtrl::CheckInternal(IsActive() && pixels >= 0 && pixels <= BackgroundPartialPixels);
    // The flush comes before the new pixels are booked, so the returned tables have room for all
    // of them. The caller may then add no more than it announced, since m_pending is the only
    // guard against 32-bit overflow.
    if (m_pending + pixels > BackgroundPartialPixels) {
        Flush();
    }
    m_pending += pixels;
    return m_partial.GetPtr();
}

void CBackgroundColorStatistics::Flush()
{
    // The 64-bit bins are allocated only when a region outgrows the partial sums; Finish takes
    // empty bins as the sign that no flush has happened.
    if (m_bins.IsEmpty()) {
        m_bins.SetSize(BinCount);
    }
    CBackgroundColorBin* bins = m_bins.GetPtr();
    CBackgroundPartialBin* partial = m_partial.GetPtr();
    for (int32_t i = 0; i < 2 * BinCount; ++i) {
        // Folds the two partial tables onto one set of bins: partial entries 5 and 4101 both go to
        // bin 5.
        CBackgroundColorBin& bin = bins[i % BinCount];
        bin.Count += partial[i].Count;
        bin.Red += partial[i].Red;
        bin.Green += partial[i].Green;
        bin.Blue += partial[i].Blue;
        partial[i] = {};
    }
    m_pending = 0;
}

namespace {

template <class TBin> CColorDescription ColorOfBinsOf(const TBin* bins, bool dominantBinOnly)
{
    constexpr int32_t binCount = CBackgroundColorStatistics::BinCount;
    // The lowest-numbered of the fullest bins.
    int32_t peak = -1;
    int64_t peakCount = 0;
    for (int32_t i = 0; i < binCount; ++i) {
        // The strict comparison starts from 0, so an empty bin is never the peak, and peak stays
        // -1 when nothing was counted.
        if (static_cast<int64_t>(bins[i].Count) > peakCount) {
            peak = i;
            peakCount = bins[i].Count;
        }
    }
    if (peak < 0) {
        return NoColorDescription;
    }
    if (dominantBinOnly) {
        for (int32_t i = 0; i < binCount; ++i) {
            // The tenth is compared by multiplication, without rounding: beside a peak of 1000
            // pixels a bin of 100 is accepted and one of 101 is not. The peak's face neighbours
            // are tested too, so a background spread evenly over a bin border gets no colour here.
            if (i != peak && 100 * static_cast<int64_t>(bins[i].Count) > 10 * peakCount) {
                return NoColorDescription;
            }
        }
    }
    // The peak and its face neighbours in the cube.
    const int32_t red = peak >> 8;
    // Undoes the bin numbering, four bits to a channel: peak 0xFE3 gives red 15, green 14 and blue
    // 3.
    const int32_t green = (peak >> 4) & 15;
    const int32_t blue = peak & 15;
    CBackgroundColorBin sum = {0, 0, 0, 0};
    const auto add = [&](int32_t r, int32_t g, int32_t b) {
        // A peak on a face of the cube has fewer neighbours. Without this test a coordinate of 16
        // would run into the next channel's bits: red 2 with green 16 gives 0x300, the bin of red
        // 3 and green 0.
        if (r >= 0 && r < 16 && g >= 0 && g < 16 && b >= 0 && b < 16) {
            const TBin& bin = bins[r << 8 | g << 4 | b];
            sum.Count += bin.Count;
            sum.Red += bin.Red;
            sum.Green += bin.Green;
            sum.Blue += bin.Blue;
        }
    };
    // Taking in the neighbours keeps one shade whole when it straddles a bin border, as levels 239
    // and 240 do (bins 14 and 15).
    add(red, green, blue);
    add(red - 1, green, blue);
    add(red + 1, green, blue);
    add(red, green - 1, blue);
    add(red, green + 1, blue);
    add(red, green, blue - 1);
    add(red, green, blue + 1);
    const int64_t n = sum.Count;
    // The minimum applies to the seven bins together: a peak of 6 pixels with 4 more in a
    // neighbour is enough. It also keeps the division below from dividing by zero.
    if (n < MinBackgroundPixels) {
        return NoColorDescription;
    }
    // Adding n / 2 rounds to nearest: 60 pixels of level 240 and 40 of 239 sum to 23960, and
    // (23960 + 50) / 100 gives 240. A mean of byte values always fits a byte.
    const auto mean = [n](int64_t channelSum) { return static_cast<uint8_t>((channelSum + n / 2) / n); };
    return ColorDescriptionFromBgr(mean(sum.Blue), mean(sum.Green), mean(sum.Red));
}

} // namespace

CColorDescription CBackgroundColorStatistics::ColorOfBins(const CBackgroundColorBin* bins, bool dominantBinOnly)
{
    return ColorOfBinsOf(bins, dominantBinOnly);
}

CColorDescription CBackgroundColorStatistics::ColorOfBins(const CBackgroundPartialBin* bins, bool dominantBinOnly)
{
    return ColorOfBinsOf(bins, dominantBinOnly);
}

// May be called repeatedly: the first call computes and later ones return the kept result.
// MeasureColors closes regions with it as they end, and Find calls it again for every entry to
// collect the results.
const CColorDescription& CBackgroundColorStatistics::Finish(bool dominantBinOnly, CBackgroundSumsPool& pool)
{
    if (!m_computed) {
        if (IsActive()) {
            if (m_bins.IsEmpty()) {
                // Both tables together hold at most BackgroundPartialPixels pixels.
                CBackgroundPartialBin* partial = m_partial.GetPtr();
                // Nothing was flushed, so the 32-bit sums are complete and the second table is
                // folded into the first in place, without allocating 64-bit bins.
                for (int32_t i = 0; i < BinCount; ++i) {
                    partial[i].Blue += partial[BinCount + i].Blue;
                    partial[i].Green += partial[BinCount + i].Green;
                    partial[i].Red += partial[BinCount + i].Red;
                    partial[i].Count += partial[BinCount + i].Count;
                }
                m_result = ColorOfBins(partial, dominantBinOnly);
            } else {
                // Earlier pixels are already in the 64-bit bins; this brings in those still
                // waiting in the partial sums.
                Flush();
                m_result = ColorOfBins(m_bins.GetPtr(), dominantBinOnly);
            }
            pool.GiveBack(std::move(m_partial));
        }
        m_computed = true;
        // IsActive is read from m_partial, so emptying it also ends the active state, and a later
        // SumsFor raises the internal error.
        m_partial.FreeBuffer();
        m_bins.FreeBuffer();
    }
    return m_result;
}

// --- Finder --------------------------------------------------------------------------------------

namespace {

// Pairs a region's address with the index of an entry naming it, so that sorting brings together
// all entries of one region.
struct CNamedRegion {
    const IRegion* Region;
    int32_t Entry;
};

// The entries of every region of `iterator` whose entry passes `take`: those of region r are
// list[offsets[r] .. offsets[r + 1]), in entry order.
template <class TEntry, class Take>
void MapEntriesOfRegions(const CImagesRegionsIterator& iterator, const Vtrl::CArray<TEntry>& entries, Take take,
                         Vtrl::CArray<int32_t>& offsets, Vtrl::CArray<int32_t>& list)
{
    using CNamed = CNamedRegion;
    // std::less orders pointers to unrelated objects consistently, which the built-in comparison
    // does not promise; the sort and the binary search must use the same order.
    const auto before = [](const IRegion* a, const IRegion* b) { return std::less<const IRegion*>()(a, b); };
    Vtrl::CArray<CNamed> named;
    for (int32_t e = 0; e < entries.GetSize(); ++e) {
        if (take(entries[e])) {
            named.Add({entries[e].Region.Get(), e});
        }
    }
    // The entry index is part of the key because std::sort does not keep the order of equal items.
    std::sort(named.GetPtr(), named.GetPtr() + named.GetSize(), [&](const CNamed& a, const CNamed& b) {
        return before(a.Region, b.Region) || (a.Region == b.Region && a.Entry < b.Entry);
    });
    const int32_t regionCount = iterator.GetRegionCount();
    offsets.SetSize(regionCount + 1);
    offsets[0] = 0;
    // If entries 0 and 2 name region 0 and entry 1 names region 1, list becomes {0, 2, 1} and
    // offsets {0, 2, 3}. A region without a matching entry gets two equal offsets, hence an empty
    // range.
    for (int32_t r = 0; r < regionCount; ++r) {
        const IRegion* region = &iterator.GetRegion(r);
        const CNamed* first =
            std::lower_bound(named.GetPtr(), named.GetPtr() + named.GetSize(), region,
                             [&](const CNamed& item, const IRegion* key) { return before(item.Region, key); });
        for (const CNamed* item = first; item != named.GetPtr() + named.GetSize() && item->Region == region; ++item) {
            list.Add(item->Entry);
        }
        offsets[r + 1] = list.GetSize();
    }
}

} // namespace

CBackgroundColorFinder::CBackgroundColorFinder(const Vtrl::CArray<CRegionColorRequest>& requests, bool dominantBinOnly)
    : m_dominantBinOnly(dominantBinOnly)
{
    Vtrl::CheckInternal(requests.GetSize() > 0);
    m_entries.SetSize(requests.GetSize());
    for (int32_t i = 0; i < requests.GetSize(); ++i) {
        CEntry& entry = m_entries[i];
        Vtrl::CheckInternal(!requests[i].Region.IsNull());
        entry.Region = requests[i].Region;
        // With both bits set this value is only provisional: DecideDarkBackgrounds overwrites it
        // before any colour is measured.
        entry.DarkBackground = (requests[i].BackgroundFlags & 1) != 0;
        entry.Automatic = (requests[i].BackgroundFlags & 2) != 0;
    }
}

void CBackgroundColorFinder::SetImages(const Vtrl::CPtr<IImage>& luma, const Vtrl::CPtr<IImage>& cb,
                                       const Vtrl::CPtr<IImage>& cr, bool chromaHalved, int32_t horizontalPhase,
                                       int32_t verticalPhase, const Vtrl::CPtr<IImage>& bwImage)
{
    Vtrl::CheckInternal(!luma.IsNull());
    m_planes = {luma, cb, cr, chromaHalved, horizontalPhase, verticalPhase, bwImage};
}

void CBackgroundColorFinder::CheckImages() const
{
    Vtrl::CheckInternal(!m_entries.IsEmpty());
    Vtrl::CheckInternal(!m_planes.BlackAndWhite.IsNull());
    m_planes.Check();
}

// Counts region and black pixels of the automatic entries in a pass of its own, over the
// black-and-white page alone. The choice needs the totals of the whole region, so it cannot be
// made while colours are being counted.
void CBackgroundColorFinder::DecideDarkBackgrounds()
{
    Vtrl::CObjectArray<IRegion> regions;
    for (const CEntry& entry : m_entries) {
        if (entry.Automatic) {
            regions.Add(entry.Region);
        }
    }
    if (regions.IsEmpty()) {
        return;
    }
    CImagesRegionsIterator iterator(regions, m_planes.BlackAndWhite, nullptr,
                                    CImagesRegionsIterator::TListMode::ActiveOnly);
    Vtrl::CArray<int32_t> offsets;
    Vtrl::CArray<int32_t> entriesOfRegions;
    MapEntriesOfRegions(
        iterator, m_entries, [](const CEntry& entry) { return entry.Automatic; }, offsets, entriesOfRegions);
    do {
        const int32_t y = iterator.GetRow();
        const CPageRow row(iterator.GetSlot(1).BWLine);
        for (const int32_t r : iterator.GetActive()) {
            const CRleStroke* line = iterator.GetRegion(r).GetRleLine(y);
            const int64_t pixels = PixelsOfLine(line);
            int64_t black = 0;
            for (const CRleStroke* s = line; !IsRleTerminator(*s); ++s) {
                black += row.BlackPixelsIn(s->Start, s->End);
            }
            // The counts belong to the region, so they are worked out once per row and added to
            // each entry that names it.
            for (int32_t k = offsets[r]; k < offsets[r + 1]; ++k) {
                CEntry& entry = m_entries[entriesOfRegions[k]];
                entry.RegionPixels += pixels;
                entry.BlackPixels += black;
            }
        }
    } while (iterator.Next());
    for (CEntry& entry : m_entries) {
        if (entry.Automatic) {
            // Halving rounds down, yet the test still means more than half: of 5 pixels, 3 black
            // ones make it dark (2 < 3) and 2 do not; of 4, an even split stays light.
            entry.DarkBackground = entry.RegionPixels / 2 < entry.BlackPixels;
        }
    }
}

// For each row, opens the statistics of starting regions, closes those of ended ones, converts the
// columns that active regions cover, then counts every entry's background runs from the converted
// row. Needs m_width and the final DarkBackground flags.
void CBackgroundColorFinder::MeasureColors()
{
    Vtrl::CObjectArray<IRegion> regions;
    for (const CEntry& entry : m_entries) {
        regions.Add(entry.Region);
    }
    CImagesRegionsIterator iterator(regions, m_planes.BlackAndWhite, m_planes.Luma,
                                    CImagesRegionsIterator::TListMode::AllLists);
    Vtrl::CArray<int32_t> offsets;
    Vtrl::CArray<int32_t> entriesOfRegions;
    MapEntriesOfRegions(
        iterator, m_entries, [](const CEntry&) { return true; }, offsets, entriesOfRegions);
    const bool hasChroma = !m_planes.Cb.IsNull();
    std::optional<CDocumentChromaRows> chroma;
    if (hasChroma) {
        chroma.emplace(m_planes.Cb, m_planes.Cr, m_planes.ChromaHalved, m_planes.VerticalPhase);
    }
    // The bin and pixel word of every converted column of the row; the counting kernel reads up
    // to 15 entries past a run, which the padding keeps inside the buffers.
    constexpr int32_t padding = 16;
    Vtrl::CArray<uint16_t, Vtrl::ZeroInitArrayItemTraits<uint16_t>> rowBins;
    Vtrl::CArray<uint32_t, Vtrl::ZeroInitArrayItemTraits<uint32_t>> rowPixels;
    // Both buffers are indexed by page column, so a run found in the page row addresses its
    // converted pixels directly.
    rowBins.SetSize(m_width + padding);
    rowPixels.SetSize(m_width + padding);
    // Halved chroma rows widened to one sample per column, once per chroma row.
    Vtrl::CArray<uint8_t> cbColumns;
    Vtrl::CArray<uint8_t> crColumns;
    if (m_planes.ChromaHalved) {
        cbColumns.SetSize(m_width);
        crColumns.SetSize(m_width);
    }
    // The columns the active regions cover in the row, merged into disjoint spans.
    Vtrl::CArray<CRleStroke> spans;
    do {
        const int32_t y = iterator.GetRow();
        for (const int32_t r : iterator.GetStarted()) {
            for (int32_t k = offsets[r]; k < offsets[r + 1]; ++k) {
                m_entries[entriesOfRegions[k]].Statistics.Begin(m_pool);
            }
        }
        // A region listed as ended must no longer be active in this row: counting into it after
        // Finish would raise the internal error.
        for (const int32_t r : iterator.GetEnded()) {
            for (int32_t k = offsets[r]; k < offsets[r + 1]; ++k) {
                m_entries[entriesOfRegions[k]].Statistics.Finish(m_dominantBinOnly, m_pool);
            }
        }
        // In a do-while loop, continue jumps to the condition, so Next still advances the pass.
        if (iterator.GetActive().IsEmpty()) {
            continue;
        }
        const CRegionsRowSlot& slot = iterator.GetSlot(1);
        const CPageRow row(slot.BWLine);
        const CGrayColor* luma = slot.GrayLine;
        const CGrayColor* cb = nullptr;
        const CGrayColor* cr = nullptr;
        // Lock has to come before the test for halved planes, because with full-size planes it is
        // what sets cb and cr. When it returns false, the samples widened for an earlier row are
        // used again.
        if (hasChroma && chroma->Lock(y, cb, cr) && m_planes.ChromaHalved) {
            ExpandHalvedChromaRow(cb, m_planes.HorizontalPhase, m_width, cbColumns.GetPtr());
            ExpandHalvedChromaRow(cr, m_planes.HorizontalPhase, m_width, crColumns.GetPtr());
        }
        if (m_planes.ChromaHalved) {
            cb = cbColumns.GetPtr();
            cr = crColumns.GetPtr();
        }
        spans.SetSize(0);
        for (const int32_t r : iterator.GetActive()) {
            for (const CRleStroke* s = iterator.GetRegion(r).GetRleLine(y); !IsRleTerminator(*s); ++s) {
                spans.Add(*s);
            }
        }
        // Strokes of different regions arrive region by region; the merge below needs them by
        // ascending start.
        std::sort(spans.GetPtr(), spans.GetPtr() + spans.GetSize(),
                  [](const CRleStroke& a, const CRleStroke& b) { return a.Start < b.Start; });
        for (int32_t i = 0; i < spans.GetSize();) {
            const int32_t start = spans[i].Start;
            int32_t end = spans[i].End;
            // Overlapping and touching strokes are joined, so no column is converted twice: [0,
            // 10), [5, 20) and [20, 30) become one span [0, 30).
            for (++i; i < spans.GetSize() && spans[i].Start <= end; ++i) {
                end = std::max<int32_t>(end, spans[i].End);
            }
            // Checked before the conversion writes, since the row buffers are sized for the page
            // width; a region reaching outside the page stops here.
            Vtrl::CheckInternal(start >= 0 && start < end && end <= m_width);
            if (hasChroma) {
                ConvertBackgroundSpan(luma + start, cb + start, cr + start, end - start, rowBins.GetPtr() + start,
                                      rowPixels.GetPtr() + start);
            } else {
                ConvertGrayBackgroundSpan(luma + start, end - start, rowBins.GetPtr() + start,
                                          rowPixels.GetPtr() + start);
            }
        }
        for (const int32_t r : iterator.GetActive()) {
            const CRleStroke* regionLine = iterator.GetRegion(r).GetRleLine(y);
            for (int32_t k = offsets[r]; k < offsets[r + 1]; ++k) {
                CEntry& entry = m_entries[entriesOfRegions[k]];
                const auto add = [&](int32_t start, int32_t end) {
                    // Asked for anew for each run, because this call books the run's pixels and
                    // may flush the sums first.
                    CBackgroundPartialBin* sums = entry.Statistics.SumsFor(end - start);
                    CountBackgroundRun(rowBins.GetPtr() + start, rowPixels.GetPtr() + start, end - start, sums);
                };
                for (const CRleStroke* s = regionLine; !IsRleTerminator(*s); ++s) {
                    // The runs are chosen per entry, not per region: two entries may name one
                    // region with different background flags.
                    row.ForEachRun(s->Start, s->End, entry.DarkBackground, add);
                }
            }
        }
    } while (iterator.Next());
}

void CBackgroundColorFinder::Find()
{
    CheckImages();
    m_width = m_planes.Luma->GetImageInfo()->GetWidth();
    DecideDarkBackgrounds();
    MeasureColors();
    m_results.SetSize(0);
    // Returns the result kept for regions already closed, and closes here any whose end the pass
    // did not report.
    for (CEntry& entry : m_entries) {
        m_results.Add(entry.Statistics.Finish(m_dominantBinOnly, m_pool));
    }
    m_pool.Clear();
    // Lets go of the images. The statistics stay computed, so a finder serves one Find only: even
    // with new images, Begin would raise the internal error.
    m_planes = {};
}

} // namespace Image
