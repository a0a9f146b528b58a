// What the harnesses of image records share: the properties module, which every host loads.
//
// Image records of the older form carry a property set that becomes the module's live set
// ("Properties.StandalonePropertySet"); without the module such a record stops at its property set
// and nothing behind it is reached.
#pragma once

#include "Vtrl/module.h"
#include "Vtrl/unicodestring.h"

namespace FuzzSupport {

// Starts the framework and loads the module (PROPERTIES_MODULE, its path) once.
inline void LoadPropertiesModule()
{
    static const bool loaded = [] {
        Vtrl::InitializeModules();
        if (!Vtrl::IsRegisteredClassName(u"Properties.StandalonePropertySet")) {
            Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(PROPERTIES_MODULE));
        }
        return true;
    }();
    (void)loaded;
}

} // namespace FuzzSupport
