// The page allocators of cached lines and the fetch band height.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "Image/garbagecollector.h"
#include "Vtrl/bitset.h"
#include "Vtrl/errors.h"
#include "Vtrl/module.h"
#include "imagemodel/cache/cachedlineallocator.h"
#include "imagemodel/cache/fetchband.h"
#include "modulesstarted.h"
#include "startup/module.h"

namespace {

using Image::CCachedRleLineAllocator;
using Image::CCachedSlotAllocator;
using Image::CRleStroke;

// The module's on-load step creates the heap the pages come from.
const auto* const g_cachedlineallocatorModules = TestSupport::StartModules();

// A line seen as 32-bit words, the unit in which the run-length allocator counts. Tests also build
// the end pointer for FinishLine with it: after n written words the end is Words(line) + n.
uint32_t* Words(CRleStroke* line)
{
    return reinterpret_cast<uint32_t*>(line);
}
// Byte view for what whole words cannot express: offsets from the page start, the last byte of a
// line, an end that falls inside a word.
const uint8_t* LineBytes(const CRleStroke* line)
{
    return reinterpret_cast<const uint8_t*>(line);
}

// Every test begins and ends with no image memory counted and no module-heap block left behind.
class CachedAllocatorTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test measures memory from a
    // count that was already off.
    void SetUp() override
    {
        ASSERT_TRUE(Image::ModuleHeapManager().IsCreated());
        ASSERT_EQ(GarbageCollector::GetUsedMemory(), 0);
        // Used memory must be exactly zero, but blocks are compared with a starting count, so
        // blocks already on the module heap do not disturb the check.
        m_blocksBefore = Image::ModuleHeapManager().LiveBlocks();
    }
    // Runs after the locals of the test body are destroyed, so pages returned by an allocator's
    // destructor are already back.
    void TearDown() override
    {
        EXPECT_EQ(GarbageCollector::GetUsedMemory(), 0);
        EXPECT_EQ(Image::ModuleHeapManager().LiveBlocks(), m_blocksBefore);
    }
    int64_t m_blocksBefore = 0;
};

// --- Slot allocator -------------------------------------------------------

TEST(CachedSlotAllocator, SlotSizeIsLineBytesRoundedUpTo16)
{
    struct CCase {
        int64_t lineBytes;
        int32_t slotSize;
    };
    // RGB lines take 3 bytes a pixel: 6 pixels are 18 bytes and round up to 32, 1000 pixels are
    // 3000 bytes and round up to 3008. A multiple of 16 gains nothing, zero stays zero, and the
    // largest accepted size is itself such a multiple.
    const CCase cases[] = {
        {Image::GrayLineBytes(1), 16},
        {Image::GrayLineBytes(16), 16},
        {Image::GrayLineBytes(17), 32},
        {Image::RGBLineBytes(6), 32},
        {Image::RGBLineBytes(1000), 3008},
        {0, 0},
        {CCachedSlotAllocator::MaxLineBytes, static_cast<int32_t>(CCachedSlotAllocator::MaxLineBytes)},
    };
    for (const CCase& c : cases) {
        CCachedSlotAllocator allocator(c.lineBytes);
        EXPECT_EQ(allocator.SlotSize(), c.slotSize) << c.lineBytes;
        // The fixed 144 bytes are a 16-byte page header plus eight slot headers of 16 bytes.
        EXPECT_EQ(allocator.PageCountedBytes(), 8 * int64_t{c.slotSize} + 144);
        // Construction takes no page; that waits for the first AllocateSlot.
        EXPECT_EQ(allocator.PageCount(), 0);
    }
    EXPECT_THROW(CCachedSlotAllocator(-1), Vtrl::CInternalError);
    EXPECT_THROW(CCachedSlotAllocator(CCachedSlotAllocator::MaxLineBytes + 1), Vtrl::CInternalError);
}

TEST_F(CachedAllocatorTest, SlotPageLayoutEightSlotsAPage)
{
    CCachedSlotAllocator allocator(Image::GrayLineBytes(20)); // slot size 32, stride 48
    const int64_t pageBytes = 8 * 32 + 144;
    std::vector<uint8_t*> lines;
    lines.push_back(allocator.AllocateSlot());
    uint8_t* page = CCachedSlotAllocator::PageOfLine(lines[0]);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(page) % 16, 0u);
    EXPECT_EQ(lines[0], page + 32); // slot 0 first
    EXPECT_EQ(allocator.FreeSlotCount(), 7);
    // Byte 0 is a mask with one bit a slot, set while the slot is free. Taking slot 0 clears bit 0
    // and leaves 0xFE; a full page reads 0.
    EXPECT_EQ(page[0], 0xFE);
    uint8_t* block;
    // Byte 8 onwards holds the start of the heap block. The page start is aligned to 16 within
    // that block, so the block begins 0 to 15 bytes before it.
    std::memcpy(&block, page + 8, sizeof block);
    EXPECT_LE(block, page);
    EXPECT_LT(page - block, 16);
    EXPECT_EQ(GarbageCollector::GetUsedMemory(), pageBytes);
    for (int i = 1; i < 8; ++i) {
        lines.push_back(allocator.AllocateSlot());
        EXPECT_EQ(lines[i], page + 32 + i * 48) << i;
        EXPECT_EQ(CCachedSlotAllocator::PageOfLine(lines[i]), page);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(lines[i]) % 16, 0u);
    }
    EXPECT_EQ(allocator.PageCount(), 1);
    EXPECT_EQ(allocator.FreeSlotCount(), 0);
    EXPECT_EQ(page[0], 0);
    // Each line gets a fill of its own. If slots overlapped each other or a header, the checks at
    // the end would find a changed last byte or a wrong page.
    for (int i = 0; i < 8; ++i) {
        std::memset(lines[i], 0x10 + i, 32); // the whole slot is the line's
    }
    uint8_t* ninth = allocator.AllocateSlot();
    EXPECT_NE(CCachedSlotAllocator::PageOfLine(ninth), page);
    EXPECT_EQ(ninth, CCachedSlotAllocator::PageOfLine(ninth) + 32);
    EXPECT_EQ(allocator.PageCount(), 2);
    EXPECT_EQ(allocator.FreeSlotCount(), 7);
    EXPECT_EQ(GarbageCollector::GetUsedMemory(), 2 * pageBytes);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(lines[i][0], 0x10 + i);
        EXPECT_EQ(lines[i][31], 0x10 + i);
        EXPECT_EQ(CCachedSlotAllocator::PageOfLine(lines[i]), page); // headers untouched
    }
}

TEST_F(CachedAllocatorTest, WholeFreePagesGoBackPartlyUsedPagesStay)
{
    CCachedSlotAllocator allocator(Image::RGBLineBytes(6)); // slot size 32
    const int64_t pageBytes = 8 * 32 + 144;
    std::vector<uint8_t*> lines;
    for (int i = 0; i < 16; ++i) {
        lines.push_back(allocator.AllocateSlot());
    }
    ASSERT_EQ(allocator.PageCount(), 2);
    // Empties the first page; the next loop leaves only lines[15] in the second, so 8 + 7 = 15
    // slots are free on two pages.
    for (int i = 0; i < 8; ++i) {
        allocator.FreeSlot(lines[i]);
    }
    for (int i = 8; i < 15; ++i) {
        allocator.FreeSlot(lines[i]);
    }
    EXPECT_EQ(allocator.FreeSlotCount(), 15);
    EXPECT_EQ(allocator.PageCount(), 2); // freeing a slot keeps its page
    allocator.ReleaseFreePages();
    // The second page must stay, with its seven free slots, because lines[15] still points into
    // it.
    EXPECT_EQ(allocator.PageCount(), 1);
    EXPECT_EQ(allocator.FreeSlotCount(), 7);
    EXPECT_EQ(GarbageCollector::GetUsedMemory(), pageBytes);
    allocator.FreeSlot(lines[15]);
    allocator.ReleaseFreePages();
    EXPECT_EQ(allocator.PageCount(), 0);
    EXPECT_EQ(allocator.FreeSlotCount(), 0);
    EXPECT_EQ(GarbageCollector::GetUsedMemory(), 0);
    // The next allocation takes a new page.
    uint8_t* line = allocator.AllocateSlot();
    EXPECT_EQ(allocator.PageCount(), 1);
    allocator.FreeSlot(line);
}

TEST_F(CachedAllocatorTest, FreeSlotErrors)
{
    CCachedSlotAllocator allocator(Image::GrayLineBytes(17)); // stride 48
    uint8_t* first = allocator.AllocateSlot();
    uint8_t* second = allocator.AllocateSlot();
    EXPECT_THROW(allocator.FreeSlot(nullptr), Vtrl::CInternalError);
    EXPECT_THROW(allocator.FreeSlot(second + 16), Vtrl::CInternalError); // points at a slot header
    allocator.FreeSlot(first);
    EXPECT_THROW(allocator.FreeSlot(first), Vtrl::CInternalError); // would be handed out twice
    // Two of eight slots were taken and one given back, which leaves 7 free; the refused calls
    // changed no count.
    EXPECT_EQ(allocator.FreeSlotCount(), 7);
    // Slots 0 and 2 to 7 are free, and the lowest one is taken.
    EXPECT_EQ(allocator.AllocateSlot(), first);
}

TEST_F(CachedAllocatorTest, ReleaseFreePagesPacksTowardsFullerPages)
{
    CCachedSlotAllocator allocator(Image::GrayLineBytes(16));
    std::vector<uint8_t*> lines;
    for (int i = 0; i < 24; ++i) {
        lines.push_back(allocator.AllocateSlot());
    }
    // Page 0 gets 5 free slots, page 1 one (slot 3), page 2 three.
    for (int i : {0, 1, 2, 3, 4, 11, 16, 17, 18}) {
        allocator.FreeSlot(lines[i]);
    }
    // No page is wholly free, so none goes back, but the pages are reordered with the fewest free
    // slots first: page 1 (one free), page 2 (three), page 0 (five). New lines then fill the
    // nearly full pages, and the emptier ones can become free as a whole.
    allocator.ReleaseFreePages();
    EXPECT_EQ(allocator.PageCount(), 3);
    EXPECT_EQ(allocator.SearchStart(), 0);
    EXPECT_EQ(allocator.AllocateSlot(), lines[11]); // the fullest page first
    EXPECT_EQ(allocator.AllocateSlot(), lines[16]); // then the next fullest
    // lines[11] took the last free slot of the page now at index 0, so the search moved on to
    // index 1.
    EXPECT_EQ(allocator.SearchStart(), 1);
    for (int i : {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 19, 20, 21, 22, 23}) {
        allocator.FreeSlot(lines[i]);
    }
}

TEST_F(CachedAllocatorTest, SlotSearchWrapsAround)
{
    CCachedSlotAllocator allocator(Image::GrayLineBytes(1));
    std::vector<uint8_t*> lines;
    for (int i = 0; i < 16; ++i) {
        lines.push_back(allocator.AllocateSlot());
    }
    allocator.FreeSlot(lines[12]);
    EXPECT_EQ(allocator.AllocateSlot(), lines[12]);
    EXPECT_EQ(allocator.SearchStart(), 1);
    allocator.FreeSlot(lines[5]);
    EXPECT_EQ(allocator.AllocateSlot(), lines[5]);
    EXPECT_EQ(allocator.SearchStart(), 0);
    for (uint8_t* line : lines) {
        allocator.FreeSlot(line);
    }
}

// Random allocations, frees and releases against a model of the live lines: no line overlaps
// another, contents survive, and the counts agree with the pages held.
TEST_F(CachedAllocatorTest, SlotAllocatorMatchesModel)
{
    std::mt19937 random(20240611);
    for (int64_t lineBytes : {int64_t{1}, int64_t{16}, int64_t{45}, int64_t{3 * 333}}) {
        CCachedSlotAllocator allocator(lineBytes);
        std::map<uint8_t*, uint8_t> live;
        // The fill wraps from 255 to 0, so live lines may share a value; each line is compared
        // with the fill stored for it.
        uint8_t nextFill = 1;
        for (int step = 0; step < 3000; ++step) {
            const unsigned action = random() % 10;
            // Of ten actions five allocate, four free and one releases pages, so the number of
            // live lines tends to grow. A free drawn while nothing is live becomes a release.
            if (action < 5) {
                uint8_t* line = allocator.AllocateSlot();
                ASSERT_EQ(live.count(line), 0u);
                ASSERT_EQ(reinterpret_cast<uintptr_t>(line) % 16, 0u);
                std::memset(line, nextFill, static_cast<size_t>(allocator.SlotSize()));
                live[line] = nextFill++;
            } else if (action < 9 && !live.empty()) {
                auto it = live.begin();
                std::advance(it, random() % live.size());
                for (int64_t b = 0; b < allocator.SlotSize(); ++b) {
                    ASSERT_EQ(it->first[b], it->second);
                }
                allocator.FreeSlot(it->first);
                live.erase(it);
            } else {
                allocator.ReleaseFreePages();
            }
            // Each slot is either free or live, so this holds after every step, releases included.
            ASSERT_EQ(allocator.FreeSlotCount(), allocator.PageCount() * 8 - static_cast<int>(live.size()));
            ASSERT_EQ(GarbageCollector::GetUsedMemory(), allocator.PageCount() * allocator.PageCountedBytes());
        }
        // These lines are not freed. The allocator's destructor returns their pages before the
        // next line size starts, so the memory check above begins at zero again.
        for (const auto& [line, fill] : live) {
            ASSERT_EQ(line[0], fill);
            ASSERT_EQ(line[allocator.SlotSize() - 1], fill);
        }
    }
}

TEST_F(CachedAllocatorTest, SlotAllocatorDestructionGivesEveryPageBack)
{
    {
        CCachedSlotAllocator allocator(Image::RGBLineBytes(500));
        for (int i = 0; i < 20; ++i) {
            // No line is freed, so the destructor has to return pages that still hold lines: 20
            // lines take three pages, 8 + 8 + 4.
            allocator.AllocateSlot();
        }
        EXPECT_EQ(GarbageCollector::GetUsedMemory(), 3 * allocator.PageCountedBytes());
    }
    EXPECT_EQ(GarbageCollector::GetUsedMemory(), 0);
}

// --- Run-length line allocator --------------------------------------------

TEST(CachedRleLineAllocator, SizesAndConstructionErrors)
{
    CCachedRleLineAllocator allocator(RleLineRoom(100)); // 51 words
    EXPECT_EQ(allocator.MaxWords(), 51);
    // A record is an 8-byte header plus 4 bytes a word, here 8 + 4 * 51 = 212 bytes. Eight of them
    // make the capacity of 1696 bytes (53 * 32), and the counted 1712 bytes add a 16-byte page
    // header.
    EXPECT_EQ(allocator.PageCountedBytes(), 32 * 51 + 80);
    EXPECT_EQ(allocator.PageCapacity(), 53u * 32);
    EXPECT_THROW(CCachedRleLineAllocator(0), Vtrl::CInternalError);
    EXPECT_THROW(CCachedRleLineAllocator(CCachedRleLineAllocator::MaxLineWords + 1), Vtrl::CInternalError);
}

TEST_F(CachedAllocatorTest, RleLinesArePackedRecords)
{
    CCachedRleLineAllocator allocator(RleLineRoom(100));
    CRleStroke* first = allocator.AllocateLine(51);
    uint8_t* page = CCachedRleLineAllocator::PageOfLine(first);
    EXPECT_EQ(LineBytes(first), page + 24);
    EXPECT_EQ(CCachedRleLineAllocator::LinesOfPage(page), 1u);
    EXPECT_TRUE(allocator.IsLineOpen());
    EXPECT_EQ(GarbageCollector::GetUsedMemory(), allocator.PageCountedBytes());
    Words(first)[0] = 0x00050002;
    Words(first)[1] = 0xFFFF7FFF;
    allocator.FinishLine(first, reinterpret_cast<CRleStroke*>(Words(first) + 2));
    EXPECT_FALSE(allocator.IsLineOpen());
    // Only the words written stay taken: the next record follows at once.
    CRleStroke* second = allocator.AllocateLine(3);
    // 24 bytes lead to the first line, 8 are its two words and 8 the header of the second record.
    // Had the first line kept all 51 words, this would be 24 + 204 + 8.
    EXPECT_EQ(LineBytes(second), page + 24 + 8 + 8);
    EXPECT_EQ(CCachedRleLineAllocator::PageOfLine(second), page);
    allocator.FinishLine(second, second); // no word: the smallest record the allocator accepts
    CRleStroke* third = allocator.AllocateLine(1);
    EXPECT_EQ(LineBytes(third), LineBytes(second) + 8);
    Words(third)[0] = 0xFFFF7FFF;
    allocator.FinishLine(third, reinterpret_cast<CRleStroke*>(Words(third) + 1));
    EXPECT_EQ(CCachedRleLineAllocator::LinesOfPage(page), 3u);
    EXPECT_EQ(Words(first)[0], 0x00050002u);
    EXPECT_EQ(Words(first)[1], 0xFFFF7FFFu);
    allocator.ReleaseAllPages();
    EXPECT_EQ(allocator.PageCount(), 0);
}

TEST_F(CachedAllocatorTest, RlePageHoldsEightLinesOfMaximumLength)
{
    for (int32_t maxWords : {1, 2, 51, 16257}) {
        CCachedRleLineAllocator allocator(maxWords);
        std::vector<CRleStroke*> lines;
        for (int i = 0; i < 9; ++i) {
            CRleStroke* line = allocator.AllocateLine(maxWords);
            std::memset(line, i, 4 * static_cast<size_t>(maxWords));
            allocator.FinishLine(line, reinterpret_cast<CRleStroke*>(Words(line) + maxWords));
            lines.push_back(line);
        }
        // Eight records of maximum length fill a page exactly, for two words 8 * (8 + 8) = 128
        // bytes, so the ninth line opens a second page.
        EXPECT_EQ(allocator.PageCount(), 2) << maxWords;
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(CCachedRleLineAllocator::PageOfLine(lines[i]), CCachedRleLineAllocator::PageOfLine(lines[0]));
        }
        EXPECT_NE(CCachedRleLineAllocator::PageOfLine(lines[8]), CCachedRleLineAllocator::PageOfLine(lines[0]));
        EXPECT_EQ(GarbageCollector::GetUsedMemory(), 2 * allocator.PageCountedBytes());
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(LineBytes(lines[i])[0], i);
            EXPECT_EQ(LineBytes(lines[i])[4 * maxWords - 1], i);
        }
        allocator.ReleaseAllPages();
    }
}

TEST_F(CachedAllocatorTest, RleLineErrors)
{
    CCachedRleLineAllocator allocator(10);
    EXPECT_THROW(allocator.AllocateLine(0), Vtrl::CInternalError);
    EXPECT_THROW(allocator.AllocateLine(11), Vtrl::CInternalError);
    EXPECT_THROW(allocator.FinishLine(nullptr, nullptr), Vtrl::CInternalError); // nothing open
    CRleStroke* line = allocator.AllocateLine(10);
    EXPECT_THROW(allocator.AllocateLine(1), Vtrl::CInternalError); // already open
    CRleStroke* other = reinterpret_cast<CRleStroke*>(Words(line) + 1);
    // The line must be the pointer that AllocateLine returned, not one inside it.
    EXPECT_THROW(allocator.FinishLine(other, other), Vtrl::CInternalError);
    // An end before the line, or beyond the page's room.
    EXPECT_THROW(allocator.FinishLine(line, reinterpret_cast<CRleStroke*>(Words(line) - 3)), Vtrl::CInternalError);
    // The page's capacity is 8 * (8 + 4 * 10) = 384 bytes. After the first record header 376
    // remain, or 94 words, so 95 is one too many. The limit is the page's room, not the 10 words
    // asked for.
    EXPECT_THROW(allocator.FinishLine(line, reinterpret_cast<CRleStroke*>(Words(line) + 95)), Vtrl::CInternalError);
    // This end lies within the room but not on a word boundary.
    EXPECT_THROW(allocator.FinishLine(line, reinterpret_cast<const CRleStroke*>(LineBytes(line) + 2)),
                 Vtrl::CInternalError);
    // A refused FinishLine leaves the line open, so it can still be finished with a valid end.
    EXPECT_TRUE(allocator.IsLineOpen());
    allocator.FinishLine(line, reinterpret_cast<CRleStroke*>(Words(line) + 94)); // exactly the room
    // The page is full: the next line takes a new page.
    CRleStroke* next = allocator.AllocateLine(1);
    EXPECT_NE(CCachedRleLineAllocator::PageOfLine(next), CCachedRleLineAllocator::PageOfLine(line));
    allocator.FinishLine(next, next);
    allocator.ReleaseAllPages();
}

TEST_F(CachedAllocatorTest, ReleaseUnusedLinesFreesWholePagesOnly)
{
    constexpr int32_t MaxWords = 6;
    constexpr int32_t LineCount = 32;
    CCachedRleLineAllocator allocator(MaxWords);
    std::vector<CRleStroke*> table(LineCount, nullptr);
    // A record takes 8 + 4 * 6 = 32 bytes and a page holds eight. Each word encodes its line and
    // position, so a damaged line shows.
    for (int y = 0; y < 20; ++y) { // pages of lines 0..7, 8..15 and 16..19
        CRleStroke* line = allocator.AllocateLine(MaxWords);
        for (int w = 0; w < MaxWords; ++w) {
            Words(line)[w] = static_cast<uint32_t>(100 * y + w);
        }
        allocator.FinishLine(line, reinterpret_cast<CRleStroke*>(Words(line) + MaxWords));
        table[static_cast<size_t>(y)] = line;
    }
    ASSERT_EQ(allocator.PageCount(), 3);
    const uint8_t* lastPage = CCachedRleLineAllocator::PageOfLine(table[16]);

    Vtrl::CMallocDynamicBitSet freeLines;
    freeLines.SetRange(0, 7); // all but one line of the first page
    freeLines.SetRange(8, 8); // the whole second page
    freeLines.Set(17);
    freeLines.Set(21); // no line there
    allocator.ReleaseUnusedLines(freeLines, table.data(), LineCount);

    EXPECT_EQ(allocator.PageCount(), 2);
    EXPECT_EQ(GarbageCollector::GetUsedMemory(), 2 * allocator.PageCountedBytes());
    for (int y = 0; y < 20; ++y) {
        const bool freed = y >= 8 && y < 16;
        ASSERT_EQ(table[static_cast<size_t>(y)] == nullptr, freed) << y;
        if (!freed) {
            EXPECT_EQ(Words(table[static_cast<size_t>(y)])[MaxWords - 1],
                      static_cast<uint32_t>(100 * y + MaxWords - 1));
        }
    }
    // Bits of lines without a table entry are cleared; bits of existing lines stay set whether or
    // not their page went. Only the table tells what was freed: 17 is set and kept, 8 is set and
    // gone.
    EXPECT_FALSE(freeLines.Has(21));
    EXPECT_TRUE(freeLines.Has(17));
    EXPECT_TRUE(freeLines.Has(8));
    // The last page still receives new lines.
    CRleStroke* line = allocator.AllocateLine(1);
    EXPECT_EQ(CCachedRleLineAllocator::PageOfLine(line), lastPage);
    allocator.FinishLine(line, line);
    table[20] = line;

    Vtrl::CMallocDynamicBitSet beyond;
    // Valid indexes are 0 to 31, so bit 32 lies past the end of the table.
    beyond.Set(LineCount);
    EXPECT_THROW(allocator.ReleaseUnusedLines(beyond, table.data(), LineCount), Vtrl::CInternalError);

    Vtrl::CMallocDynamicBitSet all;
    // This covers entries that are already null as well, such as 8 to 15 and 21 to 31; they are
    // passed over.
    all.SetRange(0, LineCount);
    allocator.ReleaseUnusedLines(all, table.data(), LineCount);
    EXPECT_EQ(allocator.PageCount(), 0);
    for (CRleStroke* entry : table) {
        EXPECT_EQ(entry, nullptr);
    }
    EXPECT_EQ(GarbageCollector::GetUsedMemory(), 0);
}

TEST_F(CachedAllocatorTest, RleAllocatorDestructionGivesLeftPagesBack)
{
    {
        CCachedRleLineAllocator allocator(40);
        CRleStroke* line = allocator.AllocateLine(40);
        // Even a record without words keeps its page, which is left for the destructor.
        allocator.FinishLine(line, line);
        EXPECT_EQ(GarbageCollector::GetUsedMemory(), allocator.PageCountedBytes());
    }
    EXPECT_EQ(GarbageCollector::GetUsedMemory(), 0);
}

// --- Fetch band -------------------------------------------------------------

TEST(FetchBand, AboutQuarterMegabyteAFetch)
{
    struct CCase {
        int64_t bytesPerLine;
        int32_t lines;
    };
    // The height is 260000 divided by the line size, rounded down but at least 1: 130000 gives 2,
    // 130001 gives 1, and 300000 would give 0 but is raised to 1, so a fetch always covers a line.
    const CCase cases[] = {{1, 260000}, {1000, 260}, {130000, 2},          {130001, 1},
                           {260000, 1}, {300000, 1}, {int64_t{1} << 40, 1}};
    for (const CCase& c : cases) {
        EXPECT_EQ(Image::FetchBandHeight(c.bytesPerLine), c.lines) << c.bytesPerLine;
    }
    EXPECT_EQ(Image::FetchBandHeight(Image::ICT_Gray, 32000), 8);
    // 260000 / 3000 is 86.7, rounded down.
    EXPECT_EQ(Image::FetchBandHeight(Image::ICT_RGB, 1000), 86);
    // A run-length line counts with (width + 3) / 2 words of 4 bytes: 1003 / 2 = 501 words, or
    // 2004 bytes, and 260000 / 2004 gives the 129 lines below.
    EXPECT_EQ(Image::FetchLineBytes(Image::ICT_RLE, 1000), 2004);
    EXPECT_EQ(Image::FetchBandHeight(Image::ICT_RLE, 1000), 129);
    // The result is 4294967300, more than 32 bits hold, and INT32_MAX + 3 alone would overflow an
    // int32_t, so the size must be computed in 64 bits.
    EXPECT_EQ(Image::FetchLineBytes(Image::ICT_RLE, INT32_MAX), 4 * ((int64_t{INT32_MAX} + 3) / 2));
    // A line size or width of zero is refused, as is a colour type the function does not know.
    EXPECT_THROW(Image::FetchBandHeight(0), Vtrl::CInternalError);
    EXPECT_THROW(Image::FetchBandHeight(Image::ICT_Gray, 0), Vtrl::CInternalError);
    EXPECT_THROW(Image::FetchBandHeight(static_cast<Image::TImageColorType>(3), 10), Vtrl::CInternalError);
}

} // namespace
