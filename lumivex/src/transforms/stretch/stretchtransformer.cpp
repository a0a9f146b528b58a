// The stretch transformer "Image.StretchTransformer".
#include "transforms/stretch/stretchtransformer.h"

#include <climits>

#include "Image/imageerrors.h"
#include "Image/imageinfoeditor.h"
#include "Image/imageservices.h"
#include "Vtrl/errors.h"
#include "Vtrl/format.h"
#include "Vtrl/object.h"
#include "services/imageservices.h"
#include "transforms/converters/stretchconverter.h"
#include "transforms/stretch/rlestretchers.h"
#include "transforms/stretch/stretchbyneighbour.h"
#include "transforms/stretch/stretchimpl.h"

namespace Image {

namespace {

// Resizes an image in two stages: the size and resolutions of the result are worked out from the
// parameters, then an image is built over a fetcher picked by colour type and mode. The
// transformation, the size query and the coordinates converter share one scaling rule, which keeps
// coordinates in step with pixels. The limits on a side set explicitly are checked only on the way
// to an image; the size query hands such a size back as it is.
const Vtrl::CClassRegistration<CStretchTransformer, IImageTransformer> g_registration(StretchTransformerName);

const IStretchParams& CastParams(Vtrl::IObject* params)
{
    Vtrl::CheckInternal(params != nullptr);
    return *Vtrl::CheckedCast<IStretchParams>(params);
}

// `value` rounded half away from zero, as a double that still has to be converted.
double RoundHalfAway(double value)
{
    // The later conversion to an integer cuts off the fraction and so completes the rounding: 2.5
    // becomes 3.0 and then 3, 2.4 becomes 2.9 and then 2, -2.5 becomes -3.0 and then -3.
    return value > 0 ? value + 0.5 : value - 0.5;
}

int32_t ScaleSide(int32_t side, double scale)
{
    const double rounded = RoundHalfAway(static_cast<double>(side) * scale);
    // The bound is 2^31, the first value int32 cannot hold. It has to be tested before the cast
    // below, because converting a double out of range is undefined behaviour.
    if (rounded >= 2147483648.0) {
        // Beyond int32 is beyond the size limit: the same error the limit gives.
        Vtrl::GenerateCheck(ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG, Vtrl::Format(u"%d x %d", MaxImageSide, MaxImageSide));
    }
    // Keeps a strong reduction from losing the image: side 3 at scale 0.1 gives 0.8 here, which
    // the cast would turn into 0.
    if (rounded < 1) {
        return 1;
    }
    return static_cast<int32_t>(rounded);
}

} // namespace

Vtrl::CSize CStretchTransformer::CalculateStretchedSize(Vtrl::CSize size, double scale)
{
    // Written as a positive test so that NaN fails it as well.
    Vtrl::CheckInternal(scale > 0);
    // The sides are rounded independently, so the proportions can shift slightly: 5 x 3 at scale
    // 0.5 becomes 3 x 2.
    return {ScaleSide(size.cx, scale), ScaleSide(size.cy, scale)};
}

int32_t CStretchTransformer::CalculateStretchedResolution(int32_t resolutionDpi, double scale)
{
    Vtrl::CheckInternal(scale > 0);
    // Must come before the rounding, whose minimum of 1 would turn an unknown resolution into 1
    // dpi.
    if (resolutionDpi == 0) {
        return 0;
    }
    const double rounded = RoundHalfAway(static_cast<double>(resolutionDpi) * scale);
    // Unlike a side, a resolution that is too large is clamped, not refused, and the cast below
    // never sees a value out of range.
    if (rounded >= 2147483647.0) {
        return INT32_MAX;
    }
    return rounded < 1 ? 1 : static_cast<int32_t>(rounded);
}

Vtrl::CPtr<CImageInfo> CStretchTransformer::CalculateStretchedImageInfo(const IImageInfo& source,
                                                                        const IStretchParams& params)
{
    Vtrl::CSize size;
    int32_t xResolution = 0;
    int32_t yResolution = 0;
    // A target size takes precedence, and the scale is then not even read, so it need not be
    // valid.
    if (params.HasTargetImageSize()) {
        params.GetTargetImageSize(size, xResolution, yResolution);
    } else {
        const double scale = params.GetScale();
        size = CalculateStretchedSize({source.GetWidth(), source.GetHeight()}, scale);
        xResolution = CalculateStretchedResolution(source.GetHorizontalResolution(), scale);
        yResolution = CalculateStretchedResolution(source.GetVerticalResolution(), scale);
    }
    // Scaled sides are already at least 1, so this matters for a size that was set: -1 x 600 with
    // both resolutions given counts as a target size and stops here.
    Vtrl::CheckInternal(size.cx >= 1 && size.cy >= 1);
    // Scaling refuses only what exceeds int32; a side of 40000 gets through it and is caught here.
    CheckImageSideLimit(size.cx, size.cy);
    const Vtrl::CPtr<CImageInfo> info(new CImageInfo(&source, false));
    info->SetWidth(size.cx);
    info->SetHeight(size.cy);
    info->SetHorizontalResolution(xResolution);
    info->SetVerticalResolution(yResolution);
    return info;
}

Vtrl::CPtr<IImage> CStretchTransformer::CreateStretchedImage(const Vtrl::CPtr<IImage>& source,
                                                             const Vtrl::CPtr<IImageInfo>& info, int32_t mode,
                                                             bool vectorised)
{
    Vtrl::CheckInternal(source != nullptr && info != nullptr);
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    const Vtrl::CPtr<IImageInfo> sourceInfo = source->GetImageInfo();
    Vtrl::CheckInternal(sourceInfo != nullptr);
    if (width == sourceInfo->GetWidth() && height == sourceInfo->GetHeight()) {
        // Only the resolutions (or nothing) change: the same pixels under the new information.
        return Vtrl::CreateObject<IImageInfoEditor>(u"Image.ImageInfoEditor")->CreateImageWithInfo(source, info, false);
    }
    // Without this check any unknown mode would silently run as nearest neighbour, since only
    // `area` is looked at below.
    Vtrl::CheckInternal(mode == SM_Area || mode == SM_NearestNeighbour);
    const bool area = mode == SM_Area;
    const Vtrl::CPtr<IImageServices> services = GetImageServices();
    switch (source->GetColorType()) {
    case ICT_RLE: {
        // Both branches are converted to the interface pointer because the conditional operator
        // needs a common type for the two fetcher classes.
        const Vtrl::CPtr<IRLEImageFetcher> fetcher =
            area ? Vtrl::CPtr<IRLEImageFetcher>(new CStretchRleImpl(source, width, height))
                 : Vtrl::CPtr<IRLEImageFetcher>(new CRleByNeighbourStretcher(source, width, height));
        return services->CreateCachedRLEImage(info, fetcher);
    }
    case ICT_Gray: {
        const Vtrl::CPtr<IGrayImageFetcher> fetcher =
            area ? Vtrl::CPtr<IGrayImageFetcher>(new CGrayStretchImpl(source, width, height, vectorised))
                 : Vtrl::CPtr<IGrayImageFetcher>(new CGrayStretchByNeighbourImpl(source, width, height));
        return services->CreateCachedGrayImage(info, fetcher);
    }
    case ICT_RGB: {
        const Vtrl::CPtr<IRGBImageFetcher> fetcher =
            area ? Vtrl::CPtr<IRGBImageFetcher>(new CRGBStretchImpl(source, width, height, vectorised))
                 : Vtrl::CPtr<IRGBImageFetcher>(new CRGBStretchByNeighbourImpl(source, width, height));
        return services->CreateCachedRGBImage(info, fetcher);
    }
    }
    // Reached only for a colour type without a case above. No return follows, so this call must
    // not come back.
    Vtrl::InternalError();
}

Vtrl::CPtr<IImage> CStretchTransformer::Transform(IImage* source, Vtrl::IObject* params,
                                                  ICompoundCoordinatesConverter* chain) const
{
    Vtrl::CheckInternal(source != nullptr);
    const IStretchParams& stretch = CastParams(params);
    const Vtrl::CPtr<IImage> image(source);
    const Vtrl::CPtr<IImageInfo> sourceInfo = source->GetImageInfo();
    Vtrl::CheckInternal(sourceInfo != nullptr);
    const Vtrl::CPtr<CImageInfo> info = CalculateStretchedImageInfo(*sourceInfo, stretch);
    Vtrl::CPtr<IImage> result = CreateStretchedImage(image, info, stretch.GetStretchMode(), true);
    // Comes last so that a failure above leaves the chain without a step for an image that was
    // never made.
    AppendStepConverter(*this, source, params, chain);
    return result;
}

Vtrl::CPtr<ICoordinatesConverter> CStretchTransformer::CreateCoordinatesConverter(Vtrl::CSize sourceSize,
                                                                                  Vtrl::IObject* params) const
{
    Vtrl::CSize resultSize;
    // Asking GetResultSize gives the converter the same size as the image. The returned flag can
    // be ignored because it is true whenever the call returns.
    GetResultSize(sourceSize, params, resultSize);
    return Vtrl::CPtr<ICoordinatesConverter>(new CStretchCoordinatesConverter(sourceSize, resultSize));
}

bool CStretchTransformer::GetResultSize(Vtrl::CSize sourceSize, Vtrl::IObject* params, Vtrl::CSize& resultSize) const
{
    const IStretchParams& stretch = CastParams(params);
    if (stretch.HasTargetImageSize()) {
        // Needed only because the getter delivers the resolutions along with the size; both are
        // dropped.
        int32_t xResolution = 0;
        int32_t yResolution = 0;
        stretch.GetTargetImageSize(resultSize, xResolution, yResolution);
    } else {
        resultSize = CalculateStretchedSize(sourceSize, stretch.GetScale());
    }
    return true;
}

} // namespace Image
