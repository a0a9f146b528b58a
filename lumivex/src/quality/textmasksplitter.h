// CTextMaskSplitter: a black-and-white text mask split into the colours the text is printed in.
//
// Not built yet: the definitions are pending (transforms/services/transformationpending.cpp).
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"

namespace Image {

class CTextMaskSplitter {
public:
    // Appends one colour text mask per colour layer of the text of `image` under `mask` (of the
    // image's size) to `masks`, at most `maxLayers`; items already there stay.
    static void Split(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& mask, int32_t maxLayers,
                      Vtrl::CObjectArray<Vtrl::IObject>& masks);
};

} // namespace Image
