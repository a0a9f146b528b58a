// The transformer module: loads as a framework module and registers its classes by name.
//
// The classes register themselves from their own files while the module's static part is open.
// The module is a resource module: the images its transformers return hold fetchers whose code
// lives here, and those images may live as long as the process, so the module stays mapped once
// it has been loaded.
#include "Vtrl/module.h"
#include "Vtrl/object.h"

VTRL_DEFINE_RESOURCE_MODULE(&Vtrl::NoModuleStep)
