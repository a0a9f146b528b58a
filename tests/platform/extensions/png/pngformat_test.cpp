// The PNG format: every colour type, depth and chunk the reader knows against a dense model, files made
// by libpng and read back by it, damaged headers, the writer's rules, and pages read from many threads.
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "Image/imagefile.h"
#include "Vtrl/filesystem.h"
#include "common/bytesource.h"
#include "common/saveparameters.h"
#include "png/pngformat.h"
#include "pngtesting.h"

namespace {

using FormatTest::CDense;
using PngTest::CPngFixture;

// The tests build PNG files in memory with libpng from a fixture, open them with the format under
// test and compare the pages with a model computed from the same samples. In the other direction,
// pages go through the format's writer into a scratch folder and are read back by libpng alone and
// by the format's own reader. Between these stand tests of resolution, EXIF data, damaged files,
// shared use by threads and file name rules. The format is created anew by this helper for nearly
// each use, so no test leans on state left by an earlier one.
Vtrl::CPtr<Formats::CPngFormat> Format()
{
    return Vtrl::CPtr<Formats::CPngFormat>(new Formats::CPngFormat());
}

// Callers pass temporary vectors and read pages after the vector is gone, so the opened file must
// not refer to the caller's bytes.
Vtrl::CPtr<Image::IImageFile> OpenBytes(const std::vector<uint8_t>& bytes)
{
    return Format()->OpenSource(Formats::CopyMemorySource(bytes.data(), bytes.size(), u"test.png"));
}

std::vector<png_color> GrayPalette(int entries)
{
    std::vector<png_color> palette;
    for (int i = 0; i < entries; ++i) {
        // The levels spread evenly from black to white: 4 entries give 0, 85, 170, 255. The lower
        // bound of 1 keeps a single entry from dividing by zero.
        const uint8_t v = uint8_t(i * 255 / std::max(1, entries - 1));
        palette.push_back(png_color{v, v, v});
    }
    return palette;
}

std::vector<png_color> ColourPalette(int entries)
{
    std::vector<png_color> palette;
    for (int i = 0; i < entries; ++i) {
        // The red value wraps at 256: entry 15 has 555, stored as 43. This keeps the entries from
        // forming a plain ramp, and the three channels differ, so swapped channels show up.
        palette.push_back(png_color{uint8_t(i * 37), uint8_t(255 - i * 11), uint8_t(i * 5 + 3)});
    }
    return palette;
}

struct CVariant {
    const char* Name;
    CPngFixture Fixture;
    // The largest difference from the model that a sample may have.
    int Tolerance = 0;
};

std::vector<CVariant> Variants()
{
    std::vector<CVariant> variants;
    // Each call adds two variants, one plain and one interlaced. The fixture comes by value, so
    // the interlacing and the shifted seed do not leak into the caller's fixture, which goes on to
    // be changed for the next variant.
    auto add = [&](const char* name, CPngFixture fixture, int tolerance = 0) {
        variants.push_back({name, fixture, tolerance});
        fixture.Interlaced = true;
        fixture.Seed += 100;
        variants.push_back({name, fixture, tolerance});
    };
    for (int depth : {1, 2, 4, 8, 16}) {
        CPngFixture fixture;
        fixture.Depth = depth;
        // At the depths below 8 a row of 37 pixels ends inside a byte: at depth 1 it takes 5
        // bytes, with 3 bits unused.
        fixture.Width = 37;
        fixture.Height = 13;
        add("gray", fixture);
        // The last field is the gray sample that counts as transparent, given at the image's own
        // depth. One-bit images use 0, the deeper ones 1.
        fixture.Transparent = png_color_16{0, 0, 0, 0, uint16_t(depth == 1 ? 0 : 1)};
        add("gray with a transparent value", fixture);
    }
    for (int depth : {8, 16}) {
        CPngFixture fixture;
        fixture.Depth = depth;
        fixture.ColorType = PNG_COLOR_TYPE_GRAY_ALPHA;
        // 16-bit samples with alpha may end up one step off the model; 8-bit ones have to match
        // exactly.
        add("gray and alpha", fixture, depth == 16 ? 1 : 0);
        fixture.ColorType = PNG_COLOR_TYPE_RGB;
        add("RGB", fixture);
        fixture.Transparent = png_color_16{0, 3, 0, 2, 0};
        add("RGB with a transparent value", fixture);
        // PNG forbids a transparent colour beside a full alpha channel, so it has to go before the
        // type becomes RGBA.
        fixture.Transparent.reset();
        fixture.ColorType = PNG_COLOR_TYPE_RGB_ALPHA;
        add("RGBA", fixture, depth == 16 ? 1 : 0);
    }
    for (int depth : {1, 2, 4, 8}) {
        CPngFixture fixture;
        fixture.ColorType = PNG_COLOR_TYPE_PALETTE;
        fixture.Depth = depth;
        fixture.Width = 21;
        // At most 16 entries are made, so an 8-bit image gets a palette far shorter than the 256
        // its indexes could address.
        fixture.Palette = ColourPalette(1 << std::min(depth, 4));
        add("colour palette", fixture);
        // libpng writes no tRNS chunk longer than the palette.
        fixture.PaletteAlpha = {0, 128, 255, 7};
        // At depth 1 the palette has 2 entries, so the alphas are cut to 0 and 128.
        fixture.PaletteAlpha.resize(std::min(fixture.PaletteAlpha.size(), fixture.Palette.size()));
        add("colour palette with alpha", fixture);
        fixture.Palette = GrayPalette(1 << std::min(depth, 4));
        // The alphas of the variant before would otherwise stay in the fixture and make this gray
        // palette a transparent one.
        fixture.PaletteAlpha.clear();
        add("gray palette", fixture);
        // Two alphas for up to 16 entries: PNG treats the entries beyond the list as opaque.
        fixture.PaletteAlpha = {255, 0};
        add("gray palette with alpha", fixture);
    }
    CPngFixture bilevel;
    bilevel.ColorType = PNG_COLOR_TYPE_PALETTE;
    bilevel.Depth = 1;
    bilevel.Width = 70;
    // Index 0 is white here and black in the next variant, so a reader that took the index itself
    // for the colour would fail one of the two.
    bilevel.Palette = {png_color{255, 255, 255}, png_color{0, 0, 0}};
    add("white and black palette", bilevel);
    bilevel.Palette = {png_color{0, 0, 0}, png_color{255, 255, 255}};
    add("black and white palette", bilevel);
    CPngFixture wide;
    wide.Depth = 1;
    wide.Width = 1000;
    wide.Height = 3;
    add("wide black-and-white", wide);
    // Interlaced, a single pixel leaves six of the seven passes empty.
    CPngFixture tiny;
    tiny.Width = 1;
    tiny.Height = 1;
    tiny.ColorType = PNG_COLOR_TYPE_RGB_ALPHA;
    add("one pixel", tiny);
    return variants;
}

TEST(PngReading, EveryColourTypeAndDepthMatchesTheModel)
{
    for (const CVariant& variant : Variants()) {
        SCOPED_TRACE(std::string(variant.Name) + " depth " + std::to_string(variant.Fixture.Depth) +
                     (variant.Fixture.Interlaced ? " interlaced" : ""));
        const std::vector<uint32_t> samples = PngTest::Samples(variant.Fixture);
        const std::vector<uint8_t> bytes = PngTest::WritePng(variant.Fixture, samples);
        const Vtrl::CPtr<Image::IImageFile> file = OpenBytes(bytes);
        ASSERT_EQ(file->GetPageCount(), 1);
        // The model works from the samples and the fixture, not from the PNG bytes, so a reader
        // error cannot hide in it.
        const CDense expected = PngTest::ExpectedPage(variant.Fixture, samples);
        const CDense page = FormatTest::ReadDense(file->GetPage(0));
        EXPECT_EQ(page.Type, expected.Type);
        EXPECT_LE(FormatTest::MaxDifference(page, expected), variant.Tolerance);
    }
}

TEST(PngReading, ResolutionComesFromPhysWithAMetreUnit)
{
    // A density is pixels per unit and the unit, where 1 means the metre. 11811 per metre is 11811
    // * 0.0254 = 299.9994, rounded to 300. One pixel per metre is 0.0254 dpi, which would round to
    // 0, the value for "unknown"; the expected result is 1 instead.
    struct {
        std::optional<std::pair<uint32_t, int>> Density;
        int32_t Dpi;
    } cases[] = {
        {std::nullopt, 0},
        {std::make_pair(11811u, 1), 300},
        {std::make_pair(7874u, 1), 200},
        {std::make_pair(11811u, 0), 0}, // aspect only
        {std::make_pair(1u, 1), 1},
    };
    for (const auto& c : cases) {
        CPngFixture fixture;
        fixture.Density = c.Density;
        const Vtrl::CPtr<Image::IImageFile> file = OpenBytes(PngTest::WritePng(fixture, PngTest::Samples(fixture)));
        EXPECT_EQ(file->GetPageInfo(0)->GetHorizontalResolution(), c.Dpi);
        const Vtrl::CPtr<Image::IImage> page = file->GetPage(0);
        EXPECT_EQ(page->GetImageInfo()->GetVerticalResolution(), c.Dpi);
    }
}

// An EXIF block, little-endian, whose first directory holds the orientation and the camera's make.
std::vector<uint8_t> ExifWithOrientation(uint16_t orientation)
{
    // The header is 8 bytes, so the first directory lies at offset 8. The 2 at the end is its
    // entry count and has to match the number of entry calls below.
    std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0};
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        // An entry is 12 bytes, low byte first: tag, type, count, value.
        const uint8_t e[12] = {uint8_t(tag),   uint8_t(tag >> 8),   uint8_t(type),        uint8_t(type >> 8),
                               uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24),
                               uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
        b.insert(b.end(), e, e + 12);
    };
    // Type 2 is text, and the count of 4 includes the closing zero. Four bytes fit into the value
    // field itself, so "Acm" is stored there in place of an offset.
    entry(271, 2, 4, 'A' | ('c' << 8) | ('m' << 16));
    entry(274, 3, 1, orientation);
    // A next-directory offset of zero ends the chain.
    b.insert(b.end(), {0, 0, 0, 0});
    return b;
}

TEST(PngReading, ExifBeforeTheImageDataFillsTheMetadata)
{
    CPngFixture fixture;
    fixture.Exif = ExifWithOrientation(6);
    const Vtrl::CPtr<Image::IImageFile> file = OpenBytes(PngTest::WritePng(fixture, PngTest::Samples(fixture)));
    const Vtrl::CPtr<Image::IMetadata> metadata = file->GetPage(0)->GetImageInfo()->GetMetadata();
    int64_t value = 0;
    // A missing entry has to stop the test here, because the following lines call through the
    // pointer.
    ASSERT_FALSE(metadata->GetEntry(u"/ifd/{id=274}").IsNull());
    EXPECT_TRUE(metadata->GetEntry(u"/ifd/{id=274}")->GetInteger(value));
    EXPECT_EQ(value, 6);
    EXPECT_EQ(metadata->GetEntry(u"/ifd/{id=274}")->GetType(), Image::MT_Short);
    ASSERT_FALSE(metadata->GetEntry(u"orientation").IsNull());
    Vtrl::CUnicodeString make;
    EXPECT_TRUE(metadata->GetEntry(u"/ifd/{id=271}")->GetString(make));
    EXPECT_EQ(make, u"Acm");
    EXPECT_TRUE(metadata->GetEntry(u"img/sourceFileFormat")->GetInteger(value));
    EXPECT_EQ(value, Formats::FileFormatIdPng);
}

TEST(PngReading, EachPageIsItsOwnDecodingAndThreadsMayShareTheFile)
{
    CPngFixture fixture;
    fixture.ColorType = PNG_COLOR_TYPE_RGB;
    fixture.Width = 300;
    fixture.Height = 200;
    fixture.Interlaced = true;
    const std::vector<uint32_t> samples = PngTest::Samples(fixture);
    const Vtrl::CPtr<Image::IImageFile> file = OpenBytes(PngTest::WritePng(fixture, samples));
    const CDense expected = PngTest::ExpectedPage(fixture, samples);
    std::vector<std::thread> threads;
    // Each thread writes its own element. In a std::array of bool these are separate objects, so
    // no lock is needed; std::vector<bool> would pack them into shared bytes.
    std::array<bool, 4> same{};
    for (size_t t = 0; t < same.size(); ++t) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs. The rest is captured by reference and outlives the threads, which are joined
        // below.
        threads.emplace_back([&, t] { same[t] = FormatTest::ReadDense(file->GetPage(0)) == expected; });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (bool s : same) {
        EXPECT_TRUE(s);
    }
}

// Damaged files: each is refused with the named error, never a crash or a huge allocation.
TEST(PngReading, DamagedHeadersAreRefused)
{
    CPngFixture fixture;
    fixture.Width = 20;
    fixture.Height = 10;
    const std::vector<uint8_t> good = PngTest::WritePng(fixture, PngTest::Samples(fixture));
    // The chunk's checksum is not recomputed, so a patched IHDR no longer agrees with it. The two
    // cases that expect the "too big" error therefore need the reader to report the size in spite
    // of that.
    auto patched = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        std::vector<uint8_t> b = good;
        std::copy(bytes.begin(), bytes.end(), b.begin() + std::ptrdiff_t(at));
        return b;
    };
    auto truncated = [&](size_t size) {
        return std::vector<uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(size));
    };
    // IHDR data starts at 16: width, height, depth, colour type, compression, filter, interlace.
    struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
        const Vtrl::CError* Error;
    } cases[] = {
        {"empty", {}, &Image::ERR_IMAGE_INVALID_IMAGE_FILE},
        {"signature only", truncated(8), &Image::ERR_IMAGE_INVALID_IMAGE_FILE},
        {"wrong signature", patched(1, {'Q'}), &Image::ERR_IMAGE_INVALID_IMAGE_FILE},
        {"zero width", patched(16, {0, 0, 0, 0}), &Image::ERR_IMAGE_INVALID_IMAGE_FILE},
        {"width above the limit", patched(16, {0, 0, 0x7F, 0x01}), &Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG},
        {"height 2^31", patched(20, {0x80, 0, 0, 0}), &Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG},
        {"depth 3", patched(24, {3}), &Image::ERR_IMAGE_INVALID_IMAGE_FILE},
        {"RGB of 4 bits", patched(24, {4, 2}), &Image::ERR_IMAGE_INVALID_IMAGE_FILE},
        {"palette without PLTE", patched(25, {3}), &Image::ERR_IMAGE_INVALID_IMAGE_FILE},
        {"interlace 2", patched(28, {2}), &Image::ERR_IMAGE_INVALID_IMAGE_FILE},
        {"IHDR length 2^31", patched(8, {0x80, 0, 0, 0}), &Image::ERR_IMAGE_INVALID_IMAGE_FILE},
        {"cut in the image data", truncated(good.size() - 20), &Image::ERR_IMAGE_INVALID_IMAGE_FILE},
        {"a small file declaring a huge page", patched(16, {0, 0, 0x7F, 0, 0, 0, 0x7F, 0}),
         &Image::ERR_IMAGE_INVALID_IMAGE_FILE},
    };
    // The sizes sit on both sides of the limit: 0x7F01 (32513) is refused as too big, while 0x7F00
    // (32512) passes as a side length. A page of 32512 x 32512 is over a billion pixels, which the
    // few bytes of this file cannot fill, so it is refused as invalid.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Opening and reading both happen inside the check, so the error may come at either stage.
        FormatTest::ExpectCheck(*c.Error, [&] { FormatTest::ReadDense(OpenBytes(c.Bytes)->GetPage(0)); });
    }
}

TEST(PngReading, DamagedImageDataIsAnInvalidFile)
{
    CPngFixture fixture;
    fixture.Width = 64;
    fixture.Height = 64;
    // The offsets below add up the 8 byte signature, the 25 bytes of IHDR (length, type, 13 of
    // data, checksum) and 8 bytes of chunk head. The data starts at 41; 2 more skip the zlib
    // header, so the flipped bytes, 43 and 44, are the first of the compressed stream.
    std::vector<uint8_t> bytes = PngTest::WritePng(fixture, PngTest::Samples(fixture));
    // The zlib stream of the first IDAT (its data starts after signature, IHDR and the chunk head).
    bytes[8 + 25 + 8 + 2] ^= 0xFF;
    bytes[8 + 25 + 8 + 3] ^= 0xFF;
    // Opening stands outside the check: the headers are intact, so the damage may surface only
    // when the page is read.
    const Vtrl::CPtr<Image::IImageFile> file = OpenBytes(bytes);
    FormatTest::ExpectCheck(Image::ERR_IMAGE_INVALID_IMAGE_FILE, [&] { FormatTest::ReadDense(file->GetPage(0)); });
}

TEST(PngFormat, ContentTestAndNames)
{
    FormatTest::CScratchDir dir;
    CPngFixture fixture;
    // The PNG content gets a foreign extension, which shows that recognition goes by the bytes and
    // not by the name.
    FormatTest::WriteBytes(dir.Path("a.bin"), PngTest::WritePng(fixture, PngTest::Samples(fixture)));
    FormatTest::WriteBytes(dir.Path("short.png"), {137, 80, 78});
    const Vtrl::CPtr<Formats::CPngFormat> format = Format();
    EXPECT_TRUE(format->IsFileOfFormat(dir.Name("a.bin")));
    EXPECT_FALSE(format->IsFileOfFormat(dir.Name("short.png")));
    // A file that cannot be opened raises an error and is not reported as "some other format".
    EXPECT_THROW(format->IsFileOfFormat(dir.Name("missing.png")), Vtrl::CFileException);
    Vtrl::CArray<Vtrl::CUnicodeString> extensions;
    format->GetExtensions(extensions);
    ASSERT_EQ(extensions.GetSize(), 1);
    EXPECT_EQ(extensions[0], u"png");
    // For writing only the name counts: the extension matches in either case, and a bare dot is no
    // match.
    EXPECT_TRUE(format->CanWriteFile(FormatTest::Services()->CreateFileOpener(u"/x/page.PNG")));
    EXPECT_FALSE(format->CanWriteFile(FormatTest::Services()->CreateFileOpener(u"/x/page.tif")));
    EXPECT_FALSE(format->CanWriteFile(FormatTest::Services()->CreateFileOpener(u"/x/page.")));
    EXPECT_EQ(format->GetId(), Formats::FileFormatIdPng);
    EXPECT_TRUE(format->CanRead(0));
    EXPECT_FALSE(format->CanRead(1));
}

// Reads a PNG file with libpng alone into the dense form the library uses.
CDense ReadWithLibpng(const std::vector<uint8_t>& bytes, int& colorType, int& depth, uint32_t& ppm)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // This second, simplified reader of libpng just has to accept the file's header; the pixels
    // come from the classic reader below.
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()));
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The read position in the bytes. libpng asks for consecutive pieces, so the callback moves it
    // on by each length.
    struct CReader {
        const std::vector<uint8_t>* Bytes;
        size_t At;
    } reader{&bytes, 0};
    png_set_read_fn(png, &reader, [](png_structp p, png_bytep data, size_t length) {
        auto* r = static_cast<CReader*>(png_get_io_ptr(p));
        std::memcpy(data, r->Bytes->data() + r->At, length);
        r->At += length;
    });
    png_read_info(png, info);
    // Colour type and depth are taken before png_read_update_info, which rewrites the info to
    // describe the converted rows and would report 8 bits for a 1-bit file.
    colorType = png_get_color_type(png, info);
    depth = png_get_bit_depth(png, info);
    ppm = png_get_x_pixels_per_meter(png, info);
    const int width = int(png_get_image_width(png, info));
    const int height = int(png_get_image_height(png, info));
    // Unpacks samples of less than 8 bits to a byte each, so the loop below can index by pixel at
    // each depth.
    png_set_packing(png);
    png_read_update_info(png, info);
    const Image::TImageColorType type = depth == 1                         ? Image::ICT_RLE
                                        : colorType == PNG_COLOR_TYPE_GRAY ? Image::ICT_Gray
                                                                           : Image::ICT_RGB;
    CDense dense = FormatTest::NewDense(type, width, height);
    // The row size has to be asked for after the update: a 1-bit row of 17 pixels is 3 bytes in
    // the file but 17 once unpacked.
    std::vector<uint8_t> row(png_get_rowbytes(png, info));
    for (int y = 0; y < height; ++y) {
        png_read_row(png, row.data(), nullptr);
        uint8_t* out = dense.Row(y);
        for (int x = 0; x < width; ++x) {
            if (type == Image::ICT_RLE) {
                // The dense form marks black with 1, while in the file 0 is black.
                out[x] = row[x] == 0 ? 1 : 0;
            } else if (type == Image::ICT_Gray) {
                // Dense gray runs the other way from PNG: white, 255 in the file, is 0 here.
                out[x] = uint8_t(255 - row[x]);
            } else {
                // The file's order is red, green, blue; the dense row holds blue first.
                out[3 * x] = row[3 * x + 2];
                out[3 * x + 1] = row[3 * x + 1];
                out[3 * x + 2] = row[3 * x];
            }
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    png_image_free(&image);
    return dense;
}

TEST(PngWriting, EachPageKindIsWrittenExactlyAndLibpngReadsIt)
{
    struct {
        Image::TImageColorType Type;
        int ColorType;
        int Depth;
    } cases[] = {
        {Image::ICT_RLE, PNG_COLOR_TYPE_GRAY, 1},
        {Image::ICT_Gray, PNG_COLOR_TYPE_GRAY, 8},
        {Image::ICT_RGB, PNG_COLOR_TYPE_RGB, 8},
    };
    FormatTest::CScratchDir dir;
    for (const auto& c : cases) {
        // Widths around 16 put the end of a 1-bit row just before, on and just after a byte
        // boundary: 15 and 16 pixels need 2 bytes, 17 need 3.
        for (int width : {1, 15, 16, 17, 333}) {
            SCOPED_TRACE(std::to_string(c.Type) + " width " + std::to_string(width));
            const CDense dense = FormatTest::PatternPage(c.Type, width, 23, uint32_t(width));
            const Vtrl::CUnicodeString name = dir.Name("page.png");
            // The name is the same in each round, so the writer has to replace the file that is
            // already there.
            Format()->CreateFileWriter(name)->WritePage(FormatTest::MakeImage(dense, 300), nullptr);
            const std::vector<uint8_t> bytes = FormatTest::ReadBytes(name.ToUtf8());
            int colorType = -1;
            int depth = -1;
            uint32_t ppm = 0;
            EXPECT_EQ(ReadWithLibpng(bytes, colorType, depth, ppm), dense);
            EXPECT_EQ(colorType, c.ColorType);
            EXPECT_EQ(depth, c.Depth);
            // 300 dpi is 300 / 0.0254 = 11811.02 pixels per metre, stored as 11811.
            EXPECT_EQ(ppm, 11811u);
            EXPECT_EQ(FormatTest::ReadDense(Format()->OpenFile(name)->GetPage(0)), dense);
        }
    }
}

TEST(PngWriting, CompressionParametersChangeTheSizeNotThePixels)
{
    FormatTest::CScratchDir dir;
    const CDense dense = FormatTest::PatternPage(Image::ICT_Gray, 400, 300, 9);
    std::vector<size_t> sizes;
    for (int compression : {Image::IC_None, Image::IC_Deflate, Image::IC_Default}) {
        Vtrl::CPtr<Image::IImageSaveParameters> parameters = Format()->CreateSaveParameters();
        parameters->SetCompression(compression);
        // The level is set for the uncompressed case as well, where it must not bring compression
        // back.
        parameters->SetCompressionLevel(9);
        const Vtrl::CUnicodeString name = dir.Name("p" + std::to_string(compression) + ".png");
        Format()->CreateFileWriter(name)->WritePage(FormatTest::MakeImage(dense, 0), parameters);
        sizes.push_back(FormatTest::ReadBytes(name.ToUtf8()).size());
        const Vtrl::CPtr<Image::IImage> back = Format()->OpenFile(name)->GetPage(0);
        EXPECT_EQ(FormatTest::ReadDense(back), dense);
        EXPECT_EQ(back->GetImageInfo()->GetHorizontalResolution(), 0);
    }
    // Stored without compression, 120000 one-byte pixels plus a filter byte for each of the 300
    // rows and the chunk heads exceed the pixel count. The default setting is checked for its
    // pixels alone, not for its size.
    EXPECT_GT(sizes[0], size_t(400 * 300));
    EXPECT_LT(sizes[1], sizes[0]);
}

TEST(PngWriting, TheOrientationTravelsInAnExifChunk)
{
    FormatTest::CScratchDir dir;
    for (int64_t orientation : {1, 6, 8}) {
        Vtrl::CPtr<Image::IMetadata> metadata = Vtrl::CreateObject<Image::IMetadata>(u"Image.RootMetadata");
        Vtrl::CPtr<Image::IMetadataEntry> entry = Vtrl::CreateObject<Image::IMetadataEntry>(u"Image.MetadataEntry");
        entry->SetInteger(orientation, Image::MT_Short);
        metadata->SetEntry(u"/ifd/{id=274}", entry);
        const CDense dense = FormatTest::PatternPage(Image::ICT_RGB, 9, 4, 2);
        const Vtrl::CUnicodeString name = dir.Name("oriented.png");
        Format()->CreateFileWriter(name)->WritePage(FormatTest::MakeImage(dense, 96, metadata), nullptr);
        const Vtrl::CPtr<Image::IImage> back = Format()->OpenFile(name)->GetPage(0);
        // The pixels come back unturned: the orientation is recorded beside the page, not applied
        // to it.
        EXPECT_EQ(FormatTest::ReadDense(back), dense);
        const Vtrl::CPtr<Image::IMetadataEntry> read = back->GetImageInfo()->GetMetadata()->GetEntry(u"orientation");
        int64_t value = 0;
        if (orientation == 1) {
            // The default needs no chunk.
            EXPECT_TRUE(read.IsNull());
        } else {
            ASSERT_FALSE(read.IsNull());
            EXPECT_TRUE(read->GetInteger(value));
            EXPECT_EQ(value, orientation);
        }
    }
}

TEST(PngWriting, OnePageOnly)
{
    FormatTest::CScratchDir dir;
    const Vtrl::CPtr<Image::IImageFileWriter> writer = Format()->CreateFileWriter(dir.Name("one.png"));
    const Vtrl::CPtr<Image::IImage> page = FormatTest::MakeImage(FormatTest::PatternPage(Image::ICT_Gray, 5, 5, 1), 0);
    writer->WritePage(page, nullptr);
    // The refused second page must leave the count at 1 and the first page untouched. The writer
    // is still alive when the file is read back, so one WritePage has to complete the file.
    FormatTest::ExpectCheck(Image::ERR_IMAGE_UNSUPPORTED_IMAGE_FILE_FORMAT, [&] { writer->WritePage(page, nullptr); });
    EXPECT_EQ(writer->GetWrittenPageCount(), 1);
    EXPECT_EQ(FormatTest::ReadDense(Format()->OpenFile(dir.Name("one.png"))->GetPage(0)),
              FormatTest::PatternPage(Image::ICT_Gray, 5, 5, 1));
}

// A gray page whose lines fail from line 10 on.
class CFailingFetcher final : public Image::IGrayImageFetcher {
public:
    void FetchLines(int32_t y, Image::IGrayImageWriter& writer) override
    {
        if (y >= 10) {
            Vtrl::GenerateCheck(Image::ERR_IMAGE_BAD_PARAM_CALL, u"failing page");
        }
        std::fill_n(writer.LockLine(y), 8, uint8_t(7));
        writer.UnlockLine(y);
    }
};

TEST(PngWriting, APageThatFailsLeavesNoFileAndTheErrorComesFromWritePage)
{
    FormatTest::CScratchDir dir;
    // With 20 lines the page fails halfway, at a point where the writer may have begun its output.
    const Vtrl::CPtr<Image::IImage> page = FormatTest::Services()->CreateCachedGrayImage(
        8, 20, 0, Vtrl::CPtr<Image::IGrayImageFetcher>(new CFailingFetcher()));
    const Vtrl::CUnicodeString name = dir.Name("failed.png");
    {
        // The inner block ends the writer's life before the check that no file is left, so
        // whatever it does on destruction is covered too.
        const Vtrl::CPtr<Image::IImageFileWriter> writer = Format()->CreateFileWriter(name);
        // The error is the fetcher's own, so the writer has to pass it on unchanged.
        FormatTest::ExpectCheck(Image::ERR_IMAGE_BAD_PARAM_CALL, [&] { writer->WritePage(page, nullptr); });
    }
    EXPECT_FALSE(std::filesystem::exists(name.ToUtf8()));
    // This page would raise its own error once its lines are fetched. The file exception expected
    // here means that the missing folder has to be what the caller hears about.
    EXPECT_THROW(Format()->CreateFileWriter(u"/nonexistent-folder/x.png")->WritePage(page, nullptr),
                 Vtrl::CFileException);
}

} // namespace
