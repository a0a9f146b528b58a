// The start-up of a format module: the framework entry that adds the module's formats when it loads.
//
// A format module's one source file of glue:
//
//   VTRL_MODULE_VERSION_INFO("OriginalFilename", LUMIVEX_MODULE_FILE_NAME);
//   namespace {
//   void AddFormats() { Formats::AddFormatToCollection(new CMyFormat()); }
//   }
//   LUMIVEX_FORMAT_MODULE(AddFormats)
//
// The module stays loaded for the life of the process: the format collection holds its objects until
// the library unloads.
#pragma once

#include "Vtrl/module.h"
#include "common/formatbase.h"

#define LUMIVEX_FORMAT_MODULE(addFormats) VTRL_DEFINE_RESOURCE_MODULE(addFormats)
