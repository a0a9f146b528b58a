/*
 * Every blob's pixels are sorted into black and white by intersecting the blob's strokes with the
 * page's strokes, row by row, for all blobs in a single downward sweep. The constructor clips the
 * blobs to the page and notes their top and bottom rows. Measure visits them in order of top,
 * keeps a list of those covering the current row and adds to their counts or histograms, and
 * Finish turns these into a colour once a blob's rows are over. Histogram pairs come from a pool,
 * so a finished blob's pair serves a later one. A finder can measure only once.
 */
#include "quality/blobcolorsfinder.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "Image/imagereaders.h"
#include "Image/rlestroke.h"
#include "Vtrl/errors.h"

namespace Image {

namespace {

// A peak must keep nine tenths of itself above 10, that is hold at least 12 pixels.
constexpr int64_t MinPeakTenths = 10;

// One locked line of a reader, given back when the guard goes.
template <class Reader> class CBlobLineLock {
public:
    // The line is locked last, because members are initialised in the order of their declaration.
    // If LockLine throws, the destructor does not run and nothing is unlocked.
    CBlobLineLock(Reader& reader, int32_t y) : m_reader(reader), m_y(y), m_line(reader.LockLine(y)) {}
    ~CBlobLineLock() { m_reader.UnlockLine(m_y); }
    // A copy would give the same line back twice.
    CBlobLineLock(const CBlobLineLock&) = delete;
    CBlobLineLock& operator=(const CBlobLineLock&) = delete;
    auto Line() const { return m_line; }

private:
    Reader& m_reader;
    int32_t m_y;
    // The type is whatever the reader's LockLine returns, so one guard serves both the stroke
    // reader and the gray reader.
    decltype(std::declval<Reader&>().LockLine(0)) m_line;
};

// The black strokes of one page row, searched by position so that a blob's few strokes never walk
// the whole row.
struct CBlobPageRow {
    const CRleStroke* Strokes;
    const CRleStroke* End;

    // The terminator is looked for once per row; After can then search by halving for each blob
    // stroke.
    explicit CBlobPageRow(const CRleStroke* line) : Strokes(line), End(line)
    {
        while (!IsRleTerminator(*End)) {
            ++End;
        }
    }

    // The first stroke that ends after `x`.
    const CRleStroke* After(int32_t x) const
    {
        // The search needs strokes in ascending order of their ends. With strokes [2, 5) and [8,
        // 12), After(4) gives the first and After(5) the second; After(12) gives End.
        return std::partition_point(Strokes, End, [x](const CRleStroke& s) { return s.End <= x; });
    }
};

} // namespace

CBlobColorsFinder::CBlobColorsFinder(const Vtrl::CPtr<IImage>& grayImage, const Vtrl::CPtr<IImage>& bwImage,
                                     const Vtrl::CObjectArray<IRegion>& blobs)
    : m_grayImage(grayImage), m_bwImage(bwImage)
{
    Vtrl::CheckInternal(!bwImage.IsNull() && bwImage->GetColorType() == ICT_RLE);
    const Vtrl::CPtr<IImageInfo> info = bwImage->GetImageInfo();
    m_width = info->GetWidth();
    m_height = info->GetHeight();
    if (!grayImage.IsNull()) {
        // The gray rows are read at the page's columns.
        Vtrl::CheckInternal(grayImage->GetColorType() == ICT_Gray);
        const Vtrl::CPtr<IImageInfo> grayInfo = grayImage->GetImageInfo();
        Vtrl::CheckInternal(grayInfo->GetWidth() == m_width && grayInfo->GetHeight() == m_height);
    }
    const Vtrl::CRect page(0, 0, m_width, m_height);
    // The blobs below hold plain pointers, so this array keeps the regions alive for them.
    m_given = blobs;
    m_blobs.SetSize(blobs.GetSize());
    for (int32_t i = 0; i < blobs.GetSize(); ++i) {
        Vtrl::CheckInternal(!blobs[i].IsNull());
        IRegion* region = blobs[i].Get();
        if (region->IsEmpty()) {
            // The entry keeps its null Region, so the sweep passes it over, but it still gets a
            // colour at the end.
            continue;
        }
        Vtrl::CRect bounds = region->GetBoundingRect();
        if (bounds.left < 0 || bounds.top < 0 || bounds.right > m_width || bounds.bottom > m_height) {
            // The pixels outside the page are neither black nor white: measure the part inside.
            const Vtrl::CPtr<IRegion> inside = region->Duplicate();
            // The copy is cut, so the caller's region keeps its shape.
            inside->IntersectRect(page);
            if (inside->IsEmpty()) {
                continue;
            }
            // This reference keeps the copy alive after `inside` goes out of scope; only a plain
            // pointer is stored in the blob.
            m_clipped.Add(inside);
            region = inside.Get();
            // The bounds are taken again after the cut, since Measure locks rows from Top on and a
            // top of -5 is no row of the page.
            bounds = region->GetBoundingRect();
        }
        CBlob& blob = m_blobs[i];
        blob.Region = region;
        blob.Top = bounds.top;
        blob.Bottom = bounds.bottom;
    }
}

CColorDescription CBlobColorsFinder::ColorOfHistogram(const int64_t* histogram)
{
    int32_t peak = 0;
    int64_t peakCount = 0;
    for (int32_t i = 0; i < HistogramBins; ++i) {
        // The strict comparison keeps the lowest of equal bins. An empty histogram leaves a peak
        // count of 0 and fails the minimum below.
        if (histogram[i] > peakCount) {
            peak = i;
            peakCount = histogram[i];
        }
    }
    // The division rounds down: 11 pixels give 9 and are refused, 12 give 10 and pass. With a peak
    // of 100, a distant bin of 90 is tolerated and one of 91 is not.
    const int64_t close = peakCount * 9 / 10;
    if (close < MinPeakTenths) {
        return NoColorDescription;
    }
    // One clear mode: only the peak's two neighbours may come close to it.
    for (int32_t i = 0; i < HistogramBins; ++i) {
        if ((i < peak - 1 || i > peak + 1) && histogram[i] > close) {
            return NoColorDescription;
        }
    }
    // Bin 32 gives 127 and bin 63 gives 251, so the value fits a byte.
    return ColorDescriptionFromDarkness(static_cast<uint8_t>(peak * 255 / HistogramBins));
}

void CBlobColorsFinder::FindWithoutImage(Vtrl::CArray<CColorDescription>& colors)
{
    Measure(false, colors);
}

void CBlobColorsFinder::FindWithImage(Vtrl::CArray<CColorDescription>& colors)
{
    Vtrl::CheckInternal(!m_grayImage.IsNull());
    Measure(true, colors);
}

void CBlobColorsFinder::Finish(CBlob& blob, bool withGray)
{
    if (!withGray) {
        // A tie is black.
        blob.Color = blob.WhitePixels > blob.BlackPixels ? WhiteColorDescription : BlackColorDescription;
        return;
    }
    if (blob.Histograms < 0) {
        // Never active: nothing of it is inside the page.
        blob.Color = NoColorDescription;
        return;
    }
    // Pair 3 starts at entry 384, its white half at 448. The index is widened first so that the
    // product is formed in 64 bits.
    const int64_t* pair = m_histograms.GetPtr() + int64_t{blob.Histograms} * 2 * HistogramBins;
    const int64_t* majority = blob.BlackPixels >= blob.WhitePixels ? pair : pair + HistogramBins;
    blob.Color = ColorOfHistogram(majority);
    // The counts stay in the returned pair; Measure clears it when the next blob takes it.
    m_freeHistograms.Add(blob.Histograms);
    blob.Histograms = -1;
}

void CBlobColorsFinder::Measure(bool withGray, Vtrl::CArray<CColorDescription>& colors)
{
    Vtrl::CheckInternal(!m_done);
    // Counts accumulate in the blobs themselves, so a second sweep would add to the first one's.
    m_done = true;
    const int32_t count = m_blobs.GetSize();
    // The blobs by their tops; equal tops in blob order, so the order of the visits is defined.
    Vtrl::CArray<int32_t> order;
    for (int32_t i = 0; i < count; ++i) {
        if (m_blobs[i].Region != nullptr) {
            order.Add(i);
        }
    }
    std::stable_sort(order.begin(), order.end(),
                     [this](int32_t a, int32_t b) { return m_blobs[a].Top < m_blobs[b].Top; });

    const Vtrl::CPtr<IRLEImageReader> bwReader = CreateRLEImageReader(m_bwImage);
    Vtrl::CPtr<IGrayImageReader> grayReader;
    if (withGray) {
        grayReader = CreateGrayImageReader(m_grayImage);
    }
    Vtrl::CArray<int32_t> active;
    int32_t next = 0;
    // With no blob to visit, the sweep starts at the bottom and the loop is skipped.
    int32_t y = order.IsEmpty() ? m_height : m_blobs[order[0]].Top;
    while (y < m_height) {
        // Blobs ending here leave (the others keep their order); blobs starting here join.
        int32_t kept = 0;
        // The list is compacted in place; `kept` never passes `k`, so no unread entry is
        // overwritten. Leaving comes before joining, so that a pair freed on this row can be taken
        // on it.
        for (int32_t k = 0; k < active.GetSize(); ++k) {
            CBlob& blob = m_blobs[active[k]];
            if (blob.Bottom <= y) {
                Finish(blob, withGray);
            } else {
                active[kept++] = active[k];
            }
        }
        active.SetSize(kept);
        for (; next < order.GetSize() && m_blobs[order[next]].Top <= y; ++next) {
            CBlob& blob = m_blobs[order[next]];
            if (withGray) {
                // The pool grows only when no pair is free: 256 entries make the new pair number
                // 2. Growing may move the buffer, so blobs store a pair's number, not its address.
                if (m_freeHistograms.IsEmpty()) {
                    m_freeHistograms.Add(static_cast<int32_t>(m_histograms.GetSize() / (2 * HistogramBins)));
                    m_histograms.SetSize(m_histograms.GetSize() + 2 * HistogramBins);
                }
                blob.Histograms = m_freeHistograms[m_freeHistograms.GetSize() - 1];
                m_freeHistograms.SetSize(m_freeHistograms.GetSize() - 1);
                int64_t* pair = m_histograms.GetPtr() + int64_t{blob.Histograms} * 2 * HistogramBins;
                std::fill(pair, pair + 2 * HistogramBins, 0);
            }
            active.Add(order[next]);
        }
        if (active.IsEmpty()) {
            // Rows no blob covers are never read.
            if (next == order.GetSize()) {
                break;
            }
            // All tops up to `y` have joined already, so this one lies further down and the sweep
            // advances.
            y = m_blobs[order[next]].Top;
            continue;
        }

        const CBlobLineLock<IRLEImageReader> bwLine(*bwReader, y);
        const CBlobPageRow row(bwLine.Line());
        const CGrayColor* gray = nullptr;
        std::optional<CBlobLineLock<IGrayImageReader>> grayLine;
        if (withGray) {
            grayLine.emplace(*grayReader, y);
            gray = grayLine->Line();
        }
        for (const int32_t index : active) {
            CBlob& blob = m_blobs[index];
            // These addresses hold for the whole row, as the pool grows only before the rows are
            // locked.
            int64_t* black = withGray ? m_histograms.GetPtr() + int64_t{blob.Histograms} * 2 * HistogramBins : nullptr;
            int64_t* white = withGray ? black + HistogramBins : nullptr;
            const auto addWhite = [&](int32_t a, int32_t b) {
                blob.WhitePixels += b - a;
                if (withGray) {
                    for (int32_t x = a; x < b; ++x) {
                        ++white[gray[x] >> 2];
                    }
                }
            };
            for (const CRleStroke* s = blob.Region->GetRleLine(y); !IsRleTerminator(*s); ++s) {
                // The blob's stroke, black where the page's strokes cover it and white between.
                const int32_t start = s->Start;
                const int32_t end = s->End;
                int32_t cursor = start;
                // A blob stroke [10, 30) over page strokes [5, 12) and [20, 25) gives black 10 to
                // 12 and 20 to 25, white 12 to 20 and 25 to 30: 7 black pixels and 13 white.
                for (const CRleStroke* p = row.After(start); p != row.End && p->Start < end; ++p) {
                    const int32_t a = std::max<int32_t>(p->Start, start);
                    const int32_t b = std::min<int32_t>(p->End, end);
                    if (a > cursor) {
                        addWhite(cursor, a);
                    }
                    blob.BlackPixels += b - a;
                    if (withGray) {
                        for (int32_t x = a; x < b; ++x) {
                            ++black[gray[x] >> 2];
                        }
                    }
                    cursor = b;
                }
                // The rest after the last page stroke is white; when no page stroke meets the
                // blob's, that is all of it.
                if (cursor < end) {
                    addWhite(cursor, end);
                }
            }
        }
        ++y;
    }
    // Blobs that reach the page's last row are still active when the loop ends.
    for (const int32_t index : active) {
        Finish(m_blobs[index], withGray);
    }
    // Blobs never active: nothing of them inside the page.
    for (int32_t i = 0; i < count; ++i) {
        if (m_blobs[i].Region == nullptr) {
            Finish(m_blobs[i], withGray);
        }
    }
    m_histograms.FreeBuffer();
    m_freeHistograms.FreeBuffer();
    for (int32_t i = 0; i < count; ++i) {
        // Every given blob adds one entry, measured or not, so the entries appended match the
        // blobs by position.
        colors.Add(m_blobs[i].Color);
    }
}

} // namespace Image
