// The handshake between readers that lock cached lines without a lock and collections that free lines.
//
// A reader of a cached image locks a cached line without taking any lock: it stores its hold (a bit
// of its lock set), then reads the line table. A collection, which may run on another thread, reads
// every reader's holds and frees what no one holds. Both sides store one thing and then read what
// the other stored, so each needs a full barrier between its store and its read, or the reader could
// use a line that a collection, blind to the fresh hold, is freeing:
//
//   reader       store the hold   |barrier|  no collection running?  yes: use the table entry
//                                                                    no:  synchronise with the image
//   collection   count itself     |barrier|  read the holds, free the lines not held
//
// A full fence on every line lock would cost about as much as the whole lock of a cached line. So
// the collection pays instead: it makes every thread of the process pass a full barrier
// (membarrier(2), private expedited), and the reader's barrier is only a compiler barrier. A reader
// that found no collection running before that process barrier had stored its hold before it too,
// and the collection sees the hold; a reader after it sees the collection counted. Where the system
// refuses membarrier, readers fall back to a real fence.
//
// The count is process-wide, so a collection pays for one process barrier whatever number of images
// it visits. While a collection runs, readers take the slow road of their image (cachedimage.h).
#pragma once

#include <atomic>
#include <cstdint>

namespace Image {

namespace LineReclaim {
// Bit 31 of the state: readers fence themselves, until the process barrier is known to work.
inline constexpr uint32_t ReadersFence = uint32_t{1} << 31;
// The state: ReadersFence, and in bits 0..30 the collections (line-collection scopes, counted once
// per thread) running now. Hidden, so that readers reach it without an indirection.
[[gnu::visibility("hidden")]] extern std::atomic<uint32_t> g_state;
} // namespace LineReclaim

// The reader's side, called after the hold on a line is stored and before the line table is read:
// true when no collection can be deciding which lines to free, so that the entry read next may be
// used as it is. False sends the reader to its image's slow road.
inline bool NoLineCollectionRunning() noexcept
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    uint32_t state = LineReclaim::g_state.load(std::memory_order_acquire);
    if ((state & LineReclaim::ReadersFence) != 0) [[unlikely]] {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        state = LineReclaim::g_state.load(std::memory_order_acquire);
    }
    return (state & ~LineReclaim::ReadersFence) == 0;
}

// The collection's side: from construction to destruction this thread may read holds and free
// lines. Every hold that a reader stored before it found this scope counted is visible once the
// constructor returns. Scopes nest on one thread (a collection that calls FreeMemory); only the
// outermost one counts and pays the barrier.
class CLineCollectionScope {
public:
    CLineCollectionScope();
    ~CLineCollectionScope();
    CLineCollectionScope(const CLineCollectionScope&) = delete;
    CLineCollectionScope& operator=(const CLineCollectionScope&) = delete;
};

// Whether collections make readers pass a barrier through membarrier (false: readers fence).
bool LineCollectionUsesProcessBarrier() noexcept;
// For tests of the fallback: readers fence themselves and collections pass no process barrier
// (true), or back to the process barrier where it is registered (false). Only while no other
// thread uses cached images.
void SetLineReadersFenceForTests(bool fence) noexcept;

} // namespace Image
