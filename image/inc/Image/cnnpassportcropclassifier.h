// The neural classifier of one passport page: a small network that scores a page cut out of a
// photograph.
//
// "Image.CCnnPassportCropClassifier" creates an empty classifier; it becomes usable when read from
// an archive (its archive form is the stored form of its network). The passport-pages model file
// holds two of them, first page then second page, which the patterns manager hands out.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Nvrx/cnn.h"
#include "Vtrl/array.h"
#include "Vtrl/defs.h"
#include "Vtrl/object.h"

namespace Image {

// One page classifier, operations in slot order.
class VTRL_API ICnnPassportCropClassifier : public virtual Vtrl::IObject {
public:
    // Slot 0: the network the classifier runs.
    virtual Nvrx::CCnnWrapper& GetCnnWrapper() = 0;
    // Slot 1: the output for one page crop (a colour image of the network's input size, required)
    // with its feature vector (ignored when the network takes none).
    virtual float Classify(const Vtrl::CPtr<IImage>& image, const Vtrl::CArray<float>& features) = 0;
    // Slot 2: one output per crop into `scores` (resized), in the order of the crops; `features`
    // holds one vector per crop (the internal error otherwise), vector i going to crop i when the
    // network has a geometry-features input and ignored when it has none. No crops give no
    // outputs. A crop that is not a colour image of the input's size, or a network without exactly
    // one image input and one sink of one value per crop, is the internal error. Safe in several
    // threads at once: each call runs on a copy of the network.
    virtual void ClassifyBatch(const Vtrl::CObjectArray<IImage>& images,
                               const Vtrl::CArray<Vtrl::CArray<float>>& features, Vtrl::CArray<float>& scores) = 0;
    // Slot 3: the number stored with the model (the classifier itself never reads it).
    virtual int32_t GetClassIndex() const = 0;
    // Slot 4: replaces the stored number.
    virtual void SetClassIndex(int32_t classIndex) = 0;
    // Slot 5: whether the network is complete and its input fillers are exactly one image filler
    // and at most one geometry-features filler.
    virtual bool IsValid() const = 0;
};

} // namespace Image
