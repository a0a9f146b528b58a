// The processing interrupt: one process-wide switch through which a host tells long operations
// whether to go on.
//
// "Image.ImageProcessingInterrupt" creates the one instance of the process; every creation by
// that name returns it. The host installs a function; a module that wants to stop early asks
// Check between steps.
#pragma once

#include "Vtrl/defs.h"
#include "Vtrl/object.h"

namespace Image {

// The host's answer to "may processing go on?": true to go on, false to stop.
using TProcessingInterruptCallback = bool (*)();

// The switch, operations in slot order.
class VTRL_API IImageProcessingInterrupt : public virtual Vtrl::IObject {
public:
    // Slot 0: installs `callback` in place of the one before; null removes it. Waits while a
    // callback runs on another thread, so a callback is never replaced under its caller. A
    // callback may call this itself (the switch's lock is re-entrant).
    virtual void SetCallback(TProcessingInterruptCallback callback) = 0;
    // Slot 1: the installed callback's answer, or true when none is installed. The callback runs
    // under the switch's lock, which is left also when it raises; its errors propagate.
    virtual bool Check() = 0;
};

} // namespace Image
