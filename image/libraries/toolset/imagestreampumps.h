// Whole images to and from streams, row by row, and the colour image fed lazily by a stream.
//
// The stream form of an image is its rows one after another from row 0, with no header and
// nothing between rows:
//
//   colour type       one row in the stream
//   black-and-white   the row's stroke words as 32-bit little-endian words (low half the first
//                     black pixel, high half the end, exclusive), then the terminator 0xFFFF7FFF;
//                     an empty row is the terminator alone
//   gray              width darkness bytes (0 white, 255 black)
//   colour            3 x width bytes, blue, green, red per pixel
//
// The pumps take an existing image, whose size decides how much is moved; the read pumps write
// through the image's writer, the write pumps read through its reader. Each moves one whole row
// per stream call (the black-and-white read pump one word per call, since a row's length is known
// only at its terminator; from a decoding stream, CReadStreamWithSimpleCodec, it takes a row's
// words from those the stream has decoded ahead instead, leaving the stream where word-by-word
// reading would).
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/imageinfo.h"
#include "Image/imagereaders.h"
#include "Image/imageservices.h"
#include "Image/imagestreams.h"
#include "Vtrl/object.h"

namespace Image {

// The write pumps: every row of `image` (required; of the pump's colour type, at least 1 x 1: the
// internal error otherwise) to `stream`, between one Start and one Finish. The stream's errors
// pass.
void WriteBWImageToStream(const Vtrl::CPtr<IImage>& image, CWriteImageStream& stream);
void WriteGrayImageToStream(const Vtrl::CPtr<IImage>& image, CWriteImageStream& stream);
void WriteRGBImageToStream(const Vtrl::CPtr<IImage>& image, CWriteImageStream& stream);

// The read pumps: fills every row of `image` (required, writable, of the pump's colour type, at
// least 1 x 1: the internal error otherwise) from `stream`. A row the stream cannot complete is
// ERR_IMAGE_INVALID_IMAGE_FILE with the stream's name; the rows before it keep what was read.
void ReadGrayImageFromStream(const Vtrl::CPtr<IImage>& image, CReadImageStream& stream);
void ReadRGBImageFromStream(const Vtrl::CPtr<IImage>& image, CReadImageStream& stream);

// As the read pumps, for a black-and-white image, with every row validated before it is stored:
// a stream that ends inside a word, a row without its terminator within (width + 3) / 2 words,
// and a row that is no valid run-length row of the image's width (strokes that touch or overlap,
// start >= end, an end beyond the width, or any row of an image wider than 32766 pixels) raise
// ERR_IMAGE_INVALID_IMAGE_FILE with the stream's name. The failing row is stored white.
void ReadBWImageFromStream(const Vtrl::CPtr<IImage>& image, CReadImageStream& stream);

// The line fetcher of a gray or colour image whose rows come from a read stream in the layout
// above (IGrayImageFetcher or IRGBImageFetcher). Rows asked in order cost one Read each; a row
// before the stream's position costs a Reset and skips; after the last row the stream is Reset.
// The stream must be one that can Reset (not the archive read stream).
template <class Fetcher> class CSimpleImageFetcher final : public Fetcher {
public:
    using Writer = typename ImageKindTraits<FetcherColorType<Fetcher>>::Writer;

    // Over `stream` (required) for an image of `info`'s size (required; width and height above 0;
    // a row of at most 2^31 - 1 bytes): the internal error otherwise. The stream is at row 0.
    CSimpleImageFetcher(const CReadImageStreamPtr& stream, const Vtrl::CPtr<IImageInfo>& info);

    // Writes row y (0 <= y < height, the internal error otherwise) only. A short row raises
    // ERR_IMAGE_INVALID_IMAGE_FILE with the stream's name and leaves the row unfinished (a cached
    // image drops it).
    void FetchLines(int32_t y, Writer& writer) override;

private:
    CReadImageStreamPtr m_stream;
    int32_t m_nextRow = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_rowBytes = 0;
};

extern template class CSimpleImageFetcher<IGrayImageFetcher>;
extern template class CSimpleImageFetcher<IRGBImageFetcher>;

// A cached colour image of `info` (required; width and height above 0) whose rows come from
// `stream` (required) on demand through a CSimpleImageFetcher, made by the caller's image services
// (CreateCachedRGBImage). The image keeps `info` and holds the stream.
Vtrl::CPtr<IImage> CreateRGBImageFromStream(IImageServices& services, const Vtrl::CPtr<IImageInfo>& info,
                                            const CReadImageStreamPtr& stream);

} // namespace Image
