// Image::CImageServices: recognising, opening, storing and peeking into image documents
// (GetDocumentFileType to LoadDocumentPreview).
//
// The document object belongs to the document subsystem and is reached through its interface for
// the services (document/imagedocuments.h). A failed open or import releases the half-made document before the error
// leaves (the counted pointer does it).
#include "services/imageservices.h"

#include "Image/createdocumentmode.h"
#include "Image/imagedocument.h"
#include "Image/imageerrors.h"
#include "Image/imagefileformat.h"
#include "Image/region.h"
#include "Image/tiffformat.h"
#include "Vtrl/filesystem.h"
#include "document/imagedocuments.h"
#include "services/extensions/formatchoice.h"

namespace Image {

namespace {

// Sorts paths into document kinds, opens or creates document objects, moves them through archives,
// and reads a page image or preview from a stored document. Most path-taking methods first ask
// whether the path is a folder: a folder is opened as a document, and anything else takes the
// legacy-file route. The helpers here make the empty document object that opening, import, load or
// creation then fills, and turn a refusal reported as false or null into one error that carries
// the path. No state is kept between calls.
[[noreturn]] void RaiseInvalidDocument(const Vtrl::CUnicodeString& path)
{
    Vtrl::GenerateCheck(ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE, path);
}

Vtrl::CPtr<IImageDocument> NewDocument()
{
    Vtrl::CPtr<IImageDocument> document = NewImageDocument();
    Vtrl::CheckInternal(!document.IsNull());
    return document;
}

// A new document opened on `folder`; ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE with `path` when it
// does not open.
Vtrl::CPtr<IImageDocument> OpenedDocument(const Vtrl::CUnicodeString& folder, const Vtrl::CUnicodeString& path)
{
    Vtrl::CPtr<IImageDocument> document = NewDocument();
    if (!OpenImageDocument(*document, folder, false)) {
        RaiseInvalidDocument(path);
    }
    return document;
}

// The null test has to come first, because the second check dereferences the pointer.
void CheckIsDocumentImpl(const Vtrl::CPtr<IImageDocument>& document)
{
    Vtrl::CheckInternal(!document.IsNull());
    Vtrl::CheckInternal(IsImageDocumentImpl(*document));
}

using TDocumentArchiveOperation = void (*)(IImageDocument&, Vtrl::CArchive&);

// One body serves both archive directions, so `store` and `load` must be a matching pair. When
// storing, `document` is an input and must not be null; when loading, it is purely an output and
// its old value is not looked at.
void SerializeDocumentWith(Vtrl::CArchive& archive, Vtrl::CPtr<IImageDocument>& document,
                           TDocumentArchiveOperation store, TDocumentArchiveOperation load)
{
    if (archive.IsStoring()) {
        CheckIsDocumentImpl(document);
        store(*document, archive);
        return;
    }
    // Loading fills a fresh object and assigns it only after `load` has returned, so an exception
    // leaves the caller's pointer as it was.
    Vtrl::CPtr<IImageDocument> loaded = NewDocument();
    load(*loaded, archive);
    document = loaded;
}

// The caller's mode, or a new one with the defaults.
Vtrl::CPtr<ICreateDocumentMode> ModeOrDefault(const Vtrl::CPtr<ICreateDocumentMode>& mode)
{
    return mode.IsNull() ? Vtrl::CreateObject<ICreateDocumentMode>(CreateDocumentModeName) : mode;
}

// Every check comes before the document is made, so a refused call writes nothing. The host's flag
// word is accepted and, as the build has always done, not read.
Vtrl::CPtr<IImageDocument> CreateDocumentOf(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& bwImage,
                                            const Vtrl::CPtr<ICreateDocumentMode>& mode,
                                            const Vtrl::CUnicodeString& folder, uint32_t /*flags*/)
{
    const Vtrl::CPtr<ICreateDocumentMode> used = ModeOrDefault(mode);
    Vtrl::CPtr<IImageDocument> document = NewDocument();
    // `bwImage` may be null here: the one-image overload of CreateDocument passes nullptr.
    CreateImageDocument(*document, image, bwImage, used, folder);
    return document;
}

} // namespace

// A folder is classified by a trial opening, a file by its format. Only BMP and TIFF files need a
// second look, since either may hold a document: a BMP gives DocumentFileLegacy if the legacy test
// accepts it and DocumentFileImage if not. A file of no known format gives DocumentFileNone.
int32_t GetDocumentFileTypeWithFormats(const IFileFormats* formats, const Vtrl::CUnicodeString& path)
{
    if (Vtrl::FileSystem::AccessDir(path)) {
        const Vtrl::CPtr<IImageDocument> trial = NewDocument();
        return OpenImageDocument(*trial, path, false) ? DocumentFileFolder : DocumentFileNone;
    }
    // Checked only after the folder branch, which lets a caller pass null formats for a folder.
    Vtrl::CheckInternal(formats != nullptr);
    const Vtrl::CPtr<IImageFileFormat> format = FindFormatForReading(formats, path);
    if (format.IsNull()) {
        return DocumentFileNone;
    }
    // The try covers only the look inside the file. A failure while the format is being searched
    // for still reaches the caller.
    try {
        switch (format->GetId()) {
        case FileFormatIdBmp:
            return IsLegacyDocumentFile(path) ? DocumentFileLegacy : DocumentFileImage;
        case FileFormatIdTiff: {
            // The document test belongs to the TIFF interface, hence the cast. The raw pointer
            // owns nothing and relies on `format` staying alive.
            auto* tiff = dynamic_cast<ITiffImageFileFormat*>(format.Get());
            Vtrl::CheckInternal(tiff != nullptr);
            return tiff->IsDocumentFile(path) ? DocumentFileTiff : DocumentFileImage;
        }
        default:
            return DocumentFileImage;
        }
    } catch (const Vtrl::CCheckException&) {
        // An unreadable file of a known format is still an image file to the caller.
        return DocumentFileImage;
    }
}

int32_t CImageServices::GetDocumentFileType(const Vtrl::CUnicodeString& path)
{
    // Folders are handled before GetFileFormats is called, because that call creates the
    // extensions manager and checks that it is also held elsewhere; a folder query needs neither.
    if (Vtrl::FileSystem::AccessDir(path)) {
        return GetDocumentFileTypeWithFormats(nullptr, path);
    }
    return GetDocumentFileTypeWithFormats(GetFileFormats(), path);
}

// `flags` matter only to the legacy import; a folder is opened without them.
Vtrl::CPtr<IImageDocument> CImageServices::OpenDocument(const Vtrl::CUnicodeString& path, uint32_t flags)
{
    Vtrl::CheckInternal(!path.IsEmpty());
    if (Vtrl::FileSystem::AccessDir(path)) {
        return OpenedDocument(path, path);
    }
    Vtrl::CPtr<IImageDocument> document = NewDocument();
    // An empty folder name: the import makes a new temporary folder.
    if (!ImportLegacyDocumentFile(*document, path, Vtrl::CUnicodeString(), flags)) {
        RaiseInvalidDocument(path);
    }
    return document;
}

// Both images must show the same page pixel for pixel: equal width, height and resolutions, with
// no tolerance. A 2480 x 3508 page with a 2480 x 3507 companion is refused. Only the companion
// may, and must, be ICT_RLE.
Vtrl::CPtr<IImageDocument> CImageServices::CreateDocument(const Vtrl::CPtr<IImage>& image,
                                                          const Vtrl::CPtr<IImage>& bwImage,
                                                          const Vtrl::CPtr<ICreateDocumentMode>& mode,
                                                          const Vtrl::CUnicodeString& folder, uint32_t flags)
{
    Vtrl::CheckInternal(!image.IsNull() && !bwImage.IsNull());
    Vtrl::CheckInternal(image->GetColorType() != ICT_RLE);
    Vtrl::CheckInternal(bwImage->GetColorType() == ICT_RLE);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const Vtrl::CPtr<IImageInfo> bwInfo = bwImage->GetImageInfo();
    Vtrl::CheckInternal(info->GetWidth() == bwInfo->GetWidth() && info->GetHeight() == bwInfo->GetHeight());
    Vtrl::CheckInternal(info->GetHorizontalResolution() == bwInfo->GetHorizontalResolution());
    Vtrl::CheckInternal(info->GetVerticalResolution() == bwInfo->GetVerticalResolution());
    return CreateDocumentOf(image, bwImage, mode, folder, flags);
}

// With no companion to match, the colour type is not checked, so an ICT_RLE image passes here
// although the two-image overload refuses it as `image`.
Vtrl::CPtr<IImageDocument> CImageServices::CreateDocument(const Vtrl::CPtr<IImage>& image,
                                                          const Vtrl::CPtr<ICreateDocumentMode>& mode,
                                                          const Vtrl::CUnicodeString& folder, uint32_t flags)
{
    Vtrl::CheckInternal(!image.IsNull());
    return CreateDocumentOf(image, nullptr, mode, folder, flags);
}

// `flags` comes before `folder` here, the reverse of CreateDocument.
Vtrl::CPtr<IImageDocument> CImageServices::CreateDocumentFromPart(const Vtrl::CPtr<IImageDocument>& document,
                                                                  const Vtrl::CPtr<IRegion>& region,
                                                                  const Vtrl::CPtr<ICreateDocumentMode>& mode,
                                                                  uint32_t flags, const Vtrl::CUnicodeString& folder)
{
    Vtrl::CheckInternal(!document.IsNull() && !region.IsNull());
    const Vtrl::CSize page = document->GetImageSize(DocumentPageSystem);
    const Vtrl::CRect bounds = region->GetBoundingRect();
    // The region may touch the page's edges but not cross them: on a page 100 wide, a right bound
    // of 100 passes and 101 fails.
    Vtrl::CheckInternal(bounds.left >= 0 && bounds.top >= 0 && bounds.right <= page.cx && bounds.bottom <= page.cy);
    CheckIsDocumentImpl(document);
    const Vtrl::CPtr<ICreateDocumentMode> used = ModeOrDefault(mode);
    // Filled through the reference parameter of the call below; if it is still null afterwards,
    // the check stops the call.
    Vtrl::CPtr<IImageDocument> part;
    CreatePartImageDocument(*document, part, region, used, flags, folder);
    Vtrl::CheckInternal(!part.IsNull());
    return part;
}

// Unlike OpenDocument, this never falls back to the legacy import: a path that does not open as a
// document folder raises the invalid-document error.
Vtrl::CPtr<IImageDocument> CImageServices::OpenDocumentFolder(const Vtrl::CUnicodeString& folder)
{
    Vtrl::CheckInternal(!folder.IsEmpty());
    return OpenedDocument(folder, folder);
}

void CImageServices::SerializeDocument(Vtrl::CArchive& archive, Vtrl::CPtr<IImageDocument>& document)
{
    SerializeDocumentWith(archive, document, StoreImageDocumentToArchive, LoadImageDocumentFromArchive);
}

// Differs from SerializeDocument only in the pair of operations passed on.
void CImageServices::SerializeDocumentShared(Vtrl::CArchive& archive, Vtrl::CPtr<IImageDocument>& document)
{
    SerializeDocumentWith(archive, document, StoreImageDocumentToArchiveShared, LoadImageDocumentFromArchiveShared);
}

Vtrl::CPtr<IImage> CImageServices::LoadDocumentImage(const Vtrl::CUnicodeString& path)
{
    Vtrl::CheckInternal(!path.IsEmpty());
    if (Vtrl::FileSystem::AccessDir(path)) {
        // The document is released on return; the image keeps alive what it reads.
        return OpenedDocument(path, path)->GetColorImage();
    }
    // The legacy image is read directly, without importing the file into a document first.
    Vtrl::CPtr<IImage> image = LoadLegacyDocumentImage(path);
    if (image.IsNull()) {
        RaiseInvalidDocument(path);
    }
    return image;
}

Vtrl::CPtr<IImage> CImageServices::LoadDocumentPreview(const Vtrl::CUnicodeString& path)
{
    Vtrl::CheckInternal(!path.IsEmpty());
    if (Vtrl::FileSystem::AccessDir(path)) {
        return OpenedDocument(path, path)->GetPreview();
    }
    // A null from the legacy loader is passed on to the caller, whereas LoadDocumentImage turns it
    // into an error.
    return LoadLegacyDocumentPreview(path);
}

} // namespace Image
