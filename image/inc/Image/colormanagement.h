// The colour-management helper "Image.ColorManagementSystemHelper", the colour transforms of the
// colour-management module, and the module's C entry points.
//
// The module is a shared library of its own beside the library ("lumivex-colormanagement.so",
// checked by its "OriginalFilename" record before it is loaded). Profiles and transforms are made
// and released through the helper; the library never looks inside a profile.
#pragma once

#include <cstdint>

#include "Vtrl/defs.h"
#include "Vtrl/object.h"

namespace Image {

// An opaque profile of the module.
using ColorProfileHandle = void*;

// A colour transform of the module: input values of the transform's input format code go to
// output bytes of its output format code. The module's own object; its operations never throw.
class VTRL_API IColorTransform {
public:
    // 0: Converts `count` pixels from `input` to `output`.
    virtual void Apply(const void* input, void* output, uint32_t count) = 0;
    // 1: Whether the transform is usable.
    virtual bool IsValid() const = 0;
    // 2: Whether CMYK input values are percentages (0 to 100) rather than 0 to 1: true for every
    // CMYK input format.
    virtual bool NeedsPercentages() const = 0;

protected:
    ~IColorTransform() = default;
};

using ColorTransformHandle = IColorTransform*;

// Format codes of CreateColorTransform.
enum TColorFormatCode : int32_t {
    CFC_OutputRgbBytes = 0,    // three bytes red, green, blue
    CFC_OutputBgrBytes = 1,    // three bytes blue, green, red
    CFC_InputOneFloat = 3,     // one float, 0 to 1
    CFC_InputThreeFloats = 4,  // three floats, typed by the input profile's colour space
    CFC_InputFourFloats = 5,   // four floats C, M, Y, K in percent
    CFC_InputOneDouble = 7,    // one double, 0 to 1
    CFC_InputThreeDoubles = 8, // three doubles, typed by the input profile's colour space
    CFC_InputFourDoubles = 9,  // four doubles C, M, Y, K in percent
    CFC_InputXyzDoubles = 10,  // three doubles X, Y, Z (Y = 1 for the white)
};

// Kinds of CreatePredefinedProfile.
enum TPredefinedProfile : int32_t {
    PP_Rgb = 0,  // sRGB
    PP_Xyz = 1,  // XYZ with the D50 white
    PP_Gray = 2, // one gray component with the sRGB tone curve, D50 white
};

// The operations are in their fixed slot order; the number before each is its slot.
class VTRL_API IColorManagementSystemHelper : public virtual Vtrl::IObject {
public:
    // 0: Whether the colour-management module is loaded. When it is not, every other operation
    // is the internal error: ask this first.
    virtual bool IsLoaded() const = 0;
    // 1: A new profile from `count` bytes of an ICC profile, or null when the module refuses them
    // (profiles above 16 MiB are refused unread).
    virtual ColorProfileHandle OpenEmbeddedProfile(const void* bytes, uint32_t count) = 0;
    // 2: A new default CMYK profile: the file "USWebCoatedSWOP.icc" beside the library when it
    // opens, else the built-in one.
    virtual ColorProfileHandle OpenDefaultCmykProfile() = 0;
    // 3, 4, 5: New predefined profiles (TPredefinedProfile).
    virtual ColorProfileHandle CreateRgbProfile() = 0;
    virtual ColorProfileHandle CreateXyzProfile() = 0;
    virtual ColorProfileHandle CreateGrayProfile() = 0;
    // 6: Releases a profile made through this object (null is ignored).
    virtual void ReleaseProfile(ColorProfileHandle profile) = 0;
    // 7: A new transform between two profiles with the given format codes (TColorFormatCode),
    // perceptual intent; null when the module cannot make it.
    virtual ColorTransformHandle CreateColorTransform(ColorProfileHandle input, int32_t inputFormat,
                                                      ColorProfileHandle output, int32_t outputFormat) = 0;
    // 8: Releases a transform (null is ignored); before the profiles it was made from.
    virtual void ReleaseColorTransform(ColorTransformHandle transform) = 0;
};

// The module's file name and the six functions it exports with C linkage. Each writes its result
// through its last argument (which the caller starts as null) and returns 0 on success; no C++
// exception leaves them.
inline constexpr char16_t ColorManagementModuleFileName[] = u"lumivex-colormanagement.so";

extern "C" {
using OpenProfileFunction = int (*)(const char* path, ColorProfileHandle* profile);
using OpenEmbeddedProfileFunction = int (*)(const void* bytes, uint32_t count, ColorProfileHandle* profile);
using CreatePredefinedProfileFunction = int (*)(int32_t kind, ColorProfileHandle* profile);
using ReleaseProfileFunction = int (*)(ColorProfileHandle profile);
using CreateColorTransformFunction = int (*)(ColorProfileHandle input, int32_t inputFormat, ColorProfileHandle output,
                                             int32_t outputFormat, int32_t flags, ColorTransformHandle* transform);
using ReleaseColorTransformFunction = int (*)(ColorTransformHandle transform);
}

// The largest embedded or file profile the module reads.
inline constexpr uint32_t MaxColorProfileBytes = 16u << 20;

} // namespace Image
