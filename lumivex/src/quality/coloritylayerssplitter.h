// CColorityLayersSplitter: a colour page split into its colority layers.
//
// Not built yet: the definitions are pending (transforms/services/transformationpending.cpp).
#pragma once

#include "Image/image.h"
#include "Vtrl/object.h"

namespace Image {

class CColorityLayersSplitter {
public:
    // Fills the splitter's 256-entry blend table; called once per process before the first split.
    static void InitBlendTable();
    // The colour layer of the parameters' target colours (or of the non-background when none are
    // given), the gray layer and the colour-free image of the colour `image`; each output replaced.
    static void Split(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<Vtrl::IObject>& params,
                      Vtrl::CPtr<IImage>& grayLayer, Vtrl::CPtr<IImage>& colorLayer,
                      Vtrl::CPtr<IImage>& colorFreeImage);
};

} // namespace Image
