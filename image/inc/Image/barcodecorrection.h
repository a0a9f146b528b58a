// Image::IBarcodeCorrection ("Image.BarcodeCorrection"): a photographed barcode straightened.
//
// The bars are blurred into one dark block (gray dilation on a copy padded by a white margin), the
// block's edges are found by the line finder on a copy of about 256 x 256 pixels of area, merged
// and sorted into four sides, and the new sheet-crop estimator picks the best quadrangle, the small
// image's border standing in for a side it does not find. The quadrangle, moved outward by a
// small margin, is straightened by perspective removal of the input image; outside samples repeat
// the input's border. A barcode whose edges are not found comes back as the whole input enlarged by
// that margin on every side.
//
// With w x h the input's size, the margin of the padding is c = max(3, min(w, h) div 64) and the
// final outward margin t = max(1, c div 10). The padded copy is (w + 2c) x (h + 2c): an input whose
// side lies within 2c of the image size limit (32512) raises the image services'
// ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG. The outside transformer module must be loaded.
#pragma once

#include "Image/coordinatesconverter.h"
#include "Image/image.h"
#include "Vtrl/object.h"

namespace Image {

inline constexpr const char16_t* BarcodeCorrectionClassName = u"Image.BarcodeCorrection";

// One call at a time; the object may be reused. Not serialisable.
class VTRL_API IBarcodeCorrection : public virtual Vtrl::IObject {
public:
    // The straightened barcode block of `image` (required, gray or colour; black-and-white is the
    // internal error), of the colour type of `image`, computed lazily. With `chain` the perspective
    // converter from `image` to the result is appended to it (its target size must be the size of
    // `image`).
    virtual Vtrl::CPtr<IImage> CorrectBarcode(const Vtrl::CPtr<IImage>& image,
                                              const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain) = 0;
};

} // namespace Image
