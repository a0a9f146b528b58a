// The committed models (data/Image.Patterns, copied by the build beside the library): each loads
// through its getter of the patterns manager from the library's own shared-files folder and scores
// fixed synthetic photographs as it did when it was trained (training/NOTES.md).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

#include "Image/crop.h"
#include "Image/fastcrop.h"
#include "Vtrl/array.h"
#include "crop/crop.h"
#include "crop/croplaunchcriteriaclassifier.h"
#include "crop/fastcrop.model.h"
#include "services.h"
#include "services/patternsmanager.h"
#include "syntheticphoto.h"

namespace {

// The photographs: a colour one and a gray one of pages seen at an angle.
TestSupport::CSyntheticPhotoSpec CommittedModelsPhotoSpec(int32_t which)
{
    return which == 0 ? TestSupport::MakePerspectivePhotoSpec(640, 480, true, 5)
                      : TestSupport::MakePerspectivePhotoSpec(480, 640, false, 9);
}

Vtrl::CPtr<Image::IImage> CommittedModelsPhoto(int32_t which)
{
    return TestSupport::MakeSyntheticPhoto(CommittedModelsPhotoSpec(which)).CreateImage();
}

// The library's own folder, whatever the environment names.
class CommittedModels : public testing::Test {
protected:
    void SetUp() override
    {
        TestSupport::LoadModules({TRANSFORMER_MODULE});
        const char* shared = std::getenv("VENTREL_SHARED_FILES");
        m_hadShared = shared != nullptr;
        m_shared = m_hadShared ? shared : "";
        ::unsetenv("VENTREL_SHARED_FILES");
        Image::ReleaseServicesCorePatternsManager();
    }
    void TearDown() override
    {
        Image::ReleaseServicesCorePatternsManager();
        if (m_hadShared) {
            ::setenv("VENTREL_SHARED_FILES", m_shared.c_str(), 1);
        }
    }

private:
    bool m_hadShared = false;
    std::string m_shared;
};

struct CRecordedCrop {
    int32_t Model;
    int32_t Photo;
    std::array<int32_t, 8> Corners;
    double Confidence;
};

// What the committed files gave when they were made (training/train.sh): retraining changes them.
constexpr CRecordedCrop RecordedCrops[] = {
    {2, 0, {56, 95, 531, 105, 507, 402, 83, 407}, 0.987504779},
    {2, 1, {62, 96, 376, 80, 376, 577, 48, 511}, 0.980357961},
    {0, 0, {56, 95, 531, 105, 507, 402, 83, 407}, 0.972559929},
    {0, 1, {62, 96, 376, 80, 376, 577, 48, 511}, 0.975567768},
    {1, 0, {56, 95, 531, 105, 507, 402, 83, 407}, 0.883419485},
    {1, 1, {62, 96, 376, 80, 376, 577, 48, 511}, 0.761023084},
};
struct CRecordedLaunch {
    int32_t Photo;
    double Probability;
};
struct CRecordedFastCrop {
    int32_t Speed;
    int32_t Photo;
    std::array<int32_t, 8> Corners;
    double Confidence;
};
constexpr CRecordedFastCrop RecordedFastCrops[] = {
    {0, 0, {60, 94, 530, 109, 510, 401, 85, 409}, 0.760794701},
    {1, 0, {60, 96, 530, 105, 510, 401, 80, 407}, 0.785531446},
    {2, 0, {56, 95, 530, 104, 509, 401, 83, 407}, 0.854669840},
    {0, 1, {64, 95, 371, 85, 379, 580, 45, 510}, 0.852642740},
    {1, 1, {64, 95, 377, 80, 373, 578, 47, 513}, 0.759177149},
    {2, 1, {63, 95, 375, 81, 375, 578, 49, 514}, 0.862533023},
};
constexpr CRecordedLaunch RecordedLaunches[] = {{0, 0.999667695}, {1, 0.999435416}};

std::array<int32_t, 8> CommittedModelsCorners(const Image::ICropHypothesis& hypothesis)
{
    std::array<int32_t, 8> corners{};
    for (int32_t k = 0; k < 4; ++k) {
        Vtrl::CPoint point;
        hypothesis.GetCorner(k, point);
        corners[static_cast<size_t>(2 * k)] = point.x;
        corners[static_cast<size_t>(2 * k + 1)] = point.y;
    }
    return corners;
}

// And the corners are the page's: each within 1 % of the diagonal of the drawn one.
void ExpectCommittedModelsPage(int32_t photo, const std::array<int32_t, 8>& corners)
{
    const TestSupport::CSyntheticPhotoSpec spec = CommittedModelsPhotoSpec(photo);
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_LE(std::hypot(corners[2 * k] - spec.Corners[k].X, corners[2 * k + 1] - spec.Corners[k].Y),
                  0.01 * std::hypot(spec.Width, spec.Height))
            << "corner " << k;
    }
}

TEST_F(CommittedModels, CropClassifiersLoadAndFindThePagesAsRecorded)
{
    for (const CRecordedCrop& recorded : RecordedCrops) {
        SCOPED_TRACE(testing::Message() << "model " << recorded.Model << ", photo " << recorded.Photo);
        Vtrl::CPtr<Nvrx::IGradientBoostModel> model;
        Image::GetServicesCorePatternsManager()->GetCropClassifierModel(recorded.Model, model);
        ASSERT_FALSE(model.IsNull());
        EXPECT_GT(model->GetTreeCount(), 0);

        const Vtrl::CPtr<Image::ICropParams> params = Vtrl::CreateObject<Image::ICropParams>(Image::CropParamsName);
        params->SetClassifierModel(recorded.Model);
        params->SetOutputMode(0);
        const Vtrl::CPtr<Image::ICropHypothesis> best =
            Image::CCrop().FindBest(CommittedModelsPhoto(recorded.Photo), params);
        const std::array<int32_t, 8> corners = CommittedModelsCorners(*best);
        EXPECT_EQ(corners, recorded.Corners);
        ExpectCommittedModelsPage(recorded.Photo, corners);
        EXPECT_NEAR(best->GetConfidence(), recorded.Confidence, 1e-6);
    }
}

TEST_F(CommittedModels, FastCropModelsLoadAndFindThePagesAsRecorded)
{
    for (const CRecordedFastCrop& recorded : RecordedFastCrops) {
        SCOPED_TRACE(testing::Message() << "speed " << recorded.Speed << ", photo " << recorded.Photo);
        Vtrl::CPtr<Image::CFastCropParams> params;
        Image::GetServicesCorePatternsManager()->GetFastCropParams(recorded.Speed, params);
        ASSERT_FALSE(params.IsNull());
        Vtrl::CPtr<Image::ICropHypothesis> found;
        Vtrl::CreateObject<Image::IFastCrop>(Image::FastCropName)
            ->FindQuadrangle(found, CommittedModelsPhoto(recorded.Photo), recorded.Speed, Vtrl::CRect());
        const std::array<int32_t, 8> corners = CommittedModelsCorners(*found);
        EXPECT_EQ(corners, recorded.Corners);
        EXPECT_NEAR(found->GetConfidence(), recorded.Confidence, 1e-6);
        ExpectCommittedModelsPage(recorded.Photo, corners);
    }
}

TEST_F(CommittedModels, LaunchModelLoadsAndScoresAsRecorded)
{
    Vtrl::CPtr<Image::CCropLaunchCriteriaModel> model;
    Image::GetServicesCorePatternsManager()->GetCropLaunchCriteriaModel(model);
    ASSERT_FALSE(model.IsNull());
    ASSERT_FALSE(model->GetModel().IsNull());
    for (const CRecordedLaunch& recorded : RecordedLaunches) {
        SCOPED_TRACE(testing::Message() << "photo " << recorded.Photo);
        Vtrl::CArray<float> features;
        Image::CalculateCropLaunchFeatures(CommittedModelsPhoto(recorded.Photo), features);
        Nvrx::CSparseFloatVector vector(features.GetSize());
        for (int32_t i = 0; i < features.GetSize(); ++i) {
            vector.SetAt(i, features[i]);
        }
        Nvrx::CClassificationResult result;
        ASSERT_TRUE(model->GetModel()->Classify(vector, result));
        EXPECT_NEAR(result.Probability[1], recorded.Probability, 1e-6);
        EXPECT_EQ(model->Classify(vector), result.Probability[1] >= model->GetThreshold());
    }
}

} // namespace
