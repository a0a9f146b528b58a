/*
 * Puts image operations from several subsystems behind one interface object that the framework
 * creates by name. Where a method depends on a particular pixel layout, it checks this with
 * CheckInternal before handing the work to a free function or to a worker object made for that
 * call. For gray and colour input FilterTexture wraps a fetcher in a cached image, as
 * StretchTwiceAndSmooth does for its run-length result, so the fetcher supplies the pixels of what
 * they return. The only state that calls share here is the once-flag guarding the blend table that
 * SplitColorityLayers needs.
 */
#include "transforms/services/transformationservices.h"

#include <mutex>

#include "Image/imageservices.h"
#include "Image/imagetransformer.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "algorithms/garbagesizecalculator.h"
#include "binarization/recognitionlinebinarizer.h"
#include "filters/distancetransformer.h"
#include "filters/gasmetercounters.h"
#include "filters/inpainting.h"
#include "filters/texturefilterfetchers.h"
#include "imagemodel/bwoperations/bwimagehelper.h"
#include "lines/bwimagecontoursmoother.h"
#include "quality/colorfinder.h"
#include "quality/coloritylayerssplitter.h"
#include "quality/fastqualitydetectorold.h"
#include "quality/imagecolorityadjuster.h"
#include "quality/imagecolortypedetector.h"
#include "quality/textmasksplitter.h"
#include "services/imageservices.h"
#include "startup/singletons.h"
#include "transforms/levels.h"
#include "transforms/projectivematrix.h"
#include "transforms/rectanglefill.h"
#include "transforms/stretch/stretchtwiceandsmooth.h"
#include "transforms/thumbnails.h"

namespace Image {

namespace {

// Names the same CreateSingleton instantiation that GetStaticInstance calls. Giving either of them
// another factory would let two objects exist side by side.
const Vtrl::CClassRegistration<CImageTransformationServices, IImageTransformationServices>
    g_registration(ImageTransformationServicesName, Vtrl::CF_Singleton, &CreateSingleton<CImageTransformationServices>);

// Creates the transformer registered under `name` just to ask it one question and drops it on
// return. The resolution rule thus stays with the transformer, and no copy of it has to be kept in
// step here.
int32_t OutsideTransformerResolution(const char16_t* name, int32_t resolutionDpi)
{
    const Vtrl::CPtr<IImageTransformerResolution> transformer = Vtrl::CreateObject<IImageTransformerResolution>(name);
    return transformer->TransformResolution(resolutionDpi);
}

// A null image answers false, so one CheckInternal around this call refuses both a missing image
// and one of the wrong type. The null test must stay first, because the type is read through the
// pointer.
bool IsOfType(const Vtrl::CPtr<IImage>& image, TImageColorType type)
{
    return !image.IsNull() && image->GetColorType() == type;
}

// The gray form of a gray or colour image for the quality estimates.
Vtrl::CPtr<IImage> GrayForQuality(const Vtrl::CPtr<IImage>& image)
{
    // Run-length images are refused here, before the estimators see them. A gray image is passed
    // on as the same object, and only an RGB one is converted.
    Vtrl::CheckInternal(!image.IsNull() && image->GetColorType() != ICT_RLE);
    return image->GetColorType() == ICT_RGB ? ConvertColorityToGray(image) : image;
}

// At namespace scope rather than in the class, because the table it guards is filled through a
// static function of the splitter and belongs to no services object.
std::once_flag g_blendTableOnce;

} // namespace

Vtrl::CPtr<IImageTransformationServices> CImageTransformationServices::GetStaticInstance()
{
    // The temporary returned by CreateSingleton lives until the end of the full expression, so the
    // raw pointer is still valid when the result is built from it. Were the interface not
    // implemented, the dynamic cast would give null instead of a mistyped pointer.
    return Vtrl::CPtr<IImageTransformationServices>(
        dynamic_cast<IImageTransformationServices*>(CreateSingleton<CImageTransformationServices>().Get()));
}

int32_t CImageTransformationServices::GetScaleDownTwiceResolution(int32_t resolutionDpi)
{
    return OutsideTransformerResolution(u"Image.ScaleDownTwiceTransformer", resolutionDpi);
}

int32_t CImageTransformationServices::GetStretchTwiceResolution(int32_t resolutionDpi)
{
    return OutsideTransformerResolution(u"Image.StretchTwiceTransformer", resolutionDpi);
}

int32_t CImageTransformationServices::CalculateGarbageSize(const Vtrl::CPtr<IImage>& image)
{
    Vtrl::CheckInternal(!image.IsNull());
    if (image->GetColorType() != ICT_RLE) {
        // Only run-length images are measured. For the other types -1 says that there is no size,
        // so a caller must test for it before using the number.
        return -1;
    }
    CGarbageSizeCalculator calculator(image);
    // The constructor only takes the image; Calculate has to run before the result is read.
    calculator.Calculate();
    return calculator.GetResult();
}

// The recognition line is accepted for the interface but never read, so passing null or any object
// there gives the same result.
Vtrl::CPtr<IBinarizationResult>
CImageTransformationServices::BinarizeRecognitionLine(const Vtrl::CPtr<IImage>& image,
                                                      const Vtrl::CPtr<Vtrl::IObject>& /*recognitionLine*/,
                                                      const Vtrl::CPtr<IBinarizationParams>& params)
{
    // No folder of the call's own: the setting decides on debug output.
    return BinarizeTextLine(image, params, Vtrl::CUnicodeString());
}

void CImageTransformationServices::FindBlackAndWhiteLevels(const Vtrl::CPtr<IImage>& image,
                                                           const Vtrl::CPtr<IRegion>& region,
                                                           const Vtrl::CObjectArray<IRegion>& regions,
                                                           CColorDescription& black, CColorDescription& white)
{
    // The qualification is required here and in the other methods that share their name with a
    // free function. An unqualified name would find the member first, and the call would recurse.
    Image::FindBlackAndWhiteLevels(image, region, regions, black, white);
}

CColorDescription& CImageTransformationServices::AdjustColorLevels(CColorDescription& out,
                                                                   const CColorDescription& color,
                                                                   const CColorDescription& black,
                                                                   const CColorDescription& white)
{
    return Image::AdjustColorLevels(out, color, black, white);
}

int32_t CImageTransformationServices::DetectColorType(const Vtrl::CPtr<IImage>& image,
                                                      const Vtrl::CPtr<IImage>& bwImage, uint32_t flags,
                                                      const Vtrl::CPtr<IRegion>& region)
{
    return CImageColorTypeDetector(image, bwImage, region).Detect(flags);
}

int32_t CImageTransformationServices::DetectColorTypeEx(const Vtrl::CPtr<IImageDocument>& document, uint32_t flags,
                                                        const Vtrl::CPtr<IRegion>& region)
{
    // The same detector as in DetectColorType, built from a document instead of an image and its
    // black-and-white companion.
    return CImageColorTypeDetector(document, region).Detect(flags);
}

int32_t CImageTransformationServices::DetectMinimalColorType(const Vtrl::CPtr<IImage>& image,
                                                             const Vtrl::CPtr<IRegion>& region)
{
    return CImageColorityAdjuster(image).DetectMinimalColorType(region);
}

Vtrl::CPtr<IImage> CImageTransformationServices::FilterTexture(const Vtrl::CPtr<IImage>& image,
                                                               const Vtrl::CPtr<IRegion>& region)
{
    Vtrl::CheckInternal(!image.IsNull() && !region.IsNull());
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const Vtrl::CRect bounds = region->GetBoundingRect();
    // The right and bottom bounds may equal the image size: with a width of 100, a region whose
    // right is 100 passes and one whose right is 101 is the internal error.
    Vtrl::CheckInternal(bounds.left >= 0 && bounds.top >= 0 && bounds.right <= info->GetWidth() &&
                        bounds.bottom <= info->GetHeight());
    switch (image->GetColorType()) {
    case ICT_RLE:
        // The caller gets the source object itself, not a filtered copy.
        return image;
    case ICT_Gray:
        // The source's own info describes the result, so both have the same width and height. The
        // fetcher goes into a CPtr at once, which gives it an owner before the call.
        return GetImageServices()->CreateCachedGrayImage(
            info, Vtrl::CPtr<IGrayImageFetcher>(new CFilterTextureGrayImageFetcher(image, region)));
    case ICT_RGB:
        return GetImageServices()->CreateCachedRGBImage(
            info, Vtrl::CPtr<IRGBImageFetcher>(new CFilterTextureRGBImageFetcher(image, region)));
    default:
        Vtrl::InternalError();
    }
}

void CImageTransformationServices::CalculateHistogram(const Vtrl::CPtr<IImage>& image, int32_t channel,
                                                      TTransformHistogram& histogram)
{
    Image::CalculateHistogram(image, channel, histogram);
}

void CImageTransformationServices::CalculateRGBHistograms(const Vtrl::CPtr<IImage>& image, TTransformHistogram& red,
                                                          TTransformHistogram& green, TTransformHistogram& blue)
{
    Image::CalculateRGBHistograms(image, red, green, blue);
}

Vtrl::CPtr<IImage> CImageTransformationServices::Inpaint(const Vtrl::CPtr<IImage>& image,
                                                         const Vtrl::CPtr<IImage>& mask, int32_t maskPrepared,
                                                         int32_t mode)
{
    Vtrl::CheckInternal(IsOfType(mask, ICT_RLE));
    // Any nonzero maskPrepared counts as true, so 1 and -1 mean the same.
    return InpaintImage(GetImageServices(), image, mask, maskPrepared != 0, mode);
}

Vtrl::CPtr<IImage> CImageTransformationServices::CalculateGasCounters(const Vtrl::CPtr<IImage>& image,
                                                                      Vtrl::CArray<Vtrl::CRect>& counters)
{
    return ComputeGasCounters(image, counters);
}

Vtrl::CPtr<IImage> CImageTransformationServices::FillRectangle(const Vtrl::CPtr<IImage>& image,
                                                               const Vtrl::CPtr<IImage>& mask, const Vtrl::CRect& rect,
                                                               int32_t mode)
{
    return Image::FillRectangle(image, mask, rect, mode);
}

void CImageTransformationServices::SplitColorityLayers(const Vtrl::CPtr<IImage>& image,
                                                       const Vtrl::CPtr<Vtrl::IObject>& params,
                                                       Vtrl::CPtr<IImage>& grayLayer, Vtrl::CPtr<IImage>& colorLayer,
                                                       Vtrl::CPtr<IImage>& colorFreeImage)
{
    // Both arguments are checked before the table is touched, so a refused call does not trigger
    // the fill.
    Vtrl::CheckInternal(IsOfType(image, ICT_RGB));
    Vtrl::CheckInternal(!params.IsNull());
    // Filled once per process, also when several threads split for the first time together; a
    // failed fill is tried again by the next split.
    std::call_once(g_blendTableOnce, [] { CColorityLayersSplitter::InitBlendTable(); });
    // The table is complete at this point, whichever thread filled it: call_once returns normally
    // only after a fill has succeeded, and an exception from the fill leaves this method before
    // the split.
    CColorityLayersSplitter::Split(image, params, grayLayer, colorLayer, colorFreeImage);
}

Vtrl::CPtr<IImage> CImageTransformationServices::FindColors(const Vtrl::CPtr<IImage>& image, const uint8_t (&range)[3])
{
    // The last two entries are a lower and an upper bound and may be equal: {0, 40, 40} passes,
    // {0, 41, 40} is the internal error. The first entry is not checked here.
    Vtrl::CheckInternal(range[2] >= range[1]);
    CColorFinder finder;
    return finder.FindColor(image, range, nullptr);
}

Vtrl::CPtr<IImage> CImageTransformationServices::StretchTwiceAndSmooth(const Vtrl::CPtr<IImage>& grayImage,
                                                                       const Vtrl::CPtr<IImage>& bwImage)
{
    // Held in a named pointer because it is used twice: it states the info of the result, and it
    // then becomes the source of the cached image's lines.
    const Vtrl::CPtr<CStretchTwiceAndSmoothFetcher> fetcher(new CStretchTwiceAndSmoothFetcher(grayImage, bwImage));
    return GetImageServices()->CreateCachedRLEImage(fetcher->GetResultInfo(),
                                                    Vtrl::CPtr<IRLEImageFetcher>(fetcher.Get()));
}

Vtrl::CFastObjectPtr<CRLEImageData>
CImageTransformationServices::SmoothBWContours(const Vtrl::CFastObjectPtr<CRLEImageData>& source, int32_t zoom,
                                               int32_t medianRadius, double sigma1, double sigma2, int32_t kernelSize)
{
    // The smoother takes zoom last, while this method takes it right after the source. All five
    // settings are numbers, so a swapped pair would still compile.
    return CBWImageContourSmoother(medianRadius, sigma1, sigma2, kernelSize, zoom).Smooth(source);
}

Vtrl::CPtr<IImage> CImageTransformationServices::CreateThumbnail(const Vtrl::CPtr<IImage>& image, Vtrl::CSize size)
{
    return Image::CreateThumbnail(image, size);
}

int32_t CImageTransformationServices::EstimateQuality(const Vtrl::CPtr<IImage>& image, int32_t a, int32_t step,
                                                      const Vtrl::CRect& rect)
{
    // Nothing is kept between calls, so each estimate of an RGB image asks for the gray conversion
    // again.
    return EstimateImageQualityOld(GrayForQuality(image), a, step, rect);
}

int32_t CImageTransformationServices::EstimateQuality2(const Vtrl::CPtr<IImage>& image, int32_t a, int32_t step,
                                                       int32_t marginPercent)
{
    return EstimateImageQualityOldWithMargins(GrayForQuality(image), a, step, marginPercent);
}

Vtrl::CPtr<IImage> CImageTransformationServices::RemoveGarbageFromImage(const Vtrl::CPtr<IImage>& image,
                                                                        const Vtrl::CPtr<IImage>& bwImage,
                                                                        const Vtrl::CPtr<Vtrl::IObject>& params)
{
    // Passes itself along, so the function can use these services without looking the singleton
    // up.
    return RemoveGarbageFromColorImage(this, image, bwImage, params);
}

void CImageTransformationServices::CalculateProjectiveMatrix(const CFPoint (&source)[4], const CFPoint (&target)[4],
                                                             double (&matrix)[9])
{
    Image::CalculateProjectiveMatrix(source, target, matrix);
}

Vtrl::CPtr<IImage> CImageTransformationServices::StretchBWToGray(const Vtrl::CPtr<IImage>& image, Vtrl::CSize size)
{
    return Image::StretchBWToGray(image, size);
}

Vtrl::CPtr<IImage> CImageTransformationServices::BuildGapsMask(const Vtrl::CPtr<IImage>& image)
{
    Vtrl::CheckInternal(IsOfType(image, ICT_RLE));
    CBWImageHelper helper(image);
    return helper.BuildEdgeMask(false);
}

void CImageTransformationServices::CalculateDistanceTransform(const Vtrl::CPtr<IImage>& image, int32_t metric,
                                                              CDistanceMap& result)
{
    Vtrl::CheckInternal(IsOfType(image, ICT_RLE));
    // The transformer is a temporary, so no working state survives from one call to the next; the
    // outcome is handed back through `result`.
    CDistanceTransformer().Transform(image, metric, result);
}

void CImageTransformationServices::SplitTextMaskByColors(const Vtrl::CPtr<IImage>& image,
                                                         const Vtrl::CPtr<IImage>& mask, int32_t maxLayers,
                                                         Vtrl::CObjectArray<Vtrl::IObject>& masks)
{
    // Only the mask is checked here; the image goes to the splitter as it came.
    Vtrl::CheckInternal(IsOfType(mask, ICT_RLE));
    CTextMaskSplitter::Split(image, mask, maxLayers, masks);
}

} // namespace Image
