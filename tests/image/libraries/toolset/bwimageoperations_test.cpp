// Tests of the whole-image black-and-white operations against dense references.
#include "toolset/bwimageoperations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "Image/image.h"
#include "Image/imageservices.h"
#include "Image/region.h"
#include "bwimagetesting.h"
#include "rle/rlelines.h"

namespace {

using BWTesting::CDensePage;
using BWTesting::MakeImage;
using BWTesting::RandomPage;
using BWTesting::ReadPage;
using BWTesting::SamePage;
using BWTesting::Strokes;
using Image::IImage;
using Vtrl::CPtr;

// Both sides are at least 1 wherever a size is given, and it stays an aggregate so that tables and
// loops can write {width, height}.
struct CPageSize {
    int width;
    int height;
};

// Sizes with one-pixel sides, odd sides and a wide row.
const CPageSize PageSizes[] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {17, 13}, {64, 40}, {301, 7}};

// Builds a region from rectangles that hold left and top but not right and bottom, so {5, 5, 6, 6}
// is one pixel. An empty list gives a region without pixels. Nothing is checked here, which lets
// tests pass rectangles that leave the image.
CPtr<Image::IRegion> MakeRegion(const std::vector<Vtrl::CRect>& rects)
{
    CPtr<Image::IRegion> region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
    Vtrl::CArray<Vtrl::CRect> list;
    for (const Vtrl::CRect& r : rects) {
        list.Add(r);
    }
    region->SetRects(list);
    return region;
}

// Asks the region about each pixel separately, so a pixel covered by two rectangles still counts
// once. Parts of the region outside width x height are not seen.
CDensePage DenseOfRegion(const Image::IRegion& region, int width, int height)
{
    CDensePage page(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            page.At(x, y) = region.PtInRegion(Vtrl::CPoint(x, y)) ? 1 : 0;
        }
    }
    return page;
}

// An image of the wrong kind for these operations. Each use expects an exception, so its pixels
// are never set.
CPtr<IImage> GrayImage(int width, int height)
{
    return BWTesting::Services()->CreateMappedGrayImage(width, height, 300, 4);
}

// --- Combining -----------------------------------------------------------------------------------

struct CCombineCase {
    const char* name;
    CPtr<IImage> (*operation)(Image::IImageServices&, const CPtr<IImage>&, const CPtr<IImage>&);
    // Works on one pixel and must keep to the values 0 and 1, since the result is compared with a
    // page of such pixels.
    uint8_t (*model)(uint8_t a, uint8_t b);
};

// The subtract model inverts b with b ^ 1, which is a negation only for 0 and 1: a = 1, b = 1
// gives 1 & 0 = 0, while a = 1, b = 0 gives 1. The lambdas must stay without captures to convert
// to function pointers.
const CCombineCase CombineCases[] = {
    {"unite", &Image::UniteBWImages, [](uint8_t a, uint8_t b) -> uint8_t { return a | b; }},
    {"intersect", &Image::IntersectBWImages, [](uint8_t a, uint8_t b) -> uint8_t { return a & b; }},
    {"subtract", &Image::SubtractBWImages, [](uint8_t a, uint8_t b) -> uint8_t { return a & (b ^ 1); }},
};

TEST(BWImageCombining, RowByRowAsTheDenseModel)
{
    // The constant seed lets a failing page be produced again. Adding or moving a draw changes the
    // pages that follow it.
    std::mt19937 random(11);
    for (const CPageSize& size : PageSizes) {
        for (const double density : {0.3, 1.0, 4.0}) {
            const CDensePage a = RandomPage(random, size.width, size.height, density);
            const CDensePage b = RandomPage(random, size.width, size.height, density);
            const CPtr<IImage> imageA = MakeImage(a, 240);
            // The resolutions differ on purpose: finding 240 in the result then shows that the
            // information comes from the first image and not from the second.
            const CPtr<IImage> imageB = MakeImage(b, 300);
            for (const CCombineCase& c : CombineCases) {
                SCOPED_TRACE(c.name);
                CDensePage expected(size.width, size.height);
                for (size_t i = 0; i < expected.pixels.size(); ++i) {
                    expected.pixels[i] = c.model(a.pixels[i], b.pixels[i]);
                }
                const CPtr<IImage> result = c.operation(*BWTesting::Services(), imageA, imageB);
                // The result must be a new image even where it equals the first operand, as it can
                // on the smallest pages.
                ASSERT_NE(result, imageA);
                EXPECT_TRUE(SamePage(ReadPage(result), expected)) << size.width << " x " << size.height;
                // The result carries the first image's information.
                EXPECT_EQ(result->GetImageInfo()->GetHorizontalResolution(), 240);
            }
            // The inputs are not changed.
            EXPECT_TRUE(SamePage(ReadPage(imageA), a));
            // Checked after all the operations have run on the same pair, so a change made by one
            // of them would show here.
            EXPECT_TRUE(SamePage(ReadPage(imageB), b));
        }
    }
}

TEST(BWImageCombining, IdentitiesWithItselfAndWithWhite)
{
    std::mt19937 random(12);
    const CDensePage page = RandomPage(random, 50, 30, 2.0);
    const CPtr<IImage> image = MakeImage(page);
    const CPtr<IImage> white = MakeImage(CDensePage(50, 30));
    // The same object is passed as both operands here and in the next check, so the operation has
    // to cope with two inputs that share their rows.
    EXPECT_TRUE(SamePage(ReadPage(Image::UniteBWImages(*BWTesting::Services(), image, image)), page));
    EXPECT_TRUE(SamePage(ReadPage(Image::SubtractBWImages(*BWTesting::Services(), image, image)), CDensePage(50, 30)));
    EXPECT_TRUE(SamePage(ReadPage(Image::IntersectBWImages(*BWTesting::Services(), image, white)), CDensePage(50, 30)));
    EXPECT_TRUE(SamePage(ReadPage(Image::SubtractBWImages(*BWTesting::Services(), image, white)), page));
}

TEST(BWImageCombining, RefusesOtherSizesGrayAndNull)
{
    const CPtr<IImage> a = MakeImage(CDensePage(10, 10));
    // Each of these differs from the first image by one pixel in one dimension only, so a check of
    // width alone or height alone would not pass.
    const CPtr<IImage> wider = MakeImage(CDensePage(11, 10));
    const CPtr<IImage> higher = MakeImage(CDensePage(10, 11));
    const CPtr<IImage> gray = GrayImage(10, 10);
    for (const CCombineCase& c : CombineCases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(c.operation(*BWTesting::Services(), a, wider), Vtrl::CInternalError);
        EXPECT_THROW(c.operation(*BWTesting::Services(), a, higher), Vtrl::CInternalError);
        EXPECT_THROW(c.operation(*BWTesting::Services(), a, gray), Vtrl::CInternalError);
        EXPECT_THROW(c.operation(*BWTesting::Services(), gray, a), Vtrl::CInternalError);
        EXPECT_THROW(c.operation(*BWTesting::Services(), a, nullptr), Vtrl::CInternalError);
        EXPECT_THROW(c.operation(*BWTesting::Services(), nullptr, a), Vtrl::CInternalError);
    }
    // The images are valid and equal in size here, so the missing row operation is the only reason
    // to refuse.
    EXPECT_THROW(Image::CombineBWImages(*BWTesting::Services(), a, a, nullptr), Vtrl::CInternalError);
    // An operation of one's own: exclusive-or.
    std::mt19937 random(13);
    const CDensePage p = RandomPage(random, 20, 20);
    const CDensePage q = RandomPage(random, 20, 20);
    CDensePage expected(20, 20);
    for (size_t i = 0; i < expected.pixels.size(); ++i) {
        expected.pixels[i] = p.pixels[i] ^ q.pixels[i];
    }
    // The row operation reads one line of each image, writes the combined line to out and passes
    // on what XorRleLines returns. The model is the ^ of pixels that are 0 or 1.
    const CPtr<IImage> x = Image::CombineBWImages(*BWTesting::Services(), MakeImage(p), MakeImage(q),
                                                  [](const Image::CRleStroke* l, const Image::CRleStroke* r,
                                                     Image::CRleStroke* out) { return XorRleLines(l, r, out); });
    EXPECT_TRUE(SamePage(ReadPage(x), expected));
}

// --- Counting ------------------------------------------------------------------------------------

TEST(BWImageCounting, WordsAndPixelsAsTheDenseModel)
{
    std::mt19937 random(21);
    for (const CPageSize& size : PageSizes) {
        const CDensePage page = RandomPage(random, size.width, size.height, 1.5);
        const CPtr<IImage> image = MakeImage(page);
        int64_t words = 0;
        int64_t black = 0;
        for (int y = 0; y < page.height; ++y) {
            // RowLine includes the terminator, so a row counts its strokes plus one and even a
            // white row adds 1.
            words += static_cast<int64_t>(BWTesting::RowLine(page, y).size());
        }
        for (uint8_t p : page.pixels) {
            // Pixels are 0 or 1, so their sum is the number of black ones.
            black += p;
        }
        EXPECT_EQ(Image::GetBWImageRleWordCount(image), words);
        EXPECT_EQ(Image::CountBlackPixels(image), black);
        // The limit is half the area rounded up, and reaching it still counts as white. For 1 x 9
        // it is (9 + 1) / 2 = 5, so 5 black pixels of 9 pass and 6 do not. The product is taken in
        // 64 bits.
        EXPECT_EQ(Image::IsMostlyWhite(image), black <= (int64_t{size.width} * size.height + 1) / 2);
    }
}

TEST(BWImageCounting, AllWhiteAndAllBlackPages)
{
    const CPtr<IImage> white = MakeImage(CDensePage(33, 7));
    EXPECT_EQ(Image::CountBlackPixels(white), 0);
    // A white row is its terminator alone, so 7 rows make 7 words.
    EXPECT_EQ(Image::GetBWImageRleWordCount(white), 7);
    EXPECT_TRUE(Image::IsMostlyWhite(white));
    CDensePage full(33, 7);
    full.Fill(0, 0, 33, 7);
    const CPtr<IImage> black = MakeImage(full);
    EXPECT_EQ(Image::CountBlackPixels(black), 33 * 7);
    // A black row is one stroke and a terminator, so 7 rows make 14 words whatever the width.
    EXPECT_EQ(Image::GetBWImageRleWordCount(black), 14);
    EXPECT_FALSE(Image::IsMostlyWhite(black));
}

TEST(BWImageCounting, MostlyWhiteAtItsBoundary)
{
    // A 3 x 1 image: (3 + 1) / 2 = 2 black pixels are still mostly white.
    struct CCase {
        // The x positions of the black pixels in the single row.
        std::vector<int> black;
        bool mostlyWhite;
    };
    // Two black pixels are the last count that passes; the third goes over the limit.
    const CCase cases[] = {{{}, true}, {{1}, true}, {{0, 2}, true}, {{0, 1, 2}, false}};
    for (const CCase& c : cases) {
        CDensePage page(3, 1);
        for (int x : c.black) {
            page.At(x, 0) = 1;
        }
        EXPECT_EQ(Image::IsMostlyWhite(MakeImage(page)), c.mostlyWhite) << c.black.size();
    }
}

TEST(BWImageCounting, InsideRegionsAsTheDenseModel)
{
    std::mt19937 random(22);
    const CDensePage page = RandomPage(random, 80, 60, 2.0);
    const CPtr<IImage> image = MakeImage(page);
    // The list runs from no pixels through the whole page and a single pixel to separate and
    // overlapping rectangles. The last two share pixel (79, 59), so that region has 60 + 80 - 1 =
    // 139 pixels, and counting rectangle by rectangle would give one too many.
    const std::vector<std::vector<Vtrl::CRect>> regions = {
        {},
        {{0, 0, 80, 60}},
        {{5, 5, 6, 6}},
        {{0, 0, 10, 60}, {30, 10, 80, 20}, {40, 50, 41, 60}},
        {{79, 0, 80, 60}, {0, 59, 80, 60}},
    };
    for (const auto& rects : regions) {
        const CPtr<Image::IRegion> region = MakeRegion(rects);
        const CDensePage inside = DenseOfRegion(*region, 80, 60);
        int64_t black = 0;
        int64_t area = 0;
        for (size_t i = 0; i < page.pixels.size(); ++i) {
            black += page.pixels[i] & inside.pixels[i];
            area += inside.pixels[i];
        }
        EXPECT_EQ(Image::CountBlackPixelsInRegion(image, region), black);
        // The limit comes from the area of the region, not of the page. An empty region has 0
        // black pixels and the limit (0 + 1) / 2 = 0, so it is mostly white.
        EXPECT_EQ(Image::IsMostlyWhiteInRegion(image, region), black <= (area + 1) / 2);
    }
}

TEST(BWImageCounting, RefusesRegionsOutsideAndGray)
{
    const CPtr<IImage> image = MakeImage(CDensePage(20, 10));
    // Each rectangle crosses a different side of the 20 x 10 image by one pixel. Such a region is
    // refused, not clipped to the image.
    for (const Vtrl::CRect& r :
         {Vtrl::CRect(-1, 0, 5, 5), Vtrl::CRect(0, -1, 5, 5), Vtrl::CRect(15, 0, 21, 5), Vtrl::CRect(0, 5, 5, 11)}) {
        const CPtr<Image::IRegion> region = MakeRegion({r});
        EXPECT_THROW(Image::CountBlackPixelsInRegion(image, region), Vtrl::CInternalError);
        EXPECT_THROW(Image::IsMostlyWhiteInRegion(image, region), Vtrl::CInternalError);
    }
    EXPECT_THROW(Image::CountBlackPixelsInRegion(image, nullptr), Vtrl::CInternalError);
    const CPtr<IImage> gray = GrayImage(20, 10);
    EXPECT_THROW(Image::CountBlackPixels(gray), Vtrl::CInternalError);
    EXPECT_THROW(Image::GetBWImageRleWordCount(gray), Vtrl::CInternalError);
    EXPECT_THROW(Image::IsMostlyWhite(gray), Vtrl::CInternalError);
    // An empty region fits into an image of any size, so only the gray format can cause the
    // exception.
    EXPECT_THROW(Image::CountBlackPixelsInRegion(gray, MakeRegion({})), Vtrl::CInternalError);
    EXPECT_THROW(Image::CountBlackPixels(nullptr), Vtrl::CInternalError);
}

// --- Conversions ---------------------------------------------------------------------------------

TEST(BWImageConversions, PageBodyRoundTrip)
{
    std::mt19937 random(31);
    for (const CPageSize& size : PageSizes) {
        const CDensePage page = RandomPage(random, size.width, size.height, 2.0);
        const CPtr<IImage> image = MakeImage(page);
        // Not const, because the pointer is moved into the conversion back further down.
        CRLEImageDataPtr data = Image::CreateRleImageDataFromBWImage(image);
        ASSERT_TRUE(IsValidRleImageData(data));
        EXPECT_EQ(data->GetWidth(), size.width);
        EXPECT_EQ(data->GetLineCount(), size.height);
        EXPECT_EQ(data->GetWordCount(), Image::GetBWImageRleWordCount(image));
        // Row after row, terminators kept.
        const Image::CRleStroke* words = data->GetStrokes();
        // The words pointer is not reset between rows: each row starts right after the terminator
        // of the row before. ASSERT stops at the first difference, since later words would be
        // compared out of step.
        for (int y = 0; y < size.height; ++y) {
            for (const Image::CRleStroke& s : BWTesting::RowLine(page, y)) {
                ASSERT_EQ(RleWord(*words++), RleWord(s)) << "row " << y;
            }
        }
        // A second reference, taken before the move, keeps the data alive so that its reference
        // count can be read after the call.
        const CRLEImageDataPtr kept = data;
        const CPtr<IImage> back = Image::CreateBWImageFromRleImageData(*BWTesting::Services(), std::move(data), 150);
        // The reference handed over is released with the function; the image keeps none.
        EXPECT_EQ(kept->GetRefCount(), 1);
        EXPECT_TRUE(SamePage(ReadPage(back), page));
        EXPECT_EQ(back->GetImageInfo()->GetHorizontalResolution(), 150);
        EXPECT_EQ(back->GetImageInfo()->GetVerticalResolution(), 150);
    }
}

TEST(BWImageConversions, WhitePageBodyHoldsOnlyTerminators)
{
    const CRLEImageDataPtr data = Image::CreateRleImageDataFromBWImage(MakeImage(CDensePage(10, 10)));
    // Must be an ASSERT, because the loop reads ten words and a shorter body would be read past
    // its end.
    ASSERT_EQ(data->GetWordCount(), 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(IsRleTerminator(data->GetStrokes()[i]));
    }
    EXPECT_TRUE(IsValidRleImageData(data));
}

TEST(BWImageConversions, RefusesMissingAndDamagedBodies)
{
    EXPECT_THROW(Image::CreateBWImageFromRleImageData(*BWTesting::Services(), CRLEImageDataPtr(), 300),
                 Vtrl::CInternalError);
    // A body built by hand whose only row has no terminator within the room of its width.
    CRLEImageDataPtr damaged = CRLEImageData::Create(4, 1, 4);
    Image::CRleStroke* words = damaged->GetStrokes();
    for (int i = 0; i < 4; ++i) {
        // Fills the four words with {0, 1}, {1, 2}, {2, 3} and {3, 4}. Each stroke lies inside the
        // width, but no word is left for a terminator, so a reader that searches for one without a
        // bound would run past the body.
        words[i] = Image::CRleStroke{static_cast<int16_t>(i), static_cast<int16_t>(i + 1)};
    }
    EXPECT_THROW(Image::CreateBWImageFromRleImageData(*BWTesting::Services(), damaged, 300), Vtrl::CInternalError);
    EXPECT_THROW(Image::CreateRleImageDataFromBWImage(GrayImage(4, 4)), Vtrl::CInternalError);
}

TEST(BWImageConversions, RegionRoundTrip)
{
    std::mt19937 random(32);
    for (const CPageSize& size : PageSizes) {
        const CDensePage page = RandomPage(random, size.width, size.height, 2.0);
        const CPtr<IImage> image = MakeImage(page);
        const CPtr<Image::IRegion> region = Image::CreateRegionFromBWImage(image);
        EXPECT_TRUE(SamePage(DenseOfRegion(*region, size.width, size.height), page));
        const CPtr<IImage> back =
            Image::CreateBWImageFromRegion(*BWTesting::Services(), region, Vtrl::CSize(size.width, size.height), 200);
        EXPECT_TRUE(SamePage(ReadPage(back), page));
        // Turning the image back into a region must give an equal region, which closes the round
        // trip from the region's side as well as from the image's.
        EXPECT_TRUE(Image::CreateRegionFromBWImage(back)->IsEqual(*region));
        EXPECT_EQ(back->GetImageInfo()->GetHorizontalResolution(), 200);
    }
}

TEST(BWImageConversions, RegionsIntoLargerImagesAndOutside)
{
    // The region reaches to x = 8 and y = 8. It fits into 12 x 10, while the sizes 7 x 10 and 12 x
    // 7 below are each too small in one direction.
    const CPtr<Image::IRegion> region = MakeRegion({{2, 3, 5, 4}, {0, 6, 8, 8}});
    const CPtr<IImage> image = Image::CreateBWImageFromRegion(*BWTesting::Services(), region, Vtrl::CSize(12, 10), 300);
    EXPECT_TRUE(SamePage(ReadPage(image), DenseOfRegion(*region, 12, 10)));
    // An empty region is valid input and gives a white image of the requested size.
    EXPECT_TRUE(SamePage(
        ReadPage(Image::CreateBWImageFromRegion(*BWTesting::Services(), MakeRegion({}), Vtrl::CSize(4, 3), 300)),
        CDensePage(4, 3)));
    EXPECT_THROW(Image::CreateBWImageFromRegion(*BWTesting::Services(), region, Vtrl::CSize(7, 10), 300),
                 Vtrl::CInternalError);
    EXPECT_THROW(Image::CreateBWImageFromRegion(*BWTesting::Services(), region, Vtrl::CSize(12, 7), 300),
                 Vtrl::CInternalError);
    EXPECT_THROW(
        Image::CreateBWImageFromRegion(*BWTesting::Services(), MakeRegion({{-1, 0, 2, 2}}), Vtrl::CSize(12, 10), 300),
        Vtrl::CInternalError);
    EXPECT_THROW(Image::CreateBWImageFromRegion(*BWTesting::Services(), nullptr, Vtrl::CSize(12, 10), 300),
                 Vtrl::CInternalError);
    EXPECT_THROW(Image::CreateRegionFromBWImage(GrayImage(3, 3)), Vtrl::CInternalError);
}

// --- Row edges -----------------------------------------------------------------------------------

// Dense edges: pixel x is an edge pixel when a colour change lies at x or at x + 1, strictly
// inside the row.
std::vector<uint8_t> DenseEdges(const std::vector<uint8_t>& row)
{
    const int width = static_cast<int>(row.size());
    std::vector<uint8_t> edges(row.size(), 0);
    // Starts at 1 so that each step has a left neighbour; the borders of the row are therefore not
    // changes. The row 0 0 1 1 1 changes only at t = 2, which marks pixels 1 and 2 and leaves the
    // last one unmarked.
    for (int t = 1; t < width; ++t) {
        if (row[size_t(t - 1)] != row[size_t(t)]) {
            edges[size_t(t - 1)] = 1;
            edges[size_t(t)] = 1;
        }
    }
    return edges;
}

// Runs the edge marking into a buffer with the full room for the width and cuts it to what was
// written. The returned pointer is one past the last word, terminator included, so the result
// compares directly with Line and RowLine.
Strokes MarkEdges(const Strokes& line, int width)
{
    // The filler differs from the expected words, so a position that is counted as written but was
    // left out shows up in the comparison.
    Strokes out(static_cast<size_t>(RleLineRoom(width)), Image::CRleStroke{-7, -7});
    const Image::CRleStroke* end = Image::MarkRleLineEdges(line.data(), out.data(), width);
    out.resize(static_cast<size_t>(end - out.data()));
    return out;
}

// Writes a line as pairs of start and end and adds the terminator. Order is not checked: the
// caller gives the strokes from left to right, with a gap between neighbours, as the expected
// lines must be exact.
Strokes Line(std::initializer_list<std::pair<int, int>> strokes)
{
    Strokes line;
    for (const auto& [s, e] : strokes) {
        line.push_back({static_cast<int16_t>(s), static_cast<int16_t>(e)});
    }
    line.push_back(RleTerminator);
    return line;
}

TEST(BWImageRowEdges, MarksThePixelsBesideEachChange)
{
    struct CCase {
        Strokes line;
        int width;
        Strokes edges;
    };
    // A change at t marks the band {t - 1, t + 1}. The stroke {2, 5} changes at 2 and 5 and gives
    // {1, 3} and {4, 6}; {8, 10} in width 10 ends at the border, so only its start gives a band,
    // {7, 9}. Strokes {3, 4} and {5, 7} give bands at 3, 4, 5 and 7 that overlap or touch and
    // merge into {2, 8}.
    const CCase cases[] = {
        {Line({{2, 5}}), 10, Line({{1, 3}, {4, 6}})},
        {Line({{0, 4}}), 10, Line({{3, 5}})},
        {Line({{0, 10}}), 10, Line({})},
        {Line({}), 10, Line({})},
        {Line({{3, 4}, {5, 7}}), 10, Line({{2, 8}})},
        {Line({{8, 10}}), 10, Line({{7, 9}})},
        {Line({{9, 10}}), 10, Line({{8, 10}})},
        {Line({{0, 1}}), 10, Line({{0, 2}})},
        {Line({{0, 1}}), 1, Line({})},
        {Line({{1, 2}}), 2, Line({{0, 2}})},
        // Bands that only touch are one stroke.
        {Line({{2, 3}, {5, 6}}), 10, Line({{1, 7}})},
        {Line({{2, 3}, {6, 7}}), 10, Line({{1, 4}, {5, 8}})},
    };
    for (const CCase& c : cases) {
        const Strokes edges = MarkEdges(c.line, c.width);
        // Must stop on a different size, because the loop indexes both lines by the length of the
        // first.
        ASSERT_EQ(edges.size(), c.edges.size()) << "line of " << c.line.size() << " words, width " << c.width;
        for (size_t i = 0; i < edges.size(); ++i) {
            EXPECT_EQ(RleWord(edges[i]), RleWord(c.edges[i])) << i;
        }
    }
}

TEST(BWImageRowEdges, RandomRowsAsTheDenseModel)
{
    std::mt19937 random(41);
    for (int round = 0; round < 400; ++round) {
        const int width = 1 + static_cast<int>(random() % 70);
        CDensePage row(width, 1);
        // Every third round draws each pixel independently, which gives many short strokes. The
        // other rounds start with a black pixel and copy the left neighbour, flipping it about
        // once in five pixels, which gives longer runs.
        const int mode = round % 3;
        for (int x = 0; x < width; ++x) {
            row.At(x, 0) =
                mode == 0 ? random() % 2
                          : (random() % 5 == 0 ? 1 - (x > 0 ? row.At(x - 1, 0) : 0) : (x > 0 ? row.At(x - 1, 0) : 1));
        }
        const Strokes edges = MarkEdges(BWTesting::RowLine(row, 0), width);
        CDensePage actual(width, 1);
        BWTesting::SetRow(actual, 0, edges.data());
        CDensePage expected(width, 1);
        expected.pixels = DenseEdges(row.pixels);
        ASSERT_TRUE(SamePage(actual, expected)) << "width " << width;
        // Equal pixels are not enough: {1, 3}, {3, 5} and {1, 5} paint the same row. Comparing the
        // words also demands that touching bands are joined.
        EXPECT_EQ(edges, BWTesting::RowLine(expected, 0));
    }
}

TEST(BWImageRowEdges, ImageOfRowEdges)
{
    std::mt19937 random(42);
    const CDensePage page = RandomPage(random, 70, 45, 2.0);
    CDensePage expected(70, 45);
    for (int y = 0; y < 45; ++y) {
        // Pixels are stored row after row, so row y occupies the 70 values from y * 70. Rows are
        // marked separately; a change between one row and the next makes no edge.
        const std::vector<uint8_t> row(page.pixels.begin() + y * 70, page.pixels.begin() + (y + 1) * 70);
        const std::vector<uint8_t> edges = DenseEdges(row);
        std::copy(edges.begin(), edges.end(), expected.pixels.begin() + y * 70);
    }
    const CPtr<IImage> image = MakeImage(page, 222);
    const CPtr<IImage> edges = Image::BuildRowEdgesImage(*BWTesting::Services(), image);
    EXPECT_TRUE(SamePage(ReadPage(edges), expected));
    EXPECT_EQ(edges->GetImageInfo()->GetVerticalResolution(), 222);
    EXPECT_THROW(Image::BuildRowEdgesImage(*BWTesting::Services(), GrayImage(4, 4)), Vtrl::CInternalError);
}

// --- Best-filled cells ---------------------------------------------------------------------------

TEST(BWImageCells, ScoreOfACell)
{
    // The arguments are black pixels, pieces and cell side. Without pieces the score is -1, below
    // any score a search starting at 0 accepts. This holds even for 5 pixels, whereas a piece
    // without pixels is refused below.
    EXPECT_EQ(Image::ScoreCell(0, 0, 100), -1.0);
    EXPECT_EQ(Image::ScoreCell(5, 0, 100), -1.0);
    // p = 500, n = 100, d = 100: e = 0.05, g = 1.
    const double e = 0.05;
    // e is the filled share of the cell, 500 / (100 * 100) = 0.05, so the value is exp(-0.04) *
    // 0.025, about 0.024.
    EXPECT_DOUBLE_EQ(Image::ScoreCell(500, 100, 100), std::exp(-(4 * e) * (4 * e)) * e / 2.0);
    // Longer pieces score lower; denser cells score higher while sparse, lower once crowded.
    EXPECT_GT(Image::ScoreCell(500, 250, 100), Image::ScoreCell(500, 100, 100));
    // Both cells have 2 pixels per piece, so only the filled share differs: 0.10 against 0.05. The
    // next check does the same with 0.45 / 0.5 = 0.9 against 0.2, where the exponential outweighs
    // the gain in pixels.
    EXPECT_GT(Image::ScoreCell(1000, 500, 100), Image::ScoreCell(500, 250, 100));
    EXPECT_LT(Image::ScoreCell(9000, 4500, 100), Image::ScoreCell(2000, 1000, 100));
    EXPECT_THROW(Image::ScoreCell(0, 1, 100), Vtrl::CInternalError);
    EXPECT_THROW(Image::ScoreCell(10, -1, 100), Vtrl::CInternalError);
    EXPECT_THROW(Image::ScoreCell(10, 1, 0), Vtrl::CInternalError);
}

// The best cell by dense counting: pixels of each cell, and a piece for every maximal run of a
// row inside the cell.
Vtrl::CRect DenseBestCell(const CDensePage& page, const Vtrl::CRect& rect, int d)
{
    // The sides of rect are expected to be multiples of d; a remainder would be left out at the
    // right and bottom.
    const int nx = rect.Width() / d;
    const int ny = rect.Height() / d;
    double best = 0;
    int chosen = -1;
    for (int r = 0; r < ny; ++r) {
        for (int c = 0; c < nx; ++c) {
            int pixels = 0;
            int pieces = 0;
            for (int y = rect.top + r * d; y < rect.top + (r + 1) * d; ++y) {
                for (int x = rect.left + c * d; x < rect.left + (c + 1) * d; ++x) {
                    if (page.At(x, y) != 0) {
                        ++pixels;
                        // A run that enters from the cell on the left starts a new piece at the
                        // cell's first column. That test comes first, so x - 1 is never read left
                        // of the cell, which could be outside the page.
                        if (x == rect.left + c * d || page.At(x - 1, y) == 0) {
                            ++pieces;
                        }
                    }
                }
            }
            // Uses the tested scoring function itself, so this model verifies counting and choice,
            // while the formula is verified by ScoreOfACell.
            const double score = Image::ScoreCell(pixels, pieces, d);
            // With >= a later cell wins a tie. Since best starts at 0, a blank cell with its -1 is
            // never chosen, and chosen stays -1 if all cells are blank.
            if (score >= best) {
                best = score;
                chosen = r * nx + c;
            }
        }
    }
    // The index splits into column and row. On a blank 4 x 3 grid the fallback is column 4 / 2 = 2
    // and row 3 / 2 = 1.
    const int c = chosen >= 0 ? chosen % nx : nx / 2;
    const int r = chosen >= 0 ? chosen / nx : ny / 2;
    return Vtrl::CRect(rect.left + c * d, rect.top + r * d, rect.left + (c + 1) * d, rect.top + (r + 1) * d);
}

TEST(BWImageCells, BestCellAsTheDenseModel)
{
    std::mt19937 random(51);
    for (int round = 0; round < 40; ++round) {
        const int d = 3 + static_cast<int>(random() % 6);
        const int nx = 2 + static_cast<int>(random() % 4);
        const int ny = 2 + static_cast<int>(random() % 4);
        const int left = static_cast<int>(random() % 5);
        const int top = static_cast<int>(random() % 5);
        // The page extends 3 pixels right of the grid and 2 below it, and often left and above
        // too, so counting pixels outside rect would change the result.
        const CDensePage page = RandomPage(random, left + nx * d + 3, top + ny * d + 2, 0.2 + (round % 5));
        const Vtrl::CRect rect(left, top, left + nx * d, top + ny * d);
        EXPECT_EQ(Image::FindBestCell(MakeImage(page), rect, d), DenseBestCell(page, rect, d)) << round;
    }
}

TEST(BWImageCells, BlankGridsGiveTheMiddleCellAndTiesTheLater)
{
    const CPtr<IImage> blank = MakeImage(CDensePage(40, 30));
    // The grid has 4 x 3 cells, so the middle is column 2, row 1. The 2 x 2 grid below gives
    // column 1, row 1, the last cell.
    EXPECT_EQ(Image::FindBestCell(blank, Vtrl::CRect(0, 0, 40, 30), 10), Vtrl::CRect(20, 10, 30, 20));
    EXPECT_EQ(Image::FindBestCell(blank, Vtrl::CRect(0, 0, 20, 20), 10), Vtrl::CRect(10, 10, 20, 20));
    // Two equal cells: the later one in row-major order wins.
    CDensePage twins(40, 30);
    // Both fills are two pixels in one row, at the same place within cells (0, 0) and (3, 2), so
    // the scores are exactly equal.
    twins.Fill(2, 2, 4, 3);
    twins.Fill(32, 22, 34, 23);
    EXPECT_EQ(Image::FindBestCell(MakeImage(twins), Vtrl::CRect(0, 0, 40, 30), 10), Vtrl::CRect(30, 20, 40, 30));
    // A stroke across three cells gives each its part and a piece.
    CDensePage across(30, 20);
    // The stroke from 5 to 25 gives the three upper cells 5, 10 and 5 pixels, with one piece in
    // each.
    across.Fill(5, 3, 25, 4);
    across.Fill(1, 12, 2, 13);
    EXPECT_EQ(Image::FindBestCell(MakeImage(across), Vtrl::CRect(0, 0, 30, 20), 10),
              DenseBestCell(across, Vtrl::CRect(0, 0, 30, 20), 10));
}

TEST(BWImageCells, RefusesBrokenGrids)
{
    const CPtr<IImage> image = MakeImage(CDensePage(40, 30));
    // The first two grids have a side that is no multiple of 10, and the next two have only one
    // column or one row; at least two of each are needed. The rectangle that starts at x = 30 is a
    // proper grid but leaves the 40-pixel width.
    EXPECT_THROW(Image::FindBestCell(image, Vtrl::CRect(0, 0, 25, 20), 10), Vtrl::CInternalError);
    EXPECT_THROW(Image::FindBestCell(image, Vtrl::CRect(0, 0, 20, 25), 10), Vtrl::CInternalError);
    EXPECT_THROW(Image::FindBestCell(image, Vtrl::CRect(0, 0, 10, 20), 10), Vtrl::CInternalError);
    EXPECT_THROW(Image::FindBestCell(image, Vtrl::CRect(0, 0, 20, 10), 10), Vtrl::CInternalError);
    EXPECT_THROW(Image::FindBestCell(image, Vtrl::CRect(0, 0, 20, 20), 0), Vtrl::CInternalError);
    EXPECT_THROW(Image::FindBestCell(image, Vtrl::CRect(30, 0, 50, 20), 10), Vtrl::CInternalError);
    EXPECT_THROW(Image::FindBestCell(GrayImage(40, 30), Vtrl::CRect(0, 0, 20, 20), 10), Vtrl::CInternalError);
}

TEST(BWImageCells, KeepsTheBestCellOfEachQuarter)
{
    std::mt19937 random(52);
    for (const CPageSize size : {CPageSize{40, 40}, CPageSize{47, 43}, CPageSize{61, 80}}) {
        const int d = 10;
        const CDensePage page = RandomPage(random, size.width, size.height, 1.0);
        const int w2 = size.width / 2;
        const int h2 = size.height / 2;
        const int nx = w2 / d;
        const int ny = h2 / d;
        // The four grids meet at the middle of the page, and what does not fill a cell is left at
        // the outer borders. For 47 x 43 the middle is (23, 21), so the first quarter is {3, 1,
        // 23, 21} and the last {23, 21, 43, 41}.
        const Vtrl::CRect quarters[4] = {{w2 % d, h2 % d, w2, h2},
                                         {w2, h2 % d, w2 + d * nx, h2},
                                         {w2 % d, h2, w2, h2 + d * ny},
                                         {w2, h2, w2 + d * nx, h2 + d * ny}};
        // Starts white and receives only the chosen cells, so everything else, borders included,
        // must be erased. In a blank quarter the fallback cell copies white pixels and changes
        // nothing.
        CDensePage expected(size.width, size.height);
        for (const Vtrl::CRect& q : quarters) {
            const Vtrl::CRect cell = DenseBestCell(page, q, d);
            for (int y = cell.top; y < cell.bottom; ++y) {
                for (int x = cell.left; x < cell.right; ++x) {
                    expected.At(x, y) = page.At(x, y);
                }
            }
        }
        const CPtr<IImage> image = MakeImage(page);
        const CPtr<IImage> kept = Image::KeepBestCells(*BWTesting::Services(), image, d);
        EXPECT_NE(kept, image);
        EXPECT_TRUE(SamePage(ReadPage(kept), expected)) << size.width << " x " << size.height;
    }
}

TEST(BWImageCells, SmallImagesAreReturnedThemselves)
{
    // Half of 39 is 19, which holds only one cell of 10, while a grid needs two. With this cell
    // side 40 is the smallest side that is processed, and one short side is enough to skip the
    // work.
    for (const CPageSize size : {CPageSize{39, 100}, CPageSize{100, 39}, CPageSize{1, 1}}) {
        const CPtr<IImage> image = MakeImage(CDensePage(size.width, size.height));
        // Compares pointers: the caller gets the same object back, not a copy, unlike the
        // processed images above.
        EXPECT_EQ(Image::KeepBestCells(*BWTesting::Services(), image, 10), image);
    }
    // The image is large enough for a side of 10, so it is the zero cell side that must be
    // refused, before anything is divided by it.
    EXPECT_THROW(Image::KeepBestCells(*BWTesting::Services(), MakeImage(CDensePage(40, 40)), 0), Vtrl::CInternalError);
}

} // namespace
