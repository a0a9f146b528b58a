// The filler of a network's feature-vector input.
#pragma once

#include "Image/sourceblobfillers.h"

namespace Image {

class CGeometryFeaturesSourceBlobFiller : public IGeometryFeaturesSourceBlobFiller {
public:
    void Reset() override {}
    void Fill(const Vtrl::CArray<float>& features, Nvrx::CCnnBlob& blob, int32_t objectIndex) override;
    // The archive form is empty.
    void Serialize(Vtrl::CArchive&) override {}
};

} // namespace Image
