// Critical sections: recursive locks usable from static initialisers in any order.
#pragma once

#include <mutex>

#include "Vtrl/defs.h"

namespace Vtrl {

// Recursive like a Windows critical section. Constant-initialised, so an object
// with static storage is usable before its module's dynamic initialisers run.
class CCriticalSection {
public:
    constexpr CCriticalSection() noexcept = default;
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;
    void Enter() { m_mutex.lock(); }
    bool TryEnter() { return m_mutex.try_lock(); }
    void Leave() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

// Scoped guard: enters on construction, leaves on Leave or destruction, once.
class CCriticalSectionLock {
public:
    explicit CCriticalSectionLock(CCriticalSection& section) : m_section(&section)
    {
        m_section->Enter();
        m_held = true;
    }
    ~CCriticalSectionLock() { Leave(); }
    CCriticalSectionLock(const CCriticalSectionLock&) = delete;
    CCriticalSectionLock& operator=(const CCriticalSectionLock&) = delete;
    void Leave()
    {
        if (m_held) {
            m_section->Leave();
            m_held = false;
        }
    }
    bool IsHeld() const { return m_held; }

private:
    CCriticalSection* m_section;
    bool m_held = false;
};

} // namespace Vtrl
