// The BMP and JPEG modules loaded by the library's extensions manager from the program's folder,
// and used through the image services as a host uses them.
#include <gtest/gtest.h>

#include "Image/bmpformat.h"
#include "Image/extensionsmanager.h"
#include "Image/imagefile.h"
#include "bmpfixtures.h"
#include "formattesting.h"
#include "modulesstarted.h"
#include "os/globalmemory.h"

namespace {

using namespace FormatTesting;
using Vtrl::CPtr;

// Runs bitmaps and gray images through the image services, opening them from files and from global
// memory blocks and comparing the decoded samples and resolutions. The modules are started by this
// initializer, before main runs a test, because the tests reach the formats through Services() and
// start nothing themselves. Each test builds its own input and shares only that started state.
const auto* const g_formatmodulesModules = TestSupport::StartModules({}, true);

// Each row has 2 * 3 = 6 sample bytes plus two zero bytes, since BMP rows are padded to a multiple
// of four.
std::vector<uint8_t> ColourBitmap()
{
    BmpFixtures::CBmpFixture f;
    f.Width = 2;
    f.Height = 2;
    f.Pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    return f.Build();
}

TEST(FormatModules, BothFormatsAreInTheCollection)
{
    Image::IFileFormats* formats = Services()->GetFileFormats();
    CPtr<Image::IImageFileFormat> bmp = formats->FindById(Image::FileFormatIdBmp);
    CPtr<Image::IImageFileFormat> jpeg = formats->FindById(Image::FileFormatIdJpeg);
    ASSERT_TRUE(bmp);
    ASSERT_TRUE(jpeg);
    // The cast needs the type information of an object from the loaded module to match the one
    // this program was built with.
    EXPECT_NE(dynamic_cast<Image::IBmpImageFileFormat*>(bmp.Get()), nullptr);
    EXPECT_EQ(jpeg->GetName(), u"JPEG");
}

TEST(FormatModules, FilesOpenByExtensionAndByContent)
{
    const std::vector<uint8_t> bitmap = ColourBitmap();
    // A positive height stores the bottom row first, so the second stored row, 7 to 12, comes out
    // on top and the padding is gone.
    const std::vector<uint8_t> expected = {7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6};
    // The content decides: the same bitmap is recognised under a .jpg name and with no extension.
    for (const char* name : {"page.bmp", "page.BMP", "page.jpg", "page"}) {
        CPtr<Image::IImageFile> file = Services()->OpenImageFile(TempFile(name, bitmap), 0);
        EXPECT_EQ(file->GetFileFormat()->GetId(), Image::FileFormatIdBmp) << name;
        EXPECT_EQ(Pixels(file->GetPage(0)), expected) << name;
    }
}

TEST(FormatModules, WritersChosenByExtensionAndReadBack)
{
    std::vector<uint8_t> gray(64 * 48);
    for (size_t i = 0; i < gray.size(); ++i) {
        // A horizontal ramp from 0 to 63 * 4 = 252, which fits a byte and is the same in every
        // row.
        gray[i] = static_cast<uint8_t>(i % 64 * 4);
    }
    CPtr<Image::IImage> image = MakeImage(Image::ICT_Gray, 64, 48, gray, 150, 150);
    for (const char* name : {"out.jpg", "out.bmp"}) {
        const Vtrl::CUnicodeString path = TempPath(name);
        CPtr<Image::IImageFileWriter> writer = Services()->CreateImageFileWriter(Services()->CreateFileOpener(path), 0);
        writer->WritePage(image, nullptr);
        // The writer is still alive here, so WritePage must already have left a complete file.
        CPtr<Image::IImage> read = Services()->OpenImageFile(path, 0)->GetPage(0);
        ASSERT_EQ(read->GetColorType(), Image::ICT_Gray) << name;
        EXPECT_EQ(read->GetImageInfo()->GetHorizontalResolution(), 150);
        const std::vector<uint8_t> back = Pixels(read);
        int worst = 0;
        for (size_t i = 0; i < back.size(); ++i) {
            worst = std::max(worst, std::abs(int(back[i]) - int(gray[i])));
        }
        // BMP must return the samples exactly; lossy JPEG may be off by up to 12 levels.
        EXPECT_LE(worst, std::string(name) == "out.bmp" ? 0 : 12) << name;
    }
}

TEST(FormatModules, APackedBitmapAllocatedByTheHostOpensInTheModule)
{
    BmpFixtures::CBmpFixture f;
    f.FileHeader = false;
    f.Width = 2;
    // A negative height means the rows are stored top down.
    f.Height = -1;
    // 11811 pixels per metre * 0.0254 = 299.9994, so the 300 expected below needs rounding, not
    // truncation.
    f.XPelsPerMeter = 11811;
    f.YPelsPerMeter = 11811;
    f.Pixels = {1, 2, 3, 4, 5, 6, 0, 0};
    const std::vector<uint8_t> dib = f.Build();
    Os::HGLOBAL block = Os::GlobalAlloc(Os::GHND, dib.size());
    auto* bytes = static_cast<uint8_t*>(Os::GlobalLock(block));
    std::copy(dib.begin(), dib.end(), bytes);
    CPtr<Image::IImageFileFormat> format = Services()->GetFileFormats()->FindById(Image::FileFormatIdBmp);
    auto* bmp = dynamic_cast<Image::IBmpImageFileFormat*>(format.Get());
    ASSERT_NE(bmp, nullptr);
    CPtr<Image::IImageFile> file = bmp->OpenDIB(bytes, Os::GlobalSize(block), 0);
    Os::GlobalUnlock(block);
    // The block goes before the page is read, so the opened file must not depend on the host's
    // memory.
    Os::GlobalFree(block);
    CPtr<Image::IImage> page = file->GetPage(0);
    EXPECT_EQ(page->GetImageInfo()->GetHorizontalResolution(), 300);
    EXPECT_EQ(Pixels(page), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST(FormatModules, ServicesOpenPackedDIBsThroughTheBmpModule)
{
    BmpFixtures::CBmpFixture f;
    f.FileHeader = false;
    f.Width = 2;
    f.Height = -1;
    f.XPelsPerMeter = 11811;
    f.YPelsPerMeter = 11811;
    f.Pixels = {1, 2, 3, 4, 5, 6, 0, 0};
    const std::vector<uint8_t> dib = f.Build();
    Os::HGLOBAL block = Os::GlobalAlloc(Os::GHND, dib.size());
    std::copy(dib.begin(), dib.end(), static_cast<uint8_t*>(Os::GlobalLock(block)));
    Os::GlobalUnlock(block);
    // Explicit resolutions win over the 300 in the header, and unequal values would reveal swapped
    // axes; the zero in the next call leaves the header's value in force.
    CPtr<Image::IImageFile> both = Services()->OpenImageFromDIB(block, 150, 75);
    CPtr<Image::IImageFile> one = Services()->OpenImageFromDIB(block, 0);
    // Both opens must have released every lock they took on the handle.
    EXPECT_EQ(Os::GlobalLockCount(block), 0);
    Os::GlobalFree(block);
    EXPECT_EQ(both->GetPage(0)->GetImageInfo()->GetVerticalResolution(), 75);
    EXPECT_EQ(one->GetPage(0)->GetImageInfo()->GetHorizontalResolution(), 300);
    EXPECT_EQ(Pixels(both->GetPage(0)), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

} // namespace
