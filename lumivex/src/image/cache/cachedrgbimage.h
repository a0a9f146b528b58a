// Image::CCachedRGBImage: the lazily computed image of 24-bit colour lines (blue, green, red), fetched on demand and
// cached.
//
// See cachedimage.h for the caching, collection and thread rules the three cached images share.
#pragma once

#include <cstdint>

#include "Vtrl/object.h"
#include "image/cache/cachedimage.h"

namespace Image {

extern template class CCachedImageReader<IRGBImageFetcher>;
extern template class CCachedImage<IRGBImageFetcher>;
extern template class CCachedRasterImage<IRGBImageFetcher>;

class CCachedRGBImage final : public CCachedRasterImage<IRGBImageFetcher> {
public:
    // An image over `fetcher` (not null) that keeps `info` (not null, width and height above 0)
    // as its information; anything else is the internal error. Registers with the collector.
    CCachedRGBImage(Vtrl::CPtr<IImageInfo> info, Vtrl::CPtr<IRGBImageFetcher> fetcher);
    // A new information of width x height (both above 0) with both resolutions `resolutionDpi`.
    CCachedRGBImage(int32_t width, int32_t height, int32_t resolutionDpi, Vtrl::CPtr<IRGBImageFetcher> fetcher);
    // Unregisters, then frees every cached line and gives every page back.
    ~CCachedRGBImage() override;
};

} // namespace Image
