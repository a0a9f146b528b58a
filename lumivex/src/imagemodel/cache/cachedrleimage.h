// Image::CCachedRLEImage: the lazily computed black-and-white image of run-length lines, fetched on demand and cached.
//
// Lines are packed end to end at their real length in pages (cachedlineallocator.h), so memory
// comes back only page by page: a collection frees the lines of a page only when it may free all
// of them. A line written a second time while it is cached goes to a scratch line and is thrown
// away; the cached line keeps its first content. See cachedimage.h for the rules the three cached
// images share.
#pragma once

#include <cstdint>

#include "Image/rlestroke.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"
#include "imagemodel/cache/cachedimage.h"
#include "imagemodel/cache/cachedlineallocator.h"

namespace Image {

class CCachedRLEImage final : public CCachedImage<ICT_RLE> {
public:
    // An image over `fetcher` (not null) that keeps `info` (not null, width 1..32766, height above
    // 0) as its information; anything else is the internal error. Registers with the collector.
    CCachedRLEImage(Vtrl::CPtr<IImageInfo> info, Vtrl::CPtr<IRLEImageFetcher> fetcher);
    // A new information of width x height with both resolutions `resolutionDpi`.
    CCachedRLEImage(int32_t width, int32_t height, int32_t resolutionDpi, Vtrl::CPtr<IRLEImageFetcher> fetcher);
    // Unregisters, then gives every page back.
    ~CCachedRLEImage() override;

    // Writer, as the fetcher sees it. Line numbers outside 0..height - 1 are the internal error.
    // Room for line y of the maximum words per line ((width + 3) / 2), or of `maxWords` (1 to that
    // maximum); a cached line y gets the scratch line instead. The line counts as used and stays
    // held until UnlockLine(y). A line still open (begun and not ended) is the internal error.
    CRleStroke* BeginLine(int32_t y) override;
    CRleStroke* BeginLine(int32_t y, int32_t maxWords) override;
    // Closes line y at `end`, one past its terminator: the line keeps exactly the words written.
    // Words written to the scratch line are dropped when line y is cached, and become line y when
    // it is not. No word, a last word other than the terminator, more words than the room given,
    // or an end that belongs to neither the open line y nor the scratch line is the internal error.
    void EndLine(int32_t y, const CRleStroke* end) override;
    // The internal error: cached lines are not changed in place.
    CRleStroke* LockLine(int32_t y) override;

    int64_t GetCountedBytes() const override;
    const CCachedRleLineAllocator& GetLineAllocator() const { return m_allocator; }

private:
    void FreeLines(Vtrl::CMallocDynamicBitSet& freeLines) override;
    void DiscardLines(const Vtrl::CMallocDynamicBitSet& unfinished) override;
    // Room of `words` words for line y (not cached), entered in the line table as the open line.
    CRleStroke* AllocateLine(int32_t y, int32_t words);
    CRleStroke* Scratch();

    Vtrl::CArray<CRleStroke> m_scratchLine;
    CCachedRleLineAllocator m_allocator;
    int32_t m_openLine = -1; // the line between BeginLine and EndLine, or -1
    int32_t m_openRoom = 0;  // the words its BeginLine asked for
};

} // namespace Image
