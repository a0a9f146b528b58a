// The Roberts cross edge strength.
#include "toolset/robertsfilter.h"

#include <algorithm>
#include <cstring>

#include "Vtrl/errors.h"

namespace Image {

namespace {

// Computes Roberts edge strengths one block of lines at a time. The constructor fixes the block
// height from the image width. FetchLines rounds the requested line down to the start of its block
// and passes each pair of neighbouring source lines to RobertsCrossLine, which works on bytes
// only.
constexpr int32_t RobertsBlockBytes = 260000;

} // namespace

// Byte lanes throughout: the absolute differences as max - min of bytes and a saturating add,
// which the compiler turns into whole-register byte operations (and AVX2 ones where the processor
// has them).
__attribute__((target_clones("avx2", "default"))) void RobertsCrossLine(const uint8_t* above, const uint8_t* line,
                                                                        uint8_t* out, int32_t width)
{
    out[0] = 0;
    for (int32_t x = 1; x < width; ++x) {
        const uint8_t a = above[x];
        const uint8_t b = line[x - 1];
        const uint8_t c = above[x - 1];
        const uint8_t d = line[x];
        const uint8_t first = static_cast<uint8_t>(std::max(a, b) - std::min(a, b));
        const uint8_t second = static_cast<uint8_t>(std::max(c, d) - std::min(c, d));
        const uint8_t sum = static_cast<uint8_t>(first + second);
        // The byte sum wraps past 255, and a wrapped sum is smaller than either addend: 200 + 100
        // gives 44, which is below 200, so 255 is stored.
        out[x] = sum < first ? uint8_t{255} : sum;
    }
}

CRobertsFilterImpl::CRobertsFilterImpl(const Vtrl::CPtr<IImage>& source) : m_source(source)
{
    Vtrl::CheckInternal(source != nullptr);
    Vtrl::CheckInternal(source->GetColorType() == ICT_Gray);
    const Vtrl::CPtr<IImageInfo> info = source->GetImageInfo();
    m_width = info->GetWidth();
    m_height = info->GetHeight();
    Vtrl::CheckInternal(m_width > 0 && m_height > 0);
    // A width of 1000 gives 260 lines; widths above 260000 still get one.
    m_linesPerBlock = std::max(1, RobertsBlockBytes / m_width);
}

void CRobertsFilterImpl::FetchLines(int32_t y, IGrayImageWriter& writer)
{
    Vtrl::CheckInternal(y >= 0 && y < m_height);
    const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(m_source);
    // With 260 lines per block, y = 300 gives first = 260 and an end of at most 520.
    const int32_t first = y / m_linesPerBlock * m_linesPerBlock;
    const int32_t end = static_cast<int32_t>(std::min<int64_t>(m_height, int64_t{first} + m_linesPerBlock));
    int32_t start = first;
    if (first == 0) {
        std::memset(writer.LockLine(0), 0, static_cast<size_t>(m_width));
        writer.UnlockLine(0);
        start = 1;
    }
    if (start >= end) {
        return;
    }
    const uint8_t* previous = reader->LockLine(start - 1);
    for (int32_t i = start; i < end; ++i) {
        uint8_t* out = writer.LockLine(i);
        const uint8_t* current = reader->LockLine(i);
        RobertsCrossLine(previous, current, out, m_width);
        writer.UnlockLine(i);
        // The current line stays locked as the next step's previous one, so the last is released
        // after the loop.
        reader->UnlockLine(i - 1);
        previous = current;
    }
    reader->UnlockLine(end - 1);
}

} // namespace Image
