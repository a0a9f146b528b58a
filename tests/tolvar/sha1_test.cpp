// Tests of the SHA-1 digest: the FIPS 180-4 vectors, padding boundaries, streaming
// against a one-block-at-a-time reference, and the UTF-16 path form.
#include "tolvar/sha1.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "Vtrl/errors.h"

namespace {

using Tolvar::CSha1HashAlgorithm;

// The expected digests in these tests are upper-case text because this goes through
// FormatDigestHex, which writes A to F in capitals. ReferenceSha1 results pass through it too when
// they are compared as text.
std::string Hex(const CSha1HashAlgorithm::CDigest& digest)
{
    return Tolvar::FormatDigestHex(digest.data(), digest.size()).ToUtf8();
}

// Reference: pads the whole message into one buffer and runs the 80-word schedule
// of the standard literally.
CSha1HashAlgorithm::CDigest ReferenceSha1(const std::string& message)
{
    std::vector<uint8_t> m(message.begin(), message.end());
    // Taken before the padding, because the trailer must hold the length of the message alone, in
    // bits.
    uint64_t bits = uint64_t{m.size()} * 8;
    m.push_back(0x80);
    // Leaves exactly 8 bytes of the last block for the length. With 55 message bytes the 0x80
    // makes 56 and no zero is added, 64 in all; with 56 bytes it makes 57, and zeros run on to
    // 120, giving two blocks.
    while (m.size() % 64 != 56) {
        m.push_back(0);
    }
    // Most significant byte first: the 24 bits of "abc" become seven zero bytes and then 0x18.
    for (int i = 7; i >= 0; --i) {
        m.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    }
    // Valid for n from 1 to 31, since a shift by 32 would be undefined for a 32-bit value. The
    // calls use 1, 5 and 30.
    auto rotl = [](uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
    uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    for (size_t block = 0; block < m.size(); block += 64) {
        uint32_t w[80];
        for (int t = 0; t < 16; ++t) {
            // Words are big-endian: "abc" with its 0x80 gives 0x61626380 as w[0]. The bytes are
            // widened to unsigned before the shift so that a high byte moved by 24 cannot overflow
            // a signed int.
            w[t] = (uint32_t{m[block + 4 * t]} << 24) | (uint32_t{m[block + 4 * t + 1]} << 16) |
                   (uint32_t{m[block + 4 * t + 2]} << 8) | m[block + 4 * t + 3];
        }
        for (int t = 16; t < 80; ++t) {
            w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int t = 0; t < 80; ++t) {
            uint32_t f, k;
            if (t < 20) {
                // Each bit of b picks the bit of c or of d. The two halves never set the same bit,
                // so the exclusive or acts as a plain or.
                f = (b & c) ^ (~b & d), k = 0x5A827999u;
            } else if (t < 40) {
                f = b ^ c ^ d, k = 0x6ED9EBA1u;
            } else if (t < 60) {
                // The majority of the three bits: with b and c set and d clear, one term is 1 and
                // so is the result.
                f = (b & c) ^ (b & d) ^ (c & d), k = 0x8F1BBCDCu;
            } else {
                f = b ^ c ^ d, k = 0xCA62C1D6u;
            }
            // The sum relies on unsigned wrap-around modulo 2^32. It has to be formed before the
            // next line moves the five variables.
            uint32_t temp = rotl(a, 5) + f + e + k + w[t];
            // The order matters: each variable takes its neighbour's old value before that
            // neighbour is overwritten, and a comes last.
            e = d, d = c, c = rotl(b, 30), b = a, a = temp;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
    }
    CSha1HashAlgorithm::CDigest digest;
    for (int i = 0; i < 20; ++i) {
        // Writes each word from its high byte down: i = 5 takes h[1] shifted right by 16, its
        // second byte.
        digest[i] = static_cast<uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
    }
    return digest;
}

struct Vector {
    std::string message;
    const char* digest;
};

TEST(Sha1, StandardVectors)
{
    const Vector vectors[] = {
        {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
        {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstn"
         "opqrstu",
         "A49B2446A02C645BF419F995B67091253A04A259"},
        {std::string(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
        // 55 bytes take padding and length in one block; 56 and 64 need a second one.
        {std::string(55, 'a'), "C1C8BBDC22796E28C0E15163D20899B65621D65A"},
        {std::string(56, 'a'), "C2DB330F6083854C99D4B5BFB6E8F29F201BE699"},
        {std::string(64, 'a'), "0098BA824B5C16427BD7A1122A5A442A25EC644D"},
    };
    for (const Vector& v : vectors) {
        // The length identifies the failing vector without printing a message of a million
        // characters.
        SCOPED_TRACE(v.message.size());
        EXPECT_EQ(Hex(CSha1HashAlgorithm::Hash(v.message.data(), v.message.size())), v.digest);
        CSha1HashAlgorithm hash;
        hash.Append(v.message.data(), v.message.size());
        Vtrl::CArray<uint8_t> out;
        // Starts with a wrong size on purpose: GetHash has to set the array to 20 elements itself.
        out.SetSize(3);
        hash.GetHash(out);
        ASSERT_EQ(out.GetSize(), 20);
        EXPECT_EQ(Tolvar::FormatDigestHex(out.GetPtr(), 20).ToUtf8(), v.digest);
    }
}

TEST(Sha1, MillionAsInSmallPieces)
{
    CSha1HashAlgorithm hash;
    // 997 is 15 blocks of 64 and 37 bytes more, so successive calls start at shifting places
    // within a block. The million bytes make 1003 full pieces and a last one of 9.
    const std::string piece(997, 'a');
    size_t left = 1000000;
    while (left > 0) {
        int32_t take = static_cast<int32_t>(std::min(left, piece.size()));
        hash.Update(piece.data(), take);
        left -= static_cast<size_t>(take);
    }
    EXPECT_EQ(Hex(hash.GetHashBytes()), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F");
}

TEST(Sha1, RandomSplitsMatchReference)
{
    // The fixed seed gives the same messages and splits on every run, so a failing length can be
    // reproduced.
    std::mt19937 random(20240611);
    for (size_t length = 0; length <= 300; ++length) {
        std::string message(length, '\0');
        for (char& c : message) {
            c = static_cast<char>(random());
        }
        CSha1HashAlgorithm::CDigest expected = ReferenceSha1(message);
        CSha1HashAlgorithm hash;
        size_t at = 0;
        while (at < length) {
            // Pieces have 0 to 129 bytes. A zero makes an empty Update in mid-message, while 129
            // exceeds two blocks, so one call can complete a partly filled block and still carry
            // whole ones.
            size_t take = std::min(length - at, static_cast<size_t>(random() % 130));
            hash.Update(message.data() + at, static_cast<int32_t>(take));
            at += take;
        }
        ASSERT_EQ(hash.GetHashBytes(), expected) << "length " << length;
        ASSERT_EQ(CSha1HashAlgorithm::Hash(message.data(), length), expected) << "length " << length;
    }
}

TEST(Sha1, DigestLeavesTheMessageOpen)
{
    CSha1HashAlgorithm hash;
    hash.Update("ab", 2);
    CSha1HashAlgorithm::CDigest first = hash.GetHashBytes();
    // Asking twice must give the same bytes: the padding may not enter the running state, or the
    // "c" added below would not complete the digest of "abc".
    EXPECT_EQ(hash.GetHashBytes(), first);
    EXPECT_EQ(Hex(first), Hex(CSha1HashAlgorithm::Hash("ab", 2)));
    hash.Update("c", 1);
    EXPECT_EQ(Hex(hash.GetHashBytes()), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    hash.Reset();
    EXPECT_EQ(Hex(hash.GetHashBytes()), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

TEST(Sha1, ArgumentErrors)
{
    CSha1HashAlgorithm hash;
    EXPECT_THROW(hash.Update("abc", -1), Vtrl::CInternalError);
    EXPECT_THROW(hash.Update(nullptr, 1), Vtrl::CInternalError);
    EXPECT_THROW(hash.Append(nullptr, 1), Vtrl::CInternalError);
    // A null pointer is accepted when the length is zero. The digest below is that of a message
    // without bytes, so it also shows that the refused calls left nothing behind.
    hash.Update(nullptr, 0);
    EXPECT_EQ(Hex(hash.GetHashBytes()), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

TEST(Sha1, Utf16LittleEndianHex)
{
    struct Case {
        Vtrl::CUnicodeString text;
        const char* hex;
    };
    const Case cases[] = {
        {u"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
        {u"/home/user/\u0414\u043E\u043A\u0443\u043C\u0435\u043D\u0442", "CD49DBE625B1C3A5191FA9CE5AFCF6BF3465982E"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Tolvar::Sha1HexOfUtf16(c.text).ToUtf8(), c.hex);
    }
    // The same as hashing the code units byte by byte, low byte first.
    Vtrl::CUnicodeString text = u"C:\\Docs\\\u20AC";
    std::string bytes;
    for (int i = 0; i < text.GetLength(); ++i) {
        // The euro sign 0x20AC gives the bytes AC, 20, and an ASCII character gives its code and
        // then 0.
        bytes += static_cast<char>(text[i] & 0xFF);
        bytes += static_cast<char>(text[i] >> 8);
    }
    EXPECT_EQ(Tolvar::Sha1HexOfUtf16(text).ToUtf8(), Hex(ReferenceSha1(bytes)));
}

TEST(Sha1, FormatDigestHex)
{
    const uint8_t bytes[] = {0x00, 0x0F, 0xA0, 0xFF};
    // Two digits are kept for each byte, so 0x00 and 0x0F do not lose their leading zeros.
    EXPECT_EQ(Tolvar::FormatDigestHex(bytes, 4).ToUtf8(), "000FA0FF");
    EXPECT_EQ(Tolvar::FormatDigestHex(nullptr, 0).ToUtf8(), "");
}

} // namespace
