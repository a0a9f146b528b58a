// Image::IPdfImageFileFormat: the PDF file format (id FileFormatIdPdf), whose pages are rendered into images.
#pragma once

#include <cstdint>

#include "Image/imagefileformat.h"
#include "Vtrl/defs.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"

namespace Image {

// The PDF format implements this interface. The image services open PDF files through
// OpenPdfFile, and never choose it for writing.
// The operations are in their fixed slot order; the number before each is its slot (after the
// sixteen of IImageFileFormat).
class VTRL_API IPdfImageFileFormat : public virtual IImageFileFormat {
public:
    // 16: The resolution in dpi at which pages are rendered when OpenPdfFile is given 0.
    virtual int32_t GetDefaultRenderResolution() const = 0;
    // 17: Opens `fileName`; its pages are rendered at `renderResolutionDpi` (0: the default above;
    // below 0 the internal error). Errors as for IImageFileFormat::OpenFile. A new object owned by
    // the caller.
    virtual Vtrl::CPtr<IImageFile> OpenPdfFile(const Vtrl::CUnicodeString& fileName, int32_t renderResolutionDpi) = 0;
};

} // namespace Image
