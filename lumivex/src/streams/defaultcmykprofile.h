// The built-in CMYK output profile, made by the colour-management module's generator from its
// coated-stock ink model (platform/extensions/colormanagement/cmykprofilemodel.h) and stored in
// the library's read-only data.
#pragma once

#include <cstdint>

namespace Image {

const uint8_t* DefaultCmykProfileBytes();
uint32_t DefaultCmykProfileSize();

} // namespace Image
