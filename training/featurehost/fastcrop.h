// The fast crop's training rows, through the fast crop's own stages under a model file that
// holds the settings of one speed (training/fastcrop/train.py writes it with export-fastcrop).
//
// Line rows (fastcrop-lines), tag "LVXFCLN1": int32 picture, int32 side (0 left, 1 top, 2 right,
// 3 bottom), the line A x + B y + C = 0 on the edge map as three int32, int32 map side, then the
// line classifier's vector (the model's Hough offsets, the position, two quarter ratios) as
// float32. Every candidate of the four lists, in maxima order; a picture the preprocessor
// refuses (smaller than the map) has none.
//
// Quadrangle rows (fastcrop-quads), tag "LVXFCQD1": int32 picture, the corners in the picture as
// the engine gives them (x, y of top left, top right, bottom right, bottom left, int32), then the
// fourteen geometry features and the sixteen values of the quadrangle classifier's vector as
// float32: every candidate that the search scores, its lines scored by the model's line
// classifier.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "crop/fastcrop.model.h"
#include "hostio.h"

namespace FeatureHost {

inline constexpr int32_t FastCropLineRowHead = 6;
inline constexpr int32_t FastCropQuadrangleRowHead = 9;
inline constexpr int32_t FastCropQuadrangleRowValues = FastCropQuadrangleRowHead + 14 + 16;

int32_t FastCropLineRowValues(const Image::CFastCropParams& params);
// Appends the rows of `image` as picture number `picture`; each returns the count.
int32_t WriteFastCropLineRows(const Vtrl::CPtr<Image::IImage>& image, const Image::CFastCropParams& params,
                              int32_t picture, CRowFile& rows);
int32_t WriteFastCropQuadrangleRows(const Vtrl::CPtr<Image::IImage>& image, const Image::CFastCropParams& params,
                                    int32_t picture, CRowFile& rows);

} // namespace FeatureHost
