// Image::IFileFormats: the process-wide collection of the file formats that the extension modules registered.
#pragma once

#include <cstdint>

#include "Image/imagefileformat.h"
#include "Vtrl/defs.h"
#include "Vtrl/object.h"

namespace Image {

// The formats in descending priority; among equal priorities the format added first comes first.
// The collection belongs to the extensions manager (IExtensionsManager::GetFileFormats) and lives
// until the library unloads. It takes no lock: the format modules fill it while the host has the
// extension modules loaded (IExtensionsManager::LoadExtensions), which a host does once, before
// other threads open or write files; afterwards it is only read, from any thread.
// The operations are in their fixed slot order; the number before each is its slot.
class VTRL_API IFileFormats : public virtual Vtrl::IObject {
public:
    // 0: The number of formats.
    virtual int32_t GetCount() const = 0;
    // 1: The format at `index` (0 <= index < GetCount(), else the internal error), with an added reference.
    virtual Vtrl::CPtr<IImageFileFormat> GetAt(int32_t index) const = 0;
    // 2: The first format whose id is `id`, with an added reference, or null.
    virtual Vtrl::CPtr<IImageFileFormat> FindById(int32_t id) const = 0;
    // 3: Adds a format in priority order (before the first format of strictly lower priority). A
    // null format, or one whose id is already in the collection, is the internal error. Called by
    // the format modules while they load.
    virtual void Add(const Vtrl::CPtr<IImageFileFormat>& format) = 0;
};

} // namespace Image
