// The spread search of CPassportFinderNew around one vertical fold: the page side candidates, the
// page quadrangles of the best-sheet generator on either side, and their pairing into spreads.
//
// Stages of one fold:
//   1. the fold is extended to P on the top and Q on the bottom border line;
//   2. horizontal edges are parted into top and bottom edges by two lines across the fold, cut at
//      the fold into left and right pieces, and a piece is kept only when a piece of the other side
//      crosses the fold line near its own crossing;
//   3. vertical edges become outer sides of the left or right page when they keep clear of a zone
//      on either side of the fold;
//   4. each page gets two best-sheet runs, the fold its inner side: one on the sides of the expected
//      gradient polarity, one on all of them;
//   5. every left page is paired with every right page whose fold-side corners meet it.
//
// Coordinates can leave the working image by far (generated corners, a fold extended at a slant,
// a working image 32512 pixels long), so every side test is exact in 128 bits and every squared
// distance is taken in doubles from exact 64-bit differences: the same results as 32-bit
// arithmetic wherever that suffices.
#include "passports/passportspreadpages.h"

#include <algorithm>
#include <cmath>

#include "Vtrl/errors.h"
#include "edges/bestsheetgenerator.h"
#include "edges/imagecurve.h"
#include "edges/sheetcropestimatornew.h"
#include "edges/sheethypotheses.h"
#include "passports/passportfindernew.h"
#include "passports/passporthypotheses.h"
#include "toolset/linegeometry.h"
#include "toolset/widearithmetic.h"

namespace Image {

namespace {

using Toolset::Wide;

double Distance(Vtrl::CPoint a, Vtrl::CPoint b)
{
    const auto dx = static_cast<double>(int64_t{a.x} - b.x);
    const auto dy = static_cast<double>(int64_t{a.y} - b.y);
    return std::sqrt(dx * dx + dy * dy);
}

Vtrl::CPoint FirstPointOf(const IImageCurve& curve)
{
    const CImageCurvePoint point = curve.GetFirstPoint();
    return {point.X, point.Y};
}

Vtrl::CPoint LastPointOf(const IImageCurve& curve)
{
    const CImageCurvePoint point = curve.GetLastPoint();
    return {point.X, point.Y};
}

// Both ends of `curve` strictly on the positive side of a->b, or both on it or on its negative
// side.
bool EndsPositive(const IImageCurve& curve, Vtrl::CPoint a, Vtrl::CPoint b)
{
    return SideOfLine(FirstPointOf(curve), a, b) > 0 && SideOfLine(LastPointOf(curve), a, b) > 0;
}

bool EndsNotPositive(const IImageCurve& curve, Vtrl::CPoint a, Vtrl::CPoint b)
{
    return SideOfLine(FirstPointOf(curve), a, b) <= 0 && SideOfLine(LastPointOf(curve), a, b) <= 0;
}

// A curve of the points and vertices of one side of a fold, or null when they make none.
Vtrl::CPtr<IImageCurve> MakeFoldPart(const Vtrl::CArray<CImageCurvePoint>& points,
                                     const Vtrl::CArray<Vtrl::CPoint>& vertices)
{
    if (points.GetSize() < 2 || vertices.GetSize() < 2) {
        return nullptr;
    }
    const double length = Distance(vertices[0], vertices[vertices.GetSize() - 1]);
    // Every user of a curve asks for its fitted ends, which some point sets cannot give.
    Vtrl::CPoint end0;
    Vtrl::CPoint end1;
    if (!(length > 0) || !FitImageCurveEnds(points, end0, end1)) {
        return nullptr;
    }
    const Vtrl::CPtr<IImageCurve> part(new CImageCurve());
    part->Initialize(points, vertices, length);
    return part;
}

void SortAndCut(Vtrl::CObjectArray<IImageCurve>& curves, int32_t limit)
{
    SortImageCurvesByPointCount(curves);
    if (curves.GetSize() > limit) {
        curves.SetSize(limit);
    }
}

// A piece's crossing with the fold line and its position along the fold.
struct CFoldCrossing {
    Vtrl::CPoint Point{0, 0};
    double Along = 0;
    int32_t Piece = -1;
};

// The crossings of the pieces that have one, ordered along the fold.
Vtrl::CArray<CFoldCrossing> FoldCrossings(Vtrl::CPoint p, Vtrl::CPoint q, const Vtrl::CObjectArray<IImageCurve>& pieces)
{
    const auto ux = static_cast<double>(int64_t{q.x} - p.x);
    const auto uy = static_cast<double>(int64_t{q.y} - p.y);
    const double length = std::sqrt(ux * ux + uy * uy);
    Vtrl::CArray<CFoldCrossing> crossings;
    for (int32_t i = 0; i < pieces.GetSize(); ++i) {
        Vtrl::CheckInternal(!pieces[i].IsNull());
        CFoldCrossing crossing;
        if (!FindLinesIntersection(p, q, FirstPointOf(*pieces[i]), LastPointOf(*pieces[i]), crossing.Point)) {
            continue;
        }
        crossing.Along = (static_cast<double>(int64_t{crossing.Point.x} - p.x) * ux +
                          static_cast<double>(int64_t{crossing.Point.y} - p.y) * uy) /
                         length;
        crossing.Piece = i;
        crossings.Add(crossing);
    }
    std::sort(crossings.begin(), crossings.end(),
              [](const CFoldCrossing& a, const CFoldCrossing& b) { return a.Along < b.Along; });
    return crossings;
}

// Marks in `matched` (by piece) every crossing of `from` with a crossing of `to` closer than
// `tolerance`. A projection onto the fold never exceeds the distance, so only the crossings of
// `to` within the tolerance along the fold (and a pixel more against rounding) are measured.
void MarkMatchedCrossings(const Vtrl::CArray<CFoldCrossing>& from, const Vtrl::CArray<CFoldCrossing>& to,
                          double tolerance, Vtrl::CArray<bool>& matched)
{
    const double window = tolerance + 1;
    const CFoldCrossing* start = to.begin();
    for (const CFoldCrossing& crossing : from) {
        while (start != to.end() && start->Along < crossing.Along - window) {
            ++start;
        }
        for (const CFoldCrossing* other = start; other != to.end() && other->Along <= crossing.Along + window;
             ++other) {
            if (Distance(crossing.Point, other->Point) < tolerance) {
                matched[crossing.Piece] = true;
                break;
            }
        }
    }
}

void RemoveUnmatched(Vtrl::CObjectArray<IImageCurve>& pieces, const Vtrl::CArray<bool>& matched)
{
    int32_t kept = 0;
    for (int32_t i = 0; i < pieces.GetSize(); ++i) {
        if (matched[i]) {
            pieces[kept++] = pieces[i];
        }
    }
    pieces.SetSize(kept);
}

} // namespace

int32_t SideOfLine(Vtrl::CPoint p, Vtrl::CPoint a, Vtrl::CPoint b)
{
    const Wide side = Wide{int64_t{b.x} - a.x} * (int64_t{p.y} - a.y) - Wide{int64_t{b.y} - a.y} * (int64_t{p.x} - a.x);
    return side > 0 ? 1 : side < 0 ? -1 : 0;
}

CFoldParts SplitCurveByFold(Vtrl::CPoint p, Vtrl::CPoint q, const Vtrl::CPtr<IImageCurve>& curve)
{
    Vtrl::CheckInternal(!curve.IsNull());
    Vtrl::CArray<CImageCurvePoint> points[2];
    for (const CImageCurvePoint& point : curve->GetPoints()) {
        points[SideOfLine({point.X, point.Y}, p, q) > 0 ? 0 : 1].Add(point);
    }
    Vtrl::CArray<Vtrl::CPoint> vertices[2];
    for (const Vtrl::CPoint vertex : curve->GetVertices()) {
        vertices[SideOfLine(vertex, p, q) > 0 ? 0 : 1].Add(vertex);
    }
    return {MakeFoldPart(points[0], vertices[0]), MakeFoldPart(points[1], vertices[1])};
}

void SplitCurvesByFold(Vtrl::CPoint p, Vtrl::CPoint q, const Vtrl::CObjectArray<IImageCurve>& curves,
                       Vtrl::CObjectArray<IImageCurve>& left, Vtrl::CObjectArray<IImageCurve>& right)
{
    for (const Vtrl::CPtr<IImageCurve>& curve : curves) {
        Vtrl::CheckInternal(!curve.IsNull());
        if (EndsPositive(*curve, p, q)) {
            left.Add(curve);
        } else if (EndsNotPositive(*curve, p, q)) {
            right.Add(curve);
        } else {
            CFoldParts parts = SplitCurveByFold(p, q, curve);
            if (!parts.Left.IsNull()) {
                left.Add(std::move(parts.Left));
            }
            if (!parts.Right.IsNull()) {
                right.Add(std::move(parts.Right));
            }
        }
    }
}

void SplitCurvesByPolarity(const Vtrl::CObjectArray<IImageCurve>& curves, Vtrl::CObjectArray<IImageCurve>& first,
                           Vtrl::CObjectArray<IImageCurve>& second)
{
    for (const Vtrl::CPtr<IImageCurve>& curve : curves) {
        Vtrl::CheckInternal(!curve.IsNull());
        const bool horizontal = curve->IsHorizontal();
        int64_t sum = 0;
        for (const CImageCurvePoint& point : curve->GetPoints()) {
            sum += horizontal ? point.GradientY : point.GradientX;
        }
        (sum <= 0 ? first : second).Add(curve);
    }
}

Vtrl::CPtr<IPassportHypotesis> CreatePassportHypothesis(const Vtrl::CPtr<ISheetHypothesisNew>& left,
                                                        const Vtrl::CPtr<ISheetHypothesisNew>& right,
                                                        bool foldHorizontal, double pairScore)
{
    Vtrl::CheckInternal(!left.IsNull());
    Vtrl::CheckInternal(!right.IsNull());
    const auto page = [](const ISheetHypothesisNew& quadrangle) {
        const Vtrl::CPtr<ISheetHypotesis> sheet(new CSheetHypotesis());
        sheet->SetTopLeftCorner(quadrangle.GetTopLeftCorner());
        sheet->SetTopRightCorner(quadrangle.GetTopRightCorner());
        sheet->SetBottomLeftCorner(quadrangle.GetBottomLeftCorner());
        sheet->SetBottomRightCorner(quadrangle.GetBottomRightCorner());
        sheet->SetInfo(quadrangle.GetInfo());
        return sheet;
    };
    const Vtrl::CPtr<IPassportHypotesis> hypothesis(new CPassportHypotesis());
    hypothesis->SetFirstPage(page(*left));
    hypothesis->SetSecondPage(page(*right));
    hypothesis->SetFoldDirection(foldHorizontal ? PFD_Horizontal : PFD_Vertical);
    hypothesis->SetOrientation(foldHorizontal ? 2 : 0);
    hypothesis->SetScore(left->GetScore() * right->GetScore() * pairScore);
    return hypothesis;
}

// --- Side candidates -------------------------------------------------------------------------------

bool CPassportFinderNew::GetFoldEnds(const Vtrl::CPtr<IImageCurve>& fold, Vtrl::CPoint& p, Vtrl::CPoint& q) const
{
    Vtrl::CheckInternal(!fold.IsNull());
    Vtrl::CheckInternal(!fold->IsHorizontal());
    const Vtrl::CPoint first = FirstPointOf(*fold);
    const Vtrl::CPoint last = LastPointOf(*fold);
    const int32_t w = m_workingRect.Width();
    const int32_t h = m_workingRect.Height();
    return FindLinesIntersection(first, last, {w, 0}, {0, 0}, p) &&
           FindLinesIntersection(first, last, {w, h}, {0, h}, q);
}

CPassportFinderNew::CSplitLines CPassportFinderNew::GetSplitLines(Vtrl::CPoint p, Vtrl::CPoint q) const
{
    Vtrl::CheckInternal(p.y < q.y);
    const double r = m_splitRatio;
    const Vtrl::CPoint m1(RoundHalfAwayFromZero(p.x * (1 - r) + q.x * r),
                          RoundHalfAwayFromZero(p.y * (1 - r) + q.y * r));
    const Vtrl::CPoint m2(RoundHalfAwayFromZero(p.x * r + q.x * (1 - r)),
                          RoundHalfAwayFromZero(p.y * r + q.y * (1 - r)));
    // The slope dy/dx of a line perpendicular to the fold.
    const double m = -(static_cast<double>(p.x) - q.x) / (static_cast<double>(p.y) - q.y);
    const int32_t w = m_workingRect.Width();
    CSplitLines lines;
    lines.UpperStart = {0, RoundHalfAwayFromZero(m1.y - m1.x * m)};
    lines.UpperEnd = {w, RoundHalfAwayFromZero(m1.y + (w - static_cast<double>(m1.x)) * m)};
    lines.LowerStart = {0, RoundHalfAwayFromZero(m2.y - m2.x * m)};
    lines.LowerEnd = {w, RoundHalfAwayFromZero(m2.y + (w - static_cast<double>(m2.x)) * m)};
    return lines;
}

void CPassportFinderNew::SplitHorizontalEdges(Vtrl::CPoint p, Vtrl::CPoint q,
                                              const Vtrl::CObjectArray<IImageCurve>& edges,
                                              Vtrl::CObjectArray<IImageCurve>& top,
                                              Vtrl::CObjectArray<IImageCurve>& bottom) const
{
    const CSplitLines lines = GetSplitLines(p, q);
    for (const Vtrl::CPtr<IImageCurve>& edge : edges) {
        Vtrl::CheckInternal(!edge.IsNull());
        if (EndsNotPositive(*edge, lines.UpperStart, lines.UpperEnd)) {
            top.Add(edge);
        } else if (EndsPositive(*edge, lines.LowerStart, lines.LowerEnd)) {
            bottom.Add(edge);
        }
    }
}

void CPassportFinderNew::KeepEdgesMatchedAcrossFold(Vtrl::CPoint p, Vtrl::CPoint q,
                                                    Vtrl::CObjectArray<IImageCurve>& left,
                                                    Vtrl::CObjectArray<IImageCurve>& right) const
{
    const double tolerance = m_tolerance * Distance(p, q);
    const Vtrl::CArray<CFoldCrossing> leftCrossings = FoldCrossings(p, q, left);
    const Vtrl::CArray<CFoldCrossing> rightCrossings = FoldCrossings(p, q, right);
    // Every mark is decided before anything is removed.
    Vtrl::CArray<bool> leftMatched;
    leftMatched.SetSize(left.GetSize());
    std::fill(leftMatched.begin(), leftMatched.end(), false);
    Vtrl::CArray<bool> rightMatched;
    rightMatched.SetSize(right.GetSize());
    std::fill(rightMatched.begin(), rightMatched.end(), false);
    MarkMatchedCrossings(leftCrossings, rightCrossings, tolerance, leftMatched);
    MarkMatchedCrossings(rightCrossings, leftCrossings, tolerance, rightMatched);
    RemoveUnmatched(left, leftMatched);
    RemoveUnmatched(right, rightMatched);
}

void CPassportFinderNew::SplitVerticalEdges(Vtrl::CPoint p, Vtrl::CPoint q,
                                            const Vtrl::CObjectArray<IImageCurve>& edges,
                                            Vtrl::CObjectArray<IImageCurve>& left,
                                            Vtrl::CObjectArray<IImageCurve>& right) const
{
    const double z = m_sideZoneRatio;
    const double w = m_workingRect.Width();
    const int32_t h = m_workingRect.Height();
    const Vtrl::CPoint leftTop(RoundHalfAwayFromZero(z * p.x), 0);
    const Vtrl::CPoint leftBottom(RoundHalfAwayFromZero(z * q.x), h);
    const Vtrl::CPoint rightTop(RoundHalfAwayFromZero((1 - z) * w + z * p.x), 0);
    const Vtrl::CPoint rightBottom(RoundHalfAwayFromZero((1 - z) * w + z * q.x), h);
    for (const Vtrl::CPtr<IImageCurve>& edge : edges) {
        Vtrl::CheckInternal(!edge.IsNull());
        if (EndsPositive(*edge, leftTop, leftBottom)) {
            left.Add(edge);
        } else if (EndsNotPositive(*edge, rightTop, rightBottom)) {
            right.Add(edge);
        }
    }
    SortAndCut(left, m_sideCandidateLimit);
    SortAndCut(right, m_sideCandidateLimit);
}

bool CPassportFinderNew::BuildPageSideCandidates(const Vtrl::CPtr<IImageCurve>& fold,
                                                 const Vtrl::CObjectArray<IImageCurve>& vertical,
                                                 const Vtrl::CObjectArray<IImageCurve>& horizontal,
                                                 CPageSideCandidates& out) const
{
    Vtrl::CPoint p;
    Vtrl::CPoint q;
    if (!GetFoldEnds(fold, p, q)) {
        return false;
    }
    Vtrl::CheckInternal(p.y < q.y);
    Vtrl::CObjectArray<IImageCurve> top;
    Vtrl::CObjectArray<IImageCurve> bottom;
    SplitHorizontalEdges(p, q, horizontal, top, bottom);
    SplitCurvesByFold(p, q, top, out.TopLeft, out.TopRight);
    SplitCurvesByFold(p, q, bottom, out.BottomLeft, out.BottomRight);
    KeepEdgesMatchedAcrossFold(p, q, out.TopLeft, out.TopRight);
    KeepEdgesMatchedAcrossFold(p, q, out.BottomLeft, out.BottomRight);
    for (Vtrl::CObjectArray<IImageCurve>* pieces : {&out.TopLeft, &out.TopRight, &out.BottomLeft, &out.BottomRight}) {
        SortAndCut(*pieces, m_sideCandidateLimit);
    }
    SplitVerticalEdges(p, q, vertical, out.LeftSides, out.RightSides);
    return true;
}

// --- Pages and spreads -----------------------------------------------------------------------------

CPassportFinderNew::CPageGenerationCounts CPassportFinderNew::GeneratePages(
    const Vtrl::CPtr<IImageCurve>& fold, bool leftPage, const Vtrl::CObjectArray<IImageCurve>& sides,
    const Vtrl::CObjectArray<IImageCurve>& tops, const Vtrl::CObjectArray<IImageCurve>& bottoms,
    Vtrl::CObjectArray<ISheetHypothesisNew>& out) const
{
    Vtrl::CheckInternal(!fold.IsNull());
    CPageGenerationCounts counts;
    if (sides.IsEmpty() || tops.IsEmpty() || bottoms.IsEmpty()) {
        return counts;
    }
    Vtrl::CheckInternal(!m_workingImage.IsNull());
    const Vtrl::CPtr<ISheetCropHypotesesEstimatorParamsNew> params(new CSheetCropHypotesesEstimatorParamsNew());
    Vtrl::CObjectArray<IImageCurve> foldList;
    foldList.Add(fold);
    // Top sides and outer left sides from the group of sums 0 or less, bottom sides and outer right
    // sides from the positive group.
    Vtrl::CObjectArray<IImageCurve> polarity[3][2];
    SplitCurvesByPolarity(sides, polarity[0][0], polarity[0][1]);
    SplitCurvesByPolarity(tops, polarity[1][0], polarity[1][1]);
    SplitCurvesByPolarity(bottoms, polarity[2][0], polarity[2][1]);
    const Vtrl::CObjectArray<IImageCurve>& outer = polarity[0][leftPage ? 0 : 1];
    CBestSheetGenerator generator;
    const auto run = [&](const Vtrl::CObjectArray<IImageCurve>& outerSides, const Vtrl::CObjectArray<IImageCurve>& t,
                         const Vtrl::CObjectArray<IImageCurve>& b) {
        // A run with an empty list adds nothing: it is not made at all.
        if (outerSides.IsEmpty() || t.IsEmpty() || b.IsEmpty()) {
            return;
        }
        generator.Initialize(m_workingImage, leftPage ? outerSides : foldList, leftPage ? foldList : outerSides, t, b,
                             params);
        const CBestSheetTries tries = generator.Generate(out);
        ++counts.Runs;
        counts.Tried += tries.Tried;
        counts.Scored += tries.Scored;
    };
    run(outer, polarity[1][0], polarity[2][1]);
    run(sides, tops, bottoms);
    return counts;
}

CPassportFinderNew::CPageGenerationCounts
CPassportFinderNew::GenerateLeftPages(const Vtrl::CPtr<IImageCurve>& fold, const Vtrl::CObjectArray<IImageCurve>& sides,
                                      const Vtrl::CObjectArray<IImageCurve>& tops,
                                      const Vtrl::CObjectArray<IImageCurve>& bottoms,
                                      Vtrl::CObjectArray<ISheetHypothesisNew>& out) const
{
    return GeneratePages(fold, true, sides, tops, bottoms, out);
}

CPassportFinderNew::CPageGenerationCounts CPassportFinderNew::GenerateRightPages(
    const Vtrl::CPtr<IImageCurve>& fold, const Vtrl::CObjectArray<IImageCurve>& sides,
    const Vtrl::CObjectArray<IImageCurve>& tops, const Vtrl::CObjectArray<IImageCurve>& bottoms,
    Vtrl::CObjectArray<ISheetHypothesisNew>& out) const
{
    return GeneratePages(fold, false, sides, tops, bottoms, out);
}

double CPassportFinderNew::ScorePagePair(const Vtrl::CPtr<ISheetHypothesisNew>& left,
                                         const Vtrl::CPtr<ISheetHypothesisNew>& right) const
{
    Vtrl::CheckInternal(!left.IsNull());
    Vtrl::CheckInternal(!right.IsNull());
    const Vtrl::CPoint a = left->GetTopRightCorner();
    const Vtrl::CPoint b = left->GetBottomRightCorner();
    const Vtrl::CPoint c = right->GetTopLeftCorner();
    const Vtrl::CPoint d = right->GetBottomLeftCorner();
    const double inverse = 1 / ((Distance(a, b) + Distance(c, d)) * 0.5 * m_tolerance);
    // Written so that fold sides of length 0 (an infinite inverse times 0) give 0 as well.
    const double f = 1 - Distance(a, c) * inverse;
    if (!(f > 0)) {
        return 0;
    }
    const double g = 1 - Distance(b, d) * inverse;
    if (!(g > 0)) {
        return 0;
    }
    return g * f;
}

void CPassportFinderNew::PairPages(const Vtrl::CPtr<IImageCurve>& fold,
                                   const Vtrl::CObjectArray<ISheetHypothesisNew>& left,
                                   const Vtrl::CObjectArray<ISheetHypothesisNew>& right,
                                   Vtrl::CObjectArray<IPassportHypotesis>& results) const
{
    Vtrl::CheckInternal(!fold.IsNull());
    Vtrl::CheckInternal(!left.IsEmpty() && !right.IsEmpty());
    const bool foldHorizontal = fold->IsHorizontal();
    for (const Vtrl::CPtr<ISheetHypothesisNew>& l : left) {
        for (const Vtrl::CPtr<ISheetHypothesisNew>& r : right) {
            const double score = ScorePagePair(l, r);
            if (score > 0) {
                results.Add(CreatePassportHypothesis(l, r, foldHorizontal, score));
            }
        }
    }
    SortPassportHypothesesByScore(results);
}

CPassportFinderNew::CSpreadSearchCounts CPassportFinderNew::AddSpreadHypotheses(
    const Vtrl::CPtr<IImageCurve>& fold, const Vtrl::CObjectArray<IImageCurve>& vertical,
    const Vtrl::CObjectArray<IImageCurve>& horizontal, Vtrl::CObjectArray<IPassportHypotesis>& results) const
{
    Vtrl::CheckInternal(!m_workingImage.IsNull());
    CSpreadSearchCounts counts;
    CPageSideCandidates sides;
    if (!BuildPageSideCandidates(fold, vertical, horizontal, sides)) {
        return counts;
    }
    Vtrl::CObjectArray<ISheetHypothesisNew> leftPages;
    counts.Left = GenerateLeftPages(fold, sides.LeftSides, sides.TopLeft, sides.BottomLeft, leftPages);
    Vtrl::CObjectArray<ISheetHypothesisNew> rightPages;
    counts.Right = GenerateRightPages(fold, sides.RightSides, sides.TopRight, sides.BottomRight, rightPages);
    counts.LeftPages = leftPages.GetSize();
    counts.RightPages = rightPages.GetSize();
    if (leftPages.IsEmpty() || rightPages.IsEmpty()) {
        return counts;
    }
    const int32_t before = results.GetSize();
    PairPages(fold, leftPages, rightPages, results);
    counts.ScoredPairs = leftPages.GetSize() * rightPages.GetSize();
    counts.Hypotheses = results.GetSize() - before;
    return counts;
}

} // namespace Image
