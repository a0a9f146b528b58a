// Image::CCachedImage: what the cached gray, colour and run-length images share (lines fetched on demand).
//
// A cached image sits over a line fetcher. A reader's LockLine(y) returns line y from the line
// table; a line not there is computed at that moment by the fetcher, which writes it (usually with
// a band of lines around it) through the image's own writer interface. Lines stay cached until the
// collector (garbagecollector.h) asks the image to free memory; the image then frees every line
// that no reader holds and that was not used recently.
//
// "Recently" is two aging windows: bit sets of the lines used (locked by a reader or handed out to
// the fetcher) since the last aging step, and in the window before. The windows age (the current
// one becomes the previous one and starts empty) on the 257th reader lock after the last aging
// step and at the end of every collection. FreeMemory(false) keeps the lines that a reader holds or
// that lie in either window; FreeMemory(true) empties the windows first and keeps only what
// readers hold.
//
// Locks are counted per reader and line (linelockcounts.h): a window of rows 0, 0, 1 at the top
// border holds row 0 until its second unlock, and a line stays collectable only once no reader
// holds it at all. The lines the fetcher has been handed and not yet given back (writer LockLine
// or BeginLine up to UnlockLine) are held too, so that a collection run by a nested fetch of
// another image while the fetcher is still writing cannot free the line under it.
//
// A fetch runs with the image heap as the current memory manager and is followed by
// CollectGarbageIfOverBudget. A fetcher that raises leaves no half-written line behind: the lines
// it was still writing are dropped and fetched again on the next request.
//
// Threads: a cached image, its readers and its fetcher are used by one thread at a time, but the
// collector calls FreeMemory on whatever thread collects, while the image's own thread goes on
// reading. Three things keep the two apart (docs/images.md has the contract):
//   - The image's lock (recursive, for the fetches of the image's own thread that nest) is held
//     for every fetch, for FreeMemory and while the reader list changes. FreeMemory only tries it:
//     an image that another thread is fetching (or giving a reader) is busy and skipped by that
//     collection, so a collection never frees a line being fetched, never meets the allocator half
//     way through a change and never waits for a fetch (which may itself wait for the collection).
//   - The lock of a cached line takes no lock (it would cost more than the whole lock): the reader
//     stores its hold, then the handshake of linereclaim.h tells whether a collection may be
//     deciding what to free. When none is, the line table entry is used as it is; when one is,
//     the reader fences and waits while a collection is inside this image, and reads the table
//     after it.
//   - Lock sets, windows, the access counter and the line table are read and written with relaxed
//     atomic operations where two threads can meet on them. A mark lost in a window to a
//     concurrent aging step only makes a line collectable one window early; holds decide safety.
#pragma once

#include <atomic>
#include <cassert>
#include <cstdint>
#include <mutex>

#include "Image/garbagecollector.h"
#include "Image/image.h"
#include "Vtrl/array.h"
#include "Vtrl/bitset.h"
#include "Vtrl/errors.h"
#include "Vtrl/object.h"
#include "imagemodel/cache/linelockcounts.h"
#include "imagemodel/cache/linereclaim.h"
#include "imagemodel/info/imageinfoimpl.h"

namespace Image {

template <TImageColorType C> class CCachedImage;

// The windows age when the access counter passes this many reader locks.
inline constexpr int32_t CachedImageAgingLocks = 256;

// The reader of a cached image of colour type C: counted locks per line, the image held alive.
template <TImageColorType C> class CCachedImageReader final : public ImageKindTraits<C>::CachedReader {
public:
    using Item = typename ImageKindTraits<C>::Item;

    // Adds itself to the image's readers.
    explicit CCachedImageReader(CCachedImage<C>* image);
    // Leaves the image's readers; its holds go with it.
    ~CCachedImageReader() override;
    CCachedImageReader(const CCachedImageReader&) = delete;
    CCachedImageReader& operator=(const CCachedImageReader&) = delete;

    // Holds line y (0..height - 1, else the internal error) once more and returns it, fetching it
    // when it is not cached. The hold is taken before the fetch, so a collection the fetch starts
    // cannot free line y; a fetch that raises gives the hold back.
    const Item* LockLine(int32_t y) override
    {
        CCachedImage<C>* image = m_image.Get();
        Vtrl::CheckInternal(image->IsLine(y));
        m_locks.Lock(y);
        try {
            return image->RequestLine(y);
        } catch (...) {
            static_cast<void>(m_locks.Unlock(y));
            throw;
        }
    }
    // Gives one hold on line y back; a line this reader does not hold is the internal error.
    // The line stays cached.
    void UnlockLine(int32_t y) override { Vtrl::CheckInternal(m_locks.Unlock(y)); }
    // The lines this reader holds at least once. Another thread reads its words with LoadLockWord.
    const Vtrl::CDynamicBitSet& GetLockedLines() const override { return m_locks.GetLockedLines(); }
    // How many holds on line y this reader has.
    int32_t GetLockCount(int32_t y) const { return m_locks.GetLockCount(y); }

private:
    Vtrl::CPtr<CCachedImage<C>> m_image;
    CCountedLineLocks m_locks;
};

// The shared part of a cached image of colour type C; the image is also the writer its fetcher is
// given. The line storage (slots for gray and colour lines, packed records for run-length lines)
// belongs to the derived class.
template <TImageColorType C>
class CCachedImage : public IImage,
                     public IMarkedLines,
                     public ImageKindTraits<C>::Writer,
                     public GarbageCollector::IMemoryConsumer {
public:
    using Traits = ImageKindTraits<C>;
    using Item = typename Traits::Item;
    using Fetcher = typename Traits::Fetcher;
    using CReader = CCachedImageReader<C>;

    CCachedImage(const CCachedImage&) = delete;
    CCachedImage& operator=(const CCachedImage&) = delete;

    // IImage.
    // The information given at construction (shared, not copied).
    Vtrl::CPtr<IImageInfo> GetImageInfo() const override { return m_info; }
    TImageColorType GetColorType() const override { return C; }
    // A new reader of the colour type, holding the image.
    Vtrl::CPtr<IImageReader> CreateReader() override { return Vtrl::CPtr<IImageReader>(new CReader(this)); }
    // The internal error: the fetcher gets the writer through FetchLines only.
    Vtrl::CPtr<IImageWriter> CreateWriter() override;
    // Whether the fetcher has called MarkWriter.
    bool IsWriterMarked() const override { return m_writerMarked; }
    // IMarkedLines.
    bool IsLineMarked(int32_t y) const override { return m_markedLines.Has(y); }

    // Writer, as the fetcher sees it.
    // Ends the writing of line y: gives back the hold the writer took when it handed line y out.
    void UnlockLine(int32_t y) override { static_cast<void>(m_writerHolds.Unlock(y)); }
    // Records that some line was completed with a substitute, whatever y is, and which line when y
    // is one of the image's.
    void MarkWriter(int32_t y) override
    {
        m_writerMarked = true;
        if (IsLine(y)) {
            m_markedLines.Set(y);
        }
    }

    // Frees the lines no reader holds; with all = false it also keeps the lines of both windows.
    // The windows age afterwards. Any thread may call it; while another thread fetches this image
    // (or changes its readers) it does nothing.
    void FreeMemory(bool all) override;

    // Line y for a reader that has stored its hold on it: the cached line, or a fresh fetch.
    const Item* RequestLine(int32_t y)
    {
        MarkUsed(y);
        m_accessCount.store(m_accessCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        const Item* line = nullptr;
        if (NoLineCollectionRunning()) [[likely]] {
            line = LoadLine(y);
        }
        if (line == nullptr) [[unlikely]] {
            line = RequestLineSlowly(y);
        }
        if (m_accessCount.load(std::memory_order_relaxed) > CachedImageAgingLocks) [[unlikely]] {
            AgeWindows();
            m_accessCount.store(0, std::memory_order_relaxed);
        }
        return line;
    }

    bool IsLine(int32_t y) const { return static_cast<uint32_t>(y) < static_cast<uint32_t>(m_height); }

    // Diagnostics (and tests).
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    // Whether line y (0..height - 1) is in the line table.
    bool IsLineCached(int32_t y) const { return IsLine(y) && LoadLine(y) != nullptr; }
    // The cached line y, or null; no lock taken, nothing fetched.
    const Item* PeekLine(int32_t y) const { return IsLine(y) ? LoadLine(y) : nullptr; }
    // Reader locks since the last aging step.
    int32_t GetAccessCount() const { return m_accessCount.load(std::memory_order_relaxed); }
    // Lines used since the last aging step, and in the window before it.
    const Vtrl::CMallocDynamicBitSet& GetCurrentWindow() const { return m_currentWindow; }
    const Vtrl::CMallocDynamicBitSet& GetPreviousWindow() const { return m_previousWindow; }
    int32_t GetReaderCount() const { return m_readers.GetSize(); }
    // Used image memory counted for this image's pages.
    virtual int64_t GetCountedBytes() const = 0;

protected:
    // `info` and `fetcher` must not be null and the size above 0 (the internal error otherwise).
    CCachedImage(Vtrl::CPtr<IImageInfo> info, Vtrl::CPtr<Fetcher> fetcher);
    // The readers hold the image, so none is left; the derived class has unregistered.
    ~CCachedImage() override { assert(m_readers.IsEmpty() && !m_registered); }

    // The most derived class registers last thing in its constructor and unregisters first thing
    // in its destructor, so that a collection never sees a half-built or half-destroyed image.
    void RegisterConsumer();
    void UnregisterConsumer() noexcept;

    // Sets bit y of the current window.
    void MarkUsed(int32_t y)
    {
        std::atomic_ref<uint32_t> word(m_currentWindow.GetWords()[y >> 5]);
        word.store(word.load(std::memory_order_relaxed) | (uint32_t{1} << (y & 31)), std::memory_order_relaxed);
    }
    // Entry y of the line table, which a collection on another thread may empty meanwhile.
    Item* LoadLine(int32_t y) const
    {
        return std::atomic_ref<Item*>(const_cast<Item*&>(m_lines[y])).load(std::memory_order_relaxed);
    }
    void StoreLine(int32_t y, Item* line) { std::atomic_ref<Item*>(m_lines[y]).store(line, std::memory_order_relaxed); }
    // Takes a writer hold on line y (0..height - 1).
    void HoldForWriter(int32_t y) { m_writerHolds.Lock(y); }

    // Frees every cached line of `freeLines` (bits 0..height - 1 only) that the storage can give
    // back, then gives back what pages it can. The set may be changed.
    virtual void FreeLines(Vtrl::CMallocDynamicBitSet& freeLines) = 0;
    // After a fetch that raised: drops the cached lines of `unfinished` (lines the fetcher was
    // still writing that no reader holds; the storage may also know its own unfinished line).
    virtual void DiscardLines(const Vtrl::CMallocDynamicBitSet& unfinished) = 0;

    Vtrl::CPtr<IImageInfo> m_info;
    int32_t m_width = 0;
    int32_t m_height = 0;
    // Line y, or null while it is not cached; read with LoadLine, written with StoreLine.
    Vtrl::CMallocArray<Item*, Vtrl::ZeroInitArrayItemTraits<Item*>> m_lines;

private:
    friend class CCachedImageReader<C>;

    // The request of a line not cached, or of any line while a collection runs: waits while a
    // collection is inside this image, then takes the cached line or fetches it.
    [[gnu::noinline]] const Item* RequestLineSlowly(int32_t y);
    // The fetch, under the image's lock with the image heap as the current memory manager; then
    // the collection when over budget; then the check that the fetcher wrote line y.
    const Item* FetchLine(int32_t y);
    void AgeWindows() noexcept;
    // Builds the set for DiscardLines after the fetch for line y raised.
    void DiscardUnfinishedLines(int32_t y);
    void DropWriterHolds() noexcept;
    void AddReader(const CReader* reader);
    void RemoveReader(const CReader* reader) noexcept;

    // All three on `words` words, the bits of lines 0..height - 1: set up at construction so that
    // neither a lock of a cached line nor a collection allocates.
    Vtrl::CMallocDynamicBitSet m_currentWindow;
    Vtrl::CMallocDynamicBitSet m_previousWindow;
    Vtrl::CMallocDynamicBitSet m_scratch;
    int32_t m_words = 0;
    std::atomic<int32_t> m_accessCount{0};
    Vtrl::CPtr<Fetcher> m_fetcher;
    // Changed and read under m_mutex only.
    Vtrl::CMallocArray<const CReader*> m_readers;
    CCountedLineLocks m_writerHolds;
    int32_t m_fetchDepth = 0;
    bool m_writerMarked = false;
    // The lines of the image given to MarkWriter; no memory until the first.
    Vtrl::CMallocDynamicBitSet m_markedLines;
    bool m_registered = false;
    // Held by fetches, FreeMemory and reader list changes; see Threads above.
    std::recursive_mutex m_mutex;
    // True while FreeMemory reads holds and frees lines; readers on the slow road wait on it.
    std::atomic<bool> m_collecting{false};
};

// The information of a width x height image (both above 0, else the internal error) with both
// resolutions `resolutionDpi`, for the cached images built from a size.
Vtrl::CPtr<IImageInfo> NewCachedImageInfo(int32_t width, int32_t height, int32_t resolutionDpi);

// One instance per colour type, in cachedimage.cpp.
extern template class CCachedImageReader<ICT_RLE>;
extern template class CCachedImageReader<ICT_Gray>;
extern template class CCachedImageReader<ICT_RGB>;
extern template class CCachedImage<ICT_RLE>;
extern template class CCachedImage<ICT_Gray>;
extern template class CCachedImage<ICT_RGB>;

} // namespace Image
