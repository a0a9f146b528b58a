// The colour-management module's functions on LittleCMS 2, in a static library so that the tests
// and the fuzz target call them directly; the module file exports them with C linkage.
#pragma once

#include <cstdint>

#include "Image/colormanagement.h"

namespace ColorManagement {

int OpenProfile(const char* path, Image::ColorProfileHandle* profile);
int OpenEmbeddedProfile(const void* bytes, uint32_t count, Image::ColorProfileHandle* profile);
int CreatePredefinedProfile(int32_t kind, Image::ColorProfileHandle* profile);
int ReleaseProfile(Image::ColorProfileHandle profile);
int CreateColorTransform(Image::ColorProfileHandle input, int32_t inputFormat, Image::ColorProfileHandle output,
                         int32_t outputFormat, int32_t flags, Image::ColorTransformHandle* transform);
int ReleaseColorTransform(Image::ColorTransformHandle transform);

// The LittleCMS pixel format of an input format code for a profile of colour space `space`
// (a cmsColorSpaceSignature), or 0 when the code does not fit the profile.
uint32_t InputPixelFormat(int32_t code, uint32_t space);
// The LittleCMS pixel format of an output format code, or 0.
uint32_t OutputPixelFormat(int32_t code);

} // namespace ColorManagement
