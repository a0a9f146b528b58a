// The bilinear rotation fetchers of gray and colour images, written once and instantiated for both.
#include "transforms/rotation/rotateimpl.h"

#include <algorithm>
#include <utility>

#include "Image/imageerrors.h"
#include "Vtrl/errors.h"
#include "Vtrl/format.h"
#include "imagemodel/cache/fetchband.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "transforms/rotation/rotationrows.h"

namespace Image {

namespace {

// Sets up a bilinear rotation and fills its result one block of lines at a time. The base
// constructor checks the source, measures both sizes and prepares the result information; the
// derived constructor then picks a starting background and the block height. Each fetch works out
// which source rows a result line samples, adds them to one growing locked range and hands the
// line to RotateLine. The background has to be final before the first fetch.
Vtrl::CPtr<IImage> CheckedSource(Vtrl::CPtr<IImage> source)
{
    Vtrl::CheckInternal(!source.IsNull());
    return source;
}

void RaiseTooBig()
{
    Vtrl::GenerateCheck(ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG, Vtrl::Format(u"%d x %d", MaxImageSide, MaxImageSide));
}

// The source side limit, then the result side limit, each with the limit text.
CRotationSampling SamplingFor(const IImage& source, const Vtrl::rational& angleDegrees)
{
    // The source sides are tested before the rotated size is computed, and that size is held in 64
    // bits, so an oversized result is compared with the limit as it is and not after wrapping.
    const Vtrl::CPtr<IImageInfo> info = source.GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    if (width > MaxImageSide || height > MaxImageSide) {
        RaiseTooBig();
    }
    const CRotationQ15 rotation = RotationQ15(angleDegrees);
    const CRotatedSize64 rotated = CalculateRotatedSize64(width, height, rotation);
    if (rotated.Width > MaxImageSide || rotated.Height > MaxImageSide) {
        RaiseTooBig();
    }
    return CRotationSampling(width, height, rotation);
}

} // namespace

// The null check runs inside the initializer of m_source, which is declared before m_sampling, so
// SamplingFor can dereference the pointer. Keep that member order in the class.
CRotateImplBase::CRotateImplBase(Vtrl::CPtr<IImage> source, const Vtrl::rational& angleDegrees, bool preserveBackground,
                                 bool plainBorder)
    : m_source(CheckedSource(std::move(source))), m_width(0), m_height(0), m_preserveBackground(preserveBackground),
      m_plainBorder(plainBorder), m_sampling(SamplingFor(*m_source, angleDegrees))
{
    m_width = m_sampling.SourceWidth();
    m_height = m_sampling.SourceHeight();
    const Vtrl::CPtr<IImageInfo> sourceInfo = m_source->GetImageInfo();
    Vtrl::CPtr<CImageInfo> info(new CImageInfo(sourceInfo.Get(), false));
    info->SetWidth(m_sampling.ResultWidth());
    info->SetHeight(m_sampling.ResultHeight());
    m_resultInfo = Vtrl::CPtr<IImageInfo>(info.Get());
}

template <TImageColorType C>
CRotateImpl<C>::CRotateImpl(Vtrl::CPtr<IImage> source, const Vtrl::rational& angleDegrees, bool preserveBackground,
                            bool plainBorder)
    : CRotateImplBase(std::move(source), angleDegrees, preserveBackground, plainBorder)
{
    if constexpr (C == ICT_Gray) {
        m_background = 0;
    } else {
        m_background = CRGBColor{255, 255, 255};
    }
    // The block height depends on the pixel size of C, so it is set here and not in the base,
    // where it stays 1.
    m_linesPerBlock = FetchBandHeight(C, m_sampling.ResultWidth());
}

template <TImageColorType C> void CRotateImpl<C>::FetchLines(int32_t y, Writer& writer)
{
    const auto reader = CreateReaderOf<C>(m_source);
    const int32_t resultWidth = m_sampling.ResultWidth();
    const int32_t resultHeight = m_sampling.ResultHeight();
    Vtrl::CheckInternal(y >= 0 && y < resultHeight);
    const auto [first, end] = BlockOfLine(y, m_linesPerBlock, resultHeight);
    CLockedSourceRows rows(*reader, m_height);
    CRotationLineSource<Pixel> source;
    // The row table gets its full size on construction, so this pointer stays valid while Extend
    // fills in more rows.
    source.Rows = rows.Rows();
    source.Width = m_width;
    source.Height = m_height;
    source.Background = m_background;
    source.PreserveBackground = m_preserveBackground;
    source.PlainBorder = m_plainBorder;
    for (int32_t line = first; line < end; ++line) {
        const CRotatedLine geometry = m_sampling.Line(line);
        if (geometry.SpanBegin < geometry.SpanEnd) {
            // Rows j and j + 1 at both ends of the span; j is monotonic along the line.
            const int32_t jFirst = geometry.Ys >> 15;
            // SpanEnd is exclusive, hence the - 1 for the last sample. If j runs from 10 down to
            // 7, Extend gets (7, 12) and locks rows 7 to 11; rows outside the image are clamped
            // away there.
            const int32_t jLast = (geometry.Ys + (geometry.SpanEnd - 1 - geometry.SpanBegin) * geometry.StepY) >> 15;
            rows.Extend(std::min(jFirst, jLast), std::max(jFirst, jLast) + 2);
        }
        Pixel* out = writer.LockLine(line);
        RotateLine(source, geometry, resultWidth, out, m_kernel);
        writer.UnlockLine(line);
    }
}

template class CRotateImpl<ICT_Gray>;
template class CRotateImpl<ICT_RGB>;

} // namespace Image
