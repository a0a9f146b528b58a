// Image::CStreamsToolkit: the stream factory of the extension modules.
//
// Temporary files (DecodeImageFile, DecodeJbig2Stream, CreateJpegDecodingStream) hold untrusted
// page data: they are made in the framework's virtual root with O_EXCL and mode 0600
// (Vtrl::CTemporaryFileName), and DecodeImageFile and DecodeJbig2Stream remove theirs before they
// return, on the error path too. The JPEG decoding stream opens the file through its opener before
// the name goes; on Linux the open descriptor keeps the bytes readable, so the name is removed at
// once and nothing is left behind whatever happens to the stream.
#include "streams/streamstoolkit.h"

#include <memory>

#include "Image/fileformats.h"
#include "Image/fileopener.h"
#include "Image/imageerrors.h"
#include "Image/imagefile.h"
#include "Image/imageservices.h"
#include "Vtrl/diskfile.h"
#include "Vtrl/errors.h"
#include "Vtrl/filesystem.h"
#include "services/imageservices.h"
#include "streams/pdfcolorspacestreams.h"
#include "toolset/codeccreators.h"
#include "toolset/codecstreams.h"
#include "toolset/colorfilterstreams.h"
#include "toolset/diffpredictor.h"
#include "toolset/imagestreampumps.h"
#include "toolset/imagestreams.h"
#include "toolset/jpegcodecstream.h"
#include "toolset/palettestreams.h"
#include "toolset/processingcallback.h"
#include "toolset/unpackbitstream.h"

namespace Image {

namespace {

// Builds the read and write streams that carry image data through codecs, colour conversions and
// palettes, and moves whole images between such streams and image objects. A typical call wraps
// the caller's stream in another one and hands it back, so callers chain the results; the helpers
// in the unnamed namespaces do that wrapping. Calls that need a file path first spool the source
// through CTemporaryCopy and then let the image services or the JPEG stream open it by name. The
// services object fetched in the constructor is the state the methods share. The PDF colour space
// calls at the end take raw stream pointers and flatten their parameters into arrays of double.
const Vtrl::CClassRegistration<CStreamsToolkit, IStreamsToolkit> g_registration(u"Image.StreamsToolkit");

// 1,048,576 bytes. It is the buffer size, the size of each read request and the mark for a short
// read in Append, so the three have to change together.
constexpr int32_t CopyBlockBytes = 1 << 20;
constexpr uint32_t TemporaryFileFlags = 0x1043;
// DecodeJbig2Stream writes these bytes ahead of the segment data and takes the length from sizeof,
// so the array must hold exactly what goes into the file, with no padding or terminator.
constexpr uint8_t Jbig2FileHeader[13] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x01, 0x00, 0x00, 0x00, 0x01};

// A temporary file in the virtual root, its name removed when the object goes.
struct CTemporaryCopy {
    // The member order matters. The name is built first because the file is opened under it, and
    // members are destroyed in reverse, so an open file is closed before its name is removed.
    Vtrl::CTemporaryFileName name{Vtrl::CUnicodeString(), u"tmp", u"tmp"};
    // Held by pointer so that a caller can close the file early with reset() while the name, and
    // with it the file on disk, stays until the whole object goes.
    std::unique_ptr<Vtrl::CFile> file = std::make_unique<Vtrl::CFile>(name.Name(), TemporaryFileFlags);
    // Allocated on the heap because 1 MiB is a lot for a stack frame, and kept in the object so
    // that several Append calls reuse it.
    std::unique_ptr<uint8_t[]> buffer = std::make_unique<uint8_t[]>(CopyBlockBytes);

    // Copies the stream to the file: blocks of 1 MiB until a read comes back short.
    void Append(CReadImageStream& source)
    {
        // A stream of 2.5 MiB gives two full blocks and then 524,288 bytes, which are written
        // before the loop ends. A stream of exactly 1 MiB gives one full block and then a read of
        // 0, which writes nothing and ends the loop. Each call writes on from where the last one
        // stopped, which is how DecodeJbig2Stream joins two streams.
        for (;;) {
            // The loop relies on Read filling the whole block except at the end of the data: a
            // source that returned less in the middle would have the rest of its bytes left out of
            // the file.
            const int32_t got = source.Read(buffer.get(), CopyBlockBytes);
            if (got > 0) {
                file->Write(buffer.get(), got);
            }
            // This test comes after the write so that the last, partial block is kept. A zero or
            // negative result also ends the loop here.
            if (got < CopyBlockBytes) {
                return;
            }
        }
    }
};

// Frame 0 of the image file at `path`, copied into memory.
Vtrl::CPtr<IImage> DecodeFile(IImageServices& services, const Vtrl::CUnicodeString& path)
{
    // Opening is by path, so the callers must have closed their own handle first; otherwise bytes
    // still buffered there could be absent from what is read here.
    Vtrl::CPtr<IImageFile> file = services.OpenImageFile(path, 0);
    Vtrl::CPtr<IImage> frame = file->GetPage(0);
    // The callers delete the file as they return, so the frame they hand out has to be a copy in
    // memory and not one that still reads from the file.
    return services.CopyImageToMemory(frame, 4);
}

// Binds the error code a codec is to report to the name of the stream it works on. The decoders
// pass the name of their source; the CCITT encoder passes an empty one.
Vtrl::CPtr<IProcessingCallback> Callback(const Vtrl::CError& error, const Vtrl::CUnicodeString& name)
{
    return Vtrl::CPtr<IProcessingCallback>(new CProcessingCallback(error, name));
}

// Parameter objects are created by their registered name, so P has to be an interface that the
// class registered under that name implements.
template <class P> Vtrl::CPtr<P> CreateParams(const char16_t* name)
{
    return Vtrl::CreateObject<P>(name);
}

// Used when the caller chooses a level, which is passed on as given. The default zip variants skip
// this helper and give the encoder a null parameter object.
Vtrl::CPtr<IZipParams> ZipParams(uint32_t level)
{
    Vtrl::CPtr<IZipParams> params = CreateParams<IZipParams>(ZipParamsName);
    params->SetLevel(level);
    return params;
}

// The creator arrives as a raw pointer and is put into a CPtr at once, so callers pass a freshly
// made object and must not keep or delete it themselves.
CReadImageStreamPtr ReadWith(const CReadImageStreamPtr& source, ISimpleCodecCreator* creator)
{
    return CReadImageStreamPtr(new CReadStreamWithSimpleCodec(source, Vtrl::CPtr<ISimpleCodecCreator>(creator)));
}

// The counterpart for writing, with the same rule for the creator: what is written to the returned
// stream goes through the codec on its way to the target.
CWriteImageStreamPtr WriteWith(const CWriteImageStreamPtr& target, ISimpleCodecCreator* creator)
{
    return CWriteImageStreamPtr(new CWriteStreamWithSimpleCodec(target, Vtrl::CPtr<ISimpleCodecCreator>(creator)));
}

// Flattens the ranges into Min, Max pairs in component order: {0, 1} and {-1, 1} become 0, 1, -1,
// 1. The caller's array must have room for 2 * count numbers. A null pointer raises the internal
// error before anything is read.
void RangesToArray(const CDecodeRange* ranges, int32_t count, double* out)
{
    Vtrl::CheckInternal(ranges != nullptr);
    for (int32_t i = 0; i < count; ++i) {
        out[2 * i] = ranges[i].Min;
        out[2 * i + 1] = ranges[i].Max;
    }
}

// The entries of a palette of `entryBytes` bytes an entry: a whole number of them (the internal
// error otherwise); the stream checks 1 to 256.
int32_t PaletteEntries(const Vtrl::CArray<uint8_t>& palette, int32_t entryBytes)
{
    // With 3 bytes an entry, 768 bytes give 256 entries, while 767 leave a remainder of 2 and
    // raise the error. An empty palette passes this test and yields 0, which is left to the
    // stream's own range check.
    Vtrl::CheckInternal(palette.GetSize() % entryBytes == 0);
    return palette.GetSize() / entryBytes;
}

// Creates a stream of class S and returns it through the base stream pointer. The arguments are
// forwarded as they came, so arrays and references reach the constructor without a copy made here.
template <class S, class... A> CReadImageStreamPtr Make(A&&... args)
{
    return CReadImageStreamPtr(new S(std::forward<A>(args)...));
}

} // namespace

CStreamsToolkit::CStreamsToolkit() : m_services(GetImageServices()) {}

CReadImageStreamPtr CStreamsToolkit::CreateFileReadStream(const Vtrl::CPtr<IBaseFileOpener>& opener)
{
    return Make<CFileReadStream>(opener);
}

CWriteImageStreamPtr CStreamsToolkit::CreateFileWriteStream(Vtrl::CBaseFile* file)
{
    return CWriteImageStreamPtr(new CFileWriteStream(file));
}

Vtrl::CPtr<IImage> CStreamsToolkit::ReadGrayImage(const CReadImageStreamPtr& source, const Vtrl::CPtr<IImageInfo>& info)
{
    // The source is dereferenced below, so a null one is turned into the internal error before an
    // image is created.
    Vtrl::CheckInternal(static_cast<bool>(source));
    // The info alone fixes the shape of the image; the stream then supplies just the pixels. Info
    // that does not match the data is therefore not corrected from the stream.
    Vtrl::CPtr<IImage> image = m_services->CreateMappedGrayImage(info, 4);
    ReadGrayImageFromStream(image, *source);
    return image;
}

Vtrl::CPtr<IImage> CStreamsToolkit::ReadRGBImage(const CReadImageStreamPtr& source, const Vtrl::CPtr<IImageInfo>& info)
{
    Vtrl::CheckInternal(static_cast<bool>(source));
    Vtrl::CPtr<IImage> image = m_services->CreateMappedRGBImage(info, 4);
    ReadRGBImageFromStream(image, *source);
    return image;
}

// The image file reader works from a path, so the stream is spooled to disk in full before
// decoding starts.
Vtrl::CPtr<IImage> CStreamsToolkit::DecodeImageFile(const CReadImageStreamPtr& source)
{
    Vtrl::CheckInternal(static_cast<bool>(source));
    CTemporaryCopy copy;
    copy.Append(*source);
    // Closes the file so that all its bytes are on hand when DecodeFile opens it again by name.
    // Only the handle goes here; the name lives until the end of the call.
    copy.file.reset();
    return DecodeFile(*m_services, copy.name.Name());
}

void CStreamsToolkit::WriteGrayImage(const CWriteImageStreamPtr& target, const Vtrl::CPtr<IImage>& image)
{
    Vtrl::CheckInternal(static_cast<bool>(target));
    WriteGrayImageToStream(image, *target);
}

void CStreamsToolkit::WriteRGBImage(const CWriteImageStreamPtr& target, const Vtrl::CPtr<IImage>& image)
{
    Vtrl::CheckInternal(static_cast<bool>(target));
    WriteRGBImageToStream(image, *target);
}

CWriteImageStreamPtr CStreamsToolkit::CreateDiffPredictorWriteStream(const CWriteImageStreamPtr& target,
                                                                     int32_t pixelsPerRow, int32_t bytesPerPixel)
{
    return CWriteImageStreamPtr(new CDiffPredictorWriteStream(target, pixelsPerRow, bytesPerPixel));
}

CReadImageStreamPtr CStreamsToolkit::CreateDiffPredictorReadStream(const CReadImageStreamPtr& source,
                                                                   int32_t pixelsPerRow, int32_t bytesPerPixel)
{
    return Make<CDiffPredictor>(source, pixelsPerRow, bytesPerPixel);
}

// An encoder on the reading side: the source supplies plain bytes and the caller reads compressed
// ones. The write variants do the same for a caller that pushes data instead.
CReadImageStreamPtr CStreamsToolkit::CreateZipEncodingReadStream(const CReadImageStreamPtr& source, uint32_t level)
{
    return ReadWith(source, new CZipEncoderCreator(ZipParams(level)));
}

CReadImageStreamPtr CStreamsToolkit::CreateDefaultZipEncodingReadStream(const CReadImageStreamPtr& source)
{
    // No parameter object is given, so the choice of level is left to the encoder.
    return ReadWith(source, new CZipEncoderCreator(nullptr));
}

CWriteImageStreamPtr CStreamsToolkit::CreateZipEncodingWriteStream(const CWriteImageStreamPtr& target, uint32_t level)
{
    return WriteWith(target, new CZipEncoderCreator(ZipParams(level)));
}

CWriteImageStreamPtr CStreamsToolkit::CreateDefaultZipEncodingWriteStream(const CWriteImageStreamPtr& target)
{
    return WriteWith(target, new CZipEncoderCreator(nullptr));
}

CReadImageStreamPtr CStreamsToolkit::CreateZipDecodingStream(const CReadImageStreamPtr& source)
{
    // The check is needed here because the source's name is read for the error callback before the
    // stream is wrapped.
    Vtrl::CheckInternal(static_cast<bool>(source));
    return ReadWith(source, new CZipDecoderCreator(Callback(ERR_IMAGE_ZIP_CODEC_ERROR, source->GetName())));
}

void CStreamsToolkit::WriteCcittImage(const CWriteImageStreamPtr& target, int32_t mode, const Vtrl::CPtr<IImage>& image)
{
    // The encoder takes its row width from the image, so a null image has to be stopped before the
    // parameters are filled in.
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CPtr<ICcittParams> params = CreateParams<ICcittParams>(CcittParamsName);
    params->SetMode(mode);
    // CCITT coding works row by row on a plain run of bits, so the encoder must know where each
    // row ends before the first one arrives.
    params->SetWidth(image->GetImageInfo()->GetWidth());
    CWriteImageStreamPtr stream =
        WriteWith(target, new CCcittEncoderCreator(params, Callback(ERR_IMAGE_CCITT_CODEC_ERROR, {})));
    WriteBWImageToStream(image, *stream);
}

Vtrl::CPtr<IImage> CStreamsToolkit::ReadCcittImage(const CReadImageStreamPtr& source, int32_t mode,
                                                   const Vtrl::CPtr<IImageInfo>& info)
{
    // Both are used below: the info for the dimensions and the source for its name in the error
    // callback.
    Vtrl::CheckInternal(static_cast<bool>(source) && !info.IsNull());
    Vtrl::CPtr<ICcittParams> params = CreateParams<ICcittParams>(CcittParamsName);
    params->SetMode(mode);
    // Raw CCITT data does not state its own size, so width and height come from the info. The
    // image below is made from the same info, which keeps the decoded rows and the image rows the
    // same length.
    params->SetWidth(info->GetWidth());
    params->SetHeight(info->GetHeight());
    CReadImageStreamPtr stream =
        ReadWith(source, new CCcittDecoderCreator(params, Callback(ERR_IMAGE_CCITT_CODEC_ERROR, source->GetName())));
    Vtrl::CPtr<IImage> image = m_services->CreateMemoryRLEImage(info);
    ReadBWImageFromStream(image, *stream);
    return image;
}

CReadImageStreamPtr CStreamsToolkit::CreateLzwEncodingReadStream(const CReadImageStreamPtr& source,
                                                                 const Vtrl::CPtr<ILzwParams>& params)
{
    return ReadWith(source, new CLzwEncoderCreator(params));
}

CWriteImageStreamPtr CStreamsToolkit::CreateLzwEncodingWriteStream(const CWriteImageStreamPtr& target,
                                                                   const Vtrl::CPtr<ILzwParams>& params)
{
    return WriteWith(target, new CLzwEncoderCreator(params));
}

// The LZW settings come ready made from the caller, unlike the zip ones, and must match those the
// data was encoded with. Failures are reported under the general file codec error, where zip,
// CCITT and JPEG each use a code of their own.
CReadImageStreamPtr CStreamsToolkit::CreateLzwDecodingStream(const CReadImageStreamPtr& source,
                                                             const Vtrl::CPtr<ILzwParams>& params)
{
    Vtrl::CheckInternal(static_cast<bool>(source));
    return ReadWith(source, new CLzwDecoderCreator(params, Callback(ERR_IMAGE_FILE_CODEC_ERROR, source->GetName())));
}

// JBIG2 data embedded in a PDF comes as bare segments without a file header, so a complete file is
// put together here: header, global segments, page data. With 200 bytes of globals and 5,000 of
// page data, the file has 13 + 200 + 5,000 = 5,213 bytes.
Vtrl::CPtr<IImage> CStreamsToolkit::DecodeJbig2Stream(const CReadImageStreamPtr& pageData,
                                                      const CReadImageStreamPtr& globalSegments)
{
    Vtrl::CheckInternal(static_cast<bool>(pageData));
    CTemporaryCopy copy;
    copy.file->Write(Jbig2FileHeader, sizeof(Jbig2FileHeader));
    // Global segments are optional. When present they go before the page data, because page
    // segments refer back to them.
    if (globalSegments) {
        copy.Append(*globalSegments);
    }
    copy.Append(*pageData);
    copy.file.reset();
    return DecodeFile(*m_services, copy.name.Name());
}

CReadImageStreamPtr CStreamsToolkit::CreateJpegDecodingStream(const CReadImageStreamPtr& source,
                                                              const Vtrl::CPtr<IImageInfo>& info)
{
    Vtrl::CheckInternal(static_cast<bool>(source) && !info.IsNull());
    CTemporaryCopy copy;
    // Reads the source to its end during this call. The returned stream works from the file, and
    // later only the source's name is used, for the error callback.
    copy.Append(*source);
    // The handle is closed before the opener below opens the same file by name, so that everything
    // written is there to be read.
    copy.file.reset();
    Vtrl::CPtr<IJpegParams> params = CreateParams<IJpegParams>(JpegParamsName);
    params->SetOptions(0);
    params->SetWidth(info->GetWidth());
    params->SetHeight(info->GetHeight());
    // Four components leave room for CMYK pictures, which ReadCmykJpegAsRGB reads through this
    // method.
    params->SetMaxComponents(4);
    const Vtrl::CPtr<IJpegDecoderCreator> creator(
        new CJpegDecoderCreator(params, Callback(ERR_IMAGE_JPEG_CODEC_ERROR, source->GetName())));
    // The stream opens the file now; the name goes when this call returns.
    return Make<CReadStreamWithJpegCodec>(m_services->CreateFileOpener(copy.name.Name()), 0, creator);
}

CReadImageStreamPtr CStreamsToolkit::CreateCMYKColorMapToRGBStream(const CReadImageStreamPtr& source,
                                                                   const Vtrl::CPtr<ICMYKColorMap>& map)
{
    return Make<CCMYKColorMapToRGB>(source, map);
}

CReadImageStreamPtr CStreamsToolkit::CreateColorMapToRGBStream(const CReadImageStreamPtr& source,
                                                               const Vtrl::CPtr<IRGBColorMap>& map)
{
    return Make<CColorMapToRGB>(source, map);
}

CReadImageStreamPtr CStreamsToolkit::CreateColorMapToGrayStream(const CReadImageStreamPtr& source,
                                                                const Vtrl::CPtr<IRGBColorMap>& map)
{
    return Make<CColorMapToGray>(source, map);
}

CReadImageStreamPtr CStreamsToolkit::CreateSwapColorComponentsReadStream(const CReadImageStreamPtr& source)
{
    return Make<CSwapColorComponentsReadStream>(source);
}

CWriteImageStreamPtr CStreamsToolkit::CreateSwapColorComponentsWriteStream(const CWriteImageStreamPtr& target)
{
    return CWriteImageStreamPtr(new CSwapColorComponentsWriteStream(target));
}

Vtrl::CPtr<IImage> CStreamsToolkit::ReadCmykJpegAsRGB(const CReadImageStreamPtr& source,
                                                      const Vtrl::CPtr<IImageInfo>& info)
{
    // Chains two streams: the JPEG decoder yields CMYK pixels and the wrapper turns them into RGB.
    // The null checks for source and info are those in CreateJpegDecodingStream.
    CReadImageStreamPtr rgb = Make<CCMYKToRGBStream>(CreateJpegDecodingStream(source, info));
    Vtrl::CPtr<IImage> image = CreateRGBImageFromStream(*m_services, info, rgb);
    // The caller gets a memory copy, so the result does not depend on the stream chain built
    // above, which is local to this call.
    return m_services->CopyImageToMemory(image, 4);
}

CReadImageStreamPtr CStreamsToolkit::CreateUnpackBitStream(const CReadImageStreamPtr& source, int32_t bitsPerSample,
                                                           int32_t samplesPerRow, uint8_t firstFlag, uint8_t secondFlag)
{
    // The flags arrive as bytes and become real booleans here, so any value other than 0, such as
    // 2, counts as true.
    return Make<CUnpackBitStream>(source, bitsPerSample, samplesPerRow, firstFlag != 0, secondFlag != 0);
}

// --- PDF colour spaces ---------------------------------------------------------------------------

namespace {

// The shared body of the decode array calls: S is the stream template, T the sample type and N the
// number of components, which also fixes how many ranges are read.
template <template <class> class S, class T, int N>
CReadImageStreamPtr DecodeArray(CReadImageStream* source, const CDecodeRange* ranges)
{
    // Holds N pairs, so six numbers for three components. The array exists only during this call,
    // so the stream has to take the values over in its constructor.
    double r[2 * N];
    RangesToArray(ranges, N, r);
    return Make<S<T>>(source, r);
}

} // namespace

// An array parameter is really a pointer, so the 4 in the signature is not enforced: the caller
// must supply four ranges, and the template argument 4 must agree with that.
CReadImageStreamPtr CStreamsToolkit::CreateFourComponentsScaledDecodeArrayStream8(CReadImageStream* source,
                                                                                  const CDecodeRange ranges[4])
{
    return DecodeArray<CFourComponentsScaledDecodeArrayStream, uint8_t, 4>(source, ranges);
}

CReadImageStreamPtr CStreamsToolkit::CreateThreeComponentsScaledDecodeArrayStream8(CReadImageStream* source,
                                                                                   const CDecodeRange ranges[3])
{
    return DecodeArray<CThreeComponentsScaledDecodeArrayStream, uint8_t, 3>(source, ranges);
}

// A single range is passed by reference, and its address then serves as an array of one.
CReadImageStreamPtr CStreamsToolkit::CreateOneComponentScaledDecodeArrayStream8(CReadImageStream* source,
                                                                                const CDecodeRange& range)
{
    return DecodeArray<COneComponentScaledDecodeArrayStream, uint8_t, 1>(source, &range);
}

// The variants ending in 16 differ from those ending in 8 only in the sample type, uint16_t
// instead of uint8_t; the ranges are handled the same way.
CReadImageStreamPtr CStreamsToolkit::CreateFourComponentsScaledDecodeArrayStream16(CReadImageStream* source,
                                                                                   const CDecodeRange ranges[4])
{
    return DecodeArray<CFourComponentsScaledDecodeArrayStream, uint16_t, 4>(source, ranges);
}

CReadImageStreamPtr CStreamsToolkit::CreateThreeComponentsScaledDecodeArrayStream16(CReadImageStream* source,
                                                                                    const CDecodeRange ranges[3])
{
    return DecodeArray<CThreeComponentsScaledDecodeArrayStream, uint16_t, 3>(source, ranges);
}

CReadImageStreamPtr CStreamsToolkit::CreateOneComponentScaledDecodeArrayStream16(CReadImageStream* source,
                                                                                 const CDecodeRange& range)
{
    return DecodeArray<COneComponentScaledDecodeArrayStream, uint16_t, 1>(source, &range);
}

// The non-scaled family takes the same route through DecodeArray and passes the same Min, Max
// pairs; the choice of stream class is the only difference.
CReadImageStreamPtr CStreamsToolkit::CreateFourComponentsNonScaledDecodeArrayStream8(CReadImageStream* source,
                                                                                     const CDecodeRange ranges[4])
{
    return DecodeArray<CFourComponentsNonScaledDecodeArrayStream, uint8_t, 4>(source, ranges);
}

CReadImageStreamPtr CStreamsToolkit::CreateThreeComponentsNonScaledDecodeArrayStream8(CReadImageStream* source,
                                                                                      const CDecodeRange ranges[3])
{
    return DecodeArray<CThreeComponentsNonScaledDecodeArrayStream, uint8_t, 3>(source, ranges);
}

CReadImageStreamPtr CStreamsToolkit::CreateOneComponentNonScaledDecodeArrayStream8(CReadImageStream* source,
                                                                                   const CDecodeRange& range)
{
    return DecodeArray<COneComponentNonScaledDecodeArrayStream, uint8_t, 1>(source, &range);
}

CReadImageStreamPtr CStreamsToolkit::CreateFourComponentsNonScaledDecodeArrayStream16(CReadImageStream* source,
                                                                                      const CDecodeRange ranges[4])
{
    return DecodeArray<CFourComponentsNonScaledDecodeArrayStream, uint16_t, 4>(source, ranges);
}

CReadImageStreamPtr CStreamsToolkit::CreateThreeComponentsNonScaledDecodeArrayStream16(CReadImageStream* source,
                                                                                       const CDecodeRange ranges[3])
{
    return DecodeArray<CThreeComponentsNonScaledDecodeArrayStream, uint16_t, 3>(source, ranges);
}

CReadImageStreamPtr CStreamsToolkit::CreateOneComponentNonScaledDecodeArrayStream16(CReadImageStream* source,
                                                                                    const CDecodeRange& range)
{
    return DecodeArray<COneComponentNonScaledDecodeArrayStream, uint16_t, 1>(source, &range);
}

// The device colour spaces need no parameters beyond the sample type, so these calls pass on just
// the source.
CReadImageStreamPtr CStreamsToolkit::CreateDeviceGrayDecodingStream8(CReadImageStream* source)
{
    return Make<CDeviceGrayImageDecodingStream<uint8_t>>(source);
}

CReadImageStreamPtr CStreamsToolkit::CreateDeviceGrayDecodingStream16(CReadImageStream* source)
{
    return Make<CDeviceGrayImageDecodingStream<uint16_t>>(source);
}

CReadImageStreamPtr CStreamsToolkit::CreateDeviceRGBDecodingStream8(CReadImageStream* source)
{
    return Make<CDeviceRGBImageDecodingStream<uint8_t>>(source);
}

CReadImageStreamPtr CStreamsToolkit::CreateDeviceRGBDecodingStream16(CReadImageStream* source)
{
    return Make<CDeviceRGBImageDecodingStream<uint16_t>>(source);
}

CReadImageStreamPtr CStreamsToolkit::CreateDeviceCMYKDecodingStream8(CReadImageStream* source)
{
    return Make<CDeviceCMYKImageDecodingStream<uint8_t>>(source);
}

CReadImageStreamPtr CStreamsToolkit::CreateDeviceCMYKDecodingStream16(CReadImageStream* source)
{
    return Make<CDeviceCMYKImageDecodingStream<uint16_t>>(source);
}

CReadImageStreamPtr CStreamsToolkit::CreateCalGrayDecodingStream8(CReadImageStream* source, const double whitePoint[3],
                                                                  double gamma)
{
    return Make<CCalGrayImageDecodingStream<uint8_t>>(source, whitePoint, gamma);
}

CReadImageStreamPtr CStreamsToolkit::CreateCalGrayDecodingStream16(CReadImageStream* source, const double whitePoint[3],
                                                                   double gamma)
{
    return Make<CCalGrayImageDecodingStream<uint16_t>>(source, whitePoint, gamma);
}

CReadImageStreamPtr CStreamsToolkit::CreateCalRGBDecodingStream8(CReadImageStream* source, double gammaA, double gammaB,
                                                                 double gammaC, const double matrix[9],
                                                                 const double whitePoint[3])
{
    // The three gammas are gathered in the order A, B, C because the stream takes them as one
    // array. It is local, so its values must be taken over during construction.
    const double gamma[3] = {gammaA, gammaB, gammaC};
    // The white point goes before the matrix here, the reverse of this method's own parameter
    // order and of the indexed variant. Both are plain pointers to double, so the compiler would
    // not notice a swap.
    return Make<CCalRGBImageDecodingStream<uint8_t>>(source, gamma, whitePoint, matrix);
}

CReadImageStreamPtr CStreamsToolkit::CreateCalRGBDecodingStream16(CReadImageStream* source, double gammaA,
                                                                  double gammaB, double gammaC, const double matrix[9],
                                                                  const double whitePoint[3])
{
    const double gamma[3] = {gammaA, gammaB, gammaC};
    return Make<CCalRGBImageDecodingStream<uint16_t>>(source, gamma, whitePoint, matrix);
}

CReadImageStreamPtr CStreamsToolkit::CreateLabDecodingStream(CReadImageStream* source, const double whitePoint[3])
{
    return Make<CLabImageDecodingStream>(source, whitePoint);
}

CReadImageStreamPtr CStreamsToolkit::CreateICCBasedDecodingStream(CReadImageStream* source, int32_t components,
                                                                  const void* profile, uint32_t profileBytes)
{
    // The profile travels as a pointer and a byte count and is not copied here, so the caller's
    // buffer must be valid at least until this call returns.
    return Make<CICCBasedImageDecodingStream>(source, components, profile, profileBytes);
}

CReadImageStreamPtr CStreamsToolkit::CreateIndexedDeviceGrayDecodingStream(CReadImageStream* source,
                                                                           const Vtrl::CArray<uint8_t>& palette)
{
    // A gray palette has one byte an entry, so the entry count equals the array size.
    return Make<CIndexedDeviceGrayImageDecodingStream>(source, palette.GetPtr(), PaletteEntries(palette, 1));
}

CReadImageStreamPtr CStreamsToolkit::CreateIndexedDeviceRGBDecodingStream(CReadImageStream* source,
                                                                          const Vtrl::CArray<uint8_t>& palette)
{
    return Make<CIndexedDeviceRGBImageDecodingStream>(source, palette.GetPtr(), PaletteEntries(palette, 3));
}

CReadImageStreamPtr CStreamsToolkit::CreateIndexedDeviceCMYKDecodingStream(CReadImageStream* source,
                                                                           const Vtrl::CArray<uint8_t>& palette)
{
    // Four bytes an entry: 1,024 bytes make 256 entries, while 1,022 leave a remainder of 2 and
    // raise the internal error in PaletteEntries.
    return Make<CIndexedDeviceCMYKImageDecodingStream>(source, palette.GetPtr(), PaletteEntries(palette, 4));
}

CReadImageStreamPtr CStreamsToolkit::CreateIndexedCalGrayDecodingStream(CReadImageStream* source,
                                                                        const Vtrl::CArray<uint8_t>& palette,
                                                                        const double whitePoint[3], double gamma)
{
    return Make<CIndexedCalGrayImageDecodingStream>(source, palette.GetPtr(), PaletteEntries(palette, 1), whitePoint,
                                                    gamma);
}

CReadImageStreamPtr CStreamsToolkit::CreateIndexedCalRGBDecodingStream(CReadImageStream* source,
                                                                       const Vtrl::CArray<uint8_t>& palette,
                                                                       double gammaA, double gammaB, double gammaC,
                                                                       const double matrix[9],
                                                                       const double whitePoint[3])
{
    const double gamma[3] = {gammaA, gammaB, gammaC};
    // Here the matrix goes before the white point, unlike in the CalRGB streams without a palette.
    // The palette has three bytes an entry, one for each component.
    return Make<CIndexedCalRGBImageDecodingStream>(source, palette.GetPtr(), PaletteEntries(palette, 3), gamma, matrix,
                                                   whitePoint);
}

CReadImageStreamPtr CStreamsToolkit::CreateIndexedLabDecodingStream(CReadImageStream* source,
                                                                    const Vtrl::CArray<uint8_t>& palette,
                                                                    const CDecodeRange& l, const CDecodeRange& a,
                                                                    const CDecodeRange& b, const double whitePoint[3])
{
    // The same Min, Max layout that RangesToArray produces, written out by hand because the ranges
    // come as three separate references. Ranges of 0 to 100, -128 to 127 and -128 to 127 give 0,
    // 100, -128, 127, -128, 127.
    const double ranges[6] = {l.Min, l.Max, a.Min, a.Max, b.Min, b.Max};
    return Make<CIndexedLabImageDecodingStream>(source, palette.GetPtr(), PaletteEntries(palette, 3), ranges,
                                                whitePoint);
}

} // namespace Image
