// The texture smoothing filter: the per-pixel rule, the row engine and the page pass.
#include "filters/texturesmoothfilter.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Image/imageinfo.h"
#include "Image/imagereaders.h"
#include "Image/imageservices.h"
#include "Vtrl/errors.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "services/imageservices.h"

namespace Image {

namespace {

// Replaces each gray pixel by a weighted mean of its 3 x 3 neighbourhood, a neighbour's weight
// being looked up by its absolute difference from the centre. Apply walks the page downwards and
// hands each triple of rows to the per-pixel rule or to CTextureSmoothRows. The engine computes
// the weights between two adjacent rows once: they serve the upper row first and, one call later,
// the lower row. That state ties an engine to a single top-to-bottom pass. Vector loops cover
// inner columns, a scalar loop finishes them, and SmoothPixel handles the first and last column.
constexpr int32_t CentreWeight = 25;
// Pixels per SSE2 step, one 128-bit register of bytes, and also the spare bytes added to each
// plane of the engine's buffer.
constexpr int32_t Block = 16;

// Branch-free: the differences of neighbouring texture pixels change sign at random.
inline uint8_t Weight(int32_t a, int32_t b)
{
    // Two bytes differ by 0 to 255, so the table must cover 256 entries. The absolute value makes
    // the weight symmetric, which lets the engine use one stored weight for both pixels of a pair.
    return TextureWeights[static_cast<size_t>(std::abs(a - b))];
}

inline uint8_t SmoothPixel(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t x, int32_t width)
{
    const int32_t c = row[x];
    // The centre's fixed weight keeps the denominator at 25 or more, so the final division never
    // meets zero.
    int32_t numerator = CentreWeight * c;
    int32_t denominator = CentreWeight;
    const auto add = [&](int32_t n) {
        const int32_t w = Weight(n, c);
        numerator += w * n;
        denominator += w;
    };
    if (x > 0) {
        add(above[x - 1]);
        add(row[x - 1]);
        add(below[x - 1]);
    } else {
        // The missing column counts as three pixels equal to the centre, each at the centre's
        // weight. With c = 100 at x = 0 the sums become 2500 + 7500 = 10000 and 25 + 75 = 100
        // before any real neighbour is added.
        numerator += 3 * CentreWeight * c;
        denominator += 3 * CentreWeight;
    }
    add(above[x]);
    add(below[x]);
    if (x < width - 1) {
        add(above[x + 1]);
        add(row[x + 1]);
        add(below[x + 1]);
    } else {
        numerator += 3 * CentreWeight * c;
        denominator += 3 * CentreWeight;
    }
    // A mean with non-negative weights lies between the smallest and largest value taking part, so
    // it fits a byte. The division drops the fraction.
    return static_cast<uint8_t>(numerator / denominator);
}

} // namespace

void TextureWeightsRowScalar(const uint8_t* a, const uint8_t* b, int32_t count, uint8_t* out)
{
    for (int32_t i = 0; i < count; ++i) {
        out[i] = Weight(a[i], b[i]);
    }
}

bool TextureWeightsUseAvx2()
{
#if defined(__x86_64__) || defined(__i386__)
    // The function-local static asks the processor once; its initialisation is thread-safe.
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
#else
    return false;
#endif
}

void TextureWeightsRow(const uint8_t* a, const uint8_t* b, int32_t count, uint8_t* out)
{
#if defined(__x86_64__) || defined(__i386__)
    if (TextureWeightsUseAvx2()) {
        TextureWeightsRowAvx2(a, b, count, out);
        return;
    }
#endif
    TextureWeightsRowScalar(a, b, count, out);
}

void SmoothTextureRowByPixels(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t width,
                              uint8_t* out)
{
    for (int32_t x = 0; x < width; ++x) {
        // No state passes between rows, so unlike the engine this accepts them in any order. The
        // output must not overlap the inputs, because the next pixel still reads row[x] as its
        // left neighbour.
        out[x] = SmoothPixel(above, row, below, x, width);
    }
}

CTextureSmoothRows::CTextureSmoothRows(int32_t width) : m_width(width)
{
    Vtrl::CheckInternal(width >= 3);
    const size_t plane = static_cast<size_t>(width) + Block;
    // Seven planes: two halves of three for the row pairs above and below, then one for the
    // horizontal weights.
    m_buffer.assign(plane * 7, 0);
}

// Stores the weights between two adjacent rows, indexed by the upper pixel: toLeft[x] pairs
// upper[x] with lower[x - 1], toSame[x] with lower[x], toRight[x] with lower[x + 1]. By symmetry
// the lower row can read them back later, finding the weight of its up-left neighbour at toRight[x
// - 1].
void CTextureSmoothRows::PairWeights(const uint8_t* upper, const uint8_t* lower, uint8_t* toLeft, uint8_t* toSame,
                                     uint8_t* toRight)
{
    const int32_t width = m_width;
    toLeft[0] = 0;
    // Both the shifted input and the shifted output matter: toLeft[5] compares lower[4] with
    // upper[5]. Only width - 1 such pairs exist, which keeps the reads inside the rows.
    TextureWeightsRow(lower, upper + 1, width - 1, toLeft + 1);
    TextureWeightsRow(lower, upper, width, toSame);
    TextureWeightsRow(lower + 1, upper, width - 1, toRight);
    toRight[width - 1] = 0;
}

// Rows must come from the top of the page downwards, each call's row being the previous call's
// below; otherwise pixels would be combined with the weights of another pair. The output must not
// overwrite the source rows, which later calls read again.
void CTextureSmoothRows::Smooth(const uint8_t* above, const uint8_t* row, const uint8_t* below, uint8_t* out)
{
    const int32_t width = m_width;
    const size_t plane = static_cast<size_t>(width) + Block;
    uint8_t* const halves[2] = {m_buffer.data(), m_buffer.data() + 3 * plane};
    uint8_t* horizontal = m_buffer.data() + 6 * plane;
    if (!m_started) {
        // The top row has nothing above it, so the caller passes the row itself, and its weights
        // against itself seed half 0 as if an earlier call had left them.
        Vtrl::CheckInternal(above == row);
        PairWeights(above, row, halves[0], halves[0] + plane, halves[0] + 2 * plane);
        m_lastHalf = 0;
        m_started = true;
    }
    // The weights between this row and the one above are those computed last time; the other
    // half takes the weights between this row and the one below.
    uint8_t* const previous[3] = {halves[m_lastHalf], halves[m_lastHalf] + plane, halves[m_lastHalf] + 2 * plane};
    // The first call thus reads half 0 and fills half 1, the second reads half 1 and refills half
    // 0.
    m_lastHalf ^= 1;
    uint8_t* const current[3] = {halves[m_lastHalf], halves[m_lastHalf] + plane, halves[m_lastHalf] + 2 * plane};
    PairWeights(row, below, current[0], current[1], current[2]);
    // Entry x joins columns x and x + 1, so it is the right weight of x and the left weight of x +
    // 1.
    TextureWeightsRow(row + 1, row, width - 1, horizontal);

    // Column x's neighbours and their weights: up-left is the upper row's x - 1 seen through its
    // down-right weight, up its down weight, up-right the upper row's x + 1 through its down-left
    // weight; left and right through the horizontal weights of x - 1 and x; the three below
    // through this row's own down weights.
    int32_t x = 1;
    const int32_t lastInner = width - 2;
#if defined(__x86_64__) || defined(__i386__)
    if (TextureWeightsUseAvx2()) {
        // Each pointer is shifted so that a single index x reaches the right neighbour and its
        // weight in every array. Both lists must keep the same order.
        const uint8_t* const values[8] = {above - 1, above, above + 1, row - 1, row + 1, below - 1, below, below + 1};
        const uint8_t* const weights[8] = {previous[2] - 1, previous[1], previous[0] + 1, horizontal - 1,
                                           horizontal,      current[0],  current[1],      current[2]};
        x = SmoothTextureColumnsAvx2(values, weights, row, x, lastInner, out);
    }
#endif
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i centreWeight = _mm_set1_epi16(CentreWeight);
    // The furthest byte loaded is at x + 16, which the condition keeps at or below width - 1.
    // Starting at x = 1 with width 40, the blocks cover columns 1 to 16 and 17 to 32, leaving 33
    // to 38 to the scalar loop.
    for (; x + Block - 1 <= lastInner; x += Block) {
        const auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
        const __m128i values[8] = {load(above + x - 1), load(above + x),     load(above + x + 1), load(row + x - 1),
                                   load(row + x + 1),   load(below + x - 1), load(below + x),     load(below + x + 1)};
        const __m128i weights[8] = {load(previous[2] + x - 1), load(previous[1] + x), load(previous[0] + x + 1),
                                    load(horizontal + x - 1),  load(horizontal + x),  load(current[0] + x),
                                    load(current[1] + x),      load(current[2] + x)};
        const __m128i centre = load(row + x);
        __m128i numLow = _mm_mullo_epi16(_mm_unpacklo_epi8(centre, zero), centreWeight);
        __m128i numHigh = _mm_mullo_epi16(_mm_unpackhi_epi8(centre, zero), centreWeight);
        __m128i denLow = centreWeight;
        __m128i denHigh = centreWeight;
        for (int i = 0; i < 8; ++i) {
            const __m128i wLow = _mm_unpacklo_epi8(weights[i], zero);
            const __m128i wHigh = _mm_unpackhi_epi8(weights[i], zero);
            numLow = _mm_add_epi16(numLow, _mm_mullo_epi16(wLow, _mm_unpacklo_epi8(values[i], zero)));
            numHigh = _mm_add_epi16(numHigh, _mm_mullo_epi16(wHigh, _mm_unpackhi_epi8(values[i], zero)));
            denLow = _mm_add_epi16(denLow, wLow);
            denHigh = _mm_add_epi16(denHigh, wHigh);
        }
        // The numerator reaches 57375, above the signed 16-bit range: widen as unsigned.
        const auto quotient = [&](__m128i num, __m128i den, bool high) {
            const __m128i n = high ? _mm_unpackhi_epi16(num, zero) : _mm_unpacklo_epi16(num, zero);
            const __m128i d = high ? _mm_unpackhi_epi16(den, zero) : _mm_unpacklo_epi16(den, zero);
            // Both operands are exact as floats. A quotient that is not whole misses the next
            // integer by at least 1/225, far more than float rounding near 255, so truncation
            // gives the same value as the scalar integer division.
            return _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(n), _mm_cvtepi32_ps(d)));
        };
        // Packing low before high restores the column order that unpacking split. Quotients do not
        // exceed 255, so the saturating packs leave them unchanged.
        const __m128i q0 = _mm_packs_epi32(quotient(numLow, denLow, false), quotient(numLow, denLow, true));
        const __m128i q1 = _mm_packs_epi32(quotient(numHigh, denHigh, false), quotient(numHigh, denHigh, true));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(q0, q1));
    }
#endif
    // Continues wherever the vector loops stopped, or from column 1 if none ran, with the same
    // eight pairs.
    for (; x <= lastInner; ++x) {
        const int32_t c = row[x];
        const uint8_t weights[8] = {previous[2][x - 1], previous[1][x], previous[0][x + 1], horizontal[x - 1],
                                    horizontal[x],      current[0][x],  current[1][x],      current[2][x]};
        const uint8_t values[8] = {above[x - 1], above[x],     above[x + 1], row[x - 1],
                                   row[x + 1],   below[x - 1], below[x],     below[x + 1]};
        int32_t numerator = CentreWeight * c;
        int32_t denominator = CentreWeight;
        for (int i = 0; i < 8; ++i) {
            numerator += weights[i] * values[i];
            denominator += weights[i];
        }
        out[x] = static_cast<uint8_t>(numerator / denominator);
    }
    // The edge columns lack three neighbours, for which only SmoothPixel has a substitute.
    out[0] = SmoothPixel(above, row, below, 0, width);
    out[width - 1] = SmoothPixel(above, row, below, width - 1, width);
}

CTextureSmoothFilter::CTextureSmoothFilter(const Vtrl::CPtr<IImage>& source) : m_source(source)
{
    Vtrl::CheckInternal(!source.IsNull());
    Vtrl::CheckInternal(source->GetColorType() == ICT_Gray);
    const Vtrl::CPtr<IImageInfo> info = source->GetImageInfo();
    m_width = info->GetWidth();
    m_height = info->GetHeight();
    // Only TSP_Auto consults this, so it uses the engine from width 33 upwards.
    m_vectorPath = m_width > 32;
}

Vtrl::CPtr<IImage> CTextureSmoothFilter::Apply(bool memoryImage, TTextureSmoothPath path) const
{
    // This must come before the engine, whose constructor rejects widths below 3, and before the
    // pass, which locks rows 0 and 1 unconditionally. The source itself is returned even when a
    // memory image was asked for.
    if (m_width < 3 || m_height < 3) {
        return m_source;
    }
    const Vtrl::CPtr<IImageInfo> info = m_source->GetImageInfo();
    Vtrl::CPtr<IImage> result;
    if (memoryImage) {
        result = Vtrl::CPtr<IImage>(new CMemoryGrayImage(info, 16));
    } else {
        result = GetImageServices()->CreateMappedGrayImage(info, 16);
    }
    // An explicit TSP_Rows applies at any width reaching this point; a path other than TSP_Rows
    // and TSP_Auto goes pixel by pixel.
    const bool rows = path == TSP_Rows || (path == TSP_Auto && m_vectorPath);
    CTextureSmoothRows engine(m_width);
    const int32_t width = m_width;
    const int32_t last = m_height - 1;
    const auto smooth = [&](const uint8_t* above, const uint8_t* row, const uint8_t* below, uint8_t* out) {
        if (rows) {
            engine.Smooth(above, row, below, out);
        } else {
            SmoothTextureRowByPixels(above, row, below, width, out);
        }
    };
    {
        const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(m_source);
        const Vtrl::CPtr<IGrayImageWriter> writer = CreateGrayImageWriter(result);
        const uint8_t* above = reader->LockLine(0);
        const uint8_t* row = reader->LockLine(1);
        // Row 0 stands in for the row above it, which also meets the engine's check on its first
        // call.
        smooth(above, above, row, writer->LockLine(0));
        writer->UnlockLine(0);
        for (int32_t y = 1; y < last; ++y) {
            const uint8_t* below = reader->LockLine(y + 1);
            smooth(above, row, below, writer->LockLine(y));
            writer->UnlockLine(y);
            // Row y - 1 has had its last use, so at most three source rows are locked at a time.
            reader->UnlockLine(y - 1);
            above = row;
            row = below;
        }
        // The last row stands in for the one below it. After the loop above and row are rows last
        // - 1 and last, both still locked, hence the two unlocks that follow.
        smooth(above, row, row, writer->LockLine(last));
        writer->UnlockLine(last);
        reader->UnlockLine(last - 1);
        reader->UnlockLine(last);
    }
    return result;
}

} // namespace Image
