// The image heap and its memory manager.
#include "imagemodel/cache/imageheap.h"

#include <cstddef>
#include <cstdlib>

#include "Vtrl/errors.h"

namespace Image {
namespace {

// The memory manager contract promises 16-byte alignment, which malloc gives on every
// platform we build for.
static_assert(alignof(std::max_align_t) >= 16, "malloc must align blocks to 16 bytes");

// Constant-initialised and never destroyed (the union does not run the member's destructor).
union CImageHeapStorage {
    constexpr CImageHeapStorage() : Manager() {}
    ~CImageHeapStorage() {}
    CImageHeapManager Manager;
};
constinit CImageHeapStorage g_imageHeap;

} // namespace

void* CImageHeap::Alloc(size_t size)
{
    if (size > Vtrl::MaxBlockSize) {
        Vtrl::ThrowMemoryException();
    }
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr) {
        Vtrl::ThrowMemoryException();
    }
    return block;
}

void CImageHeap::Free(void* block) noexcept
{
    std::free(block);
}

CImageHeapManager::~CImageHeapManager() = default;

void* CImageHeapManager::Alloc(size_t size)
{
    return CImageHeap::Alloc(size);
}

void CImageHeapManager::Free(void* block)
{
    CImageHeap::Free(block);
}

CImageHeapManager& ImageHeapManager()
{
    return g_imageHeap.Manager;
}

} // namespace Image
