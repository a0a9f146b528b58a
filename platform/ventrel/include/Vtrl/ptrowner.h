// Sole-owner pointers, copy-on-write pointers and counted pointers to fast objects.
#pragma once

#include <utility>

#include "Vtrl/errors.h"
#include "Vtrl/object.h"

namespace Vtrl {

// Sole owner of an object with a virtual destructor; never copied.
template <class T> class CPtrOwner {
public:
    CPtrOwner() noexcept = default;
    explicit CPtrOwner(T* object) noexcept : m_ptr(object) {}
    CPtrOwner(CPtrOwner&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    CPtrOwner& operator=(CPtrOwner&& other) noexcept
    {
        if (this != &other) {
            Reset(std::exchange(other.m_ptr, nullptr));
        }
        return *this;
    }
    CPtrOwner(const CPtrOwner&) = delete;
    CPtrOwner& operator=(const CPtrOwner&) = delete;
    ~CPtrOwner() { DeleteOwned(); }

    void DeleteOwned() noexcept
    {
        T* old = std::exchange(m_ptr, nullptr);
        delete old;
    }
    void Reset(T* object = nullptr) noexcept
    {
        T* old = std::exchange(m_ptr, object);
        delete old;
    }
    T* operator->() const
    {
        if (m_ptr == nullptr) {
            InternalError();
        }
        return m_ptr;
    }
    T& operator*() const { return *operator->(); }
    T* Get() const noexcept { return m_ptr; }
    T* Detach() noexcept { return std::exchange(m_ptr, nullptr); }
    explicit operator bool() const noexcept { return m_ptr != nullptr; }

private:
    T* m_ptr = nullptr;
};

// Counted pointer to a CFastObject-derived T (plain count, one thread).
template <class T> class CFastObjectPtr {
public:
    CFastObjectPtr() noexcept = default;
    CFastObjectPtr(std::nullptr_t) noexcept {}
    explicit CFastObjectPtr(T* object) noexcept : m_ptr(object)
    {
        if (m_ptr != nullptr) {
            m_ptr->AddRef();
        }
    }
    CFastObjectPtr(const CFastObjectPtr& other) noexcept : CFastObjectPtr(other.m_ptr) {}
    CFastObjectPtr(CFastObjectPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    CFastObjectPtr& operator=(const CFastObjectPtr& other) noexcept
    {
        T* object = other.m_ptr;
        if (object != nullptr) {
            object->AddRef();
        }
        T* old = std::exchange(m_ptr, object);
        Drop(old);
        return *this;
    }
    CFastObjectPtr& operator=(CFastObjectPtr&& other) noexcept
    {
        if (this != &other) {
            T* old = std::exchange(m_ptr, std::exchange(other.m_ptr, nullptr));
            Drop(old);
        }
        return *this;
    }
    ~CFastObjectPtr() { Release(); }

    // Nulls the pointer, then drops the reference.
    void Release() noexcept { Drop(std::exchange(m_ptr, nullptr)); }
    // Drops the reference, then nulls the pointer.
    void Reset() noexcept
    {
        Drop(m_ptr);
        m_ptr = nullptr;
    }
    T* operator->() const
    {
        if (m_ptr == nullptr) {
            InternalError();
        }
        return m_ptr;
    }
    T& operator*() const { return *operator->(); }
    T* Get() const noexcept { return m_ptr; }
    explicit operator bool() const noexcept { return m_ptr != nullptr; }

private:
    static void Drop(T* object) noexcept
    {
        if (object != nullptr && object->ReleaseRef() == 1) {
            delete object;
        }
    }
    T* m_ptr = nullptr;
};

// Copy-on-write pointer to a shared CFastObject body. T offers
// `T* Copy() const`, returning a new body with the same content.
template <class T> class CCopyOnWritePtr {
public:
    CCopyOnWritePtr() noexcept = default;
    explicit CCopyOnWritePtr(T* body) noexcept : m_body(body) {}
    // Read access never copies.
    const T* operator->() const
    {
        if (m_body.Get() == nullptr) {
            InternalError();
        }
        return m_body.Get();
    }
    const T* Get() const noexcept { return m_body.Get(); }
    bool IsNull() const noexcept { return m_body.Get() == nullptr; }
    void Reset(T* body = nullptr) { m_body = CFastObjectPtr<T>(body); }

    // A body no other pointer shares, for writing.
    T* CopyOnWrite()
    {
        T* body = m_body.Get();
        if (body == nullptr) {
            InternalError();
        }
        if (body->GetRefCount() == 1) {
            return body;
        }
        m_body = CFastObjectPtr<T>(body->Copy());
        return m_body.Get();
    }

private:
    CFastObjectPtr<T> m_body;
};

// Duplicates through the archive form and casts to I; no result or no interface
// is the internal error.
VTRL_API CPtr<IObject> DuplicateObject(const IObject* object);
template <class I> CPtr<I> DuplicateObject(const CPtr<I>& object, CSourceLocation where = CSourceLocation::current())
{
    CPtr<IObject> copy = DuplicateObject(static_cast<const IObject*>(object.Get()));
    I* cast = dynamic_cast<I*>(copy.Get());
    if (cast == nullptr) {
        copy.Release();
        InternalError(where);
    }
    return CPtr<I>(cast);
}

} // namespace Vtrl
