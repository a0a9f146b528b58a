#include "quality/textcolorfinder.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "Image/imagereaders.h"
#include "Image/rlestroke.h"
#include "Vtrl/errors.h"
#include "quality/documentchroma.h"
#include "quality/imagesregionsiterator.h"
#include "quality/neighbouringlinesprocessor.h"
#include "streams/ycbcr.h"

namespace Image {

namespace {

constexpr int32_t StrongNeighbourWeights[9] = {0, 0, 0, 0, 1024, 2048, 4096, 8192, 32768};
constexpr int32_t WeakNeighbourWeights[9] = {256, 256, 256, 256, 1024, 2048, 4096, 8192, 32768};
constexpr int32_t StrongBlockWeights[5] = {0, 0, 0, 2048, 32768};
constexpr int32_t WeakBlockWeights[5] = {256, 256, 256, 2048, 32768};

// Enough weight for a colour, and for a reliable one.
constexpr int64_t MeasuredWeight = 8192;
constexpr int64_t MeasuredPixels = 5;
constexpr int64_t ReliableWeight = 131072;
constexpr int64_t ReliablePixels = 10;

CRGBColor GrayOf(CGrayColor darkness)
{
    const auto level = static_cast<uint8_t>(255 - darkness);
    return {level, level, level};
}

// The in-gamut conversion of one pixel of stored darkness g in the chroma (cb, cr).
CRGBColor ColorOfPixel(CGrayColor g, uint8_t cb, uint8_t cr)
{
    const uint8_t ycc[3] = {static_cast<uint8_t>(255 - g), cb, cr};
    double factor = 1.0;
    return ConvertYCbCrToBgrInGamut(ycc, factor);
}

// The entries of every region of an iterator: those of region r are List[Offsets[r] ..
// Offsets[r + 1]), in entry order (a region named by several requests has all of them).
struct CTextEntriesOfRegions {
    Vtrl::CArray<int32_t> Offsets;
    Vtrl::CArray<int32_t> List;

    template <class TEntry>
    CTextEntriesOfRegions(const CImagesRegionsIterator& iterator, const Vtrl::CArray<TEntry>& entries)
    {
        struct CNamed {
            const IRegion* Region;
            int32_t Entry;
        };
        const std::less<const IRegion*> before;
        Vtrl::CArray<CNamed> named;
        named.SetSize(entries.GetSize());
        for (int32_t e = 0; e < entries.GetSize(); ++e) {
            named[e] = {entries[e].Region.Get(), e};
        }
        CNamed* first = named.GetPtr();
        CNamed* last = first + named.GetSize();
        std::sort(first, last, [&](const CNamed& a, const CNamed& b) {
            return before(a.Region, b.Region) || (a.Region == b.Region && a.Entry < b.Entry);
        });
        const int32_t regionCount = iterator.GetRegionCount();
        Offsets.SetSize(regionCount + 1);
        Offsets[0] = 0;
        for (int32_t r = 0; r < regionCount; ++r) {
            const IRegion* region = &iterator.GetRegion(r);
            const CNamed* item = std::lower_bound(
                first, last, region, [&](const CNamed& n, const IRegion* key) { return before(n.Region, key); });
            for (; item != last && item->Region == region; ++item) {
                List.Add(item->Entry);
            }
            Offsets[r + 1] = List.GetSize();
        }
    }
};

} // namespace

// --- Statistics ----------------------------------------------------------------------------------

CTextColorStatistics::CTextColorStatistics(bool weakPixels)
    : m_neighbourWeights(weakPixels ? WeakNeighbourWeights : StrongNeighbourWeights),
      m_blockWeights(weakPixels ? WeakBlockWeights : StrongBlockWeights), m_weakPixels(weakPixels)
{
}

CTextColorDescription CTextColorStatistics::Result() const
{
    const int64_t weight = m_sums.Weight;
    const bool measured =
        (m_weakPixels && weight != 0) || (weight >= MeasuredWeight && m_sums.Pixels >= MeasuredPixels);
    if (!measured) {
        return {NoColorDescription, 0};
    }
    // Truncated means: weights are never negative, so the total is positive here.
    const auto mean = [weight](int64_t sum) { return static_cast<uint8_t>(sum / weight); };
    const bool reliable = weight >= ReliableWeight && m_sums.Pixels >= ReliablePixels;
    return {ColorDescriptionFromBgr(mean(m_sums.Blue), mean(m_sums.Green), mean(m_sums.Red)),
            static_cast<uint8_t>(reliable ? 1 : 0)};
}

// --- The pass ------------------------------------------------------------------------------------

// One row's lines and the text of one region segment added to one entry.
class CTextColorFinder::CPass {
public:
    CPass(int32_t width, bool hasChroma, bool halved, int32_t horizontalPhase)
        : m_width(width), m_hasChroma(hasChroma), m_halved(halved), m_phase(horizontalPhase)
    {
    }

    // The luma lines of the row and of its chroma partner (the row sharing its chroma row, null
    // when outside the page or when there is none), and the chroma rows.
    void SetRow(const CGrayColor* luma, const CGrayColor* partnerLuma, const CGrayColor* cb, const CGrayColor* cr)
    {
        m_luma = luma;
        m_partner = partnerLuma;
        m_cb = cb;
        m_cr = cr;
    }

    // Adds the text pixels of the segment [start, end) whose text strokes and neighbour counts the
    // processor has just computed; with halved chroma `blocks` holds the block counts.
    void AddSegment(CTextColorStatistics& statistics, const CNeighbouringLinesProcessor::CLine& strokes,
                    const uint8_t* neighbours, const uint8_t* blocks, int32_t start) const
    {
        CTextColorStatistics::CSums sums;
        const int32_t* neighbourWeights = statistics.NeighbourWeights();
        for (const CRleStroke* s = strokes.GetPtr(); !IsRleTerminator(*s); ++s) {
            if (m_halved) {
                AddHalvedStroke(sums, neighbourWeights, statistics.BlockWeights(), s->Start, s->End, neighbours - start,
                                blocks - start);
            } else {
                AddFullStroke(sums, neighbourWeights, s->Start, s->End, neighbours - start);
            }
        }
        statistics.Add(sums);
    }

private:
    // `neighbours` indexed by image column.
    void AddFullStroke(CTextColorStatistics::CSums& sums, const int32_t* neighbourWeights, int32_t a, int32_t b,
                       const uint8_t* neighbours) const
    {
        if (!m_hasChroma) {
            for (int32_t x = a; x < b; ++x) {
                const int32_t w = neighbourWeights[neighbours[x]];
                if (w != 0) {
                    sums.Add(GrayOf(m_luma[x]), w);
                }
            }
            return;
        }
        for (int32_t x = a; x < b; ++x) {
            const int32_t w = neighbourWeights[neighbours[x]];
            if (w != 0) {
                sums.Add(ColorOfPixel(m_luma[x], m_cb[x], m_cr[x]), w);
            }
        }
    }

    // A pixel without a row neighbour in its block: paired with its partner-row pixel when there
    // is one, else alone.
    CRGBColor ColumnColor(int32_t x) const
    {
        const int32_t cx = (x + m_phase) >> 1;
        if (m_partner == nullptr) {
            return ColorOfPixel(m_luma[x], m_cb[cx], m_cr[cx]);
        }
        CRGBColor own;
        CRGBColor other;
        ConvertLumaPairToBgrInGamut(m_luma[x], m_partner[x], m_cb[cx], m_cr[cx], own, other);
        return own;
    }

    // Pairs start at the stroke's first pixel, so a pair may straddle two chroma columns: both its
    // pixels then take the chroma of the first, as the stroke's pixels are converted pair by pair.
    void AddHalvedStroke(CTextColorStatistics::CSums& sums, const int32_t* neighbourWeights,
                         const int32_t* blockWeights, int32_t a, int32_t b, const uint8_t* neighbours,
                         const uint8_t* blocks) const
    {
        const auto weight = [&](int32_t x) {
            return (neighbourWeights[neighbours[x]] * blockWeights[blocks[x]]) >> 15;
        };
        int32_t x = a;
        if (m_phase == 1 && x == 0) {
            // Column 0 has a chroma column of its own.
            const int32_t w = weight(0);
            if (w > 0) {
                sums.Add(ColumnColor(0), w);
            }
            x = 1;
        }
        for (; x < b; x += 2) {
            if (x + 1 == m_width) {
                break;
            }
            const int32_t w1 = weight(x);
            const int32_t w2 = x + 1 < b ? weight(x + 1) : 0;
            if (w1 == 0 && w2 == 0) {
                continue;
            }
            const int32_t cx = (x + m_phase) >> 1;
            CRGBColor c[4];
            if (m_partner != nullptr) {
                ConvertLumaQuadToBgrInGamut(m_luma[x], m_luma[x + 1], m_partner[x], m_partner[x + 1], m_cb[cx],
                                            m_cr[cx], c[0], c[1], c[2], c[3]);
            } else {
                ConvertLumaPairToBgrInGamut(m_luma[x], m_luma[x + 1], m_cb[cx], m_cr[cx], c[0], c[1]);
            }
            sums.Add(c[0], w1);
            if (x + 1 < b) {
                sums.Add(c[1], w2);
            }
        }
        if (x < b) {
            // The last column of the page, without a right neighbour.
            const int32_t w = weight(x);
            if (w > 0) {
                sums.Add(ColumnColor(x), w);
            }
        }
    }

    int32_t m_width;
    bool m_hasChroma;
    bool m_halved;
    int32_t m_phase;
    const CGrayColor* m_luma = nullptr;
    const CGrayColor* m_partner = nullptr;
    const CGrayColor* m_cb = nullptr;
    const CGrayColor* m_cr = nullptr;
};

// --- Finder --------------------------------------------------------------------------------------

CTextColorFinder::CTextColorFinder(const Vtrl::CArray<CRegionColorRequest>& requests)
{
    Vtrl::CheckInternal(requests.GetSize() > 0);
    m_entries.SetSize(requests.GetSize());
    for (int32_t i = 0; i < requests.GetSize(); ++i) {
        CEntry& entry = m_entries[i];
        Vtrl::CheckInternal(!requests[i].Region.IsNull());
        entry.Region = requests[i].Region;
        entry.Threshold = requests[i].BackgroundFlags;
        entry.Invert = (requests[i].TextFlags & 1) != 0;
        entry.Statistics = CTextColorStatistics((requests[i].TextFlags & 2) != 0);
    }
}

bool CTextColorFinder::NeedsBlackAndWhitePage() const
{
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [](const CEntry& entry) { return entry.Threshold == TextFromBlackAndWhitePage; });
}

void CTextColorFinder::SetImages(const Vtrl::CPtr<IImage>& luma, const Vtrl::CPtr<IImage>& cb,
                                 const Vtrl::CPtr<IImage>& cr, bool chromaHalved, int32_t horizontalPhase,
                                 int32_t verticalPhase, const Vtrl::CPtr<IImage>& bwImage)
{
    Vtrl::CheckInternal(!luma.IsNull());
    m_planes = {luma, cb, cr, chromaHalved, horizontalPhase, verticalPhase, bwImage};
}

void CTextColorFinder::CheckImages() const
{
    Vtrl::CheckInternal(!m_entries.IsEmpty());
    m_planes.Check();
    // The iterator checks the page's kind and size.
    Vtrl::CheckInternal(!NeedsBlackAndWhitePage() || !m_planes.BlackAndWhite.IsNull());
}

void CTextColorFinder::Find()
{
    CheckImages();
    const bool hasChroma = !m_planes.Cb.IsNull();
    const bool halved = m_planes.ChromaHalved;
    {
        Vtrl::CObjectArray<IRegion> regions;
        for (const CEntry& entry : m_entries) {
            regions.Add(entry.Region);
        }
        const Vtrl::CPtr<IImage> bwImage = NeedsBlackAndWhitePage() ? m_planes.BlackAndWhite : nullptr;
        CImagesRegionsIterator iterator(regions, bwImage, m_planes.Luma, CImagesRegionsIterator::TListMode::ActiveOnly);
        const int32_t width = iterator.GetWidth();
        const CTextEntriesOfRegions entriesOfRegions(iterator, m_entries);
        std::optional<CDocumentChromaRows> chroma;
        if (hasChroma) {
            chroma.emplace(m_planes.Cb, m_planes.Cr, halved, m_planes.VerticalPhase);
        }
        CPass pass(width, hasChroma, halved, m_planes.HorizontalPhase);
        CNeighbouringLinesProcessor processor;
        CNeighbouringLinesProcessor::CLine strokes;
        Vtrl::CArray<uint8_t> neighbours;
        Vtrl::CArray<uint8_t> blocks;
        const auto chromaRow = [this](int32_t row) { return (row + m_planes.VerticalPhase) >> 1; };
        do {
            const int32_t y = iterator.GetRow();
            const CRegionsRowSlot* slots[3] = {&iterator.GetSlot(0), &iterator.GetSlot(1), &iterator.GetSlot(2)};
            const CGrayColor* cb = nullptr;
            const CGrayColor* cr = nullptr;
            if (hasChroma) {
                chroma->Lock(y, cb, cr);
            }
            // With halved chroma, the row that shares y's chroma row: the next one, else the
            // previous one (none for the first row at vertical phase 1, whose chroma row is its
            // own). The block counts take the same partner, so that a pixel's block is the block
            // its colour comes from.
            CNeighbouringLinesProcessor::TRow partner = CNeighbouringLinesProcessor::PreviousRow;
            if (halved && chromaRow(y + 1) == chromaRow(y)) {
                partner = CNeighbouringLinesProcessor::NextRow;
            }
            pass.SetRow(slots[1]->GrayLine, halved ? slots[partner]->GrayLine : nullptr, cb, cr);
            for (const int32_t r : iterator.GetActive()) {
                const CRleStroke* regionLine = iterator.GetRegion(r).GetRleLine(y);
                for (int32_t k = entriesOfRegions.Offsets[r]; k < entriesOfRegions.Offsets[r + 1]; ++k) {
                    CEntry& entry = m_entries[entriesOfRegions.List[k]];
                    if (entry.Threshold == TextFromBlackAndWhitePage) {
                        // A slot outside the page holds the empty line, which inverted would be
                        // all text: such a row has no pixel at all.
                        const auto line = [&](int i) { return slots[i]->Row >= 0 ? slots[i]->BWLine : nullptr; };
                        processor.SetRunLengthLines(width, line(0), line(1), line(2));
                    } else {
                        processor.SetGrayLines(width, slots[0]->GrayLine, slots[1]->GrayLine, slots[2]->GrayLine,
                                               entry.Threshold);
                    }
                    for (const CRleStroke* s = regionLine; !IsRleTerminator(*s); ++s) {
                        processor.ComputeNeighbourCounts(strokes, neighbours, entry.Invert, s->Start, s->End);
                        if (IsRleTerminator(strokes[0])) {
                            continue;
                        }
                        if (halved) {
                            processor.ComputeBlockCounts(partner, m_planes.HorizontalPhase, blocks);
                        }
                        pass.AddSegment(entry.Statistics, strokes, neighbours.GetPtr(),
                                        halved ? blocks.GetPtr() : nullptr, s->Start);
                    }
                }
            }
        } while (iterator.Next());
    }
    m_results.SetSize(0);
    for (const CEntry& entry : m_entries) {
        m_results.Add(entry.Statistics.Result());
    }
    m_planes = {};
}

} // namespace Image
