// The histogram-of-oriented-gradients descriptor of one window.
#include "algorithms/hogfeaturescalculator.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Vtrl/errors.h"

namespace Image {

namespace {

// One pixel's vote: its magnitude shared between two bins.
struct CVote {
    // The two weights are shares that add up to 1, and the bins are already wrapped into 0..bins -
    // 1, so they can be used as indices directly.
    float Weight0;
    float Weight1;
    int32_t Bin0;
    int32_t Bin1;
};

// Scales the values in place to a length of about 1. A positive `eps` keeps the divisor above
// zero, so an all-zero block stays zero.
void NormalizeL2(float* values, int32_t count, float eps)
{
    float sum = 0.0f;
    for (int32_t i = 0; i < count; ++i) {
        sum += values[i] * values[i];
    }
    const float scale = 1.0f / std::sqrt(sum + eps);
    for (int32_t i = 0; i < count; ++i) {
        values[i] *= scale;
    }
}

} // namespace

CHOGFeaturesCalculator::CHOGFeaturesCalculator(const uint8_t* pixels, int32_t rowStride,
                                               const CHOGFeaturesParams& params)
    : m_pixels(pixels), m_rowStride(rowStride), m_params(params)
{
    const CHOGFeaturesParams& p = params;
    Vtrl::CheckInternal(p.Implementation == 1);
    Vtrl::CheckInternal(pixels != nullptr);
    Vtrl::CheckInternal(p.WindowWidth > 0 && p.WindowHeight > 0);
    // Written as a subtraction so that a huge left or top cannot overflow the sum; the size was
    // checked to be positive just before.
    Vtrl::CheckInternal(p.WindowLeft >= 0 && p.WindowLeft <= ImageWidth - p.WindowWidth);
    Vtrl::CheckInternal(p.WindowTop >= 0 && p.WindowTop <= ImageHeight - p.WindowHeight);
    Vtrl::CheckInternal(p.BlockSize > 0);
    Vtrl::CheckInternal(p.CellSize > 0);
    Vtrl::CheckInternal(p.Bins > 0);
    Vtrl::CheckInternal(p.CellSize % 2 == 0);
    // Cells have to tile the window exactly. The cell size was checked above, so the remainder
    // cannot divide by zero.
    Vtrl::CheckInternal(p.WindowHeight % p.CellSize == 0 && p.WindowWidth % p.CellSize == 0);
    Vtrl::CheckInternal(p.Implementation >= 0 && p.Implementation <= 2);
    Vtrl::CheckInternal(p.BlockSize == 2 && !p.SignedGradients && p.BlockNormalization == 1);
    const int32_t blockSide = p.BlockSize * p.CellSize;
    // With cells of 8 the block side is 16, and the stride is 8 for overlapping blocks or 16 for
    // separate ones.
    m_blockStride = p.OverlappingBlocks && p.BlockSize != 1 ? blockSide / 2 : blockSide;
    Vtrl::CheckInternal(p.WindowWidth >= blockSide && p.WindowHeight >= blockSide);
    // With this the last block ends exactly at the window's edge, so no pixels on the right or at
    // the bottom are left out.
    Vtrl::CheckInternal(p.WindowWidth % m_blockStride == 0 && p.WindowHeight % m_blockStride == 0);
    m_left = p.WindowLeft;
    m_top = p.WindowTop;
    m_right = p.WindowLeft + p.WindowWidth - 1;
    m_bottom = p.WindowTop + p.WindowHeight - 1;
}

CHOGFeaturesCalculator::~CHOGFeaturesCalculator() = default;

// Has to agree with the block loops in Calculate, which write through a plain pointer. The
// defaults give 16 * 16 blocks of 4 * 8 values, 8192 in all; overlapping blocks give 31 * 31 * 32
// = 30752.
int32_t CHOGFeaturesCalculator::GetDescriptorSize() const
{
    const int32_t blockSide = m_params.BlockSize * m_params.CellSize;
    const int32_t across = (m_params.WindowWidth - blockSide) / m_blockStride + 1;
    const int32_t down = (m_params.WindowHeight - blockSide) / m_blockStride + 1;
    return across * down * m_params.BlockSize * m_params.BlockSize * m_params.Bins;
}

void CHOGFeaturesCalculator::Calculate(Vtrl::CArray<float>& descriptor) const
{
    const CHOGFeaturesParams& p = m_params;
    const int32_t width = p.WindowWidth;
    const int32_t height = p.WindowHeight;
    const int32_t bins = p.Bins;

    // Votes of every window pixel, rows of the window in turn.
    std::vector<float> magnitudes(static_cast<size_t>(width) * height);
    // Votes are worked out once per pixel, so overlapping blocks reuse them.
    std::vector<CVote> votes(magnitudes.size());
    const float binWidth = 180.0f / static_cast<float>(bins);
    const float degrees = static_cast<float>(180.0 / 3.14159265358979323846);
    for (int32_t y = 0; y < height; ++y) {
        const int32_t iy = m_top + y;
        const uint8_t* row = m_pixels + static_cast<int64_t>(iy) * m_rowStride;
        // The neighbours are limited to the image, not to the window, so a window inside the image
        // uses the real pixels around it.
        const uint8_t* above = m_pixels + static_cast<int64_t>(std::max(iy - 1, 0)) * m_rowStride;
        const uint8_t* below = m_pixels + static_cast<int64_t>(std::min(iy + 1, ImageHeight - 1)) * m_rowStride;
        for (int32_t x = 0; x < width; ++x) {
            const int32_t ix = m_left + x;
            const float gx = static_cast<float>(row[std::min(ix + 1, ImageWidth - 1)]) -
                             static_cast<float>(row[std::max(ix - 1, 0)]);
            const float gy = static_cast<float>(below[ix]) - static_cast<float>(above[ix]);
            const size_t at = static_cast<size_t>(y) * width + x;
            magnitudes[at] = std::sqrt(gx * gx + gy * gy);
            float angle = std::atan2(gy, gx) * degrees;
            // Opposite directions share an orientation: -90 becomes 90, and 180, from a purely
            // leftward gradient, becomes 0.
            if (angle < 0.0f) {
                angle += 180.0f;
            }
            if (angle >= 180.0f) {
                angle -= 180.0f;
            }
            // Measured in bins from the centre of bin 0. With 8 bins an angle of 45 gives 1.5, so
            // bins 1 and 2 take half each. An angle of 10 gives about -0.06, so bin 0 takes about
            // 0.94 and bin 7 the rest.
            const float position = angle / binWidth - 0.5f;
            const float lower = std::floor(position);
            const float fraction = position - lower;
            const int32_t bin = static_cast<int32_t>(lower);
            CVote& vote = votes[at];
            // Below the centre of bin 0 `bin` is -1, and the remainder of a negative number is
            // negative in C++, so `bins` is added first.
            vote.Bin0 = (bin + bins) % bins;
            vote.Bin1 = (bin + 1) % bins;
            vote.Weight0 = 1.0f - fraction;
            vote.Weight1 = fraction;
        }
    }

    // Gaussian weights of the block positions.
    const int32_t cell = p.CellSize;
    const int32_t blockSide = p.BlockSize * cell;
    const float half = static_cast<float>(blockSide) / 2.0f;
    // The weights depend only on the place within a block, so one table serves all blocks. For a
    // side of 16 they run from about 0.996 beside the centre to about 0.42 in the corners.
    std::vector<float> gauss(static_cast<size_t>(blockSide) * blockSide);
    for (int32_t y = 0; y < blockSide; ++y) {
        for (int32_t x = 0; x < blockSide; ++x) {
            const float dy = (static_cast<float>(y) + 0.5f - half) / half;
            const float dx = (static_cast<float>(x) + 0.5f - half) / half;
            gauss[static_cast<size_t>(y) * blockSide + x] = std::exp(-(dx * dx + dy * dy) / 2.0f);
        }
    }

    const int32_t blockValues = p.BlockSize * p.BlockSize * bins;
    // Grows with the length of the block vector: 32 values give 3.2e-5.
    const float eps = 1e-6f * static_cast<float>(blockValues);
    descriptor.DeleteAll();
    descriptor.SetSize(GetDescriptorSize());
    // Taken after the resize, since resizing may move the storage.
    float* out = descriptor.GetPtr();
    for (int32_t by = 0; by + blockSide <= height; by += m_blockStride) {
        for (int32_t bx = 0; bx + blockSide <= width; bx += m_blockStride) {
            float* block = out;
            std::fill(block, block + blockValues, 0.0f);
            for (int32_t y = 0; y < blockSide; ++y) {
                // Block positions count from the window's corner, as the votes do, so the window
                // offset is not added again.
                const size_t rowAt = static_cast<size_t>(by + y) * width + bx;
                const int32_t cellRow = (y / cell) * p.BlockSize;
                for (int32_t x = 0; x < blockSide; ++x) {
                    const float weighted = magnitudes[rowAt + x] * gauss[static_cast<size_t>(y) * blockSide + x];
                    const CVote& vote = votes[rowAt + x];
                    // Picks the histogram of the pixel's own cell: with cells of 8 and 8 bins, x =
                    // 3, y = 9 falls into cell 2, whose bins start at value 16.
                    float* histogram = block + (cellRow + x / cell) * bins;
                    histogram[vote.Bin0] += weighted * vote.Weight0;
                    histogram[vote.Bin1] += weighted * vote.Weight1;
                }
            }
            NormalizeL2(block, blockValues, eps);
            for (int32_t i = 0; i < blockValues; ++i) {
                // Limits the influence of a few strong gradients. The clipped vector is shorter,
                // so it is normalised again, and final values may exceed the threshold: a block
                // with a single non-zero value ends near 1, not at 0.2.
                block[i] = std::min(block[i], p.ClippingThreshold);
            }
            NormalizeL2(block, blockValues, eps);
            out += blockValues;
        }
    }
}

} // namespace Image
