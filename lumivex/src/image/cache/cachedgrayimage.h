// Image::CCachedGrayImage: the lazily computed image of 8-bit gray lines, fetched on demand and cached.
//
// See cachedimage.h for the caching, collection and thread rules the three cached images share.
#pragma once

#include <cstdint>

#include "Vtrl/object.h"
#include "image/cache/cachedimage.h"

namespace Image {

extern template class CCachedImageReader<IGrayImageFetcher>;
extern template class CCachedImage<IGrayImageFetcher>;
extern template class CCachedRasterImage<IGrayImageFetcher>;

class CCachedGrayImage final : public CCachedRasterImage<IGrayImageFetcher> {
public:
    // An image over `fetcher` (not null) that keeps `info` (not null, width and height above 0)
    // as its information; anything else is the internal error. Registers with the collector.
    CCachedGrayImage(Vtrl::CPtr<IImageInfo> info, Vtrl::CPtr<IGrayImageFetcher> fetcher);
    // A new information of width x height (both above 0) with both resolutions `resolutionDpi`.
    CCachedGrayImage(int32_t width, int32_t height, int32_t resolutionDpi, Vtrl::CPtr<IGrayImageFetcher> fetcher);
    // Unregisters, then frees every cached line and gives every page back.
    ~CCachedGrayImage() override;
};

} // namespace Image
