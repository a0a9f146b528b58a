// CUnpackBitStream: samples of 1 to 7 bits unpacked into bytes.
//
// Samples of 1, 2 and 4 bits never straddle a byte, and eight bits of them (one source byte, or
// the byte-sized window across two bytes at a shifted position) unpack through a table of the 256
// byte values; samples of 3, 5, 6 and 7 bits are taken one by one from a 16-bit window.
#include "toolset/unpackbitstream.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "Vtrl/errors.h"
#include "toolset/imagestreams.h"

namespace Image {

namespace {

// Turns packed samples into one byte each, for requests of any size. Read and Skip loop over
// ReadChunk and SkipChunk until the request is met or a chunk yields 0 samples. Both move the same
// position (m_carry, m_bitInByte, m_samplesDone), so reads and skips can be mixed freely.
// ReadChunk sets the carried byte before the new source bytes and passes the run to
// UnpackBitSamples, which takes whole groups from the tables where it can and the remaining
// samples one by one.
template <int Bits> using CByteTable = std::array<std::array<uint8_t, 8 / Bits>, 256>;

template <int Bits> constexpr CByteTable<Bits> MakeTable(int shift)
{
    CByteTable<Bits> table{};
    constexpr int PerByte = 8 / Bits;
    for (int byte = 0; byte < 256; ++byte) {
        for (int i = 0; i < PerByte; ++i) {
            // The first sample sits in the top bits. With 2-bit samples, byte 0xB4 (10 11 01 00)
            // is shifted by 6, 4, 2 and 0 and gives 2, 3, 1, 0.
            const int value = (byte >> (8 - Bits * (i + 1))) & ((1 << Bits) - 1);
            table[byte][i] = static_cast<uint8_t>(value << shift);
        }
    }
    return table;
}

// Tables of the plain and the scaled values.
template <int Bits> constexpr CByteTable<Bits> Tables[2] = {MakeTable<Bits>(0), MakeTable<Bits>(8 - Bits)};

// Whole source bytes (or byte windows starting `offset` bits into a byte) through the table;
// returns the samples unpacked.
template <int Bits> int32_t UnpackBytes(const uint8_t* packed, int32_t offset, int32_t count, bool scaled, uint8_t* out)
{
    constexpr int32_t PerByte = 8 / Bits;
    const CByteTable<Bits>& table = Tables<Bits>[scaled ? 1 : 0];
    // Full groups only: with 10 one-bit samples this is 1 byte, and the caller unpacks the last 2
    // itself.
    const int32_t bytes = count / PerByte;
    if (offset == 0) {
        for (int32_t i = 0; i < bytes; ++i, out += PerByte) {
            std::memcpy(out, table[packed[i]].data(), PerByte);
        }
    } else {
        for (int32_t i = 0; i < bytes; ++i, out += PerByte) {
            // At offset 3 the pair moves right by 5 and the cast drops the 3 used bits, leaving 5
            // bits of this byte and 3 of the next.
            const uint8_t window = static_cast<uint8_t>(((packed[i] << 8) | packed[i + 1]) >> (8 - offset));
            std::memcpy(out, table[window].data(), PerByte);
        }
    }
    return bytes * PerByte;
}

} // namespace

void UnpackBitSamples(const uint8_t* packed, int64_t startBit, int32_t count, int32_t bits, int32_t shift, uint8_t* out)
{
    int32_t done = 0;
    if (bits == 1 || bits == 2 || bits == 4) {
        // These tables hold the plain and the scaled values only.
        const bool scaled = shift != 0;
        // Any other shift leaves `done` at 0, and the loop below unpacks every sample.
        if (!scaled || shift == 8 - bits) {
            const uint8_t* from = packed + startBit / 8;
            const int32_t offset = static_cast<int32_t>(startBit % 8);
            switch (bits) {
            case 1:
                done = UnpackBytes<1>(from, offset, count, scaled, out);
                break;
            case 2:
                done = UnpackBytes<2>(from, offset, count, scaled, out);
                break;
            default:
                done = UnpackBytes<4>(from, offset, count, scaled, out);
                break;
            }
        }
    }
    const uint32_t mask = (1u << bits) - 1;
    int64_t bit = startBit + int64_t{done} * bits;
    for (int32_t i = done; i < count; ++i, bit += bits) {
        const uint8_t* at = packed + bit / 8;
        const uint32_t pair = (uint32_t{at[0]} << 8) | at[1];
        // A 5-bit sample at bit 6 is shifted by 16 - 5 - 6 = 5: two bits from the first byte,
        // three from the second. The smallest shift is 16 - 7 - 7 = 2, so one pair always holds
        // the whole sample. The second byte is read even when the sample ends in the first.
        const uint32_t value = (pair >> (16 - bits - static_cast<int32_t>(bit % 8))) & mask;
        out[i] = static_cast<uint8_t>(value << shift);
    }
}

CUnpackBitStream::CUnpackBitStream(const CReadImageStreamPtr& source, int32_t bitsPerSample, int32_t samplesPerRow,
                                   bool rowsStartOnByte, bool scaleTo8Bits)
    : CReadFilterStream(source), m_bits(bitsPerSample), m_samplesPerRow(samplesPerRow),
      m_rowsStartOnByte(rowsStartOnByte), m_shift(scaleTo8Bits ? 8 - bitsPerSample : 0)
{
    Vtrl::CheckInternal(bitsPerSample >= 1 && bitsPerSample <= 7);
    // With an empty row each chunk would yield 0 samples, which Read and Skip take as the end of
    // the source.
    Vtrl::CheckInternal(samplesPerRow >= 1);
}

void CUnpackBitStream::Reset()
{
    CReadFilterStream::Reset();
    m_samplesDone = 0;
    // 8 marks a byte boundary, so a byte carried from before the restart is not used again.
    m_bitInByte = 8;
}

void CUnpackBitStream::CompleteRow()
{
    // Runs at the start of a chunk, so a finished row is closed only when more is asked for. With
    // byte-aligned rows of 10 one-bit samples, the 6 unused bits of the second byte are dropped
    // here.
    if (m_samplesDone == m_samplesPerRow) {
        m_samplesDone = 0;
        if (m_rowsStartOnByte) {
            m_bitInByte = 8;
        }
    }
}

int32_t CUnpackBitStream::Read(void* buffer, int32_t size)
{
    CheckStreamBuffer(buffer, size);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    int32_t total = 0;
    while (total < size) {
        const int32_t k = ReadChunk(out + total, size - total);
        if (k == 0) {
            break;
        }
        total += k;
    }
    return total;
}

int32_t CUnpackBitStream::ReadChunk(uint8_t* out, int32_t wanted)
{
    CompleteRow();
    // Stopping at the row's end lets CompleteRow realign before the next row; ChunkSamples keeps
    // the bytes within m_chunk.
    int32_t k = std::min({wanted, m_samplesPerRow - m_samplesDone, ChunkSamples});
    const int32_t carryBits = 8 - m_bitInByte;
    const int64_t bitsWanted = int64_t{k} * m_bits;
    // Only bits beyond the carry need new bytes, rounded up. Five 3-bit samples with 2 bits
    // carried need 13 more bits, so 2 bytes.
    const int32_t bytesWanted = bitsWanted > carryBits ? static_cast<int32_t>((bitsWanted - carryBits + 7) / 8) : 0;
    int32_t got = 0;
    if (bytesWanted > 0) {
        got = std::clamp(Source().Read(m_chunk + 1, bytesWanted), 0, bytesWanted);
        if (got < bytesWanted) {
            // Cut to whole samples: 2 carried bits and 1 byte of the 2 make 10 bits, so three
            // 3-bit samples. Fewer than m_bits bits are left over; they lie in one byte and stay
            // as the carry.
            k = static_cast<int32_t>((carryBits + int64_t{8} * got) / m_bits);
        }
    }
    m_chunk[0] = m_carry;
    // The spare byte gives the last sample's pair a defined second half.
    m_chunk[1 + got] = 0;
    const int64_t start = m_bitInByte; // 8 without a carry: the first new byte
    UnpackBitSamples(m_chunk, start, k, m_bits, m_shift, out);
    const int64_t end = start + int64_t{k} * m_bits;
    // Positions count from m_chunk[0]. Starting at bit 6, 15 bits end at 21: m_chunk[2] is carried
    // with 5 bits used.
    if (end % 8 != 0) {
        m_carry = m_chunk[end / 8];
        m_bitInByte = static_cast<int32_t>(end % 8);
    } else {
        m_bitInByte = 8;
    }
    m_samplesDone += k;
    return k;
}

int32_t CUnpackBitStream::Skip(int32_t size)
{
    Vtrl::CheckInternal(size >= 0);
    int32_t total = 0;
    while (total < size) {
        const int32_t k = SkipChunk(size - total);
        if (k == 0) {
            break;
        }
        total += k;
    }
    return total;
}

int32_t CUnpackBitStream::SkipChunk(int32_t wanted)
{
    CompleteRow();
    int32_t k = std::min(wanted, m_samplesPerRow - m_samplesDone);
    const int32_t carryBits = 8 - m_bitInByte;
    const int64_t bits = int64_t{k} * m_bits;
    // Equality belongs here: using up the byte exactly brings m_bitInByte to 8, the boundary
    // state.
    if (bits <= carryBits) {
        // Within the byte already read: the source is not touched.
        m_bitInByte += static_cast<int32_t>(bits);
        m_samplesDone += k;
        return k;
    }
    // Ten 3-bit samples with 2 bits carried leave 28 bits: 3 whole bytes to skip and 4 bits inside
    // a byte that must be read.
    const int64_t beyond = bits - carryBits;
    const int32_t whole = static_cast<int32_t>(beyond / 8);
    int32_t rest = static_cast<int32_t>(beyond % 8);
    const int32_t skipped = whole > 0 ? std::clamp(Source().Skip(whole), 0, whole) : 0;
    if (skipped < whole) {
        // The samples the skipped bytes reach, a partly covered one included.
        const int64_t covered = carryBits + int64_t{8} * skipped;
        // Rounded up, unlike ReadChunk: 2 carried bits and 1 skipped byte cover 10 bits, so k is 4
        // and 2 bits of the next byte are needed. The exact read below then raises the error if
        // that byte is missing. When nothing is covered, k is 0 and Skip stops.
        k = static_cast<int32_t>((covered + m_bits - 1) / m_bits);
        rest = static_cast<int32_t>(int64_t{k} * m_bits - covered);
    }
    if (rest > 0) {
        ReadStreamExact(Source(), &m_carry, 1);
        m_bitInByte = rest;
    } else {
        m_bitInByte = 8;
    }
    m_samplesDone += k;
    return k;
}

} // namespace Image
