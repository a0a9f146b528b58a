// Image::IImageTransformationServices ("Image.ImageTransformationServices"): the second facade of
// the library beside the image services, one process-wide object with 28 operations.
//
//   Vtrl::CPtr<Image::IImageTransformationServices> transforms =
//       Vtrl::CreateObject<Image::IImageTransformationServices>(Image::ImageTransformationServicesName);
//   Vtrl::CPtr<Image::IImage> preview = transforms->CreateThumbnail(page, {200, 200});
//
// It bundles image-to-image operations and measurements that do not fit the transformer
// framework: resolutions of the halving and doubling transformers, levels and histograms,
// colour-type decisions, texture filtering, inpainting and rectangle filling, thumbnails,
// contour smoothing, quality estimates, the projective matrix of four point pairs, the distance
// transform and several analyses of other subsystems.
//
// The operations are virtual in this order, which is fixed (hosts call the slots by position).
// Common rules:
//   - A caller's breach of a precondition is the internal error; nothing has been allocated for
//     the caller then. Errors of the classes that do the work pass through unchanged.
//   - Every image or object returned carries one reference owned by the caller.
//   - Colour types: 0 black-and-white (run-length lines), 1 gray (darkness: 0 white, 255 black),
//     2 colour (blue, green, red).
//   - The object holds no data and may be used from any thread; the objects passed in are used
//     as their own rules allow (one thread per image reader).
//   - The object cannot be archived (its Serialize is the internal error).
#pragma once

#include <cstdint>

#include "Image/binarization.h"
#include "Image/colordescription.h"
#include "Image/coordinatesconverter.h"
#include "Image/image.h"
#include "Image/imagedocument.h"
#include "Image/region.h"
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"
#include "Vtrl/ptrowner.h"
#include "Vtrl/unicodestring.h"
#include "tolvar/geometry.h"

// The counted body of a whole run-length page (rle/rleimagebody.h).
class CRLEImageData;

namespace Image {

inline constexpr const char16_t* ImageTransformationServicesName = u"Image.ImageTransformationServices";

// A 256-bin histogram: bin i counts the pixels of luminance or channel intensity i (0 dark).
using TTransformHistogram = int32_t[256];

// The distance map of CalculateDistanceTransform: H rows of W values, row y column x the distance of pixel
// (x, y) to the nearest black pixel.
using CDistanceMap = Vtrl::CArray<Vtrl::CArray<double>>;

class VTRL_API IImageTransformationServices : public virtual Vtrl::IObject {
public:
    // 0. The resolution of an image of `resolutionDpi` reduced two times by the outside
    // transformer "Image.ScaleDownTwiceTransformer".
    virtual int32_t GetScaleDownTwiceResolution(int32_t resolutionDpi) = 0;
    // 1. The same for "Image.StretchTwiceTransformer" (an image enlarged two times).
    virtual int32_t GetStretchTwiceResolution(int32_t resolutionDpi) = 0;
    // 2. The speck size of a black-and-white image (or -1 when none is found); -1 for any other
    // colour type, without calculating.
    virtual int32_t CalculateGarbageSize(const Vtrl::CPtr<IImage>& image) = 0;
    // 3. The line-driven binarizer run once over `image` (a text line or small area) with
    // `params` (required); the "RecLineBinarizationDirectory" setting decides on debug output. The
    // recognition line object is not read. Null when the line is unusable.
    virtual Vtrl::CPtr<IBinarizationResult> BinarizeRecognitionLine(const Vtrl::CPtr<IImage>& image,
                                                                    const Vtrl::CPtr<Vtrl::IObject>& recognitionLine,
                                                                    const Vtrl::CPtr<IBinarizationParams>& params) = 0;
    // 4. The black and white levels of `image` inside `region` measured over `regions`.
    virtual void FindBlackAndWhiteLevels(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IRegion>& region,
                                         const Vtrl::CObjectArray<IRegion>& regions, CColorDescription& black,
                                         CColorDescription& white) = 0;
    // 5. `color` re-levelled between `black` and `white` into `out`; returns `out`.
    virtual CColorDescription& AdjustColorLevels(CColorDescription& out, const CColorDescription& color,
                                                 const CColorDescription& black, const CColorDescription& white) = 0;
    // 6. The form in which `image` (any colour type) is to be stored: 0 black-and-white, 1 gray or
    // 2 colour. `bwImage` is its black-and-white page (colour type 0, the same size); with
    // `region` (null: the whole page; else not empty and inside the image) both are cut to it. A
    // black-and-white image is 0; a colour image is 2 when it holds sizeable patches of strong
    // colour that are not fringes of black strokes; otherwise the brightness under the black and the
    // white pixels decides between 0 (one dark and one bright narrow peak far apart, nothing off
    // them) and 1. Bit 0 of `flags` first realigns colour components displaced by a fraction of a
    // pixel (a lens's or scanner's misregistration); the other bits are ignored. The image's two
    // resolutions must be equal.
    virtual int32_t DetectColorType(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& bwImage, uint32_t flags,
                                    const Vtrl::CPtr<IRegion>& region) = 0;
    // 7. The same over the colour, gray and black-and-white images of `document` (required), the
    // region inside its colour image.
    virtual int32_t DetectColorTypeEx(const Vtrl::CPtr<IImageDocument>& document, uint32_t flags,
                                      const Vtrl::CPtr<IRegion>& region) = 0;
    // 8. The smallest colour type that represents `image` inside `region` (null: all of it).
    virtual int32_t DetectMinimalColorType(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IRegion>& region) = 0;
    // 9. Texture smoothed inside `region`, whose bounding rectangle must lie inside the image: a
    // lazily computed gray or colour image; a black-and-white image is returned itself.
    virtual Vtrl::CPtr<IImage> FilterTexture(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IRegion>& region) = 0;
    // 10. The histogram of one channel: gray images their luminance (`channel` unused), colour
    // images 0 red, 1 green, 2 blue, 3 luminance. Black-and-white images are refused.
    virtual void CalculateHistogram(const Vtrl::CPtr<IImage>& image, int32_t channel,
                                    TTransformHistogram& histogram) = 0;
    // 11. The three channel histograms of a colour image in one pass.
    virtual void CalculateRGBHistograms(const Vtrl::CPtr<IImage>& image, TTransformHistogram& red,
                                        TTransformHistogram& green, TTransformHistogram& blue) = 0;
    // 12. `image` inpainted under the black-and-white `mask`; `maskPrepared` and `mode` are the
    // inpainting's own.
    virtual Vtrl::CPtr<IImage> Inpaint(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& mask,
                                       int32_t maskPrepared, int32_t mode) = 0;
    // 13. The counter rectangles of the colour areas of a colour meter photograph appended to
    // `counters`; returns the image the counters were found on (other images are returned as
    // they are).
    virtual Vtrl::CPtr<IImage> CalculateGasCounters(const Vtrl::CPtr<IImage>& image,
                                                    Vtrl::CArray<Vtrl::CRect>& counters) = 0;
    // 14. `rect` filled from its surroundings: mode 1 from its 3-pixel border, mode 0 what `mask`
    // (a black-and-white image of the image's size) marks inside it.
    virtual Vtrl::CPtr<IImage> FillRectangle(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& mask,
                                             const Vtrl::CRect& rect, int32_t mode) = 0;
    // 15. A colour image split into colority layers as `params` (an IColorityLayersSplittingParams,
    // Image/coloritylayerssplitting.h; required) direct: the gray layer (8-bit darkness, coloured
    // content replaced by the paper's gray), the colour layer (colour, neutral content white) and
    // the colour-free image (the page with its coloured content in the paper colour; null unless
    // asked for, except that a page without colour is handed back itself), each replaced. A null
    // or non-colour image, or parameters of another class, are the internal error.
    virtual void SplitColorityLayers(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<Vtrl::IObject>& params,
                                     Vtrl::CPtr<IImage>& grayLayer, Vtrl::CPtr<IImage>& colorLayer,
                                     Vtrl::CPtr<IImage>& colorFreeImage) = 0;
    // 16. The pixels of the colour `image` whose hue lies in the window `range` (hue, inner
    // tolerance, outer tolerance; the outer not below the inner, the internal error otherwise;
    // see CColorTriple): a new gray image whose value is the pixel's colority weight scaled by
    // how well its hue fits. A gray or black-and-white image is returned itself.
    virtual Vtrl::CPtr<IImage> FindColors(const Vtrl::CPtr<IImage>& image, const uint8_t (&range)[3]) = 0;
    // 17. The black-and-white `bwImage` doubled with its contour steps smoothed from the gray
    // image of the same page.
    virtual Vtrl::CPtr<IImage> StretchTwiceAndSmooth(const Vtrl::CPtr<IImage>& grayImage,
                                                     const Vtrl::CPtr<IImage>& bwImage) = 0;
    // 18. Contour smoothing of black-and-white run-length data, zoomed by `zoom` (above 0).
    virtual Vtrl::CFastObjectPtr<CRLEImageData> SmoothBWContours(const Vtrl::CFastObjectPtr<CRLEImageData>& source,
                                                                 int32_t zoom, int32_t medianRadius, double sigma1,
                                                                 double sigma2, int32_t kernelSize) = 0;
    // 19. `image` fitted into `size` (both sides at least 1) with its aspect kept: a lazily
    // computed gray or colour image (black-and-white images give gray thumbnails).
    virtual Vtrl::CPtr<IImage> CreateThumbnail(const Vtrl::CPtr<IImage>& image, Vtrl::CSize size) = 0;
    // 20. The old fast quality estimate of a gray or colour image (colour measured on its gray
    // conversion; black and white is the internal error): sharpness and contrast as one number,
    // from -1 (nothing but flat differences reach the share) to 255, higher is sharper. Every
    // `step`-th pixel (step at least 1) of every `step`-th line is compared with its neighbours,
    // and the tails holding `a` per mille of the samples are measured. `rect` is read in this
    // operation's own way: lines from its `bottom` value (included) up to its `top` value
    // (excluded), so top is the larger, columns from `left` to `right` (excluded); a left or
    // bottom of 0 is taken as 1, an empty rectangle (top <= bottom or right <= left) gives 255,
    // and a value outside the image is the internal error.
    virtual int32_t EstimateQuality(const Vtrl::CPtr<IImage>& image, int32_t a, int32_t step,
                                    const Vtrl::CRect& rect) = 0;
    // 21. The same over the image less max(`marginPercent` x side / 100, 1) pixels on every side;
    // a margin above the image's size is the internal error.
    virtual int32_t EstimateQuality2(const Vtrl::CPtr<IImage>& image, int32_t a, int32_t step,
                                     int32_t marginPercent) = 0;
    // 22. Specks removed from a black-and-white, gray or colour image with its black-and-white
    // companion and the garbage-removal parameters.
    virtual Vtrl::CPtr<IImage> RemoveGarbageFromImage(const Vtrl::CPtr<IImage>& image,
                                                      const Vtrl::CPtr<IImage>& bwImage,
                                                      const Vtrl::CPtr<Vtrl::IObject>& params) = 0;
    // 23. The projective matrix (row-major, last entry 1) taking source[i] onto target[i].
    virtual void CalculateProjectiveMatrix(const CFPoint (&source)[4], const CFPoint (&target)[4],
                                           double (&matrix)[9]) = 0;
    // 24. A black-and-white image reduced to a gray image of `size` (1 to the image's size); its
    // two resolutions must be equal.
    virtual Vtrl::CPtr<IImage> StretchBWToGray(const Vtrl::CPtr<IImage>& image, Vtrl::CSize size) = 0;
    // 25. The gaps (edge) mask of a black-and-white page, without the cell reduction.
    virtual Vtrl::CPtr<IImage> BuildGapsMask(const Vtrl::CPtr<IImage>& image) = 0;
    // 26. The exact distance of every pixel of a black-and-white image to the nearest black pixel
    // into `result` (resized to H rows of W): metric 0 Euclidean, 1 city block.
    virtual void CalculateDistanceTransform(const Vtrl::CPtr<IImage>& image, int32_t metric, CDistanceMap& result) = 0;
    // 27. The black-and-white text mask split into colour layers, one colour text mask object
    // appended to `masks` per layer (at most `maxLayers`); items already there stay.
    virtual void SplitTextMaskByColors(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& mask,
                                       int32_t maxLayers, Vtrl::CObjectArray<Vtrl::IObject>& masks) = 0;
};

} // namespace Image
