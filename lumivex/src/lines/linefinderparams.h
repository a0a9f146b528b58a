// Image::CLineFinderNewParams ("Image.LineFinderNewParams"): the line finder's values with their
// defaults (Image/linefinderparams.h).
#pragma once

#include <cstdint>

#include "Image/linefinderparams.h"

namespace Image {

// The eighteen values in slot order; a default-constructed record holds the defaults.
struct CLineFinderNewValues {
    int32_t ReservedValue = 2;
    int32_t SegmentLength = 22;
    double NextSegmentAngle = 15.0;
    int32_t SuppressionRadius = 1;
    uint8_t MinSeedStrength = 2;
    double MinStartSegmentMean = 4.52;
    double NextSegmentMeanFactor = 0.4;
    double MinNextSegmentMean = 2.0;
    int32_t SurroundingWidth = 1;
    int32_t MinLinePointCount = 20;
    double MinLineMean = 0.5;
    // CSegmentHistogramChecker::Check counts a point when either gradient component is above its
    // threshold in absolute value, so a threshold of 0 drops just the points whose gradient is
    // zero in both directions.
    int32_t HistogramGradientThreshold = 0;
    // CSegmentHistogramChecker::Setup raises the internal error for an odd bin count, for one
    // below 2 and for one above MaxSegmentHistogramBins. With 54 bins a bin is 360 / 54 = 6 2/3
    // degrees wide, so 90 degrees falls into bin 13.
    int32_t HistogramBinCount = 54;
    // In the terms of CSegmentHistogramChecker::Check, 31 percent of a 20-point segment asks for a
    // fullest bin of at least 7 points: 31 x 20 = 620 is above 600 but not above 700. Points
    // dropped by the gradient threshold still count in the 20.
    int32_t HistogramPeakPercent = 31;
    double MaxLineTurnAngle = 40.0;
    double CandidateMeanWeight = 1.0;
    double MaxSlopeRatio = 1.0;
    bool ConsumeLineGradient = false;
};

// Holds one record of values behind the interface. The setters store what they are given without a
// range check, so a value that does not suit the search shows up where it is used, not here.
class CLineFinderNewParams final : public ILineFinderNewParams {
public:
    // Gives a reference to the live record, not a snapshot: a later setter call shows through it,
    // and it must not outlive this object.
    const CLineFinderNewValues& Values() const { return m_values; }

    int32_t GetReservedValue() const override { return m_values.ReservedValue; }
    void SetReservedValue(int32_t value) override { m_values.ReservedValue = value; }
    int32_t GetSegmentLength() const override { return m_values.SegmentLength; }
    void SetSegmentLength(int32_t length) override { m_values.SegmentLength = length; }
    double GetNextSegmentAngle() const override { return m_values.NextSegmentAngle; }
    void SetNextSegmentAngle(double angleDegrees) override { m_values.NextSegmentAngle = angleDegrees; }
    int32_t GetSuppressionRadius() const override { return m_values.SuppressionRadius; }
    void SetSuppressionRadius(int32_t radius) override { m_values.SuppressionRadius = radius; }
    uint8_t GetMinSeedStrength() const override { return m_values.MinSeedStrength; }
    // The narrow parameter type bounds the value: an int of 258 is converted at the call and
    // arrives as 2.
    void SetMinSeedStrength(uint8_t strength) override { m_values.MinSeedStrength = strength; }
    double GetMinStartSegmentMean() const override { return m_values.MinStartSegmentMean; }
    void SetMinStartSegmentMean(double mean) override { m_values.MinStartSegmentMean = mean; }
    double GetNextSegmentMeanFactor() const override { return m_values.NextSegmentMeanFactor; }
    void SetNextSegmentMeanFactor(double factor) override { m_values.NextSegmentMeanFactor = factor; }
    double GetMinNextSegmentMean() const override { return m_values.MinNextSegmentMean; }
    void SetMinNextSegmentMean(double mean) override { m_values.MinNextSegmentMean = mean; }
    int32_t GetSurroundingWidth() const override { return m_values.SurroundingWidth; }
    void SetSurroundingWidth(int32_t width) override { m_values.SurroundingWidth = width; }
    int32_t GetMinLinePointCount() const override { return m_values.MinLinePointCount; }
    void SetMinLinePointCount(int32_t count) override { m_values.MinLinePointCount = count; }
    double GetMinLineMean() const override { return m_values.MinLineMean; }
    void SetMinLineMean(double mean) override { m_values.MinLineMean = mean; }
    int32_t GetHistogramGradientThreshold() const override { return m_values.HistogramGradientThreshold; }
    void SetHistogramGradientThreshold(int32_t threshold) override { m_values.HistogramGradientThreshold = threshold; }
    int32_t GetHistogramBinCount() const override { return m_values.HistogramBinCount; }
    void SetHistogramBinCount(int32_t count) override { m_values.HistogramBinCount = count; }
    int32_t GetHistogramPeakPercent() const override { return m_values.HistogramPeakPercent; }
    void SetHistogramPeakPercent(int32_t percent) override { m_values.HistogramPeakPercent = percent; }
    double GetMaxLineTurnAngle() const override { return m_values.MaxLineTurnAngle; }
    // Takes a reference where most setters take a value. The signature has to match the interface
    // for `override` to compile; the number is copied, so the caller's variable may change
    // afterwards.
    void SetMaxLineTurnAngle(const double& angleDegrees) override { m_values.MaxLineTurnAngle = angleDegrees; }
    void SetCandidateMeanWeight(const double& weight) override { m_values.CandidateMeanWeight = weight; }
    double GetCandidateMeanWeight() const override { return m_values.CandidateMeanWeight; }
    double GetMaxSlopeRatio() const override { return m_values.MaxSlopeRatio; }
    void SetMaxSlopeRatio(double ratio) override { m_values.MaxSlopeRatio = ratio; }
    void SetConsumeLineGradient(bool consume) override { m_values.ConsumeLineGradient = consume; }
    bool GetConsumeLineGradient() const override { return m_values.ConsumeLineGradient; }

private:
    // Starts out with the defaults of the record's member initialisers; no method puts them back.
    CLineFinderNewValues m_values;
};

} // namespace Image
