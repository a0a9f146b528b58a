// Image::IImageInfo: what an image tells about itself besides its pixels (size, resolutions, metadata, properties).
//
// The interface is read-only. Every image hands out its information object itself, not a copy,
// and several images may share one (a cached image keeps the information it is given); the
// metadata tree and the property set behind it are shared as well, so changing them through the
// returned objects changes them for every image that carries them. The library's implementation
// is "Image.ImageInfo"; other modules change an information only through the image information
// editor, which installs an edited copy.
#pragma once

#include <cstdint>

#include "Vtrl/object.h"

class IPropertySet;

namespace Image {

class IMetadata;

class VTRL_API IImageInfo : public virtual Vtrl::IObject {
public:
    // Width in pixels.
    virtual int32_t GetWidth() const = 0;
    // Height in pixels (the number of lines).
    virtual int32_t GetHeight() const = 0;
    // Horizontal resolution in dots per inch, >= 0 (0: unknown).
    virtual int32_t GetHorizontalResolution() const = 0;
    // Vertical resolution in dots per inch, >= 0 (0: unknown).
    virtual int32_t GetVerticalResolution() const = 0;
    // The metadata tree (metadata.h) itself, with an added reference; null when there is none.
    virtual Vtrl::CPtr<IMetadata> GetMetadata() const = 0;
    // The property set itself, with an added reference; null when there is none.
    virtual Vtrl::CPtr<IPropertySet> GetPropertySet() const = 0;
};

// The resolution of an image whose two resolutions are equal, in dots per inch. Unequal
// resolutions, or a null `info`, are the internal error: code that needs one figure for both
// axes asks HasEqualResolutions first when it cannot rule out a non-square pixel.
int32_t GetImageResolution(const Vtrl::CPtr<IImageInfo>& info);

// Whether the horizontal and vertical resolutions are equal. A null `info` is the internal error.
bool HasEqualResolutions(const Vtrl::CPtr<IImageInfo>& info);

} // namespace Image
