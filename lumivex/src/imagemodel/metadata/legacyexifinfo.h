// ImageLegacy::CExifInfo: the EXIF record of older archives ("Image.ExifInfo") and its conversion to metadata.
#pragma once

#include <cstdint>

#include "Image/exifinfo.h"
#include "Image/metadata.h"
#include "Vtrl/archive.h"

namespace ImageLegacy {

// Archive form, version 1 (version 0 is read alike): attribute word, brightness
// (int32 each), subject distance (fraction), light source (small value), focal
// length (int32), the X and Y focal-plane resolutions (fractions), make, model.
// A new record holds 0 in every number and fraction and empty texts.
class CExifInfo : public IExifInfo {
public:
    int32_t GetAttributes() const override { return m_attributes; }
    void SetAttributes(int32_t mask, int32_t value) override;
    int32_t GetBrightness() const override { return m_brightness; }
    Vtrl::rational GetSubjectDistance() const override { return m_subjectDistance; }
    int32_t GetLightSource() const override { return m_lightSource; }
    int32_t GetFocalLength() const override { return m_focalLength; }
    Vtrl::rational GetFocalPlaneXResolution() const override { return m_focalPlaneXResolution; }
    Vtrl::rational GetFocalPlaneYResolution() const override { return m_focalPlaneYResolution; }
    Vtrl::CUnicodeString GetMake() const override { return m_make; }
    Vtrl::CUnicodeString GetModel() const override { return m_model; }

    // Setters of the legacy document. A code that IsLightSource refuses is the
    // internal error; so is a negative subject distance, focal length or resolution,
    // which the metadata conversion could not hold. The field keeps its value then.
    void SetBrightness(int32_t brightness) { m_brightness = brightness; }
    void SetSubjectDistance(const Vtrl::rational& distance);
    void SetLightSource(int32_t code);
    void SetFocalLength(int32_t focalLength);
    void SetFocalPlaneXResolution(const Vtrl::rational& resolution);
    void SetFocalPlaneYResolution(const Vtrl::rational& resolution);
    void SetMake(const Vtrl::CUnicodeString& make) { m_make = make; }
    void SetModel(const Vtrl::CUnicodeString& model) { m_model = model; }

    // Loading refuses a light-source code that IsLightSource refuses and a negative
    // subject distance, focal length or resolution with ERR_BAD_ARCHIVE; the record
    // is unchanged then.
    void Serialize(Vtrl::CArchive& archive) override;

    // The codes this record holds: 0 to 4, 9 to 15 and 17 to 24 (not 255).
    static bool IsLightSource(int32_t code);

private:
    int32_t m_attributes = 0;
    int32_t m_brightness = 0;
    Vtrl::rational m_subjectDistance;
    int32_t m_lightSource = 0;
    int32_t m_focalLength = 0;
    Vtrl::rational m_focalPlaneXResolution;
    Vtrl::rational m_focalPlaneYResolution;
    Vtrl::CUnicodeString m_make;
    Vtrl::CUnicodeString m_model;
};

// Writes the record's values as tag entries ({id=N}): brightness (37379, signed
// fraction), subject distance (37382), light source (37384, SHORT), flash (37385,
// SHORT, bit 0 of the attributes), focal length (37386), the focal-plane resolutions
// (41486, 41487) and their unit (41488, SHORT 2 = inches) into `exif`; make (271)
// and model (272), also when empty, into `directory`. Null arguments are the
// internal error. The caller hangs `exif` under `directory` as "exif".
void ConvertExifInfoToMetadata(const IExifInfo* record, Image::IMetadata* directory, Image::IMetadata* exif);

} // namespace ImageLegacy
