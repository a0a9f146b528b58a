// Process-wide singletons: one holder and one critical section per class.
#pragma once

#include "Vtrl/memory.h"
#include "Vtrl/object.h"
#include "Vtrl/sync.h"

namespace Image {

// Holds the one object of class C. The object is built on the first request, under
// the holder's own section and with the framework's default memory manager current,
// so that it never lives on a heap that belongs to whoever asked first. When the
// construction raises, the holder stays empty and a later request tries again.
template <class C> class CSingletonHolder {
public:
    constexpr CSingletonHolder() = default;
    CSingletonHolder(const CSingletonHolder&) = delete;
    CSingletonHolder& operator=(const CSingletonHolder&) = delete;

    Vtrl::CPtr<Vtrl::IObject> Get()
    {
        Vtrl::CCriticalSectionLock lock(m_section);
        if (m_object.IsNull()) {
            Vtrl::CMemoryManagerSwitcher defaultManager(nullptr);
            m_object = Vtrl::CPtr<Vtrl::IObject>(static_cast<Vtrl::IObject*>(new C()));
        }
        return m_object;
    }
    // Fills the holder with an object built elsewhere (at load).
    void Set(const Vtrl::CPtr<Vtrl::IObject>& object)
    {
        Vtrl::CCriticalSectionLock lock(m_section);
        m_object = object;
    }
    bool IsEmpty()
    {
        Vtrl::CCriticalSectionLock lock(m_section);
        return m_object.IsNull();
    }
    void Release()
    {
        Vtrl::CCriticalSectionLock lock(m_section);
        m_object.Release();
    }

private:
    Vtrl::CCriticalSection m_section;
    Vtrl::CPtr<Vtrl::IObject> m_object;
};

// The holder of class C; lives until the module's static objects are destroyed.
template <class C> CSingletonHolder<C>& SingletonHolder()
{
    static CSingletonHolder<C> holder;
    return holder;
}

// The factory registered for a singleton class.
template <class C> Vtrl::CPtr<Vtrl::IObject> CreateSingleton()
{
    return SingletonHolder<C>().Get();
}

} // namespace Image
