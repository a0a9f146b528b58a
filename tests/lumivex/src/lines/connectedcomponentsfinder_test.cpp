// Tests of the connected components finder: the listed shapes, and random pages and combs against
// a dense 8-connected labelling.
#include "lines/connectedcomponentsfinder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bwimagetesting.h"
#include "internalerror.h"

namespace {

using BWTesting::CDensePage;
using BWTesting::DrawPage;

// Each component as the list of its pixels' raster indices, in output order.
std::vector<std::vector<int>> Components(const CDensePage& page)
{
    Vtrl::CObjectArray<Image::IRegion> regions;
    Image::FindConnectedComponents(BWTesting::MakeImage(page), regions);
    std::vector<std::vector<int>> out;
    for (const Vtrl::CPtr<Image::IRegion>& region : regions) {
        std::vector<int> pixels;
        for (int y = 0; y < page.height; ++y) {
            for (int x = 0; x < page.width; ++x) {
                if (region->PtInRegion(Vtrl::CPoint(x, y))) {
                    pixels.push_back(y * page.width + x);
                }
            }
        }
        EXPECT_EQ(region->GetArea(), static_cast<int32_t>(pixels.size()));
        out.push_back(pixels);
    }
    return out;
}

// The dense model: pixels labelled by flood fill over 8 neighbours, as sorted pixel lists.
std::vector<std::vector<int>> DenseComponents(const CDensePage& page)
{
    std::vector<int> label(page.pixels.size(), -1);
    std::vector<std::vector<int>> out;
    for (int start = 0; start < int(page.pixels.size()); ++start) {
        if (page.pixels[size_t(start)] == 0 || label[size_t(start)] >= 0) {
            continue;
        }
        std::vector<int> stack{start};
        std::vector<int> pixels;
        label[size_t(start)] = int(out.size());
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            pixels.push_back(p);
            const int x = p % page.width;
            const int y = p / page.width;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int q = (y + dy) * page.width + x + dx;
                    if (page.IsBlack(x + dx, y + dy) && label[size_t(q)] < 0) {
                        label[size_t(q)] = int(out.size());
                        stack.push_back(q);
                    }
                }
            }
        }
        std::sort(pixels.begin(), pixels.end());
        out.push_back(pixels);
    }
    return out;
}

TEST(FindConnectedComponents, ListedShapesInTheirOrder)
{
    struct CCase {
        const char* name;
        std::vector<std::string> rows;
        // Each component by its first pixel in raster order, in the expected output order.
        std::vector<int> firstPixels;
    };
    const std::vector<CCase> cases = {
        {"white page", {"....", "...."}, {}},
        {"corner touch", {"#...", ".#..", "...."}, {0}},
        {"one column apart", {"#.#.", "#.#."}, {0, 2}},
        {"U shape", {"#..#", "#..#", "####"}, {0}},
        // The right arm starts in row 0, the left in row 5; the left arm's run is the leftmost
        // touched at the join, so the shape is listed at the left arm's place, after the speck
        // started in row 2 (the right arm's place would be first).
        {"late left arm",
         {"....#", "....#", "..#.#", "....#", "....#", "#...#", "#...#", "#####"},
         {2 * 5 + 2, 0 * 5 + 4}},
    };
    for (const CCase& c : cases) {
        const CDensePage page = DrawPage(c.rows);
        const std::vector<std::vector<int>> components = Components(page);
        std::vector<int> firsts;
        for (const std::vector<int>& pixels : components) {
            firsts.push_back(pixels.empty() ? -1 : pixels.front());
        }
        EXPECT_EQ(firsts, c.firstPixels) << c.name;
        // Listed by where the survivor started, but each holding its whole component.
        std::vector<std::vector<int>> dense = DenseComponents(page);
        std::sort(dense.begin(), dense.end());
        std::vector<std::vector<int>> sorted = components;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, dense) << c.name;
    }
}

TEST(FindConnectedComponents, PixelSetsMatchDenseLabellingOnRandomPagesAndCombs)
{
    std::mt19937 random(80);
    std::vector<CDensePage> pages;
    for (int i = 0; i < 12; ++i) {
        pages.push_back(BWTesting::RandomPage(random, 20 + 13 * i, 15 + 9 * i, 0.5 + 0.2 * (i % 5)));
    }
    // Combs with teeth up and down, joined by a spine at the bottom or the top.
    for (const bool spineBelow : {true, false}) {
        CDensePage comb(61, 30);
        for (int x = 0; x < comb.width; x += 2) {
            comb.Fill(x, 0, x + 1, comb.height);
        }
        comb.Fill(0, spineBelow ? comb.height - 1 : 0, comb.width, spineBelow ? comb.height : 1);
        pages.push_back(comb);
    }
    for (const CDensePage& page : pages) {
        std::vector<std::vector<int>> components = Components(page);
        std::vector<std::vector<int>> dense = DenseComponents(page);
        // Disjoint and uniting to the black pixels follow from equality with a partition.
        std::sort(components.begin(), components.end());
        std::sort(dense.begin(), dense.end());
        ASSERT_EQ(components, dense) << page.width << " x " << page.height;
    }
}

TEST(FindConnectedComponents, RegionsAreIndependentObjects)
{
    const CDensePage page = DrawPage({"#.#", "#.#"});
    Vtrl::CObjectArray<Image::IRegion> first;
    Image::FindConnectedComponents(BWTesting::MakeImage(page), first);
    ASSERT_EQ(first.GetSize(), 2);
    first[0]->AddRect(Vtrl::CRect(0, 0, 3, 2));
    EXPECT_EQ(first[1]->GetArea(), 2);
    Vtrl::CObjectArray<Image::IRegion> second;
    Image::FindConnectedComponents(BWTesting::MakeImage(page), second);
    ASSERT_EQ(second.GetSize(), 2);
    EXPECT_EQ(second[0]->GetArea(), 2);
}

TEST(FindConnectedComponents, BrokenRequirementsAreTheInternalError)
{
    Vtrl::CObjectArray<Image::IRegion> out;
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Image::FindConnectedComponents(nullptr, out); }));
    Vtrl::CObjectArray<Image::IRegion> filled;
    Image::FindConnectedComponents(BWTesting::MakeImage(DrawPage({"#"})), filled);
    ASSERT_EQ(filled.GetSize(), 1);
    EXPECT_TRUE(TestSupport::RaisesInternalError(
        [&] { Image::FindConnectedComponents(BWTesting::MakeImage(DrawPage({"#"})), filled); }));
}

} // namespace
