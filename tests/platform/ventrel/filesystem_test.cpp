// The file system: path functions, canonical paths, patterns, folders, trees, the
// virtual root folder and temporary files.
#include "Vtrl/filesystem.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "Vtrl/errors.h"
#include "scratch_dir.h"

// POSIX leaves the declaration of this variable to the program. RunChild copies the environment
// from it.
extern char** environ;

namespace {

using VtrlTest::FileErrorOf;
using VtrlTest::ReadBytes;
using VtrlTest::WriteBytes;

namespace FS = Vtrl::FileSystem;
using Vtrl::CUnicodeString;

CUnicodeString Utf16(const std::string& text)
{
    return CUnicodeString::FromUtf8(text);
}

std::string Utf8(const CUnicodeString& text)
{
    return text.ToUtf8();
}

// Uses lstat, so a link is described itself and not its target. The mask drops the file type and
// keeps the permission bits together with setuid, setgid and sticky. If lstat fails, the check is
// recorded and the zeroed structure gives 0.
mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(FileSystemPaths, Table)
{
    struct Case {
        std::u16string path;
        // The drive part runs up to and including the last '/', and the extension starts at the
        // last dot after it. That is why "/a.d/b" has no extension and ".hidden" is all extension
        // with an empty name. A backslash is an ordinary character. In each row drive + name + ext
        // gives the path again.
        std::u16string drive, name, ext, nameExt;
    };
    const Case cases[] = {
        {u"/a/b/c.txt", u"/a/b/", u"c", u".txt", u"c.txt"},
        {u"c.txt", u"", u"c", u".txt", u"c.txt"},
        {u"/a/b/", u"/a/b/", u"", u"", u""},
        {u"/a.d/b", u"/a.d/", u"b", u"", u"b"},
        {u"/a/archive.tar.gz", u"/a/", u"archive.tar", u".gz", u"archive.tar.gz"},
        {u"/a/.hidden", u"/a/", u"", u".hidden", u".hidden"},
        {u"/a/trailing.", u"/a/", u"trailing", u".", u"trailing."},
        {u"", u"", u"", u"", u""},
        {u"/", u"/", u"", u"", u""},
        {u"dir\\file.x", u"", u"dir\\file", u".x", u"dir\\file.x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.path));
        EXPECT_EQ(FS::GetDrivePath(c.path), CUnicodeString(c.drive));
        EXPECT_EQ(FS::GetName(c.path), CUnicodeString(c.name));
        EXPECT_EQ(FS::GetExt(c.path), CUnicodeString(c.ext));
        EXPECT_EQ(FS::GetNameExt(c.path), CUnicodeString(c.nameExt));
    }
}

TEST(FileSystemPaths, MergeAndReplaceExt)
{
    struct MergeCase {
        // The slashes at the joint become one, so "/a//" and "//b" give "/a/b". An empty side adds
        // no slash, while a name that is just "/" leaves one at the end.
        std::u16string folder, name, merged;
    };
    const MergeCase merges[] = {
        {u"/a", u"b", u"/a/b"}, {u"/a/", u"b", u"/a/b"}, {u"/a//", u"//b", u"/a/b"}, {u"/", u"b", u"/b"},
        {u"", u"b", u"b"},      {u"/a", u"", u"/a"},     {u"a", u"b/c", u"a/b/c"},   {u"/a", u"/", u"/a/"},
    };
    for (const MergeCase& c : merges) {
        EXPECT_EQ(FS::Merge(c.folder, c.name), CUnicodeString(c.merged)) << Utf8(c.folder) << " + " << Utf8(c.name);
    }
    struct ExtCase {
        // The new extension may come with or without its dot, and an empty one removes the old. A
        // dot in a folder name does not count: "/d.e/x" gets ".aux" added and keeps "/d.e" as it
        // is.
        std::u16string path, ext, result;
    };
    const ExtCase exts[] = {
        {u"{1234}", u"tmp", u"{1234}.tmp"},
        {u"/d/x.bmp", u".tif", u"/d/x.tif"},
        {u"/d/x.bmp", u"", u"/d/x"},
        {u"/d.e/x", u"aux", u"/d.e/x.aux"},
    };
    for (const ExtCase& c : exts) {
        EXPECT_EQ(FS::ReplaceExt(c.path, c.ext), CUnicodeString(c.result)) << Utf8(c.path);
    }
}

TEST(FileSystemPaths, CanonicalizeTable)
{
    VtrlTest::CScratchDir dir;
    // The first row expects this path back unchanged, so the scratch folder has to be given in
    // canonical form already.
    const std::string d = dir.Path();
    std::filesystem::create_directories(d + "/real/Sub");
    std::filesystem::create_directory_symlink(d + "/real", d + "/link");
    // The target is relative, so it has to be resolved from the folder that holds the link, not
    // from the current folder of the process.
    std::filesystem::create_directory_symlink("real/Sub", d + "/rel");
    std::filesystem::create_symlink(d + "/nowhere", d + "/dangling");
    struct Case {
        // Links are resolved as far as the path exists, and the missing rest is kept as written:
        // "/link/Missing/More" becomes "/real/Missing/More". A link whose target is missing keeps
        // its own name, letter case is left alone, and ".." at the root stays at the root.
        std::string path, canonical;
    };
    const Case cases[] = {
        {d, d},
        {d + "/", d},
        {d + "//real///Sub//", d + "/real/Sub"},
        {d + "/./real/./Sub/.", d + "/real/Sub"},
        {d + "/real/Sub/../Sub", d + "/real/Sub"},
        {d + "/link/Sub", d + "/real/Sub"},
        {d + "/rel", d + "/real/Sub"},
        {d + "/link/Missing/More", d + "/real/Missing/More"},
        {d + "/link/../real", d + "/real"}, // ".." is lexical
        {d + "/dangling/x", d + "/dangling/x"},
        {d + "/MiXeD/CaSe", d + "/MiXeD/CaSe"},
        {"/../../..", "/"},
        {"/", "/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8(FS::CanonicalizePath(Utf16(c.path))), c.canonical) << c.path;
    }
    // The current folder belongs to the whole process. It is saved here and put back before the
    // result is checked, so that a failed comparison cannot leave later tests in a folder that is
    // about to be deleted.
    const std::string cwd = std::filesystem::current_path().string();
    ASSERT_EQ(::chdir((d + "/real").c_str()), 0);
    const CUnicodeString relative = FS::CanonicalizePath(u"Sub/../Sub/new");
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
    EXPECT_EQ(Utf8(relative), d + "/real/Sub/new");
    // An empty path is a caller's mistake; it does not stand for the current folder.
    EXPECT_THROW(FS::CanonicalizePath(u""), Vtrl::CInternalError);
}

TEST(FileSystemPaths, ValidNameSymbols)
{
    // Covers the zero character as well, which the string below could not hold: a view made from a
    // literal ends at the first zero.
    for (char16_t c = 0; c < 0x20; ++c) {
        EXPECT_FALSE(FS::IsValidNameSymbol(c)) << int(c);
    }
    for (char16_t c : std::u16string_view(u"/\\:*?\"<>|\x7F")) {
        EXPECT_FALSE(FS::IsValidNameSymbol(c)) << int(c);
    }
    // Characters beyond ASCII are accepted, even the replacement character U+FFFD.
    for (char16_t c : std::u16string_view(u" azAZ09.-_{}()[]~'!@#$%^&+=,;\u00E4\u0434\uFFFD")) {
        EXPECT_TRUE(FS::IsValidNameSymbol(c)) << int(c);
    }
}

// The pattern has to cover the whole name, and letter case is ignored beyond ASCII too. '?' takes
// exactly one character and '*' may take none. "*.*" also matches a name without a dot, although
// "*.aux" insists on its dot.
TEST(FileSystemPatterns, Table)
{
    struct Case {
        std::u16string name, pattern;
        // The long row of a's guards the running time as well as the result: a matcher that
        // retried all splits between its many stars would need an enormous number of steps before
        // it could answer false.
        bool matches;
    };
    const Case cases[] = {
        {u"a.aux", u"*.aux", true},
        {u"A.AUX", u"*.aux", true},
        {u"a.aux.bak", u"*.aux", false},
        {u"aux", u"*.aux", false},
        {u"noext", u"*.*", true},
        {u".hidden", u"*.*", true},
        {u"x", u"*", true},
        {u"", u"*", true},
        {u"abc", u"a?c", true},
        {u"ac", u"a?c", false},
        {u"abbbc", u"a*c", true},
        {u"abbbd", u"a*c", false},
        {u"bwPage.qvdat", u"BWPAGE.QVDAT", true},
        {u"\u00E4.txt", u"\u00C4.TXT", true},
        {u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", u"*a*a*a*a*a*a*a*a*a*a*c", false},
        {u"mississippi", u"m*iss*pi", true},
        {u"abc", u"abc*", true},
        {u"abc", u"abcd", false},
        {u"a.b.c", u"*.c", true},
        {u"a", u"a**", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FS::MatchesPattern(c.name, c.pattern), c.matches) << Utf8(c.name) << " ~ " << Utf8(c.pattern);
    }
}

TEST(FileSystemFolders, AccessMakeRemoveCopy)
{
    VtrlTest::CScratchDir dir;
    const std::string d = dir.Path();
    WriteBytes(d + "/file", "content");
    std::filesystem::create_symlink(d + "/file", d + "/filelink");
    EXPECT_TRUE(FS::AccessFile(Utf16(d + "/file"), 0xFF00FF00));
    // A link to a file counts as a file, so the link is followed.
    EXPECT_TRUE(FS::AccessFile(Utf16(d + "/filelink")));
    EXPECT_FALSE(FS::AccessFile(Utf16(d)));
    EXPECT_FALSE(FS::AccessFile(Utf16(d + "/none")));
    EXPECT_FALSE(FS::AccessFile(u""));
    EXPECT_TRUE(FS::AccessDir(Utf16(d)));
    EXPECT_FALSE(FS::AccessDir(Utf16(d + "/file")));

    // With false a missing parent is an error; with true the missing folders are made on the way.
    EXPECT_EQ(FileErrorOf([&] { FS::MakeDir(Utf16(d + "/x/y/z"), false); }), ENOENT);
    // The slash at the end must not produce an extra, empty component.
    FS::MakeDir(Utf16(d + "/x/y/z/"), true);
    EXPECT_TRUE(FS::AccessDir(Utf16(d + "/x/y/z")));
    FS::MakeDir(Utf16(d + "/x/y/z"), false); // existing: fine
    FS::MakeDir(Utf16(d + "/x/y"), true);
    // An existing folder is accepted, but an existing file under that name is not. When the file
    // stands in the place of a parent, as in the next line, the error is ENOTDIR instead.
    EXPECT_EQ(FileErrorOf([&] { FS::MakeDir(Utf16(d + "/file"), true); }), EEXIST);
    EXPECT_EQ(FileErrorOf([&] { FS::MakeDir(Utf16(d + "/file/sub"), true); }), ENOTDIR);

    // Longer than the source on purpose: if the target were not cut, the end of the old text would
    // remain after "content".
    WriteBytes(d + "/target", "a much longer old content");
    ::chmod((d + "/file").c_str(), 0640);
    FS::Copy(Utf16(d + "/file"), Utf16(d + "/target"));
    EXPECT_EQ(ReadBytes(d + "/target"), "content");
    FS::Copy(Utf16(d + "/file"), Utf16(d + "/new"));
    EXPECT_EQ(ReadBytes(d + "/new"), "content");
    // The mask can be read just by setting it, so it is set to 0 and restored at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // A new copy takes the mode of its source less the bits of the mask: 0640 stays 0640 under 022
    // and becomes 0600 under 077.
    EXPECT_EQ(ModeOf(d + "/new"), 0640u & ~mask);
    // The target is a link to the source itself. Emptying it before copying would destroy the
    // content, so the copy is refused, and the next line checks that the file is still whole.
    EXPECT_EQ(FileErrorOf([&] { FS::Copy(Utf16(d + "/file"), Utf16(d + "/filelink")); }), EINVAL);
    EXPECT_EQ(ReadBytes(d + "/file"), "content");
    EXPECT_EQ(FileErrorOf([&] { FS::Copy(Utf16(d + "/none"), Utf16(d + "/t2")); }), ENOENT);

    FS::Remove(Utf16(d + "/new"));
    EXPECT_FALSE(std::filesystem::exists(d + "/new"));
    EXPECT_EQ(FileErrorOf([&] { FS::Remove(Utf16(d + "/new")); }), ENOENT);

    // Read-only takes the write bit from owner, group and others alike.
    FS::SetAttributes(Utf16(d + "/target"), Vtrl::FileSystem::FA_ReadOnly);
    EXPECT_EQ(ModeOf(d + "/target") & 0222, 0u);
    // This value gives the owner write access back, so a read-only mark can be undone.
    FS::SetAttributes(Utf16(d + "/target"), 160);
    EXPECT_NE(ModeOf(d + "/target") & S_IWUSR, 0u);
}

TEST(FileSystemFolders, ListingByPatternAndFlags)
{
    VtrlTest::CScratchDir dir;
    const std::string d = dir.Path();
    for (const char* name : {"b.aux", "A.AUX", "c.qvdat", ".hid.aux"}) {
        WriteBytes(d + "/" + name, "x");
    }
    // The folder and the dangling link both match "*.aux", so their appearance in a row depends on
    // the flags and not on the pattern.
    std::filesystem::create_directory(d + "/sub.aux");
    std::filesystem::create_symlink(d + "/missing", d + "/dangling.aux");
    struct Case {
        std::u16string pattern;
        // The rows show what the bits select: 4 lists files, 2 adds names that begin with a dot,
        // and 1 lists folders. With 5 and "?.*" the folder is allowed by the flags, but "sub.aux"
        // has more than one character before its dot.
        uint32_t flags;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {u"*.aux", 4, {"A.AUX", "b.aux", "dangling.aux"}},
        {u"*.*", 4, {"A.AUX", "b.aux", "c.qvdat", "dangling.aux"}},
        {u"*.*", 6, {".hid.aux", "A.AUX", "b.aux", "c.qvdat", "dangling.aux"}},
        {u"*.aux", 1, {"sub.aux"}},
        {u"?.*", 5, {"A.AUX", "b.aux", "c.qvdat"}},
        {u"none", 7, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.pattern) + " flags " + std::to_string(c.flags));
        const auto entries = FS::ListFiles(Utf16(d), c.pattern, c.flags);
        std::vector<std::string> names;
        for (const auto& entry : entries) {
            names.push_back(Utf8(entry.Name));
            EXPECT_EQ(Utf8(entry.Path), d + "/" + Utf8(entry.Name));
            // The dangling link is reported as an entry that is no folder, as there is no target
            // to ask.
            EXPECT_EQ(entry.IsDirectory, Utf8(entry.Name) == "sub.aux");
        }
        // The order counts too. Names come sorted by character value, so '.' stands before 'A' and
        // capitals before small letters, whatever order the disk returns.
        EXPECT_EQ(names, c.names);
    }
    // A missing folder is an error, unlike a pattern without matches, which gives an empty list.
    EXPECT_EQ(FileErrorOf([&] { FS::ListFiles(Utf16(d + "/none"), u"*.*", 4); }), ENOENT);
}

TEST(FileSystemFolders, DelTreeNeverFollowsLinksOutOfTheTree)
{
    VtrlTest::CScratchDir dir;
    const std::string d = dir.Path();
    // This folder lies beside the tree and is reached from it through links. Its two files must
    // survive both deletions below.
    std::filesystem::create_directories(d + "/outside/inner");
    WriteBytes(d + "/outside/keep", "keep");
    WriteBytes(d + "/outside/inner/keep", "keep");
    std::filesystem::create_directories(d + "/tree/a/b/c");
    WriteBytes(d + "/tree/a/b/c/file", "x");
    WriteBytes(d + "/tree/top", "x");
    // If the deletion went through this link, it would empty the outside folder, including the
    // level below it.
    std::filesystem::create_directory_symlink(d + "/outside", d + "/tree/a/dirlink");
    std::filesystem::create_symlink(d + "/outside/keep", d + "/tree/a/b/filelink");
    std::filesystem::create_symlink(d + "/nowhere", d + "/tree/dangling");
    std::filesystem::create_directory_symlink(d + "/outside", d + "/rootlink");

    FS::DelTree(Utf16(d + "/tree"));
    // Asked with symlink_status because a plain exists follows links and would report a dangling
    // link that was left behind as missing.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(d + "/tree")));
    EXPECT_EQ(ReadBytes(d + "/outside/keep"), "keep");
    EXPECT_EQ(ReadBytes(d + "/outside/inner/keep"), "keep");

    // A link given as the tree is removed alone.
    FS::DelTree(Utf16(d + "/rootlink"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(d + "/rootlink")));
    EXPECT_EQ(ReadBytes(d + "/outside/inner/keep"), "keep");
    // The tree is gone already, and deleting a missing tree is an error, not a silent success.
    EXPECT_EQ(FileErrorOf([&] { FS::DelTree(Utf16(d + "/tree")); }), ENOENT);
}

TEST(FileSystemVirtualRoot, PrivateFolderAndMembership)
{
    const CUnicodeString root = FS::GetVirtualRootDir();
    const std::string path = Utf8(root);
    ASSERT_FALSE(path.empty());
    EXPECT_NE(path.back(), '/');
    // The root must already be in canonical form, so that canonical paths can be compared with it
    // directly.
    EXPECT_EQ(FS::CanonicalizePath(root), root);
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    // A root given by the environment may have a wider mode, such as 0755, so the exact mode is
    // checked just for a root the framework chose itself.
    if (std::getenv("VENTREL_VIRTUAL_ROOT") == nullptr) {
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
    EXPECT_EQ(FS::GetVirtualRootDir(), root);

    EXPECT_TRUE(FS::IsVirtualObject(root));
    EXPECT_TRUE(FS::IsVirtualObject(root + u"/"));
    EXPECT_TRUE(FS::IsVirtualObject(root + u"/doc.tmp/bwPage.qvdat"));
    // Begins with the root as text but leaves it through "..".
    EXPECT_FALSE(FS::IsVirtualObject(root + u"/../x"));
    // A neighbour whose name merely continues that of the root. Comparing the beginning of the
    // text is not enough; a '/' has to follow the root.
    EXPECT_FALSE(FS::IsVirtualObject(root + u"x"));
    EXPECT_FALSE(FS::IsVirtualObject(FS::GetDrivePath(root)));
    EXPECT_FALSE(FS::IsVirtualObject(u"/"));
    // Gives false, where CanonicalizePath would raise on an empty path.
    EXPECT_FALSE(FS::IsVirtualObject(u""));
}

TEST(FileSystemVirtualRoot, ForkedChildLeavesTheRootInPlace)
{
    // Asked for before the fork, so that the child inherits a process in which the root has
    // already been made.
    const std::string root = Utf8(FS::GetVirtualRootDir());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::exit(0); // runs the static destructors of the child
    }
    int status = 0;
    // Waiting makes sure that the child's destructors have run before the folder is looked for.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(std::filesystem::is_directory(root));
}

// --- Root selection in a child process --------------------------------------
//
// The root is made once per process, so its choice is checked in children: the
// test program started again with a prepared environment reports its root in a
// file and exits, and the parent looks at what was left behind.

std::string ChildReport()
{
    const char* report = std::getenv("VTRL_TEST_ROOT_REPORT");
    return report != nullptr ? report : "";
}

// Runs while static objects are set up, before main and so before the tests. In a normal run the
// report variable is missing and this just gives false. In a child it writes the report and ends
// the process there, with code 0 for a root and 2 for a refusal. Leaving through std::exit runs
// the static destructors, which the parent's checks for a removed root rely on.
[[maybe_unused]] const bool childMode = [] {
    const std::string report = ChildReport();
    if (report.empty()) {
        return false;
    }
    try {
        const std::string root = Utf8(FS::GetVirtualRootDir());
        struct stat st {};
        ::lstat(root.c_str(), &st);
        // The mode is written as a decimal number (0700 as 448), and RunChild reads it back the
        // same way. The path is read up to the first white space, so it must not contain any.
        std::ofstream(report) << root << "\n" << (st.st_mode & 07777) << "\n";
        std::exit(0);
    } catch (const std::exception& error) {
        // Takes the same file as a normal report. RunChild then finds "error" where the root would
        // be, so callers look at the exit code first or read the text themselves.
        std::ofstream(report) << "error\n" << error.what() << "\n";
        std::exit(2);
    }
}();

struct CChildResult {
    // Stays -1 when the child could not be started, and is also -1 when a signal ended it.
    int exitCode = -1;
    std::string root;
    unsigned mode = 0;
};

// Starts this program again with a prepared environment, waits for its end and reads its report.
// Each call needs a report path of its own, so that an older report is not taken for the new one.
CChildResult RunChild(const std::vector<std::string>& settings, const std::string& reportPath)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // These variables steer the choice of the root. They are dropped, so that the surroundings
        // of the test run cannot decide it; the settings of the caller are added afterwards.
        if (!entry.starts_with("VENTREL_VIRTUAL_ROOT=") && !entry.starts_with("XDG_RUNTIME_DIR=") &&
            !entry.starts_with("TMPDIR=")) {
            env.push_back(entry);
        }
    }
    for (const std::string& s : settings) {
        env.push_back(s);
    }
    env.push_back("VTRL_TEST_ROOT_REPORT=" + reportPath);
    // Holds pointers into the strings of env, so it is filled after the last of them was added.
    // Growing env later could move the strings and leave the pointers dangling.
    std::vector<char*> envp;
    for (std::string& s : env) {
        envp.push_back(s.data());
    }
    // The list handed to the new process has to end with a null pointer.
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    pid_t pid = 0;
    CChildResult result;
    // Returns the error number directly and does not use -1, so anything but 0 is a failure.
    if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) {
        ADD_FAILURE() << "spawn failed";
        return result;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(reportPath);
    in >> result.root >> result.mode;
    return result;
}

// A pid that belonged to a process that is gone now.
pid_t DeadPid()
{
    // The child ends at once without running destructors, and waiting for it below removes its
    // entry from the process table. Until then the pid would still exist as a zombie.
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST(FileSystemVirtualRoot, ChoiceOfFolderAndRemovalAtExit)
{
    VtrlTest::CScratchDir dir;
    const std::string d = dir.Path();
    std::filesystem::create_directory(d + "/runtime");
    ::chmod((d + "/runtime").c_str(), 0700);
    // Leftovers: one of a dead process, one of a dead pid whose folder is still
    // locked (a process in another pid namespace), and one that only looks similar.
    const std::string dead = d + "/runtime/ventrel-" + std::to_string(DeadPid()) + "-0123456789abcdef";
    const std::string locked = d + "/runtime/ventrel-" + std::to_string(DeadPid()) + "-fedcba9876543210";
    // The middle part is no number, so this folder cannot be assigned to a process and has to
    // stay.
    const std::string similar = d + "/runtime/ventrel-notapid-0123456789abcdef";
    for (const std::string& folder : {dead, locked, similar}) {
        std::filesystem::create_directories(folder + "/doc.tmp");
        WriteBytes(folder + "/doc.tmp/page", "x");
    }
    // The lock belongs to this open descriptor and lasts until it is closed, so it is held for the
    // whole life of the child started below.
    const int lockFd = ::open(locked.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(lockFd, 0);
    ASSERT_EQ(::flock(lockFd, LOCK_EX), 0);

    const CChildResult runtime = RunChild({"XDG_RUNTIME_DIR=" + d + "/runtime"}, d + "/report1");
    EXPECT_EQ(runtime.exitCode, 0);
    // Searching backwards from position 0 can match at the start alone, so this tests the
    // beginning of the path.
    EXPECT_EQ(runtime.root.rfind(d + "/runtime/ventrel-", 0), 0u) << runtime.root;
    EXPECT_EQ(runtime.mode, 0700u);
    // The child made this folder itself and removed it on its way out, before RunChild returned.
    EXPECT_FALSE(std::filesystem::exists(runtime.root));
    EXPECT_FALSE(std::filesystem::exists(dead));
    EXPECT_TRUE(std::filesystem::exists(locked + "/doc.tmp/page"));
    EXPECT_TRUE(std::filesystem::exists(similar + "/doc.tmp/page"));
    ::close(lockFd);

    // A TMPDIR that does not exist cannot hold the per-user folder.
    const CChildResult missing = RunChild({"TMPDIR=" + d + "/tmp"}, d + "/report2");
    EXPECT_EQ(missing.exitCode, 2);
    std::filesystem::create_directory(d + "/tmp");
    const CChildResult tmp2 = RunChild({"TMPDIR=" + d + "/tmp"}, d + "/report3");
    EXPECT_EQ(tmp2.exitCode, 0);
    // Without a runtime folder the root lies one level deeper, in a folder named after the user.
    // That one is private as well and stays after the child has gone, while the root inside it is
    // removed.
    const std::string perUser = d + "/tmp/ventrel-" + std::to_string(::geteuid());
    EXPECT_EQ(tmp2.root.rfind(perUser + "/ventrel-", 0), 0u) << tmp2.root;
    EXPECT_EQ(tmp2.mode, 0700u);
    EXPECT_EQ(ModeOf(perUser), 0700u);
    EXPECT_FALSE(std::filesystem::exists(tmp2.root));

    // A per-user folder that is a link is refused.
    std::filesystem::create_directory(d + "/tmp3");
    std::filesystem::create_directory(d + "/elsewhere");
    std::filesystem::create_directory_symlink(d + "/elsewhere", d + "/tmp3/ventrel-" + std::to_string(::geteuid()));
    const CChildResult linked = RunChild({"TMPDIR=" + d + "/tmp3"}, d + "/report4");
    EXPECT_EQ(linked.exitCode, 2);
    // The refusal has to come before anything is created, or a folder would turn up behind the
    // link.
    EXPECT_TRUE(std::filesystem::is_empty(d + "/elsewhere"));

    // The given folder does not exist yet. The child creates it under exactly this name, without a
    // pid, and therefore removes it again at exit.
    const CChildResult given = RunChild({"VENTREL_VIRTUAL_ROOT=" + d + "/given"}, d + "/report5");
    EXPECT_EQ(given.exitCode, 0);
    EXPECT_EQ(given.root, d + "/given");
    EXPECT_EQ(given.mode, 0700u);
    EXPECT_FALSE(std::filesystem::exists(d + "/given"));
}

// Regression: a $VENTREL_VIRTUAL_ROOT that existed with mode 0777 was used as it was,
// although the root is private.
TEST(FileSystemVirtualRoot, GivenRootOthersMayWriteToOrOwnIsRefused)
{
    VtrlTest::CScratchDir dir;
    const std::string d = dir.Path();
    struct CRow {
        const char* name;
        mode_t mode;
        bool refused;
    };
    // The write bits of group and others decide. 0703 is refused because its last digit contains
    // the write bit 2, while 0755 gives others just reading and searching. The sticky bit does not
    // make 01777 acceptable.
    const CRow rows[] = {{"open", 0777, true},    {"group", 0770, true},     {"others", 0703, true},
                         {"sticky", 01777, true}, {"readable", 0755, false}, {"private", 0700, false}};
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string root = d + "/" + row.name;
        ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
        // The mode given to mkdir is reduced by the umask, so the exact mode is set in a second
        // step.
        ASSERT_EQ(::chmod(root.c_str(), row.mode), 0);
        const std::string report = d + "/report-" + row.name;
        const CChildResult child = RunChild({"VENTREL_VIRTUAL_ROOT=" + root}, report);
        if (row.refused) {
            EXPECT_EQ(child.exitCode, 2);
            const std::string text = ReadBytes(report);
            // The report is read as text here, since the message has spaces and would not survive
            // the word by word reading in RunChild.
            EXPECT_NE(text.find("others may write to it) " + root), std::string::npos) << text;
        } else {
            EXPECT_EQ(child.exitCode, 0);
            EXPECT_EQ(child.root, root);
        }
        // A folder the process did not create is left where it was.
        EXPECT_TRUE(std::filesystem::is_directory(root));
    }

    // Giving a folder to another user needs root rights, so this part is left out for ordinary
    // users. The mode 0700 would be fine, which leaves the owner as the reason for the refusal.
    if (::geteuid() == 0) {
        const std::string foreign = d + "/foreign";
        ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        const CChildResult child = RunChild({"VENTREL_VIRTUAL_ROOT=" + foreign}, d + "/report-foreign");
        EXPECT_EQ(child.exitCode, 2);
        const std::string text = ReadBytes(d + "/report-foreign");
        EXPECT_NE(text.find("owned by another user) " + foreign), std::string::npos) << text;
    }
}

TEST(FileSystemTemporary, TemporaryDirIsPrivate)
{
    const std::string folder = Utf8(Vtrl::TempFile::GetTemporaryDir());
    // The same name as the per-user folder in the test of the root's choice: the effective user id
    // follows the prefix.
    EXPECT_EQ(Utf8(FS::GetNameExt(Utf16(folder))), "ventrel-" + std::to_string(::geteuid()));
    EXPECT_EQ(ModeOf(folder), 0700u);
}

TEST(FileSystemTemporary, FileNameCreatesAPrivateFileAndRemovesIt)
{
    VtrlTest::CScratchDir dir;
    std::string first;
    {
        // One extension is given without a dot and the other with it; both names have to end in
        // ".tmp" with a single dot. Both objects live at the same time, so their names must
        // differ.
        Vtrl::CTemporaryFileName name(Utf16(dir.Path()), u"tmp", u"tmp");
        Vtrl::CTemporaryFileName other(Utf16(dir.Path()), u"tmp", u".tmp");
        // Copied out, because the path is needed after the object has gone, to see that the file
        // was removed with it.
        first = Utf8(name.Name());
        EXPECT_EQ(Utf8(FS::GetDrivePath(name.Name())), dir.Path() + "/");
        EXPECT_TRUE(Utf8(FS::GetNameExt(name.Name())).starts_with("tmp"));
        EXPECT_EQ(FS::GetExt(name.Name()), CUnicodeString(u".tmp"));
        EXPECT_EQ(FS::GetExt(other.Name()), CUnicodeString(u".tmp"));
        EXPECT_NE(name.Name(), other.Name());
        EXPECT_TRUE(std::filesystem::is_regular_file(first));
        EXPECT_EQ(std::filesystem::file_size(first), 0u);
        EXPECT_EQ(ModeOf(first), 0600u);
    }
    EXPECT_FALSE(std::filesystem::exists(first));
    {
        // An empty folder stands for the virtual root, and an empty extension leaves the name
        // without a dot.
        Vtrl::CTemporaryFileName inRoot(u"", u"x", u"");
        EXPECT_TRUE(FS::IsVirtualObject(inRoot.Name()));
        EXPECT_EQ(FS::GetExt(inRoot.Name()), CUnicodeString());
    }
    // The folder is not created on demand; a missing one is an error.
    EXPECT_EQ(FileErrorOf([&] { Vtrl::CTemporaryFileName bad(Utf16(dir / "missing"), u"t", u"t"); }), ENOENT);
}

TEST(FileSystemShared, SharedFilesFolder)
{
    const char* saved = std::getenv("VENTREL_SHARED_FILES");
    // The value is copied because the changes below may invalidate the pointer that getenv
    // returned.
    const std::string savedValue = saved != nullptr ? saved : "";
    ::unsetenv("VENTREL_SHARED_FILES");
    EXPECT_EQ(Vtrl::GetSharedFilesFolder(u"/opt/lib/", u"Image.Patterns", u""),
              CUnicodeString(u"/opt/lib/Image.Patterns"));
    EXPECT_EQ(Vtrl::GetSharedFilesFolder(u"/opt/lib", u"Image.Patterns", u"Crop"),
              CUnicodeString(u"/opt/lib/Image.Patterns/Crop"));
    ::setenv("VENTREL_SHARED_FILES", "", 1);
    // A variable that is set but empty counts as not set.
    EXPECT_EQ(Vtrl::GetSharedFilesFolder(u"/opt/lib", u"P", u""), CUnicodeString(u"/opt/lib/P"));
    ::setenv("VENTREL_SHARED_FILES", "/srv/shared/", 1);
    // A set variable replaces the library folder altogether, and the slash at its end is not
    // doubled.
    EXPECT_EQ(Vtrl::GetSharedFilesFolder(u"/opt/lib", u"Image.Patterns", u""),
              CUnicodeString(u"/srv/shared/Image.Patterns"));
    EXPECT_EQ(Vtrl::GetSharedFilesFolder(u"/opt/lib", u"A", u"B"), CUnicodeString(u"/srv/shared/A/B"));
    // Restores the state for later tests, telling a variable that was missing from one that was
    // empty. The checks above are EXPECTs, which go on after a failure, so this part is still
    // reached.
    if (saved != nullptr) {
        ::setenv("VENTREL_SHARED_FILES", savedValue.c_str(), 1);
    } else {
        ::unsetenv("VENTREL_SHARED_FILES");
    }
}

TEST(FileSystemModules, MainProgramFileName)
{
    // A null module stands for the main program, whose path the system offers as the target of
    // this link.
    EXPECT_EQ(Utf8(FS::GetModuleFileNameW(nullptr)), std::filesystem::read_symlink("/proc/self/exe").string());
}

} // namespace
