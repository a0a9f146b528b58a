// Image::CImageWithModifiedInfo: an image shown under information of its own (other resolutions, metadata or
// properties).
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Vtrl/object.h"
#include "imagemodel/info/imageinfoimpl.h"

namespace Image {

// The pixels, readers and writers are the source image's: what is written through the
// wrapper's writer goes into the source. Only the information differs. Its width and
// height always equal the source's. The wrapper is made by the image information editor
// and by the modules that hand out images over files they own; it has no registered name.
class CImageWithModifiedInfo : public IImage, public IMarkedLines {
public:
    // `source` must not be null and must have information. The wrapper's information starts
    // as a copy of the source's that shares its metadata and property set.
    explicit CImageWithModifiedInfo(const Vtrl::CPtr<IImage>& source);
    CImageWithModifiedInfo(const CImageWithModifiedInfo&) = delete;
    CImageWithModifiedInfo& operator=(const CImageWithModifiedInfo&) = delete;
    ~CImageWithModifiedInfo() override;

    Vtrl::CPtr<IImageInfo> GetImageInfo() const override { return m_info; }
    TImageColorType GetColorType() const override { return m_source->GetColorType(); }
    Vtrl::CPtr<IImageReader> CreateReader() override { return m_source->CreateReader(); }
    Vtrl::CPtr<IImageWriter> CreateWriter() override { return m_source->CreateWriter(); }
    bool IsWriterMarked() const override { return m_source->IsWriterMarked(); }
    // The source's answer; false when the source keeps no lines.
    bool IsLineMarked(int32_t y) const override
    {
        const auto* marked = dynamic_cast<const IMarkedLines*>(m_source.Get());
        return marked != nullptr && marked->IsLineMarked(y);
    }

    // Resolutions of the wrapper's information, each at least 0 (the internal error otherwise).
    void SetResolutions(int32_t horizontalDpi, int32_t verticalDpi);
    void SetResolution(int32_t dpi);
    // Replaces the information by `info`, which must not be null and must have the current
    // width and height (the internal error otherwise, and nothing changes).
    void SetImageInfo(const Vtrl::CPtr<CImageInfo>& info);
    // The wrapper's own information, for its setters (metadata, property set).
    CImageInfo& GetOwnImageInfo() const { return *m_info; }

    // An object that must live as long as the wrapper, such as the owner of the folder
    // whose files the source maps; released after the source. Null (the start) holds nothing.
    void SetKeepAlive(const Vtrl::CPtr<Vtrl::IObject>& keepAlive) { m_keepAlive = keepAlive; }
    const Vtrl::CPtr<Vtrl::IObject>& GetKeepAlive() const { return m_keepAlive; }

private:
    Vtrl::CPtr<IImage> m_source;
    Vtrl::CPtr<CImageInfo> m_info;
    Vtrl::CPtr<Vtrl::IObject> m_keepAlive;
};

} // namespace Image
