// The line finder on rendered edges: ends on the true line at angles in both directions, the
// direction and slope tests, flat images, regions, the seed limit, consumed seeds, replacement of
// covered lines and GetLine.
#include "lines/linefindernew.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Vtrl/module.h"
#include "imagemodel/region/regionimpl.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "internalerror.h"
#include "lines/segmentslinesurroundingcreator.h"

namespace {

using Image::CImageCurvePoint;
using Image::CLineFinderNew;
using Image::IImageCurve;
using TestSupport::RaisesInternalError;
using Vtrl::CPoint;
using Vtrl::CPtr;

class LineFinderTest : public testing::Test {
protected:
    // Runs once before the first test of this fixture, so the modules are ready before any image
    // or finder is made.
    static void SetUpTestSuite() { Vtrl::InitializeModules(); }
};

// A gray page (darkness) split by the line through `through` at `angleDegrees` (clockwise from the
// x axis, y downwards): 40 on one side, 200 on the other, anti-aliased over a pixel or blurred,
// with noise of the given amplitude.
struct CEdgePage {
    std::vector<uint8_t> pixels;
    CPtr<Image::IImage> image;
    // The unit normal (nx, ny) and the offset c describe the line as nx * x + ny * y + c = 0. For
    // angle 0 through (120, 100) they are 0, 1 and -100, so a point at y = 130 has distance 30.
    double nx = 0;
    double ny = 0;
    double c = 0;

    CEdgePage(int32_t width, int32_t height, double angleDegrees, double throughX, double throughY, int noise = 0,
              bool ramp = false)
    {
        const double a = angleDegrees * M_PI / 180;
        nx = -std::sin(a);
        ny = std::cos(a);
        c = -(nx * throughX + ny * throughY);
        // The fixed seed makes the noise, and with it the lines found, the same on each run.
        std::mt19937 random(5);
        pixels.resize(static_cast<size_t>(width) * height);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                // The distance is taken at the centre of the pixel, which is why the tests also
                // add 0.5 to the ends they measure.
                const double d = Distance(x + 0.5, y + 0.5);
                // A sharp step spread over one pixel, or a step blurred by a Gaussian of sigma 2.
                const double share =
                    ramp ? 0.5 * (1 + std::erf(d / (2.0 * std::sqrt(2.0)))) : std::clamp(d + 0.5, 0.0, 1.0);
                // A sharp edge gives 40 at distance -0.5, 120 at 0 and 200 at 0.5. Noise 6 adds
                // random() % 13 - 6, so -6 to 6; the remainder is cast to int before the
                // subtraction, as the generator's unsigned type would wrap below zero.
                const int value = static_cast<int>(std::lround(40 + 160 * share)) +
                                  (noise > 0 ? static_cast<int>(random() % (2 * noise + 1)) - noise : 0);
                // The clamp has to come before the cast, which would otherwise wrap values outside
                // 0 to 255 round to the other end.
                pixels[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(std::clamp(value, 0, 255));
            }
        }
        image = new Image::CMemoryGrayImage(width, height, pixels.data());
    }
    // Signed distance of (x, y) from the line.
    double Distance(double x, double y) const { return nx * x + ny * y + c; }
};

Vtrl::CObjectArray<IImageCurve> FindLines(CLineFinderNew& finder, const CPtr<Image::IImage>& image, int32_t direction,
                                          const CPtr<Image::IRegion>& region = nullptr)
{
    // Find only prepares the search, and the lines are made by GetLines. That call uses up seeds,
    // so each use of this helper starts again with a new Find.
    finder.Find(image, direction, region);
    Vtrl::CObjectArray<IImageCurve> lines;
    finder.GetLines(lines);
    return lines;
}

CPtr<IImageCurve> Longest(const Vtrl::CObjectArray<IImageCurve>& lines)
{
    // Stays null when there are no lines, so callers check the count first. Among lines with equal
    // point counts the first one wins.
    CPtr<IImageCurve> best;
    for (int32_t i = 0; i < lines.GetSize(); ++i) {
        if (best.IsNull() || lines[i]->GetPointsCount() > best->GetPointsCount()) {
            best = lines[i];
        }
    }
    return best;
}

TEST_F(LineFinderTest, EndsLieOnTheTrueLineAtEveryAngleInBothDirections)
{
    struct CCase {
        double angle;
        int32_t direction;
        int noise;
        bool ramp;
    };
    // Flat lines are searched with direction 1 and steep ones with 0, while the last case uses 2,
    // which admits both. The angles 44 and -44 come close to the diagonal, where neither strict
    // test would hold.
    const CCase cases[] = {{0.5, 1, 0, false}, {10, 1, 0, false},   {30, 1, 6, false},
                           {44, 1, 0, true},   {90.5, 0, 0, false}, {100, 0, 6, true},
                           {120, 0, 0, false}, {-44, 1, 0, false},  {20, 2, 4, false}};
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.angle);
        const CEdgePage page(240, 200, c.angle, 120, 100, c.noise, c.ramp);
        CLineFinderNew finder;
        const Vtrl::CObjectArray<IImageCurve> lines = FindLines(finder, page.image, c.direction);
        // Stops the case here, since Longest would return null for an empty list and its result is
        // used without a check.
        ASSERT_GT(lines.GetSize(), 0);
        // The direction rule holds for each line returned, not only for the longest one that is
        // measured afterwards.
        for (int32_t i = 0; i < lines.GetSize(); ++i) {
            CPoint a;
            CPoint b;
            lines[i]->GetEnds(a, b);
            const int32_t dx = std::abs(a.x - b.x);
            const int32_t dy = std::abs(a.y - b.y);
            if (c.direction == 0) {
                EXPECT_LT(dx, dy);
            }
            if (c.direction == 1) {
                EXPECT_LT(dy, dx);
            }
        }
        CPoint a;
        CPoint b;
        const CPtr<IImageCurve> longest = Longest(lines);
        longest->GetEnds(a, b);
        // Ends within 1.5 pixels of the line. A blurred edge spreads its strength over neighbouring
        // rays, whose directions step by about 2.6 degrees at the segment length of 22: the chained
        // segments then drift by up to about a degree from the edge's angle.
        const double tolerance = c.ramp ? 2.5 : 1.5;
        EXPECT_LE(std::fabs(page.Distance(a.x + 0.5, a.y + 0.5)), tolerance);
        EXPECT_LE(std::fabs(page.Distance(b.x + 0.5, b.y + 0.5)), tolerance);
        // Without a minimum length, a short piece that happens to lie on the edge would satisfy
        // the two distance checks.
        EXPECT_GT(std::hypot(a.x - b.x, a.y - b.y), 100);
    }
}

TEST_F(LineFinderTest, DiagonalsAndFlatPagesGiveNothing)
{
    const CEdgePage diagonal(200, 200, 45, 100, 100);
    CLineFinderNew finder;
    const Vtrl::CObjectArray<IImageCurve> lines = FindLines(finder, diagonal.image, 2);
    for (int32_t i = 0; i < lines.GetSize(); ++i) {
        CPoint a;
        CPoint b;
        lines[i]->GetEnds(a, b);
        // Lines may still be found on this page. The rule is only that the ends of none of them
        // have equal extents in x and y, as such a line is neither steep nor flat.
        EXPECT_NE(std::abs(a.x - b.x), std::abs(a.y - b.y));
    }
    std::vector<uint8_t> flat(100 * 80, 90);
    const CPtr<Image::IImage> image(new Image::CMemoryGrayImage(100, 80, flat.data()));
    CLineFinderNew flatFinder;
    EXPECT_EQ(FindLines(flatFinder, image, 2).GetSize(), 0);
    // A uniform page has no gradient, so the search already ends without seeds and not merely with
    // lines that were rejected later.
    EXPECT_EQ(flatFinder.GetSeeds().GetSize(), 0);
}

TEST_F(LineFinderTest, ExcludedAndLimitedRegionsAndConsumedSeeds)
{
    const CEdgePage page(200, 160, 5, 100, 80);
    const CPtr<Image::IRegion> band(new Image::CRegionImpl());
    // The edge falls by about 17.5 rows over the page, from roughly row 71 to row 89, so this band
    // covers all of it.
    band->SetRect(Vtrl::CRect(0, 60, 200, 100));
    {
        CLineFinderNew finder;
        finder.Find(page.image, 1, nullptr);
        // The region is set between Find and GetLines and still takes effect, because lines are
        // traced only in GetLines. After that call it would come too late for the lines already
        // returned.
        finder.ExcludeRegion(band);
        Vtrl::CObjectArray<IImageCurve> lines;
        finder.GetLines(lines);
        EXPECT_EQ(lines.GetSize(), 0);
    }
    {
        const CPtr<Image::IRegion> left(new Image::CRegionImpl());
        left->SetRect(Vtrl::CRect(0, 0, 80, 160));
        CLineFinderNew finder;
        finder.Find(page.image, 1, nullptr);
        finder.LimitToRegion(left);
        Vtrl::CObjectArray<IImageCurve> lines;
        finder.GetLines(lines);
        ASSERT_GT(lines.GetSize(), 0);
        for (int32_t i = 0; i < lines.GetSize(); ++i) {
            for (const CImageCurvePoint& p : lines[i]->GetPoints()) {
                // The region ends before column 80, and the check leaves one pixel of tolerance,
                // so a point at X = 80 still passes.
                EXPECT_LT(p.X, 80 + 1);
            }
        }
    }
    CLineFinderNew finder;
    const int32_t first = FindLines(finder, page.image, 1).GetSize();
    Vtrl::CObjectArray<IImageCurve> again;
    // No new Find in between: the second call works with the seeds the first one left, so it must
    // return fewer lines.
    finder.GetLines(again);
    EXPECT_GT(first, 0);
    EXPECT_LT(again.GetSize(), first);
    CLineFinderNew unused;
    Vtrl::CObjectArray<IImageCurve> none;
    // Both calls need a search that was started with Find, and a finder that never had one raises
    // an error.
    EXPECT_TRUE(RaisesInternalError([&] { unused.GetLines(none); }));
    EXPECT_TRUE(RaisesInternalError([&] { unused.ExcludeRegion(band); }));
}

TEST_F(LineFinderTest, AtMost5000SeedsAreGrown)
{
    // Noise: a local maximum nearly everywhere, no line.
    std::mt19937 random(3);
    std::vector<uint8_t> noise(300 * 300);
    for (uint8_t& v : noise) {
        v = static_cast<uint8_t>(random() % 256);
    }
    const CPtr<Image::IImage> image(new Image::CMemoryGrayImage(300, 300, noise.data()));
    CLineFinderNew finder;
    // The returned lines do not matter, but GetLines inside the helper has to run, since seeds are
    // tried only there.
    FindLines(finder, image, 2);
    int32_t flagged = 0;
    for (int32_t i = 0; i < finder.GetSeeds().GetSize(); ++i) {
        flagged += finder.IsSeedFlagged(i) ? 1 : 0;
    }
    // There must be more seeds than the limit; otherwise the exact count checked next would not
    // show that the limit stopped the search.
    EXPECT_GT(finder.GetSeeds().GetSize(), CLineFinderNew::MaxTriedSeeds);
    EXPECT_EQ(finder.GetTriedSeedCount(), CLineFinderNew::MaxTriedSeeds);
    EXPECT_GT(flagged, 0);
}

TEST_F(LineFinderTest, ALaterLineReplacesTheEarlierLinesItCovers)
{
    auto line = [](std::vector<std::pair<CPoint, CPoint>> segments, int32_t coverWidth) {
        auto made = std::make_unique<Image::CSegmentsLine>();
        // Each pair of points becomes a segment of just its two ends, so the nodes that a cover
        // has to contain are known exactly.
        for (const auto& [a, b] : segments) {
            auto segment = std::make_unique<Image::CImageSegment>();
            Vtrl::CArray<CImageCurvePoint> points;
            points.Add(CImageCurvePoint{a.x, a.y, 9, 0, 0});
            points.Add(CImageCurvePoint{b.x, b.y, 9, 0, 0});
            segment->SetPoints(std::move(points));
            made->AddLast(std::move(segment));
        }
        // The cover is computed from the segments, so it can be made only after the last one was
        // added.
        made->SetCover(Image::CreateSegmentsLineCover(*made, coverWidth));
        return made;
    };
    Image::CSegmentsLines lines;
    CLineFinderNew::AddLineReplacingCovered(lines, line({{CPoint(0, 0), CPoint(20, 0)}}, 1));
    CLineFinderNew::AddLineReplacingCovered(lines, line({{CPoint(0, 50), CPoint(20, 50)}}, 1));
    CLineFinderNew::AddLineReplacingCovered(lines, line({{CPoint(0, 90), CPoint(20, 90)}}, 1));
    // Covers the second line's nodes only.
    CLineFinderNew::AddLineReplacingCovered(lines, line({{CPoint(-5, 51), CPoint(30, 51)}}, 2));
    ASSERT_EQ(lines.size(), 3u);
    // The new line stands last, but the two that remain come out as 90 before 0, although 0 was
    // added first. The order of adding is therefore not preserved.
    EXPECT_EQ(lines[0]->GetFirst()->GetFirstPoint().Y, 90);
    EXPECT_EQ(lines[1]->GetFirst()->GetFirstPoint().Y, 0);
    EXPECT_EQ(lines[2]->GetFirst()->GetFirstPoint().Y, 51);
}

TEST_F(LineFinderTest, GetLineSkipsTheTestsAndRetiresNoSeed)
{
    const CEdgePage page(120, 100, 3, 60, 50);
    CLineFinderNew finder;
    Image::CLineFinderNewValues values;
    // The page has only 120 * 100 = 12000 pixels, so no line can reach this count and GetLines
    // rejects them all.
    values.MinLinePointCount = 100000;
    finder.SetValues(values);
    EXPECT_EQ(FindLines(finder, page.image, 1).GetSize(), 0);
    // The flags are counted after GetLines and before GetLine, so a difference later on can come
    // from GetLine alone.
    int32_t flagged = 0;
    for (int32_t i = 0; i < finder.GetSeeds().GetSize(); ++i) {
        flagged += finder.IsSeedFlagged(i) ? 1 : 0;
    }
    // The same minimum is still set, yet a line comes back from this point on the edge: GetLine
    // does not apply the test that emptied the list above.
    const CPtr<IImageCurve> curve = finder.GetLine(CPoint(60, 50));
    ASSERT_FALSE(curve.IsNull());
    EXPECT_GT(curve->GetPointsCount(), 50);
    int32_t after = 0;
    for (int32_t i = 0; i < finder.GetSeeds().GetSize(); ++i) {
        after += finder.IsSeedFlagged(i) ? 1 : 0;
    }
    EXPECT_EQ(after, flagged);
    // Around (5, 5) the page is uniform, with the edge some 42 rows below. No line there is an
    // ordinary result, returned as null and not raised as an error.
    EXPECT_TRUE(finder.GetLine(CPoint(5, 5)).IsNull());
}

TEST_F(LineFinderTest, RefusesWhatItCannotUse)
{
    const CEdgePage page(50, 50, 3, 25, 25);
    CLineFinderNew finder;
    Image::CLineFinderNewValues values;
    values.SuppressionRadius = -1;
    // SetValues accepts the negative radius without complaint; the values are checked when Find
    // uses them.
    finder.SetValues(values);
    EXPECT_TRUE(RaisesInternalError([&] { finder.Find(page.image, 2, nullptr); }));
    // Restores usable values, so that each of the calls below fails because of its own argument.
    finder.SetValues(Image::CLineFinderNewValues{});
    EXPECT_TRUE(RaisesInternalError([&] { finder.Find(page.image, 3, nullptr); }));
    EXPECT_TRUE(RaisesInternalError([&] { finder.Find(nullptr, 2, nullptr); }));
    // An image of 2 x 2 pixels is valid in itself but too small to search.
    std::vector<uint8_t> tiny(2 * 2, 0);
    const CPtr<Image::IImage> small(new Image::CMemoryGrayImage(2, 2, tiny.data()));
    EXPECT_TRUE(RaisesInternalError([&] { finder.Find(small, 2, nullptr); }));
}

} // namespace
