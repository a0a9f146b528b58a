// The process-wide GDI handle table with its device contexts, DIB sections and device-dependent bitmaps.
#include "os/gdi.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

namespace Os {

namespace {

// A device-dependent bitmap: rows of 2-byte multiples, top row first.
struct CDeviceBitmap {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    // Rows are padded to 2 bytes here, not to the 4 bytes of a DIB, so DibStride does not apply to
    // this memory.
    int32_t stride = 0;
    BYTE* bits = nullptr;

    CDeviceBitmap() = default;
    // The struct owns `bits` and frees it in the destructor, so a copy would free the same memory
    // twice.
    CDeviceBitmap(const CDeviceBitmap&) = delete;
    CDeviceBitmap& operator=(const CDeviceBitmap&) = delete;
    ~CDeviceBitmap() { std::free(bits); }
};

enum class Kind { MemoryDc, ScreenDc, DibSection, DeviceBitmap };

bool IsDc(Kind kind)
{
    return kind == Kind::MemoryDc || kind == Kind::ScreenDc;
}

// `kind` tells which pointer is set: `dib` for DibSection, `ddb` for DeviceBitmap, neither for the
// two device contexts. Check the kind before following either pointer.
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
        // On refusal the entry is dropped unstored, which releases the bitmap it carried unless
        // someone else still shares it.
        if (m_entries.size() >= static_cast<size_t>(MaxGdiObjects)) {
            return 0;
        }
        // The first handle is 0x10004 and each later one is 4 higher. None is 0, so 0 is free to
        // mean refusal and becomes a null handle in ToHandle.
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
    // Removes a live handle whose kind `accept` takes.
    template <class Accept> bool Remove(const void* handle, Accept accept)
    {
        // Declared outside the locked block so that it is destroyed after the lock is released.
        // Freeing a large bitmap then does not hold up other threads.
        CEntry removed;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_entries.find(reinterpret_cast<uintptr_t>(handle));
            // The kind is tested under the same lock as the removal, so a handle of the wrong kind
            // stays in the table untouched.
            if (it == m_entries.end() || !accept(it->second.kind)) {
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
    // Built at the first call, and C++ makes that initialisation thread-safe, so callers need no
    // set-up order.
    static CHandleTable table;
    return table;
}

template <class H> H ToHandle(uintptr_t value)
{
    return reinterpret_cast<H>(value);
}

bool IsLiveDc(HDC dc)
{
    CEntry entry;
    // The answer holds for the moment of the lookup; another thread may delete the context right
    // after. The callers need no more, since a context carries no data here.
    return Table().Find(dc, entry) && IsDc(entry.kind);
}

bool IsNullOrLiveDc(HDC dc)
{
    return dc == nullptr || IsLiveDc(dc);
}

BITMAP DescribeDib(const CDibSection& dib)
{
    BITMAP bm{};
    bm.bmWidth = dib.Width();
    // The height is given without its sign, so this description does not tell the row order. A
    // caller finds that in the biHeight of dsBmih.
    bm.bmHeight = dib.Height();
    bm.bmWidthBytes = dib.Stride();
    bm.bmPlanes = 1;
    bm.bmBitsPixel = static_cast<WORD>(dib.BitsPerPixel());
    bm.bmBits = dib.Bits();
    return bm;
}

// One channel of a 16- or 32-bit pixel: its mask, where it starts and its largest value.
struct CChannel {
    DWORD mask = 0;
    int shift = 0;
    DWORD max = 0;

    explicit CChannel(DWORD m) : mask(m)
    {
        // A zero mask must skip the loop, which would otherwise never meet a set bit. For the mask
        // 0x03E0 the loop stops at shift 5 and the largest value is 31.
        if (m != 0) {
            while (((m >> shift) & 1) == 0) {
                ++shift;
            }
            max = m >> shift;
        }
    }
    BYTE Widen(DWORD pixel) const
    {
        // A channel without a mask reads as 0, and the division below is spared a zero divisor.
        if (max == 0) {
            return 0;
        }
        // 64 bits are needed because a wide mask can give a value whose product with 255 overflows
        // 32 bits.
        uint64_t v = (pixel & mask) >> shift;
        // Adding half of the divisor rounds to nearest: 16 of 31 gives (4080 + 15) / 31 = 132, and
        // 31 of 31 gives 255.
        return static_cast<BYTE>((v * 255 + max / 2) / max);
    }
};

// What GetDIBits reads of a bitmap: its rows top first, depth, colours and masks.
struct CSourceBitmap {
    // The row and colour pointers are borrowed from the bitmap or from the static ramps, so the
    // CEntry that was described must outlive this struct.
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    bool bottomUp = true;
    const BYTE* topRow = nullptr;
    // Bytes from one image row to the next one down (negative for bottom-up memory).
    int64_t rowStep = 0;
    const RGBQUAD* colors = nullptr;
    int32_t colorCount = 0;
    DWORD masks[3] = {0, 0, 0};

    const BYTE* Row(int32_t y) const { return topRow + rowStep * y; }
};

// Gray ramps stand for the device palette of 4- and 8-bit device-dependent bitmaps; 1 bit is black, white.
const RGBQUAD* DeviceRamp(int32_t bitsPerPixel)
{
    // The ramps are built once and last for the process, so a CSourceBitmap may keep a pointer
    // into them.
    static const struct CRamps {
        RGBQUAD mono[2];
        RGBQUAD four[16];
        RGBQUAD eight[256];
        CRamps() : mono{{0, 0, 0, 0}, {255, 255, 255, 0}}
        {
            for (int i = 0; i < 16; ++i) {
                // 17 is 255 / 15, so the 16 steps run evenly from 0 to 255.
                BYTE v = static_cast<BYTE>(i * 17);
                four[i] = RGBQUAD{v, v, v, 0};
            }
            for (int i = 0; i < 256; ++i) {
                BYTE v = static_cast<BYTE>(i);
                eight[i] = RGBQUAD{v, v, v, 0};
            }
        }
    } ramps;
    return bitsPerPixel == 1 ? ramps.mono : bitsPerPixel == 4 ? ramps.four : ramps.eight;
}

// Anything but a DIB section is taken as a device-dependent bitmap, so callers must refuse device
// contexts first; those would have a null `ddb`.
CSourceBitmap DescribeSource(const CEntry& entry)
{
    CSourceBitmap s;
    if (entry.kind == Kind::DibSection) {
        const CDibSection& dib = *entry.dib;
        s.width = dib.Width();
        s.height = dib.Height();
        s.bitsPerPixel = dib.BitsPerPixel();
        s.bottomUp = dib.IsBottomUp();
        // For a bottom-up section, Row(0) is the last row in memory, and the negative step then
        // walks back towards the start of the block.
        s.topRow = dib.Row(0);
        s.rowStep = s.bottomUp ? -int64_t{dib.Stride()} : int64_t{dib.Stride()};
        s.colors = dib.Colors();
        s.colorCount = dib.ColorCount();
        std::memcpy(s.masks, dib.Masks(), sizeof(s.masks));
    } else {
        const CDeviceBitmap& ddb = *entry.ddb;
        s.width = ddb.width;
        s.height = ddb.height;
        s.bitsPerPixel = ddb.bitsPerPixel;
        // This flag governs how scans are numbered, not how memory is laid out. The rows lie top
        // first, hence the positive step, yet scan 0 is the bottom row as for a bottom-up DIB.
        s.bottomUp = true;
        s.topRow = ddb.bits;
        s.rowStep = ddb.stride;
        if (s.bitsPerPixel <= 8) {
            s.colors = DeviceRamp(s.bitsPerPixel);
            s.colorCount = 1 << s.bitsPerPixel;
        } else if (s.bitsPerPixel == 16) {
            s.masks[0] = 0x7C00;
            s.masks[1] = 0x03E0;
            s.masks[2] = 0x001F;
        } else {
            // These masks serve 32 bits. A 24-bit bitmap gets them too, but ConvertRowTo24 copies
            // its bytes without looking at masks.
            s.masks[0] = 0x00FF0000;
            s.masks[1] = 0x0000FF00;
            s.masks[2] = 0x000000FF;
        }
    }
    return s;
}

// Source row `row` as blue, green, red bytes.
void ConvertRowTo24(const CSourceBitmap& s, const BYTE* row, BYTE* out)
{
    const int32_t w = s.width;
    switch (s.bitsPerPixel) {
    case 24:
        // The source is already in blue, green, red order. Just the pixel bytes are copied; the
        // row padding is left to GetDIBits.
        std::memcpy(out, row, static_cast<size_t>(w) * 3);
        return;
    case 1:
    case 4:
    case 8: {
        const int bits = s.bitsPerPixel;
        const int perByte = 8 / bits;
        const int valueMask = (1 << bits) - 1;
        for (int32_t x = 0; x < w; ++x) {
            // The leftmost pixel sits in the highest bits. At 4 bits, pixel 3 is in byte 1 with
            // shift 8 - 4 x 2 = 0, the low half; at 1 bit, pixel 0 has shift 7.
            int shift = 8 - bits * (x % perByte + 1);
            int index = (row[x / perByte] >> shift) & valueMask;
            // An index past a short table reads as black, never past the table.
            RGBQUAD c = index < s.colorCount ? s.colors[index] : RGBQUAD{0, 0, 0, 0};
            out[3 * x] = c.rgbBlue;
            out[3 * x + 1] = c.rgbGreen;
            out[3 * x + 2] = c.rgbRed;
        }
        return;
    }
    default: {
        const CChannel red(s.masks[0]);
        const CChannel green(s.masks[1]);
        const CChannel blue(s.masks[2]);
        const int bytes = s.bitsPerPixel / 8;
        for (int32_t x = 0; x < w; ++x) {
            // Starts at zero because a 16-bit pixel fills just two of the four bytes. On a
            // little-endian host those are the low ones, where the masks expect them.
            DWORD p = 0;
            // memcpy reads the pixel without asking for any alignment of the row.
            std::memcpy(&p, row + static_cast<int64_t>(x) * bytes, static_cast<size_t>(bytes));
            out[3 * x] = blue.Widen(p);
            out[3 * x + 1] = green.Widen(p);
            out[3 * x + 2] = red.Widen(p);
        }
        return;
    }
    }
}

// Source row `row` as a 1-bit row against a black, white table: a pixel is 1 when it is light.
void ConvertRowTo1(const CSourceBitmap& s, const BYTE* row, BYTE* out, BYTE* scratch)
{
    // Going through 24 bits lets one luminance rule serve every source depth. `scratch` must hold
    // width x 3 bytes.
    ConvertRowTo24(s, row, scratch);
    const int32_t w = s.width;
    // The loop sets bits and never clears them, so the row has to start at zero.
    std::memset(out, 0, static_cast<size_t>((w + 7) / 8));
    for (int32_t x = 0; x < w; ++x) {
        const BYTE* p = scratch + 3 * x;
        // The weights add up to 1024, so white stays 255. Pure green gives 601 x 255 / 1024 = 149
        // and turns light; pure red gives 76 and stays dark.
        int luminance = (306 * p[2] + 601 * p[1] + 117 * p[0]) / 1024;
        if (luminance >= 128) {
            // Pixel 10 goes to byte 1 with the bit 0x80 >> 2 = 0x20, so the leftmost pixel takes
            // the highest bit.
            out[x / 8] = static_cast<BYTE>(out[x / 8] | (0x80 >> (x % 8)));
        }
    }
}

// Atomic because GetDIBits may run on several threads. Relaxed order is enough, as no other data
// depends on the count.
std::atomic<int64_t> g_getDIBitsCalls{0};

} // namespace

HDC CreateCompatibleDC(HDC dc)
{
    // `dc` is checked and then forgotten: the new context keeps no link to it and outlives its
    // deletion.
    if (!IsNullOrLiveDc(dc)) {
        return nullptr;
    }
    return ToHandle<HDC>(Table().Add(CEntry{Kind::MemoryDc, nullptr, nullptr}));
}

bool DeleteDC(HDC dc)
{
    // Accepting one kind keeps the pairs apart: a token from GetDC is refused here and has to go
    // back through ReleaseDC. Null is refused as well, since it is never in the table.
    return Table().Remove(dc, [](Kind kind) { return kind == Kind::MemoryDc; });
}

HDC GetDC(void* window)
{
    if (window != nullptr) {
        return nullptr;
    }
    return ToHandle<HDC>(Table().Add(CEntry{Kind::ScreenDc, nullptr, nullptr}));
}

int ReleaseDC(void* window, HDC dc)
{
    if (window != nullptr) {
        return 0;
    }
    return Table().Remove(dc, [](Kind kind) { return kind == Kind::ScreenDc; }) ? 1 : 0;
}

HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, unsigned usage, void** bits, HANDLE section, DWORD offset)
{
    // Cleared before any check, so that every refusal below leaves the caller with null.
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
    // Fetched now because `dib` is moved from in the next statement.
    void* pixels = dib->Bits();
    uintptr_t handle = Table().Add(CEntry{Kind::DibSection, std::move(dib), nullptr});
    // When the quota refuses the handle, the section has already been freed with its entry and
    // `pixels` dangles, so it must not be handed out.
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
    // Rounds up to 16-bit units: 3 pixels at 24 bits are 72 bits, so (72 + 15) / 16 x 2 = 10
    // bytes, where a DIB row would take 12.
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
        // The size of the caller's buffer is not known here: it must hold stride x height bytes,
        // with the padding of each row included.
        std::memcpy(ddb->bits, bits, static_cast<size_t>(bytes));
    }
    return ToHandle<HBITMAP>(Table().Add(CEntry{Kind::DeviceBitmap, nullptr, std::move(ddb)}));
}

bool DeleteObject(HGDIOBJ object)
{
    // The handle is unknown at once, but the pixels go with the last shared pointer. A GetDIBits
    // call that has already looked the bitmap up can still finish reading.
    return Table().Remove(object, [](Kind kind) { return !IsDc(kind); });
}

DWORD GetObjectType(HGDIOBJ object)
{
    CEntry entry;
    if (!Table().Find(object, entry)) {
        return 0;
    }
    switch (entry.kind) {
    case Kind::MemoryDc:
        return OBJ_MEMDC;
    case Kind::ScreenDc:
        return OBJ_DC;
    default:
        return OBJ_BITMAP;
    }
}

int GetObjectW(HGDIOBJ object, int size, void* out)
{
    // This copy of the entry shares the bitmap, which keeps it alive until the function returns
    // even if another thread deletes the handle.
    CEntry entry;
    if (!Table().Find(object, entry) || IsDc(entry.kind)) {
        return 0;
    }
    if (entry.kind == Kind::DibSection) {
        const CDibSection& dib = *entry.dib;
        if (out == nullptr) {
            return sizeof(DIBSECTION);
        }
        // The casts to int keep the comparison signed; against a plain sizeof, a negative `size`
        // would turn into a huge unsigned value and pass.
        if (size >= static_cast<int>(sizeof(DIBSECTION))) {
            DIBSECTION ds{};
            ds.dsBm = DescribeDib(dib);
            ds.dsBmih = dib.Header();
            std::memcpy(ds.dsBitfields, dib.Masks(), sizeof(ds.dsBitfields));
            // The description is built in a local and copied over, so `out` needs no particular
            // alignment.
            std::memcpy(out, &ds, sizeof(ds));
            return sizeof(DIBSECTION);
        }
        // A size from 32 to 103 bytes gets the plain BITMAP part.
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
    // bmBits stays null for a device-dependent bitmap, so its pixels have to be read through
    // GetDIBits.
    BITMAP bm{};
    bm.bmWidth = ddb.width;
    bm.bmHeight = ddb.height;
    bm.bmWidthBytes = ddb.stride;
    bm.bmPlanes = 1;
    bm.bmBitsPixel = static_cast<WORD>(ddb.bitsPerPixel);
    std::memcpy(out, &bm, sizeof(bm));
    return sizeof(BITMAP);
}

int GetDIBits(HDC dc, HBITMAP bitmap, unsigned start, unsigned count, void* bits, BITMAPINFO* info, unsigned usage)
{
    if (bits == nullptr || info == nullptr || usage != DIB_RGB_COLORS || !IsLiveDc(dc)) {
        return 0;
    }
    CEntry entry;
    if (!Table().Find(bitmap, entry) || IsDc(entry.kind)) {
        return 0;
    }
    // Points into the object that `entry` holds, so `entry` must stay in scope until the last row
    // is copied.
    const CSourceBitmap source = DescribeSource(entry);
    BITMAPINFOHEADER& h = info->bmiHeader;
    // Widened before the negation, so a height of INT32_MIN does not overflow; it then fails the
    // comparison with the source height.
    const int64_t askedHeight = h.biHeight < 0 ? -int64_t{h.biHeight} : int64_t{h.biHeight};
    if (h.biSize != sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || h.biCompression != BI_RGB ||
        (h.biBitCount != 1 && h.biBitCount != 24) || h.biWidth != source.width || askedHeight != source.height) {
        return 0;
    }
    if (count == 0 || start >= static_cast<unsigned>(source.height)) {
        return 0;
    }
    // The check above put `start` below the height, so at least one line remains. With height 10,
    // start 8 and count 5, two lines are left: image rows 0 and 1 of a bottom-up source, or 8 and
    // 9 of a top-down one.
    const int32_t lines = static_cast<int32_t>(std::min<int64_t>(count, int64_t{source.height} - start));
    // The first image row (top first) of the lines asked for.
    const int32_t firstRow =
        source.bottomUp ? source.height - static_cast<int32_t>(start) - lines : static_cast<int32_t>(start);
    const bool topDownOut = h.biHeight < 0;
    const int64_t outStride = DibStride(source.width, h.biBitCount);
    BYTE* out = static_cast<BYTE*>(bits);

    std::unique_ptr<BYTE[]> scratch;
    const bool copyBits = h.biBitCount == 1 && source.bitsPerPixel == 1;
    if (h.biBitCount == 1 && !copyBits) {
        // One row of scratch serves all lines. The nothrow form turns a lack of memory into the
        // result 0 instead of an exception.
        scratch.reset(new (std::nothrow) BYTE[static_cast<size_t>(source.width) * 3]);
        if (!scratch) {
            return 0;
        }
    }
    for (int32_t k = 0; k < lines; ++k) {
        const BYTE* row = source.Row(firstRow + k);
        // The rows are read top first either way, and just the place in the buffer differs. With 3
        // lines and bottom-up output, the first one read lands in buffer row 2.
        BYTE* target = out + (topDownOut ? k : lines - 1 - k) * outStride;
        if (h.biBitCount == 24) {
            ConvertRowTo24(source, row, target);
            // Clears the padding so no old buffer content stays in it: 5 pixels take 15 bytes of a
            // 16-byte row, leaving one to clear.
            std::memset(target + int64_t{source.width} * 3, 0,
                        static_cast<size_t>(outStride - int64_t{source.width} * 3));
        } else if (copyBits) {
            const size_t rowBytes = static_cast<size_t>((source.width + 7) / 8);
            // Whole bytes are copied, so at width 9 the second byte brings along the source's 7
            // unused bits, and the two bytes after it are cleared.
            std::memcpy(target, row, rowBytes);
            std::memset(target + rowBytes, 0, static_cast<size_t>(outStride) - rowBytes);
        } else {
            ConvertRowTo1(source, row, target, scratch.get());
            const size_t rowBytes = static_cast<size_t>((source.width + 7) / 8);
            std::memset(target + rowBytes, 0, static_cast<size_t>(outStride) - rowBytes);
        }
    }
    if (h.biBitCount == 1) {
        // The table lies directly behind the 40-byte header, so the caller's `info` must have room
        // for two more entries there.
        RGBQUAD* table = DibColorTable(info);
        if (copyBits) {
            for (int i = 0; i < 2; ++i) {
                // A 1-bit DIB section made with biClrUsed 1 has a single colour; the missing
                // second one is reported as black.
                table[i] = i < source.colorCount ? source.colors[i] : RGBQUAD{0, 0, 0, 0};
            }
        } else {
            table[0] = RGBQUAD{0, 0, 0, 0};
            table[1] = RGBQUAD{255, 255, 255, 0};
        }
    }
    // Reached after a successful copy, so refused calls are not counted.
    g_getDIBitsCalls.fetch_add(1, std::memory_order_relaxed);
    return lines;
}

int64_t GetDIBitsCallCount()
{
    return g_getDIBitsCalls.load(std::memory_order_relaxed);
}

int32_t GetGdiObjectCount()
{
    return Table().Count();
}

} // namespace Os
