// The settings store (an INI file with in-process overrides) and the setting classes.
#include "Vtrl/setup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Vtrl/errors.h"
#include "Vtrl/trace.h"

namespace Vtrl {
namespace {

std::string Lower(std::string_view text)
{
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return result;
}

std::string_view TrimView(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// Overrides and file access share one mutex; the cached settings have their own lock.
std::mutex& StoreMutex()
{
    static std::mutex mutex;
    return mutex;
}

using OverrideMap = std::map<std::pair<std::string, std::string>, CUnicodeString>;
OverrideMap& Overrides()
{
    static OverrideMap* overrides = new OverrideMap;
    return *overrides;
}

std::pair<std::string, std::string> OverrideKey(const CUnicodeString& section, const CUnicodeString& key)
{
    return {Lower(section.ToUtf8()), Lower(key.ToUtf8())};
}

std::string StorePath()
{
    if (const char* file = std::getenv("VENTREL_SETTINGS_FILE"); file != nullptr && *file != 0) {
        return file;
    }
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
        return std::string(config) + "/ventrel/settings.ini";
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.config/ventrel/settings.ini";
}

// What the store reads of a settings file at most: a larger file is refused rather
// than read into memory (a link to /dev/zero would never end).
constexpr size_t MaxSettingsFileBytes = size_t{16} << 20;

// Closes a descriptor on every path.
class CFdGuard {
public:
    explicit CFdGuard(int fd) : m_fd(fd) {}
    ~CFdGuard() { ::close(m_fd); }
    CFdGuard(const CFdGuard&) = delete;
    CFdGuard& operator=(const CFdGuard&) = delete;

private:
    int m_fd;
};

[[noreturn]] void RaiseFileError(int error, const std::string& path, const char16_t* operation)
{
    throw CFileException(error, CUnicodeString::FromUtf8(path), operation);
}

[[noreturn]] void RaiseNotRegular(const std::string& path)
{
    throw CFileException(EINVAL, CUnicodeString::FromUtf8(path), u"use settings file (not a regular file)");
}

[[noreturn]] void RaiseTooLarge(const std::string& path)
{
    throw CFileException(EFBIG, CUnicodeString::FromUtf8(path), u"use settings file (larger than 16 MiB)");
}

std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    // O_NONBLOCK: opening a FIFO put in place of the file must not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return lines;
        }
        RaiseFileError(errno, path, u"open");
    }
    const CFdGuard guard(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        RaiseFileError(errno, path, u"open");
    }
    if (!S_ISREG(info.st_mode)) {
        RaiseNotRegular(path);
    }
    if (info.st_size > static_cast<off_t>(MaxSettingsFileBytes)) {
        RaiseTooLarge(path);
    }
    std::string content;
    content.reserve(static_cast<size_t>(info.st_size));
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            RaiseFileError(errno, path, u"read");
        }
        if (got == 0) {
            break;
        }
        // The file may have grown since fstat.
        if (content.size() + static_cast<size_t>(got) > MaxSettingsFileBytes) {
            RaiseTooLarge(path);
        }
        content.append(buffer, static_cast<size_t>(got));
    }
    if (content.starts_with("\xEF\xBB\xBF")) {
        content.erase(0, 3);
    }
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            end = content.size();
        }
        std::string line = content.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// Locates section/key among the lines: the index of the key's line, and of the line
// after the section's last entry (where a new key goes); -1 when absent.
struct CLocation {
    int keyLine = -1;
    int sectionEnd = -1;
    std::string value;
};

CLocation Locate(const std::vector<std::string>& lines, const std::string& section, const std::string& key)
{
    CLocation location;
    bool inSection = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = TrimView(lines[i]);
        if (line.empty() || line.front() == ';' || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            const size_t close = line.find(']');
            inSection = close != std::string_view::npos && Lower(TrimView(line.substr(1, close - 1))) == section;
            continue;
        }
        if (!inSection) {
            continue;
        }
        location.sectionEnd = static_cast<int>(i) + 1;
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        if (Lower(TrimView(line.substr(0, equals))) == key && location.keyLine < 0) {
            location.keyLine = static_cast<int>(i);
            location.value = std::string(TrimView(line.substr(equals + 1)));
        }
    }
    if (location.sectionEnd < 0) {
        // A section header without entries: new keys go right after it.
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string_view line = TrimView(lines[i]);
            if (!line.empty() && line.front() == '[') {
                const size_t close = line.find(']');
                if (close != std::string_view::npos && Lower(TrimView(line.substr(1, close - 1))) == section) {
                    location.sectionEnd = static_cast<int>(i) + 1;
                }
            }
        }
    }
    return location;
}

void MakeParentDirectory(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) {
        return;
    }
    const std::string parent = path.substr(0, slash);
    struct stat info {};
    if (::stat(parent.c_str(), &info) == 0) {
        return;
    }
    MakeParentDirectory(parent);
    if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
        RaiseFileError(errno, parent, u"mkdir");
    }
}

// Holds the lock file beside the settings file ("<file>.lock") locked for the
// read-modify-rename of one write, so that writers in other processes wait instead
// of renaming their copies over each other's changes. Readers need no lock: the file
// is replaced by rename, so a reader sees the old or the new file whole. The lock
// file stays after use: removing it would race with a process about to lock it.
class CStoreFileLock {
public:
    explicit CStoreFileLock(const std::string& settingsPath)
    {
        const std::string path = settingsPath + ".lock";
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
        if (m_fd < 0) {
            RaiseFileError(errno, path, u"lock");
        }
        int error = 0;
        struct stat info {};
        if (::fstat(m_fd, &info) != 0) {
            error = errno;
        } else if (!S_ISREG(info.st_mode)) {
            error = EINVAL;
        }
        while (error == 0 && ::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                error = errno;
            }
        }
        if (error != 0) {
            ::close(m_fd);
            RaiseFileError(error, path, u"lock");
        }
    }
    // Closing the descriptor drops the lock.
    ~CStoreFileLock() { ::close(m_fd); }
    CStoreFileLock(const CStoreFileLock&) = delete;
    CStoreFileLock& operator=(const CStoreFileLock&) = delete;

private:
    int m_fd = -1;
};

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool HasBlankEnd(std::string_view text)
{
    return !text.empty() && (IsBlank(text.front()) || IsBlank(text.back()));
}

bool Holds(std::string_view text, std::string_view characters)
{
    return text.find_first_of(characters) != std::string_view::npos;
}

// Only what the file gives back as written may be stored. A line break or U+0000
// in a name would start another line (another section or key) or cut one short; '='
// ends a key and ']' a section name; the reader trims blanks around names and
// values; a key beginning with '[', ';' or '#' reads as a section header or a
// comment. The format has no quoting that files written so far would still read
// the same way, so such names and values are refused, as values with line breaks
// always were.
void CheckStorable(std::string_view section, std::string_view key, std::string_view value)
{
    using namespace std::string_view_literals;
    CheckInternal(!Holds(section, "\r\n]\0"sv) && !HasBlankEnd(section));
    CheckInternal(!Holds(key, "\r\n=\0"sv) && !HasBlankEnd(key));
    CheckInternal(key.empty() || (key.front() != '[' && key.front() != ';' && key.front() != '#'));
    CheckInternal(!Holds(value, "\r\n"sv) && !HasBlankEnd(value));
}

// Replaces the file by `content` through a new file renamed over it; the parent
// folder exists.
void WriteAll(const std::string& path, const std::string& content)
{
    const std::string temporary = path + ".new." + std::to_string(::getpid());
    // The name is this process's own: one left by a dead process that had the same
    // pid would otherwise make every later write fail.
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        RaiseFileError(errno, temporary, u"create");
    }
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t put = ::write(fd, content.data() + done, content.size() - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            throw CFileException(error, CUnicodeString::FromUtf8(temporary), u"write");
        }
        done += static_cast<size_t>(put);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw CFileException(error, CUnicodeString::FromUtf8(temporary), u"write");
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw CFileException(error, CUnicodeString::FromUtf8(path), u"rename");
    }
}

// The lines of the settings file for a reader, which works on defaults: a file that cannot be
// read holds nothing. Each cause is traced once per file (a host reads many settings). With
// StoreMutex held.
std::vector<std::string> ReadLinesOrNothing(const std::string& path)
{
    try {
        return ReadLines(path);
    } catch (const CFileException& error) {
        static std::set<std::pair<std::string, int>>* const traced = new std::set<std::pair<std::string, int>>;
        if (traced->emplace(path, error.GetErrorCode()).second) {
            CUnicodeString text(u"Settings file not read, defaults used: ");
            text += error.GetMessage();
            Trace(text);
        }
        return {};
    }
}

} // namespace

std::optional<CUnicodeString> ReadSettingText(const CUnicodeString& section, const CUnicodeString& key)
{
    std::lock_guard lock(StoreMutex());
    const auto overrideKey = OverrideKey(section, key);
    const OverrideMap& overrides = Overrides();
    if (auto found = overrides.find(overrideKey); found != overrides.end()) {
        return found->second;
    }
    const CLocation location = Locate(ReadLinesOrNothing(StorePath()), overrideKey.first, overrideKey.second);
    if (location.keyLine < 0) {
        return std::nullopt;
    }
    return CUnicodeString::FromUtf8(location.value);
}

void WriteSettingText(const CUnicodeString& section, const CUnicodeString& key, const CUnicodeString& text)
{
    const std::string value = text.ToUtf8();
    CheckStorable(section.ToUtf8(), key.ToUtf8(), value);
    std::lock_guard lock(StoreMutex());
    const std::string path = StorePath();
    MakeParentDirectory(path);
    const CStoreFileLock fileLock(path);
    std::vector<std::string> lines = ReadLines(path);
    const auto names = OverrideKey(section, key);
    const CLocation location = Locate(lines, names.first, names.second);
    const std::string entry = key.ToUtf8() + "=" + value;
    if (location.keyLine >= 0) {
        lines[static_cast<size_t>(location.keyLine)] = entry;
    } else if (location.sectionEnd >= 0) {
        lines.insert(lines.begin() + location.sectionEnd, entry);
    } else {
        if (!lines.empty() && !lines.back().empty()) {
            lines.emplace_back();
        }
        // Built by appending: GCC 12 warns falsely on "[" + string + "]".
        std::string header(1, '[');
        header += section.ToUtf8();
        header += ']';
        lines.push_back(std::move(header));
        lines.push_back(entry);
    }
    std::string content;
    for (const std::string& line : lines) {
        content += line;
        content += '\n';
    }
    // A file the store could not read back is not written.
    if (content.size() > MaxSettingsFileBytes) {
        RaiseTooLarge(path);
    }
    WriteAll(path, content);
}

void SetSettingOverride(const CUnicodeString& section, const CUnicodeString& key, const CUnicodeString& text)
{
    std::lock_guard lock(StoreMutex());
    Overrides()[OverrideKey(section, key)] = text;
}

void RemoveSettingOverride(const CUnicodeString& section, const CUnicodeString& key)
{
    std::lock_guard lock(StoreMutex());
    Overrides().erase(OverrideKey(section, key));
}

void ClearSettingOverrides()
{
    std::lock_guard lock(StoreMutex());
    Overrides().clear();
}

CUnicodeString SettingsFilePath()
{
    return CUnicodeString::FromUtf8(StorePath());
}

CUnicodeString UnicodeStr(bool value)
{
    return value ? u"true" : u"false";
}

std::optional<bool> ParseBool(const CUnicodeString& text)
{
    const std::string word = Lower(TrimView(text.ToUtf8()));
    if (word == "true" || word == "1" || word == "yes") {
        return true;
    }
    if (word == "false" || word == "0" || word == "no") {
        return false;
    }
    return std::nullopt;
}

std::optional<int> ParseInt(const CUnicodeString& text)
{
    const std::string word(TrimView(text.ToUtf8()));
    int value = 0;
    const char* first = word.data();
    const char* last = word.data() + word.size();
    if (first != last && *first == '+') {
        ++first;
    }
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || first == last) {
        return std::nullopt;
    }
    return value;
}

CCriticalSection& CacheSetupSection()
{
    static CCriticalSection section;
    return section;
}

CSetupBase::CSetupBase(CUnicodeString section, CUnicodeString key, int setupType, int registryView)
    : m_section(std::move(section)), m_key(std::move(key)), m_setupType(setupType), m_registryView(registryView)
{
}
CSetupBase::~CSetupBase() = default;

CCacheSetupEnum::CCacheSetupEnum(CUnicodeString section, CUnicodeString key, int defaultValue, const CEnumItem* items)
    : CCacheSetup<int>(std::move(section), std::move(key), defaultValue), m_items(items)
{
    CheckInternal(items != nullptr);
}

int CCacheSetupEnum::Parse(const CUnicodeString& text) const
{
    CUnicodeString word = text;
    word.Trim();
    for (const CEnumItem* item = m_items; item->name != nullptr; ++item) {
        if (word.EqualsNoCase(item->name)) {
            return item->value;
        }
    }
    if (std::optional<int> number = ParseInt(word)) {
        for (const CEnumItem* item = m_items; item->name != nullptr; ++item) {
            if (item->value == *number) {
                return *number;
            }
        }
    }
    return Default();
}

CUnicodeString CCacheSetupEnum::Format(const int& value) const
{
    for (const CEnumItem* item = m_items; item->name != nullptr; ++item) {
        if (item->value == value) {
            return item->name;
        }
    }
    return CSetupTraits<int>::Format(value);
}

} // namespace Vtrl
