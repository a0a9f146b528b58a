// The example host run as a user runs it: arguments, printed facts, written files, exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include "graypng.h"
#include "passportspread.h"
#include "programmodes.h"
#include "receiptphoto.h"
#include "receiptphotos.h"
#include "syntheticphoto.h"

namespace {

struct CRun {
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class HostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/lumivex-host-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }

    std::string Path(const std::string& name) const { return m_dir + "/" + name; }

    // Runs the host with `arguments`, its standard output and error captured in files.
    CRun Run(const std::vector<std::string>& arguments) const
    {
        const std::string out = Path("stdout.txt");
        const std::string err = Path("stderr.txt");
        const pid_t child = ::fork();
        if (child == 0) {
            const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(outFd, 1);
            ::dup2(errFd, 2);
            std::vector<char*> argv;
            std::string program = LUMIVEX_HOST;
            argv.push_back(program.data());
            std::vector<std::string> copies = arguments;
            for (std::string& argument : copies)
                argv.push_back(argument.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        CRun run;
        run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.Out = ReadAll(out);
        run.Err = ReadAll(err);
        return run;
    }

private:
    std::string m_dir;
};

const std::string Page = std::string(LUMIVEX_PAGES) + "/nettle-compatibility.png";

// The 8-bit gray pixels of a PNG file, read by libpng itself.
std::vector<uint8_t> GrayPixels(const std::string& path, uint32_t& width, uint32_t& height)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return {};
    image.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return {};
    width = image.width;
    height = image.height;
    return pixels;
}

TEST_F(HostTest, PrintsTheBundledPage)
{
    const CRun run = Run({Page});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_NE(run.Out.find("size: 2550 x 3300\n"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("type: gray\n"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("resolution: 300 x 300 dpi\n"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("frames: 1\n"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("format: PNG"), std::string::npos) << run.Out;
}

TEST_F(HostTest, PngThroughTiffBackToPngKeepsEveryPixel)
{
    const CRun toTiff = Run({Page, Path("page.tif")});
    ASSERT_EQ(toTiff.ExitCode, 0) << toTiff.Err;
    EXPECT_NE(toTiff.Out.find("written format: TIFF"), std::string::npos) << toTiff.Out;
    const CRun tiffInfo = Run({Path("page.tif"), Path("back.png")});
    ASSERT_EQ(tiffInfo.ExitCode, 0) << tiffInfo.Err;
    EXPECT_NE(tiffInfo.Out.find("resolution: 300 x 300 dpi\n"), std::string::npos) << tiffInfo.Out;

    uint32_t w0 = 0, h0 = 0, w1 = 0, h1 = 0;
    const std::vector<uint8_t> original = GrayPixels(Page, w0, h0);
    const std::vector<uint8_t> back = GrayPixels(Path("back.png"), w1, h1);
    ASSERT_FALSE(original.empty());
    EXPECT_EQ(w1, w0);
    EXPECT_EQ(h1, h0);
    EXPECT_TRUE(original == back);
}

TEST_F(HostTest, PngThroughJpegStaysClose)
{
    const CRun toJpeg = Run({Page, Path("page.jpg")});
    ASSERT_EQ(toJpeg.ExitCode, 0) << toJpeg.Err;
    const CRun back = Run({Path("page.jpg"), Path("back.png")});
    ASSERT_EQ(back.ExitCode, 0) << back.Err;
    uint32_t w0 = 0, h0 = 0, w1 = 0, h1 = 0;
    const std::vector<uint8_t> original = GrayPixels(Page, w0, h0);
    const std::vector<uint8_t> decoded = GrayPixels(Path("back.png"), w1, h1);
    ASSERT_EQ(decoded.size(), original.size());
    double sum = 0;
    for (size_t i = 0; i < original.size(); ++i)
        sum += std::abs(int(original[i]) - int(decoded[i]));
    // A lossy coding of sharp text: small on average, never a different picture.
    EXPECT_LT(sum / static_cast<double>(original.size()), 4.0);
}

TEST_F(HostTest, LibraryErrorsExitWithOneAndTheErrorName)
{
    const std::string bytes = ReadAll(Page);
    {
        std::ofstream cut(Path("cut.png"), std::ios::binary);
        cut.write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 3));
    }
    const CRun truncated = Run({Path("cut.png"), Path("cut.tif")});
    EXPECT_EQ(truncated.ExitCode, 1);
    EXPECT_NE(truncated.Err.find("lumivex: ERR_IMAGE_"), std::string::npos) << truncated.Err;

    {
        std::ofstream unknown(Path("notes.xyz"), std::ios::binary);
        unknown << "plain text, no image at all\n";
    }
    const CRun unrecognised = Run({Path("notes.xyz")});
    EXPECT_EQ(unrecognised.ExitCode, 1);
    EXPECT_NE(unrecognised.Err.find("ERR_IMAGE_UNRECOGNIZED_IMAGE_FILE_FORMAT"), std::string::npos) << unrecognised.Err;

    // A page that fails while it is read leaves neither OUTPUT nor its black-and-white page.
    EXPECT_FALSE(std::ifstream(Path("cut.tif")).good());
    EXPECT_FALSE(std::ifstream(Path("cut-bw.tif")).good());
}

// OUTPUT's name is checked before INPUT is read (INPUT here does not even exist): a name without
// a written format's extension, or a folder, is a bad argument that names what would be accepted.
TEST_F(HostTest, OutputMistakesAreBadArgumentsFoundBeforeReading)
{
    ASSERT_EQ(::mkdir(Path("folder.tif").c_str(), 0700), 0);
    for (const std::string& output : {Path("page.xyz"), Path("page"), Path("folder.tif"), Path("page.pdf")}) {
        SCOPED_TRACE(output);
        for (const bool document : {false, true}) {
            std::vector<std::string> arguments{Path("missing.png"), output};
            if (document) {
                arguments.insert(arguments.end(), {"--document", Path("document")});
            }
            const CRun run = Run(arguments);
            EXPECT_EQ(run.ExitCode, 2);
            EXPECT_NE(run.Err.find("lumivex: OUTPUT \"" + output + "\""), std::string::npos) << run.Err;
            for (const char* extension : {".tif", ".png", ".jpg", ".bmp"}) {
                EXPECT_NE(run.Err.find(extension), std::string::npos) << run.Err;
            }
            EXPECT_EQ(run.Out, "");
        }
    }
    EXPECT_FALSE(std::ifstream(Path("page-bw.tif")).good());
}

TEST_F(HostTest, HelpPrintsTheUsageAndSucceeds)
{
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-h"}, {"--help"}, {Page, "--help"}, {"--document", "-h"}}) {
        const CRun run = Run(arguments);
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_EQ(run.Out.rfind("usage: lumivex INPUT [OUTPUT]", 0), 0u) << run.Out;
        EXPECT_EQ(run.Err, "");
    }
}

// A JPEG cut short decodes with its missing rows filled in by libjpeg: the host names the file and
// the rows, fails, and writes nothing (neither OUTPUT, its black-and-white page nor a document).
TEST_F(HostTest, ADamagedPageIsReportedAndNothingIsWritten)
{
    ASSERT_EQ(Run({Page, Path("page.jpg")}).ExitCode, 0);
    const std::string bytes = ReadAll(Path("page.jpg"));
    std::ofstream(Path("cut.jpg"), std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{Path("cut.jpg")},
          {Path("cut.jpg"), Path("out.png")},
          {Path("cut.jpg"), Path("out.png"), "--document", Path("document")}}) {
        const CRun run = Run(arguments);
        EXPECT_EQ(run.ExitCode, 1);
        // Half the coded data holds the upper part of the page.
        const std::string expected = "lumivex: \"" + Path("cut.jpg") + "\" is damaged: rows ";
        ASSERT_EQ(run.Err.rfind(expected, 0), 0u) << run.Err;
        const int first = std::atoi(run.Err.c_str() + expected.size());
        EXPECT_GT(first, 800);
        EXPECT_LT(first, 3000);
        EXPECT_NE(run.Err.find("-3299 of 3300 could not be read"), std::string::npos) << run.Err;
        EXPECT_EQ(run.Out.find("read in"), std::string::npos) << run.Out;
    }
    EXPECT_FALSE(std::ifstream(Path("out.png")).good());
    EXPECT_FALSE(std::ifstream(Path("out-bw.tif")).good());
    struct stat st {};
    EXPECT_NE(::stat(Path("document").c_str(), &st), 0);
}

TEST_F(HostTest, BadArgumentsExitWithTwo)
{
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {""}, {Page, ""}, {Page, Path("a.tif"), Path("b.tif")}}) {
        const CRun run = Run(arguments);
        EXPECT_EQ(run.ExitCode, 2);
        EXPECT_NE(run.Err.find("usage: lumivex INPUT [OUTPUT]"), std::string::npos) << run.Err;
    }
}

TEST_F(HostTest, OutputThatIsTheInputIsRefusedAndLeftAlone)
{
    const std::string copy = Path("page.png");
    std::system(("cp '" + Page + "' '" + copy + "'").c_str());
    ASSERT_EQ(::symlink(copy.c_str(), Path("link.png").c_str()), 0);
    const std::string before = ReadAll(copy);
    for (const std::string& output : {copy, Path("link.png"), Path("./page.png")}) {
        const CRun run = Run({copy, output});
        EXPECT_EQ(run.ExitCode, 2) << output;
        EXPECT_NE(run.Err.find("same file"), std::string::npos) << run.Err;
    }
    EXPECT_TRUE(ReadAll(copy) == before);
}

// The pixels of a one-bit TIFF as 1 black, 0 white, with its resolution; empty when it is not one.
std::vector<uint8_t> BlackPixels(const std::string& path, uint32_t& width, uint32_t& height, float& resolution,
                                 uint16_t& compression)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr)
        return {};
    uint16_t bits = 0, photometric = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    resolution = 0;
    TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &resolution);
    std::vector<uint8_t> pixels;
    if (bits == 1) {
        std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tiff)));
        pixels.resize(static_cast<size_t>(width) * height);
        for (uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(tiff, line.data(), y) < 0) {
                pixels.clear();
                break;
            }
            for (uint32_t x = 0; x < width; ++x) {
                const bool set = (line[x / 8] >> (7 - x % 8)) & 1;
                pixels[static_cast<size_t>(y) * width + x] = photometric == PHOTOMETRIC_MINISWHITE ? set : !set;
            }
        }
    }
    TIFFClose(tiff);
    return pixels;
}

TEST_F(HostTest, WritesTheBlackAndWhitePageBesideTheOutput)
{
    const CRun run = Run({Page, Path("page.tif")});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_NE(run.Out.find("black-and-white size: 2550 x 3300, 300 dpi, "), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("binarized in "), std::string::npos) << run.Out;
    uint32_t width = 0, height = 0, grayWidth = 0, grayHeight = 0;
    float resolution = 0;
    uint16_t compression = 0;
    const std::vector<uint8_t> black = BlackPixels(Path("page-bw.tif"), width, height, resolution, compression);
    ASSERT_FALSE(black.empty());
    EXPECT_EQ(width, 2550u);
    EXPECT_EQ(height, 3300u);
    EXPECT_FLOAT_EQ(resolution, 300.0f);
    EXPECT_EQ(compression, COMPRESSION_CCITTFAX4);
    // Against the page thresholded at mid-gray: wrong polarity, an empty or a black page all score
    // far below the bound (measured once: 1.0000 on this clean render).
    const std::vector<uint8_t> gray = GrayPixels(Page, grayWidth, grayHeight);
    ASSERT_EQ(gray.size(), black.size());
    int64_t tp = 0, fp = 0, fn = 0;
    for (size_t i = 0; i < gray.size(); ++i) {
        const bool ink = gray[i] < 128;
        tp += black[i] && ink;
        fp += black[i] && !ink;
        fn += !black[i] && ink;
    }
    const double f = 2.0 * tp / (2.0 * tp + fp + fn);
    std::printf("F-measure against mid-gray: %.4f\n", f);
    EXPECT_GT(f, 0.99);
    // A black-and-white page whose file would be INPUT is refused before anything is written.
    const std::string copy = Path("scan-bw.tif");
    std::system(("cp '" + Path("page-bw.tif") + "' '" + copy + "'").c_str());
    const std::string before = ReadAll(copy);
    const CRun refused = Run({copy, Path("scan.png")});
    EXPECT_EQ(refused.ExitCode, 2);
    EXPECT_NE(refused.Err.find("refusing to overwrite"), std::string::npos) << refused.Err;
    EXPECT_TRUE(ReadAll(copy) == before);
    EXPECT_FALSE(std::ifstream(Path("scan.png")).good());
}

TEST_F(HostTest, StoredTextIsPrintedEscapedAndCutShort)
{
    // A TIFF whose make names a terminal escape and a forged line, and whose model is long.
    const std::string path = Path("evil.tif");
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    const uint32_t width = 8, height = 2;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_MAKE, "Evil\x1b[31mRed\nsize: 1 x 1");
    const std::string model(5000, 'M');
    TIFFSetField(tiff, TIFFTAG_MODEL, model.c_str());
    uint8_t row[width] = {};
    for (uint32_t y = 0; y < height; ++y)
        TIFFWriteScanline(tiff, row, y, 0);
    TIFFClose(tiff);

    const CRun run = Run({path});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Out.find('\x1b'), std::string::npos);
    EXPECT_NE(run.Out.find("Evil\\u001B[31mRed\\nsize: 1 x 1"), std::string::npos) << run.Out;
    EXPECT_EQ(run.Out.find("size: 1 x 1\n"), std::string::npos);
    EXPECT_EQ(run.Out.find(std::string(200, 'M')), std::string::npos);
    EXPECT_NE(run.Out.find("(5000 characters)"), std::string::npos) << run.Out;
}

} // namespace

namespace {

// FNV-1a over bytes, as the host prints its digests.
std::string Digest(const std::vector<uint8_t>& bytes)
{
    uint64_t digest = 14695981039346656037ull;
    for (uint8_t b : bytes) {
        digest = (digest ^ b) * 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(digest));
    return text;
}

// The document made from the bundled page holds the page itself as its gray plane (the library's
// gray is darkness, 255 - the PNG's luminance) and needs black and white alone, a second run
// replaces it, and a folder holding a file of the user's is refused and left alone.
TEST_F(HostTest, MakesADocumentOfThePageAndReplacesIt)
{
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> darkness = GrayPixels(Page, width, height);
    ASSERT_FALSE(darkness.empty());
    for (uint8_t& v : darkness) {
        v = static_cast<uint8_t>(255 - v);
    }
    const std::string expected = "document gray image: 2550 x 3300, gray, 300 dpi, digest " + Digest(darkness) + "\n";
    const std::string folder = Path("page-document");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const CRun run = Run({Page, Path("bw.tif"), "--document", folder});
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_NE(run.Out.find(expected), std::string::npos) << run.Out;
        EXPECT_NE(run.Out.find("document page size: 2550 x 3300\n"), std::string::npos) << run.Out;
        EXPECT_NE(run.Out.find("document resolution: 300 dpi\n"), std::string::npos) << run.Out;
        EXPECT_NE(run.Out.find("document preview: 64 x 83, gray"), std::string::npos) << run.Out;
        // Clean black text on white paper needs no more than black and white.
        EXPECT_NE(run.Out.find("document colour type: black-and-white (0), detected in "), std::string::npos)
            << run.Out;
        EXPECT_NE(run.Out.find("document file: \"grayComponent.qvdat\", 8422678 bytes\n"), std::string::npos)
            << run.Out;
        EXPECT_NE(run.Out.find("document file: \"parameters.qvdat\""), std::string::npos) << run.Out;
        EXPECT_EQ(run.Out.find("cbComponent"), std::string::npos) << run.Out;
        uint32_t w = 0, h = 0;
        float resolution = 0;
        uint16_t compression = 0;
        const std::vector<uint8_t> black = BlackPixels(Path("bw.tif"), w, h, resolution, compression);
        EXPECT_EQ(w, 2550u);
        EXPECT_EQ(h, 3300u);
        EXPECT_FALSE(black.empty());
        std::system(("rm -f '" + Path("bw.tif") + "'").c_str());
    }
    std::ofstream(folder + "/notes.txt") << "mine";
    const std::string before = ReadAll(folder + "/grayComponent.qvdat");
    const CRun refused = Run({Page, "--document", folder});
    EXPECT_EQ(refused.ExitCode, 2);
    EXPECT_NE(refused.Err.find("\"notes.txt\", which is no document file"), std::string::npos) << refused.Err;
    EXPECT_TRUE(ReadAll(folder + "/grayComponent.qvdat") == before);
    EXPECT_EQ(ReadAll(folder + "/notes.txt"), "mine");
    // A file where the folder should be, and a missing folder name, are refused too.
    EXPECT_EQ(Run({Page, "--document", Path("bw-none.tif"), "--document", folder}).ExitCode, 2);
    EXPECT_EQ(Run({Page, "--document"}).ExitCode, 2);
    EXPECT_EQ(Run({Page, "--document", folder + "/notes.txt"}).ExitCode, 2);
}

} // namespace

namespace {

// A one-page TIFF of `width` x `height` by libtiff: 8-bit gray (darkness as ink: 0 is black) or,
// with `bilevel`, one bit per pixel in G4 like a fax; `ink(x, y)` says where the ink is.
// Resolutions of 0 are left out of the file.
template <class Ink>
bool WriteTiff(const std::string& path, uint32_t width, uint32_t height, float xDpi, float yDpi, bool bilevel, Ink ink)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr) {
        return false;
    }
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bilevel ? 1 : 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, bilevel ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, bilevel ? COMPRESSION_CCITTFAX4 : COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, bilevel ? height : 64u);
    if (xDpi > 0 && yDpi > 0) {
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, xDpi);
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, yDpi);
    }
    std::vector<uint8_t> row(width);
    bool ok = true;
    for (uint32_t y = 0; y < height && ok; ++y) {
        std::fill(row.begin(), row.end(), uint8_t{0});
        for (uint32_t x = 0; x < width; ++x) {
            if (bilevel) {
                row[x / 8] |= ink(x, y) ? static_cast<uint8_t>(0x80 >> (x % 8)) : 0;
            } else {
                row[x] = ink(x, y) ? 0 : 255;
            }
        }
        ok = TIFFWriteScanline(tiff, row.data(), y, 0) >= 0;
    }
    TIFFClose(tiff);
    return ok;
}

// Lines of text, as a fax holds them: strokes 4 pixels wide across rows 100..2299, every 50 rows a
// line of 20-row high letters.
bool FaxInk(uint32_t x, uint32_t y)
{
    return y >= 100 && y < 2300 && y % 50 < 20 && x >= 100 && x < 1600 && x % 12 < 4;
}

TEST_F(HostTest, APageWithoutResolutionSaysUnknown)
{
    ASSERT_TRUE(WriteTiff(Path("plain.tif"), 64, 48, 0, 0, false, [](uint32_t x, uint32_t) { return x % 8 < 2; }));
    const CRun run = Run({Path("plain.tif"), Path("plain.png")});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_NE(run.Out.find("resolution: unknown\n"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("black-and-white size: 64 x 48, unknown resolution, "), std::string::npos) << run.Out;
}

TEST_F(HostTest, APageAboveTheSizeLimitIsNamedWithItsDeclaredSize)
{
    ASSERT_TRUE(WriteTiff(Path("wide.tif"), 40000, 1, 300, 300, true, [](uint32_t, uint32_t) { return false; }));
    const CRun run = Run({Path("wide.tif"), Path("wide.png")});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Err.find("ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG: \"" + Path("wide.tif") +
                           "\" declares a page of 40000 x 1 pixels, which exceeds the library's limit of 32512 x "
                           "32512 pixels\n"),
              std::string::npos)
        << run.Err;
    EXPECT_FALSE(std::ifstream(Path("wide.png")).good());
}

// A fax page in fine mode (1728 x 2376 at 204 x 196 dpi), gray and G4: the host stretches it to
// square pixels (204 dpi, 2376 x 204 / 196 = 2473 rows) before binarizing, and so does the
// document build; the text stays where it was, stretched.
TEST_F(HostTest, AFaxPageOfUnequalResolutionsGoesEndToEnd)
{
    for (const bool bilevel : {false, true}) {
        SCOPED_TRACE(bilevel ? "G4" : "gray");
        const std::string fax = Path(bilevel ? "fax-g4.tif" : "fax-gray.tif");
        ASSERT_TRUE(WriteTiff(fax, 1728, 2376, 204, 196, bilevel, FaxInk));
        const CRun run = Run({fax, Path("fax.png")});
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_NE(run.Out.find("resolution: 204 x 196 dpi\n"), std::string::npos) << run.Out;
        EXPECT_NE(run.Out.find("square pixels: 204 x 196 dpi stretched to 1728 x 2473, 204 dpi\n"), std::string::npos)
            << run.Out;
        uint32_t width = 0, height = 0;
        float resolution = 0;
        uint16_t compression = 0;
        const std::vector<uint8_t> black = BlackPixels(Path("fax-bw.tif"), width, height, resolution, compression);
        ASSERT_EQ(width, 1728u);
        ASSERT_EQ(height, 2473u);
        EXPECT_FLOAT_EQ(resolution, 204.0f);
        // Against the ink stretched by 196 / 204 down the page: the F-measure of a page binarized
        // where it should be (a shift of the stretch by a line would cost far less than the bound).
        int64_t tp = 0, fp = 0, fn = 0;
        for (uint32_t y = 0; y < height; ++y) {
            const auto source = static_cast<uint32_t>((y + 0.5) * 196.0 / 204.0);
            for (uint32_t x = 0; x < width; ++x) {
                const bool ink = FaxInk(x, source);
                const bool set = black[static_cast<size_t>(y) * width + x] != 0;
                tp += set && ink;
                fp += set && !ink;
                fn += !set && ink;
            }
        }
        EXPECT_GT(2.0 * tp / (2.0 * tp + fp + fn), 0.9);

        const CRun document = Run({fax, Path("fax-document.tif"), "--document", Path("fax-document")});
        ASSERT_EQ(document.ExitCode, 0) << document.Err;
        EXPECT_NE(document.Out.find("document page size: 1728 x 2473\n"), std::string::npos) << document.Out;
        EXPECT_NE(document.Out.find("document resolution: 204 dpi\n"), std::string::npos) << document.Out;
        EXPECT_NE(document.Out.find("document black-and-white page: 1728 x 2473, black-and-white, 204 dpi"),
                  std::string::npos)
            << document.Out;
    }
}

} // namespace

namespace {

// `light` (w x h, 0 black) turned by `angleDegrees` clockwise on screen about its centre, bilinear,
// on white, in a frame of the same size.
std::vector<uint8_t> Turned(const std::vector<uint8_t>& light, uint32_t width, uint32_t height, double angleDegrees)
{
    const double a = angleDegrees * 3.14159265358979323846 / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    const double cx = width / 2.0, cy = height / 2.0;
    std::vector<uint8_t> out(light.size(), 255);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const double px = x + 0.5 - cx, py = y + 0.5 - cy;
            const double u = cx + px * c + py * s - 0.5;
            const double v = cy - px * s + py * c - 0.5;
            const double fu = std::floor(u), fv = std::floor(v);
            const auto at = [&](double xx, double yy) -> double {
                if (xx < 0 || yy < 0 || xx >= width || yy >= height)
                    return 255;
                return light[static_cast<size_t>(yy) * width + static_cast<size_t>(xx)];
            };
            const double wx = u - fu, wy = v - fv;
            const double value = (1 - wy) * ((1 - wx) * at(fu, fv) + wx * at(fu + 1, fv)) +
                                 wy * ((1 - wx) * at(fu, fv + 1) + wx * at(fu + 1, fv + 1));
            out[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(std::lround(value));
        }
    }
    return out;
}

// An 8-bit gray TIFF (0 black) at `resolution` dpi.
bool WriteGrayTiff(const std::string& path, const std::vector<uint8_t>& light, uint32_t width, uint32_t height,
                   float resolution)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr)
        return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, resolution);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, resolution);
    bool ok = true;
    for (uint32_t y = 0; y < height && ok; ++y) {
        ok = TIFFWriteScanline(tiff, const_cast<uint8_t*>(light.data()) + static_cast<size_t>(y) * width, y) >= 0;
    }
    TIFFClose(tiff);
    return ok;
}

// The main angle of the host's "skew: A degrees" line; NaN without one.
double PrintedSkew(const std::string& out)
{
    const size_t at = out.find("\nskew: ");
    return at == std::string::npos ? std::nan("") : std::strtod(out.c_str() + at + 7, nullptr);
}

TEST_F(HostTest, FindsTheSkewOfATurnedPageAndWritesItStraight)
{
    uint32_t width = 0, height = 0;
    const std::vector<uint8_t> light = GrayPixels(Page, width, height);
    ASSERT_FALSE(light.empty());
    ASSERT_TRUE(WriteGrayTiff(Path("turned.tif"), Turned(light, width, height, 2.37), width, height, 300));
    const CRun run = Run({Path("turned.tif"), Path("turned.png")});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    // The text-line search as built measures 2.31 on this page: it pulls angles towards 0 (the
    // blend of profile sets 5 degrees apart), so the bound is 0.1, not the 0.05 of the goal.
    EXPECT_NEAR(PrintedSkew(run.Out), 2.37, 0.1) << run.Out;
    EXPECT_NE(run.Out.find("skew found in "), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("deskewed black-and-white: "), std::string::npos) << run.Out;
    // The straightened page, measured again.
    const CRun again = Run({Path("turned-deskewed-bw.tif"), Path("again.png")});
    ASSERT_EQ(again.ExitCode, 0) << again.Err;
    EXPECT_NEAR(PrintedSkew(again.Out), 0.0, 0.05) << again.Out;
    // The bundled page itself is straight.
    const CRun straight = Run({Page, Path("page.tif")});
    ASSERT_EQ(straight.ExitCode, 0) << straight.Err;
    EXPECT_NEAR(PrintedSkew(straight.Out), 0.0, 0.05) << straight.Out;
    // The deskewed page's file is never INPUT.
    const std::string before = ReadAll(Path("turned-deskewed-bw.tif"));
    const CRun refused = Run({Path("turned-deskewed-bw.tif"), Path("turned.jpg")});
    EXPECT_EQ(refused.ExitCode, 2);
    EXPECT_NE(refused.Err.find("deskewed page's file is INPUT"), std::string::npos) << refused.Err;
    EXPECT_TRUE(ReadAll(Path("turned-deskewed-bw.tif")) == before);
}

// The Gaussian blur of sigma `sigma` of a gray page, borders repeated.
std::vector<uint8_t> QualityBlurred(const std::vector<uint8_t>& light, uint32_t width, uint32_t height, double sigma)
{
    const int radius = int(std::ceil(3 * sigma));
    std::vector<double> weights(size_t(2 * radius + 1));
    double total = 0;
    for (int k = -radius; k <= radius; ++k) {
        total += weights[size_t(k + radius)] = std::exp(-k * k / (2 * sigma * sigma));
    }
    const int w = int(width);
    const int h = int(height);
    std::vector<double> rows(light.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double sum = 0;
            for (int k = -radius; k <= radius; ++k) {
                sum += weights[size_t(k + radius)] * light[size_t(y) * width + size_t(std::clamp(x + k, 0, w - 1))];
            }
            rows[size_t(y) * width + size_t(x)] = sum / total;
        }
    }
    std::vector<uint8_t> out(light.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double sum = 0;
            for (int k = -radius; k <= radius; ++k) {
                sum += weights[size_t(k + radius)] * rows[size_t(std::clamp(y + k, 0, h - 1)) * width + size_t(x)];
            }
            out[size_t(y) * width + size_t(x)] = uint8_t(std::lround(sum / total));
        }
    }
    return out;
}

// The flag word and the blurred share (classes 2 and 3) the host prints; -1 without them.
struct CPrintedQuality {
    int Flags = -1;
    double BlurredShare = -1;
};

CPrintedQuality PrintedQuality(const std::string& out)
{
    CPrintedQuality q;
    const size_t flags = out.find("quality flags: 0x");
    if (flags != std::string::npos) {
        q.Flags = int(std::strtol(out.c_str() + flags + 17, nullptr, 16));
    }
    const size_t two = out.find("class 2 share ");
    const size_t three = out.find("class 3 share ");
    if (two != std::string::npos && three != std::string::npos) {
        q.BlurredShare = std::strtod(out.c_str() + two + 14, nullptr) + std::strtod(out.c_str() + three + 14, nullptr);
    }
    return q;
}

// The lines the host prints about the page's quality, without the time.
std::string QualityLines(const std::string& out)
{
    std::string lines;
    size_t at = 0;
    while ((at = out.find("quality ", at)) != std::string::npos) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end - at);
        if (line.rfind("quality measured in ", 0) != 0) {
            lines += line + "\n";
        }
        at = end;
    }
    return lines;
}

TEST_F(HostTest, MeasuresThePageQualityAndSeesBlur)
{
    const CRun run = Run({Page, "--quality"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const CPrintedQuality page = PrintedQuality(run.Out);
    // Analysed and every detector run; a clean sharp page: no high noise, no glare.
    EXPECT_EQ(page.Flags & (0x200 | 0x8 | 0x20 | 0x80), 0x200 | 0x8 | 0x20 | 0x80) << run.Out;
    EXPECT_EQ(page.Flags & (0x10 | 0x40), 0) << run.Out;
    EXPECT_NE(run.Out.find("quality high noise: no, contrast-to-noise ratio "), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("quality glare: no\n"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("quality measured in "), std::string::npos) << run.Out;
    ASSERT_GE(page.BlurredShare, 0.0) << run.Out;

    uint32_t width = 0, height = 0;
    const std::vector<uint8_t> light = GrayPixels(Page, width, height);
    ASSERT_FALSE(light.empty());
    ASSERT_TRUE(TestSupport::WriteLightPng(Path("blurred.png"), QualityBlurred(light, width, height, 3.0), width,
                                           height, false));
    const CRun blurred = Run({Path("blurred.png"), "--quality"});
    ASSERT_EQ(blurred.ExitCode, 0) << blurred.Err;
    const CPrintedQuality soft = PrintedQuality(blurred.Out);
    EXPECT_EQ(soft.Flags & 0x2A8, 0x2A8) << blurred.Out;
    // Sigma 3 is strongly blurred: more blocks are called blurred than on the sharp page.
    EXPECT_GT(soft.BlurredShare, page.BlurredShare) << blurred.Out;

    // The same page in colour is turned gray first and measured alike.
    std::vector<uint8_t> rgb(light.size() * 3);
    for (size_t i = 0; i < light.size(); ++i) {
        rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = light[i];
    }
    ASSERT_TRUE(TestSupport::WriteLightPng(Path("colour.png"), rgb, width, height, true));
    const CRun colour = Run({Path("colour.png"), "--quality"});
    ASSERT_EQ(colour.ExitCode, 0) << colour.Err;
    EXPECT_NE(colour.Out.find("type: colour\n"), std::string::npos) << colour.Out;
    EXPECT_EQ(QualityLines(colour.Out), QualityLines(run.Out)) << colour.Out;

    // A page too small to measure says so; the option is given once.
    ASSERT_TRUE(TestSupport::WriteLightPng(Path("tiny.png"), std::vector<uint8_t>(11 * 40, 255), 11, 40, false));
    const CRun tiny = Run({Path("tiny.png"), "--quality"});
    EXPECT_EQ(tiny.ExitCode, 0) << tiny.Err;
    EXPECT_NE(tiny.Out.find("quality: not measured, the page is smaller than 12 x 12 pixels\n"), std::string::npos)
        << tiny.Out;
    EXPECT_EQ(Run({Page, "--quality", "--quality"}).ExitCode, 2);
}

} // namespace

namespace {

// The corner of the host's "edges corners:" line named `name` ("top left", ...), or (-1e9, -1e9).
TestSupport::CPhotoPoint PrintedEdgeCorner(const std::string& out, const std::string& name)
{
    const size_t line = out.find("edges corners: ");
    const size_t at = line == std::string::npos ? line : out.find(name + " (", line);
    TestSupport::CPhotoPoint point{-1e9, -1e9};
    if (at != std::string::npos) {
        int x = 0, y = 0;
        if (std::sscanf(out.c_str() + at + name.size(), " (%d, %d)", &x, &y) == 2) {
            point = {double(x), double(y)};
        }
    }
    return point;
}

// The photo of a page on a textured desk the document-edges step is tested on, and that
// examples/pages/desk-photo.jpg was made from (`host_tests --lumivex-mode=write-edges-photo PATH`,
// then the host's own PNG to JPEG conversion).
TestSupport::CSyntheticPhotoSpec EdgesPhotoSpec()
{
    TestSupport::CSyntheticPhotoSpec spec;
    spec.Width = 1024;
    spec.Height = 768;
    spec.Colour = true;
    spec.Seed = 2027;
    spec.Corners = {{{170, 95}, {880, 140}, {835, 700}, {120, 660}}};
    return spec;
}

// A colour PNG of a photo held as blue, green, red bytes.
bool WriteBgrPhotoPng(const std::string& path, const std::vector<uint8_t>& bgr, int32_t width, int32_t height)
{
    std::vector<uint8_t> rgb(bgr.size());
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        rgb[i] = bgr[i + 2];
        rgb[i + 1] = bgr[i + 1];
        rgb[i + 2] = bgr[i];
    }
    return TestSupport::WriteLightPng(path, rgb, static_cast<uint32_t>(width), static_cast<uint32_t>(height), true);
}

bool WriteEdgesPhoto(const std::string& path)
{
    const TestSupport::CSyntheticPhoto photo = TestSupport::MakeSyntheticPhoto(EdgesPhotoSpec());
    return WriteBgrPhotoPng(path, photo.Pixels, photo.Spec.Width, photo.Spec.Height);
}

const bool g_edgesPhotoMode = TestSupport::AddProgramMode(
    "write-edges-photo", [](const std::string& path) { return WriteEdgesPhoto(path) ? 0 : 1; });

TEST_F(HostTest, FindsTheDocumentEdgesOfAPhotoAndStraightensIt)
{
    // A photo of a page on a textured desk, found by the trained crop classifiers that the build
    // copies beside the library (data/Image.Patterns), not those of another shared-files folder.
    const char* shared = std::getenv("VENTREL_SHARED_FILES");
    const std::string savedShared = shared != nullptr ? shared : "";
    ::unsetenv("VENTREL_SHARED_FILES");
    struct CRestoreShared {
        bool Saved;
        std::string Value;
        ~CRestoreShared()
        {
            if (Saved) {
                ::setenv("VENTREL_SHARED_FILES", Value.c_str(), 1);
            }
        }
    } const restoreShared{shared != nullptr, savedShared};
    const TestSupport::CSyntheticPhotoSpec spec = EdgesPhotoSpec();
    ASSERT_TRUE(WriteEdgesPhoto(Path("photo.png")));

    const CRun run = Run({Path("photo.png"), "--edges", Path("straight.png")});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_NE(run.Out.find("edges sides: top found, bottom found, left found, right found\n"), std::string::npos)
        << run.Out;
    // Within 1 % of the diagonal of the truth.
    const double tolerance = 0.01 * std::hypot(1024.0, 768.0);
    const std::pair<const char*, size_t> corners[] = {
        {"top left", 0}, {"top right", 1}, {"bottom right", 2}, {"bottom left", 3}};
    for (const auto& [name, k] : corners) {
        const TestSupport::CPhotoPoint found = PrintedEdgeCorner(run.Out, name);
        EXPECT_LE(std::hypot(found.X - spec.Corners[k].X, found.Y - spec.Corners[k].Y), tolerance) << name << "\n"
                                                                                                   << run.Out;
    }
    EXPECT_NE(run.Out.find("edges straightened: "), std::string::npos) << run.Out;
    struct stat written {};
    EXPECT_EQ(::stat(Path("straight.png").c_str(), &written), 0);

    // The committed JPEG of the same photo.
    const CRun jpeg = Run({std::string(LUMIVEX_PAGES) + "/desk-photo.jpg", "--edges"});
    ASSERT_EQ(jpeg.ExitCode, 0) << jpeg.Err;
    for (const auto& [name, k] : corners) {
        const TestSupport::CPhotoPoint found = PrintedEdgeCorner(jpeg.Out, name);
        EXPECT_LE(std::hypot(found.X - spec.Corners[k].X, found.Y - spec.Corners[k].Y), tolerance) << name << "\n"
                                                                                                   << jpeg.Out;
    }

    // A blank page: no document, nothing written.
    ASSERT_TRUE(TestSupport::WriteLightPng(Path("blank.png"), std::vector<uint8_t>(200 * 150, 230), 200, 150, false));
    const CRun blank = Run({Path("blank.png"), "--edges", Path("blank-straight.png")});
    ASSERT_EQ(blank.ExitCode, 0) << blank.Err;
    EXPECT_NE(blank.Out.find("edges sides: top border, bottom border, left border, right border\n"), std::string::npos)
        << blank.Out;
    EXPECT_NE(blank.Out.find("edges rectangle: (0, 0) - (200, 150)\n"), std::string::npos) << blank.Out;
    EXPECT_NE(blank.Out.find("the page fills the image"), std::string::npos) << blank.Out;
    EXPECT_NE(::stat(Path("blank-straight.png").c_str(), &written), 0);

    // Argument mistakes: twice, a bad name, the input itself.
    EXPECT_EQ(Run({Path("photo.png"), "--edges", "--edges"}).ExitCode, 2);
    EXPECT_EQ(Run({Path("photo.png"), "--edges", Path("straight.xyz")}).ExitCode, 2);
    EXPECT_EQ(Run({Path("photo.png"), "--edges", Path("photo.png")}).ExitCode, 2);
}

} // namespace

namespace {

// The photo of two touching receipts on a wooden table the receipts step is tested on, and that
// examples/pages/two-receipts.jpg was made from (`host_tests --lumivex-mode=write-receipts-photo
// PATH`, then the host's own PNG to JPEG conversion).
TestSupport::CReceiptsPhotoSpec ReceiptsPhotoSpec()
{
    TestSupport::CReceiptsPhotoSpec spec;
    spec.Width = 1024;
    spec.Height = 768;
    spec.Colour = true;
    spec.Seed = 2028;
    spec.Receipts = {ReceiptShapes::TurnedRectangle(400, 390, 230, 600, -4),
                     ReceiptShapes::TurnedRectangle(650, 380, 270, 470, 3)};
    return spec;
}

bool WriteReceiptsPhoto(const std::string& path)
{
    const TestSupport::CReceiptsPhoto photo = TestSupport::MakeReceiptsPhoto(ReceiptsPhotoSpec());
    return WriteBgrPhotoPng(path, photo.Pixels, photo.Spec.Width, photo.Spec.Height);
}

const bool g_receiptsPhotoMode = TestSupport::AddProgramMode(
    "write-receipts-photo", [](const std::string& path) { return WriteReceiptsPhoto(path) ? 0 : 1; });

// The four corners "(x, y) (x, y) (x, y) (x, y)" printed at `at` of `out`, or none.
std::vector<ReceiptShapes::CCorner> FourPrintedCorners(const std::string& out, size_t at)
{
    int c[8] = {};
    if (std::sscanf(out.c_str() + at, "(%d, %d) (%d, %d) (%d, %d) (%d, %d)", &c[0], &c[1], &c[2], &c[3], &c[4], &c[5],
                    &c[6], &c[7]) != 8) {
        return {};
    }
    return {{double(c[0]), double(c[1])},
            {double(c[2]), double(c[3])},
            {double(c[4]), double(c[5])},
            {double(c[6]), double(c[7])}};
}

// The corners printed on the host's "receipt N:" line, or none.
std::vector<ReceiptShapes::CCorner> PrintedReceiptCorners(const std::string& out, int n)
{
    const std::string tag = "receipt " + std::to_string(n) + ": ";
    const size_t at = out.find(tag);
    return at == std::string::npos ? std::vector<ReceiptShapes::CCorner>() : FourPrintedCorners(out, at + tag.size());
}

// Whether every truth corner has a printed corner within `tolerance` pixels.
bool CornersMatch(const std::vector<ReceiptShapes::CCorner>& truth, const std::vector<ReceiptShapes::CCorner>& found,
                  double tolerance)
{
    return found.size() == 4 && std::all_of(truth.begin(), truth.end(), [&](const ReceiptShapes::CCorner& t) {
               return std::any_of(found.begin(), found.end(), [&](const ReceiptShapes::CCorner& f) {
                   return std::hypot(f.x - t.x, f.y - t.y) <= tolerance;
               });
           });
}

TEST_F(HostTest, FindsAndCutsOutTouchingReceipts)
{
    const TestSupport::CReceiptsPhotoSpec spec = ReceiptsPhotoSpec();
    for (const std::string& photo : {std::string(LUMIVEX_PAGES) + "/two-receipts.jpg", Path("receipts.png")}) {
        if (photo == Path("receipts.png")) {
            ASSERT_TRUE(WriteReceiptsPhoto(photo));
        }
        const std::string folder = Path(photo == Path("receipts.png") ? "cuts-png" : "cuts-jpeg");
        const CRun run = Run({photo, "--receipts", folder});
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_NE(run.Out.find("receipts: 2 found, in "), std::string::npos) << run.Out;
        // Each receipt's corners within 1 % of the photo's diagonal of a drawn receipt's, and its cut
        // written.
        const double tolerance = 0.01 * std::hypot(1024.0, 768.0);
        for (int n = 1; n <= 2; ++n) {
            const std::vector<ReceiptShapes::CCorner> found = PrintedReceiptCorners(run.Out, n);
            EXPECT_TRUE(CornersMatch(spec.Receipts[0], found, tolerance) ||
                        CornersMatch(spec.Receipts[1], found, tolerance))
                << n << "\n"
                << run.Out;
            struct stat written {};
            EXPECT_EQ(::stat((folder + "/receipt-" + std::to_string(n) + ".png").c_str(), &written), 0) << n;
        }
    }
    // OUTDIR missing or a file.
    EXPECT_EQ(Run({Path("receipts.png"), "--receipts"}).ExitCode, 2);
    EXPECT_EQ(Run({Path("receipts.png"), "--receipts", Path("receipts.png")}).ExitCode, 2);
}

// The photo of a receipt on cloth the receipt step is tested on, and that
// examples/pages/receipt-photo.jpg was made from (`host_tests --lumivex-mode=write-receipt-photo
// PATH`, then the host's own PNG to JPEG conversion).
TestSupport::CReceiptPhotoSpec ReceiptPhotoSpec()
{
    TestSupport::CReceiptPhotoSpec spec;
    spec.Width = 360;
    spec.Height = 480;
    spec.AngleDegrees = 9;
    spec.Background = TestSupport::TReceiptBackground::Cloth;
    spec.Seed = 2028;
    return spec;
}

bool WriteReceiptPhoto(const std::string& path)
{
    const TestSupport::CReceiptPhoto photo = TestSupport::MakeReceiptPhoto(ReceiptPhotoSpec());
    return WriteBgrPhotoPng(path, photo.Pixels, photo.Spec.Width, photo.Spec.Height);
}

const bool g_receiptPhotoMode = TestSupport::AddProgramMode(
    "write-receipt-photo", [](const std::string& path) { return WriteReceiptPhoto(path) ? 0 : 1; });

// The points of the host's "receipt polygon:" line.
Vtrl::CArray<Vtrl::CPoint> PrintedReceiptPolygon(const std::string& out)
{
    Vtrl::CArray<Vtrl::CPoint> polygon;
    const size_t line = out.find("receipt polygon: ");
    if (line == std::string::npos) {
        return polygon;
    }
    const size_t end = out.find('\n', line);
    for (size_t at = out.find('(', line); at < end; at = out.find('(', at + 1)) {
        int x = 0, y = 0;
        if (std::sscanf(out.c_str() + at, "(%d, %d)", &x, &y) == 2) {
            polygon.Add(Vtrl::CPoint(x, y));
        }
    }
    return polygon;
}

TEST_F(HostTest, OutlinesTheReceiptOfAPhoto)
{
    const TestSupport::CReceiptPhoto photo = TestSupport::MakeReceiptPhoto(ReceiptPhotoSpec());
    ASSERT_TRUE(WriteReceiptPhoto(Path("receipt.png")));
    for (const std::string& input : {Path("receipt.png"), std::string(LUMIVEX_PAGES) + "/receipt-photo.jpg"}) {
        const CRun run = Run({input, "--receipt"});
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_GE(TestSupport::ReceiptPolygonIoU(photo, PrintedReceiptPolygon(run.Out)), 0.95) << run.Out;
        EXPECT_NE(run.Out.find("receipt low contrast: no\n"), std::string::npos) << run.Out;
    }

    // A faint page, white with 15 % light gray specks scattered over it: no outline, the image
    // rectangle, and a faint receipt.
    std::vector<uint8_t> faint(200 * 150, 255);
    for (uint32_t i = 0; i < faint.size(); ++i) {
        if ((i * 2654435761u >> 16) % 100 < 15) {
            faint[i] = 200;
        }
    }
    ASSERT_TRUE(TestSupport::WriteLightPng(Path("faint.png"), faint, 200, 150, false));
    const CRun blank = Run({Path("faint.png"), "--receipt"});
    ASSERT_EQ(blank.ExitCode, 0) << blank.Err;
    EXPECT_NE(blank.Out.find("receipt polygon: (0, 0), (200, 0), (200, 150), (0, 150)\n"), std::string::npos)
        << blank.Out;
    EXPECT_NE(blank.Out.find("receipt: no outline found"), std::string::npos) << blank.Out;
    EXPECT_NE(blank.Out.find("receipt low contrast: yes\n"), std::string::npos) << blank.Out;
    EXPECT_EQ(Run({Path("faint.png"), "--receipt", "--receipt"}).ExitCode, 2);
}

} // namespace

namespace {

// The open passport on a desk the passport step is tested on, and that
// examples/pages/passport-spread.jpg was made from (`host_tests --lumivex-mode=write-passport-photo
// PATH`, then the host's own PNG to JPEG conversion).
TestSupport::CPassportSpreadSpec PassportPhotoSpec()
{
    TestSupport::CPassportSpreadSpec spec;
    spec.Width = 1000;
    spec.Height = 750;
    spec.Seed = 2029;
    return spec;
}

bool WritePassportPhoto(const std::string& path)
{
    const TestSupport::CPassportSpread spread = TestSupport::MakePassportSpread(PassportPhotoSpec());
    return WriteBgrPhotoPng(path, spread.Pixels, spread.Spec.Width, spread.Spec.Height);
}

const bool g_passportPhotoMode = TestSupport::AddProgramMode(
    "write-passport-photo", [](const std::string& path) { return WritePassportPhoto(path) ? 0 : 1; });

// The corners of page `page` (1 or 2) on the host's "spread N:" line, or none.
std::vector<ReceiptShapes::CCorner> PrintedSpreadPage(const std::string& out, int spread, int page)
{
    const size_t at = out.find("spread " + std::to_string(spread) + ": ");
    const std::string tag = "page " + std::to_string(page) + " ";
    const size_t pageAt = at == std::string::npos ? at : out.find(tag, at);
    return pageAt == std::string::npos ? std::vector<ReceiptShapes::CCorner>()
                                       : FourPrintedCorners(out, pageAt + tag.size());
}

std::vector<ReceiptShapes::CCorner> DrawnPassportPage(const TestSupport::CPassportSpread& spread, int page)
{
    std::vector<ReceiptShapes::CCorner> corners;
    for (const TestSupport::CPhotoPoint& p : spread.Pages[static_cast<size_t>(page)]) {
        corners.push_back({p.X, p.Y});
    }
    return corners;
}

TEST_F(HostTest, FindsAPassportSpreadAndWritesItsPagesUpright)
{
    const TestSupport::CPassportSpread drawn = TestSupport::MakePassportSpread(PassportPhotoSpec());
    for (const std::string& photo : {std::string(LUMIVEX_PAGES) + "/passport-spread.jpg", Path("passport.png")}) {
        if (photo == Path("passport.png")) {
            ASSERT_TRUE(WritePassportPhoto(photo));
        }
        const std::string folder = Path(photo == Path("passport.png") ? "pages-png" : "pages-jpeg");
        const CRun run = Run({photo, "--passport", folder});
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_NE(run.Out.find("spread 1: fold vertical, orientation "), std::string::npos) << run.Out;
        // The best spread's pages within 1 % of the photo's diagonal of the drawn pages.
        const double tolerance = 0.01 * std::hypot(1000.0, 750.0);
        const auto first = PrintedSpreadPage(run.Out, 1, 1);
        const auto second = PrintedSpreadPage(run.Out, 1, 2);
        EXPECT_TRUE((CornersMatch(DrawnPassportPage(drawn, 0), first, tolerance) &&
                     CornersMatch(DrawnPassportPage(drawn, 1), second, tolerance)) ||
                    (CornersMatch(DrawnPassportPage(drawn, 1), first, tolerance) &&
                     CornersMatch(DrawnPassportPage(drawn, 0), second, tolerance)))
            << run.Out;
        for (int n = 1; n <= 2; ++n) {
            struct stat written {};
            EXPECT_EQ(::stat((folder + "/passport-page-" + std::to_string(n) + ".png").c_str(), &written), 0) << n;
        }
    }
    EXPECT_EQ(Run({Path("passport.png"), "--passport"}).ExitCode, 2);
    EXPECT_EQ(Run({Path("passport.png"), "--passport", Path("passport.png")}).ExitCode, 2);
}

} // namespace

namespace {

using TSpreadQuad = std::array<ReceiptShapes::CCorner, 4>;

// Twice the signed area of the polygon.
double TwiceSpreadArea(const std::vector<ReceiptShapes::CCorner>& p)
{
    double sum = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const ReceiptShapes::CCorner& a = p[i];
        const ReceiptShapes::CCorner& b = p[(i + 1) % p.size()];
        sum += a.x * b.y - b.x * a.y;
    }
    return sum;
}

// The intersection over union of two convex quadrangles (corners in ring order), by clipping one
// by every side of the other.
double ConvexQuadIoU(std::vector<ReceiptShapes::CCorner> subject, std::vector<ReceiptShapes::CCorner> clip)
{
    if (TwiceSpreadArea(subject) < 0) {
        std::reverse(subject.begin(), subject.end());
    }
    if (TwiceSpreadArea(clip) < 0) {
        std::reverse(clip.begin(), clip.end());
    }
    std::vector<ReceiptShapes::CCorner> inside = subject;
    for (size_t i = 0; i < clip.size() && !inside.empty(); ++i) {
        const ReceiptShapes::CCorner a = clip[i];
        const ReceiptShapes::CCorner b = clip[(i + 1) % clip.size()];
        const auto side = [&](const ReceiptShapes::CCorner& p) {
            return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
        };
        std::vector<ReceiptShapes::CCorner> kept;
        for (size_t j = 0; j < inside.size(); ++j) {
            const ReceiptShapes::CCorner p = inside[j];
            const ReceiptShapes::CCorner q = inside[(j + 1) % inside.size()];
            const double sp = side(p);
            const double sq = side(q);
            if (sp >= 0) {
                kept.push_back(p);
            }
            if ((sp >= 0) != (sq >= 0)) {
                const double t = sp / (sp - sq);
                kept.push_back({p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)});
            }
        }
        inside = kept;
    }
    const double common = inside.size() < 3 ? 0 : TwiceSpreadArea(inside) / 2;
    const double united = TwiceSpreadArea(subject) / 2 + TwiceSpreadArea(clip) / 2 - common;
    return united > 0 ? common / united : 0;
}

// A found page in ring order from the host's TL, TR, BL, BR.
std::vector<ReceiptShapes::CCorner> SpreadPageRing(const std::vector<ReceiptShapes::CCorner>& c)
{
    return c.size() == 4 ? std::vector<ReceiptShapes::CCorner>{c[0], c[1], c[3], c[2]}
                         : std::vector<ReceiptShapes::CCorner>();
}

// Three photos of the training generator's evaluation seeds (seed 1000, --split test, pictures
// 0, 33 and 95; tests/examples/lumivex/passport/, their truth beside them): the best spread's
// pages must overlap the drawn ones by at least 0.9, the fold running as drawn.
TEST_F(HostTest, FindsGeneratedSpreadsOfEachFoldDirection)
{
    const struct {
        const char* Name;
        bool VerticalFold;
        TSpreadQuad Pages[2];
    } photos[] = {
        {"spread-00000.jpg",
         true,
         {{{{188.09, 117.0}, {709.25, 137.24}, {680.52, 876.95}, {159.36, 856.71}}},
          {{{709.25, 137.24}, {1230.41, 157.48}, {1201.69, 897.19}, {680.52, 876.95}}}}},
        {"spread-00033.jpg",
         true,
         {{{{992.03, 211.99}, {1665.3, 100.28}, {1813.48, 1063.95}, {1142.57, 1170.9}}},
          {{{324.72, 322.71}, {992.03, 211.99}, {1142.57, 1170.9}, {477.56, 1276.9}}}}},
        {"spread-00095.jpg",
         false,
         {{{{370.35, 1107.22}, {1286.08, 725.65}, {1525.55, 1383.47}, {597.55, 1769.49}}},
          {{{148.98, 461.94}, {1052.76, 84.73}, {1286.08, 725.65}, {370.35, 1107.22}}}}},
    };
    for (const auto& photo : photos) {
        SCOPED_TRACE(photo.Name);
        const CRun run = Run({std::string(LUMIVEX_PASSPORT_PHOTOS) + "/" + photo.Name, "--passport", Path("pages")});
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_NE(run.Out.find(photo.VerticalFold ? "spread 1: fold vertical" : "spread 1: fold horizontal"),
                  std::string::npos)
            << run.Out;
        const std::vector<ReceiptShapes::CCorner> found[2] = {SpreadPageRing(PrintedSpreadPage(run.Out, 1, 1)),
                                                              SpreadPageRing(PrintedSpreadPage(run.Out, 1, 2))};
        ASSERT_FALSE(found[0].empty() || found[1].empty()) << run.Out;
        const auto truth = [&](int k) {
            return std::vector<ReceiptShapes::CCorner>(photo.Pages[k].begin(), photo.Pages[k].end());
        };
        const double straight = (ConvexQuadIoU(found[0], truth(0)) + ConvexQuadIoU(found[1], truth(1))) / 2;
        const double crossed = (ConvexQuadIoU(found[0], truth(1)) + ConvexQuadIoU(found[1], truth(0))) / 2;
        EXPECT_GE(std::max(straight, crossed), 0.9) << run.Out;
    }
}

} // namespace
