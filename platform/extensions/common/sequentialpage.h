// Gray and colour pages over a sequential decoder: decoded once, in order, into the image services'
// cached lines, and never decoded quadratically.
//
// Most codecs (deflate in PNG, a strip of a TIFF page) can only go forwards. The page is a cached
// image whose fetcher keeps the decoder: asked for line y at or after the decoder's position, it
// decodes up to y and writes line y, so reading a page top to bottom decodes it exactly once, in
// anonymous memory under the memory budget, however small the budget. When a line behind the decoder is asked
// for (the budget dropped it and a reader came back to it), the fetcher does not restart for every
// such line: it decodes the whole page once more, into a mapped image, and serves every later request
// from that copy. A page thus costs at most two decodes, whatever order its lines are read in.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Image/image.h"
#include "Vtrl/object.h"

namespace Formats {

// A decoder of one page's rows, from the first row on.
class CRowDecoder {
public:
    virtual ~CRowDecoder() = default;
    // Writes the next row into `out` in the page's form: width darkness bytes (gray) or width blue,
    // green, red pixels (colour). Damaged data raises the format's error.
    virtual void ReadRow(uint8_t* out) = 0;
    // Whether the row ReadRow gave last was completed with a substitute: the codec got past damaged
    // or missing data and filled the row in. The page marks such lines on its writer.
    virtual bool LastRowFilledIn() const { return false; }
};

// Makes a new decoder at the first row of the page.
using RowDecoderFactory = std::function<std::unique_ptr<CRowDecoder>()>;

// A gray or colour page of `info` (shared) read through `first`, a decoder at the first row, and,
// when a second decoding is needed, through a decoder from `factory`.
Vtrl::CPtr<Image::IImage> NewSequentialPage(Image::TImageColorType type, const Vtrl::CPtr<Image::IImageInfo>& info,
                                            std::unique_ptr<CRowDecoder> first, RowDecoderFactory factory);

} // namespace Formats
