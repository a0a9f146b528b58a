// Version information of a module, read from its file without loading it.
//
// A module embeds its strings in a read-only ELF section ".ventrel_verinfo" with
// VTRL_MODULE_VERSION_INFO; each entry is "key=value" followed by a zero byte, and
// zero bytes between entries (alignment padding) are skipped. CVerInfo finds the
// section through the ELF64 section headers of the file.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "Vtrl/defs.h"
#include "Vtrl/errors.h"
#include "Vtrl/unicodestring.h"

namespace Vtrl {

// A module file whose ELF structure or version section is damaged; the parameter
// is the file's name.
inline constexpr CError ERR_BAD_MODULE_FILE{u"ERR_BAD_MODULE_FILE"};

// The name of the section.
inline constexpr char VersionInfoSectionName[] = ".ventrel_verinfo";
// The largest version section accepted.
inline constexpr size_t MaxVersionInfoSize = 65536;

class VTRL_API CVerInfo {
public:
    // Reads the version strings of a module file. A file that cannot be opened or
    // read raises CFileException; one that is not a little-endian ELF64 file, or
    // whose section table, section names or version section are out of bounds or
    // malformed, raises ERR_BAD_MODULE_FILE with the path. A sound file without
    // the section has no strings.
    explicit CVerInfo(const CUnicodeString& modulePath);
    // The same over the bytes of a file in memory; `name` is the error parameter.
    static CVerInfo FromBytes(const void* data, size_t size, const CUnicodeString& name);

    // Whether the file had a version section.
    bool HasVersionInfo() const { return m_hasSection; }
    // The value of `key` (exact match), or an empty string when it is missing.
    CUnicodeString GetString(const CUnicodeString& key) const;
    // Every key and value, in section order.
    const std::vector<std::pair<CUnicodeString, CUnicodeString>>& GetEntries() const { return m_entries; }

private:
    CVerInfo() = default;

    bool m_hasSection = false;
    std::vector<std::pair<CUnicodeString, CUnicodeString>> m_entries;

    friend class CVerInfoReader;
};

} // namespace Vtrl

#define VTRL_VERINFO_CONCAT_(a, b) a##b
#define VTRL_VERINFO_CONCAT(a, b) VTRL_VERINFO_CONCAT_(a, b)

// Embeds one version string in the module; put it at namespace scope in one source
// file of the module, once per key: VTRL_MODULE_VERSION_INFO("OriginalFilename", "liblumivex.so");
// Key and value are narrow string literals (UTF-8); the key holds no '='.
#define VTRL_MODULE_VERSION_INFO(key, value)                                                                           \
    [[gnu::section(".ventrel_verinfo"), gnu::used]] static const char VTRL_VERINFO_CONCAT(                             \
        vtrlModuleVersionInfo_, __COUNTER__)[] = key "=" value
