// Tests of the mapped gray and colour images: layout, files, bands under memory pressure, lock counts, access rules.
#include "imagemodel/stored/memoryrasterimage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Image/garbagecollector.h"
#include "Vtrl/errors.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/guid.h"
#include "Vtrl/memory.h"
#include "imagemodel/info/imageinfoimpl.h"

namespace {

using Image::CMappedGrayImage;
using Image::CMappedRasterImageBase;
using Image::CMappedRGBImage;
using Vtrl::CPtr;
using Vtrl::CUnicodeString;

// A4 at 300 dpi. In colour a line takes 2480 x 3 = 7440 bytes, already a multiple of 4, so the
// page needs no filler at the alignment the tests use.
constexpr int32_t A4Width = 2480;
constexpr int32_t A4Height = 3508;

// --- Layout --------------------------------------------------------------------------------------

struct LayoutCase {
    // The first five members are the arguments, the other four the expected layout. The table
    // fills them by position, bytes per pixel first, whereas ComputeMappedRasterLayout takes the
    // width and height first.
    int32_t bytesPerPixel;
    int32_t width;
    int32_t height;
    int32_t alignment;
    int32_t offset;
    int32_t stride;
    int32_t linesPerBand;
    int32_t bandCount;
    int64_t fileSize;
};

class MappedRasterLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(MappedRasterLayoutTest, StrideBandsAndFileSize)
{
    const LayoutCase& c = GetParam();
    const Image::CMappedRasterLayout layout =
        Image::ComputeMappedRasterLayout(c.width, c.height, c.bytesPerPixel, c.alignment, c.offset);
    EXPECT_EQ(layout.Stride, c.stride);
    EXPECT_EQ(layout.LinesPerBand, c.linesPerBand);
    EXPECT_EQ(layout.BandCount, c.bandCount);
    EXPECT_EQ(layout.FileSize, c.fileSize);
}

// The second case traced: width 1001 is raised to a stride of 1004, 1048576 / 1004 gives 1044
// whole lines a band, 2000 lines need 2 bands, and 1004 x 2000 = 2008000 bytes. The lines per band
// are not cut to the height, as the first case shows with 1048 for an image of 10 lines. Heights
// 349 and 350 at stride 3004 sit on either side of a full band.
INSTANTIATE_TEST_SUITE_P(
    Table, MappedRasterLayoutTest,
    ::testing::Values(
        LayoutCase{1, 1000, 10, 4, 0, 1000, 1048, 1, 10000}, LayoutCase{1, 1001, 2000, 4, 0, 1004, 1044, 2, 2008000},
        LayoutCase{3, 1001, 349, 4, 0, 3004, 349, 1, 1048396}, LayoutCase{3, 1001, 350, 4, 0, 3004, 349, 2, 1051400},
        // The A4 colour page: 26 bands, the last with 3508 - 25 x 140 = 8 lines.
        LayoutCase{3, A4Width, A4Height, 4, 0, 7440, 140, 26, int64_t{7440} * 3508},
        LayoutCase{3, A4Width, A4Height, 4, 1078, 7440, 140, 26, int64_t{7440} * 3508 + 1078},
        // Strides above 524288 bytes: one line a band (1048576 / stride is 1 or 0).
        LayoutCase{1, 524289, 3, 1, 0, 524289, 1, 3, 1572867}, LayoutCase{3, 400000, 3, 1, 0, 1200000, 1, 3, 3600000},
        // Alignment larger than a line, and alignment 1.
        LayoutCase{1, 3, 2, 16, 0, 16, 65536, 1, 32}, LayoutCase{3, 5, 7, 1, 0, 15, 69905, 1, 105},
        // Files beyond 2^31 and 2^32 bytes: the products are 64-bit.
        LayoutCase{1, 32512, 66100, 4, 10, 32512, 32, 2066, int64_t{32512} * 66100 + 10},
        LayoutCase{3, 32512, 32512, 4, 54, 97536, 10, 3252, int64_t{97536} * 32512 + 54}));

TEST(MappedRasterLayout, LastBandOfTheA4PageHasEightLines)
{
    const Image::CMappedRasterLayout layout = Image::ComputeMappedRasterLayout(A4Width, A4Height, 3, 4, 0);
    EXPECT_EQ(A4Height - (layout.BandCount - 1) * layout.LinesPerBand, 8);
}

TEST(MappedRasterLayout, RefusesBadArgumentsAndUnaddressableSizes)
{
    EXPECT_THROW(Image::ComputeMappedRasterLayout(0, 1, 1, 4, 0), Vtrl::CInternalError);
    EXPECT_THROW(Image::ComputeMappedRasterLayout(1, 0, 1, 4, 0), Vtrl::CInternalError);
    EXPECT_THROW(Image::ComputeMappedRasterLayout(1, 1, 1, 0, 0), Vtrl::CInternalError);
    EXPECT_THROW(Image::ComputeMappedRasterLayout(1, 1, 1, 4, -1), Vtrl::CInternalError);
    // A colour line of 2^31 - 1 pixels needs a stride beyond 32 bits.
    try {
        Image::ComputeMappedRasterLayout(INT32_MAX, 1, 3, 4, 0);
        FAIL() << "an unaddressable stride was accepted";
    } catch (const Vtrl::CCheckException& error) {
        // Too large a size is reported as a check exception with its own identifier, unlike the
        // internal errors for bad arguments above. Its first parameter carries the width and
        // height in pixels.
        EXPECT_TRUE(error.Is(Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG));
        EXPECT_EQ(error.GetParam(0), CUnicodeString(u"2147483647 x 1"));
    }
    // The largest stride that fits, on the most lines: the file size is exact, not wrapped.
    const Image::CMappedRasterLayout largest = Image::ComputeMappedRasterLayout(1, INT32_MAX, 1, INT32_MAX, INT32_MAX);
    // A width of 1 is raised to the alignment itself. 1048576 divided by this stride is 0, which
    // is lifted to one line a band, so there are as many bands as lines. The file size is 2^62 -
    // 2^31, which fits in 64 signed bits.
    EXPECT_EQ(largest.Stride, INT32_MAX);
    EXPECT_EQ(largest.LinesPerBand, 1);
    EXPECT_EQ(largest.BandCount, INT32_MAX);
    EXPECT_EQ(largest.FileSize, int64_t{INT32_MAX} * INT32_MAX + INT32_MAX);
}

// --- Files ---------------------------------------------------------------------------------------

// A private folder of given files for one test, removed afterwards.
class GivenFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A new GUID for each test keeps tests that run at the same time out of each other's
        // folder.
        m_folder = Vtrl::FileSystem::Merge(Vtrl::TempFile::GetTemporaryDir(), Vtrl::CreateGuidText());
        Vtrl::FileSystem::MakeDir(m_folder, false);
    }
    // Runs after the test body has returned, when the images declared there are gone and no longer
    // map files in the folder.
    void TearDown() override { Vtrl::FileSystem::DelTree(m_folder); }

    // Builds the path only. Whether the file exists is up to the test, and some rely on it being
    // absent.
    CUnicodeString Name(const char16_t* name) const { return Vtrl::FileSystem::Merge(m_folder, name); }

    static int64_t FileLength(const CUnicodeString& name)
    {
        struct stat status {};
        // A fatal assertion cannot be used in a function that returns a value. If stat fails, the
        // test is marked as failed and the zeroed structure yields length 0.
        EXPECT_EQ(::stat(name.ToUtf8().c_str(), &status), 0);
        return status.st_size;
    }
    // A file of `length` bytes that occupies no disk blocks.
    static void MakeSparseFile(const CUnicodeString& name, int64_t length)
    {
        // O_TRUNC empties a file left by an earlier call under the same name, so the length set
        // next is exact and all bytes read as 0. A fatal assertion here leaves only this helper;
        // the calling test goes on.
        const int fd = ::open(name.ToUtf8().c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, length), 0);
        ::close(fd);
    }
    static std::vector<uint8_t> ReadBytes(const CUnicodeString& name, int64_t offset, size_t count)
    {
        std::vector<uint8_t> bytes(count);
        const int fd = ::open(name.ToUtf8().c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        // Reads through a descriptor of its own rather than through the image, which shows where
        // the pixels really lie in the file. Fewer bytes than asked for count as a failure.
        EXPECT_EQ(::pread(fd, bytes.data(), count, offset), static_cast<ssize_t>(count));
        ::close(fd);
        return bytes;
    }

    CUnicodeString m_folder;
};

// Line y of the test pattern: byte x is a mix of x and y, different on every line of a band.
uint8_t RasterPatternByte(int64_t x, int32_t y)
{
    return static_cast<uint8_t>(x * 7 + y * 13 + (x >> 8));
}

void WritePattern(const CPtr<Image::IImage>& image, int32_t bytesPerPixel)
{
    const int32_t width = image->GetImageInfo()->GetWidth();
    const int32_t height = image->GetImageInfo()->GetHeight();
    // The bytes per pixel passed in must match the kind of image, or the cast below gives a null
    // pointer. Locking goes through the typed interfaces because they return typed pixels;
    // unlocking needs only the common one.
    CPtr<Image::IImageWriter> writer = image->CreateWriter();
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* line = nullptr;
        if (bytesPerPixel == 1) {
            // The temporary pointer goes away after this statement, but writer keeps the object
            // alive, and with it the lock on the line.
            line =
                Vtrl::CPtr<Image::IGrayImageWriter>(dynamic_cast<Image::IGrayImageWriter*>(writer.Get()))->LockLine(y);
        } else {
            line = reinterpret_cast<uint8_t*>(
                Vtrl::CPtr<Image::IRGBImageWriter>(dynamic_cast<Image::IRGBImageWriter*>(writer.Get()))->LockLine(y));
        }
        // Covers the pixels only. The filler bytes up to the stride are not written, which a later
        // test relies on when it finds them still 0.
        for (int64_t x = 0; x < int64_t{width} * bytesPerPixel; ++x) {
            line[x] = RasterPatternByte(x, y);
        }
        // Released before the next line is locked, so at most one line is held at a time. Under a
        // tight memory limit this lets the bands already written be unmapped.
        writer->UnlockLine(y);
    }
}

// The first line that differs from the pattern, or -1.
int32_t FirstLineOffPattern(const CPtr<Image::IImage>& image, int32_t bytesPerPixel)
{
    const int32_t width = image->GetImageInfo()->GetWidth();
    const int32_t height = image->GetImageInfo()->GetHeight();
    CPtr<Image::IImageReader> reader = image->CreateReader();
    // One of the two casts yields null, depending on the kind of image, and only the one that fits
    // bytesPerPixel is used.
    auto* gray = dynamic_cast<Image::IGrayImageReader*>(reader.Get());
    auto* rgb = dynamic_cast<Image::IRGBImageReader*>(reader.Get());
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* line =
            bytesPerPixel == 1 ? gray->LockLine(y) : reinterpret_cast<const uint8_t*>(rgb->LockLine(y));
        bool same = true;
        for (int64_t x = 0; x < int64_t{width} * bytesPerPixel; ++x) {
            // The difference is collected over the whole line instead of returning at once, so the
            // unlock below runs for a differing line too.
            same = same && line[x] == RasterPatternByte(x, y);
        }
        reader->UnlockLine(y);
        if (!same) {
            return y;
        }
    }
    return -1;
}

std::vector<CUnicodeString> TemporaryFilesInVirtualRoot()
{
    // The tests compare two such lists, or expect an empty one. That holds only while nothing else
    // adds or removes *.tmp files in the virtual root.
    std::vector<CUnicodeString> names;
    for (const Vtrl::FileSystem::CFileListEntry& entry :
         Vtrl::FileSystem::ListFiles(Vtrl::FileSystem::GetVirtualRootDir(), u"*.tmp", Vtrl::FileSystem::LF_Files)) {
        names.push_back(entry.Name);
    }
    return names;
}

TEST(MappedRasterImage, TemporaryFileIsPrivateSizedAndNeverVisible)
{
    const std::vector<CUnicodeString> before = TemporaryFilesInVirtualRoot();
    {
        CPtr<CMappedRGBImage> image(new CMappedRGBImage(u"", 0, 1, A4Width, A4Height, 300, 4));
        EXPECT_TRUE(image->HasTemporaryFile());
        const CUnicodeString name = image->GetFileMapping().FileName();
        // "{GUID}.tmp" in the virtual root.
        EXPECT_EQ(Vtrl::FileSystem::GetDrivePath(name), Vtrl::FileSystem::GetVirtualRootDir() + CUnicodeString(u"/"));
        EXPECT_EQ(Vtrl::FileSystem::GetExt(name), CUnicodeString(u".tmp"));
        // 32 hex digits, 4 hyphens and 2 braces make 38 characters; the extension is not counted.
        EXPECT_EQ(Vtrl::FileSystem::GetName(name).GetLength(), 38);
        // Unlinked once mapped: no name to find, nothing left by a crash.
        EXPECT_FALSE(Vtrl::FileSystem::AccessFile(name));
        EXPECT_EQ(TemporaryFilesInVirtualRoot(), before);
        struct stat status {};
        // With the name gone the file can be asked only through its open handle. A link count of 0
        // proves that no other name refers to it, while the handle keeps its contents alive.
        ASSERT_EQ(::fstat(static_cast<int>(image->GetFileMapping().Handle()), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        EXPECT_EQ(status.st_nlink, 0u);
        EXPECT_EQ(status.st_size, int64_t{7440} * A4Height);
        // The pixels still work through the mapping.
        WritePattern(image, 3);
        // No line is locked any more, so the bands are unmapped and the comparison below has to
        // map them again. It therefore reads what reached the file, not pages left over from the
        // writing.
        image->FreeMemory(true);
        EXPECT_EQ(FirstLineOffPattern(image, 3), -1);
    }
    EXPECT_EQ(TemporaryFilesInVirtualRoot(), before);
}

TEST(MappedRasterImage, TemporaryReadOnlyImageReadsWhite)
{
    CPtr<CMappedGrayImage> image(new CMappedGrayImage(u"", 0, 0, 10, 3, 300, 4));
    CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
    const Image::CGrayColor* line = reader->LockLine(2);
    EXPECT_EQ(std::count(line, line + 10, 0), 10);
    reader->UnlockLine(2);
    EXPECT_THROW(image->CreateWriter(), Vtrl::CInternalError);
}

TEST_F(GivenFiles, NewFileIsExactlyOffsetPlusStrideTimesHeightAndStays)
{
    const CUnicodeString name = Name(u"component.qvdat");
    constexpr int32_t Offset = 1078;
    {
        // The stride is 1004, so the file takes 1004 x 2100 + 1078 = 2109478 bytes. It must have
        // that length right after construction, before any line is written.
        CPtr<CMappedGrayImage> image(new CMappedGrayImage(name, Offset, 1, 1001, 2100, 200, 4));
        EXPECT_FALSE(image->HasTemporaryFile());
        EXPECT_EQ(FileLength(name), int64_t{1004} * 2100 + Offset);
        WritePattern(image, 1);
    }
    // The image has been destroyed by now. Only its own temporary file may vanish, not one the
    // caller named.
    ASSERT_TRUE(Vtrl::FileSystem::AccessFile(name)) << "a given file was removed";
    EXPECT_EQ(FileLength(name), int64_t{1004} * 2100 + Offset);
    // Line 1500 lies at offset + 1500 x stride; the filler after each line is left alone (0).
    const std::vector<uint8_t> bytes = ReadBytes(name, Offset + int64_t{1004} * 1500, 1004);
    for (int x = 0; x < 1001; ++x) {
        ASSERT_EQ(bytes[x], RasterPatternByte(x, 1500)) << x;
    }
    // The combined value is 0 only if all three filler bytes are.
    EXPECT_EQ(bytes[1001] | bytes[1002] | bytes[1003], 0);
    // Opened again read-only, the same pixels; writers are refused.
    CPtr<CMappedGrayImage> again(new CMappedGrayImage(name, Offset, 0, 1001, 2100, 200, 4));
    EXPECT_EQ(FirstLineOffPattern(again, 1), -1);
    EXPECT_THROW(again->CreateWriter(), Vtrl::CInternalError);
}

TEST_F(GivenFiles, InformationConstructorCopiesTheInformationInReadWriteMode)
{
    CPtr<Image::CImageInfo> info(new Image::CImageInfo(640, 480, 150, 300));
    CPtr<CMappedRGBImage> image(new CMappedRGBImage(Name(u"info.bin"), 54, info.Get(), 4));
    // This constructor takes no mode and works in mode 1, the one that allows writers, as the call
    // of CreateWriter below confirms.
    EXPECT_EQ(image->GetMode(), 1);
    // The image keeps its own information object and not the caller's. The two different
    // resolutions, 150 and 300, would show it if the copy mixed them up.
    EXPECT_NE(image->GetImageInfo().Get(), static_cast<Image::IImageInfo*>(info.Get()));
    EXPECT_EQ(image->GetImageInfo()->GetWidth(), 640);
    EXPECT_EQ(image->GetImageInfo()->GetHeight(), 480);
    EXPECT_EQ(image->GetImageInfo()->GetHorizontalResolution(), 150);
    EXPECT_EQ(image->GetImageInfo()->GetVerticalResolution(), 300);
    // 640 x 3 = 1920 is a multiple of 4 and needs no filler: 921600 + 54 bytes.
    EXPECT_EQ(FileLength(Name(u"info.bin")), int64_t{1920} * 480 + 54);
    EXPECT_NO_THROW(image->CreateWriter());
    EXPECT_THROW(CMappedRGBImage(Name(u"null.bin"), 0, nullptr, 4), Vtrl::CInternalError);
}

TEST_F(GivenFiles, ShorterFileIsRefusedBeforeMappingInEveryMode)
{
    const CUnicodeString name = Name(u"short.bmp");
    // 100 pixels of 3 bytes make a stride of 300, so 30054 bytes are needed. The file gets 30053,
    // the closest length that must still be refused.
    const int64_t needed = int64_t{300} * 100 + 54;
    MakeSparseFile(name, needed - 1);
    // Mode 1 is the delicate one: it gives a new file its size, but it must not lengthen an
    // existing file that is too short.
    for (int32_t mode : {0, 1, 2}) {
        try {
            CMappedRGBImage image(name, 54, mode, 100, 100, 300, 4);
            FAIL() << "mode " << mode << " accepted a short file";
        } catch (const Vtrl::CFileException& error) {
            EXPECT_EQ(error.GetErrorCode(), EINVAL);
            EXPECT_EQ(error.GetPath(), name);
        }
        EXPECT_EQ(FileLength(name), needed - 1) << "the short file was grown";
    }
    // A longer file is fine and keeps its length.
    MakeSparseFile(name, needed + 100);
    EXPECT_NO_THROW(CMappedRGBImage(name, 54, 1, 100, 100, 300, 4));
    EXPECT_EQ(FileLength(name), needed + 100);
    // A missing file cannot be mapped read-only.
    EXPECT_THROW(CMappedRGBImage(Name(u"missing.bmp"), 0, 0, 100, 100, 300, 4), Vtrl::CFileException);
}

TEST_F(GivenFiles, FileAboveTwoGigabytesIsAddressedIn64Bits)
{
    // 32512 x 66100 gray: 2149043200 + 10 bytes, the last band past 2^31.
    constexpr int32_t Width = 32512;
    constexpr int32_t Height = 66100;
    constexpr int32_t Offset = 10;
    const int64_t size = int64_t{Width} * Height + Offset;
    ASSERT_GT(size, int64_t{1} << 31);
    const CUnicodeString name = Name(u"large.raw");
    // One byte short again, this time above 2^31. In 32 signed bits the needed 2149043210 would
    // turn negative and any file would seem long enough.
    MakeSparseFile(name, size - 1);
    EXPECT_THROW(CMappedGrayImage(name, Offset, 1, Width, Height, 300, 4), Vtrl::CFileException);
    // Recreated one byte longer. Without disk blocks behind it the file costs almost nothing until
    // lines are written.
    MakeSparseFile(name, size);
    {
        CPtr<CMappedGrayImage> image(new CMappedGrayImage(name, Offset, 1, Width, Height, 300, 4));
        EXPECT_EQ(image->GetLayout().FileSize, size);
        CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(image);
        // Three lines are enough, and the rest stays unallocated. The last two start at 2148978186
        // and 2149010698, both past 2^31, so an offset that wrapped would put them elsewhere.
        for (int32_t y : {0, Height - 2, Height - 1}) {
            Image::CGrayColor* line = writer->LockLine(y);
            for (int x = 0; x < Width; ++x) {
                line[x] = RasterPatternByte(x, y);
            }
            writer->UnlockLine(y);
        }
    }
    EXPECT_EQ(FileLength(name), size);
    for (int32_t y : {0, Height - 2, Height - 1}) {
        // y is multiplied in 64 bits, like the offsets under test. The bytes are read from the
        // file after the writing image is gone.
        const std::vector<uint8_t> bytes = ReadBytes(name, Offset + int64_t{Width} * y, Width);
        for (int x = 0; x < Width; x += 97) {
            ASSERT_EQ(bytes[x], RasterPatternByte(x, y)) << y << " " << x;
        }
    }
    // Read back through a read-only mapping of the same file.
    CPtr<CMappedGrayImage> image(new CMappedGrayImage(name, Offset, 0, Width, Height, 300, 4));
    CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
    const Image::CGrayColor* last = reader->LockLine(Height - 1);
    EXPECT_EQ(last[Width - 1], RasterPatternByte(Width - 1, Height - 1));
    reader->UnlockLine(Height - 1);
}

TEST(MappedRasterImage, ReadOnlyViewsCannotBeWritten)
{
    // In this style the test program is started again for the death test instead of being forked
    // in the middle of its run, which matters if other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CPtr<CMappedGrayImage> image(new CMappedGrayImage(u"", 0, 0, 64, 4, 300, 4));
    CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
    Image::CGrayColor* line = const_cast<Image::CGrayColor*>(reader->LockLine(0));
    // The cast removes only the const of the type; it is the protection of the mapped pages that
    // stops the write. volatile keeps the compiler from dropping a store whose result is unused.
    // The write happens in a child process, so the lock of this process remains and is given back
    // below.
    EXPECT_DEATH(*static_cast<volatile Image::CGrayColor*>(line) = 1, "");
    reader->UnlockLine(0);
}

// --- Bands and memory ----------------------------------------------------------------------------

int64_t CountedBytes(const CMappedRasterImageBase& image, int32_t band)
{
    const Image::CMappedRasterLayout& layout = image.GetLayout();
    const int64_t height = image.GetImageInfo()->GetHeight();
    const int64_t first = int64_t{layout.LinesPerBand} * band;
    // The last band may be shorter: for the A4 page 3508 - 25 x 140 leaves 8 lines instead of 140.
    const int64_t lines = std::min<int64_t>(layout.LinesPerBand, height - first);
    const int64_t offset = int64_t{layout.Stride} * first + image.GetHeaderOffset();
    // A mapping must start at a multiple of the allocation granularity, so the bytes between that
    // boundary and the first line of the band are mapped and counted too. Band 1 of the A4 page
    // starts at 1041600, and 1041600 - 15 x 65536 = 58560 bytes are added.
    return lines * layout.Stride + offset % static_cast<int64_t>(Vtrl::AllocationGranularity());
}

int MappedBandCount(const CMappedRasterImageBase& image)
{
    int count = 0;
    for (int32_t band = 0; band < image.GetLayout().BandCount; ++band) {
        // Asking does not map the band, so the count can be taken at any time without changing
        // what it measures.
        count += image.IsBandMapped(band) ? 1 : 0;
    }
    return count;
}

TEST(MappedRasterImage, BandsAreCountedWhileMappedAndFreedWhenNotLocked)
{
    CPtr<CMappedRGBImage> image(new CMappedRGBImage(u"", 0, 1, A4Width, A4Height, 300, 4));
    // Taken after the construction, so the differences below contain bands only. The counter is
    // shared by the whole process, and the exact comparisons need nothing else to allocate through
    // it meanwhile.
    const int64_t base = GarbageCollector::GetUsedMemory();
    // Construction maps no band; the first lock of one of its lines does.
    EXPECT_EQ(MappedBandCount(*image), 0);
    CPtr<Image::IRGBImageReader> reader = Image::CreateRGBImageReader(image);
    // Band 0 starts at offset 0, on a boundary, and counts only its 140 x 7440 = 1041600 bytes.
    reader->LockLine(0);
    EXPECT_TRUE(image->IsBandMapped(0));
    EXPECT_EQ(GarbageCollector::GetUsedMemory() - base, 1041600);
    // Band 1 starts at 1041600, 58560 bytes after a 64 KiB boundary: those are mapped and counted.
    reader->LockLine(141);
    EXPECT_EQ(CountedBytes(*image, 1), 1041600 + 58560);
    EXPECT_EQ(GarbageCollector::GetUsedMemory() - base, 1041600 + 1041600 + 58560);
    // The last band: 8 lines.
    reader->LockLine(A4Height - 1);
    // 59520 bytes of pixels plus the 22208 by which 26040000 lies past a 64 KiB boundary.
    EXPECT_EQ(CountedBytes(*image, 25), 8 * 7440 + (int64_t{7440} * 3500) % 65536);
    reader->UnlockLine(A4Height - 1);
    reader->UnlockLine(141);
    // A band with one locked line stays; the others go.
    image->FreeMemory(false);
    EXPECT_EQ(MappedBandCount(*image), 1);
    EXPECT_TRUE(image->IsBandMapped(0));
    EXPECT_EQ(GarbageCollector::GetUsedMemory() - base, 1041600);
    // With the last hold gone nothing keeps band 0. The next collection must bring the counter
    // back to exactly its starting value, so mapping and unmapping have to count the same number
    // of bytes.
    reader->UnlockLine(0);
    image->FreeMemory(false);
    EXPECT_EQ(MappedBandCount(*image), 0);
    EXPECT_EQ(GarbageCollector::GetUsedMemory(), base);
}

TEST(MappedRasterImage, LockCountsKeepTwiceLockedLinesMapped)
{
    CPtr<CMappedGrayImage> image(new CMappedGrayImage(u"", 0, 1, 1000, 3000, 300, 4));
    CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
    // A three-row window at the top border names row 0 twice.
    const Image::CGrayColor* first = reader->LockLine(0);
    const Image::CGrayColor* second = reader->LockLine(0);
    EXPECT_EQ(first, second);
    reader->LockLine(1);
    reader->UnlockLine(0);
    reader->UnlockLine(1);
    // Row 0 was locked twice and released once. Passing true must not override the remaining hold,
    // or first would point into unmapped memory.
    image->FreeMemory(true);
    ASSERT_TRUE(image->IsBandMapped(0)) << "a line still locked once was unmapped";
    EXPECT_EQ(first[999], 0); // still readable
    reader->UnlockLine(0);
    // The count is 0 now, and a third release is refused instead of going below it.
    EXPECT_THROW(reader->UnlockLine(0), Vtrl::CInternalError);
    image->FreeMemory(true);
    EXPECT_FALSE(image->IsBandMapped(0));
}

TEST(MappedRasterImage, DroppedReaderGivesItsLinesBack)
{
    CPtr<CMappedGrayImage> image(new CMappedGrayImage(u"", 0, 1, 1000, 3000, 300, 4));
    {
        CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
        reader->LockLine(5);
        reader->LockLine(5);
        reader->LockLine(2000);
    }
    image->FreeMemory(true);
    EXPECT_EQ(MappedBandCount(*image), 0);
}

TEST(MappedRasterImage, TightBudgetKeepsFewBandsAndLosesNoPixels)
{
    // The limit applies to the whole process, so it is put back at the end of this test. Until
    // then only non-fatal expectations are used, which do not leave the function early.
    const int64_t previousLimit = GarbageCollector::GetMemoryLimit();
    CPtr<CMappedRGBImage> image(new CMappedRGBImage(u"", 0, 1, A4Width, A4Height, 300, 4));
    const int64_t base = GarbageCollector::GetUsedMemory();
    // Room for about three of the 26 bands, so writing the page forces bands out several times.
    GarbageCollector::SetMemoryLimit(base + 3 * 1048576);
    WritePattern(image, 3);
    // Every mapping past the limit collects: never more than the limit plus the band just mapped.
    EXPECT_LE(GarbageCollector::GetUsedMemory(), base + 4 * 1048576 + 65536);
    EXPECT_LT(MappedBandCount(*image), 26);
    // Reading maps again the bands that were dropped during the writing, still under the limit, so
    // pixels lost on unmapping would show here.
    EXPECT_EQ(FirstLineOffPattern(image, 3), -1);
    GarbageCollector::SetMemoryLimit(previousLimit);
    image->FreeMemory(true);
    EXPECT_EQ(GarbageCollector::GetUsedMemory(), base);
}

TEST(MappedRasterImage, RandomLockOrderAgainstDenseModel)
{
    constexpr int32_t Width = 300;
    constexpr int32_t Height = 9000; // 3496 lines a band, 3 bands
    CPtr<CMappedGrayImage> image(new CMappedGrayImage(u"", 0, 1, Width, Height, 300, 1));
    // Starts at 0, like the unwritten bytes of the new file, so lines that no step writes can be
    // compared as well.
    std::vector<uint8_t> model(size_t{Width} * Height, 0);
    std::mt19937 random(11);
    // Writer and reader exist side by side here, which the mapped images allow. Each returns only
    // the holds it took itself.
    CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(image);
    CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
    // The same line can be in here several times, once for each lock, and then needs as many
    // releases.
    std::vector<int32_t> held;
    for (int step = 0; step < 4000; ++step) {
        const int32_t y = static_cast<int32_t>(random() % Height);
        switch (random() % 4) {
        case 0: { // write a line
            Image::CGrayColor* line = writer->LockLine(y);
            const uint8_t value = static_cast<uint8_t>(random());
            std::memset(line, value, Width);
            std::memset(model.data() + size_t{Width} * y, value, Width);
            writer->UnlockLine(y);
            break;
        }
        case 1: // hold a line across collections
            reader->LockLine(y);
            held.push_back(y);
            break;
        case 2:
            if (!held.empty()) {
                reader->UnlockLine(held.back());
                held.pop_back();
            }
            break;
        default:
            // Both values of the argument are tried while lines are held, and neither may unmap a
            // band with a hold on it.
            image->FreeMemory(random() % 2 == 0);
            break;
        }
        for (int32_t line : held) {
            // A held line is mapped and shows the model's bytes.
            ASSERT_TRUE(image->IsBandMapped(line / image->GetLayout().LinesPerBand));
        }
    }
    for (int32_t line : held) {
        reader->UnlockLine(line);
    }
    // Compares all lines, including those no step has written and those whose band was unmapped
    // and mapped again in between.
    for (int32_t y = 0; y < Height; ++y) {
        const Image::CGrayColor* line = reader->LockLine(y);
        ASSERT_EQ(std::memcmp(line, model.data() + size_t{Width} * y, Width), 0) << y;
        reader->UnlockLine(y);
    }
}

// --- Reader and writer rules ---------------------------------------------------------------------

TEST(MappedRasterImage, ReaderAndWriterRules)
{
    for (int32_t bytesPerPixel : {1, 3}) {
        CPtr<CMappedRasterImageBase> image;
        if (bytesPerPixel == 1) {
            image = new CMappedGrayImage(u"", 0, 1, 17, 9, 300, 4);
        } else {
            image = new CMappedRGBImage(u"", 0, 1, 17, 9, 300, 4);
        }
        SCOPED_TRACE(bytesPerPixel);
        EXPECT_EQ(image->GetColorType(), bytesPerPixel == 1 ? Image::ICT_Gray : Image::ICT_RGB);
        EXPECT_FALSE(image->IsWriterMarked());
        // Several writers, and readers beside them; each call a new object.
        CPtr<Image::IImageWriter> writer1 = image->CreateWriter();
        CPtr<Image::IImageWriter> writer2 = image->CreateWriter();
        EXPECT_NE(writer1.Get(), writer2.Get());
        CPtr<Image::IImageReader> reader1 = image->CreateReader();
        CPtr<Image::IImageReader> reader2 = image->CreateReader();
        EXPECT_NE(reader1.Get(), reader2.Get());
        EXPECT_THROW(writer1->MarkWriter(0), Vtrl::CInternalError);
        // No line is locked yet. Unlike the writer of CMemoryGrayImage, this one refuses to
        // release a hold it does not have, since its counts decide whether a band may be unmapped.
        EXPECT_THROW(writer1->UnlockLine(0), Vtrl::CInternalError);
        EXPECT_THROW(reader1->UnlockLine(0), Vtrl::CInternalError);
        if (bytesPerPixel == 1) {
            CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
            EXPECT_THROW(reader->LockLine(9), Vtrl::CInternalError);
            EXPECT_THROW(reader->LockLine(-1), Vtrl::CInternalError);
            // A gray image must refuse a colour reader, and the other branch checks the reverse.
            // Both creators are given the same kind of image pointer, so the mismatch shows only
            // at run time.
            EXPECT_THROW(Image::CreateRGBImageReader(image), Vtrl::CInternalError);
            CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(image);
            EXPECT_THROW(writer->LockLine(9), Vtrl::CInternalError);
            // Writer and reader see the same storage; a refused line left no hold.
            Image::CGrayColor* line = writer->LockLine(8);
            line[16] = 77;
            EXPECT_EQ(reader->LockLine(8)[16], 77);
            reader->UnlockLine(8);
            writer->UnlockLine(8);
            EXPECT_THROW(reader->UnlockLine(9), Vtrl::CInternalError);
        } else {
            CPtr<Image::IRGBImageReader> reader = Image::CreateRGBImageReader(image);
            EXPECT_THROW(reader->LockLine(9), Vtrl::CInternalError);
            EXPECT_THROW(Image::CreateGrayImageReader(image), Vtrl::CInternalError);
            CPtr<Image::IRGBImageWriter> writer = Image::CreateRGBImageWriter(image);
            Image::CRGBColor* line = writer->LockLine(8);
            line[16] = Image::CRGBColor{1, 2, 3};
            // The extra parentheses are needed: the preprocessor would otherwise take the commas
            // between the braces as separators of macro arguments.
            EXPECT_EQ(reader->LockLine(8)[16], (Image::CRGBColor{1, 2, 3}));
            reader->UnlockLine(8);
            writer->UnlockLine(8);
        }
    }
}

TEST(MappedRasterImage, OnlyModeOneAllowsWriters)
{
    // Writers need exactly mode 1. The value 5 shows that other numbers are accepted for reading,
    // not rejected by the constructor.
    for (int32_t mode : {0, 2, 5}) {
        CPtr<CMappedRGBImage> image(new CMappedRGBImage(u"", 0, mode, 8, 8, 300, 4));
        EXPECT_THROW(image->CreateWriter(), Vtrl::CInternalError) << mode;
        EXPECT_NO_THROW(Image::CreateRGBImageReader(image)) << mode;
    }
}

TEST(MappedRasterImage, ConstructorsRefuseBadSizes)
{
    // Each line has one faulty value and is valid otherwise: width 0, height -1, offset -1, and
    // alignment 0 for the colour image.
    EXPECT_THROW(CMappedGrayImage(u"", 0, 1, 0, 5, 300, 4), Vtrl::CInternalError);
    EXPECT_THROW(CMappedGrayImage(u"", 0, 1, 5, -1, 300, 4), Vtrl::CInternalError);
    EXPECT_THROW(CMappedGrayImage(u"", -1, 1, 5, 5, 300, 4), Vtrl::CInternalError);
    EXPECT_THROW(CMappedRGBImage(u"", 0, 1, 5, 5, 300, 0), Vtrl::CInternalError);
    // Nothing was left in the virtual root by the refused images.
    EXPECT_TRUE(TemporaryFilesInVirtualRoot().empty());
}

} // namespace
