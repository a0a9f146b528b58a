// The document folder: lock names, temporary folders, folder identity, the folder owner, and the
// named lock between two processes (a helper process of this test program).
#include "document/folder/documentfolder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Vtrl/errors.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/guid.h"
#include "Vtrl/module.h"
#include "Vtrl/trace.h"
#include "internalerror.h"
#include "programmodes.h"

// Exercises the document folder functions against real directories, symbolic links and processes.
// Each test works below its own root folder, which the fixture makes before the test and deletes
// after it. The path tests compare spellings of one folder, and the owner tests let an owner go
// out of scope and then look at what is left on disk. The lock test runs this same executable
// again in a helper mode: the helper takes the lock and reports through a pipe, and the test then
// kills it and takes the lock over.
extern char** environ;

namespace {

using TestSupport::RaisesInternalError;
using Vtrl::CUnicodeString;
namespace FS = Vtrl::FileSystem;

class DocumentFolder : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Vtrl::InitializeModules(); }
    void SetUp() override
    {
        // The GUID gives each test a root of its own, so leftovers or a parallel run cannot
        // disturb it.
        CUnicodeString name(u"folders-");
        name += Vtrl::CreateGuidText();
        m_root = FS::Merge(FS::GetVirtualRootDir(), name);
        FS::MakeDir(m_root, true);
    }
    void TearDown() override { FS::DelTree(m_root); }
    CUnicodeString Path(const char16_t* name) const { return FS::Merge(m_root, name); }
    // The temporary stream closes at the end of the statement, so the file is on disk when this
    // returns. A failed open goes unreported.
    static void Touch(const CUnicodeString& path) { std::ofstream(path.ToUtf8()) << "x"; }

    CUnicodeString m_root;
};

TEST_F(DocumentFolder, MutexNamesAreTheDigestOfTheCanonicalPath)
{
    // SHA-1 of the UTF-16LE text "/tmp/lumivex-doc-a", computed outside this library.
    EXPECT_EQ(Image::MakeDocumentMutexName(u"/tmp/lumivex-doc-a").ToUtf8(), "64D2E443ED913D6C93B33FA5EEF5F95A16DB191C");
    // This name is taken before the folder exists. The comparisons below therefore also require
    // that creating the folder leaves its digest unchanged.
    const std::string name = Image::MakeDocumentMutexName(Path(u"doc")).ToUtf8();
    // A SHA-1 digest has 20 bytes, and two hex digits for each make 40 characters.
    ASSERT_EQ(name.size(), 40u);
    EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    FS::MakeDir(Path(u"doc"), false);
    FS::MakeDir(Path(u"other"), false);
    const CUnicodeString alike[] = {Path(u"doc/"), Path(u"other/../doc"), Path(u"./doc"), Path(u"doc//")};
    for (const CUnicodeString& spelling : alike) {
        EXPECT_EQ(Image::MakeDocumentMutexName(spelling).ToUtf8(), name) << spelling.ToUtf8();
    }
    // The link must lead to the name of its target, or two processes could lock one folder under
    // two names.
    ASSERT_EQ(::symlink(Path(u"doc").ToUtf8().c_str(), Path(u"link").ToUtf8().c_str()), 0);
    EXPECT_EQ(Image::MakeDocumentMutexName(Path(u"link")).ToUtf8(), name);
    // Letter case counts, and a subfolder has a lock name of its own even while it does not exist.
    for (const CUnicodeString& other : {Path(u"Doc"), Path(u"other"), Path(u"doc/sub")}) {
        EXPECT_NE(Image::MakeDocumentMutexName(other).ToUtf8(), name) << other.ToUtf8();
    }
    EXPECT_TRUE(RaisesInternalError([] { Image::MakeDocumentMutexName(u""); }));
}

TEST_F(DocumentFolder, AnEmptyFolderGivesANewTemporaryOne)
{
    const Image::CResolvedDocumentFolder given = Image::ResolveDocumentFolder(Path(u"given"));
    EXPECT_EQ(given.Path, Path(u"given"));
    EXPECT_FALSE(given.Temporary);
    // A given path comes back as it is, and the folder is not created; only the temporary ones
    // below exist on return.
    EXPECT_FALSE(FS::AccessDir(given.Path));
    const Image::CResolvedDocumentFolder first = Image::ResolveDocumentFolder(u"");
    const Image::CResolvedDocumentFolder second = Image::ResolveDocumentFolder(u"");
    EXPECT_TRUE(first.Temporary);
    EXPECT_NE(first.Path, second.Path);
    for (const auto& folder : {first, second}) {
        EXPECT_TRUE(FS::AccessDir(folder.Path));
        EXPECT_TRUE(FS::IsVirtualObject(folder.Path));
        EXPECT_EQ(FS::GetExt(folder.Path).ToUtf8(), ".tmp");
        // The function is not told of the test's root, so TearDown would not remove these folders.
        FS::DelTree(folder.Path);
    }
}

TEST_F(DocumentFolder, OneFolderUnderAnotherSpellingIsTheSameFolder)
{
    FS::MakeDir(Path(u"doc"), false);
    FS::MakeDir(Path(u"other"), false);
    ASSERT_EQ(::symlink(Path(u"doc").ToUtf8().c_str(), Path(u"link").ToUtf8().c_str()), 0);
    const CUnicodeString same[] = {Path(u"doc"), Path(u"doc/"), Path(u"other/../doc"), Path(u"link"), Path(u"./doc")};
    for (const CUnicodeString& spelling : same) {
        EXPECT_TRUE(Image::IsSameDocumentFolder(Path(u"doc"), spelling)) << spelling.ToUtf8();
    }
    // A missing folder and an empty path simply compare as different; the empty path is no error
    // here, unlike in MakeDocumentMutexName.
    const CUnicodeString different[] = {Path(u"Doc"), Path(u"other"), Path(u"missing"), u""};
    for (const CUnicodeString& spelling : different) {
        EXPECT_FALSE(Image::IsSameDocumentFolder(Path(u"doc"), spelling)) << spelling.ToUtf8();
    }
}

TEST_F(DocumentFolder, TheOwnerDeletesOnlyWhatTheDocumentMade)
{
    // Gives both owner modes the same start: every component file, one auxiliary file and a
    // subfolder with a file in it.
    const auto fill = [&](const CUnicodeString& folder) {
        FS::MakeDir(folder, true);
        for (const char16_t* name : Image::DocumentComponentFileNames) {
            Touch(FS::Merge(folder, name));
        }
        Touch(FS::Merge(folder, u"note.aux"));
        FS::MakeDir(FS::Merge(folder, u"sub"), false);
        Touch(FS::Merge(folder, u"sub/deep.txt"));
    };
    // A folder the library made goes with its whole tree.
    fill(Path(u"made"));
    {
        // The closing brace drops the only reference, and the deletion happens there.
        const Vtrl::CPtr<Image::CImageDocumentFolder> owner(new Image::CImageDocumentFolder(Path(u"made"), true));
    }
    EXPECT_FALSE(FS::AccessDir(Path(u"made")));

    // A caller's folder keeps the caller's files.
    fill(Path(u"callers"));
    Touch(Path(u"callers/letter.txt"));
    {
        const Vtrl::CPtr<Image::CImageDocumentFolder> owner(new Image::CImageDocumentFolder(Path(u"callers"), false));
        // The second name leads out of the folder. As callers/letter.txt must survive, the name
        // may not be cut down to its last part and applied inside the folder either.
        owner->SetAuxiliaryFiles({u"note.aux", u"../letter.txt"});
    }
    ASSERT_TRUE(FS::AccessDir(Path(u"callers")));
    EXPECT_TRUE(FS::AccessFile(Path(u"callers/letter.txt")));
    EXPECT_TRUE(FS::AccessFile(Path(u"callers/sub/deep.txt")));
    EXPECT_FALSE(FS::AccessFile(Path(u"callers/note.aux")));
    for (const char16_t* name : Image::DocumentComponentFileNames) {
        EXPECT_FALSE(FS::AccessFile(FS::Merge(Path(u"callers"), name)));
    }
    // ... and the folder goes when nothing else was in it.
    FS::MakeDir(Path(u"plain"), false);
    // One component file is enough: once it is deleted the folder is empty and must go too.
    Touch(Path(u"plain/parameters.qvdat"));
    {
        const Vtrl::CPtr<Image::CImageDocumentFolder> owner(new Image::CImageDocumentFolder(Path(u"plain"), false));
    }
    EXPECT_FALSE(FS::AccessDir(Path(u"plain")));
    // A folder that is gone already is no error.
    {
        const Vtrl::CPtr<Image::CImageDocumentFolder> owner(new Image::CImageDocumentFolder(Path(u"gone"), true));
    }
    EXPECT_TRUE(RaisesInternalError([] { Image::CImageDocumentFolder(u"", true); }));
}

TEST_F(DocumentFolder, PlainFileNames)
{
    for (const char16_t* good : {u"a.aux", u"{1234}.aux", u".hidden"}) {
        EXPECT_TRUE(Image::IsPlainFileName(good)) << CUnicodeString(good).ToUtf8();
    }
    for (const char16_t* bad : {u"", u".", u"..", u"a/b", u"a\\b", u"/etc/passwd", u"a:b"}) {
        EXPECT_FALSE(Image::IsPlainFileName(bad)) << CUnicodeString(bad).ToUtf8();
    }
}

// --- Two processes -------------------------------------------------------------------------------

// The child of the test below: locks the mutex named by its argument, reports on stdout, then waits
// to be killed.
const bool g_lockHolderMode = TestSupport::AddProgramMode("hold-document-lock", [](const std::string& name) -> int {
    Tolvar::CMutex mutex;
    mutex.Create(CUnicodeString::FromUtf8(name));
    mutex.Lock();
    std::printf("locked\n");
    // Standard output is a pipe here and so fully buffered; without the flush the parent would
    // wait for the line forever.
    std::fflush(stdout);
    // Returning would end the process in an orderly way; the test needs the owner to die while it
    // holds the mutex.
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
});

TEST_F(DocumentFolder, TheLockExcludesAnotherProcessAndSurvivesItsDeath)
{
    FS::MakeDir(Path(u"doc"), false);
    // The helper creates its mutex from this full text, prefix included, so both processes must
    // use the same string.
    CUnicodeString mutexName(Image::DocumentMutexPrefix);
    mutexName += Image::MakeDocumentMutexName(Path(u"doc"));

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The helper's standard output becomes the write end of the pipe.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    // The link is resolved in the spawned process, which still runs this program's image at that
    // point, so the helper is this same executable.
    std::string self = "/proc/self/exe";
    std::string mode = std::string(TestSupport::ProgramModeOption) + "hold-document-lock";
    std::string name = mutexName.ToUtf8();
    char* argv[] = {self.data(), mode.data(), name.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);

    // Wait for the helper's "locked" line.
    std::string output;
    char buffer[256];
    // A read may bring only part of the line, so the text is collected. If the helper dies early,
    // read returns 0, because the parent has closed its own write end, and the assertion ends the
    // wait.
    while (output.find("locked\n") == std::string::npos) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof(buffer));
        ASSERT_GT(n, 0) << output;
        output.append(buffer, static_cast<size_t>(n));
    }

    Tolvar::CMutex mutex;
    mutex.Create(mutexName);
    EXPECT_FALSE(mutex.TryLock(100)) << "the helper holds the lock";

    std::vector<std::string> traced;
    // The sink is set before the lock is taken over, to catch the warning. It refers to the local
    // vector, so the previous sink must be restored before the test ends.
    const Vtrl::TraceSink previous =
        Vtrl::SetTraceSink([&](const CUnicodeString& text) { traced.push_back(text.ToUtf8()); });
    ::kill(child, SIGKILL);
    // The kill only sends the signal; waiting for the child makes sure that its hold on the mutex
    // has ended before the lock is tried.
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipeFds[0]);
    {
        Image::CDocumentFolderLock lock(mutex, Path(u"doc"));
        EXPECT_TRUE(lock.WasAbandoned());
        // Recursive for this thread.
        Image::CDocumentFolderLock again(mutex, Path(u"doc"));
    }
    Vtrl::SetTraceSink(previous);
    // Two locks were taken but only one warning is expected: the nested one on the same thread
    // adds none.
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_NE(traced[0].find("WARNING"), std::string::npos);
    EXPECT_NE(traced[0].find(Path(u"doc").ToUtf8()), std::string::npos);
    // Taken normally from then on.
    {
        // The abandoned state is reported once; after the takeover and release, the next owner
        // sees an ordinary lock.
        Image::CDocumentFolderLock lock(mutex, Path(u"doc"));
        EXPECT_FALSE(lock.WasAbandoned());
    }
}

} // namespace
