// The streams that pump bytes through a simple codec (Image/codecs.h): a read stream over a
// source and a write stream over a target.
//
// Both work with a decoder or an encoder alike: a read stream with an encoder creator yields the
// encoded form of its source (encoding in pull mode), a write stream with a decoder creator
// writes the decoded form of what it is given. The codec is made when it is first needed (the
// first Read, or Start), so a stream can be built while its codec module is absent;
// ERR_IMAGE_COMPONENT_NOT_AVAILABLE comes then.
//
// Input reaches the codec in blocks of 102,400 bytes read from the source (read side) or in the
// caller's Write sizes (write side); encoded or decoded output leaves the write stream in writes of
// at most 102,400 bytes. A read stream decodes straight into the caller's buffer, except for small
// reads (a word at a time, as the black-and-white read pump makes them): those are served from a
// block decoded ahead, so that a codec call serves a thousand of them. A failure the codec meets
// while decoding ahead waits until a Read reaches it: callers see the same bytes and the same
// failure at the same place either way.
#pragma once

#include <cstdint>
#include <exception>

#include "Image/codecs.h"
#include "Image/imagestreams.h"
#include "Vtrl/object.h"
#include "toolset/codecbuffers.h"

namespace Image {

// Reads what the codec makes of its source.
class CReadStreamWithSimpleCodec final : public CReadImageStream {
public:
    // `source` and `creator` required (the internal error otherwise).
    CReadStreamWithSimpleCodec(const CReadImageStreamPtr& source, const Vtrl::CPtr<ISimpleCodecCreator>& creator);

    // Restarts the source and drops the codec; the next Read makes a new one.
    void Reset() override;
    // Up to `size` bytes of the codec's output: fewer only where its data ends (or, for a codec
    // that asks for input after the source ended, where it stops). 0 bytes make no codec. Between
    // calls the codec keeps its state, so the output may be pulled in pieces of any size. A codec
    // that breaks the status contract (0 with room left, a status other than 0, 1, 2) is the
    // internal error, never a loop.
    int32_t Read(void* buffer, int32_t size) override;
    // Reads and drops up to `size` bytes through a fixed buffer of the stream's and returns how
    // many; 0 bytes make no codec.
    int32_t Skip(int32_t size) override;
    // The source's name.
    Vtrl::CUnicodeString GetName() const override { return m_source->GetName(); }

    // The bytes decoded ahead and not read yet (`size` of them; none before the first Read), for
    // a caller that looks at what comes before it takes it. They stay valid until the next call
    // on the stream.
    const uint8_t* PeekAhead(int32_t& size) const
    {
        size = m_aheadSize - m_aheadOffset;
        return m_ahead + m_aheadOffset;
    }
    // Takes the first `size` bytes that PeekAhead shows (0..its size: the internal error
    // otherwise), exactly as a Read of them would.
    void TakeAhead(int32_t size)
    {
        Vtrl::CheckInternal(size >= 0 && size <= m_aheadSize - m_aheadOffset);
        m_aheadOffset += size;
    }

    // Reads of at most this many bytes go through the block decoded ahead.
    static constexpr int32_t SmallReadBytes = 64;
    static constexpr int32_t AheadBytes = 4096;

private:
    // Read once the bytes decoded ahead do not hold the request.
    [[gnu::noinline]] int32_t ReadOn(uint8_t* bytes, int32_t size);
    // Runs the codec until `output` is full or the data ends (the algorithm of Read).
    void Pull(ICodecBuffer& output);
    // Decodes the next block ahead; a failure is kept for the Read that reaches it.
    void FillAhead();

    CReadImageStreamPtr m_source;
    Vtrl::CPtr<ISimpleCodecCreator> m_creator;
    Vtrl::CPtr<ISimpleCodec> m_codec;
    // The latest input block; the codec may read it until the next one replaces it. A block the
    // codec no longer holds is filled again instead of a new one being made.
    Vtrl::CPtr<CCodecBufferOnHeap> m_input;
    int32_t m_status = 1;
    bool m_inputEnded = false;
    // Output decoded ahead: bytes [m_aheadOffset, m_aheadSize) of m_ahead come next, then the
    // failure that stopped the decoding, if any.
    uint8_t m_ahead[AheadBytes];
    int32_t m_aheadOffset = 0;
    int32_t m_aheadSize = 0;
    std::exception_ptr m_aheadError;
};

// Writes what the codec makes of the bytes written to it; one Start ... Finish block per stream.
class CWriteStreamWithSimpleCodec final : public CWriteImageStream {
public:
    // The size of the output block, and so the most bytes of one write to the target.
    static constexpr int32_t OutputBytes = CCodecBufferOnHeap::DefaultCapacity;

    // `target` and `creator` required (the internal error otherwise).
    CWriteStreamWithSimpleCodec(const CWriteImageStreamPtr& target, const Vtrl::CPtr<ISimpleCodecCreator>& creator);

    // `data` non-null, `size` at least 1, after Start (the internal error otherwise): a copy of the
    // bytes goes to the codec, and its output so far to the target.
    void Write(const void* data, int32_t size) override;
    // The target's Start, then the codec is made; a second Start is the internal error (the codec
    // stays after Finish: a stream codes one block).
    void Start() override;
    // After Start (the internal error otherwise): the end of the input, the rest of the output,
    // then the target's Finish.
    void Finish() override;

private:
    // Hands every output block the codec has now to the target.
    void Drain();

    CWriteImageStreamPtr m_target;
    Vtrl::CPtr<ISimpleCodecCreator> m_creator;
    Vtrl::CPtr<ISimpleCodec> m_codec;
    CCodecBufferOnHeap m_output;
    // The latest input block, filled again when the codec holds it no longer.
    Vtrl::CPtr<CCodecBufferOnHeap> m_input;
    bool m_finished = false;
};

} // namespace Image
