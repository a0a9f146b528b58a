// The crop engine's interfaces: its parameters ("Image.CropParams"), the hypotheses it returns
// ("Image.CropHypothesis") and the engine itself ("Image.Crop").
//
// Corner order everywhere in the crop engine: 0 top left, 1 top right, 2 bottom right, 3 bottom
// left (clockwise, y downwards). Side order: 0 left, 1 top, 2 right, 3 bottom. Indexes outside
// 0..3 are the caller's error.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

class ICoordinatesConverter;
class ICompoundCoordinatesConverter;

inline constexpr const char16_t* CropParamsName = u"Image.CropParams";
inline constexpr const char16_t* CropHypothesisName = u"Image.CropHypothesis";
inline constexpr const char16_t* CropName = u"Image.Crop";
inline constexpr const char16_t* CropLaunchCriteriaClassifierName = u"Image.CropLaunchCriteriaClassifier";

// One document found in an image.
class VTRL_API ICropHypothesis : public virtual Vtrl::IObject {
public:
    virtual void GetCorner(int32_t index, Vtrl::CPoint& corner) const = 0;
    virtual void SetCorner(int32_t index, Vtrl::CPoint corner) = 0;
    // The classifier's score; 0 for the fallback quadrangle.
    virtual double GetConfidence() const = 0;
    // Any side taken from the image border rather than a found edge.
    virtual bool HasDefaultSide() const = 0;
    // Side `index` was taken from the image border.
    virtual bool IsSideDefault(int32_t index) const = 0;
    // The aspect ratio for perspective removal; 0: none wanted.
    virtual double GetAspectRatio() const = 0;
};

// What the caller asks of the crop engine. A new object asks for one hypothesis, no converter, no
// filters, output mode 1, reserved mode 4, ratio 0, classifier model 2 (generic), no launch test.
// Setters store their value unchanged.
class VTRL_API ICropParams : public virtual Vtrl::IObject {
public:
    virtual void SetHypothesesCount(int32_t count) = 0;
    virtual int32_t GetHypothesesCount() const = 0;
    virtual Vtrl::CPtr<ICoordinatesConverter> GetCoordinatesConverter() const = 0;
    virtual void SetCoordinatesConverter(const Vtrl::CPtr<ICoordinatesConverter>& converter) = 0;
    virtual bool GetOutsideHigherFilter() const = 0;
    virtual void SetOutsideHigherFilter(bool on) = 0;
    virtual bool GetContrastFilter() const = 0;
    virtual void SetContrastFilter(bool on) = 0;
    virtual int32_t GetOutputMode() const = 0;
    virtual void SetOutputMode(int32_t mode) = 0;
    virtual int32_t GetReservedMode() const = 0;
    virtual void SetReservedMode(int32_t mode) = 0;
    virtual double GetAspectRatio() const = 0;
    virtual void SetAspectRatio(double ratio) = 0;
    virtual void SetClassifierModel(int32_t model) = 0;
    virtual int32_t GetClassifierModel() const = 0;
    virtual void SetUseLaunchCriteria(bool use) = 0;
    virtual bool GetUseLaunchCriteria() const = 0;
};

// Finds where a document lies in a gray or colour image.
class VTRL_API ICrop : public virtual Vtrl::IObject {
public:
    // Fills `hypotheses` (empty on entry) best first; never leaves it empty.
    virtual void FindHypotheses(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<ICropParams>& params,
                                Vtrl::CObjectArray<ICropHypothesis>& hypotheses) = 0;
    // The image straightened along `hypothesis`; with `chain`, the perspective step's converter is
    // appended to it.
    virtual void RemovePerspective(Vtrl::CPtr<IImage>& result, const Vtrl::CPtr<IImage>& image,
                                   const Vtrl::CPtr<ICropHypothesis>& hypothesis,
                                   const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain) = 0;
    // The first hypothesis FindHypotheses gives; the parameters must ask for exactly one (the
    // internal error otherwise).
    virtual Vtrl::CPtr<ICropHypothesis> FindBest(const Vtrl::CPtr<IImage>& image,
                                                 const Vtrl::CPtr<ICropParams>& params) = 0;
    // FindBest, then RemovePerspective along that hypothesis.
    virtual void Crop(Vtrl::CPtr<IImage>& result, const Vtrl::CPtr<IImage>& image,
                      const Vtrl::CPtr<ICropParams>& params,
                      const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain) = 0;
};

// Whether an image looks like a document worth cropping, decided by a trained model from the
// histogram-of-oriented-gradients descriptor of a 256 x 256 gray thumbnail. Created by name, it
// takes the launch-criteria model of the patterns manager ("CropLaunchCriteria.model" in the
// shared-files folder "Image.Patterns"); a missing or empty model file is
// ERR_IMAGE_COMPONENT_NOT_AVAILABLE naming the file, a damaged one the archive's error.
class VTRL_API ICropLaunchCriteriaClassifier : public virtual Vtrl::IObject {
public:
    // True when the model's probability that `image` (gray or colour) shows a document reaches the
    // model's threshold.
    virtual bool ShouldLaunch(const Vtrl::CPtr<IImage>& image) = 0;
    // The 8192 descriptor values the decision reads: the image in gray, scaled so that its longer
    // side is 256, placed at the top left of a 256 x 256 canvas of value 255; 16 x 16 blocks of 2 x 2
    // cells of 8 pixels, 8 unsigned orientation bins, L2-Hys clipped at 0.2. `features` is
    // replaced.
    virtual void CalculateLaunchFeatures(const Vtrl::CPtr<IImage>& image, Vtrl::CArray<float>& features) = 0;
};

} // namespace Image
