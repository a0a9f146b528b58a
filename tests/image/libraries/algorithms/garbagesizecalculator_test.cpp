// Tests of the speck-size calculator: its histogram against a dense labelling, its grouping, and
// the peak-and-valley decision on pages made of components of chosen sizes.
#include "algorithms/garbagesizecalculator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "Image/imageinfo.h"
#include "Image/imageservices.h"
#include "bwimagetesting.h"

namespace {

using BWTesting::CDensePage;
using BWTesting::MakeImage;
using Image::CGarbageSizeCalculator;
using Vtrl::CPtr;

// Sizes of the 8-connected components of a dense page.
std::vector<int> ComponentSizes(const CDensePage& page)
{
    std::vector<int> label(page.pixels.size(), -1);
    std::vector<int> sizes;
    std::vector<std::pair<int, int>> stack;
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            if (!page.IsBlack(x, y) || label[size_t(y) * size_t(page.width) + size_t(x)] >= 0) {
                continue;
            }
            int size = 0;
            label[size_t(y) * size_t(page.width) + size_t(x)] = 1;
            stack.push_back({x, y});
            while (!stack.empty()) {
                const auto [px, py] = stack.back();
                stack.pop_back();
                ++size;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        if (page.IsBlack(px + dx, py + dy) &&
                            label[size_t(py + dy) * size_t(page.width) + size_t(px + dx)] < 0) {
                            label[size_t(py + dy) * size_t(page.width) + size_t(px + dx)] = 1;
                            stack.push_back({px + dx, py + dy});
                        }
                    }
                }
            }
            sizes.push_back(size);
        }
    }
    return sizes;
}

// A page holding `count` separate components of each listed size: bars one pixel high (longer
// ones folded onto more rows), two pixels apart.
CDensePage PageOfComponents(const std::map<int, int>& counts, int width = 1200)
{
    std::vector<int> sizes;
    for (const auto& [size, count] : counts) {
        sizes.insert(sizes.end(), static_cast<size_t>(count), size);
    }
    // Lay out first, then draw, so the page is just high enough.
    struct CPlace {
        int x, y, size;
    };
    std::vector<CPlace> places;
    int x = 0;
    int y = 0;
    int rowHeight = 1;
    for (const int size : sizes) {
        const int w = std::min(size, 40);
        const int h = (size + w - 1) / w;
        if (x + w > width) {
            x = 0;
            y += rowHeight + 2;
            rowHeight = 1;
        }
        places.push_back({x, y, size});
        x += w + 2;
        rowHeight = std::max(rowHeight, h);
    }
    CDensePage page(width, y + rowHeight + 2);
    for (const CPlace& p : places) {
        const int w = std::min(p.size, 40);
        for (int i = 0; i < p.size; ++i) {
            page.At(p.x + i % w, p.y + i / w) = 1;
        }
    }
    return page;
}

CPtr<Image::IImage> WithResolutions(const CDensePage& page, int32_t horizontal, int32_t vertical)
{
    const CPtr<Image::IImage> image = MakeImage(page, horizontal);
    const CPtr<Image::IImageInfo> info =
        BWTesting::Services()->CreateImageInfo(page.width, page.height, horizontal, vertical, nullptr, nullptr);
    return BWTesting::Services()->CreateImageWithModifiedInfo(image, info);
}

int Calculate(const CDensePage& page, int32_t resolution)
{
    CGarbageSizeCalculator calculator(MakeImage(page, resolution));
    calculator.Calculate();
    return calculator.GetResult();
}

TEST(GarbageSizeCalculator, HistogramAsTheDenseLabelling)
{
    std::mt19937 random(81);
    for (const double density : {0.3, 1.0, 3.0}) {
        CDensePage page = BWTesting::RandomPage(random, 300, 220, density);
        // A lone speck in a cleared corner keeps the bins from being pre-grouped.
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 3; ++x) {
                page.At(x, y) = 0;
            }
        }
        page.At(0, 0) = 1;
        const std::vector<int> sizes = ComponentSizes(page);
        std::vector<int32_t> expected(105, 0);
        for (const int s : sizes) {
            ++expected[size_t(std::min(s, 104))];
        }
        CGarbageSizeCalculator calculator(MakeImage(page, 300));
        EXPECT_EQ(calculator.GetResult(), -1);
        calculator.Calculate();
        EXPECT_EQ(calculator.GetResolution(), 300);
        EXPECT_EQ(calculator.GetScale(), 1);
        EXPECT_EQ(calculator.GetAreaCount(), static_cast<int32_t>(sizes.size()));
        const std::vector<int32_t> bins(calculator.GetBins().begin(), calculator.GetBins().end());
        EXPECT_EQ(bins, expected);
    }
}

TEST(GarbageSizeCalculator, WhitePageHasNoSpecks)
{
    CGarbageSizeCalculator calculator(MakeImage(CDensePage(200, 100), 200));
    calculator.Calculate();
    EXPECT_EQ(calculator.GetResult(), -1);
    EXPECT_EQ(calculator.GetAreaCount(), 0);
    // An empty histogram counts as aligned to 8: 49 bins become 6.
    EXPECT_EQ(calculator.GetScale(), 8);
    EXPECT_EQ(calculator.GetBins().GetSize(), 6);
    for (const int32_t bin : calculator.GetBins()) {
        EXPECT_EQ(bin, 0);
    }
}

TEST(GarbageSizeCalculator, SingleSpecksAndABlockAt200Dpi)
{
    CDensePage page = PageOfComponents({{1, 300}});
    page.Fill(page.width - 100, 0, page.width, 2);
    CGarbageSizeCalculator calculator(MakeImage(page, 200));
    calculator.Calculate();
    ASSERT_EQ(calculator.GetBins().GetSize(), 49);
    EXPECT_EQ(calculator.GetBins()[1], 300);
    EXPECT_EQ(calculator.GetBins()[48], 1);
    EXPECT_EQ(calculator.GetAreaCount(), 301);
    EXPECT_EQ(calculator.GetResult(), 2);
}

TEST(GarbageSizeCalculator, DecisionsOfThePeakAndTheValley)
{
    struct CCase {
        const char* what;
        std::map<int, int> counts;
        int32_t resolution;
        int32_t result;
    };
    const CCase cases[] = {
        // The specks up to the valley are fewer than 95 % of all components.
        {"specks among text", {{1, 200}, {2, 100}, {3, 30}, {40, 50}}, 300, 4},
        // Text only: its sizes are multiples of 8, the bins are grouped by 8 and nothing is small.
        {"text only", {{40, 50}, {48, 20}}, 300, -1},
        // Three specks are no population: the empty valley is not below a fifth of the peak.
        {"three specks", {{1, 3}}, 300, -1},
        // A peak at 2 pixels: found because the specks are more than a fifteenth of all.
        {"peak at two", {{2, 100}, {3, 40}, {41, 3}}, 300, 4},
        // A flat floor: the candidate is its middle.
        {"flat floor", {{1, 200}, {2, 90}, {3, 40}, {4, 10}, {5, 10}, {6, 10}, {7, 11}, {30, 60}}, 300, 5},
    };
    for (const CCase& c : cases) {
        EXPECT_EQ(Calculate(PageOfComponents(c.counts), c.resolution), c.result) << c.what;
    }
}

TEST(GarbageSizeCalculator, GroupingAt400DpiAnd300Dpi)
{
    // 400 dpi: (400 / 200)^2 = 4, so the bins are grouped by 4 and the size is 4k - 1.
    CGarbageSizeCalculator high(MakeImage(PageOfComponents({{1, 150}, {2, 100}, {200, 3}}), 400));
    high.Calculate();
    EXPECT_EQ(high.GetScale(), 4);
    EXPECT_EQ(high.GetResult(), 7);
    EXPECT_EQ((high.GetResult() + 1) % 4, 0);
    // 300 dpi: 300 / 200 is 1 in integers; the bins stay one pixel wide.
    CGarbageSizeCalculator middle(MakeImage(PageOfComponents({{1, 150}, {2, 100}, {200, 3}}), 300));
    middle.Calculate();
    EXPECT_EQ(middle.GetScale(), 1);
    EXPECT_EQ(middle.GetBins().GetSize(), 105);
    // A page scaled up by 2: every size even, pre-grouped by 2.
    CGarbageSizeCalculator doubled(MakeImage(PageOfComponents({{2, 150}, {4, 100}, {6, 20}, {202, 3}}), 300));
    doubled.Calculate();
    EXPECT_EQ(doubled.GetScale(), 2);
    EXPECT_EQ(doubled.GetBins().GetSize(), 52);
    EXPECT_EQ(doubled.GetBins()[1], 150);
    EXPECT_EQ(doubled.GetBins()[2], 100);
}

TEST(GarbageSizeCalculator, ResolutionsOfTheImage)
{
    const CDensePage page = PageOfComponents({{1, 50}, {3, 10}});
    CGarbageSizeCalculator unknown(MakeImage(page, 0));
    EXPECT_EQ(unknown.GetResolution(), 200);
    unknown.Calculate();
    EXPECT_EQ(unknown.GetBins().GetSize(), 49);
    // An absurd resolution is bounded, not allocated.
    CGarbageSizeCalculator absurd(MakeImage(page, 2000000000));
    EXPECT_EQ(absurd.GetResolution(), CGarbageSizeCalculator::MaxResolutionDpi);
    absurd.Calculate();
    EXPECT_LE(absurd.GetBins().GetSize(), 102401);
    EXPECT_THROW(CGarbageSizeCalculator(WithResolutions(page, 300, 200)), Vtrl::CInternalError);
    EXPECT_THROW(CGarbageSizeCalculator(nullptr), Vtrl::CInternalError);
    EXPECT_THROW(CGarbageSizeCalculator(BWTesting::Services()->CreateMappedGrayImage(10, 10, 300, 4)),
                 Vtrl::CInternalError);
}

TEST(GarbageSizeCalculator, CalculatorsOnTwoThreadsShareNothing)
{
    std::mt19937 random(82);
    std::vector<CDensePage> pages;
    for (int i = 0; i < 4; ++i) {
        pages.push_back(BWTesting::RandomPage(random, 400, 300, 0.5 + i));
    }
    std::vector<int> expected;
    std::vector<int32_t> expectedCounts;
    for (const CDensePage& page : pages) {
        CGarbageSizeCalculator calculator(MakeImage(page, 300));
        calculator.Calculate();
        expected.push_back(calculator.GetResult());
        expectedCounts.push_back(calculator.GetAreaCount());
        EXPECT_EQ(calculator.GetAreaCount(), static_cast<int32_t>(ComponentSizes(page).size()));
    }
    std::vector<CPtr<Image::IImage>> images;
    for (const CDensePage& page : pages) {
        images.push_back(MakeImage(page, 300));
    }
    bool same[2] = {true, true};
    auto work = [&](int thread) {
        for (int round = 0; round < 10; ++round) {
            for (size_t i = size_t(thread); i < images.size(); i += 2) {
                CGarbageSizeCalculator calculator(images[i]);
                calculator.Calculate();
                same[thread] = same[thread] && calculator.GetResult() == expected[i] &&
                               calculator.GetAreaCount() == expectedCounts[i];
            }
        }
    };
    std::thread first(work, 0);
    std::thread second(work, 1);
    first.join();
    second.join();
    EXPECT_TRUE(same[0]);
    EXPECT_TRUE(same[1]);
}

} // namespace
