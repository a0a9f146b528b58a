// The crop launch-criteria classifier and its model.
#include "crop/croplaunchcriteriaclassifier.h"

#include <algorithm>
#include <cstring>

#include "Image/imageerrors.h"
#include "Image/imageinfo.h"
#include "Image/stretchparams.h"
#include "Image/transformfunctions.h"
#include "Vtrl/archive.h"
#include "Vtrl/errors.h"
#include "services/patternsmanager.h"

namespace Image {

namespace {

const Vtrl::CClassRegistration<CCropLaunchCriteriaClassifier, ICropLaunchCriteriaClassifier>
    g_registration(CropLaunchCriteriaClassifierName);

// Value of the thumbnail pixels that the scaled image does not cover.
constexpr uint8_t ThumbnailFill = 255;

} // namespace

CHOGFeaturesParams GetCropLaunchHogParams()
{
    // The model is fed the vector these settings produce, so changing one of them alters the
    // number or the meaning of its inputs and calls for a matching model. The window is the whole
    // thumbnail: 256 / 8 gives 32 cells in each direction, with 8 bins per cell.
    CHOGFeaturesParams params;
    params.WindowWidth = CropLaunchThumbnailSide;
    params.WindowHeight = CropLaunchThumbnailSide;
    params.WindowLeft = 0;
    params.WindowTop = 0;
    params.Bins = 8;
    params.SignedGradients = false;
    params.CellSize = 8;
    params.OverlappingBlocks = false;
    params.BlockSize = 2;
    params.BlockNormalization = 1;
    params.ClippingThreshold = 0.2f;
    params.Implementation = 1;
    return params;
}

CCropLaunchThumbnail CCropLaunchThumbnail::Make(const Vtrl::CPtr<IImage>& image)
{
    Vtrl::CheckInternal(!image.IsNull());
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    // The cast keeps this from being an integer division, which would give 0 for images larger
    // than the thumbnail. A 2000 x 1000 image gets 256 / 2000 = 0.128 and becomes 256 x 128; a 128
    // x 64 image is enlarged by 2.
    const double scale = static_cast<double>(CropLaunchThumbnailSide) / std::max(info->GetWidth(), info->GetHeight());
    const Vtrl::CPtr<IImage> scaled = StretchImage(ConvertColorityToGray(image), scale, SM_Area);
    const Vtrl::CPtr<IImageInfo> scaledInfo = scaled->GetImageInfo();
    CCropLaunchThumbnail thumbnail;
    thumbnail.ScaledWidth = scaledInfo->GetWidth();
    thumbnail.ScaledHeight = scaledInfo->GetHeight();
    thumbnail.Pixels.SetSize(Stride * CropLaunchThumbnailSide);
    // The scaled image sits in the top left corner, so the fill must come before the copy. For a
    // 256 x 128 result the lower 128 rows keep this value.
    std::fill(thumbnail.Pixels.begin(), thumbnail.Pixels.end(), ThumbnailFill);
    // Rounding of the stretch could give the longer side 257 pixels; the buffer takes 256.
    const int32_t width = std::min(thumbnail.ScaledWidth, CropLaunchThumbnailSide);
    // Only the copied area is clipped; ScaledWidth and ScaledHeight keep the size the stretch
    // really gave.
    const int32_t height = std::min(thumbnail.ScaledHeight, CropLaunchThumbnailSide);
    const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(scaled);
    for (int32_t y = 0; y < height; ++y) {
        const CGrayColor* line = reader->LockLine(y);
        // Copies one byte per pixel, which the conversion to gray before the stretch makes
        // possible. The target rows lie Stride apart whatever the scaled width is.
        std::memcpy(thumbnail.Pixels.GetPtr() + static_cast<ptrdiff_t>(y) * Stride, line, static_cast<size_t>(width));
        reader->UnlockLine(y);
    }
    return thumbnail;
}

void CalculateCropLaunchFeatures(const Vtrl::CPtr<IImage>& image, Vtrl::CArray<float>& features)
{
    Vtrl::CheckInternal(!image.IsNull());
    const CCropLaunchThumbnail thumbnail = CCropLaunchThumbnail::Make(image);
    // The calculator is given a bare pointer into the thumbnail's pixels, so the thumbnail has to
    // stay alive until Calculate has returned.
    const CHOGFeaturesCalculator calculator(thumbnail.Pixels.GetPtr(), CCropLaunchThumbnail::Stride,
                                            GetCropLaunchHogParams());
    calculator.Calculate(features);
}

// --- Model ----------------------------------------------------------------------------------------

const Nvrx::IModel& CCropLaunchCriteriaModel::LoadedModel() const
{
    // The file held no model: to the caller that is the model file missing.
    if (m_model.IsNull()) {
        Vtrl::GenerateCheck(ERR_IMAGE_COMPONENT_NOT_AVAILABLE, CropLaunchCriteriaModelFileName);
    }
    return *m_model;
}

int CCropLaunchCriteriaModel::GetClassCount() const
{
    return LoadedModel().GetClassCount();
}

bool CCropLaunchCriteriaModel::Classify(const Nvrx::CSparseFloatVector& features) const
{
    const Nvrx::IModel& model = LoadedModel();
    Nvrx::CClassificationResult result;
    // A model that gives no result counts as a "no"; the caller cannot tell this from a
    // probability below the threshold.
    if (!model.Classify(features, result)) {
        return false;
    }
    Vtrl::CheckInternal(result.Probability.size() >= 2);
    // The threshold itself is enough: with a threshold of 0.5, a probability of 0.5 answers true
    // and 0.49 false.
    return result.Probability[1] >= m_threshold;
}

void CCropLaunchCriteriaModel::SetModel(const Vtrl::CPtr<Nvrx::IModel>& model)
{
    // Null is accepted and means that there is no model; LoadedModel reports it when the model is
    // first used.
    Vtrl::CheckInternal(model.IsNull() || model->GetClassCount() >= 2);
    m_model = model;
}

void CCropLaunchCriteriaModel::Serialize(Vtrl::CArchive& archive)
{
    if (archive.IsStoring()) {
        // Writes the version the object was loaded with, not ArchiveVersion, so storing a loaded
        // model keeps its version number.
        archive.SerializeVersion(m_version);
        archive.WriteObject(m_model.Get());
        archive << m_threshold;
        return;
    }
    const int version = archive.SerializeVersion(ArchiveVersion);
    // Model and threshold are held in locals until both have been read and checked, so a failed
    // load leaves the members as they were.
    Vtrl::CPtr<Nvrx::IModel> model;
    Vtrl::ReadObject(archive, model);
    // Class 1's probability is the answer: a model without it cannot decide.
    if (!model.IsNull() && model->GetClassCount() < 2) {
        // The same rule as in SetModel, but here the archive is to blame, so it is an archive
        // error and not the internal one.
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    double threshold = 0;
    archive >> threshold;
    m_version = version;
    m_model = model;
    m_threshold = threshold;
}

// --- Classifier -----------------------------------------------------------------------------------

CCropLaunchCriteriaClassifier::CCropLaunchCriteriaClassifier()
{
    GetServicesCorePatternsManager()->GetCropLaunchCriteriaModel(m_model);
    // Covers only the wrapper object. A wrapper without a model inside passes here and raises its
    // error from the first ShouldLaunch.
    Vtrl::CheckInternal(!m_model.IsNull());
}

CCropLaunchCriteriaClassifier::CCropLaunchCriteriaClassifier(const Vtrl::CPtr<CCropLaunchCriteriaModel>& model)
    : m_model(model)
{
    Vtrl::CheckInternal(!m_model.IsNull());
}

void CCropLaunchCriteriaClassifier::CalculateLaunchFeatures(const Vtrl::CPtr<IImage>& image,
                                                            Vtrl::CArray<float>& features)
{
    // Goes through the same function as ShouldLaunch, so the caller sees exactly the values that
    // the decision is based on.
    CalculateCropLaunchFeatures(image, features);
}

bool CCropLaunchCriteriaClassifier::ShouldLaunch(const Vtrl::CPtr<IImage>& image)
{
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CArray<float> features;
    CalculateCropLaunchFeatures(image, features);
    // The model takes a sparse vector, so the dense features are copied over one by one, each
    // keeping its position as its index.
    Nvrx::CSparseFloatVector vector(features.GetSize());
    for (int i = 0; i < features.GetSize(); ++i) {
        vector.SetAt(i, features[i]);
    }
    return m_model->Classify(vector);
}

} // namespace Image
