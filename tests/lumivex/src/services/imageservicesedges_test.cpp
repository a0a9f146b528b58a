// The document edges of an image over the real crop engine, with crop classifier files written
// by the test: the orders of the result against the engine's own hypothesis, the whole-image
// fallback, the missing model, and the required arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "Image/crop.h"
#include "Image/documentedges.h"
#include "Image/imageinfo.h"
#include "Image/imageservices.h"
#include "Vtrl/errors.h"
#include "cropmodels.h"
#include "internalerror.h"
#include "services.h"
#include "services/imageservices.h"
#include "services/patternsmanager.h"
#include "syntheticphoto.h"

namespace {

using Image::ICropHypothesis;
using Vtrl::CPoint;
using Vtrl::CPtr;

class DetectDocumentEdges : public ::testing::Test {
protected:
    DetectDocumentEdges()
        : m_patterns(*TestSupport::MakeCropEdgeContrastModel(), &Image::ReleaseServicesCorePatternsManager)
    {
        TestSupport::LoadModules({TRANSFORMER_MODULE});
    }
    static CPtr<Image::IImage> EdgesPhoto()
    {
        TestSupport::CSyntheticPhotoSpec spec;
        spec.Width = 480;
        spec.Height = 360;
        spec.Colour = true;
        spec.Seed = 41;
        // The bottom edge runs past the image: the engine takes the border there.
        spec.Corners = {{{60, 40}, {430, 50}, {440, 380}, {50, 375}}};
        return TestSupport::MakeSyntheticPhoto(spec).CreateImage();
    }
    static CPtr<Image::IDetectDocumentEdgesParams> EdgesParams()
    {
        return Vtrl::CreateObject<Image::IDetectDocumentEdgesParams>(Image::DetectDocumentEdgesParamsName);
    }

private:
    TestSupport::CScopedCropPatterns m_patterns;
};

TEST_F(DetectDocumentEdges, TheEnginesBestHypothesisInTheResultsOrders)
{
    const CPtr<Image::IImage> photo = EdgesPhoto();
    // The engine run as the detection runs it: default parameters, one hypothesis.
    const CPtr<ICropHypothesis> best =
        Vtrl::CreateObject<Image::ICrop>(Image::CropName)
            ->FindBest(photo, Vtrl::CreateObject<Image::ICropParams>(Image::CropParamsName));
    CPoint corners[4];
    for (int32_t k = 0; k < 4; ++k) {
        best->GetCorner(k, corners[k]);
    }
    ASSERT_FALSE(best->IsSideDefault(0) && best->IsSideDefault(1) && best->IsSideDefault(2) && best->IsSideDefault(3));

    // Settings are never read: odd ones change nothing.
    const CPtr<Image::IDetectDocumentEdgesParams> params = EdgesParams();
    params->SetMode(7);
    params->SetParameter1(-99);
    const CPtr<Image::IDetectDocumentEdgesResult> result =
        Image::GetImageServices()->DetectDocumentEdges(photo, params);
    // Result corners: top left, top right, bottom left, bottom right.
    EXPECT_EQ(result->GetCorner(0), corners[0]);
    EXPECT_EQ(result->GetCorner(1), corners[1]);
    EXPECT_EQ(result->GetCorner(2), corners[3]);
    EXPECT_EQ(result->GetCorner(3), corners[2]);
    // Result sides: top, bottom, left, right.
    EXPECT_EQ(result->IsSideDefault(0), best->IsSideDefault(1));
    EXPECT_EQ(result->IsSideDefault(1), best->IsSideDefault(3));
    EXPECT_EQ(result->IsSideDefault(2), best->IsSideDefault(0));
    EXPECT_EQ(result->IsSideDefault(3), best->IsSideDefault(2));
    int32_t left = corners[0].x, right = left, top = corners[0].y, bottom = top;
    for (const CPoint& c : corners) {
        left = std::min(left, c.x);
        right = std::max(right, c.x);
        top = std::min(top, c.y);
        bottom = std::max(bottom, c.y);
    }
    EXPECT_EQ(result->GetRect(),
              Vtrl::CRect(std::max(left, 0), std::max(top, 0), std::min(right, 480), std::min(bottom, 360)));
    EXPECT_EQ(result->GetExtraValue(), 4);
    EXPECT_EQ(result->GetPoints().GetSize(), 0);
    // The page's top edge was found; with the border below, output mode 1 boxes the quadrangle:
    // its top left is the page's leftmost x and topmost y.
    EXPECT_FALSE(result->IsSideDefault(0));
    EXPECT_TRUE(result->IsSideDefault(1));
    EXPECT_NEAR(result->GetCorner(0).x, 50, 6);
    EXPECT_NEAR(result->GetCorner(0).y, 40, 6);
}

TEST_F(DetectDocumentEdges, NothingFoundGivesTheWholeImage)
{
    const CPtr<Image::IImage> blank = Image::GetImageServices()->CreateBlankGrayImage(100, 80, 300, 0);
    const CPtr<Image::IDetectDocumentEdgesResult> result =
        Image::GetImageServices()->DetectDocumentEdges(blank, EdgesParams());
    EXPECT_TRUE(result->AreAllSidesDefault());
    EXPECT_EQ(result->GetRect(), Vtrl::CRect(0, 0, 100, 80));
    EXPECT_EQ(result->GetCorner(0), CPoint(0, 0));
    EXPECT_EQ(result->GetCorner(1), CPoint(100, 0));
    EXPECT_EQ(result->GetCorner(2), CPoint(0, 80));
    EXPECT_EQ(result->GetCorner(3), CPoint(100, 80));
}

TEST_F(DetectDocumentEdges, ImageAndParametersAreRequired)
{
    EXPECT_THROW(Image::GetImageServices()->DetectDocumentEdges(nullptr, EdgesParams()), Vtrl::CInternalError);
    EXPECT_THROW(Image::GetImageServices()->DetectDocumentEdges(EdgesPhoto(), nullptr), Vtrl::CInternalError);
}

TEST(DetectDocumentEdgesWithoutModels, TheMissingModelPassesThrough)
{
    TestSupport::LoadModules({TRANSFORMER_MODULE});
    const char* saved = std::getenv("VENTREL_SHARED_FILES");
    const std::string keep = saved != nullptr ? saved : "";
    ::setenv("VENTREL_SHARED_FILES", "/nonexistent-edges-models", 1);
    Image::ReleaseServicesCorePatternsManager();
    const CPtr<Image::IImage> gray = Image::GetImageServices()->CreateBlankGrayImage(200, 150, 300, 40);
    const std::string error = TestSupport::CheckErrorOf([&] {
        Image::GetImageServices()->DetectDocumentEdges(
            gray, Vtrl::CreateObject<Image::IDetectDocumentEdgesParams>(Image::DetectDocumentEdgesParamsName));
    });
    Image::ReleaseServicesCorePatternsManager();
    if (saved != nullptr) {
        ::setenv("VENTREL_SHARED_FILES", keep.c_str(), 1);
    } else {
        ::unsetenv("VENTREL_SHARED_FILES");
    }
    EXPECT_EQ(error, "ERR_IMAGE_COMPONENT_NOT_AVAILABLE");
}

} // namespace
