// The PDF decode-array and colour-space streams.
//
// Every Read works in chunks of at most ChunkPixels pixels: one source read and one transform call
// per chunk, so a request of a row or a band is one call, the work buffers stay bounded and no
// count of a huge request (n / 3 x 4 samples, 2n bytes) overflows 32 bits.
#include "streams/pdfcolorspacestreams.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "Image/imageerrors.h"
#include "Vtrl/errors.h"
#include "streams/colorformulas.h"
#include "streams/colormanagementhelper.h"

namespace Image {

namespace {

// Converts PDF image samples to the library's pixels as a chain of pull streams: a decode-array
// stream maps raw samples to component values, and a colour-space stream reads those and gives
// darkness bytes or blue, green, red bytes; indexed CMYK gives its four bytes unchanged. Each Read
// checks its request, then lets InChunks pull from the source, convert in reused buffers and stop
// at the first short delivery. Colours go through the transform held by CColorTransformHolder, or
// through formulas when there is none. Sizes count elements of the stream's output type, so Skip
// must rescale them for the source.
constexpr int32_t ChunkPixels = 65536;
// 1 / 255, the step that takes an 8-bit sample to 0 .. 1.
constexpr double Step8 = 0.00392156862745098;
// 1 / 65535, the same for a 16-bit sample.
constexpr double Step16 = 1.5259021896696422e-05;

// Shared by the streams that need whole pixels; the error carries the name of the source that ran
// short.
[[noreturn]] void RaiseEndedInsidePixel(const CReadImageStream& source)
{
    Vtrl::GenerateCheck(ERR_IMAGE_INVALID_IMAGE_FILE, source.GetName());
}

// Runs `chunk(done, units)` over `total` output units in chunks of at most `chunkUnits`, until a
// chunk delivers less than asked; returns the units delivered.
template <class Chunk> int32_t InChunks(int32_t total, int32_t chunkUnits, Chunk chunk)
{
    // 150000 units in chunks of 65536 are asked as 65536, 65536 and 18928. A total of zero never
    // calls `chunk`. Callers choose chunk sizes that are whole pixels, so no pixel is split
    // between two chunks.
    int32_t done = 0;
    while (done < total) {
        const int32_t asked = std::min(total - done, chunkUnits);
        const int32_t got = chunk(done, asked);
        done += got;
        // A short chunk means the source has ended, so it is not asked again within this call.
        if (got < asked) {
            break;
        }
    }
    return done;
}

// Skips `units` of the source, `perUnit` source units each, in pieces whose source count fits 32
// bits; returns the whole units skipped.
int32_t SkipScaled(CReadImageStream& source, int32_t units, int32_t numerator, int32_t denominator)
{
    // `units` output units are units / denominator x numerator source units.
    Vtrl::CheckInternal(units >= 0 && units % denominator == 0);
    // The chunk is a multiple of the denominator and so is the total, hence every piece divides
    // without a remainder.
    return InChunks(units, ChunkPixels * denominator, [&](int32_t, int32_t asked) {
        // Dividing first keeps the product small: 196608 CMYK output bytes are 65536 pixels, thus
        // 262144 source samples.
        const int32_t sourceAsked = asked / denominator * numerator;
        const int32_t skipped = source.Skip(sourceAsked);
        // Rounds down to whole pixels: 10 CMYK samples skipped count as 2 pixels, 6 output bytes.
        return skipped / numerator * denominator;
    });
}

// XYZ (3 per pixel) relative to `white`, to blue, green, red bytes: one transform call after
// adapting to D50, or the sRGB formula after adapting to D65.
void XyzPixelsToBgr(ColorTransformHandle transform, const double white[3], double* xyz, int32_t pixels, uint8_t* bgr)
{
    // Either way the adaptation writes into `xyz` itself, so the caller's values are gone
    // afterwards and must be filled anew for the next chunk.
    if (transform != nullptr) {
        for (int32_t i = 0; i < pixels; ++i) {
            AdaptWhitePoint(white, WhiteD50, xyz + 3 * i);
        }
        transform->Apply(xyz, bgr, static_cast<uint32_t>(pixels));
        return;
    }
    for (int32_t i = 0; i < pixels; ++i) {
        AdaptWhitePoint(white, WhiteD65, xyz + 3 * i);
        XyzToBgrBytes(xyz + 3 * i, bgr + 3 * i);
    }
}

// Never shrinks, so after the first full chunk the work buffers are reused without allocating. The
// size comes in 64 bits for callers that multiply first; chunking keeps it far within the int it
// is cast to.
template <class T> void Grow(Vtrl::CArray<T>& array, int64_t size)
{
    if (array.GetSize() < size) {
        array.SetSize(static_cast<int>(size));
    }
}

// Gammas, white points and matrices pass through here once in the constructors, so the pixel loops
// need not test them.
void CopyFinite(const double* in, int32_t count, double* out)
{
    for (int32_t i = 0; i < count; ++i) {
        out[i] = FiniteOrZero(in[i]);
    }
}

} // namespace

// --- Transform holder ------------------------------------------------------------------------------

CColorTransformHolder::~CColorTransformHolder()
{
    // A holder that never made anything leaves without asking for the helper, which might
    // otherwise be created just to release nothing.
    if (m_transform == nullptr && m_input == nullptr && m_output == nullptr) {
        return;
    }
    // Getting the helper may raise an exception, and one that escaped a destructor would end the
    // process.
    try {
        const Vtrl::CPtr<IColorManagementSystemHelper> helper = GetColorManagementSystemHelper();
        // Without the module even releasing a null handle raises the internal error.
        if (helper->IsLoaded()) {
            Release(*helper);
        }
    } catch (const Vtrl::CException&) {
        // A destructor cannot report; the module's objects go with the process.
    }
}

// The transform goes before the two profiles it was made from. Some of the three may be null,
// which the helper's release functions accept, and clearing them afterwards keeps a handle from
// being released twice.
void CColorTransformHolder::Release(IColorManagementSystemHelper& helper)
{
    helper.ReleaseColorTransform(m_transform);
    helper.ReleaseProfile(m_input);
    helper.ReleaseProfile(m_output);
    m_transform = nullptr;
    m_input = m_output = nullptr;
}

// Takes over `input`, which may be null when the profile could not be opened; m_transform then
// stays as it was. The old m_input is overwritten without being released, so a caller that tries a
// second profile must release the first one before.
void CColorTransformHolder::Make(IColorManagementSystemHelper& helper, ColorProfileHandle input, int32_t inputFormat)
{
    m_input = input;
    // The output profile is kept from one attempt to the next: MakeFromEmbedded may call Make
    // twice but needs only one.
    if (m_output == nullptr) {
        m_output = helper.CreateRgbProfile();
    }
    if (m_input != nullptr && m_output != nullptr) {
        m_transform = helper.CreateColorTransform(m_input, inputFormat, m_output, CFC_OutputBgrBytes);
    }
}

void CColorTransformHolder::MakeFromXyz()
{
    const Vtrl::CPtr<IColorManagementSystemHelper> helper = GetColorManagementSystemHelper();
    // Without the module m_transform stays null, and the streams take that as the sign to use
    // their formulas.
    if (helper->IsLoaded()) {
        Make(*helper, helper->CreateXyzProfile(), CFC_InputXyzDoubles);
    }
}

// Opens the CMYK profile for streams that have four components but bring no profile of their own.
void CColorTransformHolder::MakeFromDefaultCmyk()
{
    const Vtrl::CPtr<IColorManagementSystemHelper> helper = GetColorManagementSystemHelper();
    if (helper->IsLoaded()) {
        Make(*helper, helper->OpenDefaultCmykProfile(), CFC_InputFourFloats);
    }
}

// Tries the embedded profile first and falls back to a standard one of the same component count,
// so a missing or unusable profile still gives managed colours where the module is loaded.
void CColorTransformHolder::MakeFromEmbedded(const void* bytes, uint32_t count, int32_t components)
{
    const Vtrl::CPtr<IColorManagementSystemHelper> helper = GetColorManagementSystemHelper();
    if (!helper->IsLoaded()) {
        return;
    }
    // The input format follows the component count alone and serves both the embedded profile and
    // the fallback.
    const int32_t format = components == 1   ? CFC_InputOneFloat
                           : components == 3 ? CFC_InputThreeFloats
                                             : CFC_InputFourFloats;
    // A missing or empty profile goes straight to the fallback.
    if (bytes != nullptr && count > 0) {
        Make(*helper, helper->OpenEmbeddedProfile(bytes, count), format);
    }
    // A transform may exist and still report itself invalid, so a non-null handle is not enough.
    if (m_transform != nullptr && m_transform->IsValid()) {
        return;
    }
    // Clears what the first attempt left, either of which may be null, before Make overwrites
    // m_input. The output profile is deliberately kept.
    helper->ReleaseColorTransform(m_transform);
    helper->ReleaseProfile(m_input);
    m_transform = nullptr;
    m_input = nullptr;
    ColorProfileHandle fallback = components == 1   ? helper->CreateGrayProfile()
                                  : components == 3 ? helper->CreateRgbProfile()
                                                    : helper->OpenDefaultCmykProfile();
    Make(*helper, fallback, format);
}

// --- Decode arrays -------------------------------------------------------------------------------

template <class T>
CBaseDecodeArrayStream<T>::CBaseDecodeArrayStream(CReadImageStream* source, int32_t components, const double* ranges)
    : m_source(source), m_components(components)
{
    Vtrl::CheckInternal(source != nullptr && ranges != nullptr);
    // Decode finds the component by a remainder and m_min and m_step are filled per component, so
    // other counts are refused here.
    Vtrl::CheckInternal(components == 1 || components == 3 || components == 4);
    // The full sample range spans the decode range: -128 .. 127 on 8 bits gives the step 255 / 255
    // = 1, so sample 0 decodes to -128 and 128 to 0. A reversed range 1 .. 0 gives a negative step
    // and inverts the samples.
    const double unit = sizeof(T) == 1 ? Step8 : Step16;
    for (int32_t c = 0; c < components; ++c) {
        m_min[c] = ranges[2 * c];
        m_step[c] = (ranges[2 * c + 1] - ranges[2 * c]) * unit;
    }
}

// Counts samples, while the source below this stream counts bytes. The bytes land directly in the
// array of T, so a 16-bit sample is taken in the machine's byte order.
template <class T> int32_t CBaseDecodeArrayStream<T>::ReadSamples(int32_t count)
{
    Grow(m_samples, count);
    if constexpr (sizeof(T) == 1) {
        return m_source->Read(m_samples.GetPtr(), count);
    } else {
        // A trailing odd byte is no sample.
        return m_source->Read(m_samples.GetPtr(), 2 * count) / 2;
    }
}

// The component is index % m_components, which holds only because each chunk starts at the first
// component of a pixel.
template <class T> double CBaseDecodeArrayStream<T>::Decode(int32_t index) const
{
    const int32_t c = index % m_components;
    return FiniteOrZero(m_samples[index] * m_step[c] + m_min[c]);
}

// A source that ends between pixels passes, also with a count of zero; one that ends within a
// pixel raises the file error.
template <class T> void CBaseDecodeArrayStream<T>::CheckWholePixels(int32_t count) const
{
    if (count % m_components != 0) {
        RaiseEndedInsidePixel(*m_source);
    }
}

template <class T> int32_t CBaseDecodeArrayStream<T>::Skip(int32_t size)
{
    Vtrl::CheckInternal(size >= 0);
    if constexpr (sizeof(T) == 1) {
        // For 8-bit samples one output unit is one source byte; 16-bit samples take two, hence the
        // scaling below.
        return m_source->Skip(size);
    } else {
        return SkipScaled(*m_source, size, 2, 1);
    }
}

template <class T> int32_t CScaledDecodeArrayStream<T>::Read(void* buffer, int32_t size)
{
    CheckStreamBuffer(buffer, size);
    Vtrl::CheckInternal(size % this->m_components == 0);
    // The full scale of T, so 1.0 becomes the largest sample and the colour-space stream above can
    // treat its input as plain integers.
    constexpr double Maximum = sizeof(T) == 1 ? 255.0 : 65535.0;
    T* out = static_cast<T*>(buffer);
    return InChunks(size, ChunkPixels * this->m_components, [&](int32_t done, int32_t asked) {
        const int32_t got = this->ReadSamples(asked);
        this->CheckWholePixels(got);
        for (int32_t i = 0; i < got; ++i) {
            // Decode ranges may reach outside 0 .. 1 and would not fit T once scaled. With the
            // range 0 .. 2, sample 200 decodes to about 1.57, is held to 1 and is stored as 255.
            const double v = std::clamp(this->Decode(i), 0.0, 1.0);
            // Rounded half up: the identity ranges give every sample back.
            out[done + i] = static_cast<T>(std::floor(v * Maximum + 0.5));
        }
        return got;
    });
}

// Gives the decoded values as floats without clamping, for spaces whose components may lie outside
// 0 .. 1. `size` counts floats, not bytes.
template <class T> int32_t CNonScaledDecodeArrayStream<T>::Read(void* buffer, int32_t size)
{
    CheckStreamBuffer(buffer, size);
    Vtrl::CheckInternal(size % this->m_components == 0);
    float* out = static_cast<float*>(buffer);
    return InChunks(size, ChunkPixels * this->m_components, [&](int32_t done, int32_t asked) {
        const int32_t got = this->ReadSamples(asked);
        this->CheckWholePixels(got);
        for (int32_t i = 0; i < got; ++i) {
            // A finite double can still be too large for a float, so finiteness is tested again
            // after narrowing and such a value becomes 0.
            const float v = static_cast<float>(this->Decode(i));
            out[done + i] = std::isfinite(v) ? v : 0.0f;
        }
        return got;
    });
}

// The member bodies are in this .cpp file, so other units can link only against the sample types
// instantiated here.
template class CBaseDecodeArrayStream<uint8_t>;
template class CBaseDecodeArrayStream<uint16_t>;
template class CScaledDecodeArrayStream<uint8_t>;
template class CScaledDecodeArrayStream<uint16_t>;
template class CNonScaledDecodeArrayStream<uint8_t>;
template class CNonScaledDecodeArrayStream<uint16_t>;

// --- Device and calibrated spaces ----------------------------------------------------------------

template <class T> CBaseImageDecodingStream<T>::CBaseImageDecodingStream(CReadImageStream* source) : m_source(source)
{
    Vtrl::CheckInternal(source != nullptr);
}

template <class T> const uint8_t* CBaseImageDecodingStream<T>::ByteTable()
{
    static const std::vector<uint8_t> table = [] {
        std::vector<uint8_t> t(size_t{Maximum} + 1);
        for (int32_t x = 0; x <= Maximum; ++x) {
            t[size_t(x)] = static_cast<uint8_t>(x / static_cast<double>(Maximum) * 255);
        }
        return t;
    }();
    return table.data();
}

// Here the source delivers whole samples of type T, so `count` is passed on unscaled, unlike in
// CBaseDecodeArrayStream, whose source gives raw bytes.
template <class T> int32_t CBaseImageDecodingStream<T>::ReadSamples(int32_t count)
{
    Grow(m_samples, count);
    return m_source->Read(m_samples.GetPtr(), count);
}

// Gives darkness, so a full sample (white) becomes 0 and a zero sample becomes 255.
template <class T> int32_t CDeviceGrayImageDecodingStream<T>::Read(void* buffer, int32_t size)
{
    CheckStreamBuffer(buffer, size);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    if constexpr (sizeof(T) == 1) {
        // 255 - x in place: the formula's table is the identity for 8-bit samples.
        const int32_t got = this->m_source->Read(out, size);
        for (int32_t i = 0; i < got; ++i) {
            out[i] = static_cast<uint8_t>(255 - out[i]);
        }
        return got;
    }
    // 16-bit samples are wider than the output and need the work buffer, so only this path is
    // chunked.
    return InChunks(size, ChunkPixels, [&](int32_t done, int32_t asked) {
        const int32_t got = this->ReadSamples(asked);
        const uint8_t* table = this->ByteTable();
        const T* samples = this->m_samples.GetPtr();
        for (int32_t i = 0; i < got; ++i) {
            out[done + i] = static_cast<uint8_t>(255 - table[samples[i]]);
        }
        return got;
    });
}

template <class T> int32_t CDeviceRGBImageDecodingStream<T>::Read(void* buffer, int32_t size)
{
    CheckStreamBuffer(buffer, size);
    Vtrl::CheckInternal(size % 3 == 0);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    if constexpr (sizeof(T) == 1) {
        // For 8-bit samples the formula is the identity: the samples land in the buffer and only
        // red and blue change places.
        const int32_t got = this->m_source->Read(out, size);
        if (got % 3 != 0) {
            RaiseEndedInsidePixel(*this->m_source);
        }
        for (int32_t i = 0; i < got; i += 3) {
            std::swap(out[i], out[i + 2]);
        }
        return got;
    }
    // Only 16-bit samples come here; a chunk is 65536 pixels of three samples.
    return InChunks(size, 3 * ChunkPixels, [&](int32_t done, int32_t asked) {
        const int32_t got = this->ReadSamples(asked);
        if (got % 3 != 0) {
            RaiseEndedInsidePixel(*this->m_source);
        }
        const uint8_t* table = this->ByteTable();
        const T* samples = this->m_samples.GetPtr();
        uint8_t* o = out + done;
        for (int32_t i = 0; i < got; i += 3) {
            // Blue comes first in the output, so a pixel of red 65535, green 0 and blue 0 is
            // written as 0, 0, 255.
            o[i] = table[samples[i + 2]];
            o[i + 1] = table[samples[i + 1]];
            o[i + 2] = table[samples[i]];
        }
        return got;
    });
}

// One source sample stands for one output byte, so the size needs no scaling, only whole pixels.
template <class T> int32_t CDeviceRGBImageDecodingStream<T>::Skip(int32_t size)
{
    Vtrl::CheckInternal(size >= 0 && size % 3 == 0);
    return this->m_source->Skip(size);
}

template <class T>
CDeviceCMYKImageDecodingStream<T>::CDeviceCMYKImageDecodingStream(CReadImageStream* source)
    : CBaseImageDecodingStream<T>(source)
{
    // Made once at construction and reused by every Read, as opening a profile for each row would
    // be costly.
    m_transform.MakeFromDefaultCmyk();
}

template <class T> int32_t CDeviceCMYKImageDecodingStream<T>::Read(void* buffer, int32_t size)
{
    CheckStreamBuffer(buffer, size);
    Vtrl::CheckInternal(size % 3 == 0);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    return InChunks(size, 3 * ChunkPixels, [&](int32_t done, int32_t asked) {
        // Four samples are read for every three bytes asked: a full chunk of 196608 bytes reads
        // 262144 samples.
        const int32_t got = this->ReadSamples(asked / 3 * 4);
        if (got % 4 != 0) {
            RaiseEndedInsidePixel(*this->m_source);
        }
        const int32_t pixels = got / 4;
        const ColorTransformHandle transform = m_transform.Transform();
        if (transform != nullptr) {
            // The default CMYK profile's transform takes ink amounts as percentages, 0 .. 100, so
            // a full sample becomes 100. Nothing is asked of the transform here, whereas the ICC
            // stream consults NeedsPercentages.
            Grow(m_percent, got);
            for (int32_t i = 0; i < got; ++i) {
                if constexpr (sizeof(T) == 1) {
                    m_percent[i] = static_cast<float>(this->m_samples[i] / 255.0 * 100);
                } else {
                    m_percent[i] = static_cast<float>(this->m_samples[i] * 100.0 / 65535);
                }
            }
            transform->Apply(m_percent.GetPtr(), out + done, static_cast<uint32_t>(pixels));
        } else {
            // The formula works on bytes, so 16-bit samples are first reduced through the table.
            const uint8_t* table = this->ByteTable();
            const T* s = this->m_samples.GetPtr();
            for (int32_t p = 0; p < pixels; ++p) {
                CmykBytesToBgr(table[s[4 * p]], table[s[4 * p + 1]], table[s[4 * p + 2]], table[s[4 * p + 3]],
                               out + done + 3 * p);
            }
        }
        // Equals `asked` for a full chunk; anything less makes InChunks stop.
        return 3 * pixels;
    });
}

template <class T> int32_t CDeviceCMYKImageDecodingStream<T>::Skip(int32_t size)
{
    // Output bytes, 3 a pixel, as Read counts them; the source skips 4 samples a pixel.
    return SkipScaled(*this->m_source, size, 4, 3);
}

template <class T>
CCalGrayImageDecodingStream<T>::CCalGrayImageDecodingStream(CReadImageStream* source, const double whitePoint[3],
                                                            double gamma)
    : CBaseImageDecodingStream<T>(source), m_gamma(FiniteOrZero(gamma))
{
    // The white point is copied, so the caller's array need not outlive the constructor.
    CopyFinite(whitePoint, 3, m_white);
    m_transform.MakeFromXyz();
}

// Raises each sample to the gamma, scales the white point by the result, converts that colour to
// blue, green, red and stores its darkness. A unit value of 0.5 with gamma 2 gives a quarter of
// the white point's X, Y and Z.
template <class T> int32_t CCalGrayImageDecodingStream<T>::Read(void* buffer, int32_t size)
{
    CheckStreamBuffer(buffer, size);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    return InChunks(size, ChunkPixels, [&](int32_t done, int32_t asked) {
        const int32_t got = this->ReadSamples(asked);
        Grow(m_xyz, 3 * int64_t{got});
        // The conversion writes three bytes a pixel but the caller's buffer has room for one, so
        // the colours go to a buffer of their own first.
        Grow(m_bgr, 3 * int64_t{got});
        for (int32_t i = 0; i < got; ++i) {
            // Zero raised to a negative gamma is infinite, which would spoil all three
            // coordinates; FiniteOrZero stops it here.
            const double a = FiniteOrZero(std::pow(this->Unit(i), m_gamma));
            for (int c = 0; c < 3; ++c) {
                m_xyz[3 * i + c] = m_white[c] * a;
            }
        }
        XyzPixelsToBgr(m_transform.Transform(), m_white, m_xyz.GetPtr(), got, m_bgr.GetPtr());
        for (int32_t i = 0; i < got; ++i) {
            out[done + i] = DarknessOfBgr(m_bgr.GetPtr() + 3 * i);
        }
        return got;
    });
}

template <class T>
CCalRGBImageDecodingStream<T>::CCalRGBImageDecodingStream(CReadImageStream* source, const double gamma[3],
                                                          const double whitePoint[3], const double matrix[9])
    : CBaseImageDecodingStream<T>(source)
{
    // Copied with the non-finite numbers removed, as the loops use these values for every pixel.
    CopyFinite(gamma, 3, m_gamma);
    CopyFinite(whitePoint, 3, m_white);
    CopyFinite(matrix, 9, m_matrix);
    m_transform.MakeFromXyz();
}

template <class T> int32_t CCalRGBImageDecodingStream<T>::Read(void* buffer, int32_t size)
{
    CheckStreamBuffer(buffer, size);
    Vtrl::CheckInternal(size % 3 == 0);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    return InChunks(size, 3 * ChunkPixels, [&](int32_t done, int32_t asked) {
        const int32_t got = this->ReadSamples(asked);
        if (got % 3 != 0) {
            RaiseEndedInsidePixel(*this->m_source);
        }
        const int32_t pixels = got / 3;
        // Three coordinates for three samples, so the number of samples read is also the size
        // needed.
        Grow(m_xyz, got);
        for (int32_t p = 0; p < pixels; ++p) {
            CalRgbToXyz(m_gamma, m_matrix, m_white, this->Unit(3 * p), this->Unit(3 * p + 1), this->Unit(3 * p + 2),
                        m_xyz.GetPtr() + 3 * p);
        }
        const ColorTransformHandle transform = m_transform.Transform();
        // The choice is made here and not left to XyzPixelsToBgr, because without a transform that
        // function would adapt the white point to D65 first and give other colours.
        if (transform != nullptr) {
            XyzPixelsToBgr(transform, m_white, m_xyz.GetPtr(), pixels, out + done);
        } else {
            // Without colour management, the CalRGB formula as it stands (its matrix is D65 sRGB's).
            for (int32_t p = 0; p < pixels; ++p) {
                XyzToBgrBytes(m_xyz.GetPtr() + 3 * p, out + done + 3 * p);
            }
        }
        return got;
    });
}

template <class T> int32_t CCalRGBImageDecodingStream<T>::Skip(int32_t size)
{
    Vtrl::CheckInternal(size >= 0 && size % 3 == 0);
    return this->m_source->Skip(size);
}

// Every colour-space class is needed for both sample sizes; a new template class has to be added
// to this list before other units can use it.
template class CBaseImageDecodingStream<uint8_t>;
template class CBaseImageDecodingStream<uint16_t>;
template class CDeviceGrayImageDecodingStream<uint8_t>;
template class CDeviceGrayImageDecodingStream<uint16_t>;
template class CDeviceRGBImageDecodingStream<uint8_t>;
template class CDeviceRGBImageDecodingStream<uint16_t>;
template class CDeviceCMYKImageDecodingStream<uint8_t>;
template class CDeviceCMYKImageDecodingStream<uint16_t>;
template class CCalGrayImageDecodingStream<uint8_t>;
template class CCalGrayImageDecodingStream<uint16_t>;
template class CCalRGBImageDecodingStream<uint8_t>;
template class CCalRGBImageDecodingStream<uint16_t>;

// --- Lab -----------------------------------------------------------------------------------------

CLabImageDecodingStream::CLabImageDecodingStream(CReadImageStream* source, const double whitePoint[3])
    : m_source(source)
{
    Vtrl::CheckInternal(source != nullptr);
    CopyFinite(whitePoint, 3, m_white);
    m_transform.MakeFromXyz();
}

// The source gives L, a and b as doubles, three a pixel, and one such value stands for one output
// byte. Decoding has already been applied, so no ranges appear here.
int32_t CLabImageDecodingStream::Read(void* buffer, int32_t size)
{
    CheckStreamBuffer(buffer, size);
    Vtrl::CheckInternal(size % 3 == 0);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    return InChunks(size, 3 * ChunkPixels, [&](int32_t done, int32_t asked) {
        Grow(m_values, asked);
        const int32_t got = m_source->Read(m_values.GetPtr(), asked);
        if (got % 3 != 0) {
            RaiseEndedInsidePixel(*m_source);
        }
        double* v = m_values.GetPtr();
        for (int32_t i = 0; i < got; i += 3) {
            // XYZ overwrites the Lab values in place, so one buffer serves both and the next chunk
            // has to read into it afresh.
            LabToXyz(FiniteOrZero(v[i]), FiniteOrZero(v[i + 1]), FiniteOrZero(v[i + 2]), m_white, v + i);
        }
        XyzPixelsToBgr(m_transform.Transform(), m_white, v, got / 3, out + done);
        return got;
    });
}

int32_t CLabImageDecodingStream::Skip(int32_t size)
{
    Vtrl::CheckInternal(size >= 0 && size % 3 == 0);
    return m_source->Skip(size);
}

// --- ICC-based -----------------------------------------------------------------------------------

CICCBasedImageDecodingStream::CICCBasedImageDecodingStream(CReadImageStream* source, int32_t components,
                                                           const void* profile, uint32_t profileBytes)
    : m_source(source), m_components(components)
{
    Vtrl::CheckInternal(source != nullptr);
    Vtrl::CheckInternal(components == 1 || components == 3 || components == 4);
    // Falls back to a standard profile when the embedded one cannot be used, so m_transform is
    // normally null only without the module.
    m_transform.MakeFromEmbedded(profile, profileBytes, components);
}

// Reads floats and gives one darkness byte a pixel for one component, or three colour bytes for
// three and four. Both kinds first become blue, green, red; the gray result is reduced at the end.
int32_t CICCBasedImageDecodingStream::Read(void* buffer, int32_t size)
{
    CheckStreamBuffer(buffer, size);
    Vtrl::CheckInternal(m_components == 1 || size % 3 == 0);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    const ColorTransformHandle transform = m_transform.Transform();
    const int32_t chunkUnits = m_components == 1 ? ChunkPixels : 3 * ChunkPixels;
    return InChunks(size, chunkUnits, [&](int32_t done, int32_t asked) {
        // For four components, 196608 output bytes are 65536 pixels and so 262144 floats; for one
        // component all three numbers are the same.
        const int32_t pixels = m_components == 1 ? asked : asked / 3;
        const int32_t values = pixels * m_components;
        Grow(m_values, values);
        const int32_t got = m_source->Read(m_values.GetPtr(), values);
        if (got % m_components != 0) {
            RaiseEndedInsidePixel(*m_source);
        }
        const int32_t gotPixels = got / m_components;
        float* v = m_values.GetPtr();
        // Only some four-component transforms take percentages, so the transform is asked. Without
        // one the flag is false, which keeps the values in 0 .. 1 for the formulas below.
        const bool percent = m_components == 4 && transform != nullptr && transform->NeedsPercentages();
        for (int32_t i = 0; i < got; ++i) {
            // NaN and infinities become 0 before they reach the transform or a cast to an integer.
            const float value = std::isfinite(v[i]) ? v[i] : 0.0f;
            v[i] = percent ? value * 100.0f : value;
        }
        uint8_t* pixelsOut = out + (m_components == 1 ? 0 : done);
        // Gray pixels cannot be converted straight into `out`, which has one byte a pixel, so the
        // colours go to m_bgr and are reduced to darkness afterwards.
        if (m_components == 1) {
            Grow(m_bgr, 3 * int64_t{gotPixels});
            pixelsOut = m_bgr.GetPtr();
        }
        if (transform != nullptr) {
            transform->Apply(v, pixelsOut, static_cast<uint32_t>(gotPixels));
        } else {
            // Without colour management: the device space of the component count, on the values
            // clamped to 0..1.
            for (int32_t p = 0; p < gotPixels; ++p) {
                const float* s = v + p * m_components;
                uint8_t* d = pixelsOut + 3 * p;
                // Truncates as ByteTable does: 0.5 x 255 = 127.5 gives 127. The clamp must come
                // first, since the decoded values may lie outside 0 .. 1.
                auto byte = [](float x) { return static_cast<int>(std::clamp(x, 0.0f, 1.0f) * 255); };
                if (m_components == 1) {
                    d[0] = d[1] = d[2] = static_cast<uint8_t>(byte(s[0]));
                } else if (m_components == 3) {
                    // Components arrive as red, green, blue and are stored in reverse.
                    d[0] = static_cast<uint8_t>(byte(s[2]));
                    d[1] = static_cast<uint8_t>(byte(s[1]));
                    d[2] = static_cast<uint8_t>(byte(s[0]));
                } else {
                    CmykBytesToBgr(byte(s[0]), byte(s[1]), byte(s[2]), byte(s[3]), d);
                }
            }
        }
        if (m_components == 1) {
            for (int32_t p = 0; p < gotPixels; ++p) {
                out[done + p] = DarknessOfBgr(m_bgr.GetPtr() + 3 * p);
            }
            return gotPixels;
        }
        return 3 * gotPixels;
    });
}

int32_t CICCBasedImageDecodingStream::Skip(int32_t size)
{
    if (m_components == 4) {
        // Output bytes, 3 a pixel, as Read counts them; the source skips 4 floats a pixel.
        return SkipScaled(*m_source, size, 4, 3);
    }
    // One or three components give as many output bytes as source floats, so the size is passed on
    // unscaled.
    Vtrl::CheckInternal(size >= 0 && (m_components == 1 || size % 3 == 0));
    return m_source->Skip(size);
}

// --- Indexed spaces ------------------------------------------------------------------------------

CIndexedImageDecodingStream::CIndexedImageDecodingStream(CReadImageStream* source, const uint8_t* palette,
                                                         int32_t entries, int32_t entryBytes)
    : m_source(source), m_entries(entries), m_entryBytes(entryBytes)
{
    Vtrl::CheckInternal(source != nullptr && palette != nullptr);
    // An index is one byte, so more than 256 entries could never be reached.
    Vtrl::CheckInternal(entries >= 1 && entries <= 256);
    m_palette.SetSize(entries * entryBytes);
    // The palette is copied, so the caller may free its own. It must hold at least entries x
    // entryBytes bytes.
    std::memcpy(m_palette.GetPtr(), palette, static_cast<size_t>(entries * entryBytes));
}

// One index makes one pixel, whatever the entry size; the Read functions divide the requested size
// by the bytes of a pixel first.
int32_t CIndexedImageDecodingStream::ReadIndices(int32_t count)
{
    Grow(m_indices, count);
    return m_source->Read(m_indices.GetPtr(), count);
}

int32_t CIndexedDeviceGrayImageDecodingStream::Read(void* buffer, int32_t size)
{
    CheckStreamBuffer(buffer, size);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    return InChunks(size, ChunkPixels, [&](int32_t done, int32_t asked) {
        const int32_t got = ReadIndices(asked);
        for (int32_t i = 0; i < got; ++i) {
            // The palette holds gray values while the output is darkness, hence the subtraction.
            out[done + i] = static_cast<uint8_t>(255 - *Entry(m_indices[i]));
        }
        return got;
    });
}

int32_t CIndexedDeviceRGBImageDecodingStream::Read(void* buffer, int32_t size)
{
    CheckStreamBuffer(buffer, size);
    Vtrl::CheckInternal(size % 3 == 0);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    return InChunks(size, 3 * ChunkPixels, [&](int32_t done, int32_t asked) {
        const int32_t got = ReadIndices(asked / 3);
        for (int32_t i = 0; i < got; ++i) {
            // Entries are copied without reordering, so the palette must already be blue, green,
            // red.
            std::memcpy(out + done + 3 * i, Entry(m_indices[i]), 3);
        }
        return 3 * got;
    });
}

int32_t CIndexedDeviceRGBImageDecodingStream::Skip(int32_t size)
{
    // Three output bytes stand for one index: skipping 300 bytes skips 100 indices.
    return SkipScaled(*m_source, size, 1, 3);
}

// Gives the four palette bytes of each pixel as they are. Unlike the other CMYK stream it neither
// converts to blue, green, red nor uses a transform.
int32_t CIndexedDeviceCMYKImageDecodingStream::Read(void* buffer, int32_t size)
{
    CheckStreamBuffer(buffer, size);
    Vtrl::CheckInternal(size % 4 == 0);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    return InChunks(size, 4 * ChunkPixels, [&](int32_t done, int32_t asked) {
        const int32_t got = ReadIndices(asked / 4);
        for (int32_t i = 0; i < got; ++i) {
            std::memcpy(out + done + 4 * i, Entry(m_indices[i]), 4);
        }
        return 4 * got;
    });
}

int32_t CIndexedDeviceCMYKImageDecodingStream::Skip(int32_t size)
{
    // Four output bytes for one index, as Read counts them.
    return SkipScaled(*m_source, size, 1, 4);
}

CIndexedCalGrayImageDecodingStream::CIndexedCalGrayImageDecodingStream(CReadImageStream* source, const uint8_t* palette,
                                                                       int32_t entries, const double whitePoint[3],
                                                                       double gamma)
    : CIndexedImageDecodingStream(source, palette, entries, 1), m_gamma(FiniteOrZero(gamma))
{
    CopyFinite(whitePoint, 3, m_white);
    m_transform.MakeFromXyz();
}

// Works like CCalGrayImageDecodingStream::Read, with the gray value looked up in the palette. The
// colour is computed for each pixel, not once for each entry.
int32_t CIndexedCalGrayImageDecodingStream::Read(void* buffer, int32_t size)
{
    CheckStreamBuffer(buffer, size);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    return InChunks(size, ChunkPixels, [&](int32_t done, int32_t asked) {
        const int32_t got = ReadIndices(asked);
        Grow(m_xyz, 3 * int64_t{got});
        Grow(m_bgr, 3 * int64_t{got});
        for (int32_t i = 0; i < got; ++i) {
            // Step8 brings the palette byte to 0 .. 1; an infinite power becomes 0, as for direct
            // samples.
            const double a = FiniteOrZero(std::pow(*Entry(m_indices[i]) * Step8, m_gamma));
            for (int c = 0; c < 3; ++c) {
                m_xyz[3 * i + c] = m_white[c] * a;
            }
        }
        XyzPixelsToBgr(m_transform.Transform(), m_white, m_xyz.GetPtr(), got, m_bgr.GetPtr());
        for (int32_t i = 0; i < got; ++i) {
            out[done + i] = DarknessOfBgr(m_bgr.GetPtr() + 3 * i);
        }
        return got;
    });
}

CIndexedCalRGBImageDecodingStream::CIndexedCalRGBImageDecodingStream(CReadImageStream* source, const uint8_t* palette,
                                                                     int32_t entries, const double gamma[3],
                                                                     const double matrix[9], const double whitePoint[3])
    : CIndexedImageDecodingStream(source, palette, entries, 3)
{
    // Gamma, matrix and white point come in another order than in CCalRGBImageDecodingStream. All
    // three are pointers to double, so the compiler would accept swapped arguments.
    CopyFinite(gamma, 3, m_gamma);
    CopyFinite(matrix, 9, m_matrix);
    CopyFinite(whitePoint, 3, m_white);
    m_transform.MakeFromXyz();
}

int32_t CIndexedCalRGBImageDecodingStream::Read(void* buffer, int32_t size)
{
    CheckStreamBuffer(buffer, size);
    Vtrl::CheckInternal(size % 3 == 0);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    return InChunks(size, 3 * ChunkPixels, [&](int32_t done, int32_t asked) {
        const int32_t got = ReadIndices(asked / 3);
        Grow(m_xyz, 3 * int64_t{got});
        for (int32_t i = 0; i < got; ++i) {
            const uint8_t* e = Entry(m_indices[i]);
            // Entries are stored blue, green, red: A is the red byte.
            CalRgbToXyz(m_gamma, m_matrix, m_white, e[2] * Step8, e[1] * Step8, e[0] * Step8, m_xyz.GetPtr() + 3 * i);
        }
        const ColorTransformHandle transform = m_transform.Transform();
        // As in the direct CalRGB stream, the formula path skips the white point adaptation that
        // XyzPixelsToBgr would add.
        if (transform != nullptr) {
            XyzPixelsToBgr(transform, m_white, m_xyz.GetPtr(), got, out + done);
        } else {
            for (int32_t i = 0; i < got; ++i) {
                XyzToBgrBytes(m_xyz.GetPtr() + 3 * i, out + done + 3 * i);
            }
        }
        return 3 * got;
    });
}

int32_t CIndexedCalRGBImageDecodingStream::Skip(int32_t size)
{
    return SkipScaled(*m_source, size, 1, 3);
}

CIndexedLabImageDecodingStream::CIndexedLabImageDecodingStream(CReadImageStream* source, const uint8_t* palette,
                                                               int32_t entries, const double ranges[6],
                                                               const double whitePoint[3])
    : CIndexedImageDecodingStream(source, palette, entries, 3)
{
    for (int c = 0; c < 3; ++c) {
        // A palette byte spans its component's range: for -128 .. 127 the step is 1 and the
        // minimum -128, so byte 138 stands for 10.
        m_min[c] = FiniteOrZero(ranges[2 * c]);
        m_step[c] = FiniteOrZero((ranges[2 * c + 1] - ranges[2 * c]) * Step8);
    }
    CopyFinite(whitePoint, 3, m_white);
    m_transform.MakeFromXyz();
}

int32_t CIndexedLabImageDecodingStream::Read(void* buffer, int32_t size)
{
    CheckStreamBuffer(buffer, size);
    Vtrl::CheckInternal(size % 3 == 0);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    return InChunks(size, 3 * ChunkPixels, [&](int32_t done, int32_t asked) {
        const int32_t got = ReadIndices(asked / 3);
        Grow(m_xyz, 3 * int64_t{got});
        for (int32_t i = 0; i < got; ++i) {
            const uint8_t* e = Entry(m_indices[i]);
            // Entries are in the order L, a, b here, not reversed like the RGB palettes, and each
            // component has its own range.
            LabToXyz(e[0] * m_step[0] + m_min[0], e[1] * m_step[1] + m_min[1], e[2] * m_step[2] + m_min[2], m_white,
                     m_xyz.GetPtr() + 3 * i);
        }
        // The entries were turned into XYZ relative to m_white, so the same white point must be
        // passed on for the adaptation.
        XyzPixelsToBgr(m_transform.Transform(), m_white, m_xyz.GetPtr(), got, out + done);
        return 3 * got;
    });
}

int32_t CIndexedLabImageDecodingStream::Skip(int32_t size)
{
    // One index for three output bytes; a size that is not a multiple of 3 raises the internal
    // error in SkipScaled.
    return SkipScaled(*m_source, size, 1, 3);
}

} // namespace Image
