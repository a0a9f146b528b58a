// The committed benchmark pages: 8-bit gray PNG files read with libpng, and the pages of a folder.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <png.h>

namespace BenchPage {

// Lightness bytes of an 8-bit gray PNG (row after row), or empty when the file cannot be read.
inline std::vector<uint8_t> ReadGrayPng(const std::string& path, int32_t& width, int32_t& height)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        return {};
    }
    image.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> light(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, light.data(), 0, nullptr)) {
        return {};
    }
    width = static_cast<int32_t>(image.width);
    height = static_cast<int32_t>(image.height);
    return light;
}

// The names without ".png" of the PNG files in `folder`, sorted.
inline std::vector<std::string> PngStems(const std::string& folder)
{
    std::vector<std::string> stems;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) {
                stems.push_back(name.substr(0, name.size() - 4));
            }
        }
        ::closedir(dir);
    }
    std::sort(stems.begin(), stems.end());
    return stems;
}

} // namespace BenchPage
