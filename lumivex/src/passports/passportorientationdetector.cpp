// CPassportOrientationDetector: the prepared image, the probe zones and their black coverage.
#include "passports/passportorientationdetector.h"

#include <algorithm>
#include <cmath>

#include "Image/imageinfo.h"
#include "Image/removeperspectivedistortion.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "Vtrl/rational.h"
#include "edges/removeperspectivedistortion.h"
#include "rle/polygonregion.h"
#include "rle/region.h"
#include "toolset/bwimagerows.h"
#include "toolset/linegeometry.h"
#include "transforms/coordinatesconverterscreator.h"

namespace Image {

namespace {

// Mapped zone corners can reach the int32 limits (a point beyond a page's vanishing line); the
// polygon fill needs room around its vertices, and nothing this far out can touch an image.
constexpr int32_t FarthestZoneCoordinate = 1 << 30;

// Limits each coordinate on its own: x = 2147483647 becomes 1073741824 while y = 50 stays 50.
// Corners already within the range are unchanged.
Vtrl::CPoint LimitZoneCorner(Vtrl::CPoint point)
{
    return Vtrl::CPoint(std::clamp(point.x, -FarthestZoneCoordinate, FarthestZoneCoordinate),
                        std::clamp(point.y, -FarthestZoneCoordinate, FarthestZoneCoordinate));
}

Vtrl::CSize SizeOfImage(const IImage& image)
{
    const Vtrl::CPtr<IImageInfo> info = image.GetImageInfo();
    Vtrl::CheckInternal(!info.IsNull());
    return Vtrl::CSize(info->GetWidth(), info->GetHeight());
}

// The black pixels of one row inside [lo, hi).
int64_t CountBlackInRun(const CRleStroke* line, int32_t lo, int32_t hi)
{
    // Strokes are half-open and must come in order of start, since the loop stops at the first one
    // starting at or beyond hi. With lo = 10 and hi = 20, strokes [5, 12), [15, 18) and [19, 30)
    // add 2, 3 and 1, giving 6.
    int64_t black = 0;
    for (const CRleStroke* stroke = line; !IsRleTerminator(*stroke) && stroke->Start < hi; ++stroke) {
        if (stroke->End > lo) {
            black += std::min<int32_t>(stroke->End, hi) - std::max<int32_t>(stroke->Start, lo);
        }
    }
    return black;
}

} // namespace

CPassportOrientationDetector::CPassportOrientationDetector(const CPassportOrientationDetectorSettings& settings)
    : m_settings(settings)
{
    // Both conditions also reject NaN. An aspect ratio of 0 is accepted beside the ratios from 1
    // up and is handed on to the straightening as it is.
    Vtrl::CheckInternal(settings.PixelCountRoot >= 1);
    Vtrl::CheckInternal(settings.AspectRatio == 0 || settings.AspectRatio >= 1);
}

// Probes the same zone on each page, with page 1 read a half turn away from page 2, and tells
// whether the first page's zone is the blacker. Equal coverage gives false, including the case
// where both zones miss the image. Page corners are expected in the coordinates of the given
// image.
bool CPassportOrientationDetector::Detect(const Vtrl::CPtr<IImage>& image,
                                          const Vtrl::CPtr<IPassportHypotesis>& hypothesis) const
{
    Vtrl::CheckInternal(!image.IsNull() && !hypothesis.IsNull());
    const Vtrl::CPtr<ISheetHypotesis> firstPage = hypothesis->GetFirstPage();
    const Vtrl::CPtr<ISheetHypotesis> secondPage = hypothesis->GetSecondPage();
    Vtrl::CheckInternal(!firstPage.IsNull() && !secondPage.IsNull());
    const Vtrl::CPtr<ICompoundCoordinatesConverter> converter =
        Vtrl::CreateObject<ICompoundCoordinatesConverter>(u"Image.CompoundCoordinatesConverter");
    // Must precede the zone calls: it records the scaling in the converter, which they use to
    // bring page corners into the prepared image.
    const Vtrl::CPtr<IImage> prepared = PrepareImage(image, converter);
    const Vtrl::CSize size = SizeOfImage(*prepared);
    const bool quarterTurned = hypothesis->GetFoldDirection() == PFD_Vertical;
    const TProbeZoneCorners first = GetProbeZoneCorners(size, firstPage, converter, quarterTurned, true);
    const TProbeZoneCorners second = GetProbeZoneCorners(size, secondPage, converter, quarterTurned, false);
    return ComputeBlackCoverage(prepared, first) > ComputeBlackCoverage(prepared, second);
}

Vtrl::CPtr<IImage>
CPassportOrientationDetector::PrepareImage(const Vtrl::CPtr<IImage>& image,
                                           const Vtrl::CPtr<ICompoundCoordinatesConverter>& converter) const
{
    Vtrl::CheckInternal(!image.IsNull() && !converter.IsNull());
    const Vtrl::CSize size = SizeOfImage(*image);
    // Brings the pixel count near the square of PixelCountRoot with the proportions kept. For a
    // root of 1000, a 4000 x 1000 image gets 1000 / 2000 = 0.5 and becomes 2000 x 500, a million
    // pixels. Smaller images are enlarged by the same rule. The sides are multiplied as doubles
    // because a product such as 50000 * 50000 does not fit in 32 bits.
    const double scale =
        m_settings.PixelCountRoot / std::sqrt(static_cast<double>(size.cx) * static_cast<double>(size.cy));
    return BinarizeWithFastBinarizer(StretchImage(image, scale, SM_Area, converter));
}

// Works on coordinates alone, without straightening any pixels: page corners go from the source to
// the prepared image, a perspective converter is built from them, and the zone rectangle laid out
// in the straightened page is mapped back. The result is a quadrangle in the prepared image,
// generally not a rectangle.
TProbeZoneCorners
CPassportOrientationDetector::GetProbeZoneCorners(Vtrl::CSize preparedSize, const Vtrl::CPtr<ISheetHypotesis>& page,
                                                  const Vtrl::CPtr<ICompoundCoordinatesConverter>& converter,
                                                  bool quarterTurned, bool firstPage) const
{
    Vtrl::CheckInternal(!page.IsNull() && !converter.IsNull());
    Vtrl::CPoint corners[4] = {page->GetTopLeftCorner(), page->GetTopRightCorner(), page->GetBottomLeftCorner(),
                               page->GetBottomRightCorner()};
    for (Vtrl::CPoint& corner : corners) {
        converter->ConvertPoint(corner, false);
    }
    CRemovePerspectiveDistortion straightening;
    straightening.SetTopLeft(corners[0]);
    straightening.SetTopRight(corners[1]);
    // The array holds bottom-left before bottom-right, hence index 3 here and 2 below.
    straightening.SetBottomRight(corners[3]);
    straightening.SetBottomLeft(corners[2]);
    straightening.SetAspectRatio(m_settings.AspectRatio);
    Vtrl::CPtr<ICoordinatesConverter> perspective;
    straightening.CreateCoordinatesConverter(perspective, preparedSize);
    const Vtrl::CRect zone = GetProbeZoneRect(perspective->GetTargetSize(), quarterTurned, firstPage);
    // Corners go out as top-left, top-right, bottom-left, bottom-right, the order
    // ComputeBlackCoverage relies on when it builds its polygon.
    TProbeZoneCorners result = {Vtrl::CPoint(zone.left, zone.top), Vtrl::CPoint(zone.right, zone.top),
                                Vtrl::CPoint(zone.left, zone.bottom), Vtrl::CPoint(zone.right, zone.bottom)};
    for (Vtrl::CPoint& corner : result) {
        perspective->ConvertPointBack(corner, false);
    }
    return result;
}

Vtrl::CRect CPassportOrientationDetector::GetProbeZoneRect(Vtrl::CSize pageSize, bool quarterTurned,
                                                           bool firstPage) const
{
    // Page 2 is read in the straightened frame (a quarter turn further for a vertical fold), page 1
    // turned by a half turn against it.
    const int32_t angleDegrees = quarterTurned ? (firstPage ? 270 : 90) : (firstPage ? 180 : 0);
    // The zone settings are fractions of the page as it is read, so a quarter turn exchanges the
    // sides first. A 300 x 200 straightened page becomes 200 x 300, and a ZoneLeft of 0.1 gives 20
    // rather than 30.
    const Vtrl::CSize upright = quarterTurned ? Vtrl::CSize(pageSize.cy, pageSize.cx) : pageSize;
    Vtrl::CRect zone(RoundHalfAwayFromZero(upright.cx * m_settings.ZoneLeft),
                     RoundHalfAwayFromZero(upright.cy * m_settings.ZoneTop),
                     RoundHalfAwayFromZero(upright.cx * m_settings.ZoneRight),
                     RoundHalfAwayFromZero(upright.cy * m_settings.ZoneBottom));
    const CCoordinatesConvertersCreator creator;
    const Vtrl::CPtr<ICoordinatesConverter> turn =
        creator.CreateRotateConverter(pageSize, upright, Vtrl::rational(static_cast<double>(angleDegrees), 1e-6));
    // The converter leads from the straightened page to the reading position, so the backward call
    // returns the zone to the straightened frame, where the caller needs it.
    turn->ConvertRectBack(zone, false);
    return zone;
}

// Returns a share from 0 to 1 instead of a pixel count, because perspective can give the two
// pages' zones different areas.
double CPassportOrientationDetector::ComputeBlackCoverage(const Vtrl::CPtr<IImage>& image,
                                                          const TProbeZoneCorners& zone)
{
    const CBWImageSize size = GetBWImageSize(image);
    // The polygon runs around the quadrangle: top-left, top-right, bottom-right, bottom-left.
    const Vtrl::CPoint polygon[4] = {LimitZoneCorner(zone[0]), LimitZoneCorner(zone[1]), LimitZoneCorner(zone[3]),
                                     LimitZoneCorner(zone[2])};
    Rgn::CRegion region;
    Rgn::SetPolygonInRect(region, polygon, 4, Vtrl::CRect(0, 0, size.Width, size.Height));
    // A zone wholly outside the image counts as having no black.
    if (region.IsEmpty()) {
        return 0;
    }
    const Vtrl::CRect bounds = region.GetBoundingRect();
    const Rgn::CRegion::TBands& bands = region.GetBands();
    const Rgn::CRegion::TSegments& segments = region.GetSegments();
    const Vtrl::CPtr<IRLEImageReader> reader = CreateBWReader(image);
    int64_t area = 0;
    int64_t black = 0;
    // A band reaches down to the y of the next one, so the last entry serves just as a lower limit
    // and the loop stops before it.
    for (int band = 0; band + 1 < bands.GetSize(); ++band) {
        // Reads the first run of the band. That covers a convex quadrangle, which a row of pixels
        // crosses in a single run.
        const Rgn::CSegment& run = segments[bands[band].first];
        if (run.x0 >= run.x1) {
            continue; // the end marker: no pixel on these rows
        }
        // Keeps the rows within the region's bounds, and so within the image rectangle the polygon
        // was filled in.
        const int32_t top = std::max(bands[band].y, bounds.top);
        const int32_t bottom = std::min(bands[band + 1].y, bounds.bottom);
        for (int32_t y = top; y < bottom; ++y) {
            const CLockedBWRow row(*reader, y);
            area += run.x1 - run.x0;
            black += CountBlackInRun(row.Get(), run.x0, run.x1);
        }
    }
    // Guards against 0 / 0 when no row was counted. The casts come before the division, so 30
    // black pixels out of 120 give 0.25 and not an integer 0.
    return area == 0 ? 0.0 : static_cast<double>(black) / static_cast<double>(area);
}

} // namespace Image
