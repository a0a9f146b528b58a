// The cached gray and colour images: the slot storage of fixed-size lines, instantiated for both colour types.
#include "imagemodel/cache/cachedrasterimage.h"

#include <utility>

#include "Vtrl/errors.h"

namespace Image {

// Stores image lines of one fixed byte size in allocator slots and records each slot's address in
// the base class's line table. LockLine hands a writer the cached line or a fresh slot, entered in
// the table before it is filled. Collection and the discarding of unfinished lines both go through
// FreeSlots, which empties table entries and returns their slots.
template <TImageColorType C>
CCachedRasterImage<C>::CCachedRasterImage(Vtrl::CPtr<IImageInfo> info, Vtrl::CPtr<Fetcher> fetcher)
    : Base(std::move(info), std::move(fetcher)), m_slots(int64_t{this->m_width} * int64_t{sizeof(Item)})
{
    // Comes last because a collection on another thread may visit the image once it is registered,
    // and needs m_slots built.
    this->RegisterConsumer();
}

template <TImageColorType C>
CCachedRasterImage<C>::CCachedRasterImage(int32_t width, int32_t height, int32_t resolutionDpi,
                                          Vtrl::CPtr<Fetcher> fetcher)
    : CCachedRasterImage(NewCachedImageInfo(width, height, resolutionDpi), std::move(fetcher))
{
}

template <TImageColorType C> CCachedRasterImage<C>::~CCachedRasterImage()
{
    // Must precede member destruction: it waits out another thread's collection visiting this
    // image, which could still use m_slots.
    this->UnregisterConsumer();
}

template <TImageColorType C> typename CCachedRasterImage<C>::Item* CCachedRasterImage<C>::LockLine(int32_t y)
{
    Vtrl::CheckInternal(this->IsLine(y));
    this->MarkUsed(y);
    Item* line = this->LoadLine(y);
    if (line == nullptr) {
        line = reinterpret_cast<Item*>(m_slots.AllocateSlot());
        this->StoreLine(y, line);
    }
    this->HoldForWriter(y);
    return line;
}

template <TImageColorType C> int64_t CCachedRasterImage<C>::GetCountedBytes() const
{
    // Whole pages count: one used slot of eight weighs as much as eight.
    return int64_t{m_slots.PageCount()} * m_slots.PageCountedBytes();
}

template <TImageColorType C> void CCachedRasterImage<C>::FreeSlots(const Vtrl::CMallocDynamicBitSet& lines)
{
    for (int y = lines.FindFirstElement(); y >= 0; y = lines.FindNextElement(y)) {
        // Lines in the set that are not cached are skipped.
        if (Item* line = this->LoadLine(y)) {
            this->StoreLine(y, nullptr);
            m_slots.FreeSlot(reinterpret_cast<uint8_t*>(line));
        }
    }
}

template <TImageColorType C> void CCachedRasterImage<C>::FreeLines(Vtrl::CMallocDynamicBitSet& freeLines)
{
    FreeSlots(freeLines);
    m_slots.ReleaseFreePages();
}

template <TImageColorType C> void CCachedRasterImage<C>::DiscardLines(const Vtrl::CMallocDynamicBitSet& unfinished)
{
    FreeSlots(unfinished);
}

template class CCachedRasterImage<ICT_Gray>;
template class CCachedRasterImage<ICT_RGB>;

} // namespace Image
