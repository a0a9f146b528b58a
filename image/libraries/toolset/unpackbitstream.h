// CUnpackBitStream: samples of 1 to 7 bits, packed from the most significant bit of each byte
// down, unpacked into one byte each.
#pragma once

#include <cstdint>

#include "toolset/filterstream.h"

namespace Image {

// Sizes are samples: every sample of the source becomes one output byte, its value (0 to
// 2^b - 1), or with the scale flag the value shifted left by 8 - b (a 1-bit 1 becomes 128, a
// 2-bit 3 becomes 192). Rows of `samplesPerRow` samples follow each other; with `rowsStartOnByte`
// each row begins on a fresh byte (the rest of the last byte of a row is dropped), otherwise a
// row continues inside the byte where the previous one ended. Calls may split rows anywhere.
//
// The source is read through a fixed buffer of the stream (ChunkSamples samples per source
// read), so no call allocates, whatever the row's width.
class CUnpackBitStream final : public CReadFilterStream {
public:
    static constexpr int32_t ChunkSamples = 32768;

    // `bitsPerSample` 1 to 7 and `samplesPerRow` at least 1 (the internal error otherwise).
    CUnpackBitStream(const CReadImageStreamPtr& source, int32_t bitsPerSample, int32_t samplesPerRow,
                     bool rowsStartOnByte, bool scaleTo8Bits);

    // Restarts the source at the start of a row.
    void Reset() override;
    // Unpacks up to `size` samples into `buffer`; fewer when the source ends (cut to whole samples).
    int32_t Read(void* buffer, int32_t size) override;
    // Passes over up to `size` samples, with the source's Skip for the whole bytes among them. A
    // skip that ends inside a byte reads that byte (exactly: ERR_IMAGE_INVALID_IMAGE_FILE when it
    // is missing); a skip within the byte already read does not touch the source.
    int32_t Skip(int32_t size) override;

private:
    // At the end of a row: the next row starts, on a fresh byte when rows start on a byte.
    void CompleteRow();
    int32_t ReadChunk(uint8_t* out, int32_t wanted);
    int32_t SkipChunk(int32_t wanted);

    int32_t m_bits;
    int32_t m_samplesPerRow;
    bool m_rowsStartOnByte;
    // 8 - bits with the scale flag, else 0.
    int32_t m_shift;
    // Samples delivered or skipped in the current row.
    int32_t m_samplesDone = 0;
    // The position: inside m_carry at bit m_bitInByte (0 the most significant, the bits before it
    // used), or at a byte boundary when m_bitInByte is 8 (m_carry is then stale).
    uint8_t m_carry = 0;
    int32_t m_bitInByte = 8;
    // The carry byte, then the bytes of one chunk, then one spare byte: a sample's bits are taken
    // from a pair of bytes, of which the second may lie past the data.
    uint8_t m_chunk[1 + (ChunkSamples * 7 + 7) / 8 + 1];
};

// Unpacks `count` samples of `bits` (1 to 7) bits from `packed`, the first starting `startBit` bits
// into it (most significant bit first), into `out`, each value shifted left by `shift`. The byte
// after the last one holding a sample must be readable. For the stream and its tests.
void UnpackBitSamples(const uint8_t* packed, int64_t startBit, int32_t count, int32_t bits, int32_t shift,
                      uint8_t* out);

} // namespace Image
