// Images from GDI bitmaps and DIB sections from images: sizes, the pixels of every row layout
// against dense pages, bands, round trips and the bitmap readers' batching and refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Image/bitmapconstruction.h"
#include "Image/image.h"
#include "Image/imageerrors.h"
#include "Image/imageservices.h"
#include "Vtrl/errors.h"
#include "bwimagetesting.h"
#include "internalerror.h"
#include "os/gdi.h"
#include "services/bitmapreaders.h"
#include "services/imageservices.h"
#include "tolvar/bitmaptools.h"

namespace {

using Image::ICT_Gray;
using Image::ICT_RGB;
using Image::ICT_RLE;
using Image::IImage;
using Image::TImageColorType;
using Vtrl::CPtr;

// The tests pass these values as they are to CreateBitmapFromImage, so they must match the flag
// bits the service expects. Each is a separate bit, so counting from 0 to 15 goes through all
// their combinations.
constexpr uint32_t F16 = 0x1, FBand = 0x2, FTopDown = 0x4, FBlackFirst = 0x8;

// A dense picture of any colour type: 0/1 (1 black) for black-and-white, darkness for gray,
// blue, green, red for colour.
struct CPicture {
    TImageColorType type = ICT_Gray;
    int width = 0;
    int height = 0;
    // Rows run from the top of the image down with no padding, width x Channels() bytes each.
    // Black-and-white also takes a whole byte per pixel here, unlike the packed bits of a bitmap.
    std::vector<uint8_t> bytes;
    int Channels() const { return type == ICT_RGB ? 3 : 1; }
    const uint8_t* Row(int y) const { return bytes.data() + size_t(y) * size_t(width) * size_t(Channels()); }
};

// The caller's generator advances with each call, so the pictures of a test depend on its seed and
// on the order of the calls. Adding a call in the middle changes the pictures made after it.
CPicture RandomPicture(TImageColorType type, int width, int height, std::mt19937& random)
{
    CPicture p{type, width, height, {}};
    // Black-and-white bytes must be 0 or 1, which arbitrary random bytes would break, so the page
    // generator supplies them.
    if (type == ICT_RLE) {
        p.bytes = BWTesting::RandomPage(random, width, height).pixels;
        return p;
    }
    p.bytes.resize(size_t(width) * size_t(height) * size_t(p.Channels()));
    for (uint8_t& b : p.bytes) {
        b = static_cast<uint8_t>(random());
    }
    return p;
}

// Inverse of ReadPicture: black-and-white goes through a dense page, gray and colour are copied
// line by line through a writer. Each locked line is unlocked before the next is taken.
CPtr<IImage> MakeImage(const CPicture& p, int32_t dpi = 300)
{
    if (p.type == ICT_RLE) {
        BWTesting::CDensePage page(p.width, p.height);
        page.pixels = p.bytes;
        return BWTesting::MakeImage(page, dpi);
    }
    const CPtr<Image::IImageServices> s = BWTesting::Services();
    if (p.type == ICT_Gray) {
        CPtr<IImage> image = s->CreateMappedGrayImage(p.width, p.height, dpi, 1);
        const CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(image);
        for (int y = 0; y < p.height; ++y) {
            std::memcpy(writer->LockLine(y), p.Row(y), size_t(p.width));
            writer->UnlockLine(y);
        }
        return image;
    }
    CPtr<IImage> image = s->CreateMappedRGBImage(p.width, p.height, dpi, 1);
    const CPtr<Image::IRGBImageWriter> writer = Image::CreateRGBImageWriter(image);
    for (int y = 0; y < p.height; ++y) {
        // Copying raw bytes relies on the writer's pixel being three packed bytes in the order
        // blue, green, red, the order CPicture uses.
        std::memcpy(writer->LockLine(y), p.Row(y), size_t(p.width) * 3);
        writer->UnlockLine(y);
    }
    return image;
}

CPicture ReadPicture(const CPtr<IImage>& image)
{
    const CPtr<Image::IImageInfo> info = image->GetImageInfo();
    // The type and size come from the image and not from the caller, so a test can notice an image
    // that came back as another type, as gray sections do.
    CPicture p{image->GetColorType(), info->GetWidth(), info->GetHeight(), {}};
    if (p.type == ICT_RLE) {
        p.bytes = BWTesting::ReadPage(image).pixels;
        return p;
    }
    p.bytes.resize(size_t(p.width) * size_t(p.height) * size_t(p.Channels()));
    const size_t rowBytes = size_t(p.width) * size_t(p.Channels());
    if (p.type == ICT_Gray) {
        const CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
        for (int y = 0; y < p.height; ++y) {
            std::memcpy(p.bytes.data() + y * rowBytes, reader->LockLine(y), rowBytes);
            reader->UnlockLine(y);
        }
    } else {
        const CPtr<Image::IRGBImageReader> reader = Image::CreateRGBImageReader(image);
        for (int y = 0; y < p.height; ++y) {
            std::memcpy(p.bytes.data() + y * rowBytes, reader->LockLine(y), rowBytes);
            reader->UnlockLine(y);
        }
    }
    return p;
}

// The bitmap row that image row `y` must become, written from the picture by the flags' rules.
std::vector<uint8_t> ExpectedRow(const CPicture& p, int y, uint32_t flags)
{
    // Only the black-and-white and gray branches use this; colour rows have no palette whose order
    // could be swapped.
    const bool blackFirst = (flags & FBlackFirst) != 0;
    std::vector<uint8_t> row;
    const uint8_t* in = p.Row(y);
    if (p.type == ICT_RLE) {
        // Just the bytes that hold pixels, without the padding of the stride: 37 pixels give (37 +
        // 7) / 8 = 5 bytes, though a section row takes 8.
        row.assign(size_t((p.width + 7) / 8), 0);
        for (int x = 0; x < p.width; ++x) {
            // A bit is an index into a two-colour palette. With white first, index 1 is black, so
            // black pixels set their bits; with black first the white ones do.
            if ((in[x] != 0) != blackFirst) {
                // The leftmost pixel is the highest bit of its byte: x = 10 sets 0x80 >> 2 = 0x20
                // in byte 1.
                row[size_t(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
        }
    } else if (p.type == ICT_Gray) {
        for (int x = 0; x < p.width; ++x) {
            // With white first the index equals the darkness. With black first index 0 is black,
            // so darkness 255 becomes 0 and darkness 90 becomes 165.
            row.push_back(blackFirst ? static_cast<uint8_t>(255 - in[x]) : in[x]);
        }
    } else if ((flags & F16) != 0) {
        for (int x = 0; x < p.width; ++x) {
            // Five bits a channel, blue lowest, then green, then red, with the top bit left 0.
            // Blue 255, green 0, red 8 give 31 | 0 | (1 << 10) = 0x041F, stored as the bytes 1F
            // 04.
            const int word = (in[3 * x] >> 3) | ((in[3 * x + 1] >> 3) << 5) | ((in[3 * x + 2] >> 3) << 10);
            row.push_back(static_cast<uint8_t>(word & 0xFF));
            row.push_back(static_cast<uint8_t>(word >> 8));
        }
    } else {
        row.assign(in, in + size_t(p.width) * 3);
    }
    return row;
}

struct CSectionView {
    // Its bmBits points into the bitmap's own memory, so a view must not be used after the bitmap
    // is deleted.
    Os::DIBSECTION ds{};
    const uint8_t* ImageRow(int y) const
    {
        const int h = ds.dsBm.bmHeight;
        // A positive biHeight means the bottom row comes first in memory: in a section of 9 rows,
        // image row 0 is memory row 8. A negative one keeps the image's order.
        const int memoryRow = ds.dsBmih.biHeight > 0 ? h - 1 - y : y;
        return static_cast<const uint8_t*>(ds.dsBm.bmBits) + int64_t{memoryRow} * ds.dsBm.bmWidthBytes;
    }
};

CSectionView View(Os::HBITMAP bitmap)
{
    CSectionView v;
    // GetObjectW fills a whole DIBSECTION only for a DIB section and returns a smaller size for a
    // device bitmap, so this also checks the kind of bitmap. It is EXPECT because ASSERT macros
    // cannot be used in a function that returns a value.
    EXPECT_EQ(Os::GetObjectW(bitmap, sizeof(v.ds), &v.ds), int{sizeof(v.ds)});
    return v;
}

::testing::AssertionResult SectionShows(Os::HBITMAP bitmap, const CPicture& p, int firstRow, uint32_t flags)
{
    const CSectionView v = View(bitmap);
    const bool topDown = (flags & FTopDown) != 0;
    // Checked before the pixels because ImageRow follows the sign of biHeight: a section in the
    // wrong order but with matching pixels would otherwise pass.
    if ((v.ds.dsBmih.biHeight < 0) != topDown) {
        return ::testing::AssertionFailure() << "row order " << v.ds.dsBmih.biHeight;
    }
    for (int k = 0; k < v.ds.dsBm.bmHeight; ++k) {
        // Row k counts from the top of this section, and firstRow is where the section starts in
        // the picture. A band starting at 16 therefore compares its row 0 with picture row 16.
        const std::vector<uint8_t> expected = ExpectedRow(p, firstRow + k, flags);
        std::vector<uint8_t> actual(v.ImageRow(k), v.ImageRow(k) + expected.size());
        if (p.type == ICT_RLE && p.width % 8 != 0) {
            // Bits past the width are padding of either colour.
            actual.back() &= static_cast<uint8_t>(0xFF00 >> (p.width % 8));
        }
        if (actual != expected) {
            return ::testing::AssertionFailure() << "image row " << firstRow + k << " differs";
        }
    }
    return ::testing::AssertionSuccess();
}

// Owns the band bitmaps it is given: it keeps the handles past the callback, so that a test can
// look at them after the call, and deletes them in its destructor. A test must not delete them
// itself.
class CBandRecorder : public Image::IBitmapConstructionCallback {
public:
    struct CBand {
        Vtrl::CRect rect;
        Os::HBITMAP bitmap;
    };
    std::vector<CBand> bands;
    void OnBitmapBand(const Vtrl::CRect& band, Os::HBITMAP bitmap) override { bands.push_back({band, bitmap}); }
    ~CBandRecorder() override
    {
        for (const CBand& b : bands) {
            Os::DeleteObject(b.bitmap);
        }
    }
};

TEST(BitmapsFromImages, BufferSizes)
{
    std::mt19937 random(1);
    const CPtr<Image::IImageServices> s = BWTesting::Services();
    const CPtr<IImage> colour = MakeImage(RandomPicture(ICT_RGB, 100, 3, random));
    // 100 pixels take 300 bytes at 24 bits and 200 at 16; both are already multiples of 4, so
    // three rows make 900 and 600.
    EXPECT_EQ(s->GetBitmapBufferSize(colour, false), 900);
    EXPECT_EQ(s->GetBitmapBufferSize(colour, true), 600);
    const CPtr<IImage> bw = MakeImage(RandomPicture(ICT_RLE, 33, 5, random));
    // 33 pixels need 5 bytes, rounded up to a stride of 8, times 5 rows.
    EXPECT_EQ(s->GetBitmapBufferSize(bw, false), 40) << "stride 8";
    const CPtr<IImage> gray = MakeImage(RandomPicture(ICT_Gray, 5, 2, random));
    // The 16-bit switch does not touch gray: 5 pixels at 8 bits round up to 8 bytes a row, 16 in
    // all, where 16 bits a pixel would give 24.
    EXPECT_EQ(s->GetBitmapBufferSize(gray, true), 16);
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { s->GetBitmapBufferSize(nullptr, false); }));

    // The largest colour page needs more than an int at 24 bits, and just fits at 16.
    struct CNoLines : Image::IRGBImageFetcher {
        // Asking for the size must work from the dimensions alone, so a fetch fails the test.
        void FetchLines(int32_t, Image::IRGBImageWriter&) override { ADD_FAILURE() << "no line is read"; }
    };
    const CPtr<IImage> huge = s->CreateCachedRGBImage(32512, 32512, 300, CPtr<Image::IRGBImageFetcher>(new CNoLines));
    // 32512 x 2 bytes x 32512 rows, below the int limit of 2147483647. At 3 bytes a pixel the
    // product is 3171090432, which is over it.
    EXPECT_EQ(s->GetBitmapBufferSize(huge, true), 2114060288);
    try {
        s->GetBitmapBufferSize(huge, false);
        ADD_FAILURE() << "no error";
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_TRUE(error.Is(Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG)) << error.GetErrorName().ToUtf8();
    }
}

TEST(BitmapsFromImages, WholeSectionsInEveryLayout)
{
    std::mt19937 random(2);
    const CPtr<Image::IImageServices> s = BWTesting::Services();
    for (TImageColorType type : {ICT_RLE, ICT_Gray, ICT_RGB}) {
        const CPicture p = RandomPicture(type, 37, 9, random);
        const CPtr<IImage> image = MakeImage(p, 200);
        for (uint32_t flags = 0; flags < 16; ++flags) {
            // Bands need a callback and none is passed here, so those flags are skipped. For
            // black-and-white and gray, the 16-bit flag is tried once on its own, to show that it
            // changes nothing.
            if ((flags & FBand) != 0 || ((flags & F16) != 0 && type != ICT_RGB && flags != F16)) {
                continue;
            }
            const Os::HBITMAP bitmap = s->CreateBitmapFromImage(image, flags, nullptr);
            ASSERT_NE(bitmap, nullptr);
            const CSectionView v = View(bitmap);
            // The 16-bit flag counts only for colour; the other types keep their own depth.
            const int bits = type == ICT_RLE ? 1 : type == ICT_Gray ? 8 : (flags & F16) != 0 ? 16 : 24;
            EXPECT_EQ(v.ds.dsBm.bmBitsPixel, bits);
            EXPECT_EQ(v.ds.dsBm.bmWidth, 37);
            EXPECT_EQ(v.ds.dsBm.bmHeight, 9);
            EXPECT_EQ(v.ds.dsBmih.biXPelsPerMeter, 7874) << "ceil(200 x 3937 / 100)";
            EXPECT_TRUE(SectionShows(bitmap, p, 0, flags)) << "type " << type << " flags " << flags;
            EXPECT_TRUE(Os::DeleteObject(bitmap));
        }
    }
    // The 4-argument form is bottom-up and white first.
    const CPicture p = RandomPicture(ICT_RGB, 5, 4, random);
    const Os::HBITMAP bitmap = s->CreateBitmapFromImage(MakeImage(p), true, false, nullptr);
    EXPECT_TRUE(SectionShows(bitmap, p, 0, F16));
    Os::DeleteObject(bitmap);
}

TEST(BitmapsFromImages, BandsOfSixteenRowsInBothOrders)
{
    std::mt19937 random(3);
    const CPtr<Image::IImageServices> s = BWTesting::Services();
    for (TImageColorType type : {ICT_RLE, ICT_Gray, ICT_RGB}) {
        const CPicture p = RandomPicture(type, 21, 40, random);
        const CPtr<IImage> image = MakeImage(p);
        for (uint32_t order : {0u, FTopDown}) {
            for (uint32_t band : {FBand, 0u}) {
                // The comparison is 0 or 1, so only black-and-white sections are made black first
                // here.
                const uint32_t flags = order | band | FBlackFirst * (type == ICT_RLE);
                // Made anew for each combination, so the bands start empty and their bitmaps are
                // deleted before the next turn.
                CBandRecorder recorder;
                const Os::HBITMAP whole = s->CreateBitmapFromImage(image, flags, &recorder);
                // The callback gets the bands in both cases. With FBand they are the only result
                // and the returned handle is null; without it the whole section comes back too.
                EXPECT_EQ(whole == nullptr, band != 0);
                // 40 rows in bands of 16 give 16, 16 and a last one of 8. ASSERT, because the loop
                // below indexes the three.
                ASSERT_EQ(recorder.bands.size(), 3u);
                // Right and bottom are exclusive. The bands come from the top of the image down
                // even when the rows inside them are stored bottom-up.
                const Vtrl::CRect rects[] = {{0, 0, 21, 16}, {0, 16, 21, 32}, {0, 32, 21, 40}};
                for (size_t i = 0; i < 3; ++i) {
                    EXPECT_EQ(recorder.bands[i].rect, rects[i]);
                    EXPECT_EQ(View(recorder.bands[i].bitmap).ds.dsBm.bmHeight, rects[i].Height());
                    EXPECT_TRUE(SectionShows(recorder.bands[i].bitmap, p, rects[i].top, flags))
                        << "type " << type << " flags " << flags << " band " << i;
                }
                if (whole != nullptr) {
                    EXPECT_TRUE(SectionShows(whole, p, 0, flags));
                    Os::DeleteObject(whole);
                }
            }
        }
    }
    const CPtr<IImage> image = MakeImage(RandomPicture(ICT_Gray, 3, 3, random));
    // With FBand and no callback there would be nobody to take the bitmaps, so the call is
    // refused.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { s->CreateBitmapFromImage(image, FBand, nullptr); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { s->CreateBitmapFromImage(nullptr, 0u, nullptr); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([] { Image::CBitmapConstructionCallbackWrapper wrapper(nullptr); }));
}

TEST(BitmapsFromImages, SectionsReadBackAsTheImage)
{
    std::mt19937 random(4);
    const CPtr<Image::IImageServices> s = BWTesting::Services();
    for (TImageColorType type : {ICT_RLE, ICT_Gray, ICT_RGB}) {
        const CPicture p = RandomPicture(type, 45, 11, random);
        const CPtr<IImage> image = MakeImage(p);
        for (uint32_t flags : {0u, FTopDown, FBlackFirst, FTopDown | FBlackFirst, F16, F16 | FTopDown}) {
            if ((flags & F16) != 0 && type != ICT_RGB) {
                continue;
            }
            const Os::HBITMAP bitmap = s->CreateBitmapFromImage(image, flags, nullptr);
            // The two resolutions differ so that swapping them would show.
            const CPtr<IImage> back = s->CreateImageFromBitmap(bitmap, 150, 75);
            EXPECT_EQ(back->GetImageInfo()->GetHorizontalResolution(), 150);
            EXPECT_EQ(back->GetImageInfo()->GetVerticalResolution(), 75);
            const CPicture read = ReadPicture(back);
            // Gray rows come back as colour (an 8-bit palette bitmap is colour); 16 bits keep the top
            // five bits of each channel.
            CPicture expected = p;
            if (type == ICT_Gray) {
                expected.type = ICT_RGB;
                expected.bytes.clear();
                for (uint8_t v : p.bytes) {
                    // Darkness turns into brightness, the same in all three channels: 90 becomes
                    // 165, 165, 165, whichever order the palette has.
                    expected.bytes.insert(expected.bytes.end(), 3, static_cast<uint8_t>(255 - v));
                }
            } else if ((flags & F16) != 0) {
                for (uint8_t& v : expected.bytes) {
                    // Five bits are stretched back to 0..255 with rounding: 200 keeps 25, and (25
                    // x 255 + 15) / 31 = 206. The ends stay exact, 0 to 0 and 31 to 255.
                    v = static_cast<uint8_t>(((v >> 3) * 255 + 15) / 31);
                }
            }
            EXPECT_EQ(read.type, expected.type);
            EXPECT_TRUE(read.bytes == expected.bytes) << "type " << type << " flags " << flags;
            Os::DeleteObject(bitmap);
        }
    }
}

// A 1-bit section of the given two colours whose rows are the bits of `page` (1 = bit set).
Os::HBITMAP OneBitSection(const BWTesting::CDensePage& page, Os::RGBQUAD c0, Os::RGBQUAD c1, bool topDown)
{
    // The palette must follow the header directly, as in BITMAPINFO, which declares room for one
    // colour only; hence the cast below.
    struct {
        Os::BITMAPINFOHEADER h{};
        Os::RGBQUAD colors[2];
    } info;
    info.h.biSize = 40;
    info.h.biWidth = page.width;
    info.h.biHeight = topDown ? -page.height : page.height;
    info.h.biPlanes = 1;
    info.h.biBitCount = 1;
    info.colors[0] = c0;
    info.colors[1] = c1;
    void* bits = nullptr;
    const Os::HBITMAP bitmap =
        Os::CreateDIBSection(nullptr, reinterpret_cast<Os::BITMAPINFO*>(&info), Os::DIB_RGB_COLORS, &bits, nullptr, 0);
    const int64_t stride = Os::DibStride(page.width, 1);
    for (int y = 0; y < page.height; ++y) {
        // Places page row y by the chosen order, so both orders show the same picture.
        uint8_t* row = static_cast<uint8_t*>(bits) + (topDown ? y : page.height - 1 - y) * stride;
        for (int x = 0; x < page.width; ++x) {
            if (page.At(x, y) != 0) {
                // Bits are only ever set, so this relies on the new section's memory being zero.
                row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
        }
    }
    return bitmap;
}

TEST(ImagesFromBitmaps, OneBitPalettesDecideWhichBitsAreBlack)
{
    std::mt19937 random(5);
    const BWTesting::CDensePage page = BWTesting::RandomPage(random, 70, 30);
    BWTesting::CDensePage inverse = page;
    for (uint8_t& v : inverse.pixels) {
        // Works as a flip only because the pixels are 0 or 1.
        v = static_cast<uint8_t>(1 - v);
    }
    const Os::RGBQUAD white{255, 255, 255, 0}, black{0, 0, 0, 0};
    const CPtr<Image::IImageServices> s = BWTesting::Services();
    for (bool topDown : {false, true}) {
        const Os::HBITMAP whiteFirst = OneBitSection(page, white, black, topDown);
        const Os::HBITMAP blackFirst = OneBitSection(page, black, white, topDown);
        // With white first a set bit selects black, so the page reads back as it is. The same bits
        // under the swapped palette must read as its inverse.
        EXPECT_TRUE(BWTesting::SamePage(BWTesting::ReadPage(s->CreateImageFromBitmap(whiteFirst, 300)), page));
        EXPECT_TRUE(BWTesting::SamePage(BWTesting::ReadPage(s->CreateImageFromBitmap(blackFirst, 300)), inverse));
        Os::DeleteObject(whiteFirst);
        Os::DeleteObject(blackFirst);
    }
}

TEST(ImagesFromBitmaps, BottomUpTopDownAndDeviceBitmapsAgree)
{
    std::mt19937 random(6);
    const int w = 19, h = 23;
    // An 8-bit palette picture: stored as sections of both orders and as a device bitmap of 24 bits.
    struct {
        Os::BITMAPINFOHEADER h{};
        Os::RGBQUAD colors[256];
    } info;
    info.h.biSize = 40;
    info.h.biWidth = w;
    info.h.biPlanes = 1;
    info.h.biBitCount = 8;
    for (Os::RGBQUAD& c : info.colors) {
        c = Os::RGBQUAD{static_cast<uint8_t>(random()), static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                        0};
    }
    std::vector<uint8_t> indexes(size_t(w) * h);
    for (uint8_t& i : indexes) {
        i = static_cast<uint8_t>(random());
    }
    CPicture expected{ICT_RGB, w, h, {}};
    // Rows for CreateBitmap are padded to 2 bytes, not to the 4 of a DIB: 19 pixels of 24 bits are
    // 57 bytes, so the stride is (456 + 15) / 16 x 2 = 58.
    std::vector<uint8_t> deviceRows(size_t(h) * ((w * 24 + 15) / 16 * 2));
    const size_t deviceStride = deviceRows.size() / h;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Os::RGBQUAD c = info.colors[indexes[size_t(y) * w + x]];
            expected.bytes.insert(expected.bytes.end(), {c.rgbBlue, c.rgbGreen, c.rgbRed});
            // RGBQUAD starts with blue, green and red, so its first three bytes are a 24-bit
            // pixel; the reserved fourth is left out.
            std::memcpy(&deviceRows[y * deviceStride + 3 * size_t(x)], &c, 3);
        }
    }
    const CPtr<Image::IImageServices> s = BWTesting::Services();
    std::vector<Os::HBITMAP> bitmaps;
    for (bool topDown : {false, true}) {
        // The same header and palette serve both sections; only the sign of the height changes.
        info.h.biHeight = topDown ? -h : h;
        void* bits = nullptr;
        bitmaps.push_back(Os::CreateDIBSection(nullptr, reinterpret_cast<Os::BITMAPINFO*>(&info), Os::DIB_RGB_COLORS,
                                               &bits, nullptr, 0));
        for (int y = 0; y < h; ++y) {
            std::memcpy(static_cast<uint8_t*>(bits) + (topDown ? y : h - 1 - y) * Os::DibStride(w, 8),
                        &indexes[size_t(y) * w], size_t(w));
        }
    }
    // Device bitmap rows are given from the top down, so deviceRows needs no flipping.
    bitmaps.push_back(Os::CreateBitmap(w, h, 1, 24, deviceRows.data()));
    for (Os::HBITMAP bitmap : bitmaps) {
        const CPicture read = ReadPicture(s->CreateImageFromBitmap(bitmap, 300));
        EXPECT_EQ(read.type, ICT_RGB);
        EXPECT_TRUE(read.bytes == expected.bytes);
        Os::DeleteObject(bitmap);
    }
}

TEST(ImagesFromBitmaps, OneGetDIBitsPerBand)
{
    std::mt19937 random(7);
    const CPtr<Image::IImageServices> s = BWTesting::Services();
    // 100 pixels of colour are 300 bytes a row: bands of 866 rows; 1-bit rows of 250 bytes: 1040.
    const CPicture colour = RandomPicture(ICT_RGB, 100, 1000, random);
    // One row more than a band of 1040, so the second call fetches a single row. The colour
    // picture splits into 866 and 134.
    const CPicture bw = RandomPicture(ICT_RLE, 2000, 1041, random);
    for (const CPicture* p : {&colour, &bw}) {
        const Os::HBITMAP bitmap = s->CreateBitmapFromImage(MakeImage(*p), 0u, nullptr);
        const CPtr<IImage> image = s->CreateImageFromBitmap(bitmap, 300);
        // Taken after the image is made, so only the calls made while reading the lines are
        // counted.
        const int64_t before = Os::GetDIBitsCallCount();
        const CPicture read = ReadPicture(image);
        EXPECT_EQ(Os::GetDIBitsCallCount() - before, 2);
        EXPECT_TRUE(read.bytes == p->bytes);
        Os::DeleteObject(bitmap);
    }
}

TEST(ImagesFromBitmaps, Refusals)
{
    const CPtr<Image::IImageServices> s = BWTesting::Services();
    // A bitmap deleted while its image lives: GDI refuses the handle.
    const Os::HBITMAP bitmap = Os::CreateBitmap(8, 8, 1, 24, nullptr);
    const CPtr<IImage> image = s->CreateImageFromBitmap(bitmap, 300);
    // Creating the image succeeded while the bitmap was alive. The image still needs the handle
    // when its lines are read, so the error appears in ReadPicture.
    Os::DeleteObject(bitmap);
    try {
        ReadPicture(image);
        ADD_FAILURE() << "no error";
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_TRUE(error.Is(Vtrl::ERR_NO_GDI_RESOURCE)) << error.GetErrorName().ToUtf8();
    }
    // A handle that is no bitmap.
    EXPECT_THROW(s->CreateImageFromBitmap(nullptr, 300), Vtrl::CCheckException);

    // Wider than an image can be.
    const Os::HBITMAP wide = Os::CreateBitmap(32513, 1, 1, 1, nullptr);
    // One pixel past 32512, the width the buffer size test still accepts. Creation itself must
    // refuse it, before any line is read.
    try {
        s->CreateImageFromBitmap(wide, 300);
        ADD_FAILURE() << "no error";
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_TRUE(error.Is(Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG)) << error.GetErrorName().ToUtf8();
    }
    Os::DeleteObject(wide);

    const Os::HBITMAP small = Os::CreateBitmap(2, 2, 1, 8, nullptr);
    // Each resolution is made negative in turn, so both are seen to be checked.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { s->CreateImageFromBitmap(small, -1, 300); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { s->CreateImageFromBitmap(small, 300, -1); }));
    Os::DeleteObject(small);

    // No screen context is left behind by readers that are gone.
    const int32_t before = Os::GetGdiObjectCount();
    {
        const Os::HBITMAP b = Os::CreateBitmap(4, 4, 1, 1, nullptr);
        const CPtr<IImage> i = s->CreateImageFromBitmap(b, 300);
        // Reading makes the bitmap reader do its work. The bitmap is deleted by hand and the image
        // is released at the end of the block, so the count is compared only once both are gone.
        ReadPicture(i);
        Os::DeleteObject(b);
    }
    EXPECT_EQ(Os::GetGdiObjectCount(), before);
}

} // namespace
