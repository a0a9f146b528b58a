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
#include "hostio.h"
#include "passport.h"
#include "passports/passportcropchecker.h"
#include "passportspread.h"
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

// The passport-pages networks on held-out crops of the generator's spreads (seed 1000+, test split,
// written by training/passport/train.py --fixtures), scored by the crop checker: the true and the
// slightly jittered page crops are kept (score at least 0.4), the wrong ones refused.
struct CRecordedPassportCrop {
    const char* File;
    bool Page;
    double FirstPageScore;
    double SecondPageScore;
};
constexpr CRecordedPassportCrop RecordedPassportCrops[] = {
    {"page1-true.png", true, 0.999788, 0.999804},     {"page1-jittered.png", true, 0.999325, 0.999456},
    {"page1-shifted.png", false, 0.004242, 0.000000}, {"page1-union.png", false, 0.000000, 0.000000},
    {"page1-desk.png", false, 0.000000, 0.000000},    {"page2-true.png", true, 0.998079, 0.994058},
    {"page2-jittered.png", true, 0.982880, 0.992788}, {"page2-shifted.png", false, 0.000000, 0.000000},
    {"page2-union.png", false, 0.000153, 0.000000},   {"page2-desk.png", false, 0.000000, 0.000000},
};

// And on a spread drawn in code, in a design the networks were not trained on: each page's true
// quadrangle upright and turned, the page moved by a third of its width, and both pages together,
// cut as the neural check cuts them. The networks know only the generator's booklet design and
// refuse even the true pages of this one (training/NOTES.md): retraining on more designs should
// raise the first two of each page.
struct CRecordedDrawnSpreadCrop {
    int32_t Page;
    const char* What;
    double FirstPageScore;
    double SecondPageScore;
};
constexpr CRecordedDrawnSpreadCrop RecordedDrawnSpreadCrops[] = {
    {0, "page", 0, 0}, {0, "page turned", 0, 0}, {0, "page moved", 0, 0}, {0, "both pages", 0, 0},
    {1, "page", 0, 0}, {1, "page turned", 0, 0}, {1, "page moved", 0, 0}, {1, "both pages", 0, 0},
};

std::array<double, 8> CommittedPassportCorners(const std::array<TestSupport::CPhotoPoint, 4>& corners, double shift)
{
    // Moved along the page's top side, by `shift` of its length.
    const double dx = (corners[1].X - corners[0].X) * shift;
    const double dy = (corners[1].Y - corners[0].Y) * shift;
    std::array<double, 8> out{};
    for (size_t k = 0; k < 4; ++k) {
        out[2 * k] = corners[k].X + dx;
        out[2 * k + 1] = corners[k].Y + dy;
    }
    return out;
}

// Both networks' scores of `crops` through a crop checker, first page then second page.
std::array<Vtrl::CArray<double>, 2> CommittedPassportScores(const Vtrl::CObjectArray<Image::IImage>& crops)
{
    Vtrl::CArray<Vtrl::CArray<float>> features;
    features.SetSize(crops.GetSize());
    Image::CPassportCropChecker checker;
    std::array<Vtrl::CArray<double>, 2> scores;
    checker.Check(crops, true, features, scores[0]);
    checker.Check(crops, false, features, scores[1]);
    return scores;
}

TEST_F(CommittedModels, PassportPagesNetworksLoadAndScoreHeldOutCropsAsRecorded)
{
    Vtrl::CPtr<Image::ICnnPassportCropClassifier> first;
    Vtrl::CPtr<Image::ICnnPassportCropClassifier> second;
    Image::GetServicesCorePatternsManager()->GetPassportPagesClassifiers(first, second);
    ASSERT_FALSE(first.IsNull());
    ASSERT_FALSE(second.IsNull());
    EXPECT_TRUE(first->IsValid());
    EXPECT_TRUE(second->IsValid());

    Vtrl::CObjectArray<Image::IImage> crops;
    for (const CRecordedPassportCrop& recorded : RecordedPassportCrops) {
        crops.Add(
            FeatureHost::OpenPicture(std::string(LUMIVEX_SOURCE_DIR) + "/tests/data/passportcrops/" + recorded.File));
    }
    const std::array<Vtrl::CArray<double>, 2> scores = CommittedPassportScores(crops);
    ASSERT_EQ(scores[0].GetSize(), std::ssize(RecordedPassportCrops));
    for (int i = 0; i < crops.GetSize(); ++i) {
        const CRecordedPassportCrop& recorded = RecordedPassportCrops[i];
        SCOPED_TRACE(recorded.File);
        EXPECT_NEAR(scores[0][i], recorded.FirstPageScore, 1e-4);
        EXPECT_NEAR(scores[1][i], recorded.SecondPageScore, 1e-4);
        // Each page's own network decides.
        const double own = scores[recorded.File[4] == '1' ? 0 : 1][i];
        EXPECT_EQ(own >= 0.4, recorded.Page) << own;
    }
}

TEST_F(CommittedModels, PassportPagesNetworksScoreADrawnSpreadAsRecorded)
{
    const TestSupport::CPassportSpread spread = TestSupport::MakePassportSpread(TestSupport::CPassportSpreadSpec());
    const FeatureHost::CPassportCropCutter cutter(spread.CreateImage());
    Vtrl::CObjectArray<Image::IImage> crops;
    for (size_t page = 0; page < 2; ++page) {
        const std::array<TestSupport::CPhotoPoint, 4>& corners = spread.Pages[page];
        crops.Add(cutter.Cut(CommittedPassportCorners(corners, 0), 0));
        crops.Add(cutter.Cut(CommittedPassportCorners(corners, 0), 90));
        crops.Add(cutter.Cut(CommittedPassportCorners(corners, page == 0 ? 1.0 / 3 : -1.0 / 3), 0));
        const std::array<TestSupport::CPhotoPoint, 4> both = {spread.Pages[0][0], spread.Pages[1][1],
                                                              spread.Pages[0][2], spread.Pages[1][3]};
        crops.Add(cutter.Cut(CommittedPassportCorners(both, 0), 0));
    }
    const std::array<Vtrl::CArray<double>, 2> scores = CommittedPassportScores(crops);
    ASSERT_EQ(scores[0].GetSize(), std::ssize(RecordedDrawnSpreadCrops));
    for (int i = 0; i < crops.GetSize(); ++i) {
        const CRecordedDrawnSpreadCrop& recorded = RecordedDrawnSpreadCrops[i];
        SCOPED_TRACE(testing::Message() << "page " << recorded.Page << ", " << recorded.What);
        EXPECT_NEAR(scores[0][i], recorded.FirstPageScore, 1e-4);
        EXPECT_NEAR(scores[1][i], recorded.SecondPageScore, 1e-4);
    }
}

} // namespace
