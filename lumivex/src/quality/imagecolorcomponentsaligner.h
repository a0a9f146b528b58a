// CImageColorComponentsAligner: red, green and blue components of a colour page brought back into
// register when a lens or a scanner's sensor rows displaced them against each other by a fraction
// of a pixel.
//
// At the black pixels of a mask (the edges of dark strokes) the mean squared difference of every
// component pair is measured under the 5 x 5 offsets (dx, dy) in -2..2; a least-squares parabola
// along each axis gives each pair's curvature and best offset, the three pair offsets are reconciled
// into the shifts g (green against red) and b (blue against red) weighted by the curvatures, and
// the longest pair shift is split between its two components. When some component moves by at
// least 0.05 pixel a new page is made in which component k of pixel (x, y) is sampled bilinearly
// at (x, y) + t_k with Q15 weights; pixels whose neighbourhood leaves the page become neutral.
//
// Sign convention: a pair table at (dx, dy) compares the first component at (x, y) with the second
// at (x + dx, y + dy), so its minimum lies at the offset of the second component's content against
// the first's.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Vtrl/object.h"

namespace Image {

// A displacement in pixels.
struct CColorShift {
    double X = 0;
    double Y = 0;
};

// The parabola fitted to one pair's 25 mean squared differences: the curvature along x and y and
// the offset of its minimum.
struct CParaboloidFit {
    double CurvatureX = 0;
    double CurvatureY = 0;
    double OffsetX = 0;
    double OffsetY = 0;
};

// The shift of each component, in the order red, green, blue.
struct CChannelShifts {
    CColorShift Red;
    CColorShift Green;
    CColorShift Blue;
};

// Bilinear sampling at a shift: the integer offsets and the four Q15 weights of the pixels
// (ix, iy), (ix + 1, iy), (ix, iy + 1) and (ix + 1, iy + 1).
struct CBilinearWeights {
    int32_t Ix = 0;
    int32_t Iy = 0;
    int32_t Fx = 0;
    int32_t Fy = 0;
    int32_t W00 = 0;
    int32_t W01 = 0;
    int32_t W10 = 0;
    int32_t W11 = 0;
};

// The offsets (dx, dy) of a difference table, each in -2..2, at index (dy + 2) x 5 + (dx + 2).
inline constexpr int32_t AlignmentTableSize = 25;
using TAlignmentTable = double[AlignmentTableSize];

// The least-squares parabola along each axis of a 5 x 5 table and the offset of its minimum (0 on
// an axis whose curvature is within 1e-12 of 0).
CParaboloidFit FitDifferenceParaboloid(const TAlignmentTable& table);
// The shifts g (green against red) and b (blue against red) that best explain the pair fits of red
// against green, red against blue and green against blue, each axis weighted by the pair's
// curvature. False when the pair offsets disagree with the reconciled shifts by more than a fifth
// of the longest of g, b and b - g.
bool CombinePairShifts(const CParaboloidFit& redGreen, const CParaboloidFit& redBlue, const CParaboloidFit& greenBlue,
                       CColorShift& g, CColorShift& b);
// The component shifts from the pair shifts g, b and c = b - g: the longest pair (the first of equal
// ones in the order g, b, c) is split in half between its two components, the third follows it.
CChannelShifts SplitChannelShifts(const CColorShift& g, const CColorShift& b, const CColorShift& c);
// From three pair fits: true with the component shifts when every curvature is above 0, no fit's
// curvatures differ by a factor of 8 or more, the pair offsets agree and every pair shift is shorter
// than 1.5 pixels.
bool ReconcilePairFits(const CParaboloidFit& redGreen, const CParaboloidFit& redBlue, const CParaboloidFit& greenBlue,
                       CChannelShifts& shifts);
// The sampling record of a shift: ix = floor(x), fx = round((x - ix) x 32768) half away from zero
// (32768 carries into ix + 1), likewise for y; the weights are products of the fractions >> 15.
CBilinearWeights ComputeBilinearWeights(const CColorShift& shift);

class CImageColorComponentsAligner {
public:
    // Over a colour page (colour type 2) and a black-and-white mask of the same size, both
    // required; the page's two resolutions must be equal. Broken requirements are the internal
    // error.
    CImageColorComponentsAligner(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& mask);
    CImageColorComponentsAligner(const CImageColorComponentsAligner&) = delete;
    CImageColorComponentsAligner& operator=(const CImageColorComponentsAligner&) = delete;

    // Estimates the shifts and, when one is at least 0.05 pixel long, makes the aligned page and
    // sets the aligned flag; otherwise clears it. An untrustworthy estimate is no error: the flag
    // stays clear.
    void Align();
    // Whether the last Align made an aligned page.
    bool IsAligned() const { return m_aligned; }
    // The aligned page when the flag is set, else the page itself (a new reference either way).
    Vtrl::CPtr<IImage> GetAlignedImage() const;

    // The component shifts, or false when the differences do not allow a trustworthy estimate.
    bool EstimateShifts(CChannelShifts& shifts) const;
    // The mean squared differences of red against green, red against blue and green against blue
    // over the mask's black pixels; false when an offset is seen fewer than 50 times.
    bool AccumulateDifferences(TAlignmentTable& redGreen, TAlignmentTable& redBlue, TAlignmentTable& greenBlue) const;
    // A new page (the page's information, written line by line) in which every component is
    // resampled at its shift; pixels outside the window that all shifts can sample take the
    // luminance of the source pixel on all three bytes.
    Vtrl::CPtr<IImage> MakeShiftedImage(const CChannelShifts& shifts) const;

private:
    Vtrl::CPtr<IImage> m_image;
    Vtrl::CPtr<IImage> m_mask;
    int32_t m_width = 0;
    int32_t m_height = 0;
    bool m_aligned = false;
    Vtrl::CPtr<IImage> m_alignedImage;
};

} // namespace Image
