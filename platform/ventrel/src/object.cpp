// Counted object bases, the class registry and the static part of module loading.
#include "Vtrl/object.h"

#include <dlfcn.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "Vtrl/module.h"
#include "staticpart.h"

namespace Vtrl {

// Creates objects from class names and collects errors raised while modules start. Registration
// enters a factory in two maps under a writer lock; creation attaches pending modules first, looks
// up the name under a reader lock and calls the factory after releasing it. The static part has
// its own lock, a nesting depth and a current module. Errors recorded while it is open wait under
// that module until module.cpp takes them and decides whether the attach failed.
void IObject::Serialize(CArchive&)
{
    // Reached when a class does not override Serialize, which makes serialising such an object an
    // internal error.
    InternalError();
}
IObject::~IObject() = default;
CFastObject::~CFastObject() = default;

bool CClassInfo::Implements(const std::type_info& interfaceType) const
{
    // Compares exact types and does not follow inheritance: a base of a listed interface counts
    // only if it is in the list itself. IObject matches for every class.
    if (interfaceType == typeid(IObject) || type == std::type_index(interfaceType)) {
        return true;
    }
    return std::find(interfaces.begin(), interfaces.end(), std::type_index(interfaceType)) != interfaces.end();
}

namespace {

// Creation by name runs on many threads at once; registration happens at module
// load and unload. A reader lock keeps creation cheap.
struct CRegistry {
    std::shared_mutex mutex;
    // Holds the full class data; byType only leads from a type to its key here. Both maps change
    // together under the writer lock, so each class has one entry in either.
    std::unordered_map<std::u16string, CClassInfo> byName;
    std::unordered_map<std::type_index, std::u16string> byType;
};

CRegistry& Registry()
{
    // Never destroyed: modules unregister from their static destructors, which
    // may run after this file's.
    static CRegistry* registry = new CRegistry;
    return *registry;
}

// Errors of static initialisers are kept per module: the module whose raw hook ran
// last, or whose attach entry is running, is the current one.
struct CStaticPart {
    std::mutex mutex;
    // Number of open BeginStaticPart calls; errors are recorded only while it is above 0.
    int depth = 0;
    void* current = nullptr;
    // Keyed by module address; an entry lasts until it is taken or the outermost BeginStaticPart
    // clears it.
    std::unordered_map<void*, std::vector<CUnicodeString>> errors;
};

CStaticPart& StaticPart()
{
    static CStaticPart* part = new CStaticPart;
    return *part;
}

} // namespace

void RegisterCreateObjectFunction(CreateObjectFunction factory, const std::type_info& type, const CUnicodeString& name,
                                  std::vector<std::type_index> interfaces, uint32_t flags)
{
    CheckInternal(factory != nullptr && !name.IsEmpty());
    CRegistry& registry = Registry();
    std::unique_lock lock(registry.mutex);
    const std::type_index key(type);
    // Both name and type must be new. A second name for one type would leave GetObjectClassName
    // without a single answer.
    CheckInternal(registry.byName.find(name.Std()) == registry.byName.end());
    CheckInternal(registry.byType.find(key) == registry.byType.end());
    registry.byName.emplace(name.Std(), CClassInfo{name, key, factory, std::move(interfaces), flags});
    registry.byType.emplace(key, name.Std());
}

void UnregisterCreateObjectFunction(const std::type_info& type)
{
    CRegistry& registry = Registry();
    std::unique_lock lock(registry.mutex);
    auto found = registry.byType.find(std::type_index(type));
    // An unknown type is ignored, as when WithdrawModuleRegistrations has already removed the
    // class.
    if (found == registry.byType.end()) {
        return;
    }
    // Goes first because the name it needs is stored in the byType entry erased next.
    registry.byName.erase(found->second);
    registry.byType.erase(found);
}

CPtr<IObject> DoCreateObject(const CUnicodeString& name)
{
    // Done before the registry lock is taken, since attaching modules register their classes under
    // the writer lock.
    if (HasPendingModules()) {
        InitializeModules();
    }
    // Copied out so that the factory runs without the lock: a constructor may create further
    // objects by name, and one thread must not lock a shared_mutex twice.
    CreateObjectFunction factory = nullptr;
    {
        CRegistry& registry = Registry();
        std::shared_lock lock(registry.mutex);
        auto found = registry.byName.find(name.Std());
        if (found == registry.byName.end()) {
            // An unknown name is not an error here; the caller gets null.
            return nullptr;
        }
        factory = found->second.factory;
    }
    return factory();
}

bool IsRegisteredClassName(const CUnicodeString& name)
{
    // Sees only classes registered so far: unlike DoCreateObject, it does not attach pending
    // modules first.
    CRegistry& registry = Registry();
    std::shared_lock lock(registry.mutex);
    return registry.byName.find(name.Std()) != registry.byName.end();
}

bool HasRegisteredClassName(const std::type_info& type)
{
    CRegistry& registry = Registry();
    std::shared_lock lock(registry.mutex);
    return registry.byType.find(std::type_index(type)) != registry.byType.end();
}

CUnicodeString GetObjectClassName(const IObject* object)
{
    CheckInternal(object != nullptr);
    CRegistry& registry = Registry();
    std::shared_lock lock(registry.mutex);
    // typeid on the dereferenced pointer gives the object's dynamic type, so a class derived from
    // a registered one is not found unless registered itself.
    auto found = registry.byType.find(std::type_index(typeid(*object)));
    if (found == registry.byType.end()) {
        // Released first so that the error path does not run with the registry locked.
        lock.unlock();
        InternalError();
    }
    return CUnicodeString(found->second);
}

bool FindClassInfo(const CUnicodeString& name, CClassInfo& info)
{
    CRegistry& registry = Registry();
    std::shared_lock lock(registry.mutex);
    auto found = registry.byName.find(name.Std());
    if (found == registry.byName.end()) {
        return false;
    }
    // Copies the entry, so the caller can use it without the lock; info is left unchanged when the
    // name is unknown.
    info = found->second;
    return true;
}

std::vector<CUnicodeString> GetRegisteredClassNames()
{
    std::vector<CUnicodeString> names;
    {
        CRegistry& registry = Registry();
        std::shared_lock lock(registry.mutex);
        names.reserve(registry.byName.size());
        for (const auto& entry : registry.byName) {
            names.emplace_back(entry.first);
        }
    }
    // The hash map has no fixed order, so sorting makes the result repeatable; it works on the
    // copies, after the lock is released.
    std::sort(names.begin(), names.end());
    return names;
}

void WithdrawModuleRegistrations(void* module)
{
    CRegistry& registry = Registry();
    std::unique_lock lock(registry.mutex);
    for (auto entry = registry.byName.begin(); entry != registry.byName.end();) {
        Dl_info info{};
        // A class belongs to the module whose code contains its factory, so module must be a load
        // address as dladdr reports it.
        const bool inModule =
            ::dladdr(reinterpret_cast<const void*>(entry->second.factory), &info) != 0 && info.dli_fbase == module;
        if (inModule) {
            // Uses the type stored in the byName entry, so it must come before that entry is
            // erased.
            registry.byType.erase(entry->second.type);
            entry = registry.byName.erase(entry);
        } else {
            ++entry;
        }
    }
}

void BeginStaticPart()
{
    CStaticPart& part = StaticPart();
    std::lock_guard lock(part.mutex);
    // Only the outermost call clears the current module's old errors: depth 0 to 1 erases them, 1
    // to 2 keeps what was collected.
    if (part.depth++ == 0) {
        part.errors.erase(part.current);
    }
}

void EndStaticPart()
{
    CStaticPart& part = StaticPart();
    std::lock_guard lock(part.mutex);
    // A call without a matching begin is ignored, so the depth never falls below 0.
    if (part.depth > 0) {
        --part.depth;
    }
}

bool HasStaticPartError()
{
    CStaticPart& part = StaticPart();
    std::lock_guard lock(part.mutex);
    // Looks only at the current module; errors waiting under other modules do not count.
    auto found = part.errors.find(part.current);
    return found != part.errors.end() && !found->second.empty();
}

bool RecordStaticPartError(const CException& error)
{
    CStaticPart& part = StaticPart();
    std::lock_guard lock(part.mutex);
    // With the static part closed nobody would collect the error, so false tells the caller to
    // handle it, as RegisterModule does by throwing it on.
    if (part.depth == 0) {
        return false;
    }
    part.errors[part.current].push_back(error.GetMessage());
    return true;
}

void* SetStaticPartModule(void* module)
{
    CStaticPart& part = StaticPart();
    std::lock_guard lock(part.mutex);
    // Returns the former module so that the caller can restore it, as Attach does.
    return std::exchange(part.current, module);
}

std::vector<CUnicodeString> TakeStaticPartErrors(void* module)
{
    CStaticPart& part = StaticPart();
    std::lock_guard lock(part.mutex);
    std::vector<CUnicodeString> taken;
    if (auto found = part.errors.find(module); found != part.errors.end()) {
        // Moves the texts out and drops the entry, so each error is handed over once; a second
        // call returns an empty list.
        taken = std::move(found->second);
        part.errors.erase(found);
    }
    return taken;
}

} // namespace Vtrl
