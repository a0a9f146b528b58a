// The cached run-length image: the writer protocol of run-length lines over the packed line allocator.
#include "imagemodel/cache/cachedrleimage.h"

#include <cstring>
#include <utility>

#include "Image/rlestroke.h"
#include "Vtrl/errors.h"

namespace Image {

namespace {

int32_t CheckedRleWidth(const Vtrl::CPtr<IImageInfo>& info)
{
    Vtrl::CheckInternal(!info.IsNull());
    const int32_t width = info->GetWidth();
    Vtrl::CheckInternal(width >= 1 && width <= RleMaxWidth);
    return width;
}

} // namespace

CCachedRLEImage::CCachedRLEImage(Vtrl::CPtr<IImageInfo> info, Vtrl::CPtr<IRLEImageFetcher> fetcher)
    : CCachedImage(std::move(info), std::move(fetcher)), m_allocator(RleLineRoom(CheckedRleWidth(m_info)))
{
    RegisterConsumer();
}

CCachedRLEImage::CCachedRLEImage(int32_t width, int32_t height, int32_t resolutionDpi,
                                 Vtrl::CPtr<IRLEImageFetcher> fetcher)
    : CCachedRLEImage(NewCachedImageInfo(width, height, resolutionDpi), std::move(fetcher))
{
}

CCachedRLEImage::~CCachedRLEImage()
{
    UnregisterConsumer();
    m_allocator.ReleaseAllPages();
}

int64_t CCachedRLEImage::GetCountedBytes() const
{
    return int64_t{m_allocator.PageCount()} * m_allocator.PageCountedBytes();
}

CRleStroke* CCachedRLEImage::Scratch()
{
    if (m_scratchLine.IsEmpty()) {
        m_scratchLine.SetSize(m_allocator.MaxWords());
    }
    return m_scratchLine.GetPtr();
}

CRleStroke* CCachedRLEImage::AllocateLine(int32_t y, int32_t words)
{
    MarkUsed(y);
    CRleStroke* line = m_allocator.AllocateLine(words);
    StoreLine(y, line);
    m_openLine = y;
    m_openRoom = words;
    return line;
}

CRleStroke* CCachedRLEImage::BeginLine(int32_t y)
{
    return BeginLine(y, m_allocator.MaxWords());
}

CRleStroke* CCachedRLEImage::BeginLine(int32_t y, int32_t maxWords)
{
    Vtrl::CheckInternal(IsLine(y));
    CRleStroke* room = LoadLine(y) != nullptr ? Scratch() : AllocateLine(y, maxWords);
    HoldForWriter(y);
    return room;
}

void CCachedRLEImage::EndLine(int32_t y, const CRleStroke* end)
{
    Vtrl::CheckInternal(IsLine(y));
    // Addresses as integers: `end` may point anywhere, and only these comparisons say where.
    const uintptr_t endAddress = reinterpret_cast<uintptr_t>(end);
    const CRleStroke* scratch = Scratch();
    const uintptr_t scratchStart = reinterpret_cast<uintptr_t>(scratch);
    const uintptr_t scratchEnd = scratchStart + sizeof(CRleStroke) * static_cast<uintptr_t>(m_scratchLine.GetSize());
    if (endAddress >= scratchStart && endAddress <= scratchEnd) {
        if (LoadLine(y) != nullptr) {
            return;
        }
        // Line y went while the fetcher wrote its second copy: the copy becomes the line.
        const uintptr_t bytes = endAddress - scratchStart;
        Vtrl::CheckInternal(bytes % sizeof(CRleStroke) == 0);
        const int32_t words = static_cast<int32_t>(bytes / sizeof(CRleStroke));
        Vtrl::CheckInternal(words >= 1);
        Vtrl::CheckInternal(RleWord(scratch[words - 1]) == RleTerminatorWord);
        CRleStroke* line = AllocateLine(y, words);
        std::memcpy(line, scratch, static_cast<size_t>(words) * sizeof(CRleStroke));
        m_allocator.FinishLine(line, line + words);
        m_openLine = -1;
        return;
    }
    CRleStroke* line = LoadLine(y);
    Vtrl::CheckInternal(line != nullptr);
    Vtrl::CheckInternal(m_openLine == y);
    const uintptr_t lineStart = reinterpret_cast<uintptr_t>(line);
    Vtrl::CheckInternal(endAddress > lineStart);
    const uintptr_t bytes = endAddress - lineStart;
    Vtrl::CheckInternal(bytes % sizeof(CRleStroke) == 0);
    Vtrl::CheckInternal(bytes / sizeof(CRleStroke) <= static_cast<uintptr_t>(m_openRoom));
    Vtrl::CheckInternal(RleWord(end[-1]) == RleTerminatorWord);
    m_allocator.FinishLine(line, end);
    m_openLine = -1;
}

CRleStroke* CCachedRLEImage::LockLine(int32_t /*y*/)
{
    Vtrl::InternalError();
}

void CCachedRLEImage::FreeLines(Vtrl::CMallocDynamicBitSet& freeLines)
{
    m_allocator.ReleaseUnusedLines(freeLines, m_lines.GetPtr(), m_height);
}

void CCachedRLEImage::DiscardLines(const Vtrl::CMallocDynamicBitSet& /*unfinished*/)
{
    // Every line that reached EndLine is complete; only the open one can be half written. Its
    // record is closed empty and stays in its page (which is then given back only with the
    // image), since records never move.
    if (m_openLine >= 0) {
        CRleStroke* line = LoadLine(m_openLine);
        m_allocator.FinishLine(line, line);
        StoreLine(m_openLine, nullptr);
        m_openLine = -1;
    }
}

} // namespace Image
