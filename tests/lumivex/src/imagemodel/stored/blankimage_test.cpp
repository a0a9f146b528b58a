// Blank images: one constant line for every line number, for gray, colour and black-and-white.
#include "imagemodel/stored/blankimage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "Image/rlestroke.h"
#include "Vtrl/errors.h"
#include "imageinfotesting.h"
#include "rle/rlelines.h"

namespace {

using Image::CGrayColor;
using Image::CRGBColor;
using Image::CRleStroke;
using ImageInfoTesting::RaisesInternalErrorIn;

// Builds blank images in gray, colour and run-length form and checks what their readers hand out:
// the same line pointer for every valid line number, with the expected contents. Three small
// factories return the images through the common interface, and each test makes readers from them
// and locks lines. Bad widths, line numbers outside the height and requests for a writer must
// raise an internal error, checked against the unit name below. Later tests cover when the line is
// created and what each of the two constructors puts into the image information.
constexpr char BlankUnit[] = "blankimage.cpp";

Vtrl::CPtr<Image::IImage> Gray(int32_t width, int32_t height, CGrayColor value)
{
    return Vtrl::CPtr<Image::IImage>(new Image::CBlankGrayImage(width, height, 300, value));
}

Vtrl::CPtr<Image::IImage> Color(int32_t width, int32_t height, CRGBColor color)
{
    return Vtrl::CPtr<Image::IImage>(new Image::CBlankRGBImage(width, height, 300, color));
}

Vtrl::CPtr<Image::IImage> Rle(int32_t width, int32_t height, bool white)
{
    return Vtrl::CPtr<Image::IImage>(new Image::CBlankRLEImage(width, height, 300, white));
}

TEST(BlankImage, GrayLinesAreTheOneLineOfTheValue)
{
    // The two ends of the 8-bit range and one value between them.
    for (const CGrayColor value : {CGrayColor{0}, CGrayColor{200}, CGrayColor{255}}) {
        const Vtrl::CPtr<Image::IImage> image = Gray(5, 9, value);
        EXPECT_EQ(image->GetColorType(), Image::ICT_Gray);
        const Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
        const CGrayColor* line0 = reader->LockLine(0);
        for (int32_t y = 0; y < 9; ++y) {
            const CGrayColor* line = reader->LockLine(y);
            // Comparing addresses, not just contents, proves that a single line serves all rows.
            // Row 0 has been unlocked by the time later rows are compared, so unlocking must not
            // move the line either.
            EXPECT_EQ(line, line0);
            EXPECT_EQ(std::vector<CGrayColor>(line, line + 5), std::vector<CGrayColor>(5, value));
            reader->UnlockLine(y);
        }
        // Another reader is another object over the same line.
        const Vtrl::CPtr<Image::IGrayImageReader> other = Image::CreateGrayImageReader(image);
        EXPECT_NE(other.Get(), reader.Get());
        // Row 8 is the last of 9, so a second reader gives the same address even at the far end.
        EXPECT_EQ(other->LockLine(8), line0);
    }
}

TEST(BlankImage, ColorLinesAreTheOneLineOfTheColour)
{
    const CRGBColor color{1, 2, 3};
    const Vtrl::CPtr<Image::IImage> image = Color(4, 3, color);
    EXPECT_EQ(image->GetColorType(), Image::ICT_RGB);
    const Vtrl::CPtr<Image::IRGBImageReader> reader = Image::CreateRGBImageReader(image);
    const CRGBColor* line0 = reader->LockLine(0);
    // Four pixels of three bytes make 12 bytes. Comparing raw bytes also pins the order of the
    // channels in memory and the absence of padding between pixels.
    const uint8_t expected[] = {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3};
    for (int32_t y = 0; y < 3; ++y) {
        const CRGBColor* line = reader->LockLine(y);
        EXPECT_EQ(line, line0);
        const auto* bytes = reinterpret_cast<const uint8_t*>(line);
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 12),
                  std::vector<uint8_t>(std::begin(expected), std::end(expected)));
    }
    EXPECT_EQ(Image::CreateRGBImageReader(image)->LockLine(2), line0);
}

// The word of the stroke [0, width) is width x 65536; every blank line is a valid line.
TEST(BlankImage, RunLengthLinesOfBlackAndWhite)
{
    struct CCase {
        int32_t width;
        bool white;
        std::vector<uint32_t> words;
    };
    // A white line has no stroke at any width, so it is the terminator alone. A black line of
    // width 7 is one stroke, 7 x 65536 = 0x00070000, then the terminator. Widths 1 and RleMaxWidth
    // are the limits; the cast keeps the shift of the latter unsigned.
    const CCase cases[] = {
        {7, false, {0x00070000u, RleTerminatorWord}},
        {7, true, {RleTerminatorWord}},
        {1, false, {0x00010000u, RleTerminatorWord}},
        {RleMaxWidth, false, {uint32_t(RleMaxWidth) << 16, RleTerminatorWord}},
        {RleMaxWidth, true, {RleTerminatorWord}},
    };
    for (const CCase& c : cases) {
        const Vtrl::CPtr<Image::IImage> image = Rle(c.width, 4, c.white);
        EXPECT_EQ(image->GetColorType(), Image::ICT_RLE);
        const Vtrl::CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(image);
        const CRleStroke* line0 = reader->LockLine(0);
        for (int32_t y = 0; y < 4; ++y) {
            const CRleStroke* line = reader->LockLine(y);
            EXPECT_EQ(line, line0);
            std::vector<uint32_t> words;
            // A locked line comes without a length, so the expected words decide how many are
            // read. The terminator is among them, which makes the comparison check where the line
            // ends as well.
            for (size_t i = 0; i < c.words.size(); ++i) {
                words.push_back(RleWord(line[i]));
            }
            EXPECT_EQ(words, c.words) << c.width << (c.white ? " white" : " black");
            EXPECT_TRUE(CheckRleLines(line, c.width, 1));
        }
        EXPECT_EQ(Image::CreateRLEImageReader(image)->LockLine(3), line0);
    }
}

// A black stroke ends in a 16-bit half, so a black-and-white blank image is at most RleMaxWidth
// wide; beyond, the end would wrap into an invalid line.
TEST(BlankImage, RunLengthWidthIsARunLengthWidth)
{
    // White is tried too: its line holds no stroke end that could wrap, yet the same width limit
    // applies.
    for (const bool white : {false, true}) {
        EXPECT_TRUE(RaisesInternalErrorIn(BlankUnit, [&] { Rle(RleMaxWidth + 1, 1, white); }));
        // 65536 is the width whose end wraps to exactly 0 in 16 bits.
        EXPECT_TRUE(RaisesInternalErrorIn(BlankUnit, [&] { Rle(65536, 1, white); }));
        EXPECT_TRUE(RaisesInternalErrorIn(BlankUnit, [&] { Rle(0, 1, white); }));
        EXPECT_TRUE(RaisesInternalErrorIn(BlankUnit, [&] { Rle(-7, 1, white); }));
    }
}

TEST(BlankImage, GrayAndColourNeedAWidth)
{
    // Building the image is enough to raise the error; no reader is made. The height of 5 is
    // valid, so the width is the only cause.
    EXPECT_TRUE(RaisesInternalErrorIn(BlankUnit, [] { Gray(0, 5, 1); }));
    EXPECT_TRUE(RaisesInternalErrorIn(BlankUnit, [] { Gray(-1, 5, 1); }));
    EXPECT_TRUE(RaisesInternalErrorIn(BlankUnit, [] { Color(0, 5, CRGBColor{}); }));
    EXPECT_TRUE(RaisesInternalErrorIn(BlankUnit, [] { Color(INT32_MIN, 5, CRGBColor{}); }));
}

// Wraps the three typed readers in one signature, so that a test can run the same row numbers
// through each kind. The lambdas capture the reader pointers by value, because the locals end with
// this function while the callers lock lines later.
std::vector<std::function<void(int32_t)>> LockersOf(const Vtrl::CPtr<Image::IImage>& gray,
                                                    const Vtrl::CPtr<Image::IImage>& color,
                                                    const Vtrl::CPtr<Image::IImage>& rle)
{
    const Vtrl::CPtr<Image::IGrayImageReader> grayReader = Image::CreateGrayImageReader(gray);
    const Vtrl::CPtr<Image::IRGBImageReader> colorReader = Image::CreateRGBImageReader(color);
    const Vtrl::CPtr<Image::IRLEImageReader> rleReader = Image::CreateRLEImageReader(rle);
    return {
        [grayReader](int32_t y) { grayReader->LockLine(y); },
        [colorReader](int32_t y) { colorReader->LockLine(y); },
        [rleReader](int32_t y) { rleReader->LockLine(y); },
    };
}

TEST(BlankImage, LinesOutsideAreRefused)
{
    for (const auto& lock : LockersOf(Gray(5, 6, 9), Color(5, 6, CRGBColor{}), Rle(5, 6, false))) {
        // With 6 rows, 6 is the first number past the end and -1 the last before the start; the
        // extremes catch a range check that overflows.
        for (const int32_t y : {-1, 6, 7, INT32_MIN, INT32_MAX}) {
            EXPECT_TRUE(RaisesInternalErrorIn(BlankUnit, [&] { lock(y); })) << y;
        }
        EXPECT_NO_THROW(lock(5));
    }
}

// Any height: a page of any length costs one line. A height of 0 has no line to lock.
TEST(BlankImage, AnyHeight)
{
    for (const auto& lock :
         LockersOf(Gray(3, INT32_MAX, 9), Color(3, INT32_MAX, CRGBColor{}), Rle(3, INT32_MAX, true))) {
        // The last row of the tallest image is INT32_MAX - 1; the height itself is already
        // outside.
        EXPECT_NO_THROW(lock(INT32_MAX - 1));
        EXPECT_TRUE(RaisesInternalErrorIn(BlankUnit, [&] { lock(INT32_MAX); }));
    }
    // Making these images and their readers must succeed, even with the height of -4, unlike a
    // width below 1. Only locking fails.
    for (const auto& lock : LockersOf(Gray(3, 0, 9), Color(3, 0, CRGBColor{}), Rle(3, -4, true))) {
        EXPECT_TRUE(RaisesInternalErrorIn(BlankUnit, [&] { lock(0); }));
    }
}

TEST(BlankImage, ReadOnlyUnmarkedAndUnlockingDoesNothing)
{
    const Vtrl::CPtr<Image::IImage> images[] = {Gray(5, 6, 9), Color(5, 6, CRGBColor{}), Rle(5, 6, false)};
    for (const Vtrl::CPtr<Image::IImage>& image : images) {
        EXPECT_TRUE(RaisesInternalErrorIn(BlankUnit, [&] { image->CreateWriter(); }));
        EXPECT_FALSE(image->IsWriterMarked());
        const Vtrl::CPtr<Image::IImageReader> reader = image->CreateReader();
        // No line was locked before, and -1 and 100 lie outside the 6 rows: unlocking checks
        // neither, while locking refuses such numbers.
        EXPECT_NO_THROW(reader->UnlockLine(0));
        EXPECT_NO_THROW(reader->UnlockLine(-1));
        EXPECT_NO_THROW(reader->UnlockLine(100));
    }
}

TEST(BlankImage, LineIsMadeAtTheFirstReader)
{
    // Held by its concrete type so that GetLine can be called on it.
    const Vtrl::CPtr<Image::CBlankGrayImage> gray(new Image::CBlankGrayImage(6, 2, 300, 77));
    EXPECT_EQ(gray->GetLine(), nullptr);
    const Vtrl::CPtr<Image::IImageReader> reader = gray->CreateReader();
    // An assertion, not an expectation, since the next check reads through the pointer. Index 5
    // there is the last pixel of the 6.
    ASSERT_NE(gray->GetLine(), nullptr);
    EXPECT_EQ(gray->GetLine()[5], 77);

    const Vtrl::CPtr<Image::CBlankRGBImage> color(new Image::CBlankRGBImage(6, 2, 300, CRGBColor{4, 5, 6}));
    EXPECT_EQ(color->GetLine(), nullptr);
    const Vtrl::CPtr<Image::IImageReader> colorReader = color->CreateReader();
    ASSERT_NE(color->GetLine(), nullptr);
    EXPECT_EQ(color->GetLine()[5], (CRGBColor{4, 5, 6}));
}

TEST(BlankImage, InformationOfTheTwoConstructors)
{
    // This constructor takes one resolution, 200 here, which must show up both horizontally and
    // vertically.
    const Vtrl::CPtr<Image::IImage> sized(new Image::CBlankRGBImage(40, 30, 200, CRGBColor{}));
    const Vtrl::CPtr<Image::IImageInfo> sizedInfo = sized->GetImageInfo();
    EXPECT_EQ(sizedInfo->GetWidth(), 40);
    EXPECT_EQ(sizedInfo->GetHeight(), 30);
    EXPECT_EQ(sizedInfo->GetHorizontalResolution(), 200);
    EXPECT_EQ(sizedInfo->GetVerticalResolution(), 200);
    EXPECT_TRUE(sizedInfo->GetMetadata().IsNull());

    // A copy of the given information: metadata shared, properties copied.
    const Vtrl::CPtr<Image::CImageInfo> given = ImageInfoTesting::FullInfo(30, 20, 240);
    // Points to the same object as the pointer above, typed for the constructors; the comparisons
    // below use both.
    const Vtrl::CPtr<Image::IImageInfo> givenInfo(given.Get());
    const Vtrl::CPtr<Image::IImage> images[] = {
        Vtrl::CPtr<Image::IImage>(new Image::CBlankGrayImage(givenInfo, 3)),
        Vtrl::CPtr<Image::IImage>(new Image::CBlankRGBImage(givenInfo, CRGBColor{})),
        Vtrl::CPtr<Image::IImage>(new Image::CBlankRLEImage(givenInfo, false)),
    };
    for (const Vtrl::CPtr<Image::IImage>& image : images) {
        const Vtrl::CPtr<Image::IImageInfo> info = image->GetImageInfo();
        EXPECT_NE(info.Get(), givenInfo.Get());
        EXPECT_EQ(info->GetWidth(), 30);
        EXPECT_EQ(info->GetHeight(), 20);
        EXPECT_EQ(info->GetHorizontalResolution(), 240);
        EXPECT_EQ(info->GetMetadata().Get(), given->GetMetadata().Get());
        ASSERT_FALSE(info->GetPropertySet().IsNull());
        // A different set object holding the same value, 7 under "p", shows a copy of the
        // properties, whereas the metadata pointer above must be identical.
        EXPECT_NE(info->GetPropertySet().Get(), given->GetPropertySet().Get());
        EXPECT_EQ(ImageInfoTesting::ValueOf(*info->GetPropertySet(), u"p"), 7);
    }
    // The black line of the copied width.
    const Vtrl::CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(images[2]);
    // Width 30 gives a black stroke of 30 x 65536 = 0x001E0000. Row 19 is the last of the copied
    // height of 20, so row 20 is refused.
    EXPECT_EQ(RleWord(reader->LockLine(19)[0]), 30u << 16);
    EXPECT_TRUE(RaisesInternalErrorIn(BlankUnit, [&] { reader->LockLine(20); }));
    // Null information must raise an internal error; only the exception type is checked here, not
    // the unit it comes from.
    EXPECT_THROW(Image::CBlankGrayImage(Vtrl::CPtr<Image::IImageInfo>(), 0), Vtrl::CInternalError);
}

} // namespace
