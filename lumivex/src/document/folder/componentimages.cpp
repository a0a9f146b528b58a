// The component image files of a document folder.
#include "document/folder/componentimages.h"

#include <sys/stat.h>

#include <cstring>

#include "Image/fileformats.h"
#include "Image/imageerrors.h"
#include "Image/imagefile.h"
#include "Image/imagefileformat.h"
#include "Image/imagefilewriter.h"
#include "Image/imageservices.h"
#include "Image/rlestroke.h"
#include "Image/tiffformat.h"
#include "Vtrl/diskfile.h"
#include "Vtrl/errors.h"
#include "Vtrl/filesystem.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "imagemodel/stored/memoryrasterimage.h"
#include "imagemodel/stored/memoryrleimage.h"
#include "services/imageservices.h"

namespace Image {

namespace {

// Turns page and plane images into three stored forms and back: a run-length archive, uncompressed
// bitmap files mapped into memory, and TIFF. In the archive only size and resolutions are kept
// beside the rows, as both directions build a fresh CImageInfo from those figures. A new bitmap
// file is laid out with ordinary writes, closed, and then reopened by path as a mapped image,
// while an existing one has its headers checked first. The TIFF functions share one format lookup
// and one writing routine, with the save settings supplied by the caller. Unacceptable bitmap or
// TIFF content gives null, whereas bad archive content raises an archive error.
constexpr int PageArchiveVersion = 0;
// Turns a word count into bytes: a row of 3 words takes 12 bytes after its int32 count.
constexpr int64_t WordBytes = 4;
// A row is at least its count and its terminator.
constexpr int64_t MinRowBytes = 8;

// The TIFF save parameters of the page and of gray planes.
constexpr int32_t TiffCompressionG4 = 4;
constexpr int32_t TiffCompressionLosslessGray = 12;
constexpr int32_t TiffGrayCompressionLevel = 3;

// The value is put together from single bytes, lowest first, so neither the host's byte order nor
// struct padding matters. A short read returns false and leaves `value` untouched.
template <class T> bool ReadField(Vtrl::CBaseFile& file, T& value)
{
    uint8_t bytes[sizeof(T)];
    if (file.Read(bytes, sizeof(T)) != static_cast<int64_t>(sizeof(T))) {
        return false;
    }
    uint64_t result = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        // Each byte is widened before the shift, so the upper bytes of a 32-bit field cannot
        // overflow an int. The bytes 42 4D give 0x42 | 0x4D00 = 0x4D42.
        result |= uint64_t{bytes[i]} << (8 * i);
    }
    value = static_cast<T>(result);
    return true;
}

template <class T> void WriteField(Vtrl::CBaseFile& file, T value)
{
    uint8_t bytes[sizeof(T)];
    // Signed values pass through the unsigned type of the same width: a height of -2 is stored as
    // FE FF FF FF, and the cast in ReadField brings back -2.
    const auto raw = static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(value));
    for (size_t i = 0; i < sizeof(T); ++i) {
        bytes[i] = static_cast<uint8_t>(raw >> (8 * i));
    }
    file.Write(bytes, sizeof(T));
}

// Rounds n / d (d > 0, n >= 0) to the nearest integer, halves up.
int64_t RoundHalfUp(int64_t n, int64_t d)
{
    // Adding half the divisor first makes the truncating division round: 5 / 2 becomes (5 + 1) / 2
    // = 3.
    return (n + d / 2) / d;
}

// The number of words of a valid row of `width`, terminator included, or 0 when the row is not
// valid: one pass that counts and checks (strokes from 0 on, not touching, ending at `width` at
// the latest, the terminator within the row room).
int32_t ValidRowWordCount(const CRleStroke* row, int32_t width)
{
    const int32_t room = RleLineRoom(width);
    // Starting below column 0 lets the first stroke begin at 0. Later strokes must begin beyond
    // the previous end, which is exclusive, so at least one column lies between two strokes.
    int32_t previousEnd = -1;
    for (int32_t i = 0; i < room; ++i) {
        const CRleStroke stroke = row[i];
        if (IsRleTerminator(stroke)) {
            // The count includes the terminator: an empty row gives 1 and a row of two strokes
            // gives 3, which leaves 0 free to mean an invalid row.
            return i + 1;
        }
        if (stroke.Start <= previousEnd || stroke.End <= stroke.Start || stroke.End > width) {
            return 0;
        }
        previousEnd = stroke.End;
    }
    // No terminator turned up within the room, so the row has no usable length.
    return 0;
}

// A missing format list and a list without TIFF end in the same error, so callers need no null
// check of their own.
Vtrl::CPtr<IImageFileFormat> FindTiffFormat()
{
    const Vtrl::CPtr<IImageServices> services = GetImageServices();
    IFileFormats* formats = services->GetFileFormats();
    Vtrl::CPtr<IImageFileFormat> format = formats == nullptr ? nullptr : formats->FindById(FileFormatIdTiff);
    if (format.IsNull()) {
        Vtrl::GenerateCheck(ERR_IMAGE_COMPONENT_NOT_AVAILABLE);
    }
    return format;
}

// The TIFF format for writing: it must also be the TIFF interface.
Vtrl::CPtr<IImageFileFormat> FindTiffWriterFormat()
{
    // Only writing asks for the TIFF interface; OpenTiffComponentImage makes do with the plain
    // lookup.
    Vtrl::CPtr<IImageFileFormat> format = FindTiffFormat();
    if (dynamic_cast<ITiffImageFileFormat*>(format.Get()) == nullptr) {
        Vtrl::GenerateCheck(ERR_IMAGE_COMPONENT_NOT_AVAILABLE);
    }
    return format;
}

// A null image and one of another colour type are both caller errors here, unlike in the openers,
// which answer null for a file of the wrong form.
void CheckPlainPage(const Vtrl::CPtr<IImage>& image, TImageColorType type)
{
    Vtrl::CheckInternal(!image.IsNull() && image->GetColorType() == type);
}

// `configure` is a plain function pointer, so the callers' lambdas cannot capture anything. The
// local references to the writer and the format are dropped on return, before WriteBWPageTiff
// opens the same path again to flush it.
void WriteTiff(const Vtrl::CPtr<IImage>& image, const Vtrl::CUnicodeString& path,
               void (*configure)(IImageSaveParameters&))
{
    const Vtrl::CPtr<IImageFileFormat> format = FindTiffWriterFormat();
    const Vtrl::CPtr<IImageFileWriter> writer = format->CreateFileWriter(path);
    const Vtrl::CPtr<IImageSaveParameters> parameters = format->CreateSaveParameters();
    Vtrl::CheckInternal(!writer.IsNull() && !parameters.IsNull());
    // The settings have to be made before WritePage, which takes the parameters together with the
    // image.
    configure(*parameters);
    writer->WritePage(image, parameters);
}

} // namespace

// lstat examines the name itself, so a symbolic link shows up as a link and fails the regular-file
// test, as do folders and devices. Any lstat error, a missing file included, also gives false. The
// openers here and the folder recovery both depend on this answer.
bool IsPlainRegularFile(const Vtrl::CUnicodeString& path)
{
    struct stat status {};
    return ::lstat(path.ToUtf8().c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

int64_t BitmapDataSize(int32_t width, int32_t height, int32_t kind)
{
    Vtrl::CheckInternal(width >= 1 && height >= 1);
    int64_t rowBytes = 0;
    switch (kind) {
    case BK_BlackAndWhite:
        rowBytes = (int64_t{width} + 7) / 8;
        break;
    case BK_Gray:
        rowBytes = width;
        break;
    case BK_Color:
        rowBytes = 3 * int64_t{width};
        break;
    default:
        Vtrl::InternalError();
    }
    // Each row is padded to a multiple of 4 bytes. A black-and-white row 9 pixels wide needs 2
    // bytes and takes 4; a colour row 5 pixels wide needs 15 and takes 16.
    return int64_t{height} * ((rowBytes + 3) / 4 * 4);
}

int32_t PixelsPerMetreFromResolution(int32_t dpi)
{
    Vtrl::CheckInternal(dpi >= 0);
    // The product is formed in 64 bits, as dpi x 10000 leaves 32 bits above 214748 dpi. For 300
    // dpi, (3000000 + 127) / 254 gives 11811, which ResolutionFromPixelsPerMetre turns back into
    // 300.
    return static_cast<int32_t>(RoundHalfUp(int64_t{dpi} * 10000, 254));
}

int32_t ResolutionFromPixelsPerMetre(int32_t pixelsPerMetre)
{
    if (pixelsPerMetre <= 0) {
        return 0;
    }
    const int64_t dpi = RoundHalfUp(int64_t{pixelsPerMetre} * 254, 10000);
    // Small positive densities would round to 0, the result kept for an input without a density:
    // 19 per metre gives (4826 + 5000) / 10000 = 0 and is raised to 1.
    return static_cast<int32_t>(dpi < 1 ? 1 : dpi);
}

bool ReadBitmapFileHeader(Vtrl::CBaseFile& file, CBitmapFileHeader& header)
{
    if (file.Seek(0, Vtrl::SO_Begin) != 0) {
        return false;
    }
    // The && chain fixes the reading order and stops at the first failure, leaving the later
    // fields at their earlier values. The fields take 2 + 4 + 2 + 2 + 4 = 14 bytes in the file,
    // whatever the struct's padding in memory.
    return ReadField(file, header.Type) && header.Type == BitmapFileType && ReadField(file, header.Size) &&
           ReadField(file, header.Reserved1) && ReadField(file, header.Reserved2) && ReadField(file, header.RowOffset);
}

bool ReadBitmapInfoHeader(Vtrl::CBaseFile& file, CBitmapInfoHeader& header)
{
    if (file.Seek(14, Vtrl::SO_Begin) != 14) {
        return false;
    }
    // The order here must match WriteBitmapInfoHeader. The chain only reads the fields; whether
    // their values are acceptable is decided in OpenMappedBitmapFile.
    return ReadField(file, header.Size) && ReadField(file, header.Width) && ReadField(file, header.Height) &&
           ReadField(file, header.Planes) && ReadField(file, header.BitsPerPixel) &&
           ReadField(file, header.Compression) && ReadField(file, header.ImageSize) &&
           ReadField(file, header.XPixelsPerMetre) && ReadField(file, header.YPixelsPerMetre) &&
           ReadField(file, header.ColorsUsed) && ReadField(file, header.ImportantColors);
}

// Writes at the current position, so the caller must stand at offset 0. The info header has to
// follow at once, as its reader looks for it at offset 14.
void WriteBitmapFileHeader(Vtrl::CBaseFile& file, const CBitmapFileHeader& header)
{
    WriteField(file, header.Type);
    WriteField(file, header.Size);
    WriteField(file, header.Reserved1);
    WriteField(file, header.Reserved2);
    WriteField(file, header.RowOffset);
}

// Writes eleven fields, 40 bytes in all, which is the value the Size field holds by default. A
// gray file's palette follows directly.
void WriteBitmapInfoHeader(Vtrl::CBaseFile& file, const CBitmapInfoHeader& header)
{
    WriteField(file, header.Size);
    WriteField(file, header.Width);
    WriteField(file, header.Height);
    WriteField(file, header.Planes);
    WriteField(file, header.BitsPerPixel);
    WriteField(file, header.Compression);
    WriteField(file, header.ImageSize);
    WriteField(file, header.XPixelsPerMetre);
    WriteField(file, header.YPixelsPerMetre);
    WriteField(file, header.ColorsUsed);
    WriteField(file, header.ImportantColors);
}

// --- Black-and-white page ------------------------------------------------------------------------

void WriteBWPageArchive(const Vtrl::CPtr<IImage>& image, Vtrl::CArchive& archive)
{
    CheckPlainPage(image, ICT_RLE);
    Vtrl::CheckInternal(archive.IsStoring());
    archive.SerializeVersion(PageArchiveVersion);
    const Vtrl::CPtr<IImageInfo> source = image->GetImageInfo();
    // The document strips both before it hands a page over.
    Vtrl::CheckInternal(source->GetPropertySet().IsNull() && source->GetMetadata().IsNull());
    // Built from the four figures alone, so the archived information cannot carry anything else
    // the source object may hold.
    CImageInfo info(source->GetWidth(), source->GetHeight(), source->GetHorizontalResolution(),
                    source->GetVerticalResolution());
    info.Serialize(archive);

    const int32_t width = info.GetWidth();
    const int32_t height = info.GetHeight();
    Vtrl::CheckInternal(width >= 1 && width <= RleMaxWidth);
    const Vtrl::CPtr<IRLEImageReader> reader = CreateRLEImageReader(image);
    for (int32_t y = 0; y < height; ++y) {
        const CRleStroke* row = reader->LockLine(y);
        // The whole row is measured before anything of it is written, because the count is stored
        // ahead of the words and an invalid row must not reach the archive.
        const int32_t n = ValidRowWordCount(row, width);
        if (n == 0) {
            // The error leaves the loop before the unlock at its end, so the row is released here
            // first.
            reader->UnlockLine(y);
            Vtrl::InternalError();
        }
        archive << n;
        // The words are copied as they lie in memory, which holds only while a CRleStroke is
        // WordBytes long.
        archive.Write(row, WordBytes * n);
        reader->UnlockLine(y);
    }
}

Vtrl::CPtr<IImage> ReadBWPageArchive(Vtrl::CArchive& archive)
{
    Vtrl::CheckInternal(archive.IsLoading());
    archive.SerializeVersion(PageArchiveVersion);
    CImageInfo info;
    info.Serialize(archive);
    const int32_t width = info.GetWidth();
    const int32_t height = info.GetHeight();
    // The figures come from the archive, so they are checked before they size anything. The limits
    // also keep the byte estimate below meaningful: 3508 rows require at least 28064 bytes.
    if (width < 1 || width > RleMaxWidth || height < 1 || height > RleMaxLineCount ||
        info.GetHorizontalResolution() < 0 || info.GetVerticalResolution() < 0) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    // Every row is at least its count and its terminator: refuse a height the bytes cannot hold
    // before the image's line table is made.
    archive.CheckCanRead(MinRowBytes * height);
    // The page keeps the figures alone, as they are written: metadata or a property set in the
    // stored information (an older form always yields a metadata tree) would make a page that
    // could not be written back.
    const CImageInfo figures(width, height, info.GetHorizontalResolution(), info.GetVerticalResolution());
    const Vtrl::CPtr<CMemoryRLEImage> image(new CMemoryRLEImage(&figures));
    // Counts, terminators and strokes are checked row by row (ERR_BAD_ARCHIVE).
    image->Serialize(archive);
    return image;
}

// --- Mapped bitmap files -------------------------------------------------------------------------

Vtrl::CPtr<IImage> CreateMappedBitmapFile(const IImageInfo& info, int32_t kind, const Vtrl::CUnicodeString& path)
{
    Vtrl::CheckInternal(kind == BK_Gray || kind == BK_Color);
    Vtrl::CheckInternal(info.GetHorizontalResolution() == info.GetVerticalResolution());
    const int32_t width = info.GetWidth();
    const int32_t height = info.GetHeight();
    Vtrl::CheckInternal(width >= 1 && width <= MaxBitmapSide && height >= 1 && height <= MaxBitmapSide);
    const int32_t headerSize = kind == BK_Gray ? GrayBitmapRowOffset : BitmapHeadersSize;
    // Computed in 64 bits, as a colour file of the largest sides holds 3171090432 bytes of rows. A
    // gray page of 5 x 3 needs 1078 + 3 x 8 = 1102 bytes.
    const int64_t fileSize = headerSize + BitmapDataSize(width, height, kind);
    {
        // The block ends the file object's life before the mapped image opens the path itself.
        Vtrl::CFile file(path, Vtrl::FO_Create | Vtrl::FO_Read | Vtrl::FO_Write | Vtrl::FO_ShareRead);
        // The file gets its full length now, since no rows are written here and the mapping needs
        // them all to lie within the file.
        file.SetLength(fileSize);
        file.Seek(0, Vtrl::SO_Begin);
        // The size field is 32 bits; a larger file records its low bits, as the readers ignore it.
        WriteBitmapFileHeader(
            file, {BitmapFileType, static_cast<uint32_t>(fileSize), 0, 0, static_cast<uint32_t>(headerSize)});
        CBitmapInfoHeader header;
        header.Width = width;
        // A negative height marks the rows as running from top to bottom, and OpenMappedBitmapFile
        // accepts only that form.
        header.Height = -height;
        header.BitsPerPixel = kind == BK_Gray ? 8 : 24;
        header.XPixelsPerMetre = PixelsPerMetreFromResolution(info.GetHorizontalResolution());
        header.YPixelsPerMetre = header.XPixelsPerMetre;
        WriteBitmapInfoHeader(file, header);
        if (kind == BK_Gray) {
            uint8_t palette[1024];
            for (int i = 0; i < 256; ++i) {
                // Stored bytes are darkness while palette entries are brightness: byte 0 maps to
                // 255, white, and byte 255 to 0, black. The 256 entries of 4 bytes bring the rows
                // to 54 + 1024 = 1078.
                const auto level = static_cast<uint8_t>(255 - i);
                palette[4 * i] = level;
                palette[4 * i + 1] = level;
                palette[4 * i + 2] = level;
                palette[4 * i + 3] = 0;
            }
            file.Write(palette, sizeof(palette));
        }
        file.Close();
    }
    const int32_t resolution = info.GetHorizontalResolution();
    if (kind == BK_Gray) {
        return Vtrl::CPtr<IImage>(
            new CMappedGrayImage(path, headerSize, Vtrl::CMapping::MM_ReadWrite, width, height, resolution, 4));
    }
    return Vtrl::CPtr<IImage>(
        new CMappedRGBImage(path, headerSize, Vtrl::CMapping::MM_ReadWrite, width, height, resolution, 4));
}

Vtrl::CPtr<IImage> OpenMappedBitmapFile(const Vtrl::CUnicodeString& path)
{
    if (!IsPlainRegularFile(path)) {
        return nullptr;
    }
    CBitmapFileHeader fileHeader;
    CBitmapInfoHeader info;
    int64_t fileLength = 0;
    {
        Vtrl::CFile file(path, Vtrl::FO_Read | Vtrl::FO_ShareRead);
        if (!ReadBitmapFileHeader(file, fileHeader) || !ReadBitmapInfoHeader(file, info)) {
            return nullptr;
        }
        // The length is taken while the file is open, for the later check that the rows fit.
        fileLength = file.GetLength();
    }
    if (info.Planes != 1 || info.Compression != 0 || info.XPixelsPerMetre != info.YPixelsPerMetre ||
        info.XPixelsPerMetre < 0 || (info.BitsPerPixel != 8 && info.BitsPerPixel != 24)) {
        return nullptr;
    }
    // A top-down file has a negative height; INT32_MIN has no positive counterpart.
    const int64_t width = info.Width;
    // Negating in 64 bits is defined even for INT32_MIN. A bottom-up file, whose height is
    // positive, comes out negative and is refused by the range check.
    const int64_t height = -int64_t{info.Height};
    if (width < 1 || width > MaxBitmapSide || height < 1 || height > MaxBitmapSide) {
        return nullptr;
    }
    const int32_t kind = info.BitsPerPixel == 8 ? BK_Gray : BK_Color;
    // A view past the end of the file would fault when touched.
    const int64_t rowOffset = fileHeader.RowOffset;
    // Both terms are 64-bit, so a large stored offset cannot wrap round and pass. The lower bound
    // keeps the rows from overlapping the headers.
    if (rowOffset < BitmapHeadersSize ||
        rowOffset + BitmapDataSize(static_cast<int32_t>(width), static_cast<int32_t>(height), kind) > fileLength) {
        return nullptr;
    }
    // One value serves both directions, as unequal densities were refused above.
    const int32_t resolution = ResolutionFromPixelsPerMetre(info.XPixelsPerMetre);
    if (kind == BK_Gray) {
        return Vtrl::CPtr<IImage>(new CMappedGrayImage(path, static_cast<int32_t>(rowOffset),
                                                       Vtrl::CMapping::MM_ReadOnly, static_cast<int32_t>(width),
                                                       static_cast<int32_t>(height), resolution, 4));
    }
    return Vtrl::CPtr<IImage>(new CMappedRGBImage(path, static_cast<int32_t>(rowOffset), Vtrl::CMapping::MM_ReadOnly,
                                                  static_cast<int32_t>(width), static_cast<int32_t>(height), resolution,
                                                  4));
}

// --- TIFF forms ----------------------------------------------------------------------------------

void WriteBWPageTiff(const Vtrl::CPtr<IImage>& image, const Vtrl::CUnicodeString& path, bool flush)
{
    CheckPlainPage(image, ICT_RLE);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    Vtrl::CheckInternal(info->GetPropertySet().IsNull() && info->GetMetadata().IsNull());
    WriteTiff(image, path, [](IImageSaveParameters& parameters) { parameters.SetCompression(TiffCompressionG4); });
    // The writer has no flush of its own in this path, so the finished file is opened again for
    // it.
    if (flush) {
        Vtrl::CFile file(path, Vtrl::FO_Read | Vtrl::FO_Write | Vtrl::FO_ShareWrite);
        file.Flush();
    }
}

void WriteGrayPlaneTiff(const Vtrl::CPtr<IImage>& image, const Vtrl::CUnicodeString& path)
{
    // The plane must already be gray; nothing is converted here.
    CheckPlainPage(image, ICT_Gray);
    WriteTiff(image, path, [](IImageSaveParameters& parameters) {
        parameters.SetCompression(TiffCompressionLosslessGray);
        parameters.SetPredictor(true);
        parameters.SetCompressionLevel(TiffGrayCompressionLevel);
    });
}

Vtrl::CPtr<IImage> OpenTiffComponentImage(const Vtrl::CUnicodeString& path)
{
    if (!IsPlainRegularFile(path)) {
        return nullptr;
    }
    // Looked up outside the try block, so a missing TIFF format reaches the caller as an error and
    // is not mistaken for a damaged page.
    const Vtrl::CPtr<IImageFileFormat> format = FindTiffFormat();
    try {
        const Vtrl::CPtr<IImageFile> file = format->OpenFile(path);
        return file.IsNull() ? nullptr : file->GetPage(0);
    } catch (const Vtrl::CCheckException&) {
        // Damaged data: the page counts as absent and is rebuilt.
        return nullptr;
    }
}

Vtrl::CPtr<IImage> OpenBWPageTiff(const Vtrl::CUnicodeString& path)
{
    Vtrl::CPtr<IImage> page = OpenTiffComponentImage(path);
    // A readable page of another colour type is treated like a damaged one, so callers have a
    // single null case to handle.
    if (!page.IsNull() && page->GetColorType() != ICT_RLE) {
        return nullptr;
    }
    return page;
}

} // namespace Image
