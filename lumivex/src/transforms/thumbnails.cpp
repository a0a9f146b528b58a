#include "transforms/thumbnails.h"

#include <algorithm>
#include <cmath>

#include "Image/imageservices.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "services/imageservices.h"
#include "transforms/stretch/rlestretchers.h"
#include "transforms/stretch/roughcompress.h"
#include "transforms/stretch/stretchimpl.h"

namespace Image {

namespace {

// A positive size from a double, rounded half away from zero, at least 1. The value is at most
// a fit side (an int), so it fits.
int32_t RoundedSide(double value)
{
    return static_cast<int32_t>(std::max(1.0, std::round(value)));
}

Vtrl::CSize ImageSize(const IImageInfo& info)
{
    return {info.GetWidth(), info.GetHeight()};
}

template <TImageColorType C>
Vtrl::CPtr<typename ImageKindTraits<C>::Fetcher> ReductionFetcher(const Vtrl::CPtr<IImage>& image, Vtrl::CSize source,
                                                                  Vtrl::CSize target)
{
    using Fetcher = typename ImageKindTraits<C>::Fetcher;
    const bool rough = source.cx >= target.cx && source.cy >= target.cy &&
                       int64_t{source.cx} >= 5 * int64_t{target.cx} && int64_t{source.cy} >= 5 * int64_t{target.cy};
    if (rough) {
        return Vtrl::CPtr<Fetcher>(new CRoughCompressImpl<C>(image, target.cx, target.cy));
    }
    return Vtrl::CPtr<Fetcher>(new CStretchImpl<C>(image, target.cx, target.cy, true));
}

} // namespace

int32_t CalculateThumbnailResolution(Vtrl::CSize target, Vtrl::CSize source, int32_t resolutionDpi)
{
    Vtrl::CheckInternal(target.cx >= 1 && target.cy >= 1 && source.cx >= 1 && source.cy >= 1 && resolutionDpi >= 0);
    if (resolutionDpi == 0) {
        return 0;
    }
    const double ratio =
        target.cy < target.cx ? static_cast<double>(source.cx) / target.cx : static_cast<double>(source.cy) / target.cy;
    // The ratio is at least 1 / 32512 and the resolution an int, so the quotient stays far inside
    // the range of a double; it is held to the int range before the conversion.
    const double scaled = std::round(resolutionDpi / ratio);
    return static_cast<int32_t>(std::clamp(scaled, 1.0, 2147483647.0));
}

Vtrl::CPtr<IImage> CreateThumbnail(const Vtrl::CPtr<IImage>& image, Vtrl::CSize size)
{
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CheckInternal(size.cx >= 1 && size.cy >= 1);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const Vtrl::CSize own = ImageSize(*info);
    Vtrl::CheckInternal(own.cx >= 1 && own.cy >= 1);

    const Vtrl::CPtr<IImageServices> services = GetImageServices();
    const int32_t horizontal = info->GetHorizontalResolution();
    const int32_t vertical = info->GetVerticalResolution();
    int32_t resolution = horizontal;
    Vtrl::CSize fit = own;
    if (horizontal != vertical) {
        // The size of square pixels: what the resolution decision makes of the page when its
        // resolution is estimated from an A4 page at 300 dpi.
        const CCalculatedResolution decided = services->CalculateResolution(info, 4, 300, 300, {210, 297});
        Vtrl::CheckInternal(decided.Width >= 1 && decided.Height >= 1);
        fit = {decided.Width, decided.Height};
        resolution = std::max(horizontal, vertical);
    }

    const double scale = std::max(static_cast<double>(fit.cx) / size.cx, static_cast<double>(fit.cy) / size.cy);
    const Vtrl::CSize thumbnail{RoundedSide(fit.cx * (1.0 / scale)), RoundedSide(fit.cy * (1.0 / scale))};
    const int32_t thumbnailResolution = CalculateThumbnailResolution(thumbnail, own, resolution);

    Vtrl::CPtr<IImage> source = image;
    if (image->GetColorType() == ICT_RLE) {
        // The run-length reduction only reduces, so it needs the thumbnail to fit the image itself
        // (the fit size of unequal resolutions may be larger than the image).
        if (thumbnail.cx <= own.cx && thumbnail.cy <= own.cy) {
            return services->CreateCachedGrayImage(
                thumbnail.cx, thumbnail.cy, thumbnailResolution,
                Vtrl::CPtr<IGrayImageFetcher>(new CRleGrayscaleStretcher(image, thumbnail.cx, thumbnail.cy)));
        }
        source = ConvertColorityToGray(image);
    }
    switch (source->GetColorType()) {
    case ICT_Gray:
        return services->CreateCachedGrayImage(thumbnail.cx, thumbnail.cy, thumbnailResolution,
                                               ReductionFetcher<ICT_Gray>(source, own, thumbnail));
    case ICT_RGB:
        return services->CreateCachedRGBImage(thumbnail.cx, thumbnail.cy, thumbnailResolution,
                                              ReductionFetcher<ICT_RGB>(source, own, thumbnail));
    default:
        Vtrl::InternalError();
    }
}

Vtrl::CPtr<IImage> StretchBWToGray(const Vtrl::CPtr<IImage>& image, Vtrl::CSize size)
{
    Vtrl::CheckInternal(!image.IsNull() && image->GetColorType() == ICT_RLE);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const Vtrl::CSize own = ImageSize(*info);
    Vtrl::CheckInternal(size.cx >= 1 && size.cy >= 1 && size.cx <= own.cx && size.cy <= own.cy);
    // A reduction of unequal resolutions would need two of them; it is refused, not guessed.
    const int32_t resolution = info->GetHorizontalResolution();
    Vtrl::CheckInternal(resolution == info->GetVerticalResolution());
    const Vtrl::CPtr<IGrayImageFetcher> fetcher(new CRleGrayscaleStretcher(image, size.cx, size.cy));
    const int32_t target = resolution == 0 ? 0 : CalculateThumbnailResolution(size, own, resolution);
    return GetImageServices()->CreateCachedGrayImage(size.cx, size.cy, target, fetcher);
}

} // namespace Image
