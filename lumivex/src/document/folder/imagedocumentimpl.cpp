// The image document object: both interfaces, the lock discipline, the entries and the check of an
// open document.
#include "document/folder/imagedocumentimpl.h"

#include <exception>

#include "Image/auxiliaryimage.h"
#include "Image/imageinfo.h"
#include "Vtrl/errors.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/memory.h"
#include "Vtrl/trace.h"
#include "document/creation/builddocument.h"
#include "document/creation/partdocuments.h"
#include "document/folder/documentfiles.h"
#include "document/folder/folderoperations.h"
#include "document/legacy/legacybitmapdocument.h"
#include "document/legacy/tiffdocument.h"

namespace Image {

namespace {

// Exact match on all three values, no tolerance. The image must not be null, since it is used at
// once; IsConsistent tests for null before it calls this.
bool HasSizeAndResolution(const Vtrl::CPtr<IImage>& image, const CDocumentParams& params)
{
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    return info->GetWidth() == params.StoredSize.cx && info->GetHeight() == params.StoredSize.cy &&
           GetImageResolution(info) == params.Resolution;
}

// Called from the destructor's handler, where the error cannot reach a caller, so the trace is
// what remains of it. The message is read as UTF-8.
void TraceDestructorError(const char* message)
{
    Vtrl::CUnicodeString text(u"WARNING: exception in ~CImageDocumentImpl: ");
    text += Vtrl::CUnicodeString::FromUtf8(message);
    Vtrl::Trace(text);
}

} // namespace

// The object starts bound to no folder; Create, Open or ImportLegacyFile binds one. Params exists
// from here on, so SetAuxiliaryObject can look up names in it before the document is open.
CImageDocumentImpl::CImageDocumentImpl()
    : Params(new CDocumentParams()), Converters(new CDocumentCoordinateConverters()),
      PropertySet(Vtrl::CreateObject<IPropertySet>(u"Properties.StandalonePropertySet"))
{
}

// A document in a folder it does not own writes its unsaved state under the lock; one that owns
// its folder writes nothing, since its files are about to go. A document that never opened and
// owns nothing leaves the folder alone, so a failed Create does not write half-built state over
// the old document.
CImageDocumentImpl::~CImageDocumentImpl()
{
    // An exception that leaves a destructor ends the process, so errors derived from
    // std::exception stop here and are traced.
    try {
        if (m_open && !m_ownsFolder) {
            const CDocumentFolderLock lock(m_mutex, m_folder);
            Image::Flush(*this);
        } else if (m_ownsFolder) {
            // Every mapped file is closed before the owner deletes the folder.
            ReleaseImages();
            // TakeFolderOwnership sets the flag before it allocates the owner, so the flag can be
            // set while the owner is still null.
            if (!m_folderOwner.IsNull()) {
                // The owner learns the auxiliary file names before it is released, because it has
                // no other view here of what the parameters record. The values of the map are file
                // names; the keys are object names.
                std::vector<Vtrl::CUnicodeString> files;
                for (const auto& node : Params->AuxiliaryFiles) {
                    files.push_back(node.Value);
                }
                m_folderOwner->SetAuxiliaryFiles(std::move(files));
            }
            m_folderOwner.Release();
        }
    } catch (const std::exception& error) {
        TraceDestructorError(error.what());
    }
}

// Drops only the image references. Params must stay as it is, because the destructor reads the
// auxiliary file names from it afterwards.
void CImageDocumentImpl::ReleaseImages()
{
    BWImage.Release();
    GrayImage.Release();
    ColorImage.Release();
    Preview.Release();
    GrayPlane.Release();
    CbPlane.Release();
    CrPlane.Release();
    PreviewFileImage.Release();
}

void CImageDocumentImpl::CheckOpen(Vtrl::CSourceLocation where) const
{
    Vtrl::CheckInternal(m_open, where);
}

// Loads at the first use and not again once the flag is set. The callers in this class hold the
// folder lock, which keeps two threads from filling the set at once.
void CImageDocumentImpl::EnsurePropertiesLoaded()
{
    if (!PropertiesLoaded) {
        LoadProperties(*this);
    }
}

void CImageDocumentImpl::EnsureConvertersLoaded()
{
    if (!ConvertersLoaded) {
        LoadConverters(*this);
    }
}

// An empty result means that there is no preview, which the converter functions receive as a case
// of its own and not as a size of 0 by 0.
std::optional<Vtrl::CSize> CImageDocumentImpl::PreviewSize() const
{
    if (Preview.IsNull()) {
        return std::nullopt;
    }
    const Vtrl::CPtr<IImageInfo> info = Preview->GetImageInfo();
    return Vtrl::CSize(info->GetWidth(), info->GetHeight());
}

// --- Image::IImageDocument -----------------------------------------------------------------------

Vtrl::CPtr<IPropertySet> CImageDocumentImpl::GetProperties()
{
    // Hands out this object and not the inner PropertySet. Calls through the result thus pass the
    // open check, the lock, the loading and the writing of the property methods below; the inner
    // set would skip them.
    return Vtrl::CPtr<IPropertySet>(this);
}

Vtrl::CPtr<IPropertySet> CImageDocumentImpl::GetPropertiesAlias()
{
    return GetProperties();
}

// Expects the folder lock to be held. Properties and metadata are loaded before the page because
// IsConsistent requires a held image to carry a property set, and metadata if the document has
// any, once those are loaded.
Vtrl::CPtr<IImage> CImageDocumentImpl::GetBWImageLocked()
{
    EnsurePropertiesLoaded();
    if (!MetadataLoaded) {
        LoadMetadata(*this);
    }
    EnsureBWImage(*this);
    Vtrl::CheckInternal(!BWImage.IsNull());
    return BWImage;
}

// Expects the folder lock to be held. Without a gray image the black-and-white page is returned
// instead, so a caller must be ready for an ICT_RLE image.
Vtrl::CPtr<IImage> CImageDocumentImpl::GetGrayImageLocked()
{
    EnsurePropertiesLoaded();
    if (!MetadataLoaded) {
        LoadMetadata(*this);
    }
    if (!GrayImage.IsNull()) {
        return GrayImage;
    }
    // With neither a gray image nor a black-and-white page there is nothing to return;
    // IsConsistent refuses such a document as well.
    Vtrl::CheckInternal(BWPagePresent);
    EnsureBWImage(*this);
    Vtrl::CheckInternal(!BWImage.IsNull());
    return BWImage;
}

// Returns the richest page there is: colour, else gray, else black-and-white. GetColorType relies
// on this order to tell the kind of the document.
Vtrl::CPtr<IImage> CImageDocumentImpl::GetColorImageLocked()
{
    EnsurePropertiesLoaded();
    if (!MetadataLoaded) {
        LoadMetadata(*this);
    }
    if (!ColorImage.IsNull()) {
        return ColorImage;
    }
    return GetGrayImageLocked();
}

Vtrl::CPtr<IImage> CImageDocumentImpl::GetBWImage()
{
    // The open check comes before the lock because the mutex is made only in BindFolder; an object
    // that was never bound has none to take.
    CheckOpen();
    const CDocumentFolderLock lock(m_mutex, m_folder);
    return GetBWImageLocked();
}

Vtrl::CPtr<IImage> CImageDocumentImpl::GetGrayImage()
{
    CheckOpen();
    const CDocumentFolderLock lock(m_mutex, m_folder);
    return GetGrayImageLocked();
}

Vtrl::CPtr<IImage> CImageDocumentImpl::GetColorImage()
{
    CheckOpen();
    const CDocumentFolderLock lock(m_mutex, m_folder);
    return GetColorImageLocked();
}

// Null means that the document has no preview. Nothing is loaded here: IsConsistent, checked when
// a document is opened, already ties DPB_HasPreview to an image in memory.
Vtrl::CPtr<IImage> CImageDocumentImpl::GetPreview()
{
    CheckOpen();
    return Preview;
}

Vtrl::CUnicodeString CImageDocumentImpl::GetFolder()
{
    CheckOpen();
    return m_folder;
}

Vtrl::CPtr<Vtrl::IObject> CImageDocumentImpl::GetAuxiliaryObject(const Vtrl::CUnicodeString& name)
{
    CheckOpen();
    const CDocumentFolderLock lock(m_mutex, m_folder);
    // The cache must be asked first, since LoadAuxiliaryObject treats a name that is already
    // cached as an internal error.
    if (const Vtrl::CPtr<Vtrl::IObject>* cached = AuxiliaryCache.Lookup(name)) {
        return *cached;
    }
    return LoadAuxiliaryObject(*this, name);
}

// Lists the names recorded in the parameters, whether or not their objects have been loaded.
// Earlier contents of the array are dropped.
void CImageDocumentImpl::GetAuxiliaryObjectNames(Vtrl::CArray<Vtrl::CUnicodeString>& names)
{
    CheckOpen();
    names.SetSize(0);
    for (const auto& node : Params->AuxiliaryFiles) {
        names.Add(node.Key);
    }
}

// Replaces, adds or, with a null object, removes. The old entry leaves both the cache and the
// parameters first, because StoreAuxiliaryObject refuses a name that is still recorded.
void CImageDocumentImpl::SetAuxiliaryObject(const Vtrl::CUnicodeString& name, const Vtrl::CPtr<Vtrl::IObject>& object)
{
    Vtrl::CheckInternal(!name.IsEmpty());
    AuxiliaryCache.Delete(name);
    // A document not bound to a folder has no file to drop.
    if (!m_folder.IsEmpty() && Params->AuxiliaryFiles.Lookup(name) != nullptr) {
        const CDocumentFolderLock lock(m_mutex, m_folder);
        RemoveAuxiliaryObjectFile(*this, name);
    }
    if (object.IsNull()) {
        return;
    }
    // GetImageSize refuses a document that is not open, so the check against the page size further
    // down cannot be made at this point.
    if (!m_open) {
        // Creation stores it.
        AuxiliaryCache.Set(name, object);
        return;
    }
    const CDocumentFolderLock lock(m_mutex, m_folder);
    // Checked before caching: a refused object in the cache would fail every later Flush.
    const auto* data = dynamic_cast<const IAuxiliaryData*>(object.Get());
    // The cast gives null for an object of another kind, and the null test stands first so that
    // MatchesImageSize is not called on it.
    Vtrl::CheckInternal(data != nullptr && data->MatchesImageSize(GetImageSize(DCS_Page)));
    AuxiliaryCache.Set(name, object);
    StoreAuxiliaryObject(*this, name, object);
}

// This and the attribute getters below read a flag of the parameters in memory; they load nothing
// and take no lock.
bool CImageDocumentImpl::IsPhoto()
{
    CheckOpen();
    return Params->HasAttribute(DPB_Photo);
}

bool CImageDocumentImpl::IsTextualSource()
{
    CheckOpen();
    return Params->HasAttribute(DPB_TextualSource);
}

bool CImageDocumentImpl::IsResolutionUncertain()
{
    CheckOpen();
    return Params->HasAttribute(DPB_ResolutionUncertain);
}

bool CImageDocumentImpl::IsResolutionChanged()
{
    CheckOpen();
    return Params->HasAttribute(DPB_ResolutionChanged);
}

bool CImageDocumentImpl::IsSizeDoubled()
{
    CheckOpen();
    return Params->HasAttribute(DPB_SizeDoubled);
}

bool CImageDocumentImpl::IsPreTransformed()
{
    CheckOpen();
    return Params->HasAttribute(DPB_PreTransformed);
}

// Returns the parameters' own object, not a copy, so a change made through it would be a change to
// the parameters.
Vtrl::CPtr<ISkewAngles> CImageDocumentImpl::GetSkewAngles()
{
    CheckOpen();
    return Params->SkewAngles;
}

Vtrl::CPtr<IImageDocument> CImageDocumentImpl::CopyTo(const Vtrl::CUnicodeString& folder, uint32_t flags)
{
    CheckOpen();
    const CDocumentFolderLock lock(m_mutex, m_folder);
    // The target's old document is removed when the copy is committed, so copying a document onto
    // its own folder would destroy the source.
    Vtrl::CheckInternal(!IsSameDocumentFolder(folder, m_folder));
    // The copy is made from the files in the folder; without the flush it would miss parameters
    // and properties that exist only in memory.
    Image::Flush(*this);
    return CopyDocumentTo(*this, ResolveDocumentFolder(folder), flags);
}

// At least one image is needed, and each must have the page's size in pixels: for a page of 1000
// by 1400, an image of 1000 by 1399 is an internal error. Resolution is not compared. The checks
// stand before the flush, so a refused call writes nothing.
Vtrl::CPtr<IImageDocument> CImageDocumentImpl::CopyWithImages(const Vtrl::CUnicodeString& folder,
                                                              const Vtrl::CPtr<IImage>& image,
                                                              const Vtrl::CPtr<IImage>& bwImage)
{
    CheckOpen();
    const CDocumentFolderLock lock(m_mutex, m_folder);
    Vtrl::CheckInternal(!image.IsNull() || !bwImage.IsNull());
    const Vtrl::CSize size = GetImageSize(DCS_Page);
    const auto hasPageSize = [&size](const Vtrl::CPtr<IImage>& candidate) {
        const Vtrl::CPtr<IImageInfo> info = candidate->GetImageInfo();
        return info->GetWidth() == size.cx && info->GetHeight() == size.cy;
    };
    if (!image.IsNull()) {
        Vtrl::CheckInternal(image->GetColorType() != ICT_RLE && hasPageSize(image));
    }
    if (!bwImage.IsNull()) {
        Vtrl::CheckInternal(bwImage->GetColorType() == ICT_RLE && hasPageSize(bwImage));
    }
    Vtrl::CheckInternal(!IsSameDocumentFolder(folder, m_folder));
    Image::Flush(*this);
    return CopyDocumentWithImages(*this, ResolveDocumentFolder(folder), image, bwImage);
}

// Writes out what is pending and keeps the document open; no image or cache is released here. The
// page step comes before the flush, so a change it makes to the parameters is written too.
void CImageDocumentImpl::Unload()
{
    CheckOpen();
    const CDocumentFolderLock lock(m_mutex, m_folder);
    EnsureBWImage(*this);
    Image::Flush(*this);
    // From here on, later edits to a property taken earlier with GetPropertyForChange are no
    // longer marked; the caller has to take it again to have them written by a flush.
    PropertiesChanged = false;
}

Vtrl::CPtr<ICoordinatesConverter> CImageDocumentImpl::GetCoordinatesConverter(int32_t fromSystem, int32_t toSystem)
{
    CheckOpen();
    // The first call loads the record: under the lock, as every filling of shared fields.
    const CDocumentFolderLock lock(m_mutex, m_folder);
    EnsureConvertersLoaded();
    return GetDocumentCoordinatesConverter(*Converters, *Params, fromSystem, toSystem);
}

Vtrl::CSize CImageDocumentImpl::GetImageSize(int32_t system)
{
    CheckOpen();
    // The page size comes straight from the parameters, without lock or loading, so
    // SetAuxiliaryObject can ask for it cheaply while it holds the lock.
    if (system == DCS_Page) {
        return Params->StoredSize;
    }
    const CDocumentFolderLock lock(m_mutex, m_folder);
    // Only these two systems need the converter record; for others the call avoids loading it.
    if (system == DCS_Host || system == DCS_Given) {
        EnsureConvertersLoaded();
    }
    return GetDocumentImageSize(*Converters, *Params, PreviewSize(), system);
}

int32_t CImageDocumentImpl::GetResolution()
{
    CheckOpen();
    return Params->Resolution;
}

// The host image's rectangle expressed in page coordinates, computed once and kept. Later callers
// get the same region object, so changing it would change the answer for all of them.
Vtrl::CPtr<IRegion> CImageDocumentImpl::GetRegion()
{
    CheckOpen();
    const CDocumentFolderLock lock(m_mutex, m_folder);
    if (!m_region.IsNull()) {
        return m_region;
    }
    // This call and the next take the folder lock again while it is held here, so the lock must
    // allow nesting within a thread.
    const Vtrl::CPtr<ICoordinatesConverter> converter = GetCoordinatesConverter(DCS_Host, DCS_Page);
    const Vtrl::CSize host = GetImageSize(DCS_Host);
    Vtrl::CPtr<IRegion> region;
    {
        // The region stays in the document after this call, so it must not come from a memory
        // manager that the caller has switched to for a shorter time. The inner block ends the
        // switch right after the creation.
        const Vtrl::CMemoryManagerSwitcher defaultManager(nullptr);
        region = Vtrl::CreateObject<IRegion>(u"Image.Region");
    }
    // A host size of 800 by 600 gives the rectangle (0, 0, 800, 600), which the next line converts
    // in place to the page system.
    region->SetRect(Vtrl::CRect(0, 0, host.cx, host.cy));
    converter->ConvertRegion(region, true);
    // Kept only after the conversion has succeeded; if it throws, the field stays null and the
    // next call starts again.
    m_region = region;
    return m_region;
}

// Works on the given folder and uses no state of this object, so the document need not be open.
void CImageDocumentImpl::ValidateConverters(const Vtrl::CUnicodeString& folder)
{
    ValidateDocumentConverters(folder);
}

// --- IPropertySet --------------------------------------------------------------------------------

Vtrl::IObject* CImageDocumentImpl::GetProperty(const Vtrl::CUnicodeString& name)
{
    CheckOpen();
    const CDocumentFolderLock lock(m_mutex, m_folder);
    EnsurePropertiesLoaded();
    return PropertySet->GetProperty(name);
}

Vtrl::IObject* CImageDocumentImpl::GetPropertyForChange(const Vtrl::CUnicodeString& name)
{
    CheckOpen();
    const CDocumentFolderLock lock(m_mutex, m_folder);
    EnsurePropertiesLoaded();
    // Edits made through the returned pointer cannot be seen here, so the set counts as changed as
    // soon as the pointer is handed out. The writing waits for a flush, whereas SetProperty writes
    // at once.
    PropertiesChanged = true;
    return PropertySet->GetPropertyForChange(name);
}

bool CImageDocumentImpl::GetAbsentClassValue(const Vtrl::CUnicodeString& name, Vtrl::CUnicodeString& className,
                                             Vtrl::CArray<uint8_t>& bytes)
{
    CheckOpen();
    const CDocumentFolderLock lock(m_mutex, m_folder);
    EnsurePropertiesLoaded();
    return PropertySet->GetAbsentClassValue(name, className, bytes);
}

void CImageDocumentImpl::SetProperty(const Vtrl::CUnicodeString& name, Vtrl::IObject* value)
{
    CheckOpen();
    const CDocumentFolderLock lock(m_mutex, m_folder);
    // Loaded before the change, so that the set written back holds the stored properties beside
    // the new one.
    EnsurePropertiesLoaded();
    PropertySet->SetProperty(name, value);
    WriteProperties(*this, true);
}

bool CImageDocumentImpl::HasProperties()
{
    CheckOpen();
    const CDocumentFolderLock lock(m_mutex, m_folder);
    EnsurePropertiesLoaded();
    return PropertySet->HasProperties();
}

void CImageDocumentImpl::GetPropertyNames(Vtrl::CArray<Vtrl::CUnicodeString>& names)
{
    CheckOpen();
    const CDocumentFolderLock lock(m_mutex, m_folder);
    EnsurePropertiesLoaded();
    PropertySet->GetPropertyNames(names);
}

void CImageDocumentImpl::CopyFrom(IPropertySet* source)
{
    CheckOpen();
    const CDocumentFolderLock lock(m_mutex, m_folder);
    EnsurePropertiesLoaded();
    PropertySet->CopyFrom(source);
    WriteProperties(*this, true);
}

void CImageDocumentImpl::RemoveAllProperties()
{
    CheckOpen();
    const CDocumentFolderLock lock(m_mutex, m_folder);
    // Loading a set that is about to be emptied is still needed: otherwise a later first load
    // could bring the old properties back into memory.
    EnsurePropertiesLoaded();
    PropertySet->RemoveAllProperties();
    WriteProperties(*this, true);
}

// --- Entries -------------------------------------------------------------------------------------

void CImageDocumentImpl::BindFolder(const Vtrl::CUnicodeString& path)
{
    // Must run before the folder lock is taken, since it makes the mutex. The mutex name is
    // derived from the path, so objects bound to the same path, in other processes too, exclude
    // one another.
    Vtrl::CheckInternal(!path.IsEmpty());
    m_folder = path;
    // An entry that failed may be tried again on the same object, so what an earlier binding left
    // is dropped before the new mutex is made.
    CommitPin.Release();
    m_mutex.Close();
    Vtrl::CUnicodeString name(DocumentMutexPrefix);
    name += MakeDocumentMutexName(path);
    m_mutex.Create(name);
}

// BindFolder must have run, since the owner takes m_folder. With `madeByLibrary` true the whole
// folder goes at the release; with false only the document's files do.
void CImageDocumentImpl::TakeFolderOwnership(bool madeByLibrary)
{
    m_ownsFolder = true;
    m_folderOwner = new CImageDocumentFolder(m_folder, madeByLibrary);
}

void CImageDocumentImpl::Create(const CDocumentBuildArguments& arguments, const Vtrl::CUnicodeString& folder)
{
    Vtrl::CheckInternal(!m_open);
    // Asked before the steps that may create the folder; asked later, a folder just made would
    // pass for one of the caller's.
    const bool existed = !folder.IsEmpty() && Vtrl::FileSystem::AccessDir(folder);
    const CResolvedDocumentFolder target = ResolveDocumentFolder(folder);
    BindFolder(target.Path);
    const CDocumentFolderLock lock(m_mutex, m_folder);
    Vtrl::CheckInternal(!arguments.Mode.IsNull());
    const bool owned = target.Temporary || (arguments.Mode->GetAttributes() & CDM_OwnsFolder) != 0;
    // Being made by the library does not mean being owned: a named folder that was missing,
    // without CDM_OwnsFolder, gives true here but false for `owned`, so it stays when the document
    // is released.
    const bool madeByLibrary = target.Temporary || !existed;
    // A folder the library made goes whole when the build fails; one that was there before may
    // hold the caller's own files and the old document, which a failed build leaves in place: it
    // is owned (only the document's files go at the release) once the new document is in it.
    if (owned && madeByLibrary) {
        TakeFolderOwnership(true);
    }
    BuildDocument(*this, arguments);
    // Not reached when BuildDocument throws. The object is then neither open nor an owner, and its
    // destructor leaves the folder untouched.
    if (owned && !madeByLibrary) {
        TakeFolderOwnership(false);
    }
    // Set before the check, because IsConsistent answers false for a document that is not open.
    m_open = true;
    Vtrl::CheckInternal(IsConsistent());
}

bool CImageDocumentImpl::Open(const Vtrl::CUnicodeString& folder, bool temporary)
{
    Vtrl::CheckInternal(!m_open && !folder.IsEmpty());
    BindFolder(folder);
    const CDocumentFolderLock lock(m_mutex, m_folder);
    // Ownership is taken before loading, so a temporary folder goes with this object even when the
    // load fails.
    if (temporary) {
        TakeFolderOwnership(true);
    }
    if (!LoadDocument(*this)) {
        // A failed load may have left a pin, which an object that did not open must not keep.
        CommitPin.Release();
        return false;
    }
    m_open = true;
    Vtrl::CheckInternal(IsConsistent());
    return true;
}

// False means that neither importer accepted the file; the object then stays closed. Only a
// temporary folder is owned, so a named one stays, even when it did not exist before.
bool CImageDocumentImpl::ImportLegacyFile(const Vtrl::CUnicodeString& file, const Vtrl::CUnicodeString& folder,
                                          uint32_t word)
{
    Vtrl::CheckInternal(!m_open);
    const CResolvedDocumentFolder target = ResolveDocumentFolder(folder);
    BindFolder(target.Path);
    const CDocumentFolderLock lock(m_mutex, m_folder);
    if (target.Temporary) {
        TakeFolderOwnership(true);
    }
    const bool tiffPlanes = (word & CDM_TiffPlanes) != 0;
    const bool tiffPage = (word & CDM_TiffBWPage) != 0;
    const bool downsampled = (word & CDM_ChromaDownsampled) != 0;
    // The TIFF importer runs only when the bitmap importer returned false.
    if (!(ImportLegacyBitmapDocument(*this, file, tiffPlanes, tiffPage, downsampled) ||
          ImportTiffDocument(*this, file, tiffPlanes, tiffPage, downsampled))) {
        return false;
    }
    m_open = true;
    Vtrl::CheckInternal(IsConsistent());
    return true;
}

void CImageDocumentImpl::CreatePartDocument(Vtrl::CPtr<IImageDocument>& out, const Vtrl::CPtr<IRegion>& region,
                                            const Vtrl::CPtr<ICreateDocumentMode>& mode, uint32_t flags,
                                            const Vtrl::CUnicodeString& folder)
{
    CheckOpen();
    const CDocumentFolderLock lock(m_mutex, m_folder);
    Vtrl::CheckInternal(!IsSameDocumentFolder(folder, m_folder));
    // The null test must stand first, as IsEmpty is called through the pointer.
    Vtrl::CheckInternal(!region.IsNull() && !region->IsEmpty());
    BuildPartDocument(*this, out, region, mode, flags, folder);
}

// Looks only at what is in memory: it loads nothing and takes no lock, so the entries call it
// while they hold theirs. They turn a false answer into an internal error.
bool CImageDocumentImpl::IsConsistent()
{
    if (!m_open || m_folder.IsEmpty()) {
        return false;
    }
    // A colour page must come with its gray image; the reverse is allowed, as in a gray document.
    if (!ColorImage.IsNull() && GrayImage.IsNull()) {
        return false;
    }
    // One source for the page is enough: a black-and-white image in memory, one that is present
    // but not loaded yet, or a gray image.
    if (BWImage.IsNull() && !BWPagePresent && GrayImage.IsNull()) {
        return false;
    }
    for (const Vtrl::CPtr<IImage>* image : {&BWImage, &GrayImage, &ColorImage}) {
        if (!image->IsNull() && !HasSizeAndResolution(*image, *Params)) {
            return false;
        }
    }
    // Fails in both directions: the attribute set without a preview, and a preview without the
    // attribute.
    if (Params->HasAttribute(DPB_HasPreview) != !Preview.IsNull()) {
        return false;
    }
    Vtrl::CheckInternal(!Params->SkewAngles.IsNull() && !PropertySet.IsNull());
    for (const Vtrl::CPtr<IImage>* image : {&BWImage, &GrayImage, &ColorImage}) {
        if (image->IsNull()) {
            continue;
        }
        const Vtrl::CPtr<IImageInfo> info = (*image)->GetImageInfo();
        if (PropertiesLoaded && info->GetPropertySet().IsNull()) {
            return false;
        }
        // Metadata is asked of the images only when the document has some; without root metadata
        // an image may lack it.
        if (MetadataLoaded && !RootMetadata.IsNull() && info->GetMetadata().IsNull()) {
            return false;
        }
    }
    if (ConvertersLoaded && !AreDocumentConvertersConsistent(*Converters, *Params, PreviewSize())) {
        return false;
    }
    return true;
}

// Gives 0 for black-and-white, 1 for gray and 2 for colour, judged by the richest page. It goes
// through the page getter, so the first call may load properties, metadata and the page.
int32_t CImageDocumentImpl::GetColorType()
{
    CheckOpen();
    const CDocumentFolderLock lock(m_mutex, m_folder);
    switch (GetColorImageLocked()->GetColorType()) {
    case ICT_RLE:
        return 0;
    case ICT_Gray:
        return 1;
    case ICT_RGB:
        return 2;
    default:
        Vtrl::InternalError();
    }
}

CDocumentColorComponents CImageDocumentImpl::GetColorComponents()
{
    CheckOpen();
    CDocumentColorComponents components;
    components.Luma = GrayPlane;
    components.Cb = CbPlane;
    components.Cr = CrPlane;
    // Without a Cb plane the chroma flags do not apply and keep the values the structure was made
    // with.
    if (!CbPlane.IsNull()) {
        components.Flags[0] = Params->HasAttribute(DPB_ChromaDownsampled);
        components.Flags[1] = Params->HasAttribute(DPB_ChromaPhaseX);
        components.Flags[2] = Params->HasAttribute(DPB_ChromaPhaseY);
    }
    return components;
}

} // namespace Image
