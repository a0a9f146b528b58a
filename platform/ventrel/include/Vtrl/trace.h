// Diagnostic trace: the library never writes to the console itself.
#pragma once

#include <functional>

#include "Vtrl/defs.h"
#include "Vtrl/unicodestring.h"

namespace Vtrl {

using TraceSink = std::function<void(const CUnicodeString& text)>;

// Sends one piece of trace text to the installed sink. Without a sink the text is
// dropped, or written to standard error when VENTREL_TRACE=1.
VTRL_API void Trace(const CUnicodeString& text);
// Installs a sink (an empty function restores the default); returns the previous one.
VTRL_API TraceSink SetTraceSink(TraceSink sink);

} // namespace Vtrl
