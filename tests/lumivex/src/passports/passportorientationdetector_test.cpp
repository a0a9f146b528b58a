// The passport orientation detector: the prepared image's scale, the probe zone turned by hand for
// the four readings, the black coverage against a dense count over the zone's region, and drawn
// spreads with print in one page's zone, for both fold directions.
#include "passports/passportorientationdetector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "Image/imageinfo.h"
#include "Vtrl/module.h"
#include "bwimagetesting.h"
#include "edges/sheethypotheses.h"
#include "graytesting.h"
#include "imagemodel/region/regionimpl.h"
#include "internalerror.h"
#include "passports/passporthypotheses.h"
#include "services.h"

namespace {

using Image::CPassportOrientationDetector;
using Image::IPassportHypotesis;
using Image::ISheetHypotesis;
using Image::TProbeZoneCorners;
using Vtrl::CPoint;
using Vtrl::CPtr;
using Vtrl::CRect;
using Vtrl::CSize;

class PassportOrientationDetector : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestSupport::LoadModules({TRANSFORMER_MODULE}); }
};

// An axis-parallel page: corners top-left, top-right, bottom-left, bottom-right.
CPtr<ISheetHypotesis> MakeDetectorPage(const CRect& rect)
{
    const CPtr<ISheetHypotesis> page(new Image::CSheetHypotesis());
    page->SetTopLeftCorner({rect.left, rect.top});
    page->SetTopRightCorner({rect.right, rect.top});
    page->SetBottomLeftCorner({rect.left, rect.bottom});
    page->SetBottomRightCorner({rect.right, rect.bottom});
    return page;
}

CPtr<IPassportHypotesis> MakeDetectorSpread(int32_t fold, const CRect& first, const CRect& second)
{
    const CPtr<IPassportHypotesis> spread(new Image::CPassportHypotesis());
    spread->SetFoldDirection(fold);
    spread->SetFirstPage(MakeDetectorPage(first));
    spread->SetSecondPage(MakeDetectorPage(second));
    return spread;
}

TEST_F(PassportOrientationDetector, ThePreparedImageHasAboutTheRootSquaredPixels)
{
    const CPassportOrientationDetector detector;
    const struct {
        CSize Given;
        CSize Prepared;
        CPoint Corner;
    } cases[] = {
        {{1000, 1000}, {500, 500}, {500, 500}}, // halved
        {{250, 250}, {500, 500}, {500, 500}},   // doubled
        {{577, 433}, {577, 433}, {577, 433}},   // the working image: unchanged but for rounding
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Given.cx << " x " << c.Given.cy);
        const CPtr<Image::IImage> image =
            GrayTesting::MakeGrayImage(GrayTesting::CDenseGray(c.Given.cx, c.Given.cy, 30), 300);
        const CPtr<Image::ICompoundCoordinatesConverter> converter =
            Vtrl::CreateObject<Image::ICompoundCoordinatesConverter>(u"Image.CompoundCoordinatesConverter");
        const CPtr<Image::IImage> prepared = detector.PrepareImage(image, converter);
        EXPECT_EQ(prepared->GetColorType(), Image::ICT_RLE);
        EXPECT_EQ(TestSupport::SizeOf(*prepared), c.Prepared);
        EXPECT_EQ(converter->GetSourceSize(), c.Given);
        EXPECT_EQ(converter->GetTargetSize(), c.Prepared);
        CPoint corner(c.Given.cx, c.Given.cy);
        converter->ConvertPoint(corner, false);
        EXPECT_NEAR(corner.x, c.Corner.x, 1);
        EXPECT_NEAR(corner.y, c.Corner.y, 1);
    }
}

TEST_F(PassportOrientationDetector, TheProbeZoneTurnsWithTheReading)
{
    // A straightened page of 300 x 200. Upright 300 x 200 (no quarter turn): the zone is
    // (round 19.14, round 45.34, round 85.83, round 124.66) = (19, 45, 86, 125). Upright 200 x 300:
    // (round 12.76, round 68.01, round 57.22, round 186.99) = (13, 68, 57, 187). Turned back by hand:
    // 180 degrees takes x to 300 - x and y to 200 - y, 0 changes nothing, 270 (the upright pixel
    // (X, Y) is the page's (299 - Y, X)) and 90 (the page's (Y, 199 - X)) exchange the axes.
    const CPassportOrientationDetector detector;
    const struct {
        bool QuarterTurned;
        bool FirstPage;
        CRect Expected;
    } cases[] = {
        {false, true, {300 - 86, 200 - 125, 300 - 19, 200 - 45}},
        {false, false, {19, 45, 86, 125}},
        {true, true, {300 - 187, 13, 300 - 68, 57}},
        {true, false, {68, 200 - 57, 187, 200 - 13}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "quarter turned " << c.QuarterTurned << ", first page " << c.FirstPage);
        EXPECT_EQ(detector.GetProbeZoneRect(CSize(300, 200), c.QuarterTurned, c.FirstPage), c.Expected);
    }
}

// The dense count the coverage must equal: every pixel of the image tested against the region of
// the zone's polygon.
double DenseCoverage(const BWTesting::CDensePage& page, const TProbeZoneCorners& zone)
{
    Image::CRegionImpl region;
    const CPoint polygon[4] = {zone[0], zone[1], zone[3], zone[2]};
    region.SetPolygon(polygon, 4);
    region.IntersectRect(CRect(0, 0, page.width, page.height));
    int64_t area = 0;
    int64_t black = 0;
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            if (region.PtInRegion(CPoint(x, y))) {
                ++area;
                black += page.At(x, y);
            }
        }
    }
    return area == 0 ? 0.0 : static_cast<double>(black) / static_cast<double>(area);
}

// A convex quadrangle of random points, as top-left, top-right, bottom-left, bottom-right: the
// hull of four points when all four are on it.
bool RandomDetectorQuadrangle(std::mt19937& random, int reach, TProbeZoneCorners& zone)
{
    std::uniform_int_distribution<int> coordinate(-reach / 3, reach);
    std::array<CPoint, 4> points;
    for (CPoint& p : points) {
        p = CPoint(coordinate(random), coordinate(random));
    }
    // Order around the centroid; convex when every turn has the same sign.
    double cx = 0;
    double cy = 0;
    for (const CPoint& p : points) {
        cx += p.x / 4.0;
        cy += p.y / 4.0;
    }
    std::sort(points.begin(), points.end(),
              [&](CPoint a, CPoint b) { return std::atan2(a.y - cy, a.x - cx) < std::atan2(b.y - cy, b.x - cx); });
    for (int k = 0; k < 4; ++k) {
        const CPoint o = points[k];
        const CPoint a = points[(k + 1) % 4];
        const CPoint b = points[(k + 2) % 4];
        if (int64_t{a.x - o.x} * (b.y - o.y) - int64_t{a.y - o.y} * (b.x - o.x) <= 0) {
            return false;
        }
    }
    // The cycle p0 p1 p2 p3 is the polygon top-left, top-right, bottom-right, bottom-left.
    zone = {points[0], points[1], points[3], points[2]};
    return true;
}

TEST_F(PassportOrientationDetector, CoverageMatchesADenseCountOverTheZonesRegion)
{
    std::mt19937 random(99);
    int tested = 0;
    for (int round = 0; tested < 120; ++round) {
        const int width = 20 + round % 37;
        const int height = 15 + round % 23;
        const BWTesting::CDensePage page = BWTesting::RandomPage(random, width, height, 2.0);
        TProbeZoneCorners zone;
        if (!RandomDetectorQuadrangle(random, round % 3 == 0 ? 4 * width : width + 10, zone)) {
            continue;
        }
        SCOPED_TRACE(testing::Message() << "round " << round << ": " << zone[0].x << "," << zone[0].y << " "
                                        << zone[1].x << "," << zone[1].y << " " << zone[2].x << "," << zone[2].y << " "
                                        << zone[3].x << "," << zone[3].y);
        const double coverage = CPassportOrientationDetector::ComputeBlackCoverage(BWTesting::MakeImage(page), zone);
        EXPECT_DOUBLE_EQ(coverage, DenseCoverage(page, zone));
        ++tested;
    }
}

TEST_F(PassportOrientationDetector, CoverageOfZonesOutsideBlackOrFarAway)
{
    BWTesting::CDensePage page(60, 40);
    page.Fill(10, 10, 30, 30);
    const CPtr<Image::IImage> image = BWTesting::MakeImage(page);
    const struct {
        const char* What;
        TProbeZoneCorners Zone;
        double Expected;
    } cases[] = {
        {"wholly outside", {{{70, 0}, {90, 0}, {70, 20}, {90, 20}}}, 0.0},
        {"wholly above", {{{0, -30}, {50, -30}, {0, -1}, {50, -1}}}, 0.0},
        {"fully black", {{{12, 12}, {27, 12}, {12, 27}, {27, 27}}}, 1.0},
        {"white", {{{35, 5}, {55, 5}, {35, 35}, {55, 35}}}, 0.0},
        // The page's square takes 20 x 20 of the 60 x 40 image the zone clips to.
        {"reaching to the int32 limits",
         {{{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MIN}, {INT32_MIN, INT32_MAX}, {INT32_MAX, INT32_MAX}}},
         400.0 / 2400.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_DOUBLE_EQ(CPassportOrientationDetector::ComputeBlackCoverage(image, c.Zone), c.Expected);
    }
    const CPtr<Image::IImage> gray = GrayTesting::MakeGrayImage(GrayTesting::CDenseGray(8, 8, 0), 300);
    EXPECT_TRUE(TestSupport::RaisesInternalError(
        [&] { CPassportOrientationDetector::ComputeBlackCoverage(gray, cases[2].Zone); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError(
        [&] { CPassportOrientationDetector::ComputeBlackCoverage(nullptr, cases[2].Zone); }));
}

// A drawn spread: a light textured desk, two white pages and, in one page, rows of dark print
// filling the fractions (x0, y0)-(x1, y1) of the page's width and height.
struct CDetectorPrint {
    int Page; // 0 none, 1 first, 2 second
    double X0, Y0, X1, Y1;
};

CPtr<Image::IImage> DrawDetectorSpread(int width, int height, const CRect pages[2], const CDetectorPrint& print)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> grain(-12, 12);
    GrayTesting::CDenseGray gray(width, height, [&](int, int) { return 110 + grain(random); });
    for (int p = 0; p < 2; ++p) {
        const CRect& page = pages[p];
        for (int y = page.top; y < page.bottom; ++y) {
            for (int x = page.left; x < page.right; ++x) {
                gray.At(x, y) = 20;
            }
        }
    }
    if (print.Page != 0) {
        const CRect& page = pages[print.Page - 1];
        const int x0 = page.left + static_cast<int>(print.X0 * page.Width());
        const int x1 = page.left + static_cast<int>(print.X1 * page.Width());
        const int y0 = page.top + static_cast<int>(print.Y0 * page.Height());
        const int y1 = page.top + static_cast<int>(print.Y1 * page.Height());
        // Lines of words: 3 rows of ink in every 7, broken into words.
        for (int y = y0; y < y1; ++y) {
            if ((y - y0) % 7 >= 3) {
                continue;
            }
            for (int x = x0; x < x1; ++x) {
                if ((x - x0) % 23 < 18) {
                    gray.At(x, y) = 230;
                }
            }
        }
    }
    return GrayTesting::MakeGrayImage(gray, 150);
}

TEST_F(PassportOrientationDetector, PrintInOnePagesZoneDecides)
{
    // The zones in fractions of the page, inset a little, as the readings place them: for a
    // vertical fold page 1 is read turned by 270 degrees, page 2 by 90; for a horizontal fold page 1
    // by 180 degrees and page 2 unturned.
    const CDetectorPrint vertical1{1, 0.40, 0.09, 0.75, 0.26};
    const CDetectorPrint vertical2{2, 0.25, 0.74, 0.60, 0.91};
    const CDetectorPrint horizontal1{1, 0.74, 0.40, 0.91, 0.75};
    const CDetectorPrint horizontal2{2, 0.09, 0.25, 0.26, 0.60};
    // Side by side, portrait pages of aspect 1.41; the transposed fixture stacks landscape ones.
    const CRect sideBySide[2] = {{30, 40, 210, 294}, {220, 40, 400, 294}};
    const CRect stacked[2] = {{40, 30, 294, 210}, {40, 220, 294, 400}};
    const struct {
        const char* What;
        int Fold;
        const CRect* Pages;
        CDetectorPrint Print;
        bool Expected;
    } cases[] = {
        {"vertical fold, print in page 1's zone", 1, sideBySide, vertical1, true},
        {"vertical fold, print in page 2's zone", 1, sideBySide, vertical2, false},
        {"vertical fold, blank pages", 1, sideBySide, {0, 0, 0, 0, 0}, false},
        {"horizontal fold, print in page 1's zone", 0, stacked, horizontal1, true},
        {"horizontal fold, print in page 2's zone", 0, stacked, horizontal2, false},
        {"horizontal fold, blank pages", 0, stacked, {0, 0, 0, 0, 0}, false},
        // Print where the other fold direction would look: not in either zone.
        {"vertical fold, print in a horizontal fold's page 1 zone", 1, sideBySide, horizontal1, false},
    };
    const CPassportOrientationDetector detector;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const int width = c.Fold == 1 ? 430 : 334;
        const int height = c.Fold == 1 ? 334 : 430;
        const CPtr<Image::IImage> image = DrawDetectorSpread(width, height, c.Pages, c.Print);
        EXPECT_EQ(detector.Detect(image, MakeDetectorSpread(c.Fold, c.Pages[0], c.Pages[1])), c.Expected);
    }
}

TEST_F(PassportOrientationDetector, ProgrammingErrors)
{
    const CPassportOrientationDetector detector;
    const CPtr<Image::IImage> image = GrayTesting::MakeGrayImage(GrayTesting::CDenseGray(40, 40, 0), 300);
    const CPtr<IPassportHypotesis> spread = MakeDetectorSpread(1, {2, 2, 18, 38}, {20, 2, 38, 38});
    const CPtr<IPassportHypotesis> pageless = MakeDetectorSpread(1, {2, 2, 18, 38}, {20, 2, 38, 38});
    pageless->SetFirstPage(nullptr);
    const char* unit = "passportorientationdetector.cpp";
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(unit, [&] { detector.Detect(nullptr, spread); }));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(unit, [&] { detector.Detect(image, nullptr); }));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(unit, [&] { detector.Detect(image, pageless); }));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(unit, [&] { detector.PrepareImage(image, nullptr); }));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(unit, [] { CPassportOrientationDetector({500, 0.5}); }));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(unit, [] { CPassportOrientationDetector({0, 1.41}); }));
    // The settings the finder gives are the defaults; 0 lets the straightening estimate the ratio.
    EXPECT_EQ(detector.GetSettings().PixelCountRoot, 500);
    EXPECT_EQ(detector.GetSettings().AspectRatio, 1.41);
    const CPassportOrientationDetector estimated({500, 0.0});
    EXPECT_FALSE(estimated.Detect(image, spread));
}

} // namespace
