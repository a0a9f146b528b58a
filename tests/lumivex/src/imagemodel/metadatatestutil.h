// Helpers of the metadata tests: archive bytes of objects, hand-built archive fixtures, error checks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "streamfile.h"

namespace MetadataTest {

// Names the archive when loading and is the expected parameter 0 of a load error; both sides must
// use this one constant.
inline const char16_t* const FixtureName = u"fixture.arc";

using TestSupport::StoredBytes;

// Loads `object` from `bytes`; returns the number of bytes read.
inline int64_t LoadBytes(Vtrl::IObject& object, const std::vector<uint8_t>& bytes, int bufferSize = 4096)
{
    return TestSupport::LoadBytes(object, bytes, FixtureName, bufferSize);
}

// Loading must fail with `error` naming the archive.
inline void ExpectLoadError(Vtrl::IObject& object, const std::vector<uint8_t>& bytes,
                            const Vtrl::CError& error = Vtrl::ERR_BAD_ARCHIVE)
{
    try {
        LoadBytes(object, bytes);
        // Reached only if loading returned normally. An exception of another type is not caught
        // here and leaves the function.
        ADD_FAILURE() << "loaded without error";
    } catch (const Vtrl::CCheckException& raised) {
        EXPECT_TRUE(raised.Is(error)) << raised.GetErrorName().ToUtf8();
        EXPECT_EQ(raised.GetParam(0), Vtrl::CUnicodeString(FixtureName));
    }
}

// Archive bytes written by hand in the framework's format.
class CBytes {
public:
    // Writes seven bits per byte, lowest group first, with the top bit set while more follow: 300
    // becomes AC 02. The loop runs at least once, so 0 still takes one byte.
    CBytes& Small(int32_t value)
    {
        // Unsigned, so the right shift brings in zeros and ends for negative input too; -1 takes
        // five bytes.
        uint32_t rest = static_cast<uint32_t>(value);
        do {
            uint8_t byte = rest & 0x7F;
            rest >>= 7;
            m_bytes.push_back(rest != 0 ? (byte | 0x80) : byte);
        } while (rest != 0);
        return *this;
    }
    CBytes& U8(uint8_t value)
    {
        m_bytes.push_back(value);
        return *this;
    }
    CBytes& I32(int32_t value) { return Raw(value); }
    CBytes& I64(int64_t value) { return Raw(value); }
    CBytes& F64(double value) { return Raw(value); }
    // The length prefix counts UTF-16 units, not bytes, and each unit goes low byte first: "A"
    // becomes 01 41 00.
    CBytes& Str(const std::u16string& text)
    {
        Small(static_cast<int32_t>(text.size()));
        for (char16_t unit : text) {
            U8(static_cast<uint8_t>(unit & 0xFF));
            U8(static_cast<uint8_t>(unit >> 8));
        }
        return *this;
    }
    CBytes& Fraction(int32_t numerator, int32_t denominator) { return I32(numerator).I32(denominator); }
    CBytes& Append(const std::vector<uint8_t>& bytes)
    {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    const std::vector<uint8_t>& Get() const { return m_bytes; }

private:
    // Copies the value's bytes as they lie in memory, so multi-byte numbers take the byte order of
    // the machine running the test.
    template <class T> CBytes& Raw(T value)
    {
        uint8_t bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        m_bytes.insert(m_bytes.end(), bytes, bytes + sizeof(T));
        return *this;
    }
    std::vector<uint8_t> m_bytes;
};

} // namespace MetadataTest
