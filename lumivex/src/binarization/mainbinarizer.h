// Image::CMainBinarizer ("Image.MainBinarizer"): gray and colour pages to black-and-white pages of
// the same size, from the levels of the page's edge objects, with the outside fast binarizer as
// the fallback.
//
// The transformer holds no state: every Transform builds its own run (mainbinarizerstages.h), so
// one object serves any number of runs from any number of threads, and a second run equals a
// fresh one.
#pragma once

#include "Image/binarization.h"
#include "Image/image.h"
#include "Image/imagetransformer.h"

namespace Image {

class CMainBinarizer final : public IImageTransformer {
public:
    // With a chain, first appends an identical converter of the source size (also for
    // black-and-white sources, which come back as the same object). Pages with a working side
    // below 3 are thresholded at 127; pages without a kept edge object go to the fast binarizer.
    // A null source or parameters, and parameters that are no IBinarizationParams, are the
    // internal error.
    Vtrl::CPtr<IImage> Transform(IImage* source, Vtrl::IObject* params,
                                 ICompoundCoordinatesConverter* chain) const override;
    bool AcceptsParams(const Vtrl::IObject* params) const override { return IsParamsOf<IBinarizationParams>(params); }
};

} // namespace Image
