// Tests of the settings store: the INI file it reads and writes, overrides, names and
// values it refuses, special files, writers in several processes, and the setting classes.
#include "Vtrl/setup.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Vtrl/errors.h"
#include "Vtrl/trace.h"
#include "scratch_dir.h"

namespace {

using Vtrl::CUnicodeString;
using VtrlTest::ReadBytes;
using VtrlTest::WriteBytes;

// Every test gets a settings file of its own in a scratch folder.
class SettingsStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* previous = std::getenv("VENTREL_SETTINGS_FILE")) {
            m_previous = previous;
        }
        m_file = m_dir / "settings.ini";
        ::setenv("VENTREL_SETTINGS_FILE", m_file.c_str(), 1);
    }
    void TearDown() override
    {
        Vtrl::ClearSettingOverrides();
        if (m_previous) {
            ::setenv("VENTREL_SETTINGS_FILE", m_previous->c_str(), 1);
        } else {
            ::unsetenv("VENTREL_SETTINGS_FILE");
        }
    }

    std::optional<std::string> Read(const CUnicodeString& section, const CUnicodeString& key)
    {
        const std::optional<CUnicodeString> text = Vtrl::ReadSettingText(section, key);
        return text ? std::optional<std::string>(text->ToUtf8()) : std::nullopt;
    }

    VtrlTest::CScratchDir m_dir;
    std::string m_file;
    std::optional<std::string> m_previous;
};

TEST_F(SettingsStore, WritesPlainIniAndReadsItBackInAnyCase)
{
    EXPECT_EQ(Vtrl::SettingsFilePath(), CUnicodeString::FromUtf8(m_file));
    EXPECT_EQ(Read(u"Image", u"A"), std::nullopt);
    Vtrl::WriteSettingText(u"Image", u"A", u"1");
    Vtrl::WriteSettingText(u"Image", u"B", u"x = [y]; #z");
    Vtrl::WriteSettingText(u"Binarization", u"C", u"");
    Vtrl::WriteSettingText(u"image", u"a", u"two words");
    EXPECT_EQ(ReadBytes(m_file), "[Image]\na=two words\nB=x = [y]; #z\n\n[Binarization]\nC=\n");
    EXPECT_EQ(Read(u"IMAGE", u"A"), "two words");
    EXPECT_EQ(Read(u"Image", u"b"), "x = [y]; #z");
    EXPECT_EQ(Read(u"Binarization", u"C"), "");
    EXPECT_EQ(Read(u"Binarization", u"A"), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(m_file + ".new." + std::to_string(::getpid())));
}

TEST_F(SettingsStore, ReadsHandWrittenFiles)
{
    WriteBytes(m_file, "\xEF\xBB\xBF; comment\r\n# other = comment\r\n[ Image ]\r\n  Flag = yes  \r\nnoequals\r\n"
                       "Flag=second\r\n[Other]\r\nFlag=no\r\n[Unclosed\r\nFlag=hidden\r\n");
    EXPECT_EQ(Read(u"Image", u"Flag"), "yes");
    EXPECT_EQ(Read(u"Other", u"Flag"), "no");
    EXPECT_EQ(Read(u"Unclosed", u"Flag"), std::nullopt);
    EXPECT_EQ(Read(u"Image", u"# other"), std::nullopt);
    // A write changes its own line and keeps every other one.
    Vtrl::WriteSettingText(u"Image", u"New", u"1");
    EXPECT_EQ(ReadBytes(m_file), "; comment\n# other = comment\n[ Image ]\n  Flag = yes  \nnoequals\nFlag=second\n"
                                 "New=1\n[Other]\nFlag=no\n[Unclosed\nFlag=hidden\n");
}

TEST_F(SettingsStore, OverridesWinOverTheFileUntilRemoved)
{
    Vtrl::WriteSettingText(u"Image", u"Key", u"file");
    Vtrl::SetSettingOverride(u"IMAGE", u"KEY", u"override");
    EXPECT_EQ(Read(u"Image", u"Key"), "override");
    Vtrl::SetSettingOverride(u"Image", u"Absent", u"only here");
    EXPECT_EQ(Read(u"image", u"absent"), "only here");
    Vtrl::RemoveSettingOverride(u"image", u"key");
    EXPECT_EQ(Read(u"Image", u"Key"), "file");
    Vtrl::ClearSettingOverrides();
    EXPECT_EQ(Read(u"Image", u"Absent"), std::nullopt);
    EXPECT_EQ(ReadBytes(m_file), "[Image]\nKey=file\n");
}

// Regression: a key or section holding a line break, '=' or ']' wrote lines that read
// back as other keys (WriteSettingText(u"Image", u"K1\n[Evil]\nInjected", u"1") made
// [Evil] Injected read "1"), and blanks at the ends of a value were lost on reading.
TEST_F(SettingsStore, NamesAndValuesThatWouldNotReadBackAsWrittenAreRefused)
{
    Vtrl::WriteSettingText(u"Image", u"Kept", u"1");
    const std::string before = ReadBytes(m_file);
    const std::u16string withNul(u"a\0b", 3);
    struct CRow {
        CUnicodeString section;
        CUnicodeString key;
        CUnicodeString value;
    };
    const CRow rows[] = {
        {u"Image", u"K1\n[Evil]\nInjected", u"1"},
        {u"Image]\nInjected5=1\n[x", u"K", u"1"},
        {u"Image", u"K=Injected", u"1"},
        {u"Image", u"K\rX", u"1"},
        {u"Ima]ge", u"K", u"1"},
        {u"Im\nage", u"K", u"1"},
        {CUnicodeString(withNul), u"K", u"1"},
        {u"Image", CUnicodeString(withNul), u"1"},
        {u"Image", u"[Evil", u"1"},
        {u"Image", u";K", u"1"},
        {u"Image", u"#K", u"1"},
        {u"Image", u" K", u"1"},
        {u"Image", u"K\t", u"1"},
        {u" Image", u"K", u"1"},
        {u"Image ", u"K", u"1"},
        {u"Image", u"K", u"1\n[Evil]"},
        {u"Image", u"K", u"1\r"},
        {u"Image", u"K", u"  padded  "},
        {u"Image", u"K", u"padded "},
        {u"Image", u"K", u"\tpadded"},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.section.ToUtf8() + " / " + row.key.ToUtf8() + " / " + row.value.ToUtf8());
        EXPECT_THROW(Vtrl::WriteSettingText(row.section, row.key, row.value), Vtrl::CInternalError);
        EXPECT_EQ(ReadBytes(m_file), before);
    }
    EXPECT_EQ(Read(u"Evil", u"Injected"), std::nullopt);
    EXPECT_EQ(Read(u"Image", u"Injected5"), std::nullopt);

    // What is accepted reads back exactly.
    const CRow accepted[] = {
        {u"Image", u"K", u"in  between"}, {u"Image", u"a]b", u"=x="},    {u"Sec=tion[", u"k;#", u"[v]"},
        {u"Image", u"", u"empty key"},    {u"", u"k", u"empty section"},
    };
    for (const CRow& row : accepted) {
        SCOPED_TRACE(row.section.ToUtf8() + " / " + row.key.ToUtf8());
        Vtrl::WriteSettingText(row.section, row.key, row.value);
        EXPECT_EQ(Read(row.section, row.key), row.value.ToUtf8());
    }
    EXPECT_EQ(Read(u"Image", u"Kept"), "1");
}

// Runs `action` in a child process that may take `seconds` at most; its exit code, or
// -1 when it had to be killed.
int ExitCodeWithin(const std::function<int()>& action, int seconds)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(static_cast<unsigned>(seconds) + 5);
        ::_exit(action());
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The errno of the CFileException `action` raises; 0 without one, 1 for another error.
int FileError(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Vtrl::CFileException& error) {
        return error.GetErrorCode();
    } catch (...) {
        return 1;
    }
    return 0;
}

// Regression: a FIFO as the settings file hung the first read in open(), and a link
// to /dev/zero read until memory ran out. Reads go on with the defaults (exit code 0:
// nothing read, no error); writes are refused.
TEST_F(SettingsStore, SpecialFilesAreRefusedWithoutWaiting)
{
    const auto read = [] {
        if (Vtrl::ReadSettingText(u"Image", u"Key").has_value()) {
            throw std::runtime_error("a value from a special file");
        }
    };
    const auto write = [] { Vtrl::WriteSettingText(u"Image", u"Key", u"1"); };

    ASSERT_EQ(::mkfifo(m_file.c_str(), 0600), 0);
    EXPECT_EQ(ExitCodeWithin([&] { return FileError(read); }, 10), 0);
    EXPECT_EQ(ExitCodeWithin([&] { return FileError(write); }, 10), EINVAL);
    struct stat info {};
    ASSERT_EQ(::lstat(m_file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    ::unlink(m_file.c_str());

    std::filesystem::create_symlink("/dev/zero", m_file);
    EXPECT_EQ(ExitCodeWithin([&] { return FileError(read); }, 10), 0);
    EXPECT_EQ(ExitCodeWithin([&] { return FileError(write); }, 10), EINVAL);
    ::unlink(m_file.c_str());

    std::filesystem::create_directory(m_file);
    EXPECT_EQ(FileError(read), 0);
    EXPECT_EQ(FileError(write), EINVAL);
    ::rmdir(m_file.c_str());

    // A link to a regular file is followed.
    WriteBytes(m_dir / "real.ini", "[Image]\nKey=linked\n");
    std::filesystem::create_symlink(m_dir / "real.ini", m_file);
    EXPECT_EQ(Read(u"Image", u"Key"), "linked");
}

TEST_F(SettingsStore, FilesBeyondSixteenMebibytesAreRefused)
{
    constexpr off_t Limit = off_t{16} << 20;
    const std::string line = "[Image]\nKey=last\n";
    WriteBytes(m_file, std::string(static_cast<size_t>(Limit) - line.size() - 1, ';') + "\n" + line);
    EXPECT_EQ(Read(u"Image", u"Key"), "last");
    // A write whose file could not be read back is refused and changes nothing.
    EXPECT_EQ(FileError([] { Vtrl::WriteSettingText(u"Image", u"More", u"1"); }), EFBIG);
    EXPECT_EQ(static_cast<off_t>(std::filesystem::file_size(m_file)), Limit);

    ASSERT_EQ(::truncate(m_file.c_str(), Limit + 1), 0);
    // Reading works on the defaults; writing names the cause.
    EXPECT_EQ(Read(u"Image", u"Key"), std::nullopt);
    try {
        Vtrl::WriteSettingText(u"Image", u"More", u"1");
        ADD_FAILURE() << "a file beyond the limit was written";
    } catch (const Vtrl::CFileException& error) {
        EXPECT_EQ(error.GetErrorCode(), EFBIG);
        EXPECT_EQ(error.GetPath(), CUnicodeString::FromUtf8(m_file));
        EXPECT_NE(error.GetMessage().ToUtf8().find("16 MiB"), std::string::npos) << error.GetMessage().ToUtf8();
    }
}

// Regression: each write read the file, changed it and renamed a new copy over it
// under a lock of its own process only, so two processes writing 60 keys each lost
// about half of the 120 keys, without an error.
TEST_F(SettingsStore, WritersInSeveralProcessesLoseNoKey)
{
    constexpr int Writers = 2;
    constexpr int KeysPerWriter = 60;
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (int writer = 0; writer < Writers; ++writer) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(start[1]);
            char go = 0;
            // Both begin when the parent closes the pipe.
            (void)::read(start[0], &go, 1);
            int failures = 0;
            for (int i = 0; i < KeysPerWriter; ++i) {
                const std::string key = "W" + std::to_string(writer) + "K" + std::to_string(i);
                try {
                    Vtrl::WriteSettingText(u"Image", CUnicodeString::FromUtf8(key), CUnicodeString::FromUtf8(key));
                } catch (...) {
                    ++failures;
                }
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    ::close(start[0]);
    ::close(start[1]);
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    int missing = 0;
    for (int writer = 0; writer < Writers; ++writer) {
        for (int i = 0; i < KeysPerWriter; ++i) {
            const std::string key = "W" + std::to_string(writer) + "K" + std::to_string(i);
            if (Read(u"Image", CUnicodeString::FromUtf8(key)) != key) {
                ++missing;
            }
        }
    }
    EXPECT_EQ(missing, 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(m_file + ".lock"));
}

TEST_F(SettingsStore, WritesCreateTheFoldersOfTheFile)
{
    m_file = m_dir / "a/b/settings.ini";
    ::setenv("VENTREL_SETTINGS_FILE", m_file.c_str(), 1);
    Vtrl::WriteSettingText(u"Image", u"K", u"v");
    EXPECT_EQ(ReadBytes(m_file), "[Image]\nK=v\n");
    struct stat info {};
    ASSERT_EQ(::stat((m_dir / "a").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A path below a regular file can be neither read nor written.
    ::setenv("VENTREL_SETTINGS_FILE", (m_file + "/x.ini").c_str(), 1);
    EXPECT_EQ(Read(u"Image", u"K"), std::nullopt);
    EXPECT_NE(FileError([] { Vtrl::WriteSettingText(u"Image", u"K", u"v"); }), 0);
}

// Regression: a host whose home folder could not be read failed on its first setting ("open
// .../.config/ventrel/settings.ini: Permission denied"). Reading goes on with the defaults and
// traces the cause once; writing still fails with the system error. The home folder has mode
// 000; root reads through that, so the reader is a child running as nobody.
TEST_F(SettingsStore, AnUnreadableHomeFolderGivesTheDefaultsAndOneTrace)
{
    const std::string home = m_dir / "home";
    std::filesystem::create_directories(home + "/.config/ventrel");
    WriteBytes(home + "/.config/ventrel/settings.ini", "[Image]\nKey=hidden\n");
    ASSERT_EQ(::chmod(home.c_str(), 0), 0);
    ASSERT_EQ(::chmod(m_dir.Path().c_str(), 0711), 0);
    const int code = ExitCodeWithin(
        [&] {
            ::unsetenv("VENTREL_SETTINGS_FILE");
            ::unsetenv("XDG_CONFIG_HOME");
            ::setenv("HOME", home.c_str(), 1);
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
                return 2;
            }
            const std::string file = home + "/.config/ventrel/settings.ini";
            if (::open(file.c_str(), O_RDONLY) >= 0 || errno != EACCES) {
                return 3; // the folder does not stop this reader
            }
            std::vector<std::string> traces;
            Vtrl::SetTraceSink([&](const CUnicodeString& text) { traces.push_back(text.ToUtf8()); });
            const Vtrl::CSetup<int> number(u"Image", u"Key", 5);
            if (Vtrl::ReadSettingText(u"Image", u"Key").has_value() || number.Get() != 5 ||
                Vtrl::ReadSettingText(u"Binarization", u"Other").has_value()) {
                return 4;
            }
            if (traces.size() != 1 || traces[0].find(file) == std::string::npos ||
                traces[0].find("defaults") == std::string::npos) {
                return 5;
            }
            return FileError([] { Vtrl::WriteSettingText(u"Image", u"Key", u"1"); }) == EACCES ? 0 : 6;
        },
        20);
    ::chmod(home.c_str(), 0700);
    EXPECT_EQ(code, 0);
}

TEST(SettingsTexts, BooleansAndIntegers)
{
    struct CBoolRow {
        const char16_t* text;
        std::optional<bool> value;
    };
    const CBoolRow bools[] = {{u"true", true}, {u"TRUE", true}, {u" yes ", true}, {u"1", true}, {u"False", false},
                              {u"no", false},  {u"0", false},   {u"", {}},        {u"2", {}},   {u"truey", {}}};
    for (const CBoolRow& row : bools) {
        EXPECT_EQ(Vtrl::ParseBool(row.text), row.value) << CUnicodeString(row.text).ToUtf8();
    }
    EXPECT_EQ(Vtrl::UnicodeStr(true), u"true");
    EXPECT_EQ(Vtrl::UnicodeStr(false), u"false");

    struct CIntRow {
        const char16_t* text;
        std::optional<int> value;
    };
    const CIntRow ints[] = {{u"0", 0},
                            {u" 42 ", 42},
                            {u"+7", 7},
                            {u"-2147483648", INT32_MIN},
                            {u"2147483647", INT32_MAX},
                            {u"2147483648", {}},
                            {u"", {}},
                            {u"+", {}},
                            {u"1x", {}},
                            {u"0x10", {}}};
    for (const CIntRow& row : ints) {
        EXPECT_EQ(Vtrl::ParseInt(row.text), row.value) << CUnicodeString(row.text).ToUtf8();
    }
}

TEST_F(SettingsStore, SettingClassesReadDefaultsParseAndCache)
{
    Vtrl::CSetup<bool> flag(u"Image", u"Flag", true);
    Vtrl::CSetup<int> number(u"Image", u"Number", 5);
    Vtrl::CSetup<CUnicodeString> text(u"Image", u"Text", u"default");
    EXPECT_TRUE(flag.Get());
    EXPECT_EQ(number.Get(), 5);
    EXPECT_EQ(text.Get(), u"default");
    EXPECT_EQ(flag.GetDefaultString(), u"true");

    Vtrl::WriteSettingText(u"Image", u"Flag", u"perhaps");
    Vtrl::WriteSettingText(u"Image", u"Number", u"many");
    Vtrl::WriteSettingText(u"Image", u"Text", u"");
    EXPECT_TRUE(flag.Get());
    EXPECT_EQ(number.Get(), 5);
    EXPECT_EQ(text.Get(), u"");
    flag.Set(false);
    number.Set(-3);
    EXPECT_FALSE(flag.Get());
    EXPECT_EQ(number.Get(), -3);
    EXPECT_EQ(Read(u"Image", u"Flag"), "false");

    // A cached setting reads the store once; Set writes the store, then the cache.
    Vtrl::CCacheSetup<int> cached(u"Image", u"Cached", 1);
    EXPECT_FALSE(cached.IsLoaded());
    Vtrl::WriteSettingText(u"Image", u"Cached", u"10");
    EXPECT_EQ(cached.Get(), 10);
    Vtrl::WriteSettingText(u"Image", u"Cached", u"20");
    EXPECT_EQ(cached.Get(), 10);
    cached.Set(30);
    EXPECT_EQ(cached.Get(), 30);
    EXPECT_EQ(Read(u"Image", u"Cached"), "30");

    // A write that fails leaves the cache as it was.
    ::setenv("VENTREL_SETTINGS_FILE", (m_file + "/below-a-file.ini").c_str(), 1);
    EXPECT_THROW(cached.Set(40), Vtrl::CFileException);
    EXPECT_EQ(cached.Get(), 30);
    Vtrl::CCacheSetup<CUnicodeString> padded(u"Image", u"Padded", u"");
    EXPECT_THROW(padded.Set(u" x"), Vtrl::CInternalError);
    EXPECT_FALSE(padded.IsLoaded());
}

TEST_F(SettingsStore, EnumerationSettingsReadNamesAndKnownNumbers)
{
    static const Vtrl::CEnumItem items[] = {{0, u"Default"}, {1, u"Always"}, {2, u"Never"}, {0, nullptr}};
    struct CRow {
        const char16_t* stored;
        int value;
    };
    const CRow rows[] = {{u"always", 1}, {u"NEVER", 2}, {u"2", 2}, {u"7", 0}, {u"sometimes", 0}};
    for (const CRow& row : rows) {
        Vtrl::CCacheSetupEnum setting(u"Image", u"Mode", 0, items);
        Vtrl::WriteSettingText(u"Image", u"Mode", row.stored);
        EXPECT_EQ(setting.Get(), row.value) << CUnicodeString(row.stored).ToUtf8();
    }
    Vtrl::CCacheSetupEnum setting(u"Image", u"Mode", 0, items);
    setting.Set(2);
    EXPECT_EQ(Read(u"Image", u"Mode"), "Never");
    EXPECT_EQ(setting.Format(9), u"9");
    EXPECT_THROW({ Vtrl::CCacheSetupEnum noItems(u"Image", u"Mode", 0, nullptr); }, Vtrl::CInternalError);
}

} // namespace
