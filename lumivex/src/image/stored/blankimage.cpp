// Blank images: one stored line of a constant gray, colour or black-and-white value, handed out for every line.
#include "image/stored/blankimage.h"

#include <algorithm>
#include <cstring>

#include "Vtrl/errors.h"

namespace Image {

namespace {

// The null test runs inside the base's initialiser list, so a null pointer stops there before
// m_height is read from the copy.
Vtrl::CPtr<CImageInfo> CopyOfImageInfo(const Vtrl::CPtr<IImageInfo>& info)
{
    Vtrl::CheckInternal(!info.IsNull());
    return Vtrl::CPtr<CImageInfo>(new CImageInfo(info.Get(), true));
}

// Readers keep no lock record: the line never moves and is never freed while the image lives.
template <class Item, class Reader, class BlankImage> class CBlankImageReader : public Reader {
public:
    // The reader takes a counted pointer from the raw `this` it is given, so the image and its
    // line outlive the caller's own pointer for as long as the reader exists.
    explicit CBlankImageReader(BlankImage* image) : m_image(image) {}

    const Item* LockLine(int32_t y) override
    {
        Vtrl::CheckInternal(m_image->IsLine(y));
        return m_image->GetLine();
    }
    void UnlockLine(int32_t) override {}

private:
    Vtrl::CPtr<BlankImage> m_image;
};

} // namespace

// --- Shared part ---------------------------------------------------------------------------------

CBlankImageBase::CBlankImageBase(const Vtrl::CPtr<IImageInfo>& info)
    : m_info(CopyOfImageInfo(info)), m_height(m_info->GetHeight())
{
}

CBlankImageBase::CBlankImageBase(int32_t width, int32_t height, int32_t resolutionDpi)
    : m_info(new CImageInfo(width, height, resolutionDpi, resolutionDpi)), m_height(height)
{
}

CBlankImageBase::~CBlankImageBase() = default;

Vtrl::CPtr<IImageWriter> CBlankImageBase::CreateWriter()
{
    // There is no return statement after this call: the function relies on InternalError not
    // coming back.
    Vtrl::InternalError();
}

// --- Gray ----------------------------------------------------------------------------------------

CBlankGrayImage::CBlankGrayImage(const Vtrl::CPtr<IImageInfo>& info, CGrayColor value)
    : CBlankImageBase(info), m_value(value)
{
    // CreateReader takes an empty array to mean that the line is not filled yet, so a line of zero
    // pixels could never count as filled.
    Vtrl::CheckInternal(GetWidth() >= 1);
}

CBlankGrayImage::CBlankGrayImage(int32_t width, int32_t height, int32_t resolutionDpi, CGrayColor value)
    : CBlankImageBase(width, height, resolutionDpi), m_value(value)
{
    Vtrl::CheckInternal(width >= 1);
}

CBlankGrayImage::~CBlankGrayImage() = default;

Vtrl::CPtr<IImageReader> CBlankGrayImage::CreateReader()
{
    // Only the first call sizes and fills the array. Later calls must not touch it, because
    // earlier readers may already have handed out pointers into it.
    if (m_line.IsEmpty()) {
        m_line.SetSize(GetWidth());
        // memset counts bytes and writes one byte value, which fits because a gray pixel is one
        // byte: a width of 4 and a value of 255 give four bytes of 255.
        std::memset(m_line.GetPtr(), m_value, static_cast<size_t>(m_line.GetSize()));
    }
    return Vtrl::CPtr<IImageReader>(new CBlankImageReader<CGrayColor, IGrayImageReader, CBlankGrayImage>(this));
}

// --- Colour --------------------------------------------------------------------------------------

CBlankRGBImage::CBlankRGBImage(const Vtrl::CPtr<IImageInfo>& info, CRGBColor color)
    : CBlankImageBase(info), m_color(color)
{
    Vtrl::CheckInternal(GetWidth() >= 1);
}

CBlankRGBImage::CBlankRGBImage(int32_t width, int32_t height, int32_t resolutionDpi, CRGBColor color)
    : CBlankImageBase(width, height, resolutionDpi), m_color(color)
{
    Vtrl::CheckInternal(width >= 1);
}

CBlankRGBImage::~CBlankRGBImage() = default;

Vtrl::CPtr<IImageReader> CBlankRGBImage::CreateReader()
{
    if (m_line.IsEmpty()) {
        m_line.SetSize(GetWidth());
        // A colour pixel has several components that may differ, so the line is filled pixel by
        // pixel; memset could only repeat a single byte value.
        std::fill(m_line.begin(), m_line.end(), m_color);
    }
    return Vtrl::CPtr<IImageReader>(new CBlankImageReader<CRGBColor, IRGBImageReader, CBlankRGBImage>(this));
}

// --- Black and white -----------------------------------------------------------------------------

CBlankRLEImage::CBlankRLEImage(const Vtrl::CPtr<IImageInfo>& info, bool white) : CBlankImageBase(info)
{
    // By now the base holds the width and the member initialiser has set both entries of m_line to
    // the terminator; SetLine depends on both.
    SetLine(white);
}

CBlankRLEImage::CBlankRLEImage(int32_t width, int32_t height, int32_t resolutionDpi, bool white)
    : CBlankImageBase(width, height, resolutionDpi)
{
    SetLine(white);
}

CBlankRLEImage::~CBlankRLEImage() = default;

void CBlankRLEImage::SetLine(bool white)
{
    const int32_t width = GetWidth();
    // This must come before the cast to int16_t below, which could otherwise change the stroke's
    // end.
    Vtrl::CheckInternal(width >= 1 && width <= RleMaxWidth);
    // White needs no work, as the first entry is already the terminator. For black only the first
    // entry is replaced: a width of 100 gives the stroke {0, 100}, and the second entry still ends
    // the line.
    if (!white) {
        m_line[0] = CRleStroke{0, static_cast<int16_t>(width)};
    }
}

Vtrl::CPtr<IImageReader> CBlankRLEImage::CreateReader()
{
    // Nothing is filled here, unlike in the gray and colour images, since the constructor has
    // already completed the line.
    return Vtrl::CPtr<IImageReader>(new CBlankImageReader<CRleStroke, IRLEImageReader, CBlankRLEImage>(this));
}

} // namespace Image
