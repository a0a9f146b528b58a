// Image::IBaseFileOpener: a file named once and opened on demand, handed to file formats, writers and file streams.
#pragma once

#include "Vtrl/defs.h"
#include "Vtrl/file.h"
#include "Vtrl/object.h"
#include "Vtrl/ptrowner.h"
#include "Vtrl/unicodestring.h"

namespace Image {

// Names the file a format reads or writes. The image services make one per file name
// (IImageServices::CreateFileOpener); whoever needs the bytes opens the file through it, so an
// opener can be passed around, and a format can judge the name, before the file exists.
// The operations are in their fixed slot order; the number before each is its slot.
class VTRL_API IBaseFileOpener : public virtual Vtrl::IObject {
public:
    // 0: A new framework file over the name, opened read-only (open flags 33: an existing file).
    // The caller owns the file. A missing or unreadable file raises Vtrl::CFileException with the name.
    virtual Vtrl::CPtrOwner<Vtrl::CBaseFile> OpenFile() = 0;
    // 1: The file name (a copy); never empty.
    virtual Vtrl::CUnicodeString GetFileName() const = 0;
    // 2: A new framework file over the name, created or emptied for reading and writing (open flags 0x1043).
    // The caller owns the file. Writers use it to make their file; a failure raises Vtrl::CFileException.
    virtual Vtrl::CPtrOwner<Vtrl::CBaseFile> CreateFile() = 0;
};

} // namespace Image
