// The bitmap form of the legacy single-file document: recognition, the records and their ranges,
// the import through one staged commit, the loaders, and the entries they are reached through.
#include "document/legacy/legacybitmapdocument.h"

#include <cstring>
#include <exception>

#include "Image/imageerrors.h"
#include "Vtrl/diskfile.h"
#include "Vtrl/errors.h"
#include "Vtrl/filesystem.h"
#include "document/folder/documentfiles.h"
#include "document/folder/documentfolder.h"
#include "document/folder/folderoperations.h"
#include "document/folder/imagedocumentimpl.h"
#include "document/legacy/tiffdocument.h"
#include "document/records/documentconverters.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "imagemodel/info/imagewithmodifiedinfo.h"
#include "imagemodel/stored/memoryrasterimage.h"
#include "imagemodel/stored/memoryrleimage.h"

namespace Image {

namespace {

// Reads a bitmap file that carries a tagged block behind its rows and turns it into a folder
// document or a single image. The size field of the bitmap header leads to the tag, and the block
// there gives the offsets of the properties, the page, the preview and the black-and-white rows.
// The records are read next, and the ranges they call for are checked before rows are loaded or
// mapped. A file of another kind gives false or null, so that a caller can try another form, while
// damage found after recognition raises an error. The import fills the document's records in
// memory first and writes them to the folder last.
constexpr int ArchiveBuffer = 4096;
constexpr int64_t TagBytes = sizeof(LegacyDocumentTag);

[[noreturn]] void RaiseInvalidDocument(const Vtrl::CUnicodeString& path)
{
    Vtrl::GenerateCheck(ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE, path);
}

// Whether [offset, offset + bytes) lies inside [0, end); 64-bit, never wraps.
bool IsRangeInside(int64_t offset, int64_t bytes, int64_t end)
{
    // The sum offset + bytes is never formed; the room left, end - offset, is compared instead.
    // With end 1000 and offset 900, 100 bytes fit and 101 do not. An empty range at offset == end
    // is accepted, and a negative end refuses everything.
    return offset >= 0 && bytes >= 0 && offset <= end && bytes <= end - offset;
}

// Unlike IsRangeInside with an empty range, this needs at least one byte at the offset, so offset
// == length fails.
bool IsOffsetInside(int64_t offset, int64_t length)
{
    return offset >= 0 && offset < length;
}

Vtrl::CPtr<IPropertySet> NewPropertySet()
{
    return Vtrl::CreateObject<IPropertySet>(u"Properties.StandalonePropertySet");
}

// The bitmap's kind when it stores the page: 8 bits gray, else colour.
int32_t PageKind(const CBitmapInfoHeader& header)
{
    // For a stored page CheckLegacyBitmapHeader has already limited the depth to 8 or 24, so
    // colour means 24 bits here.
    return header.BitsPerPixel == 8 ? BK_Gray : BK_Color;
}

int32_t PreviewKind(const ImageLegacy::CDocumentParams& params)
{
    // The file's one bitmap header describes the page, so the preview's kind has to come from the
    // parameters.
    return params.HasAttribute(ImageLegacy::LDB_ColorPreview) ? BK_Color : BK_Gray;
}

// The black-and-white page of the records from the run-length rows at BWDataOffset; false when
// the rows do not read.
Vtrl::CPtr<IImage> LoadBWRows(Vtrl::CBaseFile& file, const CLegacyBitmapFile& found,
                              const CLegacyDocumentRecords& records)
{
    // Rows that do not read and data errors both end as null, and the callers turn that into the
    // invalid-document error. An error of another kind says nothing about the file's content and
    // goes on to the caller.
    const Vtrl::CPtr<CMemoryRLEImage> page(new CMemoryRLEImage(records.BWInfo.Get()));
    try {
        if (page->LoadFromFile(file, found.Header.BWDataOffset)) {
            return Vtrl::CPtr<IImage>(page.Get());
        }
    } catch (const std::exception& error) {
        if (!IsDataError(error)) {
            throw;
        }
    }
    return nullptr;
}

// Call this only when LDB_PageStored is set: only then has ReadLegacyRecords checked the page's
// range and made sure that the record's width and height match the bitmap header.
Vtrl::CPtr<IImage> OpenPage(const Vtrl::CUnicodeString& path, const CLegacyBitmapFile& found,
                            const CLegacyDocumentRecords& records)
{
    const IImageInfo& info = *records.PageInfo;
    return OpenLegacyMappedImage(path, found.Header.ColorDataOffset, info.GetWidth(), info.GetHeight(),
                                 info.GetHorizontalResolution(), PageKind(found.InfoHeader));
}

// Call this only when LDB_PreviewStored is set. Size and kind come from the same records that
// ReadLegacyRecords used for its range check, so the mapping covers the bytes that were checked.
Vtrl::CPtr<IImage> OpenPreview(const Vtrl::CUnicodeString& path, const CLegacyBitmapFile& found,
                               const CLegacyDocumentRecords& records)
{
    const IImageInfo& info = *records.PreviewInfo;
    return OpenLegacyMappedImage(path, found.Header.PreviewDataOffset, info.GetWidth(), info.GetHeight(),
                                 info.GetHorizontalResolution(), PreviewKind(*records.Params));
}

// The recognised file's records into `target`, or ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE.
CLegacyDocumentRecords ReadRecordsOrRaise(Vtrl::CBaseFile& file, const CLegacyBitmapFile& found, IPropertySet& target,
                                          const Vtrl::CUnicodeString& path)
{
    CLegacyDocumentRecords records;
    bool read = false;
    try {
        read = ReadLegacyRecords(file, found, target, records);
    } catch (const std::exception& error) {
        // A tagged file is this form: damaged data inside it is a damaged document.
        if (!IsDataError(error)) {
            throw;
        }
    }
    // A false answer and a data error both leave `read` false and end in the same error.
    if (!read) {
        RaiseInvalidDocument(path);
    }
    return records;
}

} // namespace

// --- Header block and recognition ----------------------------------------------------------------

void CLegacyDocumentHeader::Serialize(Vtrl::CArchive& archive)
{
    // The order of the fields is the stored layout; the loading half below must list them in the
    // same order.
    if (archive.IsStoring()) {
        archive << Version << ColorDataOffset << PropertiesOffset << PreviewDataOffset << BWDataOffset << Reserved1
                << Reserved2;
        return;
    }
    int32_t version = 0;
    archive >> version;
    // The version is tested before anything else is read, because a newer block may be laid out
    // differently. Lower versions are read with the layout below.
    if (version > CurrentVersion) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE_VERSION);
    }
    // The fields go into a local first, so an error halfway through leaves this object as it was.
    CLegacyDocumentHeader loaded;
    loaded.Version = version;
    archive >> loaded.ColorDataOffset >> loaded.PropertiesOffset >> loaded.PreviewDataOffset >> loaded.BWDataOffset >>
        loaded.Reserved1 >> loaded.Reserved2;
    *this = loaded;
}

bool CLegacyDocumentHeader::LoadFromFile(Vtrl::CBaseFile& file, int64_t offset)
{
    if (!IsOffsetInside(offset, file.GetLength())) {
        return false;
    }
    if (file.Seek(offset, Vtrl::SO_Begin) != offset) {
        return false;
    }
    char tag[TagBytes] = {};
    // The tag is read directly from the file, and the archive made afterwards starts at the byte
    // behind it. A short read counts as no tag.
    if (file.Read(tag, TagBytes) != TagBytes || std::memcmp(tag, LegacyDocumentTag, TagBytes) != 0) {
        return false;
    }
    // A check error while the block is read means that the file is not of this form; exceptions of
    // other types pass to the caller.
    try {
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load, ArchiveBuffer);
        Serialize(archive);
    } catch (const Vtrl::CCheckException&) {
        return false;
    }
    return true;
}

bool RecognizeLegacyBitmapFile(Vtrl::CBaseFile& file, CLegacyBitmapFile& found)
{
    CLegacyBitmapFile read;
    read.Length = file.GetLength();
    if (!ReadBitmapFileHeader(file, read.FileHeader) || !ReadBitmapInfoHeader(file, read.InfoHeader)) {
        return false;
    }
    // bfSize is read as a signed number.
    const int64_t tagOffset = static_cast<int32_t>(read.FileHeader.Size);
    // In a plain bitmap the size field is the file's length: for 1000 bytes the offset is 1000,
    // which is not below the length, and the answer is false without reading a tag. A field above
    // INT32_MAX turns negative and fails in the same way.
    if (!read.Header.LoadFromFile(file, tagOffset)) {
        return false;
    }
    // The start of the page rows is stored twice, in the bitmap header and in the tagged block.
    // Requiring both to agree also means that the later range check on ColorDataOffset holds for
    // the bitmap header's offset.
    if (static_cast<int64_t>(read.Header.ColorDataOffset) != static_cast<int64_t>(read.FileHeader.RowOffset)) {
        return false;
    }
    // `found` changes only on success; on every false answer it keeps what the caller had in it.
    found = read;
    return true;
}

bool IsLegacyDocumentFile(const Vtrl::CUnicodeString& path)
{
    // Looks at the headers and the tagged block only. The records are not read, so a damaged
    // document can answer true here and still raise when it is loaded.
    Vtrl::CFile file(path, Vtrl::FO_Read | Vtrl::FO_ShareRead);
    CLegacyBitmapFile found;
    return RecognizeLegacyBitmapFile(file, found);
}

// --- Records -------------------------------------------------------------------------------------

bool CheckLegacyBitmapHeader(const CBitmapInfoHeader& header, const IImageInfo& page, const IImageInfo& bw)
{
    // 64-bit: -INT32_MIN has no 32-bit counterpart.
    const int64_t width = header.Width;
    const int64_t height = -int64_t{header.Height};
    // A negative height marks rows stored from the top down, and only that order is accepted. A
    // header of 100 by -200 with 24 bits passes when the page and the black-and-white records are
    // both 100 by 200; the same header with height 200 fails.
    return header.Planes == 1 && header.Height < 0 && width > 0 && width <= MaxBitmapSide && height <= MaxBitmapSide &&
           (header.BitsPerPixel == 8 || header.BitsPerPixel == 24) && header.Compression == 0 &&
           header.ImageSize == 0 && header.ColorsUsed == 0 && header.ImportantColors == 0 && page.GetWidth() == width &&
           page.GetHeight() == height && page.GetWidth() == bw.GetWidth() && page.GetHeight() == bw.GetHeight();
}

bool ReadLegacyRecords(Vtrl::CBaseFile& file, const CLegacyBitmapFile& found, IPropertySet& target,
                       CLegacyDocumentRecords& records)
{
    const CLegacyDocumentHeader& header = found.Header;
    const int64_t length = found.Length;
    // Only the start can be checked here, because the block stores no length for the property set.
    if (!IsOffsetInside(header.PropertiesOffset, length)) {
        return false;
    }
    file.Seek(header.PropertiesOffset, Vtrl::SO_Begin);
    // The set is read aside, so `target` stays as it is while the checks can still fail.
    const Vtrl::CPtr<IPropertySet> read = NewPropertySet();
    {
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load, ArchiveBuffer);
        read->Serialize(archive);
    }
    CLegacyDocumentRecords taken;
    if (!TakeLegacyRecords(*read, taken)) {
        return false;
    }
    const ImageLegacy::CDocumentParams& params = *taken.Params;
    const int64_t tagOffset = static_cast<int32_t>(found.FileHeader.Size);
    if (params.HasAttribute(ImageLegacy::LDB_PageStored)) {
        // This check comes before the size computation, which relies on the width, height and
        // depth it has limited.
        if (!CheckLegacyBitmapHeader(found.InfoHeader, *taken.PageInfo, *taken.BWInfo)) {
            return false;
        }
        // The height is negated back to a row count, so -200 gives 200 rows. With rows at offset
        // 1000 that take 60000 bytes, the tag may stand at 61000 or later.
        const int64_t bytes =
            BitmapDataSize(found.InfoHeader.Width, static_cast<int32_t>(-int64_t{found.InfoHeader.Height}),
                           PageKind(found.InfoHeader));
        // The rows lie behind the headers and end at the tag at the latest.
        if (header.ColorDataOffset < BitmapHeadersSize || !IsRangeInside(header.ColorDataOffset, bytes, tagOffset)) {
            return false;
        }
    }
    if (params.HasAttribute(ImageLegacy::LDB_PreviewStored)) {
        // Two limits are needed because BWDataOffset is itself checked only further down. In a
        // file of 3000 bytes with BWDataOffset 5000, a preview of 500 bytes at 2900 meets the
        // first limit and fails the second.
        const int64_t bytes =
            BitmapDataSize(taken.PreviewInfo->GetWidth(), taken.PreviewInfo->GetHeight(), PreviewKind(params));
        // The preview rows end where the black-and-white rows begin at the latest.
        if (!IsRangeInside(header.PreviewDataOffset, bytes, header.BWDataOffset) ||
            !IsRangeInside(header.PreviewDataOffset, bytes, length)) {
            return false;
        }
    }
    // Every black-and-white row is at least its terminator word.
    if (!IsOffsetInside(header.BWDataOffset, length) ||
        !IsRangeInside(header.BWDataOffset, 4 * int64_t{taken.BWInfo->GetHeight()}, length)) {
        // A page of 200 rows ends here when fewer than 800 bytes follow BWDataOffset. This is a
        // lower bound only; rows that run on past the end are left for LoadBWRows to find. No
        // attribute guards the test, so each document needs these rows.
        return false;
    }
    // All checks have passed. A false answer or an exception further up leaves the caller's set
    // and records as they were.
    target.CopyFrom(read.Get());
    records = taken;
    return true;
}

bool ReadLegacyRecordsFromArchive(Vtrl::CArchive& archive, IPropertySet& set, CLegacyDocumentRecords& records)
{
    Vtrl::CheckInternal(archive.IsLoading());
    // The set is filled directly, not aside as in ReadLegacyRecords, so it can hold loaded
    // properties even when the answer is false. There are no row offsets to check in this form.
    set.Serialize(archive);
    return TakeLegacyRecords(set, records);
}

// The image gets the path and not a caller's open file, so it does not depend on that file object
// staying open. The mapping is read-only.
Vtrl::CPtr<IImage> OpenLegacyMappedImage(const Vtrl::CUnicodeString& path, int64_t offset, int32_t width,
                                         int32_t height, int32_t resolution, int32_t kind)
{
    // The offset is narrowed to 32 bits below; without this check a larger one would point to
    // another place in the file.
    Vtrl::CheckInternal(offset >= 0 && offset <= INT32_MAX);
    Vtrl::CheckInternal(kind == BK_Gray || kind == BK_Color);
    const auto at = static_cast<int32_t>(offset);
    if (kind == BK_Gray) {
        return Vtrl::CPtr<IImage>(
            new CMappedGrayImage(path, at, Vtrl::CMapping::MM_ReadOnly, width, height, resolution, 4));
    }
    return Vtrl::CPtr<IImage>(new CMappedRGBImage(path, at, Vtrl::CMapping::MM_ReadOnly, width, height, resolution, 4));
}

// --- Writing an imported document ----------------------------------------------------------------

void WriteImportedDocument(CImageDocumentImpl& document, const Vtrl::CPtr<IImage>& page,
                           const Vtrl::CPtr<IImage>& bwPage, const Vtrl::CPtr<IImage>& preview)
{
    // The removals of the folder's old files are staged: the folder reads as the old document or
    // the new one, never a mixture.
    CDocumentFileStage stage(document.GetBoundFolder());
    ClearDocumentFolder(document.GetBoundFolder(), &stage);
    // These cached images belong to the content being replaced and must not outlive it.
    document.GrayImage.Release();
    document.ColorImage.Release();
    document.GrayPlane.Release();
    document.CbPlane.Release();
    document.CrPlane.Release();
    // The four records are written from the document's own state, so the caller must have filled
    // that state before this call.
    WriteParameters(document, true, &stage);
    WriteProperties(document, true, &stage);
    WriteMetadata(document, true, &stage);
    WriteConverters(document, true, &stage);
    // A null page means that the document has no gray or colour page; its components are then not
    // written.
    if (!page.IsNull()) {
        WriteComponents(document, page, true, &stage);
    }
    // This page is written without a null test, unlike the page and the preview, so callers must
    // pass one. ImportLegacyBitmapDocument raises before it gets here without one.
    WriteBWPage(document, bwPage, true, &stage);
    if (!preview.IsNull()) {
        WritePreview(document, preview, true, &stage);
    }
    stage.Commit(true);
    // The pin names the commit that the document's components come from. Taken before the commit,
    // it would name the earlier one, and components loaded on demand would later be refused.
    document.CommitPin.Pin(document.GetBoundFolder());
    ApplyPropertiesToImages(document);
    ApplyMetadataToImages(document);
}

// --- Import and loaders ----------------------------------------------------------------------------

namespace {

// A recognised legacy bitmap file and its records. The records are read aside into a set of
// their own: a document's set is filled only with records that passed every check.
struct CReadLegacyFile {
    CLegacyBitmapFile Found;
    Vtrl::CPtr<IPropertySet> Properties;
    CLegacyDocumentRecords Records;
};

// False when `file` is not a legacy bitmap document; a damaged one raises.
bool ReadLegacyBitmapFile(Vtrl::CFile& file, const Vtrl::CUnicodeString& path, CReadLegacyFile& read)
{
    if (!RecognizeLegacyBitmapFile(file, read.Found)) {
        return false;
    }
    read.Properties = NewPropertySet();
    // ReadRecordsOrRaise takes its offsets and the file length from read.Found, so recognition has
    // to come first.
    read.Records = ReadRecordsOrRaise(file, read.Found, *read.Properties, path);
    return true;
}

} // namespace

bool ImportLegacyBitmapDocument(CImageDocumentImpl& document, const Vtrl::CUnicodeString& path, bool tiffPlanes,
                                bool tiffPage, bool downsampled)
{
    Vtrl::CFile file(path, Vtrl::FO_Read | Vtrl::FO_ShareRead);
    CReadLegacyFile read;
    // A false answer leaves the document and its folder untouched, so the caller can go on to
    // another form.
    if (!ReadLegacyBitmapFile(file, path, read)) {
        return false;
    }
    const CLegacyBitmapFile& found = read.Found;
    const Vtrl::CPtr<IPropertySet>& properties = read.Properties;
    const CLegacyDocumentRecords& records = read.Records;
    // The rows are loaded before the document is changed, so damaged ones raise while its property
    // set still has its former content.
    const Vtrl::CPtr<IImage> bwPage = LoadBWRows(file, found, records);
    if (bwPage.IsNull()) {
        RaiseInvalidDocument(path);
    }
    // Clearing first keeps properties that the legacy set lacks from staying behind.
    document.PropertySet->RemoveAllProperties();
    document.PropertySet->CopyFrom(properties.Get());
    // These four calls prepare the state that WriteImportedDocument stores, so they have to come
    // before it.
    ApplyLegacyParameters(document, records, tiffPlanes, tiffPage, downsampled);
    ApplyLegacyMetadata(document, records);
    ApplyLegacySkewAngles(document, records);
    BuildLegacyConverters(document, records);
    Vtrl::CPtr<IImage> page;
    if (records.Params->HasAttribute(ImageLegacy::LDB_PageStored)) {
        // The page is mapped from the source file, as is the preview below, so that file must stay
        // in place until WriteImportedDocument has returned.
        page = OpenPage(path, found, records);
    }
    Vtrl::CPtr<IImage> preview;
    if (records.Params->HasAttribute(ImageLegacy::LDB_PreviewStored)) {
        preview = OpenPreview(path, found, records);
    }
    WriteImportedDocument(document, page, bwPage, preview);
    return true;
}

Vtrl::CPtr<IImage> LoadLegacyBitmapDocumentImage(const Vtrl::CUnicodeString& path)
{
    Vtrl::CFile file(path, Vtrl::FO_Read | Vtrl::FO_ShareRead);
    CReadLegacyFile read;
    if (!ReadLegacyBitmapFile(file, path, read)) {
        return nullptr;
    }
    const CLegacyBitmapFile& found = read.Found;
    const Vtrl::CPtr<IPropertySet>& properties = read.Properties;
    const CLegacyDocumentRecords& records = read.Records;
    const Vtrl::CPtr<IMetadata> metadata = MakeLegacyRootMetadata(records);
    Vtrl::CPtr<IImage> image;
    // The stored page is preferred. The black-and-white rows are then not read, so damage in them
    // goes unnoticed here, while the import raises for it.
    if (records.Params->HasAttribute(ImageLegacy::LDB_PageStored)) {
        image = OpenPage(path, found, records);
    } else {
        image = LoadBWRows(file, found, records);
        if (image.IsNull()) {
            RaiseInvalidDocument(path);
        }
    }
    // A stored page is opened from its size, resolution and kind alone, so the file's properties
    // and metadata are attached through a wrapper with its own image info.
    const Vtrl::CPtr<CImageWithModifiedInfo> wrapped(new CImageWithModifiedInfo(image));
    wrapped->GetOwnImageInfo().SetPropertySet(properties);
    wrapped->GetOwnImageInfo().SetMetadata(metadata);
    return Vtrl::CPtr<IImage>(wrapped.Get());
}

Vtrl::CPtr<IImage> LoadLegacyBitmapDocumentPreview(const Vtrl::CUnicodeString& path)
{
    Vtrl::CFile file(path, Vtrl::FO_Read | Vtrl::FO_ShareRead);
    CReadLegacyFile read;
    if (!ReadLegacyBitmapFile(file, path, read)) {
        return nullptr;
    }
    // Null therefore has two meanings for the caller: the file is not of this form, or it is and
    // holds no preview.
    if (!read.Records.Params->HasAttribute(ImageLegacy::LDB_PreviewStored)) {
        return nullptr;
    }
    return OpenPreview(path, read.Found, read.Records);
}

Vtrl::CPtr<IImage> LoadLegacyDocumentImage(const Vtrl::CUnicodeString& path)
{
    // Null comes back only when the file is not the bitmap form. A damaged bitmap document raises
    // in this call, and the TIFF loader is not asked.
    Vtrl::CPtr<IImage> image = LoadLegacyBitmapDocumentImage(path);
    return image.IsNull() ? LoadTiffDocumentImage(path) : image;
}

Vtrl::CPtr<IImage> LoadLegacyDocumentPreview(const Vtrl::CUnicodeString& path)
{
    // A bitmap document without a preview also gives null, so the TIFF loader is asked about it
    // too.
    Vtrl::CPtr<IImage> image = LoadLegacyBitmapDocumentPreview(path);
    return image.IsNull() ? LoadTiffDocumentPreview(path) : image;
}

void ValidateDocumentConverters(const Vtrl::CUnicodeString& folder)
{
    const Vtrl::CUnicodeString path = Vtrl::FileSystem::Merge(folder, ConvertersFileName);
    Vtrl::CFile file(path, Vtrl::FO_Read | Vtrl::FO_ShareRead);
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load, ArchiveBuffer, path);
    // The record is read into a new object and dropped, so no open document changes. The function
    // returns no result: a record that does not load shows only as the exception leaving
    // Serialize.
    const Vtrl::CPtr<CDocumentCoordinateConverters> record(new CDocumentCoordinateConverters());
    record->Serialize(archive);
}

} // namespace Image
