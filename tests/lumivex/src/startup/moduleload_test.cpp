// liblumivex.so loaded by path, as a host loads it.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "Vtrl/module.h"
#include "Vtrl/object.h"

namespace {

TEST(ModuleLoad, LoadsAsAResourceModuleAndStaysLoaded)
{
    Vtrl::ModuleHandle handle = Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(LUMIVEX_MODULE));
    ASSERT_NE(handle, nullptr);
    void* marker = ::dlsym(handle, "__VentrelUsed");
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(*static_cast<const int32_t*>(marker), 0);
    Vtrl::ModuleHandle module = Vtrl::ModuleOfAddress(marker);
    EXPECT_TRUE(Vtrl::IsModuleRegistered(module));
    EXPECT_TRUE(Vtrl::IsResourceModule(module));
    EXPECT_NE(Vtrl::GetModuleFilePath(module).Find(u"liblumivex"), -1);

    // Only the marker and the module entry are exported.
    EXPECT_NE(::dlsym(handle, "VentrelModuleMain"), nullptr);
    EXPECT_EQ(::dlsym(handle, "_ZN5Image22GetCurrentModuleHandleEv"), nullptr);

    // A resource module is not unloaded: its registrations stay.
    const size_t registered = Vtrl::GetRegisteredClassNames().size();
    Vtrl::UnloadModule(handle);
    EXPECT_TRUE(Vtrl::IsModuleRegistered(module));
    EXPECT_EQ(Vtrl::GetRegisteredClassNames().size(), registered);

    // Opening it again finds the attached module.
    Vtrl::ModuleHandle again = Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(LUMIVEX_MODULE));
    EXPECT_NE(again, nullptr);
}

} // namespace
