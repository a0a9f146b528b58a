// CPropertySetImpl, the library's in-memory property set with its archive form.
//
// The code is shared with the properties module, which registers it as the live set
// "Properties.StandalonePropertySet"; it lives at the bottom of the layers
// (platform/properties) so that both link downwards. The library makes it directly,
// without a registered name, to read the property sets of older archives and hand
// their contents on to a live set with CopyFrom.
#pragma once

#include "Properties/propertysetimpl.h"
