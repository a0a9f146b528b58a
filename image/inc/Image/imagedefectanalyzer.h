// The image defect analyser's parameters ("Image.ImageDefectAnalyzerParams") and its three result
// records: the blur, high-noise and glare results.
//
// Setters refuse, with the internal error, what the analyser cannot use; the parameters' archive
// refuses the same values with ERR_BAD_ARCHIVE (a damaged archive would otherwise hand the
// detectors a zero iteration count or a NaN fraction). Results restore what was stored.
#pragma once

#include <cstdint>

#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

inline constexpr const char16_t* ImageDefectAnalyzerParamsClassName = u"Image.ImageDefectAnalyzerParams";

class VTRL_API IImageDefectAnalyzerParams : public virtual Vtrl::IObject {
public:
    // A contrast-to-noise ratio below it is high noise; above 1 (default 9.5).
    virtual double GetMinContrastToNoiseRatio() const = 0;
    virtual void SetMinContrastToNoiseRatio(double ratio) = 0;
    // A noise level above it is high noise; above 0 (default 1.0).
    virtual double GetMaxNoiseLevel() const = 0;
    virtual void SetMaxNoiseLevel(double level) = 0;
    // The glare search's first brightness threshold; above 0 (default 235).
    virtual int32_t GetGlareInitialThreshold() const = 0;
    virtual void SetGlareInitialThreshold(int32_t threshold) = 0;
    // The most steps of the glare search; above 0 (default 10).
    virtual int32_t GetGlareIterationCount() const = 0;
    virtual void SetGlareIterationCount(int32_t count) = 0;
    // A glare spot's size over the image area; above 0 (default 0.01).
    virtual double GetGlareAreaFraction() const = 0;
    virtual void SetGlareAreaFraction(double fraction) = 0;
};

// The blur detector's verdict on the 256 x 256 blocks of the analyser's working image: each block
// is sharp (class 0), blurred but legible (2), strongly blurred (3) or has too few edge
// measurements to judge (1, left out of every share). The analysed share is the judged blocks over
// all; the class shares are over the judged blocks; the rectangles, in working-image pixels and not
// clipped to it, are those of the class-2 and class-3 blocks. The blur tree never gives class 4:
// its share is 0 and the analyser's flag 0x4 is never set.
class VTRL_API IImageBlurDetectorResult : public virtual Vtrl::IObject {
public:
    virtual double GetClass4Share() const = 0;
    virtual double GetAnalyzedShare() const = 0;
    virtual double GetClass2Share() const = 0;
    virtual double GetClass3Share() const = 0;
    virtual const Vtrl::CArray<Vtrl::CRect>& GetClass2Blocks() const = 0;
    virtual const Vtrl::CArray<Vtrl::CRect>& GetClass3Blocks() const = 0;
    virtual void SetClass4Share(double share) = 0;
    virtual void SetAnalyzedShare(double share) = 0;
    virtual void SetClass2Share(double share) = 0;
    virtual void SetClass3Share(double share) = 0;
    virtual void SetClass2Blocks(const Vtrl::CArray<Vtrl::CRect>& blocks) = 0;
    virtual void SetClass3Blocks(const Vtrl::CArray<Vtrl::CRect>& blocks) = 0;
};

class VTRL_API IImageHighNoiseLevelDetectorResult : public virtual Vtrl::IObject {
public:
    virtual bool IsHighNoiseLevel() const = 0;
    virtual double GetContrastToNoiseRatio() const = 0;
    virtual void SetHighNoiseLevel(bool high) = 0;
    // At least 0.
    virtual void SetContrastToNoiseRatio(double ratio) = 0;
};

// The glare ellipse: the three coefficients of its quadratic form, then the centre's x and y.
struct CGlareEllipse {
    double A = 0;
    double B = 0;
    double C = 0;
    double CenterX = 0;
    double CenterY = 0;
    friend constexpr bool operator==(const CGlareEllipse&, const CGlareEllipse&) = default;
};

class VTRL_API IImageGlareDetectorResult : public virtual Vtrl::IObject {
public:
    virtual bool HasGlare() const = 0;
    virtual const CGlareEllipse& GetGlareEllipse() const = 0;
    virtual int32_t GetGlareThreshold() const = 0;
    virtual void SetHasGlare(bool glare) = 0;
    virtual void SetGlareEllipse(const CGlareEllipse& ellipse) = 0;
    // At least 0.
    virtual void SetGlareThreshold(int32_t threshold) = 0;
};

} // namespace Image
