// Test support: photos of receipts lying on a table, drawn to order. Each receipt is a turned
// rectangle of light paper with rows of dark marks; the table is wood (wavy grain) or cloth (a fine
// weave), with noise from a fixed seed, as a gray (darkness) or a colour image. The finder tests,
// the benchmarks and the example host's test photo share it.
//
// Coordinates: pixel (x, y) covers [x, x + 1) x [y, y + 1) and belongs to a receipt when its centre
// lies inside the receipt's quadrangle.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "Image/image.h"
#include "Image/imageservices.h"
#include "receiptgeometry.h"
#include "services.h"
#include "syntheticphoto.h"

namespace TestSupport {

enum class TReceiptTable { Wood, Cloth };

struct CReceiptsPhotoSpec {
    int32_t Width = 800;
    int32_t Height = 600;
    // Each receipt's corners, clockwise on the screen (ReceiptShapes::TurnedRectangle).
    std::vector<std::vector<ReceiptShapes::CCorner>> Receipts;
    TReceiptTable Table = TReceiptTable::Wood;
    bool Colour = false;
    uint32_t Seed = 1;
    // Paper darkness of receipt i is PaperDarkness + PaperStep * i, so touching receipts differ.
    int32_t PaperDarkness = 18;
    int32_t PaperStep = 6;
    double Noise = 3;
    bool Text = true;
};

// The photo's pixels: darkness, or blue, green, red per pixel.
struct CReceiptsPhoto {
    CReceiptsPhotoSpec Spec;
    std::vector<uint8_t> Pixels;
    // Index of the receipt each pixel belongs to, -1 for the table.
    std::vector<int8_t> Owner;

    int ReceiptAt(int32_t x, int32_t y) const { return Owner[static_cast<size_t>(y) * Spec.Width + x]; }

    // A new mapped image of the services holding the pixels.
    Vtrl::CPtr<Image::IImage> CreateImage() const
    {
        return CreatePhotoImage(Pixels, Spec.Width, Spec.Height, Spec.Colour);
    }

    // The pixels of receipt i as a mask over the photo.
    ReceiptShapes::CMask MaskOf(int receipt) const
    {
        ReceiptShapes::CMask mask(Spec.Width, Spec.Height);
        for (int32_t y = 0; y < Spec.Height; ++y) {
            for (int32_t x = 0; x < Spec.Width; ++x) {
                mask.Set(x, y, ReceiptAt(x, y) == receipt);
            }
        }
        return mask;
    }
};

// The photo of `spec`.
inline CReceiptsPhoto MakeReceiptsPhoto(const CReceiptsPhotoSpec& spec)
{
    CReceiptsPhoto photo{spec, {}, {}};
    const int32_t w = spec.Width;
    const int32_t h = spec.Height;
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    photo.Owner.assign(count, -1);
    std::vector<uint8_t> darkness(count);
    std::mt19937 random(spec.Seed);
    std::normal_distribution<double> noise(0, spec.Noise > 0 ? spec.Noise : 1);
    const double grain = std::max(w, h) / 800.0;
    for (size_t r = 0; r < spec.Receipts.size(); ++r) {
        const std::vector<ReceiptShapes::CCorner>& q = spec.Receipts[r];
        // The receipt's own axes: u along its top side, v down its left side.
        const double ux = q[1].x - q[0].x, uy = q[1].y - q[0].y;
        const double vx = q[3].x - q[0].x, vy = q[3].y - q[0].y;
        const double uLength = std::hypot(ux, uy), vLength = std::hypot(vx, vy);
        double top = q[0].y, bottom = q[0].y;
        for (const ReceiptShapes::CCorner& c : q) {
            top = std::min(top, c.y);
            bottom = std::max(bottom, c.y);
        }
        for (int32_t y = std::max(0, static_cast<int32_t>(std::floor(top)));
             y < std::min<int32_t>(h, std::ceil(bottom) + 1); ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const double px = x + 0.5 - q[0].x, py = y + 0.5 - q[0].y;
                const double u = (px * ux + py * uy) / uLength;
                const double v = (px * vx + py * vy) / vLength;
                if (u < 0 || u >= uLength || v < 0 || v >= vLength) {
                    continue;
                }
                const size_t i = static_cast<size_t>(y) * w + x;
                photo.Owner[i] = static_cast<int8_t>(r);
                int32_t value = spec.PaperDarkness + spec.PaperStep * static_cast<int32_t>(r);
                // Rows of marks inside a margin of a tenth of the width.
                const double row = v / (12 * grain);
                const int32_t rowIndex = static_cast<int32_t>(row);
                const int32_t word = static_cast<int32_t>(u / (9 * grain));
                const bool inMargin =
                    u > uLength * 0.1 && u < uLength * 0.9 && v > vLength * 0.06 && v < vLength * 0.94;
                if (spec.Text && inMargin && row - rowIndex < 0.45 && ((rowIndex * 7 + word * 13) % 5) != 0) {
                    value = 150;
                }
                darkness[i] = static_cast<uint8_t>(value);
            }
        }
    }
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            if (photo.Owner[i] < 0) {
                double value = 0;
                if (spec.Table == TReceiptTable::Wood) {
                    value = 130 + 25 * std::sin(6.2832 * (y + 8 * grain * std::sin(x / (90 * grain))) / (23 * grain));
                } else {
                    const int32_t cell = std::max(1, static_cast<int32_t>(4 * grain));
                    value = 120 + 22 * (((x / cell) + (y / cell)) & 1);
                }
                darkness[i] = static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
            }
        }
    }
    const int32_t channels = spec.Colour ? 3 : 1;
    photo.Pixels.resize(count * static_cast<size_t>(channels));
    for (size_t i = 0; i < count; ++i) {
        const double d = darkness[i] + (spec.Noise > 0 ? noise(random) : 0);
        const uint8_t level = static_cast<uint8_t>(std::clamp(std::lround(d), 0L, 255L));
        if (!spec.Colour) {
            photo.Pixels[i] = level;
            continue;
        }
        const int32_t light = 255 - level;
        // Wood is brown, cloth blue-gray, paper nearly white.
        const bool paper = photo.Owner[i] >= 0;
        const double blue = paper ? 0.98 : (spec.Table == TReceiptTable::Wood ? 0.55 : 1.1);
        const double green = paper ? 1.0 : (spec.Table == TReceiptTable::Wood ? 0.8 : 0.95);
        const double red = paper ? 1.0 : (spec.Table == TReceiptTable::Wood ? 1.15 : 0.8);
        photo.Pixels[i * 3] = static_cast<uint8_t>(std::clamp(light * blue, 0.0, 255.0));
        photo.Pixels[i * 3 + 1] = static_cast<uint8_t>(std::clamp(light * green, 0.0, 255.0));
        photo.Pixels[i * 3 + 2] = static_cast<uint8_t>(std::clamp(light * red, 0.0, 255.0));
    }
    return photo;
}

} // namespace TestSupport
