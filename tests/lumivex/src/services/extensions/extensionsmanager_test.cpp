// The extensions manager: the object made at load, and the loading of extension modules from the folder
// of the test program, where the build puts the test modules (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>

#include "Image/extensionsmanager.h"
#include "Image/imageerrors.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/module.h"
#include "Vtrl/trace.h"
#include "services/extensions/extensionsmanager.h"
#include "startup/module.h"

namespace {

// Each call gives the same object, so the tests share its module list and its formats.
// SetModuleList resets the list, but formats and loaded modules stay from one test to the next.
Vtrl::CPtr<Image::IExtensionsManager> Manager()
{
    return Vtrl::CreateObject<Image::IExtensionsManager>(u"Image.ExtensionsManager");
}

// Makes the manager's list exactly `names`.
void SetModuleList(std::initializer_list<const char16_t*> names)
{
    // The pointer is used after the temporary from Manager() is gone, which works because the one
    // manager object lives on and keeps its list.
    Image::IExtensions* list = Manager()->GetExtensions();
    while (list->GetCount() > 0) {
        list->RemoveAt(0);
    }
    for (const char16_t* name : names) {
        list->Add(name);
    }
}

bool HasFormat(int32_t id)
{
    return !Manager()->GetFileFormats()->FindById(id).IsNull();
}

// Walks the whole collection instead of using FindById, which would not show that an id is
// registered twice.
int CountFormats(int32_t id)
{
    Image::IFileFormats* formats = Manager()->GetFileFormats();
    int count = 0;
    for (int32_t i = 0; i < formats->GetCount(); ++i) {
        count += formats->GetAt(i)->GetId() == id ? 1 : 0;
    }
    return count;
}

// The absolute path the manager loads a module from (the program's folder may be known only
// relative to the current folder, as the program was started).
Vtrl::CUnicodeString ModulePath(const char16_t* name)
{
    return Vtrl::FileSystem::Merge(Image::CExtensionsManager::ModuleFolder(), name);
}

// Whether the module file is loaded in the process (without loading it).
bool IsLoaded(const char16_t* name)
{
    // With RTLD_NOLOAD, dlopen gives a handle just for a module that is already resident. That
    // handle adds a reference, so it must be closed, or the check itself would keep the module
    // loaded and spoil later checks.
    void* handle = ::dlopen(ModulePath(name).ToUtf8().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        ::dlclose(handle);
    }
    return handle != nullptr;
}

// Collects the trace while it lives.
class CTraceCapture {
public:
    CTraceCapture()
    {
        // The sink holds a pointer to this object, so it is set when both members already exist
        // and must be gone before they are destroyed. Captures that overlap have to end in reverse
        // order, since each puts back the sink it found.
        m_previous = Vtrl::SetTraceSink([this](const Vtrl::CUnicodeString& text) { m_text += text; });
    }
    ~CTraceCapture() { Vtrl::SetTraceSink(m_previous); }
    const Vtrl::CUnicodeString& Text() const { return m_text; }

private:
    Vtrl::TraceSink m_previous;
    Vtrl::CUnicodeString m_text;
};

// Runs the loading over the current list, so SetModuleList has to come first. The error must carry
// the full path of the offending module as its first parameter, not the bare name from the list.
void ExpectInvalidModule(const char16_t* name)
{
    try {
        Manager()->LoadExtensions();
        ADD_FAILURE() << "loaded";
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_TRUE(error.Is(Image::ERR_IMAGE_INVALID_EXTENSION_MODULE)) << error.what();
        EXPECT_EQ(error.GetParam(0).ToUtf8(), ModulePath(name).ToUtf8());
    }
}

TEST(ExtensionsManager, OneObjectFromLoadOn)
{
    Vtrl::CPtr<Image::IExtensionsManager> manager = Manager();
    EXPECT_EQ(manager, Manager());
    // The cast brings the global object to the same interface type, so that the two addresses can
    // be compared.
    EXPECT_EQ(manager.Get(), dynamic_cast<Image::IExtensionsManager*>(Image::GlobalExtensionsManager().Get()));
    EXPECT_EQ(manager->GetExtensions(), manager->GetExtensions());
    EXPECT_EQ(manager->GetFileFormats(), manager->GetFileFormats());
}

TEST(ExtensionsManager, StartsWithTheDefaultListAndAnEmptyCollection)
{
    // A manager of the test's own, because the shared one may already hold formats and a changed
    // list from other tests.
    Vtrl::CPtr<Image::CExtensionsManager> manager(new Image::CExtensionsManager());
    EXPECT_EQ(manager->GetExtensions()->GetCount(), 21);
    EXPECT_EQ(manager->GetExtensions()->GetAt(16)->GetName(), u"lumivex-format-tiff.so");
    EXPECT_EQ(manager->GetFileFormats()->GetCount(), 0);
}

TEST(ExtensionsManager, ModulesComeFromTheProgramsOwnFolder)
{
    const Vtrl::CUnicodeString folder = Image::CExtensionsManager::ModuleFolder();
    EXPECT_TRUE(folder.StartsWith(u"/"));
    EXPECT_TRUE(std::filesystem::exists(folder.ToUtf8() + "/lumivex-test-good.so")) << folder.ToUtf8();
    EXPECT_TRUE(std::filesystem::exists(folder.ToUtf8() + "/extensions_tests"));
}

TEST(ExtensionLoading, AGoodModuleLoadsAndRegistersItsFormat)
{
    SetModuleList({u"lumivex-test-good.so"});
    Manager()->LoadExtensions();
    EXPECT_TRUE(IsLoaded(u"lumivex-test-good.so"));
    // Stops the test here if the format is missing, since the next line uses the found object.
    ASSERT_TRUE(HasFormat(1001));
    EXPECT_EQ(Manager()->GetFileFormats()->FindById(1001)->GetName(), u"Loader test");
}

TEST(ExtensionLoading, ARecordThatDiffersInLetterCaseOnlyLoads)
{
    SetModuleList({u"lumivex-test-case.so"});
    Manager()->LoadExtensions();
    EXPECT_TRUE(HasFormat(1002));
}

TEST(ExtensionLoading, ARecordNamingAnotherFileStopsTheLoading)
{
    // The second module is there to show that loading stops at the first bad one: it must be
    // neither loaded nor have its format registered.
    SetModuleList({u"lumivex-test-other.so", u"lumivex-test-after.so"});
    ExpectInvalidModule(u"lumivex-test-other.so");
    EXPECT_FALSE(IsLoaded(u"lumivex-test-other.so"));
    EXPECT_FALSE(IsLoaded(u"lumivex-test-after.so"));
    EXPECT_FALSE(HasFormat(1003));
    EXPECT_FALSE(HasFormat(1005));
}

TEST(ExtensionLoading, AModuleWithoutRecordStopsTheLoading)
{
    SetModuleList({u"lumivex-test-norecord.so", u"lumivex-test-after.so"});
    ExpectInvalidModule(u"lumivex-test-norecord.so");
    EXPECT_FALSE(IsLoaded(u"lumivex-test-norecord.so"));
    EXPECT_FALSE(IsLoaded(u"lumivex-test-after.so"));
    EXPECT_FALSE(HasFormat(1004));
}

TEST(ExtensionLoading, ADamagedModuleFileCountsAsAMismatch)
{
    // The file is written by the test itself into the module folder, and removed at the end so
    // that it does not stay beside the real modules.
    const char16_t* name = u"lumivex-test-damaged.so";
    const std::filesystem::path file = ModulePath(name).ToUtf8();
    {
        // An ELF64 little-endian header whose section table lies far beyond the file.
        std::string bytes(64, '\0');
        // The literal is split after \x7f because the E that follows is a hex digit and would be
        // read as part of the escape.
        bytes.replace(0, 6,
                      "\x7f"
                      "ELF\x02\x01");
        // The table offset is stored low byte first, so this byte makes it 127, already past the
        // 64 bytes of the file. Three entries of 64 bytes would end at 319.
        bytes[0x28] = '\x7f';
        bytes[0x3A] = 64;
        bytes[0x3C] = 3;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the loading reads it.
        std::ofstream(file, std::ios::binary) << bytes;
    }
    SetModuleList({name, u"lumivex-test-after.so"});
    ExpectInvalidModule(name);
    EXPECT_FALSE(IsLoaded(u"lumivex-test-after.so"));
    std::filesystem::remove(file);
}

TEST(ExtensionLoading, AnAbsentModuleIsTracedAndTheLoadingGoesOn)
{
    // The capture has to start before the loading. The exact comparison below also shows that
    // nothing else was traced, for the good module either.
    CTraceCapture trace;
    SetModuleList({u"lumivex-test-absent.so", u"lumivex-test-good.so"});
    Manager()->LoadExtensions();
    EXPECT_EQ(trace.Text(), u"*** Image: Not loading extension 'lumivex-test-absent.so': extension was not found.\n");
    EXPECT_TRUE(HasFormat(1001));
}

TEST(ExtensionLoading, ASecondLoadLoadsNothingAgain)
{
    SetModuleList({u"lumivex-test-good.so", u"lumivex-test-case.so"});
    Manager()->LoadExtensions();
    // The count is taken after the first load instead of being a fixed number, because earlier
    // tests in the same process may have registered further formats.
    const int32_t count = Manager()->GetFileFormats()->GetCount();
    Manager()->LoadExtensions();
    EXPECT_EQ(Manager()->GetFileFormats()->GetCount(), count);
    EXPECT_EQ(CountFormats(1001), 1);
    EXPECT_EQ(CountFormats(1002), 1);
}

TEST(ExtensionLoading, AModuleAddingATakenFormatIdFailsToLoad)
{
    // The good module comes first so that id 1001 is taken when the second one tries to add it,
    // whether or not an earlier test has loaded it.
    SetModuleList({u"lumivex-test-good.so", u"lumivex-test-duplicate.so", u"lumivex-test-after.so"});
    try {
        Manager()->LoadExtensions();
        ADD_FAILURE() << "loaded";
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_EQ(error.GetErrorName(), Vtrl::ERR_MODULE_LOAD_FAILED_NAME);
        EXPECT_EQ(error.GetParam(0).ToUtf8(), ModulePath(u"lumivex-test-duplicate.so").ToUtf8());
    }
    // The first registration survives the failure, while the module that failed is no longer in
    // the process and the one after it was not reached.
    EXPECT_EQ(CountFormats(1001), 1);
    EXPECT_FALSE(IsLoaded(u"lumivex-test-duplicate.so"));
    EXPECT_FALSE(IsLoaded(u"lumivex-test-after.so"));
}

// An entry that got past the list's own check is checked again before anything is loaded.
class CForgedExtension : public Image::IExtension {
public:
    // Takes a name without checking it, whereas the constructor of CExtension throws for one that
    // is not a bare file name.
    explicit CForgedExtension(const char16_t* name) : m_name(name) {}
    Vtrl::CUnicodeString GetName() const override { return m_name; }

private:
    const Vtrl::CUnicodeString m_name;
};

TEST(ExtensionLoading, ANameThatIsNoBareFileNameIsRefused)
{
    Vtrl::CPtr<Image::IExtensionsManager> manager = Manager();
    EXPECT_THROW(manager->GetExtensions()->Add(u"../lumivex-test-good.so"), Vtrl::CInternalError);
    EXPECT_THROW(manager->GetExtensions()->Add(u"/tmp/lumivex-test-good.so"), Vtrl::CInternalError);
    // LoadExtension is called on the implementing class, which lets the test pass an entry
    // directly without going through the list and its check.
    auto* impl = dynamic_cast<Image::CExtensionsManager*>(manager.Get());
    ASSERT_NE(impl, nullptr);
    const Vtrl::CUnicodeString folder = Image::CExtensionsManager::ModuleFolder();
    for (const char16_t* name : {u"", u"..", u"../bin/lumivex-test-good.so", u"sub/lumivex-test-good.so"}) {
        SCOPED_TRACE(Vtrl::CUnicodeString(name).ToUtf8());
        EXPECT_THROW(impl->LoadExtension(Vtrl::CPtr<Image::IExtension>(new CForgedExtension(name)), folder),
                     Vtrl::CInternalError);
    }
    // A null entry is refused with the same error as a bad name.
    EXPECT_THROW(impl->LoadExtension(nullptr, folder), Vtrl::CInternalError);
    // A relative folder would let the loader search elsewhere.
    EXPECT_THROW(
        impl->LoadExtension(Vtrl::CPtr<Image::IExtension>(new CForgedExtension(u"lumivex-test-good.so")), u"bin"),
        Vtrl::CInternalError);
}

} // namespace
