// Image::CCachedGrayImage and Image::CCachedRGBImage: lazily computed gray and colour images, fetched on demand and
// cached.
//
// Both are CCachedRasterImage<C>, written once for the two colour types whose lines all have the
// same size: gray lines of width bytes, colour lines of width blue, green, red pixels. Every line
// lies in a 16-byte aligned slot, eight slots a page (cachedlineallocator.h); a line written again
// is overwritten in place. See cachedimage.h for the caching, collection and thread rules the
// three cached images share.
#pragma once

#include <cstdint>

#include "Vtrl/object.h"
#include "imagemodel/cache/cachedimage.h"
#include "imagemodel/cache/cachedlineallocator.h"

namespace Image {

template <TImageColorType C> class CCachedRasterImage final : public CCachedImage<C> {
    static_assert(C == ICT_Gray || C == ICT_RGB, "a cached raster image holds gray or colour lines");

public:
    using Base = CCachedImage<C>;
    using Item = typename Base::Item;
    using Fetcher = typename Base::Fetcher;

    // An image over `fetcher` (not null) that keeps `info` (not null, width and height above 0)
    // as its information; anything else is the internal error. Registers with the collector.
    CCachedRasterImage(Vtrl::CPtr<IImageInfo> info, Vtrl::CPtr<Fetcher> fetcher);
    // A new information of width x height (both above 0) with both resolutions `resolutionDpi`.
    CCachedRasterImage(int32_t width, int32_t height, int32_t resolutionDpi, Vtrl::CPtr<Fetcher> fetcher);
    // Unregisters, then frees every cached line and gives every page back.
    ~CCachedRasterImage() override;

    // Writer, as the fetcher sees it: line y (0..height - 1, else the internal error) for the
    // fetcher to fill, the cached line or a new slot. The line counts as used and stays held until
    // UnlockLine(y).
    Item* LockLine(int32_t y) override;

    int64_t GetCountedBytes() const override;
    const CCachedSlotAllocator& GetSlotAllocator() const { return m_slots; }

private:
    void FreeLines(Vtrl::CMallocDynamicBitSet& freeLines) override;
    void DiscardLines(const Vtrl::CMallocDynamicBitSet& unfinished) override;
    // Gives the slots of the cached lines of `lines` back to the allocator.
    void FreeSlots(const Vtrl::CMallocDynamicBitSet& lines);

    CCachedSlotAllocator m_slots;
};

// The two instances, in cachedrasterimage.cpp.
extern template class CCachedRasterImage<ICT_Gray>;
extern template class CCachedRasterImage<ICT_RGB>;

using CCachedGrayImage = CCachedRasterImage<ICT_Gray>;
using CCachedRGBImage = CCachedRasterImage<ICT_RGB>;

} // namespace Image
