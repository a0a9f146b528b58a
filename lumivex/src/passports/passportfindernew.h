// Image::CPassportFinderNew: the new passport finder's working image and its line searches.
//
// Every search of the finder runs on a working image: the photograph reduced to about
// working size² pixels (never enlarged), evened out by the outside shadows/highlights correction
// and high-pass filtered (passports/passportworkingimage.h). The converter chain the working image
// is made with maps the photograph to it.
//
// Fold candidates are the straight lines of the red-dominance image inside the central band (the
// working rectangle less the band margin of its width, or height, on either side): vertical ones
// run from top to bottom, horizontal ones from left to right, and only the fold line count longest
// of both directions together are kept (ties by point count go to the horizontal line). Edge lines
// are every straight line of the working image, split by direction and joined by the curves
// merger.
//
// The line finder needs a 3 x 3 neighbourhood: a working image narrower or lower than 3 pixels (a
// photograph of a few pixels is a valid image) holds no lines, and every search of it finds none.
//
// A plain value used by one thread; each search start replaces the working image and rectangle.
#pragma once

#include <cstdint>

#include "Image/coordinatesconverter.h"
#include "Image/image.h"
#include "Image/imagecurve.h"
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

class CPassportFinderNew {
public:
    // Fold candidates kept over both directions.
    static constexpr int32_t DefaultFoldLineCount = 5;
    // Direction bins of the fold-line finder (the line finder's own default is 54).
    static constexpr int32_t DefaultFoldDirectionBins = 30;
    // The working image holds about this squared many pixels.
    static constexpr int32_t DefaultWorkingSize = 500;
    // Share of the width (height) cut off at either side of the band searched for a vertical
    // (horizontal) fold.
    static constexpr double DefaultBandMargin = 0.3;

    // The working image of `image` (required, 24-bit colour, sides of at least 1 pixel): scaled by
    // workingSize / sqrt(width x height) when that is below 1 (the stretch converter appended to
    // `converter`), else unscaled with an identity converter of its size appended; then the
    // shadows/highlights correction at its defaults and the high pass. `converter` is required.
    // Errors of the image services and the outside transformers pass through.
    static Vtrl::CPtr<IImage> PrepareWorkingImage(const Vtrl::CPtr<IImage>& image, int32_t workingSize,
                                                  const Vtrl::CPtr<ICompoundCoordinatesConverter>& converter);

    // Starts a search of `image` (required, 24-bit colour): a new converter chain ("Image.
    // CompoundCoordinatesConverter") with the working image made through it becomes the working
    // image. Returns the chain, photograph to working image.
    Vtrl::CPtr<ICompoundCoordinatesConverter> BeginSearch(const Vtrl::CPtr<IImage>& image);
    // Makes `image` (required) the working image and (0, 0, width, height) the working rectangle.
    void SetWorkingImage(const Vtrl::CPtr<IImage>& image);
    const Vtrl::CPtr<IImage>& GetWorkingImage() const { return m_workingImage; }
    const Vtrl::CRect& GetWorkingRect() const { return m_workingRect; }

    // The fold candidates of the working image (required), at most `count` over both lists
    // together, each list longest first. Both lists must be empty.
    void FindFoldLines(Vtrl::CObjectArray<IImageCurve>& vertical, Vtrl::CObjectArray<IImageCurve>& horizontal,
                       int32_t count) const;
    // The straight lines of `feature` (required) in the vertical (horizontal) central band, each
    // running from top to bottom (left to right). `out` must be empty.
    void FindVerticalFoldLines(const Vtrl::CPtr<IImage>& feature, Vtrl::CObjectArray<IImageCurve>& out) const;
    void FindHorizontalFoldLines(const Vtrl::CPtr<IImage>& feature, Vtrl::CObjectArray<IImageCurve>& out) const;
    // The merged vertical and horizontal edge curves of the working image (required), each list
    // largest first. Both lists must be empty.
    void FindEdgeLines(Vtrl::CObjectArray<IImageCurve>& vertical, Vtrl::CObjectArray<IImageCurve>& horizontal) const;

    // The band of `rect` searched for a vertical (or horizontal) fold: left and right (top and
    // bottom) moved inward by round(width x margin), half away from zero.
    static Vtrl::CRect FoldBand(const Vtrl::CRect& rect, double margin, bool vertical);
    // Keeps the `count` longest lines of both lists (each sorted longest first) by merging from
    // their fronts: a vertical line is taken only when it has more points than the horizontal one.
    static void KeepLongestFoldLines(Vtrl::CObjectArray<IImageCurve>& vertical,
                                     Vtrl::CObjectArray<IImageCurve>& horizontal, int32_t count);
    // Reverses the lines that run upwards (vertical) or leftwards (horizontal).
    static void OrientFoldLines(Vtrl::CObjectArray<IImageCurve>& lines, bool vertical);

private:
    void FindFoldLinesInBand(const Vtrl::CPtr<IImage>& feature, bool vertical,
                             Vtrl::CObjectArray<IImageCurve>& out) const;

    int32_t m_foldDirectionBins = DefaultFoldDirectionBins;
    int32_t m_workingSize = DefaultWorkingSize;
    double m_bandMargin = DefaultBandMargin;
    Vtrl::CPtr<IImage> m_workingImage;
    Vtrl::CRect m_workingRect{0, 0, 0, 0};
};

} // namespace Image
