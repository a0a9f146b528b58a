// Image::CReceiptFinderParams and Image::CReceiptFinder (Image/receiptfinder.h).
//
// Find: the photograph corrected for shadows and highlights, shrunk by area to the working image
// (scale = sqrt(w h) / processing size when that exceeds 1), optionally opened across and along the
// rows, and searched for vertical and horizontal segments by two line finders; the host's text
// rectangles are sorted by the median height of the text lines into main lines and other text,
// mapped onto the working image, and the segments inside the main lines taken out of use.
// GetPolygon: the lines of both finders merged, each merged curve a candidate of both sides of its
// axis; a side curve goes when it is short (below a fifth of the working image across its axis), faint (mean
// point weight below 1) or cuts text (a left or right side any main line; a top or bottom side
// with 12 G + 12 B + 4 G2 + 3 B2 >= 12 for G main lines met, B main lines left outside, G2 other
// text met and B2 other text left outside, the exact form of G + B + G2 / 3 + B2 / 4 >= 1); the
// estimator chooses one quadrangle among the kept curves and the working image's border sides, and
// the sheet-to-polygon converter follows its sides on the photograph.
//
// Coordinates: text rectangles arrive in photograph pixels and are kept in working pixels (the
// stretch converter's forward rectangle rule, no clipping); curves and the extended polylines are
// in working pixels; the polygon is in photograph pixels.
#pragma once

#include <cstdint>

#include "Image/coordinatesconverter.h"
#include "Image/imagecurve.h"
#include "Image/linefinder.h"
#include "Image/receiptfinder.h"
#include "Image/sheethypothesisnew.h"
#include "Vtrl/archive.h"
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "lines/linefinderparams.h"

namespace Image {

// The thirteen values in field order (also the archive order), with their defaults.
struct CReceiptFinderValues {
    int32_t MorphologySize = 0;
    int32_t ProcessingSize = 355;
    int32_t MinSegmentStrength = 1;
    double MinSegmentAverageWeight = 4.47;
    double MinSearchDistance = 0.9948;
    double SearchDistanceFactor = 0.4;
    int32_t LevelRadius = 23;
    int32_t GradientThreshold = 0;
    int32_t DominantDirectionPercent = 43;
    int32_t SurroundingWidth = 1;
    int32_t DirectionBins = 26;
    int32_t SuppressionRadius = 10;
    double SheetEstimatorSetting = 45.0;

    // Whether Find can use every value: what the finder, its gray morphology and its line finder
    // accept, and finite doubles. Find refuses the rest with the internal error, an archive with
    // ERR_BAD_ARCHIVE.
    bool IsUsable() const;
    // The line finder's values: its defaults with the ten this record carries (the strength held
    // to 0 .. 255).
    CLineFinderNewValues ToLineFinderValues() const;
};

// The values a parameters object of any implementation holds.
CReceiptFinderValues ReceiptFinderValuesOf(const IReceiptFinderParams& params);

class CReceiptFinderParams final : public IReceiptFinderParams {
public:
    const CReceiptFinderValues& Values() const { return m_values; }

    int32_t GetMorphologySize() const override { return m_values.MorphologySize; }
    void SetMorphologySize(int32_t size) override { m_values.MorphologySize = size; }
    int32_t GetProcessingSize() const override { return m_values.ProcessingSize; }
    void SetProcessingSize(int32_t size) override { m_values.ProcessingSize = size; }
    int32_t GetMinSegmentStrength() const override { return m_values.MinSegmentStrength; }
    void SetMinSegmentStrength(int32_t strength) override { m_values.MinSegmentStrength = strength; }
    double GetMinSegmentAverageWeight() const override { return m_values.MinSegmentAverageWeight; }
    void SetMinSegmentAverageWeight(double weight) override { m_values.MinSegmentAverageWeight = weight; }
    double GetMinSearchDistance() const override { return m_values.MinSearchDistance; }
    void SetMinSearchDistance(double distance) override { m_values.MinSearchDistance = distance; }
    double GetSearchDistanceFactor() const override { return m_values.SearchDistanceFactor; }
    void SetSearchDistanceFactor(double factor) override { m_values.SearchDistanceFactor = factor; }
    int32_t GetLevelRadius() const override { return m_values.LevelRadius; }
    void SetLevelRadius(int32_t radius) override { m_values.LevelRadius = radius; }
    int32_t GetGradientThreshold() const override { return m_values.GradientThreshold; }
    void SetGradientThreshold(int32_t threshold) override { m_values.GradientThreshold = threshold; }
    int32_t GetDominantDirectionPercent() const override { return m_values.DominantDirectionPercent; }
    void SetDominantDirectionPercent(int32_t percent) override { m_values.DominantDirectionPercent = percent; }
    int32_t GetSurroundingWidth() const override { return m_values.SurroundingWidth; }
    void SetSurroundingWidth(int32_t width) override { m_values.SurroundingWidth = width; }
    int32_t GetDirectionBins() const override { return m_values.DirectionBins; }
    void SetDirectionBins(int32_t bins) override { m_values.DirectionBins = bins; }
    int32_t GetSuppressionRadius() const override { return m_values.SuppressionRadius; }
    void SetSuppressionRadius(int32_t radius) override { m_values.SuppressionRadius = radius; }
    double GetSheetEstimatorSetting() const override { return m_values.SheetEstimatorSetting; }
    void SetSheetEstimatorSetting(double angleDegrees) override { m_values.SheetEstimatorSetting = angleDegrees; }

    // Version 0 and the thirteen fields; a load that fails, or that would give values Find
    // cannot use (ERR_BAD_ARCHIVE), changes nothing.
    void Serialize(Vtrl::CArchive& archive) override;

private:
    CReceiptFinderValues m_values;
};

// Sides of the sheet estimate: 0 left, 1 top, 2 right, 3 bottom.
enum TReceiptSide : int32_t { RS_Left = 0, RS_Top = 1, RS_Right = 2, RS_Bottom = 3 };

class CReceiptFinder final : public IReceiptFinder {
public:
    void Find(const Vtrl::CPtr<IImage>& image, const Vtrl::CArray<CReceiptTextRect>& text,
              const Vtrl::CPtr<IReceiptFinderParams>& params) override;
    void GetPolygon(Vtrl::CArray<Vtrl::CPoint>& polygon) override;

    // The state of the last Find, for tests and benchmarks.
    double GetScale() const { return m_scale; }
    const Vtrl::CPtr<IImage>& GetWorkingImage() const { return m_working; }
    const Vtrl::CArray<Vtrl::CRect>& GetMainTextLines() const { return m_mainLines; }
    const Vtrl::CArray<Vtrl::CRect>& GetOtherText() const { return m_otherText; }

    // The stages, public for their tests and the benchmark. The four side lists of one search.
    struct CSideCurves {
        Vtrl::CObjectArray<IImageCurve> Left;
        Vtrl::CObjectArray<IImageCurve> Right;
        Vtrl::CObjectArray<IImageCurve> Top;
        Vtrl::CObjectArray<IImageCurve> Bottom;
    };
    // The kind-0 items split by the median height M (of the heights sorted largest first, the one
    // at index n / 2): main lines 0.5 M .. 1.5 M high, other kind-0 items and kind-1 items 0.8 M ..
    // 1.2 M high as other text (bounds rounded half away from zero, heights in 64 bits), in array
    // order, in photograph pixels. No kind-0 item leaves both lists empty. Both must start empty.
    static void ClassifyTextRects(const Vtrl::CArray<CReceiptTextRect>& text, Vtrl::CArray<Vtrl::CRect>& mainLines,
                                  Vtrl::CArray<Vtrl::CRect>& otherText);
    // Every rectangle narrowed by 2 pixels on the left and on the right (saturating); those under
    // 6 pixels wide afterwards removed, order kept.
    static void NarrowOtherText(Vtrl::CArray<Vtrl::CRect>& otherText);
    // The lines of both finders merged, each list with the working image's size; every merged
    // curve is a candidate of both sides of its axis (OfferToBothSides).
    void CollectSideCurves(CSideCurves& sides);
    // Appends every curve to both lists: the estimator's geometry, not the curve's half of the
    // image, decides whether it is the left or the right (top or bottom) side, so a receipt lying
    // in one half of the photo keeps both its long edges.
    static void OfferToBothSides(const Vtrl::CObjectArray<IImageCurve>& curves, Vtrl::CObjectArray<IImageCurve>& first,
                                 Vtrl::CObjectArray<IImageCurve>& second);
    // Drops from `curves` those too short, too faint or rejected for text (IsSideCurveRejected).
    void FilterSideCurves(Vtrl::CObjectArray<IImageCurve>& curves, int32_t side) const;
    // Whether the side curve cuts through text or leaves text outside, as the file comment says.
    static bool IsSideCurveRejected(const IImageCurve& curve, int32_t side, Vtrl::CSize workingSize,
                                    const Vtrl::CArray<Vtrl::CRect>& mainLines,
                                    const Vtrl::CArray<Vtrl::CRect>& otherText);
    // The curve's points without repeats, extended to the working image's border by the crop line
    // extrapolator (tolerance 2); a curve whose points do not make a line is taken as it is.
    static void ExtendSidePolyline(const IImageCurve& curve, Vtrl::CSize workingSize,
                                   Vtrl::CArray<Vtrl::CPoint>& extended);
    // Whether the rectangle's centre (integer halves, toward zero) lies beyond the polyline on the
    // outer side of `side`: compared, across the side's axis, with the polyline's crossing of the
    // centre's line along the axis (exactly, on the segment that spans it; past both ends, with the
    // nearer end). An empty polyline, or another side, is the internal error.
    static bool IsRectBeyondCurve(const Vtrl::CArray<Vtrl::CPoint>& polyline, const Vtrl::CRect& rect, int32_t side);
    // Whether a segment of the polyline has an end inside the rectangle or crosses its top, bottom
    // or left edge (DoSegmentsIntersect); false for fewer than two points.
    static bool DoesPolylineMeetRect(const Vtrl::CArray<Vtrl::CPoint>& polyline, const Vtrl::CRect& rect);
    // The estimator's best quadrangle of the four lists and the working image's border sides, or
    // null.
    Vtrl::CPtr<ISheetHypothesisNew> BuildBestSheet(const CSideCurves& sides) const;

private:
    void Reset();
    void PrepareWorkingImage(const Vtrl::CPtr<IImage>& corrected);
    void FindLineSegments();
    void ExcludeText(const Vtrl::CArray<CReceiptTextRect>& text);
    void GetImageRectPolygon(Vtrl::CArray<Vtrl::CPoint>& polygon) const;

    CReceiptFinderValues m_values;
    Vtrl::CPtr<IReceiptFinderParams> m_params;
    bool m_done = false;
    bool m_processable = false;
    double m_scale = 1;
    Vtrl::CPtr<IImage> m_source;
    Vtrl::CPtr<IImage> m_working;
    Vtrl::CSize m_sourceSize{0, 0};
    Vtrl::CSize m_workingSize{0, 0};
    Vtrl::CArray<Vtrl::CRect> m_mainLines;
    Vtrl::CArray<Vtrl::CRect> m_otherText;
    Vtrl::CPtr<ICoordinatesConverter> m_converter;
    // Null when the working image is too small for a line search (under 3 x 3 pixels).
    Vtrl::CPtr<ILineFinderNew> m_verticalFinder;
    Vtrl::CPtr<ILineFinderNew> m_horizontalFinder;
};

} // namespace Image
