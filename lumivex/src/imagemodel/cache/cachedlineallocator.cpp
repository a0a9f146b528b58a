// Page allocators for the lines of cached images.
#include "imagemodel/cache/cachedlineallocator.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "Image/garbagecollector.h"
#include "Vtrl/errors.h"
#include "Vtrl/sort.h"
#include "startup/module.h"

namespace Image {
namespace {

// Memory for lines is cut from heap pages in two ways: equal slots tracked by a free mask, and
// variable-length records appended to the last page. In both, the bytes ahead of a line hold its
// page's address, so a line pointer alone leads to the page's bookkeeping. FreeSlot only sets a
// mask bit; ReleaseFreePages later returns the empty pages. A record must be closed with
// FinishLine before the next AllocateLine, and its memory comes back only with its whole page.
constexpr uint8_t AllSlotsFree = 0xFF;

// Copies bytes because a packed record need not start on a pointer boundary: after a first record
// of 20 bytes the next starts at page + 36.
uint8_t* StoredPointerAt(const uint8_t* at)
{
    uint8_t* pointer;
    std::memcpy(&pointer, at, sizeof pointer);
    return pointer;
}

void StorePointerAt(uint8_t* at, const uint8_t* pointer)
{
    std::memcpy(at, &pointer, sizeof pointer);
}

} // namespace

// --- Slot allocator -------------------------------------------------------

CCachedSlotAllocator::CCachedSlotAllocator(int64_t lineBytes)
{
    Vtrl::CheckInternal(lineBytes >= 0 && lineBytes <= MaxLineBytes);
    m_slotSize = SlotSizeFor(lineBytes);
}

CCachedSlotAllocator::~CCachedSlotAllocator()
{
    for (int i = 0; i < m_pages.GetSize(); ++i) {
        ReleasePage(m_pages[i]);
    }
    m_pages.FreeBuffer();
}

uint8_t* CCachedSlotAllocator::AllocateSlot()
{
    // Computed in 64 bits, since eight of the largest slots exceed the 32-bit range.
    const int64_t slotStride = int64_t{m_slotSize} + 16;
    uint8_t* page = nullptr;
    if (m_freeSlots > 0) {
        const int count = m_pages.GetSize();
        for (int step = 0; step < count; ++step) {
            int index = m_searchStart + step;
            if (index >= count) {
                index -= count;
            }
            if (m_pages[index][0] != 0) {
                page = m_pages[index];
                m_searchStart = index;
                --m_freeSlots;
                break;
            }
        }
    }
    // Reached only when no page has a free slot, which is why the counter can be assigned below
    // rather than added to.
    if (page == nullptr) {
        // Room in the page array first, so that a failure leaves nothing taken or counted.
        m_pages.Grow(m_pages.GetSize() + 1);
        // The 32 extra bytes are the 16-byte page header and 16 bytes for rounding the start up,
        // which moves it by at most 15.
        const size_t blockBytes = static_cast<size_t>(SlotsPerPage * slotStride + 32);
        auto* block = static_cast<uint8_t*>(ModuleHeapManager().Alloc(blockBytes));
        const uintptr_t address = reinterpret_cast<uintptr_t>(block);
        page = block + (((address + 15) & ~uintptr_t{15}) - address);
        page[0] = AllSlotsFree;
        StorePointerAt(page + 8, block);
        GarbageCollector::AddUsedMemory(PageCountedBytes());
        m_pages.Add(page);
        m_freeSlots = SlotsPerPage - 1;
    }
    // The lowest free slot is taken: a mask of 11111100 gives slot 2.
    const int slot = std::countr_zero(static_cast<unsigned>(page[0]));
    page[0] = static_cast<uint8_t>(page[0] & ~(1u << slot));
    uint8_t* header = page + 16 + slot * slotStride;
    StorePointerAt(header, page);
    return header + 16;
}

void CCachedSlotAllocator::FreeSlot(uint8_t* line)
{
    Vtrl::CheckInternal(line != nullptr);
    uint8_t* page = PageOfLine(line);
    const int64_t slotStride = int64_t{m_slotSize} + 16;
    // With 112-byte slots the stride is 128, so a line at page + 288 gives offset 256 and slot 2.
    // A pointer inside a slot leaves a remainder and fails the next check.
    const int64_t offset = line - page - 32;
    Vtrl::CheckInternal(offset % slotStride == 0);
    const int64_t slot = offset / slotStride;
    Vtrl::CheckInternal(slot >= 0 && slot < SlotsPerPage);
    const unsigned bit = 1u << slot;
    // A slot freed twice would later be handed out twice.
    Vtrl::CheckInternal((page[0] & bit) == 0);
    page[0] = static_cast<uint8_t>(page[0] | bit);
    ++m_freeSlots;
}

void CCachedSlotAllocator::ReleaseFreePages()
{
    // Only the page pointers move, so lines in use keep their addresses. Free counts 8, 3, 0, 8
    // become 0, 3, 8, 8, which puts every empty page at the tail for the loop below.
    Vtrl::QuickSort(m_pages.GetPtr(), m_pages.GetSize(), [](uint8_t* const& a, uint8_t* const& b) {
        return std::popcount(static_cast<unsigned>(a[0])) < std::popcount(static_cast<unsigned>(b[0]));
    });
    // The old index means nothing after the sort.
    m_searchStart = 0;
    while (!m_pages.IsEmpty() && m_pages[m_pages.GetSize() - 1][0] == AllSlotsFree) {
        ReleasePage(m_pages[m_pages.GetSize() - 1]);
        m_pages.DeleteAt(m_pages.GetSize() - 1);
    }
}

void CCachedSlotAllocator::ReleasePage(uint8_t* page)
{
    GarbageCollector::SubtractUsedMemory(PageCountedBytes());
    // The heap needs the block address it returned, which may lie before the aligned page start.
    ModuleHeapManager().Free(StoredPointerAt(page + 8));
    m_freeSlots -= SlotsPerPage;
}

// --- Run-length line allocator --------------------------------------------

CCachedRleLineAllocator::CCachedRleLineAllocator(int32_t maxWords) : m_maxWords(maxWords)
{
    Vtrl::CheckInternal(maxWords >= 1 && maxWords <= MaxLineWords);
}

CCachedRleLineAllocator::~CCachedRleLineAllocator()
{
    // Raising from a destructor would end the process; a page left over is given back instead.
    ReleaseAllPages();
    m_pages.FreeBuffer();
}

CRleStroke* CCachedRleLineAllocator::AllocateLine(int32_t words)
{
    Vtrl::CheckInternal(!m_lineOpen);
    Vtrl::CheckInternal(words >= 1 && words <= m_maxWords);
    int64_t room = 0;
    if (!m_pages.IsEmpty()) {
        const CPageHeader* header = Header(m_pages[m_pages.GetSize() - 1]);
        // Signed arithmetic matters: a full page gives -8 / 4 = -2, which no request fits. With 48
        // bytes left, 8 go to the page address and 10 words remain.
        room = (int64_t{header->Capacity} - header->Used - 8) / 4;
    }
    if (room < words) {
        m_pages.Grow(m_pages.GetSize() + 1);
        auto* page = static_cast<uint8_t*>(ModuleHeapManager().Alloc(static_cast<size_t>(PageCountedBytes())));
        CPageHeader* header = Header(page);
        header->Capacity = PageCapacity();
        header->Used = 0;
        header->Lines = 0;
        header->Scratch = 0;
        GarbageCollector::AddUsedMemory(PageCountedBytes());
        m_pages.Add(page);
    }
    uint8_t* page = m_pages[m_pages.GetSize() - 1];
    CPageHeader* header = Header(page);
    uint8_t* record = page + 16 + header->Used;
    StorePointerAt(record, page);
    m_lineOpen = true;
    // Lines counts the record at once, but Used advances only in FinishLine, so a second record
    // before then would overlap this one.
    ++header->Lines;
    return reinterpret_cast<CRleStroke*>(record + 8);
}

void CCachedRleLineAllocator::FinishLine(CRleStroke* line, const CRleStroke* end)
{
    Vtrl::CheckInternal(m_lineOpen);
    uint8_t* page = m_pages[m_pages.GetSize() - 1];
    CPageHeader* header = Header(page);
    Vtrl::CheckInternal(reinterpret_cast<uint8_t*>(line) == page + 24 + header->Used);
    // Includes the 8-byte page address ahead of the line: three words take 12 + 8 = 20 bytes.
    const int64_t bytes = static_cast<int64_t>(reinterpret_cast<uintptr_t>(end)) -
                          static_cast<int64_t>(reinterpret_cast<uintptr_t>(line)) + 8;
    Vtrl::CheckInternal(bytes > 0 && bytes <= int64_t{header->Capacity} - header->Used);
    Vtrl::CheckInternal(bytes % 4 == 0);
    header->Used += static_cast<uint32_t>(bytes);
    m_lineOpen = false;
}

void CCachedRleLineAllocator::ReleaseAllPages()
{
    for (int i = 0; i < m_pages.GetSize(); ++i) {
        ReleasePage(m_pages[i]);
    }
    m_pages.DeleteAll();
    // An abandoned open line went with its page and must not block the next AllocateLine.
    m_lineOpen = false;
}

void CCachedRleLineAllocator::ReleasePage(uint8_t* page)
{
    GarbageCollector::SubtractUsedMemory(PageCountedBytes());
    ModuleHeapManager().Free(page);
}

void CCachedRleLineAllocator::ClearScratchCounters()
{
    for (int i = 0; i < m_pages.GetSize(); ++i) {
        Header(m_pages[i])->Scratch = 0;
    }
}

void CCachedRleLineAllocator::ReleaseCollectedPages()
{
    // Runs backwards so that DeleteAt shifts only entries already visited.
    for (int i = m_pages.GetSize() - 1; i >= 0; --i) {
        const CPageHeader* header = Header(m_pages[i]);
        // Lines is never lowered, so a page with 5 lines stays until all 5 are counted in one
        // pass.
        if (header->Scratch == header->Lines) {
            ReleasePage(m_pages[i]);
            m_pages.DeleteAt(i);
        }
    }
}

} // namespace Image
