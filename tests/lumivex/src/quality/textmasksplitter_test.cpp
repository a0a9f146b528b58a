// The text mask splitter end to end: on random masks over random pages of every colour type the
// layers partition the mask, each cut to its strokes' rectangle grown by one within the page;
// colour blocks become layers of their colours whatever the maximum; far-apart text of one colour
// is cut into layers of its own; the edges (no black pixel, black-and-white pages, the border, a
// mask of another size).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Image/colortextmask.h"
#include "internalerror.h"
#include "quality/textmasksplitter.h"
#include "stretchtesting.h"

namespace {

using namespace StretchTesting;
using Image::CRGBColor;
using TImage = Vtrl::CPtr<Image::IImage>;

void LoadTextMaskTransformers()
{
    Prepare();
    TestSupport::LoadModules({TRANSFORMER_MODULE});
}

struct CTextMaskLayerSeen {
    Vtrl::CPoint offset;
    CRGBColor color{};
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> bits;
};

std::vector<CTextMaskLayerSeen> SplitTextMaskLayers(const TImage& page, const TImage& mask, int32_t maxLayers)
{
    Vtrl::CObjectArray<Vtrl::IObject> masks;
    Image::CTextMaskSplitter::Split(page, mask, maxLayers, masks);
    std::vector<CTextMaskLayerSeen> layers;
    for (const Vtrl::CPtr<Vtrl::IObject>& object : masks) {
        const auto* layer = dynamic_cast<const Image::IColorTextMask*>(object.Get());
        EXPECT_TRUE(layer != nullptr);
        if (layer == nullptr) {
            continue;
        }
        const TImage image = layer->GetMask();
        EXPECT_EQ(image->GetColorType(), ICT_RLE);
        const Vtrl::CSize size = SizeOf(*image);
        layers.push_back({layer->GetOffset(), layer->GetColor(), size.cx, size.cy, ReadPixels(image)});
    }
    return layers;
}

// A page-sized 0/1 mask with the rectangles black.
std::vector<uint8_t> TextMaskBlocks(int32_t width, int32_t height, const std::vector<Vtrl::CRect>& blocks)
{
    std::vector<uint8_t> bits(static_cast<size_t>(width) * height, 0);
    for (const Vtrl::CRect& r : blocks) {
        for (int32_t y = r.top; y < r.bottom; ++y) {
            std::fill_n(bits.begin() + static_cast<ptrdiff_t>(y) * width + r.left, r.Width(), uint8_t{1});
        }
    }
    return bits;
}

// A colour page of `paper` with the rectangles painted in their colours.
std::vector<uint8_t> TextMaskPaint(int32_t width, int32_t height, CRGBColor paper,
                                   const std::vector<std::pair<Vtrl::CRect, CRGBColor>>& blocks)
{
    std::vector<uint8_t> bgr(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < bgr.size(); i += 3) {
        bgr[i] = paper.Blue, bgr[i + 1] = paper.Green, bgr[i + 2] = paper.Red;
    }
    for (const auto& [r, color] : blocks) {
        for (int32_t y = r.top; y < r.bottom; ++y) {
            for (int32_t x = r.left; x < r.right; ++x) {
                uint8_t* p = &bgr[(static_cast<size_t>(y) * width + x) * 3];
                p[0] = color.Blue, p[1] = color.Green, p[2] = color.Red;
            }
        }
    }
    return bgr;
}

// The layers cover the mask exactly once; each is non-empty, lies in the page and is its strokes'
// rectangle grown by one pixel, clamped to the page.
void ExpectTextMaskPartition(const std::vector<CTextMaskLayerSeen>& layers, const std::vector<uint8_t>& mask,
                             int32_t width, int32_t height)
{
    std::vector<int> covered(mask.size(), 0);
    for (const CTextMaskLayerSeen& layer : layers) {
        ASSERT_GE(layer.offset.x, 0);
        ASSERT_GE(layer.offset.y, 0);
        ASSERT_LE(layer.offset.x + layer.width, width);
        ASSERT_LE(layer.offset.y + layer.height, height);
        Vtrl::CRect strokes(INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN);
        for (int32_t y = 0; y < layer.height; ++y) {
            for (int32_t x = 0; x < layer.width; ++x) {
                if (layer.bits[static_cast<size_t>(y) * layer.width + x] != 0) {
                    const int32_t px = x + layer.offset.x, py = y + layer.offset.y;
                    ++covered[static_cast<size_t>(py) * width + px];
                    strokes = {std::min(strokes.left, px), std::min(strokes.top, py), std::max(strokes.right, px + 1),
                               std::max(strokes.bottom, py + 1)};
                }
            }
        }
        ASSERT_LE(strokes.left, strokes.right) << "an empty layer";
        EXPECT_EQ(
            Vtrl::CRect(layer.offset.x, layer.offset.y, layer.offset.x + layer.width, layer.offset.y + layer.height),
            Vtrl::CRect(std::max(strokes.left - 1, 0), std::max(strokes.top - 1, 0), std::min(strokes.right + 1, width),
                        std::min(strokes.bottom + 1, height)));
    }
    for (size_t i = 0; i < mask.size(); ++i) {
        ASSERT_EQ(covered[i], mask[i]) << "pixel " << i % width << ", " << i / width;
    }
}

TEST(TextMaskSplitter, LayersPartitionRandomMasksOnEveryPageType)
{
    LoadTextMaskTransformers();
    const struct {
        TImageColorType type;
        int32_t width, height;
        double blackShare;
        int32_t maxLayers;
    } cases[] = {
        {ICT_RGB, 97, 61, 0.3, 3},     {ICT_RGB, 200, 150, 0.05, 50}, {ICT_RGB, 64, 300, 0.01, 1},
        {ICT_RGB, 150, 120, 0.002, 8}, {ICT_Gray, 120, 90, 0.1, 10},  {ICT_RLE, 130, 70, 0.02, 6},
    };
    uint32_t seed = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.width << "x" << c.height << " " << c.blackShare);
        ++seed;
        const std::vector<uint8_t> mask = RandomPixels(ICT_RLE, c.width, c.height, seed, c.blackShare);
        const TImage page(Dense(c.type, c.width, c.height, RandomPixels(c.type, c.width, c.height, seed + 100)).Get());
        const std::vector<CTextMaskLayerSeen> layers =
            SplitTextMaskLayers(page, TImage(Dense(ICT_RLE, c.width, c.height, mask).Get()), c.maxLayers);
        ASSERT_FALSE(layers.empty());
        ExpectTextMaskPartition(layers, mask, c.width, c.height);
        // The clustering gives at most max(maximum, 20) clusters; cuts add layers only below the maximum.
        EXPECT_LE(layers.size(), static_cast<size_t>(std::max(c.maxLayers, 20)));
    }
}

// Blocks far apart in distinct colours on cream paper, each a layer of its colour: with a maximum of
// 1 the clustering still gets 20 clusters to fill.
TEST(TextMaskSplitter, ColourBlocksBecomeLayersOfTheirColours)
{
    LoadTextMaskTransformers();
    const int32_t w = 400, h = 300;
    const std::vector<std::pair<Vtrl::CRect, CRGBColor>> blocks{
        {{10, 10, 60, 40}, {20, 20, 200}},    // red
        {{200, 10, 260, 40}, {200, 30, 20}},  // blue
        {{10, 150, 60, 190}, {30, 160, 30}},  // green
        {{200, 150, 260, 190}, {10, 10, 10}}, // black
        {{320, 250, 390, 290}, {0, 140, 220}} // orange
    };
    std::vector<Vtrl::CRect> rects;
    for (const auto& block : blocks) {
        rects.push_back(block.first);
    }
    const std::vector<uint8_t> mask = TextMaskBlocks(w, h, rects);
    const TImage page(Dense(ICT_RGB, w, h, TextMaskPaint(w, h, {200, 235, 245}, blocks)).Get());
    const TImage maskImage(Dense(ICT_RLE, w, h, mask).Get());
    for (const int32_t maxLayers : {1, 5, 30}) {
        SCOPED_TRACE(maxLayers);
        const std::vector<CTextMaskLayerSeen> layers = SplitTextMaskLayers(page, maskImage, maxLayers);
        ASSERT_EQ(layers.size(), blocks.size());
        ExpectTextMaskPartition(layers, mask, w, h);
        // The clusters come in the order of their first area, top to bottom and left to right.
        for (const size_t k : {0, 1, 2, 3, 4}) {
            EXPECT_EQ(layers[k].color, blocks[k].second) << k;
            EXPECT_EQ(layers[k].offset, Vtrl::CPoint(blocks[k].first.left - 1, blocks[k].first.top - 1)) << k;
        }
    }
    // Two close colours side by side (25 apart) form one group and one layer of their mean.
    const std::vector<std::pair<Vtrl::CRect, CRGBColor>> pair{{{10, 10, 40, 40}, {100, 0, 0}},
                                                              {{60, 10, 90, 40}, {125, 0, 0}}};
    const std::vector<CTextMaskLayerSeen> merged = SplitTextMaskLayers(
        TImage(Dense(ICT_RGB, 100, 50, TextMaskPaint(100, 50, {255, 255, 255}, pair)).Get()),
        TImage(Dense(ICT_RLE, 100, 50, TextMaskBlocks(100, 50, {pair[0].first, pair[1].first})).Get()), 3);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].color, (CRGBColor{112, 0, 0}));
}

// One colour in two 100 x 100 blocks: 200 empty rows between them free 20000 pixels and make two
// layers, 90 rows 9000 and one; with a maximum of 1 (not above the one cluster) nothing is cut.
TEST(TextMaskSplitter, FarApartTextOfOneColourIsCutIntoLayers)
{
    LoadTextMaskTransformers();
    const CRGBColor ink{150, 40, 20};
    const struct {
        int32_t gap;
        int32_t maxLayers;
        size_t layers;
    } cases[] = {{200, 3, 2}, {90, 3, 1}, {200, 1, 1}, {200, 2, 2}, {31, 3, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.gap << " rows, maximum " << c.maxLayers);
        const int32_t w = 120, h = 220 + c.gap;
        const Vtrl::CRect top(10, 10, 110, 110), bottom(10, 110 + c.gap, 110, 210 + c.gap);
        const std::vector<uint8_t> mask = TextMaskBlocks(w, h, {top, bottom});
        const TImage page(
            Dense(ICT_RGB, w, h, TextMaskPaint(w, h, {255, 255, 255}, {{top, ink}, {bottom, ink}})).Get());
        const std::vector<CTextMaskLayerSeen> layers =
            SplitTextMaskLayers(page, TImage(Dense(ICT_RLE, w, h, mask).Get()), c.maxLayers);
        ASSERT_EQ(layers.size(), c.layers);
        ExpectTextMaskPartition(layers, mask, w, h);
        for (const CTextMaskLayerSeen& layer : layers) {
            EXPECT_EQ(layer.color, ink);
        }
        if (c.layers == 2) {
            EXPECT_EQ(layers[0].offset, Vtrl::CPoint(9, 9));
            EXPECT_EQ(layers[1].offset, Vtrl::CPoint(9, 109 + c.gap));
            EXPECT_EQ(layers[1].height, 102);
        }
    }
}

TEST(TextMaskSplitter, Edges)
{
    LoadTextMaskTransformers();
    const int32_t w = 50, h = 40;
    const TImage rgb(RandomImage(ICT_RGB, w, h, 3).Get());
    Vtrl::CObjectArray<Vtrl::IObject> masks;
    const Vtrl::CPtr<Vtrl::IObject> earlier(Vtrl::CreateObject<Vtrl::IObject>(u"Image.Region"));
    masks.Add(earlier);

    // No black pixel: nothing appended.
    Image::CTextMaskSplitter::Split(rgb, TImage(Dense(ICT_RLE, w, h, std::vector<uint8_t>(size_t(w) * h, 0)).Get()), 5,
                                    masks);
    ASSERT_EQ(masks.GetSize(), 1);
    EXPECT_EQ(masks[0].Get(), earlier.Get());

    // A block at the top-left corner and one at the bottom-right: their layers are not grown past
    // the page; appended after what is there.
    const std::vector<uint8_t> corners = TextMaskBlocks(w, h, {{0, 0, 8, 6}, {44, 33, 50, 40}});
    Image::CTextMaskSplitter::Split(rgb, TImage(Dense(ICT_RLE, w, h, corners).Get()), 5, masks);
    ASSERT_GE(masks.GetSize(), 2);
    EXPECT_EQ(masks[0].Get(), earlier.Get());
    const auto* first = dynamic_cast<Image::IColorTextMask*>(masks[1].Get());
    ASSERT_TRUE(first != nullptr);
    EXPECT_EQ(first->GetOffset(), Vtrl::CPoint(0, 0));
    const std::vector<CTextMaskLayerSeen> layers =
        SplitTextMaskLayers(rgb, TImage(Dense(ICT_RLE, w, h, corners).Get()), 5);
    ExpectTextMaskPartition(layers, corners, w, h);

    // A black-and-white page: one cluster coloured like the first area, cut spatially only.
    std::vector<uint8_t> paper(size_t(w) * h, 0);
    std::fill_n(paper.begin(), w * 3, uint8_t{1}); // the first three rows black
    const std::vector<uint8_t> text = TextMaskBlocks(w, h, {{0, 0, 10, 6}, {20, 20, 30, 40}, {40, 0, 50, 10}});
    for (const int32_t maxLayers : {1, 10}) {
        const std::vector<CTextMaskLayerSeen> bw = SplitTextMaskLayers(
            TImage(Dense(ICT_RLE, w, h, paper).Get()), TImage(Dense(ICT_RLE, w, h, text).Get()), maxLayers);
        ASSERT_FALSE(bw.empty());
        ExpectTextMaskPartition(bw, text, w, h);
        for (const CTextMaskLayerSeen& layer : bw) {
            // Area 0 covers 30 black and 30 white pixels: (30 x 255 + 30) / 60 = 128.
            EXPECT_EQ(layer.color, (CRGBColor{128, 128, 128}));
        }
    }

    // Refused: a mask of another size (either way), a gray mask, no page.
    const struct {
        const char* name;
        TImage page, mask;
    } refused[] = {
        {"larger mask", rgb, TImage(RandomImage(ICT_RLE, w + 1, h, 4).Get())},
        {"taller mask", rgb, TImage(RandomImage(ICT_RLE, w, h + 1, 4).Get())},
        {"smaller mask", rgb, TImage(RandomImage(ICT_RLE, w, h - 1, 4).Get())},
        {"gray mask", rgb, TImage(RandomImage(ICT_Gray, w, h, 4).Get())},
        {"no page", nullptr, TImage(RandomImage(ICT_RLE, w, h, 4).Get())},
        {"no mask", rgb, nullptr},
    };
    for (const auto& r : refused) {
        Vtrl::CObjectArray<Vtrl::IObject> none;
        EXPECT_TRUE(RaisesInternalError([&] { Image::CTextMaskSplitter::Split(r.page, r.mask, 5, none); })) << r.name;
        EXPECT_EQ(none.GetSize(), 0) << r.name;
    }
}

} // namespace
