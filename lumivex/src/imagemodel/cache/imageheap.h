// The image heap: the malloc heap on which image data produced by the library is placed.
//
// While a fetcher computes lines, the cached images make the image heap manager the framework's
// current memory manager (Vtrl::CMemoryManagerSwitcher), so whatever the fetch allocates through
// the framework comes from malloc and not from the framework's default allocator. Classes that
// live on the same heap derive from Vtrl::CAllocatedOn<Image::CImageHeap>.
#pragma once

#include <cstddef>

#include "Vtrl/memory.h"

namespace Image {

// Static allocation on the malloc heap, for Vtrl::CAllocatedOn<CImageHeap>.
class CImageHeap {
public:
    // A block of `size` bytes (0 allowed) aligned to 16; a size above Vtrl::MaxBlockSize or a
    // failed malloc raises Vtrl::CMemoryException.
    static void* Alloc(size_t size);
    // Gives back a block of Alloc; null is ignored.
    static void Free(void* block) noexcept;
};

// The memory manager of image line storage: Alloc and Free of CImageHeap. It has no state.
class CImageHeapManager : public Vtrl::IMemoryManager {
public:
    constexpr CImageHeapManager() = default;
    ~CImageHeapManager() override;
    void* Alloc(size_t size) override;
    void Free(void* block) override;
};

// The one image heap manager of the process, built statically; it stays usable while the
// module's static objects are destroyed, so late frees of image blocks still find it.
CImageHeapManager& ImageHeapManager();

} // namespace Image
