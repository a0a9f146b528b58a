// The older document archive form, read into a new temporary document folder.
#include "document/legacy/olderarchive.h"

#include <exception>

#include "Image/imagereaders.h"
#include "Vtrl/errors.h"
#include "Vtrl/filesystem.h"
#include "document/folder/documentfolder.h"
#include "document/folder/imagedocumentimpl.h"
#include "document/legacy/legacybitmapdocument.h"
#include "document/legacy/legacyparams.h"
#include "imagemodel/stored/memoryrasterimage.h"
#include "imagemodel/stored/memoryrleimage.h"

namespace Image {

namespace {

// A row's word count and its terminator.
constexpr int64_t MinRowBytes = 8;

// Writes the whole folder from the stream through a document object bound to it but not open.
void ReadIntoFolder(const Vtrl::CUnicodeString& folder, Vtrl::CArchive& archive)
{
    const Vtrl::CPtr<CImageDocumentImpl> scratch(new CImageDocumentImpl());
    scratch->BindFolder(folder);
    const CDocumentFolderLock lock(scratch->GetMutex(), folder);
    CLegacyDocumentRecords records;
    if (!ReadLegacyRecordsFromArchive(archive, *scratch->PropertySet, records)) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    ApplyLegacyParameters(*scratch, records, true, true, false);
    ApplyLegacyMetadata(*scratch, records);
    ApplyLegacySkewAngles(*scratch, records);
    BuildLegacyConverters(*scratch, records);

    // Counts and strokes are checked row by row; the line table is made only when the rows can fit.
    archive.CheckCanRead(MinRowBytes * records.BWInfo->GetHeight());
    const Vtrl::CPtr<CMemoryRLEImage> bwPage(new CMemoryRLEImage(records.BWInfo.Get()));
    bwPage->Serialize(archive);

    const ImageLegacy::CDocumentParams& params = *records.Params;
    Vtrl::CPtr<IImage> page;
    if (params.HasAttribute(ImageLegacy::LDB_PageStored)) {
        page = ReadImageRowsFromArchive(*records.PageInfo, params.HasAttribute(ImageLegacy::LDB_ColorPage), archive);
    }
    Vtrl::CPtr<IImage> preview;
    if (params.HasAttribute(ImageLegacy::LDB_PreviewStored)) {
        preview =
            ReadImageRowsFromArchive(*records.PreviewInfo, params.HasAttribute(ImageLegacy::LDB_ColorPreview), archive);
    }
    WriteImportedDocument(*scratch, page, Vtrl::CPtr<IImage>(bwPage.Get()), preview);
}

} // namespace

Vtrl::CPtr<IImage> ReadImageRowsFromArchive(const IImageInfo& info, bool color, Vtrl::CArchive& archive)
{
    Vtrl::CheckInternal(archive.IsLoading());
    const int32_t width = info.GetWidth();
    const int32_t height = info.GetHeight();
    if (width < 1 || height < 1 || width > MaxBitmapSide || height > MaxBitmapSide) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    const int64_t rowBytes = int64_t{width} * (color ? 3 : 1);
    archive.CheckCanRead(rowBytes * height);
    const int32_t resolution = info.GetHorizontalResolution();
    if (color) {
        const Vtrl::CPtr<IImage> image(new CMappedRGBImage(u"", 0, 1, width, height, resolution, 4));
        const Vtrl::CPtr<IRGBImageWriter> writer = CreateRGBImageWriter(image);
        for (int32_t y = 0; y < height; ++y) {
            archive.Read(writer->LockLine(y), rowBytes);
            writer->UnlockLine(y);
        }
        return image;
    }
    const Vtrl::CPtr<IImage> image(new CMappedGrayImage(u"", 0, 1, width, height, resolution, 4));
    const Vtrl::CPtr<IGrayImageWriter> writer = CreateGrayImageWriter(image);
    for (int32_t y = 0; y < height; ++y) {
        archive.Read(writer->LockLine(y), rowBytes);
        writer->UnlockLine(y);
    }
    return image;
}

void LoadDocumentFromOlderArchive(CImageDocumentImpl& document, Vtrl::CArchive& archive)
{
    Vtrl::CheckInternal(!document.IsOpen());
    Vtrl::CheckInternal(archive.IsLoading());
    const CResolvedDocumentFolder folder = ResolveDocumentFolder(Vtrl::CUnicodeString());
    Vtrl::CheckInternal(folder.Temporary);
    try {
        ReadIntoFolder(folder.Path, archive);
        // Opened as any folder: the document owns it from here and deletes it when released.
        Vtrl::CheckInternal(document.Open(folder.Path, true));
    } catch (...) {
        if (!document.OwnsFolder()) {
            try {
                Vtrl::FileSystem::DelTree(folder.Path);
            } catch (const std::exception&) {
                // The stream's error is the one to report.
            }
        }
        throw;
    }
}

} // namespace Image
