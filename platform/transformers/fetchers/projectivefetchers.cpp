// The projective fetcher: per band, the source rows it reaches locked once, then each output row
// from its sample positions.
#include "fetchers/projectivefetchers.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "fetchers/fetchersupport.h"
#include "kernels/bands.h"
#include "kernels/pixelrows.h"

namespace Transformers {

namespace {

using Image::CGrayColor;
using Image::CRGBColor;

// One class for the three kinds: `Traits::ColorType` picks the branches at compile time, so just
// the kernel calls matching the kind are instantiated. A request for one line writes the whole
// band around it, so that the source rows are locked once for many lines.
template <class Fetcher> class CProjectiveFetcher final : public Fetcher {
public:
    using Traits = Image::ImageKindTraits<Image::FetcherColorType<Fetcher>>;
    using Writer = typename Traits::Writer;

    // The fill is turned into the three pixel forms up front, though one object uses just the form
    // of its own kind. Black and white goes by `IsLight` and not by the darkness: 0 is white and
    // 255 black, as in the dense rows.
    CProjectiveFetcher(Vtrl::CPtr<Image::IImage> source, const CSourceShape& shape, const CProjectiveSampling& sampling,
                       const Image::CColorDescription& fill)
        : m_source(std::move(source)), m_shape(shape), m_sampling(sampling),
          m_gray(fill.Darkness), m_rgb{fill.Blue, fill.Green, fill.Red},
          m_bw(fill.IsLight != 0 ? uint8_t{0} : uint8_t{255})
    {
    }

    void FetchLines(int32_t y, Writer& writer) override
    {
        const int32_t width = m_sampling.OutputWidth();
        const int32_t height = m_sampling.OutputHeight();
        Vtrl::CheckInternal(y >= 0 && y < height);
        const CBand band = BandOf(y, BandHeight(Traits::ColorType, width), height);
        int32_t lo = 0;
        // An empty range until `SourceRows` sets it.
        int32_t hi = -1;
        // False means the band falls wholly outside the source, so its lines are pure fill and the
        // source is not locked at all.
        if (!m_sampling.SourceRows(band.first, band.end, lo, hi)) {
            for (int32_t t = band.first; t < band.end; ++t) {
                FillLine(writer, t);
            }
            return;
        }
        // Must stay alive until the last line of the band is written, since the row tables filled
        // below point into it.
        const CDenseRows rows(*m_source, m_shape, lo, hi);
        // Only the rows of the band are set; the sampling never reaches the others.
        m_rows.assign(static_cast<size_t>(m_shape.height), nullptr);
        // The tables are indexed by source row number, not by distance from `lo`, because the
        // sample positions refer to the whole image. With height 1000 and rows 200 to 220, 21
        // entries are set and 979 stay null.
        for (int32_t j = lo; j <= hi; ++j) {
            m_rows[static_cast<size_t>(j)] = rows.Row(j);
        }
        // The colour kernel wants typed pixel pointers, so the same rows are entered in a second
        // table. The cast relies on a colour pixel being three bytes without padding.
        if constexpr (Traits::ColorType == Image::ICT_RGB) {
            m_rgbRows.assign(static_cast<size_t>(m_shape.height), nullptr);
            for (int32_t j = lo; j <= hi; ++j) {
                m_rgbRows[static_cast<size_t>(j)] = reinterpret_cast<const CRGBColor*>(rows.Row(j));
            }
        }
        m_xs.resize(static_cast<size_t>(width));
        m_ys.resize(static_cast<size_t>(width));
        for (int32_t t = band.first; t < band.end; ++t) {
            // Gives one position per output pixel of row t; the buffers are overwritten for the
            // next row.
            m_sampling.RowPositions(t, m_xs.data(), m_ys.data());
            if constexpr (Traits::ColorType == Image::ICT_Gray) {
                WriteLine<Fetcher>(writer, t, [&](CGrayColor* out) {
                    ProjectGrayRow(m_rows.data(), m_shape.width, m_shape.height, m_gray, m_xs.data(), m_ys.data(),
                                   width, out);
                });
            } else if constexpr (Traits::ColorType == Image::ICT_RGB) {
                WriteLine<Fetcher>(writer, t, [&](CRGBColor* out) {
                    ProjectRGBRow(m_rgbRows.data(), m_shape.width, m_shape.height, m_rgb, m_xs.data(), m_ys.data(),
                                  width, out);
                });
            } else {
                // Black-and-white output is first made as a row of bytes, 0 or 255, because
                // strokes can't be written by pixel lookup. The threshold 127 then parts the two
                // values cleanly, and the lambda returns the end of the strokes.
                m_dense.resize(static_cast<size_t>(width));
                ProjectNearestRow(m_rows.data(), m_shape.width, m_shape.height, m_bw, m_xs.data(), m_ys.data(), width,
                                  m_dense.data());
                WriteLine<Fetcher>(writer, t, [&](Image::CRleStroke* room) {
                    return ThresholdGrayRow(m_dense.data(), width, 127, room);
                });
            }
        }
    }

private:
    // Writes a line that no source pixel reaches.
    void FillLine(Writer& writer, int32_t t)
    {
        const int32_t width = m_sampling.OutputWidth();
        if constexpr (Traits::ColorType == Image::ICT_Gray) {
            WriteLine<Fetcher>(writer, t, [&](CGrayColor* out) { std::fill_n(out, width, m_gray); });
        } else if constexpr (Traits::ColorType == Image::ICT_RGB) {
            WriteLine<Fetcher>(writer, t, [&](CRGBColor* out) { std::fill_n(out, width, m_rgb); });
        } else {
            // A uniform byte row goes through the same threshold as sampled lines, so a filled
            // line gets its strokes from the same routine: 0 makes it white, 255 black.
            m_dense.assign(static_cast<size_t>(width), m_bw);
            WriteLine<Fetcher>(
                writer, t, [&](Image::CRleStroke* room) { return ThresholdGrayRow(m_dense.data(), width, 127, room); });
        }
    }

    Vtrl::CPtr<Image::IImage> m_source;
    CSourceShape m_shape;
    CProjectiveSampling m_sampling;
    CGrayColor m_gray;
    CRGBColor m_rgb;
    uint8_t m_bw;
    // Work buffers kept between bands.
    std::vector<const uint8_t*> m_rows;
    // Filled for colour images only. Like `m_rows`, it holds pointers that are stale once
    // `FetchLines` returns, so it is reassigned for each band that reads the source.
    std::vector<const CRGBColor*> m_rgbRows;
    std::vector<int32_t> m_xs;
    std::vector<int32_t> m_ys;
    // Used for black-and-white images only.
    std::vector<uint8_t> m_dense;
};

} // namespace

CAnyFetcher CreateProjectiveFetcher(const Vtrl::CPtr<Image::IImage>& source, const CProjectiveSampling& sampling,
                                    const Image::CColorDescription& fill)
{
    const CSourceShape shape = GetSourceShape(source);
    // The row tables and the limits given to the kernels come from the source, but the positions
    // come from the sampling. With differing sizes, positions could point past the tables.
    Vtrl::CheckInternal(shape.width == sampling.SourceWidth() && shape.height == sampling.SourceHeight());
    const int32_t width = sampling.OutputWidth();
    const int32_t height = sampling.OutputHeight();
    // The limit applies to the output width, which may be larger than the source's, and concerns
    // strokes alone.
    Vtrl::CheckInternal(shape.colorType != Image::ICT_RLE || width <= RleMaxWidth);
    switch (shape.colorType) {
    case Image::ICT_Gray:
        return WrapFetcher<Image::IGrayImageFetcher>(
            Vtrl::CPtr<Image::IGrayImageFetcher>(
                new CProjectiveFetcher<Image::IGrayImageFetcher>(source, shape, sampling, fill)),
            width, height);
    case Image::ICT_RGB:
        return WrapFetcher<Image::IRGBImageFetcher>(
            Vtrl::CPtr<Image::IRGBImageFetcher>(
                new CProjectiveFetcher<Image::IRGBImageFetcher>(source, shape, sampling, fill)),
            width, height);
    case Image::ICT_RLE:
        return WrapFetcher<Image::IRLEImageFetcher>(
            Vtrl::CPtr<Image::IRLEImageFetcher>(
                new CProjectiveFetcher<Image::IRLEImageFetcher>(source, shape, sampling, fill)),
            width, height);
    }
    Vtrl::InternalError();
}

} // namespace Transformers
