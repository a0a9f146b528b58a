// What the module's transformers share: the checked source, the size limit, the result image
// made by the image services around a fetcher, and the converters creator.
//
// The module is not linked with the library: it creates "Image.ImageServices" and
// "Image.CoordinatesConvertersCreator" by name and talks to them, and to every image, through
// the public interfaces only.
#pragma once

#include <cstdint>
#include <vector>

#include "Image/coordinatesconverterscreator.h"
#include "Image/image.h"
#include "Image/imageinfo.h"
#include "Image/region.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"
#include "fetchers/fetchers.h"

namespace Transformers {

// The source of a run: not null (internal error otherwise), with its information.
struct CSource {
    Vtrl::CPtr<Image::IImage> image;
    Vtrl::CPtr<Image::IImageInfo> info;
    Vtrl::CSize size;
};
CSource CheckSource(Image::IImage* source);

// Raises ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG ("32512 x 32512", as the image services do) when a
// result would be wider or higher than Image::MaxImageSide.
void CheckResultSize(int64_t width, int64_t height);

// The result image: a cached image made by the image services around `fetcher`, with a new
// information of the fetcher's size, the given resolutions, the source's metadata (shared) and a
// copy of its property set.
Vtrl::CPtr<Image::IImage> CreateResultImage(const CSource& source, const CAnyFetcher& fetcher, int32_t horizontalDpi,
                                            int32_t verticalDpi);
// The same with the source's resolutions.
Vtrl::CPtr<Image::IImage> CreateResultImage(const CSource& source, const CAnyFetcher& fetcher);

// A new converters creator.
Vtrl::CPtr<Image::ICoordinatesConvertersCreator> ConvertersCreator();

// The rectangles of the region, each clipped to `clip` (empty ones dropped).
std::vector<Vtrl::CRect> ClippedRects(const Image::IRegion& region, const Vtrl::CRect& clip);

// Half and double of a resolution in dots per inch (at least 0; internal error otherwise). Double
// is refused (internal error) for a resolution that cannot be doubled in an int32 information.
int32_t HalfResolution(int32_t resolutionDpi);
int32_t DoubleResolution(int32_t resolutionDpi);

} // namespace Transformers
