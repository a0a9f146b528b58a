// Operations on whole black-and-white images: row-by-row combination, counting, conversion to and
// from run-length page bodies and regions, row edges, and the choice of the best-filled cells.
//
// Every operation reads its images one row at a time through their run-length readers (each row
// is locked, used and unlocked before the next, so lazily computed images can drop the rows
// behind the pass) and writes its result, a new in-memory black-and-white image made by the
// caller's image services, through that image's writer. The inputs are never changed.
//
// Broken requirements (a null or non-black-and-white image where one is required, images of
// different sizes, a region outside the image) are the internal error, raised before anything is
// created. Images larger than the services' limit fail there with ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG;
// memory exhaustion is the framework's memory exception. Nothing is left behind by a failure.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/imageservices.h"
#include "Image/region.h"
#include "Image/rlestroke.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"
#include "rle/rleimagebody.h"

namespace Image {

// A row combination: writes the combined line of `a` and `b` (valid lines of one width) to `out`
// and returns the position just past its terminator. UniteRleLines and IntersectRleLines
// (rle/rlelines.h) are such operations; the result must be a valid line of the same width.
using TRleRowOperation = CRleStroke* (*)(const CRleStroke* a, const CRleStroke* b, CRleStroke* out);

// --- Combining -----------------------------------------------------------------------------------

// A new image with the information of `a` whose row y is `operation`(row y of a, row y of b). Both
// images black-and-white and of one width and height; `operation` not null.
Vtrl::CPtr<IImage> CombineBWImages(IImageServices& services, const Vtrl::CPtr<IImage>& a, const Vtrl::CPtr<IImage>& b,
                                   TRleRowOperation operation);
// The pixels black in a or in b (CombineBWImages with UniteRleLines).
Vtrl::CPtr<IImage> UniteBWImages(IImageServices& services, const Vtrl::CPtr<IImage>& a, const Vtrl::CPtr<IImage>& b);
// The pixels black in both (CombineBWImages with IntersectRleLines).
Vtrl::CPtr<IImage> IntersectBWImages(IImageServices& services, const Vtrl::CPtr<IImage>& a,
                                     const Vtrl::CPtr<IImage>& b);
// The pixels black in a and white in b; the same requirements and result information.
Vtrl::CPtr<IImage> SubtractBWImages(IImageServices& services, const Vtrl::CPtr<IImage>& a, const Vtrl::CPtr<IImage>& b);

// --- Counting ------------------------------------------------------------------------------------

// The stroke words of all rows of a black-and-white image, each row's terminator included (an
// all-white image gives its height).
int32_t GetBWImageRleWordCount(const Vtrl::CPtr<IImage>& image);
// The black pixels of a black-and-white image.
int32_t CountBlackPixels(const Vtrl::CPtr<IImage>& image);
// The black pixels of a black-and-white image that lie in `region` (required), whose bounding
// rectangle must lie inside (0, 0, width, height).
int32_t CountBlackPixelsInRegion(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IRegion>& region);
// Whether at most (width x height + 1) / 2 pixels of the black-and-white image are black.
bool IsMostlyWhite(const Vtrl::CPtr<IImage>& image);
// Whether at most (area of the region + 1) / 2 pixels of the image inside `region` are black; the
// requirements of CountBlackPixelsInRegion.
bool IsMostlyWhiteInRegion(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IRegion>& region);

// --- Conversions ---------------------------------------------------------------------------------

// A new page body (rle/rleimagebody.h) of the black-and-white image's width and height holding all
// its rows one after another, terminators included; the body is checked with IsValidRleImageData
// (the internal error when a row of the image is not valid for its width).
CRLEImageDataPtr CreateRleImageDataFromBWImage(const Vtrl::CPtr<IImage>& image);
// A new image of the body's width and height, `resolutionDpi` (at least 0) on both axes, holding
// the body's rows. Takes over the caller's reference to `data`, which must be present and pass
// IsValidRleImageData (the internal error otherwise).
Vtrl::CPtr<IImage> CreateBWImageFromRleImageData(IImageServices& services, CRLEImageDataPtr data,
                                                 int32_t resolutionDpi);
// A new image of `size` and `resolutionDpi` (at least 0) on both axes whose black pixels are the
// pixels of `region` (required; its bounding rectangle inside (0, 0, width, height)).
Vtrl::CPtr<IImage> CreateBWImageFromRegion(IImageServices& services, const Vtrl::CPtr<IRegion>& region,
                                           Vtrl::CSize size, int32_t resolutionDpi);
// A new "Image.Region" holding the black pixels of the black-and-white image.
Vtrl::CPtr<IRegion> CreateRegionFromBWImage(const Vtrl::CPtr<IImage>& image);

// --- Row edges -----------------------------------------------------------------------------------

// The edge pixels of one row: for every colour change at x strictly inside the row (a stroke start
// or end with 0 < x < width), the pixels x - 1 and x, that is [x - 1, min(x + 1, width)), all
// united. An empty row, and a row that is one stroke [0, width), give the terminator alone.
// `line` must be valid for `width`; `out` needs RleLineRoom(width) words and must not overlap it.
// Returns the position just past the terminator written.
CRleStroke* MarkRleLineEdges(const CRleStroke* line, CRleStroke* out, int32_t width);
// A new image with the information of the black-and-white image whose row y is MarkRleLineEdges of
// its row y: the pixels on either side of each change of colour along the rows.
Vtrl::CPtr<IImage> BuildRowEdgesImage(IImageServices& services, const Vtrl::CPtr<IImage>& image);

// --- Best-filled cells ---------------------------------------------------------------------------

// The score of a square cell of side `cellSide` (at least 1) holding `pixels` black pixels in
// `pieces` pieces of strokes: -1 for a cell without pieces; otherwise, with the density
// e = pixels / cellSide^2 and a fifth of the mean piece length g = 0.2 x pixels / pieces,
// exp(-(4e)^2) x e / (g^4 + 1): it grows with the density while that is low, falls steeply for
// dense cells and falls fast with long pieces, so cells of text-like fine detail score best.
// Negative pieces, or pieces without pixels, are the internal error.
double ScoreCell(int32_t pixels, int32_t pieces, int32_t cellSide);

// The best cell of the grid of `cellSide` x `cellSide` cells that tiles `rect`: rect's width and
// height must be multiples of `cellSide` (at least 1) with at least two cells each way, and the
// rectangle must lie inside the black-and-white image. Every cell counts its black pixels and the
// pieces of strokes inside it (a stroke crossing cells gives each a piece) and is scored with
// ScoreCell; the highest score wins, a tie going to the later cell in row-major order. Without any
// black pixel the middle cell (columns / 2, rows / 2) is returned.
Vtrl::CRect FindBestCell(const Vtrl::CPtr<IImage>& image, const Vtrl::CRect& rect, int32_t cellSide);

// The image with everything white except four cells of side `cellSide` (at least 1), the best of
// each quarter: the quarters are the largest grids of whole cells that meet at the image's middle
// (width / 2, height / 2), and each gives its FindBestCell. An image whose half width or half
// height holds fewer than two cells is returned itself; otherwise the result is a new image with
// the image's information.
Vtrl::CPtr<IImage> KeepBestCells(IImageServices& services, const Vtrl::CPtr<IImage>& image, int32_t cellSide);

} // namespace Image
