// Image::CStretchByNeighbourImpl: the nearest-neighbour fetchers of gray and colour images.
//
// Every target pixel copies one source pixel, chosen per axis by BuildNeighbourIndexes
// (toolset/stretchtables.h): the first and the last pixels of the source land on the first and
// the last of the target, the others on the nearest position between, in 15-bit fixed point.
// A call fills the block of target lines that holds the line asked for and keeps a source line
// locked while consecutive target lines copy from it.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/imagereaders.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"
#include "transforms/stretch/fetchertools.h"

namespace Image {

// The sizes, the block height and the index tables of a nearest-neighbour fetcher.
class CStretchByNeighbourImplBase {
public:
    int32_t GetLinesPerBlock() const { return m_linesPerBlock; }
    const CStretchSizes& GetSizes() const { return m_sizes; }
    // The source column of each target column and the source line of each target line.
    const Vtrl::CMallocArray<int32_t>& GetHorizontalIndexes() const { return m_horizontal; }
    const Vtrl::CMallocArray<int32_t>& GetVerticalIndexes() const { return m_vertical; }

protected:
    // Checks the sizes (CheckStretchSizes; any target size up to the limit) before it builds the
    // tables.
    CStretchByNeighbourImplBase(const Vtrl::CPtr<IImage>& source, int32_t targetWidth, int32_t targetHeight,
                                TImageColorType resultType);

    Vtrl::CPtr<IImage> m_source;
    CStretchSizes m_sizes;
    int32_t m_linesPerBlock = 1;
    Vtrl::CMallocArray<int32_t> m_horizontal;
    Vtrl::CMallocArray<int32_t> m_vertical;
};

// The gray (ICT_Gray) and colour (ICT_RGB) nearest-neighbour fetcher.
template <TImageColorType C>
class CStretchByNeighbourImpl final : public ImageKindTraits<C>::Fetcher, public CStretchByNeighbourImplBase {
    static_assert(C == ICT_Gray || C == ICT_RGB, "nearest-neighbour copies of gray and colour lines");

public:
    using Item = typename ImageKindTraits<C>::Item;
    using Writer = typename ImageKindTraits<C>::Writer;

    // A fetcher of `source` (of colour type C; the reader of another kind fails at the first
    // fetch) stretched to targetWidth x targetHeight (1 to MaxImageSide). Errors: those of
    // CheckStretchSizes.
    CStretchByNeighbourImpl(const Vtrl::CPtr<IImage>& source, int32_t targetWidth, int32_t targetHeight);

    // Fills the block of target lines that holds y (0..target height - 1, the internal error
    // otherwise).
    void FetchLines(int32_t y, Writer& writer) override;
};

using CGrayStretchByNeighbourImpl = CStretchByNeighbourImpl<ICT_Gray>;
using CRGBStretchByNeighbourImpl = CStretchByNeighbourImpl<ICT_RGB>;

extern template class CStretchByNeighbourImpl<ICT_Gray>;
extern template class CStretchByNeighbourImpl<ICT_RGB>;

} // namespace Image
