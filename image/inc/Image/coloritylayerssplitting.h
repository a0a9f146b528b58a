// Image::IColorityLayersSplittingParams ("Image.ColorityLayersSplittingParams"): what the colority
// layers split of the transformation services (IImageTransformationServices::SplitColorityLayers)
// takes from the host.
//
// The colour layer holds the colours named by the colour kinds and the target colours; when both
// lists are empty it holds every colour that is not the colour of the page's paper. The
// classifier, when given, judges the coloured objects of the page (stamps against coloured halos
// of text). The background colour, when set, replaces the split's own estimate of the paper
// colour. The colour-free image (the page with its coloured content painted over in the
// background colour) is made only when asked for.
//
// Colour kinds and their hues (0..255 around the colour circle, red at both ends), each hue taken
// as the window {hue, 20, 40}: 0 red (hues 0 and 255), 1 orange (29), 2 yellow (40), 3 green
// (120), 4 cyan (132), 5 blue (160), 6 violet (180). Other values are ignored; a list of kinds
// none of which is 0..6 with no target colour is refused by the split (the internal error).
//
// The object is not serialisable (archiving it is the framework's internal error). It is used by
// one thread at a time; the split only reads it.
#pragma once

#include <cstdint>

#include "Image/binaryclassifier.h"
#include "Image/imagepixels.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"

namespace Image {

inline constexpr const char16_t* ColorityLayersSplittingParamsName = u"Image.ColorityLayersSplittingParams";

// A hue window: hues within `Inner` of `Hue` fit fully, hues between `Inner` and `Outer` away fit
// the less the farther (a quadratic fall-off), the others not at all. Distances are taken around
// the hue circle of period 255. The colour finder refuses `Outer` < `Inner`.
struct CColorTriple {
    uint8_t Hue = 0;
    uint8_t Inner = 0;
    uint8_t Outer = 0;
    friend constexpr bool operator==(const CColorTriple&, const CColorTriple&) = default;
};

class VTRL_API IColorityLayersSplittingParams : public virtual Vtrl::IObject {
public:
    // The colour kinds (empty in a new object).
    virtual const Vtrl::CArray<int32_t>& GetColorKinds() const = 0;
    // Replaces the colour kinds by a copy of `kinds`.
    virtual void SetColorKinds(const Vtrl::CArray<int32_t>& kinds) = 0;
    // The target colours (empty in a new object).
    virtual const Vtrl::CArray<CColorTriple>& GetTargetColors() const = 0;
    // Replaces the target colours by a copy of `colors` (the object's own array changes nothing).
    virtual void SetTargetColors(const Vtrl::CArray<CColorTriple>& colors) = 0;
    // The classifier of coloured objects, with an added reference; null in a new object.
    virtual Vtrl::CPtr<IBinaryClassifier> GetClassifier() const = 0;
    // Holds `classifier` (a reference is taken; null holds none) and releases the one held before.
    virtual void SetClassifier(IBinaryClassifier* classifier) = 0;
    // Whether a background colour is set (false in a new object).
    virtual bool HasBackgroundColor() const = 0;
    // The background colour set last (meaningful while HasBackgroundColor; black in a new object).
    virtual CRGBColor GetBackgroundColor() const = 0;
    // Sets the background colour; HasBackgroundColor becomes true.
    virtual void SetBackgroundColor(CRGBColor color) = 0;
    // HasBackgroundColor becomes false; the colour itself is kept.
    virtual void ResetBackgroundColor() = 0;
    // Whether the split makes the colour-free image (false in a new object).
    virtual bool IsColorFreeImageNeeded() const = 0;
    virtual void SetColorFreeImageNeeded(bool needed) = 0;
};

} // namespace Image
