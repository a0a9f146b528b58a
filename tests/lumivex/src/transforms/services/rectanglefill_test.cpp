// Rectangle filling: the clip and inner rectangles, the black-and-white ring rule, the pasted
// piece of gray and colour images, and the background blank.
#include <gtest/gtest.h>

#include "Image/transformfunctions.h"
#include "bwimagetesting.h"
#include "filters/inpainting.h"
#include "servicestesting.h"
#include "transforms/rectanglefill.h"

namespace {

using namespace ServicesTesting;

TEST(FillRectangle, RectanglesThatLeaveNothingToFillGiveTheImageItself)
{
    const Vtrl::CPtr<Image::IImage> gray = AsImage(RandomImage(ICT_Gray, 20, 10, 2));
    const Vtrl::CPtr<Image::IImage> page = AsImage(RandomImage(ICT_RLE, 20, 10, 2));
    struct {
        Vtrl::CRect rect;
        int32_t mode;
    } const cases[] = {
        {{20, 0, 30, 10}, 1}, {{-5, -5, 0, 3}, 0}, {{3, 3, 2, 8}, 1}, {{2, 2, 8, 8}, 1}, {{-3, -3, 3, 3}, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Transforms()->FillRectangle(gray, nullptr, c.rect, c.mode).Get(), gray.Get());
        EXPECT_EQ(Transforms()->FillRectangle(page, nullptr, c.rect, c.mode).Get(), page.Get());
    }
    EXPECT_TRUE(RaisesInternalError([] { Transforms()->FillRectangle(nullptr, nullptr, {0, 0, 5, 5}, 1); }));
}

// Three pixels beyond every side leave no border inside the image: a blank of the background.
TEST(FillRectangle, CoveringTheImageGivesABlankOfItsBackground)
{
    for (const double blackShare : {0.2, 0.8}) {
        const Vtrl::CPtr<CDenseImage> page = Dense(ICT_RLE, 30, 20, RandomPixels(ICT_RLE, 30, 20, 4, blackShare), 240);
        const Vtrl::CPtr<Image::IImage> blank =
            Transforms()->FillRectangle(AsImage(page), nullptr, {-3, -3, 33, 23}, 1);
        EXPECT_EQ(SizeOf(*blank).cx, 30);
        EXPECT_EQ(blank->GetImageInfo()->GetHorizontalResolution(), 240);
        EXPECT_EQ(ReadPixels(blank), std::vector<uint8_t>(600, blackShare > 0.5 ? 1 : 0));
    }
    // A gray page takes the level of its largest histogram cluster: two thirds of it at 40.
    std::vector<uint8_t> twoLevels(600);
    for (size_t i = 0; i < twoLevels.size(); ++i) {
        twoLevels[i] = i % 30 < 20 ? 40 : 200;
    }
    const Vtrl::CPtr<Image::IImage> gray = AsImage(Dense(ICT_Gray, 30, 20, twoLevels));
    const Vtrl::CPtr<Image::IImage> blank = Transforms()->FillRectangle(gray, nullptr, {-4, -3, 40, 23}, 1);
    EXPECT_EQ(blank->GetColorType(), ICT_Gray);
    EXPECT_EQ(ReadPixels(blank), std::vector<uint8_t>(600, 40));
}

// Mode 1 paints the inner rectangle white when at most half of the ring around it is black;
// mode 0 paints the whole clip after the clip itself.
TEST(FillRectangle, BlackAndWhiteFollowsTheRingOrTheClip)
{
    Transforms();
    struct {
        const char* name;
        int32_t mode;
        int ringBlack; // black pixels put in the ring, of 96
        bool insideBlack;
        uint8_t expected;
    } const cases[] = {
        {"ring half black: white", 1, 48, true, 0},
        {"ring one more than half black: black", 1, 49, false, 1},
        {"clip mostly white: white", 0, 0, false, 0},
        {"clip mostly black: black", 0, 100, true, 1},
    };
    // The rectangle (4, 2, 16, 12) inside a 20 x 14 page: inner (7, 5, 13, 9) and a ring of
    // 120 - 24 = 96 pixels, made black in reading order up to the wanted count (a black-and-white
    // probe is white when at most (area + 1) / 2 of it is black: 48 of 96).
    const Vtrl::CRect rect(4, 2, 16, 12), inner(7, 5, 13, 9);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BWTesting::CDensePage page(20, 14);
        int placed = 0;
        for (int y = rect.top; y < rect.bottom; ++y) {
            for (int x = rect.left; x < rect.right; ++x) {
                const bool inInner = inner.Contains({x, y});
                if (inInner) {
                    page.At(x, y) = c.insideBlack ? 1 : 0;
                } else if (placed < c.ringBlack) {
                    page.At(x, y) = 1;
                    ++placed;
                }
            }
        }
        page.At(0, 0) = 1; // outside the rectangle: must stay
        const int ring = (rect.Width() * rect.Height()) - inner.Width() * inner.Height();
        ASSERT_EQ(ring, 96);
        const Vtrl::CPtr<Image::IImage> result =
            Transforms()->FillRectangle(BWTesting::MakeImage(page), nullptr, rect, c.mode);
        BWTesting::CDensePage expected = page;
        const Vtrl::CRect painted = c.mode == 0 ? rect : inner;
        for (int y = painted.top; y < painted.bottom; ++y) {
            for (int x = painted.left; x < painted.right; ++x) {
                expected.At(x, y) = c.expected;
            }
        }
        EXPECT_TRUE(BWTesting::SamePage(BWTesting::ReadPage(result), expected));
    }
}

// Gray and colour: the piece of the clip is inpainted and pasted back; everything outside the
// clip is the source's, byte for byte, and the clip holds what the inpainting gives the piece.
TEST(FillRectangle, GrayAndColourPasteTheInpaintedClip)
{
    Transforms();
    const Vtrl::CRect rect(-2, 4, 10, 30); // clip (0, 4, 10, 25) of a 20 x 25 image
    const Vtrl::CRect clip(0, 4, 10, 25);
    const Vtrl::CRect inner(1, 3, 7, 21); // (1, 7, 7, 27) inside the clip, moved to the piece
    for (const TImageColorType type : {ICT_Gray, ICT_RGB}) {
        for (const int32_t mode : {1, 0}) {
            SCOPED_TRACE(std::to_string(type) + " mode " + std::to_string(mode));
            const Vtrl::CPtr<CDenseImage> source = RandomImage(type, 20, 25, 9);
            // Mostly black with a white window: a mask piece that is not mostly white.
            std::vector<uint8_t> maskPixels(20 * 25, 1);
            for (int y = 8; y < 14; ++y) {
                for (int x = 2; x < 6; ++x) {
                    maskPixels[size_t(y * 20 + x)] = 0;
                }
            }
            const Vtrl::CPtr<Image::IImage> mask = AsImage(Dense(ICT_RLE, 20, 25, maskPixels));
            const Vtrl::CPtr<Image::IImage> piece = Image::CutImageToRect(AsImage(source), clip);
            const Vtrl::CPtr<Image::IImage> filled =
                mode == 1 ? Image::InpaintRectangle(nullptr, piece, inner)
                          : Image::InpaintImage(nullptr, piece, Image::CutImageToRect(mask, clip), true, 0);
            const std::vector<uint8_t> filledPixels = ReadPixels(filled);
            const Vtrl::CPtr<Image::IImage> result = Transforms()->FillRectangle(AsImage(source), mask, rect, mode);
            std::vector<uint8_t> expected = ReadPixels(AsImage(source));
            const int channels = Channels(type);
            for (int y = clip.top; y < clip.bottom; ++y) {
                std::copy_n(filledPixels.begin() + (y - clip.top) * clip.Width() * channels, clip.Width() * channels,
                            expected.begin() + (y * 20 + clip.left) * channels);
            }
            EXPECT_EQ(ReadPixels(result), expected);
            EXPECT_NE(ReadPixels(result), ReadPixels(AsImage(source))) << "the clip was filled";
        }
    }
    const Vtrl::CPtr<Image::IImage> gray = AsImage(RandomImage(ICT_Gray, 20, 25, 9));
    EXPECT_TRUE(RaisesInternalError([&] { Transforms()->FillRectangle(gray, nullptr, {0, 0, 10, 10}, 2); }));
    EXPECT_TRUE(RaisesInternalError([&] { Transforms()->FillRectangle(gray, gray, {0, 0, 10, 10}, 0); }));
}

} // namespace
