// The format modules as the library meets them: loaded from the build's output folder by the real
// extensions manager, chosen by the image services, and the page of the example host carried from PNG
// to TIFF and back.
#include <gtest/gtest.h>

#include "Image/fileformats.h"
#include "Image/imagefile.h"
#include "Image/imagefileformat.h"
#include "Image/tiffformat.h"
#include "formattesting.h"

namespace {

using FormatTest::CDense;
using FormatTest::LoadedFormats;
using FormatTest::Services;

// Runs the loaded TIFF and PNG modules through the image services and checks how a file is matched
// to its format. Each test starts with LoadedFormats(), before anything is written or opened,
// because the services can only choose among registered formats. Pages then go out through
// WriteWithServices, come back through OpenImageFile, and are compared as dense copies of their
// pixels, so a loss in either direction shows.
constexpr int32_t PngId = 7;

// The macro is joined to the literal at compile time, so it has to be a string literal itself; the
// page is then found whatever the working directory is.
Vtrl::CUnicodeString ExamplePage()
{
    return Vtrl::CUnicodeString::FromUtf8(LUMIVEX_SOURCE_DIR "/examples/pages/nettle-compatibility.png");
}

// No format is named here, so the choice is left to the services and the opener's file name. The
// writer is released on return, before a caller opens the file.
void WriteWithServices(const Vtrl::CPtr<Image::IImage>& page, const Vtrl::CUnicodeString& name)
{
    Vtrl::CPtr<Image::IImageFileWriter> writer =
        Services()->CreateImageFileWriter(Services()->CreateFileOpener(name), 0);
    writer->WritePage(page, nullptr);
    EXPECT_EQ(writer->GetWrittenPageCount(), 1);
}

TEST(FormatModules, LoadAndRegisterTiffAndPng)
{
    Image::IFileFormats* formats = LoadedFormats();
    const Vtrl::CPtr<Image::IImageFileFormat> tiff = formats->FindById(Image::FileFormatIdTiff);
    ASSERT_FALSE(tiff.IsNull());
    // The cast goes from the test into a loaded module, so it also checks that both sides agree on
    // the interface's run-time type.
    EXPECT_NE(dynamic_cast<Image::ITiffImageFileFormat*>(tiff.Get()), nullptr);
    EXPECT_EQ(tiff->GetName(), u"TIFF");
    EXPECT_TRUE(tiff->SupportsMultiplePages());
    const Vtrl::CPtr<Image::IImageFileFormat> png = formats->FindById(PngId);
    ASSERT_FALSE(png.IsNull());
    EXPECT_EQ(png->GetName(), u"PNG");
    EXPECT_FALSE(png->SupportsMultiplePages());
}

TEST(FormatModules, TheExamplePageGoesFromPngToTiffAndBackUnchanged)
{
    LoadedFormats();
    FormatTest::CScratchDir dir;
    const Vtrl::CPtr<Image::IImageFile> png = Services()->OpenImageFile(ExamplePage(), 0);
    EXPECT_EQ(png->GetFileFormat()->GetId(), PngId);
    ASSERT_EQ(png->GetPageCount(), 1);
    const Vtrl::CPtr<Image::IImage> page = png->GetPage(0);
    ASSERT_EQ(page->GetColorType(), Image::ICT_Gray);
    const Vtrl::CPtr<Image::IImageInfo> info = page->GetImageInfo();
    EXPECT_EQ(info->GetWidth(), 2550);
    EXPECT_EQ(info->GetHeight(), 3300);
    EXPECT_EQ(info->GetHorizontalResolution(), 300);
    EXPECT_EQ(info->GetVerticalResolution(), 300);
    int64_t format = 0;
    ASSERT_TRUE(info->GetMetadata()->GetEntry(u"img/sourceFileFormat")->GetInteger(format));
    EXPECT_EQ(format, PngId);
    const CDense original = FormatTest::ReadDense(page);

    const Vtrl::CUnicodeString tiffName = dir.Name("nettle-compatibility.tif");
    WriteWithServices(page, tiffName);
    const Vtrl::CPtr<Image::IImageFile> tiff = Services()->OpenImageFile(tiffName, 0);
    EXPECT_EQ(tiff->GetFileFormat()->GetId(), Image::FileFormatIdTiff);
    const Vtrl::CPtr<Image::IImage> tiffPage = tiff->GetPage(0);
    EXPECT_EQ(tiffPage->GetImageInfo()->GetHorizontalResolution(), 300);
    // Compared with the pixels read from the PNG, as is the last step, so an error cannot hide by
    // being repeated.
    EXPECT_EQ(FormatTest::ReadDense(tiffPage), original);

    const Vtrl::CUnicodeString backName = dir.Name("back.png");
    WriteWithServices(tiffPage, backName);
    // The file pointer is a temporary: the page must stay readable after the caller has let go of
    // its file.
    const Vtrl::CPtr<Image::IImage> back = Services()->OpenImageFile(backName, 0)->GetPage(0);
    EXPECT_EQ(back->GetImageInfo()->GetVerticalResolution(), 300);
    EXPECT_EQ(FormatTest::ReadDense(back), original);
}

TEST(FormatModules, ContentWinsOverAWrongExtension)
{
    LoadedFormats();
    FormatTest::CScratchDir dir;
    // A width of 77 is 9 x 8 + 5, so a row packed at one bit a pixel ends inside a byte.
    const CDense dense = FormatTest::PatternPage(Image::ICT_RLE, 77, 31, 5);
    const Vtrl::CUnicodeString tiffName = dir.Name("page.tif");
    WriteWithServices(FormatTest::MakeImage(dense, 200), tiffName);
    // The copy holds TIFF bytes under a PNG name, which sets the content against the extension.
    std::filesystem::copy_file(tiffName.ToUtf8(), dir.Path("page.png"));
    const Vtrl::CPtr<Image::IImageFile> file = Services()->OpenImageFile(dir.Name("page.png"), 0);
    EXPECT_EQ(file->GetFileFormat()->GetId(), Image::FileFormatIdTiff);
    EXPECT_EQ(FormatTest::ReadDense(file->GetPage(0)), dense);
}

TEST(FormatModules, DocumentFileTypeOfPlainFiles)
{
    LoadedFormats();
    FormatTest::CScratchDir dir;
    const Vtrl::CUnicodeString tiffName = dir.Name("plain.tif");
    WriteWithServices(FormatTest::MakeImage(FormatTest::PatternPage(Image::ICT_RLE, 40, 20, 1), 300), tiffName);
    const auto tiff = Services()->GetFileFormats()->FindById(Image::FileFormatIdTiff);
    EXPECT_FALSE(dynamic_cast<Image::ITiffImageFileFormat*>(tiff.Get())->IsDocumentFile(tiffName));
    FormatTest::WriteBytes(dir.Path("text.txt"), {'h', 'e', 'l', 'l', 'o'});
    // A file that is no TIFF at all must also answer false here, not raise an error.
    EXPECT_FALSE(dynamic_cast<Image::ITiffImageFileFormat*>(tiff.Get())->IsDocumentFile(dir.Name("text.txt")));
}

} // namespace
