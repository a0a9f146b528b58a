// The line-collection handshake: the process-wide count of collections and the process barrier.
#include "imagemodel/cache/linereclaim.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "Vtrl/errors.h"

namespace Image {

namespace LineReclaim {
// Readers fence until the registration below has succeeded: a reader that runs before it (another
// unit's static initialiser) is safe either way.
constinit std::atomic<uint32_t> g_state{ReadersFence};
} // namespace LineReclaim

namespace {

long Membarrier(int command)
{
    return ::syscall(__NR_membarrier, command, 0, 0);
}

// The private expedited barrier must be registered once per process before it is used.
bool RegisterProcessBarrier() noexcept
{
    const long commands = Membarrier(MEMBARRIER_CMD_QUERY);
    if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) {
        return false;
    }
    return Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

struct CProcessBarrier {
    CProcessBarrier() : Registered(RegisterProcessBarrier())
    {
        if (Registered) {
            LineReclaim::g_state.fetch_and(~LineReclaim::ReadersFence, std::memory_order_seq_cst);
        }
    }
    const bool Registered;
};
const CProcessBarrier g_processBarrier;

// Every thread of the process passes a full memory barrier before this returns.
void RunProcessBarrier()
{
    if ((LineReclaim::g_state.load(std::memory_order_relaxed) & LineReclaim::ReadersFence) != 0) {
        // Readers fence themselves: a fence on this side pairs with theirs.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        return;
    }
    long result = Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED);
    if (result != 0 && errno == EPERM) {
        // A child of fork() is a new process: its registration is made again.
        result = Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED);
        if (result == 0) {
            result = Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED);
        }
    }
    // Readers skip their fence on the promise of this barrier; without it no line may be freed.
    Vtrl::CheckInternal(result == 0);
}

thread_local int t_scopeDepth = 0;

} // namespace

CLineCollectionScope::CLineCollectionScope()
{
    if (t_scopeDepth == 0) {
        LineReclaim::g_state.fetch_add(1, std::memory_order_seq_cst);
        try {
            RunProcessBarrier();
        } catch (...) {
            LineReclaim::g_state.fetch_sub(1, std::memory_order_release);
            throw;
        }
    }
    ++t_scopeDepth;
}

CLineCollectionScope::~CLineCollectionScope()
{
    if (--t_scopeDepth == 0) {
        LineReclaim::g_state.fetch_sub(1, std::memory_order_release);
    }
}

bool LineCollectionUsesProcessBarrier() noexcept
{
    return (LineReclaim::g_state.load(std::memory_order_relaxed) & LineReclaim::ReadersFence) == 0;
}

void SetLineReadersFenceForTests(bool fence) noexcept
{
    if (fence) {
        LineReclaim::g_state.fetch_or(LineReclaim::ReadersFence, std::memory_order_seq_cst);
    } else if (g_processBarrier.Registered) {
        LineReclaim::g_state.fetch_and(~LineReclaim::ReadersFence, std::memory_order_seq_cst);
    }
}

} // namespace Image
