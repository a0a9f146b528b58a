// Image::CStreamsToolkit: "Image.StreamsToolkit", a new object on every request (not a singleton)
// holding the image services. Every operation builds what Image/streamstoolkit.h states.
#pragma once

#include "Image/imageservices.h"
#include "Image/streamstoolkit.h"

namespace Image {

// Builds image streams and runs whole-image operations behind the IStreamsToolkit interface. The
// factory calls take an opener, a file or an existing stream and return a new stream, so one
// result can be the source or target of the next call. A read chain grows from the file towards
// the image: CreateFileReadStream, CreateZipDecodingStream, CreateDiffPredictorReadStream, then
// ReadRGBImage. A write chain is also built from the file end, so its stages are created in the
// reverse of the order in which pixels pass them. The services pointer is the only state the calls
// share.
class CStreamsToolkit : public IStreamsToolkit {
public:
    // Takes no arguments, and the class has no setter, so a caller has no way to hand in its own
    // services.
    CStreamsToolkit();

    CReadImageStreamPtr CreateFileReadStream(const Vtrl::CPtr<IBaseFileOpener>& opener) override;
    // The file comes as a raw pointer where the read side takes a counted opener, so this
    // parameter carries no reference of its own.
    CWriteImageStreamPtr CreateFileWriteStream(Vtrl::CBaseFile* file) override;
    // The image's description comes from the caller in info, separately from the bytes in source;
    // DecodeImageFile, by contrast, is given the stream alone.
    Vtrl::CPtr<IImage> ReadGrayImage(const CReadImageStreamPtr& source, const Vtrl::CPtr<IImageInfo>& info) override;
    Vtrl::CPtr<IImage> ReadRGBImage(const CReadImageStreamPtr& source, const Vtrl::CPtr<IImageInfo>& info) override;
    Vtrl::CPtr<IImage> DecodeImageFile(const CReadImageStreamPtr& source) override;
    void WriteGrayImage(const CWriteImageStreamPtr& target, const Vtrl::CPtr<IImage>& image) override;
    void WriteRGBImage(const CWriteImageStreamPtr& target, const Vtrl::CPtr<IImage>& image) override;
    // The target is the next stage towards the file, so it must exist first. To compress predicted
    // data, create the zip write stream on the file stream, then pass that stream here as the
    // target and write the image to the result.
    CWriteImageStreamPtr CreateDiffPredictorWriteStream(const CWriteImageStreamPtr& target, int32_t pixelsPerRow,
                                                        int32_t bytesPerPixel) override;
    // Differences can only be undone with the layout they were taken with, so both numbers must
    // match those given to the write stream. Both are int32_t: passing 3 and 300 instead of 300
    // and 3 compiles without a word.
    CReadImageStreamPtr CreateDiffPredictorReadStream(const CReadImageStreamPtr& source, int32_t pixelsPerRow,
                                                      int32_t bytesPerPixel) override;
    // Encoding on the pull side: the caller reads encoded bytes from the result, which draws its
    // plain input from source. The write variants do the same work on the push side, passing
    // encoded bytes on to target.
    CReadImageStreamPtr CreateZipEncodingReadStream(const CReadImageStreamPtr& source, uint32_t level) override;
    CReadImageStreamPtr CreateDefaultZipEncodingReadStream(const CReadImageStreamPtr& source) override;
    CWriteImageStreamPtr CreateZipEncodingWriteStream(const CWriteImageStreamPtr& target, uint32_t level) override;
    CWriteImageStreamPtr CreateDefaultZipEncodingWriteStream(const CWriteImageStreamPtr& target) override;
    // Takes no level, unlike the encoders: the level steers how hard the encoder searches, and a
    // decoder does not need to know it.
    CReadImageStreamPtr CreateZipDecodingStream(const CReadImageStreamPtr& source) override;
    // The mode is a plain int32_t, so the compiler accepts any integer here. An image written in
    // one mode has to be read back by ReadCcittImage with the same one.
    void WriteCcittImage(const CWriteImageStreamPtr& target, int32_t mode, const Vtrl::CPtr<IImage>& image) override;
    Vtrl::CPtr<IImage> ReadCcittImage(const CReadImageStreamPtr& source, int32_t mode,
                                      const Vtrl::CPtr<IImageInfo>& info) override;
    CReadImageStreamPtr CreateLzwEncodingReadStream(const CReadImageStreamPtr& source,
                                                    const Vtrl::CPtr<ILzwParams>& params) override;
    CWriteImageStreamPtr CreateLzwEncodingWriteStream(const CWriteImageStreamPtr& target,
                                                      const Vtrl::CPtr<ILzwParams>& params) override;
    // Takes the same kind of parameters object as the two encoders, since LZW data has to be
    // decoded under the conventions it was encoded with.
    CReadImageStreamPtr CreateLzwDecodingStream(const CReadImageStreamPtr& source,
                                                const Vtrl::CPtr<ILzwParams>& params) override;
    // Both arguments have the same type, so swapping the page data and the global segments
    // compiles; only the order tells them apart.
    Vtrl::CPtr<IImage> DecodeJbig2Stream(const CReadImageStreamPtr& pageData,
                                         const CReadImageStreamPtr& globalSegments) override;
    CReadImageStreamPtr CreateJpegDecodingStream(const CReadImageStreamPtr& source,
                                                 const Vtrl::CPtr<IImageInfo>& info) override;
    // Takes an ICMYKColorMap, while the two calls below share IRGBColorMap and differ in whether
    // the result is RGB or gray.
    CReadImageStreamPtr CreateCMYKColorMapToRGBStream(const CReadImageStreamPtr& source,
                                                      const Vtrl::CPtr<ICMYKColorMap>& map) override;
    CReadImageStreamPtr CreateColorMapToRGBStream(const CReadImageStreamPtr& source,
                                                  const Vtrl::CPtr<IRGBColorMap>& map) override;
    CReadImageStreamPtr CreateColorMapToGrayStream(const CReadImageStreamPtr& source,
                                                   const Vtrl::CPtr<IRGBColorMap>& map) override;
    CReadImageStreamPtr CreateSwapColorComponentsReadStream(const CReadImageStreamPtr& source) override;
    CWriteImageStreamPtr CreateSwapColorComponentsWriteStream(const CWriteImageStreamPtr& target) override;
    Vtrl::CPtr<IImage> ReadCmykJpegAsRGB(const CReadImageStreamPtr& source,
                                         const Vtrl::CPtr<IImageInfo>& info) override;
    // The two integers and the two flags are told apart by position only. The flags are bytes, so
    // a wider value is narrowed modulo 256 on the way in: 256 arrives as 0.
    CReadImageStreamPtr CreateUnpackBitStream(const CReadImageStreamPtr& source, int32_t bitsPerSample,
                                              int32_t samplesPerRow, uint8_t firstFlag, uint8_t secondFlag) override;
    // In this family the component count and the sample width are part of the name, so the caller
    // picks the variant that fits its data. As a parameter, ranges[4] is just a pointer: the
    // compiler does not check the length, and an array of three ranges would be accepted here too.
    CReadImageStreamPtr CreateFourComponentsScaledDecodeArrayStream8(CReadImageStream* source,
                                                                     const CDecodeRange ranges[4]) override;
    CReadImageStreamPtr CreateThreeComponentsScaledDecodeArrayStream8(CReadImageStream* source,
                                                                      const CDecodeRange ranges[3]) override;
    // A single component needs a single range, taken by reference, so unlike the array forms it
    // cannot be null or too short.
    CReadImageStreamPtr CreateOneComponentScaledDecodeArrayStream8(CReadImageStream* source,
                                                                   const CDecodeRange& range) override;
    CReadImageStreamPtr CreateFourComponentsScaledDecodeArrayStream16(CReadImageStream* source,
                                                                      const CDecodeRange ranges[4]) override;
    CReadImageStreamPtr CreateThreeComponentsScaledDecodeArrayStream16(CReadImageStream* source,
                                                                       const CDecodeRange ranges[3]) override;
    CReadImageStreamPtr CreateOneComponentScaledDecodeArrayStream16(CReadImageStream* source,
                                                                    const CDecodeRange& range) override;
    // Same parameters as the scaled call of the same component count and width, so choosing the
    // wrong family compiles and shows only in the samples.
    CReadImageStreamPtr CreateFourComponentsNonScaledDecodeArrayStream8(CReadImageStream* source,
                                                                        const CDecodeRange ranges[4]) override;
    CReadImageStreamPtr CreateThreeComponentsNonScaledDecodeArrayStream8(CReadImageStream* source,
                                                                         const CDecodeRange ranges[3]) override;
    CReadImageStreamPtr CreateOneComponentNonScaledDecodeArrayStream8(CReadImageStream* source,
                                                                      const CDecodeRange& range) override;
    CReadImageStreamPtr CreateFourComponentsNonScaledDecodeArrayStream16(CReadImageStream* source,
                                                                         const CDecodeRange ranges[4]) override;
    CReadImageStreamPtr CreateThreeComponentsNonScaledDecodeArrayStream16(CReadImageStream* source,
                                                                          const CDecodeRange ranges[3]) override;
    CReadImageStreamPtr CreateOneComponentNonScaledDecodeArrayStream16(CReadImageStream* source,
                                                                       const CDecodeRange& range) override;
    // The device colour calls take nothing but the source: the colour space and the sample width
    // are both fixed by the choice of call.
    CReadImageStreamPtr CreateDeviceGrayDecodingStream8(CReadImageStream* source) override;
    CReadImageStreamPtr CreateDeviceGrayDecodingStream16(CReadImageStream* source) override;
    CReadImageStreamPtr CreateDeviceRGBDecodingStream8(CReadImageStream* source) override;
    CReadImageStreamPtr CreateDeviceRGBDecodingStream16(CReadImageStream* source) override;
    CReadImageStreamPtr CreateDeviceCMYKDecodingStream8(CReadImageStream* source) override;
    CReadImageStreamPtr CreateDeviceCMYKDecodingStream16(CReadImageStream* source) override;
    CReadImageStreamPtr CreateCalGrayDecodingStream8(CReadImageStream* source, const double whitePoint[3],
                                                     double gamma) override;
    CReadImageStreamPtr CreateCalGrayDecodingStream16(CReadImageStream* source, const double whitePoint[3],
                                                      double gamma) override;
    // The three gammas are neighbouring doubles, and matrix and whitePoint both arrive as pointers
    // to double. A swap within either group compiles, and nothing in the types says that one holds
    // nine values and the other three.
    CReadImageStreamPtr CreateCalRGBDecodingStream8(CReadImageStream* source, double gammaA, double gammaB,
                                                    double gammaC, const double matrix[9],
                                                    const double whitePoint[3]) override;
    CReadImageStreamPtr CreateCalRGBDecodingStream16(CReadImageStream* source, double gammaA, double gammaB,
                                                     double gammaC, const double matrix[9],
                                                     const double whitePoint[3]) override;
    CReadImageStreamPtr CreateLabDecodingStream(CReadImageStream* source, const double whitePoint[3]) override;
    // An untyped pointer carries no length, so profileBytes must be the size of the very block
    // that profile points to. Components is passed separately from the profile.
    CReadImageStreamPtr CreateICCBasedDecodingStream(CReadImageStream* source, int32_t components, const void* profile,
                                                     uint32_t profileBytes) override;
    // In the indexed calls the palette travels as a CArray, which knows its own size, so no entry
    // count is passed beside it.
    CReadImageStreamPtr CreateIndexedDeviceGrayDecodingStream(CReadImageStream* source,
                                                              const Vtrl::CArray<uint8_t>& palette) override;
    CReadImageStreamPtr CreateIndexedDeviceRGBDecodingStream(CReadImageStream* source,
                                                             const Vtrl::CArray<uint8_t>& palette) override;
    CReadImageStreamPtr CreateIndexedDeviceCMYKDecodingStream(CReadImageStream* source,
                                                              const Vtrl::CArray<uint8_t>& palette) override;
    CReadImageStreamPtr CreateIndexedCalGrayDecodingStream(CReadImageStream* source,
                                                           const Vtrl::CArray<uint8_t>& palette,
                                                           const double whitePoint[3], double gamma) override;
    CReadImageStreamPtr CreateIndexedCalRGBDecodingStream(CReadImageStream* source,
                                                          const Vtrl::CArray<uint8_t>& palette, double gammaA,
                                                          double gammaB, double gammaC, const double matrix[9],
                                                          const double whitePoint[3]) override;
    // Takes a range for each of the three components, in the order l, a, b, which
    // CreateLabDecodingStream does not ask for. All three have the same type, so their order is
    // the only thing that tells them apart.
    CReadImageStreamPtr CreateIndexedLabDecodingStream(CReadImageStream* source, const Vtrl::CArray<uint8_t>& palette,
                                                       const CDecodeRange& l, const CDecodeRange& a,
                                                       const CDecodeRange& b, const double whitePoint[3]) override;

private:
    // The one data member: a counted reference, so the services stay alive at least as long as
    // this toolkit holds it.
    Vtrl::CPtr<IImageServices> m_services;
};

} // namespace Image
