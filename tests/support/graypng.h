// Test support: 8-bit PNG pages read and written with libpng, lightness bytes row after row
// (the library's gray is darkness: a page read here is the library's page inverted).
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

struct CLightPage {
    uint32_t Width = 0;
    uint32_t Height = 0;
    // Width x Height lightness bytes; empty when the file could not be read.
    std::vector<uint8_t> Light;
};

// The PNG at `path` as gray lightness, whatever its colour type.
inline CLightPage ReadLightPng(const std::string& path)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    CLightPage page;
    if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
        return page;
    }
    png.format = PNG_FORMAT_GRAY;
    page.Width = png.width;
    page.Height = png.height;
    page.Light.resize(PNG_IMAGE_SIZE(png));
    if (png_image_finish_read(&png, nullptr, page.Light.data(), 0, nullptr) == 0) {
        page.Light.clear();
    }
    return page;
}

// Writes `pixels` (gray bytes, or RGB triples when `colour`) as a PNG; false when it cannot.
inline bool WriteLightPng(const std::string& path, const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height,
                          bool colour)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = width;
    png.height = height;
    png.format = colour ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    return png_image_write_to_file(&png, path.c_str(), 0, pixels.data(), 0, nullptr) != 0;
}

} // namespace TestSupport
