// The module "lumivex-codec-ccitt.so": the CCITT fax codec services and parameters, registered by
// its static initialisers (ccittclasses.cpp).
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "Vtrl/verinfo.h"

VTRL_MODULE_VERSION_INFO("OriginalFilename", LUMIVEX_MODULE_FILE_NAME);
VTRL_MODULE_VERSION_INFO("FileDescription", "lumivex CCITT fax codec");

VTRL_DEFINE_RESOURCE_MODULE(&Vtrl::NoModuleStep)
