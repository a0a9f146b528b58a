// The fast binarizer's row kernels. Every per-pixel loop runs over plain arrays of one element type
// so that it vectorises; the node arithmetic is in float, vectorised as well: the window sums are
// exact integers below 2^27, and the variance they give is good to far better than a level.
#include "kernels/binarizerrows.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "Vtrl/errors.h"
#include "kernels/pixelrows.h"

namespace Transformers {

namespace {

// values[i] = sqrt(values[i]) for non-negative values. The library's sqrt keeps errno, which stops
// the compiler from vectorising it; the instruction itself is exact.
void SquareRoots(float* values, int32_t count)
{
    int32_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= count; i += 4) {
        _mm_storeu_ps(values + i, _mm_sqrt_ps(_mm_loadu_ps(values + i)));
    }
#endif
    for (; i < count; ++i) {
        values[i] = std::sqrt(values[i]);
    }
}

} // namespace

CCellRowBuilder::CCellRowBuilder(int32_t width)
    : m_width(width), m_columnSums(static_cast<size_t>(width)), m_columnSquares(static_cast<size_t>(width))
{
    Vtrl::CheckInternal(width >= 1);
}

void CCellRowBuilder::Clear()
{
    std::fill(m_columnSums.begin(), m_columnSums.end(), uint16_t{0});
    std::fill(m_columnSquares.begin(), m_columnSquares.end(), 0u);
}

void CCellRowBuilder::AddLine(const uint8_t* line)
{
    uint16_t* sums = m_columnSums.data();
    uint32_t* squares = m_columnSquares.data();
    const int32_t width = m_width;
    for (int32_t x = 0; x < width; ++x) {
        const uint32_t v = line[x];
        sums[x] = static_cast<uint16_t>(sums[x] + v);
        squares[x] += v * v;
    }
}

void CCellRowBuilder::Finish(CCellRow& cells) const
{
    const auto count = static_cast<size_t>(BinarizerCellCount(m_width));
    cells.sums.resize(count);
    cells.squares.resize(count);
    const int32_t full = m_width / BinarizerCell;
    const uint16_t* sums = m_columnSums.data();
    const uint32_t* squares = m_columnSquares.data();
    for (int32_t i = 0; i < full; ++i) {
        const int32_t x = BinarizerCell * i;
        cells.sums[static_cast<size_t>(i)] = uint32_t{sums[x]} + sums[x + 1] + sums[x + 2] + sums[x + 3];
        cells.squares[static_cast<size_t>(i)] = squares[x] + squares[x + 1] + squares[x + 2] + squares[x + 3];
    }
    if (full * BinarizerCell < m_width) {
        uint32_t sum = 0;
        uint32_t square = 0;
        for (int32_t x = full * BinarizerCell; x < m_width; ++x) {
            sum += sums[x];
            square += squares[x];
        }
        cells.sums[static_cast<size_t>(full)] = sum;
        cells.squares[static_cast<size_t>(full)] = square;
    }
}

CNodeThresholds::CNodeThresholds(int32_t width, int32_t height)
    : m_width(width), m_height(height), m_cellColumns(BinarizerCellCount(width)), m_cellRows(BinarizerCellCount(height))
{
    Vtrl::CheckInternal(width >= 1 && height >= 1);
    m_columnSums.resize(static_cast<size_t>(m_cellColumns));
    m_columnSquares.resize(static_cast<size_t>(m_cellColumns));
    const int32_t nodes = m_cellColumns + 1;
    const int32_t half = BinarizerWindowCells / 2;
    m_inverseWidths.resize(static_cast<size_t>(nodes));
    for (int32_t i = 0; i < nodes; ++i) {
        const int32_t left = std::max(0, i - half);
        const int32_t right = std::min(m_cellColumns, i + half);
        m_inverseWidths[static_cast<size_t>(i)] =
            1.0f / static_cast<float>(std::min(m_width, right * BinarizerCell) - left * BinarizerCell);
    }
    m_nodeMeans.resize(static_cast<size_t>(nodes));
    m_nodeDeviations.resize(static_cast<size_t>(nodes));
}

void CNodeThresholds::ClearColumns()
{
    std::fill(m_columnSums.begin(), m_columnSums.end(), 0u);
    std::fill(m_columnSquares.begin(), m_columnSquares.end(), 0u);
}

void CNodeThresholds::AddColumns(const CCellRow& cells, int32_t sign)
{
    // A column of a window holds at most 4 x 32 pixels: its sums stay below 2^15 and its squares
    // below 2^23, and subtracting gives back exactly what was added.
    const uint32_t* sums = cells.sums.data();
    const uint32_t* squares = cells.squares.data();
    const size_t n = m_columnSums.size();
    uint32_t* columnSums = m_columnSums.data();
    uint32_t* columnSquares = m_columnSquares.data();
    if (sign > 0) {
        for (size_t i = 0; i < n; ++i) {
            columnSums[i] += sums[i];
            columnSquares[i] += squares[i];
        }
    } else {
        for (size_t i = 0; i < n; ++i) {
            columnSums[i] -= sums[i];
            columnSquares[i] -= squares[i];
        }
    }
}

void CNodeThresholds::FinishRow(uint8_t* out)
{
    const int32_t half = BinarizerWindowCells / 2;
    const int32_t first = WindowFirst(m_row);
    const int32_t end = WindowEnd(m_row);
    const float inverseHeight =
        1.0f / static_cast<float>(std::min(m_height, end * BinarizerCell) - first * BinarizerCell);
    const int32_t nodes = m_cellColumns + 1;
    float* means = m_nodeMeans.data();
    float* deviations = m_nodeDeviations.data();
    // The window of node i covers cells i - 4 .. i + 3: slid one cell at a time. Its sums stay
    // below 2^18 and 2^26: exact in 64 bits, and in float to far better than a level.
    uint64_t sum = 0;
    uint64_t squares = 0;
    for (int32_t c = 0; c < std::min(half, m_cellColumns); ++c) {
        sum += m_columnSums[static_cast<size_t>(c)];
        squares += m_columnSquares[static_cast<size_t>(c)];
    }
    for (int32_t i = 0; i < nodes; ++i) {
        means[i] = static_cast<float>(sum);
        deviations[i] = static_cast<float>(squares);
        if (i + half < m_cellColumns) {
            sum += m_columnSums[static_cast<size_t>(i + half)];
            squares += m_columnSquares[static_cast<size_t>(i + half)];
        }
        if (i - half >= 0) {
            sum -= m_columnSums[static_cast<size_t>(i - half)];
            squares -= m_columnSquares[static_cast<size_t>(i - half)];
        }
    }
    const float* inverseWidths = m_inverseWidths.data();
    for (int32_t i = 0; i < nodes; ++i) {
        const float inverseCount = inverseWidths[i] * inverseHeight;
        const float meanDarkness = means[i] * inverseCount;
        means[i] = meanDarkness;
        deviations[i] = std::max(0.0f, deviations[i] * inverseCount - meanDarkness * meanDarkness);
    }
    SquareRoots(deviations, nodes);
    constexpr auto k = static_cast<float>(K);
    constexpr auto inverseRange = static_cast<float>(1 / Range);
    constexpr auto flat = static_cast<float>(FlatDeviation);
    for (int32_t i = 0; i < nodes; ++i) {
        const float deviation = deviations[i];
        const float meanLight = 255.0f - means[i];
        const float sauvola = meanLight * (1.0f + k * (deviation * inverseRange - 1.0f));
        const float blend = std::clamp((deviation - flat) / flat, 0.0f, 1.0f);
        // 255 - threshold rounded down, so that "darkness above the node" is "lightness at most the
        // threshold" for every pixel value; with no ink in the window, 255.
        const float darkness = std::clamp(255.0f - blend * sauvola, 0.0f, 255.0f);
        out[i] = static_cast<uint8_t>(darkness);
    }
}

void SpreadNodeRow(const uint8_t* nodes, int32_t width, uint16_t* out)
{
    const int32_t cells = BinarizerCellCount(width);
    const int32_t full = width / BinarizerCell;
    // Pixel 4 i + r of cell i: (7 - 2 r) x node i + (2 r + 1) x node i + 1.
    for (int32_t i = 0; i < full; ++i) {
        const int32_t a = nodes[i];
        const int32_t b = nodes[i + 1];
        uint16_t* p = out + BinarizerCell * i;
        p[0] = static_cast<uint16_t>(7 * a + b);
        p[1] = static_cast<uint16_t>(5 * a + 3 * b);
        p[2] = static_cast<uint16_t>(3 * a + 5 * b);
        p[3] = static_cast<uint16_t>(a + 7 * b);
    }
    if (full < cells) {
        const int32_t a = nodes[full];
        const int32_t b = nodes[full + 1];
        for (int32_t x = BinarizerCell * full; x < width; ++x) {
            const int32_t wx = 2 * (x - BinarizerCell * full) + 1;
            out[x] = static_cast<uint16_t>((8 - wx) * a + wx * b);
        }
    }
}

Image::CRleStroke* BinarizeLine(const uint8_t* line, const uint16_t* above, const uint16_t* below, int32_t lineInCell,
                                int32_t width, uint8_t* mask, Image::CRleStroke* out)
{
    const auto wy = static_cast<uint16_t>(2 * lineInCell + 1);
    const auto wa = static_cast<uint16_t>(8 - wy);
    // Both sides times 64: the darkness against the interpolated node value.
    for (int32_t x = 0; x < width; ++x) {
        const auto threshold = static_cast<uint16_t>(wa * above[x] + wy * below[x]);
        const auto value = static_cast<uint16_t>(line[x] << 6);
        mask[x] = value > threshold ? 255 : 0;
    }
    return ThresholdGrayRow(mask, width, 127, out);
}

} // namespace Transformers
