// The shared part of the cached images, written once and instantiated for the three colour types.
#include "image/cache/cachedimage.h"

#include <cstring>
#include <utility>

#include "Vtrl/memory.h"
#include "image/cache/imageheap.h"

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

template <TImageColorType C> const typename CCachedImage<C>::Item* CCachedImage<C>::FetchLine(int32_t y)
{
    {
        Vtrl::CMemoryManagerSwitcher imageHeap(&ImageHeapManager());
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
        GarbageCollector::CollectGarbageIfOverBudget();
        Vtrl::CheckInternal(m_lines[y] != nullptr);
    }
    return m_lines[y];
}

template <TImageColorType C> void CCachedImage<C>::AgeWindows() noexcept
{
    const size_t bytes = static_cast<size_t>(m_words) * sizeof(uint32_t);
    std::memcpy(m_previousWindow.GetWords(), m_currentWindow.GetWords(), bytes);
    std::memset(m_currentWindow.GetWords(), 0, bytes);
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
        const uint32_t* held = reader->GetLockedLines().GetWords();
        for (int32_t i = 0; i < m_words; ++i) {
            unfinished[i] &= ~held[i];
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
    for (const CReader* known : m_readers) {
        Vtrl::CheckInternal(known != reader);
    }
    m_readers.Add(reader);
}

template <TImageColorType C> void CCachedImage<C>::RemoveReader(const CReader* reader) noexcept
{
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
    uint32_t* keep = m_scratch.GetWords();
    const int32_t words = m_words;
    std::memset(keep, 0, static_cast<size_t>(words) * sizeof(uint32_t));
    // Every lock set and window covers exactly the image's lines (their word counts were fixed
    // at construction, and every line number is checked before it is recorded); a bit beyond
    // the height would be a line this image does not have.
    const auto addLines = [&](const auto& set) {
        const uint32_t* source = set.GetWords();
        const int32_t count = set.GetWordCount();
        for (int32_t i = 0; i < count; ++i) {
            if (i < words) {
                keep[i] |= source[i];
            } else {
                Vtrl::CheckInternal(source[i] == 0);
            }
        }
    };
    for (const CReader* reader : m_readers) {
        addLines(reader->GetLockedLines());
    }
    addLines(m_writerHolds.GetLockedLines());
    if (all) {
        std::memset(m_currentWindow.GetWords(), 0, static_cast<size_t>(words) * sizeof(uint32_t));
        std::memset(m_previousWindow.GetWords(), 0, static_cast<size_t>(words) * sizeof(uint32_t));
        m_accessCount = 0;
    }
    addLines(m_currentWindow);
    addLines(m_previousWindow);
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
