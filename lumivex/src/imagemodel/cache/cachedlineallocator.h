// Page allocators for the lines of cached images: fixed slots for gray and colour lines, packed
// records for run-length lines.
//
// Pages come from the module heap manager (Image::ModuleHeapManager) and every page is counted in
// the used image memory (garbagecollector.h) while it is held. Each allocator belongs to one
// cached image and is used by it alone, under the image's lock.
//
// Slot page (8 x slot size + 160 bytes from the heap; the page starts at the block rounded up to 16):
//
//   offset                    size        content
//   0                         1           free mask: bit i set while slot i is free
//   8                         8           the block address as the heap returned it
//   16 + i (slot size + 16)   8           the page start (header of slot i), i = 0..7
//   32 + i (slot size + 16)   slot size   slot i: the line
//
// so every line is 16-byte aligned and its page lies in the 8 bytes 16 bytes before it. A page
// counts 8 x slot size + 144 bytes; the 16 bytes of alignment slack are not counted.
//
// Run-length page (32 x maximum words + 80 bytes): a 16-byte header (data capacity
// (maximum words + 2) x 32, bytes in use, lines taken, scratch counter; 32-bit each) and the data
// area, filled front to back with line records: the 8-byte page address, then the line's words.
// A page holds at least eight lines of the maximum length and counts its full size.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "Image/imagepixels.h"
#include "Vtrl/array.h"
#include "Vtrl/bitset.h"
#include "Vtrl/errors.h"

namespace Image {

// Line slots for the gray and colour cached images: every line the same size, eight to a page.
class CCachedSlotAllocator {
public:
    // `lineBytes`: bytes of one line (gray: width, colour: 3 x width), 0 to MaxLineBytes;
    // anything else is the internal error.
    explicit CCachedSlotAllocator(int64_t lineBytes);
    // Gives every page back.
    ~CCachedSlotAllocator();
    CCachedSlotAllocator(const CCachedSlotAllocator&) = delete;
    CCachedSlotAllocator& operator=(const CCachedSlotAllocator&) = delete;

    static constexpr int32_t SlotsPerPage = 8;
    static constexpr int64_t MaxLineBytes = int64_t{1} << 30;
    // The line's bytes rounded up to a multiple of 16.
    static constexpr int32_t SlotSizeFor(int64_t lineBytes) { return static_cast<int32_t>((lineBytes + 15) & ~15); }

    // A free slot of SlotSize bytes, 16-byte aligned, from the first page with a free slot at or
    // after the search start (wrapping round), or from a new page. Raises CMemoryException when
    // the heap is exhausted.
    uint8_t* AllocateSlot();
    // Marks the slot of `line` free; its page stays. A pointer that is not the start of a slot
    // in use is the internal error.
    void FreeSlot(uint8_t* line);
    // Gives back the pages whose slots are all free, after ordering the pages by their number
    // of free slots (fullest first), so that allocation packs towards the fuller pages.
    void ReleaseFreePages();

    int32_t SlotSize() const { return m_slotSize; }
    int32_t PageCount() const { return m_pages.GetSize(); }
    int32_t FreeSlotCount() const { return m_freeSlots; }
    int32_t SearchStart() const { return m_searchStart; }
    // Used image memory counted for one page.
    int64_t PageCountedBytes() const { return 8 * int64_t{m_slotSize} + 144; }
    // The start of the page that holds `line`.
    static uint8_t* PageOfLine(const uint8_t* line)
    {
        uint8_t* page;
        std::memcpy(&page, line - 16, sizeof page);
        return page;
    }

private:
    void ReleasePage(uint8_t* page);

    Vtrl::CMallocArray<uint8_t*> m_pages;
    int32_t m_slotSize;
    int32_t m_searchStart = 0;
    int32_t m_freeSlots = 0;
};

// Run-length lines of a cached black-and-white image, packed end to end in pages at their real
// length. A line is taken with AllocateLine, written, and closed with FinishLine; only the last
// page receives new lines, and memory comes back only page by page.
class CCachedRleLineAllocator {
public:
    // `maxWords`: most words one line may take, terminator included ((width + 3) / 2), 1 to
    // MaxLineWords; anything else is the internal error.
    explicit CCachedRleLineAllocator(int32_t maxWords);
    // Gives back any page still held (the owner normally empties it with ReleaseAllPages first).
    ~CCachedRleLineAllocator();
    CCachedRleLineAllocator(const CCachedRleLineAllocator&) = delete;
    CCachedRleLineAllocator& operator=(const CCachedRleLineAllocator&) = delete;

    // Keeps the page's data capacity within 32 bits.
    static constexpr int32_t MaxLineWords = (1 << 26) - 2;

    // Room for `words` (1..maximum words) words in the last page, or in a new page when it has
    // not that room. A line already open, or another count, is the internal error.
    CRleStroke* AllocateLine(int32_t words);
    // Closes the open line `line` (as AllocateLine returned it) at `end`, one past its last word:
    // only the words written stay taken. No open line, another line, or an end before the line
    // or beyond the page's room is the internal error.
    void FinishLine(CRleStroke* line, const CRleStroke* end);
    // Frees the lines of `freeLines` whose pages hold nothing else. `lines` is the image's line
    // table of `lineCount` entries (the line's pointer or null); `freeLines` must hold no line at or
    // beyond lineCount (internal error). Lines of freeLines with an empty entry are removed from
    // the set; the entries of freed lines become null; a line whose page still holds a line
    // outside the set stays as it is. The pages left keep their order.
    template <class Allocator>
    void ReleaseUnusedLines(Vtrl::CBasicDynamicBitSet<Allocator>& freeLines, CRleStroke** lines, int32_t lineCount);
    // Gives every page back; every line taken becomes invalid.
    void ReleaseAllPages();

    int32_t MaxWords() const { return m_maxWords; }
    int32_t PageCount() const { return m_pages.GetSize(); }
    bool IsLineOpen() const { return m_lineOpen; }
    // Used image memory counted for one page, and the data capacity of a page.
    int64_t PageCountedBytes() const { return 32 * int64_t{m_maxWords} + 80; }
    uint32_t PageCapacity() const { return (static_cast<uint32_t>(m_maxWords) + 2) * 32; }
    // The page that holds `line`, and its lines taken.
    static uint8_t* PageOfLine(const CRleStroke* line)
    {
        uint8_t* page;
        std::memcpy(&page, reinterpret_cast<const uint8_t*>(line) - 8, sizeof page);
        return page;
    }
    static uint32_t LinesOfPage(const uint8_t* page) { return Header(page)->Lines; }

private:
    struct CPageHeader {
        uint32_t Capacity;
        uint32_t Used;
        uint32_t Lines;
        uint32_t Scratch;
    };
    static CPageHeader* Header(uint8_t* page) { return reinterpret_cast<CPageHeader*>(page); }
    static const CPageHeader* Header(const uint8_t* page) { return reinterpret_cast<const CPageHeader*>(page); }
    void ReleasePage(uint8_t* page);
    // The two parts of ReleaseUnusedLines that need no line table: before the lines to free are
    // counted per page, every page's scratch counter back to 0; afterwards, every page all of whose
    // lines were counted given back.
    void ClearScratchCounters();
    void ReleaseCollectedPages();

    Vtrl::CMallocArray<uint8_t*> m_pages;
    bool m_lineOpen = false;
    int32_t m_maxWords;
};

template <class Allocator>
void CCachedRleLineAllocator::ReleaseUnusedLines(Vtrl::CBasicDynamicBitSet<Allocator>& freeLines, CRleStroke** lines,
                                                 int32_t lineCount)
{
    Vtrl::CheckInternal(lineCount >= 0);
    ClearScratchCounters();
    for (int y = freeLines.FindNextElement(-1); y >= 0; y = freeLines.FindNextElement(y)) {
        Vtrl::CheckInternal(y < lineCount);
        if (lines[y] == nullptr) {
            freeLines.Reset(y);
        } else {
            ++Header(PageOfLine(lines[y]))->Scratch;
        }
    }
    for (int y = freeLines.FindNextElement(-1); y >= 0; y = freeLines.FindNextElement(y)) {
        Vtrl::CheckInternal(lines[y] != nullptr);
        const CPageHeader* header = Header(PageOfLine(lines[y]));
        if (header->Scratch == header->Lines) {
            // The owner's readers look the table up without a lock (cachedimage.h).
            std::atomic_ref<CRleStroke*>(lines[y]).store(nullptr, std::memory_order_relaxed);
        }
    }
    ReleaseCollectedPages();
}

} // namespace Image
