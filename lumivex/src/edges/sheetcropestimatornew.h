// Image::CSheetCropHypotesesEstiamtorNew and Image::CSheetCropHypotesesEstimatorParamsNew
// (Image/sheetcropestimator.h), and IntersectCurveLines, the corner of two side curves.
//
// The search runs over the four rows (left, top, right, bottom) in that nesting. The corners of
// neighbouring rows are crossed once per pair of curves beforehand, and a corner outside the
// geometry's bounds counts as no corner there (the geometry would refuse every quadrangle on it),
// so a missing corner skips every combination below it. A combination is scored by geometry, then
// edge weights, then (when on) the text estimate, each only when the one before is above 0. Only the
// best `count` scores are kept while searching (a bounded heap), and only those become hypotheses.
#pragma once

#include <cstdint>

#include "Image/sheetcropestimator.h"
#include "edges/curvesurrounding.h"
#include "edges/sheetcropgeometryestimator.h"
#include "edges/sheetcroptextestimator.h"
#include "edges/sheetcropweights.h"

namespace Image {

// The corner of the straight lines through a0, a1 and through b0, b1: the crossing from exact
// integer numerators and determinant, divided in double and rounded half away from zero. False for
// parallel lines (determinant 0), for a line whose two points coincide, and for a crossing that
// falls outside int32 (nearly parallel lines meet far away): none of them is a corner.
bool IntersectCurveLines(Vtrl::CPoint a0, Vtrl::CPoint a1, Vtrl::CPoint b0, Vtrl::CPoint b1, Vtrl::CPoint& corner);
// The same for the lines through the ends (GetEnds) of two curves.
bool IntersectCurveLines(IImageCurve& a, IImageCurve& b, Vtrl::CPoint& corner);

// The parameters' values in field order, with their defaults.
struct CSheetCropEstimatorValues {
    double OutsideWeightFactor = 1.5;
    double WeightBlendRatio = 0.56;
    double LowAngleFull = 65.22;
    double LowAngleZero = 0;
    double HighAngleFull = 101.29;
    double HighAngleZero = 146.07;
    double SideRatioFull = 0.15;
    double SideRatioZero = 0.1;
    double AreaRatioFull = 0.07;
    double AreaRatioZero = 0.03;
    double MaxSidesAngle = 0;
    double AspectRatio = 0;
    int32_t AspectRatioMode = 2;
    double SpareRatio = 0.5;
    double BorderSideFactor = 0.644;
    bool SpareFlag = false;
    bool UseTextEstimate = false;
    int32_t TextWorkSize = 256;
    int32_t TextBandWidth = 5;
    int32_t TextMorphologySize = 5;
    double TextTolerance = 255.0;
};

class CSheetCropHypotesesEstimatorParamsNew final : public ISheetCropHypotesesEstimatorParamsNew {
public:
    const CSheetCropEstimatorValues& Values() const { return m_values; }

    double GetOutsideWeightFactor() const override { return m_values.OutsideWeightFactor; }
    void SetOutsideWeightFactor(double factor) override { m_values.OutsideWeightFactor = factor; }
    double GetWeightBlendRatio() const override { return m_values.WeightBlendRatio; }
    void SetWeightBlendRatio(double ratio) override { m_values.WeightBlendRatio = ratio; }
    double GetLowAngleFull() const override { return m_values.LowAngleFull; }
    void SetLowAngleFull(double angleDegrees) override { m_values.LowAngleFull = angleDegrees; }
    double GetLowAngleZero() const override { return m_values.LowAngleZero; }
    void SetLowAngleZero(double angleDegrees) override { m_values.LowAngleZero = angleDegrees; }
    double GetHighAngleFull() const override { return m_values.HighAngleFull; }
    void SetHighAngleFull(double angleDegrees) override { m_values.HighAngleFull = angleDegrees; }
    double GetHighAngleZero() const override { return m_values.HighAngleZero; }
    void SetHighAngleZero(double angleDegrees) override { m_values.HighAngleZero = angleDegrees; }
    double GetSideRatioFull() const override { return m_values.SideRatioFull; }
    void SetSideRatioFull(double ratio) override { m_values.SideRatioFull = ratio; }
    double GetSideRatioZero() const override { return m_values.SideRatioZero; }
    void SetSideRatioZero(double ratio) override { m_values.SideRatioZero = ratio; }
    double GetAreaRatioFull() const override { return m_values.AreaRatioFull; }
    void SetAreaRatioFull(double ratio) override { m_values.AreaRatioFull = ratio; }
    double GetAreaRatioZero() const override { return m_values.AreaRatioZero; }
    void SetAreaRatioZero(double ratio) override { m_values.AreaRatioZero = ratio; }
    double GetMaxSidesAngle() const override { return m_values.MaxSidesAngle; }
    void SetMaxSidesAngle(double angleDegrees) override { m_values.MaxSidesAngle = angleDegrees; }
    void SetAspectRatio(double ratio) override;
    double GetAspectRatio() const override { return m_values.AspectRatio; }
    void SetAspectRatioMode(int32_t mode) override { m_values.AspectRatioMode = mode; }
    int32_t GetAspectRatioMode() const override { return m_values.AspectRatioMode; }
    double GetSpareRatio() const override { return m_values.SpareRatio; }
    void SetSpareRatio(double ratio) override { m_values.SpareRatio = ratio; }
    double GetBorderSideFactor() const override { return m_values.BorderSideFactor; }
    void SetBorderSideFactor(double factor) override { m_values.BorderSideFactor = factor; }
    bool GetSpareFlag() const override { return m_values.SpareFlag; }
    void SetSpareFlag(bool flag) override { m_values.SpareFlag = flag; }
    bool GetUseTextEstimate() const override { return m_values.UseTextEstimate; }
    void SetUseTextEstimate(bool use) override { m_values.UseTextEstimate = use; }
    int32_t GetTextWorkSize() const override { return m_values.TextWorkSize; }
    void SetTextWorkSize(int32_t size) override { m_values.TextWorkSize = size; }
    int32_t GetTextBandWidth() const override { return m_values.TextBandWidth; }
    void SetTextBandWidth(int32_t width) override { m_values.TextBandWidth = width; }
    int32_t GetTextMorphologySize() const override { return m_values.TextMorphologySize; }
    void SetTextMorphologySize(int32_t size) override { m_values.TextMorphologySize = size; }
    double GetTextTolerance() const override { return m_values.TextTolerance; }
    void SetTextTolerance(double tolerance) override { m_values.TextTolerance = tolerance; }

private:
    CSheetCropEstimatorValues m_values;
};

// The values a parameters object of any implementation holds.
CSheetCropEstimatorValues ValuesOf(const ISheetCropHypotesesEstimatorParamsNew& params);

class CSheetCropHypotesesEstiamtorNew final : public ISheetCropHypotesesEstiamtorNew {
public:
    // One side candidate: the curve, its ends, its weights and, with the text estimate on, its band.
    struct CInnerNewHypotesisView {
        Vtrl::CPtr<IImageCurve> Curve;
        Vtrl::CPoint End0{0, 0};
        Vtrl::CPoint End1{0, 0};
        Vtrl::CPtr<CCurveCumulativeWeights> Weights;
        Vtrl::CPtr<CCurveSurrounding> Surrounding;
    };

    void Initialize(const Vtrl::CPtr<IImage>& image, const Vtrl::CObjectArray<IImageCurve>& left,
                    const Vtrl::CObjectArray<IImageCurve>& right, const Vtrl::CObjectArray<IImageCurve>& top,
                    const Vtrl::CObjectArray<IImageCurve>& bottom,
                    const Vtrl::CPtr<ISheetCropHypotesesEstimatorParamsNew>& params) override;
    void BuildHypotheses(int32_t count, Vtrl::CObjectArray<ISheetHypothesisNew>& hypotheses) override;
    void SetAuxiliaryImage(const Vtrl::CPtr<IImage>& image,
                           const Vtrl::CPtr<ICoordinatesConverter>& converter) override;
    void AddCurve(Vtrl::CPoint a, Vtrl::CPoint b, int32_t side) override;

    // The score of one quadrangle of views (geometry x weights x text), or 0 or less when any of them
    // refuses it; `info` receives the geometry's measurements.
    double EvaluateQuadrangle(const CInnerNewHypotesisView& left, const CInnerNewHypotesisView& top,
                              const CInnerNewHypotesisView& right, const CInnerNewHypotesisView& bottom,
                              Vtrl::CPoint topLeft, Vtrl::CPoint topRight, Vtrl::CPoint bottomLeft,
                              Vtrl::CPoint bottomRight, CSheetGeometryInfo& info);
    // The rows, in the order left, top, right, bottom.
    const Vtrl::CArray<CInnerNewHypotesisView>& GetRow(int32_t side) const { return m_rows[side]; }
    const CSheetCropGeometryEstimator& GetGeometryEstimator() const { return m_geometry; }
    const CSheetCropTextEstimator& GetTextEstimator() const { return m_text; }

private:
    void ConfigureEstimators();
    CInnerNewHypotesisView CreateView(const Vtrl::CPtr<IImageCurve>& curve, int32_t side) const;

    Vtrl::CPtr<ISheetCropHypotesesEstimatorParamsNew> m_params;
    CSheetCropEstimatorValues m_values;
    CSheetCropGeometryEstimator m_geometry;
    CSheetCropWeightsEstimator m_weights;
    CSheetCropTextEstimator m_text;
    Vtrl::CPtr<IImage> m_image;
    Vtrl::CPtr<IImage> m_auxiliaryImage;
    Vtrl::CPtr<ICoordinatesConverter> m_auxiliaryConverter;
    Vtrl::CSize m_imageSize{0, 0};
    Vtrl::CArray<CInnerNewHypotesisView> m_rows[4];
    bool m_initialized = false;
};

} // namespace Image
