// Definitions shared by every header of the machine-learning layer.
#pragma once

#include "Vtrl/errors.h"

// Classes and interfaces of the layer are visible across shared objects, so that casts and
// catches in the library and the hosts agree on their type information.
#define NVRX_API __attribute__((visibility("default")))

namespace Nvrx {

// A model file that no package of the locator holds. The first parameter is the file name. A
// cache can be told to raise another error object instead (see CModelDataCache).
inline constexpr Vtrl::CError ERR_NVRX_MODEL_FILE_NOT_FOUND{u"ERR_NVRX_MODEL_FILE_NOT_FOUND"};

} // namespace Nvrx
