// The binarization parameters ("Image.BinarizationParams") and the binarization result: the
// options of one page binarization and the images and values the line-driven binarizer returns.
//
// Binarizers work on a lightness page (ink low, paper high): gray pages are inverted and colour
// pages converted to lightness first, and a pixel becomes black when its value is at or below its
// local threshold.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

inline constexpr const char16_t* BinarizationParamsName = u"Image.BinarizationParams";
inline constexpr const char16_t* MainBinarizerName = u"Image.MainBinarizer";

// The options of one binarization run, filled by the caller before the run and only read by the
// binarizer. A fresh object holds the defaults given with each pair. No setter validates its value.
class VTRL_API IBinarizationParams : public virtual Vtrl::IObject {
public:
    // Working resolution in dots per inch; -1 (the default) means the image's own resolution.
    virtual int32_t GetResolution() const = 0;
    virtual void SetResolution(int32_t resolutionDpi) = 0;
    // Texture smoothing of the gray page before thresholding (default true).
    virtual bool GetTextureSmoothing() const = 0;
    virtual void SetTextureSmoothing(bool value) = 0;
    // Per-cell brightness adjustment instead of texture smoothing; also switches the main
    // binarizer's linking rule, threshold variant and isolated-object pass (default false).
    virtual bool GetBrightnessAdjustment() const = 0;
    virtual void SetBrightnessAdjustment(bool value) = 0;
    // The page comes from a PDF page with a text layer (default false).
    virtual bool GetTextLayerSource() const = 0;
    virtual void SetTextLayerSource(bool value) = 0;
    // Rectangle of interest of the line-driven binarizer; all four 0 (the default) means none.
    virtual const Vtrl::CRect& GetFocusRect() const = 0;
    virtual void SetFocusRect(const Vtrl::CRect& rect) = 0;
    // The line-driven binarizer's second set of percentiles (default false).
    virtual bool GetAlternativePercentiles() const = 0;
    virtual void SetAlternativePercentiles(bool value) = 0;
    // An additional pass of the line-driven binarizer (default false).
    virtual bool GetRefinementPass() const = 0;
    virtual void SetRefinementPass(bool value) = 0;
    // Copies the stored rectangles into `rects` (nothing happens when it is the stored array).
    virtual void GetRectangles(Vtrl::CArray<Vtrl::CRect>& rects) const = 0;
    // Replaces the stored rectangles by copies of `rects` (may be the stored array itself).
    virtual void SetRectangles(const Vtrl::CArray<Vtrl::CRect>& rects) = 0;
};

// Three images and three byte arrays whose meaning their producer, the line-driven binarizer,
// fixes; unset images are null and unset arrays empty.
class VTRL_API IBinarizationResult : public virtual Vtrl::IObject {
public:
    virtual Vtrl::CPtr<IImage> GetImage0() const = 0;
    virtual Vtrl::CPtr<IImage> GetImage1() const = 0;
    virtual Vtrl::CPtr<IImage> GetImage2() const = 0;
    virtual const Vtrl::CArray<uint8_t>& GetValues0() const = 0;
    virtual const Vtrl::CArray<uint8_t>& GetValues1() const = 0;
    virtual const Vtrl::CArray<uint8_t>& GetValues2() const = 0;
};

} // namespace Image
