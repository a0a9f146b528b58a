// The glare detector.
#include "quality/imageglaredetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Image/imagereaders.h"
#include "Image/imageservices.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "algorithms/flatsignaldescriptors.h"
#include "quality/imagedefectanalyzerparams.h"
#include "services/imageservices.h"
#include "toolset/bwimageoperations.h"

namespace Image {

namespace {

// Serves as the tolerance for a vanishing quadratic term, as the tie band that counts a flat
// radial derivative as positive, and as the term that keeps the noise ratio's division defined at
// noise level 0.
constexpr double GlareEpsilon = 2.220446049250313e-16;
constexpr double GlareTargetPixels = 100000.0;
constexpr int32_t GlareLowestThreshold = 191;
constexpr int32_t GlareHighestThreshold = 255;
constexpr int32_t GlareMinimalFitPixels = 20;
// Coordinates far outside any image, kept where a double is turned into a column or a line.
constexpr double GlareCoordinateLimit = 1073741824.0;

int32_t FloorToInt(double value)
{
    // The clamp comes before the cast because casting a double outside the range of int32_t is
    // undefined behaviour. NaN passes through the clamp, so callers test for finite values first.
    // Floor takes -0.5 to -1, where a bare cast would give 0.
    return static_cast<int32_t>(std::floor(std::clamp(value, -GlareCoordinateLimit, GlareCoordinateLimit)));
}

int32_t CeilToInt(double value)
{
    return static_cast<int32_t>(std::ceil(std::clamp(value, -GlareCoordinateLimit, GlareCoordinateLimit)));
}

// A gray image holding the dense pixels, read once so that the search's conversions do not
// recompute the smoothing.
Vtrl::CPtr<IImage> MakeGlareMemoryImage(const CGlareGrayImage& gray, const Vtrl::CPtr<IImageInfo>& info)
{
    const Vtrl::CPtr<IImage> image = GetImageServices()->CreateMemoryGrayImage(info, 1);
    const Vtrl::CPtr<IGrayImageWriter> writer = CreateGrayImageWriter(image);
    for (int32_t y = 0; y < gray.Height; ++y) {
        CGrayColor* line = writer->LockLine(y);
        std::memcpy(line, gray.Values.data() + static_cast<size_t>(y) * static_cast<size_t>(gray.Width),
                    static_cast<size_t>(gray.Width));
        writer->UnlockLine(y);
    }
    return image;
}

} // namespace

// The folded totals and the partial sums are added together here, so the method stays const and
// needs no Fold call first. Samples 10 and 20 give 500 / 1 - 15 * 15 = 275, so 16.58. The limits
// in CheckGlareRings and in its callers' results depend on this exact formula.
template <class Partial> double CGlareMoments<Partial>::GetDeviation() const
{
    if (Count < 2) {
        return 0.0;
    }
    const double mean = GetMean();
    const double squares = Squares + static_cast<double>(PartialSquares);
    const double radicand = squares / static_cast<double>(Count - 1) - mean * mean;
    return radicand > 0.0 ? std::sqrt(radicand) : 0.0;
}

// GetDeviation is defined in this source file, not in the header, so each Partial type used
// elsewhere needs an explicit instantiation here to link.
template struct CGlareMoments<double>;
template struct CGlareMoments<int64_t>;

CGlareGrayImage ReadGlareGrayImage(const Vtrl::CPtr<IImage>& image)
{
    Vtrl::CheckInternal(!image.IsNull() && image->GetColorType() == ICT_Gray);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    Vtrl::CheckInternal(!info.IsNull());
    CGlareGrayImage gray;
    gray.Width = info->GetWidth();
    gray.Height = info->GetHeight();
    Vtrl::CheckInternal(gray.Width >= 0 && gray.Height >= 0);
    // Both factors are widened before the multiplication so that a large page does not overflow
    // int32_t; the row offsets below do the same.
    gray.Values.resize(static_cast<size_t>(gray.Width) * static_cast<size_t>(gray.Height));
    const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(image);
    for (int32_t y = 0; y < gray.Height; ++y) {
        const CGrayColor* line = reader->LockLine(y);
        std::memcpy(gray.Values.data() + static_cast<size_t>(y) * static_cast<size_t>(gray.Width), line,
                    static_cast<size_t>(gray.Width));
        reader->UnlockLine(y);
    }
    return gray;
}

// With X = x - CenterX and u = y - CenterY the outline becomes A X^2 - 2 d X + e = 0, whose roots
// are (d -+ sqrt(d^2 - A e)) / A. For A = C = 0.01, B = 0, centre (50.5, 50) and y = 56: e =
// -0.64, the root is 0.08, X is -8 and 8, and the floored columns are 42 and 58. The outputs are
// written only on success.
bool GetGlareEllipseRowSpan(const CGlareEllipse& ellipse, int32_t y, int32_t& left, int32_t& right)
{
    const double u = y - ellipse.CenterY;
    const double d = ellipse.B * u;
    const double e = ellipse.C * u * u - 1.0;
    double x1 = 0.0;
    double x2 = 0.0;
    if (std::fabs(ellipse.A) > GlareEpsilon) {
        const double discriminant = d * d - ellipse.A * e;
        // Written as a negated comparison so that a NaN discriminant is rejected too.
        if (!(discriminant >= 0.0)) {
            return false;
        }
        const double root = std::sqrt(discriminant);
        x1 = (d - root) / ellipse.A;
        x2 = (d + root) / ellipse.A;
    } else {
        if (!(std::fabs(d) > GlareEpsilon)) {
            return false;
        }
        x1 = -0.5 * e / d;
        x2 = x1;
    }
    x1 += ellipse.CenterX;
    x2 += ellipse.CenterX;
    if (!std::isfinite(x1) || !std::isfinite(x2)) {
        return false;
    }
    left = FloorToInt(x1);
    right = FloorToInt(x2);
    return true;
}

CGlareRingStatistics CollectGlareRingStatistics(const CGlareGrayImage& gray, const CGlareEllipse& ellipse)
{
    CGlareRingStatistics statistics;
    const int32_t width = gray.Width;
    const int32_t height = gray.Height;
    const double a = ellipse.A;
    const double b = ellipse.B;
    // The vertical half height of the ellipse. Coefficients that describe no ellipse make this
    // infinite or NaN, and the finite test below then returns empty statistics.
    const double halfExtent = std::sqrt(a / (a * ellipse.C - b * b));
    // The ellipse's lowest point lies this far to the right of the centre and its highest point
    // equally far to the left; it is 0 when B is 0.
    const double topShift = b * halfExtent / a;
    // Lines and columns 1.. keep the neighbours to the left and above inside G.
    if (width < 2 || height < 2 || !std::isfinite(halfExtent) || !std::isfinite(topShift)) {
        return statistics;
    }
    const double xc = ellipse.CenterX;
    const double yc = ellipse.CenterY;
    const int32_t firstLine = std::max(FloorToInt(yc - halfExtent), 1);
    const int32_t lastLine = std::min(CeilToInt(yc + halfExtent), height - 1);
    const int32_t centreX = FloorToInt(xc);
    const int32_t centreY = FloorToInt(yc);
    const auto clampColumn = [width](int32_t x) { return std::clamp(x, 1, width - 1); };
    // Both sides start at the column of the highest point, so the first crossed line is joined to
    // it from the left and from the right. With start 50 and crossings 47 and 53, columns 47..50
    // and 50..53 are added, the start column once for each side.
    int32_t previousLeft = clampColumn(FloorToInt(xc - topShift));
    int32_t previousRight = previousLeft;

    const auto addPixel = [&](int32_t x, int32_t y) {
        // The centre pixel has no direction to the centre; its distance is 0 and the division
        // below would fail.
        if (x == centreX && y == centreY) {
            return;
        }
        const int32_t v = gray.At(x, y);
        statistics.Gray.Add(v);
        const double n = centreX - x;
        const double m = centreY - y;
        // The backward differences are projected on the unit vector from the pixel to the centre.
        // With the centre 3 columns right and 4 lines down, v = 100, left 110 and above 105, the
        // result is (-3 * ... )-free: (3 * 10 + 4 * 5) / 5 = 10. Values are darkness, so a
        // positive result means the page gets brighter towards the centre.
        const double radial = (n * (gray.At(x - 1, y) - v) + m * (gray.At(x, y - 1) - v)) / std::sqrt(n * n + m * m);
        statistics.Radial.Add(radial);
        if (radial > -GlareEpsilon) {
            ++statistics.PositiveCount;
        } else {
            ++statistics.NegativeCount;
        }
    };
    for (int32_t y = firstLine; y <= lastLine; ++y) {
        int32_t left = 0;
        int32_t right = 0;
        // Rounding outwards can put the first and last lines just outside the ellipse. A missed
        // line is skipped, but on the last one both sides are drawn to the lowest point to close
        // the outline.
        if (!GetGlareEllipseRowSpan(ellipse, y, left, right)) {
            if (y != lastLine) {
                continue;
            }
            left = FloorToInt(xc + topShift);
            right = left;
        }
        left = clampColumn(left);
        right = clampColumn(right);
        // Filling the columns between the previous crossing and this one keeps the outline
        // connected where it runs nearly flat and moves several columns per line.
        for (int32_t x = std::min(left, previousLeft); x <= std::max(left, previousLeft); ++x) {
            addPixel(x, y);
        }
        for (int32_t x = std::min(right, previousRight); x <= std::max(right, previousRight); ++x) {
            addPixel(x, y);
        }
        previousLeft = left;
        previousRight = right;
    }
    return statistics;
}

// The limits are compared with darkness values, so a smaller inner mean is a brighter inside. The
// branches go from an inside hardly brighter than the outline, which needs the most evidence, to a
// very bright one, which needs little.
bool CheckGlareRings(const CGlareGrayImage& gray, const CGlareEllipse& ellipse)
{
    const CGlareRingStatistics outer = CollectGlareRingStatistics(gray, ellipse);
    CGlareEllipse innerEllipse = ellipse;
    // Multiplying all three coefficients keeps centre, shape and tilt and divides the semi-axes by
    // sqrt(2.5): 10 becomes 6.32.
    innerEllipse.A *= 2.5;
    innerEllipse.B *= 2.5;
    innerEllipse.C *= 2.5;
    const CGlareRingStatistics inner = CollectGlareRingStatistics(gray, innerEllipse);
    const double outerMean = outer.Gray.GetMean();
    const double innerMean = inner.Gray.GetMean();
    const double outerDeviation = outer.Gray.GetDeviation();
    // With an outer mean of 100, inner means from 87 up land here. If both outlines are empty,
    // both means are 0 and this branch is taken too; the smallest radial value is then 0, so the
    // spot is rejected.
    if (innerMean >= 0.87 * outerMean) {
        if (inner.Radial.Smallest >= -4.02 || outer.PositiveCount >= 66 || outerDeviation >= 18.71) {
            return false;
        }
        if (inner.Gray.GetDeviation() < 1.17 * outerDeviation || inner.Gray.Largest < 88 ||
            outer.NegativeCount < 0.609 * outer.PositiveCount || inner.NegativeCount >= 1.333 * inner.PositiveCount) {
            return true;
        }
        return inner.NegativeCount < 20;
    }
    // An empty inner outline has mean 0 and is handled like a very bright one. Only a steep
    // negative radial value on the outer outline rejects it.
    if (inner.Gray.Count == 0 || innerMean < 31.49) {
        return outer.Radial.Smallest >= -38.51;
    }
    if (inner.NegativeCount >= 1.333 * inner.PositiveCount) {
        return true;
    }
    return 0.65 * outer.PositiveCount <= outer.NegativeCount;
}

// Walks the run array once from the area's first run, counting lines by sentinels, and turns the
// second moments into ellipse coefficients. A filled disc of radius 20 gives A = C = 8 / 400 =
// 0.02, a semi-axis of 7.07, well inside the disc.
bool FitGlareMomentEllipse(const CGlareArea& area, const Vtrl::CArray<CGlareRun>& runs, CGlareEllipse& ellipse)
{
    const CGlareRun* run = runs.GetPtr();
    const CGlareRun* const end = run + runs.GetSize();
    while (run != end && run->Area != &area) {
        ++run;
    }
    Vtrl::CheckInternal(run != end);
    // Labelling runs from the top, so the area's first run lies on its top line.
    CFlatSignalDescriptors moments(CFlatSignalDescriptors::CentralSecond);
    int64_t count = 0;
    int64_t sumX = 0;
    int64_t sumY = 0;
    for (int32_t y = area.Rect.top; run != end && y < area.Rect.bottom; ++run) {
        // Runs carry no line number; the sentinel that ends each line is the only thing that
        // advances y, so it must be tested before the area is compared.
        if (run->IsSentinel()) {
            ++y;
            continue;
        }
        if (run->Area != &area) {
            continue;
        }
        for (int32_t x = run->Start(); x < run->End(); ++x) {
            moments.AddPoint(x, y);
        }
        count += run->End() - run->Start();
        // The sum of consecutive columns as an arithmetic series: a run from 3 to end 7 gives (3 +
        // 7 - 1) * 4 / 2 = 18 = 3 + 4 + 5 + 6. One of the two factors is always even, so the
        // halving is exact.
        sumX += (int64_t{run->Start()} + run->End() - 1) * (run->End() - run->Start()) / 2;
        sumY += int64_t{y} * (run->End() - run->Start());
    }
    if (count < GlareMinimalFitPixels) {
        return false;
    }
    CCentralMoments central;
    moments.GetCentralMoments(central);
    const double sxx = central.Mxx;
    const double sxy = central.Mxy;
    const double syy = central.Myy;
    const double determinant = sxx * syy - sxy * sxy;
    // The limit is relative to the spreads, so it does not depend on the size of the area. Pixels
    // on a single line give syy = 0 and 0 > 0 fails; NaN fails as well.
    if (!(determinant > 1e-9 * sxx * syy)) {
        return false;
    }
    const double n = static_cast<double>(count);
    const double k = 2.0 * n / determinant;
    if (!std::isfinite(k)) {
        return false;
    }
    // The moments swap places because the coefficients come from the inverse of the moment matrix:
    // a wide horizontal spread makes the coefficient of y large and that of x small.
    ellipse = CGlareEllipse{k * syy, k * sxy, k * sxx, static_cast<double>(sumX) / n, static_cast<double>(sumY) / n};
    return true;
}

bool FitGlareEllipse(const CGlareArea& area, const Vtrl::CArray<CGlareRun>& runs, const CGlareGrayImage& gray,
                     CGlareEllipse& ellipse)
{
    CGlareEllipse test;
    if (!FitGlareMomentEllipse(area, runs, test) || !CheckGlareRings(gray, test)) {
        return false;
    }
    // The rings are tested on the small ellipse and only the result is enlarged: a quarter of each
    // coefficient doubles the semi-axes, so 7.07 becomes 14.14.
    ellipse = CGlareEllipse{test.A / 4, test.B / 4, test.C / 4, test.CenterX, test.CenterY};
    return true;
}

const CGlareArea* SelectGlareCandidate(const Vtrl::CTree<CGlareArea>& areas, double minimalArea)
{
    const CGlareArea* best = nullptr;
    for (const CGlareArea* area = areas.GetFirstChild(); area != nullptr; area = area->GetNext()) {
        // The sides are 64-bit and the product is a double, so no rectangle overflows. A box of
        // 100 x 50 with a minimum of 4000 passes the size test and then needs more than 1500
        // pixels.
        const double box = static_cast<double>(int64_t{area->Rect.right} - area->Rect.left) *
                           static_cast<double>(int64_t{area->Rect.bottom} - area->Rect.top);
        if (!(box > minimalArea) || !(area->PixelCount > 0.3 * box)) {
            continue;
        }
        // Of equal counts the first in labelling order.
        if (best == nullptr || area->PixelCount > best->PixelCount) {
            best = area;
        }
    }
    return best;
}

// A page of 2480 x 3508 gives 0.107, so G is about 266 x 376. Pages below about 204,000 pixels
// exceed 0.7 and are not scaled.
double ComputeGlareScale(int32_t width, int32_t height)
{
    const double scale = std::sqrt(GlareTargetPixels / (static_cast<double>(width) * static_cast<double>(height)));
    return scale > 0.7 ? 1.0 : scale;
}

double ComputeGlareSigma(double scale)
{
    // A stronger reduction needs more smoothing beforehand: scale 0.107 gives about 2.37. From
    // scale 0.6 up the minimum of 1 applies, so an unscaled page is smoothed as well.
    return std::max(std::sqrt(0.6 / scale), 1.0);
}

void GetGlareCellPosition(int32_t width, int32_t height, int32_t rows, int32_t columns, double xc, double yc,
                          int32_t& column, int32_t& row)
{
    Vtrl::CheckInternal(rows >= 1 && columns >= 1);
    // In doubles: the cell width W' / K is below 1 on a page of more columns of cells than pixels
    // of G, and a centre on the last column would give K.
    const double cellWidth = static_cast<double>(width) / columns;
    const double cellHeight = static_cast<double>(height) / rows;
    // With width 266 and 4 columns a cell is 66.5 wide: xc = 140 gives column 2, and xc = 266
    // gives 4, clamped to 3. Clamping before the cast also covers centres outside G.
    column = static_cast<int32_t>(std::clamp(std::floor(xc / cellWidth), 0.0, static_cast<double>(columns - 1)));
    row = static_cast<int32_t>(std::clamp(std::floor(yc / cellHeight), 0.0, static_cast<double>(rows - 1)));
}

int32_t FindQuietestGlareCell(const CCellMatrix& cells, int32_t row, int32_t column)
{
    Vtrl::CheckInternal(row >= 0 && row < cells.Rows && column >= 0 && column < cells.Columns);
    Vtrl::CheckInternal(int64_t{cells.Rows} * cells.Columns == cells.Cells.GetSize());
    const auto meanOf = [&](int32_t r, int32_t c) {
        // GetMean is not const, so it runs on a copy and the caller's matrix stays unchanged.
        CSignalAccumulator cell = cells.Cells[r * cells.Columns + c];
        return cell.GetMean();
    };
    int32_t best = row * cells.Columns + column;
    double bestMean = meanOf(row, column);
    for (int32_t r = std::max(row - 1, 0); r <= std::min(row + 1, cells.Rows - 1); ++r) {
        for (int32_t c = std::max(column - 1, 0); c <= std::min(column + 1, cells.Columns - 1); ++c) {
            const double mean = meanOf(r, c);
            // An empty cell has mean 0 and so beats any neighbour with a positive mean;
            // CheckCellStatistics then rejects the spot because the chosen cell has no samples.
            if (mean < bestMean) {
                bestMean = mean;
                best = r * cells.Columns + c;
            }
        }
    }
    return best;
}

CImageGlareDetector::CImageGlareDetector(const Vtrl::CPtr<IImage>& image, int32_t initialThreshold,
                                         int32_t iterationLimit, double areaFraction, double noiseLevel)
    : m_image(image), m_initialThreshold(initialThreshold), m_iterationLimit(iterationLimit),
      m_areaFraction(areaFraction), m_noiseLevel(noiseLevel)
{
    Vtrl::CheckInternal(!m_image.IsNull() && m_image->GetColorType() == ICT_Gray);
    // At least one step guarantees that FindBrightSpotMask makes a mask before it returns.
    Vtrl::CheckInternal(iterationLimit >= 1);
    Vtrl::CheckInternal(areaFraction > 0);
}

Vtrl::CPtr<IImageGlareDetectorResult> CImageGlareDetector::GetResult(const CCellMatrix& cells)
{
    // A result without glare is kept as well, so later calls return the first answer even when
    // they pass other cells.
    if (!m_result.IsNull()) {
        return m_result;
    }
    CGlareEllipse ellipse;
    int32_t threshold = 0;
    const bool glare = Detect(cells, ellipse, threshold);
    const Vtrl::CPtr<IImageGlareDetectorResult> result(new CImageGlareDetectorResult());
    if (glare) {
        result->SetHasGlare(true);
        result->SetGlareEllipse(ellipse);
        result->SetGlareThreshold(threshold);
    }
    m_result = result;
    return m_result;
}

bool CImageGlareDetector::Detect(const CCellMatrix& cells, CGlareEllipse& ellipse, int32_t& threshold) const
{
    const Vtrl::CPtr<IImageInfo> info = m_image->GetImageInfo();
    Vtrl::CheckInternal(!info.IsNull());
    const double scale = ComputeGlareScale(info->GetWidth(), info->GetHeight());
    const double sigma = ComputeGlareSigma(scale);
    // Smoothing comes before the reduction so that fine print does not alias into G. All later
    // coordinates, including the reported ellipse, are in the scaled image.
    const Vtrl::CPtr<IImage> scaled = StretchImage(GaussSmoothImageInteger(m_image, sigma), scale, SM_Area);
    const CGlareGrayImage gray = ReadGlareGrayImage(scaled);
    const Vtrl::CPtr<IImage> bright = InvertImage(MakeGlareMemoryImage(gray, scaled->GetImageInfo()), nullptr);

    int32_t maskThreshold = 0;
    const Vtrl::CPtr<IImage> mask = ApplyMorphologicalFilter(FindBrightSpotMask(bright, maskThreshold), 2);
    Vtrl::CTree<CGlareArea> areas;
    Vtrl::CArray<CGlareRun> runs;
    LabelRleConnectedAreas(mask, areas, runs);
    const double minimalArea =
        std::floor(static_cast<double>(gray.Width) * m_areaFraction * static_cast<double>(gray.Height));
    const CGlareArea* candidate = SelectGlareCandidate(areas, minimalArea);
    CGlareEllipse fitted;
    // The order matters: the fit must succeed and fill the ellipse before its centre is used to
    // look up the cells.
    const bool found = candidate != nullptr && FitGlareEllipse(*candidate, runs, gray, fitted) &&
                       CheckCellStatistics(gray.Width, gray.Height, fitted.CenterX, fitted.CenterY, cells);
    // The candidate points into this tree, so nothing may read it from here on; the result uses
    // only the copied ellipse.
    areas.DeleteAllChildren();
    if (!found) {
        return false;
    }
    ellipse = fitted;
    threshold = maskThreshold;
    return true;
}

Vtrl::CPtr<IImage> CImageGlareDetector::FindBrightSpotMask(const Vtrl::CPtr<IImage>& bright, int32_t& threshold) const
{
    const Vtrl::CPtr<IImageInfo> info = bright->GetImageInfo();
    Vtrl::CheckInternal(!info.IsNull());
    // In doubles: a host's area fraction may make these far larger than any pixel count.
    const double area = static_cast<double>(info->GetWidth()) * static_cast<double>(info->GetHeight());
    // For G of 100,000 pixels and a fraction of 0.01 the accepted count runs from about 2000 up
    // to, but not including, about 5000.
    const double low = std::floor(2 * m_areaFraction * area);
    const double high = std::floor(5 * m_areaFraction * area);
    int32_t t = m_initialThreshold;
    int32_t lo = GlareLowestThreshold;
    int32_t hi = GlareHighestThreshold;
    Vtrl::CPtr<IImage> mask;
    // The threshold the last mask was made with: a search that runs out of steps has already
    // moved t on.
    int32_t maskThreshold = t;
    // The search relies on the black count falling as the threshold rises. If 230 leaves too few
    // pixels, the next try is 191 + 39 / 2 = 210; if that gives too many, it is 210 + 20 / 2 =
    // 220. When the interval closes without a match, the last mask is still returned and the later
    // checks decide.
    for (int32_t step = 0; step < m_iterationLimit; ++step) {
        mask = ConvertToRleImage(bright, static_cast<uint8_t>(std::clamp(t, 0, 255)));
        maskThreshold = t;
        const double pixels = CountBlackPixels(mask);
        if (pixels < low) {
            hi = t;
        } else if (pixels >= high || GetBWImageRleWordCount(mask) >= 0.12 * pixels) {
            lo = t;
        } else {
            break;
        }
        // A starting threshold outside the bounds can cross them: 100 with too few pixels sets hi
        // below lo, and the search stops with that mask.
        if (int64_t{hi} - lo <= 1) {
            break;
        }
        t = lo + (hi - lo) / 2;
    }
    threshold = maskThreshold;
    return mask;
}

bool CImageGlareDetector::CheckCellStatistics(int32_t width, int32_t height, double xc, double yc,
                                              const CCellMatrix& cells) const
{
    // An empty matrix means no glare; without this test GetGlareCellPosition would raise the
    // internal error.
    if (cells.Rows < 1 || cells.Columns < 1) {
        return false;
    }
    int32_t column = 0;
    int32_t row = 0;
    GetGlareCellPosition(width, height, cells.Rows, cells.Columns, xc, yc, column, row);
    CSignalAccumulator cell = cells.Cells[FindQuietestGlareCell(cells, row, column)];
    const int64_t n = cell.Count;
    const double m = cell.GetMean();
    const double d = cell.GetDeviation();
    if (n <= 0 || m < 2.5) {
        return false;
    }
    // The mean edge amplitude relative to the noise level. At noise level 0 any mean that got this
    // far gives a huge ratio and takes the first branch.
    const double o = m / (m_noiseLevel + GlareEpsilon);
    if (o >= 15.448) {
        if (m >= 5.653) {
            return false;
        }
        // With mean 5 and noise 0.3 the ratio is 16.67; given 1000 samples, a deviation of 3
        // reaches the last test and is accepted, while 2.5 is rejected.
        if (d >= 4.001 || m < 4.068 || n < 650) {
            return true;
        }
        if (d < 2.865) {
            return false;
        }
        return o < 16.905;
    }
    if (n < 20) {
        return false;
    }
    // Any one of the three is enough; a cell that is low in all of them passes only with fewer
    // than 1020 samples.
    if (d >= 3.068 || o >= 13.745 || m >= 3.782) {
        return true;
    }
    return n < 1020;
}

} // namespace Image
