// Small-angle rotation of black-and-white images on their runs: against a nearest-neighbour rotation
// of the dense bitmap, the backgrounds, the copy at a zero sine, the angle test, block order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Image/image.h"
#include "Vtrl/rational.h"
#include "rotationtesting.h"
#include "toolset/rotationgeometry.h"
#include "toolset/rotationruns.h"
#include "transforms/rotation/rlesmallanglesrotator.h"

namespace {

using namespace RotationTesting;
using Image::CRLESmallAnglesRotator;
using Vtrl::rational;

// Sets the background on the fetcher before the cached image is built over it, so that no block
// can be read with the other background. A caller that passes `made` also receives the fetcher
// itself.
CPtr<Image::IImage> Rotated(const CPtr<Image::IImage>& source, rational angle, bool blackBackground,
                            CPtr<CRLESmallAnglesRotator>* made = nullptr)
{
    CPtr<CRLESmallAnglesRotator> fetcher(new CRLESmallAnglesRotator(source, angle));
    fetcher->SetBlackBackground(blackBackground);
    if (made != nullptr) {
        *made = fetcher;
    }
    return CachedOver<ICT_RLE>(fetcher->GetResultInfo(), fetcher);
}

// The nearest-neighbour reference: each result pixel centre mapped back to the source in double
// precision through the inverse of the forward map, the nearest source pixel taken.
CDense NearestReference(const CDense& source, rational angle, bool blackBackground)
{
    // Uses the same rounded sine, cosine and offsets as the rotator, so differences come from the
    // way pixels are chosen and not from the geometry.
    const Image::CRotationSampling sampling(source.Width, source.Height, Image::RotationQ15(angle));
    const Image::CRunRotation projection(sampling);
    const double c = sampling.Cos();
    const double s = sampling.Sin();
    // The rounded sine and cosine do not give exactly 32768 squared. Dividing by their real sum of
    // squares inverts the map exactly and also removes the factor 32768 from u and v.
    const double norm = c * c + s * s;
    CDense result(ICT_RLE, sampling.ResultWidth(), sampling.ResultHeight());
    for (int32_t y = 0; y < result.Height; ++y) {
        for (int32_t x = 0; x < result.Width; ++x) {
            const double u = 32768.0 * x - static_cast<double>(projection.ForwardX());
            const double v = 32768.0 * y - static_cast<double>(projection.ForwardY());
            const double xs = (c * u + s * v) / norm;
            const double ys = (-s * u + c * v) / norm;
            // Floor after adding a half also rounds correctly below zero: -0.6 gives -1, which is
            // outside, where a plain cast would give pixel 0.
            const int64_t i = static_cast<int64_t>(std::floor(xs + 0.5));
            const int64_t j = static_cast<int64_t>(std::floor(ys + 0.5));
            const bool inside = i >= 0 && i < source.Width && j >= 0 && j < source.Height;
            *result.At(x, y) = inside ? *source.At(static_cast<int32_t>(i), static_cast<int32_t>(j))
                                      : static_cast<uint8_t>(blackBackground ? 1 : 0);
        }
    }
    return result;
}

// The projection written out from the rules alone, for every run of every source row with no
// search and no row range, the background spans block by block: the result the fetcher must give.
CDense ProjectionReference(const CDense& source, rational angle, bool blackBackground, int32_t linesPerBlock)
{
    // The sine must not be zero here, since the step along a row divides by it; the copy at a zero
    // sine has a test of its own.
    const Image::CRotationQ15 q15 = Image::RotationQ15(angle);
    const int64_t C = q15.Cos, S = q15.Sin, w = source.Width, h = source.Height;
    const Image::CRotatedSize64 size = Image::CalculateRotatedSize64(w, h, q15);
    const int64_t w2 = size.Width, h2 = size.Height;
    // The offsets make the middle of the source fall on the middle of the result: ((w - 1) / 2, (h
    // - 1) / 2) goes to ((w2 - 1) / 2, (h2 - 1) / 2), in units of 1/32768 pixel.
    const int64_t FX = (w2 * 32768 + (h - 1) * S - (w - 1) * C - 32768) / 2;
    const int64_t FY = (h2 * 32768 - (h - 1) * C - (w - 1) * S - 32768) / 2;
    // The distance in x that a projected run covers while it crosses one result row, about 19
    // pixels at 3 degrees. It is cut to an integer, and that rounding is part of the expected
    // result.
    const int64_t step = std::llabs(C * 32768 / S);
    std::vector<std::vector<std::pair<int64_t, int64_t>>> lists(static_cast<size_t>(h2));
    const auto add = [&](int64_t row, int64_t a, int64_t b) {
        if (row >= 0 && row < h2) {
            lists[static_cast<size_t>(row)].push_back({a, b});
        }
    };
    // Floor and not integer division, which would put the rows just above the image into row 0.
    const auto floorRow = [](int64_t v) { return static_cast<int64_t>(std::floor(static_cast<double>(v) / 32768.0)); };
    for (int32_t a = 0; a < source.Height; ++a) {
        const std::vector<Image::CRleStroke> runs = RowToStrokes(source.Row(a), source.Width);
        // Position of the left edge of column 0 in source row a. Taking off half a cosine moves
        // from the pixel centre to its edge, and 16384 shifts to coordinates in which pixel p
        // covers 32768 p up to 32768 (p + 1).
        const int64_t X = FX - C / 2 - S * a + 16384;
        const int64_t Y = FY - S / 2 + C * a + 16384;
        // The last stroke is the terminator and is not projected.
        for (size_t k = 0; k + 1 < runs.size(); ++k) {
            const int64_t s = runs[k].Start, e = runs[k].End;
            const int64_t ys = Y + S * s, ye = Y + S * e;
            const int64_t r = floorRow(ys), v = floorRow(ye);
            const int64_t A = X + C * s, E = X + C * e;
            // The run stays within one result row, so a single span holds it, and the division by
            // ye - ys below is not reached.
            if (r == v) {
                add(r, A, E);
                continue;
            }
            // B is where the run crosses its first row boundary, the lower one for a positive sine
            // and the upper one for a negative. With A = 0, E = 100000, ys = 30000 and ye = 35000,
            // B is 100000 x 2768 / 5000 = 55360: row 0 gets 0 to 55360 and row 1 the rest.
            int64_t B = A + (E - A) * (S > 0 ? 32768 * (r + 1) - ys : 32768 * r - ys) / (ye - ys);
            // With a negative sine, a run that starts exactly on a boundary has B equal to A and
            // leaves nothing in row r.
            if (A < B) {
                add(r, A, B);
            }
            // Rows strictly between the first and the last are crossed completely, so each takes
            // one whole step; the direction follows the sign of the sine.
            for (int64_t q = S > 0 ? r + 1 : r - 1; S > 0 ? q < v : q > v; q += S > 0 ? 1 : -1) {
                add(q, B, B + step);
                B += step;
            }
            if (B < E) {
                add(v, B, E);
            }
        }
    }
    // A white background needs no spans, because pixels that no span covers come out white.
    if (blackBackground) {
        // Lw and Lh reach from the centre of pixel 0 to the far edge of the last pixel, and hc and
        // hs go back half a pixel from that centre. The shift rounds negative values down, which a
        // division by 2 would not.
        const int64_t Lw = 32768 * w - 16384, Lh = 32768 * h - 16384, hc = (-C) >> 1, hs = (-S) >> 1;
        using P = std::pair<int64_t, int64_t>;
        const P p00{FX + hc - hs, FY + hc + hs};
        const P p0h{FX + hc - ((Lh * S) >> 15), FY + hs + ((Lh * C) >> 15)};
        const P pw0{FX - hs + ((Lw * C) >> 15), FY + hc + ((Lw * S) >> 15)};
        const P pwh{FX + ((Lw * C) >> 15) - ((Lh * S) >> 15), FY + ((Lh * C) >> 15) + ((Lw * S) >> 15)};
        // With a positive sine the lower left source corner is leftmost and the upper left one
        // topmost; with a negative sine the upper left corner is leftmost and the upper right one
        // topmost.
        const P L = S > 0 ? p0h : p00, R = S > 0 ? pw0 : pwh, T = S > 0 ? p00 : pw0, Bt = S > 0 ? pwh : p0h;
        // The block size affects the result: the edge position is computed afresh at the start of
        // each block and then advanced by a rounded step, so the rounding error starts again with
        // each block.
        for (int64_t first = 0; first < h2; first += linesPerBlock) {
            const int64_t end = std::min(h2, first + linesPerBlock);
            for (const bool left : {true, false}) {
                const P corner = left ? L : R;
                // The last row whose centre is not below the corner. Up to it the edge runs
                // towards the top corner, after it towards the bottom one.
                const int64_t split = floorRow(corner.second);
                for (const bool upper : {true, false}) {
                    const P to = upper ? T : Bt;
                    const int64_t from = upper ? first : std::max(first, split + 1);
                    const int64_t until = upper ? std::min(end, split + 1) : end;
                    // A block that lies wholly above or below the corner has no rows on the other
                    // edge.
                    if (from >= until) {
                        continue;
                    }
                    const int64_t dx = to.first - corner.first, dy = to.second - corner.second;
                    // The edge is taken at the height of the row centre, 32768 q, and 16384 then
                    // turns x into the edge-based coordinates of the run spans.
                    int64_t x = corner.first + dx * (32768 * from - corner.second) / dy + 16384;
                    for (int64_t q = from; q < until; ++q, x += dx * 32768 / dy) {
                        // On the left the background reaches from 0 to the edge, on the right from
                        // the edge to the result width. Both are clipped, and empty spans are left
                        // out.
                        if (left && x > 0) {
                            add(q, 0, std::min(x, 32768 * w2));
                        } else if (!left && x < 32768 * w2) {
                            add(q, std::max<int64_t>(x, 0), 32768 * w2);
                        }
                    }
                }
            }
        }
    }
    CDense result(ICT_RLE, static_cast<int32_t>(w2), static_cast<int32_t>(h2));
    for (int64_t row = 0; row < h2; ++row) {
        auto& spans = lists[static_cast<size_t>(row)];
        // Sorting by start lets one running `reach` tell which part of the row has been counted.
        std::sort(spans.begin(), spans.end());
        std::vector<int64_t> covered(static_cast<size_t>(w2), 0);
        int64_t reach = 0;
        for (auto [a, b] : spans) {
            // Starts no earlier than the part already counted, so overlapping spans do not add up
            // twice: 0 to 100 and 50 to 120 cover 120 and not 170.
            a = std::max({a, reach, int64_t{0}});
            b = std::min(b, 32768 * w2);
            // Shares the span out among its pixels: 16384 to 114688 gives 16384 to pixel 0, 32768
            // each to pixels 1 and 2, and 16384 to pixel 3.
            for (int64_t p = a >> 15; a < b; ++p) {
                const int64_t until = std::min(b, (p + 1) * 32768);
                covered[static_cast<size_t>(p)] += until - a;
                a = until;
            }
            // The maximum is needed because a span can end inside an earlier, longer one.
            reach = std::max(reach, b);
        }
        // Exactly half a pixel is enough for black.
        for (int64_t x = 0; x < w2; ++x) {
            *result.At(static_cast<int32_t>(x), static_cast<int32_t>(row)) = covered[static_cast<size_t>(x)] >= 16384;
        }
    }
    return result;
}

// Whether the (2 radius + 1)-square neighbourhood of (x, y) in `image` holds both colours.
bool OnABoundary(const CDense& image, int32_t x, int32_t y, int32_t radius)
{
    bool black = false;
    bool white = false;
    for (int32_t dy = -radius; dy <= radius; ++dy) {
        for (int32_t dx = -radius; dx <= radius; ++dx) {
            const int32_t u = x + dx;
            const int32_t v = y + dy;
            // Neighbours outside the image are skipped, so the border of the image does not count
            // as a change of colour.
            if (u < 0 || v < 0 || u >= image.Width || v >= image.Height) {
                continue;
            }
            (*image.At(u, v) != 0 ? black : white) = true;
        }
    }
    return black && white;
}

// FarOffBoundary is at most OffBoundary, and that at most Different, since a 5 x 5 neighbourhood
// contains the 3 x 3 one.
struct CComparison {
    int64_t Different = 0;
    int64_t OffBoundary = 0;    // differing pixels whose 3 x 3 reference neighbourhood is of one colour
    int64_t FarOffBoundary = 0; // the same for the 5 x 5 neighbourhood
    int64_t Boundary = 0;       // boundary pixels (3 x 3) of the reference
};

// Both images must have the same size: the loops follow the reference and read the same positions
// from the other.
CComparison Compare(const CDense& actual, const CDense& reference)
{
    CComparison result;
    for (int32_t y = 0; y < reference.Height; ++y) {
        for (int32_t x = 0; x < reference.Width; ++x) {
            const bool boundary = OnABoundary(reference, x, y, 1);
            result.Boundary += boundary ? 1 : 0;
            if (*actual.At(x, y) != *reference.At(x, y)) {
                ++result.Different;
                result.OffBoundary += boundary ? 0 : 1;
                result.FarOffBoundary += OnABoundary(reference, x, y, 2) ? 0 : 1;
            }
        }
    }
    return result;
}

// A page-like image: text blocks of short runs, a frame and a filled rectangle.
CDense PageLike(int32_t width, int32_t height, uint32_t seed)
{
    CDense dense = RandomDense(ICT_RLE, width, height, seed);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // Bands of nine rows, two with text and one blank: rows 0 to 17 can hold text, 18 to
            // 26 not.
            const bool text = (y / 9) % 3 != 2 && x > width / 10 && x < width * 9 / 10;
            // On very narrow images part of the frame falls away: a 1 x 40 image has black only in
            // rows 3 and 36.
            const bool frame = x == 2 || y == 3 || x == width - 3 || y == height - 4;
            const bool block = x > width / 3 && x < width / 2 && y > height / 2 && y < height * 2 / 3;
            uint8_t& p = *dense.At(x, y);
            // The random pixels survive in the text area alone; elsewhere only frame and block are
            // black, which gives long runs beside short ones.
            p = static_cast<uint8_t>(frame || block || (text && p != 0) ? 1 : 0);
        }
    }
    return dense;
}

TEST(RLESmallAnglesRotator, AgainstNearestNeighbourOfTheBitmap)
{
    struct CCase {
        int32_t width, height;
        rational angle;
    };
    const CCase cases[] = {
        {300, 200, rational(3)},
        {300, 200, rational(-3)},
        {257, 311, rational(10)},
        {257, 311, rational(-10)},
        {400, 90, rational(20)},
        {400, 90, rational(-20)},
        {500, 300, rational(1, 3)},
        {500, 300, rational(-1, 7)},
        {123, 456, rational(370)},
        {611, 37, rational(7, 2)},
        {1, 40, rational(5)},
        {40, 1, rational(-5)},
        // Near 0 both ways, on odd sizes: long stretches of every source row within one result row.
        {613, 357, rational(1)},
        {613, 357, rational(-1)},
        {229, 101, rational(1, 50)},
        {229, 101, rational(-1, 50)},
    };
    uint32_t seed = 40;
    for (const CCase& c : cases) {
        const CDense source = PageLike(c.width, c.height, ++seed);
        const CPtr<Image::IImage> stored = StoredImage(source);
        for (const bool black : {false, true}) {
            const CDense actual = ReadDense(Rotated(stored, c.angle, black));
            const CDense reference = NearestReference(source, c.angle, black);
            ASSERT_EQ(reference.Width, actual.Width);
            ASSERT_EQ(reference.Height, actual.Height);
            // Built just to ask for the block size, which the exact reference needs because its
            // background edges depend on it.
            CRLESmallAnglesRotator fetcher(stored, c.angle);
            // An exact comparison, unlike the nearest-neighbour one below, which allows for a
            // different choice of pixel.
            EXPECT_TRUE(actual == ProjectionReference(source, c.angle, black, fetcher.GetLinesPerBlock()))
                << c.width << "x" << c.height << " at " << c.angle.Numerator() << "/" << c.angle.Denominator();
            const CComparison comparison = Compare(actual, reference);
            const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " at " +
                                     std::to_string(c.angle.Numerator()) + "/" + std::to_string(c.angle.Denominator()) +
                                     (black ? " black" : " white");
            // The projection takes, for a result pixel, a source pixel next to the nearest one: a
            // difference lies at an edge of the reference, rarely two pixels from it.
            EXPECT_EQ(0, comparison.FarOffBoundary) << what;
            // At most one in 200 of the differences, plus one, may lie off a boundary: 1000
            // differences allow 6.
            EXPECT_LE(comparison.OffBoundary * 200, comparison.Different + 200) << what;
            // Differences are limited to about a quarter of the boundary pixels: 400 of those
            // allow 102.
            EXPECT_LE(comparison.Different * 4, comparison.Boundary + 8)
                << what << ": " << comparison.Different << " of " << comparison.Boundary;
        }
    }
}

TEST(RLESmallAnglesRotator, BlankAndFullSources)
{
    const rational angle(5);
    for (const bool allBlack : {false, true}) {
        CDense source(ICT_RLE, 200, 120);
        std::fill(source.Pixels.begin(), source.Pixels.end(), static_cast<uint8_t>(allBlack ? 1 : 0));
        const CPtr<Image::IImage> stored = StoredImage(source);
        for (const bool black : {false, true}) {
            const CDense actual = ReadDense(Rotated(stored, angle, black));
            const CDense reference = NearestReference(source, angle, black);
            // When source and background have the same colour, a wrong pixel would be a gap or a
            // seam between the run spans and the background spans.
            if (allBlack == black) {
                // One colour everywhere.
                for (const uint8_t p : actual.Pixels) {
                    ASSERT_EQ(black ? 1 : 0, p);
                }
                continue;
            }
            const CComparison comparison = Compare(actual, reference);
            EXPECT_EQ(0, comparison.OffBoundary);
            EXPECT_TRUE(actual == ProjectionReference(source, angle, black,
                                                      CRLESmallAnglesRotator(stored, angle).GetLinesPerBlock()));
            // The corners are the background, the middle the source.
            EXPECT_EQ(black ? 1 : 0, *actual.At(0, 0));
            EXPECT_EQ(black ? 1 : 0, *actual.At(actual.Width - 1, actual.Height - 1));
            EXPECT_EQ(allBlack ? 1 : 0, *actual.At(actual.Width / 2, actual.Height / 2));
        }
    }
}

TEST(RLESmallAnglesRotator, ZeroSineCopiesTheSource)
{
    const CDense source = PageLike(333, 77, 3);
    const rational angle(1, 100000);
    // The angle is not zero, but its sine times 32768 is about 0.006 and rounds to 0. The test
    // means something only while this holds.
    ASSERT_EQ(0, Image::RotationQ15(angle).Sin);
    CPtr<CRLESmallAnglesRotator> fetcher;
    // The black background is asked for on purpose: the copy has the size of the source and must
    // show none of it.
    const CDense actual = ReadDense(Rotated(StoredImage(source), angle, true, &fetcher));
    EXPECT_TRUE(actual == source);
}

// A one-pixel run whose projection is split between two result rows, with less than half a pixel
// in every pixel of both, leaves nothing.
TEST(RLESmallAnglesRotator, SplitOnePixelRunBelowHalfCoverageVanishes)
{
    const int32_t width = 400;
    const int32_t height = 20;
    const rational angle(15);
    const Image::CRotationSampling sampling(width, height, Image::RotationQ15(angle));
    const Image::CRunRotation projection(sampling);
    const int64_t c = sampling.Cos();
    const int64_t s = sampling.Sin();
    const int32_t row = 10;
    // Find a run [x, x + 1) whose two pieces cover less than half of every pixel they touch.
    int32_t found = -1;
    for (int32_t x = 0; x < width && found < 0; ++x) {
        Image::CSpanRows rows(0, sampling.ResultHeight(), sampling.ResultWidth());
        // A stroke of one pixel followed by the terminator that ends a line.
        std::vector<Image::CRleStroke> line{{static_cast<int16_t>(x), static_cast<int16_t>(x + 1)}, RleTerminator};
        projection.ProjectRow(row, line.data(), rows);
        int32_t pieces = 0;
        bool tooMuch = false;
        for (auto& spans : rows.Rows) {
            for (const Image::CSpan& span : spans) {
                ++pieces;
                const int64_t first = span.Start >> 15;
                // The end is exclusive, so a span that ends at 32768 touches pixel 0 and not pixel
                // 1.
                const int64_t last = (span.End - 1) >> 15;
                for (int64_t p = first; p <= last; ++p) {
                    const int64_t covered =
                        std::min<int64_t>(span.End, (p + 1) * 32768) - std::max<int64_t>(span.Start, p * 32768);
                    // Half a pixel already paints, so the run searched for must stay below 16384
                    // in each pixel it touches.
                    tooMuch = tooMuch || covered >= 16384;
                }
            }
        }
        // Two pieces mean that the run crosses one row boundary; a run within a single row is no
        // example of a split.
        if (pieces == 2 && !tooMuch) {
            found = x;
        }
    }
    // Without such a run the rest would test nothing, and found would be no valid column.
    ASSERT_GE(found, 0);
    static_cast<void>(c);
    static_cast<void>(s);
    CDense source(ICT_RLE, width, height);
    *source.At(found, row) = 1;
    // The background is white, so a black pixel in the result could come only from this run.
    const CDense actual = ReadDense(Rotated(StoredImage(source), angle, false));
    for (const uint8_t p : actual.Pixels) {
        ASSERT_EQ(0, p);
    }
}

TEST(RLESmallAnglesRotator, SmallAngles)
{
    struct CCase {
        rational angle;
        bool small;
    };
    // Whole turns are removed but the sign stays: 370 counts as 10 and -370 as -10, while 340 is
    // not taken as -20. The limit of 20 is included, and 2001/100 is just beyond it.
    const CCase cases[] = {
        {rational(0), true},
        {rational(10), true},
        {rational(-10), true},
        {rational(20), true},
        {rational(-20), true},
        {rational(370), true},
        {rational(-370), true},
        {rational(380), true},
        {rational(41, 2), false},
        {rational(2001, 100), false},
        {rational(340), false},
        {rational(350), false},
        {rational(-350), false},
        {rational(720), true},
        {rational(-1, 3), true},
        {rational(381), false},
        {rational(INT32_MIN + 1, 1), false},
    };
    for (const CCase& c : cases) {
        EXPECT_EQ(c.small, Image::IsSmallRotationAngle(c.angle)) << c.angle.Numerator() << "/" << c.angle.Denominator();
    }
    const CPtr<Image::IImage> source = StoredImage(PageLike(50, 40, 1));
    EXPECT_FALSE(RaisesInternalError([&] { CRLESmallAnglesRotator f(source, rational(20)); }));
    EXPECT_FALSE(RaisesInternalError([&] { CRLESmallAnglesRotator f(source, rational(-20)); }));
    // The constructor applies the same limit as IsSmallRotationAngle and also refuses an empty
    // source.
    EXPECT_TRUE(RaisesInternalError([&] { CRLESmallAnglesRotator f(source, rational(2001, 100)); }));
    EXPECT_TRUE(RaisesInternalError([&] { CRLESmallAnglesRotator f(CPtr<Image::IImage>(), rational(3)); }));
}

TEST(RLESmallAnglesRotator, SizeInformationAndLimits)
{
    const CPtr<Image::IImage> source = StoredImage(PageLike(300, 200, 2), 300, 150);
    CRLESmallAnglesRotator fetcher(source, rational(10));
    // 300 cos 10 + 200 sin 10 is about 330.2, and 200 cos 10 + 300 sin 10 about 249.1.
    EXPECT_EQ(330, fetcher.GetResultWidth());
    EXPECT_EQ(249, fetcher.GetResultHeight());
    EXPECT_EQ(300, fetcher.GetResultInfo()->GetHorizontalResolution());
    EXPECT_EQ(150, fetcher.GetResultInfo()->GetVerticalResolution());
    // The divisor is 4 x 166 = 664, which gives 391 lines, more than the 249 rows of this result.
    EXPECT_EQ(260000 / (4 * ((330 + 3) / 2)), fetcher.GetLinesPerBlock());
    EXPECT_FALSE(fetcher.GetBlackBackground());
    // The rotated size would be about 40800 x 39300, so the error carries the limit and not the
    // size that was asked for.
    EXPECT_EQ("ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG: 32512 x 32512", CheckErrorAndParameterOf([] {
                  CRLESmallAnglesRotator f(Services()->CreateMemoryRLEImage(32512, 30000, 300), rational(20));
              }));
    const CPtr<Image::IImage> target = Services()->CreateMemoryRLEImage(330, 249, 300);
    const CPtr<Image::IRLEImageWriter> writer = Image::CreateRLEImageWriter(target);
    // Rows run from 0 to 248, so 249 is the first start beyond the result.
    EXPECT_TRUE(RaisesInternalError([&] { fetcher.FetchLines(249, *writer); }));
}

TEST(RLESmallAnglesRotator, RandomBlockOrderWithCollections)
{
    const CDense source = PageLike(400, 300, 12);
    const CPtr<Image::IImage> lazy = LazyImage(source, 16);
    // One angle of each sign, as the runs cross the result rows downwards for one and upwards for
    // the other.
    for (const rational angle : {rational(3), rational(-17)}) {
        for (const bool black : {false, true}) {
            const CDense straight = ReadDense(Rotated(lazy, angle, black));
            // Blocks read in shuffled order must match a straight read, so a block may not depend
            // on the ones fetched before it.
            EXPECT_TRUE(ReadDenseShuffled(Rotated(lazy, angle, black), 5) == straight);
        }
    }
}

// Spans to lines: coverage of at least half a pixel, spans unsorted and overlapping, clipping.
TEST(RLESmallAnglesRotator, SpansToLines)
{
    struct CCase {
        std::vector<Image::CSpan> spans;
        std::vector<std::pair<int, int>> runs;
    };
    const int32_t q = 32768;
    // Coverage is that of the union: the quarters 8192 to 16384 and 16384 to 24576 join to half a
    // pixel and paint, while 8192 to 16384 and 8202 to 16394 overlap, cover only 8202 and leave
    // nothing.
    const CCase cases[] = {
        {{}, {}},
        {{{0, q}}, {{0, 1}}},
        {{{0, q / 2 - 1}}, {}},
        {{{0, q / 2}}, {{0, 1}}},
        {{{q / 4, q / 2}, {q / 2, 3 * q / 4}}, {{0, 1}}},
        {{{q / 4, q / 2}, {q / 4 + 10, q / 2 + 10}}, {}},
        {{{3 * q, 5 * q}, {0, q}}, {{0, 1}, {3, 5}}},
        {{{q / 2, 3 * q + q / 2}}, {{0, 4}}},
        {{{q / 2 + 1, 3 * q + q / 2 - 1}}, {{1, 3}}},
        {{{2 * q, 3 * q}, {3 * q, 4 * q}}, {{2, 4}}},
        {{{-5 * q, q}, {9 * q, 20 * q}}, {{0, 1}, {9, 10}}},
        // Out of order after parts already written, and inside a part being joined.
        {{{4 * q, 6 * q}, {4 * q + 10, 7 * q}, {q, 2 * q}}, {{1, 2}, {4, 7}}},
        {{{0, q}, {5 * q, 6 * q}, {5 * q + 1, 8 * q}, {q / 2, 2 * q}}, {{0, 2}, {5, 8}}},
    };
    for (const CCase& c : cases) {
        // Works on a copy, so that the table of cases stays as written whatever the call does to
        // the order of its spans.
        std::vector<Image::CSpan> spans = c.spans;
        std::vector<Image::CRleStroke> out(static_cast<size_t>(RleLineRoom(10)));
        // The returned pointer is one past the terminator, so the last stroke written is at end -
        // 1.
        Image::CRleStroke* end = Image::SpansToRleLine(spans, 10, out.data());
        std::vector<std::pair<int, int>> runs;
        // Stops before the terminator, which is checked separately and is not a run.
        for (const Image::CRleStroke* r = out.data(); r + 1 < end; ++r) {
            runs.push_back({r->Start, r->End});
        }
        EXPECT_TRUE(IsRleTerminator(*(end - 1)));
        EXPECT_EQ(c.runs, runs);
    }
}

} // namespace
