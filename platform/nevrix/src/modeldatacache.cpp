// The model-data cache and its locator.
#include "Nvrx/modeldatacache.h"

#include "Vtrl/diskfile.h"
#include "Vtrl/filesystem.h"

namespace Nvrx {

// --- Locator ------------------------------------------------------------------------

bool CModelDataLocator::IsPlainFileName(const Vtrl::CUnicodeString& fileName)
{
    // The two dot names stand for folders and have to be refused as whole names, since the loop
    // below judges one symbol at a time.
    if (fileName.IsEmpty() || fileName == u"." || fileName == u"..") {
        return false;
    }
    for (char16_t unit : fileName.Std()) {
        if (!Vtrl::FileSystem::IsValidNameSymbol(unit)) {
            return false;
        }
    }
    return true;
}

void CModelDataLocator::AddPackage(const Vtrl::CUnicodeString& folder)
{
    if (!folder.IsEmpty()) {
        m_packages.push_back(folder);
    }
}

// Folders are tried in the order they were added and the first that has the file wins. An empty
// path means none has it, which LoadData turns into the missing-file error.
Vtrl::CUnicodeString CModelDataLocator::FindFile(const Vtrl::CUnicodeString& fileName) const
{
    Vtrl::CheckInternal(IsPlainFileName(fileName));
    for (const Vtrl::CUnicodeString& folder : m_packages) {
        const Vtrl::CUnicodeString path = Vtrl::FileSystem::Merge(folder, fileName);
        if (Vtrl::FileSystem::AccessFile(path)) {
            return path;
        }
    }
    return {};
}

// --- Cache ------------------------------------------------------------------------------

CModelDataCache::CModelDataCache(const Vtrl::CError& missingFileError) : m_missingFileError(&missingFileError) {}

CModelDataCache::~CModelDataCache()
{
    Clear();
}

// Adds no folder, and with none added FindFile returns an empty path and LoadData raises the
// missing-file error.
void CModelDataCache::AddPackages(CModelDataLocator&) const {}

void CModelDataCache::LoadData(const Vtrl::CUnicodeString& fileName, const TLoader& loader,
                               Vtrl::CPtr<Vtrl::IObject>& object)
{
    CModelDataLocator locator;
    AddPackages(locator);
    const Vtrl::CUnicodeString path = locator.FindFile(fileName);
    if (path.IsEmpty()) {
        Vtrl::GenerateCheck(*m_missingFileError, fileName);
    }
    Vtrl::CFile file(path, Vtrl::FO_Read | Vtrl::FO_ShareRead);
    loader(file, object);
    // A loader that returns without an object counts as a bad archive, so getData does not mark a
    // null object as loaded.
    if (object.IsNull()) {
        Vtrl::GenerateCheck(Vtrl::ERR_BAD_ARCHIVE, path);
    }
}

void CModelDataCache::getData(const Vtrl::CUnicodeString& fileName, uint32_t flags, const TLoader& loader,
                              Vtrl::CPtr<Vtrl::IObject>& object)
{
    Vtrl::CheckInternal(CModelDataLocator::IsPlainFileName(fileName) && static_cast<bool>(loader));
    object.Release();
    // Without the flag the file is loaded on every call, and the cache is neither read nor filled.
    if ((flags & MDF_KeepForProcess) == 0) {
        LoadData(fileName, loader, object);
        return;
    }
    std::shared_ptr<CEntry> entry;
    {
        std::lock_guard lock(m_lock);
        std::shared_ptr<CEntry>& slot = m_entries[fileName.Std()];
        if (!slot) {
            slot = std::make_shared<CEntry>();
        }
        // The shared pointer keeps the entry alive after m_lock is released, even if Clear takes
        // it out of the map meanwhile.
        entry = slot;
    }
    // Only requests of this file wait here; the cache lock is free while the file loads.
    std::lock_guard loadLock(entry->loadLock);
    // Tested under the load lock, so requests that waited for the first load take its object
    // instead of loading again.
    if (entry->loaded) {
        object = entry->object;
        return;
    }
    // A load that raises leaves the entry empty, so the request waiting next, or any later one,
    // loads again; the entry stays in place for them.
    Vtrl::CPtr<Vtrl::IObject> loaded;
    LoadData(fileName, loader, loaded);
    entry->object = loaded;
    entry->loaded = true;
    object = loaded;
}

bool CModelDataCache::IsCached(const Vtrl::CUnicodeString& fileName) const
{
    std::shared_ptr<CEntry> entry;
    {
        std::lock_guard lock(m_lock);
        const auto found = m_entries.find(fileName.Std());
        if (found == m_entries.end()) {
            return false;
        }
        entry = found->second;
    }
    // Waits for a load in progress, so the answer is its outcome. An entry left by a failed load
    // gives false.
    std::lock_guard loadLock(entry->loadLock);
    return entry->loaded;
}

void CModelDataCache::Clear()
{
    std::map<std::u16string, std::shared_ptr<CEntry>> entries;
    {
        std::lock_guard lock(m_lock);
        entries.swap(m_entries);
    }
    // The objects are released outside the lock: a destructor may ask the cache again.
    for (auto& [name, entry] : entries) {
        std::lock_guard loadLock(entry->loadLock);
        entry->object.Release();
        // A request that took this entry before the swap may still be waiting for its lock; with
        // loaded reset it loads again instead of returning the released object.
        entry->loaded = false;
    }
}

} // namespace Nvrx
