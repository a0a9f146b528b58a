// Tests of the global memory blocks: allocation limits, locks, lookups by pointer, freeing and views.
#include "os/globalmemory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace Os;

TEST(GlobalMemory, RefusesWhatCannotBeABlock)
{
    // Taken before the refused calls, so that the last check can show that none of them left a
    // block counted.
    const int32_t before = GetGlobalBlockCount();
    struct Case {
        unsigned flags;
        size_t bytes;
    };
    // Covers a size of zero, one byte over the limit, a size so large that adding anything to it
    // would wrap around, and unknown flag bits alone or beside a known one.
    const Case refused[] = {
        {GMEM_FIXED, 0},
        {GHND, 0},
        {GMEM_FIXED, MaxGlobalBlockBytes + 1},
        {GHND, SIZE_MAX},
        {0x0004, 16}, // a flag this stand-in does not know
        {GMEM_MOVEABLE | 0x8000, 16},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(GlobalAlloc(c.flags, c.bytes), nullptr) << c.flags << " " << c.bytes;
    }
    EXPECT_EQ(GetGlobalBlockCount(), before);
}

TEST(GlobalMemory, ZeroedBlockWithItsSize)
{
    // Both flag sets ask for zeroed memory, one for a movable block and one for a fixed one. They
    // must behave alike here.
    for (unsigned flags : {GHND, GPTR}) {
        HGLOBAL block = GlobalAlloc(flags, 1000);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(GlobalSize(block), 1000u);
        const auto* bytes = static_cast<const uint8_t*>(GlobalLock(block));
        ASSERT_NE(bytes, nullptr);
        // Compares the whole block with 1000 zero bytes, so one stray byte anywhere fails the
        // test.
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 1000), std::vector<uint8_t>(1000, 0));
        // The handle is never the pointer, even for a fixed block.
        EXPECT_NE(static_cast<const void*>(block), static_cast<const void*>(bytes));
        GlobalUnlock(block);
        // GlobalFree returns null on success and hands the handle back on failure, hence the check
        // against nullptr.
        EXPECT_EQ(GlobalFree(block), nullptr);
    }
}

TEST(GlobalMemory, LocksAreCounted)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 8);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalLockCount(block), 0);
    // GlobalUnlock answers whether the block is still locked, so false comes both from the last
    // unlock and from a block that was not locked at all. In neither case may the count fall below
    // 0.
    EXPECT_FALSE(GlobalUnlock(block)) << "not locked";
    void* first = GlobalLock(block);
    void* second = GlobalLock(block);
    // Locking again raises the count but does not move the block, so both callers hold the same
    // address.
    EXPECT_EQ(first, second);
    EXPECT_EQ(GlobalLockCount(block), 2);
    EXPECT_TRUE(GlobalUnlock(block)) << "still locked once";
    EXPECT_FALSE(GlobalUnlock(block)) << "now unlocked";
    EXPECT_EQ(GlobalLockCount(block), 0);
    EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(GlobalMemory, HandleOfAPointerOnlyAtTheStartOfALiveBlock)
{
    HGLOBAL block = GlobalAlloc(GHND, 64);
    ASSERT_NE(block, nullptr);
    auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
    EXPECT_EQ(GlobalHandle(bytes), block);
    // Only the exact start address is matched. One byte in, one past the end, null and memory from
    // elsewhere all find nothing, and GlobalViewAt follows the same rule.
    EXPECT_EQ(GlobalHandle(bytes + 1), nullptr);
    EXPECT_EQ(GlobalHandle(bytes + 64), nullptr);
    EXPECT_EQ(GlobalHandle(nullptr), nullptr);
    uint8_t onTheStack[16] = {};
    EXPECT_EQ(GlobalHandle(onTheStack), nullptr);
    EXPECT_TRUE(GlobalViewAt(onTheStack).IsEmpty());
    EXPECT_TRUE(GlobalViewAt(bytes + 1).IsEmpty());

    // The block still has its lock from above; GlobalFree does not wait for an unlock.
    EXPECT_EQ(GlobalFree(block), nullptr) << "a locked block is freed too";
    EXPECT_EQ(GlobalHandle(bytes), nullptr);
    EXPECT_TRUE(GlobalViewAt(bytes).IsEmpty());
}

TEST(GlobalMemory, FreedHandlesStayUnknown)
{
    HGLOBAL block = GlobalAlloc(GHND, 32);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalFree(block), nullptr);
    // Getting the handle back is the failure result: the second call found no block to free.
    EXPECT_EQ(GlobalFree(block), block) << "second free";
    EXPECT_EQ(GlobalLock(block), nullptr);
    EXPECT_FALSE(GlobalUnlock(block));
    EXPECT_EQ(GlobalSize(block), 0u);
    EXPECT_EQ(GlobalLockCount(block), 0);
    // A later block never gets the freed handle back.
    HGLOBAL later = GlobalAlloc(GHND, 32);
    EXPECT_NE(later, block);
    // Asked again once a new block of the same size exists, to show that the old handle has not
    // come to mean the new block.
    EXPECT_EQ(GlobalSize(block), 0u);
    EXPECT_EQ(GlobalFree(later), nullptr);
    // Forged handles.
    for (uintptr_t forged : {uintptr_t{0}, uintptr_t{1}, uintptr_t{0x20000}, reinterpret_cast<uintptr_t>(&later)}) {
        // The last forged value is the address of a live local variable. Readable memory behind a
        // value does not make it a handle.
        EXPECT_EQ(GlobalLock(reinterpret_cast<HGLOBAL>(forged)), nullptr);
        EXPECT_EQ(GlobalSize(reinterpret_cast<HGLOBAL>(forged)), 0u);
    }
}

TEST(GlobalMemory, AViewKeepsTheBytesOfAFreedBlock)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 4096);
    ASSERT_NE(block, nullptr);
    auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
    std::memset(bytes, 0xA5, 4096);
    // The view has to be taken while the block is alive, because the lookup by address finds live
    // blocks only.
    CGlobalMemoryView view = GlobalViewAt(bytes);
    ASSERT_FALSE(view.IsEmpty());
    EXPECT_EQ(view.Data(), bytes);
    EXPECT_EQ(view.Size(), 4096u);
    EXPECT_EQ(GlobalFree(block), nullptr);
    // Still readable (the sanitizer build would report a use after free).
    EXPECT_EQ(view.Data()[4095], 0xA5);
    // The bytes live on through `view`, but the block itself is gone, so no new view can be had
    // from its address.
    EXPECT_TRUE(GlobalViewAt(bytes).IsEmpty());
}

TEST(GlobalMemory, BlocksAreCountedAcrossThreads)
{
    const int32_t before = GetGlobalBlockCount();
    // Worker threads only count their failures; the main thread asserts on the total once they
    // have been joined.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // `t` is captured by value because the loop goes on changing it while the thread runs.
        // `failures` is shared by reference and atomic.
        threads.emplace_back([&failures, t] {
            for (int i = 0; i < 500; ++i) {
                // Sizes run from 1 to 97 and are never 0, which GlobalAlloc refuses. With t = 3
                // and i = 96 this is 1 + 99 % 97 = 3 bytes.
                HGLOBAL block = GlobalAlloc(GHND, static_cast<size_t>(1 + (i + t) % 97));
                auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
                if (bytes == nullptr || GlobalHandle(bytes) != block || GlobalViewAt(bytes).Data() != bytes) {
                    ++failures;
                }
                bytes[0] = static_cast<uint8_t>(t);
                GlobalUnlock(block);
                if (GlobalFree(block) != nullptr) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    // Read after all threads are joined. Any lost update of the count among the 2000 allocations
    // and frees would show as a difference here.
    EXPECT_EQ(GetGlobalBlockCount(), before);
}

} // namespace
