// The crop classifiers' training rows: the crop engine's candidate search on a picture, then the
// estimator's walk over its first combinations, one row for each that the feature set accepts.
//
// Row file: tag "LVXCROP1", int32 100 (values per row), then per row: int32 picture (its line in
// the list), int32 combination (its place in the generator's order), int32 side bits (bit k: side
// k, left, top, right, bottom, is the image border), eight int32 corner coordinates (x, y of top
// left, top right, bottom right, bottom left), the 89 features as float32.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "crop/cropfeaturescreator.h"
#include "hostio.h"

namespace FeatureHost {

inline constexpr char CropRowTag[] = "LVXCROP1";
inline constexpr int32_t CropRowHead = 11;
inline constexpr int32_t CropRowValues = CropRowHead + Image::CropFeatureCount;

// Appends the rows of `image` (gray or colour) as picture number `picture`; returns their count.
int32_t WriteCropRows(const Vtrl::CPtr<Image::IImage>& image, int32_t picture, CRowFile& rows);

} // namespace FeatureHost
