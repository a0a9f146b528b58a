// The network input fillers: the objects a stored network names for its source blobs.
//
// A network read from its archive creates one filler per source blob by registered name; the
// caller takes them from the network wrapper (Nvrx::CCnnWrapper::GetSourceBlobsFillers), casts each
// to the interface of its input kind, and fills every input object before running the network.
// Both fillers hold no data: their archive form is empty and Reset does nothing.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Nvrx/cnn.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"

namespace Image {

// "ImageSourceBlobFiller": a colour image as network input.
class VTRL_API IImageSourceBlobFiller : public Nvrx::ICnnSourceBlobFiller {
public:
    // Slot 1: writes `image` into object `objectIndex` of `blob`: rows from the top, pixels from
    // the left, the three bytes of each pixel in stored order (blue, green, red), each byte b as
    // b * k + b * k - 1 with k = 0.003921569f (so -1 .. 1). The internal error unless the image is
    // given and is a colour image (ICT_RGB) of the blob's width and height, the blob holds floats
    // with 3 channels and depth 1, and 0 <= objectIndex < the blob's object count.
    virtual void Fill(const Vtrl::CPtr<IImage>& image, Nvrx::CCnnBlob& blob, int32_t objectIndex) = 0;
};

// "GeometryFeaturesSourceBlobFiller": a float feature vector as network input.
class VTRL_API IGeometryFeaturesSourceBlobFiller : public Nvrx::ICnnSourceBlobFiller {
public:
    // Slot 1: copies `features`, in order, into object `objectIndex` of `blob`. The internal error
    // unless the blob holds floats, its height, width and depth are 1, its channel count equals
    // the number of features, and 0 <= objectIndex < the blob's object count.
    virtual void Fill(const Vtrl::CArray<float>& features, Nvrx::CCnnBlob& blob, int32_t objectIndex) = 0;
};

} // namespace Image
