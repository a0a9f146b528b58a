// Version information of modules: the section of real modules, and damaged files.
#include "Vtrl/verinfo.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "Vtrl/filesystem.h"
#include "Vtrl/module.h"
#include "scratch_dir.h"

// The test program is a module with version strings of its own.
VTRL_MODULE_VERSION_INFO("OriginalFilename", "ventrel_tests");
// The two escaped bytes are UTF-8 for U+00E4, which a test below expects back as one unit. That
// test also expects exactly two entries, so a further one in this program has to be counted there.
VTRL_MODULE_VERSION_INFO("ProductName", "lumivex framework tests \xC3\xA4");

namespace {

using Vtrl::CUnicodeString;
using Vtrl::CVerInfo;

// A minimal ELF64 file: header, section names, a version section and the section
// table at the very end (so that every truncation cuts the table).
struct CElfImage {
    std::string bytes;
    // The offsets are kept so that a test can change one field of a finished image without
    // searching for it.
    size_t namesOffset = 0;
    size_t versionOffset = 0;
    size_t tableOffset = 0;
    static constexpr size_t NamesIndex = 1;

    // A section header takes 64 bytes. The fields used here are the name at 0, type at 4, flags at
    // 8, file offset at 24, size at 32 and link at 40.
    size_t SectionField(size_t index, size_t field) const { return tableOffset + index * 64 + field; }
    void Put(size_t at, uint64_t value, int size)
    {
        // Writes the lowest byte first, as the little-endian header requires: 0x1234 with size 2
        // becomes 34 12. The bytes must exist already, since nothing grows here.
        for (int i = 0; i < size; ++i) {
            bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
        }
    }
};

CElfImage BuildElf(const std::string& versionContent, const char* versionName = ".ventrel_verinfo")
{
    CElfImage image;
    image.bytes.assign(64, '\0');
    // The explicit length of 17 keeps the embedded NULs. Names are referred to by their offset in
    // this string: 1 for .shstrtab, 11 for .text and 17 for the version section.
    const std::string names = std::string("\0.shstrtab\0.text\0", 17) + versionName + std::string(1, '\0');
    image.namesOffset = image.bytes.size();
    image.bytes += names;
    image.versionOffset = image.bytes.size();
    image.bytes += versionContent;
    // Pads with zeros until the section table starts at a multiple of 8.
    while (image.bytes.size() % 8 != 0) {
        image.bytes += '\0';
    }
    image.tableOffset = image.bytes.size();
    // Four headers; the first stays zero, as ELF reserves index 0.
    image.bytes.append(4 * 64, '\0');

    // The literal is split because E is a hex digit and would become part of the escape. The bytes
    // after the magic say 64-bit, little-endian and version 1.
    std::memcpy(image.bytes.data(),
                "\x7F"
                "ELF\x02\x01\x01",
                7);
    image.Put(0x10, 3, 2);  // shared object
    image.Put(0x12, 62, 2); // x86-64
    image.Put(0x14, 1, 4);
    image.Put(0x28, image.tableOffset, 8);
    image.Put(0x34, 64, 2);
    image.Put(0x3A, 64, 2);
    image.Put(0x3C, 4, 2);
    image.Put(0x3E, CElfImage::NamesIndex, 2);
    // [1] .shstrtab
    image.Put(image.SectionField(1, 0), 1, 4);
    image.Put(image.SectionField(1, 4), 3, 4);
    image.Put(image.SectionField(1, 24), image.namesOffset, 8);
    image.Put(image.SectionField(1, 32), names.size(), 8);
    // [2] .text, empty
    image.Put(image.SectionField(2, 0), 11, 4);
    image.Put(image.SectionField(2, 4), 1, 4);
    image.Put(image.SectionField(2, 24), 64, 8);
    // [3] the version section
    image.Put(image.SectionField(3, 0), 17, 4);
    image.Put(image.SectionField(3, 4), 1, 4);
    image.Put(image.SectionField(3, 8), 2, 8); // SHF_ALLOC
    image.Put(image.SectionField(3, 24), image.versionOffset, 8);
    image.Put(image.SectionField(3, 32), versionContent.size(), 8);
    return image;
}

// The largest offset or size, with which a sum of offset and size wraps around and could look
// small.
constexpr uint64_t AllOnes = ~uint64_t{0};

// The first '=' is at 16, the second entry starts at 34 after four NULs, and the last NUL is byte
// 54. The damage cases below rely on these positions. The run of NULs also shows that padding
// between entries is skipped.
const std::string GoodContent = std::string("OriginalFilename=liblumivex.so\0\0\0\0ProductName=lumivex\0", 54);

CVerInfo Parse(const std::string& bytes)
{
    return CVerInfo::FromBytes(bytes.data(), bytes.size(), u"module.so");
}

bool IsBadModule(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Vtrl::CCheckException& error) {
        // The error must also carry the name given by Parse. No exception gives false, and an
        // exception of another type passes through and fails the test.
        return error.Is(Vtrl::ERR_BAD_MODULE_FILE) && error.GetParam(0) == CUnicodeString(u"module.so");
    }
    return false;
}

TEST(VerInfo, FrameworkModuleNamesItsOwnFile)
{
    // The address of a library function leads to the library's own module and not to the test
    // program.
    const CUnicodeString path = Vtrl::FileSystem::GetModuleFileNameW(
        Vtrl::ModuleOfAddress(reinterpret_cast<const void*>(&Vtrl::FileSystem::Merge)));
    const CVerInfo info(path);
    EXPECT_TRUE(info.HasVersionInfo());
    EXPECT_EQ(info.GetString(u"OriginalFilename"), CUnicodeString(u"libventrel.so"));
    EXPECT_TRUE(info.GetString(u"OriginalFilename").EqualsNoCase(Vtrl::FileSystem::GetNameExt(path)));
}

TEST(VerInfo, TestProgramEntriesInOrder)
{
    const CVerInfo info(Vtrl::FileSystem::GetModuleFileNameW(nullptr));
    ASSERT_EQ(info.GetEntries().size(), 2u);
    EXPECT_EQ(info.GetString(u"OriginalFilename"), CUnicodeString(u"ventrel_tests"));
    EXPECT_EQ(info.GetString(u"ProductName"), CUnicodeString(u"lumivex framework tests \u00E4"));
    // Keys are case-sensitive, and a key that is not there gives an empty string and no error.
    EXPECT_EQ(info.GetString(u"originalfilename"), CUnicodeString());
    EXPECT_EQ(info.GetString(u"FileVersion"), CUnicodeString());
}

TEST(VerInfo, SoundFilesTable)
{
    struct Case {
        const char* what;
        std::function<void(CElfImage&)> change;
        bool hasSection;
        std::u16string originalFilename;
    };
    // A file without a version section is sound and just has no information, while an empty
    // section counts as present. In the renamed case, offset 18 is the letter after the dot of the
    // section name.
    const Case cases[] = {
        {"as built", [](CElfImage&) {}, true, u"liblumivex.so"},
        {"no section table", [](CElfImage& e) { e.Put(0x28, 0, 8); }, false, u""},
        {"no section names", [](CElfImage& e) { e.Put(0x3E, 0, 2); }, false, u""},
        {"extended count",
         [](CElfImage& e) {
             // With a count of 0 in the header, the real count is in the size field of section 0.
             e.Put(0x3C, 0, 2);
             e.Put(e.SectionField(0, 32), 4, 8);
         },
         true, u"liblumivex.so"},
        {"extended names index",
         [](CElfImage& e) {
             // The value 0xFFFF sends the reader to the link field of section 0 for the index of
             // the names.
             e.Put(0x3E, 0xFFFF, 2);
             e.Put(e.SectionField(0, 40), 1, 4);
         },
         true, u"liblumivex.so"},
        {"section left out of the count", [](CElfImage& e) { e.Put(0x3C, 3, 2); }, false, u""},
        {"other section name", [](CElfImage& e) { e.bytes[e.namesOffset + 18] = 'X'; }, false, u""},
        {"empty version section", [](CElfImage& e) { e.Put(e.SectionField(3, 32), 0, 8); }, true, u""},
    };
    for (const Case& c : cases) {
        CElfImage image = BuildElf(GoodContent);
        c.change(image);
        const CVerInfo info = Parse(image.bytes);
        EXPECT_EQ(info.HasVersionInfo(), c.hasSection) << c.what;
        EXPECT_EQ(info.GetString(u"OriginalFilename"), CUnicodeString(c.originalFilename)) << c.what;
    }
    EXPECT_EQ(Parse(BuildElf(GoodContent).bytes).GetString(u"ProductName"), CUnicodeString(u"lumivex"));
}

TEST(VerInfo, DamagedFilesTable)
{
    struct Case {
        const char* what;
        std::function<void(CElfImage&)> change;
    };
    // With GoodContent the table starts at 152 and the file ends at 408. A count of 5 would need
    // 152 + 5 * 64 = 472 bytes. A table at AllOnes - 10 would wrap and seem to end at 245, inside
    // the file. A version size of 53 cuts off just the NUL of the last entry.
    const Case cases[] = {
        {"bad magic", [](CElfImage& e) { e.bytes[1] = 'X'; }},
        {"ELF32", [](CElfImage& e) { e.bytes[4] = 1; }},
        {"big-endian", [](CElfImage& e) { e.bytes[5] = 2; }},
        {"bad version", [](CElfImage& e) { e.bytes[6] = 0; }},
        {"table past the end", [](CElfImage& e) { e.Put(0x28, e.bytes.size(), 8); }},
        {"table offset wraps", [](CElfImage& e) { e.Put(0x28, AllOnes - 10, 8); }},
        {"entry size too small", [](CElfImage& e) { e.Put(0x3A, 40, 2); }},
        {"entry size too large", [](CElfImage& e) { e.Put(0x3A, 0xFFFF, 2); }},
        {"count past the end", [](CElfImage& e) { e.Put(0x3C, 5, 2); }},
        {"count huge", [](CElfImage& e) { e.Put(0x3C, 0xFFFE, 2); }},
        {"extended count huge",
         [](CElfImage& e) {
             e.Put(0x3C, 0, 2);
             e.Put(e.SectionField(0, 32), AllOnes, 8);
         }},
        {"extended count zero", [](CElfImage& e) { e.Put(0x3C, 0, 2); }},
        {"names index out of range", [](CElfImage& e) { e.Put(0x3E, 4, 2); }},
        {"extended names index out of range",
         [](CElfImage& e) {
             e.Put(0x3E, 0xFFFF, 2);
             e.Put(e.SectionField(0, 40), 77, 4);
         }},
        {"names not a string table", [](CElfImage& e) { e.Put(e.SectionField(1, 4), 1, 4); }},
        {"names past the end", [](CElfImage& e) { e.Put(e.SectionField(1, 24), e.bytes.size() - 4, 8); }},
        {"names size wraps", [](CElfImage& e) { e.Put(e.SectionField(1, 32), AllOnes, 8); }},
        {"name offset past the names", [](CElfImage& e) { e.Put(e.SectionField(3, 0), 500, 4); }},
        {"version past the end", [](CElfImage& e) { e.Put(e.SectionField(3, 24), e.bytes.size(), 8); }},
        {"version size wraps", [](CElfImage& e) { e.Put(e.SectionField(3, 32), AllOnes, 8); }},
        {"version too large", [](CElfImage& e) { e.Put(e.SectionField(3, 32), Vtrl::MaxVersionInfoSize + 1, 8); }},
        {"version without bytes", [](CElfImage& e) { e.Put(e.SectionField(3, 4), 8, 4); }},
        {"entry without end", [](CElfImage& e) { e.Put(e.SectionField(3, 32), 53, 8); }},
        {"entry without '='", [](CElfImage& e) { e.bytes[e.versionOffset + 16] = '-'; }},
        {"empty key", [](CElfImage& e) { e.bytes[e.versionOffset + 34] = '='; }},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh image, so its one change is the sole reason for the error.
        CElfImage image = BuildElf(GoodContent);
        c.change(image);
        EXPECT_TRUE(IsBadModule([&] { Parse(image.bytes); })) << c.what;
    }
    EXPECT_TRUE(IsBadModule([] { Parse("not a module"); }));
    EXPECT_TRUE(IsBadModule([] { Parse(""); }));
}

TEST(VerInfo, EveryTruncationIsDamage)
{
    const std::string bytes = BuildElf(GoodContent).bytes;
    // The section table ends the file, so even a file one byte short no longer holds all four
    // headers.
    for (size_t length = 0; length < bytes.size(); ++length) {
        EXPECT_TRUE(IsBadModule([&] { Parse(bytes.substr(0, length)); })) << length;
    }
}

TEST(VerInfo, RandomDamageNeverEscapesTheCheckError)
{
    const std::string good = BuildElf(GoodContent).bytes;
    // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
    std::mt19937 random(20240611);
    for (int round = 0; round < 5000; ++round) {
        std::string bytes = good;
        // One to four bytes are overwritten. A new byte may equal the old one or hit padding, so a
        // successful parse is allowed too.
        const int flips = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < flips; ++i) {
            bytes[random() % bytes.size()] = static_cast<char>(random());
        }
        try {
            const CVerInfo info = Parse(bytes);
            for (const auto& [key, value] : info.GetEntries()) {
                // What still parses must keep the rule for entries: a key is not empty and ends at
                // the first '='.
                EXPECT_FALSE(key.IsEmpty());
                EXPECT_EQ(key.Find(u'='), -1);
                (void)value;
            }
        } catch (const Vtrl::CCheckException& error) {
            EXPECT_TRUE(error.Is(Vtrl::ERR_BAD_MODULE_FILE));
        }
    }
}

TEST(VerInfo, FromFileAndFileErrors)
{
    VtrlTest::CScratchDir dir;
    const std::string path = dir / "liblumivex.so";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is read.
    std::ofstream(path, std::ios::binary) << BuildElf(GoodContent).bytes;
    const CVerInfo info(CUnicodeString::FromUtf8(path));
    EXPECT_EQ(info.GetString(u"OriginalFilename"), CUnicodeString(u"liblumivex.so"));

    const std::string damaged = dir / "damaged.so";
    // 100 bytes end before the section table at 152, to which the header still points.
    std::ofstream(damaged, std::ios::binary) << BuildElf(GoodContent).bytes.substr(0, 100);
    try {
        CVerInfo bad(CUnicodeString::FromUtf8(damaged));
        // Reached only if the constructor did not throw, which would otherwise pass unnoticed.
        ADD_FAILURE() << "read a damaged module";
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_TRUE(error.Is(Vtrl::ERR_BAD_MODULE_FILE));
        EXPECT_EQ(error.GetParam(0), CUnicodeString::FromUtf8(damaged));
    }
    try {
        CVerInfo missing(CUnicodeString::FromUtf8(dir / "missing.so"));
        ADD_FAILURE() << "read a missing module";
    } catch (const Vtrl::CFileException& error) {
        // A file that cannot be opened is a file error with the system's code, kept apart from the
        // error for damaged contents.
        EXPECT_EQ(error.GetErrorCode(), ENOENT);
    }
}

} // namespace
