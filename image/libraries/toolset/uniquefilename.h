// New file names that no other file will have, from fresh GUIDs.
#pragma once

#include "Vtrl/unicodestring.h"

// The text of a new GUID ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"), with its
// extension replaced by `extension` when that is not empty (a leading dot is
// optional), merged with `folder` when that is not empty. Nothing is created on
// disk. A failing random source raises the framework's system error, out of memory
// its memory exception.
Vtrl::CUnicodeString CreateUniqueFileName(const Vtrl::CUnicodeString& folder, const Vtrl::CUnicodeString& extension);
