// Counted objects, counted pointers and creation by registered name.
//
// Every interface derives virtually from IObject, so an object that implements
// several interfaces has one count and one destructor, and a counted pointer to
// any of its interfaces changes that one count.
#pragma once

#include <atomic>
#include <initializer_list>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "Vtrl/defs.h"
#include "Vtrl/errors.h"
#include "Vtrl/memory.h"
#include "Vtrl/unicodestring.h"

namespace Vtrl {

class CArchive;

class VTRL_API IObject {
public:
    // Writes or reads the object; the default raises the internal error because
    // the class has no archive form.
    virtual void Serialize(CArchive& archive);
    virtual ~IObject();

    void AddRef() const noexcept { m_count.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference and returns the count before the decrement.
    int32_t ReleaseRef() const noexcept { return m_count.fetch_sub(1, std::memory_order_acq_rel); }
    int32_t GetRefCount() const noexcept { return m_count.load(std::memory_order_relaxed); }

    static void* operator new(size_t size) { return doAlloc(size); }
    static void operator delete(void* block) { doFree(block); }

protected:
    IObject() = default;
    // A copy is a new object: it starts with no references.
    IObject(const IObject&) noexcept {}
    IObject& operator=(const IObject&) noexcept { return *this; }

private:
    mutable std::atomic<int32_t> m_count{0};
};

// Base of single-thread objects: plain count, one virtual destructor.
class VTRL_API CFastObject {
public:
    virtual ~CFastObject();
    void AddRef() noexcept { ++m_count; }
    int32_t ReleaseRef() noexcept { return m_count--; }
    int32_t GetRefCount() const noexcept { return m_count; }

    static void* operator new(size_t size) { return doAlloc(size); }
    static void operator delete(void* block) { doFree(block); }

protected:
    CFastObject() = default;
    CFastObject(const CFastObject&) noexcept {}
    CFastObject& operator=(const CFastObject&) noexcept { return *this; }

private:
    int32_t m_count = 0;
};

// Counted pointer to T, an IObject-derived type.
template <class T> class CPtr {
public:
    CPtr() noexcept = default;
    CPtr(std::nullptr_t) noexcept {}
    CPtr(T* object) { AssignPointer(object); }
    CPtr(const CPtr& other) { AssignPointer(other.m_ptr); }
    CPtr(CPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>> CPtr(const CPtr<U>& other)
    {
        AssignPointer(other.Get());
    }
    ~CPtr() { Release(); }

    CPtr& operator=(const CPtr& other)
    {
        Assign(other);
        return *this;
    }
    CPtr& operator=(CPtr&& other) noexcept
    {
        if (this != &other) {
            T* old = m_ptr;
            m_ptr = std::exchange(other.m_ptr, nullptr);
            ReleaseObject(old);
        }
        return *this;
    }
    CPtr& operator=(T* object)
    {
        AssignPointer(object);
        return *this;
    }
    CPtr& operator=(std::nullptr_t)
    {
        Release();
        return *this;
    }

    // Null first, then drop the reference: code run by the destructor sees the
    // pointer already empty.
    void Release() noexcept
    {
        T* old = m_ptr;
        m_ptr = nullptr;
        ReleaseObject(old);
    }
    // Adds the reference to the new object before dropping the old one, so
    // assigning the object already held is safe.
    void AssignPointer(T* object)
    {
        if (object != nullptr) {
            static_cast<const IObject*>(object)->AddRef();
        }
        T* old = m_ptr;
        m_ptr = object;
        ReleaseObject(old);
    }
    void Assign(const CPtr& other) { AssignPointer(other.m_ptr); }

    T* operator->() const
    {
        if (m_ptr == nullptr) {
            InternalError();
        }
        return m_ptr;
    }
    T& operator*() const { return *operator->(); }
    T* Get() const noexcept { return m_ptr; }
    bool IsNull() const noexcept { return m_ptr == nullptr; }
    explicit operator bool() const noexcept { return m_ptr != nullptr; }
    friend bool operator==(const CPtr& a, const CPtr& b) noexcept { return a.m_ptr == b.m_ptr; }
    friend bool operator==(const CPtr& a, std::nullptr_t) noexcept { return a.m_ptr == nullptr; }

    // Hands the pointer out without dropping its reference.
    T* Detach() noexcept { return std::exchange(m_ptr, nullptr); }
    // Takes over a pointer that already carries a reference.
    void Attach(T* object) noexcept
    {
        T* old = m_ptr;
        m_ptr = object;
        ReleaseObject(old);
    }

private:
    static void ReleaseObject(T* object) noexcept
    {
        if (object != nullptr) {
            const IObject* base = object;
            if (base->ReleaseRef() == 1) {
                delete base;
            }
        }
    }

    T* m_ptr = nullptr;
};

// --- Class registry -------------------------------------------------------

// Static part of a module load: errors raised by static initialisers while it is
// open are recorded instead of escaping (which would terminate the process).
VTRL_API void BeginStaticPart();
VTRL_API void EndStaticPart();
// Whether an error was recorded since the static part was last opened.
VTRL_API bool HasStaticPartError();
// Records the error when the static part is open and returns true; false otherwise.
VTRL_API bool RecordStaticPartError(const CException& error);

using CreateObjectFunction = CPtr<IObject> (*)();

enum ClassFlags : uint32_t {
    CF_None = 0,
    // The class has an archive form: ReadObject may construct it.
    CF_Archive = 1u << 0,
    // The factory hands out one shared object.
    CF_Singleton = 1u << 1,
};

struct VTRL_API CClassInfo {
    CUnicodeString name;
    std::type_index type;
    CreateObjectFunction factory;
    std::vector<std::type_index> interfaces;
    uint32_t flags;
    bool Implements(const std::type_info& interfaceType) const;
};

// Registers a factory under an exact name. A name or type registered twice is an
// internal error. `interfaces` lists the interfaces the objects can be cast to.
VTRL_API void RegisterCreateObjectFunction(CreateObjectFunction factory, const std::type_info& type,
                                           const CUnicodeString& name, std::vector<std::type_index> interfaces = {},
                                           uint32_t flags = CF_None);
// Withdraws the registration of a class; unknown types are ignored.
VTRL_API void UnregisterCreateObjectFunction(const std::type_info& type);
// A new object of the class registered under `name` (the shared one for a
// singleton), or null when the name is not registered.
VTRL_API CPtr<IObject> DoCreateObject(const CUnicodeString& name);
VTRL_API bool IsRegisteredClassName(const CUnicodeString& name);
VTRL_API bool HasRegisteredClassName(const std::type_info& type);
// The registered name of the object's dynamic class; internal error when the
// class is not registered or the object is null.
VTRL_API CUnicodeString GetObjectClassName(const IObject* object);
// Copy of the registration under `name`; false when there is none.
VTRL_API bool FindClassInfo(const CUnicodeString& name, CClassInfo& info);
// Every registered name, sorted.
VTRL_API std::vector<CUnicodeString> GetRegisteredClassNames();

// Casts with the run-time type test; null or a missing interface is the internal error.
template <class I> I* CheckedCast(IObject* object, CSourceLocation where = CSourceLocation::current())
{
    I* result = dynamic_cast<I*>(object);
    if (result == nullptr) {
        InternalError(where);
    }
    return result;
}

// Creates by registered name and casts to I; no object or no interface is the
// internal error, and the temporary object is released on that path too.
template <class I> CPtr<I> CreateObject(const CUnicodeString& name, CSourceLocation where = CSourceLocation::current())
{
    CPtr<IObject> object = DoCreateObject(name);
    I* cast = dynamic_cast<I*>(object.Get());
    if (cast == nullptr) {
        object.Release();
        InternalError(where);
    }
    return CPtr<I>(cast);
}

// The factory every plain creatable class registers.
template <class C> CPtr<IObject> CreateInstance()
{
    return CPtr<IObject>(static_cast<IObject*>(new C()));
}

// Registers class C under `name` for the lifetime of this object; each class does
// this from its own source file with one static instance. Errors while the
// module's static part is open are recorded for the module start-up instead of
// escaping the static initialiser.
template <class C, class... Interfaces> class CClassRegistration {
public:
    explicit CClassRegistration(const char16_t* name, uint32_t flags = CF_None,
                                CreateObjectFunction factory = &CreateInstance<C>)
    {
        static_assert((std::is_base_of_v<Interfaces, C> && ...), "the class must implement its interfaces");
        RunStaticStep([&] {
            RegisterCreateObjectFunction(factory, typeid(C), name,
                                         std::vector<std::type_index>{std::type_index(typeid(Interfaces))...}, flags);
            m_registered = true;
        });
    }
    ~CClassRegistration()
    {
        if (m_registered) {
            UnregisterCreateObjectFunction(typeid(C));
        }
    }
    CClassRegistration(const CClassRegistration&) = delete;
    CClassRegistration& operator=(const CClassRegistration&) = delete;

private:
    template <class F> static void RunStaticStep(F&& step)
    {
        try {
            step();
        } catch (const CException& error) {
            if (!RecordStaticPartError(error)) {
                throw;
            }
        }
    }
    bool m_registered = false;
};

} // namespace Vtrl
