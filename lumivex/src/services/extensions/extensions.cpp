// The list of extension modules.
#include "services/extensions/extensions.h"

#include "Vtrl/errors.h"

namespace Image {
namespace {

// CExtensions adds these names in this order and the manager loads by index, so position decides
// load order. Each must be a bare file name and unique apart from letter case, or building the
// default list raises the internal error.
constexpr const char16_t* DefaultNames[] = {
    u"lumivex-codec-lossless.so",  u"lumivex-codec-ccitt.so",    u"lumivex-codec-jbig2.so",   u"lumivex-codec-jpeg.so",
    u"lumivex-codec-lzw.so",       u"lumivex-codec-packbits.so", u"lumivex-codec-deflate.so", u"lumivex-format-bmp.so",
    u"lumivex-format-djvu.so",     u"lumivex-format-gif.so",     u"lumivex-format-jbig2.so",  u"lumivex-format-jpeg.so",
    u"lumivex-format-jpeg2000.so", u"lumivex-format-pcx.so",     u"lumivex-format-pdf.so",    u"lumivex-format-png.so",
    u"lumivex-format-tiff.so",     u"lumivex-format-jpegxr.so",  u"lumivex-format-wic.so",    u"lumivex-format-xps.so",
    u"lumivex-format-nv21.so",
};
// Stops the build when an entry is added or dropped without this count being changed too.
static_assert(std::size(DefaultNames) == 21);

} // namespace

std::span<const char16_t* const> DefaultExtensionModuleNames()
{
    return DefaultNames;
}

bool IsBareModuleFileName(const Vtrl::CUnicodeString& name)
{
    if (name.IsEmpty() || name == u"." || name == u"..") {
        return false;
    }
    // Dots inside a longer name are accepted: "a..b.so" passes, since without a separator they
    // cannot lead to another folder.
    for (const char16_t unit : name.View()) {
        if (unit == u'/' || unit == u'\\' || unit < 0x20 || unit == 0x7F) {
            return false;
        }
    }
    return true;
}

CExtension::CExtension(const Vtrl::CUnicodeString& name) : m_name(name)
{
    // m_name is const, so this one check holds for the entry's whole life.
    Vtrl::CheckInternal(IsBareModuleFileName(name));
}

CExtensions::CExtensions()
{
    for (const char16_t* name : DefaultNames) {
        Add(name);
    }
}

Vtrl::CPtr<IExtension> CExtensions::GetAt(int32_t index) const
{
    Vtrl::CheckInternal(index >= 0 && index < m_entries.GetSize());
    return m_entries[index];
}

Vtrl::CPtr<IExtension> CExtensions::Find(const Vtrl::CUnicodeString& name) const
{
    const int32_t index = IndexOf(name);
    // An unknown name gives a null pointer here, while Remove treats it as the internal error.
    return index < 0 ? Vtrl::CPtr<IExtension>() : m_entries[index];
}

void CExtensions::Add(const Vtrl::CUnicodeString& name)
{
    // Keeps names unique apart from letter case, which IndexOf, Find and Remove rely on to mean
    // one entry. A name that is not bare fails in the CExtension constructor, before the list
    // changes.
    Vtrl::CheckInternal(IndexOf(name) < 0);
    m_entries.Add(Vtrl::CPtr<IExtension>(new CExtension(name)));
}

void CExtensions::Remove(const Vtrl::CUnicodeString& name)
{
    const int32_t index = IndexOf(name);
    Vtrl::CheckInternal(index >= 0);
    m_entries.DeleteOneAt(index);
}

void CExtensions::RemoveAt(int32_t index)
{
    Vtrl::CheckInternal(index >= 0 && index < m_entries.GetSize());
    m_entries.DeleteOneAt(index);
}

// Linear search; the first match is the only one, because Add refuses duplicates.
int32_t CExtensions::IndexOf(const Vtrl::CUnicodeString& name) const
{
    for (int32_t i = 0; i < m_entries.GetSize(); ++i) {
        if (m_entries[i]->GetName().EqualsNoCase(name)) {
            return i;
        }
    }
    return -1;
}

} // namespace Image
