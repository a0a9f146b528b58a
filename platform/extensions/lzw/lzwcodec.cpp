// The LZW codecs of TIFF and PDF.
#include "lzwcodec.h"

#include <algorithm>
#include <cstring>

#include "Vtrl/errors.h"

namespace Lzw {

// --- Shared --------------------------------------------------------------------------------------

void CLzwCodecBase::PutInput(const Vtrl::CPtr<Image::ICodecBuffer>& input)
{
    // Input after EndInput is a caller's error, but a block that arrives once the codec has ended
    // by itself is dropped: a decoder may meet its end code while the caller still has data to
    // give.
    Vtrl::CheckInternal(input && !m_inputEnded);
    Vtrl::CheckInternal(input->GetUsed() > 0);
    if (m_ended) {
        return;
    }
    // Input comes when the codec asked for it: the previous block is used up.
    Vtrl::CheckInternal(m_inOffset == m_inSize);
    // m_in points into the block, so the reference is kept until the last byte is read.
    m_input = input;
    m_in = m_input->GetData();
    m_inSize = m_input->GetUsed();
    m_inOffset = 0;
}

void CLzwCodecBase::EndInput()
{
    // May be called while a block is still being read: both directions look at the flag only once
    // the input runs out. A second call fails the check.
    Vtrl::CheckInternal(!m_inputEnded);
    m_inputEnded = true;
}

// --- Encoder -------------------------------------------------------------------------------------

CLzwEncoder::CLzwEncoder(bool earlyChange) : CLzwCodecBase(earlyChange)
{
    ResetTable();
}

void CLzwEncoder::ResetTable()
{
    // Clearing the keys is enough, since a code is read only from a slot whose key matched.
    // m_prefix is left alone: the string in progress outlives the clear.
    std::memset(m_keys, 0, sizeof m_keys);
    m_next = FirstFreeCode;
    m_width = MinWidth;
}

void CLzwEncoder::Put(int32_t code)
{
    // Bits already written stay above m_bitCount and are cut off by the cast to a byte. Fewer than
    // 8 bits are left between calls, so a code of up to 12 bits completes at most two bytes.
    m_bits = (m_bits << m_width) | static_cast<uint32_t>(code);
    m_bitCount += m_width;
    while (m_bitCount >= 8) {
        m_bitCount -= 8;
        m_pending[m_pendingSize++] = static_cast<uint8_t>(m_bits >> m_bitCount);
    }
}

void CLzwEncoder::AddEntry(uint32_t key)
{
    // Key 0 marks the last code of the data: no string follows it, but the count must still
    // advance, because it may widen the end code or bring a clear before it.
    if (key != 0) {
        // The shift leaves 13 bits, one of 8192 slots. At most 3836 entries are made between
        // clears, so a free slot is always found.
        uint32_t slot = (key * 2654435761u) >> 19;
        while (m_keys[slot] != 0) {
            slot = (slot + 1) & (HashSize - 1);
        }
        m_keys[slot] = key;
        m_codes[slot] = static_cast<uint16_t>(m_next);
    }
    ++m_next;
    // The encoder's count runs one ahead of the decoder's, which adds nothing for the first code
    // after a clear. With early change the width becomes 10 at 512 here and at 511 there; without
    // it, at 513 and 512.
    if (m_next == TableSize - 2) {
        Put(ClearCode);
        ResetTable();
    } else if (m_width < MaxWidth && m_next - (1 - m_early) >= (1 << m_width)) {
        ++m_width;
    }
}

// Returns 0 when the output is full, 1 when more input is needed and 2 when the data is complete.
// Bytes are appended after what the output already holds.
int32_t CLzwEncoder::Process(Image::ICodecBuffer& output)
{
    uint8_t* out = output.GetData();
    const int32_t capacity = output.GetCapacity();
    int32_t used = output.GetUsed();
    for (;;) {
        // What waits goes first; while anything waits, nothing new is coded.
        const int32_t count = std::min(capacity - used, m_pendingSize - m_pendingOffset);
        std::memcpy(out + used, m_pending + m_pendingOffset, static_cast<size_t>(count));
        used += count;
        m_pendingOffset += count;
        if (m_pendingOffset < m_pendingSize) {
            output.SetUsed(used);
            return 0;
        }
        m_pendingSize = 0;
        m_pendingOffset = 0;
        // Tested before the room in the output, so an end that fills the buffer exactly still
        // gives 2.
        if (m_ended) {
            output.SetUsed(used);
            return 2;
        }
        if (used == capacity) {
            output.SetUsed(used);
            return 0;
        }
        if (!m_started) {
            m_started = true;
            Put(ClearCode);
            continue;
        }
        // Code input until a few bytes wait.
        while (m_inOffset < m_inSize && m_pendingSize < 8) {
            const uint8_t byte = m_in[m_inOffset++];
            if (m_prefix < 0) {
                m_prefix = byte;
                continue;
            }
            // The added 1 keeps prefix 0 with byte 0 apart from a free slot. Prefix 65 with byte
            // 66 gives 16707.
            const uint32_t key = ((static_cast<uint32_t>(m_prefix) << 8) | byte) + 1;
            uint32_t slot = (key * 2654435761u) >> 19;
            while (m_keys[slot] != 0 && m_keys[slot] != key) {
                slot = (slot + 1) & (HashSize - 1);
            }
            if (m_keys[slot] == key) {
                // The longer string is known, so nothing is written yet. Four bytes of 65 become
                // the codes 65, 258, 65 between the clear and end codes.
                m_prefix = m_codes[slot];
                continue;
            }
            Put(m_prefix);
            AddEntry(key);
            // A single byte is its own code, so the prefix stays valid even if AddEntry has just
            // cleared the table.
            m_prefix = byte;
        }
        if (m_pendingSize > 0) {
            continue;
        }
        if (m_inOffset == m_inSize) {
            m_input.Release();
            if (!m_inputEnded) {
                output.SetUsed(used);
                return 1;
            }
            // Still negative if no byte ever came: the output is then just the clear and end
            // codes, 0x80 0x40 0x40.
            if (m_prefix >= 0) {
                Put(m_prefix);
                m_prefix = -1;
                AddEntry(0); // the decoder adds an entry after the last code too
            }
            Put(EndCode);
            if (m_bitCount > 0) {
                // The last bits move to the top of the byte, with zeros below.
                m_pending[m_pendingSize++] = static_cast<uint8_t>(m_bits << (8 - m_bitCount));
                m_bitCount = 0;
            }
            m_ended = true;
        }
    }
}

// --- Decoder -------------------------------------------------------------------------------------

CLzwDecoder::CLzwDecoder(bool earlyChange, const Vtrl::CPtr<Image::IProcessingCallback>& callback)
    : CLzwCodecBase(earlyChange), m_callback(callback)
{
    Vtrl::CheckInternal(static_cast<bool>(m_callback));
    // The single-byte strings are set once; entries start at 258, so no clear code has to restore
    // them.
    for (int32_t i = 0; i < 256; ++i) {
        m_prefixOf[i] = 0;
        m_lastOf[i] = static_cast<uint8_t>(i);
        m_firstOf[i] = static_cast<uint8_t>(i);
        m_lengthOf[i] = 1;
    }
}

int32_t CLzwDecoder::Fail(const char16_t* message)
{
    // The state is closed before the callback runs. The caller gets 2, as at a normal end, so only
    // the callback tells the two apart.
    m_ended = true;
    m_pendingSize = m_pendingOffset = 0;
    m_input.Release();
    m_callback->OnError(message);
    return 2;
}

// Returns the same 0, 1 and 2 as the encoder. A string left over from the previous call goes out
// before any new code is read.
int32_t CLzwDecoder::Process(Image::ICodecBuffer& output)
{
    uint8_t* const out = output.GetData();
    const int32_t capacity = output.GetCapacity();
    int32_t used = output.GetUsed();
    if (m_pendingOffset < m_pendingSize) {
        const int32_t count = std::min(capacity - used, m_pendingSize - m_pendingOffset);
        std::memcpy(out + used, m_pending + m_pendingOffset, static_cast<size_t>(count));
        used += count;
        m_pendingOffset += count;
        if (m_pendingOffset < m_pendingSize) {
            output.SetUsed(used);
            return 0;
        }
    }
    if (m_ended) {
        output.SetUsed(used);
        return 2;
    }
    // The state lives in locals while codes are decoded: the output is written through a byte
    // pointer, which the compiler must otherwise assume to alias every member.
    const uint8_t* const in = m_in;
    const int32_t inSize = m_inSize;
    int32_t inOffset = m_inOffset;
    uint32_t bits = m_bits;
    int32_t bitCount = m_bitCount;
    int32_t width = m_width;
    int32_t next = m_next;
    int32_t previous = m_previous;
    const int32_t early = m_early;
    int32_t status = -1;
    const char16_t* failure = nullptr;
    while (status < 0) {
        // Checked before a code is taken, so at least one byte of room is there for whatever it
        // yields.
        if (used == capacity) {
            status = 0;
            break;
        }
        while (bitCount < width && inOffset < inSize) {
            bits = (bits << 8) | in[inOffset++];
            bitCount += 8;
        }
        // The bits of an incomplete code are kept in m_bits, so a code may straddle two blocks.
        if (bitCount < width) {
            // Without more input the codec waits; after the end of the input, data that ends
            // without its end code ends here: what came is the data.
            status = m_inputEnded ? 2 : 1;
            m_ended = m_inputEnded;
            break;
        }
        bitCount -= width;
        const int32_t code = static_cast<int32_t>((bits >> bitCount) & ((1u << width) - 1));
        if (code == ClearCode) {
            // Old entries stay in the arrays but cannot be reached: codes beyond `next` are
            // refused, and each entry is rewritten before `next` passes it.
            next = FirstFreeCode;
            width = MinWidth;
            previous = -1;
            continue;
        }
        if (code == EndCode) {
            m_ended = true;
            status = 2;
            break;
        }
        // The first code has no previous string to extend, so it adds no entry. Data without a
        // leading clear code starts here too.
        if (previous < 0) {
            if (code > 255) {
                failure = u"the first code after a clear code is no byte";
                break;
            }
            out[used++] = static_cast<uint8_t>(code);
            previous = code;
            continue;
        }
        // A code equal to `next` is valid: it names the entry about to be made. In 65, 258 the
        // second code arrives while `next` is 258 and stands for 65 65.
        if (code > next) {
            failure = u"a code beyond the next free entry of the table";
            break;
        }
        // Clear and end codes were handled above, so a full table is an error only when another
        // string code follows.
        if (next == TableSize) {
            failure = u"the table overflows: no clear code before its 4096 entries are used";
            break;
        }
        // The new entry: the previous string and the first byte of this code's string (of the
        // previous string itself when the code is the entry being made).
        const uint8_t first = m_firstOf[previous];
        m_prefixOf[next] = static_cast<uint16_t>(previous);
        m_firstOf[next] = first;
        m_lastOf[next] = code < next ? m_firstOf[code] : first;
        m_lengthOf[next] = static_cast<uint16_t>(m_lengthOf[previous] + 1);
        ++next;
        if (width < MaxWidth && next + early >= (1 << width)) {
            ++width;
        }
        previous = code;
        // The string of the code, written from its end.
        const int32_t length = m_lengthOf[code];
        const bool fits = length <= capacity - used;
        uint8_t* const target = fits ? out + used : m_pending;
        int32_t at = code;
        // Follows the prefixes from the last byte back to a single-byte code, which is written
        // after the loop. The length must be known first, so a string that doesn't fit is built
        // whole in m_pending.
        for (int32_t i = length - 1; i > 0; --i) {
            target[i] = m_lastOf[at];
            at = m_prefixOf[at];
        }
        target[0] = m_lastOf[at];
        if (fits) {
            used += length;
        } else {
            // Part of it fills the output; the rest waits.
            const int32_t count = capacity - used;
            std::memcpy(out + used, m_pending, static_cast<size_t>(count));
            used = capacity;
            m_pendingSize = length;
            m_pendingOffset = count;
            status = 0;
        }
    }
    m_inOffset = inOffset;
    m_bits = bits;
    m_bitCount = bitCount;
    m_width = width;
    m_next = next;
    m_previous = previous;
    // A used-up block is released even if the output filled up first; with offset and size equal,
    // its pointer is not read again.
    if (inOffset == inSize) {
        m_input.Release();
    }
    // Set before a failure is reported, so what was decoded ahead of the bad code stays in the
    // output.
    output.SetUsed(used);
    if (failure != nullptr) {
        return Fail(failure);
    }
    if (status == 2) {
        m_input.Release();
    }
    return status;
}

// --- Services ------------------------------------------------------------------------------------

Vtrl::CPtr<Image::ISimpleCodec> CLzwServices::CreateEncoder(const Vtrl::CPtr<Image::ILzwParams>& params)
{
    Vtrl::CheckInternal(static_cast<bool>(params));
    // Early change is read once here; setting it in the parameters later does not affect this
    // codec.
    return Vtrl::CPtr<Image::ISimpleCodec>(new CLzwEncoder(params->GetEarlyChange()));
}

Vtrl::CPtr<Image::ISimpleCodec> CLzwServices::CreateDecoder(const Vtrl::CPtr<Image::ILzwParams>& params,
                                                            const Vtrl::CPtr<Image::IProcessingCallback>& callback)
{
    Vtrl::CheckInternal(static_cast<bool>(params));
    return Vtrl::CPtr<Image::ISimpleCodec>(new CLzwDecoder(params->GetEarlyChange(), callback));
}

} // namespace Lzw
