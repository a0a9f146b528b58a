// Darkness rows of any source.
#include "fetchers/darknessrows.h"

#include <algorithm>

#include "kernels/pixelrows.h"

namespace Transformers {

// One reader is made, to suit the colour type, and Lock and Unlock choose their path by which one
// exists.
CDarknessLines::CDarknessLines(Image::IImage& image, const CSourceShape& shape) : m_shape(shape)
{
    switch (shape.colorType) {
    case Image::ICT_Gray:
        m_gray.emplace(image);
        break;
    case Image::ICT_RGB:
        m_rgb.emplace(image);
        break;
    case Image::ICT_RLE:
        m_rle.emplace(image);
        break;
    }
}

const uint8_t* CDarknessLines::Lock(int32_t y)
{
    if (m_gray) {
        return m_gray->Lock(y);
    }
    auto free = std::find(m_heldLines.begin(), m_heldLines.end(), -1);
    // The two vectors grow together, so an index means the same line in both. Growing m_buffers
    // moves the inner vectors but not their bytes, so rows handed out earlier stay valid.
    if (free == m_heldLines.end()) {
        m_heldLines.push_back(-1);
        m_buffers.emplace_back(static_cast<size_t>(m_shape.width));
        // The push_back may have invalidated the old iterator, so it is taken afresh.
        free = m_heldLines.end() - 1;
    }
    std::vector<uint8_t>& buffer = m_buffers[static_cast<size_t>(free - m_heldLines.begin())];
    if (m_rgb) {
        RGBToDarknessRow(m_rgb->Lock(y), buffer.data(), m_shape.width);
        m_rgb->Unlock(y);
    } else {
        RleLineToBytes(m_rle->Lock(y), m_shape.width, 1, 255, 0, buffer.data());
        m_rle->Unlock(y);
    }
    *free = y;
    return buffer.data();
}

void CDarknessLines::Unlock(int32_t y)
{
    if (m_gray) {
        m_gray->Unlock(y);
        return;
    }
    const auto held = std::find(m_heldLines.begin(), m_heldLines.end(), y);
    // Giving back a converted line that is not held is an error.
    Vtrl::CheckInternal(held != m_heldLines.end());
    *held = -1;
}

CDarknessRows::CDarknessRows(Image::IImage& image, const CSourceShape& shape, int32_t lo, int32_t hi)
    : m_height(shape.height), m_lo(std::clamp(lo, 0, shape.height - 1)), m_lines(image, shape)
{
    const int32_t last = std::clamp(hi, 0, shape.height - 1);
    Vtrl::CheckInternal(m_lo <= last);
    m_rows.reserve(static_cast<size_t>(last - m_lo + 1));
    for (int32_t y = m_lo; y <= last; ++y) {
        m_rows.push_back(m_lines.Lock(y));
    }
}

} // namespace Transformers
