// The transform runner and the run-by-name transform functions: one call per transform.
//
// RunTransformerByName is how the library starts every transformer: it binds the transformer's
// registered name and a parameters object into an algorithm ("Image.AlgorithmClass"), creates the
// transformer by that name and runs it. Each function below it creates the parameters object of
// one transformer by its registered name, sets the values passed, and runs the transformer
// through RunTransformerByName:
//
//   Vtrl::CPtr<Image::IImage> mirrored = Image::MirrorImage(page, Image::MD_LeftRight, chain);
//
// Every function returns the result image with one reference for the caller; the image is
// computed lazily, line by line, when it is read. A function with a `chain` argument passes it to
// the transformer, which appends the converter of its step when the chain is not null (its target
// size must equal the source size); the others never touch a chain.
//
// Errors: a transformer or parameters class that is not registered, or does not implement the
// expected interface, is the internal error (the modules of the outside transformers must be
// loaded); a null source and values the transformer refuses are its internal errors; errors of
// the image services (the image size limit, memory) pass through. Nothing is returned and nothing
// is appended to the chain when a function fails (RunTransformerByName with the compound
// transformer leaves the converters of the steps that ran).
#pragma once

#include <cstdint>

#include "Image/algorithm.h"
#include "Image/colordescription.h"
#include "Image/coordinatesconverter.h"
#include "Image/image.h"
#include "Image/imagetransformer.h"
#include "Image/region.h"
#include "Image/rotationparams.h"
#include "Image/stretchparams.h"
#include "Image/transformerparams.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"
#include "Vtrl/rational.h"
#include "Vtrl/unicodestring.h"

namespace Image {

// --- The runner ----------------------------------------------------------------------------------

// A new algorithm ("Image.AlgorithmClass") holding the transformer name and a reference to the
// parameters (null allowed).
Vtrl::CPtr<IAlgorithm> CreateAlgorithm(const Vtrl::CUnicodeString& transformerName,
                                       const Vtrl::CPtr<Vtrl::IObject>& params = nullptr);

// Creates the algorithm's transformer by name and runs it on `source` with the algorithm's
// parameters. A null algorithm, a name that is not registered and a class that is not an
// IImageTransformer are the internal error. The transformer is released before the function
// returns; the result keeps what it needs.
Vtrl::CPtr<IImage> RunAlgorithm(const Vtrl::CPtr<IImage>& source, const Vtrl::CPtr<IAlgorithm>& algorithm,
                                const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain = nullptr);

// CreateAlgorithm, then RunAlgorithm: runs the transformer registered as `transformerName`.
Vtrl::CPtr<IImage> RunTransformerByName(const Vtrl::CPtr<IImage>& source, const Vtrl::CUnicodeString& transformerName,
                                        const Vtrl::CPtr<Vtrl::IObject>& params = nullptr,
                                        const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain = nullptr);

// --- Rotation and stretching (this library's transformers) ---------------------------------------

// "Image.RotationalImageTransformer" with ready parameters: the image rotated by their angle,
// uncovered parts filled with their background colour; appends a rotate converter.
Vtrl::CPtr<IImage> RotateImageByParams(const Vtrl::CPtr<IImage>& source, const Vtrl::CPtr<IImageRotationParams>& params,
                                       const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain = nullptr);
// The image rotated by `angleDegrees` (clockwise on screen) on `background`: "Image.RotationParams"
// with the angle and the background colour, then RotateImageByParams.
Vtrl::CPtr<IImage> RotateImage(const Vtrl::CPtr<IImage>& source, const Vtrl::rational& angleDegrees,
                               const CColorDescription& background,
                               const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain = nullptr);
// The image resampled to exactly `size`, carrying the given resolutions; `mode` is a
// TStretchMode. No chain.
Vtrl::CPtr<IImage> StretchImageToSize(const Vtrl::CPtr<IImage>& source, Vtrl::CSize size, int32_t xResolutionDpi,
                                      int32_t yResolutionDpi, int32_t mode);
// The image scaled by `scale` (above 0; sizes and resolutions rounded half away from zero, at
// least 1); `mode` is a TStretchMode. Appends a stretch converter.
Vtrl::CPtr<IImage> StretchImage(const Vtrl::CPtr<IImage>& source, double scale, int32_t mode,
                                const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain = nullptr);

// --- Geometry of the outside module --------------------------------------------------------------

// An image of the region's bounding rectangle, (0, 0) at its top-left corner; pixels outside the
// region (or outside the source) take `fill`. Appends a shift converter.
Vtrl::CPtr<IImage> CutImage(const Vtrl::CPtr<IImage>& source, const Vtrl::CPtr<IRegion>& region,
                            const CColorDescription& fill,
                            const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain = nullptr);
// CutImage with a region made of the rectangle (right and bottom exclusive; parts outside the
// source take `fill`).
Vtrl::CPtr<IImage> CutImage(const Vtrl::CPtr<IImage>& source, const Vtrl::CRect& rect, const CColorDescription& fill,
                            const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain = nullptr);
// The sub-image of the rectangle as a new image of the rectangle's size, (0, 0) at its top-left
// corner. Never touches a chain.
Vtrl::CPtr<IImage> CutImageToRect(const Vtrl::CPtr<IImage>& source, const Vtrl::CRect& rect);
// The image mirrored in `direction` (a TMirrorDirection), same size and type. Appends a mirror
// converter.
Vtrl::CPtr<IImage> MirrorImage(const Vtrl::CPtr<IImage>& source, int32_t direction,
                               const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain = nullptr);
// Gray or colour pixel (x, y) moved to (y, x): width and height exchanged.
Vtrl::CPtr<IImage> TransposeImage(const Vtrl::CPtr<IImage>& source);
// The same for a black-and-white image.
Vtrl::CPtr<IImage> TransposeBWImage(const Vtrl::CPtr<IImage>& source);
// Half the width and height, smoothed, same colour type.
Vtrl::CPtr<IImage> DownscaleTwiceWithSmoothing(const Vtrl::CPtr<IImage>& source);
// Twice the width and height; the caller sets the result's resolution itself.
Vtrl::CPtr<IImage> StretchImageTwice(const Vtrl::CPtr<IImage>& source);
// The quadrangle of the parameters straightened into a rectangle ("Image.PerspectiveRemovalParams").
Vtrl::CPtr<IImage> RunPerspectiveRemovalTransformer(const Vtrl::CPtr<IImage>& source,
                                                    const Vtrl::CPtr<IPerspectiveRemovalParams>& params,
                                                    const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain = nullptr);
// The image mapped through the parameters' matrix into an image of their output size
// ("Image.ProjectiveTransformationParams").
Vtrl::CPtr<IImage> RunProjectiveTransformation(const Vtrl::CPtr<IImage>& source,
                                               const Vtrl::CPtr<IProjectiveTransformationParams>& params,
                                               const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain = nullptr);

// --- Colour types --------------------------------------------------------------------------------

// The gray image of the source, in darkness (a black-and-white source gives 255 for black).
Vtrl::CPtr<IImage> ConvertColorityToGray(const Vtrl::CPtr<IImage>& source,
                                         const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain = nullptr);
// The gray image of a colour source in lightness (ink low, paper high). No chain.
Vtrl::CPtr<IImage> ConvertColorToGray(const Vtrl::CPtr<IImage>& source);
// The 24-bit colour image of the source.
Vtrl::CPtr<IImage> ConvertColorityToRGB(const Vtrl::CPtr<IImage>& source);
// The black-and-white image whose black pixels have a darkness above `thresholdDarkness`.
Vtrl::CPtr<IImage> ConvertToRleImage(const Vtrl::CPtr<IImage>& source, uint8_t thresholdDarkness);
// The black-and-white image of the outside fast binarizer, default parameters.
Vtrl::CPtr<IImage> BinarizeWithFastBinarizer(const Vtrl::CPtr<IImage>& source);
// The black-and-white image of the main binarizer ("Image.MainBinarizer") with ready
// parameters, an Image::IBinarizationParams.
Vtrl::CPtr<IImage> BinarizeWithMainBinarizer(const Vtrl::CPtr<IImage>& source,
                                             const Vtrl::CPtr<Vtrl::IObject>& binarizationParams);

// --- Pixel values --------------------------------------------------------------------------------

// Values inverted inside `region` (null: the whole image), same type and size.
Vtrl::CPtr<IImage> InvertImage(const Vtrl::CPtr<IImage>& source, const Vtrl::CPtr<IRegion>& region,
                               const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain = nullptr);
// The regions of `paintRegions` (an Image::IPaintRegions) painted with their colours.
Vtrl::CPtr<IImage> PaintRegionOnImage(const Vtrl::CPtr<IImage>& source, const Vtrl::CPtr<Vtrl::IObject>& paintRegions,
                                      const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain = nullptr);
// Black-and-white pixels of the replacement regions (an Image::IReplacePaintRegions) replaced from
// `companion`, replacement kind 0 and kind 1.
Vtrl::CPtr<IImage> ReplaceBWPixelsKind0(const Vtrl::CPtr<IImage>& source, const Vtrl::CPtr<IImage>& companion,
                                        const Vtrl::CPtr<Vtrl::IObject>& replaceRegions,
                                        const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain = nullptr);
Vtrl::CPtr<IImage> ReplaceBWPixelsKind1(const Vtrl::CPtr<IImage>& source, const Vtrl::CPtr<IImage>& companion,
                                        const Vtrl::CPtr<Vtrl::IObject>& replaceRegions,
                                        const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain = nullptr);
// A contrast-stretched gray image with ready parameters.
Vtrl::CPtr<IImage> RunAutoContrast(const Vtrl::CPtr<IImage>& source, const Vtrl::CPtr<IAutoContrastParams>& params);
// Shadows and highlights corrected with ready parameters, same type and size.
Vtrl::CPtr<IImage> RunShadowsHighlightsTransformer(const Vtrl::CPtr<IImage>& source,
                                                   const Vtrl::CPtr<IShadowsHighlightsParams>& params);
// The gray gradient magnitude, same size.
Vtrl::CPtr<IImage> ComputeGradientMagnitude(const Vtrl::CPtr<IImage>& source);

// --- Smoothing and morphology --------------------------------------------------------------------

// Gauss smoothing with `sigma` pixels, same type and size; in floating point or in integers.
Vtrl::CPtr<IImage> GaussSmoothImage(const Vtrl::CPtr<IImage>& source, double sigma);
Vtrl::CPtr<IImage> GaussSmoothImageInteger(const Vtrl::CPtr<IImage>& source, double sigma);
// Averaged, same kind and size (mode 0, window 3).
Vtrl::CPtr<IImage> AverageImage(const Vtrl::CPtr<IImage>& source);
// Gray morphology of element `size` and operation code `operation`, both directions.
Vtrl::CPtr<IImage> ApplyGrayMorphology(const Vtrl::CPtr<IImage>& source, int32_t size, int32_t operation);
// Gray morphology with ready parameters.
Vtrl::CPtr<IImage> RunGrayMorphologyTransformer(const Vtrl::CPtr<IImage>& source,
                                                const Vtrl::CPtr<IGrayMorphologyParams>& params,
                                                const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain = nullptr);
// The black-and-white morphological filter with ready parameters.
Vtrl::CPtr<IImage> RunMorphologicalFilter(const Vtrl::CPtr<IImage>& source,
                                          const Vtrl::CPtr<IMorphologicalFilteringParams>& params);

// --- Black-and-white cleaning --------------------------------------------------------------------

// Black specks up to `speckSize` removed inside `region` (null: the whole image).
Vtrl::CPtr<IImage> RemoveGarbage(const Vtrl::CPtr<IImage>& source, const Vtrl::CPtr<IRegion>& region, int32_t speckSize,
                                 const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain = nullptr);
// Isolated black points removed inside `region` (null: the whole image).
Vtrl::CPtr<IImage> RemoveIsolatedPoints(const Vtrl::CPtr<IImage>& source, const Vtrl::CPtr<IRegion>& region,
                                        const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain = nullptr);
// Every black run of every line widened, or narrowed, along the line by `amount` pixels.
Vtrl::CPtr<IImage> ExpandRleStrokes(const Vtrl::CPtr<IImage>& source, int32_t amount);
Vtrl::CPtr<IImage> ContractRleStrokes(const Vtrl::CPtr<IImage>& source, int32_t amount);
// Black runs that count as short for `length` removed (filter kind 0).
Vtrl::CPtr<IImage> FilterRleStrokes(const Vtrl::CPtr<IImage>& source, int32_t length);
// The same with filter kind 1 and length 3.
Vtrl::CPtr<IImage> FilterRleStrokesKind1(const Vtrl::CPtr<IImage>& source);

} // namespace Image
