// The streams toolkit without any module: parameter objects through counting fakes registered
// here, the temporary-file copies through a fake format that records the files it is given, and
// the streams of every other operation.
#include "streams/streamstoolkit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "Image/fileformats.h"
#include "Image/imageerrors.h"
#include "Image/imagefile.h"
#include "Image/imageservices.h"
#include "Vtrl/errors.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/module.h"
#include "bytestreams.h"
#include "internalerror.h"
#include "services/imageservices.h"

namespace {

using namespace Image;
using TestSupport::Bytes;
using TestSupport::CBytesReadStream;
using TestSupport::CBytesWriteStream;
using Vtrl::CPtr;

// --- Counting parameter fakes --------------------------------------------------------------------

struct CParamCalls {
    // The counts and last values live in one global rather than in the fakes, because a test never
    // sees the parameter objects that the toolkit makes. Each test that reads them first assigns
    // `g_calls = {}`, which restores the starting values below.
    int ZipMade = 0;
    // One entry per SetLevel call in call order, so a repeated or missing call shows as well as a
    // wrong level.
    std::vector<uint32_t> Levels;
    int CcittMade = 0;
    // -1 means that the setter was not called; the CCITT test relies on it to show that writing
    // leaves the height alone.
    int CcittMode = -1, CcittWidth = -1, CcittHeight = -1;
    int JpegMade = 0;
    // Starts at 99 so that an explicit SetOptions(0) can be told from no call at all.
    uint32_t JpegOptions = 99;
    int JpegWidth = -1, JpegHeight = -1, JpegComponents = -1;
} g_calls;

// Holds no state of its own: the constructor counts the object and SetLevel appends to g_calls, so
// the record outlives the object.
class CFakeZipParams : public IZipParams {
public:
    CFakeZipParams() { ++g_calls.ZipMade; }
    int32_t GetStrategy() const override { return 0; }
    void SetStrategy(int32_t) override {}
    uint32_t GetLevel() const override { return 0; }
    void SetLevel(uint32_t level) override { g_calls.Levels.push_back(level); }
};

// The setters write to g_calls and the getters read it back, so whoever is handed the parameters
// sees what the toolkit set. Two objects alive at once would share the same values.
class CFakeCcittParams : public ICcittParams {
public:
    CFakeCcittParams() { ++g_calls.CcittMade; }
    void GetOptions(int32_t& a, int32_t& b) const override { a = b = 0; }
    void SetOptions(int32_t, int32_t) override {}
    int32_t GetMode() const override { return g_calls.CcittMode; }
    void SetMode(int32_t mode) override { g_calls.CcittMode = mode; }
    int32_t GetWidth() const override { return g_calls.CcittWidth; }
    void SetWidth(int32_t width) override { g_calls.CcittWidth = width; }
    int32_t GetHeight() const override { return g_calls.CcittHeight; }
    void SetHeight(int32_t height) override { g_calls.CcittHeight = height; }
};

// Works like the CCITT fake: values go through g_calls and remain readable after the toolkit has
// dropped the object.
class CFakeJpegParams : public IJpegParams {
public:
    CFakeJpegParams() { ++g_calls.JpegMade; }
    int32_t GetDctMethod() const override { return 0; }
    void SetDctMethod(int32_t) override {}
    uint32_t GetOptions() const override { return g_calls.JpegOptions; }
    void SetOptions(uint32_t options) override { g_calls.JpegOptions = options; }
    int32_t GetWidth() const override { return g_calls.JpegWidth; }
    void SetWidth(int32_t width) override { g_calls.JpegWidth = width; }
    int32_t GetHeight() const override { return g_calls.JpegHeight; }
    void SetHeight(int32_t height) override { g_calls.JpegHeight = height; }
    int32_t GetMaxComponents() const override { return g_calls.JpegComponents; }
    void SetMaxComponents(int32_t components) override { g_calls.JpegComponents = components; }
};

// These are constructed during static initialisation, before a test body runs, so the fakes are
// registered under the toolkit's parameter names by the time Toolkit() initialises the modules.
const Vtrl::CClassRegistration<CFakeZipParams, IZipParams> g_zip(ZipParamsName);
const Vtrl::CClassRegistration<CFakeCcittParams, ICcittParams> g_ccitt(CcittParamsName);
const Vtrl::CClassRegistration<CFakeJpegParams, IJpegParams> g_jpeg(JpegParamsName);

// Initialises the modules on every call, so each test can run alone or in any order, then asks for
// the toolkit by its registered name.
CPtr<IStreamsToolkit> Toolkit()
{
    Vtrl::InitializeModules();
    return Vtrl::CreateObject<IStreamsToolkit>(u"Image.StreamsToolkit");
}

// For the toolkit methods that take a plain stream pointer. The tests keep the smart pointer in a
// local variable, so that the stream is still alive while it is read.
template <class S> S* Raw(const Vtrl::CFastObjectPtr<S>& p)
{
    return p.Get();
}

// The name matters only where an error reports it: the short gray image test passes its own and
// finds it again as the error's parameter.
CReadImageStreamPtr Source(Bytes bytes, Vtrl::CUnicodeString name = u"source.bin")
{
    return CReadImageStreamPtr(new CBytesReadStream(std::move(bytes), std::move(name)));
}

// --- A fake format that takes files beginning with its tag or with the JBIG2 header ---------------

const Bytes Jbig2Header = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x01, 0x00, 0x00, 0x00, 0x01};
// Seven characters without the terminating zero. A test file must start with them to be accepted
// as an image by the recording format.
const std::string FakeTag = "LVXFAKE";

// Reads in binary mode so that no byte is translated. A file that cannot be opened gives an empty
// result, which IsFileOfFormat then refuses because it is shorter than either prefix.
Bytes FileBytes(const Vtrl::CUnicodeString& path)
{
    std::ifstream in(path.ToUtf8(), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Never opens the file it is named after: the page is made in memory, so a test that checks pixels
// is checking how the toolkit hands the page on, not any decoding.
class CRecordingFile : public IImageFile {
public:
    CRecordingFile(CPtr<IImageFileFormat> format, Vtrl::CUnicodeString name) : m_format(format), m_name(name) {}
    CPtr<IImageFileFormat> GetFileFormat() const override { return m_format; }
    Vtrl::CUnicodeString GetFileName() const override { return m_name; }
    int32_t GetPageCount() const override { return 1; }
    // Builds a whole page just to take its description, so the two cannot disagree.
    CPtr<IImageInfo> GetPageInfo(int32_t) override { return GetPage(0)->GetImageInfo(); }
    // The page number is ignored and every call makes a new image.
    CPtr<IImage> GetPage(int32_t) override
    {
        // A known page: 3 x 2 gray, values 10 .. 60.
        CPtr<IImage> page = GetImageServices()->CreateMappedGrayImage(3, 2, 200, 1);
        const CPtr<IGrayImageWriter> writer = CreateGrayImageWriter(page);
        for (int y = 0; y < 2; ++y) {
            CGrayColor* line = writer->LockLine(y);
            for (int x = 0; x < 3; ++x) {
                // The top left pixel is 10 x (1 + 0 + 0) = 10 and the bottom right one 10 x (1 + 2
                // + 3) = 60, so all six differ and a swapped row or column would show.
                line[x] = CGrayColor(10 * (1 + x + 3 * y));
            }
            writer->UnlockLine(y);
        }
        return page;
    }
    void DecreaseResolutionOfLargePages() override {}

private:
    CPtr<IImageFileFormat> m_format;
    Vtrl::CUnicodeString m_name;
};

// Can only read: the methods that create writers raise an internal error, so a test that strays
// into writing through this format fails at once.
class CRecordingFormat : public IImageFileFormat {
public:
    int32_t GetId() const override { return 9901; }
    Vtrl::CUnicodeString GetName() const override { return u"Recording"; }
    void GetExtensions(Vtrl::CArray<Vtrl::CUnicodeString>&) const override {}
    Vtrl::CUnicodeString GetMimeType() const override { return {}; }
    bool CanRead(int32_t flags) const override { return flags == 0; }
    bool CanWrite(int32_t) const override { return false; }
    bool CanWriteFile(const CPtr<IBaseFileOpener>&) const override { return false; }
    // The bytes are captured here, during recognition, because the temporary file exists only
    // inside the toolkit call; by the time a test looks, the file is gone.
    bool IsFileOfFormat(const Vtrl::CUnicodeString& fileName) const override
    {
        const Bytes bytes = FileBytes(fileName);
        // The size is compared first, since std::equal would otherwise read past the end of a file
        // shorter than the prefix.
        const bool tagged = bytes.size() >= FakeTag.size() && std::equal(FakeTag.begin(), FakeTag.end(), bytes.begin());
        const bool jbig2 =
            bytes.size() >= Jbig2Header.size() && std::equal(Jbig2Header.begin(), Jbig2Header.end(), bytes.begin());
        // Only accepted files are recorded, so after a refused one LastBytes and LastName still
        // describe the previous file.
        if (tagged || jbig2) {
            LastBytes = bytes;
            LastName = fileName;
        }
        return tagged || jbig2;
    }
    CPtr<IImageFileWriter> CreateWriter(const CPtr<IBaseFileOpener>&) override { Vtrl::InternalError(); }
    CPtr<IImageFile> OpenFile(const Vtrl::CUnicodeString& fileName) override
    {
        return CPtr<IImageFile>(new CRecordingFile(CPtr<IImageFileFormat>(this), fileName));
    }
    CPtr<IImageFileWriter> CreateFileWriter(const Vtrl::CUnicodeString&) override { Vtrl::InternalError(); }
    CPtr<IImageFile> OpenFileFromOpener(const CPtr<IBaseFileOpener>&) override { Vtrl::InternalError(); }
    bool CanWriteColorType(TImageColorType) const override { return false; }
    int32_t GetPriority() const override { return 0; }
    bool SupportsMultiplePages() const override { return false; }
    CPtr<IImageSaveParameters> CreateSaveParameters() const override { return nullptr; }

    // Mutable because IsFileOfFormat is const yet has to record what it read.
    mutable Bytes LastBytes;
    mutable Vtrl::CUnicodeString LastName;
};

// The static initialiser runs once, so the format is added a single time however often this is
// called. A test must call it before decoding, and the format stays in the list for the tests that
// follow in the same process.
CRecordingFormat& Recorder()
{
    static CRecordingFormat* format = [] {
        // Needed before GetImageServices(), as a caller need not have made a toolkit first.
        Vtrl::InitializeModules();
        auto* f = new CRecordingFormat();
        GetImageServices()->GetFileFormats()->Add(CPtr<IImageFileFormat>(f));
        return f;
    }();
    return *format;
}

// Tests compare the sets from before and after an operation instead of expecting none, so files
// already lying there do no harm. The set also makes the listing order irrelevant.
std::set<std::string> TemporaryFiles()
{
    std::set<std::string> names;
    for (const Vtrl::FileSystem::CFileListEntry& e :
         Vtrl::FileSystem::ListFiles(Vtrl::FileSystem::GetVirtualRootDir(), u"tmp*", 0)) {
        names.insert(e.Name.ToUtf8());
    }
    return names;
}

// Copies exactly the image width from each locked line, top to bottom, so the result has width x
// height bytes and holds no padding between rows.
std::vector<uint8_t> GrayPixels(const CPtr<IImage>& image)
{
    std::vector<uint8_t> out;
    const CPtr<IGrayImageReader> reader = CreateGrayImageReader(image);
    const int w = image->GetImageInfo()->GetWidth(), h = image->GetImageInfo()->GetHeight();
    for (int y = 0; y < h; ++y) {
        const CGrayColor* line = reader->LockLine(y);
        out.insert(out.end(), line, line + w);
        reader->UnlockLine(y);
    }
    return out;
}

TEST(StreamsToolkit, ANewToolkitOnEveryRequest)
{
    // Both toolkits are held at the same time. Were the first released before the second was made,
    // its address could be reused and the comparison would prove nothing.
    const CPtr<IStreamsToolkit> a = Toolkit();
    const CPtr<IStreamsToolkit> b = Toolkit();
    EXPECT_NE(a.Get(), b.Get());
}

TEST(StreamsToolkit, ZipParametersMadeOnlyWithALevel)
{
    const CPtr<IStreamsToolkit> toolkit = Toolkit();
    g_calls = {};
    // The returned stream is dropped unread: the parameters are made when the stream is created,
    // not when it is first used.
    toolkit->CreateZipEncodingReadStream(Source({1, 2}), 0);
    EXPECT_EQ(g_calls.ZipMade, 1);
    EXPECT_EQ(g_calls.Levels, std::vector<uint32_t>{0}) << "level 0 is set too";
    toolkit->CreateZipEncodingWriteStream(CWriteImageStreamPtr(new CBytesWriteStream), 9);
    EXPECT_EQ(g_calls.ZipMade, 2);
    EXPECT_EQ(g_calls.Levels, (std::vector<uint32_t>{0, 9}));
    toolkit->CreateDefaultZipEncodingReadStream(Source({1}));
    toolkit->CreateDefaultZipEncodingWriteStream(CWriteImageStreamPtr(new CBytesWriteStream));
    toolkit->CreateZipDecodingStream(Source({1}));
    EXPECT_EQ(g_calls.ZipMade, 2) << "the default and decoding streams make no parameters";
}

TEST(StreamsToolkit, CcittParametersAndTheMissingServiceAtFirstUse)
{
    const CPtr<IStreamsToolkit> toolkit = Toolkit();
    g_calls = {};
    // Width 40 and height 7 differ, so exchanged dimensions would be noticed in the checks below.
    const CPtr<IImage> page = GetImageServices()->CreateMemoryRLEImage(40, 7, 300);
    try {
        toolkit->WriteCcittImage(CWriteImageStreamPtr(new CBytesWriteStream), 2, page);
        // ADD_FAILURE records the failure without leaving the test, so the checks on the
        // parameters still run.
        ADD_FAILURE() << "no error without the CCITT module";
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_TRUE(error.Is(ERR_IMAGE_COMPONENT_NOT_AVAILABLE)) << error.GetErrorName().ToUtf8();
    }
    // The call failed, yet the parameters were already made and filled in, which is what these
    // checks look at.
    EXPECT_EQ(g_calls.CcittMade, 1);
    EXPECT_EQ(g_calls.CcittMode, 2);
    EXPECT_EQ(g_calls.CcittWidth, 40);
    EXPECT_EQ(g_calls.CcittHeight, -1) << "writing sets the width only";
    // Cleared again so that the width of 40 below must come from the read and not from the write
    // above.
    g_calls = {};
    try {
        toolkit->ReadCcittImage(Source({1, 2, 3}), 1, page->GetImageInfo());
        ADD_FAILURE() << "no error without the CCITT module";
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_TRUE(error.Is(ERR_IMAGE_COMPONENT_NOT_AVAILABLE));
    }
    EXPECT_EQ(g_calls.CcittMode, 1);
    EXPECT_EQ(g_calls.CcittWidth, 40);
    EXPECT_EQ(g_calls.CcittHeight, 7);
}

TEST(StreamsToolkit, CopiesOfExactlyOneMebibyteAndTheJbig2Header)
{
    const CPtr<IStreamsToolkit> toolkit = Toolkit();
    // Registers the format before the first decode; without it nothing would accept the tagged
    // file.
    CRecordingFormat& recorder = Recorder();
    const std::set<std::string> before = TemporaryFiles();

    Bytes mebibyte(1 << 20);
    for (size_t i = 0; i < mebibyte.size(); ++i) {
        // The first term alone repeats every 256 bytes. The second adds 1 for each 4096-byte
        // block, so byte 0 is 0 and byte 4096 is 1, and all 256 blocks differ: a lost or exchanged
        // block changes the comparison.
        mebibyte[i] = uint8_t(i * 7 + i / 4096);
    }
    std::copy(FakeTag.begin(), FakeTag.end(), mebibyte.begin());
    // The plain pointer is kept to read the call counter later; countedHolder owns the stream and
    // keeps it valid until then.
    auto* counted = new CBytesReadStream(mebibyte);
    const CReadImageStreamPtr countedHolder(counted);
    const CPtr<IImage> image = toolkit->DecodeImageFile(countedHolder);
    EXPECT_EQ(recorder.LastBytes, mebibyte);
    EXPECT_EQ(counted->Reads, 2) << "a full block asks once more and gets 0";
    EXPECT_EQ(GrayPixels(image), (std::vector<uint8_t>{10, 20, 30, 40, 50, 60})) << "a copy that outlives the file";
    EXPECT_FALSE(Vtrl::FileSystem::AccessFile(recorder.LastName));

    toolkit->DecodeJbig2Stream(Source({}), CReadImageStreamPtr());
    EXPECT_EQ(recorder.LastBytes, Jbig2Header) << "an empty page: the 13-byte header alone";
    // The page data is the first argument and the global segments the second, the reverse of their
    // order in the file: 13 header bytes, then 1, 2, then 5, 6, 7, making 18.
    toolkit->DecodeJbig2Stream(Source({5, 6, 7}), Source({1, 2}));
    Bytes expected = Jbig2Header;
    expected.insert(expected.end(), {1, 2, 5, 6, 7});
    EXPECT_EQ(recorder.LastBytes, expected) << "the global segments come first";

    // A file no format recognises: the format choice's error, and no file left behind.
    try {
        toolkit->DecodeImageFile(Source({0, 1, 2, 3}));
        ADD_FAILURE() << "no error";
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_TRUE(error.Is(ERR_IMAGE_UNRECOGNIZED_IMAGE_FILE_FORMAT)) << error.GetErrorName().ToUtf8();
    }
    // Covers all four calls above, the three that succeed and the one that fails.
    EXPECT_EQ(TemporaryFiles(), before);
}

TEST(StreamsToolkit, TheJpegStreamsFileIsGoneWhileTheStreamLives)
{
    const CPtr<IStreamsToolkit> toolkit = Toolkit();
    g_calls = {};
    const std::set<std::string> before = TemporaryFiles();
    const CPtr<IImageInfo> info = GetImageServices()->CreateImageInfo(33, 21, 300, 300, nullptr, nullptr);
    // Creation succeeds without a JPEG module. The stream is kept in a variable because the next
    // check is about the files present while it is still alive.
    CReadImageStreamPtr stream = toolkit->CreateJpegDecodingStream(Source({0xFF, 0xD8, 0xFF}, u"page.jpg"), info);
    EXPECT_EQ(TemporaryFiles(), before) << "the name goes at once; the stream holds the open file";
    EXPECT_EQ(g_calls.JpegMade, 1);
    EXPECT_EQ(g_calls.JpegOptions, 0u);
    EXPECT_EQ(g_calls.JpegWidth, 33);
    EXPECT_EQ(g_calls.JpegHeight, 21);
    EXPECT_EQ(g_calls.JpegComponents, 4);
    uint8_t buffer[16];
    try {
        // The missing module is reported only here, at the first read.
        stream->Read(buffer, 16);
        ADD_FAILURE() << "no error without the JPEG module";
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_TRUE(error.Is(ERR_IMAGE_COMPONENT_NOT_AVAILABLE));
    }
}

TEST(StreamsToolkit, ImageReadsAndWritesAndFilters)
{
    const CPtr<IStreamsToolkit> toolkit = Toolkit();
    const CPtr<IImageInfo> info = GetImageServices()->CreateImageInfo(3, 2, 300, 300, nullptr, nullptr);
    const CPtr<IImage> gray = toolkit->ReadGrayImage(Source({1, 2, 3, 4, 5, 6}), info);
    EXPECT_EQ(GrayPixels(gray), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    try {
        // The image needs 3 x 2 = 6 bytes and gets 3. The error has to carry the name of the
        // source stream, so that a user can tell which file is damaged.
        toolkit->ReadGrayImage(Source({1, 2, 3}, u"short.bin"), info);
        ADD_FAILURE() << "no error";
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_TRUE(error.Is(ERR_IMAGE_INVALID_IMAGE_FILE));
        EXPECT_EQ(error.GetParam(0), Vtrl::CUnicodeString(u"short.bin"));
    }
    // Owned by target; the plain pointer is only for looking at the bytes written and is valid as
    // long as target is.
    auto* sink = new CBytesWriteStream;
    CWriteImageStreamPtr target(sink);
    toolkit->WriteGrayImage(target, gray);
    EXPECT_EQ(sink->Written, (Bytes{1, 2, 3, 4, 5, 6}));

    // Swap components, then the differencing predictor both ways.
    CReadImageStreamPtr swapped = toolkit->CreateSwapColorComponentsReadStream(Source({1, 2, 3, 4, 5, 6}));
    uint8_t out[6];
    // ASSERT rather than EXPECT, because after a short read the comparison would look at bytes
    // that were never filled in.
    ASSERT_EQ(swapped->Read(out, 6), 6);
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{3, 2, 1, 6, 5, 4}));
    // Nothing here but the predictor stream keeps this sink alive, so the predictor must outlive
    // the use of Written below.
    auto* differences = new CBytesWriteStream;
    CWriteImageStreamPtr predictor = toolkit->CreateDiffPredictorWriteStream(CWriteImageStreamPtr(differences), 3, 1);
    const uint8_t row[6] = {10, 12, 15, 1, 1, 1};
    predictor->Start();
    predictor->Write(row, 6);
    // Must come before Written is read, since the stream is complete only once it is finished.
    predictor->Finish();
    // Takes the same 3 and 1 as the writing side. The test compares only the round trip with the
    // original row, not the differences in between.
    CReadImageStreamPtr back = toolkit->CreateDiffPredictorReadStream(Source(differences->Written), 3, 1);
    ASSERT_EQ(back->Read(out, 6), 6);
    EXPECT_EQ(Bytes(out, out + 6), Bytes(row, row + 6));

    // A null stream is refused when the filter is created, not at its first read.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { toolkit->CreateSwapColorComponentsReadStream(nullptr); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { toolkit->CreateFileWriteStream(nullptr); }));
}

TEST(StreamsToolkit, PdfColorSpaceStreamsAreWired)
{
    const CPtr<IStreamsToolkit> toolkit = Toolkit();
    const CReadImageStreamPtr samples = Source({0, 128, 255, 10});
    // The range from 1 down to 0 inverts the samples: 0, 128, 255, 10 become 255, 127, 0, 245. The
    // gray stream inverts again, which restores the input and shows that both stages took part.
    const CDecodeRange inverse{1, 0};
    CReadImageStreamPtr decode = toolkit->CreateOneComponentScaledDecodeArrayStream8(Raw(samples), inverse);
    CReadImageStreamPtr gray = toolkit->CreateDeviceGrayDecodingStream8(Raw(decode));
    uint8_t out[4];
    ASSERT_EQ(gray->Read(out, 4), 4);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0, 128, 255, 10})) << "inverted twice";

    // Two entries of three bytes: index 0 is 1, 2, 3 and index 1 is 4, 5, 6.
    Vtrl::CArray<uint8_t> palette;
    for (uint8_t v : {1, 2, 3, 4, 5, 6}) {
        palette.Add(v);
    }
    const CReadImageStreamPtr indices = Source({1, 0, 7});
    CReadImageStreamPtr rgb = toolkit->CreateIndexedDeviceRGBDecodingStream(Raw(indices), palette);
    uint8_t pixels[9];
    // Three indices give three bytes each, hence 9.
    ASSERT_EQ(rgb->Read(pixels, 9), 9);
    EXPECT_EQ(Bytes(pixels, pixels + 9), (Bytes{4, 5, 6, 1, 2, 3, 4, 5, 6})) << "7 is past the palette: the last entry";
    // Two bytes are not a whole three-byte entry, so the palette is refused when the stream is
    // created.
    Vtrl::CArray<uint8_t> ragged;
    ragged.Add(1);
    ragged.Add(2);
    EXPECT_TRUE(
        TestSupport::RaisesInternalError([&] { toolkit->CreateIndexedDeviceRGBDecodingStream(Raw(indices), ragged); }));
}

} // namespace
