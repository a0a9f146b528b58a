// Source checks and the dense rows of a fetch.
#include "fetchers/fetchersupport.h"

#include "Image/imageinfo.h"

namespace Transformers {

// The checks follow use: the pointer before its first call, the info before its size. The width
// limit holds for black and white sources alone; a gray or colour one may be wider than
// RleMaxWidth.
CSourceShape GetSourceShape(const Vtrl::CPtr<Image::IImage>& source)
{
    Vtrl::CheckInternal(source != nullptr);
    const Image::TImageColorType colorType = source->GetColorType();
    Vtrl::CheckInternal(colorType == Image::ICT_RLE || colorType == Image::ICT_Gray || colorType == Image::ICT_RGB);
    const Vtrl::CPtr<Image::IImageInfo> info = source->GetImageInfo();
    Vtrl::CheckInternal(info != nullptr);
    const CSourceShape shape{colorType, info->GetWidth(), info->GetHeight()};
    Vtrl::CheckInternal(shape.width >= 1 && shape.height >= 1);
    Vtrl::CheckInternal(colorType != Image::ICT_RLE || shape.width <= RleMaxWidth);
    return shape;
}

// Both ends are clamped into the image, so a caller may ask for rows past the border: with height
// 10, lo -1 and hi 10 give rows 0 to 9, and Row(-1) then returns row 0. Rows are pushed in
// ascending order because Row finds row y at index y - m_lo.
CDenseRows::CDenseRows(Image::IImage& image, const CSourceShape& shape, int32_t lo, int32_t hi)
    : m_height(shape.height), m_lo(std::clamp(lo, 0, shape.height - 1))
{
    const int32_t last = std::clamp(hi, 0, shape.height - 1);
    Vtrl::CheckInternal(m_lo <= last);
    m_rows.reserve(static_cast<size_t>(last - m_lo + 1));
    switch (shape.colorType) {
    case Image::ICT_Gray:
        m_gray.emplace(image);
        for (int32_t y = m_lo; y <= last; ++y) {
            m_rows.push_back(m_gray->Lock(y));
        }
        break;
    case Image::ICT_RGB:
        m_rgb.emplace(image);
        for (int32_t y = m_lo; y <= last; ++y) {
            m_rows.push_back(reinterpret_cast<const uint8_t*>(m_rgb->Lock(y)));
        }
        break;
    case Image::ICT_RLE: {
        const auto width = static_cast<size_t>(shape.width);
        // Sized once for the whole range before a row pointer is taken: growing it later could
        // move the bytes and leave the pointers in m_rows dangling.
        m_dense.resize(width * static_cast<size_t>(last - m_lo + 1));
        CLineLocks<Image::IRLEImageReader> lines(image);
        for (int32_t y = m_lo; y <= last; ++y) {
            uint8_t* row = m_dense.data() + width * static_cast<size_t>(y - m_lo);
            RleLineToBytes(lines.Lock(y), shape.width, 1, 255, 0, row);
            lines.Unlock(y);
            m_rows.push_back(row);
        }
        break;
    }
    }
}

} // namespace Transformers
