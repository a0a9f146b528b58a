// Image information: checked setters, sharing and copying of metadata and property set, the archive form.
#include "imagemodel/info/imageinfoimpl.h"

#include <typeinfo>
#include <utility>

#include "Image/imageerrors.h"
#include "Vtrl/errors.h"
#include "Vtrl/format.h"
#include "Vtrl/memory.h"
#include "imagemodel/metadata/legacyexifinfo.h"
#include "imagemodel/metadata/legacyscannerinfo.h"
#include "imagemodel/metadata/metadataentry.h"
#include "imagemodel/metadata/metadatanode.h"
#include "implementations/propertysetimpl.h"

namespace Image {

namespace {

constexpr char16_t RootMetadataClassName[] = u"Image.RootMetadata";

// Attribute bits of the older form (versions 0 to 2).
constexpr int32_t LegacyScannerRecord = 0x02;
constexpr int32_t LegacyExifRecord = 0x04;
constexpr int32_t LegacyPropertySet = 0x08;

bool IsSize(int32_t value)
{
    return value > 0 || value == -1;
}

// Objects shared by an information must be archivable with it: their class needs a name.
bool HasRegisteredClass(const Vtrl::IObject& object)
{
    return Vtrl::HasRegisteredClassName(typeid(object));
}

// A tree entering an image must be one the image can be saved with. A tree is deepened one
// level at a time through nodes that cannot see their parents, so only here, where the whole
// tree is at hand, does its depth show: ERR_IMAGE_BAD_PARAM_CALL names the limit.
void CheckStorableMetadata(const IMetadata& metadata)
{
    if (!CMetadata::IsStorable(metadata)) {
        Vtrl::GenerateCheck(ERR_IMAGE_BAD_PARAM_CALL,
                            Vtrl::Format(u"metadata nested deeper than %d levels", CMetadata::MaxNestingDepth));
    }
}

Vtrl::CPtr<IMetadata> CopyOfMetadata(const Vtrl::CPtr<IMetadata>& metadata)
{
    if (metadata.IsNull()) {
        return nullptr;
    }
    CheckStorableMetadata(*metadata);
    Vtrl::CPtr<IMetadata> copy = Vtrl::CreateObject<IMetadata>(RootMetadataClassName);
    copy->CopyFrom(metadata.Get());
    return copy;
}

Vtrl::CPtr<IPropertySet> CopyOfPropertySet(const Vtrl::CPtr<IPropertySet>& propertySet)
{
    if (propertySet.IsNull()) {
        return nullptr;
    }
    Vtrl::CPtr<IPropertySet> copy = Vtrl::CreateObject<IPropertySet>(LivePropertySetClassName);
    copy->CopyFrom(propertySet.Get());
    return copy;
}

// An announced object of the current form. Nothing, or an object of another kind, means
// the archive was not written by this class as we know it.
template <class I> Vtrl::CPtr<I> ReadAnnouncedObject(Vtrl::CArchive& archive)
{
    Vtrl::CPtr<Vtrl::IObject> object = archive.ReadObject();
    I* cast = dynamic_cast<I*>(object.Get());
    if (cast == nullptr) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE_VERSION);
    }
    return Vtrl::CPtr<I>(cast);
}

} // namespace

CImageInfo::CImageInfo(int32_t width, int32_t height, int32_t horizontalDpi, int32_t verticalDpi)
    : m_width(width), m_height(height), m_horizontalDpi(horizontalDpi), m_verticalDpi(verticalDpi)
{
    Vtrl::CheckInternal(horizontalDpi >= 0);
    Vtrl::CheckInternal(verticalDpi >= 0);
}

CImageInfo::CImageInfo(const IImageInfo* source, bool copyPropertySet)
{
    Vtrl::CheckInternal(source != nullptr);
    m_width = source->GetWidth();
    m_height = source->GetHeight();
    m_horizontalDpi = source->GetHorizontalResolution();
    m_verticalDpi = source->GetVerticalResolution();
    SetMetadata(source->GetMetadata());
    if (copyPropertySet) {
        SetPropertySetCopy(source->GetPropertySet());
    } else {
        SetPropertySet(source->GetPropertySet());
    }
    Vtrl::CheckInternal(m_horizontalDpi >= 0);
    Vtrl::CheckInternal(m_verticalDpi >= 0);
}

CImageInfo::~CImageInfo() = default;

void CImageInfo::SetWidth(int32_t width)
{
    Vtrl::CheckInternal(IsSize(width));
    m_width = width;
}

void CImageInfo::SetHeight(int32_t height)
{
    Vtrl::CheckInternal(IsSize(height));
    m_height = height;
}

void CImageInfo::SetHorizontalResolution(int32_t dpi)
{
    Vtrl::CheckInternal(dpi >= 0);
    m_horizontalDpi = dpi;
}

void CImageInfo::SetVerticalResolution(int32_t dpi)
{
    Vtrl::CheckInternal(dpi >= 0);
    m_verticalDpi = dpi;
}

void CImageInfo::SetResolution(int32_t dpi)
{
    Vtrl::CheckInternal(dpi >= 0);
    m_horizontalDpi = dpi;
    m_verticalDpi = dpi;
}

void CImageInfo::SetMetadata(const Vtrl::CPtr<IMetadata>& metadata)
{
    Vtrl::CheckInternal(metadata.IsNull() || HasRegisteredClass(*metadata));
    if (!metadata.IsNull()) {
        CheckStorableMetadata(*metadata);
    }
    m_metadata = metadata;
}

void CImageInfo::SetMetadataCopy(const Vtrl::CPtr<IMetadata>& metadata)
{
    m_metadata = CopyOfMetadata(metadata);
}

void CImageInfo::SetPropertySet(const Vtrl::CPtr<IPropertySet>& propertySet)
{
    Vtrl::CheckInternal(propertySet.IsNull() || HasRegisteredClass(*propertySet));
    m_propertySet = propertySet;
}

void CImageInfo::SetPropertySetCopy(const Vtrl::CPtr<IPropertySet>& propertySet)
{
    m_propertySet = CopyOfPropertySet(propertySet);
}

void CImageInfo::Serialize(Vtrl::CArchive& archive)
{
    if (archive.IsStoring()) {
        Store(archive);
    } else {
        Load(archive);
    }
}

void CImageInfo::Store(Vtrl::CArchive& archive) const
{
    archive.SerializeVersion(CurrentVersion);
    const int32_t contents =
        (m_metadata.IsNull() ? 0 : ContentsMetadata) | (m_propertySet.IsNull() ? 0 : ContentsPropertySet);
    archive << m_width << m_height << m_horizontalDpi << m_verticalDpi << contents;
    if (!m_metadata.IsNull()) {
        archive.WriteObject(m_metadata.Get());
    }
    if (!m_propertySet.IsNull()) {
        archive.WriteObject(m_propertySet.Get());
    }
}

void CImageInfo::Load(Vtrl::CArchive& archive)
{
    const int version = archive.SerializeVersion(CurrentVersion);
    if (version <= 3) {
        int32_t ignored = 0;
        archive >> ignored;
    }
    int32_t width = 0;
    int32_t height = 0;
    int32_t horizontalDpi = 0;
    int32_t verticalDpi = 0;
    archive >> width >> height >> horizontalDpi >> verticalDpi;
    // -1 is the "unknown" size the setters accept, so an information that was stored
    // with it reads back; any other negative size is damage.
    if (width < -1 || height < -1 || horizontalDpi < 0 || verticalDpi < 0) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }

    Vtrl::CPtr<IMetadata> metadata;
    Vtrl::CPtr<IPropertySet> propertySet;
    if (version >= 3) {
        int32_t contents = 0;
        archive >> contents;
        if ((contents & ContentsMetadata) != 0) {
            metadata = ReadAnnouncedObject<IMetadata>(archive);
        }
        if ((contents & ContentsPropertySet) != 0) {
            propertySet = ReadAnnouncedObject<IPropertySet>(archive);
        }
    } else {
        const int32_t sourceFileFormat = archive.ReadSmallValue();
        int32_t attributes = 0;
        archive >> attributes;
        Vtrl::CPtr<ImageLegacy::CScannerInfo> scanner;
        if ((attributes & LegacyScannerRecord) != 0) {
            scanner = new ImageLegacy::CScannerInfo();
            scanner->Serialize(archive);
        }
        Vtrl::CPtr<ImageLegacy::CExifInfo> exif;
        if ((attributes & LegacyExifRecord) != 0) {
            exif = new ImageLegacy::CExifInfo();
            exif->Serialize(archive);
        }
        metadata = ConvertLegacyInfoToMetadata(sourceFileFormat, scanner.Get(), exif.Get());
        if ((attributes & LegacyPropertySet) != 0) {
            // Older archives hold the library's own set inline; images carry live sets.
            Vtrl::CPtr<CPropertySetImpl> legacySet(new CPropertySetImpl());
            legacySet->Serialize(archive);
            propertySet = CopyOfPropertySet(Vtrl::CPtr<IPropertySet>(legacySet));
        }
    }

    m_width = width;
    m_height = height;
    m_horizontalDpi = horizontalDpi;
    m_verticalDpi = verticalDpi;
    m_metadata = std::move(metadata);
    m_propertySet = std::move(propertySet);
}

Vtrl::CPtr<IMetadata> ConvertLegacyInfoToMetadata(int32_t sourceFileFormat, const ImageLegacy::IScannerInfo* scanner,
                                                  const ImageLegacy::IExifInfo* exif)
{
    // The tree outlives whatever operation is loading the archive, so it must not come from
    // a memory manager that operation may have switched in.
    Vtrl::CMemoryManagerSwitcher defaultMemory(nullptr);
    Vtrl::CPtr<IMetadata> root = Vtrl::CreateObject<IMetadata>(RootMetadataClassName);
    if (scanner != nullptr) {
        Vtrl::CPtr<IMetadata> node(new CMetadata());
        ImageLegacy::ConvertScannerInfoToMetadata(scanner, node.Get());
        root->SetChild(u"img", node);
    }
    if (exif != nullptr) {
        Vtrl::CPtr<IMetadata> directory(new CMetadata());
        Vtrl::CPtr<IMetadata> exifNode(new CMetadata());
        ImageLegacy::ConvertExifInfoToMetadata(exif, directory.Get(), exifNode.Get());
        directory->SetChild(u"exif", exifNode);
        root->SetChild(u"ifd", directory);
    }
    Vtrl::CPtr<IMetadataEntry> format(new CMetadataEntry());
    format->SetInteger(sourceFileFormat, MT_SLong);
    root->SetEntry(u"img/sourceFileFormat", format);
    return root;
}

namespace {

const Vtrl::CClassRegistration<CImageInfo, IImageInfo> g_registration(u"Image.ImageInfo", Vtrl::CF_Archive);

} // namespace

} // namespace Image
