// The fast crop engine: the speed check before the image, the search rectangle and its fallback,
// small images, a model from the patterns manager, and synthetic photos found end to end with
// the code-built model.
#include "crop/fastcrop.fastcrop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Image/transformfunctions.h"
#include "Vtrl/diskfile.h"
#include "Vtrl/filesystem.h"
#include "fastcroptesting.h"
#include "internalerror.h"
#include "services.h"
#include "services/patternsmanager.h"
#include "syntheticphoto.h"

namespace {

using Vtrl::CPoint;
using Vtrl::CPtr;

// Runs the fast crop engine on synthetic photos and compares the four corners it returns with
// known ones. A spec made from a size and a seed becomes an image, FastFind searches it with a
// model built in code, and FastCornersOf unpacks the hypothesis. One test instead lets the engine
// load its model by speed from a temporary folder named in an environment variable, which it puts
// back afterwards. Tests that search an image first call this loader, whose static flag makes the
// module load once per process.
void LoadFastCropEngineModules()
{
    static const bool loaded = (TestSupport::LoadModules({TRANSFORMER_MODULE}), true);
    (void)loaded;
}

// Corners come in the order top left, top right, bottom right, bottom left, as the expected lists
// below show.
std::vector<CPoint> FastCornersOf(const CPtr<Image::ICropHypothesis>& hypothesis)
{
    std::vector<CPoint> corners(4);
    for (int32_t i = 0; i < 4; ++i) {
        hypothesis->GetCorner(i, corners[static_cast<size_t>(i)]);
    }
    return corners;
}

// Hands the model over directly, so no pattern file is needed. The default rectangle stands for
// the whole image, and each call uses a new engine.
CPtr<Image::ICropHypothesis> FastFind(const CPtr<Image::IImage>& image, const CPtr<Image::CFastCropParams>& model,
                                      const Vtrl::CRect& rect = {})
{
    Image::CFastCrop crop;
    CPtr<Image::ICropHypothesis> result;
    crop.FindQuadrangle(result, image, model, rect);
    return result;
}

// The seed drives both the photo and its corners, so a case can be repeated exactly. The corners
// stay in the spec as the truth to measure against.
TestSupport::CSyntheticPhotoSpec FastPhotoSpec(int32_t w, int32_t h, bool colour, uint32_t seed)
{
    TestSupport::CSyntheticPhotoSpec spec;
    spec.Width = w;
    spec.Height = h;
    spec.Colour = colour;
    spec.Seed = seed;
    spec.Corners = TestSupport::MakePerspectiveCorners(w, h, seed);
    return spec;
}

TEST(FastCrop, TheSpeedIsCheckedBeforeTheImage)
{
    Image::CFastCrop crop;
    CPtr<Image::ICropHypothesis> result;
    const CPtr<Image::IImage> image = TestSupport::Services()->CreateBlankGrayImage(40, 40, 300, 0);
    // The error must come from patternsmanager.cpp, which shows that the speed is refused at the
    // model lookup and not during work on the image.
    for (const int32_t speed : {-1, 3}) {
        EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(
            "patternsmanager.cpp", [&] { crop.FindQuadrangle(result, image, speed, Vtrl::CRect()); }));
    }
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { crop.FindQuadrangle(result, nullptr, 0, Vtrl::CRect()); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError(
        [&] { crop.FindQuadrangle(result, image, CPtr<Image::CFastCropParams>(), Vtrl::CRect()); }));
}

TEST(FastCrop, TheSearchRectangleAndTheInclusiveFallback)
{
    LoadFastCropEngineModules();
    const CPtr<Image::IImage> image = TestSupport::MakeSyntheticPhoto(FastPhotoSpec(200, 200, false, 3)).CreateImage();
    // A 50 x 70 view is smaller than the 256-pixel map: the view's fallback, moved.
    const CPtr<Image::ICropHypothesis> view =
        FastFind(image, FastCropTesting::MakeModel(8), Vtrl::CRect(10, 20, 60, 90));
    // The rectangle's right and bottom are exclusive but corners are inclusive: columns 10 to 59
    // and rows 20 to 89.
    EXPECT_EQ(FastCornersOf(view), (std::vector<CPoint>{{10, 20}, {59, 20}, {59, 89}, {10, 89}}));
    EXPECT_EQ(view->GetConfidence(), 0);
    // A fallback is recognised by zero confidence and by all four sides being marked as default.
    for (int32_t k = 0; k < 4; ++k) {
        EXPECT_TRUE(view->IsSideDefault(k));
    }
    // The whole image, too small for the map.
    EXPECT_EQ(FastCornersOf(FastFind(image, FastCropTesting::MakeModel(8))),
              (std::vector<CPoint>{{0, 0}, {199, 0}, {199, 199}, {0, 199}}));
    // A rectangle equal to the image is the image.
    const CPtr<Image::CFastCropParams> small = FastCropTesting::MakeModel(6);
    EXPECT_EQ(FastCornersOf(FastFind(image, small)),
              FastCornersOf(FastFind(image, small, Vtrl::CRect(0, 0, 200, 200))));
    // A view searched on a 64-pixel map: the result lies on the view's part of the image.
    const std::vector<CPoint> moved = FastCornersOf(FastFind(image, small, Vtrl::CRect(10, 20, 110, 190)));
    // The same pixels cut out as an image of their own must give the same quadrangle, apart from
    // the shift by the view's origin (10, 20).
    const std::vector<CPoint> alone =
        FastCornersOf(FastFind(Image::CutImageToRect(image, Vtrl::CRect(10, 20, 110, 190)), small));
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(moved[i], CPoint(alone[i].x + 10, alone[i].y + 20));
    }
    // Rectangles the view refuses.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { FastFind(image, small, Vtrl::CRect(10, 20, 10, 90)); }));
    // A right edge of 260 passes the 200-pixel image and is refused, not clipped. The rectangle
    // before it has no width, and is not taken for the whole image as the default one is.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { FastFind(image, small, Vtrl::CRect(10, 20, 260, 90)); }));
}

TEST(FastCrop, SyntheticPhotosAreFoundEndToEnd)
{
    LoadFastCropEngineModules();
    const CPtr<Image::CFastCropParams> model = FastCropTesting::MakeModel(8);
    int found = 0;
    int cases = 0;
    for (const bool colour : {false, true}) {
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(testing::Message() << (colour ? "colour " : "gray ") << seed);
            const TestSupport::CSyntheticPhotoSpec spec = FastPhotoSpec(640, 480, colour, seed);
            const CPtr<Image::ICropHypothesis> result =
                FastFind(TestSupport::MakeSyntheticPhoto(spec).CreateImage(), model);
            ++cases;
            // A quadrangle with a default side counts as a miss but does not fail the test by
            // itself; the total at the end decides.
            if (result->HasDefaultSide()) {
                continue;
            }
            EXPECT_GT(result->GetConfidence(), model->QuadrangleFinder.MinimumScore);
            double worst = 0;
            const std::vector<CPoint> corners = FastCornersOf(result);
            for (size_t i = 0; i < 4; ++i) {
                worst = std::max(worst, std::hypot(corners[i].x - spec.Corners[i].X, corners[i].y - spec.Corners[i].Y));
            }
            // The farthest of the four corners must lie within 3% of the width, 0.03 * 640 = 19.2
            // pixels.
            found += worst < 0.03 * 640 ? 1 : 0;
        }
    }
    RecordProperty("found", found);
    // Two colour modes with four seeds make 8 cases, of which one may be missed.
    EXPECT_GE(found, cases - 1);
}

TEST(FastCrop, TheModelComesFromThePatternsManager)
{
    LoadFastCropEngineModules();
    // The process id in the folder's name keeps runs side by side from sharing files.
    const Vtrl::CUnicodeString root =
        Vtrl::FileSystem::Merge(Vtrl::FileSystem::GetVirtualRootDir(),
                                Vtrl::CUnicodeString::FromUtf8("fastcrop-engine-test-" + std::to_string(::getpid())));
    const Vtrl::CUnicodeString patterns = Vtrl::FileSystem::Merge(root, u"Image.Patterns");
    Vtrl::FileSystem::MakeDir(patterns, true);
    const char* saved = std::getenv("VENTREL_SHARED_FILES");
    // The value is copied because setenv may invalidate the text that getenv points to.
    const std::string savedValue = saved != nullptr ? saved : "";
    ::setenv("VENTREL_SHARED_FILES", root.ToUtf8().c_str(), 1);
    // The manager is released so that the next lookup starts from the new folder.
    Image::ReleaseServicesCorePatternsManager();
    const CPtr<Image::CFastCropParams> model = FastCropTesting::MakeModel(6);
    const std::vector<uint8_t> bytes = FastCropTesting::StoreModel(*model);
    {
        // Index 1 is the file for speed 1, the only one written.
        Vtrl::CFile file(Vtrl::FileSystem::Merge(patterns, Image::FastCropParamsFileNames[1]), 0x1043);
        file.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
        file.Close();
    }
    const CPtr<Image::IImage> image = TestSupport::MakeSyntheticPhoto(FastPhotoSpec(160, 120, false, 5)).CreateImage();
    const CPtr<Image::IFastCrop> crop = Vtrl::CreateObject<Image::IFastCrop>(Image::FastCropName);
    CPtr<Image::ICropHypothesis> result;
    crop->FindQuadrangle(result, image, 1, Vtrl::CRect());
    const std::vector<CPoint> expected = FastCornersOf(FastFind(image, model));
    EXPECT_EQ(FastCornersOf(result), expected);
    // Speed 0 has no file.
    EXPECT_EQ(TestSupport::CheckErrorOf([&] { crop->FindQuadrangle(result, image, 0, Vtrl::CRect()); }),
              "ERR_IMAGE_COMPONENT_NOT_AVAILABLE");
    // Released again so that later tests do not keep a manager tied to the folder about to be
    // deleted.
    Image::ReleaseServicesCorePatternsManager();
    // A variable that was not set is removed again, which differs from setting it to an empty
    // text.
    if (saved != nullptr) {
        ::setenv("VENTREL_SHARED_FILES", savedValue.c_str(), 1);
    } else {
        ::unsetenv("VENTREL_SHARED_FILES");
    }
    Vtrl::FileSystem::DelTree(root);
}

} // namespace
