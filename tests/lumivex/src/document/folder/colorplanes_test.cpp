// The split of a colour page into luma and chroma planes against a dense model, the reduced sizes
// and cell means at every phase, and the split followed by the merger.
#include "document/folder/colorplanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Image/imageservices.h"
#include "Vtrl/module.h"
#include "imagemodel/stored/memoryrasterimage.h"
#include "internalerror.h"

namespace {

using Image::CRGBColor;
using TestSupport::RaisesInternalError;
using Vtrl::CPtr;

// Splits colour pages into a luma plane and two chroma planes and compares the result with Model,
// a slow per-pixel version of the same arithmetic. Pages and planes are made in memory by Color
// and Gray, Split allocates planes of the right size and picks the full or the reduced split, and
// GrayPixels and ColorPixels read images back as flat rows. A phase of 0 or 1 on each axis decides
// where the 2 x 2 chroma cells begin. The last test joins the planes again and bounds the error
// per channel.
class ColorPlanes : public ::testing::Test {
protected:
    // gtest runs this once, before the first test of the suite, so the modules are initialized
    // before any image is made.
    static void SetUpTestSuite() { Vtrl::InitializeModules(); }
};

CPtr<Image::IImage> Gray(int32_t width, int32_t height)
{
    // A new image is expected to read as zeros; the refusal test uses that to see whether anything
    // was written.
    return CPtr<Image::IImage>(new Image::CMappedGrayImage(u"", 0, 1, width, height, 300, 4));
}

CPtr<Image::IImage> Color(const std::vector<CRGBColor>& pixels, int32_t width, int32_t height)
{
    const CPtr<Image::IImage> image(new Image::CMappedRGBImage(u"", 0, 1, width, height, 300, 4));
    const CPtr<Image::IRGBImageWriter> writer = Image::CreateRGBImageWriter(image);
    for (int32_t y = 0; y < height; ++y) {
        // The offset is computed in 64 bits so that y * width cannot overflow. LockLine gives the
        // memory of one row, and each locked row is released before the next.
        std::copy_n(pixels.begin() + int64_t{y} * width, width, writer->LockLine(y));
        writer->UnlockLine(y);
    }
    return image;
}

std::vector<uint8_t> GrayPixels(const CPtr<Image::IImage>& image)
{
    const auto info = image->GetImageInfo();
    std::vector<uint8_t> out;
    const CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
    for (int32_t y = 0; y < info->GetHeight(); ++y) {
        const uint8_t* line = reader->LockLine(y);
        // The row has to be copied out before UnlockLine, since the pointer is only used while the
        // line is locked.
        out.insert(out.end(), line, line + info->GetWidth());
        reader->UnlockLine(y);
    }
    return out;
}

std::vector<CRGBColor> ColorPixels(const CPtr<Image::IImage>& image)
{
    const auto info = image->GetImageInfo();
    std::vector<CRGBColor> out;
    const CPtr<Image::IRGBImageReader> reader = Image::CreateRGBImageReader(image);
    for (int32_t y = 0; y < info->GetHeight(); ++y) {
        const CRGBColor* line = reader->LockLine(y);
        out.insert(out.end(), line, line + info->GetWidth());
        reader->UnlockLine(y);
    }
    return out;
}

std::vector<CRGBColor> RandomPixels(int32_t width, int32_t height, std::mt19937& random)
{
    std::vector<CRGBColor> pixels(static_cast<size_t>(int64_t{width} * height));
    for (auto& p : pixels) {
        // The cast keeps the low eight bits. Values in braces are evaluated from left to right, so
        // a fixed seed gives the same pixels on each run.
        p = {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()), static_cast<uint8_t>(random())};
    }
    return pixels;
}

// The obvious model: the formulas in double-free integer form per pixel, then each cell's mean.
struct CModel {
    // The planes are stored row by row: luma at page size, the other two at chromaWidth by
    // chromaHeight.
    std::vector<uint8_t> luma, cb, cr;
    int32_t chromaWidth = 0, chromaHeight = 0;
};

CModel Model(const std::vector<CRGBColor>& pixels, int32_t width, int32_t height, bool reduce, int px, int py)
{
    CModel m;
    for (const CRGBColor& c : pixels) {
        // The three weights add up to 32768, so white gives 255 - 255 = 0 and black gives 255.
        // Adding 16384 before the shift rounds to nearest.
        m.luma.push_back(static_cast<uint8_t>(255 - ((3735 * c.Blue + 19235 * c.Green + 9798 * c.Red + 16384) >> 15)));
    }
    // At phase 1 pixel 0 falls in cell 0 alone, pixels 1 and 2 in cell 1, and pixels 3 and 4 in
    // cell 2. At phase 0 the pairs start at pixel 0.
    const auto cellOf = [&](int32_t v, int phase) { return reduce ? (v + phase) / 2 : v; };
    m.chromaWidth = reduce ? Image::ReducedChromaSide(width, px) : width;
    m.chromaHeight = reduce ? Image::ReducedChromaSide(height, py) : height;
    std::vector<int32_t> sumB(static_cast<size_t>(m.chromaWidth) * m.chromaHeight);
    // Cells at an edge may hold one or two pixels instead of four, so each cell counts its own.
    std::vector<int32_t> sumR(sumB.size()), count(sumB.size());
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const CRGBColor c = pixels[static_cast<size_t>(y) * width + x];
            const size_t cell = static_cast<size_t>(cellOf(y, py)) * m.chromaWidth + cellOf(x, px);
            // The weights cancel for greys, leaving 4210687 >> 15 = 128. The constant is 128 *
            // 32768 + 16383; one more would turn pure blue into 256, which does not fit a byte.
            sumB[cell] += (16384 * c.Blue - 10855 * c.Green - 5529 * c.Red + 4210687) >> 15;
            sumR[cell] += (16384 * c.Red - 13720 * c.Green - 2664 * c.Blue + 4210687) >> 15;
            ++count[cell];
        }
    }
    for (size_t i = 0; i < sumB.size(); ++i) {
        // Adding half the count rounds halves up: for 100 and 101 it is (201 + 1) / 2 = 101. The
        // count is never zero, because the reduced sizes leave no cell without a pixel.
        m.cb.push_back(static_cast<uint8_t>((sumB[i] + count[i] / 2) / count[i]));
        m.cr.push_back(static_cast<uint8_t>((sumR[i] + count[i] / 2) / count[i]));
    }
    return m;
}

struct CSplit {
    CPtr<Image::IImage> luma, cb, cr;
};

CSplit Split(const CPtr<Image::IImage>& page, bool reduce, int px, int py)
{
    const auto info = page->GetImageInfo();
    const int32_t w = info->GetWidth(), h = info->GetHeight();
    const int32_t cw = reduce ? Image::ReducedChromaSide(w, px) : w;
    const int32_t ch = reduce ? Image::ReducedChromaSide(h, py) : h;
    // The split writes into planes it is given, so they must exist beforehand with exactly these
    // sizes.
    CSplit s{Gray(w, h), Gray(cw, ch), Gray(cw, ch)};
    if (reduce) {
        Image::SplitDownsampledColorComponents(page, s.luma, s.cb, s.cr, px, py);
    } else {
        // The full split has no cells, so the phases are not used on this path.
        Image::SplitColorComponents(page, s.luma, s.cb, s.cr);
    }
    return s;
}

TEST_F(ColorPlanes, KnownColoursGiveTheirPlaneValues)
{
    struct Case {
        CRGBColor color;
        uint8_t luma, cb, cr;
    };
    // Fields run blue, green, red, so the third case is pure blue. Its luma is 255 - 29 = 226, and
    // its red difference is (4210687 - 2664 * 255) >> 15 = 107.
    for (const Case& c : {Case{{255, 255, 255}, 0, 128, 128}, Case{{0, 0, 0}, 255, 128, 128},
                          Case{{255, 0, 0}, 226, 255, 107}, Case{{128, 128, 128}, 127, 128, 128}}) {
        const CSplit s = Split(Color({c.color}, 1, 1), false, 0, 0);
        EXPECT_EQ(GrayPixels(s.luma), std::vector<uint8_t>{c.luma});
        EXPECT_EQ(GrayPixels(s.cb), std::vector<uint8_t>{c.cb});
        EXPECT_EQ(GrayPixels(s.cr), std::vector<uint8_t>{c.cr});
    }
}

TEST_F(ColorPlanes, EveryColourStaysWithinTheByteRange)
{
    // The formulas need no clamp: the extremes of each chroma over the whole cube.
    int32_t low = 255, high = 0;
    // A step of 255 visits only 0 and 255. Each formula is linear in every channel, so its
    // extremes lie at the eight corners of the cube and the inside needs no visit.
    for (int b = 0; b < 256; b += 255) {
        for (int g = 0; g < 256; g += 255) {
            for (int r = 0; r < 256; r += 255) {
                // The blue difference reaches its limits at pure blue, 8388607 >> 15 = 255, and at
                // yellow, 32767 >> 15 = 0.
                for (const int32_t v : {(16384 * b - 10855 * g - 5529 * r + 4210687) >> 15,
                                        (16384 * r - 13720 * g - 2664 * b + 4210687) >> 15}) {
                    low = std::min(low, v);
                    high = std::max(high, v);
                }
            }
        }
    }
    EXPECT_GE(low, 0);
    EXPECT_LE(high, 255);
}

TEST_F(ColorPlanes, ReducedSizesFollowThePhases)
{
    struct Case {
        int32_t width, height;
        int px, py;
        int32_t cw, ch;
    };
    // Four rows at phase 0 make the cells 0-1 and 2-3. At phase 1 they make 0, 1-2 and 3, one cell
    // more. Five columns give three cells at either phase.
    for (const Case& c :
         {Case{5, 4, 0, 0, 3, 2}, Case{5, 4, 0, 1, 3, 3}, Case{5, 4, 1, 0, 3, 2}, Case{5, 4, 1, 1, 3, 3},
          Case{1, 1, 1, 1, 1, 1}, Case{1, 1, 0, 0, 1, 1}, Case{4, 2, 1, 0, 3, 1}}) {
        EXPECT_EQ(Image::ReducedChromaSide(c.width, c.px), c.cw);
        EXPECT_EQ(Image::ReducedChromaSide(c.height, c.py), c.ch);
    }
    // A 1 x 1 page at phases (1, 1) keeps its own chroma.
    const CRGBColor pixel{200, 30, 90};
    // The only cell holds one pixel, so its mean must equal that pixel's own differences.
    const CSplit s = Split(Color({pixel}, 1, 1), true, 1, 1);
    EXPECT_EQ(GrayPixels(s.cb), std::vector<uint8_t>{Image::BlueDifference(pixel)});
    EXPECT_EQ(GrayPixels(s.cr), std::vector<uint8_t>{Image::RedDifference(pixel)});
}

TEST_F(ColorPlanes, SplitMatchesTheModelAtEveryPhaseAndSize)
{
    // The fixed seed makes a failure repeatable.
    std::mt19937 random(54);
    // Covers a single column or row, odd and even sides, and one longer row.
    for (const int32_t width : {1, 2, 3, 4, 5, 17}) {
        for (const int32_t height : {1, 2, 3, 4, 5}) {
            const std::vector<CRGBColor> pixels = RandomPixels(width, height, random);
            const CPtr<Image::IImage> page = Color(pixels, width, height);
            for (const auto& [reduce, px, py] : std::vector<std::tuple<bool, int, int>>{
                     {false, 0, 0}, {true, 0, 0}, {true, 1, 0}, {true, 0, 1}, {true, 1, 1}}) {
                // Adds the size and the phases to any failure message inside the loops, which
                // would otherwise not tell which case failed.
                SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " reduce " +
                             std::to_string(reduce) + " phases " + std::to_string(px) + "," + std::to_string(py));
                const CModel m = Model(pixels, width, height, reduce, px, py);
                const CSplit s = Split(page, reduce, px, py);
                EXPECT_EQ(GrayPixels(s.luma), m.luma);
                EXPECT_EQ(GrayPixels(s.cb), m.cb);
                EXPECT_EQ(GrayPixels(s.cr), m.cr);
            }
        }
    }
}

TEST_F(ColorPlanes, CellMeansRoundHalvesUp)
{
    // Find colours of blue-difference 100 and 101 (and equal red-difference for clarity).
    CRGBColor c100{}, c101{};
    bool f100 = false, f101 = false;
    for (int g = 0; g < 256 && !(f100 && f101); ++g) {
        for (int b = 0; b < 256; ++b) {
            // With green equal to red the blue difference depends only on b - g, so the search is
            // certain to meet both values: b = 0 gives 101 at g = 53 and 100 at g = 55.
            const CRGBColor c{static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(g)};
            if (!f100 && Image::BlueDifference(c) == 100) {
                c100 = c;
                f100 = true;
            }
            if (!f101 && Image::BlueDifference(c) == 101) {
                c101 = c;
                f101 = true;
            }
        }
    }
    ASSERT_TRUE(f100 && f101);
    // Sized for the largest use below: four luma values, and three chroma cells for four pixels at
    // phase 1.
    uint8_t luma[4], cb[3], cr[3];
    const CRGBColor pair[2] = {c100, c101};
    Image::SplitDownsampledRow(pair, luma, cb, cr, 2, 1, 0);
    EXPECT_EQ(cb[0], 101);
    const CRGBColor rowA[2] = {c100, c100};
    const CRGBColor rowB[2] = {c100, c101};
    // Three pixels of 100 and one of 101 sum to 401, and (401 + 2) / 4 is 100. The second row's
    // luma goes to the back half of the buffer.
    Image::SplitDownsampledRowPair(rowA, rowB, luma, luma + 2, cb, cr, 2, 1, 0);
    EXPECT_EQ(cb[0], 100);
    // Phase x = 1 on four pixels: pixel 0 alone, the mean of 1 and 2, pixel 3 alone.
    const CRGBColor four[4] = {c100, c100, c101, c101};
    Image::SplitDownsampledRow(four, luma, cb, cr, 4, 3, 1);
    EXPECT_EQ(cb[0], 100);
    // The middle cell joins a 100 and a 101, so it rounds up to 101.
    EXPECT_EQ(cb[1], 101);
    EXPECT_EQ(cb[2], 101);
}

TEST_F(ColorPlanes, PlanesOfAnotherSizeAreRefusedBeforeAnyPixel)
{
    const CPtr<Image::IImage> page = Color(std::vector<CRGBColor>(20, CRGBColor{1, 2, 3}), 5, 4);
    const CPtr<Image::IImage> luma = Gray(5, 4);
    // Only the last plane has a wrong size, so checking the first chroma plane alone would not be
    // enough.
    EXPECT_TRUE(RaisesInternalError([&] { Image::SplitColorComponents(page, luma, Gray(5, 4), Gray(5, 3)); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::SplitColorComponents(page, Gray(4, 4), Gray(5, 4), Gray(5, 4)); }));
    // At phases (1, 0) the chroma planes are 3 x 2; 3 x 3 and 2 x 2 are refused.
    EXPECT_TRUE(
        RaisesInternalError([&] { Image::SplitDownsampledColorComponents(page, luma, Gray(3, 3), Gray(3, 3), 1, 0); }));
    EXPECT_TRUE(
        RaisesInternalError([&] { Image::SplitDownsampledColorComponents(page, luma, Gray(2, 2), Gray(2, 2), 1, 0); }));
    // This page has luma 253 throughout, so a single row written before a refusal would show among
    // the zeros.
    EXPECT_EQ(GrayPixels(luma), std::vector<uint8_t>(20, 0));
}

// The largest channel difference between a page and the merge of its split.
int32_t RoundTripError(const std::vector<CRGBColor>& pixels, int32_t width, int32_t height, bool reduce, int px, int py)
{
    const CSplit s = Split(Color(pixels, width, height), reduce, px, py);
    // The merge must be given the phases of the split, or the chroma cells would be laid over
    // other pixels.
    const CPtr<Image::IImage> merged = reduce ? Image::BuildDownsampledMergedColorImage(s.luma, s.cb, s.cr, px, py)
                                              : Image::BuildMergedColorImage(s.luma, s.cb, s.cr);
    EXPECT_EQ(merged->GetColorType(), Image::ICT_RGB);
    const std::vector<CRGBColor> back = ColorPixels(merged);
    int32_t worst = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        // Byte channels are promoted to int before the subtraction, so the differences can be
        // negative and abs works on them.
        worst = std::max({worst, std::abs(back[i].Blue - pixels[i].Blue), std::abs(back[i].Green - pixels[i].Green),
                          std::abs(back[i].Red - pixels[i].Red)});
    }
    return worst;
}

// Full-size planes lose only the rounding of the transform and its inverse: at most 1 per channel. Reduced planes of a
// page whose 2 x 2 cells are uniform in colour lose the same; any other page loses its chroma
// detail, which no bound but the channel range covers.
TEST_F(ColorPlanes, SplitThenMergeStaysWithinTheRoundingBound)
{
    std::mt19937 random(7);
    // Odd sides leave an incomplete cell at the far edge for phase 0 and at the near edge for
    // phase 1.
    const int32_t width = 257, height = 255;
    const std::vector<CRGBColor> pixels = RandomPixels(width, height, random);
    EXPECT_LE(RoundTripError(pixels, width, height, false, 0, 0), 1);
    for (const auto& [px, py] : std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
        SCOPED_TRACE(std::to_string(px) + "," + std::to_string(py));
        // A page of uniform cells of this phase.
        std::vector<CRGBColor> cells = pixels;
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                // Finds the first pixel of the cell that holds (x, y). At phase 1, x = 1 and x = 2
                // both give 1, while x = 0 gives -1, which is raised to 0 below.
                const int32_t cx = (x + px) / 2 * 2 - px, cy = (y + py) / 2 * 2 - py;
                // Reads from the untouched random page rather than from cells, so the result does
                // not depend on the order of the loop.
                cells[static_cast<size_t>(y) * width + x] =
                    pixels[static_cast<size_t>(std::max(cy, 0)) * width + std::max(cx, 0)];
            }
        }
        // With one colour per cell the mean equals each pixel's own chroma, so reducing the planes
        // adds no error of its own.
        EXPECT_LE(RoundTripError(cells, width, height, true, px, py), 1);
    }
}

} // namespace
