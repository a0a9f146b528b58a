// "Image.ExifInfo": the legacy EXIF record, its archive form and its conversion into metadata entries.
#include "imagemodel/metadata/legacyexifinfo.h"

#include "Vtrl/errors.h"
#include "imagemodel/metadata/metadataentry.h"

namespace ImageLegacy {

// Holds the EXIF record of older archives, stores and loads it, and turns its values into metadata
// tag entries. The setters and the load path apply the same range checks, so a filled record has
// no negative number where the metadata kind is unsigned. The conversion reads the record through
// its interface and uses the small entry helpers to fill two nodes that the caller owns.
bool CExifInfo::IsLightSource(int32_t code)
{
    // Codes 5 to 8 and 16 fall into the gaps and are refused, as are negative ones. 0 passes, so a
    // new record can be stored and loaded again.
    return (code >= 0 && code <= 4) || (code >= 9 && code <= 15) || (code >= 17 && code <= 24);
}

void CExifInfo::SetAttributes(int32_t mask, int32_t value)
{
    m_attributes = CombineAttributes(m_attributes, mask, value);
}

void CExifInfo::SetSubjectDistance(const Vtrl::rational& distance)
{
    Vtrl::CheckInternal(distance.Numerator() >= 0);
    m_subjectDistance = distance;
}

void CExifInfo::SetLightSource(int32_t code)
{
    Vtrl::CheckInternal(IsLightSource(code));
    m_lightSource = code;
}

void CExifInfo::SetFocalLength(int32_t focalLength)
{
    Vtrl::CheckInternal(focalLength >= 0);
    m_focalLength = focalLength;
}

void CExifInfo::SetFocalPlaneXResolution(const Vtrl::rational& resolution)
{
    Vtrl::CheckInternal(resolution.Numerator() >= 0);
    m_focalPlaneXResolution = resolution;
}

void CExifInfo::SetFocalPlaneYResolution(const Vtrl::rational& resolution)
{
    Vtrl::CheckInternal(resolution.Numerator() >= 0);
    m_focalPlaneYResolution = resolution;
}

void CExifInfo::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(1);
    if (archive.IsStoring()) {
        // The order of these writes is the archive layout and must stay in step with the reads
        // below.
        archive << m_attributes << m_brightness << m_subjectDistance;
        archive.WriteSmallValue(m_lightSource);
        archive << m_focalLength << m_focalPlaneXResolution << m_focalPlaneYResolution << m_make << m_model;
        return;
    }
    // Versions 0 and 1 share one layout.
    CExifInfo loaded;
    // Everything is read into a local record first, so an error part way through leaves this one
    // as it was.
    archive >> loaded.m_attributes >> loaded.m_brightness >> loaded.m_subjectDistance;
    loaded.m_lightSource = archive.ReadSmallValue();
    archive >> loaded.m_focalLength >> loaded.m_focalPlaneXResolution >> loaded.m_focalPlaneYResolution >>
        loaded.m_make >> loaded.m_model;
    // Values the conversion into unsigned metadata kinds cannot hold are damaged data.
    if (!IsLightSource(loaded.m_lightSource) || loaded.m_subjectDistance.Numerator() < 0 || loaded.m_focalLength < 0 ||
        loaded.m_focalPlaneXResolution.Numerator() < 0 || loaded.m_focalPlaneYResolution.Numerator() < 0) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    // Attributes and brightness arrive here unchecked: the conversion keeps one bit of the former
    // and writes the latter as a signed fraction.
    m_attributes = loaded.m_attributes;
    m_brightness = loaded.m_brightness;
    m_subjectDistance = loaded.m_subjectDistance;
    m_lightSource = loaded.m_lightSource;
    m_focalLength = loaded.m_focalLength;
    m_focalPlaneXResolution = loaded.m_focalPlaneXResolution;
    m_focalPlaneYResolution = loaded.m_focalPlaneYResolution;
    m_make = std::move(loaded.m_make);
    m_model = std::move(loaded.m_model);
}

namespace {

void SetTag(Image::IMetadata& node, int32_t tag, const Vtrl::CPtr<Image::CMetadataEntry>& entry)
{
    node.SetEntry(Image::MetadataTagName(tag), entry);
}

Vtrl::CPtr<Image::CMetadataEntry> FractionEntry(const Vtrl::rational& value, int32_t type)
{
    Vtrl::CPtr<Image::CMetadataEntry> entry(new Image::CMetadataEntry());
    // The caller picks the signed or unsigned kind, so it must know whether the value can be
    // negative.
    entry->SetRational(value, type);
    return entry;
}

Vtrl::CPtr<Image::CMetadataEntry> IntegerEntry(int64_t value, int32_t type)
{
    Vtrl::CPtr<Image::CMetadataEntry> entry(new Image::CMetadataEntry());
    entry->SetInteger(value, type);
    return entry;
}

Vtrl::CPtr<Image::CMetadataEntry> TextEntry(const Vtrl::CUnicodeString& value)
{
    Vtrl::CPtr<Image::CMetadataEntry> entry(new Image::CMetadataEntry());
    entry->SetString(value, Image::MT_Ascii);
    return entry;
}

constexpr int64_t InchUnit = 2;

} // namespace

void ConvertExifInfoToMetadata(const IExifInfo* record, Image::IMetadata* directory, Image::IMetadata* exif)
{
    // All three are checked before the first entry is set, so a null argument leaves neither node
    // half filled.
    Vtrl::CheckInternal(record != nullptr && directory != nullptr && exif != nullptr);
    // Brightness is the one number with no lower bound, hence the signed kind; -3 becomes the
    // fraction -3/1.
    SetTag(*exif, 37379, FractionEntry(Vtrl::rational(record->GetBrightness()), Image::MT_SRational));
    SetTag(*exif, 37382, FractionEntry(record->GetSubjectDistance(), Image::MT_Rational));
    SetTag(*exif, 37384, IntegerEntry(record->GetLightSource(), Image::MT_Short));
    // Only the flash bit survives: an attribute word of 5 gives 1, and one of 4 gives 0.
    SetTag(*exif, 37385, IntegerEntry(record->GetAttributes() & ExifAttributeFlashFired, Image::MT_Short));
    SetTag(*exif, 37386, FractionEntry(Vtrl::rational(record->GetFocalLength()), Image::MT_Rational));
    SetTag(*exif, 41486, FractionEntry(record->GetFocalPlaneXResolution(), Image::MT_Rational));
    SetTag(*exif, 41487, FractionEntry(record->GetFocalPlaneYResolution(), Image::MT_Rational));
    // The record has no unit field, so a fixed unit is written to give the two resolutions above a
    // meaning.
    SetTag(*exif, 41488, IntegerEntry(InchUnit, Image::MT_Short));
    SetTag(*directory, 271, TextEntry(record->GetMake()));
    SetTag(*directory, 272, TextEntry(record->GetModel()));
}

namespace {
const Vtrl::CClassRegistration<CExifInfo, IExifInfo, IBinaryAttributes> g_registration(u"Image.ExifInfo",
                                                                                       Vtrl::CF_Archive);
}

} // namespace ImageLegacy
