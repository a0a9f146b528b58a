// The quarter-turn and half-turn fetchers, written once over the colour type and instantiated here.
#include "transforms/rotation/rotate90degrees.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "Image/garbagecollector.h"
#include "Vtrl/errors.h"
#include "imagemodel/cache/fetchband.h"
#include "imagemodel/cache/imageheap.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "rle/rlelines.h"
#include "services/imageservices.h"
#include "toolset/rotationtranspose.h"
#include "transforms/rotation/rotationrows.h"

namespace Image {

namespace {

// Source rows read per band while the work image is built: about 1 MiB, a whole number of tiles.
constexpr int64_t WorkBandBytes = int64_t{1} << 20;
constexpr int32_t TileSide = 16;

// Lines of an image locked through a reader, each once, and unlocked in ascending order when the
// object goes. (Lines of the writer of a cached image must stay held when a fetch raises, so that
// the image drops them as unfinished: they are never held this way.)
template <class Access> class CHeldLines {
public:
    using Line = decltype(std::declval<Access&>().LockLine(0));

    explicit CHeldLines(Access& access) : m_access(access) {}
    ~CHeldLines()
    {
        for (const int32_t y : m_held) {
            m_access.UnlockLine(y);
        }
    }
    CHeldLines(const CHeldLines&) = delete;
    CHeldLines& operator=(const CHeldLines&) = delete;

    Line Lock(int32_t y)
    {
        m_held.reserve(m_held.size() + 1);
        Line line = m_access.LockLine(y);
        m_held.push_back(y);
        return line;
    }

private:
    Access& m_access;
    std::vector<int32_t> m_held;
};

Vtrl::CPtr<IImageInfo> TurnedInfo(const IImage& source)
{
    const Vtrl::CPtr<IImageInfo> info = source.GetImageInfo();
    Vtrl::CPtr<CImageInfo> turned(new CImageInfo(info.Get(), false));
    turned->SetWidth(info->GetHeight());
    turned->SetHeight(info->GetWidth());
    turned->SetHorizontalResolution(info->GetVerticalResolution());
    turned->SetVerticalResolution(info->GetHorizontalResolution());
    return Vtrl::CPtr<IImageInfo>(turned.Get());
}

const Vtrl::CPtr<IImage>& CheckedSource(const Vtrl::CPtr<IImage>& source)
{
    Vtrl::CheckInternal(!source.IsNull());
    return source;
}

} // namespace

// --- The work image -------------------------------------------------------------------------------

template <TImageColorType C> class CRotationWorkLines {
public:
    using Pixel = typename ImageKindTraits<C>::Item;

    // `lineCount` lines of `width` pixels, both above 0.
    CRotationWorkLines(int32_t width, int32_t lineCount) : m_width(width)
    {
        const int64_t bytes = int64_t{width} * lineCount * static_cast<int64_t>(sizeof(Pixel));
        if (bytes <= GarbageCollector::GetMemoryLimit() / 2) {
            m_memory = static_cast<Pixel*>(CImageHeap::Alloc(static_cast<size_t>(bytes)));
            m_countedBytes = bytes;
            GarbageCollector::AddUsedMemory(bytes);
            GarbageCollector::CollectGarbageIfOverBudget();
            return;
        }
        const Vtrl::CPtr<IImageServices> services = GetImageServices();
        if constexpr (C == ICT_Gray) {
            m_image = services->CreateMappedGrayImage(width, lineCount, 0, 4);
        } else {
            m_image = services->CreateMappedRGBImage(width, lineCount, 0, 4);
        }
        m_writer = CreateWriterOf<C>(m_image);
    }
    ~CRotationWorkLines()
    {
        if (m_memory != nullptr) {
            CImageHeap::Free(m_memory);
            GarbageCollector::SubtractUsedMemory(m_countedBytes);
        }
    }
    CRotationWorkLines(const CRotationWorkLines&) = delete;
    CRotationWorkLines& operator=(const CRotationWorkLines&) = delete;

    bool IsInMemory() const { return m_memory != nullptr; }

    Pixel* LockLine(int32_t y) { return m_memory != nullptr ? m_memory + int64_t{y} * m_width : m_writer->LockLine(y); }
    void UnlockLine(int32_t y)
    {
        if (m_memory == nullptr) {
            m_writer->UnlockLine(y);
        }
    }
    // Ends the writing: from now on the lines are read.
    void Finish()
    {
        if (m_memory == nullptr) {
            m_writer = nullptr;
            m_reader = CreateReaderOf<C>(m_image);
        }
    }
    const Pixel* LockForReading(int32_t y)
    {
        return m_memory != nullptr ? m_memory + int64_t{y} * m_width : m_reader->LockLine(y);
    }
    void UnlockForReading(int32_t y)
    {
        if (m_memory == nullptr) {
            m_reader->UnlockLine(y);
        }
    }

private:
    int32_t m_width;
    Pixel* m_memory = nullptr;
    int64_t m_countedBytes = 0;
    Vtrl::CPtr<IImage> m_image;
    Vtrl::CPtr<typename ImageKindTraits<C>::Writer> m_writer;
    Vtrl::CPtr<typename ImageKindTraits<C>::Reader> m_reader;
};

// --- Quarter turns -------------------------------------------------------------------------------

template <TImageColorType C, bool Clockwise>
CRotate90Degrees<C, Clockwise>::CRotate90Degrees(Vtrl::CPtr<IImage> source) : m_source(std::move(source))
{
    Vtrl::CheckInternal(!m_source.IsNull());
    m_resultInfo = TurnedInfo(*m_source);
    m_sourceWidth = m_resultInfo->GetHeight();
    m_sourceHeight = m_resultInfo->GetWidth();
    m_resultWidth = m_sourceHeight;
    m_resultHeight = m_sourceWidth;
    m_linesPerBlock = FetchBandHeight(C, m_resultWidth);
}

template <TImageColorType C, bool Clockwise> CRotate90Degrees<C, Clockwise>::~CRotate90Degrees() = default;

template <TImageColorType C, bool Clockwise> bool CRotate90Degrees<C, Clockwise>::IsWorkImageInMemory() const
{
    return m_work != nullptr && m_work->IsInMemory();
}

template <TImageColorType C, bool Clockwise> void CRotate90Degrees<C, Clockwise>::FetchLines(int32_t y, Writer& writer)
{
    Vtrl::CheckInternal(y >= 0 && y < m_resultHeight);
    Vtrl::CheckInternal(m_resultWidth == m_sourceHeight && m_resultHeight == m_sourceWidth);
    const int64_t blocks = (int64_t{m_resultHeight} + m_linesPerBlock - 1) / m_linesPerBlock;
    if (m_work == nullptr && blocks > 2) {
        // The first fetch of a result that fits the budget well makes every line at once, in one
        // pass over the source; a later one (after the collector freed lines) builds the work image.
        const int64_t resultBytes = FetchLineBytes(C, m_resultWidth) * m_resultHeight;
        if (!m_madeWholeResult && resultBytes <= GarbageCollector::GetMemoryLimit() / 2) {
            FetchFromSource(0, m_resultHeight, writer);
            m_madeWholeResult = true;
            return;
        }
        m_work = BuildWorkImage();
    }
    const auto [first, end] = BlockOfLine(y, m_linesPerBlock, m_resultHeight);
    if (m_work == nullptr) {
        FetchFromSource(first, end, writer);
    } else {
        FetchFromWork(first, end, writer);
    }
}

template <TImageColorType C, bool Clockwise>
template <class Targets>
void CRotate90Degrees<C, Clockwise>::TransposeColumns(int32_t sourceX, int32_t columns, Targets& targets) const
{
    // Bands of about 1 MiB of source rows; each band goes to the target lines of its columns,
    // `targets.Group` columns at a time.
    const auto reader = CreateReaderOf<C>(m_source);
    const int64_t rowBytes = FetchLineBytes(C, m_sourceWidth);
    const int32_t band =
        static_cast<int32_t>(std::max<int64_t>(TileSide, WorkBandBytes / rowBytes / TileSide * TileSide));
    CLockedSourceRows rows(*reader, m_sourceHeight);
    for (int32_t r0 = 0; r0 < m_sourceHeight; r0 += band) {
        const int32_t r1 = std::min(m_sourceHeight, r0 + band);
        rows.Release();
        rows.Extend(r0, r1);
        for (int32_t c0 = 0; c0 < columns; c0 += targets.Group) {
            const int32_t c1 = std::min(columns, c0 + targets.Group);
            TransposeBlock(rows.Rows() + r0, r1 - r0, sourceX + c0, c1 - c0, targets.Lock(c0, c1),
                           Clockwise ? m_sourceHeight - 1 - r0 : r0, Clockwise, m_kernel);
            targets.Unlock(c0, c1);
        }
    }
}

template <TImageColorType C, bool Clockwise>
void CRotate90Degrees<C, Clockwise>::FetchFromSource(int32_t first, int32_t end, Writer& writer)
{
    // Result line y' is source column y' (clockwise, bottom up) or w - 1 - y' (counter-clockwise,
    // top down): every source row gives one pixel to each line asked for.
    struct CLines {
        int32_t Group;
        std::vector<Pixel*> Lines;
        Pixel* const* Lock(int32_t c0, int32_t) const { return Lines.data() + c0; }
        void Unlock(int32_t, int32_t) const {}
    } targets{end - first, std::vector<Pixel*>(static_cast<size_t>(end - first))};
    // The result lines stay held when the source raises: the cached image then drops them as
    // unfinished instead of keeping half-written lines.
    for (int32_t k = 0; k < end - first; ++k) {
        // Column sourceX + k of the source goes to target k.
        targets.Lines[static_cast<size_t>(k)] = writer.LockLine(Clockwise ? first + k : end - 1 - k);
    }
    TransposeColumns(Clockwise ? first : m_sourceWidth - end, end - first, targets);
    for (int32_t line = first; line < end; ++line) {
        writer.UnlockLine(line);
    }
}

template <TImageColorType C, bool Clockwise>
void CRotate90Degrees<C, Clockwise>::FetchFromWork(int32_t first, int32_t end, Writer& writer)
{
    const size_t bytes = sizeof(Pixel) * static_cast<size_t>(m_resultWidth);
    for (int32_t line = first; line < end; ++line) {
        const int32_t workLine = Clockwise ? line : m_sourceWidth - 1 - line;
        const Pixel* from = m_work->LockForReading(workLine);
        Pixel* to = nullptr;
        try {
            to = writer.LockLine(line);
        } catch (...) {
            m_work->UnlockForReading(workLine);
            throw;
        }
        std::memcpy(to, from, bytes);
        m_work->UnlockForReading(workLine);
        writer.UnlockLine(line);
    }
}

template <TImageColorType C, bool Clockwise>
std::unique_ptr<CRotationWorkLines<C>> CRotate90Degrees<C, Clockwise>::BuildWorkImage() const
{
    // Work line R holds source column R: pixel x is source row x (counter-clockwise) or
    // h - 1 - x (clockwise). Its lines are held a tile of columns at a time, so that a mapped
    // work image keeps few bands.
    auto work = std::make_unique<CRotationWorkLines<C>>(m_sourceHeight, m_sourceWidth);
    struct CWorkLines {
        int32_t Group;
        CRotationWorkLines<C>& Work;
        Pixel* Lines[TileSide];
        Pixel* const* Lock(int32_t c0, int32_t c1)
        {
            for (int32_t c = c0; c < c1; ++c) {
                Lines[c - c0] = Work.LockLine(c);
            }
            return Lines;
        }
        void Unlock(int32_t c0, int32_t c1)
        {
            for (int32_t c = c0; c < c1; ++c) {
                Work.UnlockLine(c);
            }
        }
    } targets{TileSide, *work, {}};
    TransposeColumns(0, m_sourceWidth, targets);
    work->Finish();
    return work;
}

template class CRotate90Degrees<ICT_Gray, true>;
template class CRotate90Degrees<ICT_Gray, false>;
template class CRotate90Degrees<ICT_RGB, true>;
template class CRotate90Degrees<ICT_RGB, false>;

// --- Half turns ----------------------------------------------------------------------------------

template <TImageColorType C>
CRotate180Degrees<C>::CRotate180Degrees(const Vtrl::CPtr<IImage>& source)
    : m_copy(GetImageServices()->CopyImageToMemory(CheckedSource(source), 4))
{
    const Vtrl::CPtr<IImageInfo> info = m_copy->GetImageInfo();
    m_width = info->GetWidth();
    m_height = info->GetHeight();
    m_resultInfo = Vtrl::CPtr<IImageInfo>(new CImageInfo(info.Get(), false));
    m_linesPerBlock = FetchBandHeight(C, m_width);
}

template <TImageColorType C> void CRotate180Degrees<C>::FetchLines(int32_t y, Writer& writer)
{
    Vtrl::CheckInternal(y >= 0 && y < m_height);
    const auto reader = CreateReaderOf<C>(m_copy);
    const auto [first, end] = BlockOfLine(y, m_linesPerBlock, m_height);
    for (int32_t line = first; line < end; ++line) {
        CHeldLines held(*reader);
        const auto* from = held.Lock(m_height - 1 - line);
        if constexpr (C == ICT_RLE) {
            CRleStroke* room = writer.BeginLine(line, CountRleLineWords(from));
            writer.EndLine(line, ReverseRleLine(from, m_width, room));
        } else {
            ReverseLine(from, m_width, writer.LockLine(line));
        }
        writer.UnlockLine(line);
    }
}

template class CRotate180Degrees<ICT_RLE>;
template class CRotate180Degrees<ICT_Gray>;
template class CRotate180Degrees<ICT_RGB>;

} // namespace Image
