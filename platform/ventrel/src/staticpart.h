// Framework-internal access to the static part shared by the registry and modules.
#pragma once

#include <vector>

#include "Vtrl/unicodestring.h"

namespace Vtrl {

// Makes `module` the one whose static-part errors are recorded and reported;
// returns the previous one.
void* SetStaticPartModule(void* module);
// Removes and returns the errors recorded for `module`.
std::vector<CUnicodeString> TakeStaticPartErrors(void* module);

// Whether a module announced by its raw hook still waits for its attach entry.
bool HasPendingModules();

} // namespace Vtrl
