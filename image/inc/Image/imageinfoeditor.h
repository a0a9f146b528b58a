// Image::IImageInfoEditor ("Image.ImageInfoEditor"): how code outside the image model makes and changes image
// information.
//
// Create the editor by name and cast it:
//
//   Vtrl::CPtr<Image::IImageInfoEditor> editor = Vtrl::CreateObject<Image::IImageInfoEditor>(u"Image.ImageInfoEditor");
//   Vtrl::CPtr<Image::IImage> at200 = editor->CreateImageWithResolution(image, 200);
//
// Two families of operations:
//   - in-place operations (Set..., RemoveMetadataEntry) change an information object that the
//     library made ("Image.ImageInfo", or one returned by CreateImageInfo or CopyImageInfo);
//     any other implementation of IImageInfo is the internal error;
//   - image operations (CreateImageWith...) leave the given image and its information alone and
//     return a new image that shows the same pixels (its readers and writers are those of the
//     given image) under information of its own, which starts as a copy of the image's sharing
//     its metadata tree and property set.
// The editor never changes a metadata tree in place: to add or remove an entry it copies the tree
// into a new "Image.RootMetadata", edits the copy and installs it, so trees shared with other
// images stay as they are.
//
// Sizes given to the setters are above 0 or exactly -1; resolutions (dots per inch) at least 0.
// Every refused argument is the internal error. The editor has no state and no archive form.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/imageinfo.h"
#include "Image/metadata.h"
#include "Properties/propertyset.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"

namespace Image {

class VTRL_API IImageInfoEditor : public virtual Vtrl::IObject {
public:
    // An image with the pixels of `image` and a copy of `info` (both not null): size and
    // resolutions copied, metadata shared, property set copied when `copyPropertySet`, else
    // shared. The size of `info` must equal the image's.
    virtual Vtrl::CPtr<IImage> CreateImageWithInfo(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImageInfo>& info,
                                                   bool copyPropertySet) = 0;
    // Both resolutions of `info`.
    virtual void SetResolution(const Vtrl::CPtr<IImageInfo>& info, int32_t dpi) = 0;
    // The horizontal, then the vertical resolution: a refused vertical one leaves the new
    // horizontal one in place.
    virtual void SetResolutions(const Vtrl::CPtr<IImageInfo>& info, int32_t horizontalDpi, int32_t verticalDpi) = 0;
    // An image with the pixels of `image` (not null) and these resolutions.
    virtual Vtrl::CPtr<IImage> CreateImageWithResolutions(const Vtrl::CPtr<IImage>& image, int32_t horizontalDpi,
                                                          int32_t verticalDpi) = 0;
    virtual Vtrl::CPtr<IImage> CreateImageWithResolution(const Vtrl::CPtr<IImage>& image, int32_t dpi) = 0;
    virtual void SetHorizontalResolution(const Vtrl::CPtr<IImageInfo>& info, int32_t dpi) = 0;
    // The vertical resolution stays the image's.
    virtual Vtrl::CPtr<IImage> CreateImageWithHorizontalResolution(const Vtrl::CPtr<IImage>& image, int32_t dpi) = 0;
    virtual void SetVerticalResolution(const Vtrl::CPtr<IImageInfo>& info, int32_t dpi) = 0;
    // The horizontal resolution stays the image's.
    virtual Vtrl::CPtr<IImage> CreateImageWithVerticalResolution(const Vtrl::CPtr<IImage>& image, int32_t dpi) = 0;
    // Installs `metadata` in `info`: a deep copy in a new root when `copy`, else the tree
    // itself (shared; its class must be registered by name). Null removes the metadata.
    virtual void SetMetadata(const Vtrl::CPtr<IImageInfo>& info, const Vtrl::CPtr<IMetadata>& metadata, bool copy) = 0;
    // An image with the pixels of `image` and `metadata` (both not null), copied or shared as
    // for SetMetadata.
    virtual Vtrl::CPtr<IImage> CreateImageWithMetadata(const Vtrl::CPtr<IImage>& image,
                                                       const Vtrl::CPtr<IMetadata>& metadata, bool copy) = 0;
    // Installs in `info` a new root holding a copy of its metadata (if any) with `entry` set at
    // `path` (IMetadata::SetEntry).
    virtual void SetMetadataEntry(const Vtrl::CPtr<IImageInfo>& info, const Vtrl::CUnicodeString& path,
                                  const Vtrl::CPtr<IMetadataEntry>& entry) = 0;
    // An image with the pixels of `image` (not null) whose metadata is a copy of the image's
    // with `entry` (not null) set at `path`.
    virtual Vtrl::CPtr<IImage> CreateImageWithMetadataEntry(const Vtrl::CPtr<IImage>& image,
                                                            const Vtrl::CUnicodeString& path,
                                                            const Vtrl::CPtr<IMetadataEntry>& entry) = 0;
    // Installs in `info` a new root holding a copy of its metadata (if any) without the entry
    // at `path`.
    virtual void RemoveMetadataEntry(const Vtrl::CPtr<IImageInfo>& info, const Vtrl::CUnicodeString& path) = 0;
    // An image with the pixels of `image` (not null) whose metadata is a copy of the image's
    // without the entry at `path`; `image` itself when it has no such entry.
    virtual Vtrl::CPtr<IImage> CreateImageWithoutMetadataEntry(const Vtrl::CPtr<IImage>& image,
                                                               const Vtrl::CUnicodeString& path) = 0;
    // Installs `propertySet` in `info`: copied into a new live set when `copy`, else shared
    // (its class must be registered by name). Null removes the property set.
    virtual void SetPropertySet(const Vtrl::CPtr<IImageInfo>& info, const Vtrl::CPtr<IPropertySet>& propertySet,
                                bool copy) = 0;
    // An image with the pixels of `image` (not null) and `propertySet` as for SetPropertySet.
    virtual Vtrl::CPtr<IImage> CreateImageWithPropertySet(const Vtrl::CPtr<IImage>& image,
                                                          const Vtrl::CPtr<IPropertySet>& propertySet, bool copy) = 0;
    // A new information without metadata or property set. Width and height are taken as given.
    virtual Vtrl::CPtr<IImageInfo> CreateImageInfo(int32_t width, int32_t height, int32_t horizontalDpi,
                                                   int32_t verticalDpi) = 0;
    virtual Vtrl::CPtr<IImageInfo> CreateImageInfoWithResolution(int32_t width, int32_t height, int32_t dpi) = 0;
    // A new information with the size and resolutions of `source` (its size must be one the
    // setters accept) and its metadata and property set, each copied when asked, else shared.
    // A null `source` gives a 0 by 0 information with resolution 0.
    virtual Vtrl::CPtr<IImageInfo> CopyImageInfo(const Vtrl::CPtr<IImageInfo>& source, bool copyPropertySet,
                                                 bool copyMetadata) = 0;
    virtual void SetWidth(const Vtrl::CPtr<IImageInfo>& info, int32_t width) = 0;
    virtual void SetHeight(const Vtrl::CPtr<IImageInfo>& info, int32_t height) = 0;
    // Width (cx), then height (cy).
    virtual void SetImageSize(const Vtrl::CPtr<IImageInfo>& info, const Vtrl::CSize& size) = 0;
    virtual void SetWidthAndHeight(const Vtrl::CPtr<IImageInfo>& info, int32_t width, int32_t height) = 0;
};

} // namespace Image
