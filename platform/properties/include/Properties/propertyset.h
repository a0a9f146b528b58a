// IPropertySet: an ordered list of named framework objects that travels with images and documents.
//
// Callers store objects under names of their choice; names are compared exactly
// (every UTF-16 code unit, case matters) and a lookup finds the first item of a
// name. A value whose class is not registered in the running process (read from an
// archive written elsewhere) is kept as an "absent-class value": its class name and
// its archive bytes, handed out by GetAbsentClassValue and written back unchanged.
//
// The live sets that images and documents carry are created by the registered name
// "Properties.StandalonePropertySet"; the library's own reader of older archives is
// CPropertySetImpl. The interface is in the global namespace.
#pragma once

#include <cstdint>

#include "Vtrl/array.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"

// Named values in insertion order. The operations are in their fixed slot order.
class VTRL_API IPropertySet : public virtual Vtrl::IObject {
public:
    // The object stored under `name`, or null when there is none or when the value
    // is an absent-class value. The set keeps its reference: no reference is handed
    // out, so the pointer is valid while the value stays in the set.
    virtual Vtrl::IObject* GetProperty(const Vtrl::CUnicodeString& name) = 0;
    // The same lookup, for a value the caller is about to change in place.
    virtual Vtrl::IObject* GetPropertyForChange(const Vtrl::CUnicodeString& name) = 0;
    // When the value under `name` is an absent-class value: copies its class name
    // and archive bytes into the outputs and returns true. Otherwise returns false
    // and leaves both outputs unchanged.
    virtual bool GetAbsentClassValue(const Vtrl::CUnicodeString& name, Vtrl::CUnicodeString& className,
                                     Vtrl::CArray<uint8_t>& bytes) = 0;
    // Stores `value` (counted) under `name`: replaces an existing value in its place,
    // or appends a new item. A null value removes the item (nothing when there is
    // none). An empty name is the internal error.
    virtual void SetProperty(const Vtrl::CUnicodeString& name, Vtrl::IObject* value) = 0;
    // True when at least one name is stored.
    virtual bool HasProperties() = 0;
    // Empties `names`, then appends every stored name in list order.
    virtual void GetPropertyNames(Vtrl::CArray<Vtrl::CUnicodeString>& names) = 0;
    // Replaces the contents by a copy of the source's, sharing no value object with
    // it. Values of registered classes are duplicated through their archive form,
    // absent-class values are copied as such, and values whose class has no
    // registered name are left out. A null source is the internal error.
    virtual void CopyFrom(IPropertySet* source) = 0;
    // Empties the set, releasing every value.
    virtual void RemoveAllProperties() = 0;
};
