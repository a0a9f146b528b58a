// Plain shared libraries over dlopen and dlsym.
#include "Vtrl/dll.h"

#include <dlfcn.h>

#include "Vtrl/errors.h"

namespace Vtrl {

// Owns at most one dlopen handle, which Load() replaces and Free() or the destructor releases;
// addresses from GetProcAddress() must not be used after that.
CDll::~CDll()
{
    Free();
}

bool CDll::Load(const CUnicodeString& path, int method)
{
    CheckInternal(method == LM_Now);
    CheckInternal(path.StartsWith(u"/"));
    // The old library goes first, so a failed load leaves the object empty.
    Free();
    m_handle = ::dlopen(path.ToUtf8().c_str(), RTLD_NOW | RTLD_LOCAL);
    return m_handle != nullptr;
}

void CDll::Free()
{
    if (m_handle != nullptr) {
        ::dlclose(m_handle);
        m_handle = nullptr;
    }
}

void* CDll::GetProcAddress(const char* name) const
{
    CheckInternal(m_handle != nullptr);
    CheckInternal(name != nullptr);
    return ::dlsym(m_handle, name);
}

} // namespace Vtrl
