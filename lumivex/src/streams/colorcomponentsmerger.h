// Line fetchers that rebuild a colour image from its luminance and chroma planes.
//
// The planes are gray images used as byte containers: plane 0 holds the stored luminance 255 - Y
// (the library's darkness), planes 1 and 2 hold Cb and Cr offset by 128, not inverted.
// CComponentsMerger takes chroma planes of the luminance's size and converts every pixel plainly
// (streams/ycbcr.h). CDownsampledComponentsMerger takes one chroma sample per block of a 2 x 2
// grid: with the horizontal offset clear columns pair as (0, 1), (2, 3), ..., with it set column 0
// stands alone and columns pair as (1, 2), (3, 4), ...; rows likewise with the vertical offset;
// a trailing single column or row is a block of its own. So the reduced width is (width + 1) / 2
// without the offset and width / 2 + 1 with it, the reduced height likewise. Each block's pixels
// share their sample through the in-gamut pair and quad conversions.
//
// The plane sizes are checked at construction with the internal error: planes read from a stored
// document are the loader's to check before they reach a merger.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/imageinfo.h"
#include "Image/imagereaders.h"
#include "Vtrl/object.h"

namespace Image {

// The three planes and the result information both mergers keep.
class CComponentsMergerBase {
public:
    // A copy of plane 0's information (size, resolutions, metadata, property set), for the cached
    // colour image.
    const Vtrl::CPtr<IImageInfo>& GetResultInfo() const { return m_info; }
    int32_t GetLinesPerBlock() const { return m_linesPerBlock; }

protected:
    // Every plane must be given and gray, plane 0 at least one pixel wide (the internal error).
    CComponentsMergerBase(const Vtrl::CPtr<IImage>& luma, const Vtrl::CPtr<IImage>& cb, const Vtrl::CPtr<IImage>& cr);

    Vtrl::CPtr<IImage> m_planes[3];
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_linesPerBlock = 1;
    Vtrl::CPtr<IImageInfo> m_info;
};

// Full-size chroma: every pixel by the plain conversion.
class CComponentsMerger final : public IRGBImageFetcher, public CComponentsMergerBase {
public:
    // The chroma planes must have the size of plane 0 (the internal error otherwise).
    CComponentsMerger(const Vtrl::CPtr<IImage>& luma, const Vtrl::CPtr<IImage>& cb, const Vtrl::CPtr<IImage>& cr);
    // Fills the block of lines that holds y (0 .. height - 1, the internal error otherwise).
    void FetchLines(int32_t y, IRGBImageWriter& writer) override;
};

// Chroma reduced two times in each direction, with the grid offsets given (0 or 1 each).
class CDownsampledComponentsMerger final : public IRGBImageFetcher, public CComponentsMergerBase {
public:
    // The chroma planes must have one size, the reduced one (the internal error otherwise).
    CDownsampledComponentsMerger(const Vtrl::CPtr<IImage>& luma, const Vtrl::CPtr<IImage>& cb,
                                 const Vtrl::CPtr<IImage>& cr, int32_t horizontalOffset, int32_t verticalOffset);
    // Fills the pairs of rows of the block that holds y (blocks are an even number of rows from
    // the vertical offset on), or the single row y when it is a block of its own (row 0 under the
    // vertical offset, a trailing last row). y in 0 .. height - 1 (the internal error otherwise).
    void FetchLines(int32_t y, IRGBImageWriter& writer) override;

private:
    int32_t m_horizontal = 0;
    int32_t m_vertical = 0;
};

} // namespace Image
