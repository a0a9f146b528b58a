// The old binarizer ("Image.OldBinarizer") and its parameters ("Image.OldBinarizationParams"): a
// gray or colour page to a lazily produced black-and-white page whose threshold varies smoothly
// over the page.
//
// Polarity: gray is darkness (0 white); a pixel becomes black when its gray value is at or above
// the threshold at its place. Run it as any transformer (imagetransformer.h): Transform(source,
// params, chain). The page is analysed once when the result is made; each line is produced when a
// reader asks for it. The analysis reads section "Binarization": UsePredefinedThreshold and
// PredefinedThreshold (one gray level for the whole page, clamped to 0..255), ShouldCorrectThreshold
// and ThresholdDelta (added to every threshold, the sum clamped to 0..255), all four cached on
// first use; FitToSingleCluster, read afresh for every page.
#pragma once

#include "Vtrl/object.h"

namespace Image {

inline constexpr const char16_t* OldBinarizerName = u"Image.OldBinarizer";
inline constexpr const char16_t* OldBinarizationParamsName = u"Image.OldBinarizationParams";

// The options of the old binarizer. A fresh object holds the defaults. Archive form: the
// framework's version mark (0), then the refine flag as one byte; a byte above 1 is
// ERR_BAD_ARCHIVE.
class VTRL_API IOldBinarizationParams : public virtual Vtrl::IObject {
public:
    // Whether cells with at most one gray population get a threshold from the shape of their edge
    // statistics (default false).
    virtual bool GetRefineSingleClusterCells() const = 0;
    virtual void SetRefineSingleClusterCells(bool value) = 0;
};

} // namespace Image
