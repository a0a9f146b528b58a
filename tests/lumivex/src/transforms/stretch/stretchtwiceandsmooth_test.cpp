// The stretch-twice-and-smooth fetcher against a dense per-pixel reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "imagemodel/info/imageinfoimpl.h"
#include "stretchtesting.h"
#include "transforms/stretch/stretchtwiceandsmooth.h"

namespace {

using namespace StretchTesting;

// A black-and-white page (bits, 1 black) with its gray image (darkness, possibly larger).
struct CPage {
    int32_t Width = 0;
    int32_t Height = 0;
    // One byte per pixel, row after row, Width bytes to a row.
    std::vector<uint8_t> Bits;
    int32_t GrayWidth = 0;
    int32_t GrayHeight = 0;
    // Rows are GrayWidth bytes long, not Width. Whoever changes this vector has to change
    // GrayWidth and GrayHeight with it, or G reads from the wrong row.
    std::vector<uint8_t> Gray;

    // Outside the page everything is white, so callers may ask for column Width or row Height
    // without a check of their own.
    bool Black(int32_t x, int32_t y) const
    {
        return x >= 0 && x < Width && y >= 0 && y < Height && Bits[static_cast<size_t>(y * Width + x)] != 0;
    }
    // Has no range check, unlike Black; callers keep to the page, which must not be larger than
    // the gray image.
    int32_t G(int32_t x, int32_t y) const { return Gray[static_cast<size_t>(y * GrayWidth + x)]; }
};

// The dense reference: every half-pixel decided on the bit rows, the 5 x 5 window statistics
// summed directly around each test.
class COracle {
public:
    // Keeps a reference, so the page has to outlive the object. The tests build it as a temporary
    // and call Pixels in the same expression.
    explicit COracle(const CPage& page) : m_page(page) {}

    // Returns 2w x 2h bytes, 0 or 1. Source pixel (x, i) goes to (2x, 2i); the half-pixels to its
    // right, below it and diagonally below it are decided from the bits where these agree and from
    // the gray values where they differ.
    std::vector<uint8_t> Pixels() const
    {
        const int32_t w = m_page.Width;
        std::vector<uint8_t> out(static_cast<size_t>(4 * w * m_page.Height), 0);
        for (int32_t i = 0; i < m_page.Height; ++i) {
            uint8_t* even = out.data() + static_cast<size_t>(2 * i) * (2 * w);
            uint8_t* odd = even + 2 * w;
            for (int32_t x = 0; x < w; ++x) {
                const bool b = m_page.Black(x, i);
                const bool next = m_page.Black(x + 1, i);
                even[2 * x] = b;
                // Two black neighbours give black, two white ones white, and a change of colour
                // asks the gray. In the last column the neighbour counts as white, so a black
                // pixel at the border is always decided by the gray.
                even[2 * x + 1] = (b && next) || (b != next && BetweenColumns(i, x));
                // The last source line has no line below it to compare with; its odd line is
                // filled by the copy at the end of the loop body.
                if (i == m_page.Height - 1) {
                    continue;
                }
                const bool common = b && m_page.Black(x, i + 1);
                const bool differ = b != m_page.Black(x, i + 1);
                const bool commonNext = next && m_page.Black(x + 1, i + 1);
                const bool differNext = next != m_page.Black(x + 1, i + 1);
                odd[2 * x] = common || (differ && BetweenRows(i, x));
                // Four black pixels give a black corner. If all four are white, none of the flags
                // below is set and the zero from the initial fill stays. A mixture asks the gray.
                if (common && commonNext) {
                    odd[2 * x + 1] = 1;
                } else if (common || differ || commonNext || differNext) {
                    odd[2 * x + 1] = AtCorner(i, x);
                }
            }
            if (i == m_page.Height - 1) {
                std::copy(even, even + 2 * w, odd);
            }
        }
        return out;
    }

private:
    // BS and BN are the sum and the count of the gray values under black bits, WS and WN the same
    // for white bits.
    struct CStatistics {
        int32_t BS = 0, BN = 0, WS = 0, WN = 0;
        // The point halfway between the black and the white mean, multiplied by 2 * BN * WN to
        // avoid divisions. With BS = 200, BN = 1, WS = 480 and WN = 24 it is 200 * 24 + 480 * 1 =
        // 5280, which is 110 * 48. A colour missing from the window makes it 0 and divides
        // nothing.
        int32_t Midpoint() const { return BS * WN + WS * BN; }
    };
    // The window is centred on the left or upper pixel of the group being decided and is clipped
    // to the page, so a corner pixel of a large page sees 9 pixels instead of 25. Clipping uses
    // the page's size, so gray beyond the page does not count.
    CStatistics Window(int32_t i, int32_t p) const
    {
        CStatistics s;
        for (int32_t y = std::max(0, i - 2); y <= std::min(m_page.Height - 1, i + 2); ++y) {
            for (int32_t x = std::max(0, p - 2); x <= std::min(m_page.Width - 1, p + 2); ++x) {
                if (m_page.Black(x, y)) {
                    s.BS += m_page.G(x, y);
                    ++s.BN;
                } else {
                    s.WS += m_page.G(x, y);
                    ++s.WN;
                }
            }
        }
        return s;
    }
    // Compares the mean of the two pixels with the midpoint, both multiplied by 2 * BN * WN;
    // equality gives black. In the last column the pixel stands in for its missing neighbour. If
    // its window is wholly black, WN and WS are 0, both sides are 0 and the answer is black.
    bool BetweenColumns(int32_t i, int32_t p) const
    {
        const CStatistics s = Window(i, p);
        const int32_t pair = p < m_page.Width - 1 ? m_page.G(p, i) + m_page.G(p + 1, i) : 2 * m_page.G(p, i);
        return pair * s.BN * s.WN >= s.Midpoint();
    }
    bool AtCorner(int32_t i, int32_t p) const
    {
        const CStatistics s = Window(i, p);
        if (p < m_page.Width - 1) {
            const int32_t four = m_page.G(p, i) + m_page.G(p, i + 1) + m_page.G(p + 1, i) + m_page.G(p + 1, i + 1);
            // The mean of four times 2 * BN * WN, multiplied before it is divided. The cut
            // fraction cannot change the answer, because the midpoint is a whole number.
            return four * s.WN * s.BN * 2 / 4 >= s.Midpoint();
        }
        // In the last column the missing right-hand pair would repeat this one, which leaves the
        // mean the same, so two pixels are enough.
        return (m_page.G(p, i) + m_page.G(p, i + 1)) * s.WN * s.BN >= s.Midpoint();
    }
    // Reads row i + 1 without a check; Pixels skips the last line before it gets here.
    bool BetweenRows(int32_t i, int32_t p) const
    {
        const CStatistics s = Window(i, p);
        return (m_page.G(p, i) + m_page.G(p, i + 1)) * s.WN * s.BN >= s.Midpoint();
    }

    const CPage& m_page;
};

CPage RandomPage(int32_t w, int32_t h, uint32_t seed, double share, int32_t extraWidth = 0, int32_t extraHeight = 0)
{
    CPage page;
    page.Width = w;
    page.Height = h;
    page.Bits = RandomPixels(ICT_RLE, w, h, seed, share);
    page.GrayWidth = w + extraWidth;
    page.GrayHeight = h + extraHeight;
    // The gray comes from another seed than the bits, so dark values do not follow black pixels
    // and the decisions fall both ways.
    page.Gray = RandomPixels(ICT_Gray, page.GrayWidth, page.GrayHeight, seed + 1000);
    return page;
}

// Lines of text-like strokes (stems and bars) with their gray: the ink blurred 1 2 1 over the
// neighbours, on a paper of light noise.
CPage TextPage(int32_t w, int32_t h, uint32_t seed)
{
    // The numbers from mt19937 are fixed by the C++ standard, and the remainders below avoid the
    // library distributions, whose results may differ between platforms. A seed therefore names
    // the same page everywhere.
    std::mt19937 random(seed);
    CPage page;
    page.Width = w;
    page.Height = h;
    page.Bits.assign(static_cast<size_t>(w * h), 0);
    for (int32_t top = 2; top + 12 < h; top += 16) {
        // Glyphs are 4 to 8 wide, so x + 8 < w keeps the widest one inside the row, where the bits
        // are written without a check.
        for (int32_t x = 3; x + 8 < w;) {
            const int32_t glyph = 4 + static_cast<int32_t>(random() % 5);
            for (int32_t y = top; y < top + 12; ++y) {
                // Bars fall on rows 0, 5 and 10 of the 12. Together with stems two wide on either
                // side, a glyph of width 4 becomes a solid block.
                const bool bar = (y - top) % 5 == 0;
                for (int32_t k = 0; k < glyph; ++k) {
                    const bool stem = k < 2 || k >= glyph - 2;
                    if (bar || stem) {
                        page.Bits[static_cast<size_t>(y * w + x + k)] = 1;
                    }
                }
            }
            x += glyph + 2 + static_cast<int32_t>(random() % 4);
        }
    }
    page.GrayWidth = w;
    page.GrayHeight = h;
    page.Gray.assign(static_cast<size_t>(w * h), 0);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            int32_t ink = 0;
            int32_t weight = 0;
            for (int32_t dy = -1; dy <= 1; ++dy) {
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    // Gives 4 in the centre, 2 at the sides and 1 at the corners. Neighbours
                    // outside the page still add their weight and count as white, so the sum is 16
                    // at the borders too.
                    const int32_t k = (2 - std::abs(dx)) * (2 - std::abs(dy));
                    ink += k * (page.Black(x + dx, y + dy) ? 1 : 0);
                    weight += k;
                }
            }
            // Noise of 10 to 17 plus up to 200 for full ink stays within 10 to 217, so the cast to
            // a byte loses nothing.
            page.Gray[static_cast<size_t>(y * w + x)] = static_cast<uint8_t>(10 + random() % 8 + ink * 200 / weight);
        }
    }
    return page;
}

// The gray image comes first and the page second; the fetcher refuses them the other way round.
Vtrl::CPtr<Image::CStretchTwiceAndSmoothFetcher> FetcherOf(const CPage& page)
{
    return Vtrl::CPtr<Image::CStretchTwiceAndSmoothFetcher>(
        new Image::CStretchTwiceAndSmoothFetcher(Dense(ICT_Gray, page.GrayWidth, page.GrayHeight, page.Gray),
                                                 Dense(ICT_RLE, page.Width, page.Height, page.Bits)));
}

Vtrl::CPtr<Image::IImage> Stretched(const CPage& page)
{
    // The fetcher gives both the size of the cached image and its lines, so the two cannot
    // disagree.
    const Vtrl::CPtr<Image::CStretchTwiceAndSmoothFetcher> fetcher = FetcherOf(page);
    return Services()->CreateCachedRLEImage(fetcher->GetResultInfo(), Vtrl::CPtr<Image::IRLEImageFetcher>(fetcher));
}

// Line by line, so that a failure names the line.
void ExpectLines(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected, int32_t width)
{
    // Must come first, because std::equal below reads as many bytes of the expected lines as of
    // the actual ones. A failed ASSERT leaves this helper only, not the calling test.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t y = 0; y * width < actual.size(); ++y) {
        const auto from = static_cast<std::ptrdiff_t>(y * width);
        ASSERT_TRUE(std::equal(actual.begin() + from, actual.begin() + from + width, expected.begin() + from))
            << "target line " << y;
    }
}

class StretchTwiceAndSmooth : public ::testing::Test {
protected:
    void SetUp() override { Prepare(); }
};

TEST_F(StretchTwiceAndSmooth, EveryHalfPixelIsTheDenseDecision)
{
    uint32_t seed = 1;
    // Pages of one row or one column, pages smaller than the 5 x 5 window, and longer ones where
    // the window runs free of the borders.
    const std::vector<std::pair<int32_t, int32_t>> sizes = {{1, 1}, {1, 7},  {7, 1},   {2, 2},  {3, 3},   {5, 5},
                                                            {6, 9}, {17, 4}, {40, 23}, {64, 6}, {65, 11}, {130, 3}};
    for (const auto& [w, h] : sizes) {
        for (const double share : {0.1, 0.5, 0.85}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " share " + std::to_string(share));
            // The seed moves on with each page, so the three shares do not reuse one pattern.
            const CPage page = RandomPage(w, h, seed++, share);
            ExpectLines(ReadPixels(Stretched(page)), COracle(page).Pixels(), 2 * w);
        }
    }
    for (const uint32_t textSeed : {5u, 6u}) {
        SCOPED_TRACE("text page " + std::to_string(textSeed));
        const CPage page = TextPage(301, 67, textSeed);
        ExpectLines(ReadPixels(Stretched(page)), COracle(page).Pixels(), 2 * page.Width);
    }
}

TEST_F(StretchTwiceAndSmooth, AGrayImageLargerThanThePageReadsOnlyItsPart)
{
    // The page is 23 x 14 and its gray 32 x 19. Mistaking one row length for the other would shift
    // every gray row after the first.
    CPage page = RandomPage(23, 14, 40, 0.4, 9, 5);
    const std::vector<uint8_t> result = ReadPixels(Stretched(page));
    ExpectLines(result, COracle(page).Pixels(), 46);
    // The same page with its gray image cut to the page's size.
    CPage cut = page;
    cut.GrayWidth = page.Width;
    cut.GrayHeight = page.Height;
    cut.Gray.clear();
    for (int32_t y = 0; y < page.Height; ++y) {
        for (int32_t x = 0; x < page.Width; ++x) {
            // Reads through page, whose row length is still 32, and appends in row order, which
            // gives cut rows of 23.
            cut.Gray.push_back(static_cast<uint8_t>(page.G(x, y)));
        }
    }
    EXPECT_EQ(ReadPixels(Stretched(cut)), result);
}

TEST_F(StretchTwiceAndSmooth, ASingleBlackPixelGrowsByTheTwoPixelMeans)
{
    // Gray 200 at the pixel, 20 elsewhere: BN = 1, BS = 200, WN = 24, WS = 480, midpoint 110. The
    // two-pixel means of exactly 110 are dark, the four-pixel corner means (65) are not.
    constexpr int32_t w = 9;
    constexpr int32_t h = 8;
    // At (4, 3) of a 9 x 8 page the window around the pixel, and those around its left and upper
    // neighbours, lie wholly inside the page. Each has 25 pixels, so the counts above hold for
    // every decision about this pixel.
    constexpr int32_t x = 4;
    constexpr int32_t y = 3;
    CPage page;
    page.Width = page.GrayWidth = w;
    page.Height = page.GrayHeight = h;
    page.Bits.assign(w * h, 0);
    page.Bits[y * w + x] = 1;
    page.Gray.assign(w * h, 20);
    page.Gray[y * w + x] = 200;
    const std::vector<uint8_t> result = ReadPixels(Stretched(page));
    // Turns a target line into half-open runs from start to end. The inner loop stops on a white
    // column or at the end of the line, so the step of the outer loop skips nothing black.
    const auto runsOf = [&](int32_t line) {
        std::vector<std::pair<int32_t, int32_t>> runs;
        for (int32_t c = 0; c < 2 * w; ++c) {
            if (result[static_cast<size_t>(line * 2 * w + c)] == 0) {
                continue;
            }
            const int32_t start = c;
            while (c < 2 * w && result[static_cast<size_t>(line * 2 * w + c)] != 0) {
                ++c;
            }
            runs.push_back({start, c});
        }
        return runs;
    };
    using Runs = std::vector<std::pair<int32_t, int32_t>>;
    EXPECT_EQ(runsOf(2 * y - 1), (Runs{{2 * x, 2 * x + 1}}));
    // The pixel itself is at column 8, and the half-pixels at 7 and 9 tie at (200 + 20) / 2 = 110
    // and turn black, which makes the run 7 to 10. The lines above and below hold column 8 alone,
    // as their corners stay white.
    EXPECT_EQ(runsOf(2 * y), (Runs{{2 * x - 1, 2 * x + 2}}));
    EXPECT_EQ(runsOf(2 * y + 1), (Runs{{2 * x, 2 * x + 1}}));
    for (int32_t line = 0; line < 2 * h; ++line) {
        if (line < 2 * y - 1 || line > 2 * y + 1) {
            EXPECT_TRUE(runsOf(line).empty()) << "line " << line;
        }
    }
    ExpectLines(result, COracle(page).Pixels(), 2 * w);
}

TEST_F(StretchTwiceAndSmooth, AnAllWhitePageStaysWhiteAtDoubleSize)
{
    CPage page = RandomPage(37, 12, 8, 0.0);
    const Vtrl::CPtr<Image::IImage> result = Stretched(page);
    EXPECT_EQ(SizeOf(*result).cx, 74);
    EXPECT_EQ(SizeOf(*result).cy, 24);
    // Without a black bit there is no change of colour, so no gray value is asked, however dark it
    // is.
    EXPECT_EQ(ReadPixels(result), std::vector<uint8_t>(74 * 24, 0));
}

TEST_F(StretchTwiceAndSmooth, RunsAtTheRightBorderEndByTheDoubledLastGrayValue)
{
    // Line 0 ends black at the border; the last column's gray decides 2w against 2w - 1.
    for (const uint8_t last : {uint8_t{250}, uint8_t{30}}) {
        CPage page;
        page.Width = page.GrayWidth = 6;
        page.Height = page.GrayHeight = 1;
        page.Bits = {0, 0, 0, 0, 1, 1};
        page.Gray = {20, 20, 20, 20, 200, last};
        const std::vector<uint8_t> result = ReadPixels(Stretched(page));
        // Window columns 3..5: BN = 2, BS = 200 + last, WN = 1, WS = 20.
        const bool dark = 2 * last * 2 * 1 >= (200 + last) * 1 + 20 * 2;
        EXPECT_EQ(dark, last == 250);
        // Column 11 is the half-pixel past the last source pixel; column 10 is that pixel itself
        // and stays black in both cases.
        EXPECT_EQ(result[11], dark ? 1 : 0) << int(last);
        EXPECT_EQ(result[10], 1);
        ExpectLines(result, COracle(page).Pixels(), 12);
        // Line 2h - 1 is line 2h - 2 again.
        EXPECT_TRUE(std::equal(result.begin(), result.begin() + 12, result.begin() + 12));
    }
}

TEST_F(StretchTwiceAndSmooth, EqualNeighbourLinesGiveTheCommonPartAlone)
{
    CPage page = RandomPage(50, 6, 31, 0.5);
    for (int32_t x = 0; x < page.Width; ++x) {
        page.Bits[static_cast<size_t>(3 * page.Width + x)] = page.Bits[static_cast<size_t>(2 * page.Width + x)];
    }
    ExpectLines(ReadPixels(Stretched(page)), COracle(page).Pixels(), 100);
}

TEST_F(StretchTwiceAndSmooth, LinesDoNotDependOnTheOrderTheyAreAskedFor)
{
    // At 16000 columns a block holds four target lines: every request moves or rebuilds the window.
    const CPage page = RandomPage(16000, 13, 90, 0.5);
    const Vtrl::CPtr<Image::CStretchTwiceAndSmoothFetcher> probe = FetcherOf(page);
    // Ties the test to its purpose: with larger blocks the 26 target lines would take fewer
    // requests and the window would hardly move.
    ASSERT_EQ(probe->GetLinesPerBlock(), 4);
    const std::vector<uint8_t> expected = COracle(page).Pixels();
    ExpectLines(ReadPixelsShuffled(Stretched(page), 17), expected, 32000);

    // Odd lines first, from the bottom up: each brings its even partner.
    const Vtrl::CPtr<Image::IImage> image = Stretched(page);
    const Vtrl::CPtr<Image::IImageReader> reader = image->CreateReader();
    std::vector<uint8_t> lines(expected.size());
    for (int32_t y = 2 * page.Height - 1; y >= 0; y -= 2) {
        const std::vector<uint8_t> odd = ReadLine(reader, ICT_RLE, 32000, y);
        std::copy(odd.begin(), odd.end(), lines.begin() + static_cast<std::ptrdiff_t>(y) * 32000);
    }
    for (int32_t y = 0; y < 2 * page.Height; y += 2) {
        const std::vector<uint8_t> even = ReadLine(reader, ICT_RLE, 32000, y);
        std::copy(even.begin(), even.end(), lines.begin() + static_cast<std::ptrdiff_t>(y) * 32000);
    }
    ExpectLines(lines, expected, 32000);
}

// A black-and-white image whose lines are given words, valid or not.
class CRawRleImage final : public Image::IImage {
public:
    // The info takes its height from m_lines, not from the parameter, which has been moved from by
    // then.
    CRawRleImage(int32_t width, std::vector<std::vector<Image::CRleStroke>> lines)
        : m_lines(std::move(lines)),
          m_info(new Image::CImageInfo(width, static_cast<int32_t>(m_lines.size()), 300, 300))
    {
        for (auto& line : m_lines) {
            // The rows in the tests are written without an end mark; each line needs one for its
            // reader to know where to stop.
            line.push_back(RleTerminator);
        }
    }
    Vtrl::CPtr<Image::IImageInfo> GetImageInfo() const override { return m_info; }
    Image::TImageColorType GetColorType() const override { return ICT_RLE; }
    Vtrl::CPtr<Image::IImageReader> CreateReader() override;
    Vtrl::CPtr<Image::IImageWriter> CreateWriter() override { Vtrl::InternalError(); }
    bool IsWriterMarked() const override { return false; }
    // Points into the stored line without a copy; at() throws for a line outside the image.
    const Image::CRleStroke* Line(int32_t y) const { return m_lines.at(static_cast<size_t>(y)).data(); }

private:
    // Has to be declared before m_info: members are initialised in the order of declaration, and
    // the info reads the number of lines from here.
    std::vector<std::vector<Image::CRleStroke>> m_lines;
    Vtrl::CPtr<Image::CImageInfo> m_info;
};

class CRawRleReader final : public Image::IRLEImageReader {
public:
    explicit CRawRleReader(CRawRleImage* image) : m_image(image) {}
    const Image::CRleStroke* LockLine(int32_t y) override { return m_image->Line(y); }
    void UnlockLine(int32_t) override {}

private:
    // Keeps the image alive while the reader exists, since LockLine hands out pointers into its
    // lines. Nothing is allocated for a lock, so UnlockLine has nothing to do.
    Vtrl::CPtr<CRawRleImage> m_image;
};

// Defined here and not in the class because creating the reader needs its complete type, which in
// turn uses Line of the image.
Vtrl::CPtr<Image::IImageReader> CRawRleImage::CreateReader()
{
    return Vtrl::CPtr<Image::IImageReader>(new CRawRleReader(this));
}

TEST_F(StretchTwiceAndSmooth, ReadsTheRunsCheckedAndTouchingRunsAsOne)
{
    const Vtrl::CPtr<CDenseImage> gray = RandomImage(ICT_Gray, 12, 3, 4);
    using Line = std::vector<Image::CRleStroke>;
    // Puts the given line between a line with the run 1 to 3 and an empty one, and reads the whole
    // result, so an error raised while lines are fetched comes out here as well.
    const auto stretch = [&](Line middle) {
        const Vtrl::CPtr<Image::IImage> bw(new CRawRleImage(12, {Line{{1, 3}}, std::move(middle), Line{}}));
        const Vtrl::CPtr<Image::CStretchTwiceAndSmoothFetcher> fetcher(
            new Image::CStretchTwiceAndSmoothFetcher(gray, bw));
        return ReadPixels(
            Services()->CreateCachedRLEImage(fetcher->GetResultInfo(), Vtrl::CPtr<Image::IRLEImageFetcher>(fetcher)));
    };
    // The end of a run is exclusive, so 2 to 4 and 4 to 7 share no pixel and leave no gap; the
    // result must be that of 2 to 7.
    EXPECT_EQ(stretch(Line{{2, 4}, {4, 7}}), stretch(Line{{2, 7}}));
    // In turn: an empty run, an end before its start, an end past the width of 12, a run that
    // starts inside the one before it, and a start below 0.
    for (const Line& bad : {Line{{3, 3}}, Line{{5, 4}}, Line{{2, 13}}, Line{{4, 6}, {5, 8}}, Line{{-1, 2}}}) {
        EXPECT_TRUE(RaisesInternalError([&] { stretch(bad); })) << bad[0].Start << ".." << bad[0].End;
    }
}

TEST_F(StretchTwiceAndSmooth, RefusesImagesItCannotPair)
{
    // The images carry no pixels, since the refusals are due in the constructor, from types and
    // sizes alone.
    const auto gray = Vtrl::CPtr<CDenseImage>(new CDenseImage(ICT_Gray, 10, 8, {}));
    const auto bw = Vtrl::CPtr<CDenseImage>(new CDenseImage(ICT_RLE, 10, 8, {}));
    const auto colour = Vtrl::CPtr<CDenseImage>(new CDenseImage(ICT_RGB, 10, 8, {}));
    using Fetcher = Image::CStretchTwiceAndSmoothFetcher;
    EXPECT_TRUE(RaisesInternalError([&] { Fetcher f(nullptr, bw); }));
    EXPECT_TRUE(RaisesInternalError([&] { Fetcher f(gray, nullptr); }));
    EXPECT_TRUE(RaisesInternalError([&] { Fetcher f(bw, bw); }));
    EXPECT_TRUE(RaisesInternalError([&] { Fetcher f(colour, bw); }));
    EXPECT_TRUE(RaisesInternalError([&] { Fetcher f(gray, gray); }));
    // A gray image narrower or lower than the page.
    EXPECT_TRUE(
        RaisesInternalError([&] { Fetcher f(Vtrl::CPtr<CDenseImage>(new CDenseImage(ICT_Gray, 9, 8, {})), bw); }));
    EXPECT_TRUE(
        RaisesInternalError([&] { Fetcher f(Vtrl::CPtr<CDenseImage>(new CDenseImage(ICT_Gray, 10, 7, {})), bw); }));
    // Doubled past the size limit.
    const auto wide = Vtrl::CPtr<CDenseImage>(new CDenseImage(ICT_RLE, 16257, 8, {}));
    const auto wideGray = Vtrl::CPtr<CDenseImage>(new CDenseImage(ICT_Gray, 16257, 8, {}));
    EXPECT_EQ(CheckErrorAndParameterOf([&] { Fetcher f(wideGray, wide); }),
              "ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG: 32512 x 32512");
    // Target lines out of range.
    const Vtrl::CPtr<Fetcher> fetcher(new Fetcher(gray, bw));
    const Vtrl::CPtr<Image::IImage> image = Services()->CreateMemoryRLEImage(20, 16, 300);
    const Vtrl::CPtr<Image::IRLEImageWriter> writer = Image::CreateRLEImageWriter(image);
    EXPECT_TRUE(RaisesInternalError([&] { fetcher->FetchLines(16, *writer); }));
    EXPECT_TRUE(RaisesInternalError([&] { fetcher->FetchLines(-1, *writer); }));
}

TEST_F(StretchTwiceAndSmooth, ResultInformationDoublesSizeAndResolutions)
{
    const auto gray = Vtrl::CPtr<CDenseImage>(new CDenseImage(ICT_Gray, 10, 8, {}));
    const auto bw = Vtrl::CPtr<CDenseImage>(new CDenseImage(ICT_RLE, 10, 8, {}, 300));
    auto* info = dynamic_cast<Image::CImageInfo*>(bw->GetImageInfo().Get());
    ASSERT_NE(info, nullptr);
    // An unknown resolution of 0 must stay 0 when doubled, while the horizontal 300 becomes 600.
    // Both are set on the black-and-white image, which is where the result takes them from.
    info->SetVerticalResolution(0);
    {
        const Vtrl::CPtr<Image::CStretchTwiceAndSmoothFetcher> fetcher(
            new Image::CStretchTwiceAndSmoothFetcher(gray, bw));
        const Vtrl::CPtr<Image::IImageInfo> result = fetcher->GetResultInfo();
        EXPECT_EQ(result->GetWidth(), 20);
        EXPECT_EQ(result->GetHeight(), 16);
        EXPECT_EQ(result->GetHorizontalResolution(), 600);
        EXPECT_EQ(result->GetVerticalResolution(), 0);
        // Even, from 260000 bytes of 4 x 11-word lines.
        EXPECT_EQ(fetcher->GetLinesPerBlock(), 5910);
    }
    // 2^30 doubled is 2^31, one more than int32_t can hold, so the constructor refuses it. One
    // less gives 2147483646 and is accepted.
    info->SetHorizontalResolution(1 << 30);
    EXPECT_TRUE(RaisesInternalError([&] { Image::CStretchTwiceAndSmoothFetcher f(gray, bw); }));
    info->SetHorizontalResolution((1 << 30) - 1);
    EXPECT_FALSE(RaisesInternalError([&] { Image::CStretchTwiceAndSmoothFetcher f(gray, bw); }));
}

} // namespace
