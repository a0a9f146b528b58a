// Image::IExtension and Image::IExtensions: the list of extension modules that the extensions manager loads.
#pragma once

#include <cstdint>

#include "Vtrl/defs.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"

namespace Image {

// One entry of the list: the file name of an extension module in the library's own folder.
// The operations are in their fixed slot order; the number before each is its slot.
class VTRL_API IExtension : public virtual Vtrl::IObject {
public:
    // 0: The module's file name (a copy), such as "lumivex-format-tiff.so"; never empty.
    virtual Vtrl::CUnicodeString GetName() const = 0;
};

// The modules in load order. Names are compared without regard to letter case. A name is a bare
// file name: empty names, names holding '/' or '\\', and "." and ".." are the internal error, so
// that modules are only ever loaded from the library's own folder.
// The operations are in their fixed slot order; the number before each is its slot.
class VTRL_API IExtensions : public virtual Vtrl::IObject {
public:
    // 0: The number of entries.
    virtual int32_t GetCount() const = 0;
    // 1: The entry at `index` (0 <= index < GetCount(), else the internal error), with an added reference.
    virtual Vtrl::CPtr<IExtension> GetAt(int32_t index) const = 0;
    // 2: The entry named `name`, with an added reference, or null.
    virtual Vtrl::CPtr<IExtension> Find(const Vtrl::CUnicodeString& name) const = 0;
    // 3: Appends an entry for `name`; a name already in the list, or one that is not a bare file
    // name (above), is the internal error.
    virtual void Add(const Vtrl::CUnicodeString& name) = 0;
    // 4: Removes the entry named `name`; an absent name is the internal error.
    virtual void Remove(const Vtrl::CUnicodeString& name) = 0;
    // 5: Removes the entry at `index` (0 <= index < GetCount(), else the internal error).
    virtual void RemoveAt(int32_t index) = 0;
};

} // namespace Image
