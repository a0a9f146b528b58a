// Pages for the skew finder tests: gray darkness pages with marks drawn, the bundled real page,
// and their black-and-white forms turned by RotateImage and thresholded at darkness 130.
#pragma once

#include <png.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Image/colordescription.h"
#include "Image/imageservices.h"
#include "Image/transformfunctions.h"
#include "Vtrl/module.h"
#include "Vtrl/rational.h"

namespace SkewTesting {

// Darkness, one byte per pixel (0 paper, 255 black).
struct CGrayPage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> darkness;

    CGrayPage() = default;
    CGrayPage(int32_t w, int32_t h) : width(w), height(h), darkness(size_t(w) * size_t(h), 0) {}
    void Fill(int32_t left, int32_t top, int32_t right, int32_t bottom, uint8_t value = 255)
    {
        for (int32_t y = std::max(0, top); y < std::min(height, bottom); ++y) {
            for (int32_t x = std::max(0, left); x < std::min(width, right); ++x) {
                darkness[size_t(y) * width + x] = value;
            }
        }
    }
    // Four squares of `side` pixels, `inset` pixels in from each corner.
    void FourCornerSquares(int32_t side, int32_t inset)
    {
        Fill(inset, inset, inset + side, inset + side);
        Fill(width - inset - side, inset, width - inset, inset + side);
        Fill(inset, height - inset - side, inset + side, height - inset);
        Fill(width - inset - side, height - inset - side, width - inset, height - inset);
    }
};

inline Vtrl::CPtr<Image::IImageServices> Services()
{
    Vtrl::InitializeModules();
    return Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices");
}

inline Vtrl::CPtr<Image::IImage> ToImage(const CGrayPage& page, int32_t resolutionDpi = 300)
{
    Vtrl::CPtr<Image::IImage> image = Services()->CreateMappedGrayImage(page.width, page.height, resolutionDpi, 1);
    const Vtrl::CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(image);
    for (int32_t y = 0; y < page.height; ++y) {
        std::copy_n(page.darkness.data() + size_t(y) * page.width, page.width, writer->LockLine(y));
        writer->UnlockLine(y);
    }
    return image;
}

// The angle as the fraction of thousandths of a degree nearest to it.
inline Vtrl::rational Degrees(double angle)
{
    return Vtrl::rational(static_cast<int32_t>(std::lround(angle * 1000)), 1000);
}

// The page turned by `angleDegrees` (clockwise on screen) on white paper, thresholded at 130.
inline Vtrl::CPtr<Image::IImage> TurnedBW(const Vtrl::CPtr<Image::IImage>& gray, double angleDegrees)
{
    const Vtrl::CPtr<Image::IImage> turned =
        angleDegrees == 0 ? gray : Image::RotateImage(gray, Degrees(angleDegrees), Image::CColorDescription{});
    return Image::ConvertToRleImage(turned, 130);
}

// The bundled 300-dpi page of the example host, as darkness; empty when it cannot be read.
inline const CGrayPage& BundledPage()
{
    static const CGrayPage page = [] {
        CGrayPage out;
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        const std::string path = std::string(LUMIVEX_SOURCE_DIR) + "/examples/pages/nettle-compatibility.png";
        if (png_image_begin_read_from_file(&image, path.c_str()) != 0) {
            image.format = PNG_FORMAT_GRAY;
            std::vector<uint8_t> light(PNG_IMAGE_SIZE(image));
            if (png_image_finish_read(&image, nullptr, light.data(), 0, nullptr) != 0) {
                out = CGrayPage(int32_t(image.width), int32_t(image.height));
                for (size_t i = 0; i < light.size(); ++i) {
                    out.darkness[i] = uint8_t(255 - light[i]);
                }
            }
        }
        return out;
    }();
    return page;
}

} // namespace SkewTesting
