// Image::CCropLaunchCriteriaClassifier ("Image.CropLaunchCriteriaClassifier"): whether the crop
// engine should search an image at all, from a HOG descriptor of its thumbnail; and
// Image::CCropLaunchCriteriaModel, the trained model with its threshold that the patterns manager
// reads from "CropLaunchCriteria.model".
//
// Model archive, version 0: the version (small value); the model as a polymorphic object, which must
// be an Nvrx::IModel of at least two classes (refused before it is built, ERR_BAD_ARCHIVE), or
// absent; the threshold, double. A failed load changes nothing. A model read without its model
// object is empty: asking it anything is ERR_IMAGE_COMPONENT_NOT_AVAILABLE naming the file, as
// for a missing file.
#pragma once

#include <cstdint>

#include "Image/crop.h"
#include "Image/image.h"
#include "Nvrx/floatvector.h"
#include "Nvrx/model.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"
#include "algorithms/hogfeaturescalculator.h"

namespace Image {

// The thumbnail's side and the descriptor's settings.
inline constexpr int32_t CropLaunchThumbnailSide = 256;
CHOGFeaturesParams GetCropLaunchHogParams();

// The thumbnail the descriptor is computed on: `image` (gray or colour, non-null) in gray, scaled
// by 256 / its longer side, copied to the top left of a 256 x 256 buffer of 255, rows `Stride`
// bytes apart. At most 256 rows and columns of the scaled image are taken.
struct CCropLaunchThumbnail {
    static constexpr int32_t Stride = CropLaunchThumbnailSide;
    Vtrl::CArray<uint8_t> Pixels;
    // The size of the scaled image, as the stretch gave it.
    int32_t ScaledWidth = 0;
    int32_t ScaledHeight = 0;

    static CCropLaunchThumbnail Make(const Vtrl::CPtr<IImage>& image);
};

// The launch features of `image` without any model: the HOG descriptor (8192 values) of its
// thumbnail. `features` is replaced.
void CalculateCropLaunchFeatures(const Vtrl::CPtr<IImage>& image, Vtrl::CArray<float>& features);

class CCropLaunchCriteriaModel : public virtual Vtrl::IObject {
public:
    static constexpr int ArchiveVersion = 0;

    // Slot 0: the model's class count.
    virtual int GetClassCount() const;
    // Slot 1: true when the model's probability of class 1 for `features` is at least the threshold;
    // false when the model cannot classify them.
    virtual bool Classify(const Nvrx::CSparseFloatVector& features) const;

    // Building in code (tests, the training host): a model of at least two classes, or null for an
    // empty one.
    void SetModel(const Vtrl::CPtr<Nvrx::IModel>& model);
    const Vtrl::CPtr<Nvrx::IModel>& GetModel() const { return m_model; }
    void SetThreshold(double threshold) { m_threshold = threshold; }
    double GetThreshold() const { return m_threshold; }

    void Serialize(Vtrl::CArchive& archive) override;

private:
    const Nvrx::IModel& LoadedModel() const;

    int m_version = ArchiveVersion;
    Vtrl::CPtr<Nvrx::IModel> m_model;
    double m_threshold = 0;
};

class CCropLaunchCriteriaClassifier : public ICropLaunchCriteriaClassifier {
public:
    // Takes the patterns manager's launch-criteria model (loading it on first use).
    CCropLaunchCriteriaClassifier();
    // Over a given model (non-null).
    explicit CCropLaunchCriteriaClassifier(const Vtrl::CPtr<CCropLaunchCriteriaModel>& model);

    bool ShouldLaunch(const Vtrl::CPtr<IImage>& image) override;
    void CalculateLaunchFeatures(const Vtrl::CPtr<IImage>& image, Vtrl::CArray<float>& features) override;

private:
    Vtrl::CPtr<CCropLaunchCriteriaModel> m_model;
};

} // namespace Image
