// Image::IRLEImageData: the interface of "Image.RLEImageData", a growing buffer of
// run-length lines that a client writes one after another and reads back by index.
//
// Not to be confused with the global CRLEImageData (rle/rleimagebody.h), the
// fixed counted body that holds a whole page in one block. This object grows: each
// AddLine appends room for a line at the end of one byte buffer, and the buffer may
// move when it grows, so addresses handed out stay valid only until the next
// Reserve, AddLine or SetEnd. It has no archive form.
#pragma once

#include <cstdint>

#include "Vtrl/object.h"

namespace Image {

class VTRL_API IRLEImageData : public virtual Vtrl::IObject {
public:
    // The address of line `index` (0 = the first line added): the buffer start plus
    // the line's start offset; the buffer start is null while the buffer is empty.
    // The index is not checked: it must be below the number of lines added.
    virtual const void* GetLine(int32_t index) const = 0;
    // The same, for writing.
    virtual void* GetLine(int32_t index) = 0;
    // Makes the buffer hold at least n x m bytes (for example n words of m bytes):
    // a smaller buffer is reallocated to exactly n x m bytes. n <= 0 or m <= 0, or a
    // product above 2^31 - 1, is the internal error and changes nothing.
    virtual void Reserve(int32_t n, int32_t m) = 0;
    // Appends a line of n x m bytes and returns its address, where the caller writes
    // the line's words. The buffer grows by at least half its capacity. A negative
    // product, or a buffer that would pass 2^31 - 1 bytes, is the internal error.
    virtual void* AddLine(int32_t n, int32_t m) = 0;
    // Ends the buffer at `end` (an address inside or at the end of the last line's
    // room): the last line ends there, giving back what AddLine over-reserved. An
    // address before the buffer start is the internal error.
    virtual void SetEnd(const void* end) = 0;
};

} // namespace Image
