// Tests of the contour image: the listed outlines exactly, the invariants of every outline on
// random pages against dense labellings, threads, and refused run-length data.
#include "lines/contourimage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bwimagetesting.h"
#include "internalerror.h"

namespace {

using BWTesting::CDensePage;
using BWTesting::DrawPage;

// A contour as the tests compare it: depth in the tree, start point, codes as digits.
struct CFlat {
    // Zero for the contours right under the root and one more for each level down, so areas have
    // even depths and holes odd ones.
    int depth;
    int x;
    int y;
    std::string codes;
    friend bool operator==(const CFlat&, const CFlat&) = default;
};

std::ostream& operator<<(std::ostream& out, const CFlat& c)
{
    return out << "{" << c.depth << ", (" << c.x << ", " << c.y << "), " << c.codes << "}";
}

// Siblings are walked in the loop and children by recursion, each contour written before its
// subtree. This preorder together with the depths fixes the shape of the tree, so comparing two
// flat vectors also compares the nesting.
void Flatten(const Image::CContour* contour, int depth, std::vector<CFlat>& out)
{
    for (; contour != nullptr; contour = contour->GetNext()) {
        CFlat flat{depth, contour->GetStartX(), contour->GetStartY(), {}};
        for (int32_t k = 0; k < contour->GetCodeCount(); ++k) {
            // A step code from 0 to 3 becomes one character, so a whole outline can be written as
            // a short literal such as "2301".
            flat.codes += static_cast<char>('0' + contour->GetCodes()[k]);
        }
        out.push_back(flat);
        Flatten(contour->GetFirstChild(), depth + 1, out);
    }
}

std::vector<CFlat> Trace(const CDensePage& page)
{
    // The local pointer keeps the image, and with it the contour tree, alive while Flatten walks
    // it. The root is not an outline itself, so the walk begins at its first child, which is null
    // for a white page.
    const Vtrl::CPtr<Image::CContourImage> image(new Image::CContourImage(BWTesting::RleDataOf(page)));
    std::vector<CFlat> out;
    Flatten(image->GetContours().GetFirstChild(), 0, out);
    return out;
}

TEST(ContourImage, ListedOutlinesExactly)
{
    struct CCase {
        const char* name;
        std::vector<std::string> rows;
        std::vector<CFlat> contours;
    };
    // Points are pixel corners, with y growing downwards; codes 0, 1, 2, 3 step right, down, left,
    // up. The single pixel starts at its lower right corner (1, 1) and "2301" goes through (0, 1),
    // (0, 0) and (1, 0) back to (1, 1). A hole runs the other way round: "0321" from (1, 2) goes
    // through (2, 2), (2, 1) and (1, 1).
    const std::vector<CCase> cases = {
        {"empty", {"...", "..."}, {}},
        {"single pixel", {"#.", ".."}, {{0, 1, 1, "2301"}}},
        {"ring", {"###", "#.#", "###"}, {{0, 3, 3, "222333000111"}, {1, 1, 2, "0321"}}},
        {"diagonal pair", {"#.", ".#"}, {{0, 2, 2, "23230101"}}},
        {"two diagonal holes",
         {"####", "#.##", "##.#", "####"},
         {{0, 4, 4, "2222333300001111"}, {1, 1, 2, "0321"}, {1, 2, 3, "0321"}}},
        {"island in a hole",
         {"#####", "#...#", "#.#.#", "#...#", "#####"},
         {{0, 5, 5, "22222333330000011111"}, {1, 1, 4, "000333222111"}, {2, 3, 3, "2301"}}},
        {"two areas, lowest edge first", {"#..", "#.#", "#.."}, {{0, 3, 2, "2301"}, {0, 1, 3, "23330111"}}},
    };
    for (const CCase& c : cases) {
        EXPECT_EQ(Trace(DrawPage(c.rows)), c.contours) << c.name;
    }
}

// Dense labels: black 8-connected, white 4-connected with the page framed in white (label of the
// frame 0, the pixel (x, y) at (x + 1, y + 1)).
struct CDenseAreas {
    int width;
    std::vector<int> label;
    std::vector<int> black;
    // Takes coordinates from -1 up to the width or height, so the neighbours of a border pixel
    // need no special case. With width 4 a row holds 6 labels, and pixel (0, 0) is at index 7.
    int At(int x, int y) const { return label[size_t(y + 1) * size_t(width + 2) + size_t(x + 1)]; }
};

CDenseAreas LabelAreas(const CDensePage& page)
{
    const int w = page.width + 2;
    const int h = page.height + 2;
    CDenseAreas out{page.width, std::vector<int>(size_t(w) * size_t(h), -1), {}};
    int next = 0;
    // The raster scan begins in the corner of the frame, which gives the white area around the
    // page label 0. This relies on IsBlack answering false outside the page.
    for (int start = 0; start < w * h; ++start) {
        if (out.label[size_t(start)] >= 0) {
            continue;
        }
        const bool black = page.IsBlack(start % w - 1, start / w - 1);
        std::vector<int> stack{start};
        // Labels are set when a pixel is pushed, not when it is popped, so no pixel enters the
        // stack twice.
        out.label[size_t(start)] = next;
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    // White does not spread over corners while black does. With the same rule for
                    // both colours, two black pixels touching at a corner could be joined while
                    // the white on either side of them was joined across the same corner, and
                    // nesting would lose its meaning.
                    if ((!black && dx != 0 && dy != 0) || (dx == 0 && dy == 0)) {
                        continue;
                    }
                    const int x = p % w + dx;
                    const int y = p / w + dy;
                    // The range test has to come before the index is formed: x = -1 would
                    // otherwise wrap to the end of the previous row.
                    if (x < 0 || y < 0 || x >= w || y >= h || page.IsBlack(x - 1, y - 1) != black) {
                        continue;
                    }
                    if (out.label[size_t(y * w + x)] < 0) {
                        out.label[size_t(y * w + x)] = next;
                        stack.push_back(y * w + x);
                    }
                }
            }
        }
        out.black.push_back(black ? 1 : 0);
        ++next;
    }
    return out;
}

// The pixels on the right and on the left of a step from (x, y).
void Sides(int x, int y, int code, int& rx, int& ry, int& lx, int& ly)
{
    // Corner (x, y) is the upper left corner of pixel (x, y). A step right therefore runs along
    // the top of that pixel, with the pixel itself on the right hand and the one above it on the
    // left; a step down runs between columns x - 1 and x.
    switch (code) {
    case 0:
        rx = x, ry = y, lx = x, ly = y - 1;
        break;
    case 1:
        rx = x - 1, ry = y, lx = x, ly = y;
        break;
    case 2:
        rx = x - 1, ry = y - 1, lx = x - 1, ly = y;
        break;
    default:
        rx = x, ry = y - 1, lx = x - 1, ly = y - 1;
        break;
    }
}

// Gathers the steps of all contours of a page as start corner and code. It is a multiset so that
// an edge traced twice stays visible as a duplicate.
struct CChecked {
    std::multiset<std::tuple<int, int, int>> steps;
};

// Checks one contour and its subtree; returns the signed area (positive clockwise on the screen).
int64_t CheckContour(const Image::CContour& contour, int depth, const CDensePage& page, const CDenseAreas& areas,
                     int parentArea, CChecked& checked, std::map<int, int64_t>& pixelsOfArea)
{
    static const int dx[4] = {1, 0, -1, 0};
    static const int dy[4] = {0, 1, 0, -1};
    int x = contour.GetStartX();
    int y = contour.GetStartY();
    // Sum of the cross products of successive corners, which is twice the signed area. The single
    // pixel traced as "2301" from (1, 1) gives 1 + 0 + 0 + 1 = 2, hence area 1; a one-pixel hole
    // gives -2, hence -1.
    int64_t twiceArea = 0;
    int blackArea = -1;
    int whiteArea = -1;
    for (int32_t k = 0; k < contour.GetCodeCount(); ++k) {
        const int code = contour.GetCodes()[k];
        // The function returns a value, so the fatal ASSERT forms, which need a void function,
        // cannot be used here.
        EXPECT_TRUE(code >= 0 && code <= 3);
        int rx, ry, lx, ly;
        Sides(x, y, code, rx, ry, lx, ly);
        EXPECT_TRUE(page.IsBlack(rx, ry) && !page.IsBlack(lx, ly)) << "black not on the right";
        const int b = areas.At(rx, ry);
        const int w = areas.At(lx, ly);
        EXPECT_TRUE(blackArea < 0 || blackArea == b) << "one outline, two black areas";
        EXPECT_TRUE(whiteArea < 0 || whiteArea == w) << "one outline, two white areas";
        blackArea = b;
        whiteArea = w;
        checked.steps.insert({x, y, code});
        twiceArea += int64_t{x} * (y + dy[code]) - int64_t{x + dx[code]} * y;
        x += dx[code];
        y += dy[code];
    }
    EXPECT_EQ(x, contour.GetStartX());
    EXPECT_EQ(y, contour.GetStartY());
    // Exact for a closed outline: its steps run along the pixel grid, so it encloses a whole
    // number of pixels and the doubled sum is even.
    const int64_t area = twiceArea / 2;
    // Depth alternates: areas (clockwise) at even depths, holes at odd ones; a hole belongs to its
    // parent's black area, an area lies in its parent's white area (the frame at the top).
    const bool outer = area > 0;
    EXPECT_EQ(outer, depth % 2 == 0);
    EXPECT_EQ(outer ? whiteArea : blackArea, parentArea);
    // Holes are negative, so adding the direct children leaves the pixel count of the black area.
    // For the 3 x 3 ring this is 9 - 1 = 8.
    int64_t total = area;
    // Siblings must come in strictly ascending order of start row, then start column. The initial
    // pair lies below any corner of the page.
    std::tuple<int, int> lastOrder{-1, -1};
    for (const Image::CContour* child = contour.GetFirstChild(); child != nullptr; child = child->GetNext()) {
        const std::tuple<int, int> order{child->GetStartY(), child->GetStartX()};
        EXPECT_LT(lastOrder, order);
        lastOrder = order;
        // Below an area the children are holes and must border the same black label; below a hole
        // they are areas and must lie in the same white label.
        total += CheckContour(*child, depth + 1, page, areas, outer ? blackArea : whiteArea, checked, pixelsOfArea);
    }
    if (outer) {
        pixelsOfArea[blackArea] += total;
    }
    // The contour's own area is returned, not the total, so an island is not counted into the area
    // around its hole. In the 5 x 5 case the outer area gets 25 - 9 = 16, without the island's
    // pixel.
    return area;
}

TEST(ContourImage, OutlinesAreClosedOrientedNestedAndCoverEveryEdgeOnce)
{
    std::mt19937 random(109);
    for (int i = 0; i < 24; ++i) {
        // Sizes grow from 8 x 6 to 261 x 167 while the last argument cycles from 0.4 to 1.65.
        CDensePage page = BWTesting::RandomPage(random, 8 + 11 * i, 6 + 7 * i, 0.4 + 0.25 * (i % 6));
        if (i % 4 == 3) {
            // Dense noise: many diagonal contacts and holes.
            for (uint8_t& p : page.pixels) {
                p = std::bernoulli_distribution(0.5)(random) ? 1 : 0;
            }
        }
        const Vtrl::CPtr<Image::CContourImage> image(new Image::CContourImage(BWTesting::RleDataOf(page)));
        const CDenseAreas areas = LabelAreas(page);
        CChecked checked;
        std::map<int, int64_t> pixelsOfArea;
        std::tuple<int, int> lastOrder{-1, -1};
        for (const Image::CContour* c = image->GetContours().GetFirstChild(); c != nullptr; c = c->GetNext()) {
            const std::tuple<int, int> order{c->GetStartY(), c->GetStartX()};
            EXPECT_LT(lastOrder, order);
            lastOrder = order;
            CheckContour(*c, 0, page, areas, areas.At(-1, -1), checked, pixelsOfArea);
        }
        // The model needs no tracing: each side of a black pixel that faces white is one step,
        // directed clockwise around the pixel. A lone pixel (0, 0) gives (0, 0, 0), (1, 0, 1), (1,
        // 1, 2) and (0, 1, 3).
        std::multiset<std::tuple<int, int, int>> expected;
        std::map<int, int64_t> expectedPixels;
        for (int y = 0; y < page.height; ++y) {
            for (int x = 0; x < page.width; ++x) {
                if (!page.IsBlack(x, y)) {
                    continue;
                }
                ++expectedPixels[areas.At(x, y)];
                if (!page.IsBlack(x, y - 1)) {
                    expected.insert({x, y, 0});
                }
                if (!page.IsBlack(x + 1, y)) {
                    expected.insert({x + 1, y, 1});
                }
                if (!page.IsBlack(x, y + 1)) {
                    expected.insert({x + 1, y + 1, 2});
                }
                if (!page.IsBlack(x - 1, y)) {
                    expected.insert({x, y + 1, 3});
                }
            }
        }
        // Equal multisets mean that no edge is left out, invented or traced twice.
        ASSERT_TRUE(checked.steps == expected) << "page " << i;
        ASSERT_EQ(pixelsOfArea, expectedPixels) << "page " << i;
    }
}

TEST(ContourImage, TwoThreadsTraceTwoPagesAsOneDoes)
{
    std::mt19937 random(2);
    const CDensePage a = BWTesting::RandomPage(random, 300, 200, 1.5);
    const CDensePage b = BWTesting::RandomPage(random, 250, 260, 0.8);
    const std::vector<CFlat> expectedA = Trace(a);
    const std::vector<CFlat> expectedB = Trace(b);
    // Each flag is written by one thread and read after the joins, so no lock is needed. After a
    // first mismatch the && skips the remaining traces.
    bool sameA = true;
    bool sameB = true;
    std::thread first([&] {
        for (int k = 0; k < 20; ++k) {
            sameA = sameA && Trace(a) == expectedA;
        }
    });
    std::thread second([&] {
        for (int k = 0; k < 20; ++k) {
            sameB = sameB && Trace(b) == expectedB;
        }
    });
    first.join();
    second.join();
    EXPECT_TRUE(sameA);
    EXPECT_TRUE(sameB);
}

TEST(ContourImage, BadRunLengthDataIsRefused)
{
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("contourimage.cpp", [] { Image::CContourImage image(nullptr); }));
    // Each body is one line of width 8 (room 3 words) with a fault the tracer would index by.
    struct CCase {
        const char* name;
        std::vector<Image::CRleStroke> words;
    };
    // In the touching case both strokes are in range and ascending, but the first ends at column 2
    // where the second starts, leaving no white between them. In the last case three strokes take
    // all three words, so nothing ends the line.
    const std::vector<CCase> cases = {
        {"stroke past the width", {{2, 12}, RleTerminator, RleTerminator}},
        {"negative start", {{-3, 2}, RleTerminator, RleTerminator}},
        {"touching strokes", {{0, 2}, {2, 4}, RleTerminator}},
        {"descending", {{4, 6}, {0, 2}, RleTerminator}},
        {"no terminator", {{0, 2}, {3, 4}, {5, 6}}},
    };
    for (const CCase& c : cases) {
        CRLEImageDataPtr data = CRLEImageData::Create(8, 1, static_cast<int32_t>(c.words.size()));
        std::copy(c.words.begin(), c.words.end(), data->GetStrokes());
        EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("contourimage.cpp", [&] { Image::CContourImage image(data); }))
            << c.name;
    }
}

} // namespace
