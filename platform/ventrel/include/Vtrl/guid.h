// Text form of fresh GUIDs.
#pragma once

#include "Vtrl/defs.h"
#include "Vtrl/unicodestring.h"

namespace Vtrl {

// A new random (version 4) GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with
// upper-case hexadecimal digits, from the kernel's random source. A failure of that
// source raises the system error (GenerateCheckLastError).
VTRL_API CUnicodeString CreateGuidText();

} // namespace Vtrl
