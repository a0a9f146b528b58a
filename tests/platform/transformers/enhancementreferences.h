// Dense references of the smoothing, morphology, gradient, tone, Hough and binarizer transformers:
// every result computed pixel by pixel from its definition, on TransformerTesting::CDense images
// (black and white as bytes 1 and 0).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "references.h"
#include "transformertesting.h"

namespace TransformerTesting {

// The darkness of every pixel, as a gray image.
inline CDense DarknessOf(const CDense& in, TImageColorType kind)
{
    CDense out(in.width, in.height, 1);
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            out.At(x, y) = DarknessAt(in, kind, x, y);
        }
    }
    return out;
}

// --- Gauss ---------------------------------------------------------------------------------------

// The sampled Gaussian of offsets -r .. r, r = max(1, ceil(3 sigma)), normalised to sum 1.
inline std::vector<double> GaussKernel(double sigma)
{
    const int r = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
    std::vector<double> kernel(2 * static_cast<size_t>(r) + 1);
    double total = 0;
    for (int k = -r; k <= r; ++k) {
        total += kernel[static_cast<size_t>(k + r)] = std::exp(-k * k / (2 * sigma * sigma));
    }
    for (double& w : kernel) {
        w /= total;
    }
    return kernel;
}

// The integer kernel: the offsets 0 .. r of GaussKernel in Q14, rounded to nearest, the centre
// taking up what the rounding left so that the whole kernel sums to 16384.
inline std::vector<uint16_t> IntegerGaussKernel(double sigma)
{
    const std::vector<double> kernel = GaussKernel(sigma);
    const size_t r = kernel.size() / 2;
    std::vector<uint16_t> weights(r + 1);
    long total = 0;
    for (size_t k = 0; k <= r; ++k) {
        weights[k] = static_cast<uint16_t>(std::lround(kernel[r + k] * 16384));
        total += k == 0 ? weights[k] : 2 * weights[k];
    }
    weights[0] = static_cast<uint16_t>(weights[0] + 16384 - total);
    return weights;
}

// The 2-D convolution with the outer product of the kernel, borders repeated, in double (before
// rounding), per byte. Black and white as 0 and 255.
inline std::vector<double> GaussConvolved(const CDense& in, TImageColorType kind, double sigma)
{
    const CDense source = kind == ICT_RLE ? To255(in) : in;
    const std::vector<double> kernel = GaussKernel(sigma);
    const int r = static_cast<int>(kernel.size() / 2);
    std::vector<double> out(source.bytes.size());
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < source.width; ++x) {
            for (int c = 0; c < source.pixelBytes; ++c) {
                double sum = 0;
                for (int dy = -r; dy <= r; ++dy) {
                    for (int dx = -r; dx <= r; ++dx) {
                        sum += kernel[size_t(dy + r)] * kernel[size_t(dx + r)] *
                               source.At(Clamp(x + dx, source.width), Clamp(y + dy, source.height), c);
                    }
                }
                out[(size_t(y) * size_t(source.width) + size_t(x)) * size_t(source.pixelBytes) + size_t(c)] = sum;
            }
        }
    }
    return out;
}

// The integer smoothing as its two passes define it, with the Q14 weights w[0 .. r].
inline CDense IntegerGaussRef(const CDense& in, TImageColorType kind, const std::vector<uint16_t>& weights)
{
    const CDense source = kind == ICT_RLE ? To255(in) : in;
    const int r = static_cast<int>(weights.size()) - 1;
    const auto w = [&](int k) { return int64_t{weights[size_t(std::abs(k))]}; };
    CDense vertical(source.width, source.height, source.pixelBytes);
    std::vector<int64_t> q7(source.bytes.size());
    const auto at = [&](int x, int y, int c) {
        return (size_t(y) * size_t(source.width) + size_t(x)) * size_t(source.pixelBytes) + size_t(c);
    };
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < source.width; ++x) {
            for (int c = 0; c < source.pixelBytes; ++c) {
                int64_t sum = 0;
                for (int k = -r; k <= r; ++k) {
                    sum += w(k) * source.At(x, Clamp(y + k, source.height), c);
                }
                q7[at(x, y, c)] = (sum + 64) >> 7;
            }
        }
    }
    CDense out(source.width, source.height, source.pixelBytes);
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < source.width; ++x) {
            for (int c = 0; c < source.pixelBytes; ++c) {
                int64_t sum = 0;
                for (int k = -r; k <= r; ++k) {
                    sum += w(k) * q7[at(Clamp(x + k, source.width), y, c)];
                }
                out.At(x, y, c) = static_cast<uint8_t>((sum + (1 << 20)) >> 21);
            }
        }
    }
    return kind == ICT_RLE ? From255(out) : out;
}

// --- Morphology --------------------------------------------------------------------------------------

// The minimum or maximum over the window of reach rx across and ry down, clipped to the image.
inline CDense WindowExtreme(const CDense& in, int rx, int ry, bool maximum)
{
    CDense out(in.width, in.height, 1);
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            int best = maximum ? 0 : 255;
            for (int v = std::max(0, y - ry); v <= std::min(in.height - 1, y + ry); ++v) {
                for (int u = std::max(0, x - rx); u <= std::min(in.width - 1, x + rx); ++u) {
                    best = maximum ? std::max(best, int(in.At(u, v))) : std::min(best, int(in.At(u, v)));
                }
            }
            out.At(x, y) = static_cast<uint8_t>(best);
        }
    }
    return out;
}

inline CDense Difference(const CDense& a, const CDense& b)
{
    CDense out(a.width, a.height, 1);
    for (size_t i = 0; i < a.bytes.size(); ++i) {
        out.bytes[i] = static_cast<uint8_t>(std::max(0, int(a.bytes[i]) - int(b.bytes[i])));
    }
    return out;
}

// Operation `code` (0 .. 8 of the gray morphology's table) of element reach r along x (when
// `alongRows`) and along y (when `acrossRows`), written as the compositions of its definition.
inline CDense MorphologyRef(const CDense& gray, int code, int r, bool alongRows, bool acrossRows)
{
    const int rx = alongRows ? r : 0;
    const int ry = acrossRows ? r : 0;
    const auto erode = [&](const CDense& in) { return WindowExtreme(in, rx, ry, false); };
    const auto dilate = [&](const CDense& in) { return WindowExtreme(in, rx, ry, true); };
    const auto close = [&](const CDense& in) { return erode(dilate(in)); };
    const auto open = [&](const CDense& in) { return dilate(erode(in)); };
    switch (code) {
    case 0:
        return erode(gray);
    case 1:
        return dilate(gray);
    case 2:
        return Difference(dilate(gray), erode(gray));
    case 3:
        return close(gray);
    case 4:
        return open(gray);
    case 5:
        return close(open(gray));
    case 6:
        return open(close(gray));
    case 7:
        return Difference(close(gray), gray);
    case 8:
        return Difference(gray, open(gray));
    }
    return {};
}

// --- Gradient ----------------------------------------------------------------------------------

inline CDense GradientRef(const CDense& in, TImageColorType kind)
{
    const CDense source = kind == ICT_RLE ? To255(in) : in;
    CDense out(in.width, in.height, 1);
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            double best = 0;
            for (int c = 0; c < source.pixelBytes; ++c) {
                const auto p = [&](int dx, int dy) {
                    return double(source.At(Clamp(x + dx, in.width), Clamp(y + dy, in.height), c));
                };
                const double gx = p(1, -1) + 2 * p(1, 0) + p(1, 1) - p(-1, -1) - 2 * p(-1, 0) - p(-1, 1);
                const double gy = p(-1, 1) + 2 * p(0, 1) + p(1, 1) - p(-1, -1) - 2 * p(0, -1) - p(1, -1);
                best = std::max(best, std::sqrt(gx * gx + gy * gy));
            }
            out.At(x, y) = static_cast<uint8_t>(std::min(255.0, std::floor(best / 4 + 0.5)));
        }
    }
    return out;
}

// --- Auto-contrast -----------------------------------------------------------------------------------

// The white point: the smallest value with more than highClip x N pixels at most as dark; the
// black point: the largest with more than lowClip x N pixels at least as dark; v to
// (v - white) x 255 / (black - white), rounded half up and limited. Left alone when they do not
// leave a span.
inline CDense AutoContrastRef(const CDense& gray, double lowClip, double highClip)
{
    const double n = double(gray.bytes.size());
    const auto countIf = [&](auto pred) { return double(std::count_if(gray.bytes.begin(), gray.bytes.end(), pred)); };
    int white = -1;
    for (int v = 0; v < 256 && white < 0; ++v) {
        if (countIf([v](uint8_t b) { return b <= v; }) > highClip * n) {
            white = v;
        }
    }
    int black = -1;
    for (int v = 255; v >= 0 && black < 0; --v) {
        if (countIf([v](uint8_t b) { return b >= v; }) > lowClip * n) {
            black = v;
        }
    }
    if (white < 0 || black < 0 || black <= white) {
        return gray;
    }
    CDense out = gray;
    for (uint8_t& b : out.bytes) {
        const double stretched = std::floor((double(b) - white) * 255 / (black - white) + 0.5);
        b = static_cast<uint8_t>(std::clamp(stretched, 0.0, 255.0));
    }
    return out;
}

// --- Fast Hough transform ------------------------------------------------------------------------

// The column offset in row r of the dyadic line of shift t over n rows, by its recursion: both
// halves take t / 2 rounded towards zero, the lower one set off by the rest.
inline int DyadicOffset(int n, int t, int r)
{
    if (n == 1) {
        return 0;
    }
    const int a = t / 2;
    return r < n / 2 ? DyadicOffset(n / 2, a, r) : t - a + DyadicOffset(n / 2, a, r - n / 2);
}

// Pixel (x, y) of the transform of a gray image of n rows: the rounded mean of the pixels of the
// dyadic line from column x whose shift is (y + 1 - n)(n - 1) / n rounded half away from zero,
// pixels outside counting as 0.
inline CDense HoughRef(const CDense& gray)
{
    const int n = gray.height;
    CDense out(gray.width, 2 * n, 1);
    for (int y = 0; y < 2 * n; ++y) {
        const double exact = double(y + 1 - n) * (n - 1) / n;
        const int t = static_cast<int>(exact >= 0 ? std::floor(exact + 0.5) : -std::floor(-exact + 0.5));
        for (int x = 0; x < gray.width; ++x) {
            int64_t sum = 0;
            for (int r = 0; r < n; ++r) {
                const int u = x + DyadicOffset(n, t, r);
                if (u >= 0 && u < gray.width) {
                    sum += gray.At(u, r);
                }
            }
            out.At(x, y) = static_cast<uint8_t>((sum + n / 2) / n);
        }
    }
    return out;
}

// --- Fast binarizer ----------------------------------------------------------------------------

// The node thresholds of a darkness image, straight from their definition: node (i, j) at
// (4 i, 4 j), its window the pixels 4 i - 16 .. 4 i + 15 and 4 j - 16 .. 4 j + 15 inside the image;
// the Sauvola threshold of the window's lightness, k 0.35 and R 128, blended to "no ink" for
// deviations between 8 and 4; stored as 255 - threshold rounded down.
inline CDense BinarizerNodesRef(const CDense& gray)
{
    const int columns = (gray.width + 3) / 4 + 1;
    const int rows = (gray.height + 3) / 4 + 1;
    CDense nodes(columns, rows, 1);
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < columns; ++i) {
            double sum = 0;
            double squares = 0;
            double count = 0;
            for (int y = std::max(0, 4 * j - 16); y < std::min(gray.height, 4 * j + 16); ++y) {
                for (int x = std::max(0, 4 * i - 16); x < std::min(gray.width, 4 * i + 16); ++x) {
                    const double light = 255 - gray.At(x, y);
                    sum += light;
                    squares += light * light;
                    count += 1;
                }
            }
            const double mean = sum / count;
            const double deviation = std::sqrt(std::max(0.0, squares / count - mean * mean));
            const double sauvola = mean * (1 + 0.35 * (deviation / 128 - 1));
            const double blend = std::clamp((deviation - 4) / 4, 0.0, 1.0);
            nodes.At(i, j) = static_cast<uint8_t>(std::clamp(std::floor(255 - blend * sauvola), 0.0, 255.0));
        }
    }
    return nodes;
}

// The binarization over given node values: pixel (x, y) is ink when 64 x its darkness is above
// the bilinear mix, in eighths, of the four nodes around its centre.
inline CDense BinarizedRef(const CDense& gray, const CDense& nodes)
{
    CDense out(gray.width, gray.height, 1);
    for (int y = 0; y < gray.height; ++y) {
        const int j = y / 4;
        const int wy = 2 * (y % 4) + 1;
        for (int x = 0; x < gray.width; ++x) {
            const int i = x / 4;
            const int wx = 2 * (x % 4) + 1;
            const int threshold = (8 - wy) * ((8 - wx) * nodes.At(i, j) + wx * nodes.At(i + 1, j)) +
                                  wy * ((8 - wx) * nodes.At(i, j + 1) + wx * nodes.At(i + 1, j + 1));
            out.At(x, y) = 64 * gray.At(x, y) > threshold ? 1 : 0;
        }
    }
    return out;
}

} // namespace TransformerTesting
