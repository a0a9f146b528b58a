// Image::CRootMetadata: the root of a metadata tree ("Image.RootMetadata"), a node that also answers derived keys.
#pragma once

#include "imagemodel/metadata/metadatanode.h"

namespace Image {

// A metadata node whose GetEntry also answers these derived keys, each looked for
// where the different image readers put it and normalised to one kind:
//   "orientation"                 the orientation tag entry when it holds 1 to 8;
//   "exif.brightness"             a fraction entry (a double source becomes MT_SRational);
//   "exif.subjectDistance"        a fraction entry (a double source becomes MT_Rational);
//   "exif.lightSource"            the light-source entry when it holds 0-4, 9-15, 17-24 or 255;
//   "exif.flashPresence"          the flash entry, any value;
//   "exif.focalLength"            as exif.subjectDistance;
//   "exif.focalPlaneXResolution", "exif.focalPlaneYResolution"
//                                 a new MT_Rational entry in pixels per inch (0 for a negative value);
//   "manufacturerInformation", "modelInformation"
//                                 the camera maker or model text entry;
//   "isPhoto"                     a stored "isPhoto" entry, else a new MT_Short entry holding 1 or 0;
//   "isPDFWithTextLayer"          a new MT_Short entry holding 1 or 0.
// The whole path is compared exactly ("/orientation" is an ordinary lookup). Entries
// that qualify are returned themselves; derived values are computed on every call.
// Derivation never raises a data error: what cannot be derived gives null. Every
// other operation, the archive form included, is the node's.
class CRootMetadata : public CMetadata {
public:
    Vtrl::CPtr<IMetadataEntry> GetEntry(const Vtrl::CUnicodeString& path) const override;

private:
    Vtrl::CPtr<IMetadataEntry> Orientation() const;
    Vtrl::CPtr<IMetadataEntry> Brightness() const;
    Vtrl::CPtr<IMetadataEntry> SubjectDistance() const;
    Vtrl::CPtr<IMetadataEntry> LightSource() const;
    Vtrl::CPtr<IMetadataEntry> FlashPresence() const;
    Vtrl::CPtr<IMetadataEntry> FocalLength() const;
    Vtrl::CPtr<IMetadataEntry> FocalPlaneResolution(bool vertical) const;
    Vtrl::CPtr<IMetadataEntry> ManufacturerInformation() const;
    Vtrl::CPtr<IMetadataEntry> ModelInformation() const;
    Vtrl::CPtr<IMetadataEntry> IsPhoto() const;
    Vtrl::CPtr<IMetadataEntry> IsPdfWithTextLayer() const;
    bool PhotoTest() const;
    int32_t SourceFileFormat() const;
    bool HasTextLayer() const;
};

} // namespace Image
