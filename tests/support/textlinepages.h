// Pages of text-like lines turned by a known angle, for the skew search's tests, benchmarks and
// the tests of what it serves.
//
// The lines are rows of word blocks (a tenth of an inch high, a fifth of an inch apart, words of
// random length from a fixed seed) drawn analytically on the turned page, so no rotation of ours
// takes part: a positive angle turns the page clockwise on screen (y downwards), as RotateImage
// does, and a line of the page then falls to the right.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

#include "Image/imagereaders.h"
#include "Image/imageservices.h"
#include "Image/transformfunctions.h"
#include "Vtrl/object.h"

namespace TestSupport {

struct CTextLinePageSpec {
    int32_t Width = 800;
    int32_t Height = 1000;
    int32_t ResolutionDpi = 100;
    double AngleDegrees = 0;
    uint32_t Seed = 1;
    // Text lines run along x (false: along y, a page of vertical text).
    bool Horizontal = true;
    uint8_t Ink = 255;
    uint8_t Paper = 0;
    // The resolution the lines are drawn for (0: ResolutionDpi, or 100 when that is 0 too).
    int32_t DrawingDpi = 0;
};

// The page as darkness bytes, row after row.
inline std::vector<uint8_t> TextLinePageDarkness(const CTextLinePageSpec& spec)
{
    const double r = spec.DrawingDpi > 0 ? spec.DrawingDpi : spec.ResolutionDpi > 0 ? spec.ResolutionDpi : 100;
    const double lineHeight = 0.1 * r;
    const double pitch = 0.2 * r;
    const double margin = 0.5 * r;
    // The unturned page: the words of each line as [start, end) intervals along the line.
    const double along = spec.Horizontal ? spec.Width : spec.Height;
    const double across = spec.Horizontal ? spec.Height : spec.Width;
    std::mt19937 random(spec.Seed);
    std::vector<std::vector<std::pair<double, double>>> lines;
    for (double top = margin; top + lineHeight < across - margin; top += pitch) {
        std::vector<std::pair<double, double>> words;
        for (double x = margin; x < along - margin;) {
            const double length = (0.15 + 0.6 * (random() % 1000) / 1000.0) * r;
            words.emplace_back(x, std::min(along - margin, x + length));
            x += length + 0.08 * r;
        }
        lines.push_back(std::move(words));
    }
    std::vector<uint8_t> darkness(size_t(spec.Width) * size_t(spec.Height), spec.Paper);
    const double a = spec.AngleDegrees * 3.14159265358979323846 / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    const double cx = spec.Width / 2.0, cy = spec.Height / 2.0;
    for (int32_t y = 0; y < spec.Height; ++y) {
        for (int32_t x = 0; x < spec.Width; ++x) {
            // Turned back by the angle: the point of the unturned page that lands here.
            const double px = x + 0.5 - cx, py = y + 0.5 - cy;
            const double u = cx + px * c + py * s;
            const double v = cy - px * s + py * c;
            const double alongPos = spec.Horizontal ? u : v;
            const double acrossPos = spec.Horizontal ? v : u;
            const double row = (acrossPos - margin) / pitch;
            if (row < 0) {
                continue;
            }
            const size_t line = size_t(row);
            if (line >= lines.size() || acrossPos - margin - double(line) * pitch >= lineHeight) {
                continue;
            }
            // The last word starting at or before the position.
            const auto& words = lines[line];
            const auto after =
                std::upper_bound(words.begin(), words.end(), alongPos,
                                 [](double position, const auto& word) { return position < word.first; });
            if (after != words.begin() && alongPos < std::prev(after)->second) {
                darkness[size_t(y) * spec.Width + x] = spec.Ink;
            }
        }
    }
    return darkness;
}

// The page as a gray image in a mapped file.
inline Vtrl::CPtr<Image::IImage> TextLinePage(Image::IImageServices& services, const CTextLinePageSpec& spec)
{
    const std::vector<uint8_t> darkness = TextLinePageDarkness(spec);
    const Vtrl::CPtr<Image::IImage> image =
        services.CreateMappedGrayImage(spec.Width, spec.Height, spec.ResolutionDpi, 4);
    const Vtrl::CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(image);
    for (int32_t y = 0; y < spec.Height; ++y) {
        std::copy_n(darkness.data() + size_t(y) * spec.Width, spec.Width, writer->LockLine(y));
        writer->UnlockLine(y);
    }
    return image;
}

} // namespace TestSupport
