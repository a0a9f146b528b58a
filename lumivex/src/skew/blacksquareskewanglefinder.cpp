// The black-square skew finder and "Image.BlackSquaresFinder".
#include "skew/blacksquareskewanglefinder.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Image/imageinfo.h"
#include "Image/transformerparams.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "tolvar/numeric.h"
#include "toolset/bwimagerows.h"

namespace Image {

namespace {

// Finds solid square marks on a black and white page and derives the page's skew from the slopes
// between them. The finder's constructor opens the page, FindSquares labels the result and keeps
// the areas that pass IsSquare, and CalculateAngle measures pairs of them; the calls must come in
// that order. For each requested direction MeasureDirection sorts the shared square list, measures
// up to two pairs and merges them with CombinePairSlopes, after which CombineDirectionSlopes
// settles on one angle. CBlackSquaresFinder runs the same steps but returns the rectangles.
const Vtrl::CClassRegistration<CBlackSquaresFinder, IBlackSquaresFinder> g_registration(BlackSquaresFinderClassName);

constexpr size_t PoolPageBytes = 65536;
constexpr double DegreesPerRadian = 180 / 3.14159265358979323846;

// The opening that keeps solid blocks and removes text, rules and noise: a 3-pixel square element
// applied twice.
constexpr int32_t OpeningSize = 2;
constexpr int32_t OpeningElementWidth = 3;

// Pairs: set more than 5 sides apart, slope at most 1/5; two pairs agree within 1/100.
constexpr int64_t PairDistanceInSides = 5;
constexpr int64_t PairSlopeLimitDenominator = 5;
constexpr int64_t AgreementDenominator = 100;
constexpr int64_t SlopeUnitsPerOne = 10000;

// The pool is passed twice on purpose: the placement form takes the memory from it, and the
// constructor argument records it so that operator delete can return the block to the same pool.
struct CNewPooledArea {
    Vtrl::CBlockManager* pool;
    CBlackSquareConnectedArea* operator()() const { return new (*pool) CBlackSquareConnectedArea(pool); }
};

int64_t Abs(int64_t v)
{
    return v < 0 ? -v : v;
}

int32_t CentreX(const Vtrl::CRect& r)
{
    return (r.left + r.right) / 2;
}

int32_t CentreY(const Vtrl::CRect& r)
{
    return (r.top + r.bottom) / 2;
}

// The pair test in the frame where the squares lie side by side along u: `along` gives a
// rectangle's (start, end) on u, `across` its (start, end) on v.
template <class Along, class Across>
bool MeasurePair(Vtrl::CRect a, Vtrl::CRect b, Along along, Across across, CSlopeFraction& slope)
{
    const auto [aStart, aEnd] = along(a);
    const auto [bStart, bEnd] = along(b);
    const auto [aTop, aBottom] = across(a);
    const auto [bTop, bBottom] = across(b);
    const int64_t aLength = int64_t{aEnd} - aStart, bLength = int64_t{bEnd} - bStart;
    const int64_t aThickness = int64_t{aBottom} - aTop, bThickness = int64_t{bBottom} - bTop;
    const int64_t maxLength = std::max(aLength, bLength);
    const int64_t maxThickness = std::max(aThickness, bThickness);
    // The sizes may differ by a third of the larger one, rounded down. Lengths 30 and 21 differ by
    // 9 and pass the limit of 10; 30 and 19 differ by 11 and fail.
    if (Abs(aLength - bLength) > maxLength / 3 || Abs(aThickness - bThickness) > maxThickness / 3) {
        return false;
    }
    // Puts the square that comes first along u into `a`. Rectangles that overlap on u may be
    // swapped too, but their gap is then zero or negative and the distance test below rejects
    // them.
    if (aEnd >= bStart) {
        std::swap(a, b);
    }
    const auto [firstStart, firstEnd] = along(a);
    const auto [secondStart, secondEnd] = along(b);
    // The gap is measured between facing edges and must be strictly larger: for a longest side of
    // 20, a gap of 100 is rejected and 101 accepted.
    if (int64_t{secondStart} - firstEnd <= PairDistanceInSides * maxLength) {
        return false;
    }
    const auto [firstTop, firstBottom] = across(a);
    const auto [secondTop, secondBottom] = across(b);
    const int64_t du = int64_t{(secondStart + secondEnd) / 2} - (firstStart + firstEnd) / 2;
    const int64_t dv = int64_t{(secondTop + secondBottom) / 2} - (firstTop + firstBottom) / 2;
    Vtrl::CheckInternal(du > 0);
    // The slope is written before the last test, so it can hold a value even when the result is
    // false; callers must go by the result. With du = 500, a dv of 100 is accepted and 101 is not.
    slope = {dv, du};
    return Abs(dv) * PairSlopeLimitDenominator <= du;
}

std::pair<int32_t, int32_t> Columns(const Vtrl::CRect& r)
{
    return {r.left, r.right};
}

std::pair<int32_t, int32_t> Rows(const Vtrl::CRect& r)
{
    return {r.top, r.bottom};
}

} // namespace

void CBlackSquareConnectedArea::operator delete(CBlackSquareConnectedArea* area, std::destroying_delete_t)
{
    // The destroying form receives an object that is still alive, so the pool pointer has to be
    // read before the destructor ends the object's life.
    Vtrl::CBlockManager* const pool = area->m_pool;
    area->~CBlackSquareConnectedArea();
    if (pool != nullptr) {
        pool->Free(area);
    } else {
        ::operator delete(area);
    }
}

bool MeasurePairSlopeHorizontal(const Vtrl::CRect& a, const Vtrl::CRect& b, CSlopeFraction& slope)
{
    return MeasurePair(a, b, Columns, Rows, slope);
}

bool MeasurePairSlopeVertical(const Vtrl::CRect& a, const Vtrl::CRect& b, CSlopeFraction& slope)
{
    // Along the columns the slope is dx / dy; negated, a page turned clockwise gives the sign of
    // the rows' dy / dx.
    CSlopeFraction columnSlope;
    const bool good = MeasurePair(a, b, Rows, Columns, columnSlope);
    // The sign goes on the numerator, which keeps the denominator positive as the cross-multiplied
    // comparisons in CombinePairSlopes require.
    slope = {-columnSlope.Numerator, columnSlope.Denominator};
    return good;
}

TSkewStatus CombinePairSlopes(bool found1, const CSlopeFraction& slope1, bool found2, const CSlopeFraction& slope2,
                              CSlopeFraction& slope)
{
    if (found1 && found2) {
        // Comparing by cross products avoids rounding. For 1/100 and 3/200 the cross difference is
        // -100 and the common denominator 20000; 100 x 100 does not exceed 20000, so they agree,
        // and their mean is 500/40000 = 0.0125.
        const int64_t crossDifference = slope1.Numerator * slope2.Denominator - slope2.Numerator * slope1.Denominator;
        const int64_t commonDenominator = slope1.Denominator * slope2.Denominator;
        if (Abs(crossDifference) * AgreementDenominator > commonDenominator) {
            return SS_None;
        }
        slope = {slope1.Numerator * slope2.Denominator + slope2.Numerator * slope1.Denominator, 2 * commonDenominator};
        return SS_Confident;
    }
    if (found1 || found2) {
        slope = found1 ? slope1 : slope2;
        return SS_Weak;
    }
    return SS_None;
}

int64_t RoundSlopeToTenThousandths(const CSlopeFraction& slope)
{
    // floor(n / d x 10000 + 1/2)
    return Tolvar::FloorDiv(2 * slope.Numerator * SlopeUnitsPerOne + slope.Denominator, 2 * slope.Denominator);
}

TSkewStatus CombineDirectionSlopes(TSkewStatus statusH, int64_t slopeH, TSkewStatus statusV, int64_t slopeV,
                                   double& angleDegrees)
{
    TSkewStatus status;
    double slope;
    if (statusH == statusV) {
        // Slopes are in ten-thousandths here, so the tolerance is 100 units: 120 and 200 agree and
        // give 0.016, about 0.92 degrees. Two SS_None directions also come this way, and their
        // zero slopes give an angle of 0.
        if (Abs(slopeH - slopeV) * AgreementDenominator > SlopeUnitsPerOne) {
            status = SS_None;
            slope = 0;
        } else {
            status = statusH;
            slope = static_cast<double>(slopeH + slopeV) / (2 * SlopeUnitsPerOne);
        }
    } else if (statusH == SS_None || (statusH == SS_Weak && statusV == SS_Confident)) {
        // A direction that was not requested arrives as SS_None with slope 0, so the other one
        // wins here or in the last branch without being averaged with that zero.
        status = statusV;
        slope = static_cast<double>(slopeV) / SlopeUnitsPerOne;
    } else {
        status = statusH;
        slope = static_cast<double>(slopeH) / SlopeUnitsPerOne;
    }
    angleDegrees = std::atan(slope) * DegreesPerRadian;
    return status;
}

int32_t CBlackSquareSkewAngleFinder::MinimalSideFor(int32_t resolutionDpi)
{
    // For 300 dpi this is floor(304 / 8) = 38; at 80 dpi and below the floor of 10 pixels applies.
    return static_cast<int32_t>(std::max<int64_t>(10, Tolvar::FloorDiv(int64_t{resolutionDpi} + 4, 8)));
}

bool CBlackSquareSkewAngleFinder::IsSquare(const CBlackSquareConnectedArea& area, int32_t minimalSide)
{
    // Every product in 64 bits: 7 w h alone passes 2^31 on a black area of 3 x 10^8 pixels.
    const int64_t w = int64_t{area.Rect.right} - area.Rect.left;
    const int64_t h = int64_t{area.Rect.bottom} - area.Rect.top;
    const int64_t runs = area.RunCount;
    const int64_t pixels = area.PixelCount;
    // Pixels without a black pixel of the area above them: the top edge of the outline.
    const int64_t tops = pixels - area.VerticalContacts;
    // Demands a fill of at least 70%, sides within a ratio of 3:2, on average no more than two
    // runs per row and two top edges per column, and run and top counts within 3:2 of each other.
    // A solid 60 x 40 block just passes, with 120 <= 120 in both ratio tests; 61 x 40 fails.
    return w >= minimalSide && h >= minimalSide && 10 * pixels >= 7 * w * h && 2 * h <= 3 * w && 2 * w <= 3 * h &&
           runs <= 2 * h && tops <= 2 * w && 2 * runs <= 3 * tops && 2 * tops <= 3 * runs;
}

CBlackSquareSkewAngleFinder::CBlackSquareSkewAngleFinder(const Vtrl::CPtr<IImage>& image, int32_t directions)
    : m_directions(directions), m_pool(sizeof(CBlackSquareConnectedArea), PoolPageBytes)
{
    Vtrl::CheckInternal(image != nullptr);
    Vtrl::CheckInternal(image->GetColorType() == ICT_RLE);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    Vtrl::CheckInternal(info->GetHorizontalResolution() == info->GetVerticalResolution());
    const auto params = Vtrl::CreateObject<IMorphologicalFilteringParams>(MorphologicalFilteringParamsName);
    params->SetSize(OpeningSize);
    params->SetOperation(MO_Opening);
    params->SetElementWidth(OpeningElementWidth);
    m_image = RunMorphologicalFilter(image, params);
    Vtrl::CheckInternal((directions & (Horizontal | Vertical)) != 0);
    // The limit and the labelling both use the opened image, so the rectangles found describe the
    // page after filtering.
    m_minimalSide = MinimalSideFor(m_image->GetImageInfo()->GetHorizontalResolution());
}

void CBlackSquareSkewAngleFinder::FindSquares()
{
    // Drops the squares of an earlier call, so a repeated search does not add to them.
    m_squares.DeleteAllChildren();
    const CBWImageSize size = GetBWImageSize(m_image);
    Vtrl::CTree<CBlackSquareConnectedArea> areas;
    {
        CConnectedAreasBuilder<CBlackSquareConnectedArea, CNewPooledArea> builder(areas, size.Width, nullptr,
                                                                                  CNewPooledArea{&m_pool});
        const Vtrl::CPtr<IRLEImageReader> reader = CreateBWReader(m_image);
        for (int32_t y = 0; y < size.Height; ++y) {
            CLockedBWRow row(*reader, y);
            builder.AddLine(row.Get());
        }
        builder.ResolveMerges();
    }
    for (CBlackSquareConnectedArea* area = areas.GetFirstChild(); area != nullptr;) {
        // The successor is fetched first, because the area is unlinked and then either moved to
        // the other list or deleted.
        CBlackSquareConnectedArea* const next = area->GetNext();
        area->Detach();
        if (IsSquare(*area, m_minimalSide)) {
            m_squares.AddLastChild(area);
        } else {
            delete area;
        }
        area = next;
    }
}

template <class Centre, class Measure>
TSkewStatus CBlackSquareSkewAngleFinder::MeasureDirection(Centre centre, Measure measure, int64_t& slopeTenThousandths)
{
    std::vector<CBlackSquareConnectedArea*> squares;
    for (CBlackSquareConnectedArea* s = m_squares.GetFirstChild(); s != nullptr; s = s->GetNext()) {
        squares.push_back(s);
    }
    // Stability matters when both directions run: squares with equal centre columns keep the row
    // order left by the horizontal pass.
    std::stable_sort(squares.begin(), squares.end(),
                     [&](const CBlackSquareConnectedArea* a, const CBlackSquareConnectedArea* b) {
                         return centre(a->Rect) < centre(b->Rect);
                     });
    // Moving every node to the end in sorted order leaves the list itself sorted, which is the
    // order GetSquares shows afterwards.
    for (CBlackSquareConnectedArea* s : squares) {
        s->Detach();
        m_squares.AddLastChild(s);
    }
    const size_t n = squares.size();
    CSlopeFraction slope1, slope2, slope;
    const bool found1 = measure(squares[0]->Rect, squares[1]->Rect, slope1);
    bool found2 = false;
    // With two squares the last pair would be the first one again. With three the pairs share the
    // middle square, so the second is tried only if the first failed, and three squares give at
    // most SS_Weak.
    if (n > 3 || (n == 3 && !found1)) {
        found2 = measure(squares[n - 2]->Rect, squares[n - 1]->Rect, slope2);
    }
    const TSkewStatus status = CombinePairSlopes(found1, slope1, found2, slope2, slope);
    slopeTenThousandths = status == SS_None ? 0 : RoundSlopeToTenThousandths(slope);
    return status;
}

TSkewStatus CBlackSquareSkewAngleFinder::CalculateAngle(double& angleDegrees)
{
    // MeasureDirection reads the first two squares unchecked, so this guard is its precondition.
    if (m_squares.GetChildCount() < 2) {
        return SS_None;
    }
    TSkewStatus statusH = SS_None, statusV = SS_None;
    int64_t slopeH = 0, slopeV = 0;
    if ((m_directions & Horizontal) != 0) {
        statusH = MeasureDirection(CentreY, MeasurePairSlopeHorizontal, slopeH);
    }
    if ((m_directions & Vertical) != 0) {
        statusV = MeasureDirection(CentreX, MeasurePairSlopeVertical, slopeV);
    }
    return CombineDirectionSlopes(statusH, slopeH, statusV, slopeV, angleDegrees);
}

void CBlackSquaresFinder::FindBlackSquares(const Vtrl::CPtr<IImage>& image, Vtrl::CArray<Vtrl::CRect>& squares)
{
    CBlackSquareSkewAngleFinder finder(image, CBlackSquareSkewAngleFinder::Horizontal);
    finder.FindSquares();
    double angle = 0;
    // The angle and status are not used; the call's effect here is to sort the squares by centre
    // row, so they are returned from top to bottom.
    finder.CalculateAngle(angle);
    squares.SetSize(0);
    for (const CBlackSquareConnectedArea* s = finder.GetSquares().GetFirstChild(); s != nullptr; s = s->GetNext()) {
        squares.Add(s->Rect);
    }
}

} // namespace Image
