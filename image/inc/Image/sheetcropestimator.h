// Image::ISheetCropHypotesesEstiamtorNew ("Image.SheetCropHypotesesEstiamtorNew") and its
// parameters ("Image.SheetCropHypotesesEstimatorParamsNew"): four rows of side curves turned into
// scored page quadrangles, best first. The registered names and the interface names keep their
// historical spelling.
//
// Every combination of one curve per side (left, top, right, bottom) is cornered by crossing the
// straight lines through the ends of neighbouring curves, and scored by the product of
//   - its geometry: side lengths, area, corner angles, and optionally the aspect ratio and the
//     angle between the left and the right side, each a linear ramp between a "full" and a "zero"
//     value (a quadrangle outside the image widened by half its size on every side, not convex or
//     not clockwise top-left, top-right, bottom-right, bottom-left is refused);
//   - its edge weights: for each side, the mean blended weight of the curve's points between its
//     corners, less the outside factor times the weight the curve carries beyond them, times the
//     share of the side the curve covers; a border side (AddCurve) scores border side factor x
//     blend ratio x 255;
//   - optionally its text estimate: 1 - mean / tolerance of a thin band just inside each side, on a
//     contrast-normalised, top-hat filtered and inverted copy of the image.
// Any partial score that is not above 0 refuses the combination.
//
// Curves are expected in increasing order along their main axis (first point before last, as the
// curves merger, "Image.CurvesMerger", orients them): a curve running against its axis scores 0 in
// the weights, so it never makes a hypothesis.
//
// The operations are virtual in the order given, which is fixed (two pairs are set-then-get).
#pragma once

#include <cstdint>

#include "Image/coordinatesconverter.h"
#include "Image/image.h"
#include "Image/imagecurve.h"
#include "Image/sheethypothesisnew.h"
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

inline constexpr const char16_t* SheetCropHypotesesEstiamtorNewName = u"Image.SheetCropHypotesesEstiamtorNew";
inline constexpr const char16_t* SheetCropHypotesesEstimatorParamsNewName =
    u"Image.SheetCropHypotesesEstimatorParamsNew";

// The estimator's values. A plain value holder without an archive form; only SetAspectRatio checks
// its value. Ramps: a score is 1 beyond "full", falls linearly to 0 at "zero" and is negative past
// it; "full" equal to "zero" is the internal error when the estimator scores.
class VTRL_API ISheetCropHypotesesEstimatorParamsNew : public virtual Vtrl::IObject {
public:
    // Weight of a side's edge points outside its corner span, subtracted. Default 1.5.
    virtual double GetOutsideWeightFactor() const = 0;
    virtual void SetOutsideWeightFactor(double factor) = 0;
    // Share of 255 blended into every point weight, 0..1 (the internal error otherwise, when a side
    // curve is taken in). Default 0.56.
    virtual double GetWeightBlendRatio() const = 0;
    virtual void SetWeightBlendRatio(double ratio) = 0;
    // Corner angles in degrees: the low ramp (defaults full 65.22, zero 0) and the high ramp
    // (defaults full 101.29, zero 146.07).
    virtual double GetLowAngleFull() const = 0;
    virtual void SetLowAngleFull(double angleDegrees) = 0;
    virtual double GetLowAngleZero() const = 0;
    virtual void SetLowAngleZero(double angleDegrees) = 0;
    virtual double GetHighAngleFull() const = 0;
    virtual void SetHighAngleFull(double angleDegrees) = 0;
    virtual double GetHighAngleZero() const = 0;
    virtual void SetHighAngleZero(double angleDegrees) = 0;
    // Side length over the image side (height for left and right, width for top and bottom):
    // defaults full 0.15, zero 0.1.
    virtual double GetSideRatioFull() const = 0;
    virtual void SetSideRatioFull(double ratio) = 0;
    virtual double GetSideRatioZero() const = 0;
    virtual void SetSideRatioZero(double ratio) = 0;
    // Area over the image area: defaults full 0.07, zero 0.03.
    virtual double GetAreaRatioFull() const = 0;
    virtual void SetAreaRatioFull(double ratio) = 0;
    virtual double GetAreaRatioZero() const = 0;
    virtual void SetAreaRatioZero(double ratio) = 0;
    // Degrees between the left and the right side at which the score reaches 0; 0 (the default)
    // turns the test off.
    virtual double GetMaxSidesAngle() const = 0;
    virtual void SetMaxSidesAngle(double angleDegrees) = 0;
    // The target width / height; at least 1 (the internal error otherwise), which turns the aspect
    // test on. Default 0: off.
    virtual void SetAspectRatio(double ratio) = 0;
    virtual double GetAspectRatio() const = 0;
    // 0: the estimate is compared with 1 / target, 1: with the target, 2 (the default): with the
    // nearer of the two; any other value passes every quadrangle.
    virtual void SetAspectRatioMode(int32_t mode) = 0;
    virtual int32_t GetAspectRatioMode() const = 0;
    // Kept and returned; nothing reads it. Default 0.5.
    virtual double GetSpareRatio() const = 0;
    virtual void SetSpareRatio(double ratio) = 0;
    // A border side scores this factor x blend ratio x 255. Default 0.644.
    virtual double GetBorderSideFactor() const = 0;
    virtual void SetBorderSideFactor(double factor) = 0;
    // Kept and returned; nothing reads it. Default false.
    virtual bool GetSpareFlag() const = 0;
    virtual void SetSpareFlag(bool flag) = 0;
    // Multiply the score by the text estimate. Default false.
    virtual bool GetUseTextEstimate() const = 0;
    virtual void SetUseTextEstimate(bool use) = 0;
    // The text image's longest side when it is made from the image, pixels. Default 256.
    virtual int32_t GetTextWorkSize() const = 0;
    virtual void SetTextWorkSize(int32_t size) = 0;
    // Depth of each side band in text-image pixels. Default 5.
    virtual int32_t GetTextBandWidth() const = 0;
    virtual void SetTextBandWidth(int32_t width) = 0;
    // Size of the gray top-hat of the text image. Default 5.
    virtual int32_t GetTextMorphologySize() const = 0;
    virtual void SetTextMorphologySize(int32_t size) = 0;
    // Normaliser of a band's mean darkness; 0 scores a band 1 when it is all 0, else 0. Default 255.
    virtual double GetTextTolerance() const = 0;
    virtual void SetTextTolerance(double tolerance) = 0;
};

// Call order: optionally SetAuxiliaryImage; Initialize once; any number of AddCurve; then
// BuildHypotheses, as often as wanted (the same rows give the same result). One thread at a time.
// Every misuse below is the internal error.
class VTRL_API ISheetCropHypotesesEstiamtorNew : public virtual Vtrl::IObject {
public:
    // Takes the image (its size bounds the corners; with the text estimate on and no auxiliary
    // image, the text image is made from it), the four rows of side curves and the parameters
    // (references to all are kept). Image and parameters are required; every curve must be present
    // with its first point different from its last. Runs once per object. An auxiliary image set
    // while the text estimate is off is refused.
    virtual void Initialize(const Vtrl::CPtr<IImage>& image, const Vtrl::CObjectArray<IImageCurve>& left,
                            const Vtrl::CObjectArray<IImageCurve>& right, const Vtrl::CObjectArray<IImageCurve>& top,
                            const Vtrl::CObjectArray<IImageCurve>& bottom,
                            const Vtrl::CPtr<ISheetCropHypotesesEstimatorParamsNew>& params) = 0;
    // Appends to `hypotheses`, which must be empty, at most `count` (at least 1) hypotheses, best
    // first; the order of equal scores is not specified. No acceptable combination leaves it empty.
    virtual void BuildHypotheses(int32_t count, Vtrl::CObjectArray<ISheetHypothesisNew>& hypotheses) = 0;
    // The image the text estimate reads (gray, or black-and-white converted to gray; colour is
    // refused when the estimator is initialised) and the converter from the estimator's image to
    // it. Both required; before Initialize.
    virtual void SetAuxiliaryImage(const Vtrl::CPtr<IImage>& image,
                                   const Vtrl::CPtr<ICoordinatesConverter>& converter) = 0;
    // Adds the straight border side from `a` to `b` (which must differ) as a candidate of `side`:
    // 0 left, 1 top, 2 right, 3 bottom. After Initialize.
    virtual void AddCurve(Vtrl::CPoint a, Vtrl::CPoint b, int32_t side) = 0;
};

} // namespace Image
