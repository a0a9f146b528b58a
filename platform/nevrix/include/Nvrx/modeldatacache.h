// The model-data cache and its locator: trained models read once per process from model files.
//
// A cache subclass tells the locator which folders (packages) to search (AddPackages); a request
// names a model file by its plain name, with flags and a loader that reads the object from the
// open file. The cache keys its entries by file name and returns the same object for the same
// file.
//
// Flags: bit 0 keeps the loaded object for the life of the cache (1 and 3 both set it); without it
// the object is loaded for this request only and not kept. Bit 1 marks a network and has no
// effect on caching; other bits are ignored.
//
// Threads: any number may request at once. A per-file once-guard makes concurrent first requests
// of one file load it once, and no cache-wide lock is held while a file loads, so a slow load
// delays only requests of the same file. A load that fails caches nothing: the next request tries
// again. A file that no package holds raises the cache's missing-file error with the file name.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Nvrx/defs.h"
#include "Vtrl/errors.h"
#include "Vtrl/file.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"

namespace Nvrx {

class NVRX_API CModelDataLocator {
public:
    // Adds a folder to search, after those added before. An empty folder is ignored.
    void AddPackage(const Vtrl::CUnicodeString& folder);
    const std::vector<Vtrl::CUnicodeString>& GetPackages() const { return m_packages; }
    // The path of `fileName` in the first package that holds such a file (a folder of that name
    // does not count), or an empty string. A name that is not plain is the internal error.
    Vtrl::CUnicodeString FindFile(const Vtrl::CUnicodeString& fileName) const;
    // Whether `fileName` is a plain file name: not empty, not "." or "..", and only characters
    // that Vtrl::FileSystem::IsValidNameSymbol accepts (so no separator).
    static bool IsPlainFileName(const Vtrl::CUnicodeString& fileName);

private:
    std::vector<Vtrl::CUnicodeString> m_packages;
};

enum TModelDataFlags : uint32_t {
    MDF_KeepForProcess = 1u << 0,
    MDF_Network = 1u << 1,
};

class NVRX_API CModelDataCache {
public:
    // Reads the object from the open model file into the counted pointer (null on entry). An
    // object left null counts as a failed load (ERR_BAD_ARCHIVE with the file name).
    using TLoader = std::function<void(Vtrl::CBaseFile& file, Vtrl::CPtr<Vtrl::IObject>& object)>;

    // `missingFileError` is raised, with the file name, for a file that no package holds; the
    // library passes its own error object. It must have static storage.
    explicit CModelDataCache(const Vtrl::CError& missingFileError = ERR_NVRX_MODEL_FILE_NOT_FOUND);
    virtual ~CModelDataCache();
    CModelDataCache(const CModelDataCache&) = delete;
    CModelDataCache& operator=(const CModelDataCache&) = delete;

    // The object cached under `fileName`, or the one the loader reads from that file now. The
    // name must be plain (CModelDataLocator::IsPlainFileName) and the loader given (internal
    // error). Errors of the locator, of opening the file and of the loader propagate.
    void getData(const Vtrl::CUnicodeString& fileName, uint32_t flags, const TLoader& loader,
                 Vtrl::CPtr<Vtrl::IObject>& object);
    // Whether an object is cached under `fileName`.
    bool IsCached(const Vtrl::CUnicodeString& fileName) const;
    // Drops every cached object (a request being loaded keeps its own). Owners whose cached
    // objects come from modules that may unload call this before those modules go.
    void Clear();

protected:
    // Adds the packages to search. The cache itself adds none.
    virtual void AddPackages(CModelDataLocator& locator) const;
    // Finds the file through the packages, opens it read-only and runs the loader.
    virtual void LoadData(const Vtrl::CUnicodeString& fileName, const TLoader& loader,
                          Vtrl::CPtr<Vtrl::IObject>& object);

private:
    struct CEntry {
        std::mutex loadLock;
        bool loaded = false;
        Vtrl::CPtr<Vtrl::IObject> object;
    };

    const Vtrl::CError* m_missingFileError;
    mutable std::mutex m_lock;
    std::map<std::u16string, std::shared_ptr<CEntry>> m_entries;
};

} // namespace Nvrx
