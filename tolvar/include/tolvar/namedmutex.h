// A system-wide named mutex that guards a folder across processes.
//
// On Linux the mutex is a lock file in a per-user lock directory, locked with
// flock(2), plus an in-process registry that makes the mutex recursive per thread
// and exclusive between the threads of one process, as a Windows mutex is.
//
// Lock directory: $XDG_RUNTIME_DIR/ventrel-locks when XDG_RUNTIME_DIR names an
// existing absolute directory, else /tmp/ventrel-locks-<uid>. It is created with
// mode 0700 and refused when it is a symbolic link or belongs to another user.
//
// File names: each UTF-16 code unit of the mutex name outside [A-Za-z0-9_-] is
// written as '%' and four upper-case hexadecimal digits, so "Global\5A3F..." becomes
// "Global%005C5A3F...". The mapping is one-to-one and never yields "." or "..";
// names whose mapped form exceeds 200 characters use "%long-" and the SHA-1 of the
// name instead. Each mutex has two files: <mapped>.lock is the lock itself and holds
// the holder's process id while it is held; <mapped>.open is locked shared by every
// process that has the mutex open, which tells Create whether the mutex existed.
// The files stay after use: deleting a lock file races with a process about to lock it.
//
// Abandonment: a release clears the holder record before it unlocks, and the
// kernel drops the lock of a process that dies. A holder record found on acquiring
// therefore means the previous holder ended without releasing, and the guarded
// folder may be half-written; WasAbandoned reports it instead of hiding it. A thread
// that ends while it owns the mutex abandons it in the same way, as on Windows: its
// ownership is dropped at thread exit with the record left in place, so the next
// locker, a thread of this process or another process, takes it and is told. (For
// an unnamed mutex the process keeps that note itself.)
//
// Fork: a child process does not inherit the parent's mutexes (an inherited
// descriptor would share the parent's lock). Mutex objects copied into a child can
// only be closed there; the child creates its own.
#pragma once

#include <cstdint>
#include <memory>

#include "Vtrl/unicodestring.h"

namespace Tolvar {

struct CMutexEntry;

class CMutex {
public:
    CMutex() = default;
    // Releases what the calling thread still holds and closes the handle.
    ~CMutex();
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    // Creates or opens the mutex `name`; an empty name makes an unnamed mutex of this
    // process. Returns true when no process had the mutex open, false when it existed
    // (both are success). A handle already held is the internal error; a failing system
    // call raises the framework's system error (out of memory its memory exception).
    bool Create(const Vtrl::CUnicodeString& name);
    bool IsCreated() const { return m_entry != nullptr; }
    // Closes the handle, first releasing what the calling thread holds. No handle: nothing.
    void Close();

    // Waits without limit and returns true; recursive for the owning thread. An
    // abandoned mutex is taken over (see WasAbandoned). No handle is the internal error.
    bool Lock();
    // Like Lock, giving up after `timeoutMs` milliseconds (0 tries once); false when
    // the mutex was not obtained. A negative timeout is the internal error.
    bool TryLock(int32_t timeoutMs);
    // Releases one level of the calling thread's ownership. No handle is the internal
    // error; a thread that does not own the mutex gets the system error (EPERM).
    void Unlock();
    // Whether the outermost acquisition now held, or the last one, took the mutex over
    // from a holder that ended without releasing it.
    bool WasAbandoned() const;

private:
    bool Acquire(int32_t timeoutMs);

    std::shared_ptr<CMutexEntry> m_entry;
};

// Holds a mutex for a scope: locks on construction, unlocks on Leave or destruction.
class CMutexLock {
public:
    explicit CMutexLock(CMutex& mutex) : m_mutex(&mutex)
    {
        m_mutex->Lock();
        m_held = true;
    }
    // A failing release is traced: a destructor must not throw.
    ~CMutexLock();
    CMutexLock(const CMutexLock&) = delete;
    CMutexLock& operator=(const CMutexLock&) = delete;

    // Unlocks now (once); a failing release raises the system error.
    void Leave();
    bool IsHeld() const { return m_held; }
    bool WasAbandoned() const { return m_mutex->WasAbandoned(); }

private:
    CMutex* m_mutex;
    bool m_held = false;
};

// The lock directory, created and checked on first use.
Vtrl::CUnicodeString GetMutexLockDirectory();
// The mapped file name of a mutex name, without directory and suffix.
Vtrl::CUnicodeString MapMutexName(const Vtrl::CUnicodeString& name);

} // namespace Tolvar
