// Test support: an open passport photographed on a desk, drawn to order. Tests and benchmarks of
// the passport finder share it.
//
// What is drawn (a colour image, blue, green, red a pixel):
//   - a desk: darker brown with a low-frequency grain;
//   - the spread: two light pages side by side (each 88 x 125 in shape, so the spread is about
//     1.41 : 1), turned by RotationDegrees, narrower at the top by Keystone and sheared by Shear,
//     all through one homography, with anti-aliased outer edges, a faint guilloche, a few rows of
//     gray print, a reddish ring stamp on the second page and a soft gutter shadow;
//   - the fold: a reddish line of FoldHalfWidth (a share of the spread width) down the shared
//     side of the pages, anti-aliased;
//   - sensor noise from Seed.
// With Transposed the whole drawing is transposed: the photo is Width x Height as asked, its pixel
// (x, y) the untransposed drawing's (y, x), so the pages lie one above the other and the fold runs
// across.
//
// Coordinates: pixel (x, y) covers [x, x + 1) x [y, y + 1) (as in syntheticphoto.h), so a corner
// at (100.0, 50.0) is the top-left corner of pixel (100, 50). Page corners are numbered as the
// passport finder numbers them: 0 top left, 1 top right, 2 bottom left, 3 bottom right; page 0 is
// the left page (the top one when transposed). The sides of a page (PageSide) are numbered 0 left,
// 1 top, 2 right, 3 bottom. The fold runs from top to bottom (left to right when transposed) and
// is the right side of page 0 and the left side of page 1 (bottom and top when transposed).
//
//   TestSupport::CPassportSpreadSpec spec;
//   spec.Width = 2000;
//   spec.Height = 1500;
//   const TestSupport::CPassportSpread spread = TestSupport::MakePassportSpread(spec);
//   Vtrl::CPtr<Image::IImage> photo = spread.CreateImage();
//   // spread.Pages[1][3] is the bottom-right corner of the right page, spread.FoldStart the top
//   // end of the fold.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "Image/image.h"
#include "Image/imagepixels.h"
#include "Image/imageservices.h"
#include "services.h"
#include "syntheticphoto.h"

namespace TestSupport {

struct CPassportSpreadSpec {
    int32_t Width = 1200;
    int32_t Height = 900;
    // The spread's width as a share of the photo's (untransposed) width.
    double Scale = 0.72;
    // Clockwise on screen, about the photo's centre.
    double RotationDegrees = 4;
    // The top edge is this share of the spread width shorter than the bottom one.
    double Keystone = 0.05;
    // The top edge is moved right by this share of the spread height.
    double Shear = 0.04;
    // Half the width of the fold line, as a share of the spread width.
    double FoldHalfWidth = 0.0035;
    bool Transposed = false;
    uint32_t Seed = 1;
    // Standard deviation of the sensor noise, in levels.
    double Noise = 2.5;
};

struct CPassportSpread {
    CPassportSpreadSpec Spec;
    // Blue, green, red a pixel, rows without gaps.
    std::vector<uint8_t> Pixels;
    // The corners of page 0 and page 1, numbered 0 top left, 1 top right, 2 bottom left, 3 bottom
    // right.
    std::array<std::array<CPhotoPoint, 4>, 2> Pages{};
    // The fold's centre line, top to bottom (left to right when transposed).
    CPhotoPoint FoldStart;
    CPhotoPoint FoldEnd;

    // The ends of side `side` (0 left, 1 top, 2 right, 3 bottom) of page `page`.
    std::pair<CPhotoPoint, CPhotoPoint> PageSide(int32_t page, int32_t side) const
    {
        static constexpr int32_t Ends[4][2] = {{0, 2}, {0, 1}, {1, 3}, {2, 3}};
        const std::array<CPhotoPoint, 4>& c = Pages[static_cast<size_t>(page)];
        return {c[static_cast<size_t>(Ends[side][0])], c[static_cast<size_t>(Ends[side][1])]};
    }

    // A new mapped colour image of the services holding the pixels, at 300 dpi.
    Vtrl::CPtr<Image::IImage> CreateImage() const { return CreateColourImage(Pixels, Spec.Width, Spec.Height); }
};

namespace PassportSpreadDrawing {

struct CLine {
    // a x + b y + c: the signed distance, (a, b) a unit normal.
    double a = 0;
    double b = 0;
    double c = 0;
    double At(double x, double y) const { return a * x + b * y + c; }
};

inline CLine LineThrough(const CPhotoPoint& p, const CPhotoPoint& q)
{
    const double length = std::hypot(q.X - p.X, q.Y - p.Y);
    const double a = -(q.Y - p.Y) / length;
    const double b = (q.X - p.X) / length;
    return {a, b, -(a * p.X + b * p.Y)};
}

inline uint8_t ToByte(double v)
{
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

inline CPhotoPoint Transposed(const CPhotoPoint& p)
{
    return {p.Y, p.X};
}

} // namespace PassportSpreadDrawing

// The spread of `spec`.
inline CPassportSpread MakePassportSpread(const CPassportSpreadSpec& spec)
{
    using namespace PassportSpreadDrawing;
    CPassportSpread spread{spec, {}, {}, {}, {}};
    // The untransposed drawing's size.
    const int32_t w = spec.Transposed ? spec.Height : spec.Width;
    const int32_t h = spec.Transposed ? spec.Width : spec.Height;
    const double spreadWidth = spec.Scale * w;
    const double spreadHeight = spreadWidth * 125.0 / 176.0;
    // The outer corners: a rectangle narrowed at the top, sheared, then turned about the centre.
    const double angle = spec.RotationDegrees * 3.14159265358979323846 / 180;
    const double cx = w / 2.0 + 0.013 * w;
    const double cy = h / 2.0 - 0.011 * h;
    const auto place = [&](double x, double y) {
        return CPhotoPoint{cx + x * std::cos(angle) - y * std::sin(angle),
                           cy + x * std::sin(angle) + y * std::cos(angle)};
    };
    const double topHalf = spreadWidth * (1 - spec.Keystone) / 2;
    const double bottomHalf = spreadWidth / 2;
    const double shear = spec.Shear * spreadHeight;
    // Top left, top right, bottom right, bottom left (CSquareToQuad's order).
    const std::array<CPhotoPoint, 4> outer{
        place(-topHalf + shear / 2, -spreadHeight / 2), place(topHalf + shear / 2, -spreadHeight / 2),
        place(bottomHalf - shear / 2, spreadHeight / 2), place(-bottomHalf - shear / 2, spreadHeight / 2)};
    const CSquareToQuad homography(outer);
    const auto at = [&](double u, double v) { return homography.ToPhoto(u, v); };
    std::array<std::array<CPhotoPoint, 4>, 2> pages{
        std::array<CPhotoPoint, 4>{at(0, 0), at(0.5, 0), at(0, 1), at(0.5, 1)},
        std::array<CPhotoPoint, 4>{at(0.5, 0), at(1, 0), at(0.5, 1), at(1, 1)}};
    const CPhotoPoint foldStart = at(0.5, 0);
    const CPhotoPoint foldEnd = at(0.5, 1);

    std::array<CLine, 4> edges{};
    for (size_t k = 0; k < 4; ++k) {
        // Clockwise on screen (y down): the inside lies on the positive side.
        edges[k] = LineThrough(outer[(k + 3) % 4], outer[k]);
    }
    const CLine fold = LineThrough(foldStart, foldEnd);
    const double foldHalfWidth = spec.FoldHalfWidth * spreadWidth;

    std::mt19937 random(spec.Seed);
    std::normal_distribution<double> noise(0, spec.Noise > 0 ? spec.Noise : 1);
    const CDeskGrain grain = MakeDeskGrain(w, h, random);

    // The untransposed drawing's colour at (px, py), pixel centres.
    const auto colour = [&](double px, double py, std::array<double, 3>& bgr) {
        double inside = 1e9;
        for (const CLine& e : edges) {
            inside = std::min(inside, e.At(px, py));
        }
        const double coverage = std::clamp(inside + 0.5, 0.0, 1.0);
        const double deskLight = 100 + grain.X[static_cast<size_t>(px)] + grain.Y[static_cast<size_t>(py)];
        const std::array<double, 3> desk{deskLight * 0.62, deskLight * 0.86, deskLight * 1.18};
        if (coverage <= 0) {
            bgr = desk;
            return;
        }
        const CPhotoPoint uv = homography.ToPage(px, py);
        // Cream paper with a faint guilloche, darker towards the gutter.
        const double gutter = std::fabs(uv.X - 0.5);
        const double shade = 1 - 0.10 * std::exp(-gutter * 40);
        const double pattern = 4 * std::sin(uv.X * 90 + 9 * std::sin(uv.Y * 25)) * std::sin(uv.Y * 70);
        std::array<double, 3> page{(212 + pattern) * shade, (224 + pattern) * shade, (231 + pattern) * shade};
        // Rows of gray print on both pages, clear of the fold and the page edges.
        const double pageU = uv.X < 0.5 ? uv.X * 2 : (uv.X - 0.5) * 2;
        if (pageU > 0.12 && pageU < 0.88 && uv.Y > 0.55 && uv.Y < 0.9) {
            const double row = (uv.Y - 0.55) / 0.35 * 7;
            const auto word = static_cast<uint32_t>(pageU * 17);
            const bool gap = ((static_cast<uint32_t>(row) * 2654435761u + word * 40503u) >> 7) % 4 == 0;
            if (row - std::floor(row) < 0.4 && !gap) {
                page = {96, 100, 104};
            }
        }
        // A reddish ring stamp on the second page.
        const double ring = std::hypot((uv.X - 0.68) * 1.41, uv.Y - 0.3);
        if (std::fabs(ring - 0.08) < 0.006) {
            page = {120, 105, 200};
        }
        // The fold on top of the pages.
        const double foldCoverage = std::clamp(foldHalfWidth - std::fabs(fold.At(px, py)) + 0.5, 0.0, 1.0);
        const std::array<double, 3> foldColour{70, 62, 196};
        for (size_t c = 0; c < 3; ++c) {
            const double paper = foldCoverage * foldColour[c] + (1 - foldCoverage) * page[c];
            bgr[c] = coverage * paper + (1 - coverage) * desk[c];
        }
    };

    spread.Pixels.resize(static_cast<size_t>(spec.Width) * spec.Height * 3);
    std::array<double, 3> bgr{};
    for (int32_t y = 0; y < spec.Height; ++y) {
        for (int32_t x = 0; x < spec.Width; ++x) {
            if (spec.Transposed) {
                colour(y + 0.5, x + 0.5, bgr);
            } else {
                colour(x + 0.5, y + 0.5, bgr);
            }
            const double n = spec.Noise > 0 ? noise(random) : 0;
            uint8_t* out = &spread.Pixels[(static_cast<size_t>(y) * spec.Width + x) * 3];
            for (size_t c = 0; c < 3; ++c) {
                out[c] = ToByte(bgr[c] + n);
            }
        }
    }

    if (!spec.Transposed) {
        spread.Pages = pages;
        spread.FoldStart = foldStart;
        spread.FoldEnd = foldEnd;
        return spread;
    }
    // Transposing exchanges the top-right and bottom-left corners.
    for (size_t p = 0; p < 2; ++p) {
        const std::array<CPhotoPoint, 4>& c = pages[p];
        spread.Pages[p] = {Transposed(c[0]), Transposed(c[2]), Transposed(c[1]), Transposed(c[3])};
    }
    spread.FoldStart = Transposed(foldStart);
    spread.FoldEnd = Transposed(foldEnd);
    return spread;
}

} // namespace TestSupport
