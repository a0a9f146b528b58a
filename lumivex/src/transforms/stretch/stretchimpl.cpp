// The area-resampling fetchers: gray, colour and black-and-white.
#include "transforms/stretch/stretchimpl.h"

#include <algorithm>

#include "Image/rlestroke.h"
#include "Vtrl/array.h"
#include "Vtrl/errors.h"
#include "imagemodel/cache/fetchband.h"

namespace Image {

// Resamples gray, colour and run-length images by weighted sums, first down the source lines and
// then along the resulting row. The constructors check the sizes, build one weight table per axis
// and settle which kernels will run. A fetch then works on a whole block of target lines, moving a
// window of locked source lines down the image as it goes. Gray and colour lines take either an
// integer path for equal whole reductions or the float path, while black-and-white lines are
// spread into coverage values and cut back into runs by a threshold.
CStretchImplBase::CStretchImplBase(const Vtrl::CPtr<IImage>& source, int32_t targetWidth, int32_t targetHeight,
                                   TImageColorType resultType, bool vectorised)
    : m_source(source), m_sizes(CheckStretchSizes(source.Get(), targetWidth, targetHeight, true)),
      m_linesPerBlock(FetchBandHeight(resultType, targetWidth)), m_vectorised(vectorised)
{
    BuildStretchWeights(m_sizes.SourceWidth, m_sizes.TargetWidth, m_horizontal);
    BuildStretchWeights(m_sizes.SourceHeight, m_sizes.TargetHeight, m_vertical);
}

// --- Gray and colour -----------------------------------------------------------------------------

template <TImageColorType C>
CStretchImpl<C>::CStretchImpl(const Vtrl::CPtr<IImage>& source, int32_t targetWidth, int32_t targetHeight,
                              bool vectorised)
    : CStretchImplBase(source, targetWidth, targetHeight, C, vectorised)
{
    // The integer path needs the same factor on both axes. A reduction by 3 across and 2 down
    // keeps m_wholeFactor at 0 and goes through the float passes.
    const int32_t factor = WholeReductionFactor(m_horizontal, m_sizes.SourceWidth);
    if (factor != 0 && WholeReductionFactor(m_vertical, m_sizes.SourceHeight) == factor) {
        m_wholeFactor = factor;
    }
    if (m_vectorised && StretchKernelsAvailable()) {
        // The float passes' layout only where they run.
        if (m_wholeFactor == 0) {
            // The plan exists only when the vector kernels run and there is no whole factor.
            // StretchRow tests the same two conditions before it uses the plan.
            m_plan.Build(m_horizontal, Channels);
        }
        m_useVectorKernels = true;
    }
}

template <TImageColorType C> void CStretchImpl<C>::ReduceLines(int32_t y, Writer& writer)
{
    const CLineBlock block = BlockOfLine(y, m_linesPerBlock, m_sizes.TargetHeight);
    const int32_t k = m_wholeFactor;
    // Four entries are enough because the whole factor is at most 4.
    const uint8_t* lines[4];
    CSourceWindow<C> window(m_source, k);
    for (int32_t t = block.Start; t < block.End; ++t) {
        window.Cover(k * t, k * t + k - 1);
        for (int32_t j = 0; j < k; ++j) {
            lines[j] = reinterpret_cast<const uint8_t*>(window.Line(k * t + j));
        }
        Item* out = writer.LockLine(t);
        Vtrl::CheckInternal(out != nullptr);
        uint8_t* bytes = reinterpret_cast<uint8_t*>(out);
        if (m_useVectorKernels) {
            ReduceLinesVector(lines, k, Channels, m_sizes.TargetWidth, bytes);
        } else {
            ReduceLinesScalar(lines, k, Channels, m_sizes.TargetWidth, bytes);
        }
        writer.UnlockLine(t);
    }
    window.Release();
}

template <TImageColorType C> void CStretchImpl<C>::FetchLines(int32_t y, Writer& writer)
{
    // Lines made by the integer path never reach StretchRow or the weight tables.
    if (m_wholeFactor != 0) {
        ReduceLines(y, writer);
        return;
    }
    const CLineBlock block = BlockOfLine(y, m_linesPerBlock, m_sizes.TargetHeight);
    const int32_t values = Channels * m_sizes.SourceWidth;
    Vtrl::CMallocArray<float, Vtrl::ZeroInitArrayItemTraits<float>> row;
    // The padding after the last value must stay zero for the horizontal pass. The vertical passes
    // are given the count without it.
    row.SetSize(values + StretchRowPadding);
    const int32_t taps = m_vertical.GetMaxTaps();
    Vtrl::CMallocArray<const uint8_t*> lines;
    // The size is the largest entry of the vertical table, so the line pointers of any target line
    // fit and the array is reused through the block.
    lines.SetSize(taps);
    CSourceWindow<C> window(m_source, taps);
    for (int32_t t = block.Start; t < block.End; ++t) {
        const CStretchWeights entry = m_vertical[t];
        // The window must cover the entry before its lines are asked for. Entries of neighbouring
        // target lines can overlap, and the shared lines then stay locked.
        window.Cover(entry.First, entry.Last);
        const int32_t count = entry.GetCount();
        for (int32_t j = 0; j < count; ++j) {
            lines[j] = reinterpret_cast<const uint8_t*>(window.Line(entry.First + j));
        }
        if (m_useVectorKernels) {
            // The pointers and the weights run in parallel: lines[j] is source line First + j and
            // is scaled by Weights[j].
            AccumulateLinesVector(lines.GetPtr(), entry.Weights, count, values, row.GetPtr());
        } else {
            AccumulateLinesScalar(lines.GetPtr(), entry.Weights, count, values, row.GetPtr());
        }
        Item* out = writer.LockLine(t);
        Vtrl::CheckInternal(out != nullptr);
        StretchRow(row.GetPtr(), out);
        writer.UnlockLine(t);
    }
    window.Release();
}

template <TImageColorType C> void CStretchImpl<C>::StretchRow(const float* row, Item* out) const
{
    uint8_t* bytes = reinterpret_cast<uint8_t*>(out);
    // The method is public and can be called on a whole-factor fetcher, whose plan was never
    // built, so that case takes the scalar pass even when vector kernels are in use.
    if (m_useVectorKernels && m_wholeFactor == 0) {
        StretchRowVector(row, m_plan, bytes);
    } else {
        StretchRowScalar(row, m_horizontal, Channels, bytes);
    }
}

// --- Black and white -----------------------------------------------------------------------------

CStretchRleImpl::CStretchRleImpl(const Vtrl::CPtr<IImage>& source, int32_t targetWidth, int32_t targetHeight)
    : CStretchImplBase(source, targetWidth, targetHeight, ICT_RLE, false)
{
    // The colour type is checked at construction, after the base class has checked the sizes and
    // built the tables.
    Vtrl::CheckInternal(m_source->GetColorType() == ICT_RLE);
}

void CStretchRleImpl::FetchLines(int32_t y, IRLEImageWriter& writer)
{
    const CLineBlock block = BlockOfLine(y, m_linesPerBlock, m_sizes.TargetHeight);
    const int32_t sourceWidth = m_sizes.SourceWidth;
    const int32_t targetWidth = m_sizes.TargetWidth;
    Vtrl::CMallocArray<float> coverage;
    coverage.SetSize(sourceWidth);
    float* cover = coverage.GetPtr();
    // As many source lines are held as the tallest vertical entry needs.
    CSourceWindow<ICT_RLE> window(m_source, m_vertical.GetMaxTaps());
    for (int32_t t = block.Start; t < block.End; ++t) {
        const CStretchWeights entry = m_vertical[t];
        window.Cover(entry.First, entry.Last);
        // Coverage is added up anew for each target line, and pixels outside every run must count
        // as white, so the row starts from zero.
        std::fill(cover, cover + sourceWidth, 0.0f);
        for (int32_t j = entry.First; j <= entry.Last; ++j) {
            // Weights are stored from the entry's first line, hence the index relative to First.
            const float w = entry.Weights[j - entry.First];
            for (const CRleStroke* run = window.Line(j); !IsRleTerminator(*run); ++run) {
                // Runs are held to the line, so that a damaged one cannot reach past the row.
                const int32_t end = std::min<int32_t>(run->End, sourceWidth);
                for (int32_t x = std::max<int32_t>(run->Start, 0); x < end; ++x) {
                    cover[x] = cover[x] + w;
                }
            }
        }

        CRleStroke* const room = writer.BeginLine(t);
        Vtrl::CheckInternal(room != nullptr);
        CRleStroke* out = room;
        // -1 means that no black run is open, since 0 is a valid start column.
        int32_t runStart = -1;
        for (int32_t c = 0; c < targetWidth; ++c) {
            const CStretchWeights column = m_horizontal[c];
            const int32_t count = column.GetCount();
            const float* values = cover + column.First;
            float v = 0.0f;
            for (int32_t k = 0; k < count; ++k) {
                // Float sums depend on their order, so adding the products in another order could
                // move a value across the threshold and change the pixel.
                v = v + values[k] * column.Weights[k];
            }
            // Two source pixels of coverage 1 and 0, each weighted 0.5, give 0.5, which is above
            // 127/255 (about 0.498), so an even split turns black.
            const bool black = v >= BlackThreshold;
            // Runs are half open. With columns 2 to 4 black and 5 white, the run opens at 2 and is
            // written as {2, 5} when column 5 is reached. Adjoining black pixels therefore always
            // share one run.
            if (black && runStart < 0) {
                runStart = c;
            } else if (!black && runStart >= 0) {
                *out++ = {static_cast<int16_t>(runStart), static_cast<int16_t>(c)};
                runStart = -1;
            }
        }
        // A run that reaches the right edge meets no white pixel to close it, so it is closed here
        // at the target width.
        if (runStart >= 0) {
            *out++ = {static_cast<int16_t>(runStart), static_cast<int16_t>(targetWidth)};
        }
        *out++ = RleTerminator;
        // The end pointer lies just past the terminator, so the terminator must be written before
        // the line is ended.
        writer.EndLine(t, out);
        writer.UnlockLine(t);
    }
    // The window is kept across the whole block and released only after its last target line.
    window.Release();
}

// Only gray and colour are instantiated, as the header declares. Black and white has its own class
// because its lines are runs, not pixels.
template class CStretchImpl<ICT_Gray>;
template class CStretchImpl<ICT_RGB>;

} // namespace Image
