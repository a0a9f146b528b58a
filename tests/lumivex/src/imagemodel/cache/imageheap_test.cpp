// The image heap and its memory manager.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdint>
#include <cstring>

#include "Vtrl/errors.h"
#include "Vtrl/memory.h"
#include "imagemodel/cache/imageheap.h"

namespace {

// Checks that the image heap returns malloc blocks aligned to 16 bytes, that requests above the
// size cap raise a memory exception, and that the heap can serve both single classes and whole
// scopes. A class derived from CAllocatedOn uses it through plain new and delete. A
// CMemoryManagerSwitcher instead redirects doAlloc while it lives and brings back the previous
// manager when it ends, so scopes can nest.
class COnImageHeap : public Vtrl::CAllocatedOn<Image::CImageHeap> {
public:
    int64_t m_value = 42;
    char m_bytes[100] = {};
};

TEST(ImageHeap, AllocatesAlignedMallocBlocks)
{
    // Size 0 must still give a real block; 1, 15 and 16 lie around the alignment step.
    for (size_t size : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{1000}, size_t{1} << 20}) {
        void* block = Image::CImageHeap::Alloc(size);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u) << size;
        EXPECT_GE(malloc_usable_size(block), size); // a malloc block
        std::memset(block, 0x5A, size);
        Image::CImageHeap::Free(block);
    }
    Image::CImageHeap::Free(nullptr);
}

TEST(ImageHeap, OversizedRequestIsMemoryException)
{
    EXPECT_THROW(Image::CImageHeap::Alloc(Vtrl::MaxBlockSize + 1), Vtrl::CMemoryException);
    EXPECT_THROW(Image::ImageHeapManager().Alloc(SIZE_MAX), Vtrl::CMemoryException);
}

TEST(ImageHeap, ClassesPlacedOnTheHeap)
{
    auto* object = new COnImageHeap;
    EXPECT_EQ(object->m_value, 42);
    EXPECT_GE(malloc_usable_size(object), sizeof(COnImageHeap));
    delete object;
}

TEST(ImageHeap, ManagerIsCurrentWithinSwitchScope)
{
    Vtrl::CMemoryManager& before = Vtrl::CurrentMemoryManager();
    void* block = nullptr;
    {
        Vtrl::CMemoryManagerSwitcher switcher(&Image::ImageHeapManager());
        EXPECT_EQ(&Vtrl::CurrentMemoryManager(), &Image::ImageHeapManager());
        block = Vtrl::doAlloc(1000);
        std::memset(block, 1, 1000);
        {
            // A null manager selects the default one, not the manager of the enclosing scope.
            Vtrl::CMemoryManagerSwitcher defaultManager(nullptr);
            EXPECT_EQ(&Vtrl::CurrentMemoryManager(), &Vtrl::DefaultMemoryManager());
        }
        EXPECT_EQ(&Vtrl::CurrentMemoryManager(), &Image::ImageHeapManager());
    }
    EXPECT_EQ(&Vtrl::CurrentMemoryManager(), &before);
    // Freed outside the scope: the block still goes back to the image heap.
    Vtrl::doFree(block);
}

} // namespace
