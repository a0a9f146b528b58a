// The shared part of the cached images, written once and instantiated for the three colour types.
#include "imagemodel/cache/cachedimage.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

#include "Vtrl/memory.h"
#include "imagemodel/cache/imageheap.h"

namespace Image {

namespace {

// A lock set that already covers lines 0..height - 1, so that no later lock grows it.
void PresizeLineLocks(CCountedLineLocks& locks, int32_t height)
{
    locks.Lock(height - 1);
    static_cast<void>(locks.Unlock(height - 1));
}

} // namespace

Vtrl::CPtr<IImageInfo> NewCachedImageInfo(int32_t width, int32_t height, int32_t resolutionDpi)
{
    Vtrl::CheckInternal(width > 0 && height > 0);
    return Vtrl::CPtr<IImageInfo>(new CImageInfo(width, height, resolutionDpi, resolutionDpi));
}

// --- Reader --------------------------------------------------------------------------------------

template <TImageColorType C> CCachedImageReader<C>::CCachedImageReader(CCachedImage<C>* image) : m_image(image)
{
    PresizeLineLocks(m_locks, image->GetHeight());
    image->AddReader(this);
}

template <TImageColorType C> CCachedImageReader<C>::~CCachedImageReader()
{
    m_image.Get()->RemoveReader(this);
}

// --- Image ---------------------------------------------------------------------------------------

template <TImageColorType C>
CCachedImage<C>::CCachedImage(Vtrl::CPtr<IImageInfo> info, Vtrl::CPtr<Fetcher> fetcher)
    : m_info(std::move(info)), m_fetcher(std::move(fetcher))
{
    Vtrl::CheckInternal(!m_info.IsNull());
    Vtrl::CheckInternal(!m_fetcher.IsNull());
    m_width = m_info->GetWidth();
    m_height = m_info->GetHeight();
    Vtrl::CheckInternal(m_width > 0 && m_height > 0);
    m_words = static_cast<int32_t>((int64_t{m_height} + 31) / 32);
    m_lines.SetSize(m_height);
    m_currentWindow.Grow(m_words);
    m_previousWindow.Grow(m_words);
    m_scratch.Grow(m_words);
    PresizeLineLocks(m_writerHolds, m_height);
}

template <TImageColorType C> Vtrl::CPtr<IImageWriter> CCachedImage<C>::CreateWriter()
{
    Vtrl::InternalError();
}

template <TImageColorType C> void CCachedImage<C>::RegisterConsumer()
{
    GarbageCollector::RegisterMemoryConsumer(this);
    m_registered = true;
}

template <TImageColorType C> void CCachedImage<C>::UnregisterConsumer() noexcept
{
    if (m_registered) {
        m_registered = false;
        GarbageCollector::UnregisterMemoryConsumer(this);
    }
}

template <TImageColorType C> const typename CCachedImage<C>::Item* CCachedImage<C>::RequestLineSlowly(int32_t y)
{
    // The reader's hold is stored. This fence and the one FreeMemory passes after it announces
    // itself order the two: either that collection reads the hold, or this thread sees it inside
    // the image and waits for it to finish, and then sees what it freed.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    while (m_collecting.load(std::memory_order_acquire)) {
        m_collecting.wait(true, std::memory_order_acquire);
    }
    if (const Item* line = LoadLine(y)) {
        return line;
    }
    return FetchLine(y);
}

template <TImageColorType C> const typename CCachedImage<C>::Item* CCachedImage<C>::FetchLine(int32_t y)
{
    Vtrl::CMemoryManagerSwitcher imageHeap(&ImageHeapManager());
    {
        std::lock_guard guard(m_mutex);
        ++m_fetchDepth;
        try {
            m_fetcher->FetchLines(y, static_cast<typename Traits::Writer&>(*this));
        } catch (...) {
            if (--m_fetchDepth == 0) {
                DiscardUnfinishedLines(y);
                DropWriterHolds();
            }
            throw;
        }
        // A fetcher gives back every line it was handed; one that does not must not pin it.
        if (--m_fetchDepth == 0) {
            DropWriterHolds();
        }
    }
    // Outside the lock, so that this image is not skipped by its own thread's collection. Line y
    // stays: the asking reader holds it.
    GarbageCollector::CollectGarbageIfOverBudget();
    const Item* line = LoadLine(y);
    Vtrl::CheckInternal(line != nullptr);
    return line;
}

template <TImageColorType C> void CCachedImage<C>::AgeWindows() noexcept
{
    uint32_t* current = m_currentWindow.GetWords();
    uint32_t* previous = m_previousWindow.GetWords();
    for (int32_t i = 0; i < m_words; ++i) {
        std::atomic_ref<uint32_t> from(current[i]);
        std::atomic_ref<uint32_t>(previous[i]).store(from.load(std::memory_order_relaxed), std::memory_order_relaxed);
        from.store(0, std::memory_order_relaxed);
    }
}

template <TImageColorType C> void CCachedImage<C>::DiscardUnfinishedLines(int32_t y)
{
    // A line the fetcher was still writing may be half written, unless it was cached before and
    // only rewritten: those are the ones readers hold, and they must stay where they are. Line y
    // was not cached before the fetch; only the asking reader holds it, so it goes too.
    uint32_t* unfinished = m_scratch.GetWords();
    const uint32_t* written = m_writerHolds.GetLockedLines().GetWords();
    for (int32_t i = 0; i < m_words; ++i) {
        unfinished[i] = written[i];
    }
    for (const CReader* reader : m_readers) {
        for (int32_t i = 0; i < m_words; ++i) {
            unfinished[i] &= ~LoadLockWord(reader->GetLockedLines(), i);
        }
    }
    if (m_writerHolds.GetLockedLines().Has(y)) {
        unfinished[y >> 5] |= uint32_t{1} << (y & 31);
    }
    DiscardLines(m_scratch);
}

template <TImageColorType C> void CCachedImage<C>::DropWriterHolds() noexcept
{
    const Vtrl::CDynamicBitSet& held = m_writerHolds.GetLockedLines();
    for (int y = held.FindFirstElement(); y >= 0; y = held.FindNextElement(y)) {
        while (m_writerHolds.Unlock(y)) {
        }
    }
}

template <TImageColorType C> void CCachedImage<C>::AddReader(const CReader* reader)
{
    std::lock_guard guard(m_mutex);
    for (const CReader* known : m_readers) {
        Vtrl::CheckInternal(known != reader);
    }
    m_readers.Add(reader);
}

template <TImageColorType C> void CCachedImage<C>::RemoveReader(const CReader* reader) noexcept
{
    std::lock_guard guard(m_mutex);
    for (int i = 0; i < m_readers.GetSize(); ++i) {
        if (m_readers[i] == reader) {
            m_readers.DeleteAt(i);
            return;
        }
    }
    assert(false && "a reader missing from its image's list");
}

template <TImageColorType C> void CCachedImage<C>::FreeMemory(bool all)
{
    // Another thread fetching this image holds the lock: its lines and its allocator are in the
    // middle of a change, and waiting could wait for a fetch that waits for this collection. The
    // image's own thread, collecting from inside one of its fetches, gets the lock again.
    std::unique_lock guard(m_mutex, std::try_to_lock);
    if (!guard.owns_lock()) {
        return;
    }
    const CLineCollectionScope collection;
    m_collecting.store(true, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    struct CCollectingEnd {
        std::atomic<bool>& Collecting;
        ~CCollectingEnd()
        {
            Collecting.store(false, std::memory_order_release);
            Collecting.notify_all();
        }
    } collectingEnd{m_collecting};

    uint32_t* keep = m_scratch.GetWords();
    const int32_t words = m_words;
    std::memset(keep, 0, static_cast<size_t>(words) * sizeof(uint32_t));
    // Every lock set and window covers exactly the image's lines (their word counts were fixed
    // at construction, and every line number is checked before it is recorded); a bit beyond
    // the height would be a line this image does not have.
    const auto addLines = [&](const Vtrl::CDynamicBitSet& set) {
        const int32_t count = set.GetWordCount();
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t word = LoadLockWord(set, i);
            if (i < words) {
                keep[i] |= word;
            } else {
                Vtrl::CheckInternal(word == 0);
            }
        }
    };
    const auto addWindow = [&](Vtrl::CMallocDynamicBitSet& window) {
        uint32_t* source = window.GetWords();
        for (int32_t i = 0; i < words; ++i) {
            std::atomic_ref<uint32_t> word(source[i]);
            if (all) {
                word.store(0, std::memory_order_relaxed);
            } else {
                keep[i] |= word.load(std::memory_order_relaxed);
            }
        }
    };
    for (const CReader* reader : m_readers) {
        addLines(reader->GetLockedLines());
    }
    addLines(m_writerHolds.GetLockedLines());
    if (all) {
        m_accessCount.store(0, std::memory_order_relaxed);
    }
    addWindow(m_currentWindow);
    addWindow(m_previousWindow);
    // Invert over lines 0..height - 1: the scratch set becomes the lines to free.
    const int32_t tailBits = m_height % 32;
    const uint32_t tailMask = tailBits == 0 ? ~uint32_t{0} : (uint32_t{1} << tailBits) - 1;
    Vtrl::CheckInternal((keep[words - 1] & ~tailMask) == 0);
    for (int32_t i = 0; i < words; ++i) {
        keep[i] = ~keep[i];
    }
    keep[words - 1] &= tailMask;
    FreeLines(m_scratch);
    AgeWindows();
}

template class CCachedImageReader<ICT_RLE>;
template class CCachedImageReader<ICT_Gray>;
template class CCachedImageReader<ICT_RGB>;
template class CCachedImage<ICT_RLE>;
template class CCachedImage<ICT_Gray>;
template class CCachedImage<ICT_RGB>;

} // namespace Image
