// Module loading, module registration and resource modules.
#include "Vtrl/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Vtrl/errors.h"
#include "Vtrl/object.h"
#include "staticpart.h"

namespace Vtrl {
namespace {

// Attaches code modules to the program and detaches them again. A module is announced through
// NotePendingModule; its entry runs later, when InitializeModules drains the queue or when
// LoadModule picks out the library it has just opened. Attach judges the result and undoes a
// failed start, using the errors that the static part in object.cpp collected. One recursive mutex
// guards the shared tables. They are searched by the load address that dladdr reports, while
// LoadModule returns, and UnloadModule takes, the dlopen handle, which is a different value.
constexpr CError ERR_MODULE_LOAD_FAILED{ERR_MODULE_LOAD_FAILED_NAME};

struct CModuleSteps {
    ModuleStep onLoad = nullptr;
    ModuleStep onUnload = nullptr;
};

struct CModules {
    // Module entries run module code that may create objects by name, which again
    // asks for pending modules: the lock is recursive.
    std::recursive_mutex mutex;
    // Announced but not yet attached, in order of announcement; InitializeModules takes them from
    // the front.
    std::vector<std::pair<ModuleHandle, ModuleEntry>> pending;
    std::unordered_map<ModuleHandle, CModuleSteps> registered;
    // Modules whose attach succeeded, with the entry that UnloadModule calls again to detach them.
    std::unordered_map<ModuleHandle, ModuleEntry> attached;
    // Load addresses of modules that UnloadModule leaves loaded and attached.
    std::unordered_set<ModuleHandle> resources;
};

// Lets HasPendingModules answer without taking the mutex, so creating an object by name stays
// cheap when nothing waits.
std::atomic<bool> g_hasPending{false};

CModules& Modules()
{
    // Allocated once and never deleted, so calls made from static destructors at program exit
    // still find the tables.
    static CModules* modules = new CModules;
    return *modules;
}

// Runs the attach entry of one module; on failure runs its detach entry and
// withdraws its registrations. Returns the error texts, empty on success.
std::vector<CUnicodeString> Attach(ModuleHandle module, ModuleEntry entry)
{
    // Errors recorded from here on are stored under this module. The previous one is put back at
    // the end, because attaches can nest.
    void* previous = SetStaticPartModule(module);
    int attached = 0;
    std::vector<CUnicodeString> errors;
    try {
        attached = entry(MR_ProcessAttach);
    } catch (const CException& error) {
        errors.push_back(error.GetMessage());
    }
    // Taken after the entry has run, so the list holds errors from the module's static
    // initialisers as well as those recorded during the attach. One recorded error fails the
    // module even if the entry returned nonzero.
    std::vector<CUnicodeString> recorded = TakeStaticPartErrors(module);
    errors.insert(errors.end(), recorded.begin(), recorded.end());
    // The general text is used only when nothing more precise is known: a return of 0 with one
    // recorded error reports just that error.
    if (attached == 0 && errors.empty()) {
        errors.emplace_back(u"the module refused to attach");
    }
    if (!errors.empty()) {
        try {
            entry(MR_ProcessDetach);
        } catch (const CException& error) {
            errors.push_back(error.GetMessage());
        }
        // Removes classes the detach entry left registered. Their factories point into the
        // module's code, which LoadModule unmaps after a failure.
        WithdrawModuleRegistrations(module);
        // Drops errors recorded during the detach, so that they are not charged to a later module
        // at the same address.
        TakeStaticPartErrors(module);
    } else {
        Modules().attached[module] = entry;
    }
    SetStaticPartModule(previous);
    return errors;
}

// Drops announced modules whose code is gone: a module that a failed load pulled in as a
// dependency is unloaded again with it, and its entry must never be called.
void ForgetUnloadedPendingModules()
{
    // The caller holds the mutex, as the queue is changed in place.
    std::vector<std::pair<ModuleHandle, ModuleEntry>>& pending = Modules().pending;
    Dl_info info{};
    std::erase_if(pending, [&](const auto& module) {
        return ::dladdr(reinterpret_cast<const void*>(module.second), &info) == 0;
    });
}

// Puts "; " between texts but not before the first: "a" and "b" give "a; b", and an empty list
// gives an empty string.
CUnicodeString JoinErrors(const std::vector<CUnicodeString>& errors)
{
    CUnicodeString text;
    for (const CUnicodeString& error : errors) {
        if (!text.IsEmpty()) {
            text += u"; ";
        }
        text += error;
    }
    return text;
}

} // namespace

int GetVentrelVersion()
{
    return VentrelVersion;
}

void NotePendingModule(ModuleHandle module, ModuleEntry entry)
{
    CModules& modules = Modules();
    std::lock_guard lock(modules.mutex);
    // Errors are kept by address, so leftovers from an earlier module at this address are cleared
    // before this one collects its own.
    TakeStaticPartErrors(module);
    // Stays set after the return, so errors from static initialisers that run after this call land
    // under this module.
    SetStaticPartModule(module);
    modules.pending.emplace_back(module, entry);
    g_hasPending = true;
}

bool HasPendingModules()
{
    return g_hasPending.load(std::memory_order_acquire);
}

void InitializeModules()
{
    // Attaches all waiting modules, including those announced while the loop runs. A failure does
    // not stop the loop; the failures are reported together at the end.
    CModules& modules = Modules();
    std::lock_guard lock(modules.mutex);
    std::vector<CUnicodeString> failures;
    // Cleared before the loop, so that an announcement made by a running entry sets it again. A
    // flag left set with an empty queue costs only one idle call.
    g_hasPending = false;
    while (!modules.pending.empty()) {
        const auto [module, entry] = modules.pending.front();
        // Removed before its entry runs: the entry may create an object by name and so come back
        // here, and must not find itself still queued.
        modules.pending.erase(modules.pending.begin());
        std::vector<CUnicodeString> errors = Attach(module, entry);
        if (!errors.empty()) {
            // Example: a module at /x/a.so with errors "e1" and "e2" gives "/x/a.so: e1; e2".
            failures.push_back(GetModuleFilePath(module) + u": " + JoinErrors(errors));
            // The detach entry reopened the static part; a module linked into the
            // program is never unloaded, so no raw hook closes it again.
            EndStaticPart();
        }
    }
    if (!failures.empty()) {
        GenerateCheck(ERR_MODULE_LOAD_FAILED, JoinErrors(failures));
    }
}

ModuleHandle LoadModule(const CUnicodeString& path)
{
    CModules& modules = Modules();
    std::lock_guard lock(modules.mutex);
    // Modules announced earlier (the executable's) attach first.
    InitializeModules();
    const std::string file = path.ToUtf8();
    // Static initialisers run inside dlopen, so the library's announcement re-enters the held
    // mutex on this thread. RTLD_NOW makes unresolved functions fail here instead of at their
    // first call.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        GenerateCheck(ERR_MODULE_LOAD_FAILED, path, CUnicodeString::FromUtf8(reason != nullptr ? reason : ""));
    }
    Dl_info info{};
    void* entrySymbol = ::dlsym(handle, "VentrelModuleMain");
    ModuleHandle base = nullptr;
    if (entrySymbol != nullptr && ::dladdr(entrySymbol, &info) != 0) {
        // The address of the entry symbol leads to the load address, which is what the queue and
        // the attached table are compared with. It stays null when the library exports no such
        // symbol.
        base = info.dli_fbase;
    }
    // Find the entry its raw hook announced; a library without one is not a module.
    ModuleEntry entry = nullptr;
    for (auto pending = modules.pending.begin(); pending != modules.pending.end(); ++pending) {
        if (pending->first == base) {
            entry = pending->second;
            modules.pending.erase(pending);
            break;
        }
    }
    if (entry == nullptr) {
        // Opening a loaded library again runs no static initialisers, so nothing was announced;
        // the attached table tells this case from a library that is not a module.
        if (modules.attached.count(base) != 0) {
            return handle; // opened before: dlopen counted one more reference
        }
        ::dlclose(handle);
        ForgetUnloadedPendingModules();
        GenerateCheck(ERR_MODULE_LOAD_FAILED, path, u"not a framework module");
    }
    std::vector<CUnicodeString> errors = Attach(base, entry);
    if (!errors.empty()) {
        ::dlclose(handle);
        ForgetUnloadedPendingModules();
        GenerateCheck(ERR_MODULE_LOAD_FAILED, path, JoinErrors(errors));
    }
    // Dependencies that dlopen pulled in may have announced themselves too; those still waiting
    // are attached before the handle is returned.
    InitializeModules();
    return handle;
}

void UnloadModule(ModuleHandle handle)
{
    CheckInternal(handle != nullptr);
    CModules& modules = Modules();
    std::unique_lock lock(modules.mutex);
    void* entrySymbol = ::dlsym(handle, "VentrelModuleMain");
    Dl_info info{};
    ModuleHandle base = entrySymbol != nullptr && ::dladdr(entrySymbol, &info) != 0 ? info.dli_fbase : nullptr;
    // Returns before the detach and the dlclose, so a resource module keeps running and its
    // reference is kept.
    if (modules.resources.count(base) != 0) {
        return;
    }
    if (auto found = modules.attached.find(base); found != modules.attached.end()) {
        ModuleEntry entry = found->second;
        // Erased before the detach entry runs, so module code that calls back in no longer sees
        // the module as attached, and the iterator is not used after foreign code.
        modules.attached.erase(found);
        entry(MR_ProcessDetach);
    }
    ::dlclose(handle);
}

void RegisterModule(ModuleHandle module, ModuleStep onLoad, ModuleStep onUnload)
{
    CModules& modules = Modules();
    std::lock_guard lock(modules.mutex);
    // A module may register again only after UnregisterModule has removed it.
    CheckInternal(modules.registered.count(module) == 0);
    // Stored before onLoad runs, so UnregisterModule still calls onUnload when onLoad has thrown.
    modules.registered[module] = CModuleSteps{onLoad, onUnload};
    if (onLoad != nullptr) {
        try {
            onLoad();
        } catch (const CException& error) {
            // While the static part is open the error is kept for Attach to report, and this call
            // returns normally. Otherwise it goes on to the caller.
            if (!RecordStaticPartError(error)) {
                throw;
            }
        }
    }
}

void UnregisterModule(ModuleHandle module)
{
    CModules& modules = Modules();
    std::lock_guard lock(modules.mutex);
    auto found = modules.registered.find(module);
    if (found == modules.registered.end()) {
        return;
    }
    // Copied and erased before the call: a nested call for the same module returns early, so
    // onUnload runs once for each registration.
    const CModuleSteps steps = found->second;
    modules.registered.erase(found);
    if (steps.onUnload != nullptr) {
        steps.onUnload();
    }
}

bool IsModuleRegistered(ModuleHandle module)
{
    CModules& modules = Modules();
    std::lock_guard lock(modules.mutex);
    return modules.registered.count(module) != 0;
}

void AddNotUnloadingResourceModule(ModuleHandle module)
{
    CheckInternal(module != nullptr);
    CModules& modules = Modules();
    std::lock_guard lock(modules.mutex);
    // Must be the load address, as from ModuleOfAddress, not the dlopen handle, since UnloadModule
    // looks up the load address.
    modules.resources.insert(module);
}

void RemoveResourceModule(ModuleHandle module)
{
    CModules& modules = Modules();
    std::lock_guard lock(modules.mutex);
    modules.resources.erase(module);
}

bool IsResourceModule(ModuleHandle module)
{
    CModules& modules = Modules();
    std::lock_guard lock(modules.mutex);
    return modules.resources.count(module) != 0;
}

ModuleHandle ModuleOfAddress(const void* address)
{
    // Gives the load address of the library or program that contains the address, or null when
    // none does.
    Dl_info info{};
    if (address == nullptr || ::dladdr(address, &info) == 0) {
        return nullptr;
    }
    return info.dli_fbase;
}

// Null means the running program. For a module, an absolute path known to the loader is taken
// first; a relative name is used only after that.
CUnicodeString GetModuleFilePath(ModuleHandle module)
{
    if (module != nullptr) {
        Dl_info info{};
        // dli_fbase of a module is an address inside it.
        if (::dladdr(module, &info) != 0 && info.dli_fname != nullptr && info.dli_fname[0] == '/') {
            return CUnicodeString::FromUtf8(info.dli_fname);
        }
    }
    char path[4096];
    // readlink writes no terminating null, so the returned length marks the end of the text
    // wherever path is used below.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        GenerateCheckLastError(errno, u"/proc/self/exe");
    }
    if (module == nullptr) {
        return CUnicodeString::FromUtf8(std::string_view(path, static_cast<size_t>(length)));
    }
    Dl_info info{};
    if (::dladdr(module, &info) != 0 && info.dli_fname != nullptr && info.dli_fname[0] != 0) {
        return CUnicodeString::FromUtf8(info.dli_fname);
    }
    return CUnicodeString::FromUtf8(std::string_view(path, static_cast<size_t>(length)));
}

} // namespace Vtrl
