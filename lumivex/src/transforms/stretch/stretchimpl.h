// Image::CStretchImpl and Image::CStretchRleImpl: the area-resampling fetchers of the stretch
// transformer and the thumbnails.
//
// Separable resampling with float weights (toolset/stretchtables.h): a target pixel averages the
// source pixels it covers when the image shrinks along an axis, and interpolates linearly between
// the two nearest source pixels when it grows along it; each axis on its own, so one may grow
// while the other shrinks. For each target line the vertical pass adds the source lines of its
// vertical entry into a float row, and the horizontal pass turns that row into the target line
// (toolset/stretchkernels.h gives both passes and the exact float order, which is the result).
//
// The gray and colour fetchers round the weighted mean half up. A reduction by 2, 3 or 4 along
// both axes runs integer kernels that give the float passes' bytes (stretchkernels.h). The black-and-white fetcher
// resamples the black coverage of its run-length lines the same way and makes a target pixel
// black when its coverage is at least 127/255 (the float 0x3EFEFEFF).
//
// A call fills the block of target lines that holds the line asked for (about 260,000 bytes of
// target lines; fetchband.h) and keeps the source lines of consecutive target lines locked
// between them. The fetchers are immutable after construction; any block may be asked for in any
// order, again and again, and gives the same bytes.
#pragma once

#include <bit>
#include <cstdint>

#include "Image/image.h"
#include "Image/imagereaders.h"
#include "Vtrl/object.h"
#include "toolset/stretchkernels.h"
#include "toolset/stretchtables.h"
#include "transforms/stretch/fetchertools.h"

namespace Image {

// The sizes, the block height and the two weight tables of an area fetcher.
class CStretchImplBase {
public:
    int32_t GetLinesPerBlock() const { return m_linesPerBlock; }
    const CStretchSizes& GetSizes() const { return m_sizes; }
    const CStretchWeightTable& GetHorizontalWeights() const { return m_horizontal; }
    const CStretchWeightTable& GetVerticalWeights() const { return m_vertical; }

protected:
    // Checks the sizes (CheckStretchSizes; any target size up to the limit) before it builds the
    // tables. `resultType` is the colour type of the target lines, for the block height.
    CStretchImplBase(const Vtrl::CPtr<IImage>& source, int32_t targetWidth, int32_t targetHeight,
                     TImageColorType resultType, bool vectorised);

    Vtrl::CPtr<IImage> m_source;
    CStretchSizes m_sizes;
    int32_t m_linesPerBlock = 1;
    // Whether the passes may use the vectorised kernels (same bytes either way).
    bool m_vectorised = false;
    CStretchWeightTable m_horizontal;
    CStretchWeightTable m_vertical;
};

// The gray (ICT_Gray) and colour (ICT_RGB) area fetcher.
template <TImageColorType C> class CStretchImpl final : public ImageKindTraits<C>::Fetcher, public CStretchImplBase {
    static_assert(C == ICT_Gray || C == ICT_RGB, "area resampling of gray and colour lines");

public:
    using Item = typename ImageKindTraits<C>::Item;
    using Writer = typename ImageKindTraits<C>::Writer;
    // Bytes of a pixel.
    static constexpr int32_t Channels = C == ICT_Gray ? 1 : 3;

    // A fetcher of `source` (a gray image for ICT_Gray, a colour image for ICT_RGB; the reader of
    // another kind fails at the first fetch) resampled to targetWidth x targetHeight (1 to
    // MaxImageSide). `vectorised` lets the passes use the processor's vector kernels when it has
    // them. Errors: those of CheckStretchSizes.
    CStretchImpl(const Vtrl::CPtr<IImage>& source, int32_t targetWidth, int32_t targetHeight, bool vectorised);

    // Fills the block of target lines that holds y (0..target height - 1, the internal error
    // otherwise). Errors of the source's reader pass through.
    void FetchLines(int32_t y, Writer& writer) override;

    // The horizontal pass: `row` (the vertical sums of one target line, Channels x source width
    // values followed by StretchRowPadding zeros) to the target line `out`.
    void StretchRow(const float* row, Item* out) const;

    // The whole factor (2, 3 or 4) both axes shrink by, when the integer kernels make the lines;
    // 0 when the float passes do.
    int32_t GetWholeFactor() const { return m_wholeFactor; }

private:
    // FetchLines by the integer kernels of a whole-factor reduction.
    void ReduceLines(int32_t y, Writer& writer);

    bool m_useVectorKernels = false;
    int32_t m_wholeFactor = 0;
    CStretchRowPlan m_plan;
};

// The black-and-white area fetcher: run-length lines in, run-length lines out. Its passes are
// scalar.
class CStretchRleImpl final : public IRLEImageFetcher, public CStretchImplBase {
public:
    // The coverage a target pixel needs to be black: the float nearest 127/255.
    static constexpr float BlackThreshold = std::bit_cast<float>(uint32_t{0x3EFEFEFF});

    // A fetcher of the black-and-white `source` (another colour type is the internal error)
    // resampled to targetWidth x targetHeight (1 to MaxImageSide). Errors: those of
    // CheckStretchSizes.
    CStretchRleImpl(const Vtrl::CPtr<IImage>& source, int32_t targetWidth, int32_t targetHeight);

    // Fills the block of target lines that holds y (0..target height - 1, the internal error
    // otherwise).
    void FetchLines(int32_t y, IRLEImageWriter& writer) override;
};

using CGrayStretchImpl = CStretchImpl<ICT_Gray>;
using CRGBStretchImpl = CStretchImpl<ICT_RGB>;

extern template class CStretchImpl<ICT_Gray>;
extern template class CStretchImpl<ICT_RGB>;

} // namespace Image
