// The separators area: its sums against pixel-by-pixel models, merges, the skew fit, its pool.
#include "lines/separatorseraser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "bwimagetesting.h"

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

} // namespace
