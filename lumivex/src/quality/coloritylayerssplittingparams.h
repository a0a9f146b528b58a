// Image::CColorityLayersSplittingParams ("Image.ColorityLayersSplittingParams",
// Image/coloritylayerssplitting.h): the parameters of the colority layers split.
#pragma once

#include "Image/coloritylayerssplitting.h"

namespace Image {

// Holds what the split reads: hue choices, an optional classifier, an optional background and
// whether the colour-free image is wanted. A fresh object names no colour, no classifier and no
// background. The two array getters return references into the object, so a later setter call
// changes what they show.
class CColorityLayersSplittingParams final : public IColorityLayersSplittingParams {
public:
    const Vtrl::CArray<int32_t>& GetColorKinds() const override { return m_colorKinds; }
    void SetColorKinds(const Vtrl::CArray<int32_t>& kinds) override;
    const Vtrl::CArray<CColorTriple>& GetTargetColors() const override { return m_targetColors; }
    void SetTargetColors(const Vtrl::CArray<CColorTriple>& colors) override;
    Vtrl::CPtr<IBinaryClassifier> GetClassifier() const override { return m_classifier; }
    // The caller's raw pointer goes into the object's own smart pointer, replacing the former
    // classifier.
    void SetClassifier(IBinaryClassifier* classifier) override { m_classifier = classifier; }
    bool HasBackgroundColor() const override { return m_hasBackgroundColor; }
    CRGBColor GetBackgroundColor() const override { return m_backgroundColor; }
    void SetBackgroundColor(CRGBColor color) override
    {
        m_backgroundColor = color;
        m_hasBackgroundColor = true;
    }
    // Only the flag falls; the stored colour stays and means nothing until the next set.
    void ResetBackgroundColor() override { m_hasBackgroundColor = false; }
    bool IsColorFreeImageNeeded() const override { return m_colorFreeImageNeeded; }
    void SetColorFreeImageNeeded(bool needed) override { m_colorFreeImageNeeded = needed; }

private:
    Vtrl::CArray<int32_t> m_colorKinds;
    Vtrl::CArray<CColorTriple> m_targetColors;
    Vtrl::CPtr<IBinaryClassifier> m_classifier;
    CRGBColor m_backgroundColor{0, 0, 0};
    bool m_hasBackgroundColor = false;
    bool m_colorFreeImageNeeded = false;
};

} // namespace Image
