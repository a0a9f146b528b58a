// The component files of a document folder: the writers and readers of each file.
#include "document/folder/documentfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "Image/imageerrors.h"
#include "Image/imageservices.h"
#include "Vtrl/archive.h"
#include "Vtrl/diskfile.h"
#include "Vtrl/errors.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/memoryfile.h"
#include "document/folder/colorplanes.h"
#include "document/folder/componentimages.h"
#include "document/folder/documentfolder.h"
#include "document/folder/imagedocumentimpl.h"
#include "document/records/documentbinarization.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "imagemodel/info/imagewithmodifiedinfo.h"
#include "imagemodel/metadata/metadataentry.h"
#include "imagemodel/stored/memoryrasterimage.h"
#include "imagemodel/stored/memoryrleimage.h"
#include "services/imageservices.h"

namespace Image {

namespace {

constexpr int ArchiveBuffer = 4096;
// WriteMetadata and ReadMetadataArchive both pass this to SerializeVersion, so the two sides of
// metadata.qvdat change together.
constexpr int MetadataVersion = 0;

} // namespace

// --- Writers -------------------------------------------------------------------------------------

namespace {

// The stage to write into: the caller's, or one of this file alone.
class CStageScope {
public:
    // With a null stage the scope opens its own on the bound folder, and m_stage then points into
    // m_own. With a caller's stage m_own stays empty, and that stage must outlive the scope.
    CStageScope(CImageDocumentImpl& document, CDocumentFileStage* stage)
    {
        if (stage == nullptr) {
            m_own.emplace(document.GetBoundFolder());
            m_stage = &*m_own;
        } else {
            m_stage = stage;
        }
    }
    CDocumentFileStage& operator*() const { return *m_stage; }
    // Commits a stage of its own.
    void Done(bool flush)
    {
        // A caller's stage is left uncommitted here, since its owner commits it together with the
        // other files staged there. If an exception skips Done, a stage of the scope's own is
        // destroyed uncommitted and its destructor drops the temporary file, so the old file stays
        // in place.
        if (m_own) {
            m_own->Commit(flush);
        }
    }

private:
    std::optional<CDocumentFileStage> m_own;
    CDocumentFileStage* m_stage;
};

// Runs `body` on an archive over the staged temporary path, then syncs, then commits if the stage
// is its own. When `body` throws, the commit is not reached and the final name still holds the old
// content.
template <class Body>
void WriteArchiveFile(CImageDocumentImpl& document, const char16_t* name, bool flush, CDocumentFileStage* stage,
                      Body&& body)
{
    CStageScope scope(document, stage);
    const Vtrl::CUnicodeString path = (*scope).Stage(name);
    {
        // The inner block ends the life of the archive and the file before the sync and the
        // rename. The archive is closed first because it writes through the file.
        Vtrl::CFile file(path, Vtrl::FO_Create | Vtrl::FO_Read | Vtrl::FO_Write);
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store, ArchiveBuffer, path);
        body(archive);
        archive.Close();
        file.Close();
    }
    // The sync comes before the rename, so that after a power loss the final name cannot refer to
    // data that did not reach the disk. With a caller's stage this syncs the temporary file now,
    // while the rename waits for the caller's Commit.
    if (flush) {
        SyncPath(path);
    }
    scope.Done(flush);
}

// Lets a loader read back what was just written: a staged name resolves to its temporary file,
// another name to the file in the folder. It relies on Stage returning the same path when it is
// called again for a name already staged.
Vtrl::CUnicodeString PathOf(const CImageDocumentImpl& document, const char16_t* name, CDocumentFileStage* stage)
{
    if (stage != nullptr && stage->IsStaged(name)) {
        return stage->Stage(name);
    }
    return Vtrl::FileSystem::Merge(document.GetBoundFolder(), name);
}

// A wrapper with the document resolution (when `resolution` >= 0), holding the folder owner.
Vtrl::CPtr<IImage> Wrap(const CImageDocumentImpl& document, const Vtrl::CPtr<IImage>& image, bool keepFolder,
                        int32_t resolution)
{
    const Vtrl::CPtr<CImageWithModifiedInfo> wrapper(new CImageWithModifiedInfo(image));
    // Zero is a resolution like another and is set; a negative value leaves the image's own.
    // LoadPreviewFrom passes -1 for that reason, while the page images pass the document's
    // resolution.
    if (resolution >= 0) {
        wrapper->SetResolution(resolution);
    }
    // The wrapper keeps the folder owner alive, so an image handed out can outlast the document
    // object without the folder's owner going away beneath it.
    if (keepFolder && !document.GetFolderOwner().IsNull()) {
        wrapper->SetKeepAlive(Vtrl::CPtr<Vtrl::IObject>(document.GetFolderOwner().Get()));
    }
    return Vtrl::CPtr<IImage>(wrapper.Get());
}

// Gives the info that may be changed: the wrapper's own when the image comes from Wrap, otherwise
// the image's info if it is a CImageInfo. The result is null when neither cast fits. The callers
// in this file use it without a test, which holds because BWImage, GrayImage and ColorImage are
// set from Wrap.
CImageInfo* OwnInfo(const Vtrl::CPtr<IImage>& image)
{
    auto* wrapper = dynamic_cast<CImageWithModifiedInfo*>(image.Get());
    return wrapper != nullptr ? &wrapper->GetOwnImageInfo() : dynamic_cast<CImageInfo*>(image->GetImageInfo().Get());
}

// Leaves GrayPlane null, without an error, when the file does not open as an image, is not gray,
// or differs from StoredSize. With a stored size of 1000 by 800, a plane of 1000 by 799 is
// ignored. Params must therefore already describe the page being loaded, including whether its
// planes are TIFF.
void LoadGray(CImageDocumentImpl& document, CDocumentFileStage* stage)
{
    document.GrayPlane.Release();
    const Vtrl::CUnicodeString path = PathOf(document, GrayComponentFileName, stage);
    const Vtrl::CPtr<IImage> plane =
        document.Params->HasAttribute(DPB_TiffPlanes) ? OpenTiffComponentImage(path) : OpenMappedBitmapFile(path);
    if (plane.IsNull() || plane->GetColorType() != ICT_Gray) {
        return;
    }
    const Vtrl::CPtr<IImageInfo> info = plane->GetImageInfo();
    if (Vtrl::CSize(info->GetWidth(), info->GetHeight()) == document.Params->StoredSize) {
        document.GrayPlane = plane;
    }
}

// Must run after LoadGray, because without a gray plane there is nothing to merge the chroma with.
// It sets both planes or neither, which BuildComponentImages checks.
void LoadChroma(CImageDocumentImpl& document, CDocumentFileStage* stage)
{
    document.CbPlane.Release();
    document.CrPlane.Release();
    if (document.GrayPlane.IsNull()) {
        return;
    }
    const bool tiff = document.Params->HasAttribute(DPB_TiffPlanes);
    const auto open = [&](const char16_t* name) {
        const Vtrl::CUnicodeString path = PathOf(document, name, stage);
        return tiff ? OpenTiffComponentImage(path) : OpenMappedBitmapFile(path);
    };
    const Vtrl::CPtr<IImage> cb = open(CbComponentFileName);
    const Vtrl::CPtr<IImage> cr = open(CrComponentFileName);
    if (cb.IsNull() || cr.IsNull() || cb->GetColorType() != ICT_Gray || cr->GetColorType() != ICT_Gray) {
        return;
    }
    const Vtrl::CSize stored = document.Params->StoredSize;
    Vtrl::CSize expected = stored;
    // The expected size comes from the same ReducedChromaSide and phase attributes that
    // WriteComponentFiles uses to create the planes. If one side changes its rounding, planes that
    // were written correctly are dropped here as mismatched and the page loses its colour image.
    if (document.Params->HasAttribute(DPB_ChromaDownsampled)) {
        expected = Vtrl::CSize(ReducedChromaSide(stored.cx, document.Params->HasAttribute(DPB_ChromaPhaseX) ? 1 : 0),
                               ReducedChromaSide(stored.cy, document.Params->HasAttribute(DPB_ChromaPhaseY) ? 1 : 0));
    }
    const auto sizeOf = [](const Vtrl::CPtr<IImage>& image) {
        const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
        return Vtrl::CSize(info->GetWidth(), info->GetHeight());
    };
    if (sizeOf(cb) == expected && sizeOf(cr) == expected) {
        document.CbPlane = cb;
        document.CrPlane = cr;
    }
}

Vtrl::CPtr<IImage> LoadPreviewFrom(CImageDocumentImpl& document, CDocumentFileStage* stage)
{
    // The document keeps the unwrapped file image in PreviewFileImage, and the caller gets a
    // wrapper over it. A preview that does not open gives null and leaves both empty.
    document.PreviewFileImage = OpenMappedBitmapFile(PathOf(document, PreviewFileName, stage));
    if (document.PreviewFileImage.IsNull()) {
        return nullptr;
    }
    return Wrap(document, document.PreviewFileImage, true, -1);
}

} // namespace

// Produces the bytes of the parameters as an archive would store them, without touching the
// folder. The parameter is not const because the same Serialize method also loads.
std::vector<uint8_t> SerializeParameters(CDocumentParams& params)
{
    Vtrl::CMemoryFile memory;
    {
        // The archive must be closed before the buffer is read, or bytes still held by the archive
        // would be missing from the result.
        Vtrl::CArchive archive(memory, Vtrl::CArchive::Store, ArchiveBuffer);
        params.Serialize(archive);
        archive.Close();
    }
    const uint8_t* bytes = memory.GetBuffer();
    return {bytes, bytes + memory.GetLength()};
}

// Keeps the serialized form of the parameters last read or written. ReadParameters and
// WriteParameters both call it after their file work, so an exception there leaves the earlier
// snapshot.
void RememberParameters(CImageDocumentImpl& document)
{
    document.KnownParameters = SerializeParameters(*document.Params);
}

// Guards work that would mix this object's state with files of another commit. It raises an error
// when parameters.qvdat is no longer the pinned file, and passes when nothing is pinned, as for a
// document that has not yet read or written its parameters.
void CheckCommitInPlace(const CImageDocumentImpl& document)
{
    if (!document.CommitPin.IsInPlace(document.GetBoundFolder())) {
        Vtrl::GenerateCheck(ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE, document.GetBoundFolder(),
                            u"replaced since the document was opened");
    }
}

// With its own stage, the function checks the old pin, replaces the file and pins the new one.
// With a caller's stage it does neither, because the new file is not under its final name until
// that stage commits; pinning is then left to the caller.
void WriteParameters(CImageDocumentImpl& document, bool flush, CDocumentFileStage* stage)
{
    if (stage == nullptr) {
        CheckCommitInPlace(document);
    }
    WriteArchiveFile(document, ParametersFileName, flush, stage,
                     [&](Vtrl::CArchive& archive) { document.Params->Serialize(archive); });
    RememberParameters(document);
    // The rename has put a different file under parameters.qvdat, so the old pin no longer
    // matches. Without a new pin, the next CheckCommitInPlace would reject this object's own
    // write.
    if (stage == nullptr) {
        document.CommitPin.Pin(document.GetBoundFolder());
    }
}

// Stores the set as it stands in memory and marks it loaded, so a later LoadProperties returns at
// once. The set must already hold what the document should keep, since properties still unread in
// the old file are replaced.
void WriteProperties(CImageDocumentImpl& document, bool flush, CDocumentFileStage* stage)
{
    if (stage == nullptr) {
        CheckCommitInPlace(document);
    }
    WriteArchiveFile(document, PropertiesFileName, flush, stage,
                     [&](Vtrl::CArchive& archive) { document.PropertySet->Serialize(archive); });
    document.PropertiesLoaded = true;
}

// Stores the version, then an int32 that is 1 or 0, then the metadata object if it is 1.
// ReadMetadataArchive reads the same sequence. A null RootMetadata is written as 0, and the loaded
// flag then stops LoadMetadata from reading the file, so existing metadata must be loaded before
// this is called.
void WriteMetadata(CImageDocumentImpl& document, bool flush, CDocumentFileStage* stage)
{
    WriteArchiveFile(document, MetadataFileName, flush, stage, [&](Vtrl::CArchive& archive) {
        Vtrl::CheckInternal(archive.IsStoring());
        archive.SerializeVersion(MetadataVersion);
        const int32_t present = document.RootMetadata.IsNull() ? 0 : 1;
        archive << present;
        if (present != 0) {
            archive.WriteObject(document.RootMetadata.Get());
        }
    });
    document.MetadataLoaded = true;
}

// Replaces the whole converters file with the list in memory and marks it loaded, which makes a
// later LoadConverters return without reading.
void WriteConverters(CImageDocumentImpl& document, bool flush, CDocumentFileStage* stage)
{
    WriteArchiveFile(document, ConvertersFileName, flush, stage,
                     [&](Vtrl::CArchive& archive) { document.Converters->Serialize(archive); });
    document.ConvertersLoaded = true;
}

// Gives the document its own in-memory copy, so it does not depend on the caller's image. The
// source must be an RLE image.
void SetBWImage(CImageDocumentImpl& document, const Vtrl::CPtr<IImage>& image)
{
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CheckInternal(image->GetColorType() == ICT_RLE);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const Vtrl::CPtr<IImage> copy(
        new CMemoryRLEImage(info->GetWidth(), info->GetHeight(), info->GetHorizontalResolution()));
    GetImageServices()->CopyImage(image, copy);
    const Vtrl::CPtr<IImage> wrapped = Wrap(document, copy, false, document.Params->Resolution);
    CImageInfo* own = OwnInfo(wrapped);
    // The page starts with no metadata and no property set. The document's own are attached by
    // ApplyPropertiesToBWImage and ApplyMetadataToBWImage once they are loaded.
    own->SetMetadata(nullptr);
    own->SetPropertySet(nullptr);
    document.BWImage = wrapped;
    // The file in the folder, if there is one, does not hold this image yet. WriteBWPage sets the
    // flag back after its write succeeds, and EnsureBWImage requires it to be set when it returns.
    document.BWPagePresent = false;
}

void WriteBWPage(CImageDocumentImpl& document, const Vtrl::CPtr<IImage>& image, bool flush, CDocumentFileStage* stage)
{
    SetBWImage(document, image);
    // ReadBWPage picks its reader by this same attribute and not by looking at the file, which has
    // one name in both formats. Changing the attribute therefore requires writing the page again.
    if (document.Params->HasAttribute(DPB_TiffBWPage)) {
        CStageScope scope(document, stage);
        WriteBWPageTiff(document.BWImage, (*scope).Stage(BWPageFileName), flush);
        scope.Done(flush);
    } else {
        WriteArchiveFile(document, BWPageFileName, flush, stage,
                         [&](Vtrl::CArchive& archive) { WriteBWPageArchive(document.BWImage, archive); });
    }
    document.BWPagePresent = true;
}

// Writes the planes from a gray or RGB page and leaves the document's loaded planes and images
// alone; WriteComponents adds the reload. The image must have equal horizontal and vertical
// resolution, because one value is stored for both.
void WriteComponentFiles(CImageDocumentImpl& document, const Vtrl::CPtr<IImage>& image, bool flush,
                         CDocumentFileStage* stage)
{
    Vtrl::CheckInternal(!image.IsNull());
    const CDocumentParams& params = *document.Params;
    const bool reduce = params.HasAttribute(DPB_ChromaDownsampled);
    const int32_t phaseX = params.HasAttribute(DPB_ChromaPhaseX) ? 1 : 0;
    const int32_t phaseY = params.HasAttribute(DPB_ChromaPhaseY) ? 1 : 0;
    const TImageColorType type = image->GetColorType();
    Vtrl::CheckInternal(type == ICT_Gray || type == ICT_RGB);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    Vtrl::CheckInternal(info->GetHorizontalResolution() == info->GetVerticalResolution());
    const int32_t resolution = info->GetHorizontalResolution();
    const int32_t chromaWidth = reduce ? ReducedChromaSide(width, phaseX) : width;
    const int32_t chromaHeight = reduce ? ReducedChromaSide(height, phaseY) : height;
    // Halves the resolution along with the plane and rounds up: 300 becomes 150, 75 becomes 38,
    // and 0 stays 0.
    const int32_t chromaResolution = reduce && resolution > 0 ? (resolution + 1) / 2 : resolution;
    const Vtrl::CPtr<CImageInfo> pageInfo(new CImageInfo(width, height, resolution, resolution));
    const Vtrl::CPtr<CImageInfo> chromaInfo(
        new CImageInfo(chromaWidth, chromaHeight, chromaResolution, chromaResolution));

    CStageScope scope(document, stage);
    std::vector<Vtrl::CUnicodeString> written;
    // Stages a name and notes its path, so that the sync loop below covers the files written on
    // whichever branch ran. The lambda returns a copy of the path, so later growth of the vector
    // cannot invalidate it.
    const auto target = [&](const char16_t* name) {
        written.push_back((*scope).Stage(name));
        return written.back();
    };
    const auto split = [&](const Vtrl::CPtr<IImage>& luma, const Vtrl::CPtr<IImage>& cb, const Vtrl::CPtr<IImage>& cr) {
        if (reduce) {
            SplitDownsampledColorComponents(image, luma, cb, cr, phaseX, phaseY);
        } else {
            SplitColorComponents(image, luma, cb, cr);
        }
    };
    if (params.HasAttribute(DPB_TiffPlanes)) {
        if (type == ICT_Gray) {
            WriteGrayPlaneTiff(image, target(GrayComponentFileName));
        } else {
            const auto anonymous = [](const CImageInfo& plane) {
                return Vtrl::CPtr<IImage>(new CMappedGrayImage(u"", 0, 1, plane.GetWidth(), plane.GetHeight(),
                                                               plane.GetHorizontalResolution(), 4));
            };
            // The split fills the three planes together, while a TIFF is written from a finished
            // plane. The planes are therefore built in scratch images first and encoded
            // afterwards, one file at a time.
            const Vtrl::CPtr<IImage> luma = anonymous(*pageInfo);
            const Vtrl::CPtr<IImage> cb = anonymous(*chromaInfo);
            const Vtrl::CPtr<IImage> cr = anonymous(*chromaInfo);
            split(luma, cb, cr);
            WriteGrayPlaneTiff(luma, target(GrayComponentFileName));
            WriteGrayPlaneTiff(cb, target(CbComponentFileName));
            WriteGrayPlaneTiff(cr, target(CrComponentFileName));
        }
    } else if (type == ICT_Gray) {
        const Vtrl::CPtr<IImage> plane = CreateMappedBitmapFile(*pageInfo, BK_Gray, target(GrayComponentFileName));
        GetImageServices()->CopyImage(image, plane);
    } else {
        // These images are mapped onto the staged files, so the split writes directly into them
        // and no separate save step follows. They are released at the end of this block, before
        // the sync and the commit.
        const Vtrl::CPtr<IImage> luma = CreateMappedBitmapFile(*pageInfo, BK_Gray, target(GrayComponentFileName));
        const Vtrl::CPtr<IImage> cb = CreateMappedBitmapFile(*chromaInfo, BK_Gray, target(CbComponentFileName));
        const Vtrl::CPtr<IImage> cr = CreateMappedBitmapFile(*chromaInfo, BK_Gray, target(CrComponentFileName));
        split(luma, cb, cr);
    }
    if (type == ICT_Gray) {
        // Chroma planes of an earlier colour page would otherwise pair with the new gray plane.
        (*scope).Remove(CbComponentFileName);
        (*scope).Remove(CrComponentFileName);
    }
    if (flush) {
        for (const Vtrl::CUnicodeString& path : written) {
            SyncPath(path);
        }
    }
    scope.Done(flush);
}

// Params must already carry the new size, chroma and TIFF attributes, because the writer takes its
// format from them and the loaders reject planes that do not match. The old images are released
// first, so an exception from the write leaves the document without component images.
void WriteComponents(CImageDocumentImpl& document, const Vtrl::CPtr<IImage>& image, bool flush,
                     CDocumentFileStage* stage)
{
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CheckInternal(image->GetColorType() == ICT_Gray || image->GetColorType() == ICT_RGB);
    document.GrayImage.Release();
    document.ColorImage.Release();
    document.GrayPlane.Release();
    document.CbPlane.Release();
    document.CrPlane.Release();
    WriteComponentFiles(document, image, flush, stage);
    // The order matters: LoadChroma gives up without a gray plane, and BuildComponentImages needs
    // both results. With a caller's stage the planes are opened from their temporary files; with
    // none, the commit is done and they are opened under their final names.
    LoadGray(document, stage);
    LoadChroma(document, stage);
    BuildComponentImages(document);
}

// Writes the file and leaves the document's current preview alone; WritePreview also replaces
// that. An RLE image is refused; a gray one is stored as a gray bitmap and other types as colour.
void WritePreviewFile(CImageDocumentImpl& document, const Vtrl::CPtr<IImage>& image, bool flush,
                      CDocumentFileStage* stage)
{
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CheckInternal(image->GetColorType() != ICT_RLE);
    CStageScope scope(document, stage);
    // The inner block releases the mapped target before the file is synced and renamed.
    const Vtrl::CUnicodeString path = (*scope).Stage(PreviewFileName);
    {
        const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
        const Vtrl::CPtr<CImageInfo> plain(new CImageInfo(
            info->GetWidth(), info->GetHeight(), info->GetHorizontalResolution(), info->GetVerticalResolution()));
        const Vtrl::CPtr<IImage> target =
            CreateMappedBitmapFile(*plain, image->GetColorType() == ICT_Gray ? BK_Gray : BK_Color, path);
        GetImageServices()->CopyImage(image, target);
    }
    if (flush) {
        SyncPath(path);
    }
    scope.Done(flush);
}

// Drops the old preview, writes the new file and loads it back, so the document shows what is
// stored. The DPB_HasPreview attribute is not touched here, and LoadDocument reads the preview
// just when it is set, so the caller has to set it and write the parameters.
void WritePreview(CImageDocumentImpl& document, const Vtrl::CPtr<IImage>& image, bool flush, CDocumentFileStage* stage)
{
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CheckInternal(image->GetColorType() != ICT_RLE);
    document.Preview.Release();
    document.PreviewFileImage.Release();
    WritePreviewFile(document, image, flush, stage);
    document.Preview = LoadPreviewFrom(document, stage);
}

// --- Readers -------------------------------------------------------------------------------------

bool IsDataError(const std::exception& error)
{
    const auto* check = dynamic_cast<const Vtrl::CCheckException*>(&error);
    // Exceptions of other types, such as std::bad_alloc, fail the cast and give false. A code
    // added to this list makes ReadBWPage treat that error as an absent page, which EnsureBWImage
    // then overwrites.
    return check != nullptr && (check->Is(Vtrl::ERR_BAD_ARCHIVE) || check->Is(Vtrl::ERR_BAD_ARCHIVE_VERSION) ||
                                check->Is(Vtrl::ERR_END_OF_ARCHIVE) || check->Is(ERR_IMAGE_INVALID_IMAGE_FILE));
}

// A missing parameters file gives false, while damaged content leaves as the archive's exception.
// Reading goes straight into document.Params, so after an exception its fields may be partly
// filled.
bool ReadParameters(CImageDocumentImpl& document)
{
    const Vtrl::CUnicodeString path = Vtrl::FileSystem::Merge(document.GetBoundFolder(), ParametersFileName);
    if (!IsPlainRegularFile(path)) {
        return false;
    }
    Vtrl::CFile file(path, Vtrl::FO_Read | Vtrl::FO_ShareRead);
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load, ArchiveBuffer, path);
    document.Params->Serialize(archive);
    RememberParameters(document);
    return true;
}

// Checks ranges before the values are used as sizes and resolutions. A threshold of -1 or 255
// passes and 256 does not; a resolution of 0 passes, but a stored side of 0 does not.
bool AreParametersValid(const CImageDocumentImpl& document)
{
    const CDocumentParams& p = *document.Params;
    return p.StoredSize.cx > 0 && p.StoredSize.cy > 0 && p.Resolution >= 0 && p.SourceResolution >= 0 &&
           p.FixedThreshold >= -1 && p.FixedThreshold <= 255;
}

// Expects a document object with no page, properties or metadata loaded yet. False means the
// folder holds no usable document; archive and file errors may still leave as exceptions.
bool LoadDocument(CImageDocumentImpl& document)
{
    if (!Vtrl::FileSystem::AccessDir(document.GetBoundFolder())) {
        return false;
    }
    // Recovery must come before the first read: it may still rename files of an interrupted commit
    // into place, and parameters read earlier could belong to the old document.
    RecoverDocumentFolder(document.GetBoundFolder());
    if (!ReadParameters(document) || !AreParametersValid(document)) {
        return false;
    }
    // Under the lock: the parameters just read and every file loaded later are of one commit.
    document.CommitPin.Pin(document.GetBoundFolder());
    // Just the presence of the page is noted here; EnsureBWImage reads it on first use. Presence
    // is enough to open a document without a gray plane, so damage to such a page shows up later.
    document.BWPagePresent = IsPlainRegularFile(Vtrl::FileSystem::Merge(document.GetBoundFolder(), BWPageFileName));
    Vtrl::CheckInternal(document.BWImage.IsNull());
    LoadGrayComponent(document);
    LoadChromaComponents(document);
    if (!document.BWPagePresent && document.GrayPlane.IsNull()) {
        return false;
    }
    BuildComponentImages(document);
    // A preview promised by the parameters but not loadable fails the whole open, unlike missing
    // component planes, which leave their images null.
    if (document.Params->HasAttribute(DPB_HasPreview)) {
        document.Preview = LoadPreview(document);
        if (document.Preview.IsNull()) {
            return false;
        }
    }
    Vtrl::CheckInternal(!document.PropertiesLoaded);
    Vtrl::CheckInternal(!document.MetadataLoaded);
    return true;
}

void LoadProperties(CImageDocumentImpl& document)
{
    if (document.PropertiesLoaded) {
        return;
    }
    CheckCommitInPlace(document);
    const Vtrl::CUnicodeString path = Vtrl::FileSystem::Merge(document.GetBoundFolder(), PropertiesFileName);
    if (IsPlainRegularFile(path)) {
        // Read aside first: a damaged file leaves the document's set (shared by its images) whole.
        const Vtrl::CPtr<IPropertySet> loaded = Vtrl::CreateObject<IPropertySet>(u"Properties.StandalonePropertySet");
        Vtrl::CFile file(path, Vtrl::FO_Read | Vtrl::FO_ShareRead);
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load, ArchiveBuffer, path);
        loaded->Serialize(archive);
        // The set is emptied and refilled instead of being replaced by `loaded`, because images
        // hold a pointer to this object and would otherwise keep the old values.
        document.PropertySet->RemoveAllProperties();
        document.PropertySet->CopyFrom(loaded.Get());
    } else {
        document.PropertySet->RemoveAllProperties();
    }
    // The flag is set before the apply step, which checks it.
    document.PropertiesLoaded = true;
    ApplyPropertiesToImages(document);
}

void EnsureDocumentTag(IMetadata& metadata)
{
    // An existing entry keeps its value; the tag is added just when it is missing. Both metadata
    // read from a file and newly created metadata pass through here.
    if (metadata.GetEntry(u"doc/documentTag").IsNull()) {
        const Vtrl::CPtr<IMetadataEntry> tag(new CMetadataEntry());
        tag->SetInteger(1, MT_SLong);
        metadata.SetEntry(u"doc/documentTag", tag);
    }
}

Vtrl::CPtr<IMetadata> ReadMetadataArchive(Vtrl::CArchive& archive)
{
    Vtrl::CheckInternal(archive.IsLoading());
    archive.SerializeVersion(MetadataVersion);
    int32_t present = 0;
    archive >> present;
    // A stored 0 is valid and means no metadata, so it gives null. A stored 1 followed by a null
    // object contradicts itself and is raised as a bad archive.
    if (present == 0) {
        return nullptr;
    }
    const Vtrl::CPtr<IMetadata> metadata = archive.ReadObjectAs<IMetadata>();
    if (metadata.IsNull()) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    EnsureDocumentTag(*metadata);
    return metadata;
}

void LoadMetadata(CImageDocumentImpl& document)
{
    if (document.MetadataLoaded || !document.IsOpen()) {
        return;
    }
    CheckCommitInPlace(document);
    Vtrl::CPtr<IMetadata> metadata;
    const Vtrl::CUnicodeString path = Vtrl::FileSystem::Merge(document.GetBoundFolder(), MetadataFileName);
    if (IsPlainRegularFile(path)) {
        Vtrl::CFile file(path, Vtrl::FO_Read | Vtrl::FO_ShareRead);
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load, ArchiveBuffer, path);
        metadata = ReadMetadataArchive(archive);
    }
    // A missing file and a file that stores no metadata end the same way, with a fresh root object
    // that has the document tag. An exception while reading passes by this step, so RootMetadata
    // and the flag keep their values and the next call tries again.
    if (metadata.IsNull()) {
        metadata = Vtrl::CreateObject<IMetadata>(u"Image.RootMetadata");
        EnsureDocumentTag(*metadata);
    }
    document.RootMetadata = metadata;
    document.MetadataLoaded = true;
    ApplyMetadataToImages(document);
}

void LoadConverters(CImageDocumentImpl& document)
{
    if (document.ConvertersLoaded) {
        return;
    }
    CheckCommitInPlace(document);
    const Vtrl::CUnicodeString path = Vtrl::FileSystem::Merge(document.GetBoundFolder(), ConvertersFileName);
    {
        Vtrl::CFile file(path, Vtrl::FO_Read | Vtrl::FO_ShareRead);
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load, ArchiveBuffer, path);
        document.Converters->Serialize(archive);
    }
    document.ConvertersLoaded = true;
    // The preview size takes part in the consistency check when a preview is loaded; otherwise the
    // optional stays empty.
    std::optional<Vtrl::CSize> previewSize;
    if (!document.Preview.IsNull()) {
        const Vtrl::CPtr<IImageInfo> info = document.Preview->GetImageInfo();
        previewSize = Vtrl::CSize(info->GetWidth(), info->GetHeight());
    }
    if (!AreDocumentConvertersConsistent(*document.Converters, *document.Params, previewSize)) {
        Vtrl::GenerateCheck(ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE, document.GetBoundFolder());
    }
}

Vtrl::CPtr<IImage> ReadBWPage(CImageDocumentImpl& document)
{
    const Vtrl::CUnicodeString path = Vtrl::FileSystem::Merge(document.GetBoundFolder(), BWPageFileName);
    Vtrl::CPtr<IImage> page;
    bool keepFolder = false;
    if (document.Params->HasAttribute(DPB_TiffBWPage)) {
        page = OpenBWPageTiff(path);
        // The wrapper of a TIFF page holds the folder owner, while that of a page read from the
        // archive form does not.
        keepFolder = true;
    } else if (IsPlainRegularFile(path)) {
        try {
            Vtrl::CFile file(path, Vtrl::FO_Read | Vtrl::FO_ShareRead);
            Vtrl::CArchive archive(file, Vtrl::CArchive::Load, ArchiveBuffer, path);
            page = ReadBWPageArchive(archive);
        } catch (const std::exception& error) {
            // Only damaged data makes the page absent (and rebuilt over its file); memory, system
            // and file errors must not cost a stored, perhaps hand-cleaned, page.
            if (!IsDataError(error)) {
                throw;
            }
            page.Release();
        }
    }
    if (page.IsNull()) {
        return nullptr;
    }
    return Wrap(document, page, keepFolder, document.Params->Resolution);
}

void LoadGrayComponent(CImageDocumentImpl& document)
{
    LoadGray(document, nullptr);
}

void LoadChromaComponents(CImageDocumentImpl& document)
{
    LoadChroma(document, nullptr);
}

Vtrl::CPtr<IImage> LoadPreview(CImageDocumentImpl& document)
{
    return LoadPreviewFrom(document, nullptr);
}

// Makes new wrappers over the loaded planes: the gray image from the gray plane, the colour image
// from a merge of all three. With no gray plane both stay null, and with no chroma just the colour
// image does. The wrappers carry the document's resolution, but properties and metadata are
// attached separately by the Apply functions.
void BuildComponentImages(CImageDocumentImpl& document)
{
    document.GrayImage.Release();
    document.ColorImage.Release();
    if (document.GrayPlane.IsNull()) {
        return;
    }
    const int32_t resolution = document.Params->Resolution;
    document.GrayImage = Wrap(document, document.GrayPlane, true, resolution);
    if (document.CbPlane.IsNull()) {
        return;
    }
    Vtrl::CheckInternal(!document.CrPlane.IsNull());
    const CDocumentParams& params = *document.Params;
    // The merge must use the same downsampling and phases with which WriteComponentFiles split the
    // page, so both read them from Params.
    const Vtrl::CPtr<IImage> merged =
        params.HasAttribute(DPB_ChromaDownsampled)
            ? BuildDownsampledMergedColorImage(document.GrayPlane, document.CbPlane, document.CrPlane,
                                               params.HasAttribute(DPB_ChromaPhaseX) ? 1 : 0,
                                               params.HasAttribute(DPB_ChromaPhaseY) ? 1 : 0)
            : BuildMergedColorImage(document.GrayPlane, document.CbPlane, document.CrPlane);
    document.ColorImage = Wrap(document, merged, true, resolution);
}

// Loads the black and white page on first use. If it is absent, damaged or of the wrong size, the
// page is binarized from the gray image and written back with a sync, so a call that looks like a
// read can change the folder. Without a gray image to rebuild from, it raises an error.
void EnsureBWImage(CImageDocumentImpl& document)
{
    if (document.BWImage.IsNull()) {
        // The check precedes both paths: a page read from another commit would not match these
        // parameters, and a rebuilt one would overwrite that commit's page.
        CheckCommitInPlace(document);
        if (document.BWPagePresent) {
            Vtrl::CPtr<IImage> page = ReadBWPage(document);
            if (!page.IsNull()) {
                const Vtrl::CPtr<IImageInfo> info = page->GetImageInfo();
                // A page of another size than the stored one is a damaged file, not a fault of ours.
                if (Vtrl::CSize(info->GetWidth(), info->GetHeight()) != document.Params->StoredSize) {
                    page.Release();
                }
            }
            document.BWImage = page;
        }
        if (document.BWImage.IsNull()) {
            if (document.GrayImage.IsNull()) {
                Vtrl::GenerateCheck(ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE, document.GetBoundFolder());
            }
            WriteBWPage(document, BinarizeForDocument(document, document.GrayImage), true);
        }
        // The page may appear after the properties and metadata were applied to the other images,
        // so it catches up here. If they are not loaded yet, LoadProperties and LoadMetadata will
        // reach the page later.
        if (document.PropertiesLoaded) {
            ApplyPropertiesToBWImage(document);
        }
        if (document.MetadataLoaded) {
            ApplyMetadataToBWImage(document);
        }
    }
    Vtrl::CheckInternal(!document.BWImage.IsNull());
    Vtrl::CheckInternal(document.BWPagePresent);
}

void ApplyPropertiesToBWImage(CImageDocumentImpl& document)
{
    Vtrl::CheckInternal(document.PropertiesLoaded);
    Vtrl::CheckInternal(!document.BWImage.IsNull());
    OwnInfo(document.BWImage)->SetPropertySet(document.PropertySet);
}

// Hands the images the document's own set, not copies, so they share later changes to it. Images
// that do not exist yet are skipped.
void ApplyPropertiesToImages(CImageDocumentImpl& document)
{
    Vtrl::CheckInternal(document.PropertiesLoaded);
    for (const Vtrl::CPtr<IImage>* image : {&document.BWImage, &document.GrayImage, &document.ColorImage}) {
        if (!image->IsNull()) {
            OwnInfo(*image)->SetPropertySet(document.PropertySet);
        }
    }
}

void ApplyMetadataToBWImage(CImageDocumentImpl& document)
{
    Vtrl::CheckInternal(document.MetadataLoaded);
    Vtrl::CheckInternal(!document.BWImage.IsNull());
    OwnInfo(document.BWImage)->SetMetadata(document.RootMetadata);
}

// Attaches the current RootMetadata object. If the document is given a different object later,
// this has to run again, or the images keep the previous one.
void ApplyMetadataToImages(CImageDocumentImpl& document)
{
    Vtrl::CheckInternal(document.MetadataLoaded);
    for (const Vtrl::CPtr<IImage>* image : {&document.BWImage, &document.GrayImage, &document.ColorImage}) {
        if (!image->IsNull()) {
            OwnInfo(*image)->SetMetadata(document.RootMetadata);
        }
    }
}

} // namespace Image
