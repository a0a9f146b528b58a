// Visibility of the operating-system stand-ins.
//
// The stand-ins are one shared library (libvtrlos.so), as the system libraries they stand for are:
// a handle made by a host (a bitmap, a global memory block) must be known to the library and to
// the extension modules it is handed to, so every handle table exists once per process.
#pragma once

#define OS_API __attribute__((visibility("default")))
