// The process-wide GDI handle table with its device contexts, DIB sections and device-dependent bitmaps.
#include "os/gdi.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace Os {

namespace {

// A device-dependent bitmap: rows of 2-byte multiples, top row first.
struct CDeviceBitmap {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    int32_t stride = 0;
    BYTE* bits = nullptr;

    CDeviceBitmap() = default;
    CDeviceBitmap(const CDeviceBitmap&) = delete;
    CDeviceBitmap& operator=(const CDeviceBitmap&) = delete;
    ~CDeviceBitmap() { std::free(bits); }
};

enum class Kind { MemoryDc, DibSection, DeviceBitmap };

struct CEntry {
    Kind kind = Kind::MemoryDc;
    std::shared_ptr<CDibSection> dib;
    std::shared_ptr<CDeviceBitmap> ddb;
};

// Handle values are never reused, so a deleted handle stays unknown instead of naming a later object.
class CHandleTable {
public:
    // The new handle, or 0 when the quota is used up.
    uintptr_t Add(CEntry entry)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_entries.size() >= static_cast<size_t>(MaxGdiObjects)) {
            return 0;
        }
        m_next += 4;
        m_entries.emplace(m_next, std::move(entry));
        return m_next;
    }
    // The entry of a live handle; the shared pointers keep its object alive after the lock is left.
    bool Find(const void* handle, CEntry& out)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_entries.find(reinterpret_cast<uintptr_t>(handle));
        if (it == m_entries.end()) {
            return false;
        }
        out = it->second;
        return true;
    }
    // Removes a live handle of one of the kinds `bitmap` selects: bitmaps, or else device contexts.
    bool Remove(const void* handle, bool bitmap)
    {
        CEntry removed;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_entries.find(reinterpret_cast<uintptr_t>(handle));
            if (it == m_entries.end() || (it->second.kind != Kind::MemoryDc) != bitmap) {
                return false;
            }
            removed = std::move(it->second);
            m_entries.erase(it);
        }
        // The pixels are freed here, outside the lock.
        return true;
    }
    int32_t Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int32_t>(m_entries.size());
    }

private:
    std::mutex m_mutex;
    std::unordered_map<uintptr_t, CEntry> m_entries;
    uintptr_t m_next = 0x10000;
};

CHandleTable& Table()
{
    static CHandleTable table;
    return table;
}

template <class H> H ToHandle(uintptr_t value)
{
    return reinterpret_cast<H>(value);
}

bool IsNullOrLiveDc(HDC dc)
{
    CEntry entry;
    return dc == nullptr || (Table().Find(dc, entry) && entry.kind == Kind::MemoryDc);
}

BITMAP DescribeDib(const CDibSection& dib)
{
    BITMAP bm{};
    bm.bmWidth = dib.Width();
    bm.bmHeight = dib.Height();
    bm.bmWidthBytes = dib.Stride();
    bm.bmPlanes = 1;
    bm.bmBitsPixel = static_cast<WORD>(dib.BitsPerPixel());
    bm.bmBits = dib.Bits();
    return bm;
}

} // namespace

HDC CreateCompatibleDC(HDC dc)
{
    if (!IsNullOrLiveDc(dc)) {
        return nullptr;
    }
    return ToHandle<HDC>(Table().Add(CEntry{Kind::MemoryDc, nullptr, nullptr}));
}

bool DeleteDC(HDC dc)
{
    return Table().Remove(dc, false);
}

HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, unsigned usage, void** bits, HANDLE section, DWORD offset)
{
    if (bits != nullptr) {
        *bits = nullptr;
    }
    if (section != nullptr || offset != 0 || !IsNullOrLiveDc(dc)) {
        return nullptr;
    }
    std::shared_ptr<CDibSection> dib = CDibSection::Create(info, usage);
    if (!dib) {
        return nullptr;
    }
    void* pixels = dib->Bits();
    uintptr_t handle = Table().Add(CEntry{Kind::DibSection, std::move(dib), nullptr});
    if (handle != 0 && bits != nullptr) {
        *bits = pixels;
    }
    return ToHandle<HBITMAP>(handle);
}

HBITMAP CreateBitmap(int32_t width, int32_t height, unsigned planes, unsigned bitsPerPixel, const void* bits)
{
    if (width <= 0 || height <= 0 || planes != 1 ||
        !(bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8 || bitsPerPixel == 16 || bitsPerPixel == 24 ||
          bitsPerPixel == 32)) {
        return nullptr;
    }
    int64_t stride = (int64_t{width} * bitsPerPixel + 15) / 16 * 2;
    int64_t bytes = stride * height;
    if (bytes > MaxDibSectionBytes) {
        return nullptr;
    }
    auto ddb = std::make_shared<CDeviceBitmap>();
    ddb->width = width;
    ddb->height = height;
    ddb->bitsPerPixel = static_cast<int32_t>(bitsPerPixel);
    ddb->stride = static_cast<int32_t>(stride);
    ddb->bits = static_cast<BYTE*>(std::calloc(static_cast<size_t>(bytes), 1));
    if (ddb->bits == nullptr) {
        return nullptr;
    }
    if (bits != nullptr) {
        std::memcpy(ddb->bits, bits, static_cast<size_t>(bytes));
    }
    return ToHandle<HBITMAP>(Table().Add(CEntry{Kind::DeviceBitmap, nullptr, std::move(ddb)}));
}

bool DeleteObject(HGDIOBJ object)
{
    return Table().Remove(object, true);
}

DWORD GetObjectType(HGDIOBJ object)
{
    CEntry entry;
    if (!Table().Find(object, entry)) {
        return 0;
    }
    return entry.kind == Kind::MemoryDc ? OBJ_MEMDC : OBJ_BITMAP;
}

int GetObjectW(HGDIOBJ object, int size, void* out)
{
    CEntry entry;
    if (!Table().Find(object, entry) || entry.kind == Kind::MemoryDc) {
        return 0;
    }
    if (entry.kind == Kind::DibSection) {
        const CDibSection& dib = *entry.dib;
        if (out == nullptr) {
            return sizeof(DIBSECTION);
        }
        if (size >= static_cast<int>(sizeof(DIBSECTION))) {
            DIBSECTION ds{};
            ds.dsBm = DescribeDib(dib);
            ds.dsBmih = dib.Header();
            std::memcpy(ds.dsBitfields, dib.Masks(), sizeof(ds.dsBitfields));
            std::memcpy(out, &ds, sizeof(ds));
            return sizeof(DIBSECTION);
        }
        if (size >= static_cast<int>(sizeof(BITMAP))) {
            BITMAP bm = DescribeDib(dib);
            std::memcpy(out, &bm, sizeof(bm));
            return sizeof(BITMAP);
        }
        return 0;
    }
    if (out == nullptr) {
        return sizeof(BITMAP);
    }
    if (size < static_cast<int>(sizeof(BITMAP))) {
        return 0;
    }
    const CDeviceBitmap& ddb = *entry.ddb;
    BITMAP bm{};
    bm.bmWidth = ddb.width;
    bm.bmHeight = ddb.height;
    bm.bmWidthBytes = ddb.stride;
    bm.bmPlanes = 1;
    bm.bmBitsPixel = static_cast<WORD>(ddb.bitsPerPixel);
    std::memcpy(out, &bm, sizeof(bm));
    return sizeof(BITMAP);
}

int32_t GetGdiObjectCount()
{
    return Table().Count();
}

} // namespace Os
