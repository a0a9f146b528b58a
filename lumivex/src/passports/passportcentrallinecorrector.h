// CPassportCentralLineCorrector: moves the fold-side corners of a passport spread onto a straight
// line found along page 1's fold side.
//
// The pages of a spread hypothesis are found separately, so their fold sides rarely meet on the
// fold itself. Among the straight lines the line finder found in the image, the corrector looks for
// one that runs close to page 1's fold-side edge (at least the min distance, at most the max
// distance from the edge's line at both ends, on one side of it) and nearly parallel to it (at most
// the max angle); the side is the one the spread's orientation code puts the fold on. When one is
// found, the fold-side corners of both pages slide along the pages' other sides onto it.
//
// Fold-side edge of page 1 (corners A, B) by the direction of the line: corners 2 and 3 (the bottom
// side) for a horizontal line, 1 and 3 (the right side) for a vertical one. Signed distances are
// measured from the line through A and B, positive on the right of A -> B as seen on screen (the
// cross product (B - A) x (P - A) over |B - A|, exact for any corners); the angle between A -> B and the line's first
// -> last point is not folded, so a line drawn against the edge's direction lies near 180 degrees and fails.
//
// A line is only suitable when the spread can be rebuilt on it: a page 1 whose A and B coincide, a
// page side parallel to the line, and a crossing outside the int32 range make it unsuitable, and
// the search goes on with the next line. So the corrector never raises for a spread of two real
// pages, wherever their corners lie.
//
// A plain value built by its caller for its calls; it never changes the spreads, pages or lines it
// is given.
#pragma once

#include "Image/image.h"
#include "Image/imagecurve.h"
#include "Image/passporthypotheses.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"

namespace Image {

struct CPassportCentralLineCorrectorSettings {
    // Largest and smallest distance, in pixels, of each line end from page 1's fold-side edge line.
    double MaxDistance = 20.0;
    double MinDistance = 1.0;
    // Largest angle between the line and that edge.
    double MaxAngleDegrees = 5.0;
};

class CPassportCentralLineCorrector {
public:
    // The defaults are the settings the passport finder gives.
    explicit CPassportCentralLineCorrector(const CPassportCentralLineCorrectorSettings& settings = {})
        : m_settings(settings)
    {
    }

    const CPassportCentralLineCorrectorSettings& GetSettings() const { return m_settings; }

    // The spread rebuilt on the first suitable line among those of the fold's direction (horizontal
    // lines for fold direction 0, vertical ones for any other), or `hypothesis` itself when fewer
    // than two lines have that direction or none is suitable. `image` (not otherwise used) and
    // `hypothesis` are required, with both pages, and no line may be null: the internal error
    // otherwise.
    Vtrl::CPtr<IPassportHypotesis> Correct(const Vtrl::CPtr<IImage>& image,
                                           const Vtrl::CPtr<IPassportHypotesis>& hypothesis,
                                           const Vtrl::CObjectArray<IImageCurve>& lines) const;
    // Whether `line` runs along page 1's fold-side edge as the settings ask and the spread can be
    // rebuilt on it. Both are required, the spread with both pages (internal error).
    bool IsSuitableLine(const Vtrl::CPtr<IPassportHypotesis>& hypothesis, const Vtrl::CPtr<IImageCurve>& line) const;
    // A new spread with the fold direction, score and orientation of `hypothesis` and new pages whose
    // fold-side corners lie where the line crosses the pages' other sides. Both are required, and
    // the crossings must exist (a line IsSuitableLine accepts): the internal error otherwise.
    Vtrl::CPtr<IPassportHypotesis> RebuildHypothesis(const Vtrl::CPtr<IPassportHypotesis>& hypothesis,
                                                     const Vtrl::CPtr<IImageCurve>& line) const;
    // New pages holding the four corners of each page of `hypothesis` (required, with both pages);
    // nothing else of the pages is copied.
    static void CopyPages(const Vtrl::CPtr<IPassportHypotesis>& hypothesis, Vtrl::CPtr<ISheetHypotesis>& firstPage,
                          Vtrl::CPtr<ISheetHypotesis>& secondPage);

private:
    CPassportCentralLineCorrectorSettings m_settings;
};

} // namespace Image
