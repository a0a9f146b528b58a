// Tests of the colority map against a pixel-by-pixel transcription of its fixed-point formulas,
// of its weight tables, of the pixel hue, saturation and intensity, and of the colour kinds' hues.
#include "algorithms/coloritymap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "bwimagetesting.h"
#include "densetestimage.h"
#include "internalerror.h"

namespace {

using TestSupport::RaisesInternalError;

// --- The model: every formula written out once more, pixel by pixel -----------------------------

int L(int i)
{
    if (i <= 128) {
        return 255;
    }
    // The curve has two straight falls that meet at 190: 129 gives 255 - 204 / 62 = 252, and 190
    // gives 255 - 204 = 51, the value from which the last piece starts.
    if (i <= 190) {
        return 255 - 204 * (i - 128) / 62;
    }
    // At 191 the quotient 51 / 65 is 0, so the weight stays 51; at 255 it is 51 and the weight
    // ends at exactly 0. Folding both terms into one fraction would give 50 at 191, so the order
    // of the operations is part of the formula.
    return -(51 * (i - 190) / 65) + 51; // truncation toward zero of a negative quotient
}
// Grows with the square of the saturation up to 32768, which stands for 1.0 in the 15-bit fixed
// point of Q, S and M. The largest product, 89 * 89 * 32768, is about 260 million and fits in a
// 32-bit int.
int Q(int i)
{
    return i >= 90 ? 32768 : i * i * 32768 / 8100;
}
// The straight counterpart of Q, reaching full weight at the same point, 90. Halfway, at 45, it
// gives 16384 where Q gives only 8192; ModelMap picks one of the two by the intensity.
int S(int i)
{
    return i >= 90 ? 32768 : i * 32768 / 90;
}
// Full weight from 80 to 175, with a parabola falling off on both sides. Both ends of the byte
// range lie 80 steps outside that span, so f * f is 6400 and the weight is exactly 0 at 0 and at
// 255. An argument outside 0..255 would make it negative.
int M(int i)
{
    int f = 0;
    if (i > 175) {
        f = i - 175;
    } else if (i < 80) {
        f = 80 - i;
    }
    return 32768 - f * f * 32768 / 6400;
}
// Ramps up to 255 instead of 32768, so that its product with a 15-bit weight, shifted right by 15,
// is already a byte. A chroma of 10 gives 127 and anything from 20 up gives 255.
int C(int i)
{
    return i >= 20 ? 255 : i * 255 / 20;
}

struct CModelPixel {
    int y, cb, cr;
};

// Takes three bytes in the order blue, green, red. The luma factors add up to 32768, so white
// gives exactly 255; the factors of either chroma add up to 0, so a gray pixel has exactly zero
// chroma.
CModelPixel LumaChroma(const uint8_t* bgr)
{
    const int b = bgr[0], g = bgr[1], r = bgr[2];
    // Luma is rounded by the added 16384, but chroma is not, and the shift rounds down. Pure red
    // gives Cb = -1409895 >> 15 = -44, where a division by 32768 would give -43.
    return {(3735 * b + 19235 * g + 9798 * r + 16384) >> 15, (16384 * b - 10855 * g - 5529 * r) >> 15,
            (16384 * r - 13720 * g - 2664 * b) >> 15};
}

struct CModelMaps {
    std::vector<uint8_t> achromatic, colority, darkness;
};

// Works in two passes, because the 3 x 3 means need the chroma of neighbours that come later in
// the page. The three results have one byte per pixel in row order, without padding.
CModelMaps ModelMap(const std::vector<uint8_t>& bgr, int w, int h)
{
    std::vector<CModelPixel> p(size_t(w) * size_t(h));
    for (size_t i = 0; i < p.size(); ++i) {
        p[i] = LumaChroma(&bgr[3 * i]);
    }
    // Outside the page the nearest edge pixel is repeated, so the sums below have nine terms at
    // borders and corners too. On a 1 x 1 page all nine are the same pixel.
    const auto at = [&](int x, int y) -> const CModelPixel& {
        return p[size_t(std::clamp(y, 0, h - 1)) * size_t(w) + size_t(std::clamp(x, 0, w - 1))];
    };
    CModelMaps out{std::vector<uint8_t>(p.size()), std::vector<uint8_t>(p.size()), std::vector<uint8_t>(p.size())};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int sumCb = 0, sumCr = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    sumCb += at(x + dx, y + dy).cb;
                    sumCr += at(x + dx, y + dy).cr;
                }
            }
            // Division truncates toward zero, so a sum of -44 has the mean -4, not -5 as a
            // shift-style rounding down would give. Code that replaces this division has to keep
            // the result for negative sums.
            const int mcb = sumCb / 9, mcr = sumCr / 9;
            const CModelPixel& c = at(x, y);
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            out.darkness[i] = uint8_t(255 - c.y);
            const int own = std::abs(c.cb) + std::abs(c.cr), mean = std::abs(mcb) + std::abs(mcr);
            // The smaller of the two chroma sums decides, so a gray pixel beside a coloured area
            // still counts as achromatic through its own chroma, and a lone coloured pixel does so
            // through the mean.
            const int d = own < mean ? own : mean;
            // The weight fades to 0 as d reaches 30, and the test keeps the factor from going
            // negative. For d = 18 and luma 76 it is (30 - 18) * 255 / 30 = 102.
            out.achromatic[i] = d <= 30 ? uint8_t((30 - d) * L(c.y) / 30) : 0;
            // The colour is rebuilt from the pixel's own luma and the mean chroma, so the channels
            // can leave the byte range. On a pure red page luma 76 with means -44 and 127 gives
            // blue -2, green 0 and red 254.
            const int g = (32768 * c.y - 11275 * mcb - 23401 * mcr + 16384) >> 15;
            const int r = (32768 * c.y + 45940 * mcr + 16384) >> 15;
            const int b = (32768 * c.y + 58066 * mcb + 16384) >> 15;
            int v[3] = {b, g, r};
            std::sort(v, v + 3);
            // Sorting comes before clamping, so the lowest, middle and highest channel are limited
            // separately. The red page above ends with lo = 0, mid = 0 and hi = 254.
            const int lo = std::max(v[0], 0), hi = std::min(v[2], 255), mid = std::clamp(v[1], 0, 255);
            int saturation = 0, intensity = hi;
            if (lo < hi) {
                // Since lo is at least 0 and below hi, the divisor is positive here. When lo
                // equals hi the colour is gray, and saturation 0 with intensity hi is kept from
                // the initial values.
                saturation = (hi - lo) * 255 / hi;
                intensity = (lo + mid + hi) / 3;
            }
            // Dark pixels take the quadratic curve, so a weak saturation counts for less in them
            // than in light ones: saturation 10 weighs 404 below intensity 128 and 3640 from there
            // on.
            const int t = intensity < 128 ? Q(saturation) : S(saturation);
            const int weight = std::min(t, M(intensity));
            // The weight is at most 32768 and C at most 255, so the rounded product stays within a
            // byte. The red page reaches both limits: (32768 * 255 + 16384) >> 15 = 255.
            out.colority[i] = uint8_t((weight * C(std::max(std::abs(mcb), std::abs(mcr))) + 16384) >> 15);
        }
    }
    return out;
}

// --- Pages ---------------------------------------------------------------------------------------

Vtrl::CPtr<DenseTest::CImage> ColorImage(int w, int h, std::vector<uint8_t> bgr, int dpi = 300)
{
    return Vtrl::CPtr<DenseTest::CImage>(new DenseTest::CImage(Image::ICT_RGB, w, h, std::move(bgr), dpi));
}

// A page-like colour picture: paper with faint noise, gray and black strokes, blocks of saturated
// and pale colours, and a sprinkle of fully random pixels, so that every branch of the weights is
// reached (achromatic and coloured pixels, dark and light colours, fringes at block edges).
std::vector<uint8_t> RandomColorPage(std::mt19937& random, int w, int h)
{
    std::vector<uint8_t> bgr(size_t(w) * size_t(h) * 3);
    std::uniform_int_distribution<int> byte(0, 255), noise(-6, 6);
    struct CBlock {
        int x0, y0, x1, y1;
        int b, g, r;
    };
    std::vector<CBlock> blocks;
    // Starting points come from a byte, so on pages wider than 256 pixels the blocks begin in the
    // first 256 columns. Sides are 1 to 9 pixels and may run past the page; the paint loop visits
    // page pixels only, so no clipping is needed.
    for (int k = 0; k < 6; ++k) {
        const int x0 = byte(random) % w, y0 = byte(random) % h;
        blocks.push_back(
            {x0, y0, x0 + 1 + byte(random) % 9, y0 + 1 + byte(random) % 9, byte(random), byte(random), byte(random)});
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int b = 240, g = 238, r = 235;
            // Slanted strokes two pixels wide, repeating every 11 columns and moving two columns
            // left with each row. The gray levels are 30, 70 and 110, before the noise.
            if ((x + 2 * y) % 11 < 2) {
                b = g = r = 30 + (x % 3) * 40; // strokes from black to mid gray
            }
            // There is no break after a hit, so where blocks overlap the last one in the list
            // gives the colour.
            for (const CBlock& block : blocks) {
                if (x >= block.x0 && x < block.x1 && y >= block.y0 && y < block.y1) {
                    b = block.b;
                    g = block.g;
                    r = block.r;
                }
            }
            // Values below 20 out of 256 replace about 8 percent of the pixels, over paper,
            // strokes and blocks alike.
            if (byte(random) < 20) {
                b = byte(random);
                g = byte(random);
                r = byte(random);
            }
            uint8_t* p = &bgr[(size_t(y) * size_t(w) + size_t(x)) * 3];
            // The noise differs between channels, so even paper and strokes get a faint chroma.
            // Without the clamp 255 + 6 would wrap to 5 in the byte.
            p[0] = uint8_t(std::clamp(b + noise(random), 0, 255));
            p[1] = uint8_t(std::clamp(g + noise(random), 0, 255));
            p[2] = uint8_t(std::clamp(r + noise(random), 0, 255));
        }
    }
    return bgr;
}

// Runs BuildInto on images prepared here. The outputs are filled with 0xCD first, so a pixel the
// code fails to write shows up as a difference from the model unless its expected value happens to
// be 0xCD.
CModelMaps Map(const std::vector<uint8_t>& bgr, int w, int h)
{
    const size_t n = size_t(w) * size_t(h);
    const auto a = DenseTest::Gray(w, h, std::vector<uint8_t>(n, 0xCD));
    const auto c = DenseTest::Gray(w, h, std::vector<uint8_t>(n, 0xCD));
    const auto d = DenseTest::Gray(w, h, std::vector<uint8_t>(n, 0xCD));
    const auto source = ColorImage(w, h, bgr);
    CColorityMap map;
    map.BuildInto(source, a, c, d);
    EXPECT_EQ(source->locks, h) << "each source row is read once";
    return {a->Bytes(), c->Bytes(), d->Bytes()};
}

// --- Tests ---------------------------------------------------------------------------------------

TEST(ColorityMap, TablesFollowTheirFormulas)
{
    const CColorityTables& t = GetColorityTables();
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(t.LumaWeight[i], L(i)) << i;
        EXPECT_EQ(t.QuadraticSaturationWeight[i], Q(i)) << i;
        EXPECT_EQ(t.LinearSaturationWeight[i], S(i)) << i;
        EXPECT_EQ(t.IntensityWeight[i], M(i)) << i;
        EXPECT_EQ(t.ChromaWeight[i], C(i)) << i;
    }
    // Points of the curves.
    struct {
        int i, l, q, s, m, c;
    } const points[] = {
        {0, 255, 0, 0, 0, 0},
        {10, 255, 404, 3640, 7680, 127},
        {89, 255, 32043, 32403, 32768, 255},
        {90, 255, 32768, 32768, 32768, 255},
        {128, 255, 32768, 32768, 32768, 255},
        {129, 252, 32768, 32768, 32768, 255},
        {190, 51, 32768, 32768, 31616, 255},
        {191, 51, 32768, 32768, 31458, 255},
        {254, 1, 32768, 32768, 815, 255},
        {255, 0, 32768, 32768, 0, 255},
    };
    for (const auto& p : points) {
        EXPECT_EQ(t.LumaWeight[p.i], p.l) << p.i;
        EXPECT_EQ(t.QuadraticSaturationWeight[p.i], p.q) << p.i;
        EXPECT_EQ(t.LinearSaturationWeight[p.i], p.s) << p.i;
        EXPECT_EQ(t.IntensityWeight[p.i], p.m) << p.i;
        EXPECT_EQ(t.ChromaWeight[p.i], p.c) << p.i;
    }
}

TEST(ColorityMap, LumaAndChromaOfARow)
{
    // The initialisers are in the order blue, green, red, so the row is red, white, black, blue
    // and a mixed colour.
    const Image::CRGBColor row[] = {{0, 0, 255}, {255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {10, 200, 30}};
    CLumaChromaLine line;
    ConvertBGRToLumaChroma(row, line, 5);
    ASSERT_EQ(line.Length, 5);
    EXPECT_EQ(line.Luma[0], 76);
    EXPECT_EQ(line.Cb[0], -44);
    EXPECT_EQ(line.Cr[0], 127);
    EXPECT_EQ(line.Luma[1], 255);
    EXPECT_EQ(line.Luma[2], 0);
    EXPECT_EQ(line.Cb[2], 0);
    EXPECT_EQ(line.Cr[2], 0);
    for (int x = 0; x < 5; ++x) {
        // The model reads three bytes from the address of Blue, which relies on Green and Red
        // following it directly in CRGBColor.
        const CModelPixel m = LumaChroma(&row[x].Blue);
        EXPECT_EQ(line.Luma[x], m.y);
        EXPECT_EQ(line.Cb[x], m.cb);
        EXPECT_EQ(line.Cr[x], m.cr);
    }
}

TEST(ColorityMap, LumaAndChromaOfRowsOfEveryWidth)
{
    std::mt19937 random(32);
    // Takes every width from 1 to 40, then steps of 97 up to 1010, so block remainders of many
    // sizes occur as well as long rows.
    for (int w = 1; w <= 1100; w += (w < 40 ? 1 : 97)) {
        // The row at the very end of its buffer, so that a read past the row would be caught.
        std::vector<uint8_t> bytes(size_t(w) * 3);
        for (uint8_t& v : bytes) {
            v = uint8_t(random());
        }
        // Every fifth width gets a row of one extreme: all 0 for odd widths such as 5, all 255 for
        // even ones such as 10.
        if (w % 5 == 0) {
            std::fill(bytes.begin(), bytes.end(), uint8_t(w % 2 ? 0 : 255));
        }
        CLumaChromaLine line;
        ConvertBGRToLumaChroma(reinterpret_cast<const Image::CRGBColor*>(bytes.data()), line, w);
        ASSERT_EQ(line.Length, w);
        for (int x = 0; x < w; ++x) {
            const CModelPixel m = LumaChroma(&bytes[size_t(x) * 3]);
            ASSERT_EQ(line.Luma[x], m.y) << w << " " << x;
            ASSERT_EQ(line.Cb[x], m.cb) << w << " " << x;
            ASSERT_EQ(line.Cr[x], m.cr) << w << " " << x;
        }
    }
}

TEST(ColorityMap, MatchesTheFormulasByteForByteOnRandomPages)
{
    std::mt19937 random(33);
    // Pages one or two pixels wide or high make the 3 x 3 window hang over opposite borders at
    // once, which larger pages never do.
    const struct {
        int w, h;
    } sizes[] = {{1, 1}, {1, 7}, {7, 1}, {2, 2}, {3, 3}, {37, 23}, {64, 5}, {5, 64}, {130, 41}};
    for (const auto& size : sizes) {
        for (int round = 0; round < 3; ++round) {
            const std::vector<uint8_t> page = RandomColorPage(random, size.w, size.h);
            const CModelMaps expected = ModelMap(page, size.w, size.h);
            const CModelMaps actual = Map(page, size.w, size.h);
            EXPECT_EQ(actual.achromatic, expected.achromatic) << size.w << " x " << size.h;
            EXPECT_EQ(actual.colority, expected.colority) << size.w << " x " << size.h;
            EXPECT_EQ(actual.darkness, expected.darkness) << size.w << " x " << size.h;
        }
    }
    // Entirely random pixels: chroma of every size, means of every sign.
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 4; ++round) {
        std::vector<uint8_t> page(size_t(61) * 17 * 3);
        for (uint8_t& v : page) {
            v = uint8_t(byte(random));
        }
        const CModelMaps expected = ModelMap(page, 61, 17);
        const CModelMaps actual = Map(page, 61, 17);
        EXPECT_EQ(actual.achromatic, expected.achromatic);
        EXPECT_EQ(actual.colority, expected.colority);
        EXPECT_EQ(actual.darkness, expected.darkness);
    }
}

TEST(ColorityMap, RowFormsAgree)
{
    // The fast form (vector code on processors that have it, in blocks of eight pixels with the
    // rest one by one) against the pixel-by-pixel form: page-like rows, rows of random bytes and
    // rows of extreme bytes, at widths around the block size.
    std::mt19937 random(34);
    std::uniform_int_distribution<int> byte(0, 255);
    for (const int w : {1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 100, 257, 1000}) {
        for (int kind = 0; kind < 3; ++kind) {
            // For kinds 1 and 2 the page only supplies the buffer size, as every byte is
            // overwritten below.
            std::vector<uint8_t> page = RandomColorPage(random, w, 3);
            if (kind == 1) {
                for (uint8_t& v : page) {
                    v = uint8_t(byte(random));
                }
            } else if (kind == 2) {
                for (uint8_t& v : page) {
                    v = byte(random) < 128 ? 0 : 255;
                }
            }
            CLumaChromaLine lines[3];
            for (int y = 0; y < 3; ++y) {
                ConvertBGRToLumaChroma(reinterpret_cast<const Image::CRGBColor*>(&page[size_t(y) * size_t(w) * 3]),
                                       lines[y], w);
            }
            const size_t n = size_t(w);
            // The working rows for the chroma are two entries longer than the pixel row. Both
            // forms get the same two buffers, so the second call starts from whatever the first
            // left in them, while the outputs are separate.
            std::vector<int32_t> cb(n + 2), cr(n + 2);
            std::vector<uint8_t> a1(n), c1(n), d1(n), a2(n), c2(n), d2(n);
            ComputeColorityRowScalar(lines[0], lines[1], lines[2], cb.data(), cr.data(), a1.data(), c1.data(),
                                     d1.data());
            ComputeColorityRow(lines[0], lines[1], lines[2], cb.data(), cr.data(), a2.data(), c2.data(), d2.data());
            EXPECT_EQ(a1, a2) << w << " kind " << kind;
            EXPECT_EQ(c1, c2) << w << " kind " << kind;
            EXPECT_EQ(d1, d2) << w << " kind " << kind;
        }
    }
}

TEST(ColorityMap, UniformPages)
{
    const struct {
        uint8_t b, g, r;
        uint8_t achromatic, colority, darkness;
    } cases[] = {
        {255, 255, 255, 0, 0, 0},     // white: L(255) = 0
        {0, 0, 0, 255, 0, 255},       // black: d = 0, L(0) = 255
        {0, 0, 255, 0, 255, 179},     // saturated red: Y 76, chroma sum 171
        {128, 128, 128, 255, 0, 127}, // mid gray: no chroma, L(128) = 255
    };
    // Repeating the edge pixels gives every pixel of a uniform page the same mean chroma as its
    // own, so each map must be constant right up to the border.
    for (const auto& c : cases) {
        std::vector<uint8_t> page;
        for (int i = 0; i < 6 * 5; ++i) {
            page.insert(page.end(), {c.b, c.g, c.r});
        }
        const CModelMaps maps = Map(page, 6, 5);
        EXPECT_EQ(maps.achromatic, std::vector<uint8_t>(30, c.achromatic)) << int(c.r);
        EXPECT_EQ(maps.colority, std::vector<uint8_t>(30, c.colority)) << int(c.r);
        EXPECT_EQ(maps.darkness, std::vector<uint8_t>(30, c.darkness)) << int(c.r);
    }
}

TEST(ColorityMap, ALonePixelIsJudgedOnTheMeanChroma)
{
    // A single red pixel on white: its own chroma (|Cb| + |Cr| = 171) is that of a red area, but
    // the 3 x 3 mean is a ninth of it: the pixel counts as far less coloured than inside a red area
    // and, dark as it is, takes an achromatic weight.
    std::vector<uint8_t> page(size_t(5) * 5 * 3, 255);
    // Index 12, row 2 and column 2 of five. Clearing blue and green leaves 255 in red.
    uint8_t* centre = &page[(2 * 5 + 2) * 3];
    centre[0] = 0;
    centre[1] = 0;
    // The centre has luma 76 and means -44 / 9 = -4 and 127 / 9 = 14. Its rebuilt colour has
    // saturation 77 and intensity 77, so the weight is Q(77) = 23985; with C(14) = 178 the
    // colority is 130. The achromatic weight is 102, from d = 4 + 14 = 18.
    const CModelMaps maps = Map(page, 5, 5);
    EXPECT_GT(maps.colority[12], 0);
    EXPECT_LT(maps.colority[12], 255);
    EXPECT_GT(maps.achromatic[12], 0);
    const CModelMaps expected = ModelMap(page, 5, 5);
    EXPECT_EQ(maps.colority, expected.colority);
    EXPECT_EQ(maps.achromatic, expected.achromatic);
}

TEST(ColorityMap, BuildMakesThreeGrayImagesOfThePage)
{
    BWTesting::Services();
    std::mt19937 random(35);
    const std::vector<uint8_t> page = RandomColorPage(random, 29, 13);
    const auto source = ColorImage(29, 13, page);
    Vtrl::CPtr<Image::IImage> a, c, d;
    CColorityMap map;
    map.Build(*BWTesting::Services(), source, a, c, d);
    const CModelMaps expected = ModelMap(page, 29, 13);
    const auto read = [](const Vtrl::CPtr<Image::IImage>& image, int w, int h) {
        EXPECT_EQ(image->GetColorType(), Image::ICT_Gray);
        const Vtrl::CPtr<Image::IImageInfo> info = image->GetImageInfo();
        EXPECT_EQ(info->GetWidth(), w);
        EXPECT_EQ(info->GetHeight(), h);
        EXPECT_EQ(info->GetHorizontalResolution(), 300);
        std::vector<uint8_t> bytes;
        // Returning the empty vector makes the caller's comparison fail instead of reading lines
        // of the wrong length. The size checks above are EXPECT because the fatal ASSERT forms do
        // not compile in a function that returns a value.
        if (info->GetWidth() != w || info->GetHeight() != h) {
            return bytes;
        }
        const Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
        for (int y = 0; y < h; ++y) {
            const uint8_t* line = reader->LockLine(y);
            // The pixels are copied out while the line is locked, because the pointer belongs to
            // the reader.
            bytes.insert(bytes.end(), line, line + w);
            reader->UnlockLine(y);
        }
        return bytes;
    };
    EXPECT_EQ(read(a, 29, 13), expected.achromatic);
    EXPECT_EQ(read(c, 29, 13), expected.colority);
    EXPECT_EQ(read(d, 29, 13), expected.darkness);
    // The same object builds the map of another page in turn.
    const std::vector<uint8_t> other = RandomColorPage(random, 8, 40);
    // The second page is narrower and taller, and the handles still hold the first page's images,
    // so state carried over from the first build would show in the sizes or the bytes.
    map.Build(*BWTesting::Services(), ColorImage(8, 40, other), a, c, d);
    const CModelMaps second = ModelMap(other, 8, 40);
    EXPECT_EQ(read(a, 8, 40), second.achromatic);
    EXPECT_EQ(read(c, 8, 40), second.colority);
    EXPECT_EQ(read(d, 8, 40), second.darkness);
}

TEST(ColorityMap, RefusesWhatIsNotAColourPage)
{
    const auto gray = DenseTest::Gray(4, 4, std::vector<uint8_t>(16, 0));
    const auto color = ColorImage(4, 4, std::vector<uint8_t>(48, 0));
    const auto small = DenseTest::Gray(3, 4, std::vector<uint8_t>(12, 0));
    CColorityMap map;
    Vtrl::CPtr<Image::IImage> a, c, d;
    EXPECT_TRUE(RaisesInternalError([&] { map.Build(*BWTesting::Services(), gray, a, c, d); }));
    EXPECT_TRUE(RaisesInternalError([&] { map.Build(*BWTesting::Services(), nullptr, a, c, d); }));
    EXPECT_EQ(a, nullptr) << "nothing is handed out on failure";
    // The first call fails on an output one column too narrow, the second on an output of the
    // colour type; the source is valid in both.
    EXPECT_TRUE(RaisesInternalError([&] { map.BuildInto(color, gray, gray, small); }));
    EXPECT_TRUE(RaisesInternalError([&] { map.BuildInto(color, gray, color, gray); }));
}

// The hue written the other way round: the sector offsets of the other rows, N from mx and mn.
int ModelHue(int b, int g, int r)
{
    // All branches measure the hue in units of d, six to the full circle. Grays have no hue and
    // return 0 before the division by 6 * d.
    const int mx = std::max({b, g, r}), mn = std::min({b, g, r}), d = mx - mn;
    if (d == 0) {
        return 0;
    }
    int n;
    // The order of the tests settles ties. Pure red has green and blue both at the minimum and is
    // caught here, giving 6 * d and hue 255, while a trace of green sends it to the next branch
    // with a hue near 0. Magenta, with red and blue both at the maximum, also lands here: 5 * d,
    // hue 212.
    if (r == mx && g == mn) {
        n = 5 * d + mx - b;
    } else if (r == mx) {
        n = g - mn;
    } else if (g == mx && b == mn) {
        n = d + mx - r;
    } else if (g == mx) {
        n = 3 * d + b - mx;
    } else if (b == mx && r == mn) {
        n = 3 * d + mx - g;
    } else {
        n = 5 * d + r - mx;
    }
    // Since n never exceeds 6 * d the result fits a byte. Yellow has n = d and gives 255 / 6 = 42
    // after truncation.
    return n * 255 / (6 * d);
}

TEST(PixelColority, KnownColours)
{
    const struct {
        uint8_t b, g, r;
        int hue, saturation, intensity;
    } cases[] = {
        {0, 0, 255, 255, 255, 85},    // pure red: the first row matches, 6d / 6d
        {0, 10, 255, 1, 255, 88},     // red turning to yellow
        {100, 100, 100, 0, 0, 100},   // gray
        {0, 255, 0, 85, 255, 85},     // green
        {0, 255, 255, 42, 255, 170},  // yellow
        {255, 255, 0, 127, 255, 170}, // cyan
        {255, 0, 0, 170, 255, 85},    // blue
        {255, 0, 255, 212, 255, 170}, // magenta
        {0, 120, 255, 20, 255, 125},  // hue 20, the tie of the red and 40 centres
        {255, 255, 255, 0, 0, 255},   {0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const CPixelColority p = ComputePixelColority({c.b, c.g, c.r});
        EXPECT_EQ(p.Hue, c.hue) << int(c.b) << " " << int(c.g) << " " << int(c.r);
        EXPECT_EQ(p.Saturation, c.saturation) << int(c.b) << " " << int(c.g) << " " << int(c.r);
        EXPECT_EQ(p.Intensity, c.intensity) << int(c.b) << " " << int(c.g) << " " << int(c.r);
    }
}

TEST(PixelColority, MatchesTheSectorFormulasOverTheColourCube)
{
    // Every fifth value of each byte with both ends, and all ties between the bytes.
    std::vector<int> values;
    for (int v = 0; v < 256; v += 5) {
        values.push_back(v);
    }
    values.push_back(254);
    values.push_back(255);
    for (const int b : values) {
        for (const int g : values) {
            for (const int r : values) {
                const CPixelColority p = ComputePixelColority({uint8_t(b), uint8_t(g), uint8_t(r)});
                const int mx = std::max({b, g, r}), mn = std::min({b, g, r});
                ASSERT_EQ(p.Hue, ModelHue(b, g, r)) << b << " " << g << " " << r;
                // Equal channels are set apart because black would divide by zero; otherwise mx is
                // above mn and therefore positive.
                ASSERT_EQ(p.Saturation, mx == mn ? 0 : (mx - mn) * 255 / mx) << b << " " << g << " " << r;
                ASSERT_EQ(p.Intensity, mx == mn ? mx : (b + g + r) / 3) << b << " " << g << " " << r;
            }
        }
    }
}

TEST(ColorKinds, HuesOfEachKind)
{
    // Kind 0 yields two hues, 0 and 255, the two ends of the scale where red lies. Unknown kinds
    // such as -1, 7 or 9 add nothing, and a repeated kind adds its hue again.
    const struct {
        std::vector<int32_t> kinds;
        std::vector<int32_t> hues;
    } cases[] = {
        {{0, 3, 9}, {0, 255, 120}},
        {{0, 1, 2, 3, 4, 5, 6}, {0, 255, 29, 40, 120, 132, 160, 180}},
        {{-1, 7, 100}, {}},
        {{6, 6}, {180, 180}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        Vtrl::CArray<int32_t> kinds, hues;
        for (const int32_t k : c.kinds) {
            kinds.Add(k);
        }
        hues.Add(-7); // appended to, not replaced
        GetHueBoundsOfColorKinds(kinds, hues);
        std::vector<int32_t> expected{-7};
        expected.insert(expected.end(), c.hues.begin(), c.hues.end());
        EXPECT_EQ(std::vector<int32_t>(hues.begin(), hues.end()), expected);
    }
}

} // namespace
