// The gray components of the colority layers split against a flood fill over the same seed and
// connection rules, the boundary values of the rules, and the widening of the colority map against
// a dense model of its 3 x 3 windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "internalerror.h"
#include "quality/coloritylayerssplitter.h"
#include "quality/graycomponents.h"
#include "stretchtesting.h"

namespace {

using namespace StretchTesting;
using Image::CGrayComponents;
using Image::CGrayConnectivity;
using TImage = Vtrl::CPtr<Image::IImage>;

// The values are taken by value so that a caller can move or build them in place. They run row by
// row and must number w * h; the 0 x 0 case below passes an empty vector.
TImage GrayMapImage(int32_t w, int32_t h, std::vector<uint8_t> values)
{
    return TImage(Dense(ICT_Gray, w, h, std::move(values)).Get());
}

struct CFloodComponent {
    // The inverted start lets the first pixel set all four sides through min and max, without a
    // special case. Right and bottom are exclusive, so a lone pixel at (3, 2) gives left 3, top 2,
    // right 4, bottom 3.
    Vtrl::CRect rect{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    int32_t pixels = 0;
};

// Component numbers per pixel (-1 for no seed) by a flood fill started at each unlabelled seed of a
// row-major scan, so the numbers come in the order of the components' first pixels.
std::vector<int32_t> FloodLabels(const std::vector<uint8_t>& v, int32_t w, int32_t h, CGrayConnectivity rule,
                                 std::vector<CFloodComponent>& components)
{
    std::vector<int32_t> label(v.size(), -1);
    for (int32_t start = 0; start < w * h; ++start) {
        if (v[size_t(start)] < rule.SeedValue || label[size_t(start)] >= 0) {
            continue;
        }
        // The number is taken before the append, so it equals the component's position in the
        // vector. Nothing else is appended during the fill, which is why components.back() stays
        // the current component.
        const int32_t id = int32_t(components.size());
        components.emplace_back();
        std::vector<int32_t> stack{start};
        // A pixel is labelled when it is pushed, not when it is popped. Otherwise several
        // neighbors could push it before its turn, and its pixels would be counted more than once.
        label[size_t(start)] = id;
        while (!stack.empty()) {
            const int32_t p = stack.back();
            stack.pop_back();
            const int32_t x = p % w, y = p / w;
            CFloodComponent& c = components.back();
            c.rect.left = std::min(c.rect.left, x);
            c.rect.top = std::min(c.rect.top, y);
            c.rect.right = std::max(c.rect.right, x + 1);
            c.rect.bottom = std::max(c.rect.bottom, y + 1);
            ++c.pixels;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    // q means something only after the bounds check below. With w = 3, the left
                    // neighbor of (0, 1) would give q = 2, the last pixel of the row above, and so
                    // join pixels that do not touch.
                    const int32_t nx = x + dx, ny = y + dy, q = ny * w + nx;
                    if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= w || ny >= h) {
                        continue;
                    }
                    // The step is measured against the neighbor p, not against the pixel that
                    // started the fill. A chain 40, 140, 240 is therefore one component under a
                    // step limit of 100, although its ends differ by 200.
                    if (v[size_t(q)] >= rule.SeedValue && label[size_t(q)] < 0 &&
                        std::abs(int(v[size_t(q)]) - int(v[size_t(p)])) <= rule.MaxStep) {
                        label[size_t(q)] = id;
                        stack.push_back(q);
                    }
                }
            }
        }
    }
    return label;
}

// Runs the finder and the flood fill on the same map and compares the number, order, rectangles
// and sizes of the components, then the component seen at every pixel. `what` names the map in the
// failure messages.
void ExpectSameComponents(const std::vector<uint8_t>& v, int32_t w, int32_t h, CGrayConnectivity rule, const char* what)
{
    std::vector<CFloodComponent> expected;
    const std::vector<int32_t> labels = FloodLabels(v, w, h, rule, expected);
    CGrayComponents found;
    Image::FindGrayComponents(GrayMapImage(w, h, v), rule, found);
    // An assertion rather than an expectation: with unequal counts the loop below would index past
    // the end of `expected`.
    ASSERT_EQ(found.GetCount(), int(expected.size())) << what;
    for (int i = 0; i < found.GetCount(); ++i) {
        EXPECT_EQ(found.Get(i).Rect, expected[size_t(i)].rect) << what << " component " << i;
        EXPECT_EQ(found.Get(i).PixelCount, expected[size_t(i)].pixels) << what << " component " << i;
        // The flood fill numbers components by their first pixel in row order, so this pins the
        // same order on the finder, even for components it joins only in a later row.
        EXPECT_EQ(found.Get(i).Index, i);
    }
    const CLayerComponentList& list = found.GetList();
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const int32_t e = labels[size_t(y * w + x)];
            const CLayerComponent* entry = list.Row(y)[x];
            // A null entry stands for a pixel of no component and is matched with the -1 of the
            // flood fill. It has to be tested first because Of() is given only real entries here.
            ASSERT_EQ(entry == nullptr ? -1 : CGrayComponents::Of(entry).Index, e) << what << " at " << x << ", " << y;
        }
    }
}

TEST(GrayComponents, UnionFindEqualsFloodFillOnRandomMaps)
{
    Prepare();
    // A fixed seed, reduced with % instead of a library distribution, gives the same maps with
    // every standard library, so a failure can be repeated.
    std::mt19937 random(17);
    // Maps one pixel wide or high leave whole sides of the 3 x 3 neighborhood outside the map.
    const struct {
        int32_t w, h;
    } sizes[] = {{1, 1}, {1, 23}, {23, 1}, {31, 17}, {64, 40}};
    for (const auto [w, h] : sizes) {
        for (int round = 0; round < 6; ++round) {
            std::vector<uint8_t> v(size_t(w) * h);
            // Sparse to dense seed layers, with large steps so that the connection rule matters.
            for (auto& value : v) {
                const uint32_t r = random() % 8;
                // Round 0 takes only values below 40, so neither rule finds a seed. Round 5 draws
                // 5 of 8 values from the full range, which makes about 5/8 * 216/256, or 53
                // percent, of the pixels seeds of 40 or more.
                value = r < uint32_t(round) ? uint8_t(random() % 256) : uint8_t(random() % 40);
            }
            for (const CGrayConnectivity rule : {Image::ColorityConnectivity, Image::GraynessConnectivity}) {
                ExpectSameComponents(v, w, h, rule, "random");
            }
        }
    }
}

// Each rule is tried on both sides of its limit: 39 against 40 and 99 against 100 for seeds, 100
// against 101 for steps. Diagonal neighbors count as connected in both directions.
TEST(GrayComponents, SeedAndConnectionBoundaries)
{
    Prepare();
    const struct {
        const char* what;
        int32_t w, h;
        std::vector<uint8_t> v;
        CGrayConnectivity rule;
        int components;
    } cases[] = {
        {"no seeds", 3, 2, {0, 39, 39, 1, 2, 3}, Image::ColorityConnectivity, 0},
        {"diagonal seeds within 100", 2, 2, {200, 0, 0, 100}, Image::ColorityConnectivity, 1},
        {"anti-diagonal seeds", 2, 2, {0, 200, 100, 0}, Image::ColorityConnectivity, 1},
        {"a step of 101", 2, 1, {40, 141}, Image::ColorityConnectivity, 2},
        {"a step of 100", 2, 1, {40, 140}, Image::ColorityConnectivity, 1},
        {"99 is no gray seed", 3, 1, {100, 99, 100}, Image::GraynessConnectivity, 2},
        {"100 is", 3, 1, {100, 100, 100}, Image::GraynessConnectivity, 1},
        // A U whose arms meet only at the bottom: united late, first pixel order kept.
        {"late union", 3, 3, {50, 0, 60, 50, 0, 60, 50, 50, 60}, Image::ColorityConnectivity, 1},
    };
    for (const auto& c : cases) {
        CGrayComponents found;
        Image::FindGrayComponents(GrayMapImage(c.w, c.h, c.v), c.rule, found);
        // The count written in the table is checked apart from the flood fill, so a mistake made
        // alike by the finder and the model still shows.
        EXPECT_EQ(found.GetCount(), c.components) << c.what;
        ExpectSameComponents(c.v, c.w, c.h, c.rule, c.what);
    }
    // An empty map and a color image raise an internal error; neither yields an empty component
    // list.
    CGrayComponents found;
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] {
        Image::FindGrayComponents(GrayMapImage(0, 0, {}), {40, 100}, found);
    }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] {
        Image::FindGrayComponents(TImage(RandomImage(ICT_RGB, 3, 3, 1).Get()), {40, 100}, found);
    }));
}

// E by the definition: derived rows (marked: the value, else a quarter), the 3 x 3 windows clipped
// to the map (rows beyond the edges are the edge rows themselves).
std::vector<uint8_t> WidenedByDefinition(const std::vector<uint8_t>& b, const std::vector<uint8_t>& a,
                                         const std::vector<bool>& bMarked, const std::vector<bool>& aMarked, int32_t w,
                                         int32_t h)
{
    std::vector<uint8_t> db(b.size()), da(a.size()), out(b.size());
    for (size_t i = 0; i < b.size(); ++i) {
        // The division truncates, so 255 becomes 63, 240 becomes 60 and 239 becomes 59. An
        // unmarked gray value thus reaches the limit of 60 used below only from 240 upwards.
        db[i] = bMarked[i] ? b[i] : uint8_t(b[i] / 4);
        da[i] = aMarked[i] ? a[i] : uint8_t(a[i] / 4);
    }
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint8_t ma = 0, mb = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                // Clamping repeats an edge row that is already in the window, which cannot change
                // a maximum. It therefore amounts to the same clipping as skipping the columns
                // outside the map.
                const int32_t yy = std::clamp(y + dy, 0, h - 1);
                for (int dx = -1; dx <= 1; ++dx) {
                    const int32_t xx = x + dx;
                    if (xx < 0 || xx >= w) {
                        continue;
                    }
                    ma = std::max(ma, da[size_t(yy * w + xx)]);
                    mb = std::max(mb, db[size_t(yy * w + xx)]);
                }
            }
            // A pixel takes the largest derived colority around it only while all derived gray in
            // its window is below 60. Otherwise it keeps its own derived value, which may still be
            // the quarter.
            out[size_t(y * w + x)] = ma < 60 ? mb : db[size_t(y * w + x)];
        }
    }
    return out;
}

TEST(ColorityWidening, ExpandedMapEqualsTheWindowsModel)
{
    Prepare();
    std::mt19937 random(3);
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{1, 9}, std::pair{9, 1}, std::pair{2, 2}, std::pair{37, 21}}) {
        for (const bool classifier : {false, true}) {
            std::vector<uint8_t> b(size_t(w) * h), a(size_t(w) * h);
            for (size_t i = 0; i < b.size(); ++i) {
                b[i] = random() % 3 == 0 ? uint8_t(random()) : uint8_t(random() % 50);
                // One value in four is a gray seed of 100 to 255. The others shrink to at most 99
                // / 4 = 24, so they cannot stop the spreading by themselves.
                a[i] = random() % 4 == 0 ? uint8_t(100 + random() % 156) : uint8_t(random() % 100);
            }
            CGrayComponents colors, grays;
            Image::FindGrayComponents(GrayMapImage(w, h, b), Image::ColorityConnectivity, colors);
            Image::FindGrayComponents(GrayMapImage(w, h, a), Image::GraynessConnectivity, grays);
            // Alternate components are marked, even ones for gray and odd ones for color, so
            // larger maps mix kept and unkept components. The marks must be set before the
            // expansion reads them.
            for (int i = 0; i < grays.GetCount(); i += 2) {
                grays.Mark(i);
            }
            for (int i = 1; i < colors.GetCount(); i += 2) {
                colors.Mark(i);
            }
            // Without a color set each colority pixel counts in full, hence the start value true.
            // With one, a pixel must earn its mark below, and a pixel of no component stays
            // unmarked.
            std::vector<bool> bMarked(b.size(), !classifier), aMarked(a.size());
            for (int32_t y = 0; y < h; ++y) {
                for (int32_t x = 0; x < w; ++x) {
                    const CLayerComponent* g = grays.GetList().Row(y)[x];
                    const CLayerComponent* c = colors.GetList().Row(y)[x];
                    aMarked[size_t(y * w + x)] = g != nullptr && CGrayComponents::Of(g).Marked;
                    // The color components carry marks in both rounds, but a null set is passed
                    // when `classifier` is false, so the model must ignore them then.
                    if (classifier) {
                        bMarked[size_t(y * w + x)] = c != nullptr && CGrayComponents::Of(c).Marked;
                    }
                }
            }
            const TImage e = Image::CColorityLayersSplitter::ExpandColorityMap(
                GrayMapImage(w, h, b), GrayMapImage(w, h, a), grays, classifier ? &colors : nullptr);
            EXPECT_EQ(ReadPixels(e), WidenedByDefinition(b, a, bMarked, aMarked, w, h))
                << w << " x " << h << (classifier ? " with the kept set" : "");
        }
    }
}

TEST(ColorityWidening, LonePixelSpreadsGrayStopsItUnkeptIsAQuarter)
{
    Prepare();
    const int32_t w = 9, h = 7;
    std::vector<uint8_t> b(size_t(w) * h, 0), a(size_t(w) * h, 0);
    b[size_t(3 * w + 2)] = 200; // far from gray
    b[size_t(3 * w + 6)] = 150; // next to a marked gray pixel of 60
    // No gray component is marked in this test, so 240 counts as 60, the lowest value that stops
    // spreading. It acts on columns 6 to 8 of rows 1 to 3.
    a[size_t(2 * w + 7)] = 240; // 240 / 4 = 60 when unmarked
    CGrayComponents colors, grays;
    Image::FindGrayComponents(GrayMapImage(w, h, b), Image::ColorityConnectivity, colors);
    Image::FindGrayComponents(GrayMapImage(w, h, a), Image::GraynessConnectivity, grays);
    const std::vector<uint8_t> e = ReadPixels(Image::CColorityLayersSplitter::ExpandColorityMap(
        GrayMapImage(w, h, b), GrayMapImage(w, h, a), grays, nullptr));
    for (int32_t y = 0; y < h; ++y) {
        // Columns 0 to 4 see only the lone 200, which fills columns 1 to 3 of rows 2 to 4. The 150
        // in column 6 first spreads into column 5.
        for (int32_t x = 0; x < 5; ++x) {
            const bool block = std::abs(x - 2) <= 1 && std::abs(y - 3) <= 1;
            EXPECT_EQ(e[size_t(y * w + x)], block ? 200 : 0) << x << ", " << y;
        }
    }
    EXPECT_EQ(e[size_t(3 * w + 6)], 150) << "keeps its own value";
    EXPECT_EQ(e[size_t(2 * w + 6)], 0) << "no spreading where the scaled gray reaches 60";
    // The window of (5, 4) covers columns 4 to 6 and rows 3 to 5. It holds the 150 at (6, 3) but
    // not the gray at (7, 2), so the value spreads here.
    EXPECT_EQ(e[size_t(4 * w + 5)], 150) << "spreading below the gray's window";

    uint8_t out[3];
    const uint8_t source[3] = {255, 255, 7};
    CGrayComponents kept;
    // The 0 in the middle splits the row into component 0 on the left and 1 on the right. The
    // components come from this map, while the scaled values come from `source`, so the kept pixel
    // yields 7 and not 255.
    Image::FindGrayComponents(GrayMapImage(3, 1, {255, 0, 255}), Image::ColorityConnectivity, kept);
    ASSERT_EQ(kept.GetCount(), 2);
    kept.Mark(1);
    Image::ScaleRowByMarks(kept.GetList().Row(0), source, out, 3);
    EXPECT_EQ(out[0], 63) << "255 outside the kept set";
    EXPECT_EQ(out[1], 63) << "no component";
    EXPECT_EQ(out[2], 7);
}

} // namespace
