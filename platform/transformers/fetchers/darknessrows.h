// Darkness rows of a source of any colour type, for the fetchers whose result is gray: gray lines
// as they are, colour lines converted (Image::ColorToGray), black-and-white lines expanded into
// 255 (black) and 0 (white).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Image/image.h"
#include "fetchers/fetchersupport.h"

namespace Transformers {

// Source lines one at a time: Lock gives the darkness row of a line, Unlock gives it back. Gray
// lines stay locked on the source while held; the others are converted into buffers of their own
// and their source lines given back at once. Everything held is given back when the object goes.
class CDarknessLines {
public:
    CDarknessLines(Image::IImage& image, const CSourceShape& shape);
    CDarknessLines(const CDarknessLines&) = delete;
    CDarknessLines& operator=(const CDarknessLines&) = delete;

    const uint8_t* Lock(int32_t y);
    void Unlock(int32_t y);

private:
    CSourceShape m_shape;
    std::optional<CLineLocks<Image::IGrayImageReader>> m_gray;
    std::optional<CLineLocks<Image::IRGBImageReader>> m_rgb;
    std::optional<CLineLocks<Image::IRLEImageReader>> m_rle;
    // Converted rows: the line each holds (-1 for a free buffer).
    std::vector<int32_t> m_heldLines;
    std::vector<std::vector<uint8_t>> m_buffers;
};

// The darkness rows of source lines lo .. hi, held for the object's life; rows asked for outside
// the image repeat the border row.
class CDarknessRows {
public:
    CDarknessRows(Image::IImage& image, const CSourceShape& shape, int32_t lo, int32_t hi);
    CDarknessRows(const CDarknessRows&) = delete;
    CDarknessRows& operator=(const CDarknessRows&) = delete;

    const uint8_t* Row(int32_t y) const
    {
        const int32_t row = y < 0 ? 0 : y >= m_height ? m_height - 1 : y;
        return m_rows[static_cast<size_t>(row - m_lo)];
    }

private:
    int32_t m_height;
    int32_t m_lo;
    CDarknessLines m_lines;
    std::vector<const uint8_t*> m_rows;
};

} // namespace Transformers
