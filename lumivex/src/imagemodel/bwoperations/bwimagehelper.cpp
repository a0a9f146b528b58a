// Black-and-white page operations built on the outside transformers, and the page's edge mask.
#include "imagemodel/bwoperations/bwimagehelper.h"

#include "services/imageservices.h"

#include <algorithm>
#include <cmath>

#include "Image/imageinfo.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "toolset/bwimageoperations.h"
#include "toolset/bwimagerows.h"

namespace Image {

Vtrl::CPtr<IImage> RemoveShortStrokesBothDirections(const Vtrl::CPtr<IImage>& image, int32_t length)
{
    // Called only for its check of the image; the size it returns is not used.
    GetBWImageSize(image);
    Vtrl::CheckInternal(length >= 1);
    Vtrl::CPtr<IImage> result = FilterRleStrokes(image, length);
    // The filter works along rows only, so transposing presents the columns to it as rows. The
    // second pass sees what the first one left, so the order of the directions can affect the
    // result.
    result = TransposeBWImage(result);
    result = FilterRleStrokes(result, length);
    return TransposeBWImage(result);
}

Vtrl::CPtr<IImage> ExpandStrokesBothDirections(const Vtrl::CPtr<IImage>& image, int32_t amount)
{
    GetBWImageSize(image);
    Vtrl::CheckInternal(amount >= 1);
    Vtrl::CPtr<IImage> result = ExpandRleStrokes(image, amount);
    result = TransposeBWImage(result);
    // This pass also widens the pixels added by the first one, so the corners diagonal to a stroke
    // are filled too.
    result = ExpandRleStrokes(result, amount);
    return TransposeBWImage(result);
}

CBWImageHelper::CBWImageHelper(const Vtrl::CPtr<IImage>& page)
{
    // The page is checked before any member is set.
    const CBWImageSize size = GetBWImageSize(page);
    m_page = page;
    m_width = size.Width;
    m_height = size.Height;
}

Vtrl::CPtr<IImage> CBWImageHelper::GetRowEdgesImage()
{
    // A null pointer means not built yet. Later calls return the same image, so callers must not
    // alter it.
    if (m_rowEdges == nullptr) {
        m_rowEdges = BuildRowEdgesImage(*GetImageServices(), m_page);
    }
    return m_rowEdges;
}

Vtrl::CPtr<IImage> CBWImageHelper::GetColumnEdgesImage()
{
    if (m_columnEdges == nullptr) {
        // The transposed page is only a temporary; the edge image made from it is what is kept.
        m_columnEdges = BuildRowEdgesImage(*GetImageServices(), TransposeBWImage(m_page));
    }
    return m_columnEdges;
}

Vtrl::CPtr<IImage> CBWImageHelper::KeepBestCells(const Vtrl::CPtr<IImage>& image)
{
    const int32_t resolution = GetImageResolution(m_page->GetImageInfo());
    // At 150 dpi the product is 90 and the floor raises it to 100; at 200 dpi it is 120.
    const int32_t cellSide = std::max<int32_t>(static_cast<int32_t>(std::lround(0.6 * resolution)), 100);
    // The qualifier is needed: inside the class the plain name finds this method, not the function
    // of the namespace.
    return Image::KeepBestCells(*GetImageServices(), image, cellSide);
}

Vtrl::CPtr<IImage> CBWImageHelper::BuildEdgeMask(bool cellsOnly)
{
    Vtrl::CPtr<IImage> rows = GetRowEdgesImage();
    Vtrl::CPtr<IImage> columns = GetColumnEdgesImage();
    if (cellsOnly) {
        rows = KeepBestCells(rows);
        // The cells are chosen before turning back. Either branch must transpose, since for a page
        // 200 wide and 100 high the column edges are 100 wide and 200 high and would not line up
        // with the row edges.
        columns = TransposeBWImage(KeepBestCells(columns));
    } else {
        columns = TransposeBWImage(columns);
    }
    columns = ExpandRleStrokes(columns, 1);
    return UniteBWImages(*GetImageServices(), rows, columns);
}

} // namespace Image
