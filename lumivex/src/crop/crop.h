// Image::CCrop ("Image.Crop", Image/crop.h): where a photographed or scanned document lies in a gray
// or colour image, and the image straightened along it.
//
// A search: the default quadrangle (the image border, or the caller's source border mapped through
// the parameters' converter), the launch test, the edge curves of the sheet-crop generator sorted
// into side lists, side-contrast selection, merging, the slope filter and one default curve per
// side, then the crop estimator's best combinations under the crop classifier of the patterns
// manager. When nothing is found the answer is the default quadrangle with all sides default.
//
// Rectangles of output modes 1 and 2 take their right and bottom at the largest corner
// coordinates; a found quadrangle so loses a column and a row against the default quadrangle
// without a converter, which runs to the full width and height.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Image/crop.h"
#include "crop/cropestimator.h"
#include "crop/crophypothesis.h"
#include "crop/sideshypotheses.h"

namespace Image {

// The default quadrangle of a search, clockwise from its top-left point. With the parameters'
// converter: the source's (0, 0)-(w - 1, h - 1) mapped forward (clipped unless the converter says
// it is valid), restarted at the smallest x + y and turned clockwise; without: the image's
// (0, 0), (w, 0), (w, h), (0, h).
std::array<Vtrl::CPoint, 4> ComputeCropDefaultQuadrangle(const Vtrl::CPtr<IImage>& image,
                                                         const Vtrl::CPtr<ICropParams>& params);

// The candidate search: the side lists (left, top, right, bottom) of the generator's curves after
// side-contrast selection, merging and the slope filter, each ending in the default curve of its
// side of `quadrangle`. Also what a host that gathers training features runs.
Vtrl::CPtr<CSidesHypotheses> FindCropSideCandidates(const Vtrl::CPtr<IImage>& image,
                                                    const Vtrl::CPtr<ICropParams>& params,
                                                    const std::array<Vtrl::CPoint, 4>& quadrangle);

// Keeps the curves of each list whose span along the side is at least `slopeLimit` (>= 0, the
// internal error otherwise) times their span across it.
void FilterCropSidesBySlope(CSidesHypotheses& sides, double slopeLimit);

// Keeps the curves whose side colours pass the outside-higher and the contrast filter (nothing is
// dropped when both are off, nor a curve whose colours were not computed).
void SelectCropSidesByContrast(CSidesHypotheses& sides, bool outsideHigher, bool contrast);

class CCrop final : public ICrop {
public:
    void FindHypotheses(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<ICropParams>& params,
                        Vtrl::CObjectArray<ICropHypothesis>& hypotheses) override;
    void RemovePerspective(Vtrl::CPtr<IImage>& result, const Vtrl::CPtr<IImage>& image,
                           const Vtrl::CPtr<ICropHypothesis>& hypothesis,
                           const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain) override;
    Vtrl::CPtr<ICropHypothesis> FindBest(const Vtrl::CPtr<IImage>& image,
                                         const Vtrl::CPtr<ICropParams>& params) override;
    void Crop(Vtrl::CPtr<IImage>& result, const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<ICropParams>& params,
              const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain) override;

    // Whether the search runs: gray or colour, at least 64 x 64, and the launch classifier's yes
    // when the parameters ask for it.
    bool ShouldLaunch() const;
    // Up to the parameters' count of scored combinations over `sides`.
    std::vector<CCropCombinationRecord> Estimate(const Vtrl::CPtr<CSidesHypotheses>& sides) const;
    // A hypothesis of one record, its corners boxed as the output mode says.
    Vtrl::CPtr<CCropHypothesis> ToHypothesis(const CCropCombinationRecord& record, const CSidesHypotheses& sides) const;
    const std::array<Vtrl::CPoint, 4>& GetDefaultQuadrangle() const { return m_quadrangle; }

private:
    Vtrl::CPtr<CCropHypothesis> Fallback() const;

    Vtrl::CPtr<IImage> m_image;
    Vtrl::CPtr<ICropParams> m_params;
    std::array<Vtrl::CPoint, 4> m_quadrangle{};
};

} // namespace Image
