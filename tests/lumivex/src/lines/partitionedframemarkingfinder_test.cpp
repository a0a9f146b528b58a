// The partitioned frame finder: partitions stopping short of the upper line, none, and one
// missing in the middle of the row.
#include "lines/partitionedframemarkingfinder.h"

#include <gtest/gtest.h>

#include <set>

#include "bwimagetesting.h"

namespace {

using BWTesting::CDensePage;
using Image::CFieldMarkingImageData;
using Image::CFieldMarkingParams;
using Image::CPartitionedFrameMarkingFinder;

class PartitionedFrameMarkingFinderTest : public testing::Test {
protected:
    static void SetUpTestSuite() { TestSupport::LoadModules({TRANSFORMER_MODULE}); }
};

CFieldMarkingParams PartitionedParams()
{
    CFieldMarkingParams params;
    params.Type = 14;
    params.HorizontalWidth = 3;
    params.VerticalWidth = 3;
    return params;
}

// A frame 3 pixels thick, rows 10 .. 61, columns 20 .. 20 + 40 cells; partitions every 40
// columns from row `partitionTop` down to the lower line, those in `skipped` left out.
CDensePage DrawPartitionedFrame(int cells, int partitionTop, const std::set<int>& skipped = {})
{
    const int right = 20 + 40 * cells + 3;
    CDensePage page(right + 20, 72);
    page.Fill(20, 10, right, 13);
    page.Fill(20, 58, right, 61);
    page.Fill(20, 10, 23, 61);
    page.Fill(right - 3, 10, right, 61);
    for (int i = 1; i < cells; ++i) {
        if (skipped.count(i) == 0) {
            page.Fill(20 + 40 * i, partitionTop, 23 + 40 * i, 58);
        }
    }
    return page;
}

TEST_F(PartitionedFrameMarkingFinderTest, PartitionsGiveOneDividerEach)
{
    const struct {
        const char* name;
        int partitionTop;
        std::set<int> skipped;
    } cases[] = {
        {"full partitions", 13, {}},
        {"partitions short of the upper line", 30, {}},
        {"one partition missing in the middle", 13, {4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int cells = 8;
        CPartitionedFrameMarkingFinder finder(
            new CFieldMarkingImageData(BWTesting::MakeImage(DrawPartitionedFrame(cells, c.partitionTop, c.skipped))),
            PartitionedParams());
        ASSERT_TRUE(finder.Find());
        EXPECT_EQ(finder.GetParams().Cells, cells);
        EXPECT_EQ(finder.GetParams().Pitch, 40);
        ASSERT_EQ(finder.GetDividers().GetSize(), cells - 1);
        for (int i = 1; i < cells; ++i) {
            const Vtrl::CRect& bounds = finder.GetDividers()[i - 1]->GetBounds();
            EXPECT_EQ(bounds.top, 10);
            EXPECT_EQ(bounds.bottom, 61);
            // An interpolated partition is built from the lines' profile between the rows: the
            // divider is there, thin, at its place.
            EXPECT_LE(bounds.left, 20 + 40 * i + 2) << i;
            EXPECT_GE(bounds.right, 20 + 40 * i + 1) << i;
        }
    }
}

TEST_F(PartitionedFrameMarkingFinderTest, FrameWithoutPartitionsFails)
{
    // The sides cross both bands, but they are no partitions.
    for (const int cells : {1, 5}) {
        std::set<int> all;
        for (int i = 1; i < cells; ++i) {
            all.insert(i);
        }
        CPartitionedFrameMarkingFinder finder(
            new CFieldMarkingImageData(BWTesting::MakeImage(DrawPartitionedFrame(cells, 13, all))),
            PartitionedParams());
        EXPECT_FALSE(finder.Find()) << cells;
        EXPECT_NE(finder.GetLeftSide(), nullptr);
        EXPECT_TRUE(finder.GetDividers().IsEmpty());
    }
}

} // namespace
