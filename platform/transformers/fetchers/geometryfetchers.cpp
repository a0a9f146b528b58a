// The fetchers whose result lines need several source lines: transposition, box averaging,
// halving and doubling.
#include <algorithm>
#include <utility>
#include <vector>

#include "fetchers/fetchers.h"
#include "fetchers/fetchersupport.h"
#include "kernels/resample.h"
#include "kernels/rlerows.h"
#include "kernels/transpose.h"

namespace Transformers {

using Image::CGrayColor;
using Image::CRGBColor;
using Image::CRleStroke;
using Image::IGrayImageFetcher;
using Image::IRGBImageFetcher;
using Image::IRLEImageFetcher;

namespace {

// Source lines locked at once by the transpositions.
constexpr int32_t TransposeGroup = 256;

// --- Transposition -------------------------------------------------------------------------------

template <class Fetcher> class CTranspositionFetcher final : public Fetcher {
public:
    using Traits = Image::ImageKindTraits<Image::FetcherColorType<Fetcher>>;
    using Pixel = typename Traits::Item;

    // The result is source height wide and source width high.
    CTranspositionFetcher(Vtrl::CPtr<Image::IImage> source, const CSourceShape& shape)
        : m_source(std::move(source)), m_shape(shape)
    {
    }

    // Result line y is source column y, so each band reads the whole source. The band's result
    // lines stay locked together while the source goes by in groups of TransposeGroup lines: a
    // source 600 lines high passes as 256, 256 and 88.
    void FetchLines(int32_t y, typename Traits::Writer& writer) override
    {
        const int32_t height = m_shape.width;
        Vtrl::CheckInternal(y >= 0 && y < height);
        // A result line is m_shape.height pixels wide, hence that argument for the band height.
        const CBand band = BandOf(y, TransposeBandHeight(Traits::ColorType, m_shape.height), height);
        const int32_t count = band.end - band.first;
        std::vector<Pixel*> out(static_cast<size_t>(count));
        for (int32_t j = 0; j < count; ++j) {
            out[static_cast<size_t>(j)] = writer.LockLine(band.first + j);
        }
        {
            CLineLocks<typename Traits::Reader> lines(*m_source);
            std::vector<const Pixel*> in(TransposeGroup);
            for (int32_t i0 = 0; i0 < m_shape.height; i0 += TransposeGroup) {
                const int32_t rows = std::min(TransposeGroup, m_shape.height - i0);
                for (int32_t i = 0; i < rows; ++i) {
                    in[static_cast<size_t>(i)] = lines.Lock(i0 + i);
                }
                if constexpr (Traits::ColorType == Image::ICT_Gray) {
                    // Source line i0 + i fills column i0 + i of the output lines. With band.first
                    // 64, source pixel (70, 300) comes in the second group as in[44] and lands in
                    // out[6] at column 300.
                    TransposeGrayBlock(in.data(), rows, band.first, count, out.data(), i0);
                } else {
                    TransposeRGBBlock(in.data(), rows, band.first, count, out.data(), i0);
                }
                // Giving the group back here keeps at most TransposeGroup source lines locked,
                // whatever the source height.
                lines.UnlockAll();
            }
        }
        for (int32_t j = 0; j < count; ++j) {
            writer.UnlockLine(band.first + j);
        }
    }

private:
    Vtrl::CPtr<Image::IImage> m_source;
    CSourceShape m_shape;
};

// Black and white transposition: m_builder collects the band's columns while the source lines go
// by from top to bottom, one locked at a time. The builder is state shared between calls, so two
// FetchLines calls must not overlap.
class CRleTranspositionFetcher final : public IRLEImageFetcher {
public:
    CRleTranspositionFetcher(Vtrl::CPtr<Image::IImage> source, const CSourceShape& shape)
        : m_source(std::move(source)), m_shape(shape)
    {
    }

    void FetchLines(int32_t y, Image::IRLEImageWriter& writer) override
    {
        const int32_t height = m_shape.width;
        Vtrl::CheckInternal(y >= 0 && y < height);
        const CBand band = BandOf(y, RleTransposeBandHeight(m_shape.height), height);
        const int32_t count = band.end - band.first;
        // The builder is driven in a fixed order: Begin for this band's source columns, AddLine
        // for each source line from the top, Finish, and then GetLine and GetWords, whose index
        // counts from the band's first line.
        m_builder.Begin(band.first, count, m_shape.height);
        {
            CLineLocks<Image::IRLEImageReader> lines(*m_source);
            for (int32_t i = 0; i < m_shape.height; ++i) {
                // The line is unlocked straight after, so AddLine must take what it needs from it
                // before returning.
                m_builder.AddLine(lines.Lock(i));
                lines.Unlock(i);
            }
        }
        m_builder.Finish();
        for (int32_t j = 0; j < count; ++j) {
            WriteRleWords(writer, band.first + j, m_builder.GetLine(j), m_builder.GetWords(j));
        }
    }

private:
    Vtrl::CPtr<Image::IImage> m_source;
    CSourceShape m_shape;
    // Kept between bands for its buffers.
    CRleColumnBuilder m_builder;
};

// --- Fetchers over dense rows (averaging, halving, doubling) -----------------------------------------

// Writes result line t of a dense fetcher: gray and colour rows are computed in place; black and
// white ones into a dense row of 0 .. 255 bytes, then made black where they are above 127.
template <class Fetcher, class Compute>
void WriteDenseLine(typename Image::ImageKindTraits<Image::FetcherColorType<Fetcher>>::Writer& writer, int32_t t,
                    int32_t width, std::vector<uint8_t>& dense, Compute&& compute)
{
    // Black and white pixels are averaged as bytes 0 and 255, so the threshold gives the majority:
    // in a 3 x 3 window five black pixels average about 142 and give black, four about 113 and
    // give white.
    if constexpr (Image::ImageKindTraits<Image::FetcherColorType<Fetcher>>::ColorType == Image::ICT_RLE) {
        // The caller passes the same vector for each line of a band, so lines after the first
        // reuse its memory.
        dense.resize(static_cast<size_t>(width));
        compute(dense.data());
        WriteLine<Fetcher>(writer, t,
                           [&](CRleStroke* room) { return ThresholdGrayRow(dense.data(), width, 127, room); });
    } else {
        WriteLine<Fetcher>(writer, t, [&](auto* out) { compute(reinterpret_cast<uint8_t*>(out)); });
    }
}

// The result lines of a band from dense rows of the source lines they need. The kernel gives the
// result size, the source lines a band needs (SourceRange(first, end, lo, hi)) and each result
// line (Line(rows, t, out) with out a dense row of the result's pixel bytes).
template <class Fetcher, class Kernel> class CDenseFetcher final : public Fetcher {
public:
    using Writer = typename Image::ImageKindTraits<Image::FetcherColorType<Fetcher>>::Writer;

    CDenseFetcher(Vtrl::CPtr<Image::IImage> source, const CSourceShape& shape, int32_t width, int32_t height,
                  Kernel kernel)
        : m_source(std::move(source)), m_shape(shape), m_width(width), m_height(height), m_kernel(std::move(kernel))
    {
    }

    // Runs the kernel in a fixed order: SourceRange, the dense rows, BeginBand, then Line for each
    // t ascending. Averaging depends on it, since its window is carried from line to line. Line
    // changes the kernel, which is a member, so calls must not overlap.
    void FetchLines(int32_t y, Writer& writer) override
    {
        Vtrl::CheckInternal(y >= 0 && y < m_height);
        const CBand band = BandOf(
            y, BandHeight(Image::ImageKindTraits<Image::FetcherColorType<Fetcher>>::ColorType, m_width), m_height);
        int32_t lo = 0;
        int32_t hi = 0;
        m_kernel.SourceRange(band.first, band.end, lo, hi);
        // lo and hi may lie outside the image, since the constructor clamps them. A row that Line
        // asks for must fall within lo..hi: Row clamps to the image, not to the range held here.
        const CDenseRows rows(*m_source, m_shape, lo, hi);
        m_kernel.BeginBand(rows, band.first);
        std::vector<uint8_t> dense;
        for (int32_t t = band.first; t < band.end; ++t) {
            WriteDenseLine<Fetcher>(writer, t, m_width, dense, [&](uint8_t* out) { m_kernel.Line(rows, t, out); });
        }
    }

private:
    Vtrl::CPtr<Image::IImage> m_source;
    CSourceShape m_shape;
    int32_t m_width;
    int32_t m_height;
    Kernel m_kernel;
};

// Picks the fetcher kind by the source's colour type, so the result has the same type. The kernel
// knows that type only through the bytes per pixel its factory gave it.
template <class Kernel>
CAnyFetcher MakeDenseFetcher(const Vtrl::CPtr<Image::IImage>& source, const CSourceShape& shape, int32_t width,
                             int32_t height, Kernel kernel)
{
    switch (shape.colorType) {
    case Image::ICT_Gray:
        return WrapFetcher<IGrayImageFetcher>(
            Vtrl::CPtr<IGrayImageFetcher>(
                new CDenseFetcher<IGrayImageFetcher, Kernel>(source, shape, width, height, std::move(kernel))),
            width, height);
    case Image::ICT_RGB:
        return WrapFetcher<IRGBImageFetcher>(Vtrl::CPtr<IRGBImageFetcher>(new CDenseFetcher<IRGBImageFetcher, Kernel>(
                                                 source, shape, width, height, std::move(kernel))),
                                             width, height);
    case Image::ICT_RLE:
        return WrapFetcher<IRLEImageFetcher>(Vtrl::CPtr<IRLEImageFetcher>(new CDenseFetcher<IRLEImageFetcher, Kernel>(
                                                 source, shape, width, height, std::move(kernel))),
                                             width, height);
    }
    Vtrl::InternalError();
}

// Box averaging: a band slides the window down from its first line.
struct CAveraging {
    // Rows on each side of the centre one: size 5 gives 2, a window of rows t - 2 to t + 2.
    int32_t radius;
    CBoxAverager averager;

    void SourceRange(int32_t first, int32_t end, int32_t& lo, int32_t& hi) const
    {
        // Line slides the window past each line it makes, the band's last one included.
        lo = first - radius;
        hi = end + radius;
    }
    void BeginBand(const CDenseRows& rows, int32_t first)
    {
        // The averager still holds the window left by the band made before, which need not be the
        // one above, so the window is built anew. With first 0 and radius 1 it takes rows 0, 0 and
        // 1, the border row counted twice.
        averager.Clear();
        for (int32_t d = -radius; d <= radius; ++d) {
            averager.AddRow(rows.Row(first + d));
        }
    }
    // Lines come in order from the band's first one.
    void Line(const CDenseRows& rows, int32_t t, uint8_t* out)
    {
        // On entry the averager holds rows t - radius to t + radius; the two calls after this one
        // move the window on to line t + 1.
        averager.GetRow(out);
        averager.AddRow(rows.Row(t + radius + 1));
        averager.RemoveRow(rows.Row(t - radius));
    }
};

struct CHalving {
    int32_t sourceWidth;
    int32_t pixelBytes;
    int32_t resultWidth;
    bool smooth;
    std::vector<uint16_t> scratch;

    void SourceRange(int32_t first, int32_t end, int32_t& lo, int32_t& hi) const
    {
        lo = smooth ? 2 * first - 1 : 2 * first;
        hi = smooth ? 2 * (end - 1) + 2 : 2 * (end - 1) + 1;
    }
    void BeginBand(const CDenseRows&, int32_t) {}
    void Line(const CDenseRows& rows, int32_t t, uint8_t* out)
    {
        if (smooth) {
            const uint8_t* const four[4] = {rows.Row(2 * t - 1), rows.Row(2 * t), rows.Row(2 * t + 1),
                                            rows.Row(2 * t + 2)};
            // One 16-bit value per source byte; the size is the same for each line, so the buffer
            // is reused.
            scratch.resize(static_cast<size_t>(sourceWidth) * static_cast<size_t>(pixelBytes));
            HalveSmoothRows(four, sourceWidth, pixelBytes, resultWidth, scratch.data(), out);
        } else {
            // In a source one line high, row 1 is clamped to row 0, so the mean takes that line
            // twice.
            HalveBoxRows(rows.Row(2 * t), rows.Row(2 * t + 1), sourceWidth, pixelBytes, resultWidth, out);
        }
    }
};

struct CDoubling {
    int32_t sourceWidth;
    int32_t pixelBytes;
    std::vector<uint16_t> scratch;

    void SourceRange(int32_t first, int32_t end, int32_t& lo, int32_t& hi) const
    {
        lo = first / 2 - 1;
        hi = (end - 1) / 2 + 1;
    }
    void BeginBand(const CDenseRows&, int32_t) {}
    // Result line t lies in source line t / 2, in its upper half when t is even.
    void Line(const CDenseRows& rows, int32_t t, uint8_t* out)
    {
        const int32_t nearRow = t / 2;
        const int32_t farRow = t % 2 != 0 ? nearRow + 1 : nearRow - 1;
        scratch.resize(static_cast<size_t>(sourceWidth) * static_cast<size_t>(pixelBytes));
        DoubleRows(rows.Row(nearRow), rows.Row(farRow), sourceWidth, pixelBytes, scratch.data(), out);
    }
};

// Black and white doubling repeats runs and lines: no dense rows.
class CRleDoublingFetcher final : public IRLEImageFetcher {
public:
    CRleDoublingFetcher(Vtrl::CPtr<Image::IImage> source, const CSourceShape& shape)
        : m_source(std::move(source)), m_shape(shape)
    {
    }

    void FetchLines(int32_t y, Image::IRLEImageWriter& writer) override
    {
        const int32_t width = 2 * m_shape.width;
        const int32_t height = 2 * m_shape.height;
        Vtrl::CheckInternal(y >= 0 && y < height);
        const CBand band = BandOf(y, BandHeight(Image::ICT_RLE, width), height);
        CLineLocks<Image::IRLEImageReader> lines(*m_source);
        for (int32_t t = band.first; t < band.end; ++t) {
            const CRleStroke* line = lines.Lock(t / 2);
            WriteLine<IRLEImageFetcher>(writer, t, [&](CRleStroke* room) { return DoubleRleLine(line, room); });
            lines.Unlock(t / 2);
        }
    }

private:
    Vtrl::CPtr<Image::IImage> m_source;
    CSourceShape m_shape;
};

} // namespace

// GetSourceShape limits the width of a black and white source, but here the height becomes the
// width, so that case needs a check of its own.
CAnyFetcher CreateTranspositionFetcher(const Vtrl::CPtr<Image::IImage>& source)
{
    const CSourceShape shape = GetSourceShape(source);
    const int32_t width = shape.height;
    const int32_t height = shape.width;
    switch (shape.colorType) {
    case Image::ICT_Gray:
        return WrapFetcher<IGrayImageFetcher>(
            Vtrl::CPtr<IGrayImageFetcher>(new CTranspositionFetcher<IGrayImageFetcher>(source, shape)), width, height);
    case Image::ICT_RGB:
        return WrapFetcher<IRGBImageFetcher>(
            Vtrl::CPtr<IRGBImageFetcher>(new CTranspositionFetcher<IRGBImageFetcher>(source, shape)), width, height);
    case Image::ICT_RLE:
        // The result lines are source height wide.
        Vtrl::CheckInternal(shape.height <= RleMaxWidth);
        return WrapFetcher<IRLEImageFetcher>(Vtrl::CPtr<IRLEImageFetcher>(new CRleTranspositionFetcher(source, shape)),
                                             width, height);
    }
    // GetSourceShape has admitted only the three types handled above, so control does not get
    // here.
    Vtrl::InternalError();
}

CAnyFetcher CreateAveragingFetcher(const Vtrl::CPtr<Image::IImage>& source, int32_t size)
{
    const CSourceShape shape = GetSourceShape(source);
    // size must be odd: the kernel's window has 2 * (size / 2) + 1 rows, which equals the size
    // given to the averager only then.
    CAveraging kernel{size / 2, CBoxAverager(shape.width, PixelBytes(shape.colorType), size)};
    return MakeDenseFetcher(source, shape, shape.width, shape.height, std::move(kernel));
}

CAnyFetcher CreateHalvingFetcher(const Vtrl::CPtr<Image::IImage>& source, bool smooth)
{
    const CSourceShape shape = GetSourceShape(source);
    const int32_t width = std::max(1, shape.width / 2);
    const int32_t height = std::max(1, shape.height / 2);
    return MakeDenseFetcher(source, shape, width, height,
                            CHalving{shape.width, PixelBytes(shape.colorType), width, smooth, {}});
}

CAnyFetcher CreateDoublingFetcher(const Vtrl::CPtr<Image::IImage>& source)
{
    const CSourceShape shape = GetSourceShape(source);
    const int32_t width = 2 * shape.width;
    const int32_t height = 2 * shape.height;
    // Black and white doubling works on runs, and the doubled line must still fit the run-length
    // limit: a source 16383 wide gives 32766, the widest allowed.
    if (shape.colorType == Image::ICT_RLE) {
        Vtrl::CheckInternal(width <= RleMaxWidth);
        return WrapFetcher<IRLEImageFetcher>(Vtrl::CPtr<IRLEImageFetcher>(new CRleDoublingFetcher(source, shape)),
                                             width, height);
    }
    return MakeDenseFetcher(source, shape, width, height, CDoubling{shape.width, PixelBytes(shape.colorType), {}});
}

} // namespace Transformers
