// A pair of framework strings, the item of static prefix tables.
#pragma once

#include "Vtrl/unicodestring.h"

namespace Tolvar {

// Members are destroyed in reverse order: second, then first.
struct CStringPair {
    Vtrl::CUnicodeString first;
    Vtrl::CUnicodeString second;
};

} // namespace Tolvar
