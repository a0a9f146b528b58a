// Test support: a photographed receipt made to order. A white strip of paper with rows of dark
// words, turned about its centre, lies on wood (brown, with grain along one direction) or on cloth
// (a grey-blue weave), with anti-aliased edges and sensor noise from a fixed seed, as a colour
// image. The text rows come with their axis-aligned bounding rectangles, as a host's text finder
// would give them, and the strip with its four corners; polygons are compared by the share of
// pixel centres they share (intersection over union). Tests and benchmarks of the receipt finder
// share it.
//
// Coordinates: pixel (x, y) covers [x, x + 1) x [y, y + 1); the strip's corners are continuous
// positions, clockwise from the top left as the receipt finder's polygon runs.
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
#include "Image/receiptfinder.h"
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "services.h"

namespace TestSupport {

enum class TReceiptBackground { Wood, Cloth };

struct CReceiptPhotoSpec {
    int32_t Width = 360;
    int32_t Height = 480;
    // The strip before it is turned: its size as shares of the photo's, its centre at this share
    // of the photo's width and at half its height.
    double StripWidthShare = 0.34;
    double CentreXShare = 0.5;
    double StripHeightShare = 0.8;
    // Clockwise on screen, in degrees.
    double AngleDegrees = 10;
    TReceiptBackground Background = TReceiptBackground::Wood;
    uint32_t Seed = 1;
    double Noise = 3;
    // Rows of words, spread over the strip between 8 % and 92 % of its height.
    int32_t TextRows = 22;
    // A long dark text row (a solid band) at this share of the strip's height from its top (0: none).
    double EdgeLineShare = 0;
};

struct CReceiptPhoto {
    CReceiptPhotoSpec Spec;
    // Blue, green, red a pixel; rows without gaps.
    std::vector<uint8_t> Pixels;
    // Top left, top right, bottom right, bottom left.
    std::array<std::array<double, 2>, 4> Corners{};
    // The bounding rectangle of every text row (the long edge row included), kind 0.
    Vtrl::CArray<Image::CReceiptTextRect> Text;

    Vtrl::CPtr<Image::IImage> CreateImage() const
    {
        const Vtrl::CPtr<Image::IImage> image = Services()->CreateMappedRGBImage(Spec.Width, Spec.Height, 300, 4);
        const Vtrl::CPtr<Image::IRGBImageWriter> writer = Image::CreateRGBImageWriter(image);
        const size_t row = static_cast<size_t>(Spec.Width) * 3;
        for (int32_t y = 0; y < Spec.Height; ++y) {
            std::copy_n(&Pixels[y * row], row, reinterpret_cast<uint8_t*>(writer->LockLine(y)));
            writer->UnlockLine(y);
        }
        return image;
    }
};

// Whether the pixel centre (x + 0.5, y + 0.5) lies inside the polygon (even-odd rule).
template <class Point, class GetX, class GetY>
bool IsPixelInPolygon(const std::vector<Point>& polygon, int32_t x, int32_t y, const GetX& getX, const GetY& getY)
{
    const double px = x + 0.5;
    const double py = y + 0.5;
    bool inside = false;
    const size_t n = polygon.size();
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const double xi = getX(polygon[i]);
        const double yi = getY(polygon[i]);
        const double xj = getX(polygon[j]);
        const double yj = getY(polygon[j]);
        if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) {
            inside = !inside;
        }
    }
    return inside;
}

// The intersection over union of the finder's polygon with the strip, over the photo's pixels.
inline double ReceiptPolygonIoU(const CReceiptPhoto& photo, const Vtrl::CArray<Vtrl::CPoint>& polygon)
{
    const std::vector<Vtrl::CPoint> found(polygon.begin(), polygon.end());
    const std::vector<std::array<double, 2>> truth(photo.Corners.begin(), photo.Corners.end());
    int64_t both = 0;
    int64_t either = 0;
    for (int32_t y = 0; y < photo.Spec.Height; ++y) {
        for (int32_t x = 0; x < photo.Spec.Width; ++x) {
            const bool a = found.size() >= 3 && IsPixelInPolygon(
                                                    found, x, y, [](const Vtrl::CPoint& p) { return double(p.x); },
                                                    [](const Vtrl::CPoint& p) { return double(p.y); });
            const bool b = IsPixelInPolygon(
                truth, x, y, [](const std::array<double, 2>& p) { return p[0]; },
                [](const std::array<double, 2>& p) { return p[1]; });
            both += a && b;
            either += a || b;
        }
    }
    return either == 0 ? 0 : static_cast<double>(both) / static_cast<double>(either);
}

// The photo of `spec`.
inline CReceiptPhoto MakeReceiptPhoto(const CReceiptPhotoSpec& spec)
{
    CReceiptPhoto photo{spec, {}, {}, {}};
    const int32_t w = spec.Width;
    const int32_t h = spec.Height;
    const double cx = w * spec.CentreXShare;
    const double cy = h / 2.0;
    const double halfW = spec.StripWidthShare * w / 2;
    const double halfH = spec.StripHeightShare * h / 2;
    const double angle = spec.AngleDegrees * M_PI / 180;
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    // Strip coordinates (u, v), origin at the centre, to the photo and back.
    const auto toPhoto = [&](double u, double v) {
        return std::array<double, 2>{cx + c * u - s * v, cy + s * u + c * v};
    };
    const double corners[4][2] = {{-halfW, -halfH}, {halfW, -halfH}, {halfW, halfH}, {-halfW, halfH}};
    for (int32_t k = 0; k < 4; ++k) {
        photo.Corners[k] = toPhoto(corners[k][0], corners[k][1]);
    }

    // Text rows: word runs along u, bars of a fixed height along v.
    struct CBar {
        double u0, u1, v0, v1;
        bool solid;
    };
    std::vector<CBar> bars;
    std::mt19937 random(spec.Seed);
    std::uniform_real_distribution<double> unit(0, 1);
    const double marginU = 0.14 * halfW * 2;
    const double barHeight = std::max(3.0, 0.011 * h);
    const auto addRow = [&](double v0, double u0, double u1, double height, bool solid) {
        bars.push_back({u0, u1, v0, v0 + height, solid});
        int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
        for (const double u : {u0, u1}) {
            for (const double v : {v0, v0 + height}) {
                const std::array<double, 2> p = toPhoto(u, v);
                left = std::min<int64_t>(left, static_cast<int64_t>(std::floor(p[0])));
                top = std::min<int64_t>(top, static_cast<int64_t>(std::floor(p[1])));
                right = std::max<int64_t>(right, static_cast<int64_t>(std::ceil(p[0])));
                bottom = std::max<int64_t>(bottom, static_cast<int64_t>(std::ceil(p[1])));
            }
        }
        photo.Text.Add(Image::CReceiptTextRect{static_cast<int32_t>(left), static_cast<int32_t>(top),
                                               static_cast<int32_t>(right), static_cast<int32_t>(bottom), 0});
    };
    for (int32_t r = 0; r < spec.TextRows; ++r) {
        const double v0 = -halfH + (0.08 + 0.84 * r / std::max(1, spec.TextRows)) * 2 * halfH;
        const double length = (0.45 + 0.55 * unit(random)) * (2 * halfW - 2 * marginU);
        addRow(v0, -halfW + marginU, -halfW + marginU + length, barHeight, false);
    }
    if (spec.EdgeLineShare > 0) {
        // A heading printed as one dark band: a straight edge as strong as the paper's.
        addRow(-halfH + spec.EdgeLineShare * 2 * halfH, -halfW + 0.05 * halfW * 2, halfW - 0.05 * halfW * 2,
               barHeight * 1.5, true);
    }

    std::normal_distribution<double> noise(0, spec.Noise > 0 ? spec.Noise : 1);
    const double phase = unit(random) * 6.28;
    photo.Pixels.resize(static_cast<size_t>(w) * h * 3);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const double px = x + 0.5 - cx;
            const double py = y + 0.5 - cy;
            const double u = c * px + s * py;
            const double v = -s * px + c * py;
            const double inside = std::min(halfW - std::fabs(u), halfH - std::fabs(v));
            const double coverage = std::clamp(inside + 0.5, 0.0, 1.0);
            // Background in blue, green, red.
            std::array<double, 3> back{};
            if (spec.Background == TReceiptBackground::Wood) {
                const double grain =
                    8 * std::sin(y * 0.09 + 3 * std::sin(x * 0.013 + phase)) + 3 * std::sin(y * 0.41 + x * 0.05);
                back = {55 + grain * 0.5, 100 + grain * 0.8, 150 + grain};
            } else {
                const double weave = ((x / 2 + y / 2) % 2 == 0 ? 10 : -10) + 6 * std::sin(x * 0.21 + phase);
                back = {150 + weave, 125 + weave, 110 + weave};
            }
            double paper = 238 - 10 * (u * u + v * v) / (halfH * halfH);
            for (const CBar& bar : bars) {
                if (u >= bar.u0 && u < bar.u1 && v >= bar.v0 && v < bar.v1 &&
                    (bar.solid || static_cast<int32_t>((u - bar.u0) / (barHeight * 1.6)) % 5 != 4)) {
                    paper = 40;
                    break;
                }
            }
            const double n = spec.Noise > 0 ? noise(random) : 0;
            const size_t at = (static_cast<size_t>(y) * w + x) * 3;
            for (int32_t k = 0; k < 3; ++k) {
                const double value = coverage * paper + (1 - coverage) * back[k] + n;
                photo.Pixels[at + k] = static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
            }
        }
    }
    return photo;
}

} // namespace TestSupport
