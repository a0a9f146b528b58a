// The separators skew finder.
#include "skew/separatorsskewanglefinder.h"

#include <cmath>

#include "Image/colordescription.h"
#include "Image/imageinfo.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "Vtrl/rational.h"
#include "toolset/bwimagerows.h"

namespace Image {

namespace {

constexpr size_t PoolPageBytes = 65536;
// Used when the image gives its resolution as 0.
constexpr int32_t UnknownResolutionDpi = 100;
constexpr double MaxMeanDegrees = 10;
constexpr double MaxDeviationDegrees = 0.5;
constexpr double MaxDisagreementDegrees = 0.5;

// Lets the areas builder allocate its nodes on the finder's pool instead of the general heap, so
// the nodes must be gone before that pool is.
struct CNewPooledArea {
    Vtrl::CBlockManager* pool;
    CSeparatorsConnectedArea* operator()() const { return new (*pool) CSeparatorsConnectedArea(pool); }
};

// max(1, factor x resolution rounded half away from zero).
int32_t Length(double factor, int32_t resolutionDpi)
{
    // At 300 dpi the factors 0.1, 0.2 and 1.6 give 30, 60 and 480 pixels. The lower limit matters
    // at tiny resolutions: 0.1 x 4 rounds to 0 and becomes 1.
    return static_cast<int32_t>(std::max(1L, std::lround(factor * resolutionDpi)));
}

// The squared diagonal of the area's rectangle, exact.
int64_t SquaredDiagonal(const CSeparatorsConnectedArea& area)
{
    // Widened before the subtraction, so neither the difference nor the squares overflow 32 bits.
    // Callers compare it with squared lengths and need no root.
    const int64_t w = int64_t{area.Rect.right} - area.Rect.left;
    const int64_t h = int64_t{area.Rect.bottom} - area.Rect.top;
    return w * w + h * h;
}

} // namespace

CSeparatorsSkewAngleFinder::CSeparatorsSkewAngleFinder(const Vtrl::CPtr<IImage>& image, int32_t directions)
    : m_image(image), m_directions(directions), m_pool(sizeof(CSeparatorsConnectedArea), PoolPageBytes)
{
    Vtrl::CheckInternal(image != nullptr);
    Vtrl::CheckInternal(image->GetColorType() == ICT_RLE);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    // One resolution sets the pixel lengths for both directions, including the page turned by 90
    // degrees.
    Vtrl::CheckInternal(info->GetHorizontalResolution() == info->GetVerticalResolution());
    Vtrl::CheckInternal((directions & (Horizontal | Vertical)) != 0);
    const int32_t r = info->GetHorizontalResolution() == 0 ? UnknownResolutionDpi : info->GetHorizontalResolution();
    m_minimalStrokeLength = Length(0.1, r);
    m_minimalSeparatorLength = Length(1.6, r);
    m_maximalSpread = Length(0.2, r);
    m_margin = Length(0.2, r);
}

Vtrl::CPtr<IImage> CSeparatorsSkewAngleFinder::FilterStrokes(const Vtrl::CPtr<IImage>& page) const
{
    return FilterRleStrokesKind1(FilterRleStrokes(page, m_minimalStrokeLength));
}

void CSeparatorsSkewAngleFinder::Find()
{
    // A direction that is not asked for, or finds nothing, keeps SS_None and angle 0, and
    // CombineDirections relies on both.
    TSkewStatus statusH = SS_None, statusV = SS_None;
    double angleH = 0, angleV = 0;
    if ((m_directions & Horizontal) != 0) {
        statusH = MeasureSeparators(FilterStrokes(m_image), angleH);
    }
    if ((m_directions & Vertical) != 0) {
        const CColorDescription black{0, 0, 0, 255, 0, 0};
        // The page is turned before filtering, because the stroke filter works along rows:
        // vertical rules must lie along them to survive.
        statusV = MeasureSeparators(FilterStrokes(RotateImage(m_image, Vtrl::rational(90), black)), angleV);
    }
    m_status = CombineDirections(statusH, angleH, statusV, angleV, m_angleDegrees);
}

void CSeparatorsSkewAngleFinder::CollectSeparators(const Vtrl::CPtr<IImage>& filtered)
{
    // The two directions share this list, so the separators of the first are dropped here; after
    // Find it holds those of the direction measured last.
    m_separators.DeleteAllChildren();
    const CBWImageSize size = GetBWImageSize(filtered);
    // Every labelled area starts in this local tree; the loop below moves the useful ones to the
    // members and deletes the rest.
    Vtrl::CTree<CSeparatorsConnectedArea> areas;
    {
        CConnectedAreasBuilder<CSeparatorsConnectedArea, CNewPooledArea> builder(areas, size.Width, nullptr,
                                                                                 CNewPooledArea{&m_pool});
        const Vtrl::CPtr<IRLEImageReader> reader = CreateBWReader(filtered);
        for (int32_t y = 0; y < size.Height; ++y) {
            CLockedBWRow row(*reader, y);
            builder.AddLine(row.Get());
        }
        builder.ResolveMerges();
    }
    const int64_t minimalLength = m_minimalSeparatorLength;
    for (CSeparatorsConnectedArea* area = areas.GetFirstChild(); area != nullptr;) {
        // Read before Detach, which takes the area out of the list being walked.
        CSeparatorsConnectedArea* const next = area->GetNext();
        area->Detach();
        // Only the top and bottom margins: a rule may run to the left and right edges.
        if (SquaredDiagonal(*area) >= minimalLength * minimalLength && area->Rect.top >= m_margin &&
            area->Rect.bottom <= size.Height - m_margin) {
            // With a margin of 60 on a page of 3300 rows, an area must have its top at 60 or below
            // and its bottom at 3240 or above.
            m_separators.AddLastChild(area);
        } else {
            delete area;
        }
        area = next;
    }
}

// Collects the areas, fits each one and hands the angles of the usable ones to AverageAngles,
// which can still turn the status into SS_None.
TSkewStatus CSeparatorsSkewAngleFinder::MeasureSeparators(const Vtrl::CPtr<IImage>& filtered, double& angleDegrees)
{
    CollectSeparators(filtered);
    if (!m_separators.HasChildren()) {
        return SS_None;
    }
    // Taken from the filtered page, so for vertical separators it is half the height of the
    // original page.
    const int64_t halfWidth = GetBWImageSize(filtered).Width / 2;
    const int64_t minimalLength = m_minimalSeparatorLength;
    TSkewStatus status = SS_Weak;
    std::vector<double> angles;
    for (const CSeparatorsConnectedArea* area = m_separators.GetFirstChild(); area != nullptr; area = area->GetNext()) {
        double angle = 0, spread = 0;
        const int64_t diagonal2 = SquaredDiagonal(*area);
        if (area->CalculateSkew(angle, spread) && spread <= m_maximalSpread &&
            diagonal2 >= minimalLength * minimalLength) {
            angles.push_back(angle);
            // Only an area that passed the fit and the spread limit can raise the status; a long
            // but ragged one does not count.
            if (diagonal2 >= halfWidth * halfWidth) {
                status = SS_Confident;
            }
        }
    }
    return AverageAngles(angles, status, angleDegrees);
}

TSkewStatus CSeparatorsSkewAngleFinder::AverageAngles(const std::vector<double>& angles, TSkewStatus status,
                                                      double& angleDegrees)
{
    // A single angle has no second one to confirm it, however long its separator.
    if (angles.size() < 2) {
        return SS_None;
    }
    double sum = 0, sumOfSquares = 0;
    for (const double angle : angles) {
        sum += angle;
        sumOfSquares += angle * angle;
    }
    const double n = static_cast<double>(angles.size());
    const double mean = sum / n;
    if (std::fabs(mean) > MaxMeanDegrees) {
        return SS_None;
    }
    // The variance is the mean square less the squared mean, which rounding can push just below 0
    // for equal angles, hence the clamp before the root. Angles 1.0 and 1.6 deviate by 0.3 and
    // pass; 1.0 and 2.2 deviate by 0.6 and fail.
    if (std::sqrt(std::fmax(0.0, sumOfSquares / n - mean * mean)) > MaxDeviationDegrees) {
        return SS_None;
    }
    // Written only after every test has passed, so a rejected set leaves the caller's value as it
    // was.
    angleDegrees = mean;
    return status;
}

TSkewStatus CSeparatorsSkewAngleFinder::CombineDirections(TSkewStatus statusH, double angleH, TSkewStatus statusV,
                                                          double angleV, double& angleDegrees)
{
    // Angles 1.2 and 1.5 give 1.35, while 1.2 and 1.8 cancel each other even when both are
    // confident. Two SS_None with angles 0 also pass through here and give SS_None with 0.
    if (statusH == statusV) {
        if (std::fabs(angleH - angleV) > MaxDisagreementDegrees) {
            angleDegrees = 0;
            return SS_None;
        }
        angleDegrees = (angleH + angleV) / 2;
        return statusH;
    }
    // The statuses differ from here on, so the vertical angle wins when the horizontal one is
    // missing, or is weak against a confident vertical one.
    if (statusH == SS_None || (statusH == SS_Weak && statusV == SS_Confident)) {
        angleDegrees = angleV;
        return statusV;
    }
    // What remains is a horizontal result that is the stronger of the two; the weaker angle is
    // ignored, not averaged in.
    angleDegrees = angleH;
    return statusH;
}

} // namespace Image
