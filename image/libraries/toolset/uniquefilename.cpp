// New file names from fresh GUIDs.
#include "toolset/uniquefilename.h"

#include "Vtrl/errors.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/guid.h"

// Builds the bare name first and joins the folder last, so the extension replacement works on the
// GUID text alone and cannot meet a dot in the folder.
Vtrl::CUnicodeString CreateUniqueFileName(const Vtrl::CUnicodeString& folder, const Vtrl::CUnicodeString& extension)
{
    Vtrl::CUnicodeString name = Vtrl::CreateGuidText();
    Vtrl::CheckInternal(!name.IsEmpty());
    if (!extension.IsEmpty()) {
        name = Vtrl::FileSystem::ReplaceExt(name, extension);
    }
    return folder.IsEmpty() ? name : Vtrl::FileSystem::Merge(folder, name);
}
