// What the colour-conversion tests share: a colour writer that records the lines it is given.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Image/imagereaders.h"
#include "Vtrl/errors.h"

namespace StreamsTesting {

// A colour writer over width x height pixels that records every line locked, in order, and
// refuses a line out of range or an unlock of a line it did not give out.
class CRecordingRGBWriter final : public Image::IRGBImageWriter {
public:
    CRecordingRGBWriter(int32_t width, int32_t height)
        : m_width(width), m_height(height), m_pixels(static_cast<size_t>(int64_t{width} * height))
    {
    }
    Image::CRGBColor* LockLine(int32_t y) override
    {
        Vtrl::CheckInternal(y >= 0 && y < m_height);
        m_open.push_back(y);
        Lines.push_back(y);
        return m_pixels.data() + int64_t{y} * m_width;
    }
    void UnlockLine(int32_t y) override
    {
        const auto found = std::find(m_open.begin(), m_open.end(), y);
        Vtrl::CheckInternal(found != m_open.end());
        m_open.erase(found);
    }
    void MarkWriter(int32_t) override { Vtrl::InternalError(); }
    bool AllUnlocked() const { return m_open.empty(); }

    std::vector<int32_t> Lines;

private:
    int32_t m_width;
    int32_t m_height;
    std::vector<Image::CRGBColor> m_pixels;
    std::vector<int32_t> m_open;
};

} // namespace StreamsTesting
