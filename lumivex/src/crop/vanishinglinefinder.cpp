// Image::CVanishingLineFinder: the reduced edge planes, the two line searches, the pieces, their
// crossing coordinates and the fit.
#include "crop/vanishinglinefinder.h"

#include "Image/imageinfo.h"
#include "Image/stretchparams.h"
#include "Image/transformerparams.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "lines/linefinderparams.h"

namespace Image {

using Tolvar::Geometry::CFLine;
using Tolvar::Geometry::CHomogeneousPoint;

namespace {

// Closing of size 3 along (1) or across (2) the rows.
Vtrl::CPtr<IImage> Closed(const Vtrl::CPtr<IImage>& image, int32_t direction)
{
    const Vtrl::CPtr<IGrayMorphologyParams> params =
        Vtrl::CreateObject<IGrayMorphologyParams>(GrayMorphologyParamsName);
    params->SetSize(3);
    params->SetOperation(3);
    params->SetDirection(direction);
    return RunGrayMorphologyTransformer(image, params);
}

// Replaces a run of segments by the straight line from the start of the first to the end of the
// last. Both ends are converted back to source image coordinates before the line is built, because
// the crossings are later taken with the borders of the source image.
void AddPiece(const CImageSegment& first, const CImageSegment& last, double weight,
              const ICoordinatesConverter& converter, std::vector<CVanishingLinePiece>& pieces)
{
    Vtrl::CPoint a(first.GetFirstPoint().X, first.GetFirstPoint().Y);
    Vtrl::CPoint b(last.GetLastPoint().X, last.GetLastPoint().Y);
    converter.ConvertPointBack(a, false);
    converter.ConvertPointBack(b, false);
    // Two ends on the same source point define no line, so the piece is dropped together with its
    // weight.
    if (a == b) {
        return;
    }
    pieces.push_back({CFLine(CFPoint(a.x, a.y), CFPoint(b.x, b.y)), weight});
}

} // namespace

// Sums the points over the linked segments of every line, in 64 bits. The totals of the two
// searches are what ChooseVanishingDirection compares.
int64_t CountSegmentsLinesPoints(const CSegmentsLines& lines)
{
    int64_t count = 0;
    for (const auto& line : lines) {
        Vtrl::CheckInternal(line != nullptr);
        for (const CImageSegment* s = line->GetFirst(); s != nullptr; s = s->GetNext()) {
            count += s->GetPointCount();
        }
    }
    return count;
}

// One direction wins only with more than 1.2 times the points of the other. 130 against 100 is
// decided, 115 against 100 is not, and neither is 0 against 0.
int32_t ChooseVanishingDirection(int64_t horizontalPoints, int64_t verticalPoints)
{
    const auto h = static_cast<double>(horizontalPoints);
    const auto v = static_cast<double>(verticalPoints);
    if (h > 1.2 * v) {
        return VD_Horizontal;
    }
    if (v > 1.2 * h) {
        return VD_Vertical;
    }
    return VD_None;
}

void CutVanishingLinePieces(const CSegmentsLines& lines, const ICoordinatesConverter& converter,
                            std::vector<CVanishingLinePiece>& pieces)
{
    Vtrl::CheckInternal(pieces.empty());
    for (const auto& line : lines) {
        Vtrl::CheckInternal(line != nullptr);
        const CImageSegment* next = line->GetFirst();
        while (next != nullptr) {
            const CImageSegment* first = next;
            const CImageSegment* last = next;
            double weight = 0;
            // Takes up to three segments per piece and leaves `next` at the start of the following
            // one, so a line of 7 segments gives pieces of 3, 3 and 1. Short pieces let a bent
            // line contribute several directions.
            for (int32_t k = 0; k < 3 && next != nullptr; ++k) {
                Vtrl::CheckInternal(next->GetPointCount() > 0);
                weight += next->GetStrengthSum();
                last = next;
                next = next->GetNext();
            }
            AddPiece(*first, *last, weight, converter, pieces);
        }
    }
}

// Turns each piece into a point (u, v): where it crosses the two borders, as y on left and right
// for horizontal pieces, as x on top and bottom for vertical ones. Lines through one common point
// become points on one line, which is what the fit looks for. In a 100 by 200 image, vertical
// lines through (50, -200) cross at (40, 30) and (60, 70), and both satisfy 2u - v = 50.
Vtrl::CArray<CWeightedPoint> BuildVanishingCrossingPoints(const std::vector<CVanishingLinePiece>& pieces,
                                                          const Vtrl::CRect& imageRect, int32_t direction)
{
    Vtrl::CheckInternal(direction == VD_Vertical || direction == VD_Horizontal);
    const bool horizontal = direction == VD_Horizontal;
    const auto left = static_cast<double>(imageRect.left);
    const auto top = static_cast<double>(imageRect.top);
    const auto right = static_cast<double>(imageRect.right);
    const auto bottom = static_cast<double>(imageRect.bottom);
    // Each border through two of its points, as the crossing coordinates are defined.
    const CFLine first = horizontal ? CFLine(CFPoint(left, top), CFPoint(left, bottom))
                                    : CFLine(CFPoint(left, top), CFPoint(right, top));
    const CFLine second = horizontal ? CFLine(CFPoint(right, top), CFPoint(right, bottom))
                                     : CFLine(CFPoint(left, bottom), CFPoint(right, bottom));
    Vtrl::CArray<CWeightedPoint> points;
    points.SetBufferSize(static_cast<int32_t>(pieces.size()));
    for (const CVanishingLinePiece& piece : pieces) {
        const CHomogeneousPoint p = Tolvar::Geometry::IntersectLines(piece.Line, first);
        const CHomogeneousPoint q = Tolvar::Geometry::IntersectLines(piece.Line, second);
        // A piece parallel to the borders has no finite crossing and gives no point; this also
        // guards the divisions by w below.
        if (!p.IsFinite() || !q.IsFinite()) {
            continue;
        }
        const double u = horizontal ? p.y / p.w : p.x / p.w;
        const double v = horizontal ? q.y / q.w : q.x / q.w;
        points.Add(CWeightedPoint{u, v, piece.Weight});
    }
    return points;
}

double FitVanishingCrossingPoints(const Vtrl::CArray<CWeightedPoint>& points, const Vtrl::CRect& imageRect,
                                  CFLine& line)
{
    line = CFLine(1, 0, 0);
    // Two points always lie on a common line and would score fully without proving anything, so a
    // third is required.
    if (points.GetSize() < 3) {
        return 0;
    }
    CRansacSettings settings;
    settings.DistanceThreshold = (imageRect.right - imageRect.left) * CVanishingLineFinder::ThresholdPerWidth;
    settings.InlierFraction = 0.1;
    settings.Confidence = 0.99;
    // A fresh copy of the seed for each call makes repeated fits of the same points agree.
    uint64_t state = CVanishingLineFinder::Seed;
    double score = 0;
    // At an inlier fraction of 0.1, 3 to 14 points give at most one expected inlier, so they get
    // the fallback of 1000 iterations.
    FitLineRansac(state, line, points, settings, GetRansacIterationCount(points.GetSize(), settings), score);
    return score;
}

// Must run first for each image: FindLines reads the two planes made here, GetDominantDirection
// and FitVanishingLine then read the lines found, and the fit also needs the converter and the
// source rectangle.
void CVanishingLineFinder::Prepare(const Vtrl::CPtr<IImage>& image)
{
    Vtrl::CheckInternal(!image.IsNull());
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    m_imageRect = Vtrl::CRect(0, 0, info->GetWidth(), info->GetHeight());
    m_converter = Vtrl::CreateObject<ICompoundCoordinatesConverter>(u"Image.CompoundCoordinatesConverter");
    const Vtrl::CPtr<IImage> gray = ConvertColorityToGray(image);
    // Brings width plus height to about 512: a 1536 by 2560 image gets the scale 0.125 and becomes
    // 192 by 320. Smaller images are enlarged by the same formula.
    const double scale = 512.0 / (static_cast<double>(m_imageRect.right) + m_imageRect.bottom);
    const Vtrl::CPtr<IImage> reduced = StretchImage(gray, scale, SM_Area, m_converter);
    m_horizontalPlane = ComputeGradientMagnitude(Closed(reduced, 1));
    m_verticalPlane = ComputeGradientMagnitude(Closed(reduced, 2));
    // Lines of an earlier image must not be combined with the new converter and rectangle.
    m_horizontalLines.clear();
    m_verticalLines.clear();
}

void CVanishingLineFinder::FindLines()
{
    Vtrl::CheckInternal(!m_horizontalPlane.IsNull() && !m_verticalPlane.IsNull());
    CLineFinderNewValues values;
    values.SegmentLength = 14;
    values.NextSegmentAngle = 2.0;
    values.MinSeedStrength = 10;
    values.HistogramPeakPercent = 50;
    values.ReservedValue = 1;
    CLineFinderNew finder;
    finder.SetValues(values);
    finder.Find(m_horizontalPlane, VD_Horizontal, nullptr);
    m_horizontalLines.clear();
    // Collected before the same finder is run again on the other plane.
    finder.CollectLines(m_horizontalLines);
    values.ReservedValue = 0;
    finder.SetValues(values);
    finder.Find(m_verticalPlane, VD_Vertical, nullptr);
    m_verticalLines.clear();
    finder.CollectLines(m_verticalLines);
    finder.DestroyEmbedded();
}

// Before FindLines both lists are empty and the answer is VD_None.
int32_t CVanishingLineFinder::GetDominantDirection() const
{
    return ChooseVanishingDirection(CountSegmentsLinesPoints(m_horizontalLines),
                                    CountSegmentsLinesPoints(m_verticalLines));
}

// The resulting line lies in the (u, v) plane of the border crossings, not in the image, so it can
// only be read together with the direction it was fitted for. The confidence is the weight share
// of the crossing points near it, and 0 when there were too few to fit.
CFLine CVanishingLineFinder::FitVanishingLine(const int32_t& direction, CFLine& line, double& confidence) const
{
    Vtrl::CheckInternal(direction >= VD_Vertical && direction <= VD_None);
    line = CFLine(1, 0, 0);
    confidence = 0;
    // Answered before the converter is needed, so VD_None is accepted even without a prepared
    // image.
    if (direction == VD_None) {
        return line;
    }
    Vtrl::CheckInternal(!m_converter.IsNull());
    std::vector<CVanishingLinePiece> pieces;
    CutVanishingLinePieces(direction == VD_Horizontal ? m_horizontalLines : m_verticalLines, *m_converter, pieces);
    confidence =
        FitVanishingCrossingPoints(BuildVanishingCrossingPoints(pieces, m_imageRect, direction), m_imageRect, line);
    return line;
}

} // namespace Image
