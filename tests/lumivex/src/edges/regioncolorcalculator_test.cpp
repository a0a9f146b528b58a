// The region colour calculator: the stated medians, regions outside or across the border, random
// regions against a sorted copy of their pixels, the programming errors and the lines given back.
#include "edges/regioncolorcalculator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "imagemodel/region/regionimpl.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "internalerror.h"

namespace {

using Image::CRegionColorCalculator;
using TestSupport::RaisesInternalError;
using Vtrl::CPtr;
using Vtrl::CRect;

// Holds a grey image together with the pixels behind it. The image reads the vector's memory: a
// test writes Pixels after construction and expects the medians to follow. Pixels must therefore
// not be resized while Image is in use.
struct CColorPage {
    int32_t Width;
    int32_t Height;
    std::vector<uint8_t> Pixels;
    CPtr<Image::IImage> Image;

    CColorPage(int32_t width, int32_t height, uint32_t seed) : Width(width), Height(height), Pixels(width * height)
    {
        std::mt19937 random(seed);
        for (uint8_t& p : Pixels) {
            // Keeps the low 8 bits of each draw; the fixed seed makes a failure repeatable.
            p = static_cast<uint8_t>(random());
        }
        Image = new Image::CMemoryGrayImage(width, height, Pixels.data());
    }
};

CPtr<Image::IRegion> RectRegion(const CRect& rect)
{
    CPtr<Image::IRegion> region(new Image::CRegionImpl());
    region->SetRect(rect);
    return region;
}

TEST(RegionColorCalculator, MediansOfTheStatedRegions)
{
    // Pixels are addressed as y * width + x, so 1 * 6 + 2 = 8 is column 2 of row 1.
    CColorPage page(6, 4, 1);
    // Four pixels 10, 40, 20, 30 in row 1: the upper of the two middle values.
    page.Pixels[1 * 6 + 1] = 10;
    page.Pixels[1 * 6 + 2] = 40;
    page.Pixels[1 * 6 + 3] = 20;
    page.Pixels[1 * 6 + 4] = 30;
    // Column 5 is constant, so that a region across the right border sees only it.
    for (int32_t y = 0; y < 4; ++y) {
        page.Pixels[y * 6 + 5] = 77;
    }
    CRegionColorCalculator calculator;
    calculator.Prepare(page.Image);
    // Right and bottom edges are exclusive: CRect(1, 1, 5, 2) covers x 1 to 4 in row 1. Sorted,
    // these are 10, 20, 30, 40, and index 4 / 2 = 2 gives 30. A median of -1 means that no pixel
    // lies inside.
    struct CCase {
        const char* name;
        CRect rect;
        int32_t median;
    } const cases[] = {
        {"four pixels 10 40 20 30", CRect(1, 1, 5, 2), 30},
        {"one pixel", CRect(2, 1, 3, 2), 40},
        {"wholly outside", CRect(6, 0, 9, 4), -1},
        {"above the image", CRect(0, -5, 6, 0), -1},
        {"partly outside: the inside column only", CRect(5, -3, 40, 10), 77},
    };
    for (const CCase& c : cases) {
        EXPECT_EQ(calculator.GetMedianColor(RectRegion(c.rect)), c.median) << c.name;
    }
}

TEST(RegionColorCalculator, RandomRegionsGiveTheMiddleOfTheirSortedPixels)
{
    CColorPage page(37, 29, 7);
    CRegionColorCalculator calculator;
    calculator.Prepare(page.Image);
    std::mt19937 random(99);
    for (int trial = 0; trial < 200; ++trial) {
        // A union of up to four rectangles, some reaching outside the image.
        CPtr<Image::IRegion> region(new Image::CRegionImpl());
        const int parts = 1 + static_cast<int>(random() % 4);
        for (int k = 0; k < parts; ++k) {
            // The cast comes before the subtraction because the draw is unsigned and would wrap
            // below zero. x runs from -8 to 41 on a page 37 wide, so a rectangle can also miss the
            // page entirely.
            const int32_t x = static_cast<int32_t>(random() % 50) - 8;
            const int32_t y = static_cast<int32_t>(random() % 40) - 6;
            region->AddRect(
                CRect(x, y, x + 1 + static_cast<int32_t>(random() % 15), y + 1 + static_cast<int32_t>(random() % 12)));
        }
        std::vector<uint8_t> inside;
        for (int32_t py = 0; py < page.Height; ++py) {
            for (int32_t px = 0; px < page.Width; ++px) {
                // Asking once per pixel counts a pixel under two overlapping rectangles a single
                // time, as a union must.
                if (region->PtInRegion(Vtrl::CPoint(px, py))) {
                    inside.push_back(page.Pixels[py * page.Width + px]);
                }
            }
        }
        std::sort(inside.begin(), inside.end());
        const int32_t expected = inside.empty() ? -1 : inside[inside.size() / 2];
        ASSERT_EQ(calculator.GetMedianColor(region), expected) << "trial " << trial;
    }
}

TEST(RegionColorCalculator, ProgrammingErrors)
{
    CColorPage page(4, 4, 3);
    {
        CRegionColorCalculator calculator;
        EXPECT_TRUE(RaisesInternalError([&] { calculator.GetMedianColor(RectRegion(CRect(0, 0, 2, 2))); }));
        // The refused null must leave the calculator unprepared, since the next Prepare has to
        // succeed and the one after it has to fail.
        EXPECT_TRUE(RaisesInternalError([&] { calculator.Prepare(nullptr); }));
        calculator.Prepare(page.Image);
        EXPECT_TRUE(RaisesInternalError([&] { calculator.Prepare(page.Image); }));
        EXPECT_TRUE(RaisesInternalError([&] { calculator.GetMedianColor(nullptr); }));
    }
}

TEST(RegionColorCalculator, GivesEveryLineBackWhenDestroyed)
{
    CColorPage page(8, 5, 4);
    {
        // The inner scope destroys the calculator before the last check, which repeats the refused
        // call and expects it to succeed.
        CRegionColorCalculator calculator;
        calculator.Prepare(page.Image);
        // A memory image refuses a writer while a reader holds lines.
        EXPECT_TRUE(RaisesInternalError([&] { page.Image->CreateWriter(); }));
    }
    EXPECT_FALSE(RaisesInternalError([&] { page.Image->CreateWriter(); }));
}

} // namespace
