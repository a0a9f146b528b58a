// SHA-1 message digest (FIPS 180-4), streaming and one-shot.
//
// SHA-1 is no longer collision resistant; the library uses it only to turn a
// folder path into a fixed-length name, never to authenticate data.
#pragma once

#include "Vtrl/array.h"
#include "Vtrl/unicodestring.h"
#include <array>
#include <cstddef>
#include <cstdint>

namespace Tolvar {

// A message digest fed in pieces. One object serves one thread.
class CHashAlgorithm {
public:
    virtual ~CHashAlgorithm();
    // Adds `length` bytes; length < 0, or null data with length > 0, is the internal error.
    virtual void Update(const void* bytes, int32_t length) = 0;
    // Resizes `digest` to the digest size and fills it with the digest of the data so
    // far; the object is not changed, so Update may continue the same message.
    virtual void GetHash(Vtrl::CArray<uint8_t>& digest) const = 0;
    // Starts a new message.
    virtual void Reset() = 0;
};

class CSha1HashAlgorithm final : public CHashAlgorithm {
public:
    static constexpr int DigestSize = 20;
    static constexpr int BlockSize = 64;
    using CDigest = std::array<uint8_t, DigestSize>;

    CSha1HashAlgorithm() { Reset(); }

    void Update(const void* bytes, int32_t length) override;
    void GetHash(Vtrl::CArray<uint8_t>& digest) const override;
    void Reset() override;

    // The 20 digest bytes, h0 first, each word most significant byte first.
    void GetHashBytes(uint8_t digest[DigestSize]) const;
    CDigest GetHashBytes() const;

    // Update for buffers of any size; null data with length > 0 is the internal error.
    void Append(const void* bytes, size_t length);

    // One-shot digest of a buffer of any size; null data with length > 0 is the internal error.
    static CDigest Hash(const void* bytes, size_t length);

private:
    uint32_t m_state[5];
    uint8_t m_block[BlockSize];
    int32_t m_blockLength;
    uint64_t m_total;
};

// Each byte, first to last, as two upper-case hexadecimal digits.
Vtrl::CUnicodeString FormatDigestHex(const uint8_t* digest, size_t length);

// Upper-case hexadecimal SHA-1 of the text's UTF-16 code units taken as
// little-endian bytes, two per code unit, without a terminator: the 40 digits of a
// document's mutex name.
Vtrl::CUnicodeString Sha1HexOfUtf16(const Vtrl::CUnicodeString& text);

} // namespace Tolvar
