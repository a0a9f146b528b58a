// Plain shared libraries opened by path: loading, symbol lookup and the refusals.
#include "Vtrl/dll.h"

#include <gtest/gtest.h>

#include <functional>

#include "Vtrl/errors.h"
#include "Vtrl/module.h"
#include "internalerror.h"

namespace {

// The framework library itself is a library every test program has beside it.
Vtrl::CUnicodeString FrameworkLibraryPath()
{
    return Vtrl::GetModuleFilePath(Vtrl::ModuleOfAddress(reinterpret_cast<const void*>(&Vtrl::GetVentrelVersion)));
}

using TestSupport::RaisesInternalError;

TEST(Dll, LoadsByAbsolutePathAndFindsExportedFunctions)
{
    Vtrl::CDll dll;
    EXPECT_FALSE(dll.IsLoaded());
    EXPECT_TRUE(RaisesInternalError([&] { dll.GetProcAddress("x"); })) << "nothing held";
    ASSERT_TRUE(dll.Load(FrameworkLibraryPath()));
    EXPECT_TRUE(dll.IsLoaded());
    auto version = reinterpret_cast<int (*)()>(dll.GetProcAddress("_ZN4Vtrl17GetVentrelVersionEv"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version(), Vtrl::GetVentrelVersion());
    EXPECT_EQ(dll.GetProcAddress("NoSuchFunctionAnywhere"), nullptr);
    dll.Free();
    EXPECT_FALSE(dll.IsLoaded());
    // Detached, the library stays loaded after its holder is gone.
    {
        Vtrl::CDll kept;
        ASSERT_TRUE(kept.Load(FrameworkLibraryPath()));
        kept.Detach();
        EXPECT_FALSE(kept.IsLoaded());
    }
    EXPECT_EQ(Vtrl::GetVentrelVersion(), version());
}

TEST(Dll, Refusals)
{
    Vtrl::CDll dll;
    EXPECT_FALSE(dll.Load(u"/no/such/library.so"));
    EXPECT_FALSE(dll.IsLoaded());
    EXPECT_TRUE(RaisesInternalError([&] { dll.Load(u"libventrel.so"); })) << "a bare name would be searched";
    EXPECT_TRUE(RaisesInternalError([&] { dll.Load(FrameworkLibraryPath(), 2); })) << "unknown method";
}

} // namespace
