// Image::CMultipleReceiptsFinder ("Image.MultipleReceiptsFinder") and its parameters
// ("Image.MultipleReceiptsFinderParams"), Image/multiplereceiptsfinder.h.
//
// The stages of a call, each on the state of the call:
//   1. preparation: the page is stretched (area mode) by 500 / sqrt(W H), the stretch recorded in
//      the call's chain; gray or colour is thresholded halfway between the 1st and the 99th
//      percentile of darkness; a black frame of width min(Border, 1) is drawn; specks of up to
//      0.5 % of the working area are removed, the image inverted (paper black) and cleaned again;
//   2. components: the 8-connected black areas, in the order the labeller returns them;
//   3. per component, the region simplifier's outline and the receipts subset solver, inside the
//      working rectangle (the working image shrunk by Border);
//   4. the corners (and, for the cuts, the component) mapped back through the chain;
//   5. cuts: the page turned so that the receipt's side 1 -> 0 is vertical (lazily: only the rows
//      the cut reads are computed), and the pixels of the component inside the turned quadrangle's
//      box copied onto black.
// A page whose darkness percentiles meet (no contrast between paper and background) has no paper
// area and yields no receipt.
#pragma once

#include <cstdint>
#include <optional>

#include "Image/coordinatesconverter.h"
#include "Image/image.h"
#include "Image/multiplereceiptsfinder.h"
#include "Image/region.h"
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

class CMultipleReceiptsFinderParams final : public IMultipleReceiptsFinderParams {
public:
    double GetOutlineTolerance() const override { return m_outlineTolerance; }
    void SetOutlineTolerance(double toleranceInPixels) override { m_outlineTolerance = toleranceInPixels; }
    double GetOutlineAngleThreshold() const override { return m_outlineAngleThreshold; }
    void SetOutlineAngleThreshold(double angleDegrees) override { m_outlineAngleThreshold = angleDegrees; }
    double GetOutlineAreaFraction() const override { return m_outlineAreaFraction; }
    void SetOutlineAreaFraction(double fraction) override { m_outlineAreaFraction = fraction; }
    double GetSolverValueA() const override { return m_solverValueA; }
    void SetSolverValueA(double value) override { m_solverValueA = value; }
    double GetSolverValueB() const override { return m_solverValueB; }
    void SetSolverValueB(double value) override { m_solverValueB = value; }
    double GetProblemWeightA() const override { return m_problemWeightA; }
    void SetProblemWeightA(double weight) override { m_problemWeightA = weight; }
    double GetOverlapWeight() const override { return m_overlapWeight; }
    void SetOverlapWeight(double weight) override { m_overlapWeight = weight; }
    double GetUncoveredWeight() const override { return m_uncoveredWeight; }
    void SetUncoveredWeight(double weight) override { m_uncoveredWeight = weight; }
    double GetOutsideWeight() const override { return m_outsideWeight; }
    void SetOutsideWeight(double weight) override { m_outsideWeight = weight; }
    int32_t GetBorder() const override { return m_border; }
    void SetBorder(int32_t borderInPixels) override { m_border = borderInPixels; }

private:
    double m_outlineTolerance = 1.0;
    double m_outlineAngleThreshold = 4.0;
    double m_outlineAreaFraction = 0.005;
    double m_solverValueA = 10.0;
    double m_solverValueB = 0.1;
    double m_problemWeightA = 0.5;
    double m_overlapWeight = 0.5;
    double m_uncoveredWeight = 1.0;
    double m_outsideWeight = 0.1;
    int32_t m_border = 0;
};

// The time of each stage of the last call, for measurements.
struct CMultipleReceiptsTimings {
    double PreparationMs = 0;
    double ComponentsMs = 0;
    double OutlinesMs = 0;
    double SolversMs = 0;
    double CutsMs = 0;
};

class CMultipleReceiptsFinder final : public IMultipleReceiptsFinder {
public:
    // The working area the page is scaled to, and the speck size as its share.
    static constexpr int32_t WorkingAreaSide = 500;
    static constexpr double GarbageFraction = 0.005;

    bool Find(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IMultipleReceiptsFinderParams>& params,
              Vtrl::CArray<CReceiptQuadrangle>& quadrangles) override;
    bool ExtractReceipts(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IMultipleReceiptsFinderParams>& params,
                         Vtrl::CObjectArray<IImage>& images,
                         Vtrl::CObjectArray<ICompoundCoordinatesConverter>& converters) override;
    bool ExtractReceiptImages(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IMultipleReceiptsFinderParams>& params,
                              Vtrl::CObjectArray<IImage>& images) override;

    const CMultipleReceiptsTimings& GetTimings() const { return m_timings; }

    // --- The stages --------------------------------------------------------------------------

    // The parameters the stages read (not null); Find and ExtractReceipts set them.
    void SetParams(const Vtrl::CPtr<IMultipleReceiptsFinderParams>& params);

    // The black-and-white working image (paper black) of `image`, the stretch appended to `chain`;
    // null when the page has no contrast to tell paper from background. Uses the held parameters.
    Vtrl::CPtr<IImage> PrepareWorkingImage(const Vtrl::CPtr<IImage>& image,
                                           const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain);
    // The appends of one component's quadrangles in working-image coordinates; true when the
    // solver accepted them, and for an empty component (which adds nothing).
    bool FindReceiptsInComponent(const Vtrl::CPtr<IRegion>& component, const Vtrl::CRect& workingRect,
                                 Vtrl::CArray<CReceiptQuadrangle>& quadrangles);
    // The working image shrunk by the held Border on every side.
    Vtrl::CRect GetWorkingRect(const Vtrl::CPtr<IImage>& workingImage) const;

private:
    // The chain from the given image to the working image, the components (none for a page
    // without contrast) and the working rectangle of one call.
    struct CPreparedPage {
        Vtrl::CPtr<ICompoundCoordinatesConverter> Chain;
        Vtrl::CObjectArray<IRegion> Components;
        Vtrl::CRect WorkingRect;
    };

    // Holds the parameters and prepares the page for Find and ExtractReceipts.
    CPreparedPage PreparePage(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IMultipleReceiptsFinderParams>& params);

    Vtrl::CPtr<IMultipleReceiptsFinderParams> m_params;
    CMultipleReceiptsTimings m_timings;
};

// The threshold halfway between the darkness levels just above the darkest 1 % and just below the
// lightest 1 % of the pixels of a gray image; nothing when those levels meet or cross (a page
// whose values crowd within a few levels). Not gray is the internal error.
std::optional<uint8_t> CalculatePercentileThreshold(const Vtrl::CPtr<IImage>& grayImage);

// The black-and-white image with a black frame of `width` pixels (0: the image itself). No image
// or chain, another colour type, a negative width or twice the width not below both sides is the
// internal error. The chain is not extended: the size stays.
Vtrl::CPtr<IImage> AddBlackFrame(const Vtrl::CPtr<IImage>& image, int32_t width,
                                 const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain);

// The receipt of `quadrangle` (in `image` coordinates) cut out of `image`: turned by the angle of
// its side 1 -> 0 to the vertical on black, then the pixels of `region` inside the box of the
// turned corners copied onto a black image of that box (at least 1 x 1). The rotation and the cut's
// shift are appended to `converter` when one is given. No image or region, or unequal resolutions,
// is the internal error.
Vtrl::CPtr<IImage> CutReceiptImage(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IRegion>& region,
                                   const CReceiptQuadrangle& quadrangle,
                                   const Vtrl::CPtr<ICompoundCoordinatesConverter>& converter);

// The angle in degrees by which CutReceiptImage turns the page: atan((x0 - x1) / (y0 - y1)), 0 when
// corners 0 and 1 lie on one row.
double GetReceiptCutAngleDegrees(const CReceiptQuadrangle& quadrangle);

} // namespace Image
