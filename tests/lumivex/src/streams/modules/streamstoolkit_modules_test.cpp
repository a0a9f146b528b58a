// The streams toolkit with the codec and format modules loaded from the program's folder, as the
// extension modules use it: whole files through a temporary file, CMYK JPEGs, codec round trips,
// and codec failures that name the stream they came from.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "Image/colormaps.h"
#include "Image/extensionsmanager.h"
#include "Image/imageerrors.h"
#include "Image/streamstoolkit.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/module.h"
#include "bytestreams.h"
#include "jpegtesting.h"
#include "modulesstarted.h"
#include "services/imageservices.h"

namespace {

using namespace Image;
using TestSupport::Bytes;
using TestSupport::CBytesReadStream;
using TestSupport::CBytesWriteStream;
using Vtrl::CPtr;

// Being at namespace scope, this is initialised before the tests run, so the modules are already
// started when a test first asks for the toolkit by name.
const auto* const g_streamstoolkitModules = TestSupport::StartModules({}, true);

CPtr<IStreamsToolkit> Toolkit()
{
    return Vtrl::CreateObject<IStreamsToolkit>(u"Image.StreamsToolkit");
}

// The name given here is the one the failure tests expect back as parameter 0 of the error, so
// those tests pass a name of their own instead of the default.
CReadImageStreamPtr Source(Bytes bytes, Vtrl::CUnicodeString name = u"source.bin")
{
    return CReadImageStreamPtr(new CBytesReadStream(std::move(bytes), std::move(name)));
}

Bytes ReadAll(CReadImageStream& stream)
{
    Bytes out;
    uint8_t buffer[4096];
    // A read may return fewer bytes than the buffer holds, so only the count returned is kept, and
    // the loop ends at zero or less. The 300000 bytes of the round trips need at least 74 reads.
    for (int32_t got; (got = stream.Read(buffer, sizeof(buffer))) > 0;) {
        out.insert(out.end(), buffer, buffer + got);
    }
    return out;
}

// Tests take this set before and after a decoding and compare the two; a temporary file left
// behind appears as an extra name.
std::set<std::string> TemporaryFiles()
{
    std::set<std::string> names;
    for (const auto& e : Vtrl::FileSystem::ListFiles(Vtrl::FileSystem::GetVirtualRootDir(), u"tmp*", 0)) {
        names.insert(e.Name.ToUtf8());
    }
    return names;
}

// Returns the lines from top to bottom with no padding, one darkness byte per gray pixel or three
// bytes per colour pixel. Anything that is not gray is read as RGB, so a black-and-white image
// must not be passed here.
Bytes Pixels(const CPtr<IImage>& image)
{
    const int w = image->GetImageInfo()->GetWidth(), h = image->GetImageInfo()->GetHeight();
    Bytes out;
    if (image->GetColorType() == ICT_Gray) {
        const CPtr<IGrayImageReader> r = CreateGrayImageReader(image);
        for (int y = 0; y < h; ++y) {
            const CGrayColor* line = r->LockLine(y);
            out.insert(out.end(), line, line + w);
            r->UnlockLine(y);
        }
    } else {
        const CPtr<IRGBImageReader> r = CreateRGBImageReader(image);
        for (int y = 0; y < h; ++y) {
            // Viewing the line as bytes relies on CRGBColor being three bytes with no padding,
            // which is why 3 * w bytes are copied.
            const uint8_t* line = reinterpret_cast<const uint8_t*>(r->LockLine(y));
            out.insert(out.end(), line, line + 3 * w);
            r->UnlockLine(y);
        }
    }
    return out;
}

// A new empty file of its own in the temporary folder, ending in `suffix`.
std::string TemporaryPath(const std::string& suffix)
{
    std::string path = ::testing::TempDir() + "lumivex-XXXXXX" + suffix;
    // The six X characters are replaced in place and the file is created at once, so the name is
    // not shared with another run. The suffix length tells the call which ending to leave
    // unchanged.
    const int fd = ::mkstemps(path.data(), static_cast<int>(suffix.size()));
    EXPECT_GE(fd, 0);
    // Only the descriptor is closed; the empty file stays on disk, and the caller opens it again
    // by name and removes it later.
    if (fd >= 0) {
        ::close(fd);
    }
    return path;
}

// An 8-bit gray PNG or TIFF of the picture (brightness), written by the reference libraries.
Bytes GrayPng(const Bytes& brightness, int w, int h)
{
    std::string path = TemporaryPath(".png");
    FILE* f = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y) {
        // libpng only reads the row, but its parameter is not const, hence the cast. Row y begins
        // at y * w because the rows are packed without gaps.
        png_write_row(png, const_cast<png_bytep>(brightness.data() + size_t(y) * w));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes the buffered bytes to disk, so it must come before the file is opened again
    // for reading.
    std::fclose(f);
    FILE* in = std::fopen(path.c_str(), "rb");
    Bytes bytes;
    // The character is kept as an int so that a 0xFF byte remains distinct from EOF; a narrower
    // type could end the loop in the middle of the file.
    for (int c; (c = std::fgetc(in)) != EOF;) {
        bytes.push_back(uint8_t(c));
    }
    std::fclose(in);
    std::remove(path.c_str());
    return bytes;
}

Bytes GrayTiff(const Bytes& brightness, int w, int h)
{
    std::string path = TemporaryPath(".tif");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    // In this interpretation 0 is black, so the samples are brightness, and the decoded image is
    // expected to hold their complement.
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // The whole picture is one strip. With LZW the lines of a strip have to be written in order,
    // as the loop below does.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    for (int y = 0; y < h; ++y) {
        TIFFWriteScanline(t, const_cast<uint8_t*>(brightness.data() + size_t(y) * w), uint32_t(y), 0);
    }
    // Closing writes out the remaining strip data and the directory, without which the file could
    // not be read back.
    TIFFClose(t);
    FILE* in = std::fopen(path.c_str(), "rb");
    Bytes bytes;
    for (int c; (c = std::fgetc(in)) != EOF;) {
        bytes.push_back(uint8_t(c));
    }
    std::fclose(in);
    std::remove(path.c_str());
    return bytes;
}

TEST(StreamsToolkitWithModules, WholeFilesDecodeThroughATemporaryFile)
{
    const int w = 37, h = 11;
    Bytes brightness(size_t(w) * h);
    for (size_t i = 0; i < brightness.size(); ++i) {
        // The value wraps at 256, so pixel 19 is 247 and pixel 20 is 4, and neighbouring lines
        // differ because 37 * 13 is not a multiple of 256.
        brightness[i] = uint8_t(i * 13);
    }
    Bytes darkness(brightness.size());
    for (size_t i = 0; i < brightness.size(); ++i) {
        // Gray images hold darkness, 0 for white, while both files store brightness, so the
        // expected bytes are the complement.
        darkness[i] = uint8_t(255 - brightness[i]);
    }
    const std::set<std::string> before = TemporaryFiles();
    // Both files carry the same picture, so one expected result serves for the two formats.
    for (const Bytes& file : {GrayPng(brightness, w, h), GrayTiff(brightness, w, h)}) {
        const CPtr<IImage> image = Toolkit()->DecodeImageFile(Source(file));
        ASSERT_EQ(image->GetColorType(), ICT_Gray);
        EXPECT_EQ(Pixels(image), darkness);
    }
    EXPECT_EQ(TemporaryFiles(), before);
}

TEST(StreamsToolkitWithModules, CmykJpegsAsColourImages)
{
    const int w = 24, h = 16;
    Bytes cmyk(size_t(w) * h * 4);
    for (size_t p = 0; p < size_t(w) * h; ++p) {
        // The four inks repeat with periods 7, 5, 3 and 2, so the combinations vary across the
        // picture. The highest values are 180, 160, 120 and 50; pixel 5, for example, is 150, 0,
        // 120, 50.
        cmyk[4 * p] = uint8_t(p % 7 * 30);
        cmyk[4 * p + 1] = uint8_t(p % 5 * 40);
        cmyk[4 * p + 2] = uint8_t(p % 3 * 60);
        cmyk[4 * p + 3] = uint8_t(p % 2 * 50);
    }
    Bytes inverted(cmyk.size());
    for (size_t i = 0; i < cmyk.size(); ++i) {
        // Adobe CMYK JPEGs store the inks inverted, so this copy is encoded with the marker and
        // the plain one without. Both must decode to the same colours.
        inverted[i] = uint8_t(255 - cmyk[i]);
    }
    const Bytes plain = JpegTesting::Encode(cmyk, w, h, 4, 100, JCS_CMYK, false);
    const Bytes adobe = JpegTesting::Encode(inverted, w, h, 4, 100, JCS_CMYK, true);
    const CPtr<IImageInfo> info = GetImageServices()->CreateImageInfo(w, h, 300, 300, nullptr, nullptr);
    for (const Bytes* jpeg : {&plain, &adobe}) {
        const CPtr<IImage> image = Toolkit()->ReadCmykJpegAsRGB(Source(*jpeg, u"page.jpg"), info);
        const Bytes bgr = Pixels(image);
        int worst = 0;
        for (size_t p = 0; p < size_t(w) * h; ++p) {
            const CRGBColor expected =
                CMYKToRGB(CCMYKColor{cmyk[4 * p], cmyk[4 * p + 1], cmyk[4 * p + 2], cmyk[4 * p + 3]});
            const uint8_t* e = reinterpret_cast<const uint8_t*>(&expected);
            for (int c = 0; c < 3; ++c) {
                // JPEG loses a little even at quality 100, so the largest difference over all
                // channels is kept and compared with a tolerance of 8 rather than with equality.
                worst = std::max(worst, std::abs(int(bgr[3 * p + c]) - int(e[c])));
            }
        }
        EXPECT_LE(worst, 8) << (jpeg == &adobe ? "Adobe" : "plain");
    }
    // A damaged JPEG names its stream and leaves no file behind.
    const std::set<std::string> before = TemporaryFiles();
    try {
        // Only the first 200 bytes are passed on. If no error comes, the next line records a
        // failure, so a silent success cannot pass.
        Toolkit()->ReadCmykJpegAsRGB(Source(Bytes(plain.begin(), plain.begin() + 200), u"broken.jpg"), info);
        ADD_FAILURE() << "no error";
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_EQ(error.GetParam(0), Vtrl::CUnicodeString(u"broken.jpg")) << error.GetErrorName().ToUtf8();
    }
    EXPECT_EQ(TemporaryFiles(), before);
}

TEST(StreamsToolkitWithModules, CodecRoundTripsAndNamedFailures)
{
    const CPtr<IStreamsToolkit> toolkit = Toolkit();
    Bytes data(300000);
    for (size_t i = 0; i < data.size(); ++i) {
        // Stretches of 97 bytes repeat a short pattern of three values, so the data shrinks under
        // Deflate, which the size check below depends on. Byte 97, for example, is 31 + 1 = 32.
        data[i] = uint8_t((i / 97) * 31 + (i % 3));
    }
    // Deflate: pull-mode encoding, then decoding.
    CReadImageStreamPtr deflated = toolkit->CreateZipEncodingReadStream(Source(data), 6);
    const Bytes packed = ReadAll(*deflated);
    EXPECT_LT(packed.size(), data.size());
    EXPECT_EQ(ReadAll(*toolkit->CreateZipDecodingStream(Source(packed))), data);
    // Deflate through a write stream.
    auto* sink = new CBytesWriteStream;
    CWriteImageStreamPtr writer = toolkit->CreateDefaultZipEncodingWriteStream(CWriteImageStreamPtr(sink));
    writer->Start();
    writer->Write(data.data(), int32_t(data.size()));
    // The compressed stream is complete only after Finish, so the sink is not decoded before this
    // call.
    writer->Finish();
    EXPECT_EQ(ReadAll(*toolkit->CreateZipDecodingStream(Source(sink->Written))), data);
    // LZW with the caller's parameters.
    const CPtr<ILzwParams> lzw = Vtrl::CreateObject<ILzwParams>(LzwParamsName);
    // The same parameter object goes to the encoder and the decoder, since the two must agree on
    // the code format.
    const Bytes coded = ReadAll(*toolkit->CreateLzwEncodingReadStream(Source(data), lzw));
    EXPECT_EQ(ReadAll(*toolkit->CreateLzwDecodingStream(Source(coded), lzw)), data);
    // CCITT G4 of a black-and-white page and back.
    const CPtr<IImage> page = GetImageServices()->CreateMemoryRLEImage(64, 9, 300);
    {
        // The inner scope releases the writer before the page is handed to the encoder.
        const CPtr<IRLEImageWriter> w = CreateRLEImageWriter(page);
        for (int y = 0; y < 9; ++y) {
            CRleStroke* room = w->BeginLine(y);
            // Line y is black from y + 1 up to but not including y + 11, ten pixels shifted by one
            // on each line. The last line ends at 19, well inside the width of 64.
            room[0] = CRleStroke{int16_t(y + 1), int16_t(y + 11)};
            room[1] = RleTerminator;
            // The pointer passed is one past the terminator, so the terminator counts as part of
            // the line: one stroke and one terminator make room + 2.
            w->EndLine(y, room + 2);
            w->UnlockLine(y);
        }
    }
    auto* g4 = new CBytesWriteStream;
    // The holder keeps the sink alive after the encoder has finished with it, so its bytes can
    // still be read through the plain pointer.
    const CWriteImageStreamPtr g4Holder(g4);
    toolkit->WriteCcittImage(g4Holder, CM_Group4, page);
    // Group 4 data does not carry the size of the page, so the decoder is given it through the
    // image information.
    const CPtr<IImage> back = toolkit->ReadCcittImage(Source(g4->Written), CM_Group4, page->GetImageInfo());
    const CPtr<IRLEImageReader> r = CreateRLEImageReader(back);
    for (int y = 0; y < 9; ++y) {
        const CRleStroke* line = r->LockLine(y);
        EXPECT_EQ(line[0].Start, y + 1);
        EXPECT_EQ(line[0].End, y + 11);
        r->UnlockLine(y);
    }

    // Failures name the stream they came from.
    struct CCase {
        const char* what;
        std::function<void()> run;
        // The expected errors differ by codec: LZW reports the general file codec error, while
        // Deflate and CCITT have their own.
        const Vtrl::CError* error;
    };
    const Bytes junk(5000, 0xA7);
    // All three cases use the same stream name, including those that are not zip, so one check of
    // parameter 0 covers them all. The decoding streams are read to the end, since making one does
    // not yet consume the data.
    const CCase cases[] = {
        {"zip", [&] { ReadAll(*toolkit->CreateZipDecodingStream(Source(junk, u"junk.zip"))); },
         &ERR_IMAGE_ZIP_CODEC_ERROR},
        {"lzw", [&] { ReadAll(*toolkit->CreateLzwDecodingStream(Source(junk, u"junk.zip"), lzw)); },
         &ERR_IMAGE_FILE_CODEC_ERROR},
        {"ccitt", [&] { toolkit->ReadCcittImage(Source(junk, u"junk.zip"), CM_Group4, page->GetImageInfo()); },
         &ERR_IMAGE_CCITT_CODEC_ERROR},
    };
    for (const CCase& c : cases) {
        try {
            c.run();
            // Reached only when the codec accepted the junk. It records the failure without
            // leaving the loop, so the remaining codecs are still tried.
            ADD_FAILURE() << c.what << ": no error";
        } catch (const Vtrl::CCheckException& error) {
            EXPECT_TRUE(error.Is(*c.error)) << c.what << ": " << error.GetErrorName().ToUtf8();
            EXPECT_EQ(error.GetParam(0), Vtrl::CUnicodeString(u"junk.zip")) << c.what;
        }
    }
}

} // namespace
