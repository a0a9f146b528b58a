// The separators eraser (crossing zones, erase bounds along crossings, rows rewritten, remnants,
// whole erasures with crossing strokes, under a tiny memory limit) and the separators area: its
// sums against pixel-by-pixel models, merges, the skew fit, its pool.
#include "lines/separatorseraser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "Image/garbagecollector.h"
#include "bwimagetesting.h"
#include "internalerror.h"

namespace {

using Image::CSeparatorsConnectedArea;

struct CPixelSums {
    int64_t x = 0, y = 0, xx = 0, xy = 0, yy = 0, n = 0;
    double dxx = 0;
    void Add(int64_t px, int64_t py)
    {
        x += px;
        y += py;
        xx += px * px;
        xy += px * py;
        yy += py * py;
        dxx += static_cast<double>(px) * static_cast<double>(px);
        ++n;
    }
};

void ExpectSums(const CSeparatorsConnectedArea& area, const CPixelSums& model)
{
    EXPECT_EQ(area.SumX, model.x);
    EXPECT_EQ(area.SumY, model.y);
    EXPECT_EQ(area.SumXX, model.xx);
    EXPECT_EQ(area.SumXY, model.xy);
    EXPECT_EQ(area.SumYY, model.yy);
    EXPECT_EQ(area.PixelCount, model.n);
}

TEST(SeparatorsConnectedArea, RunSumsAreThePixelSums)
{
    // Runs anywhere on the widest page, the edges included.
    std::mt19937 random(77);
    std::uniform_int_distribution<int32_t> coordinate(0, RleMaxWidth - 1);
    CSeparatorsConnectedArea area;
    CPixelSums model;
    const int32_t fixed[][3] = {{0, 0, 1}, {32765, 32765, 32766}, {32765, 0, 32766}, {0, 7, 8}};
    for (int i = 0; i < 400; ++i) {
        int32_t y = coordinate(random), a = coordinate(random), b = coordinate(random) + 1;
        if (i < 4) {
            y = fixed[i][0], a = fixed[i][1], b = fixed[i][2];
        }
        const int32_t start = std::min(a, b - 1), end = std::max(a + 1, b);
        area.AddRun(y, start, end);
        for (int32_t x = start; x < end; ++x) {
            model.Add(x, y);
        }
        // The closed form of Σx² is the pixel sum, in doubles too while those stay exact.
        ASSERT_EQ(Image::SumOfSquares(start, end), [&] {
            int64_t s = 0;
            for (int64_t x = start; x < end; ++x) {
                s += x * x;
            }
            return s;
        }());
        if (model.dxx < 9007199254740992.0) {
            ASSERT_EQ(static_cast<double>(area.SumXX), model.dxx);
        }
    }
    ExpectSums(area, model);
    EXPECT_EQ(area.RunCount, 400);
}

TEST(SeparatorsConnectedArea, LabelledAreasHoldTheSumsOfTheirPixels)
{
    // Random pages with many merges: every area's sums are those of the pixels of its component,
    // found by a flood fill of the dense page.
    std::mt19937 random(5);
    for (int round = 0; round < 6; ++round) {
        const BWTesting::CDensePage page = BWTesting::RandomPage(random, 90 + round * 17, 70 + round * 11);
        Vtrl::CTree<CSeparatorsConnectedArea> areas;
        Image::CConnectedAreasBuilder<CSeparatorsConnectedArea> builder(areas, page.width);
        for (int y = 0; y < page.height; ++y) {
            builder.AddLine(BWTesting::RowLine(page, y).data());
        }
        std::vector<int> label(page.pixels.size(), -1);
        std::vector<CPixelSums> components;
        for (int y0 = 0; y0 < page.height; ++y0) {
            for (int x0 = 0; x0 < page.width; ++x0) {
                if (!page.IsBlack(x0, y0) || label[size_t(y0) * page.width + x0] >= 0) {
                    continue;
                }
                components.emplace_back();
                std::vector<std::pair<int, int>> stack{{x0, y0}};
                label[size_t(y0) * page.width + x0] = int(components.size()) - 1;
                while (!stack.empty()) {
                    const auto [x, y] = stack.back();
                    stack.pop_back();
                    components.back().Add(x, y);
                    for (int dy = -1; dy <= 1; ++dy) {
                        for (int dx = -1; dx <= 1; ++dx) {
                            if (page.IsBlack(x + dx, y + dy) && label[size_t(y + dy) * page.width + x + dx] < 0) {
                                label[size_t(y + dy) * page.width + x + dx] = label[size_t(y0) * page.width + x0];
                                stack.push_back({x + dx, y + dy});
                            }
                        }
                    }
                }
            }
        }
        // The areas come in the order of their first run, as the components of the scan do.
        ASSERT_EQ(areas.GetChildCount(), int(components.size()));
        size_t i = 0;
        for (const CSeparatorsConnectedArea* area = areas.GetFirstChild(); area != nullptr; area = area->GetNext()) {
            ExpectSums(*area, components[i++]);
        }
    }
}

// A filled stroke along y = y0 + slope (x - x0), `thickness` rows high, from x0 to x1.
CSeparatorsConnectedArea& Stroke(CSeparatorsConnectedArea& area, int32_t x0, int32_t x1, double y0, double slope,
                                 int32_t thickness)
{
    for (int32_t x = x0; x < x1; ++x) {
        const int32_t top = static_cast<int32_t>(std::floor(y0 + slope * (x - x0)));
        for (int32_t y = top; y < top + thickness; ++y) {
            area.AddRun(y, x, x + 1);
        }
    }
    return area;
}

TEST(SeparatorsConnectedArea, SkewOfStrokes)
{
    struct CCase {
        const char* name;
        int32_t x0, x1;
        double slope;
        int32_t thickness;
        bool found;
        double angle, spread;
    };
    // A slanted staircase adds the variance 1/12 of its steps to the t² - 1 / 12 of t rows: the
    // spread sqrt(t² + 1).
    const CCase cases[] = {
        {"one-pixel horizontal line", 10, 110, 0, 1, true, 0, 1},
        {"descending to the right", 0, 2000, 0.02, 4, true, std::atan(0.02) * 180 / M_PI, std::sqrt(17)},
        {"ascending to the right", 0, 2000, -0.03, 3, true, std::atan(-0.03) * 180 / M_PI, std::sqrt(10)},
        {"steeper than 10 degrees", 0, 500, 0.2, 3, false, std::atan(0.2) * 180 / M_PI, -1},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        CSeparatorsConnectedArea area;
        Stroke(area, c.x0, c.x1, 100, c.slope, c.thickness);
        double angle = 99, spread = -1;
        EXPECT_EQ(area.CalculateSkew(angle, spread), c.found);
        EXPECT_NEAR(angle, c.angle, 0.003);
        if (c.spread > 0) {
            EXPECT_NEAR(spread, c.spread, 0.02);
        } else {
            EXPECT_EQ(spread, -1);
        }
    }
}

TEST(SeparatorsConnectedArea, ColumnsAndSparseAreasAreNoStrokes)
{
    double angle = 99, spread = -1;
    CSeparatorsConnectedArea column;
    for (int32_t y = 0; y < 300; ++y) {
        column.AddRun(y, 30000, 30001);
    }
    EXPECT_FALSE(column.CalculateSkew(angle, spread));
    EXPECT_EQ(angle, 99);

    // A bar 3 wide and 300 high: x varies, but the fit is steep.
    CSeparatorsConnectedArea bar;
    for (int32_t y = 0; y < 300; ++y) {
        bar.AddRun(y, 50, 53);
    }
    EXPECT_FALSE(bar.CalculateSkew(angle, spread));

    // Two dots far apart: a line, but nothing fills it.
    CSeparatorsConnectedArea dots;
    dots.AddRun(0, 0, 2);
    dots.AddRun(0, 1000, 1002);
    EXPECT_FALSE(dots.CalculateSkew(angle, spread));
    EXPECT_NEAR(angle, 0, 1e-12);
    EXPECT_NEAR(spread, 1, 1e-12);

    CSeparatorsConnectedArea empty;
    EXPECT_FALSE(empty.CalculateSkew(angle, spread));
}

TEST(SeparatorsConnectedArea, MergedSumsAreTheSumsOfTheParts)
{
    CSeparatorsConnectedArea a, b, whole;
    Stroke(a, 0, 300, 10, 0.01, 2);
    Stroke(b, 300, 700, 13, 0.01, 2);
    Stroke(Stroke(whole, 0, 300, 10, 0.01, 2), 300, 700, 13, 0.01, 2);
    a.Absorb(b);
    EXPECT_EQ(a.Rect, whole.Rect);
    EXPECT_EQ(a.RunCount, whole.RunCount);
    CPixelSums sums{whole.SumX, whole.SumY, whole.SumXX, whole.SumXY, whole.SumYY, whole.PixelCount};
    ExpectSums(a, sums);
}

TEST(SeparatorsConnectedArea, PooledAreasGoBackToTheirPool)
{
    Vtrl::CBlockManager pool(sizeof(CSeparatorsConnectedArea), 65536);
    {
        Vtrl::CTree<CSeparatorsConnectedArea> areas;
        for (int i = 0; i < 1000; ++i) {
            areas.AddLastChild(new (pool) CSeparatorsConnectedArea(&pool));
        }
        EXPECT_EQ(pool.LiveBlocks(), 1000);
        delete areas.GetFirstChild();
        EXPECT_EQ(pool.LiveBlocks(), 999);
    }
    EXPECT_EQ(pool.LiveBlocks(), 0);
}

// --- The eraser ----------------------------------------------------------------------------------

using BWTesting::CDensePage;
using Image::CCrossingZone;
using Image::CMarkingRect;
using Image::CMarkingRects;

class SeparatorsEraserTest : public testing::Test {
protected:
    static void SetUpTestSuite() { TestSupport::LoadModules({TRANSFORMER_MODULE}); }
};

// Restores the collector's limit when it goes.
class CEraserMemoryLimit {
public:
    explicit CEraserMemoryLimit(int64_t bytes) : m_saved(GarbageCollector::GetMemoryLimit())
    {
        GarbageCollector::SetMemoryLimit(bytes);
    }
    ~CEraserMemoryLimit() { GarbageCollector::SetMemoryLimit(m_saved); }
    CEraserMemoryLimit(const CEraserMemoryLimit&) = delete;
    CEraserMemoryLimit& operator=(const CEraserMemoryLimit&) = delete;

private:
    int64_t m_saved;
};

CDensePage ErasedPage(const CDensePage& page, std::initializer_list<CMarkingRect> parts, int32_t width = 3)
{
    CMarkingRects rects;
    for (const CMarkingRect& part : parts) {
        rects.Add(part);
    }
    Image::CSeparatorsEraser eraser(BWTesting::MakeImage(page), rects, width, width);
    return BWTesting::ReadPage(eraser.Erase());
}

int EraserBlackIn(const CDensePage& page, int left, int top, int right, int bottom)
{
    int count = 0;
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            count += page.IsBlack(x, y) ? 1 : 0;
        }
    }
    return count;
}

TEST(SeparatorsEraser, CrossingRowsGroupIntoZones)
{
    const struct {
        std::vector<int32_t> codes;
        std::vector<CCrossingZone> zones;
    } cases[] = {
        {{2, 2, 2}, {}},
        {{0}, {{0, 0, 0}}},
        {{2, 1, 1, 2, 2, 1}, {{1, 3, 1}, {5, 5, 1}}},
        // A single quiet row inside a zone does not end it; a near zone with a far row is far.
        {{1, 2, 1, 0, 2, 2, 2}, {{0, 4, 0}}},
        {{0, 2, 2, 0, 2}, {{0, 1, 0}, {3, 4, 0}}},
        {{2, 1, 2}, {{1, 2, 1}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Image::GroupCrossingRows(c.codes), c.zones);
    }
    EXPECT_TRUE(TestSupport::RaisesInternalError([] { Image::GroupCrossingRows({2, 3}); }));
}

TEST(SeparatorsEraser, RowsAreRewrittenWithinTheBounds)
{
    using Strokes = BWTesting::Strokes;
    const struct {
        Strokes line;
        int32_t left, right;
        Strokes erased;
    } cases[] = {
        // Outside the bounds: kept.
        {{{0, 10}, {20, 30}}, 10, 20, {{0, 10}, {20, 30}}},
        // A one-pixel stroke between them goes, whatever its place.
        {{{14, 15}}, 10, 20, {}},
        {{{5, 6}, {14, 15}}, 5, 20, {}},
        // Inside: dropped; across both: whole; across one: cut there.
        {{{12, 18}}, 10, 20, {}},
        {{{5, 25}}, 10, 20, {{5, 25}}},
        {{{5, 15}}, 10, 20, {{5, 10}}},
        {{{15, 25}}, 10, 20, {{20, 25}}},
        // Bounds crossed over (nothing erased): every stroke stays.
        {{{12, 18}, {25, 30}}, 20, 10, {{12, 18}, {25, 30}}},
    };
    for (const auto& c : cases) {
        Strokes line = c.line;
        line.push_back(RleTerminator);
        Image::EraseStrokesBetween(line.data(), c.left, c.right);
        // The words after the new terminator are left as they were.
        line.resize(size_t(std::find(line.begin(), line.end(), RleTerminator) - line.begin()) + 1);
        Strokes expected = c.erased;
        expected.push_back(RleTerminator);
        EXPECT_EQ(line, expected) << c.left << " " << c.right;
    }
}

TEST_F(SeparatorsEraserTest, StrokeAcrossAHorizontalLineKeepsItsPixels)
{
    CDensePage page(100, 40);
    page.Fill(5, 18, 95, 21);
    page.Fill(50, 5, 53, 35);
    for (const int32_t kind : {Image::KIND_LOWER_LINE, Image::KIND_UPPER_LINE}) {
        const CDensePage erased = ErasedPage(page, {{{5, 18, 95, 21}, kind}});
        EXPECT_EQ(EraserBlackIn(erased, 50, 5, 53, 35), 3 * 30) << kind;
        // The line is gone away from the stroke.
        EXPECT_EQ(EraserBlackIn(erased, 0, 18, 48, 21), 0);
        EXPECT_EQ(EraserBlackIn(erased, 56, 18, 100, 21), 0);
    }
}

TEST_F(SeparatorsEraserTest, SlantedStrokeAcrossASeparatorFollowsTheDiagonal)
{
    CDensePage page(100, 100);
    page.Fill(48, 5, 51, 95);
    // Two rows thick, one row down every 8 columns: rows 44 .. 46 cross columns 48 .. 50.
    for (int x = 10; x < 90; ++x) {
        const int y = 40 + (x - 10) / 8;
        page.Fill(x, y, x + 1, y + 2);
    }
    const CDensePage erased = ErasedPage(page, {{{48, 5, 51, 95}, Image::KIND_LEFT_SIDE}});
    // Where the stroke passes through, nothing is erased.
    EXPECT_EQ(EraserBlackIn(erased, 42, 45, 58, 46), 16);
    EXPECT_EQ(EraserBlackIn(erased, 48, 46, 51, 47), 3);
    // Entering, the bound starts one pixel inside; leaving, the strip's last column is kept.
    EXPECT_EQ(EraserBlackIn(erased, 34, 44, 51, 45), 49 - 34);
    EXPECT_EQ(EraserBlackIn(erased, 48, 47, 51, 48), 1);
    // The separator is gone elsewhere, and the stroke outside the strip is whole.
    EXPECT_EQ(EraserBlackIn(erased, 48, 5, 51, 43), 0);
    EXPECT_EQ(EraserBlackIn(erased, 48, 49, 51, 95), 0);
    EXPECT_EQ(EraserBlackIn(erased, 0, 0, 48, 100), EraserBlackIn(page, 0, 0, 48, 100));
    EXPECT_EQ(EraserBlackIn(erased, 51, 0, 100, 100), EraserBlackIn(page, 51, 0, 100, 100));
}

TEST_F(SeparatorsEraserTest, StrokeLeavingByOnePixelIsErasedWithTheLine)
{
    CDensePage page(60, 60);
    page.Fill(28, 5, 31, 55);
    // One pixel out on the left, then two on the right (a near crossing: erased too).
    page.Fill(27, 20, 31, 22);
    page.Fill(28, 30, 33, 32);
    const CDensePage erased = ErasedPage(page, {{{28, 5, 31, 55}, Image::KIND_RIGHT_SIDE}});
    EXPECT_EQ(EraserBlackIn(erased, 0, 0, 60, 60), 0);
}

TEST_F(SeparatorsEraserTest, RemnantsBesideTheLinesGo)
{
    // An upper line, rows 30 .. 33, columns 10 .. 190; flat pieces and specks around it.
    CDensePage page(200, 80);
    page.Fill(10, 30, 190, 33);
    page.Fill(40, 27, 60, 29);   // 20 x 2 lying on the top edge, one row above it
    page.Fill(100, 34, 120, 36); // the same hanging under the bottom edge, one row below it
    page.Fill(150, 22, 153, 25); // 3 x 3 specks 5 rows above and 4 below
    page.Fill(160, 37, 163, 40);
    page.Fill(20, 60, 23, 63); // a speck far from the line
    const CDensePage erased = ErasedPage(page, {{{10, 30, 190, 33}, Image::KIND_UPPER_LINE}});
    EXPECT_EQ(EraserBlackIn(erased, 10, 30, 190, 33), 0);
    EXPECT_EQ(EraserBlackIn(erased, 40, 27, 60, 29), 0);
    EXPECT_EQ(EraserBlackIn(erased, 100, 34, 120, 36), 40);
    EXPECT_EQ(EraserBlackIn(erased, 150, 22, 153, 25), 0);
    EXPECT_EQ(EraserBlackIn(erased, 160, 37, 163, 40), 0);
    EXPECT_EQ(EraserBlackIn(erased, 20, 60, 23, 63), 9);
}

TEST(SeparatorsEraser, RemnantRules)
{
    const CMarkingRect upper{{10, 30, 190, 33}, Image::KIND_UPPER_LINE};
    const CMarkingRect lower{{10, 30, 190, 33}, Image::KIND_LOWER_LINE};
    const CMarkingRect left{{10, 30, 13, 90}, Image::KIND_LEFT_SIDE};
    const CMarkingRect divider{{60, 30, 63, 90}, Image::KIND_DIVIDER};
    const struct {
        Vtrl::CRect area;
        CMarkingRect mark;
        bool remnant;
    } cases[] = {
        {{40, 27, 60, 29}, upper, true},    // flat on the top edge
        {{40, 27, 60, 29}, lower, false},   // the lower line keeps its top
        {{40, 34, 60, 36}, upper, false},   // hanging from the upper line
        {{40, 34, 60, 36}, lower, false},   // nor the bottom of a lower line
        {{150, 22, 153, 25}, lower, true},  // a 3 x 3 speck 5 above
        {{150, 21, 153, 24}, lower, false}, // 6 above
        {{5, 50, 8, 70}, left, true},       // narrow, against the left side's left edge
        {{14, 50, 17, 70}, left, false},    // against its inner edge
        {{64, 50, 67, 70}, divider, false}, // dividers keep both edges
        {{64, 50, 67, 53}, divider, true},  // but not specks
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Image::IsRemnant(c.area, c.mark, 3, 3), c.remnant)
            << c.area.left << "," << c.area.top << " kind " << c.mark.Kind;
    }
}

TEST_F(SeparatorsEraserTest, ErasingSurvivesATinyMemoryLimit)
{
    // Wide enough that the transposition's lines cannot all stay cached under the limit.
    CDensePage page(1200, 200);
    page.Fill(20, 40, 1180, 43);
    page.Fill(20, 160, 1180, 163);
    page.Fill(20, 40, 23, 163);
    page.Fill(1177, 40, 1180, 163);
    for (int x = 60; x < 1160; x += 40) {
        page.Fill(x, 30, x + 3, 170);
    }
    const std::initializer_list<CMarkingRect> parts = {{{20, 160, 1180, 163}, Image::KIND_LOWER_LINE},
                                                       {{20, 40, 1180, 43}, Image::KIND_UPPER_LINE},
                                                       {{20, 40, 23, 163}, Image::KIND_LEFT_SIDE},
                                                       {{1177, 40, 1180, 163}, Image::KIND_RIGHT_SIDE}};
    const CDensePage expected = ErasedPage(page, parts);
    EXPECT_EQ(EraserBlackIn(expected, 105, 40, 139, 43), 0);
    CDensePage limited;
    {
        const CEraserMemoryLimit limit(int64_t{1} << 12);
        limited = ErasedPage(page, parts);
        GarbageCollector::CollectGarbage(true);
    }
    EXPECT_TRUE(BWTesting::SamePage(limited, expected));
}

TEST_F(SeparatorsEraserTest, RefusesWhatIsNoBlackAndWhiteImageAndStripsPastTheRows)
{
    const CMarkingRects none;
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Image::CSeparatorsEraser eraser(nullptr, none, 3, 3); }));
    CMarkingRects beyond;
    beyond.Add({{2, 5, 4, 21}, Image::KIND_DIVIDER});
    Image::CSeparatorsEraser eraser(BWTesting::MakeImage(CDensePage(10, 20)), beyond, 3, 3);
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { eraser.Erase(); }));
    // Ending at the last row is fine.
    CMarkingRects last;
    last.Add({{2, 5, 4, 20}, Image::KIND_DIVIDER});
    EXPECT_EQ(
        BWTesting::ReadPage(Image::CSeparatorsEraser(BWTesting::MakeImage(CDensePage(10, 20)), last, 3, 3).Erase()),
        CDensePage(10, 20));
}

} // namespace
