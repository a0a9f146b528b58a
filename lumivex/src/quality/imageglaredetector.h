// Image::CImageGlareDetector: one bright, compact, roughly elliptical spot on a gray page, the
// glare a lamp or a flash leaves on glossy paper.
//
// The page is smoothed and scaled to about 100,000 pixels (G, W' x H'; everything below is in G's
// coordinates). A bisection over brightness thresholds 191..255 looks for a mask of bright pixels
// covering 2 to 5 times the area fraction of the page without being fragmented (fewer run-length
// words, row terminators included, than 0.12 of its pixels). The mask is widened, its largest
// compact area (more pixels than 0.3 of its bounding box, a box larger than the area fraction of
// the page) is fitted with an ellipse by its second moments, and the spot is accepted when the
// gray values and radial gradients on two nested outlines of that ellipse look like glare and the
// analyser's edge statistics of the cells around its centre agree.
//
// The ellipse is the set of points with a (x - xc)^2 - 2 b (x - xc)(y - yc) + c (y - yc)^2 = 1.
// The moment fit k = 2 n / (Sxx Syy - Sxy^2) gives (k Syy, k Sxy, k Sxx): the points at a
// Mahalanobis distance of sqrt(1/2) from the mean; the reported ellipse has twice its size.
#pragma once

#include <cstdint>
#include <vector>

#include "Image/image.h"
#include "Image/imagedefectanalyzer.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"
#include "Vtrl/tree.h"
#include "algorithms/connectedareas.h"
#include "quality/imageedgepicker.h"

namespace Image {

// The scaled gray image G, one byte a pixel (darkness), rows one after another.
struct CGlareGrayImage {
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<uint8_t> Values;

    int32_t At(int32_t x, int32_t y) const
    {
        return Values[static_cast<size_t>(y) * static_cast<size_t>(Width) + static_cast<size_t>(x)];
    }
};

// Every pixel of the gray `image`.
CGlareGrayImage ReadGlareGrayImage(const Vtrl::CPtr<IImage>& image);

// The columns where line y crosses the ellipse, floored; false when the line misses it (or the
// crossing is not a finite number).
bool GetGlareEllipseRowSpan(const CGlareEllipse& ellipse, int32_t y, int32_t& left, int32_t& right);

// Running moments of samples folded every 256 samples; the smallest and largest start at 0.
template <class Partial> struct CGlareMoments {
    Partial PartialSum = 0;
    Partial PartialSquares = 0;
    double Sum = 0.0;
    double Squares = 0.0;
    int64_t Count = 0;
    double Smallest = 0.0;
    double Largest = 0.0;

    void Add(Partial value)
    {
        PartialSum += value;
        PartialSquares += value * value;
        ++Count;
        if ((Count & 255) == 0) {
            Fold();
        }
        const double v = static_cast<double>(value);
        Smallest = v < Smallest ? v : Smallest;
        Largest = v > Largest ? v : Largest;
    }
    void Fold()
    {
        Sum += static_cast<double>(PartialSum);
        Squares += static_cast<double>(PartialSquares);
        PartialSum = 0;
        PartialSquares = 0;
    }
    // sum / count, 0 without samples.
    double GetMean() const
    {
        return Count < 1 ? 0.0 : (Sum + static_cast<double>(PartialSum)) / static_cast<double>(Count);
    }
    // sqrt(squares / (count - 1) - mean^2), 0 below two samples or where rounding makes the
    // radicand negative.
    double GetDeviation() const;
};

// What one ellipse outline shows: the radial derivative R (towards the centre) and the gray value.
struct CGlareRingStatistics {
    // Pixels whose R is above -2^-52, and the others.
    int32_t PositiveCount = 0;
    int32_t NegativeCount = 0;
    CGlareMoments<double> Radial;
    CGlareMoments<int64_t> Gray;
};

// The outline of `ellipse` in G line by line (lines 1..H' - 1, columns clamped to 1..W' - 1), the
// centre pixel left out.
CGlareRingStatistics CollectGlareRingStatistics(const CGlareGrayImage& gray, const CGlareEllipse& ellipse);
// Whether the outline of `ellipse` and of the one 2.5 times smaller in area look like glare.
bool CheckGlareRings(const CGlareGrayImage& gray, const CGlareEllipse& ellipse);

// An area of the widened bright mask.
class CGlareArea final : public CConnectedAreaBase<CGlareArea> {};
using CGlareRun = CConnectedRun<CGlareArea>;

// The moment ellipse of the area's pixels (the test ellipse, before the ring check): false below
// 20 pixels and where the pixels give no finite ellipse (Sxx Syy - Sxy^2 not above
// 1e-9 Sxx Syy, collinear pixels among them). An area without runs in `runs` is the internal error.
bool FitGlareMomentEllipse(const CGlareArea& area, const Vtrl::CArray<CGlareRun>& runs, CGlareEllipse& ellipse);
// The moment ellipse when its rings pass, at twice its linear size.
bool FitGlareEllipse(const CGlareArea& area, const Vtrl::CArray<CGlareRun>& runs, const CGlareGrayImage& gray,
                     CGlareEllipse& ellipse);
// The candidate to fit: of the areas whose bounding box is larger than `minimalArea` and holds
// more than 0.3 of its pixels, the first with the most pixels; null when there is none.
const CGlareArea* SelectGlareCandidate(const Vtrl::CTree<CGlareArea>& areas, double minimalArea);

// s = sqrt(100000 / (width x height)), 1 when that is above 0.7.
double ComputeGlareScale(int32_t width, int32_t height);
// The smoothing before the scaling: max(sqrt(0.6 / scale), 1).
double ComputeGlareSigma(double scale);
// The cell of the centre (xc, yc) of G (width x height) in a matrix of rows x columns cells,
// clamped into the matrix (rows and columns at least 1).
void GetGlareCellPosition(int32_t width, int32_t height, int32_t rows, int32_t columns, double xc, double yc,
                          int32_t& column, int32_t& row);

// Of the cells of rows row - 1..row + 1 and columns column - 1..column + 1 inside the matrix, the
// one with the smallest mean, starting from (row, column) and replaced only by a smaller mean in
// row order: its index in the cell array. (row, column) must lie inside the matrix.
int32_t FindQuietestGlareCell(const CCellMatrix& cells, int32_t row, int32_t column);

class CImageGlareDetector {
public:
    // The gray `image` and the analyser's glare parameters: the first threshold of the search
    // (values outside 0..255 convert as the nearest end), the most steps (at least 1), the area
    // fraction (above 0), and the noise level. Broken requirements are the internal error.
    CImageGlareDetector(const Vtrl::CPtr<IImage>& image, int32_t initialThreshold, int32_t iterationLimit,
                        double areaFraction, double noiseLevel);

    // The result, computed on the first call with the analyser's cell statistics and kept.
    Vtrl::CPtr<IImageGlareDetectorResult> GetResult(const CCellMatrix& cells);
    // Whether glare is found; then its ellipse and threshold.
    bool Detect(const CCellMatrix& cells, CGlareEllipse& ellipse, int32_t& threshold) const;

    // The bisection over thresholds on the bright (inverted) image: the last mask computed and
    // its threshold.
    Vtrl::CPtr<IImage> FindBrightSpotMask(const Vtrl::CPtr<IImage>& bright, int32_t& threshold) const;
    // Whether the cells around the centre (xc, yc) of G (width x height) agree with glare.
    bool CheckCellStatistics(int32_t width, int32_t height, double xc, double yc, const CCellMatrix& cells) const;

private:
    Vtrl::CPtr<IImage> m_image;
    int32_t m_initialThreshold;
    int32_t m_iterationLimit;
    double m_areaFraction;
    double m_noiseLevel;
    Vtrl::CPtr<IImageGlareDetectorResult> m_result;
};

} // namespace Image
