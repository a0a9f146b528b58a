// The passport finder facade: one search, the central-part retry and page extraction.
#include "passports/passportfinder.h"

#include "Image/imageinfo.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "passports/passportspreadtransforms.h"

namespace Image {

namespace {

// Connects the registered finder class to the search itself. A call checks its arguments, builds a
// finder of its own and gathers the spreads in a local array; only when that array stays empty is
// the same finder run again on the cut-out centre. The results go to the caller's collection as
// the last step, so a search that throws adds nothing to it.
const Vtrl::CClassRegistration<CPassportFinder, IPassportFinder> g_finderRegistration(PassportFinderClassName,
                                                                                      Vtrl::CF_Archive);
const Vtrl::CClassRegistration<CPassportFinderParams, IPassportFinderParams>
    g_paramsRegistration(PassportFinderParamsClassName);

} // namespace

void CPassportFinder::FindPassport(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IPassportFinderParams>& params,
                                   const Vtrl::CPtr<IPassportHypoteses>& spreads)
{
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CheckInternal(!params.IsNull());
    Vtrl::CheckInternal(!spreads.IsNull());
    const int32_t count = params->GetCount();
    CPassportFinderNew finder;
    Vtrl::CObjectArray<IPassportHypotesis> found;
    finder.Find(image, found, count, true);
    if (found.IsEmpty()) {
        FindInCentralPart(finder, image, count, found);
    }
    // The collection is not cleared first, so spreads it held before the call are kept beside the
    // new ones.
    for (int32_t k = 0; k < found.GetSize(); ++k) {
        spreads->Add(found[k]);
    }
}

Vtrl::CRect CPassportFinder::CentralPartRect(int32_t width, int32_t height)
{
    // A 1000 x 600 photo gives dx = 200 and dy = 60, so the part is (200, 60, 800, 540); a 600 x
    // 1000 one gives 60 and 200. The doubling is done in 64 bits because twice a large int32 side
    // would overflow.
    const int32_t dx = width < height ? width / 10 : static_cast<int32_t>((int64_t{2} * width) / 10);
    const int32_t dy = width < height ? static_cast<int32_t>((int64_t{2} * height) / 10) : height / 10;
    return Vtrl::CRect(dx, dy, width - dx, height - dy);
}

void CPassportFinder::FindInCentralPart(CPassportFinderNew& finder, const Vtrl::CPtr<IImage>& image, int32_t count,
                                        Vtrl::CObjectArray<IPassportHypotesis>& spreads)
{
    Vtrl::CheckInternal(!image.IsNull());
    // The loop at the end shifts every entry of the list, so a spread already in photo coordinates
    // would be moved by mistake.
    Vtrl::CheckInternal(spreads.IsEmpty());
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const Vtrl::CRect part = CentralPartRect(info->GetWidth(), info->GetHeight());
    // A photo too small to lose anything at the ends has no central part to search again.
    if (part.IsEmpty()) {
        return;
    }
    finder.Find(CutImageToRect(image, part), spreads, count, true);
    // Coordinates found in the cut image count from its own corner: with a part starting at (200,
    // 60), the point (10, 20) becomes (210, 80).
    for (int32_t k = 0; k < spreads.GetSize(); ++k) {
        spreads[k] = ShiftPassportHypothesis(spreads[k], Vtrl::CPoint(part.left, part.top));
    }
}

void CPassportFinder::ExtractPages(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IPassportHypotesis>& spread,
                                   Vtrl::CPtr<IImage>& firstPage, Vtrl::CPtr<IImage>& secondPage)
{
    const CPassportFinderNew finder;
    finder.ExtractPages(image, spread, firstPage, secondPage);
}

void CPassportFinder::Serialize(Vtrl::CArchive& archive)
{
    // Both branches must keep the same order and types, or a reader would lose its place in the
    // archive.
    int32_t first = 0;
    int32_t second = 0;
    double third = 0;
    if (archive.IsStoring()) {
        archive << first << second << third;
    } else {
        archive >> first >> second >> third;
    }
}

} // namespace Image
