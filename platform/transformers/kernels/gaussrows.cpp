// Gaussian kernels and the two passes. The symmetric kernel is applied as pairs, the offsets -k
// and k added before the weight multiplies them; the loops run over the bytes of a row so that
// they vectorise.
#include "kernels/gaussrows.h"

#include <algorithm>
#include <cmath>

#include "Vtrl/errors.h"

namespace Transformers {

namespace {

std::vector<double> ExactWeights(double sigma)
{
    const int32_t radius = GaussRadius(sigma);
    std::vector<double> weights(static_cast<size_t>(radius) + 1);
    double total = 0;
    for (int32_t k = 0; k <= radius; ++k) {
        const double w = std::exp(-double(k) * double(k) / (2 * sigma * sigma));
        weights[static_cast<size_t>(k)] = w;
        total += k == 0 ? w : 2 * w;
    }
    for (double& w : weights) {
        w /= total;
    }
    return weights;
}

} // namespace

int32_t GaussRadius(double sigma)
{
    Vtrl::CheckInternal(sigma > 0 && sigma <= MaxGaussSigma);
    return std::max<int32_t>(1, static_cast<int32_t>(std::ceil(3 * sigma)));
}

std::vector<float> GaussWeights(double sigma)
{
    const std::vector<double> exact = ExactWeights(sigma);
    return std::vector<float>(exact.begin(), exact.end());
}

std::vector<uint16_t> IntegerGaussWeights(double sigma)
{
    const std::vector<double> exact = ExactWeights(sigma);
    std::vector<uint16_t> weights(exact.size());
    int32_t total = 0;
    for (size_t k = 0; k < exact.size(); ++k) {
        weights[k] = static_cast<uint16_t>(std::lround(exact[k] * 16384));
        total += k == 0 ? weights[k] : 2 * weights[k];
    }
    // The rounding errors go to the centre, which always has room for them: it is the largest
    // weight, and the errors stay below one unit per weight.
    const int32_t centre = weights[0] + 16384 - total;
    Vtrl::CheckInternal(centre >= 0 && centre <= 16384);
    weights[0] = static_cast<uint16_t>(centre);
    return weights;
}

void GaussVertical(const uint8_t* const* rows, const std::vector<float>& weights, int32_t count, float* out)
{
    const auto radius = static_cast<int32_t>(weights.size()) - 1;
    const uint8_t* centre = rows[radius];
    const float w0 = weights[0];
    for (int32_t i = 0; i < count; ++i) {
        out[i] = w0 * static_cast<float>(centre[i]);
    }
    for (int32_t k = 1; k <= radius; ++k) {
        const uint8_t* above = rows[radius - k];
        const uint8_t* below = rows[radius + k];
        const float w = weights[static_cast<size_t>(k)];
        for (int32_t i = 0; i < count; ++i) {
            out[i] += w * static_cast<float>(above[i] + below[i]);
        }
    }
}

void GaussVertical(const uint8_t* const* rows, const std::vector<uint16_t>& weights, int32_t count, uint16_t* out)
{
    const auto radius = static_cast<int32_t>(weights.size()) - 1;
    // Sums of w p stay below 255 x 16384: 32 bits. Accumulated in blocks so that the sums of a
    // block stay in the cache while every row is added.
    constexpr int32_t Block = 1024;
    uint32_t sums[Block];
    for (int32_t base = 0; base < count; base += Block) {
        const int32_t n = std::min(Block, count - base);
        const uint8_t* centre = rows[radius] + base;
        const uint32_t w0 = weights[0];
        for (int32_t i = 0; i < n; ++i) {
            sums[i] = w0 * centre[i];
        }
        for (int32_t k = 1; k <= radius; ++k) {
            const uint8_t* above = rows[radius - k] + base;
            const uint8_t* below = rows[radius + k] + base;
            const uint32_t w = weights[static_cast<size_t>(k)];
            for (int32_t i = 0; i < n; ++i) {
                sums[i] += w * static_cast<uint32_t>(above[i] + below[i]);
            }
        }
        for (int32_t i = 0; i < n; ++i) {
            out[base + i] = static_cast<uint16_t>((sums[i] + 32) >> 6);
        }
    }
}

void GaussHorizontal(const float* padded, const std::vector<float>& weights, int32_t width, int32_t pixelBytes,
                     uint8_t* out)
{
    const auto radius = static_cast<int32_t>(weights.size()) - 1;
    const int32_t count = width * pixelBytes;
    const float* centre = padded + radius * pixelBytes;
    constexpr int32_t Block = 1024;
    float sums[Block];
    for (int32_t base = 0; base < count; base += Block) {
        const int32_t n = std::min(Block, count - base);
        const float* row = centre + base;
        const float w0 = weights[0];
        for (int32_t i = 0; i < n; ++i) {
            sums[i] = w0 * row[i];
        }
        for (int32_t k = 1; k <= radius; ++k) {
            const float* left = row - k * pixelBytes;
            const float* right = row + k * pixelBytes;
            const float w = weights[static_cast<size_t>(k)];
            for (int32_t i = 0; i < n; ++i) {
                sums[i] += w * (left[i] + right[i]);
            }
        }
        // The weights sum to 1, so the result lies in 0 .. 255 up to the float rounding.
        for (int32_t i = 0; i < n; ++i) {
            out[base + i] = static_cast<uint8_t>(std::clamp(sums[i] + 0.5f, 0.0f, 255.0f));
        }
    }
}

void GaussHorizontal(const uint16_t* padded, const std::vector<uint16_t>& weights, int32_t width, int32_t pixelBytes,
                     uint8_t* out)
{
    const auto radius = static_cast<int32_t>(weights.size()) - 1;
    const int32_t count = width * pixelBytes;
    const uint16_t* centre = padded + radius * pixelBytes;
    // Sums of w v stay below 65280 x 16384 < 2^30.
    constexpr int32_t Block = 1024;
    uint32_t sums[Block];
    for (int32_t base = 0; base < count; base += Block) {
        const int32_t n = std::min(Block, count - base);
        const uint16_t* row = centre + base;
        const uint32_t w0 = weights[0];
        for (int32_t i = 0; i < n; ++i) {
            sums[i] = w0 * row[i];
        }
        for (int32_t k = 1; k <= radius; ++k) {
            const uint16_t* left = row - k * pixelBytes;
            const uint16_t* right = row + k * pixelBytes;
            const uint32_t w = weights[static_cast<size_t>(k)];
            for (int32_t i = 0; i < n; ++i) {
                sums[i] += w * (static_cast<uint32_t>(left[i]) + right[i]);
            }
        }
        for (int32_t i = 0; i < n; ++i) {
            out[base + i] = static_cast<uint8_t>((sums[i] + (1u << 21)) >> 22);
        }
    }
}

} // namespace Transformers
