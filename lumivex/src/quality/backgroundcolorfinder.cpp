#include "quality/backgroundcolorfinder.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "Image/imagereaders.h"
#include "Image/rlestroke.h"
#include "Vtrl/errors.h"
#include "quality/imagesregionsiterator.h"
#include "rle/rlelines.h"
#include "streams/ycbcr.h"

namespace Image {

namespace {

// A bin's neighbourhood must hold this many pixels for a colour.
constexpr int64_t MinBackgroundPixels = 10;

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

    explicit CPageRow(const CRleStroke* line) : Strokes(line), End(line + CountRleLineWords(line) - 1) {}

    // The first stroke that ends after `x`.
    const CRleStroke* After(int32_t x) const
    {
        return std::partition_point(Strokes, End, [x](const CRleStroke& s) { return s.End <= x; });
    }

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
        int32_t cursor = start;
        for (; s != End && s->Start < end; ++s) {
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

uint8_t ClampChannel(int32_t v)
{
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// One chroma sample made ready for the pixels that share it. The plain conversion of (Y, Cb, Cr)
// is (32768 Y + 16384 + t) >> 15 = Y + ((16384 + t) >> 15) for each chroma term t, exactly, as
// 32768 Y is a whole multiple of 32768: the offsets below. Within the sample's gamut range of
// luminances the in-gamut conversion is that plain one, clamped; outside it the pixel takes the
// full in-gamut conversion.
class CChromaSample {
public:
    CChromaSample(uint8_t cb, uint8_t cr, const CGamutRange* ranges) : m_cb(cb), m_cr(cr)
    {
        const int32_t b = cb - 128;
        const int32_t r = cr - 128;
        m_red = (16384 + 45940 * r) >> 15;
        m_green = (16384 - 11275 * b - 23401 * r) >> 15;
        m_blue = (16384 + 58066 * b) >> 15;
        const CGamutRange range = ranges[cb * 256 + cr];
        m_low = range.Low;
        m_high = range.High;
    }

    // The colour of the pixel of luminance Y (255 - its darkness) in this chroma.
    CRGBColor ColorOf(int32_t luminance) const
    {
        if (luminance >= m_low && luminance <= m_high) [[likely]] {
            return {ClampChannel(luminance + m_blue), ClampChannel(luminance + m_green),
                    ClampChannel(luminance + m_red)};
        }
        const uint8_t ycc[3] = {static_cast<uint8_t>(luminance), m_cb, m_cr};
        double factor = 1.0;
        return ConvertYCbCrToBgrInGamut(ycc, factor);
    }

private:
    uint8_t m_cb = 128;
    uint8_t m_cr = 128;
    int32_t m_low = 0;
    int32_t m_high = 255;
    int32_t m_red = 0;
    int32_t m_green = 0;
    int32_t m_blue = 0;
};

// The colours of a gray page: B = G = R = 255 - darkness.
struct CGrayPixels {
    const CGrayColor* Luma;
    CRGBColor operator()(int32_t x) const
    {
        const auto level = static_cast<uint8_t>(255 - Luma[x]);
        return {level, level, level};
    }
};

// One chroma sample per pixel.
struct CFullChromaPixels {
    const CGrayColor* Luma;
    const CGrayColor* Cb;
    const CGrayColor* Cr;
    const CGamutRange* Ranges;
    CRGBColor operator()(int32_t x) const { return CChromaSample(Cb[x], Cr[x], Ranges).ColorOf(255 - Luma[x]); }
};

// One chroma sample per column pair: column x reads sample (x + phase) / 2, which is
// phase + (x - phase) / 2 for x > 0 and 0 for x = 0; each sample is made ready once for the one or
// two columns of the run that read it.
struct CHalvedChromaPixels {
    const CGrayColor* Luma;
    const CGrayColor* Cb;
    const CGrayColor* Cr;
    const CGamutRange* Ranges;
    int32_t Phase;
};

} // namespace

namespace {

void AddToBin(CBackgroundColorBin* bins, CRGBColor c)
{
    CBackgroundColorBin& bin = bins[CBackgroundColorStatistics::BinOf(c.Blue, c.Green, c.Red)];
    ++bin.Count;
    bin.Red += c.Red;
    bin.Green += c.Green;
    bin.Blue += c.Blue;
}

// Counts the pixels [start, end) of a run into a region's bins.
template <class Pixels> void AddRun(CBackgroundColorBin* bins, int32_t start, int32_t end, const Pixels& colorOf)
{
    for (int32_t x = start; x < end; ++x) {
        AddToBin(bins, colorOf(x));
    }
}

void AddRun(CBackgroundColorBin* bins, int32_t start, int32_t end, const CHalvedChromaPixels& pixels)
{
    for (int32_t x = start; x < end;) {
        const int32_t cx = (x + pixels.Phase) >> 1;
        const CChromaSample sample(pixels.Cb[cx], pixels.Cr[cx], pixels.Ranges);
        // The sample's columns end at 2 cx - phase + 2.
        for (const int32_t stop = std::min(end, 2 * cx - pixels.Phase + 2); x < stop; ++x) {
            AddToBin(bins, sample.ColorOf(255 - pixels.Luma[x]));
        }
    }
}

} // namespace

// --- Statistics ----------------------------------------------------------------------------------

void CBackgroundColorStatistics::Begin()
{
    Vtrl::CheckInternal(!IsActive() && !m_computed);
    m_bins.SetSize(BinCount);
}

CColorDescription CBackgroundColorStatistics::ColorOfBins(const CBackgroundColorBin* bins, bool dominantBinOnly)
{
    // The lowest-numbered of the fullest bins.
    int32_t peak = -1;
    int64_t peakCount = 0;
    for (int32_t i = 0; i < BinCount; ++i) {
        if (bins[i].Count > peakCount) {
            peak = i;
            peakCount = bins[i].Count;
        }
    }
    if (peak < 0) {
        return NoColorDescription;
    }
    if (dominantBinOnly) {
        for (int32_t i = 0; i < BinCount; ++i) {
            if (i != peak && 100 * bins[i].Count > 10 * peakCount) {
                return NoColorDescription;
            }
        }
    }
    // The peak and its face neighbours in the cube.
    const int32_t red = peak >> 8;
    const int32_t green = (peak >> 4) & 15;
    const int32_t blue = peak & 15;
    CBackgroundColorBin sum = bins[peak];
    const auto add = [&](int32_t r, int32_t g, int32_t b) {
        if (r >= 0 && r < 16 && g >= 0 && g < 16 && b >= 0 && b < 16) {
            const CBackgroundColorBin& bin = bins[r << 8 | g << 4 | b];
            sum.Count += bin.Count;
            sum.Red += bin.Red;
            sum.Green += bin.Green;
            sum.Blue += bin.Blue;
        }
    };
    add(red - 1, green, blue);
    add(red + 1, green, blue);
    add(red, green - 1, blue);
    add(red, green + 1, blue);
    add(red, green, blue - 1);
    add(red, green, blue + 1);
    const int64_t n = sum.Count;
    if (n < MinBackgroundPixels) {
        return NoColorDescription;
    }
    const auto mean = [n](int64_t channelSum) { return static_cast<uint8_t>((channelSum + n / 2) / n); };
    return ColorDescriptionFromBgr(mean(sum.Blue), mean(sum.Green), mean(sum.Red));
}

const CColorDescription& CBackgroundColorStatistics::Finish(bool dominantBinOnly)
{
    if (!m_computed) {
        if (IsActive()) {
            m_result = ColorOfBins(m_bins.GetPtr(), dominantBinOnly);
        }
        m_computed = true;
        m_bins.FreeBuffer();
    }
    return m_result;
}

// --- Chroma rows ---------------------------------------------------------------------------------

// The Cb and Cr rows of the current page row, each chroma row locked once however many page rows
// read it (two when the chroma is halved).
class CBackgroundColorFinder::CChromaRows {
public:
    CChromaRows(const Vtrl::CPtr<IImage>& cb, const Vtrl::CPtr<IImage>& cr, bool halved, int32_t verticalPhase)
        : m_cb(CreateGrayImageReader(cb)), m_cr(CreateGrayImageReader(cr)), m_halved(halved),
          m_verticalPhase(verticalPhase)
    {
    }
    ~CChromaRows() { Unlock(); }
    CChromaRows(const CChromaRows&) = delete;
    CChromaRows& operator=(const CChromaRows&) = delete;

    // The rows of page row y: chroma row (y + phase) / 2 when halved (phase + (y - phase) / 2
    // for y > 0, 0 for y = 0), else y.
    void Lock(int32_t y, const CGrayColor*& cb, const CGrayColor*& cr)
    {
        const int32_t row = m_halved ? (y + m_verticalPhase) >> 1 : y;
        if (row != m_row) {
            Unlock();
            m_cbLine = m_cb->LockLine(row);
            try {
                m_crLine = m_cr->LockLine(row);
            } catch (...) {
                m_cb->UnlockLine(row);
                throw;
            }
            m_row = row;
        }
        cb = m_cbLine;
        cr = m_crLine;
    }

private:
    void Unlock()
    {
        if (m_row >= 0) {
            const int32_t row = m_row;
            m_row = -1;
            m_cb->UnlockLine(row);
            m_cr->UnlockLine(row);
        }
    }

    Vtrl::CPtr<IGrayImageReader> m_cb;
    Vtrl::CPtr<IGrayImageReader> m_cr;
    bool m_halved;
    int32_t m_verticalPhase;
    int32_t m_row = -1;
    const CGrayColor* m_cbLine = nullptr;
    const CGrayColor* m_crLine = nullptr;
};

// --- Finder --------------------------------------------------------------------------------------

namespace {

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
    const auto before = [](const IRegion* a, const IRegion* b) { return std::less<const IRegion*>()(a, b); };
    Vtrl::CArray<CNamed> named;
    for (int32_t e = 0; e < entries.GetSize(); ++e) {
        if (take(entries[e])) {
            named.Add({entries[e].Region.Get(), e});
        }
    }
    std::sort(named.GetPtr(), named.GetPtr() + named.GetSize(), [&](const CNamed& a, const CNamed& b) {
        return before(a.Region, b.Region) || (a.Region == b.Region && a.Entry < b.Entry);
    });
    const int32_t regionCount = iterator.GetRegionCount();
    offsets.SetSize(regionCount + 1);
    offsets[0] = 0;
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
        entry.DarkBackground = (requests[i].BackgroundFlags & 1) != 0;
        entry.Automatic = (requests[i].BackgroundFlags & 2) != 0;
    }
}

void CBackgroundColorFinder::SetImages(const Vtrl::CPtr<IImage>& luma, const Vtrl::CPtr<IImage>& cb,
                                       const Vtrl::CPtr<IImage>& cr, bool chromaHalved, int32_t horizontalPhase,
                                       int32_t verticalPhase, const Vtrl::CPtr<IImage>& bwImage)
{
    Vtrl::CheckInternal(!luma.IsNull());
    m_luma = luma;
    m_cb = cb;
    m_cr = cr;
    m_chromaHalved = chromaHalved;
    m_horizontalPhase = horizontalPhase;
    m_verticalPhase = verticalPhase;
    m_bwImage = bwImage;
}

void CBackgroundColorFinder::CheckImages() const
{
    Vtrl::CheckInternal(!m_entries.IsEmpty());
    Vtrl::CheckInternal(!m_luma.IsNull() && m_luma->GetColorType() == ICT_Gray);
    Vtrl::CheckInternal(m_cb.IsNull() == m_cr.IsNull());
    Vtrl::CheckInternal(!m_chromaHalved || !m_cb.IsNull());
    Vtrl::CheckInternal(!m_bwImage.IsNull());
    const Vtrl::CPtr<IImageInfo> info = m_luma->GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    if (m_cb.IsNull()) {
        return;
    }
    // Every row and column the pass reads must exist in the chroma planes: the luma's size, or
    // the reduced size of the document's phases.
    Vtrl::CheckInternal(m_horizontalPhase == 0 || m_horizontalPhase == 1);
    Vtrl::CheckInternal(m_verticalPhase == 0 || m_verticalPhase == 1);
    const auto reduced = [](int32_t side, int32_t phase) { return phase != 0 ? side / 2 + 1 : (side + 1) / 2; };
    const int32_t chromaWidth = m_chromaHalved ? reduced(width, m_horizontalPhase) : width;
    const int32_t chromaHeight = m_chromaHalved ? reduced(height, m_verticalPhase) : height;
    for (const Vtrl::CPtr<IImage>* plane : {&m_cb, &m_cr}) {
        Vtrl::CheckInternal((*plane)->GetColorType() == ICT_Gray);
        const Vtrl::CPtr<IImageInfo> planeInfo = (*plane)->GetImageInfo();
        Vtrl::CheckInternal(planeInfo->GetWidth() == chromaWidth && planeInfo->GetHeight() == chromaHeight);
    }
}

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
    CImagesRegionsIterator iterator(regions, m_bwImage, nullptr, CImagesRegionsIterator::TListMode::ActiveOnly);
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
            for (int32_t k = offsets[r]; k < offsets[r + 1]; ++k) {
                CEntry& entry = m_entries[entriesOfRegions[k]];
                entry.RegionPixels += pixels;
                entry.BlackPixels += black;
            }
        }
    } while (iterator.Next());
    for (CEntry& entry : m_entries) {
        if (entry.Automatic) {
            entry.DarkBackground = entry.RegionPixels / 2 < entry.BlackPixels;
        }
    }
}

void CBackgroundColorFinder::MeasureColors()
{
    Vtrl::CObjectArray<IRegion> regions;
    for (const CEntry& entry : m_entries) {
        regions.Add(entry.Region);
    }
    CImagesRegionsIterator iterator(regions, m_bwImage, m_luma, CImagesRegionsIterator::TListMode::AllLists);
    Vtrl::CArray<int32_t> offsets;
    Vtrl::CArray<int32_t> entriesOfRegions;
    MapEntriesOfRegions(
        iterator, m_entries, [](const CEntry&) { return true; }, offsets, entriesOfRegions);
    const bool hasChroma = !m_cb.IsNull();
    const CGamutRange* ranges = GetGamutRanges();
    std::optional<CChromaRows> chroma;
    if (hasChroma) {
        chroma.emplace(m_cb, m_cr, m_chromaHalved, m_verticalPhase);
    }
    do {
        const int32_t y = iterator.GetRow();
        for (const int32_t r : iterator.GetStarted()) {
            for (int32_t k = offsets[r]; k < offsets[r + 1]; ++k) {
                m_entries[entriesOfRegions[k]].Statistics.Begin();
            }
        }
        for (const int32_t r : iterator.GetEnded()) {
            for (int32_t k = offsets[r]; k < offsets[r + 1]; ++k) {
                m_entries[entriesOfRegions[k]].Statistics.Finish(m_dominantBinOnly);
            }
        }
        const CRegionsRowSlot& slot = iterator.GetSlot(1);
        const CPageRow row(slot.BWLine);
        const CGrayColor* luma = slot.GrayLine;
        const CGrayColor* cb = nullptr;
        const CGrayColor* cr = nullptr;
        if (hasChroma) {
            chroma->Lock(y, cb, cr);
        }
        for (const int32_t r : iterator.GetActive()) {
            const CRleStroke* regionLine = iterator.GetRegion(r).GetRleLine(y);
            for (int32_t k = offsets[r]; k < offsets[r + 1]; ++k) {
                CEntry& entry = m_entries[entriesOfRegions[k]];
                CBackgroundColorBin* bins = entry.Statistics.Bins();
                const auto add = [&](int32_t start, int32_t end) {
                    if (!hasChroma) {
                        const CGrayPixels pixels{luma};
                        AddRun(bins, start, end, pixels);
                    } else if (m_chromaHalved) {
                        const CHalvedChromaPixels pixels{luma, cb, cr, ranges, m_horizontalPhase};
                        AddRun(bins, start, end, pixels);
                    } else {
                        const CFullChromaPixels pixels{luma, cb, cr, ranges};
                        AddRun(bins, start, end, pixels);
                    }
                };
                for (const CRleStroke* s = regionLine; !IsRleTerminator(*s); ++s) {
                    row.ForEachRun(s->Start, s->End, entry.DarkBackground, add);
                }
            }
        }
    } while (iterator.Next());
}

void CBackgroundColorFinder::Find()
{
    CheckImages();
    m_width = m_luma->GetImageInfo()->GetWidth();
    DecideDarkBackgrounds();
    MeasureColors();
    m_results.SetSize(0);
    for (CEntry& entry : m_entries) {
        m_results.Add(entry.Statistics.Finish(m_dominantBinOnly));
    }
    m_bwImage = nullptr;
    m_luma = nullptr;
    m_cb = nullptr;
    m_cr = nullptr;
}

} // namespace Image
