// Black-and-white page operations built on the outside transformers: short strokes removed and
// strokes widened in both directions, and CBWImageHelper, the edge mask of a page.
//
// These compose the run-by-name functions of Image/transformfunctions.h (stroke filtering and
// widening along rows, transposition) with the row operations of toolset/bwimageoperations.h.
// The outside transformer module must be loaded; a missing transformer is the internal error.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Vtrl/object.h"

namespace Image {

// Short strokes removed along the rows, then along the columns: FilterRleStrokes with `length`
// (at least 1) on the black-and-white image, transposed, filtered again and transposed back. The
// result has the image's size and orientation.
Vtrl::CPtr<IImage> RemoveShortStrokesBothDirections(const Vtrl::CPtr<IImage>& image, int32_t length);
// Strokes widened along the rows, then along the columns: ExpandRleStrokes with `amount` (at least
// 1), transposed, widened again and transposed back.
Vtrl::CPtr<IImage> ExpandStrokesBothDirections(const Vtrl::CPtr<IImage>& image, int32_t amount);

// The edge images of one black-and-white page, built on first request and kept. Held by value by
// its user and used by one thread at a time.
class CBWImageHelper {
public:
    // Keeps `page` (required, black-and-white: the internal error otherwise) and its size.
    explicit CBWImageHelper(const Vtrl::CPtr<IImage>& page);

    // The edge pixels along the rows of the page (BuildRowEdgesImage), built once.
    Vtrl::CPtr<IImage> GetRowEdgesImage();
    // The edge pixels along the columns of the page, built once, in transposed orientation (row x
    // of it is column x of the page): BuildRowEdgesImage of the transposed page.
    Vtrl::CPtr<IImage> GetColumnEdgesImage();

    // `image` (the page or one of its edge images, in any orientation) with everything white but
    // the best cell of each quarter (KeepBestCells of toolset/bwimageoperations.h), with cells of
    // max(round(0.6 x the page's resolution), 100) pixels: 100 up to 167 dpi, 180 at 300 dpi. The
    // page's two resolutions must be equal. An image too small for two cells each way in every
    // quarter is returned itself.
    Vtrl::CPtr<IImage> KeepBestCells(const Vtrl::CPtr<IImage>& image);

    // The edge mask of the page (also called its gaps mask): the row edges united with the column
    // edges turned back to the page's orientation and widened by one pixel along the rows. With
    // `cellsOnly`, each of the two is first reduced to its best cells (the column edges in their
    // transposed orientation). The cached edge images are not changed.
    Vtrl::CPtr<IImage> BuildEdgeMask(bool cellsOnly);

private:
    Vtrl::CPtr<IImage> m_page;
    int32_t m_width = 0;
    int32_t m_height = 0;
    Vtrl::CPtr<IImage> m_rowEdges;
    Vtrl::CPtr<IImage> m_columnEdges;
};

} // namespace Image
