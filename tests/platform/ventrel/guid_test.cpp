// GUID text: the braced upper-case form, the version-4 and variant bits, and uniqueness.
#include "Vtrl/guid.h"

#include <gtest/gtest.h>

#include <bitset>
#include <set>
#include <string>

namespace {

int HexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1; // lower case is refused too
}

TEST(GuidTest, FormatVersionVariantAndUniqueness)
{
    constexpr int count = 4000;
    std::set<std::u16string> seen;
    // Every one of the 122 random bits must take both values over the run.
    std::bitset<128> everSet, everClear;
    for (int i = 0; i < count; ++i) {
        const Vtrl::CUnicodeString text = Vtrl::CreateGuidText();
        ASSERT_EQ(text.GetLength(), 38);
        ASSERT_EQ(text[0], u'{');
        ASSERT_EQ(text[37], u'}');
        int bit = 0;
        for (int pos = 1; pos < 37; ++pos) {
            if (pos == 9 || pos == 14 || pos == 19 || pos == 24) {
                ASSERT_EQ(text[pos], u'-') << pos;
                continue;
            }
            const int nibble = HexValue(text[pos]);
            ASSERT_GE(nibble, 0) << "position " << pos;
            for (int b = 3; b >= 0; --b, ++bit) {
                ((nibble >> b) & 1 ? everSet : everClear).set(static_cast<size_t>(bit));
            }
        }
        EXPECT_EQ(text[15], u'4');        // version 4
        EXPECT_GE(HexValue(text[20]), 8); // variant 10xx: 8, 9, A or B
        EXPECT_LE(HexValue(text[20]), 11);
        seen.insert(text.Std());
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(count));
    // Fixed bits: the version nibble (bits 48..51) and the two variant bits (64, 65).
    std::bitset<128> fixed;
    for (int b : {48, 49, 50, 51, 64, 65}) {
        fixed.set(static_cast<size_t>(b));
    }
    EXPECT_EQ((everSet & everClear) | fixed, std::bitset<128>().set());
    EXPECT_EQ((everSet & everClear & fixed).count(), 0u);
}

} // namespace
