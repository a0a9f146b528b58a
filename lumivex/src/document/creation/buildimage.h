// The preparation of a page before it becomes a document: resolution, explicit rotation, mirror,
// inversion, skew (searched or given) and deskew, garbage cleaning of the black-and-white
// companion, and the final resolution.
//
// Every geometric step appends its converter to one chain, which becomes the document's second
// converter (the image handed to the build -> the stored page), so the garbage regions, given in
// the coordinates of the handed image, are mapped through every step before they are cleaned.
// The order is fixed: resolution, rotation, mirror, inversion, skew, deskew, garbage, resolution
// fix-up; the skew search therefore sees the page as it will be stored.
//
// The skew search and the background colour of a gray or colour page are the image services'
// FindSkewAngles and GetImageBackgroundColor: a mode that needs either raises what they raise
// until their analysers are installed.
#pragma once

#include <cstdint>

#include "Image/colordescription.h"
#include "Image/coordinatesconverter.h"
#include "Image/createdocumentmode.h"
#include "Image/image.h"
#include "Image/region.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"
#include "Vtrl/rational.h"

namespace Image {

class CImageDocumentImpl;

// The deskew is skipped (and the stored skew emptied) when the rotated page would be larger.
inline constexpr int32_t MaxDeskewedSide = 32512;

// The rotation background: `color` when `fromImage` is false or the image is black-and-white,
// else the image services' background colour of the image under `region` (the whole image when
// null), sampling `option`.
CColorDescription GetRotationBackgroundColor(const Vtrl::CPtr<IImage>& image, bool fromImage,
                                             const CColorDescription& color, int32_t option,
                                             const Vtrl::CPtr<IRegion>& region = nullptr);

// Prepares `page` (any colour type) and `companion` (black-and-white or null) in place as `mode`
// asks, sets the document's second converter and the parameters' stored size, resolutions, skew
// angles and bits DPB_ResolutionChanged, DPB_SizeDoubled, DPB_ResolutionUncertain and
// DPB_TextLayerIgnored. `isPhoto` is the page's photo flag; `preConverter` (null allowed) the
// converter of a pre-transformation that already ran, whose source is the handed image.
void PrepareImages(CImageDocumentImpl& document, Vtrl::CPtr<IImage>& page, Vtrl::CPtr<IImage>& companion, bool isPhoto,
                   ICreateDocumentMode& mode, const Vtrl::CPtr<ICoordinatesConverter>& preConverter);

} // namespace Image
