// Image::CReadImageStream and Image::CWriteImageStream: the byte streams that carry image data.
//
// Image bytes move between images, files, archives and codecs through chains of streams. A read
// stream is pulled by its consumer, a write stream pushed by its producer; a filter stream holds
// the next stream of its chain (one counted reference, for its whole life) and changes the bytes
// on the way. The toolset builds the streams over files and archives, the pumps that move whole
// images row by row, and the filters (toolset/imagestreams.h, toolset/imagestreampumps.h and the
// filter headers beside them).
//
// Streams are single-thread counted objects (Vtrl::CFastObject: a plain count) held through
// Vtrl::CFastObjectPtr; a chain of streams is used by one thread at a time. Sizes are bytes unless
// a stream says otherwise (the bit unpacker counts samples).
#pragma once

#include <cstdint>

#include "Vtrl/defs.h"
#include "Vtrl/errors.h"
#include "Vtrl/object.h"
#include "Vtrl/ptrowner.h"
#include "Vtrl/unicodestring.h"

namespace Image {

// A stream that is read. The operations are virtual in this order, which is fixed; the deleting
// destructor comes first.
class VTRL_API CReadImageStream : public Vtrl::CFastObject {
public:
    // Restarts the stream: the next Read delivers the first byte again. A filter passes the call
    // to its source and clears its own position. Streams that cannot restart (the archive read
    // stream) raise the internal error.
    virtual void Reset() = 0;
    // Copies up to `size` bytes into `buffer` and returns how many. `buffer` must not be null and
    // `size` must be at least 0 (the internal error otherwise). File and archive streams return
    // fewer than `size` only where their data ends, and 0 at the end; a filter returns what its
    // source gave it, cut to whole pixels or samples.
    virtual int32_t Read(void* buffer, int32_t size) = 0;
    // Passes over up to `size` (at least 0, the internal error otherwise) bytes without delivering
    // them and returns how many.
    virtual int32_t Skip(int32_t size) = 0;
    // The name that error reports carry: the file or archive name; a filter gives its source's.
    virtual Vtrl::CUnicodeString GetName() const = 0;
};

// A stream that is written. The operations are virtual in this order, which is fixed; the
// deleting destructor comes first.
class VTRL_API CWriteImageStream : public Vtrl::CFastObject {
public:
    // Writes `size` bytes of `data`, all of them or raises. `data` must not be null and `size` at
    // least 0 (filters require at least 1); the internal error otherwise.
    virtual void Write(const void* data, int32_t size) = 0;
    // Begins a block of data (a codec stream makes its codec here); a filter passes it on.
    virtual void Start() = 0;
    // Ends the block (a codec stream flushes its codec); a filter passes it on.
    virtual void Finish() = 0;
};

using CReadImageStreamPtr = Vtrl::CFastObjectPtr<CReadImageStream>;
using CWriteImageStreamPtr = Vtrl::CFastObjectPtr<CWriteImageStream>;

// The argument rules of CReadImageStream::Read and CWriteImageStream::Write, for implementations:
// a null buffer or a negative size is the internal error, reported at the caller's line.
inline void CheckStreamBuffer(const void* buffer, int32_t size,
                              Vtrl::CSourceLocation where = Vtrl::CSourceLocation::current())
{
    Vtrl::CheckInternal(buffer != nullptr && size >= 0, where);
}

} // namespace Image
