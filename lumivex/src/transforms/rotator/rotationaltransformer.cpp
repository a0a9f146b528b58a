// The rotational transformer "Image.RotationalImageTransformer": the dispatch by reduced angle and
// colour type onto the rotation fetchers and the outside transformers.
#include "transforms/rotator/rotationaltransformer.h"

#include "Image/imagereaders.h"
#include "Image/imageservices.h"
#include "Image/transformerparams.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "services/imageservices.h"
#include "toolset/rotationgeometry.h"
#include "transforms/converters/rotateconverter.h"
#include "transforms/converters/rotationangle.h"
#include "transforms/rotation/rlesmallanglesrotator.h"
#include "transforms/rotation/rotate90degrees.h"
#include "transforms/rotation/rotateimpl.h"

namespace Image {

namespace {

// Turns an image by reducing its angle to [0, 360) and choosing a path from the reduced value.
// Multiples of 90 degrees go to exact pixel permutations or return the source itself, while other
// angles go to a resampling rotation chosen by colour type. Most paths build a fetcher and wrap it
// in a cached image, so pixels are computed when lines are read. The reduced angle serves for the
// choice alone: the resampling, the result size and the coordinates converter all take the angle
// as the parameters hold it.
const Vtrl::CClassRegistration<CRotationalImageTransformer, IImageTransformer>
    g_registration(RotationalImageTransformerName);

using RotationAngle::TQuarter;

// Returns a reference into the caller's object, so it takes no ownership and params must outlive
// its use.
const IImageRotationParams& RotationParams(Vtrl::IObject* params)
{
    return *Vtrl::CheckedCast<IImageRotationParams>(params);
}

// C selects the factory at compile time, which keeps the fetcher's line type and the kind of
// cached image in step.
template <TImageColorType C>
Vtrl::CPtr<IImage> Cached(const Vtrl::CPtr<IImageInfo>& info,
                          const Vtrl::CPtr<typename ImageKindTraits<C>::Fetcher>& fetcher)
{
    const Vtrl::CPtr<IImageServices> services = GetImageServices();
    if constexpr (C == ICT_RLE) {
        return services->CreateCachedRLEImage(info, fetcher);
    } else if constexpr (C == ICT_Gray) {
        return services->CreateCachedGrayImage(info, fetcher);
    } else {
        return services->CreateCachedRGBImage(info, fetcher);
    }
}

// The bilinear rotation of a gray or colour image by the angle as given.
template <TImageColorType C>
Vtrl::CPtr<IImage> RotateRaster(const Vtrl::CPtr<IImage>& source, const Vtrl::rational& angleDegrees,
                                bool preserveBackground, bool plainBorder, const CColorDescription& background)
{
    // The constructor tests the size limits, so a side that is too long raises here and not at the
    // first line read. The background is set before the fetcher is handed to the cache, because no
    // line may be fetched with the starting white.
    Vtrl::CPtr<CRotateImpl<C>> fetcher(new CRotateImpl<C>(source, angleDegrees, preserveBackground, plainBorder));
    if constexpr (C == ICT_Gray) {
        fetcher->SetBackground(background.Darkness);
    } else {
        fetcher->SetBackground(CRGBColor{background.Blue, background.Green, background.Red});
    }
    return Cached<C>(fetcher->GetResultInfo(), fetcher);
}

// A quarter turn of a gray or colour image.
template <TImageColorType C, bool Clockwise> Vtrl::CPtr<IImage> QuarterTurn(const Vtrl::CPtr<IImage>& source)
{
    Vtrl::CPtr<CRotate90Degrees<C, Clockwise>> fetcher(new CRotate90Degrees<C, Clockwise>(source));
    return Cached<C>(fetcher->GetResultInfo(), fetcher);
}

template <TImageColorType C> Vtrl::CPtr<IImage> HalfTurn(const Vtrl::CPtr<IImage>& source)
{
    Vtrl::CPtr<CRotate180Degrees<C>> fetcher(new CRotate180Degrees<C>(source));
    return Cached<C>(fetcher->GetResultInfo(), fetcher);
}

} // namespace

Vtrl::rational NormalizeRotationAngle(const Vtrl::rational& angleDegrees)
{
    return RotationAngle::Normalize(angleDegrees);
}

// For black-and-white, pixel (x, y) goes to (y, x) by the transposition and then to (h - 1 - y, x)
// by the mirror. In a 3 x 2 page the top left pixel thus lands at (1, 0), the top right of the 2 x
// 3 result.
Vtrl::CPtr<IImage> RotateClockwise(const Vtrl::CPtr<IImage>& source)
{
    Vtrl::CheckInternal(source != nullptr);
    switch (source->GetColorType()) {
    case ICT_RLE:
        // The transposition exchanges the resolutions with the sides; the mirror keeps them.
        return MirrorImage(TransposeBWImage(source), MD_LeftRight);
    case ICT_Gray:
        return QuarterTurn<ICT_Gray, true>(source);
    case ICT_RGB:
        return QuarterTurn<ICT_RGB, true>(source);
    }
    // Reached when the colour type is none of the three cases.
    Vtrl::InternalError();
}

Vtrl::CPtr<IImage> RotateCounterClockwise(const Vtrl::CPtr<IImage>& source)
{
    Vtrl::CheckInternal(source != nullptr);
    switch (source->GetColorType()) {
    case ICT_RLE:
        // The same transposition with the other mirror: (x, y) ends at (y, w - 1 - x), so the top
        // left pixel of a 3 x 2 page lands at (0, 2), the bottom left of the result.
        return MirrorImage(TransposeBWImage(source), MD_TopBottom);
    case ICT_Gray:
        return QuarterTurn<ICT_Gray, false>(source);
    case ICT_RGB:
        return QuarterTurn<ICT_RGB, false>(source);
    }
    Vtrl::InternalError();
}

// A half turn keeps the sides, so one fetcher template serves all three colour types,
// black-and-white included, with no transposition.
Vtrl::CPtr<IImage> Rotate180(const Vtrl::CPtr<IImage>& source)
{
    Vtrl::CheckInternal(source != nullptr);
    switch (source->GetColorType()) {
    case ICT_RLE:
        return HalfTurn<ICT_RLE>(source);
    case ICT_Gray:
        return HalfTurn<ICT_Gray>(source);
    case ICT_RGB:
        return HalfTurn<ICT_RGB>(source);
    }
    Vtrl::InternalError();
}

// Reads the angle from the parameters again instead of taking the reduced one, since the
// small-angle test below depends on the form in which it was given.
Vtrl::CPtr<IImage> RotateByAngle(const Vtrl::CPtr<IImage>& source, const IImageRotationParams& params)
{
    Vtrl::CheckInternal(source != nullptr);
    const Vtrl::rational angle = params.GetAngle();
    const CColorDescription background = params.GetBackgroundColor();
    switch (source->GetColorType()) {
    case ICT_Gray:
        return RotateRaster<ICT_Gray>(source, angle, params.GetPreserveBackground(), params.GetPlainBorder(),
                                      background);
    case ICT_RGB:
        return RotateRaster<ICT_RGB>(source, angle, params.GetPreserveBackground(), params.GetPlainBorder(),
                                     background);
    case ICT_RLE: {
        if (IsSmallRotationAngle(angle) && !params.GetRotateBWThroughGray()) {
            // On the runs; a dark background (light flag 0) fills the uncovered corners black.
            Vtrl::CPtr<CRLESmallAnglesRotator> fetcher(new CRLESmallAnglesRotator(source, angle));
            fetcher->SetBlackBackground(background.IsLight == 0);
            return Cached<ICT_RLE>(fetcher->GetResultInfo(), fetcher);
        }
        // Through gray: black is darkness 255, and a result pixel is black above 127.
        const Vtrl::CPtr<IImage> gray = ConvertColorityToGray(source);
        // The preserve and plain border flags are passed as false, so the parameters' own values
        // have no effect on black-and-white pages. The corners get the background's darkness and
        // then pass the threshold: darkness 200 comes out black, 100 white. The light flag is not
        // consulted on this path.
        return ConvertToRleImage(RotateRaster<ICT_Gray>(gray, angle, false, false, background), 127);
    }
    }
    Vtrl::InternalError();
}

Vtrl::CPtr<IImage> CRotationalImageTransformer::Transform(IImage* source, Vtrl::IObject* params,
                                                          ICompoundCoordinatesConverter* chain) const
{
    Vtrl::CheckInternal(source != nullptr);
    const IImageRotationParams& rotation = RotationParams(params);
    const Vtrl::rational angle = NormalizeRotationAngle(rotation.GetAngle());
    // Takes a reference of its own to the raw pointer, which the lazy fetchers can share after
    // this call returns.
    const Vtrl::CPtr<IImage> image(source);
    Vtrl::CPtr<IImage> result;
    // 450 reduces to 90 and turns clockwise; -90 reduces to 270 and turns counterclockwise.
    switch (RotationAngle::QuarterOf(angle)) {
    case TQuarter::Zero:
        result = image;
        break;
    case TQuarter::Ninety:
        result = RotateClockwise(image);
        break;
    case TQuarter::OneEighty:
        result = Rotate180(image);
        break;
    case TQuarter::TwoSeventy:
        result = RotateCounterClockwise(image);
        break;
    case TQuarter::None:
        result = RotateByAngle(image, rotation);
        break;
    }
    // Appended last, so that a rotation that raises leaves the chain untouched. It also runs for
    // angle 0, where the result is the source itself.
    AppendStepConverter(*this, source, params, chain);
    return result;
}

// The return value of GetResultSize can be ignored because it is true on every path that returns;
// failures raise instead.
Vtrl::CPtr<ICoordinatesConverter> CRotationalImageTransformer::CreateCoordinatesConverter(Vtrl::CSize sourceSize,
                                                                                          Vtrl::IObject* params) const
{
    Vtrl::CSize target;
    GetResultSize(sourceSize, params, target);
    return Vtrl::CPtr<ICoordinatesConverter>(
        new CRotateCoordinatesConverter(sourceSize, target, RotationParams(params).GetAngle()));
}

bool CRotationalImageTransformer::GetResultSize(Vtrl::CSize sourceSize, Vtrl::IObject* params,
                                                Vtrl::CSize& resultSize) const
{
    const Vtrl::rational raw = RotationParams(params).GetAngle();
    switch (RotationAngle::QuarterOf(NormalizeRotationAngle(raw))) {
    case TQuarter::Zero:
    case TQuarter::OneEighty:
        resultSize = sourceSize;
        break;
    case TQuarter::Ninety:
    case TQuarter::TwoSeventy:
        // A 200 x 100 source gives 100 x 200.
        resultSize = Vtrl::CSize(sourceSize.cy, sourceSize.cx);
        break;
    case TQuarter::None:
        // Uses the raw angle, as RotateByAngle does, so the reported size and the rotated image
        // start from the same value.
        resultSize = CalculateRotatedSize(sourceSize, raw);
        break;
    }
    return true;
}

} // namespace Image
