// Image::CImageTransformationServices: the process-wide object behind
// "Image.ImageTransformationServices".
//
// The object holds no data. Most operations check their arguments and hand the work on: to the
// levels, histograms and projective matrix of this subsystem (transforms/levels.h,
// transforms/projectivematrix.h), to its thumbnails and rectangle filling
// (transforms/thumbnails.h, transforms/rectanglefill.h), to the stretchers, and to the classes of
// other subsystems, called directly through their headers.
//
// There is one object per process: the registered factory and GetStaticInstance share one
// holder, which builds it once under its own critical section with the framework's default
// memory manager current.
#pragma once

#include "Image/imagetransformationservices.h"
#include "Vtrl/object.h"

namespace Image {

// Being stateless, the object needs no lock of its own in the methods. A field added here would be
// shared by every user of the singleton and would need its own protection against concurrent
// calls.
class CImageTransformationServices final : public IImageTransformationServices {
public:
    // Public, but constructing one directly gives a second object beside the shared one;
    // GetStaticInstance is the way to reach that.
    CImageTransformationServices() = default;
    // Copying is ruled out so that nobody duplicates the shared object by accident.
    CImageTransformationServices(const CImageTransformationServices&) = delete;
    CImageTransformationServices& operator=(const CImageTransformationServices&) = delete;
    ~CImageTransformationServices() override = default;

    // The process-wide object with one more reference (the same object the factory returns).
    static Vtrl::CPtr<IImageTransformationServices> GetStaticInstance();

    // The answer comes from the transformer registered for scaling down twice, so that class has
    // to be registered before the call. The same holds for the stretching counterpart below.
    int32_t GetScaleDownTwiceResolution(int32_t resolutionDpi) override;
    int32_t GetStretchTwiceResolution(int32_t resolutionDpi) override;
    // Returns -1 for an image that is not run-length; a null image is the internal error.
    int32_t CalculateGarbageSize(const Vtrl::CPtr<IImage>& image) override;
    Vtrl::CPtr<IBinarizationResult> BinarizeRecognitionLine(const Vtrl::CPtr<IImage>& image,
                                                            const Vtrl::CPtr<Vtrl::IObject>& recognitionLine,
                                                            const Vtrl::CPtr<IBinarizationParams>& params) override;
    void FindBlackAndWhiteLevels(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IRegion>& region,
                                 const Vtrl::CObjectArray<IRegion>& regions, CColorDescription& black,
                                 CColorDescription& white) override;
    // The three inputs have one type, so the compiler will not notice black and white being
    // exchanged.
    CColorDescription& AdjustColorLevels(CColorDescription& out, const CColorDescription& color,
                                         const CColorDescription& black, const CColorDescription& white) override;
    int32_t DetectColorType(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& bwImage, uint32_t flags,
                            const Vtrl::CPtr<IRegion>& region) override;
    int32_t DetectColorTypeEx(const Vtrl::CPtr<IImageDocument>& document, uint32_t flags,
                              const Vtrl::CPtr<IRegion>& region) override;
    int32_t DetectMinimalColorType(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IRegion>& region) override;
    // The region is required and must lie inside the image. A run-length image comes back
    // unchanged.
    Vtrl::CPtr<IImage> FilterTexture(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IRegion>& region) override;
    void CalculateHistogram(const Vtrl::CPtr<IImage>& image, int32_t channel, TTransformHistogram& histogram) override;
    void CalculateRGBHistograms(const Vtrl::CPtr<IImage>& image, TTransformHistogram& red, TTransformHistogram& green,
                                TTransformHistogram& blue) override;
    // The mask must be a run-length image; a null mask is the internal error, not a request to
    // work without one.
    Vtrl::CPtr<IImage> Inpaint(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& mask, int32_t maskPrepared,
                               int32_t mode) override;
    Vtrl::CPtr<IImage> CalculateGasCounters(const Vtrl::CPtr<IImage>& image,
                                            Vtrl::CArray<Vtrl::CRect>& counters) override;
    Vtrl::CPtr<IImage> FillRectangle(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& mask,
                                     const Vtrl::CRect& rect, int32_t mode) override;
    // Accepts RGB images only, and `params` must not be null. The three results come back through
    // the reference parameters.
    void SplitColorityLayers(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<Vtrl::IObject>& params,
                             Vtrl::CPtr<IImage>& grayLayer, Vtrl::CPtr<IImage>& colorLayer,
                             Vtrl::CPtr<IImage>& colorFreeImage) override;
    // Requires range[1] <= range[2].
    Vtrl::CPtr<IImage> FindColors(const Vtrl::CPtr<IImage>& image, const uint8_t (&range)[3]) override;
    Vtrl::CPtr<IImage> StretchTwiceAndSmooth(const Vtrl::CPtr<IImage>& grayImage,
                                             const Vtrl::CPtr<IImage>& bwImage) override;
    // Works on run-length data directly, where the neighbouring methods take and return whole
    // images.
    Vtrl::CFastObjectPtr<CRLEImageData> SmoothBWContours(const Vtrl::CFastObjectPtr<CRLEImageData>& source,
                                                         int32_t zoom, int32_t medianRadius, double sigma1,
                                                         double sigma2, int32_t kernelSize) override;
    Vtrl::CPtr<IImage> CreateThumbnail(const Vtrl::CPtr<IImage>& image, Vtrl::CSize size) override;
    // Takes gray or RGB images; a run-length or null image is the internal error. EstimateQuality2
    // has the same limits but takes a margin in percent where this one takes a rectangle.
    int32_t EstimateQuality(const Vtrl::CPtr<IImage>& image, int32_t a, int32_t step, const Vtrl::CRect& rect) override;
    int32_t EstimateQuality2(const Vtrl::CPtr<IImage>& image, int32_t a, int32_t step, int32_t marginPercent) override;
    Vtrl::CPtr<IImage> RemoveGarbageFromImage(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& bwImage,
                                              const Vtrl::CPtr<Vtrl::IObject>& params) override;
    // Four point pairs give eight equations, which is what a 3 x 3 projective matrix needs, as its
    // nine entries count only up to a common factor. The array references make the compiler reject
    // arrays of other lengths.
    void CalculateProjectiveMatrix(const CFPoint (&source)[4], const CFPoint (&target)[4],
                                   double (&matrix)[9]) override;
    Vtrl::CPtr<IImage> StretchBWToGray(const Vtrl::CPtr<IImage>& image, Vtrl::CSize size) override;
    // Needs a run-length image, as does CalculateDistanceTransform; null or another colour type is
    // the internal error.
    Vtrl::CPtr<IImage> BuildGapsMask(const Vtrl::CPtr<IImage>& image) override;
    void CalculateDistanceTransform(const Vtrl::CPtr<IImage>& image, int32_t metric, CDistanceMap& result) override;
    // The mask must be run-length. The results are typed as plain objects, so a caller has to cast
    // them to the interface it needs.
    void SplitTextMaskByColors(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& mask, int32_t maxLayers,
                               Vtrl::CObjectArray<Vtrl::IObject>& masks) override;
};

} // namespace Image
