// CSheetCropGeometryEstimator: whether four corners can be a page and how page-like they are.
//
// Every partial score is a linear ramp (LinearRamp) between a "full" value, at and beyond which it
// is 1, and a "zero" value, at which it is 0 and past which it is negative. A quadrangle is refused
// (total -1) when a corner leaves the bounds, when it is not strictly convex and clockwise on the
// screen in the order top-left, top-right, bottom-right, bottom-left, or when a partial score is
// not above 0; otherwise the total is the product of the partial scores: sides, area, angles, and
// when switched on the aspect ratio and the angle between the left and the right side.
//
// Corners are taken in the order top-left, top-right, bottom-left, bottom-right. The convexity
// products and the shoelace sum are exact in 64 bits for every corner inside bounds of at most
// 1.5 image sides of 32767 pixels; corners outside the bounds are refused before either is formed.
#pragma once

#include <cstdint>

#include "Image/sheethypothesisnew.h"
#include "Vtrl/geometry.h"

namespace Image {

// 1 when v lies at or beyond `full` (seen from `zero`), else 1 - (full - v) / (full - zero): 0 at
// `zero` and negative past it. `full` equal to `zero` is the internal error.
double LinearRamp(double full, double zero, double v);

// The aspect score of an estimate at `distance` from the target: 1 below 0.05; else 0 under
// perspective of strength 0.005 or more; else 1 below 0.1 (nearly parallel sides measure the ratio
// well enough to allow twice the tolerance); else 0.
double AspectScore(double distance, double perspectiveStrength);

// The ramps of a geometry estimator, in degrees for the angles.
struct CSheetCropGeometryRamps {
    double AreaFull = 0.07;
    double AreaZero = 0.03;
    double SideFull = 0.15;
    double SideZero = 0.1;
    double LowAngleFull = 65.22;
    double LowAngleZero = 0;
    double HighAngleFull = 101.29;
    double HighAngleZero = 146.07;
    // Above 0 switches the sides-angle test on.
    double MaxSidesAngle = 0;
};

class CSheetCropGeometryEstimator {
public:
    // Takes the ramps and the image size, sets the bounds to the image rectangle widened by half
    // its size on every side (-(w div 2), -(h div 2)) .. ((3 w) div 2, (3 h) div 2), right and
    // bottom exclusive, and marks the estimator configured. The aspect test keeps its setting.
    void Configure(const CSheetCropGeometryRamps& ramps, Vtrl::CSize imageSize);
    // Replaces the bounds (the owner of a configured estimator may narrow or widen them).
    void SetBounds(const Vtrl::CRect& bounds) { m_bounds = bounds; }
    const Vtrl::CRect& GetBounds() const { return m_bounds; }
    // The aspect test: the estimated width / height compared with 1 / target (mode 0), the target
    // (mode 1) or the nearer of the two (mode 2); any other mode passes everything.
    void SetAspectTest(bool on, double target, int32_t mode);
    void SetRamps(const CSheetCropGeometryRamps& ramps) { m_ramps = ramps; }

    // Scores the quadrangle and returns the total (-1 for a refused one). The estimator must be
    // configured with bounds that are not empty (the internal error otherwise). A quadrangle
    // outside the bounds or not convex leaves the measurements of the previous estimate.
    double Estimate(Vtrl::CPoint topLeft, Vtrl::CPoint topRight, Vtrl::CPoint bottomLeft, Vtrl::CPoint bottomRight);

    // The results of the last estimate; the internal error before the first.
    double GetTotal() const;
    const CSheetGeometryInfo& GetInfo() const;
    double GetSidesScore() const;
    double GetAreaScore() const;
    double GetAnglesScore() const;
    double GetAspectScore() const;
    double GetSidesAngleScore() const;
    // The perspective strength of the last aspect estimate (0 before any).
    double GetPerspectiveStrength() const { return m_perspectiveStrength; }

private:
    double ScoreSides(Vtrl::CPoint tl, Vtrl::CPoint tr, Vtrl::CPoint bl, Vtrl::CPoint br);
    double ScoreArea(Vtrl::CPoint tl, Vtrl::CPoint tr, Vtrl::CPoint bl, Vtrl::CPoint br);
    double ScoreAngles(Vtrl::CPoint tl, Vtrl::CPoint tr, Vtrl::CPoint bl, Vtrl::CPoint br);
    double ScoreAspect(Vtrl::CPoint tl, Vtrl::CPoint tr, Vtrl::CPoint bl, Vtrl::CPoint br);

    CSheetCropGeometryRamps m_ramps;
    Vtrl::CSize m_imageSize{0, 0};
    Vtrl::CRect m_bounds{0, 0, 0, 0};
    CSheetGeometryInfo m_info;
    bool m_cornersSet = false;
    bool m_configured = false;
    bool m_aspectOn = false;
    double m_aspectTarget = 0;
    int32_t m_aspectMode = 2;
    double m_total = -1;
    double m_anglesScore = -1;
    double m_sidesScore = -1;
    double m_areaScore = -1;
    double m_aspectScore = 1;
    double m_sidesAngleScore = 1;
    double m_perspectiveStrength = 0;
};

} // namespace Image
