// Image::CRoughCompressImpl: integer box averaging of gray and colour images for strong
// reductions (the thumbnails).
//
// The source is cut into target width x target height boxes of whole pixels (SpreadEvenly,
// toolset/stretchtables.h, starting from half a box: every box is q or q + 1 pixels long, the
// longer ones spread evenly) and each target pixel is the mean of its box, rounded down. Per
// target line the box row's source lines are added into an integer row, which is turned into
// running sums along the line, so that a box of any width costs two subtractions and a division.
//
// The running sums are unsigned 32-bit and wrap; the differences of two of them are exact as long
// as every box sum stays below 2^31, which the line cap guarantees: a target line adds at most
// L = (2^31 - 1) / (widest box x 255) source lines, and a box row taller than that averages its
// first L lines only.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/imagereaders.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"
#include "transforms/stretch/fetchertools.h"

namespace Image {

// The sizes, the block height, the box boundaries and the line cap of a rough-compress fetcher.
class CRoughCompressBase {
public:
    int32_t GetLinesPerBlock() const { return m_linesPerBlock; }
    const CStretchSizes& GetSizes() const { return m_sizes; }
    // X[0..target width] and Y[0..target height]: box c covers source columns X[c]..X[c + 1] - 1.
    const Vtrl::CMallocArray<int32_t>& GetColumnBoundaries() const { return m_columns; }
    const Vtrl::CMallocArray<int32_t>& GetLineBoundaries() const { return m_lines; }
    // The most source lines one target line adds.
    int32_t GetLineCap() const { return m_lineCap; }

protected:
    // Checks the sizes (CheckStretchSizes; the target must not be larger than the source) before
    // it builds the boundaries.
    CRoughCompressBase(const Vtrl::CPtr<IImage>& source, int32_t targetWidth, int32_t targetHeight,
                       TImageColorType resultType);

    Vtrl::CPtr<IImage> m_source;
    CStretchSizes m_sizes;
    int32_t m_linesPerBlock = 1;
    Vtrl::CMallocArray<int32_t> m_columns;
    Vtrl::CMallocArray<int32_t> m_lines;
    int32_t m_lineCap = 1;
};

// The gray (ICT_Gray) and colour (ICT_RGB) rough-compress fetcher.
template <TImageColorType C>
class CRoughCompressImpl final : public ImageKindTraits<C>::Fetcher, public CRoughCompressBase {
    static_assert(C == ICT_Gray || C == ICT_RGB, "box averages of gray and colour lines");

public:
    using Item = typename ImageKindTraits<C>::Item;
    using Writer = typename ImageKindTraits<C>::Writer;
    static constexpr int32_t Channels = C == ICT_Gray ? 1 : 3;

    // A fetcher of `source` (of colour type C; the reader of another kind fails at the first
    // fetch) reduced to targetWidth x targetHeight (1 to the source's size). Errors: those of
    // CheckStretchSizes.
    CRoughCompressImpl(const Vtrl::CPtr<IImage>& source, int32_t targetWidth, int32_t targetHeight);

    // Fills the block of target lines that holds y (0..target height - 1, the internal error
    // otherwise).
    void FetchLines(int32_t y, Writer& writer) override;
};

using CGrayRoughCompressImpl = CRoughCompressImpl<ICT_Gray>;
using CRGBRoughCompressImpl = CRoughCompressImpl<ICT_RGB>;

extern template class CRoughCompressImpl<ICT_Gray>;
extern template class CRoughCompressImpl<ICT_RGB>;

} // namespace Image
