// Image::CStretchTransformer ("Image.StretchTransformer"): resizes an image of any colour type,
// by a scale or to a size, and appends a stretch converter to the chain.
//
// The size. Without a target size (IStretchParams::HasTargetImageSize false) width, height and
// both resolutions are multiplied by the scale and rounded half away from zero; sides and nonzero
// resolutions are at least 1, a resolution 0 (unknown) stays 0, and a resolution beyond int32
// stays at INT32_MAX. With a target size, size and resolutions are those set. The result's
// information is a copy of the source's (metadata and property set shared) with that size and
// those resolutions.
//
// The pixels. A result of the source's size is the source itself under the new information: no
// pixel is computed, whatever the mode. Otherwise the result is a cached image of the image
// services over a fetcher chosen by colour type and mode:
//   mode 0 (area)    gray and colour CStretchImpl, black and white CStretchRleImpl;
//   mode 1 (nearest) gray and colour CStretchByNeighbourImpl, black and white
//                    CRleByNeighbourStretcher.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/imageinfo.h"
#include "Image/imagetransformer.h"
#include "Image/stretchparams.h"
#include "Vtrl/geometry.h"
#include "imagemodel/info/imageinfoimpl.h"

namespace Image {

class CStretchTransformer final : public IImageTransformer {
public:
    // The stretched source (see the file comment); `params` must be an IStretchParams. Errors:
    // a null source or parameters of another kind, a scale that is not above 0 (when used), a
    // result side below 1 and a mode other than 0 and 1 (when the size changes) are the internal
    // error; a side above MaxImageSide is ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG ("32512 x 32512").
    // With `chain`, a stretch converter from the source size to the result size is appended
    // once the result exists.
    Vtrl::CPtr<IImage> Transform(IImage* source, Vtrl::IObject* params,
                                 ICompoundCoordinatesConverter* chain) const override;
    // A stretch converter from `sourceSize` to the size GetResultSize gives.
    Vtrl::CPtr<ICoordinatesConverter> CreateCoordinatesConverter(Vtrl::CSize sourceSize,
                                                                 Vtrl::IObject* params) const override;
    // The target size as set, or the scaled size of `sourceSize`; always true.
    bool GetResultSize(Vtrl::CSize sourceSize, Vtrl::IObject* params, Vtrl::CSize& resultSize) const override;
    bool AcceptsParams(const Vtrl::IObject* params) const override { return IsParamsOf<IStretchParams>(params); }

    // Each side times `scale` (above 0, else the internal error), rounded half away from zero,
    // at least 1. A side beyond int32 is ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG.
    static Vtrl::CSize CalculateStretchedSize(Vtrl::CSize size, double scale);
    // A resolution times `scale` (above 0): 0 stays 0, any other at least 1, rounded half away
    // from zero, at most INT32_MAX.
    static int32_t CalculateStretchedResolution(int32_t resolutionDpi, double scale);
    // The result's information (see the file comment). A side below 1 is the internal error, one
    // above MaxImageSide the size error, a negative resolution the internal error.
    static Vtrl::CPtr<CImageInfo> CalculateStretchedImageInfo(const IImageInfo& source, const IStretchParams& params);
    // The result image of `info`'s size over the fetcher of `source`'s colour type and `mode`
    // (see the file comment); `vectorised` is handed to the area fetchers of gray and colour.
    static Vtrl::CPtr<IImage> CreateStretchedImage(const Vtrl::CPtr<IImage>& source, const Vtrl::CPtr<IImageInfo>& info,
                                                   int32_t mode, bool vectorised);
};

} // namespace Image
