// CPassportCentralLineCorrector: the search for the central line of a spread and the spread rebuilt
// on it.
#include "passports/passportcentrallinecorrector.h"

#include <array>
#include <cmath>
#include <cstdint>

#include "Vtrl/errors.h"
#include "edges/sheethypotheses.h"
#include "passports/passporthypotheses.h"
#include "toolset/linegeometry.h"
#include "toolset/widearithmetic.h"

namespace Image {

namespace {

using Toolset::Wide;

// Corners of a page in the order of ISheetHypotesis: 0 top-left, 1 top-right, 2 bottom-left,
// 3 bottom-right.
using TPageCorners = std::array<Vtrl::CPoint, 4>;

TPageCorners CornersOf(const ISheetHypotesis& page)
{
    return {page.GetTopLeftCorner(), page.GetTopRightCorner(), page.GetBottomLeftCorner(), page.GetBottomRightCorner()};
}

Vtrl::CPtr<ISheetHypotesis> MakePage(const TPageCorners& corners)
{
    const Vtrl::CPtr<ISheetHypotesis> page(new CSheetHypotesis());
    page->SetTopLeftCorner(corners[0]);
    page->SetTopRightCorner(corners[1]);
    page->SetBottomLeftCorner(corners[2]);
    page->SetBottomRightCorner(corners[3]);
    return page;
}

// The two end points of a line: its first and its last point.
struct CLineEnds {
    Vtrl::CPoint First;
    Vtrl::CPoint Last;

    bool IsHorizontal() const { return std::abs(int64_t{First.x} - Last.x) > std::abs(int64_t{First.y} - Last.y); }
};

CLineEnds EndsOf(const IImageCurve& line)
{
    const CImageCurvePoint first = line.GetFirstPoint();
    const CImageCurvePoint last = line.GetLastPoint();
    return {Vtrl::CPoint(first.X, first.Y), Vtrl::CPoint(last.X, last.Y)};
}

// Both pages of a spread, which must have them.
struct CSpreadCorners {
    TPageCorners First;
    TPageCorners Second;
};

CSpreadCorners SpreadCornersOf(const IPassportHypotesis& hypothesis)
{
    const Vtrl::CPtr<ISheetHypotesis> first = hypothesis.GetFirstPage();
    const Vtrl::CPtr<ISheetHypotesis> second = hypothesis.GetSecondPage();
    Vtrl::CheckInternal(!first.IsNull() && !second.IsNull());
    return {CornersOf(*first), CornersOf(*second)};
}

// The fold-side corners that move, each onto the crossing of the line with the page side through
// corners Q and R: for a horizontal line the bottom corners of page 1 and the top corners of page 2
// slide along the left and right sides, for a vertical line the right corners of page 1 and the
// left corners of page 2 along the top and bottom sides.
struct CSlidingCorner {
    int Moved;
    int Q;
    int R;
};
constexpr std::array<CSlidingCorner, 2> HorizontalFirstPage{{{2, 0, 2}, {3, 1, 3}}};
constexpr std::array<CSlidingCorner, 2> HorizontalSecondPage{{{0, 0, 2}, {1, 1, 3}}};
constexpr std::array<CSlidingCorner, 2> VerticalFirstPage{{{1, 0, 1}, {3, 2, 3}}};
constexpr std::array<CSlidingCorner, 2> VerticalSecondPage{{{0, 0, 1}, {2, 2, 3}}};

// The corners of both pages moved onto the line; false when a side is parallel to the line, a
// side's two corners coincide, or a crossing lies outside the int32 range.
bool SlideCornersOntoLine(const CSpreadCorners& spread, const CLineEnds& line, CSpreadCorners& moved)
{
    const bool horizontal = line.IsHorizontal();
    moved = spread;
    const auto slide = [&](const TPageCorners& corners, const std::array<CSlidingCorner, 2>& sliding,
                           TPageCorners& out) {
        for (const CSlidingCorner& corner : sliding) {
            if (!FindLinesIntersection(line.First, line.Last, corners[corner.Q], corners[corner.R],
                                       out[corner.Moved])) {
                return false;
            }
        }
        return true;
    };
    return slide(spread.First, horizontal ? HorizontalFirstPage : VerticalFirstPage, moved.First) &&
           slide(spread.Second, horizontal ? HorizontalSecondPage : VerticalSecondPage, moved.Second);
}

// The signed distance of `point` from the line through a and b (a != b), exact up to the final
// division: the cross product of two int32 differences needs 66 bits.
double SignedDistance(Vtrl::CPoint a, Vtrl::CPoint b, Vtrl::CPoint point)
{
    const Wide ux = int64_t{b.x} - a.x;
    const Wide uy = int64_t{b.y} - a.y;
    const Wide cross = ux * (int64_t{point.y} - a.y) - uy * (int64_t{point.x} - a.x);
    return static_cast<double>(cross) / std::sqrt(static_cast<double>(ux * ux + uy * uy));
}

} // namespace

Vtrl::CPtr<IPassportHypotesis>
CPassportCentralLineCorrector::Correct(const Vtrl::CPtr<IImage>& image,
                                       const Vtrl::CPtr<IPassportHypotesis>& hypothesis,
                                       const Vtrl::CObjectArray<IImageCurve>& lines) const
{
    Vtrl::CheckInternal(!image.IsNull() && !hypothesis.IsNull());
    // A spread without both pages is refused whatever the lines.
    SpreadCornersOf(*hypothesis);
    const bool wantHorizontal = hypothesis->GetFoldDirection() == PFD_Horizontal;
    Vtrl::CObjectArray<IImageCurve> matching;
    for (const Vtrl::CPtr<IImageCurve>& line : lines) {
        Vtrl::CheckInternal(!line.IsNull());
        if (EndsOf(*line).IsHorizontal() == wantHorizontal) {
            matching.Add(line);
        }
    }
    // One line alone along the fold is too weak a sign of it.
    if (matching.GetSize() < 2) {
        return hypothesis;
    }
    for (const Vtrl::CPtr<IImageCurve>& line : matching) {
        if (IsSuitableLine(hypothesis, line)) {
            return RebuildHypothesis(hypothesis, line);
        }
    }
    return hypothesis;
}

bool CPassportCentralLineCorrector::IsSuitableLine(const Vtrl::CPtr<IPassportHypotesis>& hypothesis,
                                                   const Vtrl::CPtr<IImageCurve>& line) const
{
    Vtrl::CheckInternal(!hypothesis.IsNull() && !line.IsNull());
    const CSpreadCorners spread = SpreadCornersOf(*hypothesis);
    const CLineEnds ends = EndsOf(*line);
    const int32_t orientation = hypothesis->GetOrientation();
    // Codes 1 and 3 read the spread turned by a half turn: the fold lies on the other side.
    const bool flipped = orientation == 1 || orientation == 3;
    const Vtrl::CPoint a = ends.IsHorizontal() ? spread.First[2] : spread.First[1];
    const Vtrl::CPoint b = spread.First[3];
    if (a == b) {
        return false;
    }
    if (GetAngleBetweenSegments(a, b, ends.First, ends.Last) > m_settings.MaxAngleDegrees) {
        return false;
    }
    const double first = SignedDistance(a, b, ends.First);
    const double last = SignedDistance(a, b, ends.Last);
    const auto inBand = [this](double s) {
        return std::abs(s) >= m_settings.MinDistance && std::abs(s) <= m_settings.MaxDistance;
    };
    if (!inBand(first) || !inBand(last)) {
        return false;
    }
    // Both ends strictly on the side the orientation asks for.
    const bool sameSide = (first > 0 && last > 0) || (first < 0 && last < 0);
    if (!sameSide || (flipped ? first < 0 : first > 0)) {
        return false;
    }
    CSpreadCorners moved;
    return SlideCornersOntoLine(spread, ends, moved);
}

Vtrl::CPtr<IPassportHypotesis>
CPassportCentralLineCorrector::RebuildHypothesis(const Vtrl::CPtr<IPassportHypotesis>& hypothesis,
                                                 const Vtrl::CPtr<IImageCurve>& line) const
{
    Vtrl::CheckInternal(!hypothesis.IsNull() && !line.IsNull());
    CSpreadCorners moved;
    Vtrl::CheckInternal(SlideCornersOntoLine(SpreadCornersOf(*hypothesis), EndsOf(*line), moved));
    const Vtrl::CPtr<IPassportHypotesis> rebuilt(new CPassportHypotesis());
    rebuilt->SetFoldDirection(hypothesis->GetFoldDirection());
    rebuilt->SetScore(hypothesis->GetScore());
    rebuilt->SetOrientation(hypothesis->GetOrientation());
    rebuilt->SetFirstPage(MakePage(moved.First));
    rebuilt->SetSecondPage(MakePage(moved.Second));
    return rebuilt;
}

void CPassportCentralLineCorrector::CopyPages(const Vtrl::CPtr<IPassportHypotesis>& hypothesis,
                                              Vtrl::CPtr<ISheetHypotesis>& firstPage,
                                              Vtrl::CPtr<ISheetHypotesis>& secondPage)
{
    Vtrl::CheckInternal(!hypothesis.IsNull());
    const CSpreadCorners spread = SpreadCornersOf(*hypothesis);
    firstPage = MakePage(spread.First);
    secondPage = MakePage(spread.Second);
}

} // namespace Image
