// Tests of unique file names: the GUID form, extension and folder, no repeats.
#include "toolset/uniquefilename.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with upper-case hexadecimal digits.
bool IsGuidText(const std::string& text)
{
    // 32 digits, 4 dashes and 2 braces make 38. The size is tested first because front() and
    // back() must not be called on an empty string.
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') {
        return false;
    }
    for (size_t i = 1; i < 37; ++i) {
        // The brace is at 0, so the groups of 8, 4, 4, 4 and 12 digits put dashes at 1 + 8 = 9,
        // then 14, 19 and 24.
        bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        char c = text[i];
        bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        if (dash ? c != '-' : !hex) {
            return false;
        }
    }
    return true;
}

TEST(UniqueFileName, Forms)
{
    std::string bare = CreateUniqueFileName(u"", u"").ToUtf8();
    EXPECT_TRUE(IsGuidText(bare)) << bare;

    std::string withExt = CreateUniqueFileName(u"", u"tmp").ToUtf8();
    ASSERT_EQ(withExt.size(), 42u) << withExt;
    EXPECT_TRUE(IsGuidText(withExt.substr(0, 38))) << withExt;
    EXPECT_EQ(withExt.substr(38), ".tmp");
    // An extension given with its dot gets no second one.
    EXPECT_EQ(CreateUniqueFileName(u"", u".aux").ToUtf8().substr(38), ".aux");

    struct Case {
        const char16_t* folder;
        const char* prefix;
    };
    // A folder that ends in a slash must not get another, and a relative folder stays relative.
    const Case cases[] = {{u"/var/docs", "/var/docs/"}, {u"/var/docs/", "/var/docs/"}, {u"rel", "rel/"}};
    for (const Case& c : cases) {
        std::string path = CreateUniqueFileName(c.folder, u"qvdat").ToUtf8();
        std::string prefix = c.prefix;
        // A search from the end limited to position 0 can match at the start alone, so this tests
        // for a prefix.
        ASSERT_EQ(path.rfind(prefix, 0), 0u) << path;
        std::string name = path.substr(prefix.size());
        EXPECT_TRUE(IsGuidText(name.substr(0, 38))) << path;
        EXPECT_EQ(name.substr(38), ".qvdat") << path;
    }
}

TEST(UniqueFileName, NeverRepeats)
{
    std::set<std::string> seen;
    for (int i = 0; i < 10000; ++i) {
        // insert() returns false in second when the name is already in the set, which stops the
        // test at the first repeat.
        ASSERT_TRUE(seen.insert(CreateUniqueFileName(u"/x", u"tmp").ToUtf8()).second);
    }
}

} // namespace
