// Gaussian kernels, the scalar passes and the dispatch to the vectorised ones. The symmetric
// kernel is applied as pairs, the offsets -k and k added before the weight multiplies them.
#include "kernels/gaussrows.h"

#include <algorithm>
#include <cmath>

#include "Vtrl/errors.h"
#include "kernels/gausskernels.h"

namespace Transformers {

namespace {

// Samples the kernel in double precision, derives the float and the Q14 weights from it, and sends
// each pass to a vector or a scalar variant. A weights vector has one entry per offset from 0, so
// the passes read the radius back as its size less one; the rows and the padding must be laid out
// for that same radius. Where an AVX2 variant exists its run-time test comes first, then the SSE2
// choice made when compiling, then the scalar code, which the vector variants also call for their
// tails.
std::vector<double> ExactWeights(double sigma)
{
    const int32_t radius = GaussRadius(sigma);
    std::vector<double> weights(static_cast<size_t>(radius) + 1);
    double total = 0;
    for (int32_t k = 0; k <= radius; ++k) {
        const double w = std::exp(-double(k) * double(k) / (2 * sigma * sigma));
        weights[static_cast<size_t>(k)] = w;
        // An offset other than 0 stands for two samples, -k and k, so it counts twice in the
        // divisor. For sigma 1 the samples 1, 0.6065, 0.1353 and 0.0111 total 2.506, which gives
        // the weights 0.3991, 0.2420, 0.0540 and 0.0044.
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
    // Sigma 1.5 gives ceil(4.5) = 5 and sigma 0.2 gives 1, so there is at least one pair of
    // neighbours.
    const auto radius = std::max<int32_t>(1, static_cast<int32_t>(std::ceil(3 * sigma)));
    // The vector variants keep 2 x MaxGaussRadius + 1 row pointers on the stack for their tails; a
    // larger radius would write past them.
    Vtrl::CheckInternal(radius <= MaxGaussRadius);
    return radius;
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
        // For sigma 1 this gives 6538, 3966, 885 and 73, which total 6538 + 2 x 4924 = 16386; the
        // centre then drops by 2 to 6536.
        weights[k] = static_cast<uint16_t>(std::lround(exact[k] * 16384));
        total += k == 0 ? weights[k] : 2 * weights[k];
    }
    // The rounding errors go to the centre, which always has room for them: it is the largest
    // weight, and the errors stay below one unit per weight.
    const int32_t centre = weights[0] + 16384 - total;
    // Checked while still signed, since the cast below would wrap a negative centre to a large
    // weight. The upper bound also keeps it within int16_t, as which the vector variants read the
    // weights.
    Vtrl::CheckInternal(centre >= 0 && centre <= 16384);
    weights[0] = static_cast<uint16_t>(centre);
    return weights;
}

void BytesToFloats(const uint8_t* bytes, int32_t count, float* out)
{
    for (int32_t i = 0; i < count; ++i) {
        out[i] = static_cast<float>(bytes[i]);
    }
}

// Has no AVX2 branch, as the AVX2 vertical pass with float weights reads bytes;
// GaussVerticalReadsBytes tells a caller which overload suits the processor.
void GaussVertical(const float* const* rows, const std::vector<float>& weights, int32_t count, float* out)
{
    const auto radius = static_cast<int32_t>(weights.size()) - 1;
    // The branch not chosen is discarded, so a build without SSE2 needs no definitions of the Sse2
    // functions.
    if constexpr (Kernels::UseSse2()) {
        Kernels::GaussVerticalSse2(rows, weights.data(), radius, count, out);
    } else {
        Kernels::GaussVerticalScalar(rows, weights.data(), radius, count, out);
    }
}

bool GaussVerticalReadsBytes()
{
    return Kernels::GaussAvx2Available();
}

void GaussVertical(const uint8_t* const* rows, const std::vector<float>& weights, int32_t count, float* out)
{
    const auto radius = static_cast<int32_t>(weights.size()) - 1;
    if (Kernels::GaussAvx2Available()) {
        Kernels::GaussVerticalAvx2(rows, weights.data(), radius, count, out);
    } else {
        // Taken even where SSE2 exists. It converts a source byte anew for each line the byte
        // contributes to, which rows made float once avoid.
        Kernels::GaussVerticalScalar(rows, weights.data(), radius, count, out);
    }
}

void GaussVertical(const uint8_t* const* rows, const std::vector<uint16_t>& weights, int32_t count, uint16_t* out)
{
    const auto radius = static_cast<int32_t>(weights.size()) - 1;
    if (Kernels::GaussAvx2Available()) {
        Kernels::GaussVerticalAvx2(rows, weights.data(), radius, count, out);
        return;
    }
    if constexpr (Kernels::UseSse2()) {
        Kernels::GaussVerticalSse2(rows, weights.data(), radius, count, out);
    } else {
        Kernels::GaussVerticalScalar(rows, weights.data(), radius, count, out);
    }
}

void GaussHorizontal(const float* padded, const std::vector<float>& weights, int32_t width, int32_t pixelBytes,
                     uint8_t* out)
{
    const auto radius = static_cast<int32_t>(weights.size()) - 1;
    if (Kernels::GaussAvx2Available()) {
        // The count is in values, not pixels, while pixelBytes stays the distance between
        // neighbours: 100 pixels of 3 bytes make 300 values, each weighed with those 3, 6, 9 and
        // so on places away.
        Kernels::GaussHorizontalAvx2(padded, weights.data(), radius, width * pixelBytes, pixelBytes, out);
        return;
    }
    if constexpr (Kernels::UseSse2()) {
        Kernels::GaussHorizontalSse2(padded, weights.data(), radius, width * pixelBytes, pixelBytes, out);
    } else {
        Kernels::GaussHorizontalScalar(padded, weights.data(), radius, width * pixelBytes, pixelBytes, out);
    }
}

void GaussHorizontal(const uint16_t* padded, const std::vector<uint16_t>& weights, int32_t width, int32_t pixelBytes,
                     uint8_t* out)
{
    const auto radius = static_cast<int32_t>(weights.size()) - 1;
    if (Kernels::GaussAvx2Available()) {
        Kernels::GaussHorizontalAvx2(padded, weights.data(), radius, width * pixelBytes, pixelBytes, out);
        return;
    }
    if constexpr (Kernels::UseSse2()) {
        Kernels::GaussHorizontalSse2(padded, weights.data(), radius, width * pixelBytes, pixelBytes, out);
    } else {
        Kernels::GaussHorizontalScalar(padded, weights.data(), radius, width * pixelBytes, pixelBytes, out);
    }
}

} // namespace Transformers

namespace Transformers::Kernels {

// Every value of a pass in one go over all its terms, in the order of the offsets.

void GaussVerticalScalar(const float* const* rows, const float* weights, int32_t radius, int32_t count, float* out)
{
    for (int32_t i = 0; i < count; ++i) {
        float sum = weights[0] * rows[radius][i];
        for (int32_t k = 1; k <= radius; ++k) {
            // Float addition is not associative, so another grouping or order here would part from
            // the vector variants in the last bits.
            sum += weights[k] * (rows[radius - k][i] + rows[radius + k][i]);
        }
        out[i] = sum;
    }
}

void GaussVerticalScalar(const uint8_t* const* rows, const float* weights, int32_t radius, int32_t count, float* out)
{
    for (int32_t i = 0; i < count; ++i) {
        float sum = weights[0] * static_cast<float>(rows[radius][i]);
        for (int32_t k = 1; k <= radius; ++k) {
            sum += weights[k] * (static_cast<float>(rows[radius - k][i]) + static_cast<float>(rows[radius + k][i]));
        }
        out[i] = sum;
    }
}

void GaussVerticalScalar(const uint8_t* const* rows, const uint16_t* weights, int32_t radius, int32_t count,
                         uint16_t* out)
{
    // Sums of w p stay below 255 x 16384.
    for (int32_t i = 0; i < count; ++i) {
        uint32_t sum = uint32_t{weights[0]} * rows[radius][i];
        for (int32_t k = 1; k <= radius; ++k) {
            sum += uint32_t{weights[k]} * (uint32_t{rows[radius - k][i]} + rows[radius + k][i]);
        }
        // With all bytes 255 the sum is 4177920 and the result 32640, which also fits the signed
        // 16-bit words of the vector variants.
        out[i] = static_cast<uint16_t>((sum + 64) >> 7);
    }
}

void GaussHorizontalScalar(const float* padded, const float* weights, int32_t radius, int32_t count, int32_t pixelBytes,
                           uint8_t* out)
{
    const float* row = padded + radius * pixelBytes;
    for (int32_t i = 0; i < count; ++i) {
        float sum = weights[0] * row[i];
        for (int32_t k = 1; k <= radius; ++k) {
            // At i = 0 and k = radius the left index is padded[0]; at the last i the right one is
            // the last padded value. Narrower padding would be overrun.
            sum += weights[k] * (row[i - k * pixelBytes] + row[i + k * pixelBytes]);
        }
        // The weights sum to 1, so the result lies in 0 .. 255 up to the float rounding.
        out[i] = static_cast<uint8_t>(std::clamp(sum + 0.5f, 0.0f, 255.0f));
    }
}

void GaussHorizontalScalar(const uint16_t* padded, const uint16_t* weights, int32_t radius, int32_t count,
                           int32_t pixelBytes, uint8_t* out)
{
    // Sums of w v stay below 32640 x 16384 < 2^29.
    const uint16_t* row = padded + radius * pixelBytes;
    for (int32_t i = 0; i < count; ++i) {
        uint32_t sum = uint32_t{weights[0]} * row[i];
        for (int32_t k = 1; k <= radius; ++k) {
            sum += uint32_t{weights[k]} * (uint32_t{row[i - k * pixelBytes]} + row[i + k * pixelBytes]);
        }
        // Q14 times Q7 leaves 21 fraction bits, and 2^20 is half a unit. The largest sum, 32640 x
        // 16384 = 534773760, gives exactly 255, so no clamp is needed.
        out[i] = static_cast<uint8_t>((sum + (1u << 20)) >> 21);
    }
}

} // namespace Transformers::Kernels
