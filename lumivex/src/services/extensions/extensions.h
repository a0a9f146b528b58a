// The list of extension modules: its entries, its default content and the rule for module file names.
#pragma once

#include <span>

#include "Image/extensions.h"
#include "Vtrl/array.h"
#include "Vtrl/unicodestring.h"

namespace Image {

// The module files of the default list, in load order: the seven codec modules (the library's own
// lossless coding, CCITT fax, JBIG2, JPEG, LZW, PackBits, Deflate), then the fourteen file-format
// modules (BMP, DjVu, GIF, JBIG2, JPEG, JPEG 2000, PCX, PDF, PNG, TIFF, JPEG XR, the system image
// codecs, XPS, NV21 camera frames).
std::span<const char16_t* const> DefaultExtensionModuleNames();

// Whether `name` may name a module in the library's own folder: a bare file name, not empty, not
// "." or "..", without '/', '\\' or control characters (a NUL would cut the path short).
bool IsBareModuleFileName(const Vtrl::CUnicodeString& name);

class CExtension : public IExtension {
public:
    // `name` must be a bare module file name (IsBareModuleFileName), else the internal error.
    explicit CExtension(const Vtrl::CUnicodeString& name);

    Vtrl::CUnicodeString GetName() const override { return m_name; }

private:
    const Vtrl::CUnicodeString m_name;
};

class CExtensions : public IExtensions {
public:
    // The default list.
    CExtensions();

    int32_t GetCount() const override { return m_entries.GetSize(); }
    Vtrl::CPtr<IExtension> GetAt(int32_t index) const override;
    Vtrl::CPtr<IExtension> Find(const Vtrl::CUnicodeString& name) const override;
    void Add(const Vtrl::CUnicodeString& name) override;
    void Remove(const Vtrl::CUnicodeString& name) override;
    void RemoveAt(int32_t index) override;

    // The index of the entry named `name` (letter case aside), or -1.
    int32_t IndexOf(const Vtrl::CUnicodeString& name) const;

private:
    Vtrl::CObjectArray<IExtension> m_entries;
};

} // namespace Image
