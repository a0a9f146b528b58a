// The comb finder: teeth on an underline, a single cell, short teeth, and no lower line.
#include "lines/combfieldmarkingfinder.h"

#include <gtest/gtest.h>

#include "bwimagetesting.h"

namespace {

using BWTesting::CDensePage;
using Image::CCombFieldMarkingFinder;
using Image::CFieldMarkingImageData;
using Image::CFieldMarkingParams;
using Vtrl::CPtr;

class CombFieldMarkingFinderTest : public testing::Test {
protected:
    static void SetUpTestSuite() { TestSupport::LoadModules({TRANSFORMER_MODULE}); }
};

CFieldMarkingParams CombParams(int32_t type, int32_t cells = -1)
{
    CFieldMarkingParams params;
    params.Type = type;
    params.Cells = cells;
    params.HorizontalWidth = 3;
    params.VerticalWidth = 3;
    return params;
}

constexpr int CombLineTop = 50;

// An underline 3 rows thick at row 50 ending at the outer teeth, with `teeth` teeth 3 columns wide
// every 30 columns rising `toothHeight` rows above it.
CDensePage DrawComb(int teeth, int toothHeight)
{
    CDensePage page(40 + 30 * (teeth - 1) + 3, 60);
    page.Fill(20, CombLineTop, 20 + 30 * (teeth - 1) + 3, CombLineTop + 3);
    for (int i = 0; i < teeth; ++i) {
        page.Fill(20 + 30 * i, CombLineTop - toothHeight, 23 + 30 * i, CombLineTop);
    }
    return page;
}

TEST_F(CombFieldMarkingFinderTest, TeethOnAnUnderlineGiveDividersCellsAndTheirHeight)
{
    const struct {
        int teeth;
        int height;
    } cases[] = {{10, 10}, {6, 20}, {10, 5}};
    for (const auto& c : cases) {
        CCombFieldMarkingFinder finder(new CFieldMarkingImageData(BWTesting::MakeImage(DrawComb(c.teeth, c.height))),
                                       CombParams(12));
        ASSERT_TRUE(finder.Find()) << c.teeth << " " << c.height;
        EXPECT_EQ(finder.GetDividers().GetSize(), c.teeth);
        EXPECT_EQ(finder.GetParams().Cells, c.teeth - 1);
        EXPECT_EQ(finder.GetParams().Pitch, 30);
        const CPtr<Image::CFieldMarkingDescription> description = finder.GetDescription();
        // The teeth begin where they are drawn; the height runs to the lower line's top as the frame
        // search measured it.
        EXPECT_EQ(finder.GetTeethTop(), CombLineTop - c.height);
        EXPECT_EQ(description->GetTeethHeight(), description->GetLowerLineRect().top - finder.GetTeethTop());
        EXPECT_NEAR(description->GetLowerLineRect().top, CombLineTop, 1);
        for (int i = 0; i < finder.GetDividers().GetSize(); ++i) {
            const Vtrl::CRect& bounds = finder.GetDividers()[i]->GetBounds();
            EXPECT_LE(bounds.left, 20 + 30 * i);
            EXPECT_GE(bounds.right, 23 + 30 * i);
            EXPECT_LE(bounds.right - bounds.left, 5);
        }
    }
}

TEST_F(CombFieldMarkingFinderTest, OneCellNeedsNoTeeth)
{
    CCombFieldMarkingFinder finder(new CFieldMarkingImageData(BWTesting::MakeImage(DrawComb(10, 10))),
                                   CombParams(12, 1));
    ASSERT_TRUE(finder.Find());
    EXPECT_TRUE(finder.GetDividers().IsEmpty());
    EXPECT_EQ(finder.GetTeethTop(), -1);
    EXPECT_EQ(finder.GetDescription()->GetTeethHeight(), -1);
    EXPECT_NE(finder.GetLowerLine(), nullptr);
}

TEST_F(CombFieldMarkingFinderTest, WithoutALowerLineTheCombFails)
{
    // An upper line with teeth hanging from it: no lower line to stand on.
    CDensePage page(320, 60);
    page.Fill(20, 10, 293, 13);
    for (int i = 0; i < 10; ++i) {
        page.Fill(20 + 30 * i, 13, 23 + 30 * i, 23);
    }
    CCombFieldMarkingFinder finder(new CFieldMarkingImageData(BWTesting::MakeImage(page)), CombParams(13));
    EXPECT_FALSE(finder.Find());
    EXPECT_EQ(finder.GetLowerLine(), nullptr);
    EXPECT_TRUE(finder.GetDividers().IsEmpty());
}

} // namespace
