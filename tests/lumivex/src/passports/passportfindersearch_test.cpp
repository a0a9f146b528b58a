// The new passport finder's search end to end: orientation codes and corner renumbering, the
// spreads transposed, shifted and mapped back, the upright pages of a spread, the choice of the
// neural check (and the check itself on constant page networks), and Find on drawn spreads in both
// fold directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Image/imagepixels.h"
#include "Image/stretchparams.h"
#include "Image/transformfunctions.h"
#include "edges/sheethypotheses.h"
#include "internalerror.h"
#include "passportnetworks.h"
#include "passports/passportfindernew.h"
#include "passports/passporthypotheses.h"
#include "passports/passportorientationdetector.h"
#include "passports/passportpageextraction.h"
#include "passports/passportspreadtransforms.h"
#include "passportspread.h"
#include "services.h"
#include "services/patternsmanager.h"
#include "sharedpatterns.h"
#include "syntheticphoto.h"

namespace {

using Image::CPassportFinderNew;
using Image::CRGBColor;
using Image::IPassportHypotesis;
using Image::ISheetHypotesis;
using Image::TPassportPageCorners;
using Vtrl::CObjectArray;
using Vtrl::CPoint;
using Vtrl::CPtr;
using Vtrl::CRect;

class PassportFinderSearch : public ::testing::Test {
protected:
    // Runs once for the suite and not before each test, since the tests need the module loaded but
    // do not change it.
    static void SetUpTestSuite() { TestSupport::LoadModules({TRANSFORMER_MODULE}); }
};

// The corner array goes row by row: top-left, top-right, bottom-left, bottom-right. It does not
// run round the page, so index 2 is the bottom-left corner, and the renumbering tables below
// depend on this order.
CPtr<ISheetHypotesis> SearchPage(const TPassportPageCorners& corners, double score = 0, int32_t tag = 0)
{
    const CPtr<ISheetHypotesis> page(new Image::CSheetHypotesis());
    page->SetTopLeftCorner(corners[0]);
    page->SetTopRightCorner(corners[1]);
    page->SetBottomLeftCorner(corners[2]);
    page->SetBottomRightCorner(corners[3]);
    page->SetScore(score);
    page->SetTag(tag);
    return page;
}

// The right and bottom edges are used as they stand, without taking off a pixel, so {1, 2, 30, 40}
// has its last corner at (30, 40).
TPassportPageCorners RectCorners(const CRect& r)
{
    return {CPoint(r.left, r.top), CPoint(r.right, r.top), CPoint(r.left, r.bottom), CPoint(r.right, r.bottom)};
}

// Fold and code are stored as given and not checked against each other, which lets the tests build
// spreads with an impossible code or with a code of the other fold direction.
CPtr<IPassportHypotesis> SearchSpread(const CRect& first, const CRect& second, int32_t fold = 1, int32_t code = 0,
                                      double score = 0)
{
    const CPtr<IPassportHypotesis> spread(new Image::CPassportHypotesis());
    spread->SetFoldDirection(fold);
    spread->SetOrientation(code);
    spread->SetScore(score);
    spread->SetFirstPage(SearchPage(RectCorners(first)));
    spread->SetSecondPage(SearchPage(RectCorners(second)));
    return spread;
}

TEST_F(PassportFinderSearch, OrientationCodesRenumberCorners)
{
    // The four corners are slightly skewed so that they differ in both coordinates, and a mixed-up
    // pair cannot pass unnoticed.
    const TPassportPageCorners old = {CPoint(0, 0), CPoint(10, 1), CPoint(2, 20), CPoint(12, 21)};
    const struct {
        int32_t Fold;
        bool Answer;
        int32_t Code;
        // From[k] is the old index of the corner that becomes corner k. With code 0, {2, 0, 3, 1}
        // makes the old bottom-left (2, 20) the new top-left; code 2 leaves the numbering alone;
        // code 3 reverses it, which is a half turn.
        std::array<int, 4> From;
    } cases[] = {
        {1, false, 0, {2, 0, 3, 1}}, {1, true, 1, {1, 3, 0, 2}}, {0, false, 2, {0, 1, 2, 3}},
        {0, true, 3, {3, 2, 1, 0}},  {7, true, 1, {1, 3, 0, 2}}, // any fold but 0 reads as vertical
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Code);
        // The code is made of two bits of information: a horizontal fold adds 2 and a positive
        // answer adds 1. It is asserted because the rest of the loop relabels by this code.
        ASSERT_EQ(Image::PassportOrientationCode(c.Fold, c.Answer), c.Code);
        const CPtr<ISheetHypotesis> page = SearchPage(old, 0.75, 9);
        page->SetInfo(Image::CSheetGeometryInfo{});
        const CPtr<ISheetHypotesis> relabelled = Image::RelabelPageCorners(page, c.Code);
        const TPassportPageCorners got = Image::PassportPageCorners(*relabelled);
        for (size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(got[k], old[static_cast<size_t>(c.From[k])]) << k;
        }
        EXPECT_EQ(relabelled->GetScore(), 0.75);
        EXPECT_EQ(relabelled->GetTag(), 9);
        // The page passed in keeps its corners, so the relabelled page is a separate object.
        // OrientHypothesis can therefore leave the spread it was given untouched.
        EXPECT_EQ(Image::PassportPageCorners(*page), old);
    }
    // 4 and -1 are the nearest values outside the valid range of 0 to 3.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Image::RelabelPageCorners(SearchPage(old), 4); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Image::RelabelPageCorners(SearchPage(old), -1); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Image::RelabelPageCorners(nullptr, 0); }));
}

// White pages on gray with a black block in page 1's probe zone for a vertical fold.
CPtr<Image::IImage> PrintedSpreadImage(const CRect pages[2], const std::array<double, 4>& block)
{
    return TestSupport::CreateColourImageOf(430, 334, [&](int32_t x, int32_t y) {
        for (int k = 0; k < 2; ++k) {
            const CRect& r = pages[k];
            if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
                // The position is turned into a fraction of the page, from 0 up to but not
                // including 1, so the block is given independently of the page's size, as left,
                // top, right, bottom.
                const double u = double(x - r.left) / r.Width();
                const double v = double(y - r.top) / r.Height();
                // The comparisons are half-open, so a block of four zeros covers nothing and
                // leaves page 1 blank, which the second case below uses.
                const bool inBlock = k == 0 && u >= block[0] && u < block[2] && v >= block[1] && v < block[3];
                return inBlock ? CRGBColor{10, 10, 10} : CRGBColor{245, 245, 245};
            }
        }
        return CRGBColor{120, 120, 120};
    });
}

TEST_F(PassportFinderSearch, OrientHypothesisTakesTheDetectorsReading)
{
    // Two upright pages of 180 x 254 with a gap of 10 pixels between them at the fold.
    const CRect pages[2] = {{30, 40, 210, 294}, {220, 40, 400, 294}};
    const struct {
        // On page 1 the first block covers x from 102 to 164, as 0.40 x 180 = 72 and 0.75 x 180 =
        // 135 are added to the left edge at 30. That dark print gives code 1, while blank pages
        // give code 0.
        std::array<double, 4> Block;
        int32_t Code;
    } cases[] = {{{0.40, 0.09, 0.75, 0.26}, 1}, {{0, 0, 0, 0}, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Code);
        const CPtr<IPassportHypotesis> spread = SearchSpread(pages[0], pages[1], 1, 0, 0.5);
        const CPtr<IPassportHypotesis> oriented =
            CPassportFinderNew::OrientHypothesis(spread, PrintedSpreadImage(pages, c.Block));
        EXPECT_EQ(oriented->GetOrientation(), c.Code);
        EXPECT_EQ(oriented->GetFoldDirection(), 1);
        EXPECT_EQ(oriented->GetScore(), 0.5);
        // The original spread was not relabelled, so applying the code to its pages by hand must
        // give the same corners. This takes RelabelPageCorners as right, which the first test of
        // the suite establishes.
        EXPECT_EQ(Image::PassportPageCorners(*oriented->GetFirstPage()),
                  Image::PassportPageCorners(*Image::RelabelPageCorners(spread->GetFirstPage(), c.Code)));
        EXPECT_EQ(Image::PassportPageCorners(*oriented->GetSecondPage()),
                  Image::PassportPageCorners(*Image::RelabelPageCorners(spread->GetSecondPage(), c.Code)));
    }
}

TEST_F(PassportFinderSearch, TransposedSpreadsSwapFoldAndCode)
{
    // Transposing pairs code 0 with 2 and 1 with 3. The fold passed below is 1 in all four rows,
    // even for codes 2 and 3, so fold and code are seen to be changed independently of each other.
    const int32_t codes[4][2] = {{0, 2}, {1, 3}, {2, 0}, {3, 1}};
    for (const auto& c : codes) {
        const CPtr<IPassportHypotesis> spread = SearchSpread({1, 2, 30, 40}, {31, 2, 60, 40}, 1, c[0], 0.3);
        const CPtr<IPassportHypotesis> t = Image::TransposePassportHypothesis(spread);
        EXPECT_EQ(t->GetOrientation(), c[1]);
        EXPECT_EQ(t->GetFoldDirection(), 0);
        EXPECT_EQ(t->GetScore(), 0.3);
        // A second transposition brings the vertical fold back; the central part of the last test
        // relies on this to compare a transposed photo with its upright drawing.
        EXPECT_EQ(Image::TransposePassportHypothesis(t)->GetFoldDirection(), 1);
        // Corner 1 of the transposed page is the transposed corner 2: (x, y) = (2, 1) of (1, 40).
        const TPassportPageCorners page1 = Image::PassportPageCorners(*t->GetFirstPage());
        EXPECT_EQ(page1[0], CPoint(2, 1));
        EXPECT_EQ(page1[1], CPoint(40, 1));
        EXPECT_EQ(page1[2], CPoint(2, 30));
        EXPECT_EQ(page1[3], CPoint(40, 30));
    }
    const CPtr<IPassportHypotesis> bad = SearchSpread({1, 2, 30, 40}, {31, 2, 60, 40}, 1, 4);
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Image::TransposePassportHypothesis(bad); }));
    // The code is repaired first, so that the missing page alone can cause the second refusal.
    bad->SetOrientation(0);
    bad->SetSecondPage(nullptr);
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Image::TransposePassportHypothesis(bad); }));
}

TEST_F(PassportFinderSearch, ShiftedSpreadsMoveEveryCornerExactly)
{
    // A horizontal fold with code 3 differs from the helper's defaults, so losing either value in
    // the copy would show.
    const CPtr<IPassportHypotesis> spread = SearchSpread({1, 2, 30, 40}, {31, 2, 60, 40}, 0, 3, 0.25);
    // The shift is added to both coordinates of each corner: the second page's (31, 2) becomes
    // (231, 62) and its (60, 40) becomes (260, 100). In the refused case below, the left corners
    // at x = 1 would still fit, but x = 30 would go 20 past the largest int32.
    const CPtr<IPassportHypotesis> shifted = Image::ShiftPassportHypothesis(spread, CPoint(200, 60));
    EXPECT_EQ(shifted->GetFoldDirection(), 0);
    EXPECT_EQ(shifted->GetOrientation(), 3);
    EXPECT_EQ(shifted->GetScore(), 0.25);
    EXPECT_EQ(Image::PassportPageCorners(*shifted->GetSecondPage()), RectCorners({231, 62, 260, 100}));
    // A corner pushed past int32 is refused rather than wrapped.
    EXPECT_TRUE(TestSupport::RaisesInternalError(
        [&] { Image::ShiftPassportHypothesis(spread, CPoint(std::numeric_limits<int32_t>::max() - 10, 0)); }));
}

// A page of solid `colour` with a dark 20 % block at its top-left.
CRGBColor MarkedPagePixel(const CRect& r, int32_t x, int32_t y, CRGBColor colour)
{
    // The size is an integer fifth of the page, so a page of 100 x 141 gets a mark of 20 x 28
    // pixels, well inside one quadrant.
    const bool mark = x < r.left + r.Width() / 5 && y < r.top + r.Height() / 5;
    return mark ? CRGBColor{0, 0, 0} : colour;
}

// Where the dark block of an extracted page is: 0 top-left, 1 top-right, 2 bottom-left,
// 3 bottom-right quadrant; and the page's middle pixel.
struct CExtractedMark {
    int Quadrant = -1;
    CRGBColor Middle;
};

// Tells by which turn a page was extracted: the dark pixels are counted per quadrant, and the
// fullest one shows where the mark has gone. The middle pixel tells which of the two pages it is.
CExtractedMark FindExtractedMark(const CPtr<Image::IImage>& image)
{
    const Vtrl::CSize size = TestSupport::SizeOf(*image);
    const CPtr<Image::IRGBImageReader> reader = Image::CreateRGBImageReader(image);
    int64_t sums[4] = {};
    CExtractedMark mark;
    for (int32_t y = 0; y < size.cy; ++y) {
        // The line pointer is used between LockLine and UnlockLine of the same row, and the middle
        // pixel is copied out before the row is given back.
        const auto* line = reinterpret_cast<const CRGBColor*>(reader->LockLine(y));
        for (int32_t x = 0; x < size.cx; ++x) {
            // The page colours add up to 300 and 320 and the background to 384, so a sum below 60
            // picks out the black mark and leaves out blended pixels along its border.
            if (line[x].Red + line[x].Green + line[x].Blue < 60) {
                // The index is 2 for the lower half plus 1 for the right half, so a dark pixel at
                // the bottom left is counted under 2.
                ++sums[(y >= size.cy / 2 ? 2 : 0) + (x >= size.cx / 2 ? 1 : 0)];
            }
        }
        if (y == size.cy / 2) {
            mark.Middle = line[size.cx / 2];
        }
        reader->UnlockLine(y);
    }
    mark.Quadrant = static_cast<int>(std::max_element(sums, sums + 4) - sums);
    return mark;
}

TEST_F(PassportFinderSearch, ExtractedPagesAreTurnedAndOrdered)
{
    // Both pages are 100 x 141, taller than wide, so a quarter turn shows in the shape of the
    // result as well as in the place of the mark.
    const CRect pages[2] = {{20, 20, 120, 161}, {130, 20, 230, 161}};
    const CRGBColor colours[2] = {{40, 40, 220}, {220, 60, 40}}; // red page 1, blue page 2
    const CPtr<Image::IImage> image = TestSupport::CreateColourImageOf(250, 180, [&](int32_t x, int32_t y) {
        for (int k = 0; k < 2; ++k) {
            if (x >= pages[k].left && x < pages[k].right && y >= pages[k].top && y < pages[k].bottom) {
                return MarkedPagePixel(pages[k], x, y, colours[k]);
            }
        }
        return CRGBColor{128, 128, 128};
    });
    // The mark at the top-left goes, clockwise by the turn: none, 180 -> bottom-right, 90 -> top-
    // right, 270 -> bottom-left.
    const struct {
        int32_t Code;
        int FirstColour;
        int Quadrant;
        // Codes 0 and 1 keep the page upright; codes 2 and 3 turn it by a quarter and make it
        // wider than tall.
        bool Portrait;
    } cases[] = {{0, 0, 0, true}, {1, 1, 3, true}, {2, 0, 1, false}, {3, 1, 2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Code);
        Vtrl::CPtr<Image::IImage> first;
        Vtrl::CPtr<Image::IImage> second;
        // The fold stays 1 in all four cases, so the turn and the order of the pages are seen to
        // follow from the code. With codes 1 and 3 the pages change places and the blue one comes
        // out first.
        CPassportFinderNew().ExtractPages(image, SearchSpread(pages[0], pages[1], 1, c.Code), first, second);
        const CExtractedMark m1 = FindExtractedMark(first);
        const CExtractedMark m2 = FindExtractedMark(second);
        EXPECT_EQ(m1.Middle, colours[c.FirstColour]);
        EXPECT_EQ(m2.Middle, colours[1 - c.FirstColour]);
        EXPECT_EQ(m1.Quadrant, c.Quadrant);
        EXPECT_EQ(m2.Quadrant, c.Quadrant);
        const Vtrl::CSize size = TestSupport::SizeOf(*first);
        EXPECT_EQ(size.cy > size.cx, c.Portrait) << size.cx << " x " << size.cy;
    }
    Vtrl::CPtr<Image::IImage> first;
    Vtrl::CPtr<Image::IImage> second;
    EXPECT_TRUE(TestSupport::RaisesInternalError(
        [&] { CPassportFinderNew().ExtractPages(image, SearchSpread(pages[0], pages[1], 1, 4), first, second); }));
    // The refused code leaves the output pointer as it was, null, and not a page extracted
    // halfway.
    EXPECT_TRUE(first.IsNull());
}

// Six spreads, spread k's pages tagged 10 k + 1 and 10 k + 2, code `code` unless listed in `odd`.
CObjectArray<IPassportHypotesis> CheckedSpreads(int32_t code, int oddIndex = -1, int32_t oddCode = 0)
{
    // The tag identifies a page after it has moved into another spread: 32 is page 2 of spread 3.
    // The scores fall from 1.0 to 0.5, so none is 0, the score by which a combined spread is
    // recognised below.
    CObjectArray<IPassportHypotesis> spreads;
    for (int k = 0; k < 6; ++k) {
        const int32_t c = k == oddIndex ? oddCode : code;
        const CPtr<IPassportHypotesis> spread =
            SearchSpread({k, 0, k + 10, 14}, {k + 11, 0, k + 21, 14}, c >= 2 ? 0 : 1, c, 1.0 - 0.1 * k);
        spread->GetFirstPage()->SetTag(10 * k + 1);
        spread->GetSecondPage()->SetTag(10 * k + 2);
        spreads.Add(spread);
    }
    return spreads;
}

// Fills six scores with 0.1, well under the threshold of 0.4, and then sets the listed ones, so a
// case names just the crops that matter.
Vtrl::CArray<double> CheckScores(std::initializer_list<std::pair<int, double>> set)
{
    Vtrl::CArray<double> scores;
    for (int k = 0; k < 6; ++k) {
        scores.Add(0.1);
    }
    for (const auto& [index, value] : set) {
        scores[index] = value;
    }
    return scores;
}

TEST_F(PassportFinderSearch, NeuralCheckCombinesTheBestCrops)
{
    // The best first crop and the best second crop are picked separately, and both must reach 0.4.
    // A first crop of 0.39 fails even beside a second one of 0.95. When they pass, their pages
    // form a new first spread.
    const struct {
        const char* What;
        int32_t Code;
        Vtrl::CArray<double> First;
        Vtrl::CArray<double> Second;
        int OddIndex;
        // Tags of the new first spread's pages; 0 when nothing is replaced.
        int32_t Tag1;
        int32_t Tag2;
        // The product of the two best scores, 0.9 x 0.8 = 0.72 for instance, or 0 when nothing was
        // replaced.
        double Result;
    } cases[] = {
        {"below the threshold", 0, CheckScores({{2, 0.39}}), CheckScores({{1, 0.95}}), -1, 0, 0, 0},
        {"both at the threshold", 0, CheckScores({{2, 0.4}}), CheckScores({{2, 0.4}}), -1, 21, 22, 0.16},
        {"first page of 3, second of 0", 0, CheckScores({{3, 0.9}}), CheckScores({{0, 0.8}}), -1, 31, 2, 0.72},
        {"a tie goes to the earlier", 2, CheckScores({{4, 0.9}, {1, 0.9}}), CheckScores({{5, 0.5}}), -1, 11, 52, 0.45},
        // Swapping codes: the first crop of spread 3 is its page 2.
        {"code 1", 1, CheckScores({{3, 0.9}}), CheckScores({{0, 0.8}}), -1, 1, 32, 0.72},
        {"code 3", 3, CheckScores({{3, 0.9}}), CheckScores({{0, 0.8}}), -1, 1, 32, 0.72},
        {"readings differ", 0, CheckScores({{3, 0.9}}), CheckScores({{0, 0.8}}), 3, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // With an index of -1 all six spreads have the same code. In the last case spread 3 has
        // code 1 and the others 0, and since the best first crop comes from it, the pages would
        // belong to different readings and are not combined.
        CObjectArray<IPassportHypotesis> spreads = CheckedSpreads(c.Code, c.OddIndex, 1);
        // Copying the array copies the pointers, so the identity of the spreads can be compared
        // after the call has changed the original array.
        const CObjectArray<IPassportHypotesis> before = spreads;
        const double result = CPassportFinderNew::ChooseCheckedSpread(spreads, c.First, c.Second);
        EXPECT_NEAR(result, c.Result, 1e-12);
        ASSERT_EQ(spreads.GetSize(), 6);
        for (int k = 1; k < 6; ++k) {
            EXPECT_EQ(spreads[k].Get(), before[k].Get());
        }
        if (c.Tag1 == 0) {
            EXPECT_EQ(spreads[0].Get(), before[0].Get());
            continue;
        }
        // A new object takes place 0. The spread that stood there is not edited, so other holders
        // of it see no change.
        EXPECT_NE(spreads[0].Get(), before[0].Get());
        // For code 1 the crops are in swapped order: the best first crop, from spread 3, is its
        // page 2 (tag 32), and the best second crop, from spread 0, is its page 1 (tag 1). The new
        // spread keeps the pages in their own places, hence 1 and 32 and not 32 and 1.
        EXPECT_EQ(spreads[0]->GetFirstPage()->GetTag(), c.Tag1);
        EXPECT_EQ(spreads[0]->GetSecondPage()->GetTag(), c.Tag2);
        // The product goes back as the return value; the combined spread itself has the score 0
        // and takes neither the product nor the score of a spread it came from.
        EXPECT_EQ(spreads[0]->GetScore(), 0);
        EXPECT_EQ(spreads[0]->GetOrientation(), c.Code);
        EXPECT_EQ(spreads[0]->GetFoldDirection(), c.Code >= 2 ? 0 : 1);
    }
    // The earlier of two equal maxima wins, which also decides the tie case above. An empty array
    // has no index to return and is refused.
    EXPECT_EQ(CPassportFinderNew::FindMaxItem(CheckScores({{2, 0.5}, {4, 0.5}})), 2);
    EXPECT_TRUE(TestSupport::RaisesInternalError([] { CPassportFinderNew::FindMaxItem(Vtrl::CArray<double>()); }));
}

// A temporary "Image.Patterns" with both page networks giving `output`, so every crop scores
// 1 - output.
class PassportNeuralCheck : public PassportFinderSearch {
protected:
    // The folder starts without a model file. Tests that need one call WriteConstantPages; the
    // test of the missing model relies on finding none.
    PassportNeuralCheck() : m_folder("passport-search") { Image::ReleaseServicesCorePatternsManager(); }
    ~PassportNeuralCheck() override { Image::ReleaseServicesCorePatternsManager(); }

    // May be called several times in one test. Releasing the manager after the new file is in
    // place is what makes the next check use the new networks and not those of the previous call.
    void WriteConstantPages(float output)
    {
        const auto bytes = TestSupport::StoredBytes(*TestSupport::MakePassportClassifier([output](Nvrx::CCnn& net) {
            TestSupport::BuildConstantNetwork(net, Image::PassportPageCropSide, Image::PassportPageCropSide, output);
        }));
        m_folder.WriteFile(Image::PassportPagesModelFileName, TestSupport::PassportPagesFileBytes(bytes, bytes));
        Image::ReleaseServicesCorePatternsManager();
    }

private:
    TestSupport::CScopedPatternsFolder m_folder;
};

TEST_F(PassportNeuralCheck, ReplacesTheFirstSpreadOnlyWhenBothPagesConvince)
{
    const CPtr<Image::IImage> image = TestSupport::CreateColourImageOf(80, 40, [](int32_t x, int32_t y) {
        return CRGBColor{static_cast<uint8_t>(x * 3), static_cast<uint8_t>(y * 5), 90};
    });
    // An output of 0.5 gives every crop 0.5, above the threshold of 0.4, and the product 0.25. An
    // output of 0.7 gives about 0.3, which is too low, so the spreads stay as they were and the
    // result is 0.
    for (const float output : {0.5f, 0.7f}) {
        SCOPED_TRACE(output);
        WriteConstantPages(output);
        CObjectArray<IPassportHypotesis> spreads;
        spreads.Add(SearchSpread({2, 2, 30, 38}, {32, 2, 60, 38}, 1, 0, 0.9));
        spreads.Add(SearchSpread({4, 3, 31, 37}, {33, 3, 62, 37}, 1, 0, 0.8));
        const CPtr<IPassportHypotesis> first = spreads[0];
        const double result = CPassportFinderNew::CheckWithNeuralClassifier(image, spreads);
        ASSERT_EQ(spreads.GetSize(), 2);
        if (output == 0.5f) {
            // Equal scores: spread 0 gives both pages.
            EXPECT_NEAR(result, 0.25, 1e-6);
            // The spread is a new object even when both its pages come from spread 0, and it takes
            // over that spread's page objects without copying them.
            EXPECT_NE(spreads[0].Get(), first.Get());
            EXPECT_EQ(spreads[0]->GetFirstPage().Get(), first->GetFirstPage().Get());
            EXPECT_EQ(spreads[0]->GetScore(), 0);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(spreads[0].Get(), first.Get());
        }
    }
    CObjectArray<IPassportHypotesis> none;
    // No spreads means nothing to check, and the answer is 0 rather than the refusal that
    // FindMaxItem gives for an empty array.
    EXPECT_EQ(CPassportFinderNew::CheckWithNeuralClassifier(image, none), 0);
}

TEST_F(PassportNeuralCheck, AMissingModelFailsTheSearchAndLeavesTheArrayEmpty)
{
    TestSupport::CPassportSpreadSpec spec;
    const CPtr<Image::IImage> photo = TestSupport::MakePassportSpread(spec).CreateImage();
    CObjectArray<IPassportHypotesis> spreads;
    CPassportFinderNew finder;
    // The true asks for the neural check, which needs the model that this test has not written.
    // Whatever the search had gathered by then must not remain in the array.
    EXPECT_ANY_THROW(finder.Find(photo, spreads, 3, true));
    EXPECT_TRUE(spreads.IsEmpty());
}

// --- Find on drawn spreads ----------------------------------------------------------------------

// The largest distance from a found page's corners to the nearest corners of the drawn page it
// lies on, numbering aside, for the better matching of the two pages.
double SpreadCornerError(const TestSupport::CPassportSpread& drawn, const IPassportHypotesis& found, double scale = 1)
{
    // Works out, for one found page against one drawn page, the distance from each found corner to
    // its nearest drawn corner, and keeps the largest. Corner numbers play no part, so the result
    // does not depend on the orientation code.
    const auto pageError = [&](const ISheetHypotesis& page, int drawnPage) {
        double worst = 0;
        for (const CPoint& c : Image::PassportPageCorners(page)) {
            double nearest = 1e300;
            for (const TestSupport::CPhotoPoint& d : drawn.Pages[static_cast<size_t>(drawnPage)]) {
                nearest = std::min(nearest, std::hypot(c.x - d.X * scale, c.y - d.Y * scale));
            }
            worst = std::max(worst, nearest);
        }
        return worst;
    };
    const ISheetHypotesis& a = *found.GetFirstPage();
    const ISheetHypotesis& b = *found.GetSecondPage();
    // Which found page corresponds to which drawn one is not known, so both pairings are tried.
    // The worse page counts within a pairing, and the better pairing counts in the end.
    return std::min(std::max(pageError(a, 0), pageError(b, 1)), std::max(pageError(a, 1), pageError(b, 0)));
}

// Searches with the neural check off, so no model file is needed and the plain fixture suffices.
// The finder is new for each call, so two searches cannot influence one another.
CObjectArray<IPassportHypotesis> FindSpreads(const CPtr<Image::IImage>& photo, int32_t count)
{
    CObjectArray<IPassportHypotesis> spreads;
    CPassportFinderNew finder;
    finder.Find(photo, spreads, count, false);
    return spreads;
}

TEST_F(PassportFinderSearch, FindsDrawnSpreadsInBothFoldDirections)
{
    for (const bool transposed : {false, true}) {
        SCOPED_TRACE(transposed);
        TestSupport::CPassportSpreadSpec spec;
        // Width and height are exchanged along with the flag, so the transposed spread lies in a
        // photo of matching shape and both have three million pixels.
        spec.Width = transposed ? 1500 : 2000;
        spec.Height = transposed ? 2000 : 1500;
        spec.Transposed = transposed;
        const TestSupport::CPassportSpread drawn = TestSupport::MakePassportSpread(spec);
        const CObjectArray<IPassportHypotesis> spreads = FindSpreads(drawn.CreateImage(), 3);
        ASSERT_FALSE(spreads.IsEmpty());
        EXPECT_LE(spreads.GetSize(), 3);
        // The spreads come best first, and equal scores may stand side by side.
        for (int32_t k = 1; k < spreads.GetSize(); ++k) {
            EXPECT_GE(spreads[k - 1]->GetScore(), spreads[k]->GetScore());
        }
        // Corners in the photo's coordinates, not the working image's (scaled by about 0.29).
        EXPECT_LT(SpreadCornerError(drawn, *spreads[0]), 25.0);
        EXPECT_EQ(spreads[0]->GetFoldDirection(), transposed ? 0 : 1);
        const int32_t code = spreads[0]->GetOrientation();
        // The code must fit the fold direction, 2 or 3 for a horizontal fold and 0 or 1 for a
        // vertical one. Which of the pair is right depends on the detector's reading and is left
        // open here.
        EXPECT_TRUE(transposed ? code == 2 || code == 3 : code == 0 || code == 1) << code;
    }
}

TEST_F(PassportFinderSearch, AtMostTwentySpreadsAndNothingInGray)
{
    TestSupport::CPassportSpreadSpec spec;
    const TestSupport::CPassportSpread drawn = TestSupport::MakePassportSpread(spec);
    const CPtr<Image::IImage> photo = drawn.CreateImage();
    // Asks for more than the finder's limit, so the cap must come from MaxResultCount and not from
    // the argument.
    const CObjectArray<IPassportHypotesis> many = FindSpreads(photo, 50);
    EXPECT_LE(many.GetSize(), CPassportFinderNew::MaxResultCount);
    // Asking for more spreads must not yield fewer than asking for three.
    EXPECT_GE(many.GetSize(), FindSpreads(photo, 3).GetSize());
    EXPECT_TRUE(FindSpreads(Image::ConvertColorToGray(photo), 5).IsEmpty());

    CPassportFinderNew finder;
    CObjectArray<IPassportHypotesis> spreads;
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { finder.Find(photo, spreads, 0, false); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { finder.Find(nullptr, spreads, 1, false); }));
    // The array has to be empty on entry. It still is after the two refused calls above, so one
    // spread is added to bring about this refusal.
    spreads.Add(many[0]);
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { finder.Find(photo, spreads, 1, false); }));
}

TEST_F(PassportFinderSearch, SpreadsFollowTheScaleAndTranspositionOfThePhoto)
{
    TestSupport::CPassportSpreadSpec spec;
    spec.Width = 1000;
    spec.Height = 750;
    const TestSupport::CPassportSpread small = TestSupport::MakePassportSpread(spec);
    spec.Width = 2000;
    spec.Height = 1500;
    const CObjectArray<IPassportHypotesis> once = FindSpreads(small.CreateImage(), 1);
    ASSERT_FALSE(once.IsEmpty());
    // The finished drawing is stretched and not drawn anew at double size, so both photos have the
    // same content and the true corners are exactly those of the small drawing times two.
    const CPtr<Image::IImage> doubled = Image::StretchImage(small.CreateImage(), 2.0, Image::SM_Area);
    const CObjectArray<IPassportHypotesis> twice = FindSpreads(doubled, 1);
    ASSERT_FALSE(twice.IsEmpty());
    // Both photos give a working image of about 500² pixels, one pixel of which is 1.7 and 3.5
    // pixels of the photos: the corners agree to a few working pixels, not to photo pixels.
    EXPECT_LT(SpreadCornerError(small, *once[0]), 6.0);
    // The drawn corners are multiplied by 2 to match the stretched photo, and the limit is doubled
    // with them, so it allows the same error relative to the page as the line above.
    EXPECT_LT(SpreadCornerError(small, *twice[0], 2.0), 12.0);
    const TPassportPageCorners a = Image::PassportPageCorners(*once[0]->GetFirstPage());
    const TPassportPageCorners b = Image::PassportPageCorners(*twice[0]->GetFirstPage());
    // The corners are compared by number below, and the orientation code decides the numbering, so
    // the codes of both searches have to agree first.
    EXPECT_EQ(once[0]->GetOrientation(), twice[0]->GetOrientation());
    for (size_t k = 0; k < 4; ++k) {
        // 14 pixels of the doubled photo are about 4 pixels of its working image, at roughly 3.5
        // photo pixels to one.
        EXPECT_NEAR(b[k].x, 2 * a[k].x, 14.0) << k;
        EXPECT_NEAR(b[k].y, 2 * a[k].y, 14.0) << k;
    }

    const CObjectArray<IPassportHypotesis> across = FindSpreads(Image::TransposeImage(small.CreateImage()), 1);
    ASSERT_FALSE(across.IsEmpty());
    EXPECT_EQ(across[0]->GetFoldDirection(), 0);
    // Transposing the found spread brings its corners back into the coordinates of the upright
    // drawing, so the same drawing and the same limit of 6 pixels serve for both fold directions.
    const CPtr<IPassportHypotesis> back = Image::TransposePassportHypothesis(across[0]);
    EXPECT_LT(SpreadCornerError(small, *back), 6.0);
}

} // namespace
