// An image wrapper that shows the source's pixels under its own image information.
#include "imagemodel/info/imagewithmodifiedinfo.h"

#include "Vtrl/errors.h"

namespace Image {

namespace {

Vtrl::CPtr<IImage> CheckedSource(const Vtrl::CPtr<IImage>& source)
{
    Vtrl::CheckInternal(!source.IsNull());
    return source;
}

} // namespace

CImageWithModifiedInfo::CImageWithModifiedInfo(const Vtrl::CPtr<IImage>& source)
    : m_source(CheckedSource(source)), m_info(new CImageInfo(source->GetImageInfo().Get(), false))
{
}

CImageWithModifiedInfo::~CImageWithModifiedInfo()
{
    // The keep-alive object may own what the source needs until it is gone (mapped files).
    m_info.Release();
    m_source.Release();
    m_keepAlive.Release();
}

void CImageWithModifiedInfo::SetResolutions(int32_t horizontalDpi, int32_t verticalDpi)
{
    m_info->SetHorizontalResolution(horizontalDpi);
    m_info->SetVerticalResolution(verticalDpi);
}

void CImageWithModifiedInfo::SetResolution(int32_t dpi)
{
    m_info->SetResolution(dpi);
}

void CImageWithModifiedInfo::SetImageInfo(const Vtrl::CPtr<CImageInfo>& info)
{
    Vtrl::CheckInternal(!info.IsNull() && info->GetWidth() == m_info->GetWidth() &&
                        info->GetHeight() == m_info->GetHeight());
    m_info = info;
}

} // namespace Image
