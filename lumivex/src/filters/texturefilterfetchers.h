// Image::CFilterTextureGrayImageFetcher and Image::CFilterTextureRGBImageFetcher: lazy line
// fetchers that smooth texture inside a region of a gray or colour image and copy everything
// else (the transformation services' FilterTexture wraps them in cached images).
//
// Not built yet: the definitions are pending (transforms/services/transformationpending.cpp).
#pragma once

#include "Image/image.h"
#include "Image/imagereaders.h"
#include "Image/region.h"
#include "Vtrl/object.h"

namespace Image {

class CFilterTextureGrayImageFetcher final : public IGrayImageFetcher {
public:
    // A fetcher of the gray `image` smoothed inside `region` (inside the image).
    CFilterTextureGrayImageFetcher(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IRegion>& region);
    void FetchLines(int32_t y, IGrayImageWriter& writer) override;

private:
    Vtrl::CPtr<IImage> m_image;
    Vtrl::CPtr<IRegion> m_region;
};

class CFilterTextureRGBImageFetcher final : public IRGBImageFetcher {
public:
    // A fetcher of the colour `image` smoothed inside `region` (inside the image).
    CFilterTextureRGBImageFetcher(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IRegion>& region);
    void FetchLines(int32_t y, IRGBImageWriter& writer) override;

private:
    Vtrl::CPtr<IImage> m_image;
    Vtrl::CPtr<IRegion> m_region;
};

} // namespace Image
