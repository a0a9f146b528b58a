// Test support: a photographed page made to order. A light page with rows of dark words is warped
// by a known homography onto a dark textured background (a desk of low-frequency grain), with
// anti-aliased page edges, a slight fall-off of the light and noise from a fixed seed, as a gray
// (darkness) or a colour image. Tests, benchmarks and fuzz harnesses of the crop analysers share it,
// and its colour images made from bytes or from a function of the position.
//
// Coordinates: pixel (x, y) covers [x, x + 1) x [y, y + 1), so a side at x = 100.0 runs between the
// pixels 99 and 100. The page is the unit square (u, v) in [0, 1]²; the homography maps its
// corners (0, 0), (1, 0), (1, 1), (0, 1) onto the photo's corners top left, top right, bottom right,
// bottom left (the crop engine's clockwise order), and side k runs from corner k + 3 mod 4 to corner
// k (left, top, right, bottom).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "Image/image.h"
#include "Image/imagepixels.h"
#include "Image/imageservices.h"
#include "services.h"

namespace TestSupport {

struct CPhotoPoint {
    double X = 0;
    double Y = 0;
};

// What to draw.
struct CSyntheticPhotoSpec {
    int32_t Width = 300;
    int32_t Height = 300;
    // Top left, top right, bottom right, bottom left; a convex quadrangle.
    std::array<CPhotoPoint, 4> Corners{};
    bool Colour = false;
    uint32_t Seed = 1;
    // Darkness of the page paper and of the desk (the desk's texture swings about it).
    int32_t PageDarkness = 25;
    int32_t DeskDarkness = 170;
    // Standard deviation of the sensor noise, in darkness levels.
    double Noise = 3;
    // Rows of words on the page (0: a blank page).
    int32_t TextRows = 24;
};

// The homography of the unit square onto a quadrangle: x = (a u + b v + c) / (g u + h v + 1), y
// likewise with d, e, f; and its inverse.
class CSquareToQuad {
public:
    explicit CSquareToQuad(const std::array<CPhotoPoint, 4>& q)
    {
        const double dx1 = q[1].X - q[2].X, dx2 = q[3].X - q[2].X, dx3 = q[0].X - q[1].X + q[2].X - q[3].X;
        const double dy1 = q[1].Y - q[2].Y, dy2 = q[3].Y - q[2].Y, dy3 = q[0].Y - q[1].Y + q[2].Y - q[3].Y;
        double g = 0;
        double h = 0;
        if (dx3 != 0 || dy3 != 0) {
            const double det = dx1 * dy2 - dx2 * dy1;
            g = (dx3 * dy2 - dx2 * dy3) / det;
            h = (dx1 * dy3 - dx3 * dy1) / det;
        }
        m_m = {q[1].X - q[0].X + g * q[1].X,
               q[3].X - q[0].X + h * q[3].X,
               q[0].X,
               q[1].Y - q[0].Y + g * q[1].Y,
               q[3].Y - q[0].Y + h * q[3].Y,
               q[0].Y,
               g,
               h,
               1};
        const auto& m = m_m;
        m_inverse = {m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                     m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                     m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
    }
    // Row-major, page to photo.
    const std::array<double, 9>& Matrix() const { return m_m; }
    CPhotoPoint ToPhoto(double u, double v) const { return Apply(m_m, u, v); }
    CPhotoPoint ToPage(double x, double y) const { return Apply(m_inverse, x, y); }

private:
    static CPhotoPoint Apply(const std::array<double, 9>& m, double x, double y)
    {
        const double w = m[6] * x + m[7] * y + m[8];
        return {(m[0] * x + m[1] * y + m[2]) / w, (m[3] * x + m[4] * y + m[5]) / w};
    }
    std::array<double, 9> m_m{};
    std::array<double, 9> m_inverse{};
};

// A new mapped colour image of the services, `width` x `height` at 300 dpi, whose pixel (x, y) is
// `at(x, y)` (an Image::CRGBColor).
template <class At> Vtrl::CPtr<Image::IImage> CreateColourImageOf(int32_t width, int32_t height, const At& at)
{
    const Vtrl::CPtr<Image::IImage> image = Services()->CreateMappedRGBImage(width, height, 300, 4);
    const Vtrl::CPtr<Image::IRGBImageWriter> writer = Image::CreateRGBImageWriter(image);
    for (int32_t y = 0; y < height; ++y) {
        Image::CRGBColor* line = writer->LockLine(y);
        for (int32_t x = 0; x < width; ++x) {
            line[x] = at(x, y);
        }
        writer->UnlockLine(y);
    }
    return image;
}

// The same of blue, green, red bytes, rows without gaps.
inline Vtrl::CPtr<Image::IImage> CreateColourImage(const std::vector<uint8_t>& bgr, int32_t width, int32_t height)
{
    return CreateColourImageOf(width, height, [&](int32_t x, int32_t y) {
        const uint8_t* p = &bgr[(static_cast<size_t>(y) * width + x) * 3];
        return Image::CRGBColor{p[0], p[1], p[2]};
    });
}

// A new mapped image of the services holding `pixels`: darkness per pixel, or blue, green, red per
// pixel when `colour`, rows one after another.
inline Vtrl::CPtr<Image::IImage> CreatePhotoImage(const std::vector<uint8_t>& pixels, int32_t width, int32_t height,
                                                  bool colour)
{
    if (colour) {
        return CreateColourImage(pixels, width, height);
    }
    const Vtrl::CPtr<Image::IImage> image = Services()->CreateMappedGrayImage(width, height, 300, 4);
    const Vtrl::CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(image);
    for (int32_t y = 0; y < height; ++y) {
        Image::CGrayColor* line = writer->LockLine(y);
        std::copy_n(&pixels[static_cast<size_t>(y) * width], static_cast<size_t>(width), line);
        writer->UnlockLine(y);
    }
    return image;
}

struct CSyntheticPhoto {
    CSyntheticPhotoSpec Spec;
    // Gray: one darkness byte a pixel; colour: blue, green, red a pixel; rows without gaps.
    std::vector<uint8_t> Pixels;

    // The distance of (x, y) from the line of side k (0 left, 1 top, 2 right, 3 bottom).
    double DistanceToSide(int32_t side, double x, double y) const
    {
        const CPhotoPoint& a = Spec.Corners[(side + 3) % 4];
        const CPhotoPoint& b = Spec.Corners[side];
        const double dx = b.X - a.X;
        const double dy = b.Y - a.Y;
        return std::fabs(dx * (y - a.Y) - dy * (x - a.X)) / std::hypot(dx, dy);
    }

    // A new mapped image of the services holding the pixels.
    Vtrl::CPtr<Image::IImage> CreateImage() const
    {
        return CreatePhotoImage(Pixels, Spec.Width, Spec.Height, Spec.Colour);
    }
};

// The grain of a desk in darkness levels about 0: separable waves, so that the texture costs two
// table reads a pixel, pixel (x, y) taking X[x] + Y[y]; their phases are drawn from `random`.
struct CDeskGrain {
    std::vector<double> X;
    std::vector<double> Y;
};
inline CDeskGrain MakeDeskGrain(int32_t width, int32_t height, std::mt19937& random)
{
    std::uniform_real_distribution<double> unit(0, 1);
    const double scale = std::sqrt(static_cast<double>(width) * height) / 300;
    const double phaseX = unit(random) * 6.28;
    const double phaseY = unit(random) * 6.28;
    CDeskGrain grain{std::vector<double>(static_cast<size_t>(width)), std::vector<double>(static_cast<size_t>(height))};
    for (int32_t x = 0; x < width; ++x) {
        grain.X[static_cast<size_t>(x)] = 18 * std::sin(x * 0.05 / scale + phaseX) + 8 * std::sin(x * 0.31 / scale);
    }
    for (int32_t y = 0; y < height; ++y) {
        grain.Y[static_cast<size_t>(y)] = 14 * std::cos(y * 0.07 / scale + phaseY) + 6 * std::sin(y * 0.23 / scale);
    }
    return grain;
}

// The photo of `spec`.
inline CSyntheticPhoto MakeSyntheticPhoto(const CSyntheticPhotoSpec& spec)
{
    CSyntheticPhoto photo{spec, {}};
    const int32_t w = spec.Width;
    const int32_t h = spec.Height;
    const CSquareToQuad homography(spec.Corners);
    std::mt19937 random(spec.Seed);
    std::normal_distribution<double> noise(0, spec.Noise > 0 ? spec.Noise : 1);
    const CDeskGrain grain = MakeDeskGrain(w, h, random);
    const std::vector<double>& grainX = grain.X;
    const std::vector<double>& grainY = grain.Y;
    // Inward unit normals of the four sides, for the anti-aliased coverage.
    std::array<std::array<double, 3>, 4> edges{};
    for (int32_t k = 0; k < 4; ++k) {
        const CPhotoPoint& a = spec.Corners[(k + 3) % 4];
        const CPhotoPoint& b = spec.Corners[k];
        const double length = std::hypot(b.X - a.X, b.Y - a.Y);
        // Clockwise on screen (y down): the inside lies to the right of a -> b.
        const double nx = -(b.Y - a.Y) / length;
        const double ny = (b.X - a.X) / length;
        edges[k] = {nx, ny, -(nx * a.X + ny * a.Y)};
    }
    const size_t channels = spec.Colour ? 3 : 1;
    photo.Pixels.resize(static_cast<size_t>(w) * h * channels);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const double px = x + 0.5;
            const double py = y + 0.5;
            double inside = 1e9;
            for (const auto& e : edges) {
                inside = std::min(inside, e[0] * px + e[1] * py + e[2]);
            }
            const double coverage = std::clamp(inside + 0.5, 0.0, 1.0);
            const double desk = spec.DeskDarkness + grainX[x] + grainY[y];
            double page = spec.PageDarkness;
            if (coverage > 0) {
                const CPhotoPoint uv = homography.ToPage(px, py);
                page += 12 * (uv.X * uv.X + uv.Y * uv.Y) / 2;
                if (spec.TextRows > 0 && uv.X > 0.1 && uv.X < 0.9 && uv.Y > 0.1 && uv.Y < 0.9) {
                    const double row = (uv.Y - 0.1) / 0.8 * spec.TextRows;
                    const int32_t word = static_cast<int32_t>(uv.X * 23);
                    const bool gap = ((static_cast<uint32_t>(row) * 2654435761u + word * 40503u) >> 7) % 5 == 0;
                    if (row - std::floor(row) < 0.45 && !gap) {
                        page = 150;
                    }
                }
            }
            const double darkness = coverage * page + (1 - coverage) * desk + (spec.Noise > 0 ? noise(random) : 0);
            const size_t at = (static_cast<size_t>(y) * w + x) * channels;
            if (!spec.Colour) {
                photo.Pixels[at] = static_cast<uint8_t>(std::clamp(std::lround(darkness), 0L, 255L));
                continue;
            }
            // Paper is neutral, the desk brown: red lighter than green, green than blue.
            const double light = 255 - darkness;
            const double tint = 1 - coverage;
            const double blue = light * (1 - 0.45 * tint);
            const double green = light * (1 - 0.15 * tint);
            const double red = light * (1 + 0.2 * tint);
            photo.Pixels[at] = static_cast<uint8_t>(std::clamp(std::lround(blue), 0L, 255L));
            photo.Pixels[at + 1] = static_cast<uint8_t>(std::clamp(std::lround(green), 0L, 255L));
            photo.Pixels[at + 2] = static_cast<uint8_t>(std::clamp(std::lround(red), 0L, 255L));
        }
    }
    return photo;
}

// The corners of a page seen at an angle: a quadrangle inside a width x height photo whose corners
// lie within `jitter` (a share of the size) of the 15 %-inset rectangle, drawn from `seed`.
inline std::array<CPhotoPoint, 4> MakePerspectiveCorners(int32_t width, int32_t height, uint32_t seed,
                                                         double jitter = 0.07)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(-1, 1);
    const double inset[4][2] = {{0.15, 0.15}, {0.85, 0.15}, {0.85, 0.85}, {0.15, 0.85}};
    std::array<CPhotoPoint, 4> corners{};
    for (int32_t k = 0; k < 4; ++k) {
        corners[k].X = width * (inset[k][0] + jitter * unit(random));
        corners[k].Y = height * (inset[k][1] + jitter * unit(random));
    }
    return corners;
}

// A `width` x `height` photo, colour or gray, of a page seen at an angle (MakePerspectiveCorners
// of `seed`), drawn from `seed`.
inline CSyntheticPhotoSpec MakePerspectivePhotoSpec(int32_t width, int32_t height, bool colour, uint32_t seed)
{
    CSyntheticPhotoSpec spec;
    spec.Width = width;
    spec.Height = height;
    spec.Colour = colour;
    spec.Seed = seed;
    spec.Corners = MakePerspectiveCorners(width, height, seed);
    return spec;
}

} // namespace TestSupport
