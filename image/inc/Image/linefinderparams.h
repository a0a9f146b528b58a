// Image::ILineFinderNewParams ("Image.LineFinderNewParams"): the values of the segment-based line
// finder.
//
// A plain value holder: setters store without any check and the finder copies the values when it
// is handed the object (values it cannot use fail there, not here). It has no archive form: its
// Serialize is the framework's default, the internal error. The operations are virtual in this
// order, which is fixed: get/set pairs in field order, then the last eight as listed.
#pragma once

#include <cstdint>

#include "Vtrl/object.h"

namespace Image {

inline constexpr const char16_t* LineFinderNewParamsClassName = u"Image.LineFinderNewParams";

class VTRL_API ILineFinderNewParams : public virtual Vtrl::IObject {
public:
    // Stored and returned; nothing of the finder reads it. Default 2.
    virtual int32_t GetReservedValue() const = 0;
    virtual void SetReservedValue(int32_t value) = 0;
    // The radius of the image level: every traced segment spans this many pixels. Default 22.
    virtual int32_t GetSegmentLength() const = 0;
    virtual void SetSegmentLength(int32_t length) = 0;
    // The half-angle of the cone in which a growing line's next segment is searched. Default 15.
    virtual double GetNextSegmentAngle() const = 0;
    virtual void SetNextSegmentAngle(double angleDegrees) = 0;
    // The non-maximum suppression radius that turns the gradient magnitude into seeds. Default 1.
    virtual int32_t GetSuppressionRadius() const = 0;
    virtual void SetSuppressionRadius(int32_t radius) = 0;
    // A seed is used only when its magnitude is strictly greater. Default 2.
    virtual uint8_t GetMinSeedStrength() const = 0;
    virtual void SetMinSeedStrength(uint8_t strength) = 0;
    // The least mean point strength of a line's first segment. Default 4.52.
    virtual double GetMinStartSegmentMean() const = 0;
    virtual void SetMinStartSegmentMean(double mean) = 0;
    // The next segment reaches this factor times the mean of the one it continues ... Default 0.4.
    virtual double GetNextSegmentMeanFactor() const = 0;
    virtual void SetNextSegmentMeanFactor(double factor) = 0;
    // ... but never less than this. Default 2.0.
    virtual double GetMinNextSegmentMean() const = 0;
    virtual void SetMinNextSegmentMean(double mean) = 0;
    // The half-width of the cover region built round each kept line. Default 1.
    virtual int32_t GetSurroundingWidth() const = 0;
    virtual void SetSurroundingWidth(int32_t width) = 0;
    // A kept line has at least this many points. Default 20.
    virtual int32_t GetMinLinePointCount() const = 0;
    virtual void SetMinLinePointCount(int32_t count) = 0;
    // A kept line has at least this mean point strength. Default 0.5.
    virtual double GetMinLineMean() const = 0;
    virtual void SetMinLineMean(double mean) = 0;
    // A point enters a segment's direction histogram only when |gx| or |gy| is strictly greater.
    // Default 0.
    virtual int32_t GetHistogramGradientThreshold() const = 0;
    virtual void SetHistogramGradientThreshold(int32_t threshold) = 0;
    // Direction bins over 360 degrees; even (2 to 1024) when the finder runs. Default 54.
    virtual int32_t GetHistogramBinCount() const = 0;
    virtual void SetHistogramBinCount(int32_t count) = 0;
    // The least share, in percent of a segment's points, of its peak bin. Default 31.
    virtual int32_t GetHistogramPeakPercent() const = 0;
    virtual void SetHistogramPeakPercent(int32_t percent) = 0;
    // The largest angle between a line's first and last segment. Default 40.
    virtual double GetMaxLineTurnAngle() const = 0;
    virtual void SetMaxLineTurnAngle(const double& angleDegrees) = 0;
    // The weight w of the candidates' weighted mean w sum / (n + w - 1). Default 1.
    virtual void SetCandidateMeanWeight(const double& weight) = 0;
    virtual double GetCandidateMeanWeight() const = 0;
    // Rays are admitted within this ratio of short to long offset (1 or more admits all), and a
    // kept line's short extent stays below its long extent times it. Default 1.
    virtual double GetMaxSlopeRatio() const = 0;
    virtual void SetMaxSlopeRatio(double ratio) = 0;
    // When set, the gradient under each kept line's cover is zeroed. Default false.
    virtual void SetConsumeLineGradient(bool consume) = 0;
    virtual bool GetConsumeLineGradient() const = 0;
};

} // namespace Image
