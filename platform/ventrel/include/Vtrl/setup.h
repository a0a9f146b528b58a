// Settings: named values of a section, read from the settings store, optionally cached.
//
// The store is an INI file: $VENTREL_SETTINGS_FILE when set, else
// $XDG_CONFIG_HOME/ventrel/settings.ini (or ~/.config/ventrel/settings.ini). Hosts and
// tests can override single keys in process. A key the store does not hold gives the
// setting's default. The file must be a regular file of at most 16 MiB; anything else
// (a FIFO, a device, a folder, a larger file) is refused with CFileException, EINVAL
// or EFBIG, without waiting or reading it.
#pragma once

#include <optional>

#include "Vtrl/defs.h"
#include "Vtrl/memory.h"
#include "Vtrl/sync.h"
#include "Vtrl/unicodestring.h"

namespace Vtrl {

// --- The store ---------------------------------------------------------------

// The text stored for section/key (an override first, then the file), or nothing.
// A settings file that cannot be read (no permission, not a regular file, larger
// than 16 MiB, a read error) holds nothing: the failure is traced once per file
// and cause (Vtrl::Trace) and the caller goes on with its defaults.
VTRL_API std::optional<CUnicodeString> ReadSettingText(const CUnicodeString& section, const CUnicodeString& key);
// Writes the text into the settings file (atomically: a new file renamed over the
// old one), under a lock on "<settings file>.lock" that writers in every process
// take, so concurrent writes never lose one another's keys. Raises CFileException
// when the file cannot be read or written. Only what the file gives back as written
// is accepted; anything else is the internal error: a section holding a line break,
// ']' or U+0000; a key holding a line break, '=' or U+0000, or beginning with '[',
// ';' or '#'; a value holding a line break; a section, key or value beginning or
// ending with a space or a tab (the file has no quoting, and the reader trims them).
VTRL_API void WriteSettingText(const CUnicodeString& section, const CUnicodeString& key, const CUnicodeString& text);
// In-process overrides: they win over the file until cleared.
VTRL_API void SetSettingOverride(const CUnicodeString& section, const CUnicodeString& key, const CUnicodeString& text);
VTRL_API void RemoveSettingOverride(const CUnicodeString& section, const CUnicodeString& key);
VTRL_API void ClearSettingOverrides();
// The path of the settings file in use.
VTRL_API CUnicodeString SettingsFilePath();

// Boolean texts: "true"/"false" are written; true/false/1/0/yes/no are read in any case.
VTRL_API CUnicodeString UnicodeStr(bool value);
VTRL_API std::optional<bool> ParseBool(const CUnicodeString& text);
VTRL_API std::optional<int> ParseInt(const CUnicodeString& text);

// The lock shared by every cached setting of the process.
VTRL_API CCriticalSection& CacheSetupSection();

// --- Setting classes -----------------------------------------------------------

class VTRL_API CSetupBase {
public:
    CSetupBase(CUnicodeString section, CUnicodeString key, int setupType = 1, int registryView = 0);
    virtual ~CSetupBase();
    const CUnicodeString& Section() const { return m_section; }
    const CUnicodeString& Key() const { return m_key; }
    std::optional<CUnicodeString> GetString() const { return ReadSettingText(m_section, m_key); }
    void SetString(const CUnicodeString& text) const { WriteSettingText(m_section, m_key, text); }

private:
    CUnicodeString m_section;
    CUnicodeString m_key;
    int m_setupType;
    int m_registryView;
};

// How values of T are parsed and formatted; specialised for bool, int and strings.
template <class T> struct CSetupTraits;

template <> struct CSetupTraits<bool> {
    static std::optional<bool> Parse(const CUnicodeString& text) { return ParseBool(text); }
    static CUnicodeString Format(bool value) { return UnicodeStr(value); }
};
template <> struct CSetupTraits<int> {
    static std::optional<int> Parse(const CUnicodeString& text) { return ParseInt(text); }
    static CUnicodeString Format(int value) { return CUnicodeString::FromUtf8(std::to_string(value)); }
};
template <> struct CSetupTraits<CUnicodeString> {
    static std::optional<CUnicodeString> Parse(const CUnicodeString& text) { return text; }
    static CUnicodeString Format(const CUnicodeString& value) { return value; }
};

// An uncached setting: every Get asks the store.
template <class T> class CSetup : public CSetupBase {
public:
    CSetup(CUnicodeString section, CUnicodeString key, T defaultValue)
        : CSetupBase(std::move(section), std::move(key)), m_default(std::move(defaultValue))
    {
    }
    virtual CUnicodeString GetDefaultString() const { return Format(m_default); }
    virtual T Get() const
    {
        std::optional<CUnicodeString> text = GetString();
        return text ? Parse(*text) : m_default;
    }
    virtual void Set(const T& value) { SetString(Format(value)); }
    // A text that does not parse gives the default.
    virtual T Parse(const CUnicodeString& text) const
    {
        std::optional<T> value = CSetupTraits<T>::Parse(text);
        return value ? *value : m_default;
    }
    virtual CUnicodeString Format(const T& value) const { return CSetupTraits<T>::Format(value); }
    const T& Default() const { return m_default; }

private:
    T m_default;
};

// A cached setting: the first Get reads the store, later ones return that value.
template <class T> class CCacheSetup : public CSetup<T> {
public:
    using CSetup<T>::CSetup;
    T Get() const override
    {
        CCriticalSectionLock lock(CacheSetupSection());
        if (!m_loaded) {
            CMemoryManagerSwitcher defaultManager(nullptr);
            m_value = CSetup<T>::Get();
            m_loaded = true;
        }
        return m_value;
    }
    // The store is written first: a failed write leaves the cache as it was.
    void Set(const T& value) override
    {
        CCriticalSectionLock lock(CacheSetupSection());
        CMemoryManagerSwitcher defaultManager(nullptr);
        this->SetString(this->Format(value));
        m_value = value;
        m_loaded = true;
    }
    bool IsLoaded() const
    {
        CCriticalSectionLock lock(CacheSetupSection());
        return m_loaded;
    }

private:
    mutable T m_value{};
    mutable bool m_loaded = false;
};

// One item of an enumeration table; a table ends with the item whose name is null.
struct CEnumItem {
    int32_t value;
    const char16_t* name;
};

// A cached integer setting whose stored text is an item name (any case) or a number
// among the items' values.
class VTRL_API CCacheSetupEnum : public CCacheSetup<int> {
public:
    CCacheSetupEnum(CUnicodeString section, CUnicodeString key, int defaultValue, const CEnumItem* items);
    int Parse(const CUnicodeString& text) const override;
    CUnicodeString Format(const int& value) const override;

private:
    const CEnumItem* m_items;
};

} // namespace Vtrl
