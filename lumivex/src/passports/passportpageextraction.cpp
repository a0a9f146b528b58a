// Orientation codes and the upright pages of a spread.
#include "passports/passportpageextraction.h"

#include <utility>

#include "Image/colordescription.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "Vtrl/rational.h"
#include "edges/removeperspectivedistortion.h"
#include "passports/passportspreadtransforms.h"

namespace Image {

// Turns the fold direction and the detector's answer into a code, which the functions below use as
// an index into a corner table and a turn table, so numbering and table rows must change together.
// Codes 1 and 3 are codes 0 and 2 with a further half turn.
int32_t PassportOrientationCode(int32_t foldDirection, bool detectorAnswer)
{
    if (foldDirection == PFD_Horizontal) {
        return detectorAnswer ? 3 : 2;
    }
    return detectorAnswer ? 1 : 0;
}

Vtrl::CPtr<ISheetHypotesis> RelabelPageCorners(const Vtrl::CPtr<ISheetHypotesis>& page, int32_t code)
{
    // Each entry is the old corner to read, not the place an old corner moves to: for code 0, new
    // corner 0 takes old corner 2.
    static constexpr int32_t Order[4][4] = {{2, 0, 3, 1}, {1, 3, 0, 2}, {0, 1, 2, 3}, {3, 2, 1, 0}};
    Vtrl::CheckInternal(!page.IsNull());
    Vtrl::CheckInternal(code >= 0 && code <= 3);
    const TPassportPageCorners old = PassportPageCorners(*page);
    TPassportPageCorners relabelled;
    for (size_t k = 0; k < 4; ++k) {
        relabelled[k] = old[static_cast<size_t>(Order[code][k])];
    }
    return CopyPageWithCorners(page, relabelled);
}

void ExtractPassportPages(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IPassportHypotesis>& spread,
                          double aspectRatio, Vtrl::CPtr<IImage>& firstPage, Vtrl::CPtr<IImage>& secondPage)
{
    static constexpr int32_t TurnDegrees[4] = {0, 180, 90, 270};
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CheckInternal(!spread.IsNull());
    const Vtrl::CPtr<ISheetHypotesis> pages[2] = {spread->GetFirstPage(), spread->GetSecondPage()};
    Vtrl::CheckInternal(!pages[0].IsNull() && !pages[1].IsNull());
    const int32_t code = spread->GetOrientation();
    // The code indexes TurnDegrees, so it is checked before any page is cut.
    Vtrl::CheckInternal(code >= 0 && code <= 3);

    CRemovePerspectiveDistortion straightening;
    straightening.SetAspectRatio(aspectRatio);
    Vtrl::CPtr<IImage> cut[2];
    // The straightening object is shared, so each pass sets all four corners again.
    for (int32_t k = 0; k < 2; ++k) {
        straightening.SetTopLeft(pages[k]->GetTopLeftCorner());
        straightening.SetTopRight(pages[k]->GetTopRightCorner());
        straightening.SetBottomLeft(pages[k]->GetBottomLeftCorner());
        straightening.SetBottomRight(pages[k]->GetBottomRightCorner());
        straightening.Apply(cut[k], image, nullptr);
        if (TurnDegrees[code] != 0) {
            cut[k] = RotateImage(cut[k], Vtrl::rational(TurnDegrees[code]), ColorDescriptionFromBgr(0, 0, 0));
        }
    }
    // A half turn of the whole spread also exchanges its pages; turning each cut separately does
    // not.
    if (code == 1 || code == 3) {
        std::swap(cut[0], cut[1]);
    }
    // Assigned last, so an earlier error leaves the caller's outputs untouched.
    firstPage = cut[0];
    secondPage = cut[1];
}

} // namespace Image
