// The working image of the text-line skew search: the page reduced near 96 dpi, turned into an
// edge image, cropped to its content and copied into memory.
//
// A gray or colour page becomes gray darkness, is reduced by whole box means and filtered by the
// Roberts cross, and the result is stretched to the full darkness range; a black-and-white page is
// reduced by strict majority and replaced by its gaps mask (the edges of its strokes). The profile
// passes then read the working image many times, so it is held in memory and costs no decoding.
#pragma once

#include <cstdint>
#include <vector>

#include "Image/image.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

// The least side, in pixels, a page or working image of `resolutionDpi` (0: unknown) needs for a
// skew search: max(120, 1.2 inch) rounded half away from zero; 120 at 0 dpi.
int32_t SkewSideThreshold(int32_t resolutionDpi);
// Whether `image` (equal resolutions: the internal error otherwise) is large enough: one side at
// least the threshold, both above 30 pixels.
bool IsLargeEnoughForSkew(const Vtrl::CPtr<IImage>& image);

// The reduction factor of a page of `resolutionDpi` at divisor step `step` (1, 2, 4 ...):
// r / (96 step) rounded half up, at least 1; 1 at 0 dpi.
int32_t SkewReductionFactor(int32_t resolutionDpi, int32_t step);

// The working image of `page` (black and white, gray or colour; equal resolutions) at divisor
// step `step`, in memory with rows aligned to 4 bytes; `factor` receives the reduction. Null when
// a reduced side would come to 30 pixels or fewer: such a working image fails the size test, and
// it is not made.
Vtrl::CPtr<IImage> MakeSkewWorkingImage(const Vtrl::CPtr<IImage>& page, int32_t step, int32_t& factor);

// A gray image in memory stretched in place so that its largest value M becomes 255: v becomes
// (255 v + M / 2) / M; nothing changes when M is 0 or 255.
void StretchGrayToFullRange(const Vtrl::CPtr<IImage>& image);

// The cells of one axis of length `length` (at least 1): max(1, length / 30) cells of 30, the
// spare (length - 30 count) / 2 taken in by the first cell and the rest by the last. Each item is
// the cell's start; a final item holds `length`.
std::vector<int32_t> SplitIntoSkewCells(int32_t length);

// The outcome of cropping a working image to its content.
enum TSkewCropResult : int32_t {
    SCR_NoContent = 0, // no cell dark enough: the search ends
    SCR_Whole = 1,     // the content reaches every side: the image stays
    SCR_Cropped = 2,   // `rect` is the content's bounding box of cells
};

// The bounding box of the cells of `image` (black and white or gray) whose mean darkness passes
// 8.5, counting 255 per black pixel.
TSkewCropResult FindSkewContent(const Vtrl::CPtr<IImage>& image, Vtrl::CRect& rect);

// The mean darkness of a black-and-white (255 per black pixel) or gray image; another colour type
// is the internal error.
double SkewMeanDarkness(const Vtrl::CPtr<IImage>& image);

} // namespace Image
