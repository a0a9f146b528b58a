// The difference fetchers of gray and colour images.
#include "filters/substractimages.h"

#include <algorithm>

#include "Vtrl/errors.h"
#include "transforms/stretch/fetchertools.h"

namespace Image {

namespace {

// Upper bound in source bytes for one block. A colour line of 1000 pixels takes 3000 bytes, which
// gives 86 lines per block; the same width in gray gives 260.
constexpr int64_t DifferenceBlockBytes = 260000;

} // namespace

__attribute__((target_clones("avx2", "default"))) void SubtractAroundMiddle(const uint8_t* a, const uint8_t* b,
                                                                            uint8_t* out, int64_t count)
{
    for (int64_t i = 0; i < count; ++i) {
        // The value lies between -127 and 383, so it fits int16_t but not a byte. Equal inputs
        // give 128; 200 against 50 gives 278, stored as 255, and 10 against 200 gives -62, stored
        // as 0.
        const int16_t value = static_cast<int16_t>(128 + int16_t{a[i]} - int16_t{b[i]});
        out[i] = static_cast<uint8_t>(std::clamp<int16_t>(value, 0, 255));
    }
}

template <TImageColorType C>
CSubstractImagesImpl<C>::CSubstractImagesImpl(const Vtrl::CPtr<IImage>& a, const Vtrl::CPtr<IImage>& b) : m_a(a), m_b(b)
{
    Vtrl::CheckInternal(a != nullptr && b != nullptr);
    const Vtrl::CPtr<IImageInfo> infoA = a->GetImageInfo();
    const Vtrl::CPtr<IImageInfo> infoB = b->GetImageInfo();
    Vtrl::CheckInternal(infoA->GetWidth() == infoB->GetWidth() && infoA->GetHeight() == infoB->GetHeight());
    m_width = infoA->GetWidth();
    m_height = infoA->GetHeight();
    Vtrl::CheckInternal(a->GetColorType() == C && b->GetColorType() == C);
    // A positive width also keeps the division below from dividing by zero.
    Vtrl::CheckInternal(m_width > 0 && m_height > 0);
    const int64_t lineBytes = int64_t{m_width} * (C == ICT_RGB ? 3 : 1);
    // A line longer than the block size would divide to 0, so at least one line is kept.
    m_linesPerBlock = static_cast<int32_t>(std::max<int64_t>(1, DifferenceBlockBytes / lineBytes));
}

template <TImageColorType C> void CSubstractImagesImpl<C>::FetchLines(int32_t y, Writer& writer)
{
    const CLineBlock block = BlockOfLine(y, m_linesPerBlock, m_height);
    Vtrl::CheckInternal(block.Start < block.End);
    // The readers are local to the call, and no member is changed here.
    const auto readerA = CreateReaderOf<C>(m_a);
    const auto readerB = CreateReaderOf<C>(m_b);
    const int64_t lineBytes = int64_t{m_width} * (C == ICT_RGB ? 3 : 1);
    for (int32_t i = block.Start; i < block.End; ++i) {
        const auto* a = reinterpret_cast<const uint8_t*>(readerA->LockLine(i));
        const auto* b = reinterpret_cast<const uint8_t*>(readerB->LockLine(i));
        auto* out = reinterpret_cast<uint8_t*>(writer.LockLine(i));
        // The count is in bytes, so one loop serves gray and all three colour channels.
        SubtractAroundMiddle(a, b, out, lineBytes);
        readerA->UnlockLine(i);
        readerB->UnlockLine(i);
        writer.UnlockLine(i);
    }
}

// The header declares these two instantiations extern, so their member definitions are emitted
// here for every user.
template class CSubstractImagesImpl<ICT_Gray>;
template class CSubstractImagesImpl<ICT_RGB>;

} // namespace Image
