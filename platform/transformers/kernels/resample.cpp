// Smoothing and scale-by-two kernels. Border columns are handled by clamping the column index;
// the inner loops run over the bytes of a row so that they vectorise.
#include "kernels/resample.h"

#include <algorithm>

#include "Vtrl/errors.h"

namespace Transformers {

// Division by n becomes a multiplication by a rounded-up reciprocal. For n = 9 the multiplier is
// 122167958642, and nine times it exceeds 2^40 by only 2.
CExactDivider::CExactDivider(uint32_t n)
{
    Vtrl::CheckInternal(n >= 1 && n <= 4096);
    // ceil(2^40 / n): its excess over 2^40 / n is below 1, which keeps floor(x M / 2^40) exact for
    // every x below 2^28 / n and so below 2^21 for these n.
    m_multiplier = ((uint64_t{1} << 40) + n - 1) / n;
}

// Keeps one running sum per byte column of the rows currently in the window, so moving down a line
// costs one AddRow and one RemoveRow whatever the box size.
CBoxAverager::CBoxAverager(int32_t width, int32_t pixelBytes, int32_t size)
    : m_width(width), m_pixelBytes(pixelBytes), m_size(size), m_divide(static_cast<uint32_t>(size * size))
{
    Vtrl::CheckInternal(width >= 1 && (pixelBytes == 1 || pixelBytes == 3));
    // An odd size gives the window a centre pixel. The divider, built before this body runs, has
    // already rejected size 0, but a negative size squares to a valid divisor and is stopped only
    // here.
    Vtrl::CheckInternal(size >= 1 && size <= MaxBoxSize && size % 2 == 1);
    m_sums.assign(static_cast<size_t>(width) * static_cast<size_t>(pixelBytes), 0);
}

void CBoxAverager::Clear()
{
    std::fill(m_sums.begin(), m_sums.end(), 0u);
}

// Sums are per channel, because the bytes of a pixel lie in separate columns.
void CBoxAverager::AddRow(const uint8_t* row)
{
    const size_t n = m_sums.size();
    uint32_t* sums = m_sums.data();
    for (size_t i = 0; i < n; ++i) {
        sums[i] += row[i];
    }
}

// The row must hold the same bytes as when it was added; otherwise the unsigned sums wrap or keep
// a remainder that spoils all later output.
void CBoxAverager::RemoveRow(const uint8_t* row)
{
    const size_t n = m_sums.size();
    uint32_t* sums = m_sums.data();
    for (size_t i = 0; i < n; ++i) {
        sums[i] -= row[i];
    }
}

// The divisor is size * size however many rows were added, so a true mean needs exactly `size`
// rows in the sums, border rows being added repeatedly.
void CBoxAverager::GetRow(uint8_t* out) const
{
    const int32_t radius = m_size / 2;
    // Half the divisor rounds to nearest: with size 3, a window sum of 13 gives 17 / 9 = 1 and 14
    // gives 18 / 9 = 2.
    const uint32_t half = static_cast<uint32_t>(m_size * m_size) / 2;
    const int32_t last = m_width - 1;
    const uint32_t* sums = m_sums.data();
    for (int32_t c = 0; c < m_pixelBytes; ++c) {
        const auto column = [&](int32_t x) {
            return sums[static_cast<size_t>(std::clamp(x, 0, last)) * static_cast<size_t>(m_pixelBytes) +
                        static_cast<size_t>(c)];
        };
        // The window around pixel 0, then slid one column at a time.
        uint32_t window = 0;
        for (int32_t dx = -radius; dx <= radius; ++dx) {
            window += column(dx);
        }
        for (int32_t x = 0; x < m_width; ++x) {
            out[static_cast<size_t>(x) * static_cast<size_t>(m_pixelBytes) + static_cast<size_t>(c)] =
                static_cast<uint8_t>(m_divide(window + half));
            // Both ends clamp exactly as the initial sum did, so a border column leaves as often
            // as it entered. For size 3 the window at x = 0 holds columns 0, 0, 1; adding 2 and
            // removing 0 leaves 0, 1, 2.
            window += column(x + radius + 1);
            window -= column(x - radius);
        }
    }
}

namespace {

// The kernels below for P bytes a pixel, so that the channel loops unroll.

template <size_t P>
void HalveBox(const uint8_t* row0, const uint8_t* row1, int32_t sourceWidth, int32_t resultWidth, uint8_t* out)
{
    // Result pixels whose two source columns both exist; an odd width repeats its last column.
    const int32_t whole = std::min(resultWidth, sourceWidth / 2);
    for (int32_t x = 0; x < resultWidth; ++x) {
        const size_t a = static_cast<size_t>(std::min(2 * x, sourceWidth - 1)) * P;
        // With 5 source and 3 result columns, x = 2 reads column 4 twice.
        const size_t b = x < whole ? a + P : static_cast<size_t>(std::min(2 * x + 1, sourceWidth - 1)) * P;
        for (size_t c = 0; c < P; ++c) {
            out[static_cast<size_t>(x) * P + c] =
                static_cast<uint8_t>((row0[a + c] + row0[b + c] + row1[a + c] + row1[b + c] + 2u) >> 2);
        }
    }
}

// Separable 1 3 3 1 filter: rows first into `scratch`, then columns. The weights total 64, hence
// the final shift by 6 with 32 for rounding.
template <size_t P>
void HalveSmooth(const uint8_t* const rows[4], int32_t sourceWidth, int32_t resultWidth, uint16_t* scratch,
                 uint8_t* out)
{
    const size_t bytes = static_cast<size_t>(sourceWidth) * P;
    for (size_t i = 0; i < bytes; ++i) {
        // At most 8 * 255 = 2040, so 16 bits are enough.
        scratch[i] = static_cast<uint16_t>(rows[0][i] + 3u * rows[1][i] + 3u * rows[2][i] + rows[3][i]);
    }
    const int32_t last = sourceWidth - 1;
    for (int32_t x = 0; x < resultWidth; ++x) {
        // Only this column can fall below 0, at x = 0; the others need just the upper limit.
        const size_t c0 = static_cast<size_t>(std::clamp(2 * x - 1, 0, last)) * P;
        const size_t c1 = static_cast<size_t>(std::min(2 * x, last)) * P;
        const size_t c2 = static_cast<size_t>(std::min(2 * x + 1, last)) * P;
        const size_t c3 = static_cast<size_t>(std::min(2 * x + 2, last)) * P;
        for (size_t c = 0; c < P; ++c) {
            const uint32_t sum = scratch[c0 + c] + 3u * scratch[c1 + c] + 3u * scratch[c2 + c] + scratch[c3 + c];
            out[static_cast<size_t>(x) * P + c] = static_cast<uint8_t>((sum + 32u) >> 6);
        }
    }
}

// Makes one output row of 2 * width pixels, weighting the nearer source row and column 3 to 1 in
// each direction. Equal gray rows 0, 100 become 0, 25, 75, 100.
template <size_t P>
void Double(const uint8_t* nearRow, const uint8_t* farRow, int32_t width, uint16_t* scratch, uint8_t* out)
{
    const size_t bytes = static_cast<size_t>(width) * P;
    for (size_t i = 0; i < bytes; ++i) {
        scratch[i] = static_cast<uint16_t>(3u * nearRow[i] + farRow[i]);
    }
    const int32_t last = width - 1;
    for (int32_t x = 0; x < width; ++x) {
        const size_t left = static_cast<size_t>(std::max(x - 1, 0)) * P;
        const size_t middle = static_cast<size_t>(x) * P;
        const size_t right = static_cast<size_t>(std::min(x + 1, last)) * P;
        for (size_t c = 0; c < P; ++c) {
            const uint32_t centre = 3u * scratch[middle + c];
            // `2 * middle` is the byte offset of output pixel 2x, which leans to the left
            // neighbour; the pixel after it leans to the right. At a border the neighbour is the
            // pixel itself.
            out[2 * middle + c] = static_cast<uint8_t>((centre + scratch[left + c] + 8u) >> 4);
            out[2 * middle + P + c] = static_cast<uint8_t>((centre + scratch[right + c] + 8u) >> 4);
        }
    }
}

} // namespace

void HalveBoxRows(const uint8_t* row0, const uint8_t* row1, int32_t sourceWidth, int32_t pixelBytes,
                  int32_t resultWidth, uint8_t* out)
{
    // Without this check any other pixel size would silently run the three-byte variant.
    Vtrl::CheckInternal(pixelBytes == 1 || pixelBytes == 3);
    (pixelBytes == 1 ? HalveBox<1> : HalveBox<3>)(row0, row1, sourceWidth, resultWidth, out);
}

// All four row pointers are read, so at the top and bottom of an image the caller has to pass a
// valid row in each place. `scratch` needs sourceWidth * pixelBytes entries.
void HalveSmoothRows(const uint8_t* const rows[4], int32_t sourceWidth, int32_t pixelBytes, int32_t resultWidth,
                     uint16_t* scratch, uint8_t* out)
{
    Vtrl::CheckInternal(pixelBytes == 1 || pixelBytes == 3);
    (pixelBytes == 1 ? HalveSmooth<1> : HalveSmooth<3>)(rows, sourceWidth, resultWidth, scratch, out);
}

void DoubleRows(const uint8_t* nearRow, const uint8_t* farRow, int32_t width, int32_t pixelBytes, uint16_t* scratch,
                uint8_t* out)
{
    Vtrl::CheckInternal(pixelBytes == 1 || pixelBytes == 3);
    (pixelBytes == 1 ? Double<1> : Double<3>)(nearRow, farRow, width, scratch, out);
}

} // namespace Transformers
