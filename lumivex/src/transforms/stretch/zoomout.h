// Image::CZoomOutImpl and Image::CZoomOutRle: gray and black-and-white images reduced by a whole
// factor n > 1 with square n x n boxes, for the page reductions before a skew search.
//
// The result is (source width / n) x (source height / n), truncated; the last source width mod n
// columns and source height mod n lines are never read. Result pixel (c, t) is the box of source
// columns n c .. n c + n - 1 and lines n t .. n t + n - 1:
//   - gray: the mean of the box's n x n bytes, rounded down (toolset/zoomoutkernels.h);
//   - black and white: black when more than n x n / 2 (integer division) of the box's pixels are
//     black, a strict majority (at n = 2 three or four of four; an all-white source stays white).
// Each fetcher makes its result information at construction (the reduced size, each resolution
// divided by n, nothing else carried over); the caller wraps the fetcher with it into a cached
// image. A call fills the block of max(1, 260000 / result width) result lines holding the line
// asked for.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/imageinfo.h"
#include "Image/imagereaders.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"
#include "toolset/zoomoutkernels.h"

namespace Image {

// What both reductions share: the checked sizes, the block height and the result information.
class CZoomOutBase {
public:
    int32_t GetFactor() const { return m_factor; }
    int32_t GetLinesPerBlock() const { return m_linesPerBlock; }
    // The result information, made by the image services: (source width / n) x (source height /
    // n) at each source resolution / n.
    const Vtrl::CPtr<IImageInfo>& GetResultInfo() const { return m_info; }

protected:
    // Checks, in this order (each the internal error): the source is given, it is of colour type
    // `type`, n is above 1, the source sides are at least 1, both result sides are at least 1 (a
    // source smaller than the factor). Nothing is allocated before these pass.
    CZoomOutBase(const Vtrl::CPtr<IImage>& source, int32_t n, TImageColorType type);

    Vtrl::CPtr<IImage> m_source;
    int32_t m_factor = 0;
    int32_t m_sourceWidth = 0;
    int32_t m_sourceHeight = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_linesPerBlock = 1;
    Vtrl::CPtr<IImageInfo> m_info;
};

// Gray box means.
class CZoomOutImpl final : public IGrayImageFetcher, public CZoomOutBase {
public:
    // `source`: a gray image; n: the factor (see CZoomOutBase for the checks). `vectorised` false
    // keeps to the scalar kernel (for the tests that compare the two).
    CZoomOutImpl(const Vtrl::CPtr<IImage>& source, int32_t n, bool vectorised = true);

    // Fills the block of result lines that holds y (0..result height - 1, the internal error
    // otherwise).
    void FetchLines(int32_t y, IGrayImageWriter& writer) override;

private:
    bool m_vectorised;
    CZoomOutGrayWork m_work;
    Vtrl::CMallocArray<const uint8_t*> m_lines;
};

// Black-and-white strict majority. The work rows are state of the fetcher: one FetchLines call at
// a time.
class CZoomOutRle final : public IRLEImageFetcher, public CZoomOutBase {
public:
    // `source`: a black-and-white image; n: the factor (see CZoomOutBase for the checks).
    // `bitParallel` false counts every box through the run ends also at n = 2 and 4 (for the tests
    // that compare the two roads).
    CZoomOutRle(const Vtrl::CPtr<IImage>& source, int32_t n, bool bitParallel = true);

    // Fills the block of result lines that holds y (0..result height - 1, the internal error
    // otherwise).
    void FetchLines(int32_t y, IRLEImageWriter& writer) override;

    // The largest count of black pixels a box may hold and stay white: n x n / 2.
    int64_t GetThreshold() const { return m_threshold; }

private:
    // Result line t into `out` (room of RleLineRoom(result width) words) from the n source lines,
    // counted per box; returns the position past the terminator.
    CRleStroke* CountBoxes(const CRleStroke* const* lines, CRleStroke* out);
    // The same at n = 2 and 4 on bit rows, 64 source pixels at a time.
    CRleStroke* MajorityOfBits(const CRleStroke* const* lines, CRleStroke* out);

    int64_t m_threshold = 0;
    bool m_bitParallel;
    Vtrl::CMallocArray<const CRleStroke*> m_lines;
    // The box of each source column read, the partial counts of the boxes at run ends, and the
    // differences of the count of lines' runs that cover a box whole.
    Vtrl::CMallocArray<int32_t> m_boxOf;
    Vtrl::CMallocArray<int64_t, Vtrl::ZeroInitArrayItemTraits<int64_t>> m_partial;
    Vtrl::CMallocArray<int64_t, Vtrl::ZeroInitArrayItemTraits<int64_t>> m_covering;
    // Bit rows (bit i of word k is column 64 k + i) of the n source lines and of the result.
    Vtrl::CMallocArray<uint64_t, Vtrl::ZeroInitArrayItemTraits<uint64_t>> m_bits;
};

} // namespace Image
