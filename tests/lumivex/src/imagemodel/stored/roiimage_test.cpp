// Region-of-interest images: window offsets against the dense source, the construction checks, the shared reader.
#include "imagemodel/stored/roiimage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Vtrl/errors.h"
#include "imageinfotesting.h"
#include "imagemodel/stored/blankimage.h"
#include "imagemodel/stored/memorygrayimage.h"

namespace {

using Image::CGrayColor;
using Image::CRGBColor;
using ImageInfoTesting::RaisesInternalErrorIn;

// Passing a unit name to RaisesInternalErrorIn tells apart who objected: tests of the window's own
// checks expect this one, while those where the source must object expect "memorygrayimage.cpp".
constexpr char RoiUnit[] = "roiimage.cpp";

// A dense colour image of the test: pixels in a vector, a reader that counts its locks and
// records the lines it is asked for, a configurable writer mark.
class CDenseColorImage : public Image::IImage {
public:
    // Locks are logged in the image rather than in the reader, so a test can inspect them through
    // its image pointer although the window owns the reader.
    class CReader : public Image::IRGBImageReader {
    public:
        explicit CReader(CDenseColorImage* image) : m_image(image) {}
        const CRGBColor* LockLine(int32_t y) override
        {
            // The check comes before the logging, so a refused line leaves requestedLines and
            // holds as they were.
            Vtrl::CheckInternal(y >= 0 && y < m_image->m_height);
            m_image->requestedLines.push_back(y);
            ++m_image->holds;
            return m_image->pixels.data() + static_cast<size_t>(y) * m_image->m_width;
        }
        void UnlockLine(int32_t y) override
        {
            // Whatever line arrives is logged without a range check, so an empty unlockedLines
            // means that no unlock got through the window at all.
            m_image->unlockedLines.push_back(y);
            --m_image->holds;
        }

    private:
        Vtrl::CPtr<CDenseColorImage> m_image;
    };

    CDenseColorImage(Vtrl::CPtr<Image::IImageInfo> info) : m_info(std::move(info))
    {
        // The size is read through m_info because info has already been moved from.
        m_width = m_info->GetWidth();
        m_height = m_info->GetHeight();
        pixels.resize(static_cast<size_t>(m_width) * m_height);
        // The fixed seed gives the same pixels on every run. Each draw fills one pixel from its
        // low three bytes: bits 0x00332211 gives 0x11, 0x22, 0x33.
        std::mt19937 random(7);
        for (CRGBColor& pixel : pixels) {
            const uint32_t bits = static_cast<uint32_t>(random());
            pixel = CRGBColor{static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                              static_cast<uint8_t>(bits >> 16)};
        }
    }
    Vtrl::CPtr<Image::IImageInfo> GetImageInfo() const override { return m_info; }
    Image::TImageColorType GetColorType() const override { return Image::ICT_RGB; }
    Vtrl::CPtr<Image::IImageReader> CreateReader() override
    {
        ++readersMade;
        return Vtrl::CPtr<Image::IImageReader>(new CReader(this));
    }
    Vtrl::CPtr<Image::IImageWriter> CreateWriter() override { Vtrl::InternalError(); }
    bool IsWriterMarked() const override { return marked; }

    // Neither coordinate is checked: with a width of 200, At(200, 0) would read pixel (0, 1).
    CRGBColor At(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * m_width + x]; }

    std::vector<CRGBColor> pixels;
    std::vector<int32_t> requestedLines;
    std::vector<int32_t> unlockedLines;
    // Locks minus unlocks over all lines together. Zero means the totals balance, not that the
    // same lines were released; the two line logs show that.
    int holds = 0;
    int readersMade = 0;
    bool marked = false;

private:
    Vtrl::CPtr<Image::IImageInfo> m_info;
    int32_t m_width;
    int32_t m_height;
};

Vtrl::CPtr<Image::IImageInfo> RoiInfo(int32_t width, int32_t height, int32_t dpi = 300)
{
    return Vtrl::CPtr<Image::IImageInfo>(new Image::CImageInfo(width, height, dpi, dpi));
}

// A 200 x 100 memory gray image whose pixel (x, y) is GrayAt(x, y).
CGrayColor GrayAt(int32_t x, int32_t y)
{
    // Both factors are odd, so the low eight bits do not repeat within 256 consecutive pixels of a
    // row or column, and a window shifted along one axis cannot match by chance. For example,
    // GrayAt(10, 20) is 310 ^ 340 = 98, while GrayAt(11, 20) is 341 ^ 340 = 1.
    return static_cast<CGrayColor>((x * 31) ^ (y * 17));
}

// Every line is written and unlocked here, and the writer is a local that is released on return,
// so callers can open readers on the image straight away.
Vtrl::CPtr<Image::IImage> NewGraySource(int32_t width = 200, int32_t height = 100)
{
    const Vtrl::CPtr<Image::CMemoryGrayImage> image(new Image::CMemoryGrayImage(RoiInfo(width, height), 16));
    const Vtrl::CPtr<Image::IGrayImageWriter> writer =
        Image::CreateGrayImageWriter(Vtrl::CPtr<Image::IImage>(image.Get()));
    for (int32_t y = 0; y < height; ++y) {
        CGrayColor* line = writer->LockLine(y);
        for (int32_t x = 0; x < width; ++x) {
            line[x] = GrayAt(x, y);
        }
        writer->UnlockLine(y);
    }
    return Vtrl::CPtr<Image::IImage>(image.Get());
}

// The rectangle is half-open: {10, 20, 110, 70} is 100 x 50 pixels, from source pixel (10, 20) to
// (109, 69). Errors from the constructor pass through, which the construction checks rely on.
Vtrl::CPtr<Image::IImage> Window(const Vtrl::CPtr<Image::IImage>& source, const Vtrl::CRect& rect)
{
    return Vtrl::CPtr<Image::IImage>(new Image::CRoiImage(source, rect));
}

// Covers an inner window, the whole image, the last pixel alone, and strips one pixel wide or
// high, some touching the borders. The rectangles reach up to 200 and 100, so tests using the list
// need a source of exactly that size or larger.
const Vtrl::CRect WindowsOf200By100[] = {
    {10, 20, 110, 70}, {0, 0, 200, 100}, {199, 99, 200, 100}, {0, 50, 1, 100}, {37, 0, 200, 1}, {5, 3, 6, 97},
};

TEST(RoiImage, GrayWindowShowsTheSourceRectangle)
{
    const Vtrl::CPtr<Image::IImage> source = NewGraySource();
    for (const Vtrl::CRect& rect : WindowsOf200By100) {
        const Vtrl::CPtr<Image::IImage> window = Window(source, rect);
        EXPECT_EQ(window->GetColorType(), Image::ICT_Gray);
        EXPECT_EQ(window->GetImageInfo()->GetWidth(), rect.Width());
        EXPECT_EQ(window->GetImageInfo()->GetHeight(), rect.Height());
        const Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(window);
        for (int32_t y = 0; y < rect.Height(); ++y) {
            const CGrayColor* line = reader->LockLine(y);
            for (int32_t x = 0; x < rect.Width(); ++x) {
                // The assertion ends the test at the first wrong pixel, since a wrong offset would
                // otherwise report thousands.
                ASSERT_EQ(line[x], GrayAt(x + rect.left, y + rect.top)) << x << ", " << y;
            }
            reader->UnlockLine(y);
        }
    }
}

TEST(RoiImage, GrayLinePointerIsTheSourcePointerPlusLeft)
{
    const Vtrl::CPtr<Image::IImage> source = NewGraySource();
    // Kept after its line is unlocked and its reader is gone, so it is only compared, not read
    // through. The source stays alive for the whole test.
    const CGrayColor* sourceLine20 = nullptr;
    {
        const Vtrl::CPtr<Image::IGrayImageReader> sourceReader = Image::CreateGrayImageReader(source);
        sourceLine20 = sourceReader->LockLine(20);
        sourceReader->UnlockLine(20);
    }
    const Vtrl::CPtr<Image::IImage> window = Window(source, {10, 20, 110, 70});
    const Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(window);
    EXPECT_EQ(reader->LockLine(0), sourceLine20 + 10);
    reader->UnlockLine(0);
}

TEST(RoiImage, ColorWindowAdvancesByThreeBytesAPixel)
{
    const Vtrl::CPtr<CDenseColorImage> dense(new CDenseColorImage(RoiInfo(200, 100)));
    const Vtrl::CPtr<Image::IImage> source(dense.Get());
    for (const Vtrl::CRect& rect : WindowsOf200By100) {
        const Vtrl::CPtr<Image::IImage> window = Window(source, rect);
        EXPECT_EQ(window->GetColorType(), Image::ICT_RGB);
        const Vtrl::CPtr<Image::IRGBImageReader> reader = Image::CreateRGBImageReader(window);
        for (int32_t y = 0; y < rect.Height(); ++y) {
            const CRGBColor* line = reader->LockLine(y);
            // The row offset is counted in pixels but the left offset in bytes, which pins the
            // pixel size to three bytes without padding. For {10, 20, 110, 70} and y = 0, that is
            // 4000 pixels plus 30 bytes.
            EXPECT_EQ(reinterpret_cast<const uint8_t*>(line),
                      reinterpret_cast<const uint8_t*>(dense->pixels.data() + (y + rect.top) * 200) + 3 * rect.left);
            for (int32_t x = 0; x < rect.Width(); ++x) {
                ASSERT_EQ(line[x], dense->At(x + rect.left, y + rect.top)) << x << ", " << y;
            }
            reader->UnlockLine(y);
        }
    }
    // Had any window kept an unlock to itself, a hold would remain here.
    EXPECT_EQ(dense->holds, 0);
}

TEST(RoiImage, LocksAndUnlocksReachTheSourceReaderAtTheOffsetLine)
{
    const Vtrl::CPtr<CDenseColorImage> dense(new CDenseColorImage(RoiInfo(200, 100)));
    const Vtrl::CPtr<Image::IImage> window = Window(Vtrl::CPtr<Image::IImage>(dense.Get()), {10, 20, 110, 70});
    // The source reader is made while the window is constructed, before anyone asks the window for
    // one.
    EXPECT_EQ(dense->readersMade, 1);
    const Vtrl::CPtr<Image::IRGBImageReader> reader = Image::CreateRGBImageReader(window);
    reader->LockLine(0);
    reader->LockLine(49);
    reader->LockLine(0);
    reader->UnlockLine(49);
    reader->UnlockLine(0);
    reader->UnlockLine(0);
    EXPECT_EQ(dense->requestedLines, (std::vector<int32_t>{20, 69, 20}));
    EXPECT_EQ(dense->unlockedLines, (std::vector<int32_t>{69, 20, 20}));
    // Every user shares the one reader made with the window.
    EXPECT_EQ(Image::CreateRGBImageReader(window).Get(), reader.Get());
    EXPECT_EQ(dense->readersMade, 1);
}

// Lines outside the window are refused by the window itself, before they could reach the source
// lines around it (line -1 of a window at top 20 would otherwise be source line 19), and before
// y + top could overflow.
TEST(RoiImage, LinesOutsideTheWindowAreRefused)
{
    const Vtrl::CPtr<CDenseColorImage> dense(new CDenseColorImage(RoiInfo(200, 100)));
    const Vtrl::CPtr<Image::IImage> window = Window(Vtrl::CPtr<Image::IImage>(dense.Get()), {10, 20, 110, 70});
    const Vtrl::CPtr<Image::IRGBImageReader> reader = Image::CreateRGBImageReader(window);
    for (const int32_t y : {-1, -20, 50, 80, INT32_MAX, INT32_MIN}) {
        EXPECT_TRUE(RaisesInternalErrorIn(RoiUnit, [&] { reader->LockLine(y); })) << y;
        EXPECT_TRUE(RaisesInternalErrorIn(RoiUnit, [&] { reader->UnlockLine(y); })) << y;
    }
    EXPECT_TRUE(dense->requestedLines.empty());
    EXPECT_TRUE(dense->unlockedLines.empty());
}

// The source's counted locks show through: a window line locked twice and unlocked once is
// still held, and unlocking it a third time is the source reader's error.
TEST(RoiImage, CountedLocksOfTheSourceShowThrough)
{
    // The source pointer is a temporary that ends with this statement, so the locks below also
    // depend on the window keeping its source alive.
    const Vtrl::CPtr<Image::IImage> window = Window(NewGraySource(), {10, 20, 110, 70});
    const Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(window);
    reader->LockLine(0);
    reader->LockLine(0);
    reader->UnlockLine(0);
    reader->UnlockLine(0);
    EXPECT_TRUE(RaisesInternalErrorIn("memorygrayimage.cpp", [&] { reader->UnlockLine(0); }));
}

TEST(RoiImage, ConstructionChecks)
{
    const Vtrl::CPtr<Image::IImage> source = NewGraySource();
    // The first four overstep one side by a single pixel. The true width of {INT32_MIN, 0,
    // INT32_MAX, 1} is 4294967295, which is -1 in 32 bits; that of {10, 0, INT32_MIN, 1} is
    // -2147483658, which wraps to 2147483638. The last is one pixel wide but starts just past the
    // final column.
    const Vtrl::CRect refused[] = {
        {0, 0, 201, 100},
        {0, 0, 200, 101},
        {-1, 0, 10, 10},
        {0, -1, 10, 10},
        {10, 10, 10, 20}, // empty
        {10, 10, 20, 10}, // empty
        {20, 10, 10, 20}, // not normalised
        {INT32_MIN, 0, INT32_MAX, 1},
        {10, 0, INT32_MIN, 1}, // right - left wraps to a positive width in 32 bits
        {0, 10, 1, INT32_MIN},
        {200, 0, 201, 1},
    };
    for (const Vtrl::CRect& rect : refused) {
        EXPECT_TRUE(RaisesInternalErrorIn(RoiUnit, [&] { Window(source, rect); }))
            << rect.left << ", " << rect.top << ", " << rect.right << ", " << rect.bottom;
    }
    // The rectangle is a valid one, so the null source is the only cause for refusal.
    EXPECT_TRUE(RaisesInternalErrorIn(RoiUnit, [] { Window(nullptr, {0, 0, 1, 1}); }));
    // Black-and-white sources are not supported.
    const Vtrl::CPtr<Image::IImage> bw(new Image::CBlankRLEImage(50, 50, 300, true));
    // The rectangle fits the 50 x 50 source, which leaves the colour type as the reason.
    EXPECT_TRUE(RaisesInternalErrorIn(RoiUnit, [&] { Window(bw, {0, 0, 10, 10}); }));
    EXPECT_NO_THROW(Window(source, {0, 0, 200, 100}));
}

TEST(RoiImage, InformationHasTheRectangleSizeAndSharesTheRest)
{
    const Vtrl::CPtr<Image::CImageInfo> sourceInfo = ImageInfoTesting::FullInfo(200, 100, 300);
    // Differs from the horizontal 300, so swapping the two resolutions or using one for both would
    // show.
    sourceInfo->SetVerticalResolution(150);
    const Vtrl::CPtr<CDenseColorImage> dense(new CDenseColorImage(Vtrl::CPtr<Image::IImageInfo>(sourceInfo.Get())));
    const Vtrl::CPtr<Image::IImage> window = Window(Vtrl::CPtr<Image::IImage>(dense.Get()), {10, 20, 110, 70});
    const Vtrl::CPtr<Image::IImageInfo> info = window->GetImageInfo();
    EXPECT_NE(info.Get(), static_cast<Image::IImageInfo*>(sourceInfo.Get()));
    EXPECT_EQ(info->GetWidth(), 100);
    EXPECT_EQ(info->GetHeight(), 50);
    EXPECT_EQ(info->GetHorizontalResolution(), 300);
    EXPECT_EQ(info->GetVerticalResolution(), 150);
    // Comparing addresses requires the window to share these objects with the source; equal copies
    // would fail.
    EXPECT_EQ(info->GetMetadata().Get(), sourceInfo->GetMetadata().Get());
    EXPECT_EQ(info->GetPropertySet().Get(), sourceInfo->GetPropertySet().Get());
    // The source keeps its own size.
    EXPECT_EQ(sourceInfo->GetWidth(), 200);
    EXPECT_EQ(sourceInfo->GetHeight(), 100);
}

TEST(RoiImage, ReadOnlyAndTheSourcesWriterMark)
{
    const Vtrl::CPtr<CDenseColorImage> dense(new CDenseColorImage(RoiInfo(20, 10)));
    const Vtrl::CPtr<Image::IImage> window = Window(Vtrl::CPtr<Image::IImage>(dense.Get()), {0, 0, 5, 5});
    // The dense image refuses writers too, so the unit name is what shows that the window refuses
    // by itself.
    EXPECT_TRUE(RaisesInternalErrorIn(RoiUnit, [&] { window->CreateWriter(); }));
    EXPECT_FALSE(window->IsWriterMarked());
    // Changed after the window was built and already asked once, so a mark cached by the window
    // would fail the next check.
    dense->marked = true;
    EXPECT_TRUE(window->IsWriterMarked());
}

// The window's reader is a reader of the source for as long as the window lives, so a memory
// image cannot be written meanwhile.
TEST(RoiImage, SourceSeesOneReaderWhileTheWindowLives)
{
    const Vtrl::CPtr<Image::IImage> source = NewGraySource(20, 10);
    {
        const Vtrl::CPtr<Image::IImage> window = Window(source, {2, 2, 8, 8});
        // No line is locked and no reader requested here; the window's existence alone blocks the
        // writer.
        EXPECT_TRUE(RaisesInternalErrorIn("memorygrayimage.cpp", [&] { source->CreateWriter(); }));
    }
    // Leaving the block released the window and with it the reader, so the source accepts a writer
    // again.
    EXPECT_NO_THROW(source->CreateWriter());
}

} // namespace
