// Image::IStreamsToolkit: the stream factory of the extension modules ("Image.StreamsToolkit").
//
// Format and codec modules create the toolkit by name (a new object each time) and take from it
// every stream they need: file streams, codec streams over the codec services, palette and
// component filters, the PDF colour-space streams, and a few whole-image operations. Every stream
// comes back with one reference owned by the caller. Streams that wrap another stream hold a
// reference to it, except the PDF colour-space streams (CreateFourComponentsScaledDecodeArrayStream8 and the
// operations after it), which keep a plain
// pointer to their source: the caller keeps the source alive while they are used.
//
// The operations are in their fixed slot order; the number before each is its slot.
#pragma once

#include <cstdint>

#include "Image/codecservices.h"
#include "Image/colormaps.h"
#include "Image/image.h"
#include "Image/imageinfo.h"
#include "Image/imagestreams.h"
#include "Vtrl/array.h"
#include "Vtrl/file.h"
#include "Vtrl/object.h"

namespace Image {

class IBaseFileOpener;

// A PDF decode range: Dmin, Dmax.
struct CDecodeRange {
    double Min = 0;
    double Max = 1;
};

class VTRL_API IStreamsToolkit : public virtual Vtrl::IObject {
public:
    // 0: A read stream over the file of `opener`.
    virtual CReadImageStreamPtr CreateFileReadStream(const Vtrl::CPtr<IBaseFileOpener>& opener) = 0;
    // 1: A write stream over `file` (required), which must outlive it.
    virtual CWriteImageStreamPtr CreateFileWriteStream(Vtrl::CBaseFile* file) = 0;
    // 2, 3: A new mapped gray or colour image of `info`'s size and resolution, filled from the
    // stream (width or 3 x width bytes a row, colour blue, green, red); a stream that ends early
    // is ERR_IMAGE_INVALID_IMAGE_FILE with its name.
    virtual Vtrl::CPtr<IImage> ReadGrayImage(const CReadImageStreamPtr& source, const Vtrl::CPtr<IImageInfo>& info) = 0;
    virtual Vtrl::CPtr<IImage> ReadRGBImage(const CReadImageStreamPtr& source, const Vtrl::CPtr<IImageInfo>& info) = 0;
    // 4: Frame 0 of the image file the stream holds, decoded through a temporary file by the
    // format the content names, as a memory copy that does not depend on the file.
    virtual Vtrl::CPtr<IImage> DecodeImageFile(const CReadImageStreamPtr& source) = 0;
    // 5, 6: The image's rows into the stream, between Start and Finish.
    virtual void WriteGrayImage(const CWriteImageStreamPtr& target, const Vtrl::CPtr<IImage>& image) = 0;
    virtual void WriteRGBImage(const CWriteImageStreamPtr& target, const Vtrl::CPtr<IImage>& image) = 0;
    // 7, 8: The differencing predictor over a target or a source.
    virtual CWriteImageStreamPtr CreateDiffPredictorWriteStream(const CWriteImageStreamPtr& target,
                                                                int32_t pixelsPerRow, int32_t bytesPerPixel) = 0;
    virtual CReadImageStreamPtr CreateDiffPredictorReadStream(const CReadImageStreamPtr& source, int32_t pixelsPerRow,
                                                              int32_t bytesPerPixel) = 0;
    // 9 to 13: Deflate: encoding in pull mode with a level (0 to 9) or the service's default,
    // encoding of a write stream likewise, and decoding (failures ERR_IMAGE_ZIP_CODEC_ERROR with
    // the source's name).
    virtual CReadImageStreamPtr CreateZipEncodingReadStream(const CReadImageStreamPtr& source, uint32_t level) = 0;
    virtual CReadImageStreamPtr CreateDefaultZipEncodingReadStream(const CReadImageStreamPtr& source) = 0;
    virtual CWriteImageStreamPtr CreateZipEncodingWriteStream(const CWriteImageStreamPtr& target, uint32_t level) = 0;
    virtual CWriteImageStreamPtr CreateDefaultZipEncodingWriteStream(const CWriteImageStreamPtr& target) = 0;
    virtual CReadImageStreamPtr CreateZipDecodingStream(const CReadImageStreamPtr& source) = 0;
    // 14: The black-and-white image CCITT-coded (TCcittMode) into the stream.
    virtual void WriteCcittImage(const CWriteImageStreamPtr& target, int32_t mode, const Vtrl::CPtr<IImage>& image) = 0;
    // 15: A new memory black-and-white image of `info` decoded from CCITT data (failures
    // ERR_IMAGE_CCITT_CODEC_ERROR with the source's name; rows validated).
    virtual Vtrl::CPtr<IImage> ReadCcittImage(const CReadImageStreamPtr& source, int32_t mode,
                                              const Vtrl::CPtr<IImageInfo>& info) = 0;
    // 16 to 18: LZW with the caller's parameters (required): encoding in pull mode, encoding of a
    // write stream, decoding (failures ERR_IMAGE_FILE_CODEC_ERROR with the source's name).
    virtual CReadImageStreamPtr CreateLzwEncodingReadStream(const CReadImageStreamPtr& source,
                                                            const Vtrl::CPtr<ILzwParams>& params) = 0;
    virtual CWriteImageStreamPtr CreateLzwEncodingWriteStream(const CWriteImageStreamPtr& target,
                                                              const Vtrl::CPtr<ILzwParams>& params) = 0;
    virtual CReadImageStreamPtr CreateLzwDecodingStream(const CReadImageStreamPtr& source,
                                                        const Vtrl::CPtr<ILzwParams>& params) = 0;
    // 19: A JBIG2 page (with its global segments, null allowed) as a JBIG2 file in a temporary
    // file, decoded by the format that reads it; no such format gives
    // ERR_IMAGE_UNRECOGNIZED_IMAGE_FILE_FORMAT.
    virtual Vtrl::CPtr<IImage> DecodeJbig2Stream(const CReadImageStreamPtr& pageData,
                                                 const CReadImageStreamPtr& globalSegments) = 0;
    // 20: A read stream of the JPEG's decoded rows (its own components, at most 4 bytes a pixel)
    // of `info`'s size; the JPEG is copied to a temporary file first, which the stream reads and
    // which goes with it.
    virtual CReadImageStreamPtr CreateJpegDecodingStream(const CReadImageStreamPtr& source,
                                                         const Vtrl::CPtr<IImageInfo>& info) = 0;
    // 21 to 25: Palette and component filters.
    virtual CReadImageStreamPtr CreateCMYKColorMapToRGBStream(const CReadImageStreamPtr& source,
                                                              const Vtrl::CPtr<ICMYKColorMap>& map) = 0;
    virtual CReadImageStreamPtr CreateColorMapToRGBStream(const CReadImageStreamPtr& source,
                                                          const Vtrl::CPtr<IRGBColorMap>& map) = 0;
    virtual CReadImageStreamPtr CreateColorMapToGrayStream(const CReadImageStreamPtr& source,
                                                           const Vtrl::CPtr<IRGBColorMap>& map) = 0;
    virtual CReadImageStreamPtr CreateSwapColorComponentsReadStream(const CReadImageStreamPtr& source) = 0;
    virtual CWriteImageStreamPtr CreateSwapColorComponentsWriteStream(const CWriteImageStreamPtr& target) = 0;
    // 26: A CMYK JPEG of `info`'s size decoded as a colour image in memory.
    virtual Vtrl::CPtr<IImage> ReadCmykJpegAsRGB(const CReadImageStreamPtr& source,
                                                 const Vtrl::CPtr<IImageInfo>& info) = 0;
    // 27: Samples of 1 to 7 bits unpacked to a byte each.
    virtual CReadImageStreamPtr CreateUnpackBitStream(const CReadImageStreamPtr& source, int32_t bitsPerSample,
                                                      int32_t samplesPerRow, uint8_t firstFlag, uint8_t secondFlag) = 0;

    // 28 to 39: PDF decode arrays: scaled (integer samples) and non-scaled (floats), 4, 3 and 1
    // components, 8- and 16-bit samples; one range a component.
    virtual CReadImageStreamPtr CreateFourComponentsScaledDecodeArrayStream8(CReadImageStream* source,
                                                                             const CDecodeRange ranges[4]) = 0;
    virtual CReadImageStreamPtr CreateThreeComponentsScaledDecodeArrayStream8(CReadImageStream* source,
                                                                              const CDecodeRange ranges[3]) = 0;
    virtual CReadImageStreamPtr CreateOneComponentScaledDecodeArrayStream8(CReadImageStream* source,
                                                                           const CDecodeRange& range) = 0;
    virtual CReadImageStreamPtr CreateFourComponentsScaledDecodeArrayStream16(CReadImageStream* source,
                                                                              const CDecodeRange ranges[4]) = 0;
    virtual CReadImageStreamPtr CreateThreeComponentsScaledDecodeArrayStream16(CReadImageStream* source,
                                                                               const CDecodeRange ranges[3]) = 0;
    virtual CReadImageStreamPtr CreateOneComponentScaledDecodeArrayStream16(CReadImageStream* source,
                                                                            const CDecodeRange& range) = 0;
    virtual CReadImageStreamPtr CreateFourComponentsNonScaledDecodeArrayStream8(CReadImageStream* source,
                                                                                const CDecodeRange ranges[4]) = 0;
    virtual CReadImageStreamPtr CreateThreeComponentsNonScaledDecodeArrayStream8(CReadImageStream* source,
                                                                                 const CDecodeRange ranges[3]) = 0;
    virtual CReadImageStreamPtr CreateOneComponentNonScaledDecodeArrayStream8(CReadImageStream* source,
                                                                              const CDecodeRange& range) = 0;
    virtual CReadImageStreamPtr CreateFourComponentsNonScaledDecodeArrayStream16(CReadImageStream* source,
                                                                                 const CDecodeRange ranges[4]) = 0;
    virtual CReadImageStreamPtr CreateThreeComponentsNonScaledDecodeArrayStream16(CReadImageStream* source,
                                                                                  const CDecodeRange ranges[3]) = 0;
    virtual CReadImageStreamPtr CreateOneComponentNonScaledDecodeArrayStream16(CReadImageStream* source,
                                                                               const CDecodeRange& range) = 0;
    // 40 to 49: Device and calibrated spaces over 8- and 16-bit samples.
    virtual CReadImageStreamPtr CreateDeviceGrayDecodingStream8(CReadImageStream* source) = 0;
    virtual CReadImageStreamPtr CreateDeviceGrayDecodingStream16(CReadImageStream* source) = 0;
    virtual CReadImageStreamPtr CreateDeviceRGBDecodingStream8(CReadImageStream* source) = 0;
    virtual CReadImageStreamPtr CreateDeviceRGBDecodingStream16(CReadImageStream* source) = 0;
    virtual CReadImageStreamPtr CreateDeviceCMYKDecodingStream8(CReadImageStream* source) = 0;
    virtual CReadImageStreamPtr CreateDeviceCMYKDecodingStream16(CReadImageStream* source) = 0;
    virtual CReadImageStreamPtr CreateCalGrayDecodingStream8(CReadImageStream* source, const double whitePoint[3],
                                                             double gamma) = 0;
    virtual CReadImageStreamPtr CreateCalGrayDecodingStream16(CReadImageStream* source, const double whitePoint[3],
                                                              double gamma) = 0;
    virtual CReadImageStreamPtr CreateCalRGBDecodingStream8(CReadImageStream* source, double gammaA, double gammaB,
                                                            double gammaC, const double matrix[9],
                                                            const double whitePoint[3]) = 0;
    virtual CReadImageStreamPtr CreateCalRGBDecodingStream16(CReadImageStream* source, double gammaA, double gammaB,
                                                             double gammaC, const double matrix[9],
                                                             const double whitePoint[3]) = 0;
    // 50, 51: Lab (a source of doubles) and ICC-based (a source of floats, 1, 3 or 4 components,
    // the profile bytes handed on at construction).
    virtual CReadImageStreamPtr CreateLabDecodingStream(CReadImageStream* source, const double whitePoint[3]) = 0;
    virtual CReadImageStreamPtr CreateICCBasedDecodingStream(CReadImageStream* source, int32_t components,
                                                             const void* profile, uint32_t profileBytes) = 0;
    // 52 to 57: Indexed spaces over a source of index bytes; palettes of 1, 3 or 4 bytes an entry
    // (1 to 256 entries; a size that is no whole number of entries is the internal error), copied.
    virtual CReadImageStreamPtr CreateIndexedDeviceGrayDecodingStream(CReadImageStream* source,
                                                                      const Vtrl::CArray<uint8_t>& palette) = 0;
    virtual CReadImageStreamPtr CreateIndexedDeviceRGBDecodingStream(CReadImageStream* source,
                                                                     const Vtrl::CArray<uint8_t>& palette) = 0;
    virtual CReadImageStreamPtr CreateIndexedDeviceCMYKDecodingStream(CReadImageStream* source,
                                                                      const Vtrl::CArray<uint8_t>& palette) = 0;
    virtual CReadImageStreamPtr CreateIndexedCalGrayDecodingStream(CReadImageStream* source,
                                                                   const Vtrl::CArray<uint8_t>& palette,
                                                                   const double whitePoint[3], double gamma) = 0;
    virtual CReadImageStreamPtr CreateIndexedCalRGBDecodingStream(CReadImageStream* source,
                                                                  const Vtrl::CArray<uint8_t>& palette, double gammaA,
                                                                  double gammaB, double gammaC, const double matrix[9],
                                                                  const double whitePoint[3]) = 0;
    virtual CReadImageStreamPtr CreateIndexedLabDecodingStream(CReadImageStream* source,
                                                               const Vtrl::CArray<uint8_t>& palette,
                                                               const CDecodeRange& l, const CDecodeRange& a,
                                                               const CDecodeRange& b, const double whitePoint[3]) = 0;
};

// The number of operations of IStreamsToolkit.
inline constexpr int32_t StreamsToolkitOperationCount = 58;

} // namespace Image
