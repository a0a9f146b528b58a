// The library's module start-up, settings, error objects and singletons.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "Image/extensionsmanager.h"
#include "Image/imageerrors.h"
#include "Vtrl/module.h"
#include "Vtrl/trace.h"
#include "startup/module.h"
#include "startup/settings.h"
#include "startup/singletons.h"

namespace {

// Settings come from a private file of this test program, never the user's.
class CSettingsFile : public ::testing::Environment {
public:
    // Runs before the first test, so the variable is in place before any test reads or writes a
    // setting. The process id in the folder name keeps parallel runs apart.
    void SetUp() override
    {
        m_folder = std::filesystem::temp_directory_path() / ("lumivex-startup-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_folder);
        ::setenv("VENTREL_SETTINGS_FILE", (m_folder / "settings.ini").c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }
    static std::filesystem::path Folder() { return m_folder; }

private:
    // Static, so that tests can reach the folder without the environment object. It is empty until
    // SetUp has run.
    static inline std::filesystem::path m_folder;
};
// The initializer registers the environment before main starts the tests. GoogleTest takes
// ownership of the object, so it must not be deleted here.
const auto* const g_settingsFile = ::testing::AddGlobalTestEnvironment(new CSettingsFile);

TEST(ModuleStartUp, LibraryIsAnAttachedResourceModule)
{
    Vtrl::InitializeModules();
    Vtrl::ModuleHandle module = Image::GetCurrentModuleHandle();
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(Vtrl::IsModuleRegistered(module));
    EXPECT_TRUE(Vtrl::IsResourceModule(module));
    EXPECT_TRUE(Image::ModuleHeapManager().IsCreated());
    EXPECT_FALSE(Vtrl::HasStaticPartError());

    const Vtrl::CUnicodeString path = Image::GetModuleFilePath();
    // The library is linked into this test program, so the module that holds its code is the
    // program itself and the path names startup_tests.
    EXPECT_NE(path.Find(u"startup_tests"), -1) << path.ToUtf8();
    const Vtrl::CUnicodeString folder = Image::GetModuleDirectory();
    // The trailing slash is part of the contract: the shared-files test below appends a folder
    // name directly to this text.
    EXPECT_TRUE(folder.EndsWith(u"/"));
    EXPECT_TRUE(path.StartsWith(folder));
}

TEST(ModuleStartUp, SharedFilesFolder)
{
    ::unsetenv("VENTREL_SHARED_FILES");
    // Without the variable the folder lies beside the module, and an empty last part adds neither
    // a name nor a slash.
    EXPECT_EQ(Image::GetModuleSharedFilesFolder(u"Image.Patterns", u""),
              Image::GetModuleDirectory() + u"Image.Patterns");
    ::setenv("VENTREL_SHARED_FILES", "/opt/shared", 1);
    EXPECT_EQ(Image::GetModuleSharedFilesFolder(u"Image.Patterns", u"more"), u"/opt/shared/Image.Patterns/more");
    ::unsetenv("VENTREL_SHARED_FILES");
}

TEST(ModuleStartUp, OnLoadMakesTheOneExtensionsManager)
{
    Vtrl::InitializeModules();
    Vtrl::CPtr<Vtrl::IObject> manager = Image::GlobalExtensionsManager();
    ASSERT_FALSE(manager.IsNull());
    EXPECT_NE(dynamic_cast<Image::IExtensionsManager*>(manager.Get()), nullptr);
    // Creating the class by name must give the manager made at load time, not a second one, so the
    // registry and the global accessor agree on one object.
    EXPECT_EQ(Vtrl::DoCreateObject(u"Image.ExtensionsManager"), manager);
    EXPECT_EQ(Image::GetGlobalExtensionsManager(), manager);
    // A second manager is refused, and the first one stays.
    EXPECT_THROW(Image::CreateGlobalExtensionsManager(), Vtrl::CInternalError);
    EXPECT_EQ(Image::GlobalExtensionsManager(), manager);
}

TEST(ErrorObjects, FifteenNamedErrors)
{
    std::set<std::u16string> names;
    for (const Vtrl::CError* error : Image::AllImageErrors) {
        const std::u16string name = error->GetName();
        EXPECT_TRUE(name.starts_with(u"ERR_IMAGE_") || name == u"ERR_IPP_HOG") << Vtrl::CUnicodeString(name).ToUtf8();
        names.insert(name);
    }
    // The set holds distinct names, so two errors sharing a name would lower the count.
    EXPECT_EQ(names.size(), 15u);
    try {
        Vtrl::GenerateCheck(Image::ERR_IMAGE_INVALID_IMAGE_FILE, u"page.tif");
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_TRUE(error.Is(Image::ERR_IMAGE_INVALID_IMAGE_FILE));
        // The text passed to GenerateCheck is parameter 0. A parameter that was not given reads as
        // empty and raises nothing.
        EXPECT_EQ(error.GetParam(0), u"page.tif");
        EXPECT_TRUE(error.GetParam(1).IsEmpty());
    }
}

TEST(Settings, SectionImageHasItsKeysTypesAndDefaults)
{
    // The rows stand in the order in which AllSettings returns the settings and are matched by
    // index, so a new setting needs its row at the same position.
    struct Row {
        const char16_t* key;
        const char16_t* defaultText;
    } rows[] = {
        {u"BinarizationDirectory", u""},
        {u"BinarizationTimerLogFileName", u""},
        {u"RecLineBinarizationDirectory", u""},
        {u"MathematicaLogsDirectory", u""},
        {u"deskewLogs", u"false"},
        {u"DefectDetectorLogsDirectory", u""},
        {u"CropLogsDirectory", u""},
        {u"backgroundEstimationLogs", u"false"},
        {u"ForceRebinarizationForWholePageDocumentOnCreate", u"false"},
        {u"ForceRebinarizationForWholePageDocumentOnOpen", u"false"},
        {u"BinarizationToUseInDocument", u"Default"},
        {u"RemoveAuxDataOnOpen", u"false"},
        {u"ZipDocumentColorComponents", u"Default"},
        {u"DisableColorComponentsDownsampling", u"false"},
        {u"DontStretchLowResolutionImages", u"false"},
        {u"UseShadowsHighlightsPreprocessingOnPhotoImages", u"true"},
        {u"RotateBWThroughGray", u"false"},
        {u"MainBinarizationType", u"new"},
        {u"OfficialDocumentDirectory", u""},
        {u"IgnoreBigFieldsOnImageDuringBinarization", u"false"},
        {u"TreatAllImagesAsPhoto", u"Default"},
        {u"ColorClusterizationDirectory", u""},
        {u"ColorFindingDirectory", u""},
        {u"GasCountersDirectory", u""},
        {u"UnsharpMaskLogDirectory", u""},
        {u"StampFilterLogDirectory", u""},
        {u"ColorLayerSeparationLogDirectory", u""},
        {u"EnableSearchSkewAnglesByVerticalText", u"true"},
        {u"DecreaseResolutionOnLargePdf", u"false"},
        {u"ReceiptsCropLogDir", u""},
        {u"ShouldRunSuitabilityTest", u"false"},
        {u"InpaintLogsDirectory", u""},
    };
    int count = 0;
    const Vtrl::CSetupBase* const* settings = Image::Settings::AllSettings(count);
    // Fatal, because the loop indexes the rows by this count and a larger one would read past the
    // array.
    ASSERT_EQ(count, static_cast<int>(std::size(rows)));
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(Vtrl::CUnicodeString(rows[i].key).ToUtf8());
        EXPECT_EQ(settings[i]->Section(), u"Image");
        EXPECT_EQ(settings[i]->Key(), rows[i].key);
        Vtrl::CUnicodeString defaultText;
        if (auto* b = dynamic_cast<const Vtrl::CSetup<bool>*>(settings[i])) {
            defaultText = b->GetDefaultString();
        } else if (auto* s = dynamic_cast<const Vtrl::CSetup<Vtrl::CUnicodeString>*>(settings[i])) {
            defaultText = s->GetDefaultString();
        } else if (auto* e = dynamic_cast<const Vtrl::CSetup<int>*>(settings[i])) {
            defaultText = e->GetDefaultString();
        } else {
            // Reported on its own, because the empty default text would otherwise match any row
            // whose default is empty.
            ADD_FAILURE() << "unknown setting type";
        }
        EXPECT_EQ(defaultText, rows[i].defaultText);
    }
}

TEST(Settings, TextThatIsNoBooleanGivesTheDefault)
{
    Vtrl::SetSettingOverride(u"Image", u"EnableSearchSkewAnglesByVerticalText", u"perhaps");
    EXPECT_TRUE(Image::Settings::EnableSearchSkewAnglesByVerticalText.Get());
    Vtrl::SetSettingOverride(u"Image", u"TreatAllImagesAsPhoto", u"false");
    EXPECT_EQ(Image::Settings::TreatAllImagesAsPhoto.Get(), 2);
    // Overrides hold for the whole process, so they are cleared before the next test reads a
    // setting.
    Vtrl::ClearSettingOverrides();
}

TEST(Settings, CachedReadReadsTheStoreOnce)
{
    Vtrl::CCacheSetup<bool> setting(u"Image", u"TestCachedFlag", false);
    Vtrl::SetSettingOverride(u"Image", u"TestCachedFlag", u"YES");
    // Construction does not touch the store; the first Get does. That Get accepts YES in capitals,
    // and the later change to no must not reach the cached value.
    EXPECT_FALSE(setting.IsLoaded());
    EXPECT_TRUE(setting.Get());
    Vtrl::SetSettingOverride(u"Image", u"TestCachedFlag", u"no");
    EXPECT_TRUE(setting.Get());
    // The default here is true, so false can only come from the override, which shows that the
    // plain setting reads the store afresh.
    Vtrl::CSetup<bool> uncached(u"Image", u"TestCachedFlag", true);
    EXPECT_FALSE(uncached.Get());
    Vtrl::ClearSettingOverrides();
}

TEST(Settings, SetWritesTheFileAndTheCache)
{
    Vtrl::CCacheSetup<Vtrl::CUnicodeString> setting(u"Image", u"TestWrittenText", u"none");
    setting.Set(u"written");
    EXPECT_EQ(setting.Get(), u"written");
    // A new object has no cached value, so this reads what was really stored. The lower-case names
    // show that section and key are matched without regard to case.
    Vtrl::CSetup<Vtrl::CUnicodeString> fresh(u"image", u"testwrittentext", u"none");
    EXPECT_EQ(fresh.Get(), u"written");
    Vtrl::CCacheSetup<bool> flag(u"Binarization", u"TestFlag", false);
    flag.Set(true);
    EXPECT_EQ(*Vtrl::ReadSettingText(u"Binarization", u"TestFlag"), u"true");
}

// Regression: a write's temporary file named after the pid, left by a killed process
// whose pid this process reuses, made every later write fail.
TEST(Settings, StaleTemporaryFileOfTheSamePidDoesNotBlockWrites)
{
    const std::string store = std::getenv("VENTREL_SETTINGS_FILE");
    // This has to follow the naming of the writer's temporary file, the store's path with .new.
    // and the process id, or the test would block nothing.
    const std::string stale = store + ".new." + std::to_string(::getpid());
    {
        // The unnamed stream is destroyed at the end of the statement, so the file is complete and
        // closed before the write below.
        std::ofstream(stale) << "left behind";
    }
    Vtrl::CCacheSetup<bool> setting(u"Image", u"TestAfterCrash", false);
    EXPECT_NO_THROW(setting.Set(true));
    EXPECT_EQ(*Vtrl::ReadSettingText(u"Image", u"TestAfterCrash"), u"true");
    EXPECT_FALSE(std::filesystem::exists(stale));
}

TEST(Settings, FailingWriteLeavesTheCacheAsItWas)
{
    Vtrl::CCacheSetup<bool> setting(u"Image", u"TestUnwritable", false);
    // Loads false into the cache first, so the last check can tell an untouched cache from one
    // that took the value before the write failed.
    EXPECT_FALSE(setting.Get());
    // Copied into a string, since the setenv that follows may invalidate the pointer from getenv.
    // The path set there lies under /proc, where no folder can be created even with full rights.
    const std::string saved = std::getenv("VENTREL_SETTINGS_FILE");
    ::setenv("VENTREL_SETTINGS_FILE", "/proc/self/no-such-folder/settings.ini", 1);
    EXPECT_THROW(setting.Set(true), Vtrl::CFileException);
    ::setenv("VENTREL_SETTINGS_FILE", saved.c_str(), 1);
    EXPECT_FALSE(setting.Get());
}

TEST(Settings, DumpFoldersMustAlreadyExist)
{
    Vtrl::CUnicodeString traced;
    // The sink collects into a local string by reference, so the earlier sink has to be put back
    // before that string goes out of scope.
    Vtrl::TraceSink previous = Vtrl::SetTraceSink([&](const Vtrl::CUnicodeString& text) { traced += text; });
    const std::filesystem::path folder = CSettingsFile::Folder() / "dumps";
    Vtrl::CCacheSetup<Vtrl::CUnicodeString>& setting = Image::Settings::GasCountersDirectory;

    // A folder that does not exist reads as an empty setting; it is not created and nothing is
    // traced.
    setting.Set(Vtrl::CUnicodeString::FromUtf8(folder.string()));
    EXPECT_TRUE(Image::GetGasCountersDirectorySetting().IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_TRUE(traced.IsEmpty());

    const std::filesystem::path link = CSettingsFile::Folder() / "link";
    std::filesystem::create_directory(folder);
    std::filesystem::create_directory_symlink(folder, link);
    // The link leads to a real folder and is still refused: the path itself must be a directory.
    setting.Set(Vtrl::CUnicodeString::FromUtf8(link.string()));
    EXPECT_TRUE(Image::GetGasCountersDirectorySetting().IsEmpty());

    setting.Set(Vtrl::CUnicodeString::FromUtf8(folder.string()));
    const Vtrl::CUnicodeString honoured = Image::GetGasCountersDirectorySetting();
    EXPECT_EQ(honoured.ToUtf8(), folder.string());
    EXPECT_EQ(Image::GetGasCountersDirectorySetting(), honoured);
    EXPECT_NE(traced.Find(u"GasCountersDirectory"), -1);
    // The sink has gathered text since the start of the test. One line in all means that the
    // refused link added none and that the accepted folder, read twice, was announced once.
    const int lines = std::count(traced.Std().begin(), traced.Std().end(), u'\n');
    EXPECT_EQ(lines, 1);
    Vtrl::SetTraceSink(previous);
    // The setting is global and Set also writes the file, so it is emptied for later tests. The
    // dump calls below work from the saved path.
    setting.Set(u"");

    const int fd = Image::CreateDumpFile(honoured, u"page.bmp");
    ASSERT_GE(fd, 0);
    struct stat info {};
    ASSERT_EQ(::fstat(fd, &info), 0);
    // The mask leaves only the permission bits: the owner may read and write, and nobody else has
    // access.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ::close(fd);
    // An existing name is refused, not overwritten, and the same holds for a link already standing
    // there. A name that climbs out of the folder counts as a caller's mistake and raises an
    // internal error, not a file error.
    EXPECT_THROW(Image::CreateDumpFile(honoured, u"page.bmp"), Vtrl::CFileException);
    std::filesystem::create_symlink("/tmp/elsewhere", folder / "planted.bmp");
    EXPECT_THROW(Image::CreateDumpFile(honoured, u"planted.bmp"), Vtrl::CFileException);
    EXPECT_THROW(Image::CreateDumpFile(honoured, u"../escape.bmp"), Vtrl::CInternalError);
}

// --- Singletons -------------------------------------------------------------

std::atomic<int> g_built{0};
// Makes the next construction fail. The constructors take it with exchange(false), so it is used
// up by one attempt and a retry succeeds.
std::atomic<bool> g_failNext{false};

class CTestSingleton : public Vtrl::IObject {
public:
    CTestSingleton()
    {
        if (g_failNext.exchange(false)) {
            Vtrl::InternalError();
        }
        // The pause keeps the first construction running while other threads arrive, so a holder
        // that let two of them in would build twice. The counter rises only when a construction
        // completes.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ++g_built;
    }
};

TEST(Singletons, BuiltOnceForConcurrentRequests)
{
    std::vector<Vtrl::IObject*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        // The index is captured by value because the loop changes it while threads run. Each
        // thread writes its own element of a vector that is not resized, so no lock is needed, and
        // the joins come before the results are read.
        threads.emplace_back([&, i] { seen[i] = Image::CreateSingleton<CTestSingleton>().Get(); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(g_built, 1);
    for (Vtrl::IObject* object : seen) {
        EXPECT_EQ(object, seen[0]);
    }
    Image::SingletonHolder<CTestSingleton>().Release();
}

TEST(Singletons, FailedConstructionLeavesTheHolderEmpty)
{
    // A local type has a holder of its own, which starts empty whatever the test above did with
    // its singleton.
    struct CLocal : Vtrl::IObject {
        CLocal()
        {
            if (g_failNext.exchange(false)) {
                Vtrl::InternalError();
            }
        }
    };
    g_failNext = true;
    EXPECT_THROW(Image::CreateSingleton<CLocal>(), Vtrl::CInternalError);
    EXPECT_TRUE(Image::SingletonHolder<CLocal>().IsEmpty());
    // The flag was used up by the failed attempt, so this one succeeds and fills the holder: a
    // failure does not block later requests.
    EXPECT_TRUE(Image::CreateSingleton<CLocal>());
    EXPECT_FALSE(Image::SingletonHolder<CLocal>().IsEmpty());
    Image::SingletonHolder<CLocal>().Release();
}

} // namespace
