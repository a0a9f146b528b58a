// The image services' doors to the analysers: the background colour of an image (the clusters
// finder faked on gray and colour), the skew search and the barcode orientation over faked entries,
// and the neighbour-entry table itself.
#include <gtest/gtest.h>

#include <type_traits>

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
#include "Vtrl/errors.h"
#include "Vtrl/module.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "modulesstarted.h"
#include "services.h"
#include "services/doors.h"
#include "services/imageservices.h"

namespace {

using Image::CColorDescription;
using Image::CGrayHistogram;
using Image::CHistogramCluster;
using Image::CScopedDoorFake;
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

// A clusters finder for tests: one cluster per run of non-empty bins; the histogram it was given
// is kept.
class CFakeClusters {
public:
    CFakeClusters()
        : m_entry(Image::SimpleHistogramClustersFinderEntry,
                  [this](const CGrayHistogram& histogram, std::vector<CHistogramCluster>& out) {
                      Seen.push_back(histogram);
                      out.clear();
                      bool inside = false;
                      for (int bin = 0; bin < 256; ++bin) {
                          if (histogram[bin] == 0) {
                              inside = false;
                              continue;
                          }
                          if (!inside) {
                              out.push_back({});
                              inside = true;
                          }
                          out.back().PixelCount += histogram[bin];
                          out.back().WeightedBinSum += histogram[bin] * bin;
                      }
                  })
    {
    }
    std::vector<CGrayHistogram> Seen;

private:
    CScopedDoorFake<void(const CGrayHistogram&, std::vector<CHistogramCluster>&)> m_entry;
};

CGrayHistogram HistogramOfRows(const std::vector<std::pair<int32_t, int32_t>>& bands, int32_t width,
                               const std::function<uint8_t(int32_t, int32_t)>& value)
{
    CGrayHistogram histogram{};
    for (const auto& [begin, end] : bands) {
        for (int32_t y = begin; y < end; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                ++histogram[value(x, y)];
            }
        }
    }
    return histogram;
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
    const auto value = [](int32_t x, int32_t y) { return static_cast<uint8_t>((y * 7 + x) % 256); };
    const CPtr<IImage> image = GrayImage(3, 3300, 300, value);
    CFakeClusters clusters;
    Services()->GetImageBackgroundColor(image, 0, nullptr);
    ASSERT_EQ(clusters.Seen.size(), 1u);
    // 300 dpi: M = 900 rows, 81 per band, a band every (3300 - 81) / 10 = 321 rows, the last
    // reaching row 3300.
    std::vector<std::pair<int32_t, int32_t>> bands;
    for (int32_t k = 0; k < 10; ++k) {
        bands.emplace_back(k * 321, k * 321 + 81);
    }
    bands.emplace_back(3210, 3300);
    EXPECT_EQ(clusters.Seen[0], HistogramOfRows(bands, 3, value));
}

TEST(ImageBackgroundColor, ShortPagesOtherModesAndHugeResolutionsSampleEveryRow)
{
    const auto value = [](int32_t x, int32_t y) { return static_cast<uint8_t>((y * 5 + x * 3) % 256); };
    struct CCase {
        const char* Name;
        int32_t Height, Dpi, Mode;
    };
    const CCase cases[] = {
        {"900 rows at 300 dpi", 900, 300, 0},
        {"tall, other mode", 3300, 300, 1},
        {"no resolution: 300 rows", 300, 0, 0},
        {"a resolution from a file that 3 x would wrap", 3300, INT32_MAX, 0},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const CPtr<IImage> image = GrayImage(2, c.Height, c.Dpi, value);
        CFakeClusters clusters;
        Services()->GetImageBackgroundColor(image, c.Mode, nullptr);
        ASSERT_EQ(clusters.Seen.size(), 1u);
        EXPECT_EQ(clusters.Seen[0], HistogramOfRows({{0, c.Height}}, 2, value));
    }
    // No resolution and more than 3000 rows: M = height / 10 decides.
    const CPtr<IImage> image = GrayImage(1, 4400, 0, value);
    CFakeClusters clusters;
    Services()->GetImageBackgroundColor(image, 0, nullptr);
    std::vector<std::pair<int32_t, int32_t>> bands;
    for (int32_t k = 0; k < 10; ++k) {
        bands.emplace_back(k * 436, k * 436 + 40);
    }
    bands.emplace_back(4360, 4400);
    EXPECT_EQ(clusters.Seen[0], HistogramOfRows(bands, 1, value));
}

TEST(ImageBackgroundColor, TheLargestClusterGivesTheRecord)
{
    // 7 of 10 columns at darkness 30, 3 at 200.
    const CPtr<IImage> image = GrayImage(10, 20, 300, [](int32_t x, int32_t) { return uint8_t(x < 7 ? 30 : 200); });
    CFakeClusters clusters;
    EXPECT_EQ(Services()->GetImageBackgroundColor(image, 0, nullptr),
              (CColorDescription{225, 225, 225, 30, 1, 225 * 0x010101}));
    // Only the region's pixels count, and it is cut to the image first.
    EXPECT_EQ(Services()->GetImageBackgroundColor(image, 0, Rect(7, -5, 100, 3)),
              (CColorDescription{55, 55, 55, 200, 0, 55 * 0x010101}));
    ASSERT_EQ(clusters.Seen.size(), 2u);
    EXPECT_EQ(clusters.Seen[1][200], 3 * 3);
    // A colour page goes through its darkness.
    EXPECT_EQ(
        Services()->GetImageBackgroundColor(Services()->CreateBlankRGBImage(4, 4, 300, {255, 255, 255}), 0, nullptr),
        (CColorDescription{255, 255, 255, 0, 1, 0x00FFFFFF}));
}

TEST(ImageBackgroundColor, NoClusterAndMissingFinderAreInternalErrors)
{
    const CPtr<IImage> image = GrayImage(4, 4, 300, [](int32_t, int32_t) { return uint8_t(9); });
    try {
        Services()->GetImageBackgroundColor(image, 0, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const Vtrl::CInternalError& error) {
        EXPECT_EQ(error.GetCondition(), Vtrl::CUnicodeString(u"not available yet"));
        EXPECT_EQ(error.GetFunction(), Vtrl::CUnicodeString(u"CSimpleHistogramClustersFinder"));
    }
    CScopedDoorFake<void(const CGrayHistogram&, std::vector<CHistogramCluster>&)> none(
        Image::SimpleHistogramClustersFinderEntry, [](const CGrayHistogram&, std::vector<CHistogramCluster>&) {});
    EXPECT_THROW(Services()->GetImageBackgroundColor(image, 0, nullptr), Vtrl::CInternalError);
    EXPECT_THROW(Services()->GetImageBackgroundColor(nullptr, 0, nullptr), Vtrl::CInternalError);
}

// ================================================================================================
// Skew and barcode orientation
// ================================================================================================

using TSkewCore = double(const CPtr<IImage>&, const CPtr<IImage>&, uint32_t, Vtrl::CArray<double>&);

TEST(FindSkewAngles, TheCoreAnswerBecomesTheRecord)
{
    const CPtr<IImage> image = Services()->CreateBlankGrayImage(8, 8, 300, 0);
    uint32_t flagsSeen = 0;
    CScopedDoorFake<TSkewCore> core(
        Image::FindSkewAnglesCoreEntry,
        [&](const CPtr<IImage>& first, const CPtr<IImage>& second, uint32_t flags, Vtrl::CArray<double>& angles) {
            EXPECT_EQ(first.Get(), image.Get());
            EXPECT_TRUE(second.IsNull());
            flagsSeen = flags;
            angles.Add(0.5);
            angles.Add(-1.25);
            return 0.5;
        });
    const CPtr<Image::ISkewAngles> result = Services()->FindSkewAngles(image, nullptr, 0xFF);
    EXPECT_EQ(flagsSeen, 0xFFu);
    EXPECT_EQ(result->GetAttributes(), 0x3F);
    EXPECT_EQ(result->GetSkewAngle(), Vtrl::rational(1, 2));
    Vtrl::CArray<Vtrl::rational> angles;
    result->GetSkewAngles(angles);
    ASSERT_EQ(angles.GetSize(), 2);
    EXPECT_EQ(angles[0], Vtrl::rational(1, 2));
    EXPECT_EQ(angles[1], Vtrl::rational(-5, 4));
}

TEST(FindSkewAngles, OneAngleOtherThanTheMainIsAnInternalError)
{
    CScopedDoorFake<TSkewCore> core(Image::FindSkewAnglesCoreEntry, [](const CPtr<IImage>&, const CPtr<IImage>&,
                                                                       uint32_t, Vtrl::CArray<double>& angles) {
        angles.Add(0.25);
        return 0.5;
    });
    EXPECT_THROW(Services()->FindSkewAngles(Services()->CreateBlankGrayImage(8, 8, 300, 0), nullptr, 1),
                 Vtrl::CInternalError);
}

TEST(NeighbourEntries, MissingEntriesSayNotAvailableYetAndScopedFakesAreUndone)
{
    const CPtr<IImage> gray = Services()->CreateBlankGrayImage(8, 8, 300, 0);
    const auto functionOfError = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const Vtrl::CInternalError& error) {
            EXPECT_EQ(error.GetCondition(), Vtrl::CUnicodeString(u"not available yet"));
            return error.GetFunction().ToUtf8();
        }
        return std::string("no error");
    };
    const auto barcode = [&] { Services()->DetectBarcodeOrientation(gray); };
    EXPECT_EQ(functionOfError(barcode), "CBarcodeOrientationDetector");
    EXPECT_EQ(functionOfError([&] { Services()->FindSkewAngles(gray, nullptr, 1); }), "FindSkewAnglesCore");
    {
        CScopedDoorFake<int32_t(const CPtr<IImage>&)> outer(Image::BarcodeOrientationDetectorEntry,
                                                            [](const CPtr<IImage>&) { return 1; });
        EXPECT_EQ(Services()->DetectBarcodeOrientation(gray), 1);
        {
            CScopedDoorFake<int32_t(const CPtr<IImage>&)> inner(Image::BarcodeOrientationDetectorEntry,
                                                                [](const CPtr<IImage>&) { return 2; });
            EXPECT_EQ(Services()->DetectBarcodeOrientation(gray), 2);
        }
        EXPECT_EQ(Services()->DetectBarcodeOrientation(gray), 1);
    }
    EXPECT_EQ(functionOfError(barcode), "CBarcodeOrientationDetector");
    // A fake of another signature does not compile.
    using TDetector = int32_t(const CPtr<IImage>&);
    static_assert(!std::is_constructible_v<CScopedDoorFake<TDetector>, decltype(Image::BarcodeOrientationDetectorEntry),
                                           std::function<int64_t(int)>>);
    static_assert(
        !std::is_constructible_v<CScopedDoorFake<int64_t(int)>, decltype(Image::BarcodeOrientationDetectorEntry),
                                 std::function<int64_t(int)>>);
}

} // namespace
