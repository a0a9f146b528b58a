// CSheetCropTextEstimator: a sheet hypothesis scored by the darkness of a thin band just inside
// each of its sides, on the text image.
//
// The text image is made from the page: gray, stretched by area averaging so that its longest side
// is the work size, contrast-stretched, dark top-hat of the morphology size (the strokes narrower
// than the element on a background of 0), contrast-stretched again and inverted. A host may give
// an image of its own instead (the auxiliary image, gray or black-and-white) with the converter
// from the page onto it. One curve surrounding per side candidate samples the band once; scoring a
// quadrangle is then eight prefix lookups: each side scores 1 - mean / tolerance (with tolerance 0:
// 1 for a band of zeros, else 0), and the result is the product of the four sides, or the first
// side score that is not above 0.
#pragma once

#include <cstdint>

#include "Image/coordinatesconverter.h"
#include "Image/image.h"
#include "Image/imagecurve.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"
#include "edges/curvesurrounding.h"

namespace Image {

class CSheetCropTextEstimator {
public:
    // Creates the empty converter chain ("Image.CompoundCoordinatesConverter").
    CSheetCropTextEstimator();

    // The band depth in text-image pixels, the normaliser of the band mean, the text image's
    // longest side and the top-hat size.
    void Configure(int32_t bandWidth, double tolerance, int32_t workSize, int32_t morphologySize);
    // Makes the text image from `image`, or with `auxiliary` takes `image` (gray, or black-and-white
    // converted to gray) as it and `converter` (required then) as the map onto it. Configured
    // estimator and image required; a colour auxiliary image is the internal error. Once.
    void SetImage(const Vtrl::CPtr<IImage>& image, bool auxiliary, const Vtrl::CPtr<ICoordinatesConverter>& converter);
    // The band of `curve` (page coordinates) on `side` (0 left, 1 top, 2 right, 3 bottom), the band
    // width deep into the page. After SetImage.
    Vtrl::CPtr<CCurveSurrounding> CreateSurrounding(const Vtrl::CPtr<IImageCurve>& curve, int32_t side) const;
    // The score of the quadrangle whose sides these surroundings sample, between the corners top-left
    // a, top-right b, bottom-left c and bottom-right d. A side whose two corners fall on one band
    // position, or in reverse order, scores 0.
    double Estimate(const CCurveSurrounding& left, const CCurveSurrounding& right, const CCurveSurrounding& top,
                    const CCurveSurrounding& bottom, Vtrl::CPoint a, Vtrl::CPoint b, Vtrl::CPoint c,
                    Vtrl::CPoint d) const;
    // The score of one band of `count` samples summing to `sum`.
    double ScoreBand(int64_t count, int64_t sum) const;

    const Vtrl::CPtr<IImage>& GetTextImage() const { return m_textImage; }
    const Vtrl::CPtr<ICompoundCoordinatesConverter>& GetConverter() const { return m_converter; }

private:
    Vtrl::CPtr<IImage> MakeTextImage(const Vtrl::CPtr<IImage>& image) const;
    double ScoreSide(const CCurveSurrounding& band, Vtrl::CPoint p, Vtrl::CPoint q) const;

    bool m_configured = false;
    Vtrl::CPtr<IImage> m_textImage;
    Vtrl::CSize m_textImageSize{0, 0};
    Vtrl::CPtr<ICompoundCoordinatesConverter> m_converter;
    int32_t m_bandWidth = 0;
    double m_tolerance = 0;
    int32_t m_workSize = 0;
    int32_t m_morphologySize = 0;
};

} // namespace Image
