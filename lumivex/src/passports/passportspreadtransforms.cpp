// Spreads transposed, shifted and mapped back to the photo.
#include "passports/passportspreadtransforms.h"

#include <array>
#include <cstdint>
#include <limits>

#include "Vtrl/errors.h"
#include "edges/sheethypotheses.h"
#include "passports/passporthypotheses.h"

namespace Image {

namespace {

using TSpreadPageCorners = TPassportPageCorners;

// Passes the four corners of `source` through `map` and builds a new page from the result; the
// transposing, shifting and converting page functions below differ only in the map they hand over.
// `map` must return the corners in the order of TPassportPageCorners, because CopyPageWithCorners
// assigns them by index.
template <class Map> Vtrl::CPtr<ISheetHypotesis> MapPageCorners(const Vtrl::CPtr<ISheetHypotesis>& source, Map map)
{
    Vtrl::CheckInternal(!source.IsNull());
    return CopyPageWithCorners(source, map(PassportPageCorners(*source)));
}

// A new spread of both pages mapped, fold direction, score and orientation code copied.
template <class MapPage>
Vtrl::CPtr<IPassportHypotesis> MapSpreadPages(const Vtrl::CPtr<IPassportHypotesis>& source, MapPage mapPage)
{
    Vtrl::CheckInternal(!source.IsNull());
    const Vtrl::CPtr<IPassportHypotesis> spread(new CPassportHypotesis());
    // The pages keep their places: the first stays first under every map, transposition included.
    // A missing page is caught inside the page map, by MapPageCorners.
    spread->SetFirstPage(mapPage(source->GetFirstPage()));
    spread->SetSecondPage(mapPage(source->GetSecondPage()));
    spread->SetFoldDirection(source->GetFoldDirection());
    spread->SetScore(source->GetScore());
    spread->SetOrientation(source->GetOrientation());
    return spread;
}

// Adds in 64 bits because a signed 32-bit overflow would be undefined: 2147483640 + 10 gives
// 2147483650 here and fails the check instead of wrapping to a negative coordinate.
int32_t ShiftedCoordinate(int32_t value, int32_t offset)
{
    const int64_t sum = int64_t{value} + offset;
    Vtrl::CheckInternal(sum >= std::numeric_limits<int32_t>::min() && sum <= std::numeric_limits<int32_t>::max());
    return static_cast<int32_t>(sum);
}

} // namespace

TPassportPageCorners PassportPageCorners(const ISheetHypotesis& page)
{
    // CopyPageWithCorners and TransposeSheetHypothesis index the corners by this order, so a
    // change here must be made there too.
    return {page.GetTopLeftCorner(), page.GetTopRightCorner(), page.GetBottomLeftCorner(), page.GetBottomRightCorner()};
}

Vtrl::CPtr<ISheetHypotesis> CopyPageWithCorners(const Vtrl::CPtr<ISheetHypotesis>& source,
                                                const TPassportPageCorners& corners)
{
    Vtrl::CheckInternal(!source.IsNull());
    const Vtrl::CPtr<ISheetHypotesis> page(new CSheetHypotesis());
    page->SetTopLeftCorner(corners[0]);
    page->SetTopRightCorner(corners[1]);
    page->SetBottomLeftCorner(corners[2]);
    page->SetBottomRightCorner(corners[3]);
    page->SetScore(source->GetScore());
    page->SetTag(source->GetTag());
    page->SetInfo(source->GetInfo());
    return page;
}

void TransposeCurves(Vtrl::CObjectArray<IImageCurve>& curves)
{
    for (int32_t k = 0; k < curves.GetSize(); ++k) {
        // Checked one by one while replacing, so a null curve at index k stops the loop with the
        // curves before k already transposed.
        Vtrl::CheckInternal(!curves[k].IsNull());
        curves[k] = curves[k]->CreateTransposed();
    }
}

// With top-left (0, 0), top-right (100, 10), bottom-left (5, 200) and bottom-right (105, 210), the
// new top-right is the old bottom-left, (200, 5), and the new bottom-left is the old top-right,
// (10, 100).
Vtrl::CPtr<ISheetHypotesis> TransposeSheetHypothesis(const Vtrl::CPtr<ISheetHypotesis>& page)
{
    return MapPageCorners(page, [](const TSpreadPageCorners& old) {
        const auto t = [](Vtrl::CPoint p) { return Vtrl::CPoint(p.y, p.x); };
        return TSpreadPageCorners{t(old[0]), t(old[2]), t(old[1]), t(old[3])};
    });
}

Vtrl::CPtr<IPassportHypotesis> TransposePassportHypothesis(const Vtrl::CPtr<IPassportHypotesis>& spread)
{
    // Indexed by the old code. The table is its own inverse, so transposing a spread twice
    // restores its code.
    static constexpr int32_t TransposedCode[4] = {2, 3, 0, 1};
    Vtrl::CheckInternal(!spread.IsNull());
    const int32_t code = spread->GetOrientation();
    // The code indexes the table, so its range is checked before anything is built.
    Vtrl::CheckInternal(code >= 0 && code <= 3);
    const Vtrl::CPtr<IPassportHypotesis> transposed = MapSpreadPages(spread, TransposeSheetHypothesis);
    // MapSpreadPages has copied the source's fold direction and code, so both are overwritten
    // here.
    transposed->SetFoldDirection(spread->GetFoldDirection() == PFD_Horizontal ? PFD_Vertical : PFD_Horizontal);
    transposed->SetOrientation(TransposedCode[code]);
    return transposed;
}

Vtrl::CPtr<ISheetHypotesis> ShiftSheetHypothesis(const Vtrl::CPtr<ISheetHypotesis>& page, Vtrl::CPoint offset)
{
    return MapPageCorners(page, [offset](TSpreadPageCorners corners) {
        for (Vtrl::CPoint& c : corners) {
            c = Vtrl::CPoint(ShiftedCoordinate(c.x, offset.x), ShiftedCoordinate(c.y, offset.y));
        }
        return corners;
    });
}

Vtrl::CPtr<IPassportHypotesis> ShiftPassportHypothesis(const Vtrl::CPtr<IPassportHypotesis>& spread,
                                                       Vtrl::CPoint offset)
{
    return MapSpreadPages(
        spread, [offset](const Vtrl::CPtr<ISheetHypotesis>& page) { return ShiftSheetHypothesis(page, offset); });
}

Vtrl::CPtr<ISheetHypotesis> ConvertSheetHypothesisToSource(const Vtrl::CPtr<ISheetHypotesis>& page,
                                                           const Vtrl::CPtr<ICoordinatesConverter>& converter)
{
    Vtrl::CheckInternal(!converter.IsNull());
    return MapPageCorners(page, [&converter](TSpreadPageCorners corners) {
        for (Vtrl::CPoint& c : corners) {
            // ConvertPointBack rewrites the point in place, hence the loop by reference over the
            // lambda's own copy of the corners; the source page stays as it was.
            converter->ConvertPointBack(c, false);
        }
        return corners;
    });
}

Vtrl::CPtr<IPassportHypotesis> ConvertPassportHypothesisToSource(const Vtrl::CPtr<IPassportHypotesis>& spread,
                                                                 const Vtrl::CPtr<ICoordinatesConverter>& converter)
{
    Vtrl::CheckInternal(!converter.IsNull());
    return MapSpreadPages(spread, [&converter](const Vtrl::CPtr<ISheetHypotesis>& page) {
        return ConvertSheetHypothesisToSource(page, converter);
    });
}

} // namespace Image
