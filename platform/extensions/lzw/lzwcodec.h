// The LZW codecs of TIFF and PDF (Image/codecservices.h), and their parameters.
//
// Codes are 9 to 12 bits, most significant bit first; 256 clears the table, 257 ends the data,
// entries start at 258. With early change a code widens when the next free entry reaches
// 2^width - 1 (as TIFF and PDF's default write), without it at 2^width. The encoder clears when
// the next free entry reaches 4094, so the decoder's table never needs a 13th bit.
#pragma once

#include <cstdint>

#include "Image/codecservices.h"
#include "Vtrl/object.h"

namespace Lzw {

inline constexpr int32_t ClearCode = 256;
inline constexpr int32_t EndCode = 257;
inline constexpr int32_t FirstFreeCode = 258;
inline constexpr int32_t TableSize = 4096;
inline constexpr int32_t MinWidth = 9;
inline constexpr int32_t MaxWidth = 12;

class CLzwParams final : public Image::ILzwParams {
public:
    bool GetEarlyChange() const override { return m_earlyChange; }
    void SetEarlyChange(bool earlyChange) override { m_earlyChange = earlyChange; }

private:
    bool m_earlyChange = true;
};

// The input block being read and the end flags both directions share.
class CLzwCodecBase : public Image::ISimpleCodec {
public:
    void PutInput(const Vtrl::CPtr<Image::ICodecBuffer>& input) override;
    void EndInput() override;

protected:
    explicit CLzwCodecBase(bool earlyChange) : m_early(earlyChange ? 1 : 0) {}

    int32_t m_early;
    Vtrl::CPtr<Image::ICodecBuffer> m_input;
    const uint8_t* m_in = nullptr;
    int32_t m_inSize = 0;
    int32_t m_inOffset = 0;
    bool m_inputEnded = false;
    bool m_ended = false;
};

class CLzwEncoder final : public CLzwCodecBase {
public:
    explicit CLzwEncoder(bool earlyChange);
    int32_t Process(Image::ICodecBuffer& output) override;

private:
    void Put(int32_t code);
    void ResetTable();
    // Adds the entry the decoder will add after reading the code just written, and clears or
    // widens as the decoder will.
    void AddEntry(uint32_t key);

    // Open-addressed (prefix << 8 | byte) + 1 -> code; 0 marks a free slot.
    static constexpr int32_t HashSize = 8192;
    uint32_t m_keys[HashSize];
    uint16_t m_codes[HashSize];
    int32_t m_prefix = -1;
    int32_t m_next = FirstFreeCode;
    int32_t m_width = MinWidth;
    bool m_started = false;
    uint64_t m_bits = 0;
    int32_t m_bitCount = 0;
    // Whole bytes waiting for room in the output (at most a few).
    uint8_t m_pending[16];
    int32_t m_pendingSize = 0;
    int32_t m_pendingOffset = 0;
};

class CLzwDecoder final : public CLzwCodecBase {
public:
    CLzwDecoder(bool earlyChange, const Vtrl::CPtr<Image::IProcessingCallback>& callback);
    int32_t Process(Image::ICodecBuffer& output) override;

private:
    // Ends the data and reports `message` through the callback; 2.
    int32_t Fail(const char16_t* message);

    Vtrl::CPtr<Image::IProcessingCallback> m_callback;
    uint16_t m_prefixOf[TableSize];
    uint8_t m_lastOf[TableSize];
    uint8_t m_firstOf[TableSize];
    uint16_t m_lengthOf[TableSize];
    int32_t m_next = FirstFreeCode;
    int32_t m_width = MinWidth;
    int32_t m_previous = -1;
    uint32_t m_bits = 0;
    int32_t m_bitCount = 0;
    // A string that did not fit the output.
    uint8_t m_pending[TableSize];
    int32_t m_pendingSize = 0;
    int32_t m_pendingOffset = 0;
};

class CLzwServices final : public Image::ILzwServices {
public:
    Vtrl::CPtr<Image::ISimpleCodec> CreateEncoder(const Vtrl::CPtr<Image::ILzwParams>& params) override;
    Vtrl::CPtr<Image::ISimpleCodec> CreateDecoder(const Vtrl::CPtr<Image::ILzwParams>& params,
                                                  const Vtrl::CPtr<Image::IProcessingCallback>& callback) override;
};

} // namespace Lzw
