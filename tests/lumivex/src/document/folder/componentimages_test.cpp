// The component image files: the black-and-white page archive and its damaged forms, the mapped
// bitmap files and their headers, and the TIFF forms.
#include "document/folder/componentimages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Image/fileformats.h"
#include "Image/imageerrors.h"
#include "Image/imagefileformat.h"
#include "Image/imageservices.h"
#include "Vtrl/archive.h"
#include "Vtrl/diskfile.h"
#include "Vtrl/errors.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/guid.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "documentarchivewriter.h"
#include "documentfolderfiles.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "imagemodel/stored/memoryrleimage.h"
#include "internalerror.h"
#include "tiff/tiffformat.h"

namespace {

using DocumentTest::Bytes;
using DocumentTest::CWriter;
using Image::CRleStroke;
using TestSupport::RaisesInternalError;
using Vtrl::CPtr;
using Vtrl::CUnicodeString;

// Gives each test a folder of its own under the virtual root directory. SetUp names and makes it,
// Path builds names inside it, and TearDown deletes it with everything the test left there, so
// tests may reuse plain names such as bwPage.qvdat without meeting each other's files.
class ComponentImages : public ::testing::Test {
protected:
    // Runs once, ahead of every test of the fixture; several of them create objects by name, such
    // as Image.RootMetadata and Image.ImageServices.
    static void SetUpTestSuite() { Vtrl::InitializeModules(); }
    void SetUp() override
    {
        CUnicodeString name(u"components-");
        // The GUID keeps two runs that share the root directory out of each other's folder, which
        // matters because TearDown deletes the whole tree.
        name += Vtrl::CreateGuidText();
        m_folder = Vtrl::FileSystem::Merge(Vtrl::FileSystem::GetVirtualRootDir(), name);
        Vtrl::FileSystem::MakeDir(m_folder, true);
    }
    void TearDown() override { Vtrl::FileSystem::DelTree(m_folder); }
    // Joins the name to the test's folder and creates nothing, so a name that no step has written,
    // such as absent.qvdat, stands for a missing file.
    CUnicodeString Path(const char16_t* name) const { return Vtrl::FileSystem::Merge(m_folder, name); }

    CUnicodeString m_folder;
};

// A black-and-white page whose row y holds the strokes rows[y % rows.size()].
CPtr<Image::IImage> Page(int32_t width, int32_t height, const std::vector<std::vector<CRleStroke>>& rows,
                         int32_t resolution = 300)
{
    const CPtr<Image::CMemoryRLEImage> image(new Image::CMemoryRLEImage(width, height, resolution));
    const CPtr<Image::IRLEImageWriter> writer = Image::CreateRLEImageWriter(CPtr<Image::IImage>(image));
    for (int32_t y = 0; y < height; ++y) {
        const auto& strokes = rows[static_cast<size_t>(y) % rows.size()];
        // One place more than the strokes is asked for, for the terminator. With two strokes the
        // room is 3, the terminator goes to room[2] and EndLine gets room + 3, one past it.
        // Strokes are copied unchecked, which lets the tests build pages that the archive writer
        // must refuse.
        CRleStroke* room = writer->BeginLine(y, static_cast<int32_t>(strokes.size()) + 1);
        std::copy(strokes.begin(), strokes.end(), room);
        room[strokes.size()] = RleTerminator;
        writer->EndLine(y, room + strokes.size() + 1);
        writer->UnlockLine(y);
    }
    return image;
}

Bytes StorePage(const CPtr<Image::IImage>& image)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    Image::WriteBWPageArchive(image, archive);
    // The archive is closed before the buffer and length are taken, so that nothing it still holds
    // back is absent from the returned bytes.
    archive.Close();
    return Bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

CPtr<Image::IImage> LoadPage(const Bytes& bytes)
{
    // The file is a view of the caller's bytes under a component's name; LoadPageError expects
    // that same name as the first parameter of the error. File and archive are gone when the
    // function returns, so the page must be usable without them.
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), u"bwPage.qvdat");
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load, 5);
    return Image::ReadBWPageArchive(archive);
}

// Turns the outcome of a load into a string that a table can hold: the error's name, or an empty
// string when the page loads. Only check exceptions are caught; another kind leaves the function
// and fails the test.
std::string LoadPageError(const Bytes& bytes)
{
    try {
        LoadPage(bytes);
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_EQ(error.GetParam(0), CUnicodeString(u"bwPage.qvdat"));
        return error.GetErrorName().ToUtf8();
    }
    return {};
}

// The information's archive; a vertical resolution below 0 is the horizontal one.
Bytes InfoArchive(int32_t width, int32_t height, int32_t resolution = 300, int32_t vertical = -1)
{
    Image::CImageInfo info(width, height, resolution, vertical < 0 ? resolution : vertical);
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    info.Serialize(archive);
    archive.Close();
    return Bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// A page archive by hand: version 0, the information, then each row's count and words.
Bytes PageArchive(int32_t width, const std::vector<std::vector<uint32_t>>& rows, int32_t height = -1,
                  int32_t resolution = 300)
{
    CWriter writer;
    // A height below 0 means the number of rows given. An explicit height may contradict the rows,
    // as in the damaged case that claims 30000 rows and supplies one.
    writer.Version(0).Append(InfoArchive(width, height < 0 ? static_cast<int32_t>(rows.size()) : height, resolution));
    for (const auto& row : rows) {
        // The count covers every word of the row, the terminator included, and no terminator is
        // added here. A row of two strokes and its terminator is therefore written as 3 and three
        // words, and a row without one can be built on purpose.
        writer.Int(static_cast<int32_t>(row.size()));
        for (const uint32_t word : row) {
            writer.Word(word);
        }
    }
    return writer.Get();
}

// Packs a stroke into its archive word. The end is one past the last black pixel: a stroke from 0
// to 32766 fills a row 32766 wide, and one from 2 to 9 does not fit a width of 8.
constexpr uint32_t Stroke(int16_t start, int16_t end)
{
    return RleWord(CRleStroke{start, end});
}

TEST_F(ComponentImages, ThePageArchiveRoundTripsAtTheWidestWidth)
{
    // The three rows cover a stroke over the full width, a blank row and a row of two strokes.
    const CPtr<Image::IImage> page = Page(32766, 3, {{{0, 32766}}, {}, {{1, 2}, {4, 100}}}, 200);
    const Bytes bytes = StorePage(page);
    const CPtr<Image::IImage> loaded = LoadPage(bytes);
    EXPECT_EQ(loaded->GetColorType(), Image::ICT_RLE);
    EXPECT_EQ(loaded->GetImageInfo()->GetWidth(), 32766);
    EXPECT_EQ(loaded->GetImageInfo()->GetHorizontalResolution(), 200);
    EXPECT_EQ(DocumentFiles::RleRows(loaded), DocumentFiles::RleRows(page));
    // Comparing with the archive built by hand pins the byte layout itself. A round trip alone
    // would still pass if reader and writer changed their layout together.
    EXPECT_EQ(bytes, PageArchive(32766, DocumentFiles::RleRows(page), -1, 200));
    EXPECT_EQ(StorePage(loaded), bytes);
}

// Regression: a page whose stored information held metadata (the older form of the information
// always yields a tree) loaded with it, and the writer refused to store the page again.
TEST_F(ComponentImages, APageKeepsOnlyTheFiguresOfItsStoredInformation)
{
    // The two resolutions differ so that a load which kept only one of them, or swapped them,
    // would show.
    Image::CImageInfo info(20, 1, 200, 150);
    const CPtr<Image::IMetadata> metadata = Vtrl::CreateObject<Image::IMetadata>(u"Image.RootMetadata");
    metadata->SetChild(u"n", Vtrl::CreateObject<Image::IMetadata>(u"Image.RootMetadata"));
    info.SetMetadata(metadata);
    Vtrl::CMemoryFile infoFile;
    {
        Vtrl::CArchive archive(infoFile, Vtrl::CArchive::Store);
        info.Serialize(archive);
        archive.Close();
    }
    // One stroke and the terminator make a count of 2. The same row bytes serve in the expected
    // archive at the end, so only the information part may differ between input and output.
    const Bytes row = CWriter().Int(2).Word(Stroke(2, 5)).Word(RleTerminatorWord).Get();
    const Bytes bytes = CWriter()
                            .Version(0)
                            .Append(Bytes(infoFile.GetBuffer(), infoFile.GetBuffer() + infoFile.GetLength()))
                            .Append(row)
                            .Get();
    const CPtr<Image::IImage> loaded = LoadPage(bytes);
    const CPtr<Image::IImageInfo> figures = loaded->GetImageInfo();
    EXPECT_TRUE(figures->GetMetadata().IsNull());
    EXPECT_TRUE(figures->GetPropertySet().IsNull());
    EXPECT_EQ(figures->GetHorizontalResolution(), 200);
    EXPECT_EQ(figures->GetVerticalResolution(), 150);
    // The expected information is built from the four figures alone. Equality shows that the
    // metadata is gone from the stored bytes too, while both resolutions and the row are
    // unchanged.
    EXPECT_EQ(StorePage(loaded), CWriter().Version(0).Append(InfoArchive(20, 1, 200, 150)).Append(row).Get());
}

// Each call breaks one precondition of the writer: strokes within the width, a gap between
// strokes, an image that is not null, and an archive opened for storing. Page itself accepts the
// bad strokes, so the error has to come from StorePage.
TEST_F(ComponentImages, TheWriterRefusesWhatIsNoPage)
{
    // The widest row of 32766 written into an image one pixel narrower.
    const CPtr<Image::IImage> tooWide = Page(32765, 1, {{{0, 32766}}});
    EXPECT_TRUE(RaisesInternalError([&] { StorePage(tooWide); }));
    // The first stroke ends at 5 and the second starts there, so no white pixel parts them. The
    // reader refuses the same form in DamagedPageArchivesAreRefused.
    const CPtr<Image::IImage> touching = Page(20, 1, {{{2, 5}, {5, 9}}});
    EXPECT_TRUE(RaisesInternalError([&] { StorePage(touching); }));
    EXPECT_TRUE(RaisesInternalError([&] { StorePage(nullptr); }));
    Vtrl::CMemoryFile file;
    Vtrl::CArchive loading(file, Vtrl::CArchive::Load);
    // The page is a valid blank row, which leaves the archive's direction as the only thing to
    // refuse.
    EXPECT_TRUE(RaisesInternalError([&] { Image::WriteBWPageArchive(Page(4, 1, {{}}), loading); }));
}

TEST_F(ComponentImages, DamagedPageArchivesAreRefused)
{
    const uint32_t end = RleTerminatorWord;
    // One archive and the error name its load must give; an empty Error means that the page must
    // load.
    struct CCase {
        const char* Name;
        Bytes Archive;
        std::string Error;
    };
    // Valid neighbours stand beside the damaged forms to mark the exact limits. A width of 6 has
    // room for three separate strokes, 0-1, 2-3 and 4-5, so with the terminator a count of 4 loads
    // and 5 is refused. The width 32767 is one above the widest page of the round-trip test. Only
    // the unknown version has an error name of its own.
    const CCase cases[] = {
        {"separate strokes", PageArchive(20, {{Stroke(2, 5), Stroke(6, 9), end}}), ""},
        {"touching strokes", PageArchive(20, {{Stroke(2, 5), Stroke(5, 9), end}}), "ERR_BAD_ARCHIVE"},
        {"count 0", PageArchive(20, {{}}), "ERR_BAD_ARCHIVE"},
        {"count 5 for width 6", PageArchive(6, {{Stroke(0, 1), Stroke(2, 3), Stroke(4, 5), end, end}}),
         "ERR_BAD_ARCHIVE"},
        {"count 4 for width 6", PageArchive(6, {{Stroke(0, 1), Stroke(2, 3), Stroke(4, 5), end}}), ""},
        {"no terminator", PageArchive(20, {{Stroke(2, 5), Stroke(6, 9)}}), "ERR_BAD_ARCHIVE"},
        {"stroke past the width", PageArchive(8, {{Stroke(2, 9), end}}), "ERR_BAD_ARCHIVE"},
        {"width 0", PageArchive(0, {{end}}), "ERR_BAD_ARCHIVE"},
        {"width 32767", PageArchive(32767, {{end}}), "ERR_BAD_ARCHIVE"},
        {"height 0", PageArchive(20, {}, 0), "ERR_BAD_ARCHIVE"},
        {"rows beyond the bytes", PageArchive(20, {{end}}, 30000), "ERR_BAD_ARCHIVE"},
        {"version 1", CWriter().Version(1).Append(InfoArchive(4, 1)).Int(1).Word(end).Get(), "ERR_BAD_ARCHIVE_VERSION"},
    };
    for (const CCase& c : cases) {
        EXPECT_EQ(LoadPageError(c.Archive), c.Error) << c.Name;
    }
}

TEST_F(ComponentImages, BitmapSizesAndResolutions)
{
    // Rows are padded to a multiple of 4 bytes. Three gray pixels take 3 bytes, padded to 4, and
    // two rows make 8; three colour pixels take 9, padded to 12, which makes 24; 33 one-bit pixels
    // take 5, padded to 8, which makes 16.
    EXPECT_EQ(Image::BitmapDataSize(3, 2, Image::BK_Gray), 8);
    EXPECT_EQ(Image::BitmapDataSize(3, 2, Image::BK_Color), 24);
    EXPECT_EQ(Image::BitmapDataSize(33, 2, Image::BK_BlackAndWhite), 16);
    // A row of 32512 colour pixels is 97536 bytes and needs no padding. The product, 3171090432,
    // is above the largest signed 32-bit value, so the size must be computed in 64 bits.
    EXPECT_EQ(Image::BitmapDataSize(32512, 32512, Image::BK_Color), int64_t{32512} * 97536);
    EXPECT_TRUE(RaisesInternalError([] { Image::BitmapDataSize(0, 2, Image::BK_Gray); }));
    EXPECT_TRUE(RaisesInternalError([] { Image::BitmapDataSize(2, 2, 3); }));
    // The way back has to round. 300 dpi is stored as 11811 pixels per metre, which is 299.9994
    // dpi, and cutting off the fraction would return 299.
    for (const int32_t dpi : {0, 1, 72, 96, 150, 200, 254, 300, 600, 1200, 2400}) {
        EXPECT_EQ(Image::ResolutionFromPixelsPerMetre(Image::PixelsPerMetreFromResolution(dpi)), dpi) << dpi;
    }
    EXPECT_EQ(Image::PixelsPerMetreFromResolution(300), 11811);
    // One pixel per metre is about 0.025 dpi and would round to 0, yet the result is 1; a
    // resolution that is present does not turn into 0.
    EXPECT_EQ(Image::ResolutionFromPixelsPerMetre(1), 1);
    EXPECT_EQ(Image::ResolutionFromPixelsPerMetre(0), 0);
}

TEST_F(ComponentImages, MappedBitmapFilesHoldThePixelsInPlace)
{
    struct CCase {
        int32_t Kind;
        int64_t FileSize;
        int32_t BytesPerPixel;
    };
    // The sizes are the 54 bytes of the two headers, for gray a palette of 256 entries of 4 bytes,
    // and the rows: 54 + 1024 + 8 = 1086 and 54 + 24 = 78.
    for (const CCase& c : {CCase{Image::BK_Gray, 1086, 1}, CCase{Image::BK_Color, 78, 3}}) {
        SCOPED_TRACE(c.Kind);
        // Both kinds use the same path. The colour file of 78 bytes is created over the gray one
        // of 1086, so the size check also shows that creating a file drops the longer old content.
        const CUnicodeString path = Path(u"plane.qvdat");
        Image::CImageInfo info(3, 2, 0, 0);
        {
            // Writer and image live only in this inner scope. They are released before the file is
            // read through an ordinary stream, so the check sees what the finished mapping left on
            // disk.
            const CPtr<Image::IImage> image = Image::CreateMappedBitmapFile(info, c.Kind, path);
            const CPtr<Image::IImageWriter> writer = image->CreateWriter();
            for (int32_t y = 0; y < 2; ++y) {
                uint8_t* line =
                    c.Kind == Image::BK_Gray
                        ? reinterpret_cast<uint8_t*>(dynamic_cast<Image::IGrayImageWriter&>(*writer).LockLine(y))
                        : reinterpret_cast<uint8_t*>(dynamic_cast<Image::IRGBImageWriter&>(*writer).LockLine(y));
                for (int32_t i = 0; i < 3 * c.BytesPerPixel; ++i) {
                    // Each byte tells its row and place: row 0 starts at 1 and row 1 at 11, so a
                    // gray row 1 is 11, 12, 13 and a colour one runs from 11 to 19.
                    line[i] = static_cast<uint8_t>(10 * y + i + 1);
                }
                writer->UnlockLine(y);
            }
        }
        std::ifstream in(path.ToUtf8(), std::ios::binary);
        const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(int64_t(bytes.size()), c.FileSize);
        int32_t height = 0;
        std::memcpy(&height, bytes.data() + 22, 4);
        EXPECT_EQ(height, -2);
        int32_t ppm = -1;
        std::memcpy(&ppm, bytes.data() + 38, 4);
        EXPECT_EQ(ppm, 0);
        if (c.Kind == Image::BK_Gray) {
            EXPECT_EQ(bytes[54], 255) << "index 0 is white";
            // The last of the 256 palette entries starts at 54 + 1020 = 1074, just before the gray
            // rows at 1078.
            EXPECT_EQ(bytes[54 + 4 * 255], 0) << "index 255 is black";
        }
        const int32_t offset = c.Kind == Image::BK_Gray ? 1078 : 54;
        const int32_t stride = (3 * c.BytesPerPixel + 3) / 4 * 4;
        // The third byte of row 1 was written as 10 + 2 + 1 = 13. It lies at 1078 + 4 + 2 = 1084
        // in the gray file and at 54 + 12 + 2 = 68 in the colour one, so the check covers both the
        // row offset and the padding.
        EXPECT_EQ(bytes[offset + stride + 2], 13);

        const CPtr<Image::IImage> opened = Image::OpenMappedBitmapFile(path);
        ASSERT_FALSE(opened.IsNull());
        EXPECT_EQ(opened->GetColorType(), c.Kind == Image::BK_Gray ? Image::ICT_Gray : Image::ICT_RGB);
        EXPECT_EQ(opened->GetImageInfo()->GetWidth(), 3);
        EXPECT_EQ(opened->GetImageInfo()->GetHeight(), 2);
        EXPECT_EQ(opened->GetImageInfo()->GetHorizontalResolution(), 0);
        const CPtr<Image::IImageReader> reader = opened->CreateReader();
        const uint8_t* line =
            c.Kind == Image::BK_Gray
                ? reinterpret_cast<const uint8_t*>(dynamic_cast<Image::IGrayImageReader&>(*reader).LockLine(1))
                : reinterpret_cast<const uint8_t*>(dynamic_cast<Image::IRGBImageReader&>(*reader).LockLine(1));
        EXPECT_EQ(line[0], 11);
        EXPECT_EQ(line[3 * c.BytesPerPixel - 1], 10 + 3 * c.BytesPerPixel);
        reader->UnlockLine(1);
    }
}

// Writes a 24-bit bitmap file of the given header fields and `dataBytes` of rows.
void WriteBitmap(const CUnicodeString& path, int32_t width, int32_t height, uint16_t bits, int32_t xppm, int32_t yppm,
                 uint32_t rowOffset, int64_t dataBytes, uint32_t compression = 0, uint16_t planes = 1)
{
    Vtrl::CFile file(path, Vtrl::FO_Create | Vtrl::FO_Read | Vtrl::FO_Write);
    // The fields between the type and the row offset, the file size among them, stay 0. The valid
    // file of the next test opens all the same, so the opener does not rely on them.
    Image::WriteBitmapFileHeader(file, {Image::BitmapFileType, 0, 0, 0, rowOffset});
    Image::CBitmapInfoHeader info;
    info.Width = width;
    info.Height = height;
    info.BitsPerPixel = bits;
    info.XPixelsPerMetre = xppm;
    info.YPixelsPerMetre = yppm;
    info.Compression = compression;
    info.Planes = planes;
    Image::WriteBitmapInfoHeader(file, info);
    // The rows exist only as file length; no pixels and no palette are written. The length is
    // independent of width and height, so a case can fall one byte short: 54 + 23 where two rows
    // of 12 need 54 + 24.
    file.SetLength(rowOffset + dataBytes);
}

TEST_F(ComponentImages, BitmapFilesOfAnotherFormOpenAsNull)
{
    const CUnicodeString path = Path(u"preview.qvdat");
    // The valid form comes first. The cases below are variations of it, and their null results
    // would mean little if this one did not open.
    WriteBitmap(path, 3, -2, 24, 1, 1, 54, 24);
    const CPtr<Image::IImage> one = Image::OpenMappedBitmapFile(path);
    ASSERT_FALSE(one.IsNull());
    EXPECT_EQ(one->GetImageInfo()->GetHorizontalResolution(), 1);

    struct CCase {
        const char* Name;
        int32_t Width, Height;
        uint16_t Bits;
        int32_t X, Y;
        uint32_t Offset;
        int64_t Data;
        uint32_t Compression = 0;
        uint16_t Planes = 1;
    };
    // Where a case needs it, the other fields are made to fit, so that only the named fault is
    // left: the side of 32513 gets its full padded row of 32516 bytes. INT32_MIN has no positive
    // counterpart in 32 bits, so the height cannot simply be negated. The 32512 x 32512 page needs
    // 3171090432 bytes, which is negative as a signed 32-bit number and would then pass for less
    // than the 1000 bytes present.
    const CCase cases[] = {
        {"bottom-up", 3, 2, 24, 0, 0, 54, 24},
        {"32 bits", 3, -2, 32, 0, 0, 54, 24},
        {"unequal resolutions", 3, -2, 24, 10, 11, 54, 24},
        {"negative resolution", 3, -2, 24, -5, -5, 54, 24},
        {"truncated rows", 3, -2, 24, 0, 0, 54, 23},
        {"rows inside the headers", 3, -2, 24, 0, 0, 20, 100},
        {"width 0", 0, -2, 24, 0, 0, 54, 24},
        {"height INT32_MIN", 3, INT32_MIN, 24, 0, 0, 54, 24},
        {"side above 32512", 32513, -1, 8, 0, 0, 1078, 32516},
        {"width x height beyond 32 bits, short file", 32512, -32512, 24, 0, 0, 54, 1000},
        {"compressed", 3, -2, 24, 0, 0, 54, 24, 1},
        {"two planes", 3, -2, 24, 0, 0, 54, 24, 0, 2},
    };
    for (const CCase& c : cases) {
        WriteBitmap(path, c.Width, c.Height, c.Bits, c.X, c.Y, c.Offset, c.Data, c.Compression, c.Planes);
        EXPECT_TRUE(Image::OpenMappedBitmapFile(path).IsNull()) << c.Name;
    }
    EXPECT_TRUE(Image::OpenMappedBitmapFile(Path(u"absent.qvdat")).IsNull());
    // Not "BM", and shorter than the headers.
    {
        std::ofstream(Path(u"text.qvdat").ToUtf8()) << "hello";
    }
    EXPECT_TRUE(Image::OpenMappedBitmapFile(Path(u"text.qvdat")).IsNull());
    // A link or a FIFO named like a component is no component.
    WriteBitmap(path, 3, -2, 24, 0, 0, 54, 24);
    // The link points to a bitmap that opens under its own name, as the last line of the test
    // confirms, so it is refused for being a link and not for its content.
    ASSERT_EQ(::symlink(path.ToUtf8().c_str(), Path(u"link.qvdat").ToUtf8().c_str()), 0);
    EXPECT_TRUE(Image::OpenMappedBitmapFile(Path(u"link.qvdat")).IsNull());
    // Opening a FIFO for reading normally waits until a writer appears, and none ever does here.
    // An opener that did not look at the file type first could hang the test instead of failing
    // it.
    ASSERT_EQ(::mkfifo(Path(u"fifo.qvdat").ToUtf8().c_str(), 0600), 0);
    EXPECT_TRUE(Image::OpenMappedBitmapFile(Path(u"fifo.qvdat")).IsNull());
    EXPECT_TRUE(Image::OpenTiffComponentImage(Path(u"fifo.qvdat")).IsNull());
    EXPECT_FALSE(Image::OpenMappedBitmapFile(path).IsNull());
}

TEST_F(ComponentImages, CreatingABitmapFileChecksItsArguments)
{
    // Black and white is a valid kind for BitmapDataSize but not for a mapped file. The second
    // call passes unequal resolutions, which the opener refuses as well, so no file is created
    // that could not be opened again.
    EXPECT_TRUE(RaisesInternalError([&] {
        Image::CreateMappedBitmapFile(Image::CImageInfo(3, 2, 300, 300), Image::BK_BlackAndWhite, Path(u"x"));
    }));
    EXPECT_TRUE(RaisesInternalError(
        [&] { Image::CreateMappedBitmapFile(Image::CImageInfo(3, 2, 300, 200), Image::BK_Gray, Path(u"x")); }));
}

// Asks a services object of its own whether the TIFF format is registered. The answer holds for
// the test's other services object only because the format list is shared between them.
bool HasTiffFormat()
{
    const auto services = Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices");
    return services->GetFileFormats() != nullptr &&
           !services->GetFileFormats()->FindById(Image::FileFormatIdTiff).IsNull();
}

TEST_F(ComponentImages, TiffFormsNeedTheTiffFormatAndRoundTripExactly)
{
    const CPtr<Image::IImage> page = Page(40, 5, {{{1, 7}, {9, 40}}, {}});
    const CPtr<Image::IImageServices> services = Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices");
    const CPtr<Image::IImage> gray =
        services->CreateMemoryGrayImage(services->CreateImageInfo(7, 3, 300, 300, nullptr, nullptr), 1);
    {
        const CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(gray);
        for (int32_t y = 0; y < 3; ++y) {
            auto* line = reinterpret_cast<uint8_t*>(writer->LockLine(y));
            for (int32_t x = 0; x < 7; ++x) {
                // The pattern exceeds a byte and wraps: the last pixel is 37 * 6 + 91 * 2 = 404,
                // stored as 148. Neighbouring pixels and rows differ, so a shifted row would be
                // noticed.
                line[x] = static_cast<uint8_t>(37 * x + 91 * y);
            }
            writer->UnlockLine(y);
        }
    }
    // The errors of a missing format can only be checked before it is added, so this part comes
    // first and is skipped when the format is already there. Nothing here removes the format
    // again, and it stays registered for whatever runs later in the process.
    if (!HasTiffFormat()) {
        const auto expectNotAvailable = [](const std::function<void()>& call) {
            try {
                call();
                ADD_FAILURE() << "no error";
            } catch (const Vtrl::CCheckException& error) {
                EXPECT_EQ(error.GetErrorName(), CUnicodeString(u"ERR_IMAGE_COMPONENT_NOT_AVAILABLE"));
            }
        };
        expectNotAvailable([&] { Image::WriteBWPageTiff(page, Path(u"bwPage.qvdat"), false); });
        expectNotAvailable([&] { Image::WriteGrayPlaneTiff(gray, Path(u"grayComponent.qvdat")); });
        {
            // The file has to exist for this check, since a missing file is answered with null and
            // not with an error. WriteGrayPlaneTiff later writes the real plane under the same
            // name.
            std::ofstream(Path(u"grayComponent.qvdat").ToUtf8()) << "II*";
        }
        expectNotAvailable([&] { Image::OpenTiffComponentImage(Path(u"grayComponent.qvdat")); });
        services->GetFileFormats()->Add(CPtr<Image::IImageFileFormat>(new Formats::CTiffFormat()));
    }
    Image::WriteBWPageTiff(page, Path(u"bwPage.qvdat"), true);
    const CPtr<Image::IImage> opened = Image::OpenBWPageTiff(Path(u"bwPage.qvdat"));
    ASSERT_FALSE(opened.IsNull());
    EXPECT_EQ(DocumentFiles::RleRows(opened), DocumentFiles::RleRows(page));

    Image::WriteGrayPlaneTiff(gray, Path(u"grayComponent.qvdat"));
    const CPtr<Image::IImage> plane = Image::OpenTiffComponentImage(Path(u"grayComponent.qvdat"));
    ASSERT_FALSE(plane.IsNull());
    ASSERT_EQ(plane->GetColorType(), Image::ICT_Gray);
    const CPtr<Image::IGrayImageReader> a = Image::CreateGrayImageReader(gray);
    const CPtr<Image::IGrayImageReader> b = Image::CreateGrayImageReader(plane);
    for (int32_t y = 0; y < 3; ++y) {
        // Only the 7 pixels of the width are compared; bytes after them in a line are not part of
        // the image.
        EXPECT_EQ(std::memcmp(a->LockLine(y), b->LockLine(y), 7), 0) << y;
        a->UnlockLine(y);
        b->UnlockLine(y);
    }
    // A gray file is no black-and-white page; a damaged file is no page at all.
    EXPECT_TRUE(Image::OpenBWPageTiff(Path(u"grayComponent.qvdat")).IsNull());
    {
        std::ofstream(Path(u"damaged.qvdat").ToUtf8()) << "II*\0garbage";
    }
    EXPECT_TRUE(Image::OpenTiffComponentImage(Path(u"damaged.qvdat")).IsNull());
    EXPECT_TRUE(Image::OpenTiffComponentImage(Path(u"absent.qvdat")).IsNull());
    // Each writer gets the other's kind of image: the stroke page goes to the gray writer and the
    // gray plane to the page writer.
    EXPECT_TRUE(RaisesInternalError([&] { Image::WriteGrayPlaneTiff(page, Path(u"x.qvdat")); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::WriteBWPageTiff(gray, Path(u"x.qvdat"), false); }));
}

} // namespace
