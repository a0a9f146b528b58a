// The image defect analyser ("Image.ImageDefectAnalyzer"), its parameters
// ("Image.ImageDefectAnalyzerParams") and its three result records: the blur, high-noise and glare
// results.
//
// Setters refuse, with the internal error, what the analyser cannot use; the parameters' archive
// refuses the same values with ERR_BAD_ARCHIVE (a damaged archive would otherwise hand the
// detectors a zero iteration count or a NaN fraction). Results restore what was stored.
#pragma once

#include <cstdint>

#include "Image/image.h"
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

inline constexpr const char16_t* ImageDefectAnalyzerClassName = u"Image.ImageDefectAnalyzer";

// The analyser's flag word.
enum TImageDefectFlags : int32_t {
    // The blur result's class-2, class-3 and class-4 shares are above 2^-23 (class 4 never comes).
    IDF_BlurClass2 = 0x1,
    IDF_BlurClass3 = 0x2,
    IDF_BlurClass4 = 0x4,
    IDF_BlurDetected = 0x8,
    IDF_HighNoiseLevel = 0x10,
    IDF_HighNoiseDetected = 0x20,
    IDF_Glare = 0x40,
    IDF_GlareDetected = 0x80,
    // The contrast-to-noise ratio is below 3.4 while the fullest 64 x 64 cell holds more than 32
    // edge samples.
    IDF_LowContrastToNoise = 0x100,
    IDF_Analyzed = 0x200,
};

// Whether a gray page (darkness, 0 white) is blurred, too noisy or shows a glare spot. `Analyze`
// prepares what the three detectors share from the page at half its size (a quarter when its edges
// are too sparse); each result is computed on its first request and then kept, and its detector's
// bits join the flag word then. Every `Analyze` starts afresh: the flags, results and prepared
// images of an earlier page are dropped first, and a failed `Analyze` leaves nothing analysed.
class VTRL_API IImageDefectAnalyzer : public virtual Vtrl::IObject {
public:
    // `image` gray, at least 12 x 12 pixels; `params` an IImageDefectAnalyzerParams. Anything else
    // is the internal error.
    virtual void Analyze(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<Vtrl::IObject>& params) = 0;
    // The results; before a completed `Analyze`, the internal error.
    virtual Vtrl::CPtr<IImageBlurDetectorResult> GetBlurResult() = 0;
    virtual Vtrl::CPtr<IImageHighNoiseLevelDetectorResult> GetHighNoiseLevelResult() = 0;
    virtual Vtrl::CPtr<IImageGlareDetectorResult> GetGlareResult() = 0;
    // Flag 0x100; before a completed `Analyze`, the internal error.
    virtual bool HasLowContrastToNoise() const = 0;
    // The flag word as it stands (TImageDefectFlags).
    virtual int32_t GetFlags() const = 0;
};

} // namespace Image
