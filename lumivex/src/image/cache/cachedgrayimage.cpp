// The cached gray image: the gray instance of the shared cached raster image.
#include "image/cache/cachedgrayimage.h"

#include <utility>

#include "Vtrl/errors.h"

namespace Image {

// The header declares these extern, so code including it relies on the instantiations made here.
template class CCachedImageReader<IGrayImageFetcher>;
template class CCachedImage<IGrayImageFetcher>;
template class CCachedRasterImage<IGrayImageFetcher>;

CCachedGrayImage::CCachedGrayImage(Vtrl::CPtr<IImageInfo> info, Vtrl::CPtr<IGrayImageFetcher> fetcher)
    : CCachedRasterImage(std::move(info), std::move(fetcher))
{
    // Done in the body, after the base constructors: if one of their checks throws, nothing has
    // been registered.
    RegisterConsumer();
}

CCachedGrayImage::CCachedGrayImage(int32_t width, int32_t height, int32_t resolutionDpi,
                                   Vtrl::CPtr<IGrayImageFetcher> fetcher)
    : CCachedGrayImage(NewCachedImageInfo(width, height, resolutionDpi), std::move(fetcher))
{
}

CCachedGrayImage::~CCachedGrayImage()
{
    // The base destructors run after this body, so the collector lets go before the lines are
    // freed.
    UnregisterConsumer();
}

} // namespace Image
