// Image::CBarcodeCorrection ("Image.BarcodeCorrection", Image/barcodecorrection.h).
//
// Stages of CorrectBarcode:
//   1. the padded canvas and its block image (BuildBlockImage);
//   2. the small image and the stretch converter to it (BuildSmallImage);
//   3. the line searches, merged and sorted into side lists (FindSides);
//   4. the best quadrangle of the sheet-crop estimator in small-image coordinates (FindQuadrangle);
//   5. its corners mapped back to the canvas, moved outward and straightened.
#pragma once

#include <cstdint>

#include "Image/barcodecorrection.h"
#include "Image/coordinatesconverter.h"
#include "Image/imagecurve.h"
#include "Image/linefinder.h"
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"

namespace Image {

class CBarcodeCorrection final : public IBarcodeCorrection {
public:
    Vtrl::CPtr<IImage> CorrectBarcode(const Vtrl::CPtr<IImage>& image,
                                      const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain) override;

    // The padding margin c and the outward margin t of a w x h input.
    static int32_t PaddingMargin(int32_t width, int32_t height);
    static int32_t OutwardMargin(int32_t padding);

    // The four side lists of a small image of `size` from the merged vertical and horizontal
    // curves: by the side of the middle their ends lie on, then the short and the weak removed.
    static void SortSides(const Vtrl::CObjectArray<IImageCurve>& vertical,
                          const Vtrl::CObjectArray<IImageCurve>& horizontal, Vtrl::CSize size,
                          Vtrl::CObjectArray<IImageCurve>& left, Vtrl::CObjectArray<IImageCurve>& right,
                          Vtrl::CObjectArray<IImageCurve>& top, Vtrl::CObjectArray<IImageCurve>& bottom);

    // The corners (top-left, top-right, bottom-left, bottom-right) of the quadrangle the last call
    // straightened, in input coordinates.
    const Vtrl::CPoint* GetCorners() const { return m_corners; }

private:
    Vtrl::CPtr<IImage> BuildBlockImage(const Vtrl::CPtr<IImage>& image, int32_t padding) const;
    void BuildSmallImage(const Vtrl::CPtr<IImage>& block);
    void FindSides(Vtrl::CObjectArray<IImageCurve>& left, Vtrl::CObjectArray<IImageCurve>& right,
                   Vtrl::CObjectArray<IImageCurve>& top, Vtrl::CObjectArray<IImageCurve>& bottom);
    void FindQuadrangle(const Vtrl::CObjectArray<IImageCurve>& left, const Vtrl::CObjectArray<IImageCurve>& right,
                        const Vtrl::CObjectArray<IImageCurve>& top, const Vtrl::CObjectArray<IImageCurve>& bottom,
                        Vtrl::CPoint corners[4]) const;

    Vtrl::CPtr<IImage> m_smallImage;
    Vtrl::CPtr<ICoordinatesConverter> m_scaleConverter;
    Vtrl::CPtr<ILineFinderNew> m_verticalFinder;
    Vtrl::CPtr<ILineFinderNew> m_horizontalFinder;
    Vtrl::CPoint m_corners[4];
};

} // namespace Image
