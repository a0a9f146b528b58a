// The cached rgb image: the rgb instance of the shared cached raster image.
#include "image/cache/cachedrgbimage.h"

#include <utility>

#include "Vtrl/errors.h"

namespace Image {

template class CCachedImageReader<IRGBImageFetcher>;
template class CCachedImage<IRGBImageFetcher>;
template class CCachedRasterImage<IRGBImageFetcher>;

CCachedRGBImage::CCachedRGBImage(Vtrl::CPtr<IImageInfo> info, Vtrl::CPtr<IRGBImageFetcher> fetcher)
    : CCachedRasterImage(std::move(info), std::move(fetcher))
{
    // The collector gets the pointer only once the base parts are fully built.
    RegisterConsumer();
}

// Delegates, so registration happens just once; a width or height of 0 fails in NewCachedImageInfo
// before that.
CCachedRGBImage::CCachedRGBImage(int32_t width, int32_t height, int32_t resolutionDpi,
                                 Vtrl::CPtr<IRGBImageFetcher> fetcher)
    : CCachedRGBImage(NewCachedImageInfo(width, height, resolutionDpi), std::move(fetcher))
{
}

CCachedRGBImage::~CCachedRGBImage()
{
    // Must stay in this body: later the collector could call into an image already partly
    // destroyed.
    UnregisterConsumer();
}

} // namespace Image
