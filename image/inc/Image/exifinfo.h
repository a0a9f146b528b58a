// ImageLegacy::IExifInfo: the camera record that older image archives carry instead of a metadata tree.
#pragma once

#include <cstdint>

#include "Image/binaryattributes.h"
#include "Vtrl/object.h"
#include "Vtrl/rational.h"
#include "Vtrl/unicodestring.h"

namespace ImageLegacy {

// Attribute bit of the EXIF record: the flash fired. Other bits are carried along.
inline constexpr int32_t ExifAttributeFlashFired = 0x01;

// A few EXIF facts of the camera that took an image ("Image.ExifInfo").
class VTRL_API IExifInfo : public virtual IBinaryAttributes {
public:
    // EXIF brightness as a whole number.
    virtual int32_t GetBrightness() const = 0;
    virtual Vtrl::rational GetSubjectDistance() const = 0;
    // EXIF light-source code: 0 to 4, 9 to 15 or 17 to 24.
    virtual int32_t GetLightSource() const = 0;
    // Focal length as a whole number.
    virtual int32_t GetFocalLength() const = 0;
    // Focal-plane resolutions in pixels per inch.
    virtual Vtrl::rational GetFocalPlaneXResolution() const = 0;
    virtual Vtrl::rational GetFocalPlaneYResolution() const = 0;
    // Camera maker and model (copies).
    virtual Vtrl::CUnicodeString GetMake() const = 0;
    virtual Vtrl::CUnicodeString GetModel() const = 0;
};

} // namespace ImageLegacy
