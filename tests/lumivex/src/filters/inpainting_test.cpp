// Inpainting: the line kernels and the pyramid against a dense model of the halving and write-back
// rules, the fill's properties over random masks, the three mask preparations, the two entries and
// the speck removal on gray and colour pages.
#include "filters/inpainting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Image/paintregions.h"
#include "Image/transformerparams.h"
#include "Image/transformfunctions.h"
#include "filtertesting.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "internalerror.h"
#include "toolset/bwimageoperations.h"

namespace {

using namespace FilterTesting;
using Image::IImage;
using TestSupport::RaisesInternalError;
using Bytes = std::vector<uint8_t>;

// --- A dense model of the pyramid ------------------------------------------------------------------

struct CModelPlane {
    int32_t width;
    int32_t height;
    Bytes values;
    Bytes mask;

    int At(int32_t x, int32_t y) const { return values[static_cast<size_t>(y) * width + x]; }
    bool Known(int32_t x, int32_t y) const { return mask[static_cast<size_t>(y) * width + x] != 0; }
};

// Rounds halves up: 0 and 1 give 1. For bytes the result stays within 0..255, as 255 and 255 give
// 511 / 2 = 255.
int Avg(int a, int b)
{
    return (a + b + 1) / 2;
}

// The halving rule on a line of values and known flags (outside: 0 and hole).
void HalveLine(const std::vector<int>& p, const std::vector<bool>& m, std::vector<int>& half,
               std::vector<bool>& halfMask)
{
    // Coarse position k comes from the inner pair 2k, 2k + 1 and the outer neighbours 2k - 1, 2k +
    // 2. For 10, 0, 0, 50 with the ends known, k = 0 takes 10 from its known left half and k = 1
    // takes 50 from its known right half; no outer neighbour is known, so both stay as they are.
    // An odd length rounds up, and the last pair then reaches one position past the end.
    const int n = static_cast<int>(p.size());
    const auto value = [&](int i) { return i >= 0 && i < n ? p[i] : 0; };
    const auto known = [&](int i) { return i >= 0 && i < n && m[i]; };
    half.assign((n + 1) / 2, 0);
    halfMask.assign((n + 1) / 2, false);
    for (int k = 0; k < (n + 1) / 2; ++k) {
        const int a = 2 * k;
        const int b = a + 1;
        const int c = a - 1;
        const int d = a + 2;
        // With neither position known the pair yields value(b), the byte stored in the hole, or 0
        // past the end. Hole bytes thus reach the coarse line, and the kernels have to agree on
        // them too.
        const int inner = known(a) ? (known(b) ? Avg(value(a), value(b)) : value(a)) : value(b);
        const int outer = known(c) ? (known(d) ? Avg(value(c), value(d)) : value(c)) : value(d);
        half[k] = known(c) || known(d) ? Avg(inner, outer) : inner;
        // The outer neighbours influence the value but not the flag: a coarse position with just
        // an outer neighbour known gets a mixed value, yet stays a hole and is filled from the
        // next coarser line.
        halfMask[k] = known(a) || known(b);
    }
}

// The write-back rule: the hole positions of p from the filled coarse line c.
void WriteBackLine(std::vector<int>& p, const std::vector<bool>& m, const std::vector<int>& c)
{
    // Expects c to have (n + 1) / 2 entries, at least one. With c = 10, 50 and four holes the line
    // becomes 10, (3 * 10 + 50) / 4 = 20, (10 + 3 * 50) / 4 = 40, 50.
    const int n = static_cast<int>(p.size());
    const int half = static_cast<int>(c.size());
    for (int x = 0; x < n; ++x) {
        if (m[x]) {
            continue;
        }
        // This test has to come before the even case: for x = 0, (0 - 2) / 2 + 1 is 0, which is
        // below half, so the even branch would be taken and read c[-1].
        if (x == 0) {
            p[x] = c[0];
        } else if (x % 2 == 1 && (x - 1) / 2 + 1 < half) {
            const int k = (x - 1) / 2;
            // The nearer coarse value has weight 3 and the farther one weight 1; the division
            // truncates, unlike Avg, which rounds up.
            p[x] = (3 * c[k] + c[k + 1]) / 4;
        } else if (x % 2 == 0 && (x - 2) / 2 + 1 < half) {
            const int k = (x - 2) / 2;
            p[x] = (c[k] + 3 * c[k + 1]) / 4;
        } else {
            // Positions with no further coarse value to the right repeat the last one, such as x =
            // 3 in a line of four.
            p[x] = c[half - 1];
        }
    }
}

using CGrid = std::vector<std::vector<int>>;   // [y][x]
using CFlags = std::vector<std::vector<bool>>; // [y][x]

// Declared ahead because the two directions call each other.
void ModelAlongY(CGrid& p, const CFlags& m);

// One level of the pyramid: halve the rows, let ModelAlongY fill the coarser grid, then write the
// holes back. p is input and output. A 3 x 2 grid goes to 2 x 2, then 2 x 1, then 1 x 1, with the
// direction changing at each level.
void ModelAlongX(CGrid& p, const CFlags& m)
{
    const int height = static_cast<int>(p.size());
    const int width = static_cast<int>(p[0].size());
    // A width of 1 halves to 1 again, so this direction would make no progress and the work passes
    // to the other one. The height test ends the recursion at 1 x 1; without it the two functions
    // would call each other forever.
    if (width == 1) {
        if (height > 1) {
            ModelAlongY(p, m);
        }
        return;
    }
    CGrid half(height);
    CFlags halfMask(height);
    for (int y = 0; y < height; ++y) {
        HalveLine(p[y], m[y], half[y], halfMask[y]);
    }
    // On return half is filled, so the write-back below reads final values. It uses m, the flags
    // of this level, and not halfMask.
    ModelAlongY(half, halfMask);
    for (int y = 0; y < height; ++y) {
        WriteBackLine(p[y], m[y], half[y]);
    }
}

// The same level as ModelAlongX with the axes exchanged: columns are copied out as lines, so both
// directions share HalveLine and WriteBackLine and cannot drift apart.
void ModelAlongY(CGrid& p, const CFlags& m)
{
    const int height = static_cast<int>(p.size());
    const int width = static_cast<int>(p[0].size());
    if (height == 1) {
        if (width > 1) {
            ModelAlongX(p, m);
        }
        return;
    }
    // Columns as lines.
    const int h = (height + 1) / 2;
    // Allocated in full beforehand, since the halved columns are stored one value per row; in
    // ModelAlongX HalveLine sizes each row itself.
    CGrid half(h, std::vector<int>(width));
    CFlags halfMask(h, std::vector<bool>(width));
    for (int x = 0; x < width; ++x) {
        std::vector<int> column(height);
        std::vector<bool> known(height);
        for (int y = 0; y < height; ++y) {
            column[y] = p[y][x];
            known[y] = m[y][x];
        }
        std::vector<int> c;
        std::vector<bool> cm;
        HalveLine(column, known, c, cm);
        for (int k = 0; k < h; ++k) {
            half[k][x] = c[k];
            halfMask[k][x] = cm[k];
        }
    }
    ModelAlongX(half, halfMask);
    for (int x = 0; x < width; ++x) {
        std::vector<int> column(height);
        std::vector<bool> known(height);
        std::vector<int> c(h);
        for (int y = 0; y < height; ++y) {
            column[y] = p[y][x];
            known[y] = m[y][x];
        }
        for (int k = 0; k < h; ++k) {
            c[k] = half[k][x];
        }
        // WriteBackLine changes holes alone, so copying the entire column back leaves the known
        // pixels as they were.
        WriteBackLine(column, known, c);
        for (int y = 0; y < height; ++y) {
            p[y][x] = column[y];
        }
    }
}

// The first halving runs along x. The order matters for exact bytes, because each step rounds and
// starting along y could give other values.
Bytes ModelFill(const Bytes& plane, const Bytes& mask, int32_t width, int32_t height)
{
    CGrid p(height, std::vector<int>(width));
    CFlags m(height, std::vector<bool>(width));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            p[y][x] = plane[static_cast<size_t>(y) * width + x];
            m[y][x] = mask[static_cast<size_t>(y) * width + x] != 0;
        }
    }
    ModelAlongX(p, m);
    Bytes out(plane.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Averages and weighted means stay between their inputs, so the cast to a byte loses
            // nothing.
            out[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(p[y][x]);
        }
    }
    return out;
}

// The plane is taken by value because InpaintPlanes fills in place; the caller keeps its original
// for comparison.
Bytes FastFill(Bytes plane, const Bytes& mask, int32_t width, int32_t height)
{
    uint8_t* planes[] = {plane.data()};
    Image::InpaintPlanes(planes, 1, mask.data(), width, height);
    return plane;
}

// Random values, and a mask of 0 and nonzero bytes with about `holeShare` holes (nonzero bytes
// vary, since any of them counts as known).
Bytes RandomBytes(size_t count, std::mt19937& random)
{
    Bytes bytes(count);
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(random());
    }
    return bytes;
}

Bytes RandomMask(size_t count, double holeShare, std::mt19937& random)
{
    std::bernoulli_distribution hole(holeShare);
    Bytes mask(count);
    for (uint8_t& b : mask) {
        // 1 + random() % 255 lies in 1..255, so a known pixel cannot turn into a hole by chance. A
        // share of 0.0 gives no hole and 1.0 nothing but holes.
        b = hole(random) ? uint8_t{0} : static_cast<uint8_t>(1 + random() % 255);
    }
    return mask;
}

// --- Line kernels against the rules ------------------------------------------------------------------

TEST(InpaintingKernels, MatchTheRulesAtEveryWidth)
{
    // The fixed seed makes a failing width and hole share come back with the same data on the next
    // run.
    std::mt19937 random(57);
    // The widths lie on and beside multiples of 16, where code working in blocks switches to its
    // remainder, and go down to lines shorter than one block.
    for (int32_t width : {1, 2, 3, 4, 5, 15, 16, 17, 31, 32, 33, 63, 64, 65, 2480}) {
        for (double holes : {0.0, 0.3, 0.9, 1.0}) {
            SCOPED_TRACE(testing::Message() << "width " << width << " holes " << holes);
            const Bytes p = RandomBytes(width, random);
            Bytes m = RandomMask(width, holes, random);
            // The kernels are given masks of 0 and 255 alone. Other nonzero bytes are left to the
            // pyramid test, which goes through InpaintPlanes.
            for (uint8_t& b : m) {
                b = b != 0 ? 255 : 0;
            }
            std::vector<int> line(p.begin(), p.end());
            std::vector<bool> known(m.begin(), m.end());
            std::vector<int> half;
            std::vector<bool> halfKnown;
            HalveLine(line, known, half, halfKnown);
            const int32_t n = (width + 1) / 2;
            // One byte more than the n results, preset to 0xAA, so that a write past the half line
            // can be noticed.
            Bytes fastHalf(n + 1, 0xAA);
            Bytes fastMask(n + 1, 0xAA);
            Image::InpaintingKernels::HalveRowAlongX(p.data(), m.data(), width, fastHalf.data(), fastMask.data());
            for (int32_t k = 0; k < n; ++k) {
                ASSERT_EQ(fastHalf[k], half[k]) << k;
                ASSERT_EQ(fastMask[k], halfKnown[k] ? 255 : 0) << k;
            }
            EXPECT_EQ(fastHalf[n], 0xAA) << "nothing written past the half line";

            // Write-back along x.
            const Bytes coarse = RandomBytes(n, random);
            std::vector<int> expected(p.begin(), p.end());
            // The coarse line is random and not the result of the halving above, so an error there
            // cannot hide or cause one here.
            WriteBackLine(expected, known, std::vector<int>(coarse.begin(), coarse.end()));
            Bytes fast = p;
            Image::InpaintingKernels::FillRowFromCoarserAlongX(fast.data(), m.data(), coarse.data(), width);
            for (int32_t x = 0; x < width; ++x) {
                ASSERT_EQ(fast[x], expected[x]) << x;
            }

            // Halving along y: column x of four rows through the same rule.
            const Bytes rows[4] = {RandomBytes(width, random), RandomBytes(width, random), RandomBytes(width, random),
                                   RandomBytes(width, random)};
            Bytes masks[4];
            for (Bytes& mk : masks) {
                mk = RandomMask(width, holes, random);
                for (uint8_t& b : mk) {
                    b = b != 0 ? 255 : 0;
                }
            }
            Bytes y(width);
            Bytes ym(width);
            // The rows are passed from top to bottom as positions 2k - 1, 2k, 2k + 1 and 2k + 2:
            // the middle two form the inner pair, the first and last are the outer neighbours.
            Image::InpaintingKernels::HalveRowsAlongY(rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data(),
                                                      masks[0].data(), masks[1].data(), masks[2].data(),
                                                      masks[3].data(), width, y.data());
            // The coarse mask needs just the two middle rows, because in HalveLine the flag
            // depends on the inner pair alone.
            Image::InpaintingKernels::HalveMaskRowsAlongY(masks[1].data(), masks[2].data(), width, ym.data());
            for (int32_t x = 0; x < width; ++x) {
                // A line of four: positions 2k - 1 .. 2k + 2 with k = 1 are 1 .. 4 of a line of 5.
                const std::vector<int> column = {0, rows[0][x], rows[1][x], rows[2][x], rows[3][x]};
                // The leading entry is a filler that shifts the four rows to positions 1..4. It
                // affects h[0], which is not compared; h[1] uses positions 2 and 3 with 1 and 4
                // outside them.
                const std::vector<bool> columnKnown = {false, masks[0][x] != 0, masks[1][x] != 0, masks[2][x] != 0,
                                                       masks[3][x] != 0};
                std::vector<int> h;
                std::vector<bool> hm;
                HalveLine(column, columnKnown, h, hm);
                ASSERT_EQ(y[x], h[1]) << x;
                ASSERT_EQ(ym[x], hm[1] ? 255 : 0) << x;
            }

            // Write-back along y with each weight pair.
            for (int32_t wa : {4, 3, 1}) {
                const Bytes a = RandomBytes(width, random);
                const Bytes b = RandomBytes(width, random);
                Bytes row = p;
                Image::InpaintingKernels::FillRowFromCoarserAlongY(row.data(), m.data(), a.data(), b.data(), wa, width);
                for (int32_t x = 0; x < width; ++x) {
                    // wa is the weight of a out of 4. The value 4 takes a alone, as at an end of
                    // the line; 3 and 1 are the odd and even positions. With a = 10 and b = 50 the
                    // results are 10, 20 and 40.
                    const int want = m[x] != 0 ? p[x] : (wa * a[x] + (4 - wa) * b[x]) / 4;
                    ASSERT_EQ(row[x], want) << x << " weight " << wa;
                }
            }

            // Split and merge.
            const Bytes colour = RandomBytes(3 * static_cast<size_t>(width), random);
            Bytes p0(width);
            Bytes p1(width);
            Bytes p2(width);
            Image::InpaintingKernels::SplitColorLine(colour.data(), width, p0.data(), p1.data(), p2.data());
            for (int32_t x = 0; x < width; ++x) {
                ASSERT_EQ(p0[x], colour[3 * x]);
                ASSERT_EQ(p1[x], colour[3 * x + 1]);
                ASSERT_EQ(p2[x], colour[3 * x + 2]);
            }
            Bytes merged(3 * static_cast<size_t>(width));
            Image::InpaintingKernels::MergeColorLine(p0.data(), p1.data(), p2.data(), width, merged.data());
            // Merging the split planes has to return the original bytes, which also ties the
            // channel order of the two kernels together.
            EXPECT_EQ(merged, colour);
        }
    }
}

// --- The pyramid ---------------------------------------------------------------------------------------

TEST(InpaintingFill, PyramidMatchesTheDenseModel)
{
    std::mt19937 random(1111);
    struct CCase {
        int32_t width;
        int32_t height;
    };
    // The sizes cover the end of the recursion at 1 x 1, single rows and columns that pass
    // straight to the other direction, odd and even sides, and very uneven shapes such as 64 x 3,
    // where one side reaches 1 long before the other.
    for (const CCase c : {CCase{1, 1}, CCase{1, 2}, CCase{2, 1}, CCase{1, 17}, CCase{23, 1}, CCase{2, 2}, CCase{3, 3},
                          CCase{5, 4}, CCase{16, 9}, CCase{17, 33}, CCase{32, 31}, CCase{64, 3}}) {
        for (double holes : {0.0, 0.05, 0.5, 0.95, 1.0}) {
            SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " holes " << holes);
            const size_t count = static_cast<size_t>(c.width) * c.height;
            const Bytes plane = RandomBytes(count, random);
            const Bytes mask = RandomMask(count, holes, random);
            const Bytes filled = FastFill(plane, mask, c.width, c.height);
            EXPECT_EQ(filled, ModelFill(plane, mask, c.width, c.height));
            // The comparison with the model covers this too, but an error made in both the model
            // and the fill would pass there; here the known pixels are held against the input
            // itself.
            for (size_t i = 0; i < count; ++i) {
                if (mask[i] != 0) {
                    ASSERT_EQ(filled[i], plane[i]) << "a known pixel changed at " << i;
                }
            }
        }
    }
}

TEST(InpaintingFill, SimpleCases)
{
    // Worked by hand: the halving keeps 10 and 50, the write-back interpolates 3/4 and 1/4.
    EXPECT_EQ(FastFill({10, 0, 0, 50}, {255, 0, 0, 255}, 4, 1), (Bytes{10, 20, 40, 50}));
    // The same line as a column: halving along y gives what halving along x gives.
    EXPECT_EQ(FastFill({10, 0, 0, 50}, {255, 0, 0, 255}, 1, 4), (Bytes{10, 20, 40, 50}));
    // The halving gives 100 and a hole of (0 + 100 + 1) / 2 = 50. The next level turns that hole
    // into 100, so the last pixel becomes (100 + 3 * 100) / 4 = 100.
    EXPECT_EQ(FastFill({0, 100, 0}, {0, 255, 0}, 3, 1), (Bytes{100, 100, 100}));
    // A single hole has no coarser level and no known neighbour, so it keeps its byte.
    EXPECT_EQ(FastFill({7}, {0}, 1, 1), (Bytes{7}));

    std::mt19937 random(5);
    for (int32_t size : {3, 8, 21, 40}) {
        // One hole among v: v.
        for (uint8_t v : {0, 1, 128, 254, 255}) {
            Bytes plane(static_cast<size_t>(size) * size, v);
            Bytes mask(plane.size(), 255);
            const size_t hole = static_cast<size_t>(size / 2) * size + size / 2;
            // The hole starts with a value different from v, 127 for 128 and 255 for 0, so an
            // unfilled hole cannot pass.
            plane[hole] = static_cast<uint8_t>(255 - v);
            mask[hole] = 0;
            EXPECT_EQ(FastFill(plane, mask, size, size)[hole], v) << size;
            // A constant plane stays constant under any mask.
            const Bytes holes = RandomMask(plane.size(), 0.7, random);
            // Equal values survive both rules: (v + v + 1) / 2 = v and (3 * v + v) / 4 = v. The
            // extremes 0 and 255 would show a carry or an overflow in byte arithmetic.
            EXPECT_EQ(FastFill(Bytes(plane.size(), v), holes, size, size), Bytes(plane.size(), v));
        }
        // All holes: one value everywhere.
        const Bytes plane = RandomBytes(static_cast<size_t>(size) * size, random);
        // With no known pixel the halving ends in one value at 1 x 1, and every write-back repeats
        // it. Which value that is does not matter here, so the first pixel serves as the
        // reference.
        const Bytes filled = FastFill(plane, Bytes(plane.size(), 0), size, size);
        EXPECT_EQ(filled, Bytes(plane.size(), filled[0]));
    }
}

// --- The fill through images -------------------------------------------------------------------------

Vtrl::CPtr<IImage> GrayMaskImage(const Bytes& mask, int32_t width, int32_t height)
{
    // In a gray mask a nonzero byte means known and 0 means hole, the same convention as in the
    // byte planes.
    return Vtrl::CPtr<IImage>(Dense(ICT_Gray, width, height, mask).Get());
}

TEST(InpaintingFill, GrayAndColourImages)
{
    // LoadTransformers comes first in the tests that go through images or regions; the tests on
    // raw byte arrays above do without it.
    LoadTransformers();
    std::mt19937 random(77);
    for (int32_t width : {1, 15, 16, 17, 33}) {
        const int32_t height = 13;
        const size_t count = static_cast<size_t>(width) * height;
        // The known bytes vary over 1..255 here as well, so the entry taking images has to accept
        // each nonzero gray value as known.
        const Bytes mask = RandomMask(count, 0.4, random);
        const Vtrl::CPtr<IImage> maskImage = GrayMaskImage(mask, width, height);

        const Bytes gray = RandomBytes(count, random);
        const Vtrl::CPtr<IImage> grayResult = Image::InpaintWithGrayMask(
            Services(), Vtrl::CPtr<IImage>(Dense(ICT_Gray, width, height, gray).Get()), maskImage);
        EXPECT_EQ(grayResult->GetColorType(), ICT_Gray);
        EXPECT_EQ(ReadPixels(grayResult), ModelFill(gray, mask, width, height));

        const Bytes colour = RandomBytes(3 * count, random);
        const Vtrl::CPtr<IImage> colourResult = Image::InpaintWithGrayMask(
            Services(), Vtrl::CPtr<IImage>(Dense(ICT_RGB, width, height, colour).Get()), maskImage);
        EXPECT_EQ(colourResult->GetColorType(), ICT_RGB);
        const Bytes out = ReadPixels(colourResult);
        // Each channel is filled as a gray plane of its own with the shared mask, so the model
        // runs three times and no channel affects another.
        for (int channel = 0; channel < 3; ++channel) {
            Bytes plane(count);
            for (size_t i = 0; i < count; ++i) {
                plane[i] = colour[3 * i + channel];
            }
            const Bytes want = ModelFill(plane, mask, width, height);
            for (size_t i = 0; i < count; ++i) {
                ASSERT_EQ(out[3 * i + channel], want[i]) << "channel " << channel << " pixel " << i;
            }
        }
    }

    // Pure blue stays pure blue; no hole gives a copy.
    const int32_t side = 20;
    Bytes blue(3 * side * side);
    // Blue is the first byte of a pixel, so every third byte is set and the other two channels
    // stay 0.
    for (size_t i = 0; i < blue.size(); i += 3) {
        blue[i] = 255;
    }
    Bytes mask(side * side, 255);
    // Rows 5 to 8 become holes over the full width, so their fill has to come from the rows above
    // and below.
    std::fill(mask.begin() + 5 * side, mask.begin() + 9 * side, 0);
    const auto blueImage = Vtrl::CPtr<IImage>(Dense(ICT_RGB, side, side, blue).Get());
    EXPECT_EQ(ReadPixels(Image::InpaintWithGrayMask(Services(), blueImage, GrayMaskImage(mask, side, side))), blue);
    const Bytes noise = RandomBytes(3 * side * side, random);
    EXPECT_EQ(
        ReadPixels(Image::InpaintWithGrayMask(Services(), Vtrl::CPtr<IImage>(Dense(ICT_RGB, side, side, noise).Get()),
                                              GrayMaskImage(Bytes(side * side, 255), side, side))),
        noise);

    // Wrong types and sizes.
    const auto bw = Vtrl::CPtr<IImage>(Dense(ICT_RLE, side, side, Bytes(side * side, 0)).Get());
    EXPECT_TRUE(
        RaisesInternalError([&] { Image::InpaintWithGrayMask(Services(), bw, GrayMaskImage(mask, side, side)); }));
    // The mask has the width of the page but 4 rows in place of 20.
    EXPECT_TRUE(RaisesInternalError(
        [&] { Image::InpaintWithGrayMask(Services(), blueImage, GrayMaskImage(Bytes(side * 4, 255), side, 4)); }));
}

// --- Region helpers --------------------------------------------------------------------------------

Vtrl::CPtr<IImage> BWImage(const Bytes& bits, int32_t width, int32_t height, int32_t dpi = 300)
{
    // What a 1 stands for depends on the use: a known pixel in a prepared mask, a known pixel or a
    // hole in the mask given to InpaintImage, depending on its flag, and ink in a speck removal
    // companion.
    return Vtrl::CPtr<IImage>(Dense(ICT_RLE, width, height, bits, dpi).Get());
}

// Keeps the pixels and replaces the image information. That information holds the size as well as
// the resolution, so the current size is read and passed on unchanged.
Vtrl::CPtr<IImage> WithResolutions(const Vtrl::CPtr<IImage>& image, int32_t horizontal, int32_t vertical)
{
    const Vtrl::CSize size = SizeOf(*image);
    return Services()->CreateImageWithModifiedInfo(
        image, Vtrl::CPtr<Image::IImageInfo>(new Image::CImageInfo(size.cx, size.cy, horizontal, vertical)));
}

TEST(InpaintingRegions, ComponentBoundsFollowTheComponentOrder)
{
    LoadTransformers();
    std::mt19937 random(9);
    for (double share : {0.05, 0.3, 0.5, 0.7}) {
        const int32_t width = 61;
        const int32_t height = 47;
        const Bytes bits = RandomPixels(ICT_RLE, width, height, static_cast<uint32_t>(random()), share);
        const Vtrl::CPtr<Image::IRegion> region = Image::CreateRegionFromBWImage(BWImage(bits, width, height));
        Vtrl::CObjectArray<Image::IRegion> components;
        region->GetConnectedComponents(components);
        Vtrl::CArray<Vtrl::CRect> bounds;
        // The limit 1 << 20 is far above the 61 * 47 = 2867 pixels of the page, so it cannot cut
        // the list. The comparison below is by index: the bounds have to come in the same order as
        // the components.
        Image::GetComponentBounds(*region, 1 << 20, bounds);
        ASSERT_EQ(bounds.GetSize(), components.GetSize());
        for (int i = 0; i < bounds.GetSize(); ++i) {
            ASSERT_EQ(bounds[i], components[i]->GetBoundingRect()) << i;
        }
        // A limit below the count gives limit + 1; at the count, the count.
        const int n = components.GetSize();
        // bounds still holds the previous result, so each call has to replace the content and not
        // append to it.
        Image::GetComponentBounds(*region, n, bounds);
        EXPECT_EQ(bounds.GetSize(), n);
        // limit + 1 entries tell the caller that there are more areas than allowed; for n areas
        // and limit n - 1 that is again n.
        Image::GetComponentBounds(*region, n - 1, bounds);
        EXPECT_EQ(bounds.GetSize(), n);
        Image::GetComponentBounds(*region, n / 3, bounds);
        EXPECT_EQ(bounds.GetSize(), n / 3 + 1);
    }
    Vtrl::CArray<Vtrl::CRect> bounds;
    // An empty region has no bounds, and its half height is 0.
    Image::GetComponentBounds(*Vtrl::CreateObject<Image::IRegion>(u"Image.Region"), 5, bounds);
    EXPECT_EQ(bounds.GetSize(), 0);
    EXPECT_EQ(Image::EstimateHoleHalfHeight(*Vtrl::CreateObject<Image::IRegion>(u"Image.Region")), 0);
}

TEST(InpaintingRegions, HalfHeightSample)
{
    LoadTransformers();
    const auto region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
    // One area 7 high: 3.
    region->SetRect(Vtrl::CRect(0, 0, 2, 7));
    // 7 / 2 is cut to 3.
    EXPECT_EQ(Image::EstimateHoleHalfHeight(*region), 3);
    // Twenty areas 4 high in the first rows, then one 40 high below them: only the first ten are
    // measured.
    region->SetRect(Vtrl::CRect(0, 0, 0, 0));
    // The areas are 2 wide with one free column between them, so they do not touch and each one
    // counts as a separate area.
    for (int32_t i = 0; i < 20; ++i) {
        region->AddRect(Vtrl::CRect(3 * i, 0, 3 * i + 2, 4));
    }
    region->AddRect(Vtrl::CRect(0, 10, 2, 50));
    EXPECT_EQ(Image::EstimateHoleHalfHeight(*region), 2);
    // With 110 areas of 4 and the tall one the first eleven are measured: the tall one is the
    // last, so still 2; put first, it counts.
    region->SetRect(Vtrl::CRect(0, 0, 2, 40));
    for (int32_t i = 0; i < 110; ++i) {
        // These start in row 1 and the tall one in row 0, which puts the tall one first in the
        // order.
        region->AddRect(Vtrl::CRect(3 * i + 3, 1, 3 * i + 5, 5));
    }
    // 20 is half of 40, so the tallest measured area decides. A mean over the eleven would be (40
    // + 10 * 4) / 11 = 7 and give 3.
    EXPECT_EQ(Image::EstimateHoleHalfHeight(*region), 20);
    // Few areas: random draws, the same on every call.
    region->SetRect(Vtrl::CRect(0, 0, 2, 2));
    region->AddRect(Vtrl::CRect(5, 0, 7, 9));
    const int32_t first = Image::EstimateHoleHalfHeight(*region);
    EXPECT_EQ(Image::EstimateHoleHalfHeight(*region), first);
    // The areas are 2 and 9 high, so the halves are 1 and 4. The test accepts either, as it fixes
    // the repeatability of the draws and not their outcome.
    EXPECT_TRUE(first == 1 || first == 4);
}

TEST(InpaintingRegions, MeanGradientSamplesEveryOtherPixel)
{
    LoadTransformers();
    // Gradient value x + 10 y; the region: rows 0..3, runs [1, 4) and [6, 7), and row 4 [0, 2).
    const int32_t width = 8;
    const int32_t height = 5;
    Bytes g(width * height);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // The value names its own position, so a wrong sample shows in the mean. The largest
            // is 7 + 40 = 47, well within a byte.
            g[y * width + x] = static_cast<uint8_t>(x + 10 * y);
        }
    }
    const auto gradient = Vtrl::CPtr<IImage>(Dense(ICT_Gray, width, height, g).Get());
    const auto region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
    region->SetRect(Vtrl::CRect(1, 0, 4, 4));
    region->AddRect(Vtrl::CRect(6, 0, 7, 4));
    region->AddRect(Vtrl::CRect(0, 4, 2, 5));
    // Row 0: phase 0 -> 1, 3 (phase becomes 1), then [6, 7) from 7: nothing (phase 0). Row 2: 21,
    // 23, then nothing. Row 4: phase 0 -> 40. Mean (1 + 3 + 21 + 23 + 40) / 5 = 17.
    EXPECT_EQ(Image::MeanGradientInRegion(gradient, *region), 17);
    // Without any sample the mean is defined as 0, which avoids a division by zero.
    EXPECT_EQ(Image::MeanGradientInRegion(gradient, *Vtrl::CreateObject<Image::IRegion>(u"Image.Region")), 0);
}

// --- Mask preparation ------------------------------------------------------------------------------

// A prepared mask (1 = known) of width x height with the hole rectangle `hole`.
Bytes KnownOutside(int32_t width, int32_t height, const Vtrl::CRect& hole)
{
    // right and bottom are exclusive, so an empty rectangle leaves all pixels known. The rectangle
    // has to lie inside the page, as the indices are not limited.
    Bytes bits(static_cast<size_t>(width) * height, 1);
    for (int32_t y = hole.top; y < hole.bottom; ++y) {
        for (int32_t x = hole.left; x < hole.right; ++x) {
            bits[static_cast<size_t>(y) * width + x] = 0;
        }
    }
    return bits;
}

Vtrl::CPtr<IImage> GrayPage(int32_t width, int32_t height, uint32_t seed)
{
    return Vtrl::CPtr<IImage>(RandomImage(ICT_Gray, width, height, seed).Get());
}

TEST(InpaintingMask, ModesZeroAndOneGrowTheHole)
{
    LoadTransformers();
    const int32_t width = 40;
    const int32_t height = 30;
    const auto page = GrayPage(width, height, 3);
    const Bytes speck = KnownOutside(width, height, Vtrl::CRect(18, 12, 20, 14));
    struct CCase {
        int32_t mode;
        int32_t growth;
    };
    // Modes 5 and -7 are expected to behave as mode 1. Mode 2 depends on the page content and has
    // a test of its own.
    for (const CCase c : {CCase{0, 3}, CCase{1, 1}, CCase{5, 1}, CCase{-7, 1}}) {
        SCOPED_TRACE(c.mode);
        const auto prepared = Image::PrepareInpaintingMask(Services(), page, BWImage(speck, width, height), c.mode);
        // For mode 0 the hole [18, 20) x [12, 14) becomes [15, 23) x [9, 17): three pixels on each
        // side, corners included.
        EXPECT_EQ(ReadPixels(prepared),
                  KnownOutside(width, height, Vtrl::CRect(18 - c.growth, 12 - c.growth, 20 + c.growth, 14 + c.growth)));
        // A fully known mask stays fully known: the border ends of the known runs are kept.
        const Bytes all(static_cast<size_t>(width) * height, 1);
        EXPECT_EQ(ReadPixels(Image::PrepareInpaintingMask(Services(), page, BWImage(all, width, height), c.mode)), all);
        // A hole on the border grows inwards only.
        const auto corner = Image::PrepareInpaintingMask(
            Services(), page, BWImage(KnownOutside(width, height, Vtrl::CRect(0, 0, 4, 5)), width, height), c.mode);
        EXPECT_EQ(ReadPixels(corner), KnownOutside(width, height, Vtrl::CRect(0, 0, 4 + c.growth, 5 + c.growth)));
    }

    // Mode 1 keeps a thin known line far (beyond 8 pixels) from any other known pixel, mode 0 does
    // not; near known area the line goes in both.
    Bytes thin(static_cast<size_t>(width) * height, 0);
    // A line one pixel wide, 20 rows long, with no other known pixel on the page. Any shrinking
    // would remove it completely.
    for (int32_t y = 5; y < 25; ++y) {
        thin[static_cast<size_t>(y) * width + 20] = 1;
    }
    EXPECT_EQ(ReadPixels(Image::PrepareInpaintingMask(Services(), page, BWImage(thin, width, height), 1)), thin);
    EXPECT_EQ(ReadPixels(Image::PrepareInpaintingMask(Services(), page, BWImage(thin, width, height), 0)),
              Bytes(thin.size(), 0));
    Bytes near = thin;
    for (int32_t y = 0; y < height; ++y) {
        // The known area begins at column 24, four columns from the line at 20 and so within the 8
        // pixels.
        for (int32_t x = 24; x < width; ++x) {
            near[static_cast<size_t>(y) * width + x] = 1;
        }
    }
    const Bytes nearPrepared =
        ReadPixels(Image::PrepareInpaintingMask(Services(), page, BWImage(near, width, height), 1));
    // Column 20 is the line, now gone; column 24 is the edge of the known area, lost to the growth
    // by 1; column 25 is the first one kept.
    for (int32_t y = 0; y < height; ++y) {
        EXPECT_EQ(nearPrepared[static_cast<size_t>(y) * width + 20], 0) << y;
        EXPECT_EQ(nearPrepared[static_cast<size_t>(y) * width + 25], 1) << y;
        EXPECT_EQ(nearPrepared[static_cast<size_t>(y) * width + 24], 0) << y;
    }
}

TEST(InpaintingMask, ContractionKeepsBorderEnds)
{
    LoadTransformers();
    // Runs: [0, 3) on the left border, [5, 12), [14, 16) that vanishes, [17, 20) on the right.
    Bytes bits(20, 0);
    for (int32_t x : {0, 1, 2, 5, 6, 7, 8, 9, 10, 11, 14, 15, 17, 18, 19}) {
        bits[x] = 1;
    }
    // With an amount of 1 an end inside the row moves in by one and an end on the border stays:
    // [0, 3) becomes 0 and 1, [5, 12) becomes 6 to 10, [17, 20) becomes 18 and 19, and [14, 16)
    // has nothing left.
    const Bytes out = ReadPixels(Image::ContractRowsKeepingBorders(Services(), BWImage(bits, 20, 1), 1));
    Bytes want(20, 0);
    for (int32_t x : {0, 1, 6, 7, 8, 9, 10, 18, 19}) {
        want[x] = 1;
    }
    EXPECT_EQ(out, want);
    const Bytes full(20, 1);
    // Both ends of the run lie on the border, so even an amount greater than the row takes nothing
    // away.
    EXPECT_EQ(ReadPixels(Image::ContractRowsKeepingBorders(Services(), BWImage(full, 20, 1), 30)), full);
}

// A page of dark glyph blocks on white paper (darkness 0 paper, 230 ink), with mild noise.
Bytes TextPage(int32_t width, int32_t height)
{
    Bytes page(static_cast<size_t>(width) * height);
    std::mt19937 random(4);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // Each cell of 12 x 20 pixels has a block in columns 3 to 8 and rows 6 to 13. With the
            // noise of 0..7 the paper holds 10..17 and the ink 230..237, so the two ranges stay
            // far apart for the binarizer.
            const bool ink = (y % 20) >= 6 && (y % 20) < 14 && (x % 12) >= 3 && (x % 12) < 9;
            page[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>((ink ? 230 : 10) + random() % 8);
        }
    }
    return page;
}

TEST(InpaintingMask, ModeTwo)
{
    LoadTransformers();
    const int32_t width = 120;
    const int32_t height = 80;
    const auto page = Vtrl::CPtr<IImage>(Dense(ICT_Gray, width, height, TextPage(width, height)).Get());
    // Computed once as the reference for which pixels are ink (1) and which are paper (0).
    const Bytes binarized = ReadPixels(Image::BinarizeWithFastBinarizer(page));
    struct CCase {
        const char* name;
        Vtrl::CRect hole;
    };
    // Over a glyph (rows 26..34, columns 39..45) and over the paper between glyph rows.
    for (const CCase c : {CCase{"text", Vtrl::CRect(40, 27, 43, 30)}, CCase{"paper", Vtrl::CRect(60, 15, 64, 18)}}) {
        SCOPED_TRACE(c.name);
        const auto mask = BWImage(KnownOutside(width, height, c.hole), width, height);
        const Bytes reshaped = ReadPixels(Image::ReshapeHoleByBinarization(page, mask));
        const bool overText = std::string(c.name) == "text";
        // Counting the hole pixels fixes the size of the growth: the 3 x 3 text hole becomes 5 x 5
        // = 25 and the 4 x 3 paper hole 6 x 5 = 30. Both grown holes still fit into their glyph or
        // paper area, so no pixel is held back.
        int32_t holePixels = 0;
        for (size_t i = 0; i < reshaped.size(); ++i) {
            if (reshaped[i] == 0) {
                ++holePixels;
                // The new hole lies on binarization pixels of the area's own kind.
                EXPECT_EQ(binarized[i], overText ? 1 : 0) << i;
            }
        }
        // The hole grew by a third of its height (1) into pixels of its kind.
        EXPECT_EQ(holePixels, (c.hole.Width() + 2) * (c.hole.Height() + 2));
        // Two runs on the same input have to agree, as the comparisons further down rely on
        // results computed separately.
        const auto first = Image::PrepareInpaintingMask(Services(), page, mask, 2);
        const auto second = Image::PrepareInpaintingMask(Services(), page, mask, 2);
        EXPECT_EQ(ReadPixels(first), ReadPixels(second));
        // The hole of the prepared mask holds the reshaped hole.
        const Bytes prepared = ReadPixels(first);
        // Only inclusion is checked, because the later stages of mode 2 may enlarge the hole
        // further.
        for (size_t i = 0; i < prepared.size(); ++i) {
            if (reshaped[i] == 0) {
                ASSERT_EQ(prepared[i], 0) << i;
            }
        }
        // Non-square pixels are a valid page.
        const auto odd = WithResolutions(page, 204, 196);
        const auto oddMask = WithResolutions(mask, 204, 196);
        // The resolution must not change the outcome: the same pixels at 204 x 196 give the same
        // mask here and the same filled page below.
        EXPECT_EQ(ReadPixels(Image::PrepareInpaintingMask(Services(), odd, oddMask, 2)), prepared);
        EXPECT_EQ(ReadPixels(Image::InpaintImage(Services(), odd, oddMask, true, 2)),
                  ReadPixels(Image::InpaintImage(Services(), page, mask, true, 2)));
    }

    // More than 5000 hole areas: the first stage gives the mask back.
    const int32_t side = 150;
    Bytes speckled(static_cast<size_t>(side) * side, 1);
    int32_t areas = 0;
    // Single hole pixels at even coordinates have a known pixel between them in each direction,
    // diagonals included, so each is an area of its own. There is room for 75 * 75 = 5625, and the
    // loops stop at 5001.
    for (int32_t y = 0; y < side && areas < 5001; y += 2) {
        for (int32_t x = 0; x < side && areas < 5001; x += 2) {
            speckled[static_cast<size_t>(y) * side + x] = 0;
            ++areas;
        }
    }
    ASSERT_EQ(areas, 5001);
    const auto speckledPage = GrayPage(side, side, 8);
    const auto speckledMask = BWImage(speckled, side, side);
    // The pointers are compared: the mask object itself comes back, not an equal copy.
    EXPECT_EQ(Image::ReshapeHoleByBinarization(speckledPage, speckledMask).Get(), speckledMask.Get());
    // The count stops past 5000 without building the areas; 5000 areas are counted exactly.
    Vtrl::CArray<Vtrl::CRect> bounds;
    // The mask marks known pixels with 1, so it is inverted before the region is built from the
    // hole pixels.
    const auto hole = Image::CreateRegionFromBWImage(Image::InvertImage(speckledMask, nullptr));
    Image::GetComponentBounds(*hole, 5000, bounds);
    EXPECT_EQ(bounds.GetSize(), 5001);
    Bytes fewer = speckled;
    // Turning the first hole back into a known pixel leaves 5000 areas, exactly the limit, so the
    // count is true and not the limit + 1 signal.
    fewer[0] = 1;
    Image::GetComponentBounds(*Image::CreateRegionFromBWImage(Image::InvertImage(BWImage(fewer, side, side), nullptr)),
                              5000, bounds);
    EXPECT_EQ(bounds.GetSize(), 5000);
    // No hole: the mask itself.
    const auto none = BWImage(Bytes(static_cast<size_t>(side) * side, 1), side, side);
    EXPECT_EQ(Image::ReshapeHoleByBinarization(speckledPage, none).Get(), none.Get());
    // This region comes from the mask without inversion, so it covers the entire page as known.
    // With no hole to grow the result is empty.
    EXPECT_TRUE(Image::GrowHoleAlongGradient(Image::ComputeGradientMagnitude(speckledPage),
                                             Image::CreateRegionFromBWImage(none))
                    ->IsEmpty());
}

// --- Entries ------------------------------------------------------------------------------------------

// A checkerboard page: every filled pixel shows (its neighbours are 0 and 255).
Vtrl::CPtr<IImage> Checkerboard(Image::TImageColorType type, int32_t width, int32_t height, int32_t dpi = 300)
{
    Bytes pixels(static_cast<size_t>(width) * height * Channels(type));
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            for (int32_t c = 0; c < Channels(type); ++c) {
                // The bright squares hold 255, 215 and 175 in the three channels, so exchanged
                // channels would show too.
                pixels[(static_cast<size_t>(y) * width + x) * Channels(type) + c] =
                    (x + y) % 2 == 0 ? uint8_t{0} : static_cast<uint8_t>(255 - 40 * c);
            }
        }
    }
    return Vtrl::CPtr<IImage>(Dense(type, width, height, pixels, dpi).Get());
}

// The result of the fill with the prepared mask `known` (1 = known) given directly.
Bytes FillWith(const Vtrl::CPtr<IImage>& image, const Bytes& known, int32_t width, int32_t height)
{
    // Gives the expected bytes for a known mask by going straight to InpaintWithGrayMask, which is
    // compared with the dense model above. The entry tests therefore check how the mask is
    // prepared and passed on, not the fill arithmetic.
    Bytes gray(known.size());
    for (size_t i = 0; i < known.size(); ++i) {
        gray[i] = known[i] != 0 ? 255 : 0;
    }
    return ReadPixels(Image::InpaintWithGrayMask(Services(), image, GrayMaskImage(gray, width, height)));
}

// Takes a copy and swaps known and hole: 0 becomes 1 and any nonzero value becomes 0.
Bytes Inverted(Bytes bits)
{
    for (uint8_t& b : bits) {
        b = b != 0 ? 0 : 1;
    }
    return bits;
}

TEST(InpaintingEntries, InpaintImage)
{
    LoadTransformers();
    const int32_t width = 50;
    const int32_t height = 40;
    for (const auto type : {ICT_Gray, ICT_RGB}) {
        SCOPED_TRACE(type);
        const auto page = Checkerboard(type, width, height);
        // A 20 x 20 hole with a 9 x 9 known island inside.
        Bytes known = KnownOutside(width, height, Vtrl::CRect(10, 10, 30, 30));
        // The island covers [16, 25) in both directions. Shrunk by 3 on each side it is 3 x 3,
        // shrunk by 1 it is 7 x 7, which separates the two modes below.
        for (int32_t y = 16; y < 25; ++y) {
            for (int32_t x = 16; x < 25; ++x) {
                known[static_cast<size_t>(y) * width + x] = 1;
            }
        }
        // Here 1 marks the hole, so the calls with this mask pass false; the calls with known
        // pixels as 1 pass true.
        const auto caller = BWImage(Inverted(known), width, height);
        // Mode 0: hole grown by 3, the island (3 x 3 after the shrink) dropped as a speck.
        EXPECT_EQ(ReadPixels(Image::InpaintImage(Services(), page, caller, false, 0)),
                  FillWith(page, KnownOutside(width, height, Vtrl::CRect(7, 7, 33, 33)), width, height));
        // Mode 1: grown by 1, the island shrunk by 1 and kept.
        Bytes mode1 = KnownOutside(width, height, Vtrl::CRect(9, 9, 31, 31));
        for (int32_t y = 17; y < 24; ++y) {
            for (int32_t x = 17; x < 24; ++x) {
                mode1[static_cast<size_t>(y) * width + x] = 1;
            }
        }
        const Bytes one = ReadPixels(Image::InpaintImage(Services(), page, caller, false, 1));
        EXPECT_EQ(one, FillWith(page, mode1, width, height));
        // The same hole in the opposite polarity, with a mode that falls back to mode 1, has to
        // give identical bytes.
        EXPECT_EQ(ReadPixels(Image::InpaintImage(Services(), page, BWImage(known, width, height), true, 5)), one);

        // Mode 2 on either type: pixels far from the hole keep their bytes.
        const Bytes two = ReadPixels(Image::InpaintImage(Services(), page, caller, false, 2));
        const Bytes source = ReadPixels(page);
        ASSERT_EQ(two.size(), source.size());
        for (int32_t y = 0; y < height; ++y) {
            // The hole of mode 2 follows the page, so its exact shape is not predicted. The outer
            // three columns on each side are at least seven columns away from the caller's hole
            // and have to stay untouched.
            for (int32_t x : {0, 1, 2, width - 3, width - 2, width - 1}) {
                for (int32_t c = 0; c < Channels(type); ++c) {
                    const size_t i = (static_cast<size_t>(y) * width + x) * Channels(type) + c;
                    ASSERT_EQ(two[i], source[i]) << x << ", " << y;
                }
            }
        }

        // A fully known mask returns the source bytes.
        const Bytes all(static_cast<size_t>(width) * height, 1);
        // With nothing to fill, each mode has to keep the page as it is, including mode 2 with its
        // analysis of the page.
        for (int32_t mode : {0, 1, 2}) {
            EXPECT_EQ(ReadPixels(Image::InpaintImage(Services(), page, BWImage(all, width, height), true, mode)),
                      ReadPixels(page))
                << mode;
        }

        // No known pixel: a blank page of the source's type and information.
        const auto blank = Image::InpaintImage(Services(), page, BWImage(all, width, height), false, 1);
        EXPECT_EQ(blank->GetColorType(), type);
        EXPECT_EQ(SizeOf(*blank), (Vtrl::CSize{width, height}));
        EXPECT_EQ(blank->GetImageInfo()->GetHorizontalResolution(), 300);
        // A blank page is 255 in colour but 0 in gray, because gray bytes here count darkness.
        EXPECT_EQ(ReadPixels(blank), Bytes(all.size() * Channels(type), type == ICT_RGB ? 255 : 0));

        // Wrong mask type or size.
        EXPECT_TRUE(RaisesInternalError([&] { Image::InpaintImage(Services(), page, page, true, 1); }));
        EXPECT_TRUE(RaisesInternalError(
            [&] { Image::InpaintImage(Services(), page, BWImage(Bytes(width * 3, 1), width, 3), true, 1); }));
    }
    const auto bw = BWImage(Bytes(width * height, 1), width, height);
    EXPECT_TRUE(RaisesInternalError([&] { Image::InpaintImage(Services(), bw, bw, true, 1); }));
}

TEST(InpaintingEntries, InpaintRectangle)
{
    LoadTransformers();
    const int32_t width = 30;
    const int32_t height = 20;
    for (const auto type : {ICT_Gray, ICT_RGB}) {
        SCOPED_TRACE(type);
        const auto page = Checkerboard(type, width, height);
        // The cases are a rectangle inside the page, a strip along the left border over the full
        // height, the bottom right corner and an empty rectangle. The expected mask is the
        // rectangle itself, so this entry does not grow the hole.
        for (const Vtrl::CRect rect : {Vtrl::CRect(5, 4, 12, 9), Vtrl::CRect(0, 0, 6, 20), Vtrl::CRect(24, 15, 30, 20),
                                       Vtrl::CRect(3, 3, 3, 3)}) {
            EXPECT_EQ(ReadPixels(Image::InpaintRectangle(Services(), page, rect)),
                      FillWith(page, KnownOutside(width, height, rect), width, height));
        }
        // The whole page: one value per channel.
        const Bytes whole = ReadPixels(Image::InpaintRectangle(Services(), page, Vtrl::CRect(0, 0, width, height)));
        for (size_t i = 0; i < whole.size(); ++i) {
            // i % Channels(type) is the same channel of the first pixel, so the channels may
            // differ from one another but not within themselves.
            ASSERT_EQ(whole[i], whole[i % Channels(type)]) << i;
        }
        // The first three cross the left, right and bottom side by one pixel; the last has its
        // right edge before its left. They are refused and not cut to the page.
        for (const Vtrl::CRect rect : {Vtrl::CRect(-1, 0, 5, 5), Vtrl::CRect(25, 0, 31, 5), Vtrl::CRect(0, 15, 5, 21),
                                       Vtrl::CRect(5, 5, 4, 6)}) {
            EXPECT_TRUE(RaisesInternalError([&] { Image::InpaintRectangle(Services(), page, rect); }));
        }
    }
    EXPECT_TRUE(RaisesInternalError([&] {
        Image::InpaintRectangle(Services(), BWImage(Bytes(width * height, 0), width, height), Vtrl::CRect(1, 1, 2, 2));
    }));
}

// --- Speck removal on gray and colour pages -----------------------------------------------------------

Vtrl::CPtr<Vtrl::IObject> GarbageParams(int32_t size)
{
    // Returned as a plain IObject, the form in which RemoveGarbageFromColorImage takes its
    // parameters.
    const auto params = Vtrl::CreateObject<Image::IGarbageRemovalParams>(Image::GarbageRemovalParamsName);
    params->SetSpeckSize(size);
    return Vtrl::CPtr<Vtrl::IObject>(params.Get());
}

// A companion with a long stroke (no speck) and, when `speck`, a 2 x 2 speck at (20, 10).
Bytes Companion(int32_t width, int32_t height, bool speck)
{
    // The stroke fills rows 25 and 26, so the page needs at least 27 rows; the speck needs 22
    // columns and 12 rows.
    Bytes bits(static_cast<size_t>(width) * height, 0);
    for (int32_t x = 2; x < width - 2; ++x) {
        bits[static_cast<size_t>(25) * width + x] = 1;
        bits[static_cast<size_t>(26) * width + x] = 1;
    }
    if (speck) {
        for (int32_t y = 10; y < 12; ++y) {
            for (int32_t x = 20; x < 22; ++x) {
                bits[static_cast<size_t>(y) * width + x] = 1;
            }
        }
    }
    return bits;
}

TEST(InpaintingGarbage, ColourPages)
{
    LoadTransformers();
    const int32_t width = 40;
    const int32_t height = 32;
    // A size of 6 lies between the 2 x 2 speck, which goes, and the stroke of 36 columns, which
    // stays.
    const auto params = GarbageParams(6);

    // Black and white: cleaned directly, the companion unread.
    const auto bw = BWImage(Companion(width, height, true), width, height);
    const Bytes cleaned = ReadPixels(Image::RemoveGarbage(bw, nullptr, 6));
    // Both a missing companion and the page as its own companion give the bytes of the direct
    // cleaning.
    EXPECT_EQ(ReadPixels(Image::RemoveGarbageFromColorImage(nullptr, bw, nullptr, params)), cleaned);
    EXPECT_EQ(ReadPixels(Image::RemoveGarbageFromColorImage(nullptr, bw, bw, params)), cleaned);
    EXPECT_EQ(cleaned, Companion(width, height, false));

    // The garbage mask is exactly the removed speck: speck removal turns only black to white.
    const auto mask = Image::ComputeRemovedGarbageMask(Image::RemoveGarbage(bw, nullptr, 6), bw);
    // The cleaned image is the first argument and the original the second; a pixel is set in the
    // mask where it was black before and is white now.
    const Bytes maskBits = ReadPixels(mask);
    EXPECT_EQ(maskBits, Inverted(KnownOutside(width, height, Vtrl::CRect(20, 10, 22, 12))));

    for (const auto type : {ICT_Gray, ICT_RGB}) {
        // 196 is paired with 204 horizontally to cover non-square pixels; the page and both
        // companions get the same pair.
        for (const int32_t vertical : {300, 196}) {
            SCOPED_TRACE(testing::Message() << type << " " << vertical);
            const int32_t horizontal = vertical == 300 ? 300 : 204;
            const auto page = WithResolutions(Checkerboard(type, width, height), horizontal, vertical);
            const auto withSpeck = WithResolutions(bw, horizontal, vertical);
            const auto clean =
                WithResolutions(BWImage(Companion(width, height, false), width, height), horizontal, vertical);
            // No speck: the source bytes.
            EXPECT_EQ(ReadPixels(Image::RemoveGarbageFromColorImage(nullptr, page, clean, params)), ReadPixels(page));
            // One speck: filled with a margin of one pixel, nothing else changed.
            const auto result = Image::RemoveGarbageFromColorImage(nullptr, page, withSpeck, params);
            EXPECT_EQ(result->GetColorType(), type);
            // The speck at [20, 22) x [10, 12) is filled as the hole [19, 23) x [9, 13). The
            // stroke in the companion is no speck, so the page below it keeps its bytes.
            EXPECT_EQ(ReadPixels(result),
                      FillWith(page, KnownOutside(width, height, Vtrl::CRect(19, 9, 23, 13)), width, height));
        }
    }

    const auto gray = Checkerboard(ICT_Gray, width, height);
    // A gray page needs its companion to find the specks, so null, accepted for a black and white
    // page, is refused here.
    EXPECT_TRUE(RaisesInternalError([&] { Image::RemoveGarbageFromColorImage(nullptr, gray, nullptr, params); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::RemoveGarbageFromColorImage(nullptr, nullptr, bw, params); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::RemoveGarbageFromColorImage(nullptr, gray, bw, nullptr); }));
    // A valid object of another kind: not null, but without the speck size the removal needs.
    const auto region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
    EXPECT_TRUE(RaisesInternalError(
        [&] { Image::RemoveGarbageFromColorImage(nullptr, gray, bw, Vtrl::CPtr<Vtrl::IObject>(region.Get())); }));
    // The same width as the page but 4 rows in place of 32, used against the page and then against
    // the full companion.
    const auto small = BWImage(Bytes(width * 4, 0), width, 4);
    EXPECT_TRUE(RaisesInternalError([&] { Image::RemoveGarbageFromColorImage(nullptr, gray, small, params); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::ComputeRemovedGarbageMask(small, bw); }));
}

} // namespace
