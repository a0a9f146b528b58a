/*
 * Registers the parameters class under its published name and defines the two array setters, which
 * copy the caller's elements.
 */
#include "quality/coloritylayerssplittingparams.h"

namespace Image {

namespace {

const Vtrl::CClassRegistration<CColorityLayersSplittingParams, IColorityLayersSplittingParams>
    g_registration(ColorityLayersSplittingParamsName);

} // namespace

void CColorityLayersSplittingParams::SetColorKinds(const Vtrl::CArray<int32_t>& kinds)
{
    // Passing back the reference the getter gave leaves the array alone instead of copying it onto
    // itself.
    if (&kinds != &m_colorKinds) {
        kinds.CopyTo(m_colorKinds);
    }
}

void CColorityLayersSplittingParams::SetTargetColors(const Vtrl::CArray<CColorTriple>& colors)
{
    if (&colors != &m_targetColors) {
        colors.CopyTo(m_targetColors);
    }
}

} // namespace Image
