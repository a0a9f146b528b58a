// Packed DIBs in global memory handed to the BMP format: which format is used, what it is given, and
// that the block is locked only while the format reads it.
#include <gtest/gtest.h>

#include <stdexcept>

#include "Image/bmpformat.h"
#include "Image/imageerrors.h"
#include "fakeformat.h"
#include "internalerror.h"
#include "os/globalmemory.h"
#include "services/extensions/fileformats.h"
#include "services/imageservices.h"

namespace {

using ExtensionsTest::CFakeFormat;
using Vtrl::CPtr;

// A BMP format that records what OpenDIB was given and how often the block was locked meanwhile.
class CFakeBmpFormat : public CFakeFormat, public Image::IBmpImageFileFormat {
public:
    // Carries Image::FileFormatIdBmp, the id under which the tests expect
    // OpenImageFromDIBWithFormats to find the object once it has been added to the file formats.
    CFakeBmpFormat() : CFakeFormat(CDescription{Image::FileFormatIdBmp, 0, {u"bmp"}, u"", true, u"BMP"}) {}
    CPtr<Image::IImageFile> OpenDIB(const void* dib, size_t sizeBytes, int32_t a, int32_t b) override
    {
        Record(dib, sizeBytes, a, b);
        return Result();
    }
    // This form has no second resolution, so it records -100, a value that no test passes and that
    // differs from the initial -1. Finding B at -100 therefore proves which overload ran.
    CPtr<Image::IImageFile> OpenDIB(const void* dib, size_t sizeBytes, int32_t a) override
    {
        Record(dib, sizeBytes, a, -100);
        return Result();
    }

    // Must be set before the call under test, because Record asks for the lock count of this
    // handle.
    Os::HGLOBAL Block = nullptr;
    const void* Dib = nullptr;
    size_t Size = 0;
    int32_t A = -1, B = -1, LocksDuringCall = -1;
    bool Raise = false;

private:
    void Record(const void* dib, size_t size, int32_t a, int32_t b)
    {
        Dib = dib;
        Size = size;
        A = a;
        B = b;
        // Sampled inside the call, the one moment at which the lock can be seen; after the return
        // the count is expected to be 0 again.
        LocksDuringCall = Os::GlobalLockCount(Block);
        if (Raise) {
            throw std::runtime_error("damaged");
        }
    }
    CPtr<Image::IImageFile> Result()
    {
        return CPtr<Image::IImageFile>(new ExtensionsTest::CFakeImageFile(this, u"", &FileCalls));
    }
};

TEST(OpenImageFromDIB, HandsTheLockedBlockToTheBmpFormat)
{
    const Os::HGLOBAL block = Os::GlobalAlloc(Os::GHND, 123);
    const CPtr<Image::CFileFormats> formats(new Image::CFileFormats());
    try {
        // The collection is still empty, so no format has the BMP id. A normal return falls
        // through to ADD_FAILURE.
        Image::OpenImageFromDIBWithFormats(formats.Get(), block, 0, 0, true);
        ADD_FAILURE() << "no error";
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_TRUE(error.Is(Image::ERR_IMAGE_BMP_FORMAT_UNAVAILABE)) << error.GetErrorName().ToUtf8();
    }

    const CPtr<CFakeBmpFormat> bmp(new CFakeBmpFormat());
    bmp->Block = block;
    formats->Add(CPtr<Image::IImageFileFormat>(static_cast<CFakeFormat*>(bmp.Get())));
    // Locked once just to learn the address, and unlocked at once so that the count of 1 seen
    // later comes from the call alone.
    const void* first = Os::GlobalLock(block);
    Os::GlobalUnlock(block);

    EXPECT_TRUE(Image::OpenImageFromDIBWithFormats(formats.Get(), block, 120, 240, true));
    EXPECT_EQ(bmp->Dib, first);
    // The size handed over is that of the whole block, 123 bytes as allocated; GHND zeroes the
    // memory, so there is no filled header to take it from.
    EXPECT_EQ(bmp->Size, 123u);
    EXPECT_EQ(bmp->A, 120);
    EXPECT_EQ(bmp->B, 240);
    EXPECT_EQ(bmp->LocksDuringCall, 1);
    EXPECT_EQ(Os::GlobalLockCount(block), 0);

    // The last argument chooses the overload: with false the second resolution, 0 here, does not
    // reach the format.
    EXPECT_TRUE(Image::OpenImageFromDIBWithFormats(formats.Get(), block, 96, 0, false));
    EXPECT_EQ(bmp->A, 96);
    EXPECT_EQ(bmp->B, -100) << "the one-resolution form";

    bmp->Raise = true;
    EXPECT_THROW(Image::OpenImageFromDIBWithFormats(formats.Get(), block, 0, 0, true), std::runtime_error);
    EXPECT_EQ(Os::GlobalLockCount(block), 0) << "unlocked on the error path too";

    // A stale block is the caller's fault.
    Os::GlobalFree(block);
    // Cleared so that the error expected next can come only from the freed handle and not from the
    // fake format.
    bmp->Raise = false;
    EXPECT_TRUE(TestSupport::RaisesInternalError(
        [&] { Image::OpenImageFromDIBWithFormats(formats.Get(), block, 0, 0, true); }));
}

TEST(OpenImageFromDIB, AFormatWithTheBmpIdThatIsNoBmpFormatIsRefused)
{
    const CPtr<Image::CFileFormats> formats(new Image::CFileFormats());
    // The id matches, but CFakeFormat on its own does not implement IBmpImageFileFormat. This is
    // the internal error, unlike the check error raised when no format has the id.
    formats->Add(CPtr<Image::IImageFileFormat>(
        new CFakeFormat(CFakeFormat::CDescription{Image::FileFormatIdBmp, 0, {u"bmp"}, u"", true, u"Other"})));
    const Os::HGLOBAL block = Os::GlobalAlloc(Os::GHND, 8);
    EXPECT_TRUE(TestSupport::RaisesInternalError(
        [&] { Image::OpenImageFromDIBWithFormats(formats.Get(), block, 0, 0, true); }));
    EXPECT_EQ(Os::GlobalLockCount(block), 0);
    Os::GlobalFree(block);
}

} // namespace
