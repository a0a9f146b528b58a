// Image::CSheetCropHypotesesEstiamtorNew and its parameters: the rows of side views, the corner
// tables, the exhaustive search with its bounded best list, and the corner of two curve lines.
#include "edges/sheetcropestimatornew.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Vtrl/errors.h"
#include "Vtrl/sort.h"
#include "edges/imagecurve.h"
#include "edges/sheethypothesisnew.h"
#include "toolset/linegeometry.h"
#include "toolset/widearithmetic.h"

namespace Image {

namespace {

// Finds the best sheet outlines by trying combinations of one left, top, right and bottom curve.
// Initialize checks the input, copies the parameter values, sets up the three estimators and turns
// each curve into a view in one of four rows; AddCurve can extend a row afterwards.
// BuildHypotheses crosses neighbouring rows into corner tables, scores each combination whose four
// corners exist through EvaluateQuadrangle, and turns the highest scores into hypotheses. The side
// numbers 0 to 3 mean left, top, right, bottom throughout.
const Vtrl::CClassRegistration<CSheetCropHypotesesEstiamtorNew, ISheetCropHypotesesEstiamtorNew>
    g_estimatorRegistration(SheetCropHypotesesEstiamtorNewName);
const Vtrl::CClassRegistration<CSheetCropHypotesesEstimatorParamsNew, ISheetCropHypotesesEstimatorParamsNew>
    g_paramsRegistration(SheetCropHypotesesEstimatorParamsNewName);

using Toolset::Wide;

// A corner of the search tables: the crossing of two neighbouring curves, when it is a usable one.
struct CCornerCell {
    Vtrl::CPoint Point{0, 0};
    bool Present = false;
};

// One scored combination kept while searching.
struct CScoredQuadrangle {
    double Score = 0;
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
    Vtrl::CPoint TopLeft{0, 0};
    Vtrl::CPoint TopRight{0, 0};
    Vtrl::CPoint BottomLeft{0, 0};
    Vtrl::CPoint BottomRight{0, 0};
    CSheetGeometryInfo Info;
};

// The crossings of every curve of row `a` with every curve of row `b`, indexed [i * |b| + j]; a
// crossing outside `bounds` is not kept.
std::vector<CCornerCell> CrossRows(const Vtrl::CArray<CSheetCropHypotesesEstiamtorNew::CInnerNewHypotesisView>& a,
                                   const Vtrl::CArray<CSheetCropHypotesesEstiamtorNew::CInnerNewHypotesisView>& b,
                                   const Vtrl::CRect& bounds)
{
    std::vector<CCornerCell> cells(static_cast<size_t>(a.GetSize()) * static_cast<size_t>(b.GetSize()));
    for (int32_t i = 0; i < a.GetSize(); ++i) {
        for (int32_t j = 0; j < b.GetSize(); ++j) {
            CCornerCell& cell = cells[static_cast<size_t>(i) * b.GetSize() + j];
            // The order of the tests matters: cell.Point holds a crossing only after
            // IntersectCurveLines succeeds. The bounds are half open, so a corner at x ==
            // bounds.right is refused while one at bounds.left is kept. A refused cell may still
            // hold a point, so readers have to test Present first.
            cell.Present = IntersectCurveLines(a[i].End0, a[i].End1, b[j].End0, b[j].End1, cell.Point) &&
                           cell.Point.x >= bounds.left && cell.Point.x < bounds.right && cell.Point.y >= bounds.top &&
                           cell.Point.y < bounds.bottom;
        }
    }
    return cells;
}

// The heap order of the bounded best list: the lowest score on top.
bool ScoresHigher(const CScoredQuadrangle& a, const CScoredQuadrangle& b)
{
    // The standard heap functions put the element that comes last in this order at the front,
    // which is why "higher first" yields the lowest score on top. The final sort uses the same
    // predicate to order the list from best to worst.
    return a.Score > b.Score;
}

// A double quotient as an int32 coordinate, rounded half away from zero; false beyond int32 or NaN.
bool ToCoordinate(double q, int32_t& c)
{
    // The comparison is written negated so that NaN, which fails both tests, is refused too. The
    // limits are the points where rounding would leave int32: 2147483647.4 is accepted and becomes
    // 2147483647, whereas 2147483647.5 would round to 2147483648 and is refused. Both limits are
    // exact in double.
    if (!(q > static_cast<double>(INT32_MIN) - 0.5 && q < static_cast<double>(INT32_MAX) + 0.5)) {
        return false;
    }
    c = RoundHalfAwayFromZero(q);
    return true;
}

} // namespace

bool IntersectCurveLines(Vtrl::CPoint a0, Vtrl::CPoint a1, Vtrl::CPoint b0, Vtrl::CPoint b1, Vtrl::CPoint& corner)
{
    // Differences of int32 take 33 bits and the cross terms 64, so the numerators need 128.
    const Wide x1 = a0.x, y1 = a0.y, x2 = a1.x, y2 = a1.y;
    const Wide x3 = b0.x, y3 = b0.y, x4 = b1.x, y4 = b1.y;
    // The determinant of the two directions. For the line through (0, 10) and (100, 10) and the
    // line through (20, 0) and (20, 50) it is (-100) * (-50) - 0 * 0 = 5000.
    const Wide d = (x1 - x2) * (y3 - y4) - (y1 - y2) * (x3 - x4);
    if (d == 0) {
        return false;
    }
    const Wide crossA = x1 * y2 - y1 * x2;
    const Wide crossB = x3 * y4 - y3 * x4;
    // In the same example crossA is -1000 and crossB is 1000, so nx = 100000 and ny = 50000;
    // divided by 5000 they give the corner (20, 10). The lines are unbounded, so a corner may lie
    // beyond the ends of either curve.
    const Wide nx = crossA * (x3 - x4) - (x1 - x2) * crossB;
    const Wide ny = crossA * (y3 - y4) - (y1 - y2) * crossB;
    const double dd = static_cast<double>(d);
    int32_t x = 0;
    int32_t y = 0;
    // Both coordinates go to locals first, so `corner` keeps its old value whenever the result is
    // false.
    if (!ToCoordinate(static_cast<double>(nx) / dd, x) || !ToCoordinate(static_cast<double>(ny) / dd, y)) {
        return false;
    }
    corner = Vtrl::CPoint(x, y);
    return true;
}

bool IntersectCurveLines(IImageCurve& a, IImageCurve& b, Vtrl::CPoint& corner)
{
    Vtrl::CPoint a0;
    Vtrl::CPoint a1;
    Vtrl::CPoint b0;
    Vtrl::CPoint b1;
    a.GetEnds(a0, a1);
    b.GetEnds(b0, b1);
    return IntersectCurveLines(a0, a1, b0, b1, corner);
}

void CSheetCropHypotesesEstimatorParamsNew::SetAspectRatio(double ratio)
{
    // The default 0, which leaves the aspect test unset in ConfigureEstimators, cannot be passed
    // back through this setter. NaN is refused as well.
    Vtrl::CheckInternal(ratio >= 1);
    m_values.AspectRatio = ratio;
}

CSheetCropEstimatorValues ValuesOf(const ISheetCropHypotesesEstimatorParamsNew& p)
{
    // Values are read through the interface getters because the object may be another
    // implementation without a CSheetCropEstimatorValues inside. A field added to the struct needs
    // a line here too, or it would silently keep its default.
    CSheetCropEstimatorValues v;
    v.OutsideWeightFactor = p.GetOutsideWeightFactor();
    v.WeightBlendRatio = p.GetWeightBlendRatio();
    v.LowAngleFull = p.GetLowAngleFull();
    v.LowAngleZero = p.GetLowAngleZero();
    v.HighAngleFull = p.GetHighAngleFull();
    v.HighAngleZero = p.GetHighAngleZero();
    v.SideRatioFull = p.GetSideRatioFull();
    v.SideRatioZero = p.GetSideRatioZero();
    v.AreaRatioFull = p.GetAreaRatioFull();
    v.AreaRatioZero = p.GetAreaRatioZero();
    v.MaxSidesAngle = p.GetMaxSidesAngle();
    v.AspectRatio = p.GetAspectRatio();
    v.AspectRatioMode = p.GetAspectRatioMode();
    v.SpareRatio = p.GetSpareRatio();
    v.BorderSideFactor = p.GetBorderSideFactor();
    v.SpareFlag = p.GetSpareFlag();
    v.UseTextEstimate = p.GetUseTextEstimate();
    v.TextWorkSize = p.GetTextWorkSize();
    v.TextBandWidth = p.GetTextBandWidth();
    v.TextMorphologySize = p.GetTextMorphologySize();
    v.TextTolerance = p.GetTextTolerance();
    return v;
}

void CSheetCropHypotesesEstiamtorNew::SetAuxiliaryImage(const Vtrl::CPtr<IImage>& image,
                                                        const Vtrl::CPtr<ICoordinatesConverter>& converter)
{
    // The pair is only stored here and reaches the text estimator in Initialize, so the call has
    // to come before it. Initialize raises the internal error if an auxiliary image is set while
    // the text estimate is off.
    Vtrl::CheckInternal(!image.IsNull() && !converter.IsNull());
    m_auxiliaryImage = image;
    m_auxiliaryConverter = converter;
}

void CSheetCropHypotesesEstiamtorNew::Initialize(const Vtrl::CPtr<IImage>& image,
                                                 const Vtrl::CObjectArray<IImageCurve>& left,
                                                 const Vtrl::CObjectArray<IImageCurve>& right,
                                                 const Vtrl::CObjectArray<IImageCurve>& top,
                                                 const Vtrl::CObjectArray<IImageCurve>& bottom,
                                                 const Vtrl::CPtr<ISheetCropHypotesesEstimatorParamsNew>& params)
{
    Vtrl::CheckInternal(!m_initialized);
    Vtrl::CheckInternal(!image.IsNull() && !params.IsNull());
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const Vtrl::CSize size(info->GetWidth(), info->GetHeight());
    // The parameters arrive as left, right, top, bottom; this array puts them in side order, so
    // its index is also the index into m_rows.
    const Vtrl::CObjectArray<IImageCurve>* lists[4] = {&left, &top, &right, &bottom};
    // All curves are checked before any member changes, so a null or unusable curve leaves the
    // estimator as it was.
    for (const Vtrl::CObjectArray<IImageCurve>* list : lists) {
        for (int32_t i = 0; i < list->GetSize(); ++i) {
            const Vtrl::CPtr<IImageCurve>& curve = (*list)[i];
            Vtrl::CheckInternal(!curve.IsNull());
            const CImageCurvePoint first = curve->GetFirstPoint();
            const CImageCurvePoint last = curve->GetLastPoint();
            // A curve that starts and ends at the same point has no direction to extend to a
            // corner.
            Vtrl::CheckInternal(first.X != last.X || first.Y != last.Y);
        }
    }
    m_image = image;
    m_params = params;
    m_imageSize = size;
    // The values are copied once, so later changes to the parameters object do not affect this
    // estimator. The copy and m_imageSize have to be in place before ConfigureEstimators, which
    // reads both, and the estimators before CreateView, which uses m_text.
    m_values = ValuesOf(*params);
    ConfigureEstimators();
    if (m_values.UseTextEstimate) {
        if (!m_auxiliaryImage.IsNull()) {
            m_text.SetImage(m_auxiliaryImage, true, m_auxiliaryConverter);
        } else {
            m_text.SetImage(m_image, false, nullptr);
        }
    } else {
        Vtrl::CheckInternal(m_auxiliaryImage.IsNull());
    }
    for (int32_t side = 0; side < 4; ++side) {
        // Rows can hold views here only if an earlier Initialize stopped partway through this
        // loop; this check refuses to add a second set on top of them.
        Vtrl::CheckInternal(m_rows[side].GetSize() == 0);
        const Vtrl::CObjectArray<IImageCurve>& list = *lists[side];
        for (int32_t i = 0; i < list.GetSize(); ++i) {
            m_rows[side].Add(CreateView(list[i], side));
        }
    }
    // Set last, so AddCurve is refused until all four rows are built.
    m_initialized = true;
}

void CSheetCropHypotesesEstiamtorNew::ConfigureEstimators()
{
    CSheetCropGeometryRamps ramps;
    ramps.AreaFull = m_values.AreaRatioFull;
    ramps.AreaZero = m_values.AreaRatioZero;
    ramps.SideFull = m_values.SideRatioFull;
    ramps.SideZero = m_values.SideRatioZero;
    ramps.LowAngleFull = m_values.LowAngleFull;
    ramps.LowAngleZero = m_values.LowAngleZero;
    ramps.HighAngleFull = m_values.HighAngleFull;
    ramps.HighAngleZero = m_values.HighAngleZero;
    ramps.MaxSidesAngle = m_values.MaxSidesAngle;
    m_geometry.Configure(ramps, m_imageSize);
    // 0 means no ratio was requested, and the geometry estimator is then left without an aspect
    // test.
    if (m_values.AspectRatio != 0) {
        m_geometry.SetAspectTest(true, m_values.AspectRatio, m_values.AspectRatioMode);
    }
    // With the defaults the second argument is 0.644 * (0.56 * 255), about 91.96. It depends on
    // the blend ratio as well as on the side factor, so changing the blend ratio moves both.
    m_weights.Configure(m_values.OutsideWeightFactor, m_values.BorderSideFactor * (m_values.WeightBlendRatio * 255));
    m_text.Configure(m_values.TextBandWidth, m_values.TextTolerance, m_values.TextWorkSize,
                     m_values.TextMorphologySize);
}

CSheetCropHypotesesEstiamtorNew::CInnerNewHypotesisView
CSheetCropHypotesesEstiamtorNew::CreateView(const Vtrl::CPtr<IImageCurve>& curve, int32_t side) const
{
    // Reads m_values, m_imageSize and m_text, so it can run only after Initialize has set them.
    // Initialize and AddCurve both build their views here, which gives added curves the same
    // weights and surroundings as the original ones.
    Vtrl::CheckInternal(!curve.IsNull());
    CInnerNewHypotesisView view;
    view.Curve = curve;
    view.Weights = new CCurveCumulativeWeights();
    view.Weights->SetBlendRatio(m_values.WeightBlendRatio);
    view.Weights->Initialize(curve, m_imageSize);
    curve->GetEnds(view.End0, view.End1);
    // Surrounding stays null with the text estimate off; EvaluateQuadrangle dereferences it under
    // the same flag only.
    if (m_values.UseTextEstimate) {
        view.Surrounding = m_text.CreateSurrounding(curve, side);
    }
    return view;
}

void CSheetCropHypotesesEstiamtorNew::AddCurve(Vtrl::CPoint a, Vtrl::CPoint b, int32_t side)
{
    Vtrl::CheckInternal(m_initialized);
    Vtrl::CheckInternal(side >= 0 && side <= 3);
    // The corner tables are rebuilt in each BuildHypotheses call, so the new curve takes part from
    // the next call on.
    m_rows[side].Add(CreateView(CreateTwoPointImageCurve(a, b), side));
}

double CSheetCropHypotesesEstiamtorNew::EvaluateQuadrangle(const CInnerNewHypotesisView& left,
                                                           const CInnerNewHypotesisView& top,
                                                           const CInnerNewHypotesisView& right,
                                                           const CInnerNewHypotesisView& bottom, Vtrl::CPoint tl,
                                                           Vtrl::CPoint tr, Vtrl::CPoint bl, Vtrl::CPoint br,
                                                           CSheetGeometryInfo& info)
{
    // The views come in as left, top, right, bottom, but the weights and text estimators take
    // left, right, top, bottom. The types are identical, so a swapped argument would still
    // compile. The corners go as top left, top right, bottom left, bottom right.
    const double g = m_geometry.Estimate(tl, tr, bl, br);
    // Written as !(g > 0) so that NaN is refused together with 0 and negative values; the two
    // tests below follow the same pattern.
    if (!(g > 0)) {
        return 0;
    }
    const double w =
        m_weights.GetSidesScore(*left.Weights, *right.Weights, *top.Weights, *bottom.Weights, tl, tr, bl, br);
    if (!(w > 0)) {
        return 0;
    }
    // A neutral factor, so with the text estimate off the score is just weights times geometry: 80
    // * 0.5 * 1 = 40.
    double t = 1;
    if (m_values.UseTextEstimate) {
        t = m_text.Estimate(*left.Surrounding, *right.Surrounding, *top.Surrounding, *bottom.Surrounding, tl, tr, bl,
                            br);
        if (!(t > 0)) {
            return 0;
        }
    }
    // GetInfo takes no corners and so reports on the latest Estimate; it has to be read before the
    // next quadrangle is measured. On a refusal `info` is left untouched.
    info = m_geometry.GetInfo();
    return w * g * t;
}

void CSheetCropHypotesesEstiamtorNew::BuildHypotheses(int32_t count,
                                                      Vtrl::CObjectArray<ISheetHypothesisNew>& hypotheses)
{
    Vtrl::CheckInternal(count >= 1);
    // The output array has to be empty on entry; results are not appended to earlier ones.
    Vtrl::CheckInternal(hypotheses.GetSize() == 0);
    const Vtrl::CArray<CInnerNewHypotesisView>& lefts = m_rows[0];
    const Vtrl::CArray<CInnerNewHypotesisView>& tops = m_rows[1];
    const Vtrl::CArray<CInnerNewHypotesisView>& rights = m_rows[2];
    const Vtrl::CArray<CInnerNewHypotesisView>& bottoms = m_rows[3];
    // A quadrangle needs a curve on each side, so one empty row means no hypotheses, which is not
    // an error. Before Initialize the rows are empty, and the call ends here too.
    if (lefts.GetSize() == 0 || tops.GetSize() == 0 || rights.GetSize() == 0 || bottoms.GetSize() == 0) {
        return;
    }
    const Vtrl::CRect bounds = m_geometry.GetBounds();
    // The rows are crossed going round the sheet, so each table is indexed by its first row times
    // the size of its second: bottomLefts is [b * nl + l], and with 3 left curves, bottom 2 and
    // left 1 share cell 7. Swapping the two rows of a call would need the matching index below
    // changed too.
    const std::vector<CCornerCell> topLefts = CrossRows(lefts, tops, bounds);
    const std::vector<CCornerCell> topRights = CrossRows(tops, rights, bounds);
    const std::vector<CCornerCell> bottomRights = CrossRows(rights, bottoms, bounds);
    const std::vector<CCornerCell> bottomLefts = CrossRows(bottoms, lefts, bounds);
    const size_t nt = tops.GetSize();
    const size_t nr = rights.GetSize();
    const size_t nb = bottoms.GetSize();
    const size_t nl = lefts.GetSize();

    std::vector<CScoredQuadrangle> best;
    // One object is reused for all combinations. Its Info may be left over from an earlier one,
    // but it is copied into the list only after a positive score, when EvaluateQuadrangle has just
    // rewritten it.
    CScoredQuadrangle candidate;
    for (size_t l = 0; l < nl; ++l) {
        for (size_t t = 0; t < nt; ++t) {
            const CCornerCell& tl = topLefts[l * nt + t];
            // Leaving early here saves the whole inner search: with 10 right and 10 bottom curves,
            // one absent top-left corner skips 100 combinations.
            if (!tl.Present) {
                continue;
            }
            for (size_t r = 0; r < nr; ++r) {
                const CCornerCell& tr = topRights[t * nr + r];
                if (!tr.Present) {
                    continue;
                }
                for (size_t b = 0; b < nb; ++b) {
                    const CCornerCell& br = bottomRights[r * nb + b];
                    const CCornerCell& bl = bottomLefts[b * nl + l];
                    // Both lower corners depend on the bottom curve, so they can be tested only in
                    // the innermost loop.
                    if (!br.Present || !bl.Present) {
                        continue;
                    }
                    const double score = EvaluateQuadrangle(lefts[l], tops[t], rights[r], bottoms[b], tl.Point,
                                                            tr.Point, bl.Point, br.Point, candidate.Info);
                    // Refused combinations stay out even while the list has room, so the caller
                    // may get fewer than `count` hypotheses, or none.
                    if (!(score > 0)) {
                        continue;
                    }
                    // The front is the lowest kept score. A candidate that merely equals it is
                    // dropped, so among ties at the limit the combination met first stays.
                    if (best.size() == static_cast<size_t>(count) && !(score > best.front().Score)) {
                        continue;
                    }
                    candidate.Score = score;
                    candidate.Left = static_cast<int32_t>(l);
                    candidate.Top = static_cast<int32_t>(t);
                    candidate.Right = static_cast<int32_t>(r);
                    candidate.Bottom = static_cast<int32_t>(b);
                    candidate.TopLeft = tl.Point;
                    candidate.TopRight = tr.Point;
                    candidate.BottomLeft = bl.Point;
                    candidate.BottomRight = br.Point;
                    if (best.size() == static_cast<size_t>(count)) {
                        // pop_heap moves the lowest score to the back, where the candidate
                        // overwrites it, and push_heap restores the order. With count 3 and scores
                        // 0.2, 0.5, 0.9, a candidate of 0.6 replaces 0.2 and the new front is 0.5.
                        std::pop_heap(best.begin(), best.end(), ScoresHigher);
                        best.back() = candidate;
                    } else {
                        best.push_back(candidate);
                    }
                    std::push_heap(best.begin(), best.end(), ScoresHigher);
                }
            }
        }
    }

    // A heap only guarantees its front, so the list still needs a full sort to come out best
    // first. The cast to int cannot overflow, as the size is at most `count`.
    Vtrl::QuickSort(best.data(), static_cast<int>(best.size()), ScoresHigher);
    for (const CScoredQuadrangle& q : best) {
        const Vtrl::CPtr<CSheetHypotesisNew> hypothesis(new CSheetHypotesisNew());
        hypothesis->SetScore(q.Score);
        hypothesis->SetTopLeftCorner(q.TopLeft);
        hypothesis->SetTopRightCorner(q.TopRight);
        hypothesis->SetBottomLeftCorner(q.BottomLeft);
        hypothesis->SetBottomRightCorner(q.BottomRight);
        // The stored indices lead back to the row views, so each hypothesis is given the very
        // curves its corners were computed from.
        hypothesis->SetTopCurve(tops[q.Top].Curve);
        hypothesis->SetBottomCurve(bottoms[q.Bottom].Curve);
        hypothesis->SetLeftCurve(lefts[q.Left].Curve);
        hypothesis->SetRightCurve(rights[q.Right].Curve);
        hypothesis->SetInfo(q.Info);
        hypotheses.Add(hypothesis);
    }
}

} // namespace Image
