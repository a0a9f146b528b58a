// The text estimate: band scores and their product, the zero tolerance, the text image's size and
// converter, the auxiliary images, and corners that mark no stretch of a band.
#include "edges/sheetcroptextestimator.h"

#include <gtest/gtest.h>

#include <vector>

#include "Image/imageservices.h"
#include "edges/imagecurve.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "internalerror.h"
#include "services.h"
#include "transforms/converters/identicalconverter.h"

namespace {

using Image::CSheetCropTextEstimator;
using TestSupport::RaisesInternalError;
using Vtrl::CPoint;
using Vtrl::CPtr;

// Called by the tests in which SetImage has to scale a page or convert black and white to gray. A
// gray auxiliary image is used as it is and does without this.
void LoadTextEstimatorTransformers()
{
    TestSupport::LoadModules({TRANSFORMER_MODULE});
}

// The image reads the bytes of Pixels in place, so a later write to the vector shows up in it. The
// page must outlive its image, and Pixels must not be resized.
struct CTextEstimatorPage {
    std::vector<uint8_t> Pixels;
    CPtr<Image::IImage> Image;
    CTextEstimatorPage(int32_t width, int32_t height, uint8_t value) : Pixels(size_t(width) * height, value)
    {
        Image = new Image::CMemoryGrayImage(width, height, Pixels.data());
    }
};

// A tolerance of 255 makes a band's score 1 - mean / 255. The 256 passed to Configure is the
// length of the text image's longest side.
CSheetCropTextEstimator ConfiguredTextEstimator(double tolerance = 255, int32_t band = 5)
{
    TestSupport::Services();
    CSheetCropTextEstimator estimator;
    estimator.Configure(band, tolerance, 256, 5);
    return estimator;
}

CPtr<Image::ICoordinatesConverter> TextIdentity(Vtrl::CSize size)
{
    return CPtr<Image::ICoordinatesConverter>(new Image::CIdenticalCoordinatesConverter(size));
}

// The four border sides of a w x h image and their surroundings.
struct CBorderBands {
    CPtr<Image::CCurveSurrounding> Left, Right, Top, Bottom;
    // The side numbers run clockwise from the left: left 0, top 1, right 2, bottom 3. That differs
    // from the order left, right, top, bottom in which Estimate takes the bands.
    CBorderBands(const CSheetCropTextEstimator& e, int32_t w, int32_t h)
        : Left(e.CreateSurrounding(Image::CreateTwoPointImageCurve({0, 0}, {0, h - 1}), 0)),
          Right(e.CreateSurrounding(Image::CreateTwoPointImageCurve({w - 1, 0}, {w - 1, h - 1}), 2)),
          Top(e.CreateSurrounding(Image::CreateTwoPointImageCurve({0, 0}, {w - 1, 0}), 1)),
          Bottom(e.CreateSurrounding(Image::CreateTwoPointImageCurve({0, h - 1}, {w - 1, h - 1}), 3))
    {
    }
};

TEST(SheetCropTextEstimator, BandScoresAndTheZeroTolerance)
{
    CSheetCropTextEstimator e = ConfiguredTextEstimator();
    // The score is 1 - (sum / count) / tolerance: 510 / 10 = 51 gives 0.8, and 800 / 4 = 200
    // against a tolerance of 100 gives -1. An empty band scores 1. With tolerance 0 there is no
    // division: a sum of 0 scores 1 and anything above it 0.
    struct {
        double tolerance;
        int64_t count, sum;
        double score;
    } const cases[] = {
        {255, 10, 510, 0.8}, {255, 10, 2550, 0}, {255, 0, 0, 1}, {100, 4, 800, -1},
        {0, 10, 0, 1},       {0, 10, 1, 0},      {0, 0, 0, 1},
    };
    for (const auto& c : cases) {
        e.Configure(5, c.tolerance, 256, 5);
        EXPECT_DOUBLE_EQ(e.ScoreBand(c.count, c.sum), c.score) << c.tolerance << " " << c.count << " " << c.sum;
    }
}

TEST(SheetCropTextEstimator, FourBandsOfMeanFiftyOneScoreTheFourthPowerAndAFullBandStops)
{
    const CTextEstimatorPage page(60, 40, 51);
    CSheetCropTextEstimator e = ConfiguredTextEstimator();
    e.SetImage(page.Image, true, TextIdentity({60, 40}));
    // A gray auxiliary image is taken over as the same object, without a copy.
    EXPECT_EQ(e.GetTextImage().Get(), page.Image.Get());
    const CBorderBands bands(e, 60, 40);
    // Each band has the mean 51 and scores 0.8, and 0.8^4 = 0.4096.
    EXPECT_NEAR(e.Estimate(*bands.Left, *bands.Right, *bands.Top, *bands.Bottom, {0, 0}, {59, 0}, {0, 39}, {59, 39}),
                0.4096, 1e-12);

    // A band as dark as the tolerance scores 0 and ends the estimate.
    CTextEstimatorPage dark(60, 40, 51);
    // Five columns are exactly the band width, so the left band's mean becomes 255 and its score 1
    // - 255 / 255 = 0. Writing to Pixels after the image was built works because the image shares
    // them.
    for (int32_t y = 0; y < 40; ++y) {
        for (int32_t x = 0; x < 5; ++x) {
            dark.Pixels[size_t(y) * 60 + x] = 255;
        }
    }
    CSheetCropTextEstimator d = ConfiguredTextEstimator();
    d.SetImage(dark.Image, true, TextIdentity({60, 40}));
    const CBorderBands darkBands(d, 60, 40);
    EXPECT_EQ(d.Estimate(*darkBands.Left, *darkBands.Right, *darkBands.Top, *darkBands.Bottom, {0, 0}, {59, 0}, {0, 39},
                         {59, 39}),
              0);
}

TEST(SheetCropTextEstimator, TheTextImageHasTheWorkSizeAsItsLongestSide)
{
    LoadTextEstimatorTransformers();
    const CPtr<Image::IImageServices> services = TestSupport::Services();
    // The longer side becomes 256 and the other keeps the proportion: 1000 * 256 / 2000 = 128 and
    // 600 * 256 / 1200 = 128.
    for (const auto& [w, h, tw, th] : {std::tuple{2000, 1000, 256, 128}, std::tuple{600, 1200, 128, 256}}) {
        const CPtr<Image::IImage> page = services->CreateBlankGrayImage(w, h, 300, 0);
        CSheetCropTextEstimator e = ConfiguredTextEstimator();
        // When the image is the page itself, no converter is passed and the estimator builds its
        // own. An auxiliary image must come with one.
        e.SetImage(page, false, nullptr);
        EXPECT_EQ(TestSupport::SizeOf(*e.GetTextImage()), Vtrl::CSize(tw, th));
        EXPECT_EQ(e.GetTextImage()->GetColorType(), Image::ICT_Gray);
        // The converter maps the page onto the text image.
        EXPECT_EQ(e.GetConverter()->GetSourceSize(), Vtrl::CSize(w, h));
        EXPECT_EQ(e.GetConverter()->GetTargetSize(), Vtrl::CSize(tw, th));
        // A blank page has no strokes: every band is at the inverted background, 255, and scores 0.
        const CBorderBands bands(e, w, h);
        // The bands are queried with page coordinates although the sums are taken on the smaller
        // text image.
        EXPECT_EQ(bands.Top->SumBetween({0, 0}, {w - 1, 0}), 255 * bands.Top->CountBetween({0, 0}, {w - 1, 0}));
        // Corners that land on one text-image column mark no stretch: that side scores 0.
        EXPECT_EQ(e.Estimate(*bands.Left, *bands.Right, *bands.Top, *bands.Bottom, {0, 0}, {2, 0}, {0, h - 1},
                             {w - 1, h - 1}),
                  0);
    }
}

TEST(SheetCropTextEstimator, AuxiliaryImagesGrayAsTheyAreBlackAndWhiteConvertedColourRefused)
{
    LoadTextEstimatorTransformers();
    const CPtr<Image::IImageServices> services = TestSupport::Services();
    // A run-length image has no gray levels to sum, so it is converted even when it is passed as
    // auxiliary. Its size stays the same, which keeps the given converter valid.
    const CPtr<Image::IImage> bw = services->CreateBlankRLEImage(40, 30, 300, true);
    CSheetCropTextEstimator e = ConfiguredTextEstimator();
    e.SetImage(bw, true, TextIdentity({40, 30}));
    EXPECT_EQ(e.GetTextImage()->GetColorType(), Image::ICT_Gray);
    EXPECT_EQ(TestSupport::SizeOf(*e.GetTextImage()), Vtrl::CSize(40, 30));

    const CPtr<Image::IImage> colour = services->CreateBlankRGBImage(40, 30, 300, Image::CRGBColor{});
    CSheetCropTextEstimator c = ConfiguredTextEstimator();
    EXPECT_TRUE(RaisesInternalError([&] { c.SetImage(colour, true, TextIdentity({40, 30})); }));
    EXPECT_TRUE(RaisesInternalError([&] { c.SetImage(bw, true, nullptr); }));
    EXPECT_TRUE(RaisesInternalError([&] { c.SetImage(nullptr, false, nullptr); }));
    // Configure must come before both SetImage and CreateSurrounding.
    CSheetCropTextEstimator unconfigured;
    EXPECT_TRUE(RaisesInternalError([&] { unconfigured.SetImage(bw, true, TextIdentity({40, 30})); }));
    EXPECT_TRUE(RaisesInternalError([&] {
        unconfigured.CreateSurrounding(Image::CreateTwoPointImageCurve({0, 0}, {1, 1}), 0);
    }));
}

} // namespace
