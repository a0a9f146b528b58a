// Dense gray pages for tests: darkness bytes row after row, and their memory image.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "Image/imageinfo.h"
#include "Image/imagereaders.h"
#include "Image/imageservices.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"

namespace GrayTesting {

// Holds a gray page as one contiguous byte array and copies it into a library image that tests can
// pass to the code they exercise. Pixel (x, y) sits at y * width + x, so (1, 2) of a page 4 wide
// is byte 9. Neither the accessors nor the copy check bounds, so the array must hold width *
// height bytes.
struct CDenseGray {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> values;

    CDenseGray() = default;
    // The fill is narrowed, not clamped: 256 becomes 0.
    CDenseGray(int w, int h, int fill = 0) : width(w), height(h), values(size_t(w) * size_t(h), uint8_t(fill)) {}
    // The caller must pass w * h bytes in row order; the size isn't checked here.
    CDenseGray(int w, int h, std::vector<uint8_t> pixels) : width(w), height(h), values(std::move(pixels)) {}
    // Pixel (x, y) is value(x, y), clamped to 0..255.
    CDenseGray(int w, int h, const std::function<int(int, int)>& value)
        : width(w), height(h), values(size_t(w) * size_t(h))
    {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Clamping precedes the narrowing, so 300 is stored as 255 instead of wrapping to
                // 44.
                values[size_t(y) * size_t(w) + size_t(x)] = uint8_t(std::clamp(value(x, y), 0, 255));
            }
        }
    }
    uint8_t& At(int x, int y) { return values[size_t(y) * size_t(width) + size_t(x)]; }
    int At(int x, int y) const { return values[size_t(y) * size_t(width) + size_t(x)]; }
};

// A gray image in memory holding the values, at `resolutionDpi` on both axes.
inline Vtrl::CPtr<Image::IImage> MakeGrayImage(const CDenseGray& gray, int32_t resolutionDpi)
{
    Vtrl::InitializeModules();
    const auto services = Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices");
    const Vtrl::CPtr<Image::IImage> image = services->CreateMemoryGrayImage(
        services->CreateImageInfo(gray.width, gray.height, resolutionDpi, resolutionDpi, nullptr, nullptr), 1);
    const Vtrl::CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(image);
    // Rows go through the writer one at a time, each unlocked before the next is locked.
    for (int y = 0; y < gray.height; ++y) {
        std::copy_n(gray.values.data() + size_t(y) * size_t(gray.width), gray.width, writer->LockLine(y));
        writer->UnlockLine(y);
    }
    return image;
}

} // namespace GrayTesting
