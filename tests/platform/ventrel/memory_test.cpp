// Memory managers: ownership of blocks across switches, alignment, heaps, block pools and limits.
#include "Vtrl/memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Vtrl/errors.h"

namespace {

// A manager on malloc that counts what it hands out and takes back, and can be
// told to return null.
class CCountingMemoryManager : public Vtrl::CMemoryManager {
public:
    // A failing call still counts and records its size before returning null, so a test can tell
    // whether a request reached the manager at all.
    void* Alloc(size_t size) override
    {
        ++allocs;
        lastSize = size;
        return failing ? nullptr : std::malloc(size);
    }
    // Null is left out of the count, so allocs equals frees exactly when each block that was
    // handed out has come back.
    void Free(void* block) override
    {
        if (block != nullptr) {
            ++frees;
            std::free(block);
        }
    }
    int allocs = 0;
    int frees = 0;
    size_t lastSize = 0;
    bool failing = false;
};

bool Aligned16(const void* p)
{
    // 16 is a power of two, so a zero remainder means the low four address bits are clear.
    return reinterpret_cast<uintptr_t>(p) % 16 == 0;
}

TEST(MemoryTest, BlockGoesBackToTheManagerThatGaveIt)
{
    CCountingMemoryManager a;
    CCountingMemoryManager b;
    void* fromA = nullptr;
    // Taken before any switcher exists, so this block belongs to the default manager.
    void* fromDefault = Vtrl::doAlloc(24);
    {
        // The switcher makes A current only until the closing brace. The block outlives that scope
        // on purpose, because ownership has to survive the switch.
        Vtrl::CMemoryManagerSwitcher useA(&a);
        fromA = Vtrl::doAlloc(40);
    }
    EXPECT_EQ(a.allocs, 1);
    // doAlloc asks the manager for 16 bytes more than the caller wanted, so 40 arrives here as 56.
    // Several tests below rely on that 16-byte header.
    EXPECT_EQ(a.lastSize, 40u + 16u);
    {
        Vtrl::CMemoryManagerSwitcher useB(&b);
        // B is current here, yet the block has to return to A. The free follows the block and not
        // the current manager, which the counters below confirm.
        Vtrl::doFree(fromA);
        Vtrl::doFree(fromDefault); // a default block under B goes to malloc, not to B
    }
    EXPECT_EQ(a.frees, 1);
    EXPECT_EQ(b.allocs, 0);
    EXPECT_EQ(b.frees, 0);

    // The same with the default manager current at free time.
    {
        Vtrl::CMemoryManagerSwitcher useB(&b);
        // Even a request for zero bytes reaches the manager, since B counts one allocation for it.
        fromA = Vtrl::doAlloc(0);
    }
    Vtrl::doFree(fromA);
    EXPECT_EQ(b.allocs, 1);
    EXPECT_EQ(b.frees, 1);
    EXPECT_EQ(a.frees, 1);
}

TEST(MemoryTest, BlocksAreAlignedAndUsableUnderEveryManager)
{
    CCountingMemoryManager counting;
    Vtrl::CHeapManager heap;
    heap.Create(1);
    // The pool is sized for the largest request in the list: 184 plus the 16-byte header is 200,
    // which the item size has to cover. A larger entry in sizes would make the pool raise instead
    // of allocating.
    Vtrl::CBlockManager pool(200, 4096);
    // A null entry makes the switcher select the default manager, so the loop covers plain malloc
    // blocks as well.
    Vtrl::CMemoryManager* managers[] = {nullptr, &counting, &heap, &pool};
    // The sizes sit on both sides of the 16-byte alignment step (15, 16, 17), where a rounding
    // error would show first.
    const size_t sizes[] = {0, 1, 7, 15, 16, 17, 31, 100, 184};
    for (Vtrl::CMemoryManager* manager : managers) {
        Vtrl::CMemoryManagerSwitcher use(manager);
        std::vector<void*> blocks;
        for (size_t size : sizes) {
            void* block = Vtrl::doAlloc(size);
            ASSERT_NE(block, nullptr);
            EXPECT_TRUE(Aligned16(block)) << "size " << size;
            std::memset(block, 0xA5, size); // the sanitizer build catches a short block
            blocks.push_back(block);
        }
        // All blocks are still live at this point, so a set as large as the vector proves that no
        // address was handed out twice.
        EXPECT_EQ(std::set<void*>(blocks.begin(), blocks.end()).size(), blocks.size());
        for (void* block : blocks) {
            Vtrl::doFree(block);
        }
    }
    // These totals are checked after every switcher has gone, so they show that each manager got
    // back all it gave out.
    EXPECT_EQ(counting.allocs, counting.frees);
    EXPECT_EQ(heap.LiveBlocks(), 0);
    EXPECT_EQ(heap.LiveBytes(), 0);
    EXPECT_EQ(pool.LiveBlocks(), 0);
}

TEST(MemoryTest, SizeZeroGivesDistinctBlocksAndNullFreeIsIgnored)
{
    void* first = Vtrl::doAlloc(0);
    void* second = Vtrl::doAlloc(0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Both blocks are live when compared. Had the first been freed earlier, the allocator could
    // legitimately return the same address again.
    EXPECT_NE(first, second);
    Vtrl::doFree(first);
    Vtrl::doFree(second);
    Vtrl::doFree(nullptr);
}

TEST(MemoryTest, SwitchersNestAndAreLocalToTheThread)
{
    CCountingMemoryManager a;
    CCountingMemoryManager b;
    Vtrl::CMemoryManager* const defaultManager = &Vtrl::DefaultMemoryManager();
    EXPECT_EQ(&Vtrl::CurrentMemoryManager(), defaultManager);
    {
        Vtrl::CMemoryManagerSwitcher useA(&a);
        EXPECT_EQ(&Vtrl::CurrentMemoryManager(), &a);
        {
            // Switching to null selects the default manager rather than leaving A current.
            Vtrl::CMemoryManagerSwitcher useNull(nullptr);
            EXPECT_EQ(&Vtrl::CurrentMemoryManager(), defaultManager);
            {
                Vtrl::CMemoryManagerSwitcher useB(&b);
                EXPECT_EQ(&Vtrl::CurrentMemoryManager(), &b);
                Vtrl::CMemoryManager* seenByOtherThread = nullptr;
                // The current manager is kept per thread, so a new thread starts with the default
                // even while B is current here. Joining before the comparison makes the captured
                // variable readable without a race.
                std::thread other([&] { seenByOtherThread = &Vtrl::CurrentMemoryManager(); });
                other.join();
                EXPECT_EQ(seenByOtherThread, defaultManager);
            }
            EXPECT_EQ(&Vtrl::CurrentMemoryManager(), defaultManager);
            // The default manager switched in by name behaves as null.
            Vtrl::CMemoryManagerSwitcher useDefault(defaultManager);
            Vtrl::doFree(Vtrl::doAlloc(8));
        }
        // Leaving a scope restores whatever was current before it, so A comes back here and not
        // the default.
        EXPECT_EQ(&Vtrl::CurrentMemoryManager(), &a);
    }
    EXPECT_EQ(&Vtrl::CurrentMemoryManager(), defaultManager);
    // The one allocation in this test ran under the default manager, so neither counting manager
    // may have seen anything.
    EXPECT_EQ(a.allocs + b.allocs, 0);
}

TEST(MemoryTest, HeapManagerIsUnusableBeforeCreate)
{
    Vtrl::CHeapManager heap;
    EXPECT_FALSE(heap.IsCreated());
    EXPECT_THROW(heap.Alloc(16), Vtrl::CInternalError);
    {
        Vtrl::CMemoryManagerSwitcher use(&heap);
        // The error raised by the heap passes through doAlloc unchanged: it stays CInternalError
        // and does not turn into the memory exception.
        EXPECT_THROW(Vtrl::doAlloc(16), Vtrl::CInternalError);
    }
    // The refused requests must not have touched the counters, and the counters can be read before
    // Create.
    EXPECT_EQ(heap.LiveBlocks(), 0);
    heap.Create(1);
    EXPECT_TRUE(heap.IsCreated());
    void* block = heap.Alloc(16);
    EXPECT_TRUE(Aligned16(block));
    heap.Free(block);
    heap.Free(nullptr);
}

TEST(MemoryTest, HeapManagerCountsLiveBlocksAndBytes)
{
    Vtrl::CHeapManager heap;
    heap.Create(1);
    void* a = heap.Alloc(100);
    // A zero-byte block counts as a live block but adds nothing to the byte total.
    void* b = heap.Alloc(0);
    void* c = nullptr;
    {
        Vtrl::CMemoryManagerSwitcher use(&heap);
        c = Vtrl::doAlloc(50); // the heap sees 50 plus the framework's header
    }
    EXPECT_EQ(heap.LiveBlocks(), 3);
    // Direct calls to the heap carry no header and doAlloc adds 16, so the sum is 100 + 0 + 66 =
    // 166. Freeing the first block leaves 66.
    EXPECT_EQ(heap.LiveBytes(), 100 + 0 + 50 + 16);
    // Blocks from heap.Alloc go back through heap.Free, and the one from doAlloc through doFree,
    // because only the latter has the framework's header in front.
    heap.Free(a);
    EXPECT_EQ(heap.LiveBlocks(), 2);
    EXPECT_EQ(heap.LiveBytes(), 66);
    Vtrl::doFree(c); // freed under the default manager: still back to the heap
    heap.Free(b);
    EXPECT_EQ(heap.LiveBlocks(), 0);
    EXPECT_EQ(heap.LiveBytes(), 0);
}

TEST(MemoryTest, HeapManagerCountsAcrossThreads)
{
    Vtrl::CHeapManager heap;
    heap.Create(1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&heap] {
            for (int i = 0; i < 2000; ++i) {
                // Each thread frees what it allocates, with sizes from 0 to 63, so 8000 pairs must
                // cancel out exactly. A lost counter update would leave a remainder in the totals
                // below.
                heap.Free(heap.Alloc(static_cast<size_t>(i % 64)));
            }
        });
    }
    // Allocated while the workers may still be running, so the main thread competes for the same
    // counters. It is the one block left after the joins.
    void* kept = heap.Alloc(10);
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(heap.LiveBlocks(), 1);
    EXPECT_EQ(heap.LiveBytes(), 10);
    heap.Free(kept);
}

TEST(MemoryTest, BlockManagerRoundsItemSizes)
{
    const struct {
        size_t requested;
        size_t item;
    } cases[] = {{0, 16}, {1, 16}, {8, 16}, {16, 16}, {17, 32}, {80, 80}, {96, 96}, {176, 176}, {177, 192}};
    for (const auto& c : cases) {
        Vtrl::CBlockManager pool(c.requested, 65536);
        EXPECT_EQ(pool.ItemSize(), c.item) << c.requested;
        void* block = pool.Alloc(c.requested);
        EXPECT_TRUE(Aligned16(block));
        // The whole rounded item is written, not just the requested bytes: for a request of 17,
        // all 32 must belong to the caller.
        std::memset(block, 0x5A, c.item);
        pool.Free(block);
    }
}

TEST(MemoryTest, BlockManagerReusesFreedItemsAndFillsPages)
{
    CCountingMemoryManager source;
    {
        Vtrl::CBlockManager pool(96, 65536, &source);
        EXPECT_EQ(pool.PageCount(), 0);
        void* first = pool.Alloc(96);
        pool.Free(first);
        // The freed item comes back at the same address, so first is live again and counts as the
        // first item of the page.
        EXPECT_EQ(pool.Alloc(96), first); // the free list is used first
        EXPECT_EQ(pool.LiveBlocks(), 1);
        EXPECT_EQ(source.allocs, 1);
        // The page is requested from the source at exactly its own size, with no 16-byte header
        // added, since the pool calls the source directly.
        EXPECT_EQ(source.lastSize, 65536u);

        // A page holds (65536 - 16) / 96 = 682 items; the next one takes a second page.
        std::set<void*> items{first};
        // Starts at 1 because first already occupies an item, so 681 more fill the page. 682 items
        // use 65472 bytes, and with the 16 reserved bytes 48 remain, too few for another item.
        for (int i = 1; i < 682; ++i) {
            // A request smaller than the item still takes a whole item, so mixing 50 and 96 does
            // not change how many fit on a page.
            items.insert(pool.Alloc(50));
        }
        EXPECT_EQ(pool.PageCount(), 1);
        items.insert(pool.Alloc(96));
        EXPECT_EQ(pool.PageCount(), 2);
        EXPECT_EQ(source.allocs, 2);
        EXPECT_EQ(items.size(), 683u);
        EXPECT_EQ(pool.LiveBlocks(), 683);
        // Each item is written over its full 96 bytes, including those requested with 50, which
        // touches the last item of each page as well.
        for (void* item : items) {
            std::memset(item, 0, 96);
        }

        // Reset gives back both pages although 683 items are still live, so every pointer in items
        // is dangling from here on.
        pool.Reset();
        EXPECT_EQ(source.frees, 2);
        EXPECT_EQ(pool.PageCount(), 0);
        EXPECT_EQ(pool.LiveBlocks(), 0);
        void* again = pool.Alloc(8); // usable after Reset, from a fresh page
        EXPECT_NE(again, nullptr);
        EXPECT_EQ(source.allocs, 3);
        EXPECT_EQ(pool.PageCount(), 1);
    }
    EXPECT_EQ(source.frees, 3); // destruction returns the remaining page
}

TEST(MemoryTest, BlockManagerRefusesMisuse)
{
    Vtrl::CBlockManager pool(80, 65536);
    EXPECT_THROW(pool.Alloc(81), Vtrl::CInternalError);
    EXPECT_EQ(pool.LiveBlocks(), 0);
    // The constructor itself raises when the page cannot hold an item, so no pool exists that
    // could never allocate.
    EXPECT_THROW(Vtrl::CBlockManager(176, 100), Vtrl::CInternalError); // page smaller than one item
    {
        // Current for doAlloc, the header makes the request exceed the item size.
        Vtrl::CMemoryManagerSwitcher use(&pool);
        // 65 + 16 = 81 exceeds the item size of 80, while 64 + 16 = 80 just fits.
        EXPECT_THROW(Vtrl::doAlloc(65), Vtrl::CInternalError);
        void* fits = Vtrl::doAlloc(64);
        EXPECT_EQ(pool.LiveBlocks(), 1);
        Vtrl::doFree(fits);
    }
    EXPECT_EQ(pool.LiveBlocks(), 0);
}

TEST(MemoryTest, HugeOrFailedRequestsRaiseTheMemoryException)
{
    // The first two values would wrap when the 16-byte header is added: the maximum becomes 15,
    // and the maximum minus 15 becomes 0. The other two do not wrap and test the limit itself, the
    // last one by a single byte.
    const size_t huge[] = {std::numeric_limits<size_t>::max(), std::numeric_limits<size_t>::max() - 15,
                           std::numeric_limits<size_t>::max() / 2, Vtrl::MaxBlockSize + 1};
    CCountingMemoryManager counting;
    Vtrl::CHeapManager heap;
    heap.Create(1);
    for (size_t size : huge) {
        EXPECT_THROW(Vtrl::doAlloc(size), Vtrl::CMemoryException) << size;
        EXPECT_THROW(heap.Alloc(size), Vtrl::CMemoryException) << size;
        // Declared after the first two checks, so those run under the default manager and the
        // heap, and only the third doAlloc runs under the counting manager.
        Vtrl::CMemoryManagerSwitcher use(&counting);
        EXPECT_THROW(Vtrl::doAlloc(size), Vtrl::CMemoryException) << size;
    }
    EXPECT_EQ(counting.allocs, 0); // refused before reaching the manager
    EXPECT_EQ(heap.LiveBlocks(), 0);

    // A manager that returns null instead of raising still gives the exception.
    counting.failing = true;
    Vtrl::CMemoryManagerSwitcher use(&counting);
    EXPECT_THROW(Vtrl::doAlloc(16), Vtrl::CMemoryException);
    // The pool is given the failing manager as its page source, so its first allocation gets null
    // for the page. No page may be recorded in that case.
    Vtrl::CBlockManager pool(16, 4096, &counting);
    EXPECT_THROW(pool.Alloc(16), Vtrl::CMemoryException);
    EXPECT_EQ(pool.PageCount(), 0);
}

TEST(MemoryTest, SystemFigures)
{
    const size_t page = Vtrl::MemoryPageSize();
    EXPECT_EQ(page, static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    const size_t granularity = Vtrl::AllocationGranularity();
    // The granularity is 64 KiB, or the page size where pages are larger than that.
    EXPECT_EQ(granularity, std::max<size_t>(65536, page));

    uint64_t memTotal = 0;
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t kib = 0;
    // Each line is a key, a number and usually a unit. The rest of the line is skipped so that the
    // next read starts at a key.
    while (meminfo >> key >> kib) {
        if (key == "MemTotal:") {
            memTotal = kib * 1024;
            break;
        }
        meminfo.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    ASSERT_GT(memTotal, 0u);
    const uint64_t total = Vtrl::TotalPhysicalMemory();
    EXPECT_GT(total, 0u);
    // The reported total may lie below MemTotal but not above it, so the check is a bound and not
    // an equality.
    EXPECT_LE(total, memTotal);
    EXPECT_EQ(Vtrl::TotalPhysicalMemory(), total);
}

} // namespace

namespace {

// What is available is MemAvailable, or what the cgroup has left when that is smaller; a cgroup at
// or over its limit has nothing left.
TEST(PhysicalMemory, AvailableIsTheSmallerOfMemAvailableAndTheCgroupsRoom)
{
    const uint64_t MiB = uint64_t{1} << 20, GiB = uint64_t{1} << 30;
    // The largest 64-bit value stands for a cgroup without a limit.
    const uint64_t none = std::numeric_limits<uint64_t>::max();
    struct Case {
        uint64_t memAvailable, limit, usage, expected;
    };
    // With a limit of 1024 MiB and 524 MiB used, 500 MiB are left, less than the 2 GiB available.
    // Usage of 3 GiB over a 1 GiB limit must give 0, where a plain unsigned subtraction would wrap
    // to a huge number.
    for (const Case& c : {Case{2 * GiB, none, 0, 2 * GiB}, Case{2 * GiB, GiB, 524 * MiB, 500 * MiB},
                          Case{500 * MiB, 4 * GiB, GiB, 500 * MiB}, Case{2 * GiB, GiB, GiB, 0},
                          Case{2 * GiB, GiB, 3 * GiB, 0}, Case{0, GiB, 0, 0}}) {
        EXPECT_EQ(Vtrl::AvailablePhysicalMemoryOf(c.memAvailable, c.limit, c.usage), c.expected)
            << c.memAvailable << " " << c.limit << " " << c.usage;
    }
    const uint64_t available = Vtrl::AvailablePhysicalMemory();
    EXPECT_GT(available, 0u);
    EXPECT_LE(available, Vtrl::TotalPhysicalMemory());
}

} // namespace
