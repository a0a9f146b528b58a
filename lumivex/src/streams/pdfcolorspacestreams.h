// Read streams that decode the samples of PDF images, their filters undone, into the library's
// pixel forms: gray darkness bytes (0 white) and colour pixels of blue, green, red bytes.
//
// A chain has up to two stages: a decode-array stream applies the image's /Decode ranges (scaled:
// integer samples of the same width; non-scaled: 32-bit floats), then a colour-space stream turns
// samples into bytes. The calibrated, Lab and ICC-based spaces and DeviceCMYK go through the
// colour-management helper when its module is loaded; without it, or when the module makes no
// transform, every space still decodes by formula (CalRGB by its own formula, CalGray and Lab from
// XYZ adapted to D65 through the sRGB steps, DeviceCMYK and ICC-based spaces as the device spaces
// of their component count). XYZ handed to the module is first adapted from the colour space's
// white point to D50.
//
// Every stream holds its source by plain pointer, without a reference: the caller keeps the
// source alive while the stream lives. 16-bit samples are read in the machine's byte order (the
// PDF format swaps PDF's big-endian samples before). Each Read and Skip counts in one unit, stated
// per class, and converts to its source's unit; work buffers grow to the largest request and are
// kept, and a request of up to 65536 pixels is converted with one transform call. Values from data
// that are not finite (ranges, Lab and ICC values, gammas, row sums) become 0 before any transform
// or rounding. Data that ends inside a pixel raises ERR_IMAGE_INVALID_IMAGE_FILE with the source's
// name; a count that breaks a stated precondition is the internal error.
#pragma once

#include <cstdint>

#include "Image/colormanagement.h"
#include "Image/imagestreams.h"
#include "Vtrl/array.h"

namespace Image {

// A profile pair and its transform, made through the helper and released through it.
class CColorTransformHolder {
public:
    CColorTransformHolder() = default;
    ~CColorTransformHolder();
    CColorTransformHolder(const CColorTransformHolder&) = delete;
    CColorTransformHolder& operator=(const CColorTransformHolder&) = delete;

    // When the module is loaded: the XYZ profile (format 10) or the default CMYK profile (format 5,
    // four floats) as input, the RGB profile as output and the transform to blue, green, red
    // bytes. Without the module nothing is made.
    void MakeFromXyz();
    void MakeFromDefaultCmyk();
    // The same from an embedded profile of 1, 3 or 4 components (float formats 3, 4 or 5); when
    // the module refuses the profile or makes no usable transform from it, from the gray, RGB or
    // default CMYK profile instead.
    void MakeFromEmbedded(const void* bytes, uint32_t count, int32_t components);
    ColorTransformHandle Transform() const { return m_transform; }

private:
    void Make(IColorManagementSystemHelper& helper, ColorProfileHandle input, int32_t inputFormat);
    void Release(IColorManagementSystemHelper& helper);

    ColorProfileHandle m_input = nullptr;
    ColorProfileHandle m_output = nullptr;
    ColorTransformHandle m_transform = nullptr;
};

// --- Decode arrays -------------------------------------------------------------------------------

// The common part: the source, the component count (1, 3 or 4) and per component Dmin and the
// step (Dmax - Dmin) x 1 / maximum, the maximum being 255 for uint8_t and 65535 for uint16_t.
// Read and Skip count samples; the 8-bit kind's source counts bytes (one a sample), the 16-bit
// kind's source counts bytes, two a sample (a trailing odd byte is dropped).
template <class T> class CBaseDecodeArrayStream : public CReadImageStream {
public:
    void Reset() override { m_source->Reset(); }
    Vtrl::CUnicodeString GetName() const override { return m_source->GetName(); }
    int32_t Skip(int32_t size) override;

protected:
    // `ranges` holds Dmin, Dmax for each of the `components`.
    CBaseDecodeArrayStream(CReadImageStream* source, int32_t components, const double* ranges);
    // Reads up to `count` samples into the work buffer; returns the whole samples read.
    int32_t ReadSamples(int32_t count);
    // The decoded value of sample `index` of the last read (its component is index % components).
    double Decode(int32_t index) const;
    void CheckWholePixels(int32_t count) const;

    CReadImageStream* const m_source;
    const int32_t m_components;
    double m_min[4] = {0, 0, 0, 0};
    double m_step[4] = {0, 0, 0, 0};
    Vtrl::CArray<T> m_samples;
};

// Scaled: each value clamped to 0..1 and taken back to the sample width, rounded half up, so the
// identity ranges (0, 1) and (1, 0) give every sample back exactly (or inverted). The one- and
// three- and four-component kinds differ only in their count rules: Read(buffer, n) with n a
// multiple of the component count (the internal error otherwise), writing n samples; a read that
// ends inside a pixel raises ERR_IMAGE_INVALID_IMAGE_FILE.
template <class T> class CScaledDecodeArrayStream : public CBaseDecodeArrayStream<T> {
public:
    CScaledDecodeArrayStream(CReadImageStream* source, int32_t components, const double* ranges)
        : CBaseDecodeArrayStream<T>(source, components, ranges)
    {
    }
    int32_t Read(void* buffer, int32_t size) override;
};

template <class T> class COneComponentScaledDecodeArrayStream final : public CScaledDecodeArrayStream<T> {
public:
    COneComponentScaledDecodeArrayStream(CReadImageStream* source, const double ranges[2])
        : CScaledDecodeArrayStream<T>(source, 1, ranges)
    {
    }
};
template <class T> class CThreeComponentsScaledDecodeArrayStream final : public CScaledDecodeArrayStream<T> {
public:
    CThreeComponentsScaledDecodeArrayStream(CReadImageStream* source, const double ranges[6])
        : CScaledDecodeArrayStream<T>(source, 3, ranges)
    {
    }
};
template <class T> class CFourComponentsScaledDecodeArrayStream final : public CScaledDecodeArrayStream<T> {
public:
    CFourComponentsScaledDecodeArrayStream(CReadImageStream* source, const double ranges[8])
        : CScaledDecodeArrayStream<T>(source, 4, ranges)
    {
    }
};

// Non-scaled: each value as a 32-bit float, unclamped; Read(buffer, n) writes n floats.
template <class T> class CNonScaledDecodeArrayStream : public CBaseDecodeArrayStream<T> {
public:
    CNonScaledDecodeArrayStream(CReadImageStream* source, int32_t components, const double* ranges)
        : CBaseDecodeArrayStream<T>(source, components, ranges)
    {
    }
    int32_t Read(void* buffer, int32_t size) override;
};

template <class T> class COneComponentNonScaledDecodeArrayStream final : public CNonScaledDecodeArrayStream<T> {
public:
    COneComponentNonScaledDecodeArrayStream(CReadImageStream* source, const double ranges[2])
        : CNonScaledDecodeArrayStream<T>(source, 1, ranges)
    {
    }
};
template <class T> class CThreeComponentsNonScaledDecodeArrayStream final : public CNonScaledDecodeArrayStream<T> {
public:
    CThreeComponentsNonScaledDecodeArrayStream(CReadImageStream* source, const double ranges[6])
        : CNonScaledDecodeArrayStream<T>(source, 3, ranges)
    {
    }
};
template <class T> class CFourComponentsNonScaledDecodeArrayStream final : public CNonScaledDecodeArrayStream<T> {
public:
    CFourComponentsNonScaledDecodeArrayStream(CReadImageStream* source, const double ranges[8])
        : CNonScaledDecodeArrayStream<T>(source, 4, ranges)
    {
    }
};

// --- Device and calibrated colour spaces -----------------------------------------------------------

// The common part of the colour-space streams: the source of samples of type T, counted in
// samples (raw bytes for uint8_t; a 16-bit decode-array stream for uint16_t).
template <class T> class CBaseImageDecodingStream : public CReadImageStream {
public:
    void Reset() override { m_source->Reset(); }
    Vtrl::CUnicodeString GetName() const override { return m_source->GetName(); }

protected:
    explicit CBaseImageDecodingStream(CReadImageStream* source);
    // Reads up to `count` samples into the work buffer; returns the samples read.
    int32_t ReadSamples(int32_t count);
    double Unit(int32_t index) const { return m_samples[index] / static_cast<double>(Maximum); }
    // trunc(x / maximum x 255) for every sample value x, computed once by that formula, so that
    // rows take one table look-up a sample.
    static const uint8_t* ByteTable();

    static constexpr int32_t Maximum = sizeof(T) == 1 ? 255 : 65535;
    CReadImageStream* const m_source;
    Vtrl::CArray<T> m_samples;
};

// Samples to darkness: 255 - trunc(x / maximum x 255). Read and Skip count samples (output bytes).
template <class T> class CDeviceGrayImageDecodingStream final : public CBaseImageDecodingStream<T> {
public:
    explicit CDeviceGrayImageDecodingStream(CReadImageStream* source) : CBaseImageDecodingStream<T>(source) {}
    int32_t Read(void* buffer, int32_t size) override;
    int32_t Skip(int32_t size) override { return this->m_source->Skip(size); }
};

// R, G, B samples to blue, green, red bytes trunc(v / maximum x 255). Sizes are samples (output
// bytes), multiples of 3.
template <class T> class CDeviceRGBImageDecodingStream final : public CBaseImageDecodingStream<T> {
public:
    explicit CDeviceRGBImageDecodingStream(CReadImageStream* source) : CBaseImageDecodingStream<T>(source) {}
    int32_t Read(void* buffer, int32_t size) override;
    int32_t Skip(int32_t size) override;
};

// C, M, Y, K samples to blue, green, red bytes: through the default CMYK profile (percentages in
// one transform call), else by the plain formula on 8-bit values. Sizes are output bytes,
// multiples of 3; each 3 bytes take 4 samples.
template <class T> class CDeviceCMYKImageDecodingStream final : public CBaseImageDecodingStream<T> {
public:
    explicit CDeviceCMYKImageDecodingStream(CReadImageStream* source);
    int32_t Read(void* buffer, int32_t size) override;
    int32_t Skip(int32_t size) override;

private:
    CColorTransformHolder m_transform;
    Vtrl::CArray<float> m_percent;
};

// Samples a to darkness: (a / maximum)^gamma x the white point as XYZ. Sizes are samples.
template <class T> class CCalGrayImageDecodingStream final : public CBaseImageDecodingStream<T> {
public:
    CCalGrayImageDecodingStream(CReadImageStream* source, const double whitePoint[3], double gamma);
    int32_t Read(void* buffer, int32_t size) override;
    int32_t Skip(int32_t size) override { return this->m_source->Skip(size); }

private:
    double m_white[3];
    double m_gamma;
    CColorTransformHolder m_transform;
    Vtrl::CArray<double> m_xyz;
    Vtrl::CArray<uint8_t> m_bgr;
};

// A, B, C samples through the gammas and the matrix m1 .. m9 to XYZ. Sizes are samples (output
// bytes), multiples of 3.
template <class T> class CCalRGBImageDecodingStream final : public CBaseImageDecodingStream<T> {
public:
    CCalRGBImageDecodingStream(CReadImageStream* source, const double gamma[3], const double whitePoint[3],
                               const double matrix[9]);
    int32_t Read(void* buffer, int32_t size) override;
    int32_t Skip(int32_t size) override;

private:
    double m_gamma[3];
    double m_white[3];
    double m_matrix[9];
    CColorTransformHolder m_transform;
    Vtrl::CArray<double> m_xyz;
};

// --- Lab, ICC-based and indexed spaces -------------------------------------------------------------

// L*, a*, b* doubles (the source counts doubles) to blue, green, red bytes. Sizes are values
// (output bytes), multiples of 3.
class CLabImageDecodingStream final : public CReadImageStream {
public:
    CLabImageDecodingStream(CReadImageStream* source, const double whitePoint[3]);
    void Reset() override { m_source->Reset(); }
    Vtrl::CUnicodeString GetName() const override { return m_source->GetName(); }
    int32_t Read(void* buffer, int32_t size) override;
    int32_t Skip(int32_t size) override;

private:
    CReadImageStream* const m_source;
    double m_white[3];
    CColorTransformHolder m_transform;
    Vtrl::CArray<double> m_values;
};

// Floats of a non-scaled decode-array stream (the source counts floats) through an embedded ICC
// profile of 1, 3 or 4 components (another count is the internal error). The profile bytes are
// handed to the module at construction and not kept; a profile the module refuses is replaced by
// the converters' profile of that component count (gray, sRGB, the default CMYK). One component:
// sizes are floats (output darkness bytes). Three: floats (output bytes), multiples of 3. Four:
// output bytes, multiples of 3, each 3 taking 4 floats.
class CICCBasedImageDecodingStream final : public CReadImageStream {
public:
    CICCBasedImageDecodingStream(CReadImageStream* source, int32_t components, const void* profile,
                                 uint32_t profileBytes);
    void Reset() override { m_source->Reset(); }
    Vtrl::CUnicodeString GetName() const override { return m_source->GetName(); }
    int32_t Read(void* buffer, int32_t size) override;
    int32_t Skip(int32_t size) override;

private:
    CReadImageStream* const m_source;
    const int32_t m_components;
    CColorTransformHolder m_transform;
    Vtrl::CArray<float> m_values;
    Vtrl::CArray<uint8_t> m_bgr;
};

// What the indexed streams share: the source of index bytes and a private copy of the palette,
// 1 to 256 entries of `entryBytes` bytes (another count is the internal error). An index past the
// last entry takes the last entry.
class CIndexedImageDecodingStream : public CReadImageStream {
public:
    void Reset() override { m_source->Reset(); }
    Vtrl::CUnicodeString GetName() const override { return m_source->GetName(); }

protected:
    CIndexedImageDecodingStream(CReadImageStream* source, const uint8_t* palette, int32_t entries, int32_t entryBytes);
    const uint8_t* Entry(uint8_t index) const
    {
        return m_palette.GetPtr() + (index < m_entries ? index : m_entries - 1) * m_entryBytes;
    }
    // Reads up to `count` indices into the work buffer; returns the indices read.
    int32_t ReadIndices(int32_t count);

    CReadImageStream* const m_source;
    Vtrl::CArray<uint8_t> m_palette;
    const int32_t m_entries;
    const int32_t m_entryBytes;
    Vtrl::CArray<uint8_t> m_indices;
};

// Indices to darkness 255 - entry. Sizes are indices (output bytes).
class CIndexedDeviceGrayImageDecodingStream final : public CIndexedImageDecodingStream {
public:
    CIndexedDeviceGrayImageDecodingStream(CReadImageStream* source, const uint8_t* palette, int32_t entries)
        : CIndexedImageDecodingStream(source, palette, entries, 1)
    {
    }
    int32_t Read(void* buffer, int32_t size) override;
    int32_t Skip(int32_t size) override { return m_source->Skip(size); }
};

// Indices to their 3-byte entries (stored blue, green, red). Sizes are output bytes, multiples of
// 3, each 3 taking one index.
class CIndexedDeviceRGBImageDecodingStream final : public CIndexedImageDecodingStream {
public:
    CIndexedDeviceRGBImageDecodingStream(CReadImageStream* source, const uint8_t* palette, int32_t entries)
        : CIndexedImageDecodingStream(source, palette, entries, 3)
    {
    }
    int32_t Read(void* buffer, int32_t size) override;
    int32_t Skip(int32_t size) override;
};

// Indices to their 4-byte CMYK entries, for a DeviceCMYK stream to convert. Sizes are output
// bytes, multiples of 4, each 4 taking one index.
class CIndexedDeviceCMYKImageDecodingStream final : public CIndexedImageDecodingStream {
public:
    CIndexedDeviceCMYKImageDecodingStream(CReadImageStream* source, const uint8_t* palette, int32_t entries)
        : CIndexedImageDecodingStream(source, palette, entries, 4)
    {
    }
    int32_t Read(void* buffer, int32_t size) override;
    int32_t Skip(int32_t size) override;
};

// Indices of a CalGray palette to darkness. Sizes are indices (output bytes).
class CIndexedCalGrayImageDecodingStream final : public CIndexedImageDecodingStream {
public:
    CIndexedCalGrayImageDecodingStream(CReadImageStream* source, const uint8_t* palette, int32_t entries,
                                       const double whitePoint[3], double gamma);
    int32_t Read(void* buffer, int32_t size) override;
    int32_t Skip(int32_t size) override { return m_source->Skip(size); }

private:
    double m_white[3];
    double m_gamma;
    CColorTransformHolder m_transform;
    Vtrl::CArray<double> m_xyz;
    Vtrl::CArray<uint8_t> m_bgr;
};

// Indices of a CalRGB palette (entries stored blue, green, red) to blue, green, red bytes. Sizes
// are output bytes, multiples of 3, each 3 taking one index.
class CIndexedCalRGBImageDecodingStream final : public CIndexedImageDecodingStream {
public:
    CIndexedCalRGBImageDecodingStream(CReadImageStream* source, const uint8_t* palette, int32_t entries,
                                      const double gamma[3], const double matrix[9], const double whitePoint[3]);
    int32_t Read(void* buffer, int32_t size) override;
    int32_t Skip(int32_t size) override;

private:
    double m_gamma[3];
    double m_matrix[9];
    double m_white[3];
    CColorTransformHolder m_transform;
    Vtrl::CArray<double> m_xyz;
};

// Indices of a Lab palette (bytes mapped through the L*, a*, b* ranges, unclamped) to blue,
// green, red bytes. Sizes are output bytes, multiples of 3, each 3 taking one index.
class CIndexedLabImageDecodingStream final : public CIndexedImageDecodingStream {
public:
    // `ranges` holds Lmin, Lmax, amin, amax, bmin, bmax.
    CIndexedLabImageDecodingStream(CReadImageStream* source, const uint8_t* palette, int32_t entries,
                                   const double ranges[6], const double whitePoint[3]);
    int32_t Read(void* buffer, int32_t size) override;
    int32_t Skip(int32_t size) override;

private:
    double m_min[3];
    double m_step[3];
    double m_white[3];
    CColorTransformHolder m_transform;
    Vtrl::CArray<double> m_xyz;
};

} // namespace Image
