// The tone fetchers: the auto-contrast stretch, the cell means of the local light, and the
// shadows and highlights correction that reads them.
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "fetchers/darknessrows.h"
#include "fetchers/enhancementfetchers.h"
#include "fetchers/fetchersupport.h"
#include "kernels/tonerows.h"

namespace Transformers {

using Image::ICT_Gray;
using Image::ICT_RGB;
using Image::ImageKindTraits;
using Image::TImageColorType;

namespace {

// --- Auto-contrast -----------------------------------------------------------------------------

class CAutoContrastFetcher final : public Image::IGrayImageFetcher {
public:
    CAutoContrastFetcher(Vtrl::CPtr<Image::IImage> source, const CSourceShape& shape, double lowClip, double highClip)
        : m_source(std::move(source)), m_shape(shape), m_lowClip(lowClip), m_highClip(highClip)
    {
    }

    // Any line of a band may be asked for: y selects the band holding it, and the whole band is
    // written. The first call also reads the entire source to build the table, so it costs a full
    // extra pass; later calls read only the lines of their band.
    void FetchLines(int32_t y, Image::IGrayImageWriter& writer) override
    {
        Vtrl::CheckInternal(y >= 0 && y < m_shape.height);
        CDarknessLines lines(*m_source, m_shape);
        if (!m_table) {
            // The histogram of the whole source, one line at a time; the table it gives is a
            // value of the transform like the clip shares, so it is made once.
            CHistogram histogram{};
            for (int32_t t = 0; t < m_shape.height; ++t) {
                AddToHistogram(lines.Lock(t), m_shape.width, histogram);
                lines.Unlock(t);
            }
            m_table = AutoContrastTable(histogram, m_lowClip, m_highClip);
        }
        const CBand band = BandOf(y, BandHeight(ICT_Gray, m_shape.width), m_shape.height);
        for (int32_t t = band.first; t < band.end; ++t) {
            ApplyTable(*m_table, lines.Lock(t), m_shape.width, writer.LockLine(t));
            lines.Unlock(t);
            writer.UnlockLine(t);
        }
    }

private:
    Vtrl::CPtr<Image::IImage> m_source;
    CSourceShape m_shape;
    double m_lowClip;
    double m_highClip;
    // Empty until the first FetchLines. It depends on the whole source and both clip shares but
    // not on y, which is why every band can share it and no seams show between bands.
    std::optional<std::array<uint8_t, 256>> m_table;
};

// --- Cell means --------------------------------------------------------------------------------

class CCellMeanFetcher final : public Image::IGrayImageFetcher {
public:
    // The divisions need cell to be at least 1, which CreateCellMeanFetcher checks before
    // constructing. The reduced size rounds up so that leftover pixels get a cell of their own: 10
    // pixels with cells of 4 give (10 + 3) / 4 = 3 cells, the last 2 pixels wide.
    CCellMeanFetcher(Vtrl::CPtr<Image::IImage> source, const CSourceShape& shape, int32_t cell)
        : m_source(std::move(source)), m_shape(shape), m_cell(cell), m_width((shape.width + cell - 1) / cell),
          m_height((shape.height + cell - 1) / cell)
    {
    }

    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }

    // Here y and the band count lines of the reduced image; each takes up to m_cell lines of the
    // source. Sums are made down the columns first and then across each cell, so a source line is
    // locked once, and only one at a time.
    void FetchLines(int32_t y, Image::IGrayImageWriter& writer) override
    {
        Vtrl::CheckInternal(y >= 0 && y < m_height);
        const CBand band = BandOf(y, BandHeight(ICT_Gray, m_width), m_height);
        CDarknessLines lines(*m_source, m_shape);
        m_columns.resize(static_cast<size_t>(m_shape.width));
        for (int32_t j = band.first; j < band.end; ++j) {
            const int32_t top = j * m_cell;
            const int32_t bottom = std::min(m_shape.height, top + m_cell);
            // The column sums belong to one row of cells, so they must restart at zero for each
            // result line.
            std::fill(m_columns.begin(), m_columns.end(), uint64_t{0});
            for (int32_t t = top; t < bottom; ++t) {
                const uint8_t* line = lines.Lock(t);
                for (int32_t x = 0; x < m_shape.width; ++x) {
                    m_columns[static_cast<size_t>(x)] += line[x];
                }
                lines.Unlock(t);
            }
            uint8_t* out = writer.LockLine(j);
            for (int32_t i = 0; i < m_width; ++i) {
                const int32_t left = i * m_cell;
                const int32_t right = std::min(m_shape.width, left + m_cell);
                uint64_t sum = 0;
                for (int32_t x = left; x < right; ++x) {
                    sum += m_columns[static_cast<size_t>(x)];
                }
                // The pixels really inside the cell, fewer than m_cell squared at the right and
                // bottom borders. It is never zero, because the rounded-up size gives every cell
                // at least one column and one line.
                const uint64_t count = uint64_t(right - left) * uint64_t(bottom - top);
                // Integer division rounded to nearest, halves upwards: a sum of 10 over 4 pixels
                // gives (20 + 4) / 8 = 3 for a mean of 2.5. A cell full of 255 gives exactly 255,
                // so the byte cannot overflow.
                out[i] = static_cast<uint8_t>((2 * sum + count) / (2 * count));
            }
            writer.UnlockLine(j);
        }
    }

private:
    Vtrl::CPtr<Image::IImage> m_source;
    CSourceShape m_shape;
    int32_t m_cell;
    int32_t m_width;
    int32_t m_height;
    std::vector<uint64_t> m_columns;
};

// --- Shadows and highlights ------------------------------------------------------------------------

// Where a pixel of the full image falls between the centres of the reduced image's pixels: the
// two pixels around it and the weight of the second (both the border one beyond the outer centres).
struct CBetween {
    int32_t first;
    int32_t second;
    float weight;
};

// Serves columns and rows alike. With cell 4, pixel 5 gives u = 5.5 / 4 - 0.5 = 0.875: pixels 0
// and 1, the second weighing 0.875.
CBetween BetweenCentres(int32_t x, int32_t cell, int32_t reduced)
{
    const double u = (x + 0.5) / cell - 0.5;
    // The floor matters before the first centre: pixel 0 with cell 4 has u = -0.375, which must
    // give -1 and weight 0.625. Truncating towards zero would give a negative weight.
    const auto first = static_cast<int32_t>(std::floor(u));
    const double weight = u - first;
    // Beyond the outer centres both indices clamp to the same pixel, so the weight then has no
    // effect on the interpolated value.
    return {std::clamp(first, 0, reduced - 1), std::clamp(first + 1, 0, reduced - 1), static_cast<float>(weight)};
}

template <TImageColorType C> class CShadowsHighlightsFetcher final : public ImageKindTraits<C>::Fetcher {
public:
    using Traits = ImageKindTraits<C>;

    CShadowsHighlightsFetcher(Vtrl::CPtr<Image::IImage> source, const CSourceShape& shape,
                              Vtrl::CPtr<Image::IImage> localLight, int32_t cell, std::vector<uint16_t> gains)
        : m_source(std::move(source)), m_shape(shape), m_localLight(std::move(localLight)),
          m_lightShape(GetSourceShape(m_localLight)), m_cell(cell), m_gains(std::move(gains))
    {
        // The reduced image must have the size CCellMeanFetcher gives for the same cell and source
        // size; otherwise the interpolation would read the wrong places.
        Vtrl::CheckInternal(m_lightShape.colorType == ICT_Gray &&
                            m_lightShape.width == (shape.width + cell - 1) / cell &&
                            m_lightShape.height == (shape.height + cell - 1) / cell);
        // The horizontal positions are the same for every line, so they are worked out once here;
        // the vertical ones are computed per line in FetchLines.
        m_columns.reserve(static_cast<size_t>(shape.width));
        for (int32_t x = 0; x < shape.width; ++x) {
            m_columns.push_back(BetweenCentres(x, cell, m_lightShape.width));
        }
    }

    void FetchLines(int32_t y, typename Traits::Writer& writer) override
    {
        Vtrl::CheckInternal(y >= 0 && y < m_shape.height);
        const int32_t width = m_shape.width;
        const CBand band = BandOf(y, BandHeight(C, width), m_shape.height);
        const CBetween top = BetweenCentres(band.first, m_cell, m_lightShape.height);
        const CBetween bottom = BetweenCentres(band.end - 1, m_cell, m_lightShape.height);
        // The reduced rows of the band, spread over the full width in 1/16 levels of light.
        const int32_t first = top.first;
        const int32_t rows = bottom.second - first + 1;
        m_spread.resize(static_cast<size_t>(rows) * static_cast<size_t>(width));
        {
            CLineLocks<Image::IGrayImageReader> light(*m_localLight);
            for (int32_t j = 0; j < rows; ++j) {
                const uint8_t* reduced = light.Lock(first + j);
                float* spread = m_spread.data() + static_cast<size_t>(j) * static_cast<size_t>(width);
                for (int32_t x = 0; x < width; ++x) {
                    const CBetween& b = m_columns[static_cast<size_t>(x)];
                    // The reduced image holds darkness, so it is turned into light here.
                    const float a = 255.0f - reduced[b.first];
                    const float c = 255.0f - reduced[b.second];
                    // Light runs from 0 to 4080. Lights 100 and 200 with weight 0.875 give 16 x
                    // 187.5 = 3000; the sixteenths keep the fraction that whole levels would lose.
                    spread[x] = 16.0f * (a + b.weight * (c - a));
                }
                light.Unlock(first + j);
            }
        }
        m_light.resize(static_cast<size_t>(width));
        CLineLocks<typename Traits::Reader> lines(*m_source);
        for (int32_t t = band.first; t < band.end; ++t) {
            const CBetween between = BetweenCentres(t, m_cell, m_lightShape.height);
            // Rows in m_spread are counted from the band's first reduced row, hence the
            // subtraction.
            const float* upper =
                m_spread.data() + static_cast<size_t>(between.first - first) * static_cast<size_t>(width);
            const float* lower =
                m_spread.data() + static_cast<size_t>(between.second - first) * static_cast<size_t>(width);
            for (int32_t x = 0; x < width; ++x) {
                const float light = upper[x] + between.weight * (lower[x] - upper[x]);
                // Adding 0.5 before the truncating cast rounds to nearest, and the clamp keeps the
                // result within 0 to LocalLightSteps.
                m_light[static_cast<size_t>(x)] =
                    static_cast<uint16_t>(std::clamp(light + 0.5f, 0.0f, float(LocalLightSteps)));
            }
            const auto* src = reinterpret_cast<const uint8_t*>(lines.Lock(t));
            auto* out = reinterpret_cast<uint8_t*>(writer.LockLine(t));
            // There is one light value per pixel, not per channel, so the three channels of a
            // colour pixel share it.
            ApplyLocalGains(src, width, C == ICT_RGB ? 3 : 1, m_light.data(), m_gains, out);
            writer.UnlockLine(t);
            lines.Unlock(t);
        }
    }

private:
    Vtrl::CPtr<Image::IImage> m_source;
    CSourceShape m_shape;
    // Must stay declared before m_lightShape: members are initialised in declaration order, and
    // the shape is read from this pointer after the constructor's argument has been moved away.
    Vtrl::CPtr<Image::IImage> m_localLight;
    CSourceShape m_lightShape;
    int32_t m_cell;
    std::vector<uint16_t> m_gains;
    std::vector<CBetween> m_columns;
    // Work rows, kept between bands.
    std::vector<float> m_spread;
    std::vector<uint16_t> m_light;
};

} // namespace

CAnyFetcher CreateAutoContrastFetcher(const Vtrl::CPtr<Image::IImage>& source, double lowClip, double highClip)
{
    const CSourceShape shape = GetSourceShape(source);
    Vtrl::CheckInternal(lowClip >= 0 && lowClip <= 1 && highClip >= 0 && highClip <= 1);
    return WrapFetcher<Image::IGrayImageFetcher>(
        Vtrl::CPtr<Image::IGrayImageFetcher>(new CAutoContrastFetcher(source, shape, lowClip, highClip)), shape.width,
        shape.height);
}

CAnyFetcher CreateCellMeanFetcher(const Vtrl::CPtr<Image::IImage>& source, int32_t cell)
{
    const CSourceShape shape = GetSourceShape(source);
    Vtrl::CheckInternal(cell >= 1);
    auto* fetcher = new CCellMeanFetcher(source, shape, cell);
    // The size is read while the raw pointer is still at hand, before ownership passes to the
    // CPtr.
    const int32_t width = fetcher->Width();
    const int32_t height = fetcher->Height();
    return WrapFetcher<Image::IGrayImageFetcher>(Vtrl::CPtr<Image::IGrayImageFetcher>(fetcher), width, height);
}

// The local light must come from the same cell size as given here. The gains are computed once, at
// creation, and a black-and-white source uses neither them nor the local light.
CAnyFetcher CreateShadowsHighlightsFetcher(const Vtrl::CPtr<Image::IImage>& source,
                                           const Vtrl::CPtr<Image::IImage>& localLight, int32_t cell, double shadows,
                                           double highlights)
{
    const CSourceShape shape = GetSourceShape(source);
    Vtrl::CheckInternal(cell >= 1);
    switch (shape.colorType) {
    case ICT_Gray:
        return WrapFetcher<Image::IGrayImageFetcher>(
            Vtrl::CPtr<Image::IGrayImageFetcher>(new CShadowsHighlightsFetcher<ICT_Gray>(
                source, shape, localLight, cell, ShadowsHighlightsGains(shadows, highlights))),
            shape.width, shape.height);
    case ICT_RGB:
        return WrapFetcher<Image::IRGBImageFetcher>(
            Vtrl::CPtr<Image::IRGBImageFetcher>(new CShadowsHighlightsFetcher<ICT_RGB>(
                source, shape, localLight, cell, ShadowsHighlightsGains(shadows, highlights))),
            shape.width, shape.height);
    case Image::ICT_RLE:
        // Black and white has no tones to correct.
        return CreateRleConversionFetcher(source, 127);
    }
    Vtrl::InternalError();
}

} // namespace Transformers
