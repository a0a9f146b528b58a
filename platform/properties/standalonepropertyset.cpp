// The properties module: registers the live property set "Properties.StandalonePropertySet".
//
// The live set is the shared in-memory property set under its own registered name;
// its archive form is the property set's archive form, so an image document's
// properties file and an older archive's property set hold the same bytes.
//
// The module is a resource module: live sets travel inside images and documents for
// the whole process, so its code must stay mapped once it has been loaded.
#include "Properties/propertysetimpl.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"

namespace {

class CStandalonePropertySet : public CPropertySetImpl {};

const Vtrl::CClassRegistration<CStandalonePropertySet, IPropertySet> g_registration(u"Properties.StandalonePropertySet",
                                                                                    Vtrl::CF_Archive);

} // namespace

VTRL_DEFINE_RESOURCE_MODULE(&Vtrl::NoModuleStep)
