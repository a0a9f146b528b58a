// Tests of the page operations built on the outside transformers and of the page's edge mask.
//
// The transformer module is loaded by path. Every expectation is built from the single-direction
// run-by-name functions and dense transposition, so it tests the compositions whatever the
// module's filter and widening do along one row; the module's own tests check those rows.
#include "imagemodel/bwoperations/bwimagehelper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "Image/imagetransformer.h"
#include "Image/transformerparams.h"
#include "Image/transformfunctions.h"
#include "Vtrl/module.h"
#include "bwimagetesting.h"
#include "rle/rlelines.h"
#include "toolset/bwimageoperations.h"

namespace {

using BWTesting::CDensePage;
using BWTesting::MakeImage;
using BWTesting::ReadPage;
using BWTesting::SamePage;
using BWTesting::Strokes;
using Image::IImage;
using Vtrl::CPtr;

// Makes the transformer module available and checks that the three class names are registered. It
// returns void because gtest's ASSERT macros need that. A failure here, reached from SetUp, makes
// gtest skip the test body.
void LoadTransformers()
{
    // The static local runs the load once per process. Later tests reuse the stored result, so a
    // failed load fails each of them at the first assertion.
    static const bool loaded = [] {
        Vtrl::InitializeModules();
        return Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(TRANSFORMER_MODULE)) != nullptr;
    }();
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(Vtrl::IsRegisteredClassName(Image::BWImageTransposingTransformerName));
    ASSERT_TRUE(Vtrl::IsRegisteredClassName(Image::RLEStrokesFilterName));
    ASSERT_TRUE(Vtrl::IsRegisteredClassName(Image::RLEStrokesExpansionTransformerName));
}

class BWPageOperations : public ::testing::Test {
protected:
    void SetUp() override { LoadTransformers(); }
};

// One single-direction step through the run-by-name function, on a dense page.
CDensePage Filter(const CDensePage& page, int length)
{
    return ReadPage(Image::FilterRleStrokes(MakeImage(page), length));
}

// Widens along rows only. Callers reach the vertical direction by transposing before the call and,
// where page orientation is needed, transposing back afterwards.
CDensePage Expand(const CDensePage& page, int amount)
{
    return ReadPage(Image::ExpandRleStrokes(MakeImage(page), amount));
}

// Marks both pixels of each horizontal neighbour pair that differ. For example, the row 0 0 1 1 0
// changes at t = 2 and t = 4, giving 0 1 1 1 1. The page border is no edge: ink in column 0 is
// marked only if column 1 is blank, and a page one pixel wide yields none.
CDensePage RowEdges(const CDensePage& page)
{
    CDensePage out(page.width, page.height);
    for (int y = 0; y < page.height; ++y) {
        for (int t = 1; t < page.width; ++t) {
            if (page.At(t - 1, y) != page.At(t, y)) {
                out.At(t - 1, y) = 1;
                out.At(t, y) = 1;
            }
        }
    }
    return out;
}

// Pixelwise OR. The result takes its size from a, and pixels are matched by index, so both pages
// must have the same width and height.
CDensePage Unite(const CDensePage& a, const CDensePage& b)
{
    CDensePage out = a;
    for (size_t i = 0; i < out.pixels.size(); ++i) {
        out.pixels[i] |= b.pixels[i];
    }
    return out;
}

TEST_F(BWPageOperations, ShortStrokesRemovedAlongRowsThenColumns)
{
    std::mt19937 random(91);
    for (const int length : {1, 2, 4, 9}) {
        // The sides differ, so a result left transposed would have the wrong dimensions. The fixed
        // seed repeats the same pages on each run.
        const CDensePage page = BWTesting::RandomPage(random, 53, 37, 2.0);
        // The column pass works on what the row pass left, so the order of the two passes is part
        // of the expectation.
        const CDensePage expected = Filter(Filter(page, length).Transposed(), length).Transposed();
        const CPtr<IImage> result = Image::RemoveShortStrokesBothDirections(MakeImage(page), length);
        EXPECT_TRUE(SamePage(ReadPage(result), expected)) << "length " << length;
    }
}

TEST_F(BWPageOperations, StrokesWidenedAlongRowsThenColumns)
{
    std::mt19937 random(92);
    for (const int amount : {1, 2, 5}) {
        const CDensePage page = BWTesting::RandomPage(random, 41, 66, 0.5);
        const CDensePage expected = Expand(Expand(page, amount).Transposed(), amount).Transposed();
        const CPtr<IImage> result = Image::ExpandStrokesBothDirections(MakeImage(page), amount);
        EXPECT_TRUE(SamePage(ReadPage(result), expected)) << "amount " << amount;
    }
}

TEST_F(BWPageOperations, RefusesBadArguments)
{
    const CPtr<IImage> page = MakeImage(CDensePage(10, 10));
    const CPtr<IImage> gray = BWTesting::Services()->CreateMappedGrayImage(10, 10, 300, 4);
    EXPECT_THROW(Image::RemoveShortStrokesBothDirections(page, 0), Vtrl::CInternalError);
    EXPECT_THROW(Image::ExpandStrokesBothDirections(page, 0), Vtrl::CInternalError);
    EXPECT_THROW(Image::RemoveShortStrokesBothDirections(gray, 3), Vtrl::CInternalError);
    EXPECT_THROW(Image::ExpandStrokesBothDirections(gray, 3), Vtrl::CInternalError);
    EXPECT_THROW(Image::RemoveShortStrokesBothDirections(nullptr, 3), Vtrl::CInternalError);
    // Braces are needed here: with parentheses the statement would parse as the declaration of a
    // new variable named gray, and the image would never reach the constructor.
    EXPECT_THROW(Image::CBWImageHelper{gray}, Vtrl::CInternalError);
    EXPECT_THROW(Image::CBWImageHelper{nullptr}, Vtrl::CInternalError);
}

TEST_F(BWPageOperations, EdgeImagesAreBuiltOnceInTheirOrientation)
{
    std::mt19937 random(93);
    const CDensePage page = BWTesting::RandomPage(random, 61, 43, 2.0);
    Image::CBWImageHelper helper(MakeImage(page));
    const CPtr<IImage> rows = helper.GetRowEdgesImage();
    EXPECT_TRUE(SamePage(ReadPage(rows), RowEdges(page)));
    // Compares the pointers, not the pixels: a second request must hand back the same image
    // object.
    EXPECT_EQ(helper.GetRowEdgesImage(), rows);
    const CPtr<IImage> columns = helper.GetColumnEdgesImage();
    // Row x of the column edges is column x of the page.
    EXPECT_TRUE(SamePage(ReadPage(columns), RowEdges(page.Transposed())));
    EXPECT_EQ(helper.GetColumnEdgesImage(), columns);
}

TEST_F(BWPageOperations, CellSideFollowsThePageResolution)
{
    std::mt19937 random(94);
    struct CCase {
        int32_t resolution;
        int32_t cellSide;
    };
    // The expected sides fit 0.6 times the resolution, rounded to nearest, with a floor of 100:
    // 167 gives 100.2 and so 100, 168 gives 100.8 and so 101, while 150 would give 90 and is
    // raised to 100.
    const CCase cases[] = {{0, 100}, {150, 100}, {167, 100}, {168, 101}, {300, 180}, {301, 181}};
    // Four cells of the largest side, 181, take 724 pixels, so both 800 and 760 leave room for two
    // cells per quarter in every case.
    const CDensePage content = BWTesting::RandomPage(random, 800, 760, 0.3);
    for (const CCase& c : cases) {
        // The helper's own page is blank and tiny because only its resolution matters here; the
        // cells are chosen in the separate content image.
        Image::CBWImageHelper helper(MakeImage(CDensePage(10, 10), c.resolution));
        const CPtr<IImage> image = MakeImage(content);
        const CDensePage kept = ReadPage(helper.KeepBestCells(image));
        EXPECT_TRUE(SamePage(kept, ReadPage(Image::KeepBestCells(*BWTesting::Services(), image, c.cellSide))))
            << c.resolution;
    }
    // Too small for two cells in a quarter: the image itself.
    Image::CBWImageHelper helper(MakeImage(CDensePage(10, 10), 300));
    // At 300 dpi the side is 180, so four cells need 720 pixels. The width of 719 is one short,
    // although the height is ample.
    const CPtr<IImage> small = MakeImage(CDensePage(719, 2000));
    EXPECT_EQ(helper.KeepBestCells(small), small);
    // The page's resolutions must agree.
    const CPtr<IImage> page = MakeImage(CDensePage(10, 10), 300);
    const auto info = BWTesting::Services()->CreateImageInfo(10, 10, 300, 200, nullptr, nullptr);
    // Construction stands outside EXPECT_THROW: unequal resolutions are accepted there and refused
    // only once a cell side is needed.
    Image::CBWImageHelper unequal(BWTesting::Services()->CreateImageWithModifiedInfo(page, info));
    EXPECT_THROW(unequal.KeepBestCells(small), Vtrl::CInternalError);
}

TEST_F(BWPageOperations, EdgeMaskOfRowAndColumnEdges)
{
    std::mt19937 random(95);
    const CDensePage page = BWTesting::RandomPage(random, 97, 71, 1.5);
    Image::CBWImageHelper helper(MakeImage(page));
    const CDensePage rows = RowEdges(page);
    const CDensePage columns = RowEdges(page.Transposed());
    // Column edges are stored transposed, so they are turned back to page orientation before being
    // widened by 1 along the rows. Row edges enter the union unwidened.
    const CDensePage expected = Unite(rows, Expand(columns.Transposed(), 1));
    EXPECT_TRUE(SamePage(ReadPage(helper.BuildEdgeMask(false)), expected));
    // The cached edge images are unchanged.
    EXPECT_TRUE(SamePage(ReadPage(helper.GetRowEdgesImage()), rows));
    EXPECT_TRUE(SamePage(ReadPage(helper.GetColumnEdgesImage()), columns));
}

TEST_F(BWPageOperations, EdgeMaskOfTheBestCells)
{
    std::mt19937 random(96);
    // 150 dpi: cells of 100 pixels, two per quarter each way on a 400 x 430 page.
    const CDensePage page = BWTesting::RandomPage(random, 430, 400, 0.4);
    Image::CBWImageHelper helper(MakeImage(page, 150));
    const CDensePage rows = RowEdges(page);
    const CDensePage columns = RowEdges(page.Transposed());
    const CDensePage keptRows = ReadPage(Image::KeepBestCells(*BWTesting::Services(), MakeImage(rows), 100));
    // Cells are chosen in the transposed column edges, independently of those chosen for the rows,
    // and before the turn back and the widening.
    const CDensePage keptColumns = ReadPage(Image::KeepBestCells(*BWTesting::Services(), MakeImage(columns), 100));
    const CDensePage expected = Unite(keptRows, Expand(keptColumns.Transposed(), 1));
    const CDensePage mask = ReadPage(helper.BuildEdgeMask(true));
    EXPECT_TRUE(SamePage(mask, expected));
    // Only pixels of the full mask survive.
    const CDensePage full = ReadPage(helper.BuildEdgeMask(false));
    for (size_t i = 0; i < mask.pixels.size(); ++i) {
        // A set pixel in the mask over a clear one in the full mask fails the comparison. ASSERT
        // stops at the first such pixel instead of reporting each one.
        ASSERT_LE(mask.pixels[i], full.pixels[i]) << i;
    }
    EXPECT_TRUE(SamePage(ReadPage(helper.GetRowEdgesImage()), rows));
}

} // namespace
