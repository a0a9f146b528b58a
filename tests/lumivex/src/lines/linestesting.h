// Gradient planes for the line tests: two gray images whose values are the components + 127.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Image/image.h"
#include "imagemodel/stored/memorygrayimage.h"

namespace LinesTesting {

// The horizontal and the vertical component plane of a width x height image; `gradient` gives
// (gx, gy) in -127..127 for each pixel. The pixel buffers live as long as the planes object.
class CPlanes {
public:
    using TGradient = std::function<std::pair<int32_t, int32_t>(int32_t x, int32_t y)>;

    CPlanes(int32_t width, int32_t height, const TGradient& gradient)
        : m_horizontalPixels(static_cast<size_t>(width) * height), m_verticalPixels(m_horizontalPixels.size())
    {
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                const auto [gx, gy] = gradient(x, y);
                m_horizontalPixels[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(gx + 127);
                m_verticalPixels[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(gy + 127);
            }
        }
        Horizontal = new Image::CMemoryGrayImage(width, height, m_horizontalPixels.data());
        Vertical = new Image::CMemoryGrayImage(width, height, m_verticalPixels.data());
    }

    Vtrl::CPtr<Image::IImage> Horizontal;
    Vtrl::CPtr<Image::IImage> Vertical;

private:
    std::vector<uint8_t> m_horizontalPixels;
    std::vector<uint8_t> m_verticalPixels;
};

} // namespace LinesTesting
