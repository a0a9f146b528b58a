// The codec contract: codec buffers, the processing callback, simple codecs, JPEG decoders and
// the creators that make them.
//
// Codecs live in extension modules and are reached through the codec services those modules
// register by name (Image/codecservices.h). The library drives them through the codec streams of
// the toolset (toolset/codecstreams.h, toolset/jpegcodecstream.h), which obtain each codec from a
// creator (toolset/codeccreators.h) when they first need it.
//
// A simple codec (deflate, LZW, CCITT; encoders and decoders alike) is a pump: the caller hands it
// input blocks with PutInput, says EndInput once after the last one, and asks for output with
// Process until it reports the end. Process writes into the caller's output buffer from its used
// count on and returns:
//
//   0  the output buffer is full and more output is pending (never with room left: a caller
//      loops on 0 without giving input, so 0 with room would spin);
//   1  the codec has no more output until it is given input (or, after EndInput, never again
//      unless the data ended: then it says 2);
//   2  the data has ended; every later Process returns 2 and writes nothing.
//
// A codec reads its input blocks only while it is inside PutInput or Process. It may keep the
// latest input block referenced between calls (that is why input blocks are counted) but never
// keeps the output buffer: the caller may hand a buffer that lives on its stack.
//
// Codec failures (damaged data, a bad row given to an encoder) go to the processing callback's
// OnError, called from the codec's own C++ code, never from inside a C library's frame. The
// library's callback raises there and then, so the codec call does not return; a codec whose
// callback returns anyway treats its data as ended (2 from then on). Encoders without a callback
// fail only on programming errors (the internal error) and on memory.
//
// Every object here is a framework object (atomic reference count); a codec and its buffers are
// used by one thread at a time.
#pragma once

#include <cstdint>

#include "Vtrl/defs.h"
#include "Vtrl/file.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"

namespace Image {

// A block of memory that carries bytes between the library and a codec: `used` bytes from the
// start are in use. The operations are in their fixed slot order; the number before each is its
// slot.
class VTRL_API ICodecBuffer : public virtual Vtrl::IObject {
public:
    // 0: The size of the block in bytes (above 0).
    virtual int32_t GetCapacity() const = 0;
    // 1: The bytes in use, from the start of the block: 0..capacity.
    virtual int32_t GetUsed() const = 0;
    // 2: Sets the bytes in use; `used` outside 0..capacity is the internal error.
    virtual void SetUsed(int32_t used) = 0;
    // 3: The block; valid for the buffer's life.
    virtual uint8_t* GetData() = 0;
};

// Where a codec reports failures. The operations are in their fixed slot order; the number before
// each is its slot.
class VTRL_API IProcessingCallback : public virtual Vtrl::IObject {
public:
    // 0: A failure with the codec's description of it (may be empty). The library's callback raises
    // its error object here (see toolset/processingcallback.h).
    virtual void OnError(const Vtrl::CUnicodeString& message) = 0;
    // 1: Something the codec repaired or ignored; the library's callback drops it.
    virtual void OnWarning(const Vtrl::CUnicodeString& message) = 0;
};

// A deflate, LZW or CCITT encoder or decoder (see the file comment for the status contract). The
// operations are in their fixed slot order; the number before each is its slot.
class VTRL_API ISimpleCodec : public virtual Vtrl::IObject {
public:
    // 0: The next block of input: its used bytes (at least 1). `input` is required. The codec may
    // keep the block referenced until the next PutInput or EndInput.
    virtual void PutInput(const Vtrl::CPtr<ICodecBuffer>& input) = 0;
    // 1: There is no more input. Called once; PutInput after it is the internal error.
    virtual void EndInput() = 0;
    // 2: Writes output into `output` after its used bytes and raises its used count; returns 0, 1
    // or 2. The codec does not keep `output`.
    virtual int32_t Process(ICodecBuffer& output) = 0;
};

// A JPEG decoder over a framework file: it delivers the decoded samples of the file's first
// image, row after row from the top, each row width x components bytes with no padding. The
// operations are in their fixed slot order; the number before each is its slot.
class VTRL_API IJpegDecoder : public virtual Vtrl::IObject {
public:
    // 0: Starts decoding `file` (required; not owned: it must outlive the decoding) from its first
    // byte; `position` is ignored (kept for callers that pass one). Reads the header and checks it
    // against the parameters; failures go to the callback. A second BeginDecoding starts over.
    virtual void BeginDecoding(Vtrl::CBaseFile* file, int64_t position) = 0;
    // 1: Fills `output` after its used bytes with the next decoded bytes, completely unless the
    // image ends first, and raises its used count. Rows need not fit: a part row is carried over
    // to the next call. Before BeginDecoding it is the internal error; after the last row it adds
    // nothing.
    virtual void DecodeInto(ICodecBuffer& output) = 0;
};

// Makes the codec of a codec stream. Its only operation.
class VTRL_API ISimpleCodecCreator : public virtual Vtrl::IObject {
public:
    // 0: A new codec, counted. Raises ERR_IMAGE_COMPONENT_NOT_AVAILABLE (no parameters) when the
    // codec service is not registered.
    virtual Vtrl::CPtr<ISimpleCodec> CreateCodec() = 0;
};

// Makes the decoder of a JPEG read stream. Its only operation.
class VTRL_API IJpegDecoderCreator : public virtual Vtrl::IObject {
public:
    // 0: A new decoder, counted; ERR_IMAGE_COMPONENT_NOT_AVAILABLE as above.
    virtual Vtrl::CPtr<IJpegDecoder> CreateCodec() = 0;
};

} // namespace Image
