// The run-by-name transform functions: create the parameters object by name, set the caller's
// values in the order of the parameters interface, run the transformer by name.
//
// The parameters object is released when the function returns; the result image holds what it
// needs of it.
#include "Image/transformfunctions.h"

#include "Image/region.h"
#include "Vtrl/errors.h"

namespace Image {

namespace {

// Named here, unlike the transformer names used below, which this file takes from its includes.
// BinarizeWithMainBinarizer runs it; the string must match the registered name exactly, as the
// lookup happens at run time and the compiler can't catch a misspelling.
constexpr const char16_t* MainBinarizerName = u"Image.MainBinarizer";

// The parameters object registered as `name`, cast to its interface (internal error otherwise).
template <class P>
Vtrl::CPtr<P> CreateParams(const char16_t* name, Vtrl::CSourceLocation where = Vtrl::CSourceLocation::current())
{
    // `where` is a default argument, so it is worked out at the call: handing it on lets
    // CreateObject know which function asked for the object. Without it the location would be this
    // line for every wrapper.
    return Vtrl::CreateObject<P>(name, where);
}

// Shared by the two cuts that take a rectangle, so that the cut transformer is always given a
// region object. The rectangle is passed on as it is, without a check for an empty or reversed
// one.
Vtrl::CPtr<IRegion> CreateRectRegion(const Vtrl::CRect& rect)
{
    Vtrl::CPtr<IRegion> region = Vtrl::CreateObject<IRegion>(u"Image.Region");
    region->SetRect(rect);
    return region;
}

// The common body of ReplaceBWPixelsKind0 and ReplaceBWPixelsKind1, which differ in `kind` alone.
// The source goes to the transformer as its input, while the companion image and the regions
// travel inside the parameters, so swapping the two images changes the meaning of the call though
// it still compiles.
Vtrl::CPtr<IImage> ReplaceBWPixels(int32_t kind, const Vtrl::CPtr<IImage>& source, const Vtrl::CPtr<IImage>& companion,
                                   const Vtrl::CPtr<Vtrl::IObject>& replaceRegions,
                                   const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain)
{
    const auto params = CreateParams<IBWPixelReplacementParams>(BWPixelReplacementParamsName);
    params->SetKind(kind);
    // The setters take plain pointers. The caller's smart pointers are references that stay valid
    // until this function returns, so both objects are alive during the run below.
    params->SetCompanionImage(companion.Get());
    params->SetReplaceRegions(replaceRegions.Get());
    return RunTransformerByName(source, BWPixelReplacementTransformerName, params, chain);
}

} // namespace

// --- Rotation and stretching ---------------------------------------------------------------------

Vtrl::CPtr<IImage> RotateImageByParams(const Vtrl::CPtr<IImage>& source, const Vtrl::CPtr<IImageRotationParams>& params,
                                       const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain)
{
    // The parameters are passed on untouched, so a setting that RotateImage doesn't offer can be
    // made by the caller on its own object and run through here.
    return RunTransformerByName(source, RotationalImageTransformerName, params, chain);
}

// Fills in the angle and the background and leaves the rest of a new parameters object at its
// initial values, then joins RotateImageByParams, so both roads run the same transformer. The
// angle is a rational in degrees and reaches the parameters without a detour through a double.
Vtrl::CPtr<IImage> RotateImage(const Vtrl::CPtr<IImage>& source, const Vtrl::rational& angleDegrees,
                               const CColorDescription& background,
                               const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain)
{
    const auto params = CreateParams<IImageRotationParams>(RotationParamsName);
    params->SetAngle(angleDegrees);
    params->SetBackgroundColor(background);
    return RotateImageByParams(source, params, chain);
}

// The target is given as a size, with the resolutions of the result stated by the caller instead
// of derived here. Nothing compares the size with the source, so keeping the aspect is up to the
// caller: 1000 x 500 to 500 x 500 is passed on as asked.
Vtrl::CPtr<IImage> StretchImageToSize(const Vtrl::CPtr<IImage>& source, Vtrl::CSize size, int32_t xResolutionDpi,
                                      int32_t yResolutionDpi, int32_t mode)
{
    const auto params = CreateParams<IStretchParams>(StretchParamsName);
    params->SetTargetImageSize(size, xResolutionDpi, yResolutionDpi);
    params->SetStretchMode(mode);
    return RunTransformerByName(source, StretchTransformerName, params);
}

// The same parameters interface and transformer as StretchImageToSize, but with one factor in
// place of a size. No target size or resolution is set on this road, and a coordinates chain can
// be given, which the other doesn't take.
Vtrl::CPtr<IImage> StretchImage(const Vtrl::CPtr<IImage>& source, double scale, int32_t mode,
                                const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain)
{
    const auto params = CreateParams<IStretchParams>(StretchParamsName);
    params->SetScale(scale);
    params->SetStretchMode(mode);
    return RunTransformerByName(source, StretchTransformerName, params, chain);
}

// --- Geometry of the outside module --------------------------------------------------------------

Vtrl::CPtr<IImage> CutImage(const Vtrl::CPtr<IImage>& source, const Vtrl::CPtr<IRegion>& region,
                            const CColorDescription& fill, const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain)
{
    const auto params = CreateParams<ICutParams>(CutParamsName);
    params->SetRegion(region.Get());
    params->SetFillColor(fill);
    return RunTransformerByName(source, CutTransformerName, params, chain);
}

// Only wraps the rectangle in a region and calls the overload above, so a change to the fill or
// the chain handling there applies here too.
Vtrl::CPtr<IImage> CutImage(const Vtrl::CPtr<IImage>& source, const Vtrl::CRect& rect, const CColorDescription& fill,
                            const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain)
{
    return CutImage(source, CreateRectRegion(rect), fill, chain);
}

// Differs from the rectangle overload of CutImage in two ways: the fill colour is never set, so it
// stays what a new parameters object holds, and no chain is taken. A caller that needs either has
// to use CutImage.
Vtrl::CPtr<IImage> CutImageToRect(const Vtrl::CPtr<IImage>& source, const Vtrl::CRect& rect)
{
    // Held in a local because SetRegion gets a plain pointer: the region lives at least until the
    // function returns, past the run.
    const Vtrl::CPtr<IRegion> region = CreateRectRegion(rect);
    const auto params = CreateParams<ICutParams>(CutParamsName);
    params->SetRegion(region.Get());
    return RunTransformerByName(source, CutTransformerName, params);
}

// The direction is a plain int32_t handed on unchecked; a value out of range is not caught at this
// level.
Vtrl::CPtr<IImage> MirrorImage(const Vtrl::CPtr<IImage>& source, int32_t direction,
                               const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain)
{
    const auto params = CreateParams<IMirrorParams>(MirrorParamsName);
    params->SetDirection(direction);
    return RunTransformerByName(source, MirrorTransformerName, params, chain);
}

Vtrl::CPtr<IImage> TransposeImage(const Vtrl::CPtr<IImage>& source)
{
    return RunTransformerByName(source, TranspositionImageTransformerName);
}

// Separate from TransposeImage only by the transformer name. The colour type of the source is not
// tested here, so choosing the right one of the two is left to the caller.
Vtrl::CPtr<IImage> TransposeBWImage(const Vtrl::CPtr<IImage>& source)
{
    return RunTransformerByName(source, BWImageTransposingTransformerName);
}

Vtrl::CPtr<IImage> DownscaleTwiceWithSmoothing(const Vtrl::CPtr<IImage>& source)
{
    return RunTransformerByName(source, DownscaleTwiceWithSmoothingTransformerName);
}

Vtrl::CPtr<IImage> StretchImageTwice(const Vtrl::CPtr<IImage>& source)
{
    return RunTransformerByName(source, StretchTwiceTransformerName);
}

// Here, as in RunProjectiveTransformation, the caller creates and fills the parameters; this
// function adds only the transformer name.
Vtrl::CPtr<IImage> RunPerspectiveRemovalTransformer(const Vtrl::CPtr<IImage>& source,
                                                    const Vtrl::CPtr<IPerspectiveRemovalParams>& params,
                                                    const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain)
{
    return RunTransformerByName(source, PerspectiveRemovalTransformerName, params, chain);
}

Vtrl::CPtr<IImage> RunProjectiveTransformation(const Vtrl::CPtr<IImage>& source,
                                               const Vtrl::CPtr<IProjectiveTransformationParams>& params,
                                               const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain)
{
    return RunTransformerByName(source, ProjectiveTransformationName, params, chain);
}

// --- Colour types --------------------------------------------------------------------------------

Vtrl::CPtr<IImage> ConvertColorityToGray(const Vtrl::CPtr<IImage>& source,
                                         const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain)
{
    // Same transformer as ConvertColorToGray, told apart by the mode alone. CreateThumbnail relies
    // on this one for a black-and-white image whose thumbnail outgrows it: 100 x 100 at equal
    // resolutions fitted into 400 x 400 gives a 400 x 400 thumbnail, which the run-length
    // reduction can't make, so the image comes through here first.
    const auto params = CreateParams<IColorityConversionParams>(ColorityConversionParamsName);
    params->SetConversionMode(CCM_Darkness);
    return RunTransformerByName(source, ColorityConversionToGrayTransformerName, params, chain);
}

Vtrl::CPtr<IImage> ConvertColorToGray(const Vtrl::CPtr<IImage>& source)
{
    const auto params = CreateParams<IColorityConversionParams>(ColorityConversionParamsName);
    // The mode is the whole difference from ConvertColorityToGray; merging the two functions would
    // change the gray values asked for by one set of callers.
    params->SetConversionMode(CCM_Lightness);
    return RunTransformerByName(source, ColorityConversionToGrayTransformerName, params);
}

Vtrl::CPtr<IImage> ConvertColorityToRGB(const Vtrl::CPtr<IImage>& source)
{
    return RunTransformerByName(source, ColorityConversionToRGBTransformerName);
}

// The threshold is a darkness of 0 to 255. A wider integer is narrowed at the call before this
// code sees it, so 300 would arrive as 44. The conversion mode is not set here, unlike in the two
// gray conversions.
Vtrl::CPtr<IImage> ConvertToRleImage(const Vtrl::CPtr<IImage>& source, uint8_t thresholdDarkness)
{
    const auto params = CreateParams<IColorityConversionParams>(ColorityConversionParamsName);
    params->SetThreshold(thresholdDarkness);
    return RunTransformerByName(source, ColorityConversionToRLETransformerName, params);
}

Vtrl::CPtr<IImage> BinarizeWithFastBinarizer(const Vtrl::CPtr<IImage>& source)
{
    return RunTransformerByName(source, FastBinarizerName);
}

// The parameters are typed only as a general object and go straight to the transformer, so the
// compiler accepts an object of the wrong kind.
Vtrl::CPtr<IImage> BinarizeWithMainBinarizer(const Vtrl::CPtr<IImage>& source,
                                             const Vtrl::CPtr<Vtrl::IObject>& binarizationParams)
{
    return RunTransformerByName(source, MainBinarizerName, binarizationParams);
}

// --- Pixel values --------------------------------------------------------------------------------

Vtrl::CPtr<IImage> InvertImage(const Vtrl::CPtr<IImage>& source, const Vtrl::CPtr<IRegion>& region,
                               const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain)
{
    // The region restricts nothing in this function itself; it is only handed over, as a plain
    // pointer, and the transformer applies it.
    const auto params = CreateParams<IInversionParams>(InversionParamsName);
    params->SetRegion(region.Get());
    return RunTransformerByName(source, InversionTransformerName, params, chain);
}

// Only the regions are set, with no colour argument at this level. They are typed as a general
// object, so the compiler doesn't check what kind of collection is given.
Vtrl::CPtr<IImage> PaintRegionOnImage(const Vtrl::CPtr<IImage>& source, const Vtrl::CPtr<Vtrl::IObject>& paintRegions,
                                      const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain)
{
    const auto params = CreateParams<IPaintingParams>(PaintingParamsName);
    params->SetPaintRegions(paintRegions.Get());
    return RunTransformerByName(source, PaintingTransformerName, params, chain);
}

// Fixes the kind at 0 so that callers don't pass a bare number; the order of the two images is
// that of ReplaceBWPixels.
Vtrl::CPtr<IImage> ReplaceBWPixelsKind0(const Vtrl::CPtr<IImage>& source, const Vtrl::CPtr<IImage>& companion,
                                        const Vtrl::CPtr<Vtrl::IObject>& replaceRegions,
                                        const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain)
{
    return ReplaceBWPixels(0, source, companion, replaceRegions, chain);
}

Vtrl::CPtr<IImage> ReplaceBWPixelsKind1(const Vtrl::CPtr<IImage>& source, const Vtrl::CPtr<IImage>& companion,
                                        const Vtrl::CPtr<Vtrl::IObject>& replaceRegions,
                                        const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain)
{
    return ReplaceBWPixels(1, source, companion, replaceRegions, chain);
}

Vtrl::CPtr<IImage> RunAutoContrast(const Vtrl::CPtr<IImage>& source, const Vtrl::CPtr<IAutoContrastParams>& params)
{
    return RunTransformerByName(source, AutoContrastTransformerName, params);
}

Vtrl::CPtr<IImage> RunShadowsHighlightsTransformer(const Vtrl::CPtr<IImage>& source,
                                                   const Vtrl::CPtr<IShadowsHighlightsParams>& params)
{
    return RunTransformerByName(source, ShadowsHighlightsTransformerName, params);
}

Vtrl::CPtr<IImage> ComputeGradientMagnitude(const Vtrl::CPtr<IImage>& source)
{
    return RunTransformerByName(source, GradientMagnitudeCalculatorName);
}

// --- Smoothing and morphology --------------------------------------------------------------------

Vtrl::CPtr<IImage> GaussSmoothImage(const Vtrl::CPtr<IImage>& source, double sigma)
{
    const auto params = CreateParams<IGaussSmoothingParams>(GaussSmoothingParamsName);
    params->SetSigma(sigma);
    return RunTransformerByName(source, GaussSmoothingTransformerName, params);
}

// Takes the same parameters as GaussSmoothImage and changes only the transformer that runs. Sigma
// stays a double up to the parameters object, without rounding here.
Vtrl::CPtr<IImage> GaussSmoothImageInteger(const Vtrl::CPtr<IImage>& source, double sigma)
{
    const auto params = CreateParams<IGaussSmoothingParams>(GaussSmoothingParamsName);
    params->SetSigma(sigma);
    return RunTransformerByName(source, GaussSmoothingIntegerCalculationsTransformerName, params);
}

Vtrl::CPtr<IImage> AverageImage(const Vtrl::CPtr<IImage>& source)
{
    const auto params = CreateParams<IAveragingParams>(AveragingParamsName);
    // Mode and window are both written out, so the result doesn't depend on the initial values of
    // the parameters object. A window other than 3 can't be had through this function.
    params->SetMode(0);
    params->SetWindowSize(3);
    return RunTransformerByName(source, AveragingTransformerName, params);
}

// A short form for the common settings: the caller picks size and operation, and the direction is
// held at 0. Another direction, or a chain, needs RunGrayMorphologyTransformer, which runs the
// same transformer on parameters the caller has filled.
Vtrl::CPtr<IImage> ApplyGrayMorphology(const Vtrl::CPtr<IImage>& source, int32_t size, int32_t operation)
{
    const auto params = CreateParams<IGrayMorphologyParams>(GrayMorphologyParamsName);
    params->SetSize(size);
    params->SetOperation(operation);
    params->SetDirection(0);
    return RunTransformerByName(source, GrayMorphologyTransformerName, params);
}

Vtrl::CPtr<IImage> RunGrayMorphologyTransformer(const Vtrl::CPtr<IImage>& source,
                                                const Vtrl::CPtr<IGrayMorphologyParams>& params,
                                                const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain)
{
    return RunTransformerByName(source, GrayMorphologyTransformerName, params, chain);
}

Vtrl::CPtr<IImage> RunMorphologicalFilter(const Vtrl::CPtr<IImage>& source,
                                          const Vtrl::CPtr<IMorphologicalFilteringParams>& params)
{
    return RunTransformerByName(source, MorphologicalFilterName, params);
}

// --- Black-and-white cleaning --------------------------------------------------------------------

Vtrl::CPtr<IImage> RemoveGarbage(const Vtrl::CPtr<IImage>& source, const Vtrl::CPtr<IRegion>& region, int32_t speckSize,
                                 const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain)
{
    const auto params = CreateParams<IGarbageRemovalParams>(GarbageRemovalParamsName);
    params->SetRegion(region.Get());
    params->SetSpeckSize(speckSize);
    // Set explicitly and not offered as an argument, so every removal through this function uses
    // the same notion of connected pixels. Turning it on would change which pixels group into one
    // speck, and with that what `speckSize` is measured against.
    params->SetFourConnected(false);
    return RunTransformerByName(source, GarbageRemovalTransformerName, params, chain);
}

Vtrl::CPtr<IImage> RemoveIsolatedPoints(const Vtrl::CPtr<IImage>& source, const Vtrl::CPtr<IRegion>& region,
                                        const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain)
{
    const auto params = CreateParams<IIsolatedPointsRemovalParams>(IsolatedPointsRemovalParamsName);
    params->SetRegion(region.Get());
    return RunTransformerByName(source, IsolatedPointsFilterName, params, chain);
}

// Expansion and contraction have their own parameters interfaces and transformers, though the
// calls look alike; both hold the mode at 0. The amount is passed on unchecked, a negative one
// included.
Vtrl::CPtr<IImage> ExpandRleStrokes(const Vtrl::CPtr<IImage>& source, int32_t amount)
{
    const auto params = CreateParams<IRLEStrokesExpansionParams>(RLEStrokesExpansionParamsName);
    params->SetAmount(amount);
    params->SetMode(0);
    return RunTransformerByName(source, RLEStrokesExpansionTransformerName, params);
}

Vtrl::CPtr<IImage> ContractRleStrokes(const Vtrl::CPtr<IImage>& source, int32_t amount)
{
    const auto params = CreateParams<IRLEStrokesContractionParams>(RLEStrokesContractionParamsName);
    params->SetAmount(amount);
    params->SetMode(0);
    return RunTransformerByName(source, RLEStrokesContractionTransformerName, params);
}

// Kind 0 with a length chosen by the caller. FilterRleStrokesKind1 runs the same filter, so the
// two differ only in the values set on the parameters.
Vtrl::CPtr<IImage> FilterRleStrokes(const Vtrl::CPtr<IImage>& source, int32_t length)
{
    const auto params = CreateParams<IRLEStrokesFiltrationParams>(RLEStrokesFiltrationParamsName);
    params->SetKind(0);
    params->SetLength(length);
    return RunTransformerByName(source, RLEStrokesFilterName, params);
}

Vtrl::CPtr<IImage> FilterRleStrokesKind1(const Vtrl::CPtr<IImage>& source)
{
    const auto params = CreateParams<IRLEStrokesFiltrationParams>(RLEStrokesFiltrationParamsName);
    params->SetKind(1);
    // The length is fixed together with the kind, so a caller that needs kind 1 with another
    // length can't get it from either function.
    params->SetLength(3);
    return RunTransformerByName(source, RLEStrokesFilterName, params);
}

} // namespace Image
