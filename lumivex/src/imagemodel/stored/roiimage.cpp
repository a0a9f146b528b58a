// The region-of-interest image: a window onto a gray or colour image through one shared source reader.
#include "imagemodel/stored/roiimage.h"

#include "Image/imageinfoeditor.h"
#include "Vtrl/errors.h"

namespace Image {

namespace {

// Window line y is source line y + top, advanced by left pixels. The window's own height is
// tested first: a line outside the window must not silently show source lines around it.
template <TImageColorType C> class CRoiImageReader : public ImageKindTraits<C>::Reader {
public:
    using Item = typename ImageKindTraits<C>::Item;
    using Reader = typename ImageKindTraits<C>::Reader;

    CRoiImageReader(const Vtrl::CPtr<IImage>& source, const Vtrl::CRect& rect) : m_rect(rect)
    {
        Vtrl::CheckInternal(!source.IsNull());
        m_source = source;
        if constexpr (C == ICT_Gray) {
            m_sourceReader = CreateGrayImageReader(source);
        } else {
            m_sourceReader = CreateRGBImageReader(source);
        }
    }

    const Item* LockLine(int32_t y) override
    {
        Vtrl::CheckInternal(IsWindowLine(y));
        return m_sourceReader->LockLine(y + m_rect.top) + m_rect.left;
    }
    void UnlockLine(int32_t y) override
    {
        Vtrl::CheckInternal(IsWindowLine(y));
        m_sourceReader->UnlockLine(y + m_rect.top);
    }

private:
    bool IsWindowLine(int32_t y) const
    {
        return static_cast<uint32_t>(y) < static_cast<uint32_t>(m_rect.bottom - m_rect.top);
    }

    Vtrl::CPtr<IImage> m_source;
    Vtrl::CPtr<Reader> m_sourceReader;
    Vtrl::CRect m_rect;
};

} // namespace

CRoiImage::CRoiImage(const Vtrl::CPtr<IImage>& source, const Vtrl::CRect& rect) : m_rect(rect)
{
    Vtrl::CheckInternal(!source.IsNull());
    m_source = source;
    // In 64 bits: a rectangle with extreme corners must not wrap into a valid size.
    const int64_t width = int64_t{rect.right} - rect.left;
    const int64_t height = int64_t{rect.bottom} - rect.top;
    Vtrl::CheckInternal(width >= 1 && height >= 1);
    const Vtrl::CPtr<IImageInfo> sourceInfo = source->GetImageInfo();
    Vtrl::CheckInternal(rect.left >= 0 && rect.top >= 0 && rect.right <= sourceInfo->GetWidth() &&
                        rect.bottom <= sourceInfo->GetHeight());

    const Vtrl::CPtr<IImageInfoEditor> editor = Vtrl::CreateObject<IImageInfoEditor>(u"Image.ImageInfoEditor");
    m_info = editor->CopyImageInfo(sourceInfo, false, false);
    editor->SetWidthAndHeight(m_info, rect.Width(), rect.Height());

    switch (source->GetColorType()) {
    case ICT_Gray:
        m_reader = new CRoiImageReader<ICT_Gray>(source, rect);
        break;
    case ICT_RGB:
        m_reader = new CRoiImageReader<ICT_RGB>(source, rect);
        break;
    default:
        Vtrl::InternalError();
    }
}

CRoiImage::~CRoiImage()
{
    // The reader holds a reader of the source: it goes first, the source last.
    m_reader.Release();
    m_info.Release();
    m_source.Release();
}

Vtrl::CPtr<IImageWriter> CRoiImage::CreateWriter()
{
    Vtrl::InternalError();
}

} // namespace Image
