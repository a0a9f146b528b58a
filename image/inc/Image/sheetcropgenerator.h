// Image::ISheetCropHypotesesGeneratorNew ("Image.SheetCropHypotesesGeneratorNew") and its
// parameters ("Image.SheetCropHypotesesGeneratorParamsNew"): the candidate page edges of a
// photographed or scanned page, handed out per side.
//
// Generate shrinks (or enlarges) the image to a working image of about work size² pixels, runs the
// line finder once for near-vertical and once for near-horizontal lines, optionally measures the
// darkness on both sides of every curve, and keeps the curves, scaled back to the image, in a
// vertical and a horizontal list. GetCurves then hands out the curves of one side by a band of the
// image and a tilt limit. The crop engine asks for the left side with (vertical, 0.0, 0.4, 45.0),
// the top with (horizontal, 0.0, 0.4, 45.0), the right with (vertical, 0.4, 0.0, 45.0) and the
// bottom with (horizontal, 0.4, 0.0, 45.0).
//
// The operations are virtual in the order given, which is fixed (some pairs are set-then-get).
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/imagecurve.h"
#include "Image/region.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"

namespace Image {

inline constexpr const char16_t* SheetCropHypotesesGeneratorNewName = u"Image.SheetCropHypotesesGeneratorNew";
inline constexpr const char16_t* SheetCropHypotesesGeneratorParamsNewName =
    u"Image.SheetCropHypotesesGeneratorParamsNew";

// The generator's values. A plain value holder: no setter checks its value. Most values go to the
// line finder unchanged (Image/linefinderparams.h names the finder's value they become); the finder
// checks them when Generate runs it. Archive (version 0): the values from the work size to the max
// line turn angle, with a spare int32 (1) before the candidate mean weight; the max slope ratio,
// the search region and the side-colour flag are not archived (loading leaves them as they were).
class VTRL_API ISheetCropHypotesesGeneratorParamsNew : public virtual Vtrl::IObject {
public:
    // The working image has about workSize² pixels: scale = work size / sqrt(width x height), no
    // clamp (small images are enlarged). Generate refuses a value <= 0. Default 300.
    virtual int32_t GetWorkSize() const = 0;
    virtual void SetWorkSize(int32_t size) = 0;
    // Above 0: a gray opening of this size (across the rows for the vertical search, along them for
    // the horizontal one) before the line search. Default 0.
    virtual int32_t GetMorphologySize() const = 0;
    virtual void SetMorphologySize(int32_t size) = 0;
    // SuppressionRadius, default 4.
    virtual int32_t GetSuppressionRadius() const = 0;
    virtual void SetSuppressionRadius(int32_t radius) = 0;
    // MinSeedStrength, default 1.
    virtual uint8_t GetMinSeedStrength() const = 0;
    virtual void SetMinSeedStrength(uint8_t strength) = 0;
    // MinStartSegmentMean, default 2.0.
    virtual double GetMinStartSegmentMean() const = 0;
    virtual void SetMinStartSegmentMean(const double& mean) = 0;
    // MinNextSegmentMean, default 5.0.
    virtual double GetMinNextSegmentMean() const = 0;
    virtual void SetMinNextSegmentMean(double mean) = 0;
    // NextSegmentMeanFactor, default 0.1.
    virtual double GetNextSegmentMeanFactor() const = 0;
    virtual void SetNextSegmentMeanFactor(const double& factor) = 0;
    // MinLinePointCount, default 10.
    virtual int32_t GetMinLinePointCount() const = 0;
    virtual void SetMinLinePointCount(int32_t count) = 0;
    // MinLineMean, default 0.0.
    virtual double GetMinLineMean() const = 0;
    virtual void SetMinLineMean(const double& mean) = 0;
    // HistogramBinCount, default 30.
    virtual int32_t GetHistogramBinCount() const = 0;
    virtual void SetHistogramBinCount(int32_t count) = 0;
    // HistogramGradientThreshold, default 1.
    virtual int32_t GetHistogramGradientThreshold() const = 0;
    virtual void SetHistogramGradientThreshold(int32_t threshold) = 0;
    // HistogramPeakPercent, default 35.
    virtual int32_t GetHistogramPeakPercent() const = 0;
    virtual void SetHistogramPeakPercent(int32_t percent) = 0;
    // SegmentLength, default 27.
    virtual int32_t GetSegmentLength() const = 0;
    virtual void SetSegmentLength(int32_t length) = 0;
    // NextSegmentAngle in degrees, default 12.0.
    virtual double GetNextSegmentAngle() const = 0;
    virtual void SetNextSegmentAngle(const double& angleDegrees) = 0;
    // SurroundingWidth, default 9.
    virtual int32_t GetSurroundingWidth() const = 0;
    virtual void SetSurroundingWidth(int32_t width) = 0;
    // MaxLineTurnAngle in degrees, default 40.0.
    virtual double GetMaxLineTurnAngle() const = 0;
    virtual void SetMaxLineTurnAngle(const double& angleDegrees) = 0;
    // CandidateMeanWeight, default 1.25.
    virtual void SetCandidateMeanWeight(const double& weight) = 0;
    virtual double GetCandidateMeanWeight() const = 0;
    // MaxSlopeRatio, default 1.0 (the crop engine sets tan 3° for its rectangle output).
    virtual void SetMaxSlopeRatio(double ratio) = 0;
    virtual double GetMaxSlopeRatio() const = 0;
    // The part of the source image to search in (held; null: the whole image). Default null.
    virtual void SetSearchRegion(const Vtrl::CPtr<IRegion>& region) = 0;
    virtual Vtrl::CPtr<IRegion> GetSearchRegion() const = 0;
    // Whether every curve gets the median darkness of the bands 3 to 6 pixels on either side of it
    // (IImageCurve's side colours). Default false.
    virtual bool GetComputeSideColors() const = 0;
    virtual void SetComputeSideColors(bool compute) = 0;
};

class VTRL_API ISheetCropHypotesesGeneratorNew : public virtual Vtrl::IObject {
public:
    // Finds the edge curves of the gray or colour `image` with `params` (both required: the
    // internal error otherwise), replacing the curves of an earlier Generate. A work size <= 0 is
    // ERR_IMAGE_BAD_PARAM_CALL; line-finder values it cannot use are its internal error; errors of
    // the stretch, morphology and colour conversion pass through. A page without lines gives empty
    // lists.
    virtual void Generate(const Vtrl::CPtr<IImage>& image,
                          const Vtrl::CPtr<ISheetCropHypotesesGeneratorParamsNew>& params) = 0;
    // Appends to `curves` (empty, the internal error otherwise; so is a call before Generate) the
    // curves of the horizontal or the vertical list tilted at most `maxTiltDegrees` from their axis
    // whose middle across the axis lies between round(start x extent) and round((1 - endMargin) x
    // extent), the extent being the image height for horizontal curves and its width for vertical
    // ones; most points first (ties in the framework quick sort's order).
    virtual void GetCurves(bool horizontal, const double& start, const double& endMargin, const double& maxTiltDegrees,
                           Vtrl::CObjectArray<IImageCurve>& curves) = 0;
};

} // namespace Image
