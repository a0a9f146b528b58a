// Image::CFilterTextureGrayImageFetcher and Image::CFilterTextureRGBImageFetcher: lazy line
// fetchers that smooth texture inside a region of a gray or colour image and copy everything
// else (the transformation services' FilterTexture wraps them in cached images).
//
// Inside the region, a pixel of an inner row and column whose 3 x 3 neighbourhood carries no edge
// becomes the integer mean of the 9 values (each channel's own for colour); the rest is copied.
// The edge test: with m the 3 x 3 mean and d_k the mean of each of the four 2 x 2 blocks holding
// the centre minus m (all integer divisions), the neighbourhood is flat when sum d_k^2 < 3600.
// Colour pixels are tested on their luminance (3735 B + 19235 G + 9798 R + 16384) >> 15.
// The first and last rows and columns are always copied. The tests read only source values, so a
// line may be fetched in any order, any number of times.
#pragma once

#include <cstdint>
#include <vector>

#include "Image/image.h"
#include "Image/imagereaders.h"
#include "Image/region.h"
#include "Vtrl/object.h"

namespace Image {

// The texture measure sum d_k^2 of the 3 x 3 values a (row-major, centre a[4]).
int32_t TextureMeasure(const int32_t (&a)[9]);
inline constexpr int32_t TextureFlatLimit = 3600;

class CFilterTextureGrayImageFetcher final : public IGrayImageFetcher {
public:
    // A fetcher of the gray `image` smoothed inside `region`; parts of the region outside the
    // image are ignored. A null image or region, or an image that is not gray, is the internal
    // error.
    CFilterTextureGrayImageFetcher(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IRegion>& region);
    // Line y (0 .. height - 1, the internal error otherwise) into the writer's line y.
    void FetchLines(int32_t y, IGrayImageWriter& writer) override;

private:
    Vtrl::CPtr<IGrayImageReader> m_reader;
    int32_t m_width = 0;
    int32_t m_height = 0;
    Vtrl::CPtr<IRegion> m_region;
};

class CFilterTextureRGBImageFetcher final : public IRGBImageFetcher {
public:
    // As the gray fetcher, for a colour `image`.
    CFilterTextureRGBImageFetcher(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IRegion>& region);
    void FetchLines(int32_t y, IRGBImageWriter& writer) override;

    // The texture test at column x (1 .. width - 2) of the rows above, at and below, on luminance.
    static bool IsFlatNeighbourhood(const CRGBColor* upper, const CRGBColor* centre, const CRGBColor* lower, int32_t x);

private:
    Vtrl::CPtr<IRGBImageReader> m_reader;
    int32_t m_width = 0;
    int32_t m_height = 0;
    Vtrl::CPtr<IRegion> m_region;
};

} // namespace Image
