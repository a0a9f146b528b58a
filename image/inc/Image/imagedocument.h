// Image::IImageDocument: the host's view of one stored page, a folder of component files.
//
// Documents are made, opened and stored through the image services. Every operation but
// GetProperties requires an open document (the internal error otherwise); operations that read or
// write the folder take the document's cross-process named lock themselves.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"

class IPropertySet;

namespace Image {

class ICoordinatesConverter;
class IRegion;
class ISkewAngles;

class VTRL_API IImageDocument : public virtual Vtrl::IObject {
public:
    // The document's own properties (the two slots behave alike; no open check).
    virtual Vtrl::CPtr<IPropertySet> GetProperties() = 0;
    virtual Vtrl::CPtr<IPropertySet> GetPropertiesAlias() = 0;
    // The black-and-white page.
    virtual Vtrl::CPtr<IImage> GetBWImage() = 0;
    // The gray page.
    virtual Vtrl::CPtr<IImage> GetGrayImage() = 0;
    // The best image of the page (colour when the document holds colour).
    virtual Vtrl::CPtr<IImage> GetColorImage() = 0;
    // The preview, or null.
    virtual Vtrl::CPtr<IImage> GetPreview() = 0;
    // The document folder.
    virtual Vtrl::CUnicodeString GetFolder() = 0;
    // The auxiliary object stored under `name`, or null.
    virtual Vtrl::CPtr<Vtrl::IObject> GetAuxiliaryObject(const Vtrl::CUnicodeString& name) = 0;
    // Replaces `names` by the names of the stored auxiliary objects.
    virtual void GetAuxiliaryObjectNames(Vtrl::CArray<Vtrl::CUnicodeString>& names) = 0;
    // Stores (or, with null, removes) the auxiliary object `name`.
    virtual void SetAuxiliaryObject(const Vtrl::CUnicodeString& name, const Vtrl::CPtr<Vtrl::IObject>& object) = 0;
    virtual bool IsPhoto() = 0;
    virtual bool IsTextualSource() = 0;
    virtual bool IsResolutionUncertain() = 0;
    virtual bool IsResolutionChanged() = 0;
    virtual bool IsSizeDoubled() = 0;
    // The skew angles found when the document was made (shared, not a copy).
    virtual Vtrl::CPtr<ISkewAngles> GetSkewAngles() = 0;
    // A copy of the document in `folder`.
    virtual Vtrl::CPtr<IImageDocument> CopyTo(const Vtrl::CUnicodeString& folder, uint32_t flags) = 0;
    // A copy in `folder` with the page images replaced (null keeps the document's).
    virtual Vtrl::CPtr<IImageDocument> CopyWithImages(const Vtrl::CUnicodeString& folder,
                                                      const Vtrl::CPtr<IImage>& image,
                                                      const Vtrl::CPtr<IImage>& bwImage) = 0;
    // Writes everything held in memory to the folder.
    virtual void Unload() = 0;
    // The converter between two coordinate systems of the document's page forms.
    virtual Vtrl::CPtr<ICoordinatesConverter> GetCoordinatesConverter(int32_t fromSystem, int32_t toSystem) = 0;
    // The image size in coordinate system `system` (2: the page).
    virtual Vtrl::CSize GetImageSize(int32_t system) = 0;
    // The document resolution.
    virtual int32_t GetResolution() = 0;
    // The document's region.
    virtual Vtrl::CPtr<IRegion> GetRegion() = 0;
};

// The coordinate systems of GetCoordinatesConverter and GetImageSize: the host's image before any
// processing, the image handed to the document, the stored page, and the preview (only in a
// document with a preview).
inline constexpr int32_t DocumentHostSystem = 0;
inline constexpr int32_t DocumentGivenSystem = 1;
// The coordinate system of GetImageSize that the page operations use.
inline constexpr int32_t DocumentPageSystem = 2;
inline constexpr int32_t DocumentPreviewSystem = 3;

} // namespace Image
