// The codec bridge over fake codec services registered in this program: creators, buffers, the
// processing callback and the read, write and JPEG codec streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "Image/codecservices.h"
#include "Image/imageerrors.h"
#include "internalerror.h"
#include "streamtesting.h"
#include "toolset/codecbuffers.h"
#include "toolset/codeccreators.h"
#include "toolset/codecstreams.h"
#include "toolset/jpegcodecstream.h"
#include "toolset/processingcallback.h"

namespace {

using StreamTesting::Bytes;
using StreamTesting::CBytesOpener;
using StreamTesting::CBytesReadStream;
using StreamTesting::CBytesWriteStream;
using StreamTesting::Make;
using StreamTesting::Pattern;
using TestSupport::RaisesInternalError;
using Vtrl::CPtr;

// How the fake codecs behave; set by each test.
struct CFakeBehaviour {
    // Each input byte comes out this many times.
    int Factor = 1;
    // At the end of the input the codec reports "bad data" through its callback.
    bool FailAtEnd = false;
    // Process returns this status instead of the true one (-1: the true one).
    int32_t ForcedStatus = -1;
    // Raised by the codec's constructor, so a test can tell whether a stream has made a codec yet,
    // and whether a reset made another.
    int CodecsMade = 0;
    // The most bytes one PutInput call has brought, which shows the block size a stream reads its
    // source in.
    int32_t LargestInput = 0;
};
// Global because the streams make their codecs through the registered services, where a test
// cannot reach them. Codecs consult it on each call, so a change also affects those already made.
CFakeBehaviour g_fake;

// A codec that repeats its input, holding the output that did not fit.
class CFakeCodec final : public Image::ISimpleCodec {
public:
    // The callback may be null, as it is for encoders; FailAtEnd then has no effect.
    explicit CFakeCodec(CPtr<Image::IProcessingCallback> callback) : m_callback(std::move(callback))
    {
        ++g_fake.CodecsMade;
    }
    void PutInput(const CPtr<Image::ICodecBuffer>& input) override
    {
        // Input after EndInput, or a null buffer, raises an internal error, so a stream that feeds
        // its codec in the wrong order fails its test.
        Vtrl::CheckInternal(input && !m_ended);
        g_fake.LargestInput = std::max(g_fake.LargestInput, input->GetUsed());
        for (int32_t i = 0; i < input->GetUsed(); ++i) {
            // Copies of one byte stay together: with Factor 3 the input 5, 9 becomes 5, 5, 5, 9,
            // 9, 9.
            m_pending.insert(m_pending.end(), static_cast<size_t>(g_fake.Factor), input->GetData()[i]);
        }
    }
    void EndInput() override { m_ended = true; }
    int32_t Process(Image::ICodecBuffer& output) override
    {
        const int32_t room = output.GetCapacity() - output.GetUsed();
        // Bounded by the room left and by what is pending, so if anything remains pending
        // afterwards, the output is full.
        const size_t count = std::min(static_cast<size_t>(room), m_pending.size() - m_offset);
        std::memcpy(output.GetData() + output.GetUsed(), m_pending.data() + m_offset, count);
        output.SetUsed(output.GetUsed() + static_cast<int32_t>(count));
        m_offset += count;
        // Tested only after the output has been copied and counted, so a forced status misreports
        // the state but loses no bytes.
        if (g_fake.ForcedStatus >= 0) {
            return g_fake.ForcedStatus;
        }
        // Status 0 means the output is full and more is waiting: the caller must empty the buffer
        // and call again before it brings new input.
        if (m_offset < m_pending.size()) {
            return 0;
        }
        // Everything has been handed out, so the storage and the offset start afresh together;
        // clearing one without the other would break the subtraction above.
        m_pending.clear();
        m_offset = 0;
        // Status 1 asks for more input. Status 2, below, is given only once EndInput has been
        // called and nothing is pending.
        if (!m_ended) {
            return 1;
        }
        // The last bytes are already in the output when the error is reported. With a callback
        // that raises, Process does not return a status, and the caller finds those bytes in its
        // buffer.
        if (g_fake.FailAtEnd && m_callback) {
            m_callback->OnError(u"bad data");
        }
        return 2;
    }

private:
    CPtr<Image::IProcessingCallback> m_callback;
    Bytes m_pending;
    size_t m_offset = 0;
    bool m_ended = false;
};

// Encoder and decoder are the same repeating codec; they differ only in that the decoder can
// report errors.
class CFakeZipServices final : public Image::IZipServices {
public:
    CPtr<Image::ISimpleCodec> CreateEncoder(const CPtr<Image::IZipParams>&) override
    {
        return CPtr<Image::ISimpleCodec>(new CFakeCodec(nullptr));
    }
    CPtr<Image::ISimpleCodec> CreateDecoder(const CPtr<Image::IProcessingCallback>& callback) override
    {
        return CPtr<Image::ISimpleCodec>(new CFakeCodec(callback));
    }
};

// Registered as "Image.CcittServices" although it is no CCITT service.
class CWrongServices final : public Image::IZipServices {
public:
    CPtr<Image::ISimpleCodec> CreateEncoder(const CPtr<Image::IZipParams>&) override { return nullptr; }
    CPtr<Image::ISimpleCodec> CreateDecoder(const CPtr<Image::IProcessingCallback>&) override { return nullptr; }
};

// A JPEG decoder that gives `g_jpegBytes` bytes 0, 1, 2, ... (mod 251).
int g_decodersBegun = 0;
// The JPEG test depends on this length: after 70,000 bytes skipped and one read, 29,999 are left.
int32_t g_jpegBytes = 100000;
// The bytes come from a counter and not from the file, so the content behind the opener does not
// matter, only that a file is given.
class CFakeJpegDecoder final : public Image::IJpegDecoder {
public:
    void BeginDecoding(Vtrl::CBaseFile* file, int64_t) override
    {
        Vtrl::CheckInternal(file != nullptr);
        ++g_decodersBegun;
        // Beginning again restarts the sequence at 0, which is how the test recognises a reset.
        m_next = 0;
    }
    void DecodeInto(Image::ICodecBuffer& output) override
    {
        // At the end the buffer is left partly filled or untouched; that is the only sign of the
        // end this decoder gives.
        while (output.GetUsed() < output.GetCapacity() && m_next < g_jpegBytes) {
            // The period of 251 shares no factor with a power of two, so output shifted by such a
            // block size shows as a wrong byte.
            output.GetData()[output.GetUsed()] = static_cast<uint8_t>(m_next++ % 251);
            output.SetUsed(output.GetUsed() + 1);
        }
    }

private:
    int32_t m_next = 0;
};

class CFakeJpegServices final : public Image::IJpegServices {
public:
    int32_t GetLibraryVersion() const override { return 0; }
    CPtr<Image::IJpegDecoder> CreateDecoder(const CPtr<Image::IJpegParams>&,
                                            const CPtr<Image::IProcessingCallback>&) override
    {
        return CPtr<Image::IJpegDecoder>(new CFakeJpegDecoder());
    }
};

// Exists so that the LZW creators get parameters that are not null; its values play no part in
// these tests.
class CFakeLzwParams final : public Image::ILzwParams {
public:
    bool GetEarlyChange() const override { return true; }
    void SetEarlyChange(bool) override {}
};

class CFakeJpegParams final : public Image::IJpegParams {
public:
    int32_t GetDctMethod() const override { return 0; }
    void SetDctMethod(int32_t) override {}
    uint32_t GetOptions() const override { return 0; }
    void SetOptions(uint32_t) override {}
    int32_t GetWidth() const override { return 0; }
    void SetWidth(int32_t) override {}
    int32_t GetHeight() const override { return 0; }
    void SetHeight(int32_t) override {}
    int32_t GetMaxComponents() const override { return 4; }
    void SetMaxComponents(int32_t) override {}
};

// These objects register the services during static initialisation, before a test runs. No LZW
// service is registered here, and AMissingServiceRaisesOnlyWhenTheCodecIsFirstNeeded depends on
// that.
const Vtrl::CClassRegistration<CFakeZipServices, Image::IZipServices> g_zip(Image::ZipServicesName);
const Vtrl::CClassRegistration<CWrongServices, Image::IZipServices> g_wrong(Image::CcittServicesName);
const Vtrl::CClassRegistration<CFakeJpegServices, Image::IJpegServices> g_jpeg(Image::JpegServicesName);

class CodecStreams : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tests change the behaviour freely and do not restore it, so each one has to start from
        // the defaults and from zero counts.
        g_fake = CFakeBehaviour();
        g_decodersBegun = 0;
    }
};

// The error is the zip one whichever creator gets the callback. The name comes back as the first
// parameter of the raised error.
CPtr<Image::IProcessingCallback> Callback(const Vtrl::CUnicodeString& name = u"source.bin")
{
    return CPtr<Image::IProcessingCallback>(new Image::CProcessingCallback(Image::ERR_IMAGE_ZIP_CODEC_ERROR, name));
}

CPtr<Image::ISimpleCodecCreator> Decoder()
{
    return CPtr<Image::ISimpleCodecCreator>(new Image::CZipDecoderCreator(Callback()));
}

// The zip encoder is accepted without parameters, whereas the LZW encoder creator raises an
// internal error for null.
CPtr<Image::ISimpleCodecCreator> Encoder()
{
    return CPtr<Image::ISimpleCodecCreator>(new Image::CZipEncoderCreator(nullptr));
}

// Takes a read shorter than asked as the end. Ten bytes in pieces of 4 arrive as 4, 4, 2; eight
// bytes need a further read that returns 0.
Bytes ReadAll(Image::CReadImageStream& stream, int32_t piece)
{
    Bytes out;
    Bytes buffer(static_cast<size_t>(piece));
    for (;;) {
        const int32_t got = stream.Read(buffer.data(), piece);
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
        if (got < piece) {
            return out;
        }
    }
}

// Passes only if `run` raises the given check error with exactly these two parameters and an empty
// third. An exception of another type is not caught here and fails the test by itself.
template <class F>
void ExpectCheck(const Vtrl::CError& error, const Vtrl::CUnicodeString& p1, const Vtrl::CUnicodeString& p2, F&& run)
{
    try {
        run();
        ADD_FAILURE() << "no error raised";
    } catch (const Vtrl::CCheckException& e) {
        EXPECT_TRUE(e.Is(error)) << e.what();
        EXPECT_EQ(e.GetParam(0), p1);
        EXPECT_EQ(e.GetParam(1), p2);
        EXPECT_TRUE(e.GetParam(2).IsEmpty());
    }
}

TEST_F(CodecStreams, AMissingServiceRaisesOnlyWhenTheCodecIsFirstNeeded)
{
    const CPtr<Image::ILzwParams> params(new CFakeLzwParams());
    const CPtr<Image::ISimpleCodecCreator> decoder(new Image::CLzwDecoderCreator(params, Callback()));
    auto read = Make<Image::CReadStreamWithSimpleCodec>(
        Vtrl::CFastObjectPtr<Image::CReadImageStream>(new CBytesReadStream(Pattern(10))), decoder);
    uint8_t byte = 0;
    // With no LZW service registered, making the codec would raise, so these two calls prove that
    // nothing is made for zero bytes.
    EXPECT_EQ(read->Read(&byte, 0), 0);
    EXPECT_EQ(read->Skip(0), 0);
    ExpectCheck(Image::ERR_IMAGE_COMPONENT_NOT_AVAILABLE, {}, {}, [&] { read->Read(&byte, 1); });

    const CPtr<Image::ISimpleCodecCreator> encoder(new Image::CLzwEncoderCreator(params));
    auto target = Make<CBytesWriteStream>();
    auto write = Make<Image::CWriteStreamWithSimpleCodec>(target, encoder);
    // The write stream needs its codec as early as Start, before there is any data, while the read
    // stream waits for the first real read.
    ExpectCheck(Image::ERR_IMAGE_COMPONENT_NOT_AVAILABLE, {}, {}, [&] { write->Start(); });
}

TEST_F(CodecStreams, ZeroByteReadsAndSkipsMakeNoCodec)
{
    auto source = Make<CBytesReadStream>(Pattern(1000));
    auto read = Make<Image::CReadStreamWithSimpleCodec>(source, Decoder());
    uint8_t byte = 0;
    EXPECT_EQ(read->Read(&byte, 0), 0);
    EXPECT_EQ(read->Skip(0), 0);
    EXPECT_EQ(g_fake.CodecsMade, 0);
    EXPECT_EQ(source->Reads, 0);
    // A skip has to decode in order to know what it passes over, so the first skip that is not
    // empty makes the codec.
    EXPECT_EQ(read->Skip(10), 10);
    EXPECT_EQ(g_fake.CodecsMade, 1);
}

TEST_F(CodecStreams, ReadsOfAnySizeGiveTheSameBytes)
{
    const Bytes input = Pattern(250000);
    // Factor 1 goes through the decoder creator and factor 3 through the encoder creator, so both
    // kinds feed the same read stream.
    for (const int factor : {1, 3}) {
        g_fake.Factor = factor;
        Bytes expected;
        for (uint8_t b : input) {
            expected.insert(expected.end(), static_cast<size_t>(factor), b);
        }
        // The sizes run from single bytes, through exactly one source block, to more than the
        // whole output, which is 750,000 bytes at factor 3.
        for (const int32_t piece : {1, 4, 7, 102400, 1000000}) {
            auto source = Make<CBytesReadStream>(input);
            auto read = Make<Image::CReadStreamWithSimpleCodec>(source, factor == 1 ? Decoder() : Encoder());
            EXPECT_EQ(ReadAll(*read, piece), expected) << factor << " " << piece;
            // The end stays the end, and the source is not read again.
            const int reads = source->Reads;
            uint8_t byte = 0;
            EXPECT_EQ(read->Read(&byte, 1), 0);
            EXPECT_EQ(source->Reads, reads);
        }
    }
    // The source is read in blocks of 102,400 bytes.
    EXPECT_EQ(g_fake.LargestInput, 102400);
}

TEST_F(CodecStreams, SkipsCountWhatTheyPassOver)
{
    auto read = Make<Image::CReadStreamWithSimpleCodec>(Make<CBytesReadStream>(Pattern(100000)), Decoder());
    EXPECT_EQ(read->Skip(60000), 60000);
    uint8_t byte = 0;
    ASSERT_EQ(read->Read(&byte, 1), 1);
    // Skipping 60,000 bytes passes over offsets 0 to 59,999, so the next byte is the one at offset
    // 60,000.
    EXPECT_EQ(byte, Pattern(100000)[60000]);
    // A skip beyond the end is no error; it returns what was there, here 39,999 bytes.
    EXPECT_EQ(read->Skip(1 << 30), 100000 - 60001);
}

TEST_F(CodecStreams, ResetRemakesTheCodecAndStartsOver)
{
    const Bytes input = Pattern(150000);
    auto source = Make<CBytesReadStream>(input);
    auto read = Make<Image::CReadStreamWithSimpleCodec>(source, Decoder());
    Bytes head(5000);
    // The read stops well inside the first source block, so the codec and the stream both still
    // hold data that the reset must discard.
    ASSERT_EQ(read->Read(head.data(), 5000), 5000);
    read->Reset();
    EXPECT_EQ(source->Resets, 1);
    EXPECT_EQ(ReadAll(*read, 65536), input);
    // One codec served the read before the reset and one the reads after it. Keeping the old one
    // would put its leftover bytes before the restarted data.
    EXPECT_EQ(g_fake.CodecsMade, 2);
    EXPECT_EQ(read->GetName(), u"source.bin");
}

TEST_F(CodecStreams, LargeOutputLeavesTheWriteStreamInBlocks)
{
    g_fake.Factor = 3;
    auto target = Make<CBytesWriteStream>();
    auto write = Make<Image::CWriteStreamWithSimpleCodec>(target, Encoder());
    const Bytes input = Pattern(100000);
    write->Start();
    EXPECT_EQ(target->Starts, 1);
    write->Write(input.data(), 100000);
    // A second, tiny write shows that the codec carries on between writes; it adds the last 3 of
    // the 300,003 bytes.
    write->Write(input.data(), 1);
    write->Finish();
    EXPECT_EQ(target->Finishes, 1);
    ASSERT_EQ(target->Written.size(), 300003u);
    // 300,003 bytes do not fit in two blocks of 102,400, so at least three writes must reach the
    // target.
    EXPECT_GE(target->Writes, 3);
    // Output byte i comes from input byte i / 3, so bytes 3, 4 and 5 come from input byte 1. The
    // loop stops at 300,000 because the last three belong to the second write and would index past
    // the input.
    for (size_t i = 0; i < 300000; ++i) {
        ASSERT_EQ(target->Written[i], input[i / 3]) << i;
    }
    // A finished write stream cannot be started again.
    EXPECT_TRUE(RaisesInternalError([&] { write->Start(); }));
}

TEST_F(CodecStreams, WriteStreamsPassAtMostOneBlockPerWrite)
{
    g_fake.Factor = 3;
    // Records only the size of each write, which the shared byte stream does not offer in this
    // form.
    class CSizes final : public Image::CWriteImageStream {
    public:
        void Write(const void*, int32_t size) override { Sizes.push_back(size); }
        void Start() override {}
        void Finish() override {}
        std::vector<int32_t> Sizes;
    };
    auto target = Make<CSizes>();
    auto write = Make<Image::CWriteStreamWithSimpleCodec>(target, Encoder());
    const Bytes input = Pattern(70000);
    write->Start();
    write->Write(input.data(), 70000);
    write->Finish();
    int64_t total = 0;
    for (const int32_t size : target->Sizes) {
        EXPECT_LE(size, 102400);
        total += size;
    }
    // 70,000 bytes times 3. Without the total, a stream that dropped output would still pass the
    // size limit.
    EXPECT_EQ(total, 210000);
}

TEST_F(CodecStreams, CallbackRaisesItsErrorWithTheStreamName)
{
    struct CCase {
        Vtrl::CUnicodeString Name;
        Vtrl::CUnicodeString Message;
    };
    // An empty name or message must arrive as it is, neither replaced nor a reason to keep silent.
    for (const CCase& c : {CCase{u"page.tif", u"bad code"}, CCase{u"", u"bad code"}, CCase{u"page.tif", u""}}) {
        Image::CProcessingCallback callback(Image::ERR_IMAGE_CCITT_CODEC_ERROR, c.Name);
        ExpectCheck(Image::ERR_IMAGE_CCITT_CODEC_ERROR, c.Name, c.Message, [&] { callback.OnError(c.Message); });
        callback.OnWarning(c.Message); // no effect
    }
    g_fake.FailAtEnd = true;
    auto read = Make<Image::CReadStreamWithSimpleCodec>(Make<CBytesReadStream>(Pattern(10)), Decoder());
    Bytes buffer(100);
    // The ten good bytes and the failure fall within one read, so the read raises instead of
    // returning 10.
    ExpectCheck(Image::ERR_IMAGE_ZIP_CODEC_ERROR, u"source.bin", u"bad data", [&] { read->Read(buffer.data(), 100); });
}

TEST_F(CodecStreams, SmallReadsGiveEveryByteBeforeAFailureAndThenTheFailure)
{
    g_fake.FailAtEnd = true;
    const Bytes input = Pattern(10001);
    for (const int32_t piece : {1, 4, 64, 65}) {
        auto read = Make<Image::CReadStreamWithSimpleCodec>(Make<CBytesReadStream>(input), Decoder());
        Bytes got;
        Bytes buffer(static_cast<size_t>(piece));
        // With pieces of 4, 2,500 full reads give 10,000 bytes, and the read for the last byte
        // meets the failure. With pieces of 1 all 10,001 bytes arrive first.
        ExpectCheck(Image::ERR_IMAGE_ZIP_CODEC_ERROR, u"source.bin", u"bad data", [&] {
            for (;;) {
                const int32_t n = read->Read(buffer.data(), piece);
                // Runs only for reads that returned, so `got` keeps exactly what was delivered
                // before the failure.
                got.insert(got.end(), buffer.begin(), buffer.begin() + n);
                // Reached only if the failure never comes; the lambda then ends normally and
                // ExpectCheck reports the missing error.
                if (n < piece) {
                    break;
                }
            }
        });
        // Only the last, incomplete piece is lost with the failure, as without reading ahead.
        EXPECT_EQ(got.size(), input.size() / static_cast<size_t>(piece) * static_cast<size_t>(piece)) << piece;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), input.begin())) << piece;
    }
}

TEST_F(CodecStreams, ProgrammingErrorsAreInternalErrors)
{
    const auto source = [] { return Vtrl::CFastObjectPtr<Image::CReadImageStream>(new CBytesReadStream(Pattern(10))); };
    uint8_t bytes[8] = {};
    // Each case builds its objects inside the lambda, so errors raised by constructors are caught
    // too and no case affects the next.
    const std::vector<std::function<void()>> cases = {
        [&] { Image::CReadStreamWithSimpleCodec(nullptr, Decoder()); },
        [&] { Image::CReadStreamWithSimpleCodec(source(), nullptr); },
        [&] { Image::CWriteStreamWithSimpleCodec(nullptr, Decoder()); },
        [&] { Image::CWriteStreamWithSimpleCodec(Make<CBytesWriteStream>(), nullptr); },
        [&] { Image::CZipDecoderCreator(nullptr); },
        [&] { Image::CLzwEncoderCreator(nullptr); },
        [&] { Image::CLzwDecoderCreator(CPtr<Image::ILzwParams>(new CFakeLzwParams()), nullptr); },
        [&] { Image::CCcittDecoderCreator(nullptr, Callback()); },
        [&] { Image::CCcittEncoderCreator(nullptr, Callback()); },
        [&] { Image::CJpegDecoderCreator(CPtr<Image::IJpegParams>(new CFakeJpegParams()), nullptr); },
        [&] { Image::CCodecBufferInMemory(nullptr, 4); },
        [&] { Image::CCodecBufferInMemory(bytes, 0); },
        [&] { Image::CCodecBufferOnHeap(0); },
        [&] { Image::CCodecBufferOnHeap(nullptr, 4); },
        [&] { Image::CCodecBufferOnHeap(bytes, 0); },
        [&] { Image::CCodecBufferInMemory(bytes, 8).SetUsed(9); },
        [&] { Image::CCodecBufferOnHeap(8).SetUsed(-1); },
        [&] { Image::CReadStreamWithSimpleCodec(source(), Decoder()).Read(nullptr, 1); },
        [&] { Image::CReadStreamWithSimpleCodec(source(), Decoder()).Read(bytes, -1); },
        [&] { Image::CReadStreamWithSimpleCodec(source(), Decoder()).Skip(-1); },
        [&] { Image::CWriteStreamWithSimpleCodec(Make<CBytesWriteStream>(), Decoder()).Write(bytes, 1); },
        [&] { Image::CWriteStreamWithSimpleCodec(Make<CBytesWriteStream>(), Decoder()).Finish(); },
        [&] {
            Image::CWriteStreamWithSimpleCodec write(Make<CBytesWriteStream>(), Decoder());
            write.Start();
            // An empty write is an error even on a started stream, unlike an empty read, which
            // returns 0.
            write.Write(bytes, 0);
        },
        [&] {
            Image::CWriteStreamWithSimpleCodec write(Make<CBytesWriteStream>(), Decoder());
            write.Start();
            write.Write(nullptr, 1);
        },
        [&] {
            Image::CWriteStreamWithSimpleCodec write(Make<CBytesWriteStream>(), Decoder());
            write.Start();
            write.Start();
        },
        // A service of the wrong type under the name.
        [&] { Image::CCcittDecoderCreator(nullptr, Callback()).CreateCodec(); },
    };
    // The lambdas have no names, so the index is what identifies a failing case.
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_TRUE(RaisesInternalError(cases[i])) << "case " << i;
    }
}

TEST_F(CodecStreams, ACodecBreakingTheStatusContractIsAnInternalErrorNotALoop)
{
    // Status 0 claims a full output, but ten bytes leave room in the buffer, and a stream that
    // believed it would call Process forever. 3 and 7 lie outside the statuses 0 to 2.
    for (const int32_t status : {0, 3, 7}) {
        g_fake = CFakeBehaviour();
        g_fake.ForcedStatus = status;
        auto read = Make<Image::CReadStreamWithSimpleCodec>(Make<CBytesReadStream>(Pattern(10)), Decoder());
        Bytes buffer(100);
        EXPECT_TRUE(RaisesInternalError([&] { read->Read(buffer.data(), 100); })) << status;
        auto write = Make<Image::CWriteStreamWithSimpleCodec>(Make<CBytesWriteStream>(), Decoder());
        // Outside the expectation on purpose: starting must succeed, and the bad status may only
        // surface at the write.
        write->Start();
        EXPECT_TRUE(RaisesInternalError([&] { write->Write(buffer.data(), 10); })) << status;
    }
}

TEST_F(CodecStreams, JpegStreamDecodesFromItsOwnFile)
{
    const CPtr<Image::IBaseFileOpener> opener(new CBytesOpener(Pattern(100), u"scan.jpg"));
    const CPtr<Image::IJpegDecoderCreator> creator(
        new Image::CJpegDecoderCreator(CPtr<Image::IJpegParams>(new CFakeJpegParams()), Callback()));
    auto read = Make<Image::CReadStreamWithJpegCodec>(opener, 12345, creator);
    // The file is opened by the constructor, once, although decoding has not begun.
    EXPECT_EQ(static_cast<CBytesOpener*>(opener.Get())->Opens, 1);
    EXPECT_EQ(read->GetName(), u"scan.jpg");
    uint8_t byte = 0;
    EXPECT_EQ(read->Read(&byte, 0), 0);
    EXPECT_EQ(read->Skip(0), 0);
    EXPECT_EQ(g_decodersBegun, 0);
    EXPECT_EQ(read->Skip(70000), 70000);
    ASSERT_EQ(read->Read(&byte, 1), 1);
    // 70,000 is 278 times 251 plus 222, so the byte is 222.
    EXPECT_EQ(byte, 70000 % 251);
    EXPECT_EQ(read->Skip(1 << 30), 100000 - 70001);
    read->Reset();
    // No read lies between the reset and this check, so Reset itself begins the second decoding.
    EXPECT_EQ(g_decodersBegun, 2);
    ASSERT_EQ(read->Read(&byte, 1), 1);
    EXPECT_EQ(byte, 0);
    EXPECT_TRUE(RaisesInternalError([&] { read->Read(nullptr, 1); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::CReadStreamWithJpegCodec(nullptr, 0, creator); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::CReadStreamWithJpegCodec(opener, 0, nullptr); }));
}

} // namespace
