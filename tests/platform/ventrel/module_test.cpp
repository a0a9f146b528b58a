// Loading framework modules: attach, registration, failure and unload.
#include "Vtrl/module.h"
#include "Vtrl/object.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

TEST(Modules, LoadRegistersClassesAndRunsSteps)
{
    Vtrl::ModuleHandle module = Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(TEST_GOOD_MODULE));
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(Vtrl::IsRegisteredClassName(u"Test.ModuleObject"));
    // The created object is a temporary that dies within this statement. None may outlive the
    // module, whose code its destructor needs.
    EXPECT_TRUE(Vtrl::DoCreateObject(u"Test.ModuleObject"));
    // The counter lives inside the module, so it is read through an exported function. That
    // pointer is valid only until UnloadModule.
    auto loads = reinterpret_cast<int (*)()>(::dlsym(module, "TestModuleLoads"));
    ASSERT_NE(loads, nullptr);
    EXPECT_EQ(loads(), 1);
    Vtrl::UnloadModule(module);
    EXPECT_FALSE(Vtrl::IsRegisteredClassName(u"Test.ModuleObject"));
}

TEST(Modules, FailedStaticPartLeavesNoRegistration)
{
    try {
        Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(TEST_FAILING_MODULE));
        FAIL() << "the module loaded";
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_EQ(error.GetErrorName(), Vtrl::ERR_MODULE_LOAD_FAILED_NAME);
    }
    // The module's class was registered before its static part failed, so the failed load has to
    // withdraw that registration.
    EXPECT_FALSE(Vtrl::IsRegisteredClassName(u"Test.FailingModuleObject"));
    // The module is not left registered either: a second attempt fails the same way.
    EXPECT_THROW(Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(TEST_FAILING_MODULE)), Vtrl::CCheckException);
}

TEST(Modules, NonModuleAndMissingFilesAreRefused)
{
    EXPECT_THROW(Vtrl::LoadModule(u"/nonexistent/module.so"), Vtrl::CCheckException);
    // The maths library is a real shared object but not a framework module, so it has to be
    // refused for a different reason than the path above.
    EXPECT_THROW(Vtrl::LoadModule(u"libm.so.6"), Vtrl::CCheckException);
}

TEST(Modules, ResourceModulesAndVersion)
{
    EXPECT_EQ(Vtrl::GetVentrelVersion(), 12014);
    // Its address lies within the test program, which makes the program itself the module under
    // test.
    static const int marker = 0;
    Vtrl::ModuleHandle self = Vtrl::ModuleOfAddress(&marker);
    ASSERT_NE(self, nullptr);
    EXPECT_FALSE(Vtrl::IsResourceModule(self));
    Vtrl::AddNotUnloadingResourceModule(self);
    EXPECT_TRUE(Vtrl::IsResourceModule(self));
    Vtrl::RemoveResourceModule(self);
    EXPECT_FALSE(Vtrl::IsResourceModule(self));
    EXPECT_FALSE(Vtrl::GetModuleFilePath(self).IsEmpty());
}

} // namespace
