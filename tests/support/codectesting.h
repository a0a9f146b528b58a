// Test and fuzz support for the codecs: bytes through a codec read or write stream, and the
// expectation of a codec error.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "Image/codecs.h"
#include "Image/codecservices.h"
#include "Vtrl/errors.h"
#include "Vtrl/object.h"
#include "bytestreams.h"
#include "toolset/codecbuffers.h"
#include "toolset/codeccreators.h"
#include "toolset/codecstreams.h"
#include "toolset/processingcallback.h"

namespace CodecTesting {

using Bytes = TestSupport::Bytes;

inline Vtrl::CPtr<Image::IProcessingCallback> Callback(const Vtrl::CError& error,
                                                       const Vtrl::CUnicodeString& name = u"source.bin")
{
    return Vtrl::CPtr<Image::IProcessingCallback>(new Image::CProcessingCallback(error, name));
}

// Everything a read codec stream over `input` gives, read in pieces of `piece` bytes; the source
// gives at most `sourcePiece` bytes a Read (0: whole blocks), so input blocks split anywhere.
inline Bytes PullThrough(const Vtrl::CPtr<Image::ISimpleCodecCreator>& creator, const Bytes& input,
                         int32_t piece = 65536, int32_t sourcePiece = 0)
{
    Vtrl::CFastObjectPtr<Image::CReadImageStream> source(
        new TestSupport::CBytesReadStream(input, u"source.bin", sourcePiece));
    Image::CReadStreamWithSimpleCodec stream(source, creator);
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

// What a write codec stream writes to its target when given `input` in writes of `piece` bytes.
inline Bytes PushThrough(const Vtrl::CPtr<Image::ISimpleCodecCreator>& creator, const Bytes& input,
                         int32_t piece = 65536)
{
    Vtrl::CFastObjectPtr<TestSupport::CBytesWriteStream> target(new TestSupport::CBytesWriteStream());
    Image::CWriteStreamWithSimpleCodec stream(Vtrl::CFastObjectPtr<Image::CWriteImageStream>(target.Get()), creator);
    stream.Start();
    for (size_t at = 0; at < input.size(); at += static_cast<size_t>(piece)) {
        const size_t count = std::min(input.size() - at, static_cast<size_t>(piece));
        stream.Write(input.data() + at, static_cast<int32_t>(count));
    }
    stream.Finish();
    return target->Written;
}

// Drives a codec of `creator` by hand with input blocks of `inPiece` bytes and output buffers of
// `outPiece` bytes, checking the status contract on every Process: 0 only with a full buffer, 1
// only while input is wanted, and once 2, 2 for ever with nothing written. Returns the output.
inline Bytes DriveByHand(const Vtrl::CPtr<Image::ISimpleCodecCreator>& creator, const Bytes& input, int32_t inPiece,
                         int32_t outPiece)
{
    const Vtrl::CPtr<Image::ISimpleCodec> codec = creator->CreateCodec();
    Bytes out;
    Bytes buffer(static_cast<size_t>(outPiece));
    size_t fed = 0;
    bool ended = false;
    for (int guard = 0; guard < 100000000; ++guard) {
        Image::CCodecBufferInMemory output(buffer.data(), outPiece);
        const int32_t status = codec->Process(output);
        out.insert(out.end(), buffer.begin(), buffer.begin() + output.GetUsed());
        EXPECT_TRUE(status >= 0 && status <= 2) << status;
        if (status == 0) {
            EXPECT_EQ(output.GetUsed(), outPiece);
            continue;
        }
        if (status == 2) {
            for (int again = 0; again < 3; ++again) {
                Image::CCodecBufferInMemory after(buffer.data(), outPiece);
                EXPECT_EQ(codec->Process(after), 2);
                EXPECT_EQ(after.GetUsed(), 0);
            }
            return out;
        }
        if (ended) {
            return out; // status 1 after the end of the input: the codec stops there
        }
        if (fed < input.size()) {
            const size_t count = std::min(input.size() - fed, static_cast<size_t>(inPiece));
            const Vtrl::CPtr<Image::CCodecBufferOnHeap> block(
                new Image::CCodecBufferOnHeap(input.data() + fed, static_cast<int32_t>(count)));
            block->SetUsed(static_cast<int32_t>(count)); // a copy starts with nothing in use
            codec->PutInput(Vtrl::CPtr<Image::ICodecBuffer>(block.Get()));
            fed += count;
        } else {
            codec->EndInput();
            ended = true;
        }
    }
    ADD_FAILURE() << "the codec does not end";
    return out;
}

// Expects `run` to raise `error` with `name` as its first parameter; returns the message.
inline Vtrl::CUnicodeString ExpectCodecError(const Vtrl::CError& error, const Vtrl::CUnicodeString& name,
                                             const std::function<void()>& run)
{
    try {
        run();
        ADD_FAILURE() << "no error raised";
    } catch (const Vtrl::CCheckException& e) {
        EXPECT_TRUE(e.Is(error)) << e.what();
        EXPECT_EQ(e.GetParam(0), name);
        return e.GetParam(1);
    }
    return {};
}

// Bytes of a seeded generator: `runs` makes them come in runs (compressible), else noise.
inline Bytes Sample(size_t size, uint32_t seed, bool runs)
{
    Bytes bytes(size);
    uint32_t x = seed * 2654435761u + 7;
    uint8_t value = 0;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        if (!runs || (x >> 28) == 0) {
            value = static_cast<uint8_t>(x >> 20);
        }
        bytes[i] = value;
    }
    return bytes;
}

} // namespace CodecTesting
