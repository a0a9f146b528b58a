// The layer's module: the registrations of its model classes, and its start-up as a framework
// resource module.
//
// The library links this layer, so both live in one process image; they cannot both export the
// module marker and entry that VTRL_DEFINE_RESOURCE_MODULE defines (the dynamic linker would bind
// one name to two definitions). The layer is never opened by path, so it needs neither export:
// its raw hook announces the entry to the framework directly, as the macro's hook does.
#include "Vtrl/module.h"
#include "Nvrx/model.h"
#include "Vtrl/object.h"

namespace {

using Vtrl::CF_Archive;

const Vtrl::CClassRegistration<Nvrx::CGradientBoostModel, Nvrx::IGradientBoostModel, Nvrx::IModel>
    g_gradientBoostModel(u"Nvrx.GradientBoostModel", CF_Archive);
const Vtrl::CClassRegistration<Nvrx::CLinearModel, Nvrx::IModel> g_linearModel(u"Nvrx.LinearModel", CF_Archive);
const Vtrl::CClassRegistration<Nvrx::CConstantModel, Nvrx::IModel> g_constantModel(u"Nvrx.ConstantModel", CF_Archive);

Vtrl::ModuleHandle ThisModule()
{
    return Vtrl::ModuleOfAddress(reinterpret_cast<const void*>(&ThisModule));
}

// Attach: register, close the static part and, unless it failed, stay loaded for the process.
int ModuleEntry(int reason)
{
    switch (reason) {
    case Vtrl::MR_ProcessAttach:
        Vtrl::RegisterModule(ThisModule(), &Vtrl::NoModuleStep, &Vtrl::NoModuleStep);
        Vtrl::EndStaticPart();
        if (Vtrl::HasStaticPartError()) {
            return 0;
        }
        Vtrl::AddNotUnloadingResourceModule(ThisModule());
        return 1;
    case Vtrl::MR_ProcessDetach:
        Vtrl::BeginStaticPart();
        Vtrl::UnregisterModule(ThisModule());
        return 1;
    default:
        return 1;
    }
}

// Before the registrations above (priority 101): open the static part, so that an error they
// raise is recorded for this module instead of escaping a static initialiser.
__attribute__((constructor(101))) void NevrixRawHookAttach()
{
    Vtrl::BeginStaticPart();
    Vtrl::NotePendingModule(ThisModule(), &ModuleEntry);
}

__attribute__((destructor(101))) void NevrixRawHookDetach()
{
    Vtrl::EndStaticPart();
}

} // namespace
