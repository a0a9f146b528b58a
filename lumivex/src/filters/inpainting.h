// Inpainting: the pixels of a gray or colour page that a mask marks as unwanted (specks, stamps, a
// rectangle to blank out) replaced by values interpolated from the pixels around them, and the
// speck removal of black-and-white pages carried over to gray and colour pages.
//
// Mask polarity. A prepared black-and-white mask has its black pixels on the known (kept) part of
// the page and its white pixels on the hole; a caller's mask given with `maskIsPrepared` false has
// the opposite polarity (black marks the hole). The fill itself takes a gray mask: 0 for a hole
// pixel, any other byte for a known one.
//
// The fill is a pyramid that halves the planes alternately along x and along y down to one pixel
// and, on the way back up, gives every hole pixel of a level the linear interpolation of the next
// coarser level; known pixels are never changed. It runs on plain memory planes (one byte per
// pixel) with the mask pyramid shared by the three planes of a colour page.
//
// Every function returns a new image; its inputs are never written. Broken requirements (a wrong
// colour type, a mask of another size, a rectangle outside the page) are the internal error;
// errors of the outside transformers and of the image services pass through.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/imageservices.h"
#include "Image/region.h"
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

class IImageTransformationServices;

// --- Entries ---------------------------------------------------------------------------------------

// `image` (gray or colour) with the pixels of the hole of `mask` (black-and-white, the image's
// width and height) filled from their surroundings. `maskIsPrepared` false: black marks the hole
// (the mask is inverted first). `mode` chooses the mask preparation (0, 1 or 2; any other value
// acts as 1, see PrepareInpaintingMask); modes 0 and 2 then drop known islands up to speck size 10
// inside the hole. A mask without any known pixel gives a blank page of the image's type and
// information (gray value 0, colour white). Null `services`: the process-wide image services.
Vtrl::CPtr<IImage> InpaintImage(const Vtrl::CPtr<IImageServices>& services, const Vtrl::CPtr<IImage>& image,
                                const Vtrl::CPtr<IImage>& mask, bool maskIsPrepared, int32_t mode);

// `image` (gray or colour) with `rect` filled from its surroundings; `rect` must lie inside
// (0, 0, width, height) (touching the border is fine). No mask preparation.
Vtrl::CPtr<IImage> InpaintRectangle(const Vtrl::CPtr<IImageServices>& services, const Vtrl::CPtr<IImage>& image,
                                    const Vtrl::CRect& rect);

// The speck removal of `params` (an IGarbageRemovalParams: its region and speck size) applied to a
// page. A black-and-white `image` is cleaned directly (the companion is not read). A gray or colour
// `image` needs `companion`, a black-and-white image of its size: the specks removed from the
// companion are inpainted in `image` (mode 1, hole grown by one pixel); the pixels away from them
// keep their bytes. `transformationServices` is not read: the inpainting runs here directly, as
// the services' inpainting operation would run it.
Vtrl::CPtr<IImage> RemoveGarbageFromColorImage(IImageTransformationServices* transformationServices,
                                               const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& companion,
                                               const Vtrl::CPtr<Vtrl::IObject>& params);

// The black-and-white image whose black pixels are those that differ between `cleaned` and
// `uncleaned` (equal sizes), with the horizontal resolution of `cleaned` on both axes.
Vtrl::CPtr<IImage> ComputeRemovedGarbageMask(const Vtrl::CPtr<IImage>& cleaned, const Vtrl::CPtr<IImage>& uncleaned);

// --- Mask preparation ------------------------------------------------------------------------------

// The prepared mask (prepared polarity in and out) for `mode`:
// - 0: the known area shrunk by 3 pixels along columns, then rows (the hole grows by 3);
// - 1 and every other value: shrunk by 1, but thin known structures that the shrink removed are
//   kept wherever no remaining known pixel lies within 8 pixels;
// - 2: the hole reshaped by the binarization of `image`, then grown along its gradient.
// The shrink keeps the ends of known runs that lie on the page border, so a fully known mask
// stays fully known.
Vtrl::CPtr<IImage> PrepareInpaintingMask(const Vtrl::CPtr<IImageServices>& services, const Vtrl::CPtr<IImage>& image,
                                         const Vtrl::CPtr<IImage>& mask, int32_t mode);

// Every black run of every row narrowed by `amount` at each end, except an end on the border
// (x = 0 or x = width), which stays; runs that vanish go. Same information as `image`.
Vtrl::CPtr<IImage> ContractRowsKeepingBorders(const Vtrl::CPtr<IImageServices>& services,
                                              const Vtrl::CPtr<IImage>& image, int32_t amount);

// Mode 2, first stage: each hole area over dark content of the fast binarization becomes the dark
// pixels within a third of the mean area height of it, each one over light content the light
// pixels; the mask comes back unchanged without a hole, with more than 5000 hole areas, or when
// the reshaped known area has another number of connected areas.
Vtrl::CPtr<IImage> ReshapeHoleByBinarization(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& mask);

// Mode 2, second stage: the known region `known` after the hole spread in 3-pixel steps over
// surroundings whose mean gradient in `gradient` is at least that of a reference band of the known
// area (plus 2). A region without hole gives the empty region.
Vtrl::CPtr<IRegion> GrowHoleAlongGradient(const Vtrl::CPtr<IImage>& gradient, const Vtrl::CPtr<IRegion>& known);

// The largest half height (bottom - top) / 2 among a sample of the hole's areas: with n areas,
// max(10, n / 10) draws, random (seeded 0x0BADF00D on every call) when n <= 10, else the first
// ones in component order. 0 for an empty hole.
int32_t EstimateHoleHalfHeight(const IRegion& hole);

// The pixels of `known` whose depth inside it lies in [depth, depth + 3), inside `rect` deflated by
// depth + 3.
Vtrl::CPtr<IRegion> BuildReferenceBand(const Vtrl::CRect& rect, const IRegion& known, int32_t depth);

// The mean gradient over every other pixel of the region's runs on the even rows (the phase runs
// on from run to run and row to row); 0 for an empty region or nothing sampled.
int32_t MeanGradientInRegion(const Vtrl::CPtr<IImage>& gradient, const IRegion& region);

// The bounding rectangles of the 4-connected components of `region` in the order of
// IRegion::GetConnectedComponents, without building the components. Stops as soon as more than
// `limit` components are certain and then holds limit + 1 rectangles of no meaning (only the count
// says something).
void GetComponentBounds(const IRegion& region, int32_t limit, Vtrl::CArray<Vtrl::CRect>& out);

// --- Pyramid fill ----------------------------------------------------------------------------------

// `image` (gray or colour) with every pixel whose `mask` byte is 0 filled from the pixels whose
// byte is not; `mask` is gray of the image's size. Returns a new image of the image's type and
// information.
Vtrl::CPtr<IImage> InpaintWithGrayMask(const Vtrl::CPtr<IImageServices>& services, const Vtrl::CPtr<IImage>& image,
                                       const Vtrl::CPtr<IImage>& mask);

// Fills the hole pixels of `planeCount` planes of width x height bytes (rows of `width` bytes, one
// after another) in place, under `mask` (same shape; 0 hole, other bytes known). The mask is not
// changed.
void InpaintPlanes(uint8_t* const* planes, int32_t planeCount, const uint8_t* mask, int32_t width, int32_t height);

// The line kernels of the pyramid, in their fast form; the tests hold them against the rules.
namespace InpaintingKernels {

// One row halved along x: half[k] and halfMask[k] for k < (width + 1) / 2 from p and m (mask bytes
// 0 or 255).
void HalveRowAlongX(const uint8_t* p, const uint8_t* m, int32_t width, uint8_t* half, uint8_t* halfMask);
// The mask of HalveRowAlongX alone.
void HalveMaskRowAlongX(const uint8_t* m, int32_t width, uint8_t* halfMask);
// The values of HalveRowAlongX alone.
void HalveValuesAlongX(const uint8_t* p, const uint8_t* m, int32_t width, uint8_t* half);
// One reduced row along y from the rows 2k - 1, 2k, 2k + 1, 2k + 2 (a, b inner; c, d outer) and
// their masks, pixel by pixel.
void HalveRowsAlongY(const uint8_t* pc, const uint8_t* pa, const uint8_t* pb, const uint8_t* pd, const uint8_t* mc,
                     const uint8_t* ma, const uint8_t* mb, const uint8_t* md, int32_t width, uint8_t* half);
// The reduced mask row: ma OR mb.
void HalveMaskRowsAlongY(const uint8_t* ma, const uint8_t* mb, int32_t width, uint8_t* halfMask);
// The hole pixels of row p (mask m) written from the filled reduced row c along x.
void FillRowFromCoarserAlongX(uint8_t* p, const uint8_t* m, const uint8_t* c, int32_t width);
// The hole pixels of row p (mask m) written from (wa x a + wb x b) / 4, the weights 4 and 0, 3 and
// 1, or 1 and 3.
void FillRowFromCoarserAlongY(uint8_t* p, const uint8_t* m, const uint8_t* a, const uint8_t* b, int32_t wa,
                              int32_t width);
// A colour line (blue, green, red) split into three planes, and merged back.
void SplitColorLine(const uint8_t* line, int32_t width, uint8_t* p0, uint8_t* p1, uint8_t* p2);
void MergeColorLine(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, int32_t width, uint8_t* line);

} // namespace InpaintingKernels

} // namespace Image
