// The fetchers of the fast Hough transform and of the fast binarizer.
#include <algorithm>
#include <bit>
#include <utility>
#include <vector>

#include "fetchers/darknessrows.h"
#include "fetchers/enhancementfetchers.h"
#include "fetchers/fetchersupport.h"
#include "kernels/binarizerrows.h"
#include "kernels/houghtransform.h"

namespace Transformers {

using Image::ICT_Gray;
using Image::ICT_RLE;

namespace {

// --- Fast Hough transform ----------------------------------------------------------------------

// The shift of the dyadic line of result row y of a source of n rows: the line from x at row 0 to
// x + y + 1 - n at row n passes row n - 1 at (y + 1 - n)(n - 1) / n, rounded half away from zero.
// Two rows near slopes of a half share a shift.
int32_t RowShift(int32_t n, int32_t y)
{
    // s is the line's slope in steps, from 1 - n for y = 0 to n for y = 2n - 1. For n = 4, rows 0
    // to 7 give the shifts -2, -2, -1, 0, 1, 2, 2, 3.
    const int64_t s = y + 1 - n;
    const int64_t twice = 2 * s * (n - 1);
    // Integer division truncates towards zero, so the negative case is rounded as a positive
    // number and then negated; this keeps the shifts of opposite slopes symmetric. With n = 4, s =
    // 2 gives twice = 12 and (12 + 4) / 8 = 2, and s = -2 gives -(16 / 8) = -2.
    return static_cast<int32_t>(twice >= 0 ? (twice + n) / (2 * int64_t{n}) : -((n - twice) / (2 * int64_t{n})));
}

// Every band reads every source line: a line of any shift crosses them all.
class CFastHoughFetcher final : public Image::IGrayImageFetcher {
public:
    CFastHoughFetcher(Vtrl::CPtr<Image::IImage> source, const CSourceShape& shape)
        : m_source(std::move(source)), m_shape(shape), m_transform(shape.width, shape.height)
    {
    }

    // The row asked for only selects a band. One pass of the transform sums the source along every
    // shift the band needs, then each band row is written as the mean of the sums at its shift.
    void FetchLines(int32_t y, Image::IGrayImageWriter& writer) override
    {
        const int32_t n = m_shape.height;
        Vtrl::CheckInternal(y >= 0 && y < 2 * n);
        const CBand band = BandOf(y, BandHeight(ICT_Gray, m_shape.width), 2 * n);
        // RowShift never decreases as y grows, so the band's first and last rows bound its shifts.
        // Rows 4 to 7 of n = 4 have the shifts 1, 2, 2, 3: first is 1 and count is 3 for four
        // rows.
        const int32_t first = RowShift(n, band.first);
        const int32_t count = RowShift(n, band.end - 1) - first + 1;
        const auto width = static_cast<size_t>(m_shape.width);
        // Resizing may move the block, so the row pointers are taken afterwards, and anew for each
        // band.
        m_sums.resize(static_cast<size_t>(count) * width);
        m_rows.resize(static_cast<size_t>(count));
        for (int32_t k = 0; k < count; ++k) {
            m_rows[static_cast<size_t>(k)] = m_sums.data() + static_cast<size_t>(k) * width;
        }
        {
            CDarknessLines lines(*m_source, m_shape);
            // The callback keeps a source row locked until the next one is requested, because the
            // transform reads through the returned pointer after the callback has ended. The lock
            // does not outlast the next request.
            int32_t held = -1;
            m_transform.Compute(
                first, count,
                [&](int32_t r) {
                    if (held >= 0) {
                        lines.Unlock(held);
                    }
                    held = r;
                    return lines.Lock(r);
                },
                m_rows.data());
        }
        // The mean over the n rows, rounded.
        const uint32_t half = static_cast<uint32_t>(n) / 2;
        // The shift divides by n only because n is a power of two, which CreateFastHoughFetcher
        // checks. For n = 4 a sum of 10 gives (10 + 2) >> 2 = 3, so 2.5 rounds up.
        const int32_t shift = std::countr_zero(static_cast<uint32_t>(n));
        for (int32_t y0 = band.first; y0 < band.end; ++y0) {
            const uint32_t* sums = m_rows[static_cast<size_t>(RowShift(n, y0) - first)];
            uint8_t* out = writer.LockLine(y0);
            for (size_t x = 0; x < width; ++x) {
                out[x] = static_cast<uint8_t>((sums[x] + half) >> shift);
            }
            writer.UnlockLine(y0);
        }
    }

private:
    Vtrl::CPtr<Image::IImage> m_source;
    CSourceShape m_shape;
    // Kept between bands for its buffers.
    CFastHoughTransform m_transform;
    // These buffers are rewritten by each FetchLines call, so calls on one fetcher must not
    // overlap.
    std::vector<uint32_t> m_sums;
    std::vector<uint32_t*> m_rows;
};

// --- Fast binarizer: the nodes -----------------------------------------------------------------------

class CBinarizerNodesFetcher final : public Image::IGrayImageFetcher {
public:
    // Cell rows kept at once: a node row's window (8) and the one leaving it.
    static constexpr int32_t Ring = 16;

    CBinarizerNodesFetcher(Vtrl::CPtr<Image::IImage> source, const CSourceShape& shape)
        : m_source(std::move(source)), m_shape(shape), m_width(BinarizerNodeCount(shape.width)),
          m_height(BinarizerNodeCount(shape.height)), m_builder(shape.width), m_ring(Ring)
    {
    }

    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }

    // Node rows are produced a band at a time, from cell rows built on demand out of the source
    // lines and held in the ring.
    void FetchLines(int32_t y, Image::IGrayImageWriter& writer) override
    {
        Vtrl::CheckInternal(y >= 0 && y < m_height);
        const CBand band = BandOf(y, BandHeight(ICT_Gray, m_width), m_height);
        const int32_t cellRows = BinarizerCellCount(m_shape.height);
        const int32_t half = BinarizerWindowCells / 2;
        CDarknessLines lines(*m_source, m_shape);
        // Cell rows are made in order as the window reaches them; `made` is the next one.
        int32_t made = std::max(0, band.first - half);
        // Returns cell row c, first building every row up to it. The reference points into the
        // ring, so its contents last only until the row 16 places further on is built.
        const auto cellRow = [&](int32_t c) -> const CCellRow& {
            while (made <= c) {
                m_builder.Clear();
                const int32_t top = made * BinarizerCell;
                // The last cell row may hold fewer lines than a full cell, so the loop stops at
                // the image's height.
                for (int32_t t = top; t < std::min(m_shape.height, top + BinarizerCell); ++t) {
                    m_builder.AddLine(lines.Lock(t));
                    lines.Unlock(t);
                }
                m_builder.Finish(m_ring[static_cast<size_t>(made % Ring)]);
                ++made;
            }
            // Row c is still present only if at most 16 rows have been made from it onwards. With
            // made = 16 row 0 is still in slot 0; with made = 17 row 16 has replaced it. A
            // negative c skips the loop and stops here, before it can index the ring.
            Vtrl::CheckInternal(c >= 0 && c < cellRows && made - c <= Ring);
            return m_ring[static_cast<size_t>(c % Ring)];
        };
        CNodeThresholds thresholds(m_shape.width, m_shape.height);
        for (int32_t j = band.first; j < band.end; ++j) {
            uint8_t* out = writer.LockLine(j);
            // Next takes no row number and continues from the state of the previous call, so a
            // band begins with Start and its rows must follow in increasing order.
            if (j == band.first) {
                thresholds.Start(j, cellRow, out);
            } else {
                thresholds.Next(cellRow, out);
            }
            writer.UnlockLine(j);
        }
    }

private:
    Vtrl::CPtr<Image::IImage> m_source;
    CSourceShape m_shape;
    int32_t m_width;
    int32_t m_height;
    // Kept between bands for their buffers.
    CCellRowBuilder m_builder;
    std::vector<CCellRow> m_ring;
};

// --- Fast binarizer: the result ----------------------------------------------------------------------

class CFastBinarizerFetcher final : public Image::IRLEImageFetcher {
public:
    CFastBinarizerFetcher(Vtrl::CPtr<Image::IImage> source, const CSourceShape& shape, Vtrl::CPtr<Image::IImage> nodes)
        : m_source(std::move(source)), m_shape(shape), m_nodes(std::move(nodes))
    {
        const CSourceShape nodeShape = GetSourceShape(m_nodes);
        // FetchLines indexes the node rows without further checks, so a node image of another type
        // or size is refused here.
        Vtrl::CheckInternal(nodeShape.colorType == ICT_Gray && nodeShape.width == BinarizerNodeCount(shape.width) &&
                            nodeShape.height == BinarizerNodeCount(shape.height));
    }

    void FetchLines(int32_t y, Image::IRLEImageWriter& writer) override
    {
        Vtrl::CheckInternal(y >= 0 && y < m_shape.height);
        const int32_t width = m_shape.width;
        const CBand band = BandOf(y, BandHeight(ICT_RLE, width), m_shape.height);
        // The node rows around the band's lines, spread over the width.
        const int32_t firstNode = band.first / BinarizerCell;
        // A line lies between the node row at its cell's top and the following one, hence one more
        // row than the cells touched. A band inside a single cell gives 0 + 2 = 2 rows.
        const int32_t nodeRows = (band.end - 1) / BinarizerCell + 2 - firstNode;
        const auto w = static_cast<size_t>(width);
        m_spread.resize(static_cast<size_t>(nodeRows) * w);
        {
            CLineLocks<Image::IGrayImageReader> nodes(*m_nodes);
            for (int32_t j = 0; j < nodeRows; ++j) {
                SpreadNodeRow(nodes.Lock(firstNode + j), width, m_spread.data() + static_cast<size_t>(j) * w);
                nodes.Unlock(firstNode + j);
            }
        }
        m_mask.resize(w);
        CDarknessLines lines(*m_source, m_shape);
        for (int32_t t = band.first; t < band.end; ++t) {
            // j is the node row above the line and j + 1 the one below; t % BinarizerCell tells
            // how far the line lies between them. For the band's last line j + 1 is nodeRows - 1,
            // the last row spread.
            const auto j = static_cast<size_t>(t / BinarizerCell - firstNode);
            const uint8_t* line = lines.Lock(t);
            WriteLine<Image::IRLEImageFetcher>(writer, t, [&](Image::CRleStroke* room) {
                return BinarizeLine(line, m_spread.data() + j * w, m_spread.data() + (j + 1) * w, t % BinarizerCell,
                                    width, m_mask.data(), room);
            });
            lines.Unlock(t);
        }
    }

private:
    Vtrl::CPtr<Image::IImage> m_source;
    CSourceShape m_shape;
    Vtrl::CPtr<Image::IImage> m_nodes;
    // Work rows, kept between bands.
    std::vector<uint16_t> m_spread;
    std::vector<uint8_t> m_mask;
};

} // namespace

CAnyFetcher CreateFastHoughFetcher(const Vtrl::CPtr<Image::IImage>& source)
{
    const CSourceShape shape = GetSourceShape(source);
    // A height of zero fails too, having no bit set. At the limit of 16384 rows, a sum of bytes
    // reaches at most 16384 * 255 = 4177920, well within 32 bits.
    Vtrl::CheckInternal(std::has_single_bit(static_cast<uint32_t>(shape.height)) && shape.height <= (1 << 14));
    return WrapFetcher<Image::IGrayImageFetcher>(
        Vtrl::CPtr<Image::IGrayImageFetcher>(new CFastHoughFetcher(source, shape)), shape.width, 2 * shape.height);
}

CAnyFetcher CreateBinarizerNodesFetcher(const Vtrl::CPtr<Image::IImage>& source)
{
    const CSourceShape shape = GetSourceShape(source);
    // The pointer has no owner until the return statement, so nothing that may throw belongs in
    // between.
    auto* fetcher = new CBinarizerNodesFetcher(source, shape);
    const int32_t width = fetcher->Width();
    const int32_t height = fetcher->Height();
    return WrapFetcher<Image::IGrayImageFetcher>(Vtrl::CPtr<Image::IGrayImageFetcher>(fetcher), width, height);
}

CAnyFetcher CreateFastBinarizerFetcher(const Vtrl::CPtr<Image::IImage>& source, const Vtrl::CPtr<Image::IImage>& nodes)
{
    const CSourceShape shape = GetSourceShape(source);
    // The result is stored as strokes, so the width must not exceed what a stroke line can hold.
    Vtrl::CheckInternal(shape.colorType != ICT_RLE && shape.width <= RleMaxWidth);
    return WrapFetcher<Image::IRLEImageFetcher>(
        Vtrl::CPtr<Image::IRLEImageFetcher>(new CFastBinarizerFetcher(source, shape, nodes)), shape.width,
        shape.height);
}

} // namespace Transformers
