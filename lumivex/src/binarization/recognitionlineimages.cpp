// The line-driven binarizer's black-and-white images: column thresholds stretched to the source
// width, plain and speck-corrected binarization, stroke dilation and the masked binarization.
#include <algorithm>
#include <bit>
#include <cstring>

#include "Image/imageservices.h"
#include "Image/rlestroke.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "binarization/recognitionlinebinarizer.h"
#include "services/imageservices.h"

namespace Image {

namespace {

// The runs of 1 of a decision row (bytes 0 or 1) as stroke words, then the terminator; returns
// the end. Eight decisions are read at a time; the first differing one is found by its bit.
CRleStroke* DecisionsToRuns(const uint8_t* decisions, int32_t width, CRleStroke* out)
{
    constexpr uint64_t Ones = 0x0101010101010101ull;
    const auto skip = [&](int32_t x, uint8_t value) {
        const uint64_t same = value != 0 ? Ones : 0;
        while (x + 8 <= width) {
            uint64_t word = 0;
            std::memcpy(&word, decisions + x, sizeof(word));
            if (word != same) {
                // The first byte that differs: the lowest one of a little-endian load.
                const uint64_t differ = word ^ same;
                return x + (std::endian::native == std::endian::little ? std::countr_zero(differ)
                                                                       : std::countl_zero(differ)) /
                               8;
            }
            x += 8;
        }
        while (x < width && decisions[x] == value) {
            ++x;
        }
        return x;
    };
    int32_t x = 0;
    while (x < width) {
        x = skip(x, 0);
        if (x == width) {
            break;
        }
        const int32_t start = x;
        x = skip(x, 1);
        *out++ = CRleStroke{static_cast<int16_t>(start), static_cast<int16_t>(x)};
    }
    *out++ = RleTerminator;
    return out;
}

// Decisions of one row: 1 where t[x] >= v[x].
void Decide(const uint8_t* thresholds, const CGrayColor* values, int32_t width, uint8_t* decisions)
{
    for (int32_t x = 0; x < width; ++x) {
        decisions[x] = thresholds[x] >= values[x] ? 1 : 0;
    }
}

// Writes row y of a new black-and-white image from its decisions.
void WriteRow(IRLEImageWriter& writer, int32_t y, const uint8_t* decisions, int32_t width)
{
    CRleStroke* room = writer.BeginLine(y);
    const CRleStroke* end = DecisionsToRuns(decisions, width, room);
    writer.EndLine(y, end);
    writer.UnlockLine(y);
}

} // namespace

Vtrl::CPtr<IImage> DilateBlackStrokes(const Vtrl::CPtr<IImage>& image)
{
    const Vtrl::CPtr<IImage> along = ExpandRleStrokes(image, 2);
    const Vtrl::CPtr<IImage> across = ExpandRleStrokes(TransposeBWImage(along), 2);
    return TransposeBWImage(across);
}

Vtrl::CPtr<IImage> CRecLineBinarizer::NewBWImage() const
{
    return GetImageServices()->CreateMemoryRLEImage(m_image->GetImageInfo());
}

void CRecLineBinarizer::StretchToSourceWidth(std::vector<uint8_t>& values) const
{
    const int64_t n = static_cast<int64_t>(values.size());
    const int64_t w = m_sourceSize.cx;
    if (n == w || n == 0) {
        return;
    }
    std::vector<uint8_t> stretched(static_cast<size_t>(w), values.back());
    const int64_t f = m_factor;
    for (int64_t i = 0; i < n && i * f < w; ++i) {
        std::fill(stretched.begin() + i * f, stretched.begin() + std::min(w, (i + 1) * f),
                  values[static_cast<size_t>(i)]);
    }
    values.swap(stretched);
}

Vtrl::CPtr<IImage> CRecLineBinarizer::BinarizeByColumnThresholds(const std::vector<uint8_t>& thresholds) const
{
    const Vtrl::CPtr<IImageInfo> info = m_image->GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    Vtrl::CheckInternal(thresholds.size() == static_cast<size_t>(width));
    const Vtrl::CPtr<IImage> result = NewBWImage();
    const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(m_image);
    const Vtrl::CPtr<IRLEImageWriter> writer = CreateRLEImageWriter(result);
    std::vector<uint8_t> decisions(static_cast<size_t>(width));
    for (int32_t y = 0; y < height; ++y) {
        Decide(thresholds.data(), reader->LockLine(y), width, decisions.data());
        reader->UnlockLine(y);
        WriteRow(*writer, y, decisions.data(), width);
    }
    return result;
}

Vtrl::CPtr<IImage> CRecLineBinarizer::BinarizeWithSpeckCleanup(const std::vector<uint8_t>& thresholds) const
{
    const Vtrl::CPtr<IImageInfo> info = m_image->GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    Vtrl::CheckInternal(thresholds.size() == static_cast<size_t>(width));
    const Vtrl::CPtr<IImage> result = NewBWImage();
    const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(m_image);
    const Vtrl::CPtr<IRLEImageWriter> writer = CreateRLEImageWriter(result);
    const uint8_t* t = thresholds.data();
    std::vector<uint8_t> plain(static_cast<size_t>(width));
    std::vector<uint8_t> corrected(static_cast<size_t>(width));
    for (int32_t y = 0; y < height; ++y) {
        // The neighbour row is mirrored at the border: row 0 is judged against row 1 twice.
        const int32_t up = height == 1 ? 0 : y == 0 ? 1 : y - 1;
        const int32_t down = height == 1 ? 0 : y == height - 1 ? height - 2 : y + 1;
        const CGrayColor* v = reader->LockLine(y);
        const CGrayColor* u = reader->LockLine(up);
        const CGrayColor* d = reader->LockLine(down);
        Decide(t, v, width, plain.data());
        // Both corrections judged on the uncorrected row: a one-pixel stretch (both neighbours
        // differ) flips when the pixels above and below decide the other way under its column's
        // threshold. Branch-free, so that the inner columns vectorize.
        const uint8_t* b = plain.data();
        uint8_t* c = corrected.data();
        const auto correct = [&](int32_t x, uint8_t lone) {
            const uint8_t above = t[x] >= u[x] ? 1 : 0;
            const uint8_t below = t[x] >= d[x] ? 1 : 0;
            c[x] = static_cast<uint8_t>(b[x] ^ (lone & (above ^ b[x]) & (below ^ b[x])));
        };
        for (int32_t x = 1; x < width - 1; ++x) {
            correct(x, static_cast<uint8_t>((b[x - 1] ^ b[x]) & (b[x + 1] ^ b[x])));
        }
        correct(0, width == 1 ? uint8_t{1} : static_cast<uint8_t>(b[1] ^ b[0]));
        if (width > 1) {
            correct(width - 1, static_cast<uint8_t>(b[width - 2] ^ b[width - 1]));
        }
        reader->UnlockLine(down);
        reader->UnlockLine(up);
        reader->UnlockLine(y);
        WriteRow(*writer, y, corrected.data(), width);
    }
    return result;
}

Vtrl::CPtr<IImage> CRecLineBinarizer::BinarizeInsideMask(const Vtrl::CPtr<IImage>& mask,
                                                         const std::vector<uint8_t>& outer,
                                                         const std::vector<uint8_t>& inner)
{
    const Vtrl::CPtr<IImageInfo> info = m_image->GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    Vtrl::CheckInternal(outer.size() == static_cast<size_t>(width) && inner.size() == static_cast<size_t>(width));
    Vtrl::CheckInternal(!mask.IsNull() && mask->GetColorType() == ICT_RLE);
    const Vtrl::CPtr<IImageInfo> maskInfo = mask->GetImageInfo();
    Vtrl::CheckInternal(maskInfo->GetWidth() == width && maskInfo->GetHeight() == height);
    const bool textLayer = m_params->GetTextLayerSource();
    const Vtrl::CPtr<IImage> result = NewBWImage();
    const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(m_image);
    const Vtrl::CPtr<IRLEImageReader> maskReader = CreateRLEImageReader(mask);
    const Vtrl::CPtr<IRLEImageWriter> writer = CreateRLEImageWriter(result);
    m_thresholdLine.resize(static_cast<size_t>(width));
    // Decision rows of y - 1, y and y + 1, rotating.
    std::vector<uint8_t> rows[3];
    for (auto& row : rows) {
        row.assign(static_cast<size_t>(width), 0);
    }
    const auto decide = [&](int32_t y, std::vector<uint8_t>& decisions) {
        // BuildMaskedThresholdLine: max(outer, inner) under the mask's black runs.
        std::copy(outer.begin(), outer.end(), m_thresholdLine.begin());
        for (const CRleStroke* s = maskReader->LockLine(y); !IsRleTerminator(*s); ++s) {
            const int32_t from = std::clamp<int32_t>(s->Start, 0, width);
            const int32_t to = std::clamp<int32_t>(s->End, from, width);
            for (int32_t x = from; x < to; ++x) {
                m_thresholdLine[static_cast<size_t>(x)] =
                    std::max(outer[static_cast<size_t>(x)], inner[static_cast<size_t>(x)]);
            }
        }
        maskReader->UnlockLine(y);
        Decide(m_thresholdLine.data(), reader->LockLine(y), width, decisions.data());
        reader->UnlockLine(y);
    };
    std::vector<uint8_t> flipped(static_cast<size_t>(width));
    decide(0, rows[1]);
    if (height > 1) {
        decide(1, rows[2]);
    }
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* p = rows[0].data();
        const uint8_t* d = rows[1].data();
        const uint8_t* n = rows[2].data();
        std::copy(rows[1].begin(), rows[1].end(), flipped.begin());
        // A row without a neighbour row, or a column without a neighbour column, is left as
        // decided: the flips judge a pixel against both.
        const bool first = y == 0;
        const bool last = y == height - 1;
        const bool judge = height > 1 && width > 1 && (first || last || !textLayer);
        if (judge) {
            // A decision flips when its horizontal neighbours and the rows judged all differ
            // from it; a missing row counts as differing.
            const uint8_t withAbove = first ? 1 : 0;
            const uint8_t withBelow = last ? 1 : 0;
            const auto flip = [&](int32_t x, uint8_t sides) {
                const uint8_t vertical =
                    static_cast<uint8_t>(((p[x] ^ d[x]) | withAbove) & ((n[x] ^ d[x]) | withBelow));
                flipped[static_cast<size_t>(x)] = static_cast<uint8_t>(d[x] ^ (sides & vertical));
            };
            for (int32_t x = 1; x < width - 1; ++x) {
                flip(x, static_cast<uint8_t>((d[x - 1] ^ d[x]) & (d[x + 1] ^ d[x])));
            }
            flip(0, static_cast<uint8_t>(d[1] ^ d[0]));
            flip(width - 1, static_cast<uint8_t>(d[width - 2] ^ d[width - 1]));
        }
        WriteRow(*writer, y, flipped.data(), width);
        std::swap(rows[0], rows[1]);
        std::swap(rows[1], rows[2]);
        if (y + 2 < height) {
            decide(y + 2, rows[2]);
        }
    }
    return result;
}

} // namespace Image
