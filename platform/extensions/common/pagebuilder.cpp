// The page images of the decoders.
#include "common/pagebuilder.h"

#include "Vtrl/errors.h"
#include "common/formatsupport.h"
#include "rle/rlelines.h"

namespace Formats {

// Fills one page image through the writer that matches its colour type. The constructor makes the
// image and sets only that writer, and the line methods then choose their path by which writer is
// not null. Black-and-white rows go through PutBits, gray and colour rows through LockLine and
// UnlockLine, and TakeImage ends the filling.
CPageBuilder::CPageBuilder(Image::TImageColorType type, const Vtrl::CPtr<Image::IImageInfo>& info)
    : m_type(type), m_width(info->GetWidth()), m_height(info->GetHeight())
{
    m_image = NewPageImage(type, info);
    switch (type) {
    case Image::ICT_RLE:
        m_rle = TypedWriter<Image::IRLEImageWriter>(m_image);
        break;
    case Image::ICT_Gray:
        m_gray = TypedWriter<Image::IGrayImageWriter>(m_image);
        break;
    case Image::ICT_RGB:
        m_rgb = TypedWriter<Image::IRGBImageWriter>(m_image);
        break;
    default:
        Vtrl::InternalError();
    }
}

void CPageBuilder::PutBits(int32_t y, const uint8_t* bits, bool onesAreBlack)
{
    Vtrl::CheckInternal(!m_rle.IsNull());
    Image::CRleStroke* room = m_rle->BeginLine(y);
    const Image::CRleStroke* end = BitsToRleLine(bits, m_width, room, onesAreBlack);
    m_rle->EndLine(y, end);
    m_rle->UnlockLine(y);
}

uint8_t* CPageBuilder::LockLine(int32_t y)
{
    if (!m_gray.IsNull()) {
        return m_gray->LockLine(y);
    }
    // A black-and-white builder has neither byte writer and stops at this check.
    Vtrl::CheckInternal(!m_rgb.IsNull());
    return reinterpret_cast<uint8_t*>(m_rgb->LockLine(y));
}

void CPageBuilder::UnlockLine(int32_t y)
{
    if (!m_gray.IsNull()) {
        m_gray->UnlockLine(y);
        return;
    }
    Vtrl::CheckInternal(!m_rgb.IsNull());
    m_rgb->UnlockLine(y);
}

Vtrl::CPtr<Image::IImage> CPageBuilder::TakeImage()
{
    Vtrl::CheckInternal(!m_image.IsNull());
    m_rle = nullptr;
    m_gray = nullptr;
    m_rgb = nullptr;
    Vtrl::CPtr<Image::IImage> image = std::move(m_image);
    // Set to null whatever the move left behind, so a second call is stopped by the check at the
    // top.
    m_image = nullptr;
    return image;
}

} // namespace Formats
