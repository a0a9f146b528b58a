// The document edges of an image over a faked crop engine, registered here under its real name for
// this test program only; the parameters are the real ones.
#include <gtest/gtest.h>

#include <cstdint>

#include "Image/coordinatesconverter.h"
#include "Image/crop.h"
#include "Image/documentedges.h"
#include "Image/imageservices.h"
#include "Vtrl/errors.h"
#include "Vtrl/module.h"
#include "services/imageservices.h"

namespace {

using Image::ICropHypothesis;
using Image::ICropParams;
using Vtrl::CPoint;
using Vtrl::CPtr;

// What the fake engine answers: corners in its own clockwise order, side bits left, top, right,
// bottom.
struct CAnswer {
    CPoint Corners[4];
    uint32_t SideBits = 0;
    int Calls = 0;
    bool ParamsWereDefault = false;
};
CAnswer g_answer;

class CFakeHypothesis final : public ICropHypothesis {
public:
    void GetCorner(int32_t index, CPoint& corner) const override { corner = g_answer.Corners[index]; }
    void SetCorner(int32_t, CPoint) override {}
    double GetConfidence() const override { return 0.5; }
    bool HasDefaultSide() const override { return g_answer.SideBits != 0; }
    bool IsSideDefault(int32_t index) const override { return ((g_answer.SideBits >> index) & 1) != 0; }
    double GetAspectRatio() const override { return 0; }
};

class CFakeCrop final : public Image::ICrop {
public:
    void FindHypotheses(const CPtr<Image::IImage>&, const CPtr<ICropParams>&,
                        Vtrl::CObjectArray<ICropHypothesis>&) override
    {
        ADD_FAILURE() << "not used";
    }
    void RemovePerspective(CPtr<Image::IImage>&, const CPtr<Image::IImage>&, const CPtr<ICropHypothesis>&,
                           const CPtr<Image::ICompoundCoordinatesConverter>&) override
    {
        ADD_FAILURE() << "not used";
    }
    CPtr<ICropHypothesis> FindBest(const CPtr<Image::IImage>& image, const CPtr<ICropParams>& params) override
    {
        EXPECT_FALSE(image.IsNull());
        ++g_answer.Calls;
        g_answer.ParamsWereDefault = params->GetHypothesesCount() == 1 && params->GetOutputMode() == 1;
        return CPtr<ICropHypothesis>(new CFakeHypothesis);
    }
};

const Vtrl::CClassRegistration<CFakeCrop, Image::ICrop> g_crop(Image::CropName);

class DetectDocumentEdges : public ::testing::Test {
protected:
    void SetUp() override
    {
        Vtrl::InitializeModules();
        g_answer = CAnswer();
    }
    CPtr<Image::IImage> Page() { return Image::GetImageServices()->CreateBlankGrayImage(100, 80, 300, 0); }
    CPtr<Image::IDetectDocumentEdgesParams> Params()
    {
        return Vtrl::CreateObject<Image::IDetectDocumentEdgesParams>(Image::DetectDocumentEdgesParamsName);
    }
};

TEST_F(DetectDocumentEdges, CornersAndSidesAreReorderedAndTheRectangleCutToTheImage)
{
    // Clockwise: top left, top right, bottom right, bottom left; one corner outside the image.
    g_answer.Corners[0] = CPoint(10, 5);
    g_answer.Corners[1] = CPoint(120, 8);
    g_answer.Corners[2] = CPoint(90, 70);
    g_answer.Corners[3] = CPoint(12, -3);
    g_answer.SideBits = 0b0110; // top and right
    const CPtr<Image::IDetectDocumentEdgesParams> params = Params();
    params->SetParameter1(99); // never read
    const CPtr<Image::IDetectDocumentEdgesResult> result =
        Image::GetImageServices()->DetectDocumentEdges(Page(), params);
    EXPECT_EQ(g_answer.Calls, 1);
    EXPECT_TRUE(g_answer.ParamsWereDefault);
    EXPECT_EQ(result->GetCorner(0), CPoint(10, 5));
    EXPECT_EQ(result->GetCorner(1), CPoint(120, 8));
    EXPECT_EQ(result->GetCorner(2), CPoint(12, -3));
    EXPECT_EQ(result->GetCorner(3), CPoint(90, 70));
    // Result sides: top, bottom, left, right.
    EXPECT_TRUE(result->IsSideDefault(0));
    EXPECT_FALSE(result->IsSideDefault(1));
    EXPECT_FALSE(result->IsSideDefault(2));
    EXPECT_TRUE(result->IsSideDefault(3));
    EXPECT_EQ(result->GetRect(), Vtrl::CRect(10, 0, 100, 70));
}

TEST_F(DetectDocumentEdges, NothingFoundGivesTheWholeImage)
{
    g_answer.Corners[0] = CPoint(0, 0);
    g_answer.Corners[1] = CPoint(100, 0);
    g_answer.Corners[2] = CPoint(100, 80);
    g_answer.Corners[3] = CPoint(0, 80);
    g_answer.SideBits = 0xF;
    const CPtr<Image::IDetectDocumentEdgesResult> result =
        Image::GetImageServices()->DetectDocumentEdges(Page(), Params());
    EXPECT_TRUE(result->AreAllSidesDefault());
    EXPECT_EQ(result->GetRect(), Vtrl::CRect(0, 0, 100, 80));
}

TEST_F(DetectDocumentEdges, ImageAndParametersAreRequired)
{
    EXPECT_THROW(Image::GetImageServices()->DetectDocumentEdges(nullptr, Params()), Vtrl::CInternalError);
    EXPECT_THROW(Image::GetImageServices()->DetectDocumentEdges(Page(), nullptr), Vtrl::CInternalError);
    EXPECT_EQ(g_answer.Calls, 0);
}

} // namespace
