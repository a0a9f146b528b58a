// CPassportOrientationDetector: which of the two readings a spread's fold direction leaves open
// puts text where a passport page has it.
//
// Each page of an open passport has a band of print on the left of the upright page, a little above
// its middle (the probe zone). The detector straightens each page quadrangle by perspective
// removal, places the zone in the straightened page as each reading turns it (page 1 by a further
// half turn against page 2), maps it back into a binarised copy of the image and measures the
// share of black pixels in it. It answers whether page 1's zone is strictly blacker than page 2's.
//
// Coordinates. The page corners are pixels of the given image; the detector works on the image
// stretched to about pixel count root² pixels (the prepared image), through a compound converter.
// The zone is the rectangle of GetProbeZoneRect in the straightened page, and its four corners
// mapped back, which give a convex quadrangle in the prepared image; corners that map outside the
// prepared image are allowed, and only the part inside counts.
//
// A plain value built by its caller for its calls.
#pragma once

#include <array>
#include <cstdint>

#include "Image/coordinatesconverter.h"
#include "Image/image.h"
#include "Image/passporthypotheses.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

struct CPassportOrientationDetectorSettings {
    // The image is stretched by PixelCountRoot / sqrt(width x height), enlarged as well as reduced.
    int32_t PixelCountRoot = 500;
    // The aspect ratio of the perspective removal of a page: 0 (estimated from the corners) or at
    // least 1.
    double AspectRatio = 1.41;
    // The probe zone in fractions of the upright page's width (left, right) and height (top,
    // bottom).
    double ZoneLeft = 0.0638;
    double ZoneRight = 0.2861;
    double ZoneTop = 0.2267;
    double ZoneBottom = 0.6233;
};

// The four corners of a probe zone: top-left, top-right, bottom-left, bottom-right.
using TProbeZoneCorners = std::array<Vtrl::CPoint, 4>;

class CPassportOrientationDetector {
public:
    // The defaults are the settings the passport finder gives. A pixel count root below 1 or an
    // aspect ratio that is neither 0 nor at least 1 is the internal error.
    explicit CPassportOrientationDetector(const CPassportOrientationDetectorSettings& settings = {});

    const CPassportOrientationDetectorSettings& GetSettings() const { return m_settings; }

    // Whether page 1's probe zone has the larger black coverage (equal coverages give false). Both
    // arguments are required, the spread with both pages, whose quadrangles perspective removal
    // must accept (the internal error otherwise).
    bool Detect(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IPassportHypotesis>& hypothesis) const;
    // The image stretched by PixelCountRoot / sqrt(width x height) in area mode, the stretch appended
    // to `converter`, and binarised by the fast binarizer with its default parameters. Both are
    // required (internal error).
    Vtrl::CPtr<IImage> PrepareImage(const Vtrl::CPtr<IImage>& image,
                                    const Vtrl::CPtr<ICompoundCoordinatesConverter>& converter) const;
    // The probe zone of `page` in the prepared image of `preparedSize`: the page's corners mapped
    // forward through `converter` (given image to prepared image), straightened, the zone of
    // GetProbeZoneRect placed in the straightened page and its corners mapped back. `page` and
    // `converter` are required (internal error).
    TProbeZoneCorners GetProbeZoneCorners(Vtrl::CSize preparedSize, const Vtrl::CPtr<ISheetHypotesis>& page,
                                          const Vtrl::CPtr<ICompoundCoordinatesConverter>& converter,
                                          bool quarterTurned, bool firstPage) const;
    // The probe zone in a straightened page of `pageSize`: the zone rectangle of the upright page
    // (the straightened page turned by 180 degrees for the first page and 0 for the second, or by
    // 270 and 90 degrees when `quarterTurned`), each edge rounded half away from zero, and turned
    // back into the straightened page.
    Vtrl::CRect GetProbeZoneRect(Vtrl::CSize pageSize, bool quarterTurned, bool firstPage) const;
    // The share of black pixels, 0..1, in the quadrangle of `zone` (the polygon top-left, top-right,
    // bottom-right, bottom-left, boundary pixels included) clipped to the image, counting on each
    // row the quadrangle's first run only (the zone is convex); 0 when no pixel of it lies in the
    // image. Coordinates beyond 2^30 in magnitude are first limited to it. `image` is required and
    // black-and-white (internal error).
    static double ComputeBlackCoverage(const Vtrl::CPtr<IImage>& image, const TProbeZoneCorners& zone);

private:
    CPassportOrientationDetectorSettings m_settings;
};

} // namespace Image
