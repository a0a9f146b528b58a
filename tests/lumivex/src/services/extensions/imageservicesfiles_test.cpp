// The image services' file operations: the process-wide collection, opening, writing and file openers.
#include <gtest/gtest.h>

#include <functional>

#include "Image/extensionsmanager.h"
#include "Image/imageerrors.h"
#include "Image/imageservices.h"
#include "fakeformat.h"
#include "services.h"

namespace {

using ExtensionsTest::CFakeFormat;

using TestSupport::Services;

// A fake format in the process-wide collection, added once per process (ids are unique there).
CFakeFormat& ServicesFormat()
{
    // The static initializer runs once, on the first call, because adding id 2001 a second time
    // would be refused. The raw pointer stays usable after `made` is gone because the collection
    // still holds the format.
    static CFakeFormat* const format = [] {
        Vtrl::CPtr<CFakeFormat> made(new CFakeFormat(
            {.Id = 2001, .Priority = 3, .Extensions = {u"svt"}, .ContentTag = u"svtdata", .Name = u"SVT"}));
        Vtrl::CreateObject<Image::IExtensionsManager>(u"Image.ExtensionsManager")->GetFileFormats()->Add(made);
        return made.Get();
    }();
    return *format;
}

// An exception of another type passes through uncaught and fails the test.
void ExpectFileUnrecognized(const std::function<void()>& call, const char16_t* fileName)
{
    try {
        call();
        ADD_FAILURE() << "no error";
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_TRUE(error.Is(Image::ERR_IMAGE_UNRECOGNIZED_IMAGE_FILE_FORMAT));
        EXPECT_EQ(error.GetParam(0), fileName);
    }
}

TEST(ImageServicesFiles, TheCollectionIsTheExtensionsManagers)
{
    Vtrl::CPtr<Image::IExtensionsManager> manager =
        Vtrl::CreateObject<Image::IExtensionsManager>(u"Image.ExtensionsManager");
    // Formats that modules or tests add through the manager reach the services only because both
    // hand out the same collection.
    EXPECT_EQ(Services()->GetFileFormats(), manager->GetFileFormats());
}

// Whatever formats the process holds (the collection is process-wide: other tests add theirs), none
// knows this extension or content tag: opening and writing are refused as unrecognised.
TEST(ImageServicesFiles, AFileNoFormatKnowsIsRefused)
{
    const char16_t* const path = u"/x/page.lumivex-no-format";
    ExpectFileUnrecognized([&] { Services()->OpenImageFile(path, 0); }, path);
    ExpectFileUnrecognized([&] { Services()->CreateImageFileWriter(Services()->CreateFileOpener(path), 0); }, path);
}

TEST(ImageServicesFiles, OpensAndWritesThroughTheRegisteredFormats)
{
    CFakeFormat& format = ServicesFormat();
    const Vtrl::CPtr<Image::IImageServices> services = Services();

    // The fake lists "svt" and not "bin", so it is found by content. It has no PDF interface, so
    // the 7 is dropped and PdfParameter keeps its -1.
    Vtrl::CPtr<Image::IImageFile> file = services->OpenImageFile(u"/x/svtdata.bin", 7);
    ASSERT_FALSE(file.IsNull());
    EXPECT_EQ(file->GetFileName(), u"/x/svtdata.bin");
    EXPECT_EQ(file->GetFileFormat()->GetId(), 2001);
    EXPECT_EQ(format.FileCalls.PdfParameter, -1);
    // Here the extension matches but the name lacks "svtdata", so the file is refused.
    ExpectFileUnrecognized([&] { services->OpenImageFile(u"/x/other.svt", 0); }, u"/x/other.svt");

    Vtrl::CPtr<Image::IBaseFileOpener> opener = services->CreateFileOpener(u"/out/page.SVT");
    EXPECT_EQ(opener->GetFileName(), u"/out/page.SVT");
    Vtrl::CPtr<Image::IImageFileWriter> byName = services->CreateImageFileWriter(opener, 0);
    EXPECT_EQ(byName->GetFileFormat()->GetId(), 2001);
    // The format lives as long as the process and the choice by name has already raised this
    // counter, so the check compares with a saved value and not with 0.
    const int asked = format.Calls.CanWriteFile;
    Vtrl::CPtr<Image::IImageFileWriter> byId =
        services->CreateImageFileWriter(services->CreateFileOpener(u"/out/page.any"), 2001);
    EXPECT_EQ(byId->GetFileName(), u"/out/page.any");
    EXPECT_EQ(format.Calls.CanWriteFile, asked);
    // The same opener was accepted by name above; id 8 is refused all the same.
    ExpectFileUnrecognized([&] { services->CreateImageFileWriter(opener, 8); }, u"/out/page.SVT");
}

TEST(ImageServicesFiles, RequiredArguments)
{
    // An empty name is refused when the opener is made, before a format is involved.
    EXPECT_THROW(Services()->CreateFileOpener(u""), Vtrl::CInternalError);
    EXPECT_THROW(Services()->CreateImageFileWriter(nullptr, 0), Vtrl::CInternalError);
}

} // namespace
