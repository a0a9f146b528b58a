// The module "lumivex-codec-lzw.so": the LZW codec services and parameters, registered by its
// static initialisers (lzwclasses.cpp).
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "Vtrl/verinfo.h"

VTRL_MODULE_VERSION_INFO("OriginalFilename", LUMIVEX_MODULE_FILE_NAME);
VTRL_MODULE_VERSION_INFO("FileDescription", "lumivex LZW codec");

VTRL_DEFINE_RESOURCE_MODULE(&Vtrl::NoModuleStep)
