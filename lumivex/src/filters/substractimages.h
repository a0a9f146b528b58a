// Image::CSubstractImagesImpl<C>: the difference of two equal-size gray or colour images around the
// middle gray, clamp(128 + a - b, 0, 255) for every byte (every colour byte alike), as a line
// fetcher for a cached image made with the information of the image being filtered.
//
// A call fills the block of max(1, 260000 / bytes per line) lines that holds the line asked for
// (bytes per line: the width for gray, three times it for colour), with one reader of each source.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/imagereaders.h"
#include "Vtrl/object.h"

namespace Image {

// out[i] = clamp(128 + a[i] - b[i], 0, 255) for i in 0..count - 1.
void SubtractAroundMiddle(const uint8_t* a, const uint8_t* b, uint8_t* out, int64_t count);

template <TImageColorType C> class CSubstractImagesImpl final : public ImageKindTraits<C>::Fetcher {
    static_assert(C == ICT_Gray || C == ICT_RGB, "the difference exists for gray and colour images");

public:
    using Writer = typename ImageKindTraits<C>::Writer;

    // Both images given and of equal width and height, both of colour type C (each the internal
    // error otherwise).
    CSubstractImagesImpl(const Vtrl::CPtr<IImage>& a, const Vtrl::CPtr<IImage>& b);

    // Fills the block of lines holding y (0..height - 1, the internal error otherwise).
    void FetchLines(int32_t y, Writer& writer) override;

    int32_t GetLinesPerBlock() const { return m_linesPerBlock; }
    int32_t GetOffset() const { return m_offset; }

private:
    Vtrl::CPtr<IImage> m_a;
    Vtrl::CPtr<IImage> m_b;
    int32_t m_offset = 128;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_linesPerBlock = 1;
};

extern template class CSubstractImagesImpl<ICT_Gray>;
extern template class CSubstractImagesImpl<ICT_RGB>;

using CSubstractImagesForGrayImpl = CSubstractImagesImpl<ICT_Gray>;
using CSubstractImagesForRGBImpl = CSubstractImagesImpl<ICT_RGB>;

} // namespace Image
