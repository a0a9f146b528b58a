// What the document harnesses share: the modules a document needs, and no write-back.
#pragma once

#include "Vtrl/module.h"
#include "Vtrl/unicodestring.h"
#include "document/folder/imagedocumentimpl.h"

namespace DocumentFuzz {

// Loads the property-set and transformer modules.
inline void Start()
{
    Vtrl::InitializeModules();
    Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(PROPERTIES_MODULE));
    Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(TRANSFORMER_MODULE));
}

} // namespace DocumentFuzz
