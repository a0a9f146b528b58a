// SHA-1 message digest (FIPS 180-4).
//
// Whole 64-byte blocks of the input are compressed in place; only a partial block
// at either end of an Update is copied into the context's block buffer.
#include "tolvar/sha1.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "Vtrl/errors.h"

namespace Tolvar {

namespace {

// The bit length of the message must fit the 64-bit length field.
constexpr uint64_t MaxTotalBytes = (uint64_t{1} << 61) - 1;

// Works by shifts, so neither host byte order nor the alignment of p matters: bytes 12 34 56 78
// (hex) give 0x12345678. Widening before the shift keeps a first byte of 0x80 or more out of the
// sign bit of int.
inline uint32_t LoadBigEndian(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline void StoreBigEndian(uint8_t* p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

// Each bit of b picks the bit of c when set and that of d when clear.
inline uint32_t Choose(uint32_t b, uint32_t c, uint32_t d)
{
    return (b & c) | (~b & d);
}
inline uint32_t Parity(uint32_t b, uint32_t c, uint32_t d)
{
    return b ^ c ^ d;
}
// A result bit is set when at least two of the three inputs have it set.
inline uint32_t Majority(uint32_t b, uint32_t c, uint32_t d)
{
    return (b & c) | (b & d) | (c & d);
}

// One round with the variables renamed instead of moved: the caller rotates the
// roles of a..e over five consecutive rounds.
template <uint32_t (*F)(uint32_t, uint32_t, uint32_t), uint32_t K>
inline void Round(uint32_t a, uint32_t& b, uint32_t c, uint32_t d, uint32_t& e, uint32_t word)
{
    // F must see b before the rotation below changes it. Only b and e change in a round, hence the
    // two references; sums wrap modulo 2^32.
    e += std::rotl(a, 5) + F(b, c, d) + K + word;
    b = std::rotl(b, 30);
}

// The next schedule word, kept in a circular window of 16 instead of all 80.
inline uint32_t Schedule(uint32_t w[16], int t)
{
    // Modulo 16 the offsets 13, 8 and 2 mean t-3, t-8 and t-14, and t & 15 is the slot of t-16.
    // For t = 16 that reads slots 13, 8, 2 and 0, then overwrites slot 0, which no later word
    // needs.
    uint32_t value = std::rotl(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
    w[t & 15] = value;
    return value;
}

template <uint32_t (*F)(uint32_t, uint32_t, uint32_t), uint32_t K>
inline void FiveRounds(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e, uint32_t w[16], int t)
{
    // Schedule overwrites the window, so it must run once per t, in ascending order. After five
    // rounds the roles are back where they began, which lets the caller pass a..e in the same
    // order each time.
    Round<F, K>(a, b, c, d, e, t < 16 ? w[t] : Schedule(w, t));
    Round<F, K>(e, a, b, c, d, t + 1 < 16 ? w[t + 1] : Schedule(w, t + 1));
    Round<F, K>(d, e, a, b, c, t + 2 < 16 ? w[t + 2] : Schedule(w, t + 2));
    Round<F, K>(c, d, e, a, b, t + 3 < 16 ? w[t + 3] : Schedule(w, t + 3));
    Round<F, K>(b, c, d, e, a, t + 4 < 16 ? w[t + 4] : Schedule(w, t + 4));
}

// Compresses `count` consecutive blocks into the state.
void CompressBlocks(uint32_t state[5], const uint8_t* blocks, size_t count)
{
    for (; count > 0; --count, blocks += 64) {
        uint32_t w[16];
        for (int t = 0; t < 16; ++t) {
            w[t] = LoadBigEndian(blocks + 4 * t);
        }
        uint32_t a = state[0];
        uint32_t b = state[1];
        uint32_t c = state[2];
        uint32_t d = state[3];
        uint32_t e = state[4];
        for (int t = 0; t < 20; t += 5) {
            FiveRounds<Choose, 0x5A827999u>(a, b, c, d, e, w, t);
        }
        for (int t = 20; t < 40; t += 5) {
            FiveRounds<Parity, 0x6ED9EBA1u>(a, b, c, d, e, w, t);
        }
        for (int t = 40; t < 60; t += 5) {
            FiveRounds<Majority, 0x8F1BBCDCu>(a, b, c, d, e, w, t);
        }
        for (int t = 60; t < 80; t += 5) {
            FiveRounds<Parity, 0xCA62C1D6u>(a, b, c, d, e, w, t);
        }
        // Adding the block's result to the state it started from chains the blocks, so they must
        // be compressed in message order.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}

} // namespace

CHashAlgorithm::~CHashAlgorithm() = default;

void CSha1HashAlgorithm::Reset()
{
    m_state[0] = 0x67452301u;
    m_state[1] = 0xEFCDAB89u;
    m_state[2] = 0x98BADCFEu;
    m_state[3] = 0x10325476u;
    m_state[4] = 0xC3D2E1F0u;
    std::memset(m_block, 0, sizeof(m_block));
    m_blockLength = 0;
    m_total = 0;
}

void CSha1HashAlgorithm::Update(const void* bytes, int32_t length)
{
    // Checked before the cast, which would turn -1 into a huge size_t.
    Vtrl::CheckInternal(length >= 0);
    Vtrl::CheckInternal(bytes != nullptr || length == 0);
    Append(bytes, static_cast<size_t>(length));
}

void CSha1HashAlgorithm::Append(const void* data, size_t length)
{
    // Comes before the null check, so a null pointer with length 0 is accepted.
    if (length == 0) {
        return;
    }
    Vtrl::CheckInternal(data != nullptr);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // Compared by subtraction because m_total + length could wrap. m_total never passes the limit
    // here, so the difference cannot underflow.
    Vtrl::CheckInternal(length <= MaxTotalBytes - m_total);
    m_total += length;

    // Buffered bytes precede the new ones and must be completed first. With 60 bytes buffered and
    // 100 arriving, 4 fill the block, 64 are compressed in place and 32 stay buffered.
    if (m_blockLength > 0) {
        size_t take = std::min(length, static_cast<size_t>(BlockSize - m_blockLength));
        std::memcpy(m_block + m_blockLength, bytes, take);
        m_blockLength += static_cast<int32_t>(take);
        bytes += take;
        length -= take;
        if (m_blockLength < BlockSize) {
            return;
        }
        CompressBlocks(m_state, m_block, 1);
        m_blockLength = 0;
    }
    size_t wholeBlocks = length / BlockSize;
    if (wholeBlocks > 0) {
        CompressBlocks(m_state, bytes, wholeBlocks);
        bytes += wholeBlocks * BlockSize;
        length -= wholeBlocks * BlockSize;
    }
    // The buffer is empty at this point and the rest is shorter than a block, so m_blockLength
    // stays below BlockSize between calls.
    if (length > 0) {
        std::memcpy(m_block, bytes, length);
        m_blockLength = static_cast<int32_t>(length);
    }
}

void CSha1HashAlgorithm::GetHashBytes(uint8_t digest[DigestSize]) const
{
    // Finish a copy so that the message can go on after a digest was taken.
    CSha1HashAlgorithm copy = *this;
    Vtrl::CheckInternal(copy.m_total <= MaxTotalBytes);
    uint64_t bitLength = copy.m_total * 8;

    // There is room for the marker byte, since Append leaves at most 63 bytes buffered.
    copy.m_block[copy.m_blockLength++] = 0x80;
    // The last 8 bytes of the final block hold the bit length. 55 buffered bytes become 56 with
    // the marker and still fit; 56 become 57, so this block is zero-filled and compressed and the
    // length goes into another one.
    if (copy.m_blockLength > BlockSize - 8) {
        std::memset(copy.m_block + copy.m_blockLength, 0, static_cast<size_t>(BlockSize - copy.m_blockLength));
        CompressBlocks(copy.m_state, copy.m_block, 1);
        copy.m_blockLength = 0;
    }
    std::memset(copy.m_block + copy.m_blockLength, 0, static_cast<size_t>(BlockSize - 8 - copy.m_blockLength));
    StoreBigEndian(copy.m_block + 56, static_cast<uint32_t>(bitLength >> 32));
    StoreBigEndian(copy.m_block + 60, static_cast<uint32_t>(bitLength));
    CompressBlocks(copy.m_state, copy.m_block, 1);

    for (int i = 0; i < 5; ++i) {
        StoreBigEndian(digest + 4 * i, copy.m_state[i]);
    }
}

CSha1HashAlgorithm::CDigest CSha1HashAlgorithm::GetHashBytes() const
{
    CDigest digest;
    GetHashBytes(digest.data());
    return digest;
}

void CSha1HashAlgorithm::GetHash(Vtrl::CArray<uint8_t>& digest) const
{
    // The size is set first so that GetPtr yields room for all DigestSize bytes.
    digest.SetSize(DigestSize);
    GetHashBytes(digest.GetPtr());
}

// Goes through Append rather than Update, so the length is not limited to int32_t.
CSha1HashAlgorithm::CDigest CSha1HashAlgorithm::Hash(const void* bytes, size_t length)
{
    CSha1HashAlgorithm hash;
    hash.Append(bytes, length);
    return hash.GetHashBytes();
}

// Writes two upper-case digits per byte, high half first: 0x3F becomes "3F". A length of 0 gives
// an empty string, even for a null digest.
Vtrl::CUnicodeString FormatDigestHex(const uint8_t* digest, size_t length)
{
    Vtrl::CheckInternal(digest != nullptr || length == 0);
    static constexpr char16_t Digits[] = u"0123456789ABCDEF";
    std::u16string text(2 * length, u'0');
    for (size_t i = 0; i < length; ++i) {
        text[2 * i] = Digits[digest[i] >> 4];
        text[2 * i + 1] = Digits[digest[i] & 15];
    }
    return Vtrl::CUnicodeString(std::move(text));
}

// Hashes the code units as low byte, then high byte on every host, so a text has the same digest
// everywhere. MapMutexName builds its shortened names from this result, so changing the byte order
// or digit case would change the lock file names.
Vtrl::CUnicodeString Sha1HexOfUtf16(const Vtrl::CUnicodeString& text)
{
    CSha1HashAlgorithm hash;
    std::u16string_view units = text.View();
    if constexpr (std::endian::native == std::endian::little) {
        hash.Append(units.data(), units.size() * 2);
    } else {
        uint8_t chunk[256];
        size_t filled = 0;
        for (char16_t unit : units) {
            chunk[filled++] = static_cast<uint8_t>(unit);
            chunk[filled++] = static_cast<uint8_t>(unit >> 8);
            // The chunk size is even, so it fills exactly at the end of a unit and a unit is never
            // split.
            if (filled == sizeof(chunk)) {
                hash.Append(chunk, filled);
                filled = 0;
            }
        }
        // Passes on the remainder; filled may be 0 here, which Append ignores.
        hash.Append(chunk, filled);
    }
    CSha1HashAlgorithm::CDigest digest = hash.GetHashBytes();
    return FormatDigestHex(digest.data(), digest.size());
}

} // namespace Tolvar
