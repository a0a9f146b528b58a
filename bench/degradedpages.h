// Degraded gray renderings of the benchmark text page (pagegenerator.h), with the clean ink as truth,
// for measuring binarizers.
//
// A page is rendered in lightness (paper high) and handed out as darkness bytes, the library's gray
// convention. The clean ink mask is blurred by a Gaussian (the optics of a scanner or a camera),
// then inked on a paper whose lightness follows an uneven illumination (a slope across the page
// and a shadow along one edge, as a book's gutter or a photographed sheet has), with stains (soft
// blotches and darker coffee rings), ink that fades across the page, Gaussian noise and a sprinkle
// of salt and pepper; the other side of the sheet may show through. Everything comes from the seed.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "Image/rlestroke.h"
#include "pagegenerator.h"

namespace BenchPage {

// How a page is degraded.
struct CDegradation {
    double blurSigma = 1.0;     // pixels
    double slope = 0.3;         // the paper loses this share of its light from one corner to the other
    double gutterShadow = 0.0;  // the share of light lost at the left edge, fading over a tenth of the width
    int stains = 0;             // number of stains
    double inkFading = 0.0;     // ink lightness rises by up to this much (0..255) across the page
    double noiseSigma = 5.0;    // lightness levels
    double saltAndPepper = 0.0; // share of pixels set to pure white or black
    double contrast = 1.0;      // paper and ink pulled toward mid-gray: 1 keeps them, 0.3 a faint copy
    double showThrough = 0.0;   // the share of light the other side's ink takes, mirrored and blurred
};

// A rendered page: darkness bytes row after row, and the clean ink (1 ink, 0 paper).
struct CDegradedPage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> darkness;
    std::vector<uint8_t> ink;
};

// The 0/1 mask (1 ink) of the text page.
inline std::vector<uint8_t> CleanInk(uint32_t seed, int width, int height)
{
    int64_t strokes = 0;
    const std::vector<Image::CRleStroke> lines = MakeRleTextPage(seed, width, height, strokes);
    std::vector<uint8_t> mask(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    const Image::CRleStroke* word = lines.data();
    for (int y = 0; y < height; ++y) {
        uint8_t* row = mask.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (; !IsRleTerminator(*word); ++word) {
            std::fill(row + word->Start, row + word->End, uint8_t{1});
        }
        ++word;
    }
    return mask;
}

// A separable Gaussian blur of a float plane, the border repeated.
inline void BlurPlane(std::vector<float>& plane, int width, int height, double sigma)
{
    if (sigma <= 0) {
        return;
    }
    const int radius = static_cast<int>(std::ceil(3 * sigma));
    std::vector<float> weights(static_cast<size_t>(2 * radius + 1));
    double total = 0;
    for (int k = -radius; k <= radius; ++k) {
        total += weights[static_cast<size_t>(k + radius)] = static_cast<float>(std::exp(-k * k / (2 * sigma * sigma)));
    }
    for (float& w : weights) {
        w = static_cast<float>(w / total);
    }
    const auto at = [width](int x, int y) { return static_cast<size_t>(y) * static_cast<size_t>(width) + size_t(x); };
    std::vector<float> line(static_cast<size_t>(std::max(width, height)));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float sum = 0;
            for (int k = -radius; k <= radius; ++k) {
                sum += weights[static_cast<size_t>(k + radius)] * plane[at(std::clamp(x + k, 0, width - 1), y)];
            }
            line[static_cast<size_t>(x)] = sum;
        }
        std::copy_n(line.begin(), width, plane.begin() + static_cast<std::ptrdiff_t>(at(0, y)));
    }
    const std::vector<float> rows = plane;
    for (int y = 0; y < height; ++y) {
        float* out = plane.data() + at(0, y);
        std::fill_n(out, width, 0.0f);
        for (int k = -radius; k <= radius; ++k) {
            const float* in = rows.data() + at(0, std::clamp(y + k, 0, height - 1));
            const float w = weights[static_cast<size_t>(k + radius)];
            for (int x = 0; x < width; ++x) {
                out[x] += w * in[x];
            }
        }
    }
}

// The page of ink `coverage` (0 paper .. 1 ink, row after row) degraded, with `truth` as its ink;
// `back` (empty, or the coverage of a page of the same size) is the other side of the sheet,
// showing through mirrored when `how.showThrough` is set.
inline CDegradedPage DegradeCoverage(std::vector<float> coverage, std::vector<uint8_t> truth,
                                     const std::vector<float>& back, uint32_t seed, int width, int height,
                                     const CDegradation& how)
{
    CDegradedPage page{width, height, {}, std::move(truth)};
    BlurPlane(coverage, width, height, how.blurSigma);
    std::vector<float> behind;
    if (how.showThrough > 0 && back.size() == coverage.size()) {
        // Seen through the paper: mirrored left to right and spread by the sheet.
        behind.resize(back.size());
        for (int y = 0; y < height; ++y) {
            const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width);
            for (int x = 0; x < width; ++x) {
                behind[row + static_cast<size_t>(x)] = back[row + static_cast<size_t>(width - 1 - x)];
            }
        }
        BlurPlane(behind, width, height, 2.5);
    }

    std::mt19937 random(seed * 2654435761u + 17);
    struct CStain {
        double x, y, radius, depth;
        bool ring;
    };
    std::vector<CStain> stains;
    std::uniform_real_distribution<double> unit(0, 1);
    for (int i = 0; i < how.stains; ++i) {
        const double radius = (0.04 + 0.1 * unit(random)) * std::min(width, height);
        stains.push_back({unit(random) * width, unit(random) * height, radius, 0.15 + 0.25 * unit(random), i % 2 == 1});
    }
    std::normal_distribution<double> noise(0, how.noiseSigma);
    page.darkness.resize(coverage.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width;
            const double v = double(y) / height;
            double light = 1.0 - how.slope * (u + v) / 2;
            light *= 1.0 - how.gutterShadow * std::exp(-u / 0.1);
            for (const CStain& s : stains) {
                const double r = std::hypot(x - s.x, y - s.y) / s.radius;
                if (s.ring) {
                    // A coffee ring: a thin dark rim around a faintly tinted inside.
                    light *= 1.0 - s.depth * (0.3 * (r < 1) + 0.9 * std::exp(-std::pow((r - 1) / 0.06, 2)));
                } else {
                    light *= 1.0 - s.depth * std::exp(-r * r * 2);
                }
            }
            const size_t at = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
            const double paper = 238 * light * (behind.empty() ? 1.0 : 1.0 - how.showThrough * behind[at]);
            const double inkLight = (35 + how.inkFading * u * (1 - v / 2)) * light;
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
            const double c = coverage[i];
            double value = paper + (inkLight - paper) * c;
            value = 128 + (value - 128) * how.contrast + noise(random);
            if (how.saltAndPepper > 0 && unit(random) < how.saltAndPepper) {
                value = unit(random) < 0.5 ? 0 : 255;
            }
            page.darkness[i] = static_cast<uint8_t>(255 - std::clamp(std::lround(value), 0L, 255L));
        }
    }
    return page;
}

inline CDegradedPage DegradeInk(std::vector<uint8_t> ink, uint32_t seed, int width, int height, const CDegradation& how)
{
    std::vector<float> coverage(ink.begin(), ink.end());
    return DegradeCoverage(std::move(coverage), std::move(ink), {}, seed, width, height, how);
}

inline CDegradedPage RenderDegradedPage(uint32_t seed, int width, int height, const CDegradation& how)
{
    return DegradeInk(CleanInk(seed, width, height), seed, width, height, how);
}

// The three pages the binarizer benchmark measures: a shaded page with a gutter shadow, a stained
// page whose ink fades, and a noisy one.
inline std::vector<CDegradation> BenchDegradations()
{
    CDegradation shaded;
    shaded.blurSigma = 1.0;
    shaded.slope = 0.45;
    shaded.gutterShadow = 0.5;
    shaded.noiseSigma = 6;
    CDegradation stained;
    stained.blurSigma = 1.2;
    stained.slope = 0.2;
    stained.stains = 8;
    stained.inkFading = 110;
    stained.noiseSigma = 9;
    CDegradation noisy;
    noisy.blurSigma = 0.8;
    noisy.slope = 0.25;
    noisy.noiseSigma = 18;
    noisy.saltAndPepper = 0.003;
    return {shaded, stained, noisy};
}

// The F-measure of a binarization (1 ink) against the truth: 2 P R / (P + R).
inline double FMeasure(const std::vector<uint8_t>& result, const std::vector<uint8_t>& truth)
{
    int64_t truePositives = 0;
    int64_t positives = 0;
    int64_t inks = 0;
    for (size_t i = 0; i < truth.size(); ++i) {
        truePositives += result[i] & truth[i];
        positives += result[i];
        inks += truth[i];
    }
    if (positives == 0 || inks == 0) {
        return 0;
    }
    const double precision = double(truePositives) / double(positives);
    const double recall = double(truePositives) / double(inks);
    return precision + recall > 0 ? 2 * precision * recall / (precision + recall) : 0;
}

// The standard Sauvola binarization over integral images: a pixel is ink when its lightness I is
// at most m (1 + k (s / 128 - 1)), m and s the mean and standard deviation of the lightness in the
// window x window square around it (clipped to the page).
inline std::vector<uint8_t> SauvolaBinarize(const std::vector<uint8_t>& darkness, int width, int height, int window,
                                            double k)
{
    const size_t w1 = static_cast<size_t>(width) + 1;
    std::vector<int64_t> sums(w1 * (static_cast<size_t>(height) + 1), 0);
    std::vector<int64_t> squares(sums.size(), 0);
    for (int y = 0; y < height; ++y) {
        int64_t rowSum = 0;
        int64_t rowSquares = 0;
        for (int x = 0; x < width; ++x) {
            const int64_t light = 255 - darkness[static_cast<size_t>(y) * static_cast<size_t>(width) + size_t(x)];
            rowSum += light;
            rowSquares += light * light;
            sums[(size_t(y) + 1) * w1 + size_t(x) + 1] = sums[size_t(y) * w1 + size_t(x) + 1] + rowSum;
            squares[(size_t(y) + 1) * w1 + size_t(x) + 1] = squares[size_t(y) * w1 + size_t(x) + 1] + rowSquares;
        }
    }
    const int half = window / 2;
    std::vector<uint8_t> result(darkness.size());
    for (int y = 0; y < height; ++y) {
        const size_t top = size_t(std::max(0, y - half));
        const size_t bottom = size_t(std::min(height, y + half + 1));
        for (int x = 0; x < width; ++x) {
            const size_t left = size_t(std::max(0, x - half));
            const size_t right = size_t(std::min(width, x + half + 1));
            const double n = double((bottom - top) * (right - left));
            const auto box = [&](const std::vector<int64_t>& t) {
                return double(t[bottom * w1 + right] - t[top * w1 + right] - t[bottom * w1 + left] +
                              t[top * w1 + left]);
            };
            const double mean = box(sums) / n;
            const double deviation = std::sqrt(std::max(0.0, box(squares) / n - mean * mean));
            const double threshold = mean * (1 + k * (deviation / 128 - 1));
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            result[i] = (255 - darkness[i]) <= threshold ? 1 : 0;
        }
    }
    return result;
}

} // namespace BenchPage
