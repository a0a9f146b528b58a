// The mergers of luminance and chroma planes against a dense reference of the block layout, the
// rows a request produces, and the plane checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "internalerror.h"
#include "streams/colorcomponentsmerger.h"
#include "streams/ycbcr.h"
#include "streamstesting.h"
#include "stretchtesting.h"
#include "ycbcrreference.h"

namespace {

using namespace StretchTesting;
using Image::CComponentsMerger;
using Image::CDownsampledComponentsMerger;
using TestSupport::RaisesInternalError;

class ComponentsMerger : public ::testing::Test {
protected:
    void SetUp() override { Prepare(); }
};

// Plane bytes that leave the gamut often: extremes and anything.
std::vector<uint8_t> Plane(int32_t width, int32_t height, std::mt19937& random)
{
    // The product is formed in 64 bits before it becomes a size, so a wide and tall plane cannot
    // overflow int32_t.
    std::vector<uint8_t> plane(static_cast<size_t>(int64_t{width} * height));
    for (uint8_t& b : plane) {
        // A third of the bytes lie in 0..15, a third in 240..255 and the rest take any value; the
        // cast keeps the low eight bits of the last kind.
        const uint32_t kind = random() % 3;
        b = static_cast<uint8_t>(kind == 0 ? random() % 16 : kind == 1 ? 255 - random() % 16 : random());
    }
    return plane;
}

// Number of chroma samples that cover a length of luma samples. With offset 0 the pairs start at
// sample 0, so 5 gives (5 + 1) / 2 = 3 and 4 gives 2. With offset 1 the first luma sample stands
// alone and the pairs start at sample 1, so 4 gives 4 / 2 + 1 = 3: {0}, {1, 2}, {3}. A length of 1
// gives 1 either way.
int32_t Reduced(int32_t length, int32_t offset)
{
    return offset ? length / 2 + 1 : (length + 1) / 2;
}

TEST_F(ComponentsMerger, FullSizeIsThePlainConversionOfEveryPixel)
{
    std::mt19937 random(8);
    // 15, 16 and 17 straddle a multiple of 16, where a conversion that works on groups of pixels
    // would have to change over to its remainder.
    for (const int32_t width : {1, 2, 3, 15, 16, 17, 2480}) {
        for (const int32_t height : {1, 4, 5}) {
            SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
            const std::vector<uint8_t> y = Plane(width, height, random);
            const std::vector<uint8_t> cb = Plane(width, height, random);
            const std::vector<uint8_t> cr = Plane(width, height, random);
            std::vector<uint8_t> expected;
            for (size_t i = 0; i < y.size(); ++i) {
                // Gray planes hold darkness, so the luma byte is inverted before the conversion: a
                // plane byte of 0 is luma 255. The chroma bytes go in as they are.
                const Image::CRGBColor c = Image::ConvertYCbCrToBgr(255 - y[i], cb[i], cr[i]);
                expected.insert(expected.end(), {c.Blue, c.Green, c.Red});
            }
            const Vtrl::CPtr<CDenseImage> planes[3] = {Dense(ICT_Gray, width, height, y),
                                                       Dense(ICT_Gray, width, height, cb),
                                                       Dense(ICT_Gray, width, height, cr)};
            auto* merger = new CComponentsMerger(planes[0], planes[1], planes[2]);
            // Lines are asked for out of order, so the result must not depend on which line is
            // requested first.
            EXPECT_EQ(ReadPixelsShuffled(Cached(ICT_RGB, width, height, merger), width + height), expected);
            for (const auto& plane : planes) {
                // Each hold taken on a plane line while pixels were produced has to be given back
                // by the end of the read.
                EXPECT_EQ(plane->GetOutstandingHolds(), 0);
            }
        }
    }
}

TEST_F(ComponentsMerger, ReducedChromaMatchesTheBlockLayoutForEveryOffset)
{
    std::mt19937 random(21);
    // Horizontal and vertical offsets are independent, so the four combinations are all tried.
    for (const auto& [h, v] : std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
        for (const int32_t width : {1, 2, 3, 2480}) {
            // Heights 1 to 5 reach the short groups at both ends. With v = 1 a height of 4 splits
            // into rows {0}, {1, 2}, {3}; with v = 0 a height of 5 leaves row 4 without a partner.
            for (const int32_t height : {1, 2, 3, 4, 5}) {
                SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " offsets " + std::to_string(h) +
                             "," + std::to_string(v));
                // The chroma planes must have exactly these sizes or the constructor raises an
                // error, as PlaneChecks shows. Width 2480 with h = 1 needs 1241 samples.
                const int32_t cw = Reduced(width, h), ch = Reduced(height, v);
                const std::vector<uint8_t> y = Plane(width, height, random);
                const std::vector<uint8_t> cb = Plane(cw, ch, random);
                const std::vector<uint8_t> cr = Plane(cw, ch, random);
                const Vtrl::CPtr<CDenseImage> planes[3] = {Dense(ICT_Gray, width, height, y),
                                                           Dense(ICT_Gray, cw, ch, cb), Dense(ICT_Gray, cw, ch, cr)};
                auto* merger = new CDownsampledComponentsMerger(planes[0], planes[1], planes[2], h, v);
                // The reference works from the same byte vectors the planes were made of and takes
                // the same offsets, so a difference points at the merger's pairing or its
                // arithmetic.
                EXPECT_EQ(ReadPixelsShuffled(Cached(ICT_RGB, width, height, merger), width * 7 + height),
                          YCbCrReference::ReferenceMerge(y, cb, cr, width, height, h, v));
                for (const auto& plane : planes) {
                    EXPECT_EQ(plane->GetOutstandingHolds(), 0);
                }
            }
        }
    }
}

// A cached image over a merger reads every plane line once when its lines are read in order.
TEST_F(ComponentsMerger, EachPlaneLineIsReadOnce)
{
    std::mt19937 random(6);
    // By the block formula tested further down, a width of 2480 gives 260000 / 7440 = 34 rows a
    // block with v = 0. The 300 rows then span nine blocks, so the counts also cover the borders
    // between blocks.
    const int32_t width = 2480, height = 300;
    for (const int v : {0, 1}) {
        // 300 luma rows use 150 chroma rows with v = 0, and 151 with v = 1, where row 0 and row
        // 299 each have a chroma row to themselves.
        const int32_t cw = Reduced(width, 0), ch = Reduced(height, v);
        const Vtrl::CPtr<CDenseImage> luma = Dense(ICT_Gray, width, height, Plane(width, height, random));
        const Vtrl::CPtr<CDenseImage> cb = Dense(ICT_Gray, cw, ch, Plane(cw, ch, random));
        const Vtrl::CPtr<CDenseImage> cr = Dense(ICT_Gray, cw, ch, Plane(cw, ch, random));
        ReadPixels(Cached(ICT_RGB, width, height, new CDownsampledComponentsMerger(luma, cb, cr, 0, v)));
        for (int32_t y = 0; y < height; ++y) {
            // ASSERT stops at the first wrong line, and the streamed y names it, instead of
            // reporting hundreds of failures for one cause.
            ASSERT_EQ(luma->GetLockCount(y), 1) << y;
        }
        for (int32_t y = 0; y < ch; ++y) {
            ASSERT_EQ(cb->GetLockCount(y), 1) << y;
        }
    }
}

// Which rows one request produces, with the chroma row each reads.
TEST_F(ComponentsMerger, RowsOfOneRequest)
{
    // y is the one row asked for, rows the luma rows that must be written in answer, and
    // chromaRows the chroma rows that may be locked for them.
    struct Case {
        int32_t height, v, y;
        std::vector<int32_t> rows;
        std::vector<int32_t> chromaRows;
    };
    // With v = 1 row y reads chroma row (y + 1) / 2, so rows 1 and 2 share chroma row 1 and a
    // request for either yields both. With v = 0 row y reads chroma row y / 2, and two pairs come
    // at once: rows 0 to 3 with chroma rows 0 and 1. At height 5 the last group is cut to row 4,
    // which reads chroma row 2.
    const Case cases[] = {
        {4, 1, 0, {0}, {0}},
        {4, 1, 1, {1, 2}, {1}},
        {4, 1, 2, {1, 2}, {1}},
        {4, 1, 3, {3}, {2}},
        {5, 0, 4, {4}, {2}},
        {5, 0, 0, {0, 1, 2, 3}, {0, 1}},
        {5, 0, 3, {0, 1, 2, 3}, {0, 1}},
        {1, 0, 0, {0}, {0}},
        {1, 1, 0, {0}, {0}},
        {2, 1, 1, {1}, {1}},
    };
    std::mt19937 random(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.height) + " " + std::to_string(c.v) + " " + std::to_string(c.y));
        const int32_t width = 3;
        const int32_t cw = Reduced(width, 0), ch = Reduced(c.height, c.v);
        // The planes are made anew for each case, so their lock counts show this request alone.
        const Vtrl::CPtr<CDenseImage> luma = Dense(ICT_Gray, width, c.height, Plane(width, c.height, random));
        const Vtrl::CPtr<CDenseImage> cb = Dense(ICT_Gray, cw, ch, Plane(cw, ch, random));
        const Vtrl::CPtr<CDenseImage> cr = Dense(ICT_Gray, cw, ch, Plane(cw, ch, random));
        const Vtrl::CPtr<CDownsampledComponentsMerger> merger(new CDownsampledComponentsMerger(luma, cb, cr, 0, c.v));
        StreamsTesting::CRecordingRGBWriter writer(width, c.height);
        // The merger is called directly, with no cached image between, so the writer sees exactly
        // what one request yields.
        merger->FetchLines(c.y, writer);
        std::vector<int32_t> rows = writer.Lines;
        // The order of writing is left open, hence the sort; a row recorded twice would still make
        // the lists differ.
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, c.rows);
        EXPECT_TRUE(writer.AllUnlocked());
        std::vector<int32_t> chromaRows;
        // Walking the rows upwards yields a sorted list. Only whether a row was locked matters
        // here, not how often, but both chroma planes must agree on the count.
        for (int32_t r = 0; r < ch; ++r) {
            if (cb->GetLockCount(r) > 0) {
                chromaRows.push_back(r);
                EXPECT_EQ(cr->GetLockCount(r), cb->GetLockCount(r));
            }
        }
        EXPECT_EQ(chromaRows, c.chromaRows);
        EXPECT_EQ(luma->GetOutstandingHolds() + cb->GetOutstandingHolds() + cr->GetOutstandingHolds(), 0);
    }
}

TEST_F(ComponentsMerger, BlocksAreEvenAndCoverAboutABlockOfBytes)
{
    std::mt19937 random(1);
    for (const int32_t width : {1, 300, 2480, 32512}) {
        // No pixels are supplied, as this test reads no line and only the sizes count.
        const Vtrl::CPtr<CDenseImage> luma = Dense(ICT_Gray, width, 2, {});
        const Vtrl::CPtr<CDenseImage> full = Dense(ICT_Gray, width, 2, {});
        const Vtrl::CPtr<CDenseImage> reduced = Dense(ICT_Gray, Reduced(width, 0), 1, {});
        // An output row takes 3 bytes a pixel. The four widths give 86666, 288, 34 and 2 rows; max
        // keeps one row for images so wide that the division gives 0.
        const int32_t plain = std::max(1, 260000 / (3 * width));
        EXPECT_EQ(Vtrl::CPtr<CComponentsMerger>(new CComponentsMerger(luma, full, full))->GetLinesPerBlock(), plain);
        // An odd number of rows is rounded up, 3 to 4 for instance, so with v = 0 two rows that
        // share a chroma row can stay in one block.
        EXPECT_EQ(
            Vtrl::CPtr<CDownsampledComponentsMerger>(new CDownsampledComponentsMerger(luma, reduced, reduced, 0, 0))
                ->GetLinesPerBlock(),
            plain + plain % 2);
    }
}

TEST_F(ComponentsMerger, PlaneChecks)
{
    const auto gray = [](int32_t w, int32_t h) { return Dense(ICT_Gray, w, h, {}); };
    const Vtrl::CPtr<CDenseImage> luma = gray(5, 5);
    const Vtrl::CPtr<CDenseImage> full = gray(5, 5);
    const Vtrl::CPtr<CDenseImage> reduced = gray(3, 3);
    const Vtrl::CPtr<CDenseImage> colour = Dense(ICT_RGB, 5, 5, {});
    const auto full3 = [](const Vtrl::CPtr<CDenseImage>& a, const Vtrl::CPtr<CDenseImage>& b,
                          const Vtrl::CPtr<CDenseImage>& c) {
        // True if the constructor raises an internal error. The temporary CPtr takes a merger that
        // was accepted, so the lambda leaves nothing for the caller to release.
        return RaisesInternalError([&] { Vtrl::CPtr<CComponentsMerger>(new CComponentsMerger(a, b, c)); });
    };
    const auto reduced3 = [](const Vtrl::CPtr<CDenseImage>& a, const Vtrl::CPtr<CDenseImage>& b,
                             const Vtrl::CPtr<CDenseImage>& c, int h, int v) {
        return RaisesInternalError(
            [&] { Vtrl::CPtr<CDownsampledComponentsMerger>(new CDownsampledComponentsMerger(a, b, c, h, v)); });
    };
    EXPECT_TRUE(full3(nullptr, full, full));
    EXPECT_TRUE(full3(luma, nullptr, full));
    EXPECT_TRUE(full3(luma, full, nullptr));
    // One row short, then one column short: each dimension is compared on its own.
    EXPECT_TRUE(full3(luma, full, gray(5, 4)));
    EXPECT_TRUE(full3(luma, gray(4, 5), full));
    // The size matches, so only the image type can be the ground for refusal.
    EXPECT_TRUE(full3(luma, colour, full));
    // The three planes agree with each other, so it is the zero width itself that is refused.
    EXPECT_TRUE(full3(gray(0, 5), gray(0, 5), gray(0, 5)));
    EXPECT_FALSE(full3(luma, full, full));

    EXPECT_TRUE(reduced3(nullptr, reduced, reduced, 0, 0));
    EXPECT_TRUE(reduced3(luma, reduced, nullptr, 0, 0));
    EXPECT_TRUE(reduced3(luma, full, full, 0, 0)) << "full-size chroma";
    EXPECT_TRUE(reduced3(luma, reduced, gray(3, 2), 0, 0)) << "chroma planes differ";
    // An offset is 0 or 1. The values just outside are tried from above on the horizontal one and
    // from below on the vertical one.
    EXPECT_TRUE(reduced3(luma, reduced, reduced, 2, 0));
    EXPECT_TRUE(reduced3(luma, reduced, reduced, 0, -1));
    EXPECT_FALSE(reduced3(luma, reduced, reduced, 0, 0));
    EXPECT_FALSE(reduced3(luma, reduced, reduced, 1, 1)) << "5 / 2 + 1 = 3";
    // The same 3 by 3 chroma is wrong for a 4 by 4 image with offset 0 and right with offset 1,
    // where 4 / 2 + 1 = 3.
    EXPECT_TRUE(reduced3(gray(4, 4), reduced, reduced, 0, 0)) << "(4 + 1) / 2 = 2";
    EXPECT_FALSE(reduced3(gray(4, 4), reduced, reduced, 1, 1));
    EXPECT_FALSE(reduced3(gray(1, 1), gray(1, 1), gray(1, 1), 1, 1));

    std::mt19937 random(2);
    const Vtrl::CPtr<CDenseImage> y = Dense(ICT_Gray, 5, 5, Plane(5, 5, random));
    const Vtrl::CPtr<CDenseImage> c = Dense(ICT_Gray, 3, 3, Plane(3, 3, random));
    // One image may serve as both chroma planes.
    const Vtrl::CPtr<CDownsampledComponentsMerger> merger(new CDownsampledComponentsMerger(y, c, c, 0, 0));
    StreamsTesting::CRecordingRGBWriter writer(5, 5);
    // Row 5 is the first one past the end of a 5-row image, and -1 the last one before its start.
    EXPECT_TRUE(RaisesInternalError([&] { merger->FetchLines(5, writer); }));
    EXPECT_TRUE(RaisesInternalError([&] { merger->FetchLines(-1, writer); }));
    const Vtrl::CPtr<CDenseImage> f = Dense(ICT_Gray, 5, 5, Plane(5, 5, random));
    const Vtrl::CPtr<CComponentsMerger> plain(new CComponentsMerger(y, f, f));
    EXPECT_TRUE(RaisesInternalError([&] { plain->FetchLines(5, writer); }));
}

} // namespace
