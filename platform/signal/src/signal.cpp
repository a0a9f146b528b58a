#include "Signal/signal.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace Sgnl {

bool DesignButterworthLowpass(int32_t order, double cutoff, double* taps)
{
    if (order < 1 || order > MaxButterworthOrder || !(cutoff > 0.0 && cutoff < 0.5)) {
        return false;
    }
    // Prewarped analog cutoff for a unit sampling period with the bilinear map s = 2(z-1)/(z+1);
    // the factor 2 cancels, leaving K = tan(pi f).
    const double k = std::tan(std::numbers::pi * cutoff);
    // Denominator: the product of (1 - p z^-1) over the digital poles, coefficients of z^-i.
    std::vector<std::complex<double>> a(static_cast<size_t>(order) + 1, 0.0);
    a[0] = 1.0;
    for (int32_t i = 0; i < order; ++i) {
        const double theta = std::numbers::pi * (2.0 * i + 1.0 + order) / (2.0 * order);
        const std::complex<double> s = k * std::complex<double>(std::cos(theta), std::sin(theta));
        const std::complex<double> p = (1.0 + s) / (1.0 - s);
        for (int32_t j = i + 1; j >= 1; --j) {
            a[j] -= p * a[j - 1];
        }
    }
    // Numerator: all zeros at z = -1, (1 + z^-1)^N, scaled so that the gain at DC is 1.
    std::vector<double> b(static_cast<size_t>(order) + 1, 0.0);
    b[0] = 1.0;
    for (int32_t i = 0; i < order; ++i) {
        for (int32_t j = i + 1; j >= 1; --j) {
            b[j] += b[j - 1];
        }
    }
    double sumA = 0.0;
    double sumB = 0.0;
    for (int32_t j = 0; j <= order; ++j) {
        sumA += a[j].real();
        sumB += b[j];
    }
    const double gain = sumA / sumB;
    for (int32_t j = 0; j <= order; ++j) {
        taps[j] = b[j] * gain;
        taps[order + 1 + j] = a[j].real();
    }
    return true;
}

bool DesignButterworthLowpass(int32_t order, double cutoff, float* taps)
{
    double exact[2 * (MaxButterworthOrder + 1)];
    if (!DesignButterworthLowpass(order, cutoff, exact)) {
        return false;
    }
    for (int32_t j = 0; j < 2 * (order + 1); ++j) {
        taps[j] = static_cast<float>(exact[j]);
    }
    return true;
}

bool CIirFilter::Init(const float* taps, int32_t order)
{
    if (order < 1 || order > MaxButterworthOrder || taps[order + 1] == 0.0f || !std::isfinite(taps[order + 1])) {
        return false;
    }
    m_order = order;
    const double a0 = taps[order + 1];
    for (int32_t j = 0; j <= order; ++j) {
        m_b[j] = taps[j] / a0;
        m_a[j] = taps[order + 1 + j] / a0;
    }
    std::fill(std::begin(m_state), std::end(m_state), 0.0);
    return true;
}

void CIirFilter::Filter(const float* in, float* out, int64_t count)
{
    const int32_t n = m_order;
    for (int64_t i = 0; i < count; ++i) {
        const double x = in[i];
        const double y = m_b[0] * x + m_state[0];
        for (int32_t k = 0; k + 1 < n; ++k) {
            m_state[k] = m_b[k + 1] * x - m_a[k + 1] * y + m_state[k + 1];
        }
        m_state[n - 1] = m_b[n] * x - m_a[n] * y;
        if (out != nullptr) {
            out[i] = static_cast<float>(y);
        }
    }
}

void CIirFilter::FeedConstant(float value, int64_t count)
{
    double previous[MaxButterworthOrder];
    for (int64_t i = 0; i < count; ++i) {
        std::copy(std::begin(m_state), std::end(m_state), previous);
        Filter(&value, nullptr, 1);
        // A NaN state stays NaN: nothing further can change it either.
        if (std::equal(std::begin(m_state), std::end(m_state), previous) || std::isnan(m_state[0])) {
            return;
        }
    }
}

void MedianFilterClosed(const float* in, float* out, int64_t count, int64_t radius)
{
    if (count <= 0) {
        return;
    }
    if (radius <= 0) {
        std::copy(in, in + count, out);
        return;
    }
    // A window wider than the sequence would only repeat whole turns of it: it shrinks to the widest
    // centred window the sequence holds, so no allocation follows a host's radius.
    radius = std::min(radius, (count - 1) / 2);
    if (radius == 0) {
        std::copy(in, in + count, out);
        return;
    }
    // NaN would break the ordering: compare through a total order that puts NaN last.
    const auto less = [](float p, float q) { return std::isnan(q) ? !std::isnan(p) : p < q; };
    if (radius == 1) {
        // The common window of three, without the sorted window's bookkeeping.
        for (int64_t i = 0; i < count; ++i) {
            float p = in[i == 0 ? count - 1 : i - 1];
            float q = in[i];
            float r = in[i + 1 == count ? 0 : i + 1];
            if (less(q, p)) {
                std::swap(p, q);
            }
            if (less(r, q)) {
                q = less(r, p) ? p : r;
            }
            out[i] = q;
        }
        return;
    }
    // The window's samples, kept sorted: each step removes the sample leaving and inserts the one
    // entering, O(window) per sample without a sort per window.
    const int64_t window = 2 * radius + 1;
    const auto at = [&](int64_t i) {
        int64_t m = i % count;
        return in[m < 0 ? m + count : m];
    };
    std::vector<float> sorted(static_cast<size_t>(window));
    for (int64_t j = 0; j < window; ++j) {
        sorted[static_cast<size_t>(j)] = at(j - radius);
    }
    std::sort(sorted.begin(), sorted.end(), less);
    for (int64_t i = 0;; ++i) {
        out[i] = sorted[static_cast<size_t>(radius)];
        if (i + 1 == count) {
            break;
        }
        const float leaving = at(i - radius);
        const float entering = at(i + radius + 1);
        auto pos = std::lower_bound(sorted.begin(), sorted.end(), leaving, less);
        sorted.erase(pos);
        sorted.insert(std::upper_bound(sorted.begin(), sorted.end(), entering, less), entering);
    }
}

void UpsampleLinearClosed(const float* in, float* out, int64_t count, int32_t zoom)
{
    if (count <= 0 || zoom < 1) {
        return;
    }
    const float z = static_cast<float>(zoom);
    for (int64_t k = 0; k < count; ++k) {
        const float previous = in[k == 0 ? count - 1 : k - 1];
        const float current = in[k];
        for (int32_t j = 0; j < zoom; ++j) {
            const float jf = static_cast<float>(j);
            out[k * zoom + j] = (z - jf) * previous + jf * current;
        }
    }
}

} // namespace Sgnl
