// Image::CSheetCropHypotesesGeneratorNew and Image::CSheetCropHypotesesGeneratorParamsNew
// (Image/sheetcropgenerator.h).
//
// Generate works on the working image (the source stretched by area averaging): the search region
// mapped onto it, shrunk by 2 pixels (or the working image less a 1-pixel border); the two
// searches, on the working image or on its openings across and along the rows; with side colours,
// the upper median darkness of the bands 3..6 and -6..-3 pixels beside every curve, on the working
// gray opened with size 5; the curves scaled back to the source, a curve kept only in the list of
// its own axis.
#pragma once

#include <cstdint>

#include "Image/sheetcropgenerator.h"
#include "Vtrl/archive.h"
#include "lines/linefinderparams.h"

namespace Image {

// The parameters' values in field order, with their defaults.
struct CSheetCropGeneratorValues {
    int32_t WorkSize = 300;
    int32_t MorphologySize = 0;
    int32_t SuppressionRadius = 4;
    uint8_t MinSeedStrength = 1;
    double MinStartSegmentMean = 2.0;
    double MinNextSegmentMean = 5.0;
    double NextSegmentMeanFactor = 0.1;
    int32_t MinLinePointCount = 10;
    double MinLineMean = 0.0;
    int32_t HistogramBinCount = 30;
    int32_t HistogramGradientThreshold = 1;
    int32_t HistogramPeakPercent = 35;
    int32_t SegmentLength = 27;
    double NextSegmentAngle = 12.0;
    int32_t SurroundingWidth = 9;
    // Archived only: nothing reads it.
    int32_t SpareInt = 1;
    double CandidateMeanWeight = 1.25;
    double MaxLineTurnAngle = 40.0;
    double MaxSlopeRatio = 1.0;
    bool ComputeSideColors = false;

    // The line finder's values: its defaults, the sixteen copied here and ReservedValue 0.
    CLineFinderNewValues ToLineFinderValues() const;
};

class CSheetCropHypotesesGeneratorParamsNew final : public ISheetCropHypotesesGeneratorParamsNew {
public:
    const CSheetCropGeneratorValues& Values() const { return m_values; }

    int32_t GetWorkSize() const override { return m_values.WorkSize; }
    void SetWorkSize(int32_t size) override { m_values.WorkSize = size; }
    int32_t GetMorphologySize() const override { return m_values.MorphologySize; }
    void SetMorphologySize(int32_t size) override { m_values.MorphologySize = size; }
    int32_t GetSuppressionRadius() const override { return m_values.SuppressionRadius; }
    void SetSuppressionRadius(int32_t radius) override { m_values.SuppressionRadius = radius; }
    uint8_t GetMinSeedStrength() const override { return m_values.MinSeedStrength; }
    void SetMinSeedStrength(uint8_t strength) override { m_values.MinSeedStrength = strength; }
    double GetMinStartSegmentMean() const override { return m_values.MinStartSegmentMean; }
    void SetMinStartSegmentMean(const double& mean) override { m_values.MinStartSegmentMean = mean; }
    double GetMinNextSegmentMean() const override { return m_values.MinNextSegmentMean; }
    void SetMinNextSegmentMean(double mean) override { m_values.MinNextSegmentMean = mean; }
    double GetNextSegmentMeanFactor() const override { return m_values.NextSegmentMeanFactor; }
    void SetNextSegmentMeanFactor(const double& factor) override { m_values.NextSegmentMeanFactor = factor; }
    int32_t GetMinLinePointCount() const override { return m_values.MinLinePointCount; }
    void SetMinLinePointCount(int32_t count) override { m_values.MinLinePointCount = count; }
    double GetMinLineMean() const override { return m_values.MinLineMean; }
    void SetMinLineMean(const double& mean) override { m_values.MinLineMean = mean; }
    int32_t GetHistogramBinCount() const override { return m_values.HistogramBinCount; }
    void SetHistogramBinCount(int32_t count) override { m_values.HistogramBinCount = count; }
    int32_t GetHistogramGradientThreshold() const override { return m_values.HistogramGradientThreshold; }
    void SetHistogramGradientThreshold(int32_t threshold) override { m_values.HistogramGradientThreshold = threshold; }
    int32_t GetHistogramPeakPercent() const override { return m_values.HistogramPeakPercent; }
    void SetHistogramPeakPercent(int32_t percent) override { m_values.HistogramPeakPercent = percent; }
    int32_t GetSegmentLength() const override { return m_values.SegmentLength; }
    void SetSegmentLength(int32_t length) override { m_values.SegmentLength = length; }
    double GetNextSegmentAngle() const override { return m_values.NextSegmentAngle; }
    void SetNextSegmentAngle(const double& angleDegrees) override { m_values.NextSegmentAngle = angleDegrees; }
    int32_t GetSurroundingWidth() const override { return m_values.SurroundingWidth; }
    void SetSurroundingWidth(int32_t width) override { m_values.SurroundingWidth = width; }
    double GetMaxLineTurnAngle() const override { return m_values.MaxLineTurnAngle; }
    void SetMaxLineTurnAngle(const double& angleDegrees) override { m_values.MaxLineTurnAngle = angleDegrees; }
    void SetCandidateMeanWeight(const double& weight) override { m_values.CandidateMeanWeight = weight; }
    double GetCandidateMeanWeight() const override { return m_values.CandidateMeanWeight; }
    void SetMaxSlopeRatio(double ratio) override { m_values.MaxSlopeRatio = ratio; }
    double GetMaxSlopeRatio() const override { return m_values.MaxSlopeRatio; }
    void SetSearchRegion(const Vtrl::CPtr<IRegion>& region) override { m_searchRegion = region; }
    Vtrl::CPtr<IRegion> GetSearchRegion() const override { return m_searchRegion; }
    bool GetComputeSideColors() const override { return m_values.ComputeSideColors; }
    void SetComputeSideColors(bool compute) override { m_values.ComputeSideColors = compute; }

    // Version 0; a failed load changes nothing.
    void Serialize(Vtrl::CArchive& archive) override;

private:
    CSheetCropGeneratorValues m_values;
    Vtrl::CPtr<IRegion> m_searchRegion;
};

class CSheetCropHypotesesGeneratorNew final : public ISheetCropHypotesesGeneratorNew {
public:
    void Generate(const Vtrl::CPtr<IImage>& image,
                  const Vtrl::CPtr<ISheetCropHypotesesGeneratorParamsNew>& params) override;
    void GetCurves(bool horizontal, const double& start, const double& endMargin, const double& maxTiltDegrees,
                   Vtrl::CObjectArray<IImageCurve>& curves) override;

    // The side test of GetCurves on one curve of an image of `sourceSize`: tilt from the curve's axis
    // at most `maxTiltDegrees` (an undefined tilt fails), middle across the axis (integer mean of
    // the ends) between round(start x extent) and round((1 - endMargin) x extent).
    static bool PassesSideTest(IImageCurve& curve, bool horizontal, double start, double endMargin,
                               double maxTiltDegrees, Vtrl::CSize sourceSize);
    // The lists of the last Generate, in the order found.
    const Vtrl::CObjectArray<IImageCurve>& GetVerticalCurves() const { return m_vertical; }
    const Vtrl::CObjectArray<IImageCurve>& GetHorizontalCurves() const { return m_horizontal; }

private:
    Vtrl::CObjectArray<IImageCurve> m_vertical;
    Vtrl::CObjectArray<IImageCurve> m_horizontal;
    Vtrl::CPtr<ISheetCropHypotesesGeneratorParamsNew> m_params;
    Vtrl::CSize m_sourceSize{0, 0};
    Vtrl::CPtr<IImage> m_source;
    bool m_generated = false;
};

} // namespace Image
