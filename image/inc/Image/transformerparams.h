// The parameters interfaces of the outside transformer module, with the registered names of its
// transformers and parameters classes.
//
// The outside module registers its transformers ("Image." plus the name) and one parameters class
// per interface below (the interface's name without the leading I), which the library creates by
// name and runs through RunTransformerByName (transformfunctions.h). Each parameters class follows
// the rules of imagetransformer.h: operations in get/set pairs in slot order (operation 2k reads,
// 2k + 1 writes), defaults set on creation, an archive form that starts with the framework's
// version mark. Where a comment gives the values the library's callers pass, those values are
// what the callers rely on; the other values and the defaults are the module's choice, stated in
// its headers.
//
// Counted values: a getter hands out the object itself with a reference for the caller; a setter
// holds a reference to the object given and releases the previous one; null is allowed where the
// comment says so.
#pragma once

#include <array>
#include <cstdint>

#include "Image/colordescription.h"
#include "Image/image.h"
#include "Image/region.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

// --- Registered names ----------------------------------------------------------------------------

inline constexpr const char16_t* ColorityConversionToGrayTransformerName = u"Image.ColorityConversionToGrayTransformer";
inline constexpr const char16_t* ColorityConversionToRGBTransformerName = u"Image.ColorityConversionToRGBTransformer";
inline constexpr const char16_t* ColorityConversionToRLETransformerName = u"Image.ColorityConversionToRLETransformer";
inline constexpr const char16_t* ColorityConversionParamsName = u"Image.ColorityConversionParams";
inline constexpr const char16_t* InversionTransformerName = u"Image.InversionTransformer";
inline constexpr const char16_t* InversionParamsName = u"Image.InversionParams";
inline constexpr const char16_t* MirrorTransformerName = u"Image.MirrorTransformer";
inline constexpr const char16_t* MirrorParamsName = u"Image.MirrorParams";
inline constexpr const char16_t* CutTransformerName = u"Image.CutTransformer";
inline constexpr const char16_t* CutParamsName = u"Image.CutParams";
inline constexpr const char16_t* GaussSmoothingTransformerName = u"Image.GaussSmoothingTransformer";
inline constexpr const char16_t* GaussSmoothingIntegerCalculationsTransformerName =
    u"Image.GaussSmoothingIntegerCalculationsTransformer";
inline constexpr const char16_t* GaussSmoothingParamsName = u"Image.GaussSmoothingParams";
inline constexpr const char16_t* DownscaleTwiceWithSmoothingTransformerName =
    u"Image.DownscaleTwiceWithSmoothingTransformer";
inline constexpr const char16_t* ScaleDownTwiceTransformerName = u"Image.ScaleDownTwiceTransformer";
inline constexpr const char16_t* StretchTwiceTransformerName = u"Image.StretchTwiceTransformer";
inline constexpr const char16_t* GrayMorphologyTransformerName = u"Image.GrayMorphologyTransformer";
inline constexpr const char16_t* GrayMorphologyParamsName = u"Image.GrayMorphologyParams";
inline constexpr const char16_t* MorphologicalFilterName = u"Image.MorphologicalFilter";
inline constexpr const char16_t* MorphologicalFilteringParamsName = u"Image.MorphologicalFilteringParams";
inline constexpr const char16_t* AveragingTransformerName = u"Image.AveragingTransformer";
inline constexpr const char16_t* AveragingParamsName = u"Image.AveragingParams";
inline constexpr const char16_t* AutoContrastTransformerName = u"Image.AutoContrastTransformer";
inline constexpr const char16_t* AutoContrastParamsName = u"Image.AutoContrastParams";
inline constexpr const char16_t* ShadowsHighlightsTransformerName = u"Image.ShadowsHighlightsTransformer";
inline constexpr const char16_t* ShadowsHighlightsParamsName = u"Image.ShadowsHighlightsParams";
inline constexpr const char16_t* GradientMagnitudeCalculatorName = u"Image.GradientMagnitudeCalculator";
inline constexpr const char16_t* FastBinarizerName = u"Image.FastBinarizer";
inline constexpr const char16_t* FastHoughTransformerTransformerName = u"Image.FastHoughTransformerTransformer";
inline constexpr const char16_t* TranspositionImageTransformerName = u"Image.TranspositionImageTransformer";
inline constexpr const char16_t* BWImageTransposingTransformerName = u"Image.BWImageTransposingTransformer";
inline constexpr const char16_t* BWPixelReplacementTransformerName = u"Image.BWPixelReplacementTransformer";
inline constexpr const char16_t* BWPixelReplacementParamsName = u"Image.BWPixelReplacementParams";
inline constexpr const char16_t* IsolatedPointsFilterName = u"Image.IsolatedPointsFilter";
inline constexpr const char16_t* IsolatedPointsRemovalParamsName = u"Image.IsolatedPointsRemovalParams";
inline constexpr const char16_t* PaintingTransformerName = u"Image.PaintingTransformer";
inline constexpr const char16_t* PaintingParamsName = u"Image.PaintingParams";
inline constexpr const char16_t* GarbageRemovalTransformerName = u"Image.GarbageRemovalTransformer";
inline constexpr const char16_t* GarbageRemovalParamsName = u"Image.GarbageRemovalParams";
inline constexpr const char16_t* RLEStrokesExpansionTransformerName = u"Image.RLEStrokesExpansionTransformer";
inline constexpr const char16_t* RLEStrokesExpansionParamsName = u"Image.RLEStrokesExpansionParams";
inline constexpr const char16_t* RLEStrokesContractionTransformerName = u"Image.RLEStrokesContractionTransformer";
inline constexpr const char16_t* RLEStrokesContractionParamsName = u"Image.RLEStrokesContractionParams";
inline constexpr const char16_t* RLEStrokesFilterName = u"Image.RLEStrokesFilter";
inline constexpr const char16_t* RLEStrokesFiltrationParamsName = u"Image.RLEStrokesFiltrationParams";
inline constexpr const char16_t* PerspectiveRemovalTransformerName = u"Image.PerspectiveRemovalTransformer";
inline constexpr const char16_t* PerspectiveRemovalParamsName = u"Image.PerspectiveRemovalParams";
inline constexpr const char16_t* ProjectiveTransformationName = u"Image.ProjectiveTransformation";
inline constexpr const char16_t* ProjectiveTransformationParamsName = u"Image.ProjectiveTransformationParams";

// --- Colority conversions ------------------------------------------------------------------------

// The conversion modes of IColorityConversionParams.
enum TColorityConversionMode : int32_t {
    CCM_Darkness = 0,
    CCM_Lightness = 1,
};

// "Image.ColorityConversionToGrayTransformer" (a gray image of the source's size) and
// "Image.ColorityConversionToRLETransformer" (a black-and-white image of the source's size).
class VTRL_API IColorityConversionParams : public virtual Vtrl::IObject {
public:
    virtual int32_t GetConversionMode() const = 0;
    // To gray (a TColorityConversionMode): 0 gives darkness (a black-and-white source gives 255
    // for black, 0 for white); 1 gives lightness (ink low, paper high), the polarity the binarizers expect.
    virtual void SetConversionMode(int32_t mode) = 0;
    virtual uint8_t GetThreshold() const = 0;
    // To black-and-white: a pixel is black when its darkness is above the threshold.
    virtual void SetThreshold(uint8_t thresholdDarkness) = 0;
};

// --- Pixel value operations ----------------------------------------------------------------------

// "Image.InversionTransformer": values inverted inside the region (v -> 255 - v, black and white
// exchanged), the rest copied; same colour type and size.
class VTRL_API IInversionParams : public virtual Vtrl::IObject {
public:
    virtual Vtrl::CPtr<IRegion> GetRegion() const = 0;
    // The region to invert, in source coordinates; null inverts the whole image.
    virtual void SetRegion(IRegion* region) = 0;
};

// "Image.PaintingTransformer": the regions of the paint list painted with their colours in list
// order (a later region over an earlier one), every other pixel that of the source; same colour
// type and size. Gray pixels take the colour's darkness (a white record paints 0), colour pixels
// its blue, green and red bytes, black-and-white pixels white when the record is light (its light
// flag set), black otherwise. Appends an identical converter.
class VTRL_API IPaintingParams : public virtual Vtrl::IObject {
public:
    virtual Vtrl::CPtr<Vtrl::IObject> GetPaintRegions() const = 0;
    // The paint list: an Image::IPaintRegions ("Image.PaintRegions", Image/paintregions.h), or
    // null for none; another object is the internal error.
    virtual void SetPaintRegions(Vtrl::IObject* paintRegions) = 0;
};

// The kinds of IBWPixelReplacementParams: which pixels of a replace region take its colour.
enum TBWPixelReplacementKind : int32_t {
    // The pixels that are black in the companion (the ink of the page's black-and-white form).
    BWR_ReplaceBlack = 0,
    // The pixels that are white in the companion (the paper).
    BWR_ReplaceWhite = 1,
};

// "Image.BWPixelReplacementTransformer": inside every region of the replace list, the pixels that
// the kind selects in the black-and-white companion image take the region's colour (as the painting
// transformer paints it), in list order; every other pixel is the source's. Same colour type and
// size; appends an identical converter. A light colour over the ink erases it (kind 0), a dark
// colour over the paper fills it (kind 1). The items' values are not used.
class VTRL_API IBWPixelReplacementParams : public virtual Vtrl::IObject {
public:
    virtual int32_t GetKind() const = 0;
    // A TBWPixelReplacementKind: 0 or 1, the two replacement lists of an image modification.
    virtual void SetKind(int32_t kind) = 0;
    virtual Vtrl::CPtr<IImage> GetCompanionImage() const = 0;
    // The black-and-white image of the source's size that selects the pixels; required when the
    // list holds an item (null allowed otherwise).
    virtual void SetCompanionImage(IImage* companion) = 0;
    virtual Vtrl::CPtr<Vtrl::IObject> GetReplaceRegions() const = 0;
    // The replacement regions: an Image::IReplacePaintRegions ("Image.ReplacePaintRegions",
    // Image/paintregions.h), or null for none; another object is the internal error.
    virtual void SetReplaceRegions(Vtrl::IObject* regions) = 0;
};

// --- Geometry ------------------------------------------------------------------------------------

// The directions of IMirrorParams.
enum TMirrorDirection : int32_t {
    // Left and right exchanged: x becomes width - 1 - x.
    MD_LeftRight = 0,
    // Top and bottom exchanged: y becomes height - 1 - y.
    MD_TopBottom = 1,
};

// "Image.MirrorTransformer": the image mirrored, same size and type; appends a mirror converter.
class VTRL_API IMirrorParams : public virtual Vtrl::IObject {
public:
    virtual int32_t GetDirection() const = 0;
    // A TMirrorDirection: 0 exchanges left and right, 1 top and bottom.
    virtual void SetDirection(int32_t direction) = 0;
};

// "Image.CutTransformer": an image of the region's bounding rectangle whose (0, 0) is the
// rectangle's top-left corner; pixels outside the region or outside the source take the fill
// colour. Appends a shift converter.
class VTRL_API ICutParams : public virtual Vtrl::IObject {
public:
    virtual Vtrl::CPtr<IRegion> GetRegion() const = 0;
    // The area to cut, in source coordinates.
    virtual void SetRegion(IRegion* region) = 0;
    virtual CColorDescription GetFillColor() const = 0;
    // The colour of result pixels outside the region.
    virtual void SetFillColor(const CColorDescription& color) = 0;
};

// "Image.PerspectiveRemovalTransformer": the quadrangle of the four corners straightened into a
// rectangle.
class VTRL_API IPerspectiveRemovalParams : public virtual Vtrl::IObject {
public:
    virtual Vtrl::CPoint GetTopLeft() const = 0;
    virtual void SetTopLeft(Vtrl::CPoint corner) = 0;
    virtual Vtrl::CPoint GetTopRight() const = 0;
    virtual void SetTopRight(Vtrl::CPoint corner) = 0;
    virtual Vtrl::CPoint GetBottomLeft() const = 0;
    virtual void SetBottomLeft(Vtrl::CPoint corner) = 0;
    virtual Vtrl::CPoint GetBottomRight() const = 0;
    virtual void SetBottomRight(Vtrl::CPoint corner) = 0;
    virtual CColorDescription GetFillColor() const = 0;
    // The colour of result pixels whose source position lies outside the image.
    virtual void SetFillColor(const CColorDescription& color) = 0;
    virtual double GetAspectRatio() const = 0;
    // Width over height of the result; 0 lets the quadrangle decide.
    virtual void SetAspectRatio(double ratio) = 0;
    virtual int32_t GetFlags() const = 0;
    // Option bits of the module; callers pass 1.
    virtual void SetFlags(int32_t flags) = 0;
};

// "Image.ProjectiveTransformation": the image mapped through a 3 x 3 matrix into an image of the
// output size; appends a projective converter.
class VTRL_API IProjectiveTransformationParams : public virtual Vtrl::IObject {
public:
    virtual std::array<double, 9> GetMatrix() const = 0;
    // Row-major, from source to output coordinates.
    virtual void SetMatrix(const std::array<double, 9>& matrix) = 0;
    virtual Vtrl::CSize GetOutputSize() const = 0;
    virtual void SetOutputSize(Vtrl::CSize size) = 0;
    virtual CColorDescription GetFillColor() const = 0;
    // The colour of output pixels whose source position lies outside the image.
    virtual void SetFillColor(const CColorDescription& color) = 0;
};

// --- Smoothing and enhancement -------------------------------------------------------------------

// "Image.GaussSmoothingTransformer" and "Image.GaussSmoothingIntegerCalculationsTransformer":
// smoothed, same colour type and size (black and white smoothed as 0 and 255 and thresholded
// back at the middle); the integer one gives the same bytes on every processor.
class VTRL_API IGaussSmoothingParams : public virtual Vtrl::IObject {
public:
    virtual double GetSigma() const = 0;
    // The standard deviation in pixels, above 0 and at most 100 (default 1).
    virtual void SetSigma(double sigma) = 0;
};

// "Image.AveragingTransformer": smoothed, same kind and size. Callers pass mode 0 and size 3.
class VTRL_API IAveragingParams : public virtual Vtrl::IObject {
public:
    virtual int32_t GetMode() const = 0;
    virtual void SetMode(int32_t mode) = 0;
    virtual int32_t GetWindowSize() const = 0;
    // The side of the averaging window in pixels.
    virtual void SetWindowSize(int32_t size) = 0;
};

// "Image.AutoContrastTransformer": a contrast-stretched gray image of the same size. Callers use
// the defaults (0.005 and 0.005).
class VTRL_API IAutoContrastParams : public virtual Vtrl::IObject {
public:
    virtual double GetLowClipFraction() const = 0;
    // The share of the pixels, the darkest, that saturate at black (0 .. 1).
    virtual void SetLowClipFraction(double fraction) = 0;
    virtual double GetHighClipFraction() const = 0;
    // The share of the pixels, the lightest, that saturate at white (0 .. 1).
    virtual void SetHighClipFraction(double fraction) = 0;
};

// "Image.ShadowsHighlightsTransformer": shadows lightened and highlights darkened by a gain that
// follows the local light, same colour type and size (black and white copied). Callers use the
// defaults.
class VTRL_API IShadowsHighlightsParams : public virtual Vtrl::IObject {
public:
    virtual double GetShadowsAmount() const = 0;
    // How far parts darker than a lit page are lifted towards it, 0 .. 1 (default 0.5).
    virtual void SetShadowsAmount(double amount) = 0;
    virtual double GetHighlightsAmount() const = 0;
    // How far parts lighter than a lit page are brought down to it, 0 .. 1 (default 0.25).
    virtual void SetHighlightsAmount(double amount) = 0;
    virtual int32_t GetRadius() const = 0;
    // The radius of the local neighbourhood in pixels, 1 .. 4096, or 0 (the default) for a
    // twentieth of width plus height.
    virtual void SetRadius(int32_t radius) = 0;
};

// --- Morphology ----------------------------------------------------------------------------------

// "Image.GrayMorphologyTransformer": gray morphology of the source's darkness (ink high), a gray
// image of the same size. The operation codes:
//   0 erosion (the minimum: dark parts shrink), 1 dilation (the maximum: dark parts grow, bars
//   blur into one block), 2 gradient (dilation - erosion), 3 closing (light gaps narrower than the
//   element fill: letters and words melt into bars, outlines stay), 4 opening (dark details
//   narrower than the element, text on a page, go), 5 closing of the opening, 6 opening of the
//   closing, 7 light top-hat (closing - image), 8 dark top-hat (image - opening: the text on a
//   background of 0).
class VTRL_API IGrayMorphologyParams : public virtual Vtrl::IObject {
public:
    virtual int32_t GetOperation() const = 0;
    // The operation code, 0 .. 8 (callers pass 1, 3, 4 and 8; default 1).
    virtual void SetOperation(int32_t operation) = 0;
    virtual int32_t GetSize() const = 0;
    // The size of the structuring element, 1 .. 200: it reaches size - 1 pixels to either side of
    // its centre (default 2).
    virtual void SetSize(int32_t size) = 0;
    virtual int32_t GetDirection() const = 0;
    // The direction code: 0 both directions (a square, the default), 1 along the rows only,
    // 2 across the rows only.
    virtual void SetDirection(int32_t direction) = 0;
};

// The operations of IMorphologicalFilteringParams on the black of a black-and-white image.
enum TMorphologicalOperation : int32_t {
    MO_Erosion = 0,  // black shrinks: strokes thinner than the element go, the rest gets thinner
    MO_Dilation = 1, // black grows by the element
    MO_Opening = 2,  // dilation of the erosion: black parts narrower than the element (text,
                     // lines, noise) go, solid blocks stay as they were
    MO_Widening = 3, // black grows by the element, as by the dilation: the image analysers' masks
                     // widen their edge marks into areas by about the size in pixels, and widen
                     // those areas again
};

// The element shapes of IMorphologicalFilteringParams.
enum TMorphologicalElement : int32_t {
    ME_Square = 0,     // a square
    ME_Horizontal = 1, // a line along the rows
    ME_Vertical = 2,   // a line across the rows
};

// "Image.MorphologicalFilter": the binary morphology of a black-and-white image, same size (a
// black-and-white source only; internal error otherwise). The element of the given width applied
// `size` times is one element of width size (width - 1) + 1; outside the image nothing counts
// (the erosion treats it as black, the dilation as white). Callers pass the element width 3 with
// an opening of size 2 (solid squares kept, text gone), an erosion of size 2 (thin strokes gone)
// and widenings of their own size (edge marks grown into areas).
class VTRL_API IMorphologicalFilteringParams : public virtual Vtrl::IObject {
public:
    virtual int32_t GetMode() const = 0;
    // The element's shape, a TMorphologicalElement (default square).
    virtual void SetMode(int32_t mode) = 0;
    virtual int32_t GetOperation() const = 0;
    // A TMorphologicalOperation.
    virtual void SetOperation(int32_t operation) = 0;
    virtual int32_t GetElementWidth() const = 0;
    // The element's width in pixels, odd.
    virtual void SetElementWidth(int32_t width) = 0;
    virtual int32_t GetSize() const = 0;
    // How often the element is applied; 0 leaves the image as it is.
    virtual void SetSize(int32_t size) = 0;
};

// --- Black-and-white cleaning --------------------------------------------------------------------

// "Image.IsolatedPointsFilter": isolated black points, black pixels whose eight neighbours are all
// white, removed inside the region; nothing else changes. Same size; appends an identical
// converter.
class VTRL_API IIsolatedPointsRemovalParams : public virtual Vtrl::IObject {
public:
    virtual Vtrl::CPtr<IRegion> GetRegion() const = 0;
    // Where to remove them; null is the whole image.
    virtual void SetRegion(IRegion* region) = 0;
};

// The speck size of IGarbageRemovalParams that leaves the size to the transformer: the square of a
// hundredth of an inch at the image's resolution (9 pixels at 300 dpi; 300 dpi when unknown).
inline constexpr int32_t DefaultSpeckSize = -1;

// "Image.GarbageRemovalTransformer": black specks removed inside the region. A speck is a
// connected area of black pixels whose area (its pixel count) is at most the speck size and that
// lies wholly inside the region; its pixels turn white. Nothing else changes (only black turns
// white, so the exclusive-or of source and result is exactly the removed specks). Same size;
// appends an identical converter. White specks are removed by inverting around the removal.
class VTRL_API IGarbageRemovalParams : public virtual Vtrl::IObject {
public:
    virtual Vtrl::CPtr<IRegion> GetRegion() const = 0;
    // Where to remove them; null is the whole image.
    virtual void SetRegion(IRegion* region) = 0;
    virtual int32_t GetSpeckSize() const = 0;
    // The largest area removed, in pixels: at least 0 (0 removes nothing), or DefaultSpeckSize.
    virtual void SetSpeckSize(int32_t size) = 0;
    virtual bool GetFourConnected() const = 0;
    // Whether only pixels sharing a side are connected; callers pass false, so that a speck is an
    // 8-connected area and a thin diagonal stroke is one area, not a chain of specks.
    virtual void SetFourConnected(bool fourConnected) = 0;
};

// The sides of IRLEStrokesExpansionParams and IRLEStrokesContractionParams.
enum TStrokeSides : int32_t {
    SS_BothEnds = 0,  // both ends of a stroke move by the amount
    SS_StartOnly = 1, // only the start (the left end of a row)
    SS_EndOnly = 2,   // only the end (the right end of a row)
};

// "Image.RLEStrokesExpansionTransformer": every black run of every line widened along the line by
// the amount at each end (clipped to the line; runs that come to touch join). Black-and-white
// source only; same size; appends an identical converter. Callers pass sides 0.
class VTRL_API IRLEStrokesExpansionParams : public virtual Vtrl::IObject {
public:
    virtual int32_t GetAmount() const = 0;
    // Pixels added at each moving end, at least 0.
    virtual void SetAmount(int32_t amount) = 0;
    virtual int32_t GetMode() const = 0;
    // The ends that move, a TStrokeSides.
    virtual void SetMode(int32_t mode) = 0;
};

// "Image.RLEStrokesContractionTransformer": every black run of every line narrowed along the line
// by the amount at each end; runs of no more than the amount (twice the amount for both ends) go.
// Black-and-white source only; same size; appends an identical converter. Callers pass sides 0.
class VTRL_API IRLEStrokesContractionParams : public virtual Vtrl::IObject {
public:
    virtual int32_t GetAmount() const = 0;
    // Pixels taken away at each moving end, at least 0.
    virtual void SetAmount(int32_t amount) = 0;
    virtual int32_t GetMode() const = 0;
    // The ends that move, a TStrokeSides.
    virtual void SetMode(int32_t mode) = 0;
};

// The kinds of IRLEStrokesFiltrationParams: which strokes of a line count as short.
enum TStrokeFilterKind : int32_t {
    // Black runs shorter than the length: they turn white.
    SF_ShortStrokes = 0,
    // White runs between two black runs shorter than the length: they turn black, so that the
    // pieces of a broken line join (the white before the first and after the last run stays).
    SF_ShortGaps = 1,
};

// "Image.RLEStrokesFilter": along every line, the strokes that the kind counts as short for the
// length removed. Black-and-white source only; same size; appends an identical converter.
class VTRL_API IRLEStrokesFiltrationParams : public virtual Vtrl::IObject {
public:
    virtual int32_t GetKind() const = 0;
    // A TStrokeFilterKind: callers pass kind 0 with their length, and kind 1 with length 3.
    virtual void SetKind(int32_t kind) = 0;
    virtual int32_t GetLength() const = 0;
    // In pixels, at least 0.
    virtual void SetLength(int32_t length) = 0;
};

} // namespace Image
