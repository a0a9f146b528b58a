// The choice of a file format for reading and writing, over fake formats registered in-process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "Image/imageerrors.h"
#include "fakeformat.h"
#include "services/extensions/fileformats.h"
#include "services/extensions/fileopener.h"
#include "services/extensions/formatchoice.h"
#include "startup/settings.h"

namespace {

using ExtensionsTest::CFakeFormat;
using ExtensionsTest::CFakePdfFormat;

// Settings come from a private file of this test program, never the user's.
class CSettingsFile : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The process id keeps parallel runs apart. An environment's SetUp runs before the first
        // test, so the variable is in place before a test touches a setting.
        m_folder = std::filesystem::temp_directory_path() / ("lumivex-formatchoice-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_folder);
        ::setenv("VENTREL_SETTINGS_FILE", (m_folder / "settings.ini").c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

private:
    std::filesystem::path m_folder;
};
// Registering during static initialization puts the environment in place before the tests run,
// with no main of its own. GoogleTest takes ownership of the object, so it must not be deleted
// here.
const auto* const g_settingsFile = ::testing::AddGlobalTestEnvironment(new CSettingsFile);

// A collection of named fakes, highest priority first.
class CCollection {
public:
    CFakeFormat& Add(CFakeFormat::CDescription description, bool pdf = false)
    {
        // Copied first, because the description is moved away in the next statement.
        const std::u16string name = description.Name;
        Vtrl::CPtr<CFakeFormat> format(pdf ? new CFakePdfFormat(std::move(description))
                                           : new CFakeFormat(std::move(description)));
        m_formats->Add(format);
        // Kept under the fake's own type, since the collection hands out just the interface and
        // the tests need the counters. Names must differ within a collection: a repeated one would
        // replace the earlier entry here while both formats stay in the collection.
        m_byName[name] = format;
        return *format;
    }
    const Image::IFileFormats* Formats() const { return m_formats.Get(); }
    // Uses at(), so a misspelt name throws instead of quietly adding a null entry.
    CFakeFormat& operator[](const std::u16string& name) { return *m_byName.at(name); }
    std::u16string NameOf(const Vtrl::CPtr<Image::IImageFileFormat>& format) const
    {
        return format.IsNull() ? u"(none)" : format->GetName().Std();
    }
    // Forgets the calls made while the collection was filled.
    void ResetCalls()
    {
        for (auto& [name, format] : m_byName) {
            // FileCalls is not cleared, so opening a file before this call would still show in
            // that record.
            format->Calls = {};
        }
    }
    // GetName and GetPriority have no counters, so a total of 0 says nothing about them.
    int TotalCalls() const
    {
        int total = 0;
        for (const auto& [name, format] : m_byName) {
            total += format->Calls.Total();
        }
        return total;
    }

private:
    Vtrl::CPtr<Image::CFileFormats> m_formats{new Image::CFileFormats()};
    std::map<std::u16string, Vtrl::CPtr<CFakeFormat>> m_byName;
};

// Formats of the reading table. "both" content is recognised by HIGH and LOW.
void AddReadingFormats(CCollection& c)
{
    // By descending priority the collection becomes NOREAD 60, HIGH 50, JPEG 30, TIFF 20, PNG 10,
    // LOW 0, whatever the order of these calls. The content pass follows that order.
    c.Add({.Id = 10,
           .Priority = 20,
           .Extensions = {u"tif", u".tiff"},
           .ContentTag = u"tiffdata",
           .Reads = true,
           .Name = u"TIFF"});
    c.Add({.Id = 5,
           .Priority = 30,
           .Extensions = {u"jpg", u"JPEG"},
           .ContentTag = u"jpegdata",
           .Reads = true,
           .Name = u"JPEG"});
    c.Add({.Id = 9, .Priority = 10, .Extensions = {u"..png"}, .ContentTag = u"pngdata", .Reads = true, .Name = u"PNG"});
    c.Add({.Id = 40, .Priority = 50, .Extensions = {u"hi"}, .ContentTag = u"both", .Reads = true, .Name = u"HIGH"});
    // The "." and "" entries are bait: a choice that compared them with the empty extension of
    // "/scans/both." would pick LOW instead of HIGH.
    c.Add({.Id = 41,
           .Priority = 0,
           .Extensions = {u".", u"", u"lo"},
           .ContentTag = u"both",
           .Reads = true,
           .Name = u"LOW"});
    // Has the highest priority, so it would be the first one asked if CanRead were ignored.
    c.Add({.Id = 42,
           .Priority = 60,
           .Extensions = {u"raw"},
           .ContentTag = u"rawdata",
           .Reads = false,
           .Name = u"NOREAD"});
    c.ResetCalls();
}

TEST(FormatForReading, ExtensionFirstThenContent)
{
    struct Case {
        const char16_t* file;
        const char16_t* expected;
    } cases[] = {
        {u"/scans/tiffdata.tif", u"TIFF"},
        {u"/scans/tiffdata.TIF", u"TIFF"},   // letter case
        {u"/scans/tiffdata.Tiff", u"TIFF"},  // listed with a leading dot
        {u"/scans/tiffdata..tiff", u"TIFF"}, // written with two dots
        {u"/scans/pngdata.PNG", u"PNG"},     // listed with two leading dots
        {u"/scans/tiffdata.jpg", u"TIFF"},   // right content, wrong extension: JPEG refuses, pass 2
        {u"/scans/tiffdata", u"TIFF"},       // no extension: content alone
        {u"/scans/tiffdata.", u"TIFF"},      // ends in a dot: empty extension
        {u"/scans/jpegdata.tif", u"JPEG"},   // TIFF refuses the content, JPEG found by content
        {u"/scans/both.lo", u"LOW"},         // extension match wins over a higher priority
        {u"/scans/both.hi", u"HIGH"},
        {u"/scans/both.png", u"HIGH"}, // PNG refuses; highest priority by content
        {u"/scans/both.", u"HIGH"},    // the empty extension matches no listed "." or ""
        {u"/scans/both", u"HIGH"},
        {u"/scans/rawdata.raw", u"(none)"}, // a format that does not read is never asked
        {u"/scans/unknown.tif", u"(none)"},
        {u"/scans.tif/tiffdata", u"TIFF"}, // a dot in the folder is no extension
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(Vtrl::CUnicodeString(test.file).ToUtf8());
        // A new collection for each row starts the counters at zero, so the check on NOREAD speaks
        // for that row alone.
        CCollection c;
        AddReadingFormats(c);
        EXPECT_EQ(c.NameOf(Image::FindFormatForReading(c.Formats(), test.file)), test.expected);
        // The tag "rawdata" would match in the row for rawdata.raw, so the result "(none)" there
        // comes from CanRead and not from the content.
        EXPECT_EQ(c[u"NOREAD"].Calls.IsFileOfFormat, 0);
    }
}

TEST(FormatForReading, AFormatWhoseContentTestFailsIsLeftAtOnce)
{
    CCollection c;
    // The three spellings are the same extension once case and leading dots are ignored, and all
    // of them match "other.dup". Trying each one in pass 1 would give 3 content tests there and 4
    // in total instead of 2.
    CFakeFormat& dup = c.Add(
        {.Id = 7, .Extensions = {u"dup", u"DUP", u".dup"}, .ContentTag = u"dupdata", .Reads = true, .Name = u"DUP"});
    EXPECT_TRUE(Image::FindFormatForReading(c.Formats(), u"/x/other.dup").IsNull());
    // Once in pass 1 (the other two extensions untried), once in pass 2.
    EXPECT_EQ(dup.Calls.IsFileOfFormat, 2);
    // The list is fetched once and the content pass does not need it. ResetCalls is not used here,
    // so the count also shows that adding the format did not ask for its extensions.
    EXPECT_EQ(dup.Calls.GetExtensions, 1);
}

TEST(FormatForReading, EmptyCollectionAndNullCollection)
{
    CCollection c;
    EXPECT_TRUE(Image::FindFormatForReading(c.Formats(), u"/x/page.tif").IsNull());
    // An empty collection is an ordinary "not found", while a null one is a caller's mistake and
    // raises an internal error.
    EXPECT_THROW(Image::FindFormatForReading(nullptr, u"/x/page.tif"), Vtrl::CInternalError);
}

// Passes only if the call raises a check exception with this error and the file name as parameter
// 0. An exception of another type is not caught here and fails the test through GoogleTest.
void ExpectUnrecognized(const std::function<void()>& call, const char16_t* fileName)
{
    try {
        call();
        ADD_FAILURE() << "no error";
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_TRUE(error.Is(Image::ERR_IMAGE_UNRECOGNIZED_IMAGE_FILE_FORMAT));
        EXPECT_EQ(error.GetParam(0), fileName);
    }
}

TEST(OpenImageFile, EmptyCollectionRaisesUnrecognizedWithTheFileName)
{
    CCollection c;
    ExpectUnrecognized([&] { Image::OpenImageFileWithFormats(c.Formats(), u"/x/page.tif", 0); }, u"/x/page.tif");
    AddReadingFormats(c);
    // The extension leads to TIFF, but "nothing" holds no content tag, so both passes end without
    // a format and the error is the same as for an empty collection.
    ExpectUnrecognized([&] { Image::OpenImageFileWithFormats(c.Formats(), u"/x/nothing.tif", 0); }, u"/x/nothing.tif");
}

TEST(OpenImageFile, OnlyThePdfFormatGetsTheParameterAndOnlyWithTheSettingItLowersLargePages)
{
    for (const bool decrease : {false, true}) {
        SCOPED_TRACE(decrease);
        // The setting is shared by the whole process, so each round sets it explicitly, and the
        // last line of the test puts it back to false for the tests that follow.
        Image::Settings::DecreaseResolutionOnLargePdf.Set(decrease);
        CCollection c;
        AddReadingFormats(c);
        CFakeFormat& pdf = c.Add(
            {.Id = 8, .Priority = 25, .Extensions = {u"pdf"}, .ContentTag = u"pdfdata", .Reads = true, .Name = u"PDF"},
            true);

        Vtrl::CPtr<Image::IImageFile> file = Image::OpenImageFileWithFormats(c.Formats(), u"/x/pdfdata.pdf", 300);
        ASSERT_FALSE(file.IsNull());
        EXPECT_EQ(file->GetFileName(), u"/x/pdfdata.pdf");
        EXPECT_EQ(pdf.Calls.OpenPdfFile, 1);
        // The PDF way of opening replaces the general one; the file is not opened twice.
        EXPECT_EQ(pdf.Calls.OpenFile, 0);
        EXPECT_EQ(pdf.FileCalls.PdfParameter, 300);
        // With the setting on, the opened file is asked exactly once to lower its large pages;
        // with it off, not at all.
        EXPECT_EQ(pdf.FileCalls.DecreaseResolution, decrease ? 1 : 0);

        Vtrl::CPtr<Image::IImageFile> tiff = Image::OpenImageFileWithFormats(c.Formats(), u"/x/tiffdata.tif", 300);
        EXPECT_EQ(c[u"TIFF"].Calls.OpenFile, 1);
        // The same 300 was passed in, but -1 shows that it was dropped for a format without the
        // PDF interface.
        EXPECT_EQ(c[u"TIFF"].FileCalls.PdfParameter, -1);
        EXPECT_EQ(c[u"TIFF"].FileCalls.DecreaseResolution, 0);
    }
    Image::Settings::DecreaseResolutionOnLargePdf.Set(false);
}

// Formats of the writing table.
void AddWritingFormats(CCollection& c)
{
    // The content tags are empty because writing goes by name or id: the file need not exist yet.
    // By descending priority the order is REFUSED3 and REFUSED14 at 30, TIFF 20, BMP 10, PDF 5,
    // PNG 0, so the refused ids would win if they were not skipped.
    c.Add(
        {.Id = 10, .Priority = 20, .Extensions = {u"tif", u"tiff"}, .ContentTag = {}, .Reads = true, .Name = u"TIFF"});
    c.Add({.Id = 1, .Priority = 10, .Extensions = {u"bmp", u"dib"}, .ContentTag = {}, .Reads = true, .Name = u"BMP"});
    c.Add({.Id = 3, .Priority = 30, .Extensions = {u"gif"}, .ContentTag = {}, .Reads = true, .Name = u"REFUSED3"});
    c.Add({.Id = 14, .Priority = 30, .Extensions = {u"tif"}, .ContentTag = {}, .Reads = true, .Name = u"REFUSED14"});
    c.Add({.Id = 20, .Priority = 5, .Extensions = {u"pdf"}, .ContentTag = {}, .Reads = true, .Name = u"PDF"}, true);
    c.Add({.Id = 21, .Priority = 0, .Extensions = {u"png"}, .ContentTag = {}, .Reads = false, .Name = u"PNG"});
    c.ResetCalls();
}

// The paths under /out need not exist: the fakes take just the name from the opener and create no
// file.
Vtrl::CPtr<Image::IBaseFileOpener> Opener(const char16_t* name)
{
    return Vtrl::CPtr<Image::IBaseFileOpener>(new Image::CBaseFileOpener(name));
}

TEST(FormatForWriting, ByNameSkippingRefusedIds)
{
    struct Case {
        const char16_t* file;
        const char16_t* expected;
    } cases[] = {
        {u"/out/page.tif", u"TIFF"}, // REFUSED14 lists tif with a higher priority but is skipped
        {u"/out/page.TIFF", u"TIFF"},  {u"/out/page.dib", u"BMP"},
        {u"/out/page.gif", u"(none)"}, // only a refused id writes it
        {u"/out/page.png", u"PNG"},    // writing does not ask CanRead
        {u"/out/page.pdf", u"PDF"},    // chosen; refused later by the writer creation
        {u"/out/page", u"(none)"},     {u"/out/page.", u"(none)"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(Vtrl::CUnicodeString(test.file).ToUtf8());
        CCollection c;
        AddWritingFormats(c);
        EXPECT_EQ(c.NameOf(Image::FindFormatForWriting(c.Formats(), Opener(test.file))), test.expected);
        // The refused formats are passed over by id, before they are asked about the name.
        EXPECT_EQ(c[u"REFUSED3"].Calls.CanWriteFile, 0);
        EXPECT_EQ(c[u"REFUSED14"].Calls.CanWriteFile, 0);
        EXPECT_EQ(c[u"PNG"].Calls.CanRead, 0);
    }
}

TEST(CreateImageFileWriter, RefusedIdsAreRefusedBeforeAnyFormatIsAsked)
{
    // Ids 3 and 14 are in the collection, while 8, 12 and 13 are not. The error looks the same for
    // both groups, and the same as for an unknown id.
    for (const int32_t id : {3, 8, 12, 13, 14}) {
        SCOPED_TRACE(id);
        CCollection c;
        AddWritingFormats(c);
        ExpectUnrecognized([&] { Image::CreateImageFileWriterWithFormats(c.Formats(), Opener(u"/out/a.tif"), id); },
                           u"/out/a.tif");
        // Even a lookup that called GetId on a format would raise the total, so 0 places the
        // refusal ahead of the search.
        EXPECT_EQ(c.TotalCalls(), 0);
    }
}

TEST(CreateImageFileWriter, PdfIsRefusedAfterTheChoice)
{
    CCollection c;
    AddWritingFormats(c);
    ExpectUnrecognized([&] { Image::CreateImageFileWriterWithFormats(c.Formats(), Opener(u"/out/a.pdf"), 0); },
                       u"/out/a.pdf");
    // The single question shows that the name did lead to the PDF format, which was then turned
    // down before a writer was made.
    EXPECT_EQ(c[u"PDF"].Calls.CanWriteFile, 1);
    EXPECT_EQ(c[u"PDF"].Calls.CreateWriter, 0);
    // By id as well.
    ExpectUnrecognized([&] { Image::CreateImageFileWriterWithFormats(c.Formats(), Opener(u"/out/a.pdf"), 20); },
                       u"/out/a.pdf");
    EXPECT_EQ(c[u"PDF"].Calls.CreateWriter, 0);
}

TEST(CreateImageFileWriter, AFormatChosenByIdIsNotAskedCanWriteFile)
{
    CCollection c;
    AddWritingFormats(c);
    // A name TIFF would refuse: the id decides.
    Vtrl::CPtr<Image::IImageFileWriter> writer =
        Image::CreateImageFileWriterWithFormats(c.Formats(), Opener(u"/out/page.bmp"), 10);
    ASSERT_FALSE(writer.IsNull());
    EXPECT_EQ(writer->GetFileName(), u"/out/page.bmp");
    EXPECT_EQ(writer->GetFileFormat()->GetId(), 10);
    // By name "page.bmp" would go to BMP. Id 10 settles the choice, so neither format is asked
    // about the name.
    EXPECT_EQ(c[u"TIFF"].Calls.CanWriteFile, 0);
    EXPECT_EQ(c[u"TIFF"].Calls.CreateWriter, 1);
    EXPECT_EQ(c[u"BMP"].Calls.CanWriteFile, 0);
}

TEST(CreateImageFileWriter, IdZeroChoosesByNameAndUnknownIdsAreRefused)
{
    CCollection c;
    AddWritingFormats(c);
    Vtrl::CPtr<Image::IImageFileWriter> writer =
        Image::CreateImageFileWriterWithFormats(c.Formats(), Opener(u"/out/page.Tif"), 0);
    EXPECT_EQ(writer->GetFileFormat()->GetId(), 10);
    EXPECT_EQ(c[u"TIFF"].Calls.CreateWriter, 1);
    // "/out/a.tif" would succeed by name, so the error shows that an unknown id does not fall back
    // to the name.
    ExpectUnrecognized([&] { Image::CreateImageFileWriterWithFormats(c.Formats(), Opener(u"/out/a.tif"), 99); },
                       u"/out/a.tif");
    ExpectUnrecognized([&] { Image::CreateImageFileWriterWithFormats(c.Formats(), Opener(u"/out/a.xyz"), 0); },
                       u"/out/a.xyz");
    // Just 0 asks for a choice by name; a negative id counts as unknown.
    ExpectUnrecognized([&] { Image::CreateImageFileWriterWithFormats(c.Formats(), Opener(u"/out/a.tif"), -3); },
                       u"/out/a.tif");
    // A missing opener or collection is a caller's mistake and raises an internal error, not the
    // "unrecognised" one.
    EXPECT_THROW(Image::CreateImageFileWriterWithFormats(c.Formats(), nullptr, 0), Vtrl::CInternalError);
    EXPECT_THROW(Image::CreateImageFileWriterWithFormats(nullptr, Opener(u"/out/a.tif"), 0), Vtrl::CInternalError);
}

} // namespace
