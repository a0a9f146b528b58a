// The layer's module: the registrations of its model classes.
#include "Vtrl/module.h"
#include "Nvrx/model.h"

namespace {

using Vtrl::CF_Archive;

const Vtrl::CClassRegistration<Nvrx::CGradientBoostModel, Nvrx::IGradientBoostModel, Nvrx::IModel>
    g_gradientBoostModel(u"Nvrx.GradientBoostModel", CF_Archive);
const Vtrl::CClassRegistration<Nvrx::CLinearModel, Nvrx::IModel> g_linearModel(u"Nvrx.LinearModel", CF_Archive);
const Vtrl::CClassRegistration<Nvrx::CConstantModel, Nvrx::IModel> g_constantModel(u"Nvrx.ConstantModel", CF_Archive);

} // namespace

VTRL_DEFINE_RESOURCE_MODULE(&Vtrl::NoModuleStep)
