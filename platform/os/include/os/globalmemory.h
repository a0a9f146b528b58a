// Global memory blocks: the part of the Windows global heap through which hosts hand packed bitmaps over.
//
// A block is reached through an opaque handle drawn from a process-wide table, never through the
// handle itself, so a stale, forged or freed handle is recognised and refused instead of being
// followed. Unlike Windows, a fixed block (GMEM_FIXED) also gets such a handle: its memory is reached
// only through GlobalLock. As on Windows the functions report refusal by their result (null, 0 or
// false), not by an exception. The table is locked, so any thread may use it; a block's bytes are
// not: whoever writes them while another thread reads them must synchronise.
//
// Code that is given a bare pointer into a block (a packed bitmap handed on after GlobalLock) finds
// the block and its size again with GlobalViewAt, which also keeps the bytes alive while it reads
// them, whatever another thread frees meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "os/defs.h"
#include "os/gdi.h"

namespace Os {

using HGLOBAL = HANDLE;

// GlobalAlloc flags. GMEM_FIXED and GMEM_MOVEABLE behave alike here (blocks never move).
inline constexpr unsigned GMEM_FIXED = 0x0000;
inline constexpr unsigned GMEM_MOVEABLE = 0x0002;
inline constexpr unsigned GMEM_ZEROINIT = 0x0040;
inline constexpr unsigned GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
inline constexpr unsigned GPTR = GMEM_FIXED | GMEM_ZEROINIT;

// The largest block: requests above it are refused before any allocation.
inline constexpr size_t MaxGlobalBlockBytes = size_t{INT32_MAX};

// A new block of `bytes` (1 to MaxGlobalBlockBytes) bytes, zeroed with GMEM_ZEROINIT, else of
// unspecified content. Null when refused: a size of 0 or above the limit, flags other than the
// ones above, or no memory.
OS_API HGLOBAL GlobalAlloc(unsigned flags, size_t bytes);

// The first byte of the block of `memory`, valid until the block is freed; the block's lock count
// grows by one. Null for a handle that is not live.
OS_API void* GlobalLock(HGLOBAL memory);

// Takes one lock of the block back. True while the block stays locked; false when the count
// reached 0, when the block was not locked, or for a handle that is not live.
OS_API bool GlobalUnlock(HGLOBAL memory);

// The bytes of the block, 0 for a handle that is not live.
OS_API size_t GlobalSize(HGLOBAL memory);

// The lock count of the block, 0 for a handle that is not live.
OS_API int32_t GlobalLockCount(HGLOBAL memory);

// The handle of the block whose first byte is at `pointer`; null when no live block starts there
// (a pointer into the middle of a block is refused too).
OS_API HGLOBAL GlobalHandle(const void* pointer);

// Frees the block, locked or not (as Windows does); the handle is unknown from then on, and
// handle values are never reused. Null on success, `memory` itself for a handle that is not live.
// A GlobalViewAt of the block that is still alive keeps its bytes until it is released.
OS_API HGLOBAL GlobalFree(HGLOBAL memory);

// The number of live blocks of the process.
OS_API int32_t GetGlobalBlockCount();

// A read-only view of one whole block, sharing the ownership of its bytes: they stay valid while
// the view lives, even when the block is freed meanwhile. An empty view has no data and size 0.
class OS_API CGlobalMemoryView {
public:
    CGlobalMemoryView() = default;
    CGlobalMemoryView(std::shared_ptr<const uint8_t[]> bytes, size_t size) : m_bytes(std::move(bytes)), m_size(size) {}

    bool IsEmpty() const { return m_bytes == nullptr; }
    const uint8_t* Data() const { return m_bytes.get(); }
    size_t Size() const { return m_size; }

private:
    std::shared_ptr<const uint8_t[]> m_bytes;
    size_t m_size = 0;
};

// The view of the live block whose first byte is at `pointer`; empty when no live block starts
// there.
OS_API CGlobalMemoryView GlobalViewAt(const void* pointer);

} // namespace Os
