// The JPEG format against libjpeg called directly: decoding and encoding both ways, colour spaces,
// progressive files, resolutions, EXIF, damaged and hostile files, and how often a page is decoded.
#include <gtest/gtest.h>

#include <random>

#include "Image/imagefile.h"
#include "Image/metadata.h"
#include "Vtrl/diskfile.h"
#include "exiffixtures.h"
#include "formattesting.h"
#include "jpegformat.h"
#include "rawjpeg.h"

namespace {

using namespace FormatTesting;
using ExifFixtures::CField;
using ExifFixtures::CTiffBuilder;
using Image::ICT_Gray;
using Image::ICT_RGB;
using Image::ICT_RLE;
using Vtrl::CPtr;

// Compares this JPEG format with libjpeg driven directly through RawJpeg, which acts as the
// reference both ways: Picture makes samples, RawJpeg encodes or decodes them, and the format's
// pages or files must match. Gray pages hold darkness and colour pages blue first, so samples are
// converted before a comparison. Further tests patch or cut valid files to provoke errors, and use
// openers that count opens or fail writes to see how often a page is decoded and which error comes
// out.
CPtr<Image::IImageFileFormat> Format()
{
    return CPtr<Image::IImageFileFormat>(new Jpeg::CJpegFileFormat());
}

// The bytes go through a file on disk, and opening it already reads the header, so errors in the
// header come out of this call and not from a later GetPage.
CPtr<Image::IImageFile> OpenBytes(const std::vector<uint8_t>& bytes)
{
    return Format()->OpenFile(TempFile("page.jpg", bytes));
}

// A picture with smooth areas and sharp edges, `components` samples a pixel.
std::vector<uint8_t> Picture(int w, int h, int components, uint32_t seed)
{
    // The generator is seeded by the caller, so equal arguments give equal pixels and a failing
    // case can be repeated.
    std::mt19937 random(seed);
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * components);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < components; ++c) {
                // Each component gets its own slope, x + 3y for the first and 2x + 2y for the
                // second, so swapped components show. The mask wraps the ramp at 256, which adds
                // hard jumps.
                const int base = ((x * (c + 1) + y * (3 - c % 3)) / 3) & 255;
                // Cells of 7 x 5 pixels are raised by 90 where the cell numbers add up to a
                // multiple of three. Those sizes do not line up with JPEG's 8 x 8 blocks, so edges
                // fall inside blocks.
                const int edge = ((x / 7 + y / 5) % 3 == 0) ? 90 : 0;
                pixels[(static_cast<size_t>(y) * w + x) * components + c] =
                    static_cast<uint8_t>((base + edge + static_cast<int>(random() % 9)) & 255);
            }
        }
    }
    return pixels;
}

// What our page must hold for libjpeg's samples of `samples` (BGR, luminance or CMYK).
std::vector<uint8_t> ExpectedFromRaw(const std::vector<uint8_t>& samples, int components, bool adobe)
{
    std::vector<uint8_t> out;
    if (components == 1) {
        for (uint8_t v : samples) {
            // Gray pages store darkness, so luminance 0 becomes 255.
            out.push_back(static_cast<uint8_t>(255 - v));
        }
    } else if (components == 3) {
        out = samples;
    } else {
        for (size_t i = 0; i < samples.size(); i += 4) {
            // 255 - ink for each of C, M, Y, K.
            uint32_t n[4];
            for (int k = 0; k < 4; ++k) {
                // With the Adobe segment the samples are stored inverted and already are 255 -
                // ink. For samples {200, 100, 50, 128} that gives blue 50 * 128 / 255 = 25, green
                // 50 and red 100; without the segment each is inverted first.
                n[k] = adobe ? samples[i + k] : 255u - samples[i + k];
            }
            out.push_back(static_cast<uint8_t>(n[2] * n[3] / 255)); // blue from Y
            out.push_back(static_cast<uint8_t>(n[1] * n[3] / 255)); // green from M
            out.push_back(static_cast<uint8_t>(n[0] * n[3] / 255)); // red from C
        }
    }
    return out;
}

// Lists each row once: h = 3 gives 0, 1, 2, or 2, 1, 0 in reverse. Pixels reads the page in this
// order.
std::vector<int32_t> Rows(int32_t h, bool reverse)
{
    std::vector<int32_t> rows;
    for (int32_t y = 0; y < h; ++y) {
        rows.push_back(reverse ? h - 1 - y : y);
    }
    return rows;
}

// One encoder setup. `input` names the colour space of the samples given to libjpeg, and
// options.AdobeMarker also decides how the expected page is computed from CMYK samples.
struct CInteropCase {
    const char* name;
    int components;
    J_COLOR_SPACE input;
    RawJpeg::CEncodeOptions options;
};

TEST(JpegInterop, OurPagesHoldWhatLibjpegDecodes)
{
    // Starts from the default options and applies the change, so a case shows only what differs
    // from the defaults.
    auto options = [](auto change) {
        RawJpeg::CEncodeOptions o;
        change(o);
        return o;
    };
    const std::vector<CInteropCase> cases = {
        {"colour 4:2:0 q90", 3, JCS_RGB, {}},
        {"colour 4:4:4 q40", 3, JCS_RGB, options([](auto& o) { o.Quality = 40, o.NoSubsampling = true; })},
        {"colour progressive", 3, JCS_RGB, options([](auto& o) { o.Progressive = true; })},
        {"colour with restarts", 3, JCS_RGB, options([](auto& o) { o.RestartRows = 1; })},
        {"gray", 1, JCS_GRAYSCALE, {}},
        {"gray progressive", 1, JCS_GRAYSCALE, options([](auto& o) { o.Progressive = true; })},
        {"CMYK with the Adobe segment", 4, JCS_CMYK, {}},
        {"CMYK without the Adobe segment", 4, JCS_CMYK, options([](auto& o) { o.AdobeMarker = false; })},
    };
    for (const CInteropCase& c : cases) {
        // 37 x 29 is a multiple of neither 8 nor 16, so the last blocks are partly padding that
        // must not reach the page. 300 x 1000 spans many rows of blocks.
        for (auto [w, h] : {std::pair{37, 29}, std::pair{300, 1000}}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(w) + " x " + std::to_string(h));
            const std::vector<uint8_t> jpeg =
                RawJpeg::Encode(Picture(w, h, c.components, 5), w, h, c.components, c.input, c.options);
            ASSERT_FALSE(jpeg.empty());
            // Colour is requested blue first, the order of our pages, so three-component samples
            // can be compared as they are.
            const J_COLOR_SPACE rawSpace = c.components == 1   ? JCS_GRAYSCALE
                                           : c.components == 3 ? JCS_EXT_BGR
                                                               : JCS_CMYK;
            const std::vector<uint8_t> expected =
                ExpectedFromRaw(RawJpeg::Decode(jpeg, rawSpace), c.components, c.options.AdobeMarker);
            CPtr<Image::IImageFile> file = OpenBytes(jpeg);
            // Top-down (the sequential decoder), bottom-up (one decode into the mapped image).
            for (bool reverse : {false, true}) {
                CPtr<Image::IImage> page = file->GetPage(0);
                ASSERT_EQ(page->GetColorType(), c.components == 1 ? ICT_Gray : ICT_RGB);
                EXPECT_EQ(Pixels(page, Rows(h, reverse)), expected) << (reverse ? "bottom-up" : "top-down");
                // A complete file must not carry the mark that a truncated one gets, whichever
                // order it was read in.
                EXPECT_FALSE(page->IsWriterMarked());
            }
        }
    }
}

TEST(JpegInterop, YcckAndStoredRgbFiles)
{
    struct Case {
        const char* name;
        int components;
        J_COLOR_SPACE input;
        J_COLOR_SPACE stored;
    };
    for (const Case& c : {Case{"YCCK", 4, JCS_CMYK, JCS_YCCK}, Case{"RGB stored", 3, JCS_RGB, JCS_RGB}}) {
        SCOPED_TRACE(c.name);
        RawJpeg::CEncodeOptions options;
        // Sets the space inside the file apart from the space of the input, so the decoder has to
        // convert from YCCK in one case and must leave out the YCbCr step in the other.
        options.StoredSpace = c.stored;
        const std::vector<uint8_t> jpeg =
            RawJpeg::Encode(Picture(40, 24, c.components, 9), 40, 24, c.components, c.input, options);
        ASSERT_FALSE(jpeg.empty());
        // The last argument only matters for the four-component case; the colour branch of
        // ExpectedFromRaw does not look at it.
        const std::vector<uint8_t> expected =
            ExpectedFromRaw(RawJpeg::Decode(jpeg, c.components == 3 ? JCS_EXT_BGR : JCS_CMYK), c.components, true);
        EXPECT_EQ(Pixels(OpenBytes(jpeg)->GetPage(0)), expected);
    }
}

TEST(JpegInterop, OurFilesAreLibjpegsFilesForTheSameSettings)
{
    const int w = 123;
    const int h = 77;
    struct Case {
        Image::TImageColorType type;
        int quality;
    };
    // The black-and-white case has no counterpart in JPEG and is expected as a one-component gray
    // file.
    for (const Case& c : {Case{ICT_RGB, 90}, Case{ICT_RGB, 12}, Case{ICT_Gray, 90}, Case{ICT_RLE, 75}}) {
        SCOPED_TRACE(static_cast<int>(c.type));
        const int components = c.type == ICT_RGB ? 3 : 1;
        std::vector<uint8_t> pixels = Picture(w, h, components, 21);
        if (c.type == ICT_RLE) {
            for (uint8_t& p : pixels) {
                // Black-and-white pages hold 1 for black, so samples above 128 turn black.
                p = p > 128 ? 1 : 0;
            }
        }
        // The two resolutions differ, so a writer that swaps the axes is caught.
        CPtr<Image::IImage> image = MakeImage(c.type, w, h, pixels, 300, 150);
        const Vtrl::CUnicodeString path = TempPath("ours.jpg");
        CPtr<Image::IImageSaveParameters> parameters = Format()->CreateSaveParameters();
        parameters->SetQuality(c.quality);
        Format()->CreateFileWriter(path)->WritePage(image, parameters);

        // libjpeg is given luminance for gray (darkness inverted) and black-and-white (black 0).
        std::vector<uint8_t> input = pixels;
        if (c.type == ICT_Gray) {
            for (uint8_t& p : input) {
                p = static_cast<uint8_t>(255 - p);
            }
        } else if (c.type == ICT_RLE) {
            for (uint8_t& p : input) {
                p = p != 0 ? 0 : 255;
            }
        }
        RawJpeg::CEncodeOptions options;
        options.Quality = c.quality;
        options.DensityUnit = 1;
        options.XDensity = 300;
        options.YDensity = 150;
        const std::vector<uint8_t> raw =
            RawJpeg::Encode(input, w, h, components, components == 3 ? JCS_EXT_BGR : JCS_GRAYSCALE, options);
        // Compared byte for byte, so headers, tables, subsampling and density must agree as well
        // as the coded pixels.
        EXPECT_EQ(ReadBytes(path), raw);
    }
}

// --- Reading -------------------------------------------------------------------------------------

TEST(JpegRead, ResolutionFromJfifElseFromExif)
{
    CTiffBuilder le(false);
    // Writes the same fraction for both axes. Unit 0 leaves the unit field out altogether, which
    // is a different case from a field that says there is no unit.
    auto exifResolution = [&](uint32_t n, uint32_t d, int unit) {
        std::vector<CField> ifd0 = {{282, 5, 1, le.Rational(n, d)}, {283, 5, 1, le.Rational(n, d)}};
        if (unit != 0) {
            ifd0.push_back({296, 3, 1, le.U16(static_cast<uint32_t>(unit))});
        }
        return ExifFixtures::ExifSegment(le.Build({ifd0}));
    };
    struct Case {
        const char* name;
        uint8_t unit;
        uint16_t x;
        uint16_t y;
        std::vector<uint8_t> app1;
        int32_t expectedX;
        int32_t expectedY;
    };
    // Values per centimetre are multiplied by 2.54 and rounded: 118 gives 299.72, so 300, and 79
    // gives 200.66, so 201. The EXIF fraction 144/2 is divided first and, with no unit field,
    // counts as 72 per inch.
    const Case cases[] = {
        {"JFIF dots per inch", 1, 300, 200, {}, 300, 200},
        {"JFIF dots per centimetre", 2, 118, 79, {}, 300, 201},
        {"JFIF wins over EXIF", 1, 600, 600, exifResolution(72, 1, 2), 600, 600},
        {"aspect ratio only: EXIF inches", 0, 1, 1, exifResolution(144, 2, 0), 72, 72},
        {"EXIF centimetres", 0, 1, 1, exifResolution(100, 1, 3), 254, 254},
        {"EXIF without a unit of length", 0, 1, 1, exifResolution(100, 1, 1), 0, 0},
        {"nothing", 0, 1, 1, {}, 0, 0},
    };
    for (const Case& c : cases) {
        RawJpeg::CEncodeOptions options;
        options.DensityUnit = c.unit;
        options.XDensity = c.x;
        options.YDensity = c.y;
        options.AppOne = c.app1;
        const std::vector<uint8_t> jpeg = RawJpeg::Encode(Picture(16, 16, 1, 1), 16, 16, 1, JCS_GRAYSCALE, options);
        CPtr<Image::IImageInfo> info = OpenBytes(jpeg)->GetPageInfo(0);
        EXPECT_EQ(info->GetHorizontalResolution(), c.expectedX) << c.name;
        EXPECT_EQ(info->GetVerticalResolution(), c.expectedY) << c.name;
    }
}

// A directory set with fields of every type: IFD0 (orientation, make, model, pointers), EXIF, GPS.
std::vector<std::vector<CField>> ExifDirectories(const CTiffBuilder& b)
{
    std::vector<std::vector<CField>> dirs = {
        {
            {271, 2, 6, {'C', 'a', 'n', 'o', 'n', 0}},
            {272, 2, 13, {'C', 'a', 'n', 'o', 'n', ' ', 'E', 'O', 'S', ' ', '5', 'D', 0}},
            {274, 3, 1, b.U16(6)},
            {34665, 4, 1, {}, 0}, // EXIF directory, offset set below
            {34853, 4, 1, {}, 0}, // GPS directory
        },
        {
            {33434, 5, 1, b.Rational(1, 250)},         // exposure time
            {37379, 10, 1, b.Rational(0xFFFFFFFF, 3)}, // brightness -1/3
            {37500, 7, 5, {1, 2, 3, 4, 5}},            // maker note
            {37380, 9, 2,
             [&] { // two SLONGs
                 // Two's complement: 0xFFFFFFFE is read back as -2 when the field is signed.
                 std::vector<uint8_t> v = b.U32(0xFFFFFFFE);
                 CTiffBuilder::Append(v, b.U32(7));
                 return v;
             }()},
            {41486, 12, 1, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}}, // 1.5 as a little-endian double
            {40965, 4, 1, b.U32(0)},                        // interoperability pointer: not stored
            {42016, 2, 7, {'a', 'b', 0, 0, 'c', 'd', 0}},   // the texts "ab" and "cd"
            {37381, 5, 1, b.Rational(5, 0)},                // zero denominator: skipped
        },
        {
            {1, 2, 2, {'N', 0}},
            {2, 5, 3,
             [&] {
                 // Consecutive integers share no factor, so the third fraction cannot be reduced
                 // to smaller terms. That one value is enough to make the whole field go missing,
                 // the two good ones included.
                 std::vector<uint8_t> v = b.Rational(48, 1);
                 CTiffBuilder::Append(v, b.Rational(8, 1));
                 CTiffBuilder::Append(v, b.Rational(0xFFFFFFFF, 0xFFFFFFFE)); // does not fit 32 bits
                 return v;
             }()},
            {3, 2, 2, {'E', 0}},
            {4, 5, 3,
             [&] {
                 std::vector<uint8_t> v = b.Rational(11, 1);
                 CTiffBuilder::Append(v, b.Rational(34, 1));
                 CTiffBuilder::Append(v, b.Rational(56, 1));
                 return v;
             }()},
            {6, 6, 1, {0xFF}}, // SBYTE -1
        },
    };
    // Offsets can be set only once all the fields exist, as they depend on the sizes before them.
    // The EXIF directory starts at 8 + 2 + 12 * 5 + 4 + 6 + 14 = 94, where 14 is the 13-byte model
    // name padded to even. Changing RawOffset moves nothing, since raw fields take no value bytes,
    // so the GPS offset can follow.
    dirs[0][3].RawOffset = static_cast<int64_t>(CTiffBuilder::DirectoryOffset(dirs, 1));
    dirs[0][4].RawOffset = static_cast<int64_t>(CTiffBuilder::DirectoryOffset(dirs, 2));
    return dirs;
}

TEST(JpegExif, TagsOfTheThreeDirectoriesInBothByteOrders)
{
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        CTiffBuilder b(bigEndian);
        std::vector<std::vector<CField>> dirs = ExifDirectories(b);
        if (bigEndian) {
            // The double is the one number written as literal bytes; the others come from the
            // builder in its own byte order. The index [1][4] is tied to the order of fields in
            // ExifDirectories and must change with it.
            std::reverse(dirs[1][4].Value.begin(), dirs[1][4].Value.end());
        }
        RawJpeg::CEncodeOptions options;
        options.AppOne = ExifFixtures::ExifSegment(b.Build(dirs));
        const std::vector<uint8_t> jpeg = RawJpeg::Encode(Picture(16, 8, 3, 2), 16, 8, 3, JCS_RGB, options);
        CPtr<Image::IMetadata> m = OpenBytes(jpeg)->GetPageInfo(0)->GetMetadata();
        auto entry = [&](const char16_t* path) { return m->GetEntry(path); };
        int64_t i = 0;
        Vtrl::CUnicodeString s;
        Vtrl::rational r;
        ASSERT_TRUE(entry(u"/ifd/{id=274}"));
        EXPECT_EQ(entry(u"/ifd/{id=274}")->GetType(), Image::MT_Short);
        ASSERT_TRUE(entry(u"/ifd/{id=274}")->GetInteger(i));
        EXPECT_EQ(i, 6);
        // The root derives the orientation from it, and the camera from make and model.
        ASSERT_TRUE(entry(u"orientation"));
        // Compares the pointers: the root must hand out the very entry of the directory, not a
        // copy with an equal value.
        EXPECT_EQ(entry(u"orientation").Get(), entry(u"/ifd/{id=274}").Get());
        ASSERT_TRUE(entry(u"manufacturerInformation")->GetString(s));
        EXPECT_EQ(s, u"Canon");
        ASSERT_TRUE(entry(u"modelInformation")->GetString(s));
        EXPECT_EQ(s, u"Canon EOS 5D");
        ASSERT_TRUE(entry(u"isPhoto")->GetInteger(i));
        EXPECT_EQ(i, 1);
        EXPECT_FALSE(entry(u"/ifd/{id=34665}")) << "pointers are not stored";
        EXPECT_FALSE(entry(u"/ifd/exif/{id=40965}"));

        ASSERT_TRUE(entry(u"/ifd/exif/{id=33434}")->GetRational(r));
        EXPECT_EQ(r, Vtrl::rational(1, 250));
        ASSERT_TRUE(entry(u"/ifd/exif/{id=37379}")->GetRational(r));
        EXPECT_EQ(entry(u"/ifd/exif/{id=37379}")->GetType(), Image::MT_SRational);
        // The numerator 0xFFFFFFFF must be taken as signed here, giving -1/3.
        EXPECT_EQ(r, Vtrl::rational(-1, 3));
        EXPECT_FALSE(entry(u"/ifd/exif/{id=37500}")) << "the maker's private note is not filed";
        Vtrl::CArray<int64_t> integers;
        ASSERT_TRUE(entry(u"/ifd/exif/{id=37380}")->GetIntegers(integers));
        EXPECT_EQ(std::vector<int64_t>(integers.begin(), integers.end()), (std::vector<int64_t>{-2, 7}));
        double d = 0;
        ASSERT_TRUE(entry(u"/ifd/exif/{id=41486}")->GetDouble(d));
        EXPECT_EQ(d, 1.5);
        Vtrl::CArray<Vtrl::CUnicodeString> strings;
        ASSERT_TRUE(entry(u"/ifd/exif/{id=42016}")->GetStrings(strings));
        // Two zero bytes stand between the texts, and the empty string they enclose must not
        // become a third entry.
        ASSERT_EQ(strings.GetSize(), 2);
        EXPECT_EQ(strings[0], u"ab");
        EXPECT_EQ(strings[1], u"cd");
        EXPECT_FALSE(entry(u"/ifd/exif/{id=37381}")) << "zero denominator";

        ASSERT_TRUE(entry(u"/ifd/gps/{id=1}")->GetString(s));
        EXPECT_EQ(s, u"N");
        // A fraction whose terms do not fit 32 bits has no faithful entry.
        EXPECT_FALSE(entry(u"/ifd/gps/{id=2}"));
        Vtrl::CArray<Vtrl::rational> rationals;
        ASSERT_TRUE(entry(u"/ifd/gps/{id=4}")->GetRationals(rationals));
        ASSERT_EQ(rationals.GetSize(), 3);
        EXPECT_EQ(rationals[2], Vtrl::rational(56));
        ASSERT_TRUE(entry(u"/ifd/gps/{id=6}")->GetInteger(i));
        // The single byte 0xFF has to be sign-extended; read as unsigned it would give 255.
        EXPECT_EQ(i, -1);
        EXPECT_EQ(entry(u"/ifd/gps/{id=6}")->GetType(), Image::MT_SByte);
        int64_t format = 0;
        ASSERT_TRUE(entry(u"img/sourceFileFormat")->GetInteger(format));
        EXPECT_EQ(format, Image::FileFormatIdJpeg);
    }
}

// --- Damaged and hostile files -------------------------------------------------------------------

// The offset of the first start-of-frame marker's height field.
size_t FrameSizeAt(const std::vector<uint8_t>& jpeg)
{
    // Starts behind the two-byte start marker. The loop bound keeps i + 9 inside the data, so the
    // height, the width and the component count, four bytes behind the returned offset, can all be
    // patched.
    for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC1 || jpeg[i + 1] == 0xC2 ||
                                jpeg[i + 1] == 0xC9 || jpeg[i + 1] == 0xCA)) {
            // Skips the marker, the segment length and the precision: 2 + 2 + 1 bytes.
            return i + 5;
        }
    }
    ADD_FAILURE() << "no frame";
    return 0;
}

std::vector<uint8_t> WithFrameSize(std::vector<uint8_t> jpeg, uint16_t w, uint16_t h)
{
    // Works on a copy and changes only the claimed size, so the scan data no longer fits it.
    // Height comes before width, high byte first: 65500 is stored as FF DC.
    const size_t at = FrameSizeAt(jpeg);
    jpeg[at] = static_cast<uint8_t>(h >> 8);
    jpeg[at + 1] = static_cast<uint8_t>(h);
    jpeg[at + 2] = static_cast<uint8_t>(w >> 8);
    jpeg[at + 3] = static_cast<uint8_t>(w);
    return jpeg;
}

TEST(JpegDamaged, HeadersAreRefusedBeforeAnyRowIsDecoded)
{
    const std::vector<uint8_t> valid = RawJpeg::Encode(Picture(64, 48, 3, 3), 64, 48, 3, JCS_RGB);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const Vtrl::CError* error;
    };
    std::vector<uint8_t> twoComponents = valid;
    twoComponents[FrameSizeAt(valid) + 4] = 2; // component count; the frame is then too long
    // The width cases sit on both sides of the limit: 32513 is refused for its size, while 32512 x
    // 32512 passes that test and is refused because the file has far too few bytes for it.
    std::vector<Case> cases = {
        {"empty", {}, &Image::ERR_IMAGE_INVALID_IMAGE_FILE},
        {"no JPEG", {'G', 'I', 'F', '8', '9', 'a'}, &Image::ERR_IMAGE_INVALID_IMAGE_FILE},
        {"only the start marker", {0xFF, 0xD8}, &Image::ERR_IMAGE_INVALID_IMAGE_FILE},
        {"width 0", WithFrameSize(valid, 0, 48), &Image::ERR_IMAGE_INVALID_IMAGE_FILE},
        {"width 32513", WithFrameSize(valid, 32513, 48), &Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG},
        {"height 65500", WithFrameSize(valid, 64, 65500), &Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG},
        {"far too short for 32512 x 32512", WithFrameSize(valid, 32512, 32512), &Image::ERR_IMAGE_INVALID_IMAGE_FILE},
        {"two components", twoComponents, &Image::ERR_IMAGE_INVALID_IMAGE_FILE},
    };
    // The last cut falls inside the frame header, keeping the height and losing the width.
    for (size_t cut : {size_t{3}, size_t{20}, size_t{100}, FrameSizeAt(valid) + 2}) {
        cases.push_back({"cut in the header", std::vector<uint8_t>(valid.begin(), valid.begin() + cut),
                         &Image::ERR_IMAGE_INVALID_IMAGE_FILE});
    }
    for (const Case& c : cases) {
        // Only the opening is inside the lambda: the error must come before a page is even asked
        // for.
        ExpectCheckError([&] { OpenBytes(c.bytes); }, *c.error, c.name);
    }
}

TEST(JpegDamaged, AFileThatEndsEarlyGivesFilledInLinesThatAreMarked)
{
    const int w = 200;
    const int h = 400;
    for (bool progressive : {false, true}) {
        RawJpeg::CEncodeOptions options;
        options.Progressive = progressive;
        std::vector<uint8_t> jpeg = RawJpeg::Encode(Picture(w, h, 3, 4), w, h, 3, JCS_RGB, options);
        // Keeps the first two thirds, so the header is whole and the data stops inside the
        // picture, or for a progressive file among its scans.
        jpeg.resize(jpeg.size() * 2 / 3);
        CPtr<Image::IImage> page = OpenBytes(jpeg)->GetPage(0);
        EXPECT_NO_THROW(Pixels(page));
        // Asked for only after all the lines were read. Filled-in lines raise no error, so this
        // mark is how a caller learns that the page is incomplete.
        EXPECT_TRUE(page->IsWriterMarked()) << progressive;
    }
}

TEST(JpegDamaged, CorruptScanDataGivesAnErrorOrFilledInLinesNeverACrash)
{
    const int w = 96;
    const int h = 64;
    for (bool progressive : {false, true}) {
        RawJpeg::CEncodeOptions options;
        options.Progressive = progressive;
        const std::vector<uint8_t> valid = RawJpeg::Encode(Picture(w, h, 3, 6), w, h, 3, JCS_RGB, options);
        std::mt19937 random(17);
        for (int trial = 0; trial < 40; ++trial) {
            std::vector<uint8_t> bytes = valid;
            // Damages one to five bytes, depending on the trial.
            for (int k = 0; k < 1 + trial % 5; ++k) {
                // Positions lie in the second half and stop short of the last two bytes: a file of
                // 1000 bytes is hit from 500 to 997, which keeps its end marker.
                bytes[bytes.size() / 2 + random() % (bytes.size() / 2 - 2)] = static_cast<uint8_t>(random());
            }
            // Both outcomes pass, a page or one of the two expected errors. An exception of any
            // other type leaves the test and fails it.
            try {
                Pixels(OpenBytes(bytes)->GetPage(0));
            } catch (const Vtrl::CCheckException& e) {
                EXPECT_TRUE(e.Is(Image::ERR_IMAGE_JPEG_CODEC_ERROR) || e.Is(Image::ERR_IMAGE_INVALID_IMAGE_FILE))
                    << e.what();
            }
        }
    }
}

TEST(JpegLimits, AFileOfMoreThanAHundredScansIsRefused)
{
    RawJpeg::CEncodeOptions options;
    options.OneCoefficientScans = true; // 3 + 63 x 3 scans
    const std::vector<uint8_t> jpeg = RawJpeg::Encode(Picture(32, 32, 3, 7), 32, 32, 3, JCS_RGB, options);
    ASSERT_FALSE(jpeg.empty());
    // Shows that the file is valid in itself, so the refusal below can only come from the format's
    // own limit on scans, which 192 exceed.
    ASSERT_FALSE(RawJpeg::Decode(jpeg, JCS_EXT_BGR).empty()) << "libjpeg itself reads it";
    // Opening and GetPage must still succeed; the scans are counted only when lines are read.
    CPtr<Image::IImage> page = OpenBytes(jpeg)->GetPage(0);
    try {
        Pixels(page);
        ADD_FAILURE() << "read";
    } catch (const Vtrl::CCheckException& e) {
        EXPECT_TRUE(e.Is(Image::ERR_IMAGE_JPEG_CODEC_ERROR)) << e.what();
        // The error code is shared by all codec failures, so the message is searched to make sure
        // that this limit is what stopped the decoding.
        EXPECT_NE(e.GetParam(1).ToUtf8().find("scans"), std::string::npos) << e.what();
    }
}

TEST(JpegLimits, CoefficientMemoryIsCapped)
{
    // An arithmetic-coded progressive file claims 30000 x 30000 (1.8 GB of coefficients): no
    // bound on its bytes applies to arithmetic codes, so the cap of libjpeg's memory is what
    // refuses it.
    RawJpeg::CEncodeOptions options;
    options.Progressive = true;
    options.Arithmetic = true;
    const std::vector<uint8_t> small = RawJpeg::Encode(Picture(16, 16, 1, 8), 16, 16, 1, JCS_GRAYSCALE, options);
    if (small.empty()) {
        GTEST_SKIP() << "libjpeg was built without arithmetic coding";
    }
    // 30000 is below the 32512 limit on each side, so the size test does not refuse the file
    // first.
    CPtr<Image::IImage> page = OpenBytes(WithFrameSize(small, 30000, 30000))->GetPage(0);
    Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(page);
    try {
        // One line is enough to start the decoding. Reading the page through Pixels would need a
        // result buffer of 900 million bytes if the cap failed.
        reader->LockLine(0);
        ADD_FAILURE() << "decoded";
    } catch (const Vtrl::CCheckException& e) {
        EXPECT_TRUE(e.Is(Image::ERR_IMAGE_JPEG_CODEC_ERROR)) << e.what();
        // libjpeg speaks of its backing store when the memory it may use is spent and it would
        // have to move data out to temporary files.
        EXPECT_NE(e.GetParam(1).ToUtf8().find("Backing store"), std::string::npos) << e.what();
    }
}

// --- How often a page is decoded -----------------------------------------------------------------

// An opener that counts the opens (each decode opens the file once).
class CCountingOpener final : public Image::IBaseFileOpener {
public:
    explicit CCountingOpener(Vtrl::CUnicodeString name) : m_name(std::move(name)) {}
    Vtrl::CPtrOwner<Vtrl::CBaseFile> OpenFile() override
    {
        // Counted before the file is opened, so an attempt that throws is counted too.
        ++Opens;
        return Vtrl::CPtrOwner<Vtrl::CBaseFile>(new Vtrl::CFile(m_name, Vtrl::FO_Read | Vtrl::FO_ShareRead));
    }
    Vtrl::CUnicodeString GetFileName() const override { return m_name; }
    // Reading has no reason to create a file, so a call here counts as an internal error.
    Vtrl::CPtrOwner<Vtrl::CBaseFile> CreateFile() override { Vtrl::InternalError(); }
    int Opens = 0;

private:
    Vtrl::CUnicodeString m_name;
};

TEST(JpegDecodes, ASequentialPageOnceForwardsAtMostTwiceAProgressivePageOnce)
{
    const int w = 400;
    const int h = 3000; // 14 bands of colour lines
    struct Case {
        bool progressive;
        bool reverse;
        int opens; // the header pass, then the decodes
    };
    // One open is always the header pass. Reading forwards adds one decode, and reading a
    // sequential file backwards adds two, 1 + 2 = 3. A progressive file is decoded whole, so the
    // order makes no difference.
    for (const Case& c : {Case{false, false, 2}, Case{false, true, 3}, Case{true, false, 2}, Case{true, true, 2}}) {
        RawJpeg::CEncodeOptions options;
        options.Progressive = c.progressive;
        const std::vector<uint8_t> jpeg = RawJpeg::Encode(Picture(w, h, 3, 10), w, h, 3, JCS_RGB, options);
        // The test keeps its own reference, so the count can still be read after the format and
        // the page have used the opener.
        CPtr<CCountingOpener> opener(new CCountingOpener(TempFile("count.jpg", jpeg)));
        CPtr<Image::IImage> page = Format()->OpenFileFromOpener(CPtr<Image::IBaseFileOpener>(opener.Get()))->GetPage(0);
        Pixels(page, Rows(h, c.reverse));
        // Every row once more, in a random order: served from what was decoded.
        std::vector<int32_t> order = Rows(h, false);
        std::shuffle(order.begin(), order.end(), std::mt19937(1));
        // Comes before the count is checked, so the expected opens cover this second reading as
        // well.
        Pixels(page, order);
        EXPECT_EQ(opener->Opens, c.opens) << c.progressive << c.reverse;
    }
}

TEST(JpegDecodes, APageThatFailedFailsAgainWithoutDecodingAgain)
{
    RawJpeg::CEncodeOptions options;
    options.Progressive = true;
    std::vector<uint8_t> jpeg = RawJpeg::Encode(Picture(64, 64, 3, 14), 64, 64, 3, JCS_RGB, options);
    // The second scan's first coefficient becomes 70: a progression libjpeg refuses.
    int scans = 0;
    // Inside coded data an FF byte is followed by a stuffed zero or a restart marker, so FF DA
    // there means the start of a scan. The bound keeps the component count at i + 4 readable.
    for (size_t i = 0; i + 4 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA && ++scans == 2) {
            const size_t components = jpeg[i + 4];
            // The count is followed by two bytes for each component and then by the first
            // coefficient: with one component that is i + 7. Coefficients run from 0 to 63, so 70
            // is out of range.
            jpeg[i + 5 + 2 * components] = 70;
            break;
        }
    }
    ASSERT_EQ(scans, 2);
    CPtr<CCountingOpener> opener(new CCountingOpener(TempFile("fails.jpg", jpeg)));
    CPtr<Image::IImage> page = Format()->OpenFileFromOpener(CPtr<Image::IBaseFileOpener>(opener.Get()))->GetPage(0);
    // The same page is read three times; the failure must be remembered, or each attempt would add
    // an open.
    for (int attempt = 0; attempt < 3; ++attempt) {
        ExpectCheckError([&] { Pixels(page); }, Image::ERR_IMAGE_JPEG_CODEC_ERROR, "attempt");
    }
    EXPECT_EQ(opener->Opens, 2) << "the header pass and one decode";
}

// --- Writer and format ---------------------------------------------------------------------------

TEST(JpegWriter, QualitySizeResolutionAndPages)
{
    const int w = 320;
    const int h = 240;
    // Smooth colours, which a lossy coder keeps well.
    std::vector<uint8_t> pixels;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            pixels.insert(pixels.end(), {static_cast<uint8_t>(x * 255 / w), static_cast<uint8_t>(y * 255 / h),
                                         static_cast<uint8_t>((x + y) * 255 / (w + h))});
        }
    }
    CPtr<Image::IImage> image = MakeImage(ICT_RGB, w, h, pixels, 200, 100);
    size_t sizes[2] = {};
    for (int q : {10, 95}) {
        const Vtrl::CUnicodeString path = TempPath("q.jpg");
        CPtr<Image::IImageSaveParameters> parameters = Format()->CreateSaveParameters();
        parameters->SetQuality(q);
        CPtr<Image::IImageFileWriter> writer = Format()->CreateFileWriter(path);
        writer->WritePage(image, parameters);
        // A JPEG file holds one page. The refused call must also leave the first page whole,
        // because the file is measured and read back right after it.
        ExpectCheckError([&] { writer->WritePage(image, parameters); }, Image::ERR_IMAGE_UNSUPPORTED_IMAGE_FILE_FORMAT,
                         "second page");
        // The comparison serves as the index: quality 10 goes to sizes[0] and quality 95 to
        // sizes[1].
        sizes[q == 95] = ReadBytes(path).size();
        CPtr<Image::IImage> read = Format()->OpenFile(path)->GetPage(0);
        EXPECT_EQ(read->GetImageInfo()->GetHorizontalResolution(), 200);
        EXPECT_EQ(read->GetImageInfo()->GetVerticalResolution(), 100);
        const std::vector<uint8_t> back = Pixels(read);
        // Mean absolute difference over all samples. JPEG loses detail, so the pixels are held to
        // a bound and not to equality, a tighter one for the higher quality.
        double error = 0;
        for (size_t i = 0; i < back.size(); ++i) {
            error += std::abs(int(back[i]) - int(pixels[i]));
        }
        error /= static_cast<double>(back.size());
        EXPECT_LT(error, q == 95 ? 1.5 : 6.0) << q;
    }
    // Guards against a quality setting that is accepted but ignored: the better file must be more
    // than twice as large.
    EXPECT_LT(sizes[0] * 2, sizes[1]);
    // No parameters: quality 75.
    const Vtrl::CUnicodeString path = TempPath("default.jpg");
    Format()->CreateFileWriter(path)->WritePage(image, nullptr);
    RawJpeg::CEncodeOptions options;
    options.Quality = 75;
    options.DensityUnit = 1;
    options.XDensity = 200;
    options.YDensity = 100;
    EXPECT_EQ(ReadBytes(path), RawJpeg::Encode(pixels, w, h, 3, JCS_EXT_BGR, options));
}

TEST(JpegWriter, AFileErrorIsRaisedByWritePage)
{
    CPtr<Image::IImage> image = MakeImage(ICT_Gray, 8, 8, std::vector<uint8_t>(64, 0));
    // Creating the writer is outside the expectation, so it must succeed even though the folder is
    // missing; the file error belongs to WritePage.
    CPtr<Image::IImageFileWriter> writer = Format()->CreateFileWriter(u"/nonexistent-folder/page.jpg");
    EXPECT_THROW(writer->WritePage(image, nullptr), Vtrl::CFileException);
    EXPECT_EQ(writer->GetWrittenPageCount(), 0);
}

// A file that takes `limit` bytes, then fails every write.
class CFailingFile final : public Vtrl::CBaseFile {
public:
    explicit CFailingFile(int64_t limit) : m_limit(limit) {}
    Vtrl::CUnicodeString GetName() const override { return u"failing.jpg"; }
    int64_t GetLength() const override { return m_written; }
    int64_t GetPosition() const override { return m_written; }
    int64_t Seek(int64_t offset, int /*origin*/) override { return offset; }
    int64_t Read(void* /*buffer*/, int64_t /*count*/) override { return 0; }
    void Write(const void* /*data*/, int64_t count) override
    {
        // Tested before the count grows, so a refused write takes nothing: with a limit of 100 and
        // 60 bytes taken, 60 more are refused and m_written stays 60. With limit 0 the first write
        // that holds any data fails.
        if (m_written + count > m_limit) {
            throw Vtrl::CFileException(28, GetName(), u"write"); // ENOSPC
        }
        m_written += count;
    }
    void SetLength(int64_t /*length*/) override {}

private:
    int64_t m_limit;
    int64_t m_written = 0;
};

// Gives a new failing file for each CreateFile, so every writer starts with the full allowance.
// Opening for reading is not part of these tests and ends in an internal error.
class CFailingOpener final : public Image::IBaseFileOpener {
public:
    explicit CFailingOpener(int64_t limit) : m_limit(limit) {}
    Vtrl::CPtrOwner<Vtrl::CBaseFile> OpenFile() override { Vtrl::InternalError(); }
    Vtrl::CUnicodeString GetFileName() const override { return u"failing.jpg"; }
    Vtrl::CPtrOwner<Vtrl::CBaseFile> CreateFile() override
    {
        return Vtrl::CPtrOwner<Vtrl::CBaseFile>(new CFailingFile(m_limit));
    }

private:
    int64_t m_limit;
};

TEST(JpegWriter, AWriteErrorInsideLibjpegComesOutAsTheFileError)
{
    const int w = 600;
    const int h = 600;
    CPtr<Image::IImage> image = MakeImage(ICT_RGB, w, h, Picture(w, h, 3, 13));
    // Rising limits move the failure from the first write to later ones. The coded page has to be
    // larger than the last limit, or the write succeeds and the test reports it.
    for (int64_t limit : {int64_t{0}, int64_t{100}, int64_t{70000}, int64_t{140000}}) {
        CPtr<Image::IImageFileWriter> writer =
            Format()->CreateWriter(CPtr<Image::IBaseFileOpener>(new CFailingOpener(limit)));
        try {
            writer->WritePage(image, nullptr);
            ADD_FAILURE() << "written within " << limit;
        } catch (const Vtrl::CFileException& e) {
            // The exception from CFailingFile must arrive with its type and operation kept, not
            // turned into a codec error on its way through libjpeg.
            EXPECT_EQ(e.GetOperation(), u"write");
        }
        // A page that failed halfway must not count as written.
        EXPECT_EQ(writer->GetWrittenPageCount(), 0);
    }
}

TEST(JpegFormat, IdentityAndContentTest)
{
    CPtr<Image::IImageFileFormat> format = Format();
    EXPECT_EQ(format->GetId(), 4);
    EXPECT_FALSE(Image::IsWriteRefusedFileFormatId(format->GetId()));
    EXPECT_TRUE(format->CanWriteColorType(ICT_RGB));
    EXPECT_TRUE(format->CanWriteColorType(ICT_Gray));
    // Black-and-white is not offered as a type JPEG can hold, although the writer accepts such an
    // image and stores it as gray.
    EXPECT_FALSE(format->CanWriteColorType(ICT_RLE));
    const std::vector<uint8_t> jpeg = RawJpeg::Encode(Picture(8, 8, 1, 1), 8, 8, 1, JCS_GRAYSCALE);
    EXPECT_TRUE(format->IsFileOfFormat(TempFile("x.bin", jpeg)));
    // The start marker alone does not make a JPEG, even under a matching name, while the valid
    // file above is recognised under a foreign one.
    EXPECT_FALSE(format->IsFileOfFormat(TempFile("y.jpg", {0xFF, 0xD8})));
    EXPECT_FALSE(format->IsFileOfFormat(TempFile("z.jpg", {'B', 'M', 0, 0})));
    // Decided from the name alone, without regard to case; the folder need not exist.
    EXPECT_TRUE(format->CanWriteFile(Services()->CreateFileOpener(u"/a/b.JPEG")));
    EXPECT_TRUE(format->CanWriteFile(Services()->CreateFileOpener(u"/a/b.jpe")));
    EXPECT_FALSE(format->CanWriteFile(Services()->CreateFileOpener(u"/a/b.tif")));
    EXPECT_EQ(OpenBytes(jpeg)->GetPageCount(), 1);
}

} // namespace
