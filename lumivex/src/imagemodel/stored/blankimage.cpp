// Blank images: one stored line of a constant gray, colour or black-and-white value, handed out for every line.
#include "imagemodel/stored/blankimage.h"

#include <algorithm>

#include "Vtrl/errors.h"

namespace Image {

namespace {

// Serves an image of one repeated value from a single stored line. The constructors fix the
// information and the value, and Initialize checks the width and builds the black-and-white line;
// a gray or colour line waits for the first CreateReader. A reader checks the line number against
// the height, then returns the same pointer whichever line was asked for.
Vtrl::CPtr<CImageInfo> CopyOfImageInfo(const Vtrl::CPtr<IImageInfo>& info)
{
    Vtrl::CheckInternal(!info.IsNull());
    return Vtrl::CPtr<CImageInfo>(new CImageInfo(info.Get(), true));
}

// Readers keep no lock record: the line never moves and is never freed while the image lives.
template <TImageColorType C> class CBlankImageReader : public ImageKindTraits<C>::Reader {
public:
    using Item = typename ImageKindTraits<C>::Item;

    explicit CBlankImageReader(CBlankImage<C>* image) : m_image(image) {}

    const Item* LockLine(int32_t y) override
    {
        Vtrl::CheckInternal(m_image->IsLine(y));
        return m_image->GetLine();
    }
    void UnlockLine(int32_t) override {}

private:
    // The counted reference keeps the image, and so the line already handed out, alive until the
    // reader goes, even if the caller drops the image first.
    Vtrl::CPtr<CBlankImage<C>> m_image;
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
    Vtrl::InternalError();
}

// --- One colour type -----------------------------------------------------------------------------

template <TImageColorType C>
CBlankImage<C>::CBlankImage(const Vtrl::CPtr<IImageInfo>& info, Value value) : CBlankImageBase(info), m_value(value)
{
    Initialize();
}

template <TImageColorType C>
CBlankImage<C>::CBlankImage(int32_t width, int32_t height, int32_t resolutionDpi, Value value)
    : CBlankImageBase(width, height, resolutionDpi), m_value(value)
{
    Initialize();
}

template <TImageColorType C> CBlankImage<C>::~CBlankImage() = default;

template <TImageColorType C> void CBlankImage<C>::Initialize()
{
    const int32_t width = GetWidth();
    Vtrl::CheckInternal(width >= 1);
    if constexpr (C == ICT_RLE) {
        Vtrl::CheckInternal(width <= RleMaxWidth);
        m_line.SetSize(2);
        // For a width of 100, black gives the stroke {0, 100} and then the terminator; white gives
        // the terminator twice, and a scan stops at the first.
        m_line[0] = m_value ? RleTerminator : CRleStroke{0, static_cast<int16_t>(width)};
        m_line[1] = RleTerminator;
    }
}

template <TImageColorType C> Vtrl::CPtr<IImageReader> CBlankImage<C>::CreateReader()
{
    if constexpr (C != ICT_RLE) {
        // Initialize refused widths below 1, so an empty line can only mean one not yet filled.
        // Later calls skip the fill and leave pointers held through earlier readers valid.
        if (m_line.IsEmpty()) {
            m_line.SetSize(GetWidth());
            std::fill(m_line.begin(), m_line.end(), m_value);
        }
    }
    return Vtrl::CPtr<IImageReader>(new CBlankImageReader<C>(this));
}

template class CBlankImage<ICT_RLE>;
template class CBlankImage<ICT_Gray>;
template class CBlankImage<ICT_RGB>;

} // namespace Image
