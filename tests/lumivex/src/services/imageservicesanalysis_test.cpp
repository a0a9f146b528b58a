// The image services' analysis: the background colour of an image on the real clusters finder, on
// gray and colour pages, the skew search and the barcode orientation over faked entries,
// and the neighbour-entry table itself.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <vector>

#include "Image/image.h"
#include "Image/imagereaders.h"
#include "Image/imageservices.h"
#include "Image/region.h"
#include "Image/rlestroke.h"
#include "Image/skewangles.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "Vtrl/module.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "modulesstarted.h"
#include "services.h"
#include "services/imageservices.h"
#include "skew/skewdetection.h"
#include "textlinepages.h"

namespace {

using Image::CColorDescription;
using Image::IImage;
using Image::IImageServices;
using Vtrl::CPtr;

// Gray conversion runs in the outside transformer module, loaded by path as a host loads it.
const auto* const g_imageservicesanalysisModules = TestSupport::StartModules({TRANSFORMER_MODULE});

using TestSupport::Services;

// A gray image of `width` x `height` at `dpi` whose pixel (x, y) is value(x, y).
CPtr<IImage> GrayImage(int32_t width, int32_t height, int32_t dpi,
                       const std::function<uint8_t(int32_t, int32_t)>& value)
{
    const CPtr<IImage> image =
        Services()->CreateMemoryGrayImage(CPtr<Image::IImageInfo>(new Image::CImageInfo(width, height, dpi, dpi)), 1);
    const CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(image);
    for (int32_t y = 0; y < height; ++y) {
        Image::CGrayColor* line = writer->LockLine(y);
        for (int32_t x = 0; x < width; ++x) {
            line[x] = value(x, y);
        }
        writer->UnlockLine(y);
    }
    return image;
}

// A black-and-white image whose columns from `blackFrom` on are black.
CPtr<IImage> HalfBlackImage(int32_t width, int32_t height, int32_t blackFrom)
{
    const CPtr<IImage> image = Services()->CreateMemoryRLEImage(width, height, 300);
    const CPtr<Image::IRLEImageWriter> writer = Image::CreateRLEImageWriter(image);
    for (int32_t y = 0; y < height; ++y) {
        Image::CRleStroke* room = writer->BeginLine(y, 2);
        room[0] = Image::CRleStroke{static_cast<int16_t>(blackFrom), static_cast<int16_t>(width)};
        room[1] = RleTerminator;
        writer->EndLine(y, room + 2);
        writer->UnlockLine(y);
    }
    return image;
}

CPtr<Image::IRegion> Rect(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    const CPtr<Image::IRegion> region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
    region->SetRect(Vtrl::CRect(left, top, right, bottom));
    return region;
}

// The gray record of background level `level`.
CColorDescription BackgroundRecordOfLevel(int32_t level)
{
    const auto channel = static_cast<uint8_t>(255 - level);
    return CColorDescription{channel,
                             channel,
                             channel,
                             static_cast<uint8_t>(level),
                             level < 128 ? uint8_t(1) : uint8_t(0),
                             static_cast<int32_t>(static_cast<uint32_t>(channel) * 0x010101u)};
}

// A gray page whose rows inside `bands` are at level 40 and whose other rows are at level 200: the
// background is 40 exactly when the bands are what is sampled (they are a minority of the page).
CPtr<IImage> BandedBackgroundPage(int32_t width, int32_t height, int32_t dpi,
                                  const std::vector<std::pair<int32_t, int32_t>>& bands)
{
    return GrayImage(width, height, dpi, [bands](int32_t, int32_t y) {
        for (const auto& [begin, end] : bands) {
            if (y >= begin && y < end) {
                return uint8_t(40);
            }
        }
        return uint8_t(200);
    });
}

// ================================================================================================
// The background colour of an image
// ================================================================================================

TEST(ImageBackgroundColor, BlackAndWhiteByMajorityAndTheRegionIsCutToTheImage)
{
    const CPtr<IImageServices> s = Services();
    const CColorDescription white{255, 255, 255, 0, 1, 0x00FFFFFF};
    const CColorDescription black{0, 0, 0, 255, 0, 0};
    EXPECT_EQ(s->GetImageBackgroundColor(s->CreateBlankRLEImage(20, 10, 300, true), 0, nullptr), white);
    EXPECT_EQ(s->GetImageBackgroundColor(HalfBlackImage(20, 10, 10), 0, nullptr), white); // exactly half
    EXPECT_EQ(s->GetImageBackgroundColor(HalfBlackImage(20, 10, 9), 0, nullptr), black);
    // The right half, given as a rectangle reaching far past the image: all black once cut. Uncut
    // its area would make the black half a minority.
    EXPECT_EQ(s->GetImageBackgroundColor(HalfBlackImage(20, 10, 10), 0, Rect(10, -30, 60, 40)), black);
    EXPECT_EQ(s->GetImageBackgroundColor(HalfBlackImage(20, 10, 10), 0, Rect(-40, 0, 10, 10)), white);
}

TEST(ImageBackgroundColor, TallPagesAreSampledInElevenBands)
{
    // 300 dpi: M = 900 rows, 81 per band, a band every (3300 - 81) / 10 = 321 rows, the last
    // reaching row 3300.
    std::vector<std::pair<int32_t, int32_t>> bands;
    for (int32_t k = 0; k < 10; ++k) {
        bands.emplace_back(k * 321, k * 321 + 81);
    }
    bands.emplace_back(3210, 3300);
    const CPtr<IImage> image = BandedBackgroundPage(3, 3300, 300, bands);
    EXPECT_EQ(Services()->GetImageBackgroundColor(image, 0, nullptr), BackgroundRecordOfLevel(40));
    // Any other mode, and a resolution from a file that 3 x would wrap, sample every row.
    EXPECT_EQ(Services()->GetImageBackgroundColor(image, 1, nullptr), BackgroundRecordOfLevel(200));
    EXPECT_EQ(Services()->GetImageBackgroundColor(BandedBackgroundPage(3, 3300, INT32_MAX, bands), 0, nullptr),
              BackgroundRecordOfLevel(200));

    // No resolution and more than 3000 rows: M = height / 10 decides.
    std::vector<std::pair<int32_t, int32_t>> noResolutionBands;
    for (int32_t k = 0; k < 10; ++k) {
        noResolutionBands.emplace_back(k * 436, k * 436 + 40);
    }
    noResolutionBands.emplace_back(4360, 4400);
    EXPECT_EQ(Services()->GetImageBackgroundColor(BandedBackgroundPage(1, 4400, 0, noResolutionBands), 0, nullptr),
              BackgroundRecordOfLevel(40));
}

TEST(ImageBackgroundColor, ShortPagesSampleEveryRow)
{
    struct CCase {
        const char* Name;
        int32_t Height, Dpi;
    };
    const CCase cases[] = {
        {"900 rows at 300 dpi", 900, 300},
        {"no resolution: 300 rows", 300, 0},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A majority of two rows either way: the answer follows it only when every row counts.
        const int32_t dark = c.Height / 2 + 1;
        EXPECT_EQ(
            Services()->GetImageBackgroundColor(BandedBackgroundPage(2, c.Height, c.Dpi, {{0, dark}}), 0, nullptr),
            BackgroundRecordOfLevel(40));
        EXPECT_EQ(
            Services()->GetImageBackgroundColor(BandedBackgroundPage(2, c.Height, c.Dpi, {{0, dark - 2}}), 0, nullptr),
            BackgroundRecordOfLevel(200));
    }
}

TEST(ImageBackgroundColor, TheLargestClusterGivesItsRoundedMean)
{
    // 7 of 10 columns at darkness 30, 3 at 200.
    const CPtr<IImage> image = GrayImage(10, 20, 300, [](int32_t x, int32_t) { return uint8_t(x < 7 ? 30 : 200); });
    EXPECT_EQ(Services()->GetImageBackgroundColor(image, 0, nullptr), BackgroundRecordOfLevel(30));
    // Only the region's pixels count, and it is cut to the image first.
    EXPECT_EQ(Services()->GetImageBackgroundColor(image, 0, Rect(7, -5, 100, 3)), BackgroundRecordOfLevel(200));
    // Equal counts: the first (darker) cluster.
    const CPtr<IImage> halves = GrayImage(10, 20, 300, [](int32_t x, int32_t) { return uint8_t(x < 5 ? 220 : 60); });
    EXPECT_EQ(Services()->GetImageBackgroundColor(halves, 0, nullptr), BackgroundRecordOfLevel(60));
    // Neighbouring levels make one cluster whose mean is rounded: 3 columns at 100 and 7 at 101
    // give 100.7.
    const CPtr<IImage> close = GrayImage(10, 20, 300, [](int32_t x, int32_t) { return uint8_t(x < 3 ? 100 : 101); });
    EXPECT_EQ(Services()->GetImageBackgroundColor(close, 0, nullptr), BackgroundRecordOfLevel(101));
    // A white page's cluster reaches the last bin.
    EXPECT_EQ(Services()->GetImageBackgroundColor(Services()->CreateBlankGrayImage(4, 4, 300, 255), 0, nullptr),
              BackgroundRecordOfLevel(255));
    // A colour page goes through its darkness.
    EXPECT_EQ(
        Services()->GetImageBackgroundColor(Services()->CreateBlankRGBImage(4, 4, 300, {255, 255, 255}), 0, nullptr),
        (CColorDescription{255, 255, 255, 0, 1, 0x00FFFFFF}));
}

TEST(ImageBackgroundColor, NoPixelAndNoImageAreInternalErrors)
{
    const CPtr<IImage> image = GrayImage(4, 4, 300, [](int32_t, int32_t) { return uint8_t(9); });
    EXPECT_THROW(Services()->GetImageBackgroundColor(image, 0, Rect(10, 10, 20, 20)), Vtrl::CInternalError);
    EXPECT_THROW(Services()->GetImageBackgroundColor(nullptr, 0, nullptr), Vtrl::CInternalError);
}

// ================================================================================================
// Skew and barcode orientation
// ================================================================================================

// A page of text lines turned by `angleDegrees`, 1100 x 1400 at 150 dpi.
CPtr<IImage> TurnedTextPage(double angleDegrees)
{
    TestSupport::CTextLinePageSpec spec;
    spec.Width = 1100;
    spec.Height = 1400;
    spec.ResolutionDpi = 150;
    spec.AngleDegrees = angleDegrees;
    return TestSupport::TextLinePage(*Services(), spec);
}

TEST(FindSkewAngles, TheSearchAnswerBecomesTheRecord)
{
    const CPtr<IImage> page = TurnedTextPage(1.5);
    const CPtr<IImage> bw = Image::ConvertToRleImage(page, 128);
    for (const auto& [flags, second] : {std::pair{0xFFu, bw}, std::pair{0x30u, CPtr<IImage>()}}) {
        SCOPED_TRACE(flags);
        const CPtr<Image::ISkewAngles> result = Services()->FindSkewAngles(page, second, flags);
        EXPECT_EQ(result->GetAttributes(), int32_t(flags & 0x3F));
        EXPECT_NEAR(result->GetSkewAngle().ToDouble(), 1.5, 0.05);
        Vtrl::CArray<Vtrl::rational> angles;
        result->GetSkewAngles(angles);
        ASSERT_GE(angles.GetSize(), 1);
        // The record holds the core's doubles as fractions of 1e-8.
        Vtrl::CArray<double> core;
        const double main = Image::FindSkewAnglesCore(page, second, flags, core);
        EXPECT_EQ(result->GetSkewAngle(), Vtrl::rational(main, 1e-8));
        ASSERT_EQ(angles.GetSize(), core.GetSize());
        for (int i = 0; i < core.GetSize(); ++i) {
            EXPECT_EQ(angles[i], Vtrl::rational(core[i], 1e-8));
        }
    }
    // Nothing asked for, or a blank page: no angle.
    for (const auto& [image, flags] :
         {std::pair{page, 0u}, std::pair{Services()->CreateBlankGrayImage(600, 600, 150, 0), 0x30u}}) {
        const CPtr<Image::ISkewAngles> none = Services()->FindSkewAngles(image, nullptr, flags);
        Vtrl::CArray<Vtrl::rational> angles;
        none->GetSkewAngles(angles);
        EXPECT_EQ(angles.GetSize(), 0);
        EXPECT_TRUE(none->GetSkewAngle().IsZero());
    }
    // The squares and separators need a black-and-white image beside a gray page.
    EXPECT_THROW(Services()->FindSkewAngles(page, nullptr, 0x01), Vtrl::CInternalError);
}

TEST(DetectBarcodeOrientation, TheDetectorAnswers)
{
    const CPtr<IImage> vertical =
        GrayImage(60, 40, 200, [](int32_t x, int32_t) { return uint8_t(x / 4 % 2 ? 0 : 255); });
    const CPtr<IImage> horizontal =
        GrayImage(60, 40, 200, [](int32_t, int32_t y) { return uint8_t(y / 4 % 2 ? 0 : 255); });
    EXPECT_EQ(Services()->DetectBarcodeOrientation(vertical), 1);
    EXPECT_EQ(Services()->DetectBarcodeOrientation(horizontal), 2);
    EXPECT_EQ(Services()->DetectBarcodeOrientation(Services()->CreateBlankGrayImage(60, 40, 200, 9)), 0);
    EXPECT_THROW(Services()->DetectBarcodeOrientation(Services()->CreateBlankGrayImage(241, 4, 200, 9)),
                 Vtrl::CInternalError);
}

} // namespace
