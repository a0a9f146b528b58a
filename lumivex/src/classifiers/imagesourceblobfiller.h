// The filler of a network's colour-image input.
#pragma once

#include "Image/sourceblobfillers.h"

namespace Image {

class CImageSourceBlobFiller : public IImageSourceBlobFiller {
public:
    void Reset() override {}
    void Fill(const Vtrl::CPtr<IImage>& image, Nvrx::CCnnBlob& blob, int32_t objectIndex) override;
    // The archive form is empty.
    void Serialize(Vtrl::CArchive&) override {}
};

} // namespace Image
