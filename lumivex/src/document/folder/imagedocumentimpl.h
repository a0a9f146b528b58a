// Image::CImageDocumentImpl: the in-memory face of one image document folder, the host's
// Image::IImageDocument and the document's IPropertySet.
//
// Lifecycle: constructed (no folder, not open) -> bound (BindFolder: folder path and its named
// lock, inside an entry) -> open (a successful entry: Create, Open, ImportLegacyFile; a part
// document is created on a new object) -> released. Every operation but GetProperties requires an
// open document (the internal error otherwise).
//
// Locking: the named lock of the folder (documentfolder.h) serializes the document's operations
// across threads and processes that have the folder open. The operations that read or fill folder
// state take it, recursively, and release it on every way out: the image getters, the auxiliary
// objects, the copies, Unload, the property set, and also the converters, sizes and region, whose
// first call loads "converters.qvdat" and fills cached fields. The flag getters read fields that
// only the entries and locked operations change.
//
// The reading, writing, building and folder operations of the document live in their own source
// files (documentfiles.h, folderoperations.h, creation/, legacy/) and are called through their
// headers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Image/createdocumentmode.h"
#include "Image/imagedocument.h"
#include "Image/metadata.h"
#include "Image/region.h"
#include "Properties/propertyset.h"
#include "Vtrl/map.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"
#include "document/folder/documentfolder.h"
#include "document/imagedocuments.h"
#include "document/records/documentconverters.h"
#include "document/records/documentparams.h"
#include "tolvar/namedmutex.h"

namespace Os {
class CHandOverEntry;
}

namespace Image {

class CImageDocumentImpl;

// What Create hands to the building of a document.
struct CDocumentBuildArguments {
    Vtrl::CPtr<IImage> Image;
    Vtrl::CPtr<IImage> BWImage;
    Vtrl::CPtr<ICreateDocumentMode> Mode;
    Vtrl::CPtr<ICoordinatesConverter> SourceConverter;
    bool NoSourceInfo = false;
    bool PhaseX = false;
    bool PhaseY = false;
};

class CImageDocumentImpl : public IImageDocument, public IPropertySet {
public:
    CImageDocumentImpl();
    // Flushes an open document that does not own its folder; for an owned one releases every
    // image first, then the folder owner. Errors are traced, never thrown:
    // "WARNING: exception in ~CImageDocumentImpl: <message>".
    ~CImageDocumentImpl() override;
    CImageDocumentImpl(const CImageDocumentImpl&) = delete;
    CImageDocumentImpl& operator=(const CImageDocumentImpl&) = delete;

    // --- Image::IImageDocument ---
    Vtrl::CPtr<IPropertySet> GetProperties() override;
    Vtrl::CPtr<IPropertySet> GetPropertiesAlias() override;
    Vtrl::CPtr<IImage> GetBWImage() override;
    Vtrl::CPtr<IImage> GetGrayImage() override;
    Vtrl::CPtr<IImage> GetColorImage() override;
    Vtrl::CPtr<IImage> GetPreview() override;
    Vtrl::CUnicodeString GetFolder() override;
    Vtrl::CPtr<Vtrl::IObject> GetAuxiliaryObject(const Vtrl::CUnicodeString& name) override;
    void GetAuxiliaryObjectNames(Vtrl::CArray<Vtrl::CUnicodeString>& names) override;
    // A refused object (its size check does not accept the stored size) is the internal error and
    // is not cached: it would make every later Flush fail.
    void SetAuxiliaryObject(const Vtrl::CUnicodeString& name, const Vtrl::CPtr<Vtrl::IObject>& object) override;
    bool IsPhoto() override;
    bool IsTextualSource() override;
    bool IsResolutionUncertain() override;
    bool IsResolutionChanged() override;
    bool IsSizeDoubled() override;
    Vtrl::CPtr<ISkewAngles> GetSkewAngles() override;
    // The target must not be this document's folder under any spelling (canonical path, or device
    // and inode): clearing it would delete the files before they are copied.
    Vtrl::CPtr<IImageDocument> CopyTo(const Vtrl::CUnicodeString& folder, uint32_t flags) override;
    Vtrl::CPtr<IImageDocument> CopyWithImages(const Vtrl::CUnicodeString& folder, const Vtrl::CPtr<IImage>& image,
                                              const Vtrl::CPtr<IImage>& bwImage) override;
    void Unload() override;
    Vtrl::CPtr<ICoordinatesConverter> GetCoordinatesConverter(int32_t fromSystem, int32_t toSystem) override;
    Vtrl::CSize GetImageSize(int32_t system) override;
    int32_t GetResolution() override;
    Vtrl::CPtr<IRegion> GetRegion() override;
    virtual bool IsPreTransformed();
    virtual void ValidateConverters(const Vtrl::CUnicodeString& folder);

    // --- IPropertySet: open required, locked, properties loaded, then forwarded ---
    Vtrl::IObject* GetProperty(const Vtrl::CUnicodeString& name) override;
    Vtrl::IObject* GetPropertyForChange(const Vtrl::CUnicodeString& name) override;
    bool GetAbsentClassValue(const Vtrl::CUnicodeString& name, Vtrl::CUnicodeString& className,
                             Vtrl::CArray<uint8_t>& bytes) override;
    void SetProperty(const Vtrl::CUnicodeString& name, Vtrl::IObject* value) override;
    bool HasProperties() override;
    void GetPropertyNames(Vtrl::CArray<Vtrl::CUnicodeString>& names) override;
    void CopyFrom(IPropertySet* source) override;
    void RemoveAllProperties() override;

    // --- Entries (the document must not be open) ---
    // Binds the object to `path` (not empty) and opens the folder's named lock.
    void BindFolder(const Vtrl::CUnicodeString& path);
    void Create(const CDocumentBuildArguments& arguments, const Vtrl::CUnicodeString& folder);
    bool Open(const Vtrl::CUnicodeString& folder, bool temporary);
    bool ImportLegacyFile(const Vtrl::CUnicodeString& file, const Vtrl::CUnicodeString& folder, uint32_t word);
    // This document open; the folder not this document's under any spelling, the region not empty.
    void CreatePartDocument(Vtrl::CPtr<IImageDocument>& out, const Vtrl::CPtr<IRegion>& region,
                            const Vtrl::CPtr<ICreateDocumentMode>& mode, uint32_t flags,
                            const Vtrl::CUnicodeString& folder);
    bool IsConsistent();

    // 0 black-and-white, 1 gray, 2 colour: the type of GetColorImage's result.
    int32_t GetColorType();
    // The planes as they are; the flags are parameter bits 4, 5, 6 when there is a Cb plane.
    CDocumentColorComponents GetColorComponents();
    // The bodies of GetBWImage, GetGrayImage and GetColorImage, for callers holding the lock.
    Vtrl::CPtr<IImage> GetBWImageLocked();
    Vtrl::CPtr<IImage> GetGrayImageLocked();
    Vtrl::CPtr<IImage> GetColorImageLocked();

    bool IsOpen() const { return m_open; }
    // The folder bound by an entry, open or not (empty before).
    const Vtrl::CUnicodeString& GetBoundFolder() const { return m_folder; }
    bool OwnsFolder() const { return m_ownsFolder; }
    // The owner of a temporary folder (null for a permanent one): images that map the folder's
    // files hold it.
    const Vtrl::CPtr<CImageDocumentFolder>& GetFolderOwner() const { return m_folderOwner; }
    Tolvar::CMutex& GetMutex() { return m_mutex; }

    // --- State of the document, read and written by the document's own code ---
    bool PropertiesLoaded = false;
    bool MetadataLoaded = false;
    bool ConvertersLoaded = false;
    bool BWPagePresent = false;
    bool PropertiesChanged = false;
    Vtrl::CPtr<IImage> BWImage;
    Vtrl::CPtr<IImage> GrayImage;
    Vtrl::CPtr<IImage> ColorImage;
    Vtrl::CPtr<IImage> Preview;
    Vtrl::CPtr<IImage> GrayPlane;
    Vtrl::CPtr<IImage> CbPlane;
    Vtrl::CPtr<IImage> CrPlane;
    Vtrl::CPtr<IImage> PreviewFileImage;
    // Never null.
    const Vtrl::CPtr<CDocumentParams> Params;
    const Vtrl::CPtr<CDocumentCoordinateConverters> Converters;
    Vtrl::CPtr<IPropertySet> PropertySet;
    Vtrl::CPtr<IMetadata> RootMetadata;
    Vtrl::CUnicodeStringMap<Vtrl::CPtr<Vtrl::IObject>> AuxiliaryCache;
    // The parameters' archive bytes as this object last read or wrote "parameters.qvdat" (empty:
    // neither): Flush writes only this object's own changes, never a stale record over a folder
    // that another object rebuilt since.
    std::vector<uint8_t> KnownParameters;
    // The commit this object's components come from: pinned when it opened or created the
    // document and again after each commit of its own parameters. Components loaded on demand
    // and writes are refused once the folder holds another commit (CheckCommitInPlace).
    CCommitPin CommitPin;
    // Mapped files this document published for another process (the shared archive form): they
    // stay published while the document lives.
    std::vector<std::shared_ptr<Os::CHandOverEntry>> HandOverEntries;

private:
    void CheckOpen(Vtrl::CSourceLocation where = Vtrl::CSourceLocation::current()) const;
    // Makes this document own its folder: `madeByLibrary` chooses what the owner deletes.
    void TakeFolderOwnership(bool madeByLibrary);
    void EnsurePropertiesLoaded();
    void EnsureConvertersLoaded();
    std::optional<Vtrl::CSize> PreviewSize() const;
    void ReleaseImages();

    Vtrl::CUnicodeString m_folder;
    Tolvar::CMutex m_mutex;
    bool m_open = false;
    bool m_ownsFolder = false;
    Vtrl::CPtr<CImageDocumentFolder> m_folderOwner;
    Vtrl::CPtr<IRegion> m_region;
};

} // namespace Image
