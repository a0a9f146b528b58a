// Test support: a photographed one-dimensional barcode made to order. Bars of one to three modules
// fill the unit square (u, v) in [0, 1]², on a white label reaching 0.2 beyond it; a homography
// (syntheticphoto.h's CSquareToQuad) maps the square's corners onto the photo's top-left,
// top-right, bottom-right and bottom-left corners, over a light textured desk (a table top or a carton, about 50 of
// darkness). The photo is blurred by a 3 x 3 box and noised from a fixed seed, gray (darkness) or colour. Tests and
// benchmarks share it.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "syntheticphoto.h"

namespace TestSupport {

struct CBarcodePhoto {
    int32_t Width = 0;
    int32_t Height = 0;
    bool Colour = false;
    // Top left, top right, bottom right, bottom left of the bars' block.
    std::array<CPhotoPoint, 4> Corners{};
    std::vector<uint8_t> Pixels;

    Vtrl::CPtr<Image::IImage> CreateImage() const
    {
        CSyntheticPhoto photo;
        photo.Spec.Width = Width;
        photo.Spec.Height = Height;
        photo.Spec.Colour = Colour;
        photo.Pixels = Pixels;
        return photo.CreateImage();
    }
};

inline CBarcodePhoto MakeBarcodePhoto(int32_t width, int32_t height, const std::array<CPhotoPoint, 4>& corners,
                                      uint32_t seed, bool colour = false, double noise = 4)
{
    std::mt19937 random(seed);
    // Module edges along u: dark and light runs of 1..3 modules, starting and ending dark.
    std::vector<double> edges{0};
    std::vector<int32_t> modules;
    int32_t total = 0;
    while (total < 90) {
        const int32_t m = 1 + static_cast<int32_t>(random() % 3);
        modules.push_back(m);
        total += m;
    }
    if (modules.size() % 2 == 0) {
        modules.push_back(1);
        ++total;
    }
    int32_t at = 0;
    for (const int32_t m : modules) {
        at += m;
        edges.push_back(static_cast<double>(at) / total);
    }
    const CSquareToQuad homography(corners);
    const double scale = std::sqrt(static_cast<double>(width) * height) / 300;
    std::vector<double> sharp(static_cast<size_t>(width) * height);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const CPhotoPoint uv = homography.ToPage(x + 0.5, y + 0.5);
            double darkness = 50 + 14 * std::sin(x * 0.05 / scale) + 10 * std::cos(y * 0.07 / scale) +
                              6 * std::sin((x + y) * 0.3 / scale);
            if (uv.X > -0.2 && uv.X < 1.2 && uv.Y > -0.2 && uv.Y < 1.2) {
                darkness = 15;
                if (uv.X >= 0 && uv.X < 1 && uv.Y >= 0 && uv.Y < 1) {
                    const size_t run =
                        static_cast<size_t>(std::upper_bound(edges.begin(), edges.end(), uv.X) - edges.begin() - 1);
                    darkness = run % 2 == 0 ? 225 : 15;
                }
            }
            sharp[static_cast<size_t>(y) * width + x] = darkness;
        }
    }
    CBarcodePhoto photo{width, height, colour, corners, {}};
    std::normal_distribution<double> sensor(0, noise > 0 ? noise : 1);
    const size_t channels = colour ? 3 : 1;
    photo.Pixels.resize(static_cast<size_t>(width) * height * channels);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            double sum = 0;
            int32_t count = 0;
            for (int32_t dy = -1; dy <= 1; ++dy) {
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    const int32_t sx = std::clamp(x + dx, 0, width - 1);
                    const int32_t sy = std::clamp(y + dy, 0, height - 1);
                    sum += sharp[static_cast<size_t>(sy) * width + sx];
                    ++count;
                }
            }
            const double darkness = sum / count + (noise > 0 ? sensor(random) : 0);
            const uint8_t value = static_cast<uint8_t>(std::clamp(std::lround(darkness), 0L, 255L));
            const size_t p = (static_cast<size_t>(y) * width + x) * channels;
            if (colour) {
                const uint8_t light = static_cast<uint8_t>(255 - value);
                photo.Pixels[p] = light;
                photo.Pixels[p + 1] = light;
                photo.Pixels[p + 2] = light;
            } else {
                photo.Pixels[p] = value;
            }
        }
    }
    return photo;
}

} // namespace TestSupport
