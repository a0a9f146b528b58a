// The committed models (data/Image.Patterns, copied by the build beside the library): each loads
// through its getter of the patterns manager from the library's own shared-files folder and scores
// fixed synthetic photographs as it did when it was trained (training/NOTES.md).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

#include "Image/crop.h"
#include "Vtrl/array.h"
#include "crop/crop.h"
#include "crop/croplaunchcriteriaclassifier.h"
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
constexpr CRecordedLaunch RecordedLaunches[] = {{0, 0.999667695}, {1, 0.999435416}};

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
        std::array<int32_t, 8> corners{};
        for (int32_t k = 0; k < 4; ++k) {
            Vtrl::CPoint point;
            best->GetCorner(k, point);
            corners[static_cast<size_t>(2 * k)] = point.x;
            corners[static_cast<size_t>(2 * k + 1)] = point.y;
        }
        EXPECT_EQ(corners, recorded.Corners);
        // And they are the page's: every corner within 1 % of the diagonal of the drawn one.
        const TestSupport::CSyntheticPhotoSpec spec = CommittedModelsPhotoSpec(recorded.Photo);
        for (size_t k = 0; k < 4; ++k) {
            EXPECT_LE(std::hypot(corners[2 * k] - spec.Corners[k].X, corners[2 * k + 1] - spec.Corners[k].Y),
                      0.01 * std::hypot(spec.Width, spec.Height))
                << "corner " << k;
        }
        EXPECT_NEAR(best->GetConfidence(), recorded.Confidence, 1e-6);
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
