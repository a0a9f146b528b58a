// Vtrl::CDll: a plain shared library opened by path, whose exported functions are looked up by
// name. Unlike LoadModule it runs no framework entry: the library registers nothing and is
// closed when its holder goes.
#pragma once

#include "Vtrl/defs.h"
#include "Vtrl/unicodestring.h"

namespace Vtrl {

class VTRL_API CDll {
public:
    // How Load opens the library. Only LM_Now is known: every symbol resolved at once, kept local
    // to the library, so a library that cannot be completed fails to load instead of failing later.
    enum LoadMethod : int { LM_Now = 1 };

    CDll() = default;
    ~CDll();
    CDll(const CDll&) = delete;
    CDll& operator=(const CDll&) = delete;

    // Opens the library at `path`, which must be absolute (a bare name would be searched along the
    // system's library path); another method or a relative path is the internal error. Returns
    // false, with nothing held, when the library cannot be opened. A held library is closed first.
    bool Load(const CUnicodeString& path, int method = LM_Now);
    // Closes the held library, if any.
    void Free();
    // Gives the held library up without closing it: it stays loaded for the life of the process.
    void Detach() { m_handle = nullptr; }
    bool IsLoaded() const { return m_handle != nullptr; }
    void* GetHandle() const { return m_handle; }
    // The address of the exported symbol `name`, or null when the library does not export it.
    // No library held is the internal error.
    void* GetProcAddress(const char* name) const;

private:
    void* m_handle = nullptr;
};

} // namespace Vtrl
