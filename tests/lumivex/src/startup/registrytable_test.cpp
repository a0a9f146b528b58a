// The table of the library's registered classes, checked against the registry.
#include <cxxabi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Nvrx/model.h"
#include "Vtrl/archive.h"
#include "Vtrl/diskfile.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "crop/croplaunchcriteriaclassifier.h"
#include "services/patternsmanager.h"

namespace {

// One expected registration. The class and interface names are written as Demangle returns them,
// and the interfaces may stand in any order because both sides are sorted before they are
// compared.
struct CRegistryRow {
    const char16_t* name;
    const char* className;
    std::vector<std::string> interfaces;
    bool singleton;
};

const CRegistryRow RegistryTable[] = {
#include "registrytable.inc"
};

// Classes whose subsystems are still being built. A name leaves this list in the
// change that registers its class.
const std::set<std::u16string> ToCome = {
#include "registrytocome.inc"
};

// Turns a mangled name such as N5Image24CCropLaunchCriteriaModelE into
// Image::CCropLaunchCriteriaModel. The buffer comes from malloc, hence std::free as the deleter.
// On failure the pointer is null, so the status is checked before a string is built from it.
std::string Demangle(const std::type_index& type)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 ? std::string(name.get()) : std::string(type.name());
}

TEST(RegistryTable, HoldsEveryNameOnce)
{
    std::set<std::u16string> names;
    for (const CRegistryRow& row : RegistryTable) {
        EXPECT_TRUE(names.insert(row.name).second);
    }
    // The fixed count makes adding or dropping a row a deliberate change in two places.
    EXPECT_EQ(names.size(), 116u);
    // A pending name must also be in the table; otherwise a misspelled one would exempt nothing
    // and go unnoticed.
    for (const std::u16string& name : ToCome) {
        EXPECT_EQ(names.count(name), 1u) << Vtrl::CUnicodeString(name).ToUtf8();
    }
}

TEST(RegistryTable, RegisteredClassesMatchTheTable)
{
    Vtrl::InitializeModules();
    for (const CRegistryRow& row : RegistryTable) {
        const std::string name = Vtrl::CUnicodeString(row.name).ToUtf8();
        SCOPED_TRACE(name);
        // A type_index has no default constructor, so the record needs a starting type, which
        // FindClassInfo replaces for a registered name.
        Vtrl::CClassInfo info{{}, typeid(void), nullptr, {}, 0};
        const bool registered = Vtrl::FindClassInfo(row.name, info);
        if (ToCome.count(row.name) != 0) {
            // A pending class that is already registered fails here, which keeps the list of
            // exemptions from outliving its need.
            EXPECT_FALSE(registered) << "registered now: remove it from the list of names to come";
            continue;
        }
        ASSERT_TRUE(registered);
        EXPECT_EQ(Demangle(info.type), row.className);
        std::vector<std::string> interfaces;
        for (const std::type_index& type : info.interfaces) {
            interfaces.push_back(Demangle(type));
        }
        std::vector<std::string> expected = row.interfaces;
        // Sorting takes the registration order out of the comparison, while a missing, extra or
        // repeated interface still shows.
        std::sort(interfaces.begin(), interfaces.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(interfaces, expected);
        EXPECT_EQ((info.flags & Vtrl::CF_Singleton) != 0, row.singleton);
    }
}

// The reverse check: the test above starts from the table and would not notice a registered class
// that has no row.
TEST(RegistryTable, NothingOutsideTheTableIsRegistered)
{
    Vtrl::InitializeModules();
    std::set<std::u16string> names;
    for (const CRegistryRow& row : RegistryTable) {
        names.insert(row.name);
    }
    for (const Vtrl::CUnicodeString& name : Vtrl::GetRegisteredClassNames()) {
        // The machine-learning layer (libnevrix.so) registers its own model classes.
        if (name.Std().starts_with(u"Nvrx.")) {
            continue;
        }
        EXPECT_EQ(names.count(name.Std()), 1u) << name.ToUtf8();
    }
}

// The model files that classes read when they are constructed, in a shared-files folder of their
// own for the life of the object; the patterns manager starts and ends empty.
class CRegistryModelFiles {
public:
    CRegistryModelFiles()
        : m_root(Vtrl::FileSystem::Merge(Vtrl::FileSystem::GetVirtualRootDir(),
                                         Vtrl::CUnicodeString::FromUtf8("registry-" + std::to_string(::getpid()))))
    {
        const Vtrl::CUnicodeString patterns = Vtrl::FileSystem::Merge(m_root, u"Image.Patterns");
        Vtrl::FileSystem::MakeDir(patterns, true);
        // The old value is copied into a string before setenv, which may invalidate the pointer
        // from getenv. The flag keeps an unset variable apart from an empty one, so the destructor
        // can restore either.
        const char* saved = std::getenv("VENTREL_SHARED_FILES");
        m_hadShared = saved != nullptr;
        m_savedShared = m_hadShared ? saved : "";
        ::setenv("VENTREL_SHARED_FILES", m_root.ToUtf8().c_str(), 1);
        Image::ReleaseServicesCorePatternsManager();
        // The launch-criteria classifier's model.
        const Vtrl::CPtr<Image::CCropLaunchCriteriaModel> launch(new Image::CCropLaunchCriteriaModel());
        launch->SetModel(Vtrl::CPtr<Nvrx::IModel>(new Nvrx::CConstantModel()));
        Vtrl::CFile file(Vtrl::FileSystem::Merge(patterns, Image::CropLaunchCriteriaModelFileName), 0x1043);
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
        launch->Serialize(archive);
        // The archive writes into the file, so it is closed first, while the file is still open.
        archive.Close();
        file.Close();
    }
    ~CRegistryModelFiles()
    {
        // The patterns manager goes before the variable is restored and the folder deleted, so
        // nothing loaded from this folder serves later tests.
        Image::ReleaseServicesCorePatternsManager();
        if (m_hadShared) {
            ::setenv("VENTREL_SHARED_FILES", m_savedShared.c_str(), 1);
        } else {
            ::unsetenv("VENTREL_SHARED_FILES");
        }
        Vtrl::FileSystem::DelTree(m_root);
    }
    // A copy would restore the variable and delete the folder a second time, while the first
    // object still needs them.
    CRegistryModelFiles(const CRegistryModelFiles&) = delete;
    CRegistryModelFiles& operator=(const CRegistryModelFiles&) = delete;

private:
    Vtrl::CUnicodeString m_root;
    bool m_hadShared = false;
    std::string m_savedShared;
};

TEST(RegistryTable, EveryNameButTheSingletonsCreatesANewObject)
{
    Vtrl::InitializeModules();
    const CRegistryModelFiles modelFiles;
    for (const CRegistryRow& row : RegistryTable) {
        if (ToCome.count(row.name) != 0) {
            continue;
        }
        SCOPED_TRACE(Vtrl::CUnicodeString(row.name).ToUtf8());
        // Both objects are held at once. If the first were freed before the second was made, the
        // second could get the same address and look like a singleton.
        Vtrl::CPtr<Vtrl::IObject> first = Vtrl::DoCreateObject(row.name);
        Vtrl::CPtr<Vtrl::IObject> second = Vtrl::DoCreateObject(row.name);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first == second, row.singleton);
    }
}

} // namespace
