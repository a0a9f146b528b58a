// The line fetchers of the module's transformers: one factory per transformer, over any source image.
//
// A fetcher holds a counted reference to its source and copies of the values it needs, so its
// result does not change whatever the caller later does with the parameters. Asked for line y,
// it produces the band of result lines that holds y (kernels/bands.h): it creates a reader of
// the source for the call, locks exactly the source lines the band needs, computes the band with
// the line kernels and unlocks everything before it returns, also when it raises.
//
// A fetcher serves one cached image, one FetchLines call at a time (some keep work buffers).
// Every factory reads the source's colour type and size when it is called and raises the
// internal error for a null source or a colour type other than the three.
#pragma once

#include <cstdint>
#include <optional>

#include "Image/colordescription.h"
#include "Image/image.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"
#include "kernels/regionrows.h"

namespace Transformers {

// A fetcher of one of the three kinds, with the size and colour type of the image it makes.
// Exactly the member of that colour type is set.
struct CAnyFetcher {
    Image::TImageColorType colorType = Image::ICT_Gray;
    int32_t width = 0;
    int32_t height = 0;
    Vtrl::CPtr<Image::IGrayImageFetcher> gray;
    Vtrl::CPtr<Image::IRGBImageFetcher> rgb;
    Vtrl::CPtr<Image::IRLEImageFetcher> rle;
};

// --- Same size and colour type as the source ---------------------------------------------------

// Values inverted (v to 255 - v, black and white exchanged) inside `region` (rows in image
// coordinates, made with the window (0, 0, width, height) of the source), or everywhere when
// there is no region.
CAnyFetcher CreateInversionFetcher(const Vtrl::CPtr<Image::IImage>& source, std::optional<CRegionRows> region);

// Left and right exchanged when `leftRight`, else top and bottom.
CAnyFetcher CreateMirrorFetcher(const Vtrl::CPtr<Image::IImage>& source, bool leftRight);

// Box mean over size x size pixels (odd, 1..63), the border pixels repeated; black and white
// images give the majority of the window.
CAnyFetcher CreateAveragingFetcher(const Vtrl::CPtr<Image::IImage>& source, int32_t size);

// --- Colority conversions (same size) -------------------------------------------------------------

// Gray from any source: darkness (0 white, 255 black; a black pixel gives 255), or lightness
// (255 - darkness) when `lightness`.
CAnyFetcher CreateGrayConversionFetcher(const Vtrl::CPtr<Image::IImage>& source, bool lightness);
// Colour from any source: gray d gives 255 - d in every channel, black and white give black
// and white.
CAnyFetcher CreateRGBConversionFetcher(const Vtrl::CPtr<Image::IImage>& source);
// Black and white from any source: black where the darkness is above `threshold`; a black and
// white source is copied.
CAnyFetcher CreateRleConversionFetcher(const Vtrl::CPtr<Image::IImage>& source, uint8_t threshold);

// --- Other sizes -------------------------------------------------------------------------------

// The rectangle `rect` of the source (at most 32766 pixels wide for a black and white source;
// internal error otherwise): result pixel (x, y) is source pixel (rect.left + x, rect.top + y)
// where `inside` (rows made with the window `rect`, holding only pixels inside the source) has
// it, else the fill: the fill's darkness for gray, its channels for colour, black for black and
// white when its darkness is above 127.
CAnyFetcher CreateCutFetcher(const Vtrl::CPtr<Image::IImage>& source, const Vtrl::CRect& rect, CRegionRows inside,
                             const Image::CColorDescription& fill);

// Width and height exchanged: result pixel (x, y) is source pixel (y, x).
CAnyFetcher CreateTranspositionFetcher(const Vtrl::CPtr<Image::IImage>& source);

// Half size, max(1, width / 2) x max(1, height / 2): the box mean of each 2 x 2 block, or, when
// `smooth`, the 1 3 3 1 weighted mean over 4 x 4 source pixels (kernels/resample.h).
CAnyFetcher CreateHalvingFetcher(const Vtrl::CPtr<Image::IImage>& source, bool smooth);

// Double size: gray and colour interpolated linearly between pixel centres, black and white
// pixels repeated as 2 x 2 blocks. The source must be at most 16383 pixels wide when it is
// black and white (internal error otherwise).
CAnyFetcher CreateDoublingFetcher(const Vtrl::CPtr<Image::IImage>& source);

} // namespace Transformers
