// The TIFF format: page layouts and compressions against a dense model, libtiff reading what the writer
// wrote, the document's round trips (G4 and lossless gray), multi-page files and appending, damaged
// directories, metadata, the memory budget and threads.
#include <gtest/gtest.h>

#include <thread>

#include "Image/garbagecollector.h"
#include "Image/imagefile.h"
#include "Image/tiffformat.h"
#include "common/bytesource.h"
#include "common/saveparameters.h"
#include "tiff/tiffformat.h"
#include "tifftesting.h"

namespace {

using FormatTest::CDense;
using TiffTest::CTiffFixture;

// Checks the TIFF format from both sides. Reading tests have libtiff write pages from fixtures,
// open them through a new format object, and compare the dense pixels with a model computed from
// the same samples, or with libtiff's own decoding where the coding is lossy. Writing tests go the
// other way: the format writes a patterned page, then libtiff and the format both read it back.
// The remaining tests patch file bytes or make a page source fail, and check the error raised, the
// rows marked or the state of the file. Each test works in its own scratch directory, so file
// names may repeat between tests.
Vtrl::CPtr<Formats::CTiffFormat> Format()
{
    return Vtrl::CPtr<Formats::CTiffFormat>(new Formats::CTiffFormat());
}

// Names the layout for SCOPED_TRACE, so that a failure inside a loop over fixtures tells which one
// broke. Strip height is printed for stripped pages alone, because a tiled page does not use it.
std::string Describe(const CTiffFixture& s)
{
    return "bits " + std::to_string(s.BitsPerSample) + " samples " + std::to_string(s.SamplesPerPixel) +
           " photometric " + std::to_string(s.Photometric) + " planar " + std::to_string(s.Planar) + " compression " +
           std::to_string(s.Compression) + (s.Tiled ? " tiled" : " strips of " + std::to_string(s.RowsPerStrip)) +
           " extra " + std::to_string(s.Extra);
}

// Builds the fixtures by changing one working fixture step by step and pushing copies of it. Both
// lambdas take the fixture by value, so what they change does not reach the caller's variable,
// while a field set in the body stays set until a later line changes it. The result is 348
// fixtures: 42 bilevel, 96 gray, 144 with several samples, 60 with a palette and 6 with a black
// and white palette.
std::vector<CTiffFixture> LosslessVariants()
{
    std::vector<CTiffFixture> fixtures;
    // Adds three fixtures: strips of the height that came in, one strip for the whole page, and
    // tiles. RowsPerStrip still equals the page height in the tiled copy, which does no harm
    // because SetTags writes it for stripped pages alone.
    auto organisations = [&](CTiffFixture fixture) {
        fixtures.push_back(fixture);
        fixture.RowsPerStrip = fixture.Height; // one strip
        fixtures.push_back(fixture);
        fixture.Tiled = true;
        fixtures.push_back(fixture);
    };
    // Four codings times three organisations give twelve fixtures a call. The Compression that
    // came in is overwritten, so callers need not reset it first.
    auto compressions = [&](CTiffFixture fixture) {
        for (uint16_t c : {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_PACKBITS, COMPRESSION_ADOBE_DEFLATE}) {
            fixture.Compression = c;
            organisations(fixture);
        }
    };
    CTiffFixture bilevel;
    bilevel.BitsPerSample = 1;
    // 45 pixels are neither whole bytes nor whole tiles: a 1-bit row ends 5 bits into its sixth
    // byte, and the third 16-pixel tile holds 13 columns of the page. Padding that leaked into the
    // page would show.
    bilevel.Width = 45;
    for (uint16_t photometric : {PHOTOMETRIC_MINISWHITE, PHOTOMETRIC_MINISBLACK}) {
        bilevel.Photometric = photometric;
        compressions(bilevel);
        // The fax codings take 1-bit pages, so they are tried here and not in the shared list of
        // compressions.
        for (uint16_t c : {COMPRESSION_CCITTFAX4, COMPRESSION_CCITTFAX3, COMPRESSION_CCITTRLE}) {
            bilevel.Compression = c;
            organisations(bilevel);
        }
    }
    for (uint16_t bits : {2, 4, 8, 16}) {
        CTiffFixture gray;
        gray.BitsPerSample = bits;
        // At 2 bits a row is 74 bits and at 4 bits it is 148, so both end inside a byte. At 8 and
        // 16 bits the odd width still leaves a last tile with 5 columns in use.
        gray.Width = 37;
        for (uint16_t photometric : {PHOTOMETRIC_MINISBLACK, PHOTOMETRIC_MINISWHITE}) {
            gray.Photometric = photometric;
            compressions(gray);
        }
    }
    for (uint16_t bits : {8, 16}) {
        CTiffFixture fixture;
        fixture.BitsPerSample = bits;
        fixture.SamplesPerPixel = 2;
        // Gray plus alpha: the photometric is still the default min-is-black, and the second
        // sample is the alpha value that the model composes over white.
        fixture.Extra = EXTRASAMPLE_UNASSALPHA;
        compressions(fixture);
        fixture.Planar = PLANARCONFIG_SEPARATE;
        // The compression is still NONE here, because the call to compressions changed its own
        // copy.
        organisations(fixture);
        fixture.Photometric = PHOTOMETRIC_RGB;
        fixture.SamplesPerPixel = 3;
        // With three samples there is no extra one left. An alpha mark kept from the gray case
        // would declare one of the colours to be alpha.
        fixture.Extra = -1;
        fixture.Planar = PLANARCONFIG_CONTIG;
        compressions(fixture);
        fixture.Predictor = PREDICTOR_HORIZONTAL;
        // The predictor needs a coding that supports it, LZW or Deflate, so it is paired with
        // Deflate directly and not run through the list that includes NONE and PackBits. This
        // Deflate setting stays in the fixture for the later direct calls to organisations.
        fixture.Compression = COMPRESSION_ADOBE_DEFLATE;
        organisations(fixture);
        // Must be reset before the next compressions call, which would otherwise ask for a
        // predictor with codings that have none.
        fixture.Predictor = PREDICTOR_NONE;
        fixture.Planar = PLANARCONFIG_SEPARATE;
        compressions(fixture);
        fixture.Planar = PLANARCONFIG_CONTIG;
        fixture.SamplesPerPixel = 4;
        fixture.Extra = EXTRASAMPLE_UNASSALPHA;
        compressions(fixture);
        fixture.Extra = EXTRASAMPLE_ASSOCALPHA;
        organisations(fixture);
        // The fourth sample now becomes the black ink of a CMYK page, so it must no longer be
        // declared as alpha.
        fixture.Extra = -1;
        fixture.Photometric = PHOTOMETRIC_SEPARATED;
        compressions(fixture);
        fixture.Planar = PLANARCONFIG_SEPARATE;
        organisations(fixture);
    }
    for (uint16_t bits : {1, 2, 4, 8}) {
        CTiffFixture palette;
        palette.Photometric = PHOTOMETRIC_PALETTE;
        palette.BitsPerSample = bits;
        palette.Width = 33;
        // At most 16 colours are made, even at 8 bits, where the colormap has 256 entries; Samples
        // keeps the indexes below the palette size. The conversions to uint8_t wrap: entry 15 has
        // red 600, stored as 88, green 60 and blue 105.
        for (uint32_t i = 0; i < (1u << std::min<uint16_t>(bits, 4)); ++i) {
            palette.Palette.push_back({uint8_t(i * 40), uint8_t(255 - i * 13), uint8_t(i * 7)});
        }
        compressions(palette);
        // Copying red into green and blue makes every entry gray, so the model expects a gray page
        // instead of a colour one. At 1 bit the entries become 0 and 40, which is gray but not
        // black and white, so that page must not turn bilevel.
        for (auto& p : palette.Palette) {
            p[1] = p[2] = p[0];
        }
        organisations(palette);
    }
    CTiffFixture whiteBlack;
    // A 1-bit palette of exactly black and white is read as a bilevel page. Both orders are tried,
    // since the colour and not the index decides which pixels are black.
    whiteBlack.Photometric = PHOTOMETRIC_PALETTE;
    whiteBlack.BitsPerSample = 1;
    whiteBlack.Palette = {{255, 255, 255}, {0, 0, 0}};
    organisations(whiteBlack);
    whiteBlack.Palette = {{0, 0, 0}, {255, 255, 255}};
    organisations(whiteBlack);
    // Seeds are given at the end because the copies pushed above share the seed of their working
    // fixture. With seeds 1, 2, 3 and so on, a page is compared with samples drawn for it alone.
    uint32_t seed = 1;
    for (CTiffFixture& fixture : fixtures) {
        fixture.Seed = seed++;
    }
    return fixtures;
}

// No tolerance is needed: the codings here give back the exact samples, so the page must equal the
// model bit for bit. Samples is called again for the model and returns what WriteTiff stored,
// since it depends on nothing but the fixture.
TEST(TiffReading, EveryLosslessLayoutMatchesTheModel)
{
    FormatTest::CScratchDir dir;
    const std::vector<CTiffFixture> fixtures = LosslessVariants();
    for (size_t i = 0; i < fixtures.size(); ++i) {
        const CTiffFixture& fixture = fixtures[i];
        SCOPED_TRACE(Describe(fixture));
        const std::string path = dir.Path("v" + std::to_string(i) + ".tif");
        TiffTest::WriteTiff(path, {fixture});
        const Vtrl::CPtr<Image::IImageFile> file = Format()->OpenFile(Vtrl::CUnicodeString::FromUtf8(path));
        ASSERT_EQ(file->GetPageCount(), 1);
        const CDense expected = TiffTest::ExpectedPage(fixture, TiffTest::Samples(fixture));
        const CDense page = FormatTest::ReadDense(file->GetPage(0));
        // Compared apart from the pixels so that a wrong colour type shows as such, while the
        // whole-page comparison below reports just true or false.
        EXPECT_EQ(page.Type, expected.Type);
        EXPECT_TRUE(page == expected);
    }
}

// JPEG does not give back the samples that went in, so a model built from them would not match.
// The reference is libtiff's own decoding of the same file, and the two must agree exactly.
TEST(TiffReading, JpegAndOtherLayoutsMatchLibtiff)
{
    FormatTest::CScratchDir dir;
    std::vector<CTiffFixture> fixtures;
    CTiffFixture jpeg;
    jpeg.Width = 64;
    jpeg.Height = 48;
    // JPEG codes blocks of 8 rows, or 16 where the chroma is halved vertically, so a strip must be
    // a multiple of that. 48 rows give three strips of 16.
    jpeg.RowsPerStrip = 16;
    jpeg.Compression = COMPRESSION_JPEG;
    jpeg.Photometric = PHOTOMETRIC_YCBCR;
    jpeg.SamplesPerPixel = 3;
    fixtures.push_back(jpeg);
    // The same three samples, now stored as RGB with no conversion to YCbCr, so the reader has to
    // go by the photometric tag and not assume YCbCr for each JPEG page.
    jpeg.Photometric = PHOTOMETRIC_RGB;
    fixtures.push_back(jpeg);
    jpeg.Photometric = PHOTOMETRIC_MINISBLACK;
    jpeg.SamplesPerPixel = 1;
    fixtures.push_back(jpeg);
    for (size_t i = 0; i < fixtures.size(); ++i) {
        SCOPED_TRACE(Describe(fixtures[i]));
        const std::string path = dir.Path("j" + std::to_string(i) + ".tif");
        TiffTest::WriteTiff(path, {fixtures[i]});
        const CDense page = FormatTest::ReadDense(Format()->OpenFile(Vtrl::CUnicodeString::FromUtf8(path))->GetPage(0));
        EXPECT_EQ(page, TiffTest::ReadWithLibtiff(path, 0));
    }
    // CIE L*a*b* only the RGBA interface renders.
    CTiffFixture lab;
    lab.Photometric = PHOTOMETRIC_CIELAB;
    lab.SamplesPerPixel = 3;
    const std::string path = dir.Path("lab.tif");
    TiffTest::WriteTiff(path, {lab});
    const CDense page = FormatTest::ReadDense(Format()->OpenFile(Vtrl::CUnicodeString::FromUtf8(path))->GetPage(0));
    EXPECT_EQ(page, TiffTest::ReadRgbaWithLibtiff(path, 0));
}

// Covers what a page tells besides its pixels. The four cases are dots per inch, dots per
// centimetre (118.11 * 2.54 = 299.9994, reported as 300), a resolution without a unit, which gives
// 0, and no resolution tags at all, which gives 0 too.
TEST(TiffReading, ResolutionOrientationMakeAndSourceFormat)
{
    FormatTest::CScratchDir dir;
    struct {
        float Resolution;
        uint16_t Unit;
        int32_t Dpi;
    } cases[] = {{300, RESUNIT_INCH, 300}, {118.11f, RESUNIT_CENTIMETER, 300}, {72, RESUNIT_NONE, 0}, {0, 0, 0}};
    for (const auto& c : cases) {
        CTiffFixture fixture;
        fixture.XResolution = c.Resolution;
        fixture.YResolution = c.Resolution;
        fixture.ResolutionUnit = c.Unit;
        // A value other than the usual 1, so that a default cannot pass for the stored tag.
        fixture.Orientation = 6;
        fixture.Make = "Scanmaker";
        const std::string path = dir.Path("r.tif");
        TiffTest::WriteTiff(path, {fixture});
        const Vtrl::CPtr<Image::IImageFile> file = Format()->OpenFile(Vtrl::CUnicodeString::FromUtf8(path));
        const Vtrl::CPtr<Image::IImageInfo> info = file->GetPage(0)->GetImageInfo();
        EXPECT_EQ(info->GetHorizontalResolution(), c.Dpi);
        // Taken from the page information of the file and not from the page, so both routes must
        // agree on the resolution.
        EXPECT_EQ(file->GetPageInfo(0)->GetVerticalResolution(), c.Dpi);
        const Vtrl::CPtr<Image::IMetadata> metadata = info->GetMetadata();
        int64_t value = 0;
        // An entry that is absent comes back null, so this is an ASSERT: the next line goes
        // through the pointer. Tag 274 is the TIFF orientation, and the two lookups by path and by
        // name must give the same value.
        ASSERT_FALSE(metadata->GetEntry(u"/ifd/{id=274}").IsNull());
        EXPECT_TRUE(metadata->GetEntry(u"/ifd/{id=274}")->GetInteger(value));
        EXPECT_EQ(value, 6);
        EXPECT_TRUE(metadata->GetEntry(u"orientation")->GetInteger(value));
        EXPECT_EQ(value, 6);
        Vtrl::CUnicodeString make;
        EXPECT_TRUE(metadata->GetEntry(u"manufacturerInformation")->GetString(make));
        EXPECT_EQ(make, u"Scanmaker");
        EXPECT_TRUE(metadata->GetEntry(u"img/sourceFileFormat")->GetInteger(value));
        EXPECT_EQ(value, Image::FileFormatIdTiff);
        // Structural tags are no metadata.
        EXPECT_TRUE(metadata->GetEntry(u"/ifd/{id=273}").IsNull());
        EXPECT_TRUE(metadata->GetEntry(u"/ifd/{id=256}").IsNull());
    }
}

// Builds the file by hand because WriteTiff knows nothing of EXIF. The order matters: the page
// stores the offset of the EXIF directory, which is not known until that directory has been
// written.
TEST(TiffReading, ExifDirectoryOfAPage)
{
    FormatTest::CScratchDir dir;
    const std::string path = dir.Path("exif.tif");
    {
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(tif, nullptr);
        // The EXIF directory first, then the page that points at it.
        ASSERT_EQ(TIFFCreateEXIFDirectory(tif), 0);
        TIFFSetField(tif, EXIFTAG_DATETIMEORIGINAL, "2024:01:02 03:04:05");
        TIFFSetField(tif, EXIFTAG_FNUMBER, 2.8);
        uint64_t exifOffset = 0;
        ASSERT_EQ(TIFFWriteCustomDirectory(tif, &exifOffset), 1);
        // Drops the EXIF directory from memory, and the next call starts an ordinary image
        // directory. Without the two, the page's tags would be set on the EXIF directory, whose
        // field list is a different one.
        TIFFFreeDirectory(tif);
        TIFFCreateDirectory(tif);
        CTiffFixture fixture;
        TiffTest::SetTags(tif, fixture);
        // Has to be set before TIFFWriteDirectory stores the page's tags, or the file would hold
        // an EXIF directory that no page leads to.
        TIFFSetField(tif, TIFFTAG_EXIFIFD, exifOffset);
        ASSERT_TRUE(TiffTest::WritePixels(tif, fixture, TiffTest::Samples(fixture)));
        ASSERT_EQ(TIFFWriteDirectory(tif), 1);
        TIFFClose(tif);
    }
    const Vtrl::CPtr<Image::IMetadata> metadata =
        Format()->OpenFile(Vtrl::CUnicodeString::FromUtf8(path))->GetPageInfo(0)->GetMetadata();
    Vtrl::CUnicodeString date;
    ASSERT_FALSE(metadata->GetEntry(u"/ifd/exif/{id=36867}").IsNull());
    EXPECT_TRUE(metadata->GetEntry(u"/ifd/exif/{id=36867}")->GetString(date));
    EXPECT_EQ(date, u"2024:01:02 03:04:05");
    // libtiff stores the number as the fraction nearest its float.
    Vtrl::rational fNumber;
    ASSERT_FALSE(metadata->GetEntry(u"/ifd/exif/{id=33437}").IsNull());
    EXPECT_TRUE(metadata->GetEntry(u"/ifd/exif/{id=33437}")->GetRational(fNumber));
    // The tolerance covers the passage through float: 2.8 becomes about 2.79999995, well within
    // 1e-6. The check on the type below makes sure that the value is still offered as a fraction.
    EXPECT_NEAR(fNumber.ToDouble(), 2.8, 1e-6);
    EXPECT_EQ(metadata->GetEntry(u"/ifd/exif/{id=33437}")->GetType(), Image::MT_Rational);
}

// One open file is shared by four threads that read its pages at the same time. The pages differ
// in width, seed, depth and coding, so a page mixed up with another fails the comparison.
TEST(TiffReading, MultiPageFilesAndThreads)
{
    FormatTest::CScratchDir dir;
    std::vector<CTiffFixture> fixtures(6);
    for (size_t i = 0; i < fixtures.size(); ++i) {
        fixtures[i].Seed = uint32_t(i + 10);
        fixtures[i].Width = uint32_t(20 + i);
        // Odd pages are G4 in one strip and even pages uncompressed gray in strips of 5 rows, so
        // threads run different decoders on the same file side by side.
        if (i % 2 == 1) {
            fixtures[i].BitsPerSample = 1;
            fixtures[i].Photometric = PHOTOMETRIC_MINISWHITE;
            fixtures[i].Compression = COMPRESSION_CCITTFAX4;
            fixtures[i].RowsPerStrip = fixtures[i].Height;
        }
    }
    const std::string path = dir.Path("pages.tif");
    TiffTest::WriteTiff(path, fixtures);
    const Vtrl::CPtr<Image::IImageFile> file = Format()->OpenFile(Vtrl::CUnicodeString::FromUtf8(path));
    ASSERT_EQ(file->GetPageCount(), 6);
    std::vector<std::thread> threads;
    // One counter for each thread, so no lock is needed: a thread changes its own element, and the
    // vector is not resized while they run.
    std::vector<int> failures(4, 0);
    for (size_t t = 0; t < failures.size(); ++t) {
        // The thread number is captured by value because the loop variable changes while the
        // threads run. The rest is captured by reference and outlives them, as they are joined
        // further down.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                for (size_t p = 0; p < fixtures.size(); ++p) {
                    // Thread t starts at page t, so the threads tend to be on different pages at
                    // once. Thread 2, for example, reads pages 2, 3, 4, 5, 0, 1.
                    const size_t page = (p + t) % fixtures.size();
                    const CDense expected = TiffTest::ExpectedPage(fixtures[page], TiffTest::Samples(fixtures[page]));
                    if (!(FormatTest::ReadDense(file->GetPage(int32_t(page))) == expected)) {
                        ++failures[t];
                    }
                    if (file->GetPageInfo(int32_t(page))->GetWidth() != int32_t(fixtures[page].Width)) {
                        ++failures[t];
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // The counters are read after the joins, when no thread writes to them any longer, and the
    // expectations run on the test's own thread.
    for (int f : failures) {
        EXPECT_EQ(f, 0);
    }
    const auto tiffFile = Vtrl::CPtr<Image::ITiffImageFile>(dynamic_cast<Image::ITiffImageFile*>(file.Get()));
    // The coding is asked for each page: the first two pages of this one file must give different
    // answers.
    EXPECT_EQ(tiffFile->GetPageCompression(0), COMPRESSION_NONE);
    EXPECT_EQ(tiffFile->GetPageCompression(1), COMPRESSION_CCITTFAX4);
}

// The page the document writes and reads back: black-and-white as CCITT Group 4, gray planes as
// deflate with the predictor at level 3; both exact, through OpenFile and page 0.
TEST(TiffWriting, TheDocumentsRoundTripsArePixelExact)
{
    FormatTest::CScratchDir dir;
    struct {
        Image::TImageColorType Type;
        int32_t Compression;
        bool Predictor;
        int32_t Level;
        uint16_t TiffCompression;
        uint16_t TiffPredictor;
    } cases[] = {
        {Image::ICT_RLE, Image::IC_CcittGroup4, false, 6, COMPRESSION_CCITTFAX4, PREDICTOR_NONE},
        {Image::ICT_Gray, Image::IC_Deflate, true, 3, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL},
    };
    for (const auto& c : cases) {
        // 1234 is 154 whole bytes and 2 bits, so the bilevel page also tests the end of a row.
        const CDense dense = FormatTest::PatternPage(c.Type, 1234, 321, 7);
        const Vtrl::CUnicodeString name = dir.Name("component.tif");
        Vtrl::CPtr<Image::IImageSaveParameters> parameters = Format()->CreateSaveParameters();
        parameters->SetCompression(c.Compression);
        parameters->SetPredictor(c.Predictor);
        parameters->SetCompressionLevel(c.Level);
        // The writer is a temporary that is gone at the end of this statement, so the file opened
        // below is what it left on disk.
        Format()->CreateFileWriter(name)->WritePage(FormatTest::MakeImage(dense, 300), parameters);
        const Vtrl::CPtr<Image::IImageFile> file = Format()->OpenFile(name);
        ASSERT_EQ(file->GetPageCount(), 1);
        const Vtrl::CPtr<Image::IImage> page = file->GetPage(0);
        EXPECT_EQ(page->GetColorType(), c.Type);
        EXPECT_EQ(page->GetImageInfo()->GetHorizontalResolution(), 300);
        EXPECT_EQ(FormatTest::ReadDense(page), dense);
        uint16_t compression = 0;
        uint16_t predictor = 0;
        uint32_t strips = 0;
        // A second opinion from libtiff: a writer and a reader that shared the same mistake would
        // agree with each other, but not with this.
        EXPECT_EQ(TiffTest::ReadWithLibtiff(name.ToUtf8(), 0, &compression, &predictor, &strips), dense);
        EXPECT_EQ(compression, c.TiffCompression);
        if (c.Type == Image::ICT_RLE) {
            // One strip: a fax page codes its lines one after another.
            EXPECT_EQ(strips, 1u);
        } else {
            // The horizontal predictor stores differences between neighbouring pixels, and the tag
            // tells a reader to add them up again. The pixels matched above, so tag and data
            // belong together.
            EXPECT_EQ(predictor, c.TiffPredictor);
        }
    }
}

// The table gives, for each coding asked for, the one the file must carry. A coding that does not
// suit the page is replaced: fax codings on gray become Deflate, JPEG on a bilevel page becomes
// G4, and JBIG2 becomes G4 or Deflate.
TEST(TiffWriting, CompressionsByPageKindAndLibtiffReadsThemAll)
{
    FormatTest::CScratchDir dir;
    struct {
        int32_t Compression;
        uint16_t ForBilevel;
        uint16_t ForGray;
    } cases[] = {
        {Image::IC_Default, COMPRESSION_CCITTFAX4, COMPRESSION_ADOBE_DEFLATE},
        {Image::IC_None, COMPRESSION_NONE, COMPRESSION_NONE},
        {Image::IC_CcittRle, COMPRESSION_CCITTRLE, COMPRESSION_ADOBE_DEFLATE},
        {Image::IC_CcittGroup3, COMPRESSION_CCITTFAX3, COMPRESSION_ADOBE_DEFLATE},
        {Image::IC_CcittGroup4, COMPRESSION_CCITTFAX4, COMPRESSION_ADOBE_DEFLATE},
        {Image::IC_Lzw, COMPRESSION_LZW, COMPRESSION_LZW},
        {Image::IC_PackBits, COMPRESSION_PACKBITS, COMPRESSION_PACKBITS},
        {Image::IC_Jpeg, COMPRESSION_CCITTFAX4, COMPRESSION_JPEG},
        {Image::IC_Jbig2, COMPRESSION_CCITTFAX4, COMPRESSION_ADOBE_DEFLATE},
        {Image::IC_Deflate, COMPRESSION_ADOBE_DEFLATE, COMPRESSION_ADOBE_DEFLATE},
    };
    for (const auto& c : cases) {
        for (Image::TImageColorType type : {Image::ICT_RLE, Image::ICT_Gray, Image::ICT_RGB}) {
            SCOPED_TRACE("compression " + std::to_string(c.Compression) + " type " + std::to_string(type));
            const CDense dense = FormatTest::PatternPage(type, 97, 40, uint32_t(c.Compression));
            // The name is the same for each combination. Writing without the append flag starts
            // the file again, so page 0 is the page just written.
            const Vtrl::CUnicodeString name = dir.Name("c.tif");
            Vtrl::CPtr<Image::IImageSaveParameters> parameters = Format()->CreateSaveParameters();
            parameters->SetCompression(c.Compression);
            parameters->SetQuality(95);
            Format()->CreateFileWriter(name)->WritePage(FormatTest::MakeImage(dense, 150), parameters);
            uint16_t compression = 0;
            const CDense raw = TiffTest::ReadWithLibtiff(name.ToUtf8(), 0, &compression);
            // Colour pages follow the gray column, so the table needs no third one.
            EXPECT_EQ(compression, type == Image::ICT_RLE ? c.ForBilevel : c.ForGray);
            const CDense ours = FormatTest::ReadDense(Format()->OpenFile(name)->GetPage(0));
            // This holds for JPEG as well: the comparison is between two decodings of the same
            // bytes, not with the page that went in.
            EXPECT_EQ(ours, raw);
            if (compression != COMPRESSION_JPEG) {
                EXPECT_EQ(ours, dense);
            } else {
                // JPEG loses detail even at quality 95, so the limit is on the largest difference
                // and not on equality. The comparison with libtiff above has already ruled out a
                // decoding error.
                EXPECT_LE(FormatTest::MaxDifference(ours, dense), 40);
            }
        }
    }
}

// Null parameters stand for the defaults here. The first writer adds its own pages one after
// another without the append flag; that flag matters to a new writer that meets an existing file.
TEST(TiffWriting, PagesAreAppendedAndTheFileIsCompleteAfterEach)
{
    FormatTest::CScratchDir dir;
    const Vtrl::CUnicodeString name = dir.Name("book.tif");
    std::vector<CDense> pages;
    const Vtrl::CPtr<Image::IImageFileWriter> writer = Format()->CreateFileWriter(name);
    for (int i = 0; i < 3; ++i) {
        // Width and colour type change from page to page (50, 51 and 52 pixels), so pages in the
        // wrong order or written over each other cannot pass.
        pages.push_back(FormatTest::PatternPage(Image::TImageColorType(i), 50 + i, 30, uint32_t(i)));
        writer->WritePage(FormatTest::MakeImage(pages.back(), 200), nullptr);
        EXPECT_EQ(writer->GetWrittenPageCount(), i + 1);
        // Complete on disk while the writer lives.
        const Vtrl::CPtr<Image::IImageFile> file = Format()->OpenFile(name);
        ASSERT_EQ(file->GetPageCount(), i + 1);
        // Reads the newest page while the writer is still alive, so neither its destruction nor a
        // later page may be needed to complete the directory.
        EXPECT_EQ(FormatTest::ReadDense(file->GetPage(i)), pages.back());
    }
    // A new writer with the append flag adds to the pages there; without it the file starts again.
    Vtrl::CPtr<Image::IImageSaveParameters> append = Format()->CreateSaveParameters();
    append->SetAppend(true);
    pages.push_back(FormatTest::PatternPage(Image::ICT_RLE, 10, 10, 99));
    Format()->CreateFileWriter(name)->WritePage(FormatTest::MakeImage(pages.back(), 200), append);
    const Vtrl::CPtr<Image::IImageFile> file = Format()->OpenFile(name);
    ASSERT_EQ(file->GetPageCount(), 4);
    for (int i = 0; i < 4; ++i) {
        // The old pages are checked along with the new one, since appending has to link a
        // directory to the chain without disturbing those before it.
        EXPECT_EQ(FormatTest::ReadDense(file->GetPage(i)), pages[size_t(i)]);
        EXPECT_EQ(TiffTest::ReadWithLibtiff(name.ToUtf8(), i), pages[size_t(i)]);
    }
    // One page is left of four: without the flag a new writer does not keep what was there.
    Format()->CreateFileWriter(name)->WritePage(FormatTest::MakeImage(pages[0], 200), nullptr);
    EXPECT_EQ(Format()->OpenFile(name)->GetPageCount(), 1);
}

// A gray page whose lines fail from line 10 on.
class CFailingFetcher final : public Image::IGrayImageFetcher {
public:
    void FetchLines(int32_t y, Image::IGrayImageWriter& writer) override
    {
        if (y >= 10) {
            Vtrl::GenerateCheck(Image::ERR_IMAGE_BAD_PARAM_CALL, u"failing page");
        }
        // The 8 is the width of the image this fetcher is used with below; the two must be kept
        // equal, or the line is filled too far or not far enough.
        std::fill_n(writer.LockLine(y), 8, uint8_t(7));
        writer.UnlockLine(y);
    }
};

// Fails a page at both moments that matter: as the first page, when there must be no file
// afterwards, and after a good page, when the file must keep its length. In between and at the end
// the same writer has to go on working.
TEST(TiffWriting, APageThatFailsLeavesTheFileAsItWas)
{
    FormatTest::CScratchDir dir;
    const Vtrl::CUnicodeString name = dir.Name("failing.tif");
    const Vtrl::CPtr<Image::IImage> failing = FormatTest::Services()->CreateCachedGrayImage(
        8, 20, 0, Vtrl::CPtr<Image::IGrayImageFetcher>(new CFailingFetcher()));
    const CDense good = FormatTest::PatternPage(Image::ICT_Gray, 30, 20, 3);
    {
        const Vtrl::CPtr<Image::IImageFileWriter> writer = Format()->CreateFileWriter(name);
        FormatTest::ExpectCheck(Image::ERR_IMAGE_BAD_PARAM_CALL, [&] { writer->WritePage(failing, nullptr); });
        // Not even an empty file may stay behind, since it could not be opened as a TIFF.
        EXPECT_FALSE(std::filesystem::exists(name.ToUtf8()));
        writer->WritePage(FormatTest::MakeImage(good, 0), nullptr);
        const auto size = std::filesystem::file_size(name.ToUtf8());
        FormatTest::ExpectCheck(Image::ERR_IMAGE_BAD_PARAM_CALL, [&] { writer->WritePage(failing, nullptr); });
        // An equal size shows that no half-written strip or directory was left at the end of the
        // file.
        EXPECT_EQ(std::filesystem::file_size(name.ToUtf8()), size);
        writer->WritePage(FormatTest::MakeImage(good, 0), nullptr);
        // Failed pages do not count: four calls, two of them good, give 2.
        EXPECT_EQ(writer->GetWrittenPageCount(), 2);
    }
    const Vtrl::CPtr<Image::IImageFile> file = Format()->OpenFile(name);
    ASSERT_EQ(file->GetPageCount(), 2);
    EXPECT_EQ(FormatTest::ReadDense(file->GetPage(1)), good);
}

// A single-strip G4 page is decoded once, when the page is made: the page does not depend on the file
// afterwards, however often its lines are read under a tiny memory budget.
TEST(TiffReading, ASingleStripG4PageDecodesOnceUnderATinyBudget)
{
    FormatTest::CScratchDir dir;
    const CDense dense = FormatTest::PatternPage(Image::ICT_RLE, 2480, 3508, 17);
    const Vtrl::CUnicodeString name = dir.Name("fax.tif");
    Format()->CreateFileWriter(name)->WritePage(FormatTest::MakeImage(dense, 300), nullptr);
    const int64_t limit = GarbageCollector::GetMemoryLimit();
    // Far below the need of the page: 2480 pixels are 310 bytes a row, and 3508 rows make
    // 1,087,480 bytes even at one bit a pixel, against 65,536 allowed.
    GarbageCollector::SetMemoryLimit(64 * 1024);
    const Vtrl::CPtr<Image::IImageFile> file = Format()->OpenFile(name);
    // The decoding has to happen in this call, because the file's contents are replaced right
    // after it.
    const Vtrl::CPtr<Image::IImage> page = file->GetPage(0);
    // Any later decoding would meet zeros.
    const auto bytes = std::filesystem::file_size(name.ToUtf8());
    // Same length, so a later read would still succeed and bring wrong data instead of an error,
    // which the pixel comparison would catch.
    FormatTest::WriteBytes(name.ToUtf8(), std::vector<uint8_t>(size_t(bytes), 0));
    for (int round = 0; round < 2; ++round) {
        // Forces a collection before each reading, so that lines which could be dropped are
        // dropped and have to be produced again from what the page holds.
        GarbageCollector::CollectGarbage(true);
        EXPECT_EQ(FormatTest::ReadDense(page), dense);
    }
    // The limit is shared by the whole process, so it is put back for the tests that follow.
    GarbageCollector::SetMemoryLimit(limit);
}

// Writes one good file, then damages a single field at a time in a copy of its bytes and expects a
// particular error. The patches assume the classic little-endian layout that libtiff writes on a
// little-endian machine.
TEST(TiffReading, DamagedFilesAreRefused)
{
    FormatTest::CScratchDir dir;
    CTiffFixture fixture;
    fixture.Width = 20;
    fixture.Height = 10;
    // One strip for the whole page, so its offset sits directly in the directory entry, where a
    // case can patch it.
    fixture.RowsPerStrip = 10;
    const std::string path = dir.Path("good.tif");
    TiffTest::WriteTiff(path, {fixture});
    const std::vector<uint8_t> good = FormatTest::ReadBytes(path);
    // libtiff writes the pixels first (at 8), then the directory.
    const uint32_t ifd = uint32_t(good[4]) | uint32_t(good[5]) << 8 | uint32_t(good[6]) << 16 | uint32_t(good[7]) << 24;
    // Finds where the value of a tag is stored. A directory is a 2-byte count followed by 12-byte
    // entries: tag (2), type (2), count (4) and value (4), so the value starts 8 bytes into the
    // entry.
    auto entryValue = [&](uint16_t tag) -> size_t {
        const uint16_t count = uint16_t(good[ifd] | good[ifd + 1] << 8);
        for (uint16_t i = 0; i < count; ++i) {
            const size_t at = ifd + 2 + size_t(i) * 12;
            if (uint16_t(good[at] | good[at + 1] << 8) == tag) {
                return at + 8;
            }
        }
        // ASSERT cannot be used in a lambda that returns a value, so a missing tag is recorded as
        // a failure and 0 is returned.
        ADD_FAILURE() << "no tag " << tag;
        return 0;
    };
    // Overwrites bytes in place and never inserts any, so the offsets stored elsewhere in the file
    // stay right and the one field is the sole damage.
    auto patched = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        std::vector<uint8_t> b = good;
        std::copy(bytes.begin(), bytes.end(), b.begin() + std::ptrdiff_t(at));
        return b;
    };
    // AtOpen marks damage that must be refused by OpenSource itself; the rest may surface there or
    // when the page is read. Values are little-endian: the wide page is 0x7F01 = 32513 pixels, the
    // tall one 0x7F00 = 32512 rows, which needs 20 * 32512 = 650,240 bytes where 200 are stored,
    // and the compression is 0x3039 = 12345.
    struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
        const Vtrl::CError* Error;
        bool AtOpen;
    } cases[] = {
        {"empty", {}, &Image::ERR_IMAGE_INVALID_IMAGE_FILE, true},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 8), &Image::ERR_IMAGE_INVALID_IMAGE_FILE,
         true},
        {"directory beyond the end", patched(4, {0xFF, 0xFF, 0xFF, 0x7F}), &Image::ERR_IMAGE_INVALID_IMAGE_FILE, true},
        {"width 0", patched(entryValue(256), {0, 0, 0, 0}), &Image::ERR_IMAGE_INVALID_IMAGE_FILE, false},
        {"width above the limit", patched(entryValue(256), {0x01, 0x7F, 0, 0}), &Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG,
         false},
        {"a huge page over 200 bytes of pixels", patched(entryValue(257), {0x00, 0x7F, 0, 0}),
         &Image::ERR_IMAGE_INVALID_IMAGE_FILE, false},
        {"strip beyond the end", patched(entryValue(273), {0xF0, 0xFF, 0xFF, 0x0F}),
         &Image::ERR_IMAGE_INVALID_IMAGE_FILE, false},
        {"unknown compression", patched(entryValue(259), {0x39, 0x30}), &Image::ERR_IMAGE_UNSUPPORTED_IMAGE_FILE_FORMAT,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const Vtrl::CPtr<Formats::CByteSource> source =
            Formats::CopyMemorySource(c.Bytes.data(), c.Bytes.size(), u"x.tif");
        // These files have no usable directory, so there is no file object to ask for a page.
        if (c.AtOpen) {
            FormatTest::ExpectCheck(*c.Error, [&] { Format()->OpenSource(source); });
            continue;
        }
        Vtrl::CPtr<Image::ITiffImageFile> file;
        // A refusal at opening is accepted as well, provided that it is the expected error. If the
        // file opens, the same error must come from getting or reading the page.
        try {
            file = Format()->OpenSource(source);
        } catch (const Vtrl::CCheckException& e) {
            EXPECT_TRUE(e.Is(*c.Error)) << e.what();
            continue;
        }
        FormatTest::ExpectCheck(*c.Error, [&] { FormatTest::ReadDense(file->GetPage(0)); });
    }
}

// A strip cut short, as a file cut short cuts it: libjpeg and the CCITT decoder get past the end and
// fill the rest of the strip in. The page still reads, but marks those rows, and only those.
TEST(TiffReading, RowsACodecFilledInAreMarked)
{
    FormatTest::CScratchDir dir;
    CTiffFixture jpeg;
    jpeg.Width = 64;
    jpeg.Height = 64;
    jpeg.RowsPerStrip = 32;
    jpeg.Compression = COMPRESSION_JPEG;
    // Copies the height and the strips of 32 rows, so both fixtures have two strips and the row
    // limits at the end serve both.
    CTiffFixture fax = jpeg;
    fax.Width = 256;
    fax.BitsPerSample = 1;
    fax.Photometric = PHOTOMETRIC_MINISWHITE;
    fax.Compression = COMPRESSION_CCITTFAX4;
    for (const CTiffFixture& fixture : {jpeg, fax}) {
        SCOPED_TRACE(Describe(fixture));
        const std::string path = dir.Path("cut.tif");
        TiffTest::WriteTiff(path, {fixture});
        std::vector<uint8_t> bytes = FormatTest::ReadBytes(path);
        // The second strip's byte count halved: the directory's StripByteCounts entry (tag 279) holds
        // the offset of its two counts.
        const auto le = [&](size_t at, int n) {
            // Reads n bytes as a little-endian number, starting from the highest: the bytes 34 12
            // give 0x1234.
            uint32_t v = 0;
            for (int i = n - 1; i >= 0; --i) {
                v = v << 8 | bytes[at + size_t(i)];
            }
            return v;
        };
        const uint32_t ifd = le(4, 4);
        size_t counts = 0;
        uint32_t type = 0;
        for (uint32_t i = 0; i < le(ifd, 2); ++i) {
            const size_t at = ifd + 2 + size_t(i) * 12;
            if (le(at, 2) == 279) {
                type = le(at + 2, 2);
                // A value field has 4 bytes. Two SHORT counts (type 3) fit into it and are read in
                // place; two LONG counts need 8 bytes, so the field holds the offset where they
                // are stored.
                counts = type == 3 ? at + 8 : le(at + 8, 4);
            }
        }
        // 0 means that the tag was not found; it can never be a real position, as the file header
        // is there.
        ASSERT_NE(counts, 0u);
        const int width = type == 3 ? 2 : 4;
        // The second count lies one element after the first. Halving it makes the reader stop in
        // the middle of the strip, although the bytes themselves are still in the file.
        const uint32_t half = le(counts + size_t(width), width) / 2;
        for (int i = 0; i < width; ++i) {
            bytes[counts + size_t(width + i)] = uint8_t(half >> (8 * i));
        }
        const Vtrl::CPtr<Formats::CByteSource> source = Formats::CopyMemorySource(bytes.data(), bytes.size(), u"x.tif");
        const Vtrl::CPtr<Image::IImage> page = Format()->OpenSource(source)->GetPage(0);
        // The pixels are thrown away; reading is what drives the decoder through the page, so the
        // marks are asked for after it.
        FormatTest::ReadDense(page);
        EXPECT_TRUE(page->IsWriterMarked());
        const auto* marked = dynamic_cast<const Image::IMarkedLines*>(page.Get());
        ASSERT_NE(marked, nullptr);
        int32_t first = -1;
        for (int32_t y = 0; y < 64; ++y) {
            if (first < 0 && marked->IsLineMarked(y)) {
                first = y;
            }
            // Once a row is marked, all rows below it must be too. If the first marked row were
            // 48, rows 0 to 47 would have to be unmarked and 48 to 63 marked.
            EXPECT_EQ(marked->IsLineMarked(y), first >= 0) << y;
        }
        // Within the second strip, not before its first row.
        EXPECT_GE(first, 32);
        // Together with the check above this demands at least one marked row: with none, first
        // would still be -1.
        EXPECT_LT(first, 64);
    }
}

// Recognising a file goes by its content and permission to write goes by its name. Hence a TIFF
// called a.dat is accepted, and no file is created for the CanWriteFile checks.
TEST(TiffFormat, ContentTestNamesAndIds)
{
    FormatTest::CScratchDir dir;
    TiffTest::WriteTiff(dir.Path("a.dat"), {CTiffFixture()});
    // Two bytes are too few for a header. The answer is false and not an error, unlike the missing
    // file below.
    FormatTest::WriteBytes(dir.Path("short.tif"), {'I', 'I'});
    // A BigTIFF header, with version 43 and 8-byte offsets, in big-endian order. Being recognised
    // needs no more than these first bytes.
    FormatTest::WriteBytes(dir.Path("big.tif"), {'M', 'M', 0, 43, 0, 8, 0, 0});
    const Vtrl::CPtr<Formats::CTiffFormat> format = Format();
    EXPECT_TRUE(format->IsFileOfFormat(dir.Name("a.dat")));
    EXPECT_TRUE(format->IsFileOfFormat(dir.Name("big.tif")));
    EXPECT_FALSE(format->IsFileOfFormat(dir.Name("short.tif")));
    EXPECT_THROW(format->IsFileOfFormat(dir.Name("missing.tif")), Vtrl::CFileException);
    EXPECT_EQ(format->GetId(), Image::FileFormatIdTiff);
    // The extension is compared without regard to case.
    EXPECT_TRUE(format->CanWriteFile(FormatTest::Services()->CreateFileOpener(u"/x/p.TIFF")));
    EXPECT_TRUE(format->CanWriteFile(FormatTest::Services()->CreateFileOpener(u"/x/p.tif")));
    EXPECT_FALSE(format->CanWriteFile(FormatTest::Services()->CreateFileOpener(u"/x/p.png")));
    EXPECT_THROW(format->OpenFile(dir.Name("missing.tif")), Vtrl::CFileException);
}

} // namespace
