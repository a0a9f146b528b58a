// The build-step helpers of the module's transformers.
#include "module/transformersupport.h"

#include <algorithm>

#include "Image/imageerrors.h"
#include "Image/imageservices.h"
#include "Image/metadata.h"
#include "Properties/propertyset.h"
#include "Vtrl/array.h"
#include "Vtrl/errors.h"
#include "Vtrl/format.h"

namespace Transformers {

namespace {

// Takes a transformer's run from a source pointer to a finished image. CheckSource holds the
// source with its information and size, the caller builds a fetcher from them, and
// CreateResultImage has the image services wrap that fetcher. No state is kept between calls:
// service objects are created anew each time.
constexpr const char16_t* ImageServicesName = u"Image.ImageServices";

} // namespace

CSource CheckSource(Image::IImage* source)
{
    Vtrl::CheckInternal(source != nullptr);
    CSource checked{Vtrl::CPtr<Image::IImage>(source), source->GetImageInfo(), {}};
    Vtrl::CheckInternal(checked.info != nullptr);
    // The size can be filled only here, once the information is known not to be null.
    checked.size = Vtrl::CSize(checked.info->GetWidth(), checked.info->GetHeight());
    return checked;
}

// The 64-bit parameters let a caller pass a computed side before narrowing it; a side equal to the
// limit passes.
void CheckResultSize(int64_t width, int64_t height)
{
    if (width > Image::MaxImageSide || height > Image::MaxImageSide) {
        Vtrl::GenerateCheck(Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG,
                            Vtrl::Format(u"%d x %d", Image::MaxImageSide, Image::MaxImageSide));
    }
}

Vtrl::CPtr<Image::IImage> CreateResultImage(const CSource& source, const CAnyFetcher& fetcher, int32_t horizontalDpi,
                                            int32_t verticalDpi)
{
    CheckResultSize(fetcher.width, fetcher.height);
    const auto services = Vtrl::CreateObject<Image::IImageServices>(ImageServicesName);
    const Vtrl::CPtr<Image::IImageInfo> info =
        services->CreateImageInfo(fetcher.width, fetcher.height, horizontalDpi, verticalDpi, source.info->GetMetadata(),
                                  source.info->GetPropertySet());
    // Only the fetcher member that matches the colour type is read; any other type falls through
    // to the internal error.
    switch (fetcher.colorType) {
    case Image::ICT_Gray:
        return services->CreateCachedGrayImage(info, fetcher.gray);
    case Image::ICT_RGB:
        return services->CreateCachedRGBImage(info, fetcher.rgb);
    case Image::ICT_RLE:
        return services->CreateCachedRLEImage(info, fetcher.rle);
    }
    Vtrl::InternalError();
}

Vtrl::CPtr<Image::IImage> CreateResultImage(const CSource& source, const CAnyFetcher& fetcher)
{
    return CreateResultImage(source, fetcher, source.info->GetHorizontalResolution(),
                             source.info->GetVerticalResolution());
}

Vtrl::CPtr<Image::ICoordinatesConvertersCreator> ConvertersCreator()
{
    return Vtrl::CreateObject<Image::ICoordinatesConvertersCreator>(Image::CoordinatesConvertersCreatorName);
}

std::vector<Vtrl::CRect> ClippedRects(const Image::IRegion& region, const Vtrl::CRect& clip)
{
    Vtrl::CArray<Vtrl::CRect> rects;
    region.GetRects(rects);
    std::vector<Vtrl::CRect> clipped;
    clipped.reserve(static_cast<size_t>(rects.GetSize()));
    for (const Vtrl::CRect& r : rects) {
        // A rectangle spanning 0 to 10 against a clip of 5 to 20 gives 5 to 10; one spanning 0 to
        // 3 gives left 5 and right 3, which the emptiness test drops.
        const Vtrl::CRect c(std::max(r.left, clip.left), std::max(r.top, clip.top), std::min(r.right, clip.right),
                            std::min(r.bottom, clip.bottom));
        if (!c.IsEmpty()) {
            clipped.push_back(c);
        }
    }
    return clipped;
}

int32_t HalfResolution(int32_t resolutionDpi)
{
    Vtrl::CheckInternal(resolutionDpi >= 0);
    // Odd values round down, 301 to 150, so doubling does not always restore the original.
    return resolutionDpi / 2;
}

int32_t DoubleResolution(int32_t resolutionDpi)
{
    // The largest value accepted, 1073741823, doubles to 2147483646, which still fits an int32.
    Vtrl::CheckInternal(resolutionDpi >= 0 && resolutionDpi < (1 << 30));
    return 2 * resolutionDpi;
}

} // namespace Transformers
