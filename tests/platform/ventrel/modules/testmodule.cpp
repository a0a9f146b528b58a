// A small framework module for the module-loading tests. Built twice: as a good
// module and, with TEST_MODULE_FAILS, as one whose static part fails.
#include "Vtrl/module.h"
#include "Vtrl/object.h"

namespace {

class ITestModuleObject : public virtual Vtrl::IObject {
public:
    virtual int Answer() const = 0;
};

class CTestModuleObject : public ITestModuleObject {
public:
    int Answer() const override { return 42; }
};

int g_loads = 0;
int g_unloads = 0;

void OnLoad()
{
    ++g_loads;
}
void OnUnload()
{
    ++g_unloads;
}

#ifdef TEST_MODULE_FAILS
const Vtrl::CClassRegistration<CTestModuleObject, ITestModuleObject> g_registration(u"Test.FailingModuleObject");
struct CFailingStep {
    CFailingStep()
    {
        try {
            Vtrl::InternalError();
        } catch (const Vtrl::CException& error) {
            Vtrl::RecordStaticPartError(error);
        }
    }
} const g_failingStep;
#else
const Vtrl::CClassRegistration<CTestModuleObject, ITestModuleObject> g_registration(u"Test.ModuleObject");
#endif

bool Attach()
{
    Vtrl::RegisterModule(Vtrl::ModuleOfAddress(reinterpret_cast<const void*>(&Attach)), &OnLoad, &OnUnload);
    Vtrl::EndStaticPart();
    return !Vtrl::HasStaticPartError();
}

void Detach()
{
    Vtrl::BeginStaticPart();
    Vtrl::UnregisterModule(Vtrl::ModuleOfAddress(reinterpret_cast<const void*>(&Attach)));
}

} // namespace

// Lets the test read the step counters.
extern "C" VTRL_API int TestModuleLoads()
{
    return g_loads;
}
extern "C" VTRL_API int TestModuleUnloads()
{
    return g_unloads;
}

VTRL_DEFINE_MODULE(Attach, Detach)
