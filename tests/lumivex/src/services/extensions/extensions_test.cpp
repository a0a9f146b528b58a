// The module list: its default content, its names and its operations.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "services/extensions/extensions.h"

namespace {

// The default order is part of the contract: seven codecs at indexes 0 to 6, then fourteen formats
// at 7 to 20.
TEST(ExtensionList, DefaultHoldsTwentyOneModulesCodecsFirst)
{
    Vtrl::CPtr<Image::CExtensions> list(new Image::CExtensions());
    ASSERT_EQ(list->GetCount(), 21);
    // regex_match has to match the whole name, so an upper-case letter or a folder in front fails.
    const std::regex pattern("lumivex-(codec|format)-[a-z0-9]+\\.so");
    std::set<std::string> names;
    for (int32_t i = 0; i < list->GetCount(); ++i) {
        const std::string name = list->GetAt(i)->GetName().ToUtf8();
        EXPECT_TRUE(std::regex_match(name, pattern)) << name;
        // The comparison works both ways: index 6 must be a codec, and index 7 must not be one.
        EXPECT_EQ(name.starts_with("lumivex-codec-"), i < 7) << name;
        names.insert(name);
    }
    // The set drops repeated names, so a size of 21 shows that no module is listed twice.
    EXPECT_EQ(names.size(), 21u);
    EXPECT_EQ(list->GetAt(0)->GetName(), u"lumivex-codec-lossless.so");
    EXPECT_EQ(list->GetAt(7)->GetName(), u"lumivex-format-bmp.so");
    EXPECT_EQ(list->GetAt(16)->GetName(), u"lumivex-format-tiff.so");
    EXPECT_EQ(list->GetAt(20)->GetName(), u"lumivex-format-nv21.so");
    const std::span<const char16_t* const> defaults = Image::DefaultExtensionModuleNames();
    ASSERT_EQ(defaults.size(), 21u);
    for (int32_t i = 0; i < list->GetCount(); ++i) {
        EXPECT_EQ(list->GetAt(i)->GetName(), defaults[static_cast<size_t>(i)]);
    }
}

TEST(ExtensionList, NamesMatchWithoutRegardToCase)
{
    Vtrl::CPtr<Image::CExtensions> list(new Image::CExtensions());
    Vtrl::CPtr<Image::IExtension> tiff = list->Find(u"LUMIVEX-Format-TIFF.so");
    ASSERT_FALSE(tiff.IsNull());
    EXPECT_EQ(tiff->GetName(), u"lumivex-format-tiff.so");
    // A name that is not in the list gives a null pointer, and one missing letter is enough for
    // that.
    EXPECT_TRUE(list->Find(u"lumivex-format-tif.so").IsNull());
    EXPECT_EQ(list->IndexOf(u"lumivex-codec-JPEG.so"), 3);

    // A duplicate is judged without regard to case too, so this spelling collides with the default
    // entry.
    EXPECT_THROW(list->Add(u"Lumivex-Format-Png.SO"), Vtrl::CInternalError);
    list->Remove(u"LUMIVEX-FORMAT-PNG.SO");
    EXPECT_EQ(list->GetCount(), 20);
    EXPECT_THROW(list->Remove(u"lumivex-format-png.so"), Vtrl::CInternalError);
    list->Add(u"lumivex-format-png.so");
    // An added entry goes to the end, not back to its old place: 20 entries remain after the
    // removal, so the new one gets index 20.
    EXPECT_EQ(list->GetAt(20)->GetName(), u"lumivex-format-png.so");
}

TEST(ExtensionList, IndexesAreChecked)
{
    Vtrl::CPtr<Image::CExtensions> list(new Image::CExtensions());
    EXPECT_THROW(list->GetAt(-1), Vtrl::CInternalError);
    EXPECT_THROW(list->GetAt(21), Vtrl::CInternalError);
    EXPECT_THROW(list->RemoveAt(21), Vtrl::CInternalError);
    list->RemoveAt(0);
    // Removing an entry moves the later ones down by one.
    EXPECT_EQ(list->GetAt(0)->GetName(), u"lumivex-codec-ccitt.so");
    while (list->GetCount() > 0) {
        list->RemoveAt(list->GetCount() - 1);
    }
    EXPECT_THROW(list->RemoveAt(0), Vtrl::CInternalError);
    EXPECT_TRUE(list->Find(u"lumivex-codec-ccitt.so").IsNull());
}

// Native code is loaded by name: only bare file names in the library's folder.
TEST(ExtensionList, RefusesNamesThatAreNoBareFileNames)
{
    // The entry with an embedded null gives its length, 34: 22 characters of a good name, the
    // null, and 11 more. Without the length the string would end at the null and be a valid bare
    // name.
    const std::u16string refused[] = {
        u"",
        u".",
        u"..",
        u"/usr/lib/libevil.so",
        u"../lumivex-format-tiff.so",
        u"plugins/lumivex-format-tiff.so",
        u"..\\lumivex-format-tiff.so",
        std::u16string(u"lumivex-format-tiff.so\0/../evil.so", 34),
        u"tab\tname.so",
    };
    for (const std::u16string& name : refused) {
        SCOPED_TRACE(Vtrl::CUnicodeString(name).ToUtf8());
        Vtrl::CPtr<Image::CExtensions> list(new Image::CExtensions());
        EXPECT_FALSE(Image::IsBareModuleFileName(name));
        EXPECT_THROW(list->Add(name), Vtrl::CInternalError);
        // A refused name leaves the list as it was.
        EXPECT_EQ(list->GetCount(), 21);
        EXPECT_THROW(Image::CExtension{name}, Vtrl::CInternalError);
    }
    // Dots are fine inside a longer name; the refused cases are names that consist of one or two
    // dots.
    for (const char16_t* name : {u"lumivex-format-tiff.so", u"..so", u"a..b.so", u".hidden.so"}) {
        EXPECT_TRUE(Image::IsBareModuleFileName(name)) << Vtrl::CUnicodeString(name).ToUtf8();
    }
}

} // namespace
