// The create-document mode and its archive.
#include "document/records/createdocumentmode.h"

#include <utility>

#include "Image/colordescription.h"
#include "Vtrl/errors.h"
#include "Vtrl/ptrowner.h"
#include "document/edits/paintregions.h"
#include "document/records/documentparams.h"

namespace Image {

namespace {

// Registers the class under the name by which the TIFF import creates a default mode, and allows
// it in archives.
const Vtrl::CClassRegistration<CCreateDocumentMode, ICreateDocumentMode, IBinaryAttributes>
    g_registration(CreateDocumentModeName, Vtrl::CF_Archive);

struct CPaperFormat {
    int32_t Format;
    Vtrl::CSize Size;
};

// Sizes are in millimetres, width before height, all upright.
constexpr CPaperFormat PaperFormats[] = {
    {PF_A3, {297, 420}},      {PF_A4, {210, 297}},       {PF_A5, {148, 210}},
    {PF_USLegal, {216, 356}}, {PF_USLetter, {216, 279}}, {PF_USExecutive, {184, 267}},
};

// The A4 size, used when an archive's version holds no paper size.
constexpr Vtrl::CSize DefaultPaperSize{210, 297};

// True for versions 4 to 7 and from 9 on. Version 8 lacks the item, so a plain "at least 4" would
// read the following bytes as a size.
bool HasPaperSizeItem(int version)
{
    return version >= 4 && version != 8;
}

// True for 5 to 7 and from 10 on; versions 8 and 9 go straight to the skew angles.
bool HasPreTransformationItem(int version)
{
    return (version >= 5 && version <= 7) || version >= 10;
}

// A zero or negative side is refused while loading, matching what the size setters demand.
void ReadSize(Vtrl::CArchive& archive, Vtrl::CSize& size)
{
    archive >> size.cx >> size.cy;
    if (size.cx < 1 || size.cy < 1) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
}

} // namespace

// The region list exists from the start, so the other methods use it without a null test.
CCreateDocumentMode::CCreateDocumentMode() : m_garbageRegions(new CRegionsWithGarbage()) {}

// The copy gets a region list of its own, but the pre-transformation and skew angle pointers are
// copied as they are. Clone goes another way to avoid that sharing.
CCreateDocumentMode::CCreateDocumentMode(const CCreateDocumentMode& other)
    : Vtrl::IObject(other), ICreateDocumentMode(other), m_attributes(other.m_attributes),
      m_rotationAngle(other.m_rotationAngle), m_skewFlags(other.m_skewFlags), m_resolutionX(other.m_resolutionX),
      m_resolutionY(other.m_resolutionY), m_paperSize(other.m_paperSize), m_previewSize(other.m_previewSize),
      m_backgroundColor(other.m_backgroundColor), m_threshold(other.m_threshold),
      m_preTransformation(other.m_preTransformation), m_skewAngles(other.m_skewAngles),
      m_garbageRegions(new CRegionsWithGarbage(other.m_garbageRegions.Get()))
{
}

void CCreateDocumentMode::SetResolution(int32_t x, int32_t y)
{
    Vtrl::CheckInternal(x > 0 && y > 0);
    m_resolutionX = x;
    m_resolutionY = y;
}

void CCreateDocumentMode::SetPaperSize(Vtrl::CSize sizeMm)
{
    Vtrl::CheckInternal(sizeMm.cx > 0 && sizeMm.cy > 0);
    m_paperSize = sizeMm;
}

// An unlisted format ends in the internal error and leaves the paper size as it was.
void CCreateDocumentMode::SetPaperFormat(int32_t format)
{
    for (const CPaperFormat& paper : PaperFormats) {
        if (paper.Format == format) {
            m_paperSize = paper.Size;
            return;
        }
    }
    Vtrl::InternalError();
}

void CCreateDocumentMode::SetPreviewSize(Vtrl::CSize size)
{
    Vtrl::CheckInternal(size.cx >= 1 && size.cy >= 1);
    m_previewSize = size;
}

// Clears the geometry bits, rotation, skew flags and regions. Resolution, paper and preview sizes,
// pre-transformation and skew angles stay.
void CCreateDocumentMode::ResetGeometry()
{
    SetAttributes(CreateDocumentModeGeometryBits, 0);
    m_rotationAngle = Vtrl::rational();
    m_skewFlags = 0;
    m_garbageRegions->DeleteAll();
}

// Because the copy is read back through Serialize, the loading checks apply to it: a mode with
// values they refuse cannot be cloned.
Vtrl::CPtr<ICreateDocumentMode> CCreateDocumentMode::Clone() const
{
    // Through the archive form, so that the copy shares nothing with this mode.
    const Vtrl::CPtr<Vtrl::IObject> copy = Vtrl::DuplicateObject(static_cast<const Vtrl::IObject*>(this));
    return Vtrl::CPtr<ICreateDocumentMode>(Vtrl::CheckedCast<CCreateDocumentMode>(copy.Get()));
}

// Storing uses the current version's layout; loading accepts older ones, with items present or
// absent by version. The order of items must be the same in both halves, and a new item needs a
// new version and a matching condition on loading.
void CCreateDocumentMode::Serialize(Vtrl::CArchive& archive)
{
    if (archive.IsStoring()) {
        archive.SerializeVersion(CurrentVersion);
        archive << static_cast<uint32_t>(m_attributes) << m_skewFlags << m_rotationAngle << m_resolutionX
                << m_resolutionY << m_previewSize.cx << m_previewSize.cy;
        WriteColorDescription(archive, m_backgroundColor);
        m_garbageRegions->Serialize(archive);
        archive << m_paperSize.cx << m_paperSize.cy;
        archive.WriteObject(m_preTransformation.Get());
        archive.WriteObject(m_skewAngles.Get());
        archive << m_threshold;
        return;
    }

    const int version = archive.SerializeVersion(CurrentVersion);
    // Refused before any item is read.
    if (version == 6 || version == 7) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE_VERSION);
    }
    // Everything is read into a local mode and copied over only at the end, so a damaged stream
    // raises an error and leaves this object unchanged.
    CCreateDocumentMode loaded;
    uint32_t attributes = 0;
    archive >> attributes;
    if (version >= 3) {
        archive >> loaded.m_skewFlags;
    } else {
        // Before version 3 the skew flags shared the attribute word. They are moved to their own
        // field and removed from the attributes, so later code finds them in one place.
        loaded.m_skewFlags = attributes & SkewFlagBits;
        attributes &= ~SkewFlagBits;
    }
    loaded.m_attributes = static_cast<int32_t>(attributes);
    archive >> loaded.m_rotationAngle >> loaded.m_resolutionX >> loaded.m_resolutionY;
    if (loaded.m_resolutionX < 1 || loaded.m_resolutionY < 1) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    ReadSize(archive, loaded.m_previewSize);
    loaded.m_backgroundColor = ReadColorDescription(archive);
    // Older streams hold no regions, and the list made by the constructor is kept.
    if (version >= 2) {
        loaded.m_garbageRegions->Serialize(archive);
    }
    loaded.m_paperSize = DefaultPaperSize;
    if (HasPaperSizeItem(version)) {
        ReadSize(archive, loaded.m_paperSize);
    }
    if (HasPreTransformationItem(version)) {
        Vtrl::ReadObject(archive, loaded.m_preTransformation);
    }
    if (version >= 8) {
        Vtrl::ReadObject(archive, loaded.m_skewAngles);
        // Angles from the skew archive's version 0 carry no request bit: storing them again would
        // be refused.
        if (!loaded.m_skewAngles.IsNull() && !AreSkewAnglesStorable(*loaded.m_skewAngles)) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
    }
    // For earlier versions the threshold keeps the value a newly constructed mode has.
    if (version >= 11) {
        archive >> loaded.m_threshold;
        // The document opener refuses a threshold outside -1..255.
        if (loaded.m_threshold < -1 || loaded.m_threshold > 255) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
    }

    // All checks have passed by now. A field added to the class must be taken over here too, or
    // loading would drop it.
    m_attributes = loaded.m_attributes;
    m_rotationAngle = loaded.m_rotationAngle;
    m_skewFlags = loaded.m_skewFlags;
    m_resolutionX = loaded.m_resolutionX;
    m_resolutionY = loaded.m_resolutionY;
    m_paperSize = loaded.m_paperSize;
    m_previewSize = loaded.m_previewSize;
    m_backgroundColor = loaded.m_backgroundColor;
    m_threshold = loaded.m_threshold;
    m_preTransformation = std::move(loaded.m_preTransformation);
    m_skewAngles = std::move(loaded.m_skewAngles);
    m_garbageRegions = std::move(loaded.m_garbageRegions);
}

} // namespace Image
