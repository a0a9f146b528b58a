// The line fetchers of the painting, pixel replacement and black-and-white cleaning transformers
// (the conventions of fetchers.h hold). Every black-and-white fetcher works on run-length lines:
// none makes a page one byte a pixel.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Image/colordescription.h"
#include "Image/image.h"
#include "Vtrl/object.h"
#include "fetchers/fetchers.h"
#include "kernels/regionrows.h"

namespace Transformers {

// --- Painting and replacement (any colour type, same size) -----------------------------------------

// One region to paint: its rows in image coordinates (made with the window (0, 0, width, height)
// of the source) and its colour. Gray pixels take the colour's darkness, colour pixels its blue,
// green and red bytes, black-and-white pixels black unless the colour is light.
struct CPaintItem {
    CRegionRows rows;
    Image::CColorDescription color;
};

// The items painted in order, a later one over an earlier one; every other pixel the source's.
CAnyFetcher CreatePaintingFetcher(const Vtrl::CPtr<Image::IImage>& source, std::vector<CPaintItem> items);

// The replacement of kind 0 or 1 with a black-and-white `companion` of the source's size: inside
// each item's rows the pixels that are black (kind 0) or white (kind 1) in the companion take the
// item's colour, in item order; every other pixel the source's.
CAnyFetcher CreateReplacementFetcher(const Vtrl::CPtr<Image::IImage>& source,
                                     const Vtrl::CPtr<Image::IImage>& companion, int32_t kind,
                                     std::vector<CPaintItem> items);

// --- Black-and-white strokes (black-and-white source, same size) ---------------------------------

enum class TStrokeOperation {
    Widen,         // every stroke widened by `before` to the left and `after` to the right
    Narrow,        // every stroke narrowed by `before` on the left and `after` on the right
    KeepLong,      // the strokes shorter than `before` go
    FillShortGaps, // the white gaps between strokes shorter than `before` turn black
};
CAnyFetcher CreateStrokeFetcher(const Vtrl::CPtr<Image::IImage>& source, TStrokeOperation operation, int32_t before,
                                int32_t after);

// The binary morphology operations: erosion and dilation by a rectangle of radius (radiusX,
// radiusY) (2 radius + 1 pixels across), opening (the dilation of the erosion) and closing (the
// erosion of the dilation). Outside the image nothing counts: the erosion treats it as black, the
// dilation as white, so the image's border neither eats nor grows the black.
enum class TBinaryMorphology { Erosion, Dilation, Opening, Closing };
CAnyFetcher CreateBinaryMorphologyFetcher(const Vtrl::CPtr<Image::IImage>& source, TBinaryMorphology operation,
                                          int32_t radiusX, int32_t radiusY);

// The specks of the source removed: its connected black areas (8-connected, or 4-connected when
// `fourConnected`) of at most `maxArea` pixels (at least 1) that lie wholly inside `inside` (rows
// of the source's size) or anywhere without it turn white; nothing else changes. The first fetch
// reads every source line once to find them; later fetches read only their own lines.
CAnyFetcher CreateSpeckRemovalFetcher(const Vtrl::CPtr<Image::IImage>& source, int64_t maxArea, bool fourConnected,
                                      std::optional<CRegionRows> inside);

} // namespace Transformers
