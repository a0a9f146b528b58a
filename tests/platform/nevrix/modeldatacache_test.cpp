// The model-data cache and its locator: models written to a temporary folder and read back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "Nvrx/model.h"
#include "Nvrx/modeldatacache.h"
#include "Vtrl/archive.h"
#include "Vtrl/diskfile.h"
#include "Vtrl/filesystem.h"
#include "internalerror.h"
#include "nevrixtesting.h"

namespace {

using NevrixTesting::CheckErrorOf;

// An error of the test's own, so that a cache given it can be told from one using the default
// error.
inline constexpr Vtrl::CError ERR_TEST_MISSING{u"ERR_TEST_MISSING"};

// A fresh folder below the virtual root, removed with its content at the end of the test.
class CFolder {
public:
    explicit CFolder(const char16_t* name) : Path(Vtrl::FileSystem::Merge(Vtrl::FileSystem::GetVirtualRootDir(), name))
    {
        // A run that stopped before its destructors could leave the folder behind, and old models
        // in it would change what the tests find.
        if (Vtrl::FileSystem::AccessDir(Path)) {
            Vtrl::FileSystem::DelTree(Path);
        }
        Vtrl::FileSystem::MakeDir(Path, true);
    }
    // Also runs when an ASSERT leaves the test early. The tests declare the folder before the
    // cache, so the cache is destroyed first.
    ~CFolder() { Vtrl::FileSystem::DelTree(Path); }
    Vtrl::CUnicodeString Path;
};

// Also replaces an existing file, which the repair step in MissingAndDamagedFilesCacheNothing
// relies on, and accepts null, which yields a readable archive without an object.
void WriteModel(const Vtrl::CUnicodeString& path, const Vtrl::IObject* model)
{
    Vtrl::CFile file(path, 0x1043);
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    archive.WriteObject(model);
    // Closes the archive while the file beneath it is still open.
    archive.Close();
}

// Class 1 gets p, so ProbabilityOfOne tells which file a model came from. The tests give each file
// in a folder search its own p.
Vtrl::CPtr<Nvrx::CConstantModel> Constant(double p)
{
    Vtrl::CPtr<Nvrx::CConstantModel> model(new Nvrx::CConstantModel);
    model->SetProbabilities({1 - p, p});
    return model;
}

// A cache over the given folders.
class CFolderCache : public Nvrx::CModelDataCache {
public:
    explicit CFolderCache(std::vector<Vtrl::CUnicodeString> folders,
                          const Vtrl::CError& missing = Nvrx::ERR_NVRX_MODEL_FILE_NOT_FOUND)
        : CModelDataCache(missing), m_folders(std::move(folders))
    {
    }

private:
    // The order of the folders is the order of the search, so the first one holding the file wins.
    void AddPackages(Nvrx::CModelDataLocator& locator) const override
    {
        for (const Vtrl::CUnicodeString& folder : m_folders) {
            locator.AddPackage(folder);
        }
    }
    std::vector<Vtrl::CUnicodeString> m_folders;
};

// The loader of model files: one polymorphic model read through a 4096-byte buffer; counts calls.
struct CCountingLoader {
    std::atomic<int> calls{0};
    // The returned function keeps a pointer to this counter, so the counter must outlive its use.
    Nvrx::CModelDataCache::TLoader Get()
    {
        return [this](Vtrl::CBaseFile& file, Vtrl::CPtr<Vtrl::IObject>& object) {
            // Counted before reading, so failed loads are included in the totals the tests expect.
            ++calls;
            Vtrl::CArchive archive(file, Vtrl::CArchive::Load, 4096);
            Vtrl::CPtr<Nvrx::IModel> model;
            Vtrl::ReadObject(archive, model);
            // Assigned last: if reading throws, the caller's object is untouched. An archive
            // holding null gets here without an error and hands null to the cache.
            object = model.Get();
        };
    }
};

double ProbabilityOfOne(const Vtrl::CPtr<Vtrl::IObject>& object)
{
    Nvrx::CClassificationResult result;
    // The models here are constant, so an empty input is enough. at() below throws if the model
    // has fewer than two classes.
    Vtrl::CheckedCast<Nvrx::IModel>(object.Get())->Classify(Nvrx::CFloatVector(), result);
    return result.Probability.at(1);
}

TEST(ModelDataCache, ASecondRequestIsAnsweredFromMemory)
{
    CFolder folder(u"nevrix-cache-same");
    WriteModel(Vtrl::FileSystem::Merge(folder.Path, u"crop.model"), Constant(0.75).Get());
    CFolderCache cache({folder.Path});
    CCountingLoader loader;
    Vtrl::CPtr<Vtrl::IObject> first;
    Vtrl::CPtr<Vtrl::IObject> second;
    cache.getData(u"crop.model", 1, loader.Get(), first);
    // Flags 1 and 3 both have bit 0 set, so the second request finds the object the first one
    // kept, and the loader runs once.
    cache.getData(u"crop.model", 3, loader.Get(), second);
    ASSERT_TRUE(first);
    EXPECT_EQ(first.Get(), second.Get());
    EXPECT_EQ(loader.calls, 1);
    EXPECT_DOUBLE_EQ(ProbabilityOfOne(first), 0.75);
    EXPECT_TRUE(cache.IsCached(u"crop.model"));

    // Without bit 0 nothing is kept: each request loads.
    WriteModel(Vtrl::FileSystem::Merge(folder.Path, u"other.model"), Constant(0.5).Get());
    Vtrl::CPtr<Vtrl::IObject> loose;
    Vtrl::CPtr<Vtrl::IObject> again;
    cache.getData(u"other.model", 0, loader.Get(), loose);
    cache.getData(u"other.model", 2, loader.Get(), again);
    EXPECT_EQ(loader.calls, 3);
    // Both objects are still held, so different addresses prove two separate loads; a freed
    // object's address could have been reused.
    EXPECT_NE(loose.Get(), again.Get());
    EXPECT_FALSE(cache.IsCached(u"other.model"));

    // Clearing drops the cache's reference only. The object in first lives on, which makes the
    // address comparison at the end meaningful.
    cache.Clear();
    EXPECT_FALSE(cache.IsCached(u"crop.model"));
    cache.getData(u"crop.model", 1, loader.Get(), second);
    EXPECT_EQ(loader.calls, 4);
    EXPECT_NE(first.Get(), second.Get());
}

TEST(ModelDataCache, PackagesAreSearchedInOrder)
{
    CFolder a(u"nevrix-cache-a");
    CFolder b(u"nevrix-cache-b");
    WriteModel(Vtrl::FileSystem::Merge(b.Path, u"m.model"), Constant(0.25).Get());
    WriteModel(Vtrl::FileSystem::Merge(b.Path, u"n.model"), Constant(0.125).Get());
    WriteModel(Vtrl::FileSystem::Merge(a.Path, u"n.model"), Constant(0.5).Get());
    // A folder of the file's name does not count.
    Vtrl::FileSystem::MakeDir(Vtrl::FileSystem::Merge(a.Path, u"m.model"), false);
    CFolderCache cache({a.Path, b.Path});
    CCountingLoader loader;
    Vtrl::CPtr<Vtrl::IObject> object;
    // The first folder has only a directory called m.model, so the search must pass it by and take
    // 0.25 from the second.
    cache.getData(u"m.model", 1, loader.Get(), object);
    EXPECT_DOUBLE_EQ(ProbabilityOfOne(object), 0.25);
    // Both folders have n.model; 0.5 comes from the first, where the second would give 0.125.
    cache.getData(u"n.model", 1, loader.Get(), object);
    EXPECT_DOUBLE_EQ(ProbabilityOfOne(object), 0.5);
}

TEST(ModelDataCache, SharedFilesFolderFromTheEnvironment)
{
    CFolder shared(u"nevrix-cache-shared");
    Vtrl::FileSystem::MakeDir(Vtrl::FileSystem::Merge(shared.Path, u"Image.Patterns"), false);
    WriteModel(Vtrl::FileSystem::Merge(shared.Path, u"Image.Patterns/launch.model"), Constant(0.625).Get());
    const char* saved = std::getenv("VENTREL_SHARED_FILES");
    // The value is copied because setenv may invalidate the pointer that getenv returned. After
    // that the pointer serves only to tell an unset variable from an empty one.
    const std::string savedValue = saved != nullptr ? saved : "";
    ::setenv("VENTREL_SHARED_FILES", shared.Path.ToUtf8().c_str(), 1);
    // As the library's patterns manager does: one package, the module's shared "Image.Patterns".
    class CPatternsCache : public Nvrx::CModelDataCache {
        void AddPackages(Nvrx::CModelDataLocator& locator) const override
        {
            // The module path does not exist, so the model can be found only through the
            // environment variable.
            locator.AddPackage(Vtrl::GetSharedFilesFolder(u"/nonexistent/lib", u"Image.Patterns", u""));
        }
    } cache;
    CCountingLoader loader;
    Vtrl::CPtr<Vtrl::IObject> object;
    cache.getData(u"launch.model", 1, loader.Get(), object);
    // EXPECT rather than ASSERT: a mismatch must not leave the test before the variable is
    // restored, since later tests in the process would see it.
    EXPECT_DOUBLE_EQ(ProbabilityOfOne(object), 0.625);
    if (saved != nullptr) {
        ::setenv("VENTREL_SHARED_FILES", savedValue.c_str(), 1);
    } else {
        ::unsetenv("VENTREL_SHARED_FILES");
    }
}

TEST(ModelDataCache, MissingAndDamagedFilesCacheNothing)
{
    CFolder folder(u"nevrix-cache-errors");
    CFolderCache cache({folder.Path}, ERR_TEST_MISSING);
    CCountingLoader loader;
    Vtrl::CPtr<Vtrl::IObject> object;
    try {
        cache.getData(u"absent.model", 1, loader.Get(), object);
        // Reached only if no error was raised; FAIL also leaves the test.
        FAIL() << "no error";
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_TRUE(error.Is(ERR_TEST_MISSING));
        // The error carries the requested name, not a full path, as its first parameter.
        EXPECT_EQ(error.GetParam(0), Vtrl::CUnicodeString(u"absent.model"));
    }
    // The file is looked up before the loader is called, so a missing file costs no load.
    EXPECT_EQ(loader.calls, 0);
    // With no folders at all a request ends as a missing file, here with the default error.
    CFolderCache byDefault({});
    EXPECT_EQ(CheckErrorOf([&] { byDefault.getData(u"absent.model", 1, loader.Get(), object); }),
              "ERR_NVRX_MODEL_FILE_NOT_FOUND");

    // A truncated file fails; once repaired, the next request loads it.
    const Vtrl::CUnicodeString path = Vtrl::FileSystem::Merge(folder.Path, u"m.model");
    WriteModel(path, Constant(0.25).Get());
    {
        // The inner block closes the file before the cache opens it. Three bytes less leave an
        // archive that starts well and breaks off at the end.
        Vtrl::CFile file(path, 67);
        file.SetLength(file.GetLength() - 3);
    }
    EXPECT_NE(CheckErrorOf([&] { cache.getData(u"m.model", 1, loader.Get(), object); }), "");
    EXPECT_FALSE(object);
    EXPECT_FALSE(cache.IsCached(u"m.model"));
    WriteModel(path, Constant(0.25).Get());
    cache.getData(u"m.model", 1, loader.Get(), object);
    EXPECT_DOUBLE_EQ(ProbabilityOfOne(object), 0.25);
    // One call for the truncated file and one for the repaired file; the absent files added none.
    EXPECT_EQ(loader.calls, 2);

    // A loader that gives nothing is a damaged file.
    WriteModel(Vtrl::FileSystem::Merge(folder.Path, u"null.model"), nullptr);
    // The loader returns normally but leaves the object null. The cache has to turn that into an
    // error itself, or it would keep a null entry.
    EXPECT_EQ(CheckErrorOf([&] { cache.getData(u"null.model", 1, loader.Get(), object); }), "ERR_BAD_ARCHIVE");
    EXPECT_FALSE(cache.IsCached(u"null.model"));
}

TEST(ModelDataCache, TakesPlainFileNamesOnly)
{
    CFolderCache cache({Vtrl::FileSystem::GetVirtualRootDir()});
    CCountingLoader loader;
    Vtrl::CPtr<Vtrl::IObject> object;
    // Covers the empty name, both dot names, both kinds of slash and a control character. Such a
    // name is a caller's mistake, so it raises an internal error, not the missing-file error.
    for (const char16_t* name : {u"", u".", u"..", u"../x.model", u"a/b.model", u"/etc/passwd", u"a\\b", u"x\ny"}) {
        SCOPED_TRACE(Vtrl::CUnicodeString(name).ToUtf8());
        EXPECT_FALSE(Nvrx::CModelDataLocator::IsPlainFileName(name));
        EXPECT_TRUE(TestSupport::RaisesInternalError([&] { cache.getData(name, 1, loader.Get(), object); }));
    }
    // Two dots inside a longer name are harmless; only the name ".." as a whole is refused.
    EXPECT_TRUE(Nvrx::CModelDataLocator::IsPlainFileName(u"crop..model"));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { cache.getData(u"x.model", 1, nullptr, object); }));
    EXPECT_EQ(loader.calls, 0);
}

TEST(ModelDataCache, ConcurrentFirstRequestsLoadOnce)
{
    CFolder folder(u"nevrix-cache-threads");
    WriteModel(Vtrl::FileSystem::Merge(folder.Path, u"shared.model"), Constant(0.75).Get());
    CFolderCache cache({folder.Path});
    std::atomic<int> calls{0};
    const Nvrx::CModelDataCache::TLoader slowLoader = [&](Vtrl::CBaseFile& file, Vtrl::CPtr<Vtrl::IObject>& object) {
        ++calls;
        // Keeps the first load running long enough for the other threads to ask for the same file
        // meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
        object = archive.ReadObject();
    };
    // Sized before the threads start and not resized after, so each thread writes its own element
    // without a lock.
    std::vector<Vtrl::CPtr<Vtrl::IObject>> results(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i) {
        // The index is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, i] { cache.getData(u"shared.model", 1, slowLoader, results[i]); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(calls, 1);
    for (const Vtrl::CPtr<Vtrl::IObject>& result : results) {
        // Equal addresses show that the waiting threads were given the one loaded object.
        EXPECT_EQ(result.Get(), results[0].Get());
    }
}

TEST(ModelDataCache, ASlowLoadDoesNotDelayAnotherFile)
{
    CFolder folder(u"nevrix-cache-slow");
    WriteModel(Vtrl::FileSystem::Merge(folder.Path, u"slow.model"), Constant(0.25).Get());
    WriteModel(Vtrl::FileSystem::Merge(folder.Path, u"fast.model"), Constant(0.75).Get());
    CFolderCache cache({folder.Path});
    // One promise reports that the slow load is inside its loader, the other holds it there, so
    // the test does not depend on timing.
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const Nvrx::CModelDataCache::TLoader blocking = [&](Vtrl::CBaseFile& file, Vtrl::CPtr<Vtrl::IObject>& object) {
        // A promise can be set only once, so a second call of this loader would throw.
        started.set_value();
        released.wait();
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
        object = archive.ReadObject();
    };
    Vtrl::CPtr<Vtrl::IObject> slow;
    std::thread slowThread([&] { cache.getData(u"slow.model", 1, blocking, slow); });
    started.get_future().wait();
    // The slow load holds its file's guard only: this request completes meanwhile.
    CCountingLoader loader;
    Vtrl::CPtr<Vtrl::IObject> fast;
    // Were one lock held across loads, this call would wait for a release that comes only after
    // it, and the test would hang instead of failing.
    cache.getData(u"fast.model", 1, loader.Get(), fast);
    EXPECT_DOUBLE_EQ(ProbabilityOfOne(fast), 0.75);
    EXPECT_FALSE(slow);
    // Must come before the join, since the slow thread cannot finish until it is released.
    release.set_value();
    slowThread.join();
    EXPECT_DOUBLE_EQ(ProbabilityOfOne(slow), 0.25);
}

} // namespace

namespace {

TEST(ModelDataCache, AFailedFirstLoadLetsTheWaitingRequestLoad)
{
    CFolder folder(u"nevrix-cache-retry");
    WriteModel(Vtrl::FileSystem::Merge(folder.Path, u"flaky.model"), Constant(0.25).Get());
    CFolderCache cache({folder.Path});
    std::atomic<int> calls{0};
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The first load waits, then fails; every later one reads the file.
    const Nvrx::CModelDataCache::TLoader flaky = [&](Vtrl::CBaseFile& file, Vtrl::CPtr<Vtrl::IObject>& object) {
        // The atomic increment returns the old value, so exactly one call takes the failing
        // branch, even if two overlap.
        if (calls++ == 0) {
            started.set_value();
            released.wait();
            Vtrl::GenerateCheck(Vtrl::ERR_BAD_ARCHIVE, u"flaky.model");
        }
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
        object = archive.ReadObject();
    };
    Vtrl::CPtr<Vtrl::IObject> first;
    std::thread failing(
        [&] { EXPECT_EQ(CheckErrorOf([&] { cache.getData(u"flaky.model", 1, flaky, first); }), "ERR_BAD_ARCHIVE"); });
    // The second thread starts only once the first is inside the loader, which fixes which of the
    // two requests fails.
    started.get_future().wait();
    Vtrl::CPtr<Vtrl::IObject> second;
    std::thread waiting([&] { cache.getData(u"flaky.model", 1, flaky, second); });
    // Give the second request time to queue on the file's guard, then let the first fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // If the second request has not queued by now, it still makes the second loader call and
    // succeeds, so a slow machine does not change the outcome.
    release.set_value();
    failing.join();
    waiting.join();
    EXPECT_FALSE(first);
    ASSERT_TRUE(second);
    Vtrl::CPtr<Vtrl::IObject> third;
    cache.getData(u"flaky.model", 1, flaky, third);
    EXPECT_EQ(third.Get(), second.Get());
    // One failed and one successful load. The failure left nothing behind to block the file, and
    // the third request was answered from memory.
    EXPECT_EQ(calls, 2);
}

} // namespace
