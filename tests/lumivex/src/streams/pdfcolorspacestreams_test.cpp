// The PDF colour-space streams against a plain double transcription of their formulas and counts.
// The same file runs in a program with the colour-management module beside it (colour-managed
// paths compared with LittleCMS applied to the transcription's values) and in one without it
// (every space by formula).
#include "streams/pdfcolorspacestreams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Image/colormanagement.h"
#include "Image/imageerrors.h"
#include "Vtrl/errors.h"
#include "Vtrl/module.h"
#include "internalerror.h"
#include "streams/colormanagementhelper.h"
#include "streams/defaultcmykprofile.h"

#ifdef LUMIVEX_HAS_COLOR_MODULE
#include <lcms2.h>
#endif

namespace {

using namespace Image;
using Bytes = std::vector<uint8_t>;

// Initialises the modules before asking, so a caller needs no set-up of its own. The answer picks
// which expected values XyzToBytes, CmykToBytes and IccCases compute, and lets the formula-only
// CMYK test skip itself.
bool ModuleLoaded()
{
    Vtrl::InitializeModules();
    return GetColorManagementSystemHelper()->IsLoaded();
}

// A source of values of `valueSize` bytes that counts in values (a byte source when 1).
class CValueSource final : public CReadImageStream {
public:
    // With a value size of 1 the source counts bytes. The colour cases pass sizeof(T), the ICC
    // cases 4 (floats) and the Lab case 8 (doubles), so one counted value is then one sample.
    CValueSource(Bytes bytes, int32_t valueSize) : m_bytes(std::move(bytes)), m_valueSize(valueSize) {}
    void Reset() override { m_position = 0; }
    // Takes and returns counts of values but copies bytes. The product is formed in 64 bits, so a
    // large request times the value size cannot overflow before it is cut down to the bytes left.
    // At the end n is 0 and 0 is returned.
    int32_t Read(void* buffer, int32_t size) override
    {
        CheckStreamBuffer(buffer, size);
        const int64_t n = std::min<int64_t>(int64_t{size} * m_valueSize, int64_t(m_bytes.size()) - m_position);
        std::memcpy(buffer, m_bytes.data() + m_position, size_t(n));
        m_position += n;
        // The division drops an incomplete last value from the count, although its bytes have been
        // copied and the position has passed them.
        return int32_t(n / m_valueSize);
    }
    // Moves on by the same rule as Read, without a copy, and adds to Skipped so that a test can
    // see how far a stream's own Skip reached into its source.
    int32_t Skip(int32_t size) override
    {
        const int64_t n = std::min<int64_t>(int64_t{size} * m_valueSize, int64_t(m_bytes.size()) - m_position);
        m_position += n;
        Skipped += n;
        return int32_t(n / m_valueSize);
    }
    Vtrl::CUnicodeString GetName() const override { return u"page.pdf"; }
    // Counted in bytes, not in values, and left alone by Reset.
    int64_t Skipped = 0;

private:
    Bytes m_bytes;
    int32_t m_valueSize;
    int64_t m_position = 0;
};

// Copies the object representation, so 16-bit samples, floats and doubles lie in the byte order of
// the machine, and comparisons of float output are bit for bit.
template <class T> Bytes BytesOf(const std::vector<T>& values)
{
    Bytes b(values.size() * sizeof(T));
    std::memcpy(b.data(), values.data(), b.size());
    return b;
}

// --- The transcription ---------------------------------------------------------------------------

double Finite(double v)
{
    // Turns NaN and both infinities into 0, so a division by zero or an undefined power ends as a
    // zero component. Without it the later conversion to a byte would be undefined.
    return std::isfinite(v) ? v : 0.0;
}

// Encodes one linear component as a byte. Negative input takes the linear branch, so pow does not
// see a negative base. For v = 1 the curve gives 1.055 - 0.055 = 1, thus 255; for v = 0.001 it
// gives 0.01292 * 255 = 3.29, thus 3.
uint8_t SrgbByte(double v)
{
    v = Finite(v);
    const double c = v >= 0.0031308 ? 1.055 * std::pow(v, 0.4166666666666667) - 0.055 : 12.92 * v;
    double s = Finite(c) * 255;
    // Rounds halves away from zero. The clamp must come after this and before the cast, because
    // out-of-gamut colours give values below 0 or above 255.
    s = s < 0 ? std::ceil(s - 0.5) : std::floor(s + 0.5);
    return uint8_t(s < 0 ? 0 : s > 255 ? 255 : s);
}

// Expects XYZ relative to the D65 white and stores blue first. D65 itself gives a red of about
// 3.0801 - 1.5371 - 0.5429 = 1.0, and so a byte of 255.
void SrgbOfXyz(const double* xyz, uint8_t* bgr)
{
    const double x = xyz[0], y = xyz[1], z = xyz[2];
    bgr[2] = SrgbByte(3.2404542 * x - 1.5371385 * y - 0.4985314 * z);
    bgr[1] = SrgbByte(-0.969266 * x + 1.8760108 * y + 0.041556 * z);
    bgr[0] = SrgbByte(0.0556434 * x - 0.2040259 * y + 1.0572252 * z);
}

// Adapts xyz in place from the white `from` to the white `to`: both whites and the colour go
// through the cone matrix, each cone value is scaled by the ratio of the whites, and the inverse
// matrix leads back. If xyz equals `from`, c equals f, the scaling gives t, and the result is `to`
// up to the rounding of the matrices.
void Bradford(const double* from, const double* to, double* xyz)
{
    const double m[3][3] = {{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}};
    const double mi[3][3] = {
        {0.9869929, -0.1470543, 0.1599627}, {0.4323053, 0.5183603, 0.0492912}, {-0.0085287, 0.0400428, 0.9684867}};
    double f[3], t[3], c[3];
    for (int r = 0; r < 3; ++r) {
        f[r] = m[r][0] * from[0] + m[r][1] * from[1] + m[r][2] * from[2];
        t[r] = m[r][0] * to[0] + m[r][1] * to[1] + m[r][2] * to[2];
        c[r] = m[r][0] * xyz[0] + m[r][1] * xyz[1] + m[r][2] * xyz[2];
    }
    for (int r = 0; r < 3; ++r) {
        // A zero cone value in the source white makes this infinite or NaN, which becomes 0. xyz
        // is overwritten only in the next loop, after all three cone values have been taken from
        // it.
        c[r] = Finite(c[r] * t[r] / f[r]);
    }
    for (int r = 0; r < 3; ++r) {
        xyz[r] = Finite(mi[r][0] * c[0] + mi[r][1] * c[1] + mi[r][2] * c[2]);
    }
}

const double D50[3] = {0.9642, 1.0, 0.8249};
const double D65[3] = {0.9505, 1.0, 1.089};

// Weighted luminance, inverted: white gives 0 and black 255. The weights add up to 32768, so the
// shift by 15 divides by their sum, and 16384 rounds to nearest. Pure blue (255, 0, 0) gives
// (952425 + 16384) >> 15 = 29, thus 226. Equal channels g give exactly 255 - g.
uint8_t PdfDarkness(const uint8_t* bgr)
{
    return uint8_t(255 - ((3735 * bgr[0] + 19235 * bgr[1] + 9798 * bgr[2] + 16384) >> 15));
}

// XYZ pixels relative to `white` to bytes: LittleCMS after D50 adaptation with the module, the
// sRGB formula after D65 adaptation without (CalRGB without the module: no adaptation).
Bytes XyzToBytes(std::vector<double> xyz, const double* white, bool calRgb)
{
    // xyz is a by-value copy, because both paths below adapt it in place while callers keep their
    // own values.
    const size_t pixels = xyz.size() / 3;
    Bytes out(3 * pixels);
#ifdef LUMIVEX_HAS_COLOR_MODULE
    if (ModuleLoaded()) {
        // LittleCMS works with XYZ relative to D50, so the colours must be adapted to that white
        // before the transform sees them.
        for (size_t p = 0; p < pixels; ++p) {
            Bradford(white, D50, &xyz[3 * p]);
        }
        cmsHPROFILE in = cmsCreateXYZProfile(), srgb = cmsCreate_sRGBProfile();
        // TYPE_XYZ_DBL matches the packed triples of doubles in xyz, and TYPE_BGR_8 gives the
        // blue-first order that SrgbOfXyz writes, so both paths are compared with the same layout.
        cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_XYZ_DBL, srgb, TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
        cmsDoTransform(t, xyz.data(), out.data(), cmsUInt32Number(pixels));
        cmsDeleteTransform(t);
        cmsCloseProfile(in);
        cmsCloseProfile(srgb);
        return out;
    }
#endif
    for (size_t p = 0; p < pixels; ++p) {
        // CalRGB values go to the sRGB matrix relative to their own white, so a white other than
        // D65 keeps its tint on this path. Other spaces are adapted first.
        if (!calRgb) {
            Bradford(white, D65, &xyz[3 * p]);
        }
        SrgbOfXyz(&xyz[3 * p], &out[3 * p]);
    }
    return out;
}

// Converts Lab to XYZ relative to the white w. With L = 100 and a = b = 0, m is 0.862069 +
// 0.137931 = 1 and the result is w. With L = 0, m is 0.137931, which falls in the linear branch
// and gives 0.
void LabXyz(double l, double a, double b, const double* w, double* xyz)
{
    const double m = l * 0.008620689655172414 + 0.13793103448275862;
    const double f[3] = {m + a * 0.002, m, m - b * 0.005};
    for (int i = 0; i < 3; ++i) {
        const double t = f[i];
        // The cube holds from 0.2069 upwards; below it the straight segment takes over, which can
        // give negative values for strong a or b. They are kept here and clamped later, when bytes
        // are made.
        xyz[i] =
            Finite((t >= 0.20689655172413793 ? t * t * t : (t - 0.13793103448275862) * 0.12841854934601665) * w[i]);
    }
}

// Raises each component to its gamma, applies the matrix by rows, and scales each row by w[r] over
// the row's sum. So a = b = c = 1 gives the white whatever the matrix is. A row that sums to zero
// leads to a division by zero, which Finite turns into 0.
void CalRgbXyz(const double* g, const double* m, const double* w, double a, double b, double c, double* xyz)
{
    const double p[3] = {std::pow(a, g[0]), std::pow(b, g[1]), std::pow(c, g[2])};
    for (int r = 0; r < 3; ++r) {
        xyz[r] = Finite((m[3 * r] * p[0] + m[3 * r + 1] * p[1] + m[3 * r + 2] * p[2]) * w[r] /
                        (m[3 * r] + m[3 * r + 1] + m[3 * r + 2]));
    }
}

// Integer arithmetic that truncates, stored blue first, so yellow drives byte 0 and cyan byte 2.
// For c = 100 and k = 50, red is 155 * 205 / 255 = 31775 / 255 = 124. With k = 255 all three bytes
// are 0.
void CmykFormula(int c, int m, int y, int k, uint8_t* bgr)
{
    bgr[0] = uint8_t((255 - y) * (255 - k) / 255);
    bgr[1] = uint8_t((255 - m) * (255 - k) / 255);
    bgr[2] = uint8_t((255 - c) * (255 - k) / 255);
}

// CMYK percentages (floats) through the default CMYK profile, or the formula on bytes.
Bytes CmykToBytes(const std::vector<float>& percent, const std::vector<int>& bytes)
{
    // Both inputs hold the same pixels, four values each in C, M, Y, K order. Only one is used:
    // the percentages with the module, the bytes without.
    const size_t pixels = bytes.size() / 4;
    Bytes out(3 * pixels);
#ifdef LUMIVEX_HAS_COLOR_MODULE
    if (ModuleLoaded()) {
        cmsHPROFILE cmyk = cmsOpenProfileFromMem(DefaultCmykProfileBytes(), DefaultCmykProfileSize());
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        // LittleCMS takes floating-point CMYK as ink percentages from 0 to 100, which is why
        // callers scale their samples before this.
        cmsHTRANSFORM t = cmsCreateTransform(cmyk, TYPE_CMYK_FLT, srgb, TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
        cmsDoTransform(t, percent.data(), out.data(), cmsUInt32Number(pixels));
        cmsDeleteTransform(t);
        cmsCloseProfile(cmyk);
        cmsCloseProfile(srgb);
        return out;
    }
#endif
    (void)percent;
    for (size_t p = 0; p < pixels; ++p) {
        CmykFormula(bytes[4 * p], bytes[4 * p + 1], bytes[4 * p + 2], bytes[4 * p + 3], &out[3 * p]);
    }
    return out;
}

// --- Cases ---------------------------------------------------------------------------------------

// A stream under test: its source bytes and value size, a maker, the bytes it must deliver, its
// output unit (the multiple every size must be) and output bytes per counted unit.
struct CCase {
    std::string name;
    Bytes source;
    // Makes the source count in samples when set to the sample size. It also scales sourcePerPixel
    // and sourcePerSample, which are in counted values and not in bytes.
    int32_t sourceValueSize = 1;
    // Wraps the given source without owning the data behind its other arguments, so those arrays
    // must live as long as the case does. The source must outlive the stream that is made.
    std::function<CReadImageStreamPtr(CReadImageStream*)> make;
    Bytes expected;
    // 3 where the stream counts output bytes of BGR pixels, the number of components for decode
    // arrays, 4 for indexed CMYK.
    int32_t unit = 1;
    // Turns a returned count into bytes. Decode streams count samples, so this is 2 for scaled
    // 16-bit output and 4 for floats, while streams that count output bytes leave it at 1.
    int32_t bytesPerUnit = 1;
    // Whether a source that ends inside a pixel must raise.
    bool checksPixels = false;
    // Source values of one pixel and of one sample (to cut the data inside a pixel).
    int32_t sourcePerPixel = 1;
    int32_t sourcePerSample = 1;
};

// The arguments are captured by value, but an array passed here decays to a pointer and only the
// pointer is copied. This is why the whites, gammas, matrices, ranges and the palette given to it
// are static: the maker runs after the function that built the case has returned.
template <class S, class... A> std::function<CReadImageStreamPtr(CReadImageStream*)> Maker(A... args)
{
    return [=](CReadImageStream* source) { return CReadImageStreamPtr(new S(source, args...)); };
}

// 97 is prime, so no block of 2 to 96 pixels divides it and a stream that works in blocks ends on
// a partial one.
constexpr int Pixels = 97;

// Builds every mix of depth, component count and scaling for the decode-array streams, with the
// expected output worked out in double from the same samples.
std::vector<CCase> Cases()
{
    // A fixed seed gives the same cases in each test that calls this.
    std::mt19937 random(11);
    std::vector<CCase> cases;
    // Holds an inverted range and ranges that leave 0..1, so the scaled streams must clamp.
    // Components draw their range separately, so one pixel can mix them.
    const double ranges[][2] = {{0, 1}, {1, 0}, {0.2, 0.8}, {-1, 2}, {0, 100}, {-128, 127}};
    // Decode arrays, 8 and 16 bits, 1, 3 and 4 components, scaled and not.
    for (int bits : {8, 16}) {
        for (int components : {1, 3, 4}) {
            for (bool scaled : {true, false}) {
                double r[8];
                for (int c = 0; c < components; ++c) {
                    const auto& pick = ranges[random() % 6];
                    r[2 * c] = pick[0];
                    r[2 * c + 1] = pick[1];
                }
                const int n = Pixels * components;
                std::vector<uint16_t> samples(n);
                const int maximum = bits == 8 ? 255 : 65535;
                for (uint16_t& s : samples) {
                    s = uint16_t(random() % (maximum + 1));
                }
                CCase k;
                k.name =
                    std::to_string(bits) + "-bit " + std::to_string(components) + (scaled ? " scaled" : " non-scaled");
                // sourceValueSize stays 1 in these cases, so the source counts bytes even for
                // 16-bit samples.
                k.source = bits == 8 ? Bytes(samples.begin(), samples.end()) : BytesOf(samples);
                k.unit = components;
                k.checksPixels = components > 1;
                // Counted in source bytes: a 16-bit pixel of four components is 8, and one of its
                // samples is 2.
                k.sourcePerPixel = components * (bits / 8);
                k.sourcePerSample = bits / 8;
                const double unitStep = bits == 8 ? 0.00392156862745098 : 1.5259021896696422e-05;
                std::vector<double> v(n);
                for (int i = 0; i < n; ++i) {
                    const int c = i % components;
                    // The range is multiplied by the step first, then by the sample. The
                    // non-scaled output is compared as raw floats, so another grouping could
                    // differ in the last bit. Sample 51 in the range -1..2 gives 51 * 3 / 255 - 1
                    // = -0.4.
                    v[i] = samples[i] * ((r[2 * c + 1] - r[2 * c]) * unitStep) + r[2 * c];
                }
                if (scaled) {
                    k.bytesPerUnit = bits / 8;
                    std::vector<uint16_t> out(n);
                    for (int i = 0; i < n; ++i) {
                        // Clamping comes before scaling, so the conversion to an integer stays in
                        // range: -0.4 becomes 0, and 2 becomes 1 and then the maximum. Adding 0.5
                        // before floor rounds to nearest.
                        const double c = v[i] > 1 ? 1 : v[i] < 0 ? 0 : v[i];
                        out[i] = uint16_t(std::floor(c * maximum + 0.5));
                    }
                    k.expected = bits == 8 ? Bytes(out.begin(), out.end()) : BytesOf(out);
                } else {
                    k.bytesPerUnit = 4;
                    // Non-scaled output keeps values outside 0..1; they are only narrowed from
                    // double to float.
                    std::vector<float> out(v.begin(), v.end());
                    k.expected = BytesOf(out);
                }
                // The ranges live as long as the case's maker.
                const auto rr = std::make_shared<std::vector<double>>(r, r + 2 * components);
                // Captures the shared pointer, so copies of the case share one array of minimum
                // and maximum pairs. The depth, scaling and component count are run-time values
                // here, while the stream classes are fixed at compile time, hence the ladder of
                // choices.
                k.make = [rr, bits, scaled, components](CReadImageStream* s) -> CReadImageStreamPtr {
                    const double* d = rr->data();
                    if (bits == 8) {
                        if (scaled) {
                            return components == 1
                                       ? CReadImageStreamPtr(new COneComponentScaledDecodeArrayStream<uint8_t>(s, d))
                                   : components == 3
                                       ? CReadImageStreamPtr(new CThreeComponentsScaledDecodeArrayStream<uint8_t>(s, d))
                                       : CReadImageStreamPtr(new CFourComponentsScaledDecodeArrayStream<uint8_t>(s, d));
                        }
                        return components == 1
                                   ? CReadImageStreamPtr(new COneComponentNonScaledDecodeArrayStream<uint8_t>(s, d))
                               : components == 3
                                   ? CReadImageStreamPtr(new CThreeComponentsNonScaledDecodeArrayStream<uint8_t>(s, d))
                                   : CReadImageStreamPtr(new CFourComponentsNonScaledDecodeArrayStream<uint8_t>(s, d));
                    }
                    if (scaled) {
                        return components == 1
                                   ? CReadImageStreamPtr(new COneComponentScaledDecodeArrayStream<uint16_t>(s, d))
                               : components == 3
                                   ? CReadImageStreamPtr(new CThreeComponentsScaledDecodeArrayStream<uint16_t>(s, d))
                                   : CReadImageStreamPtr(new CFourComponentsScaledDecodeArrayStream<uint16_t>(s, d));
                    }
                    return components == 1
                               ? CReadImageStreamPtr(new COneComponentNonScaledDecodeArrayStream<uint16_t>(s, d))
                           : components == 3
                               ? CReadImageStreamPtr(new CThreeComponentsNonScaledDecodeArrayStream<uint16_t>(s, d))
                               : CReadImageStreamPtr(new CFourComponentsNonScaledDecodeArrayStream<uint16_t>(s, d));
                };
                cases.push_back(k);
            }
        }
    }
    return cases;
}

// Device and calibrated spaces over 8- or 16-bit samples.
template <class T> std::vector<CCase> ColourCases(std::mt19937& random)
{
    constexpr int Maximum = sizeof(T) == 1 ? 255 : 65535;
    // Draws from the caller's generator by reference, so the order of the blocks below decides
    // which samples each case gets.
    auto samples = [&](int n) {
        std::vector<T> s(n);
        for (T& v : s) {
            v = T(random() % (Maximum + 1));
        }
        return s;
    };
    auto unit = [](T v) { return v / double(Maximum); };
    auto bytes = [](const std::vector<T>& s) { return sizeof(T) == 1 ? Bytes(s.begin(), s.end()) : BytesOf(s); };
    const std::string bits = sizeof(T) == 1 ? "8-bit " : "16-bit ";
    std::vector<CCase> cases;
    {
        const std::vector<T> s = samples(Pixels);
        // The source counts samples here, not bytes, because the value size is sizeof(T).
        CCase k{bits + "DeviceGray", bytes(s), sizeof(T), Maker<CDeviceGrayImageDecodingStream<T>>(), {}};
        for (T v : s) {
            // Truncates before inverting. The 16-bit sample 32768 gives 127.5, then 127, then 128;
            // a sample of 0 gives 255.
            k.expected.push_back(uint8_t(255 - int(unit(v) * 255)));
        }
        cases.push_back(k);
    }
    {
        const std::vector<T> s = samples(3 * Pixels);
        CCase k{bits + "DeviceRGB", bytes(s), sizeof(T), Maker<CDeviceRGBImageDecodingStream<T>>(), {}};
        for (int p = 0; p < Pixels; ++p) {
            // Walks the components backwards because the samples are R, G, B and the output is B,
            // G, R. The products are truncated, not rounded.
            for (int c = 2; c >= 0; --c) {
                k.expected.push_back(uint8_t(unit(s[3 * p + c]) * 255));
            }
        }
        k.unit = 3;
        k.checksPixels = true;
        k.sourcePerPixel = 3;
        cases.push_back(k);
    }
    {
        const std::vector<T> s = samples(4 * Pixels);
        CCase k{bits + "DeviceCMYK", bytes(s), sizeof(T), Maker<CDeviceCMYKImageDecodingStream<T>>(), {}};
        std::vector<float> percent;
        std::vector<int> eight;
        for (T v : s) {
            // Ink percentages for the module: the 8-bit sample 51 gives 20. The two widths
            // multiply and divide in a different order, which can change the last bit before the
            // cast to float.
            percent.push_back(float(sizeof(T) == 1 ? v / 255.0 * 100 : v * 100.0 / 65535));
            // Bytes for the formula. 16-bit samples are reduced by truncation, so 32768 becomes
            // 127.
            eight.push_back(sizeof(T) == 1 ? int(v) : int(v / 65535.0 * 255));
        }
        k.expected = CmykToBytes(percent, eight);
        k.unit = 3;
        k.checksPixels = true;
        // Four samples come in for three bytes out, so source and output counts differ for this
        // stream.
        k.sourcePerPixel = 4;
        cases.push_back(k);
    }
    static const double white[3] = {0.9505, 1.0, 1.089};
    {
        const std::vector<T> s = samples(Pixels);
        const double gamma = 1.8;
        CCase k{bits + "CalGray", bytes(s), sizeof(T), Maker<CCalGrayImageDecodingStream<T>>(white, gamma), {}};
        std::vector<double> xyz;
        for (T v : s) {
            const double a = Finite(std::pow(unit(v), gamma));
            // Scales the white itself, so each pixel is neutral relative to it. XyzToBytes then
            // gives a pixel of three bytes, which PdfDarkness folds into one inverted gray byte.
            xyz.insert(xyz.end(), {white[0] * a, white[1] * a, white[2] * a});
        }
        const Bytes bgr = XyzToBytes(xyz, white, false);
        for (int p = 0; p < Pixels; ++p) {
            k.expected.push_back(PdfDarkness(&bgr[3 * p]));
        }
        cases.push_back(k);
    }
    {
        const std::vector<T> s = samples(3 * Pixels);
        static const double gamma[3] = {1.8, 2.2, 1.0};
        // Stored by rows. The rows add up to 0.9505, 1.0 and 1.089, the same as the white, so the
        // row scaling in CalRgbXyz is by 1 up to rounding.
        static const double matrix[9] = {0.4124, 0.3576, 0.1805, 0.2126, 0.7152, 0.0722, 0.0193, 0.1192, 0.9505};
        // The order here is gamma, white, matrix, while the indexed CalRGB stream takes gamma,
        // matrix, white. All are pointers to double, so the compiler does not notice a swap.
        CCase k{bits + "CalRGB", bytes(s), sizeof(T), Maker<CCalRGBImageDecodingStream<T>>(gamma, white, matrix), {}};
        std::vector<double> xyz(3 * Pixels);
        for (int p = 0; p < Pixels; ++p) {
            CalRgbXyz(gamma, matrix, white, unit(s[3 * p]), unit(s[3 * p + 1]), unit(s[3 * p + 2]), &xyz[3 * p]);
        }
        k.expected = XyzToBytes(xyz, white, true);
        k.unit = 3;
        k.checksPixels = true;
        k.sourcePerPixel = 3;
        cases.push_back(k);
    }
    return cases;
}

std::vector<CCase> SpaceCases()
{
    // One generator runs through both calls of ColourCases and everything below, so adding a draw
    // anywhere changes the data of the later cases.
    std::mt19937 random(12);
    std::vector<CCase> cases = ColourCases<uint8_t>(random);
    for (CCase& k : ColourCases<uint16_t>(random)) {
        cases.push_back(k);
    }
    static const double white[3] = {0.9642, 1.0, 0.8249};
    {
        std::vector<double> lab;
        for (int p = 0; p < Pixels; ++p) {
            // L runs from 0 to 100 in steps of 0.01, and a and b are whole numbers from -128 to
            // 127. A braced list is evaluated left to right, so the three draws have a fixed
            // order.
            lab.insert(lab.end(), {double(random() % 10001) / 100, double(int(random() % 256) - 128),
                                   double(int(random() % 256) - 128)});
        }
        // The stream reads L, a and b as doubles in their natural ranges, so one source value is 8
        // bytes.
        CCase k{"Lab", BytesOf(lab), 8, Maker<CLabImageDecodingStream>(white), {}};
        std::vector<double> xyz(3 * Pixels);
        for (int p = 0; p < Pixels; ++p) {
            LabXyz(lab[3 * p], lab[3 * p + 1], lab[3 * p + 2], white, &xyz[3 * p]);
        }
        k.expected = XyzToBytes(xyz, white, false);
        k.unit = 3;
        k.checksPixels = true;
        k.sourcePerPixel = 3;
        cases.push_back(k);
    }
    // Indexed spaces over a palette of 200 entries: indices 200..255 take the last entry.
    const int entries = 200;
    // Static: the makers hold the pointer; the streams copy the palette when they are made.
    static Bytes palette = [&] {
        // Runs on the first call only. Later calls skip these 800 draws, so the indices below then
        // differ from those of the first call; the expected bytes still fit, since they are
        // computed from the indices of the same call.
        Bytes p(entries * 4);
        for (uint8_t& b : p) {
            b = uint8_t(random());
        }
        return p;
    }();
    Bytes indices(Pixels);
    for (uint8_t& i : indices) {
        i = uint8_t(random());
    }
    // Finds the entry for an index after clamping it to the last one: index 230 becomes 199, which
    // for 3-byte entries is offset 597. Each space reads the same palette with its own entry size,
    // and 200 entries of 4 bytes use all of it.
    auto entry = [&](uint8_t i, int size) { return &palette[std::min<int>(i, entries - 1) * size]; };
    {
        CCase k{"Indexed DeviceGray",
                indices,
                1,
                Maker<CIndexedDeviceGrayImageDecodingStream>(palette.data(), entries),
                {}};
        for (uint8_t i : indices) {
            k.expected.push_back(uint8_t(255 - *entry(i, 1)));
        }
        cases.push_back(k);
    }
    {
        CCase k{
            "Indexed DeviceRGB", indices, 1, Maker<CIndexedDeviceRGBImageDecodingStream>(palette.data(), entries), {}};
        for (uint8_t i : indices) {
            // Entries come out unchanged, so the palette is already in output order. checksPixels
            // stays false for the indexed cases, since a pixel is a single one-byte index and
            // cannot be cut.
            k.expected.insert(k.expected.end(), entry(i, 3), entry(i, 3) + 3);
        }
        k.unit = 3;
        cases.push_back(k);
    }
    {
        CCase k{"Indexed DeviceCMYK",
                indices,
                1,
                Maker<CIndexedDeviceCMYKImageDecodingStream>(palette.data(), entries),
                {}};
        for (uint8_t i : indices) {
            // This stream does not convert: the four CMYK bytes of the entry are the output, and
            // the unit is therefore 4 and not 3.
            k.expected.insert(k.expected.end(), entry(i, 4), entry(i, 4) + 4);
        }
        k.unit = 4;
        cases.push_back(k);
    }
    static const double gamma = 2.2;
    {
        CCase k{"Indexed CalGray",
                indices,
                1,
                Maker<CIndexedCalGrayImageDecodingStream>(palette.data(), entries, white, gamma),
                {}};
        std::vector<double> xyz;
        for (uint8_t i : indices) {
            const double a = std::pow(*entry(i, 1) * 0.00392156862745098, gamma);
            xyz.insert(xyz.end(), {white[0] * a, white[1] * a, white[2] * a});
        }
        const Bytes bgr = XyzToBytes(xyz, white, false);
        for (int p = 0; p < Pixels; ++p) {
            k.expected.push_back(PdfDarkness(&bgr[3 * p]));
        }
        cases.push_back(k);
    }
    {
        static const double g[3] = {1.0, 1.5, 2.0};
        static const double m[9] = {0.4360747, 0.3850649, 0.1430804, 0.2225045, 0.7168786,
                                    0.0606169, 0.0139322, 0.0971045, 0.7141733};
        CCase k{"Indexed CalRGB",
                indices,
                1,
                Maker<CIndexedCalRGBImageDecodingStream>(palette.data(), entries, g, m, white),
                {}};
        std::vector<double> xyz(3 * Pixels);
        for (int p = 0; p < Pixels; ++p) {
            const uint8_t* e = entry(indices[p], 3);
            // The entry is stored blue first, so byte 2 is the first component and takes g[0] and
            // the first matrix column.
            CalRgbXyz(g, m, white, e[2] * 0.00392156862745098, e[1] * 0.00392156862745098, e[0] * 0.00392156862745098,
                      &xyz[3 * p]);
        }
        k.expected = XyzToBytes(xyz, white, true);
        k.unit = 3;
        cases.push_back(k);
    }
    {
        // Minimum and maximum for L, a and b in turn. With -128..127 a byte steps by 1, so 128
        // means a = 0; with -100..100 the byte 51 means b = 40 - 100 = -60.
        static const double r[6] = {0, 100, -128, 127, -100, 100};
        CCase k{
            "Indexed Lab", indices, 1, Maker<CIndexedLabImageDecodingStream>(palette.data(), entries, r, white), {}};
        std::vector<double> xyz(3 * Pixels);
        for (int p = 0; p < Pixels; ++p) {
            const uint8_t* e = entry(indices[p], 3);
            LabXyz(e[0] * ((r[1] - r[0]) * 0.00392156862745098) + r[0],
                   e[1] * ((r[3] - r[2]) * 0.00392156862745098) + r[2],
                   e[2] * ((r[5] - r[4]) * 0.00392156862745098) + r[4], white, &xyz[3 * p]);
        }
        k.expected = XyzToBytes(xyz, white, false);
        k.unit = 3;
        cases.push_back(k);
    }
    return cases;
}

// ICC-based streams: four components over the default CMYK profile, three and one over a profile
// the module refuses (so over sRGB and the gray profile).
std::vector<CCase> IccCases()
{
    std::mt19937 random(14);
    // Static, because the makers keep the pointer after this function has returned.
    static const Bytes junk(64, 7);
    std::vector<CCase> cases;
    for (int components : {1, 3, 4}) {
        std::vector<float> v(size_t(Pixels) * components);
        for (float& x : v) {
            // Gives -0.1 to 1.099 in steps of 0.001.
            x = float(int(random() % 1200) - 100) / 1000.0f; // a little beyond 0..1 too
        }
        const void* profile = components == 4 ? static_cast<const void*>(DefaultCmykProfileBytes()) : junk.data();
        const uint32_t size = components == 4 ? DefaultCmykProfileSize() : uint32_t(junk.size());
        CCase k{"ICCBased " + std::to_string(components),
                BytesOf(v),
                4,
                Maker<CICCBasedImageDecodingStream>(components, profile, size),
                {}};
        // One component gives one gray byte per pixel; three and four components give BGR.
        k.unit = components == 1 ? 1 : 3;
        k.checksPixels = components > 1;
        k.sourcePerPixel = components;
        Bytes bgr(3 * size_t(Pixels));
        bool managed = false;
#ifdef LUMIVEX_HAS_COLOR_MODULE
        if (ModuleLoaded()) {
            managed = true;
            cmsHPROFILE srgb = cmsCreate_sRGBProfile();
            cmsHPROFILE in = nullptr;
            cmsUInt32Number format = TYPE_RGB_FLT;
            std::vector<float> values = v;
            if (components == 4) {
                in = cmsOpenProfileFromMem(DefaultCmykProfileBytes(), DefaultCmykProfileSize());
                format = TYPE_CMYK_FLT;
                // The stream takes CMYK as 0..1, while the transform wants percentages, so 0.25
                // becomes 25.
                for (float& x : values) {
                    x *= 100.0f;
                }
            } else if (components == 3) {
                in = cmsCreate_sRGBProfile();
            } else {
                // Parametric type 4 is a power curve from the last parameter upwards and a
                // straight line below it; these are the sRGB numbers. At 1 it gives (1 / 1.055 +
                // 0.055 / 1.055) to the power 2.4, which is 1.
                const cmsFloat64Number curve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
                cmsToneCurve* tone = cmsBuildParametricToneCurve(nullptr, 4, curve);
                in = cmsCreateGrayProfile(cmsD50_xyY(), tone);
                // The profile holds its own copy of the curve, so this one can be freed before the
                // transform is built.
                cmsFreeToneCurve(tone);
                format = TYPE_GRAY_FLT;
            }
            cmsHTRANSFORM t = cmsCreateTransform(in, format, srgb, TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
            cmsDoTransform(t, values.data(), bgr.data(), Pixels);
            cmsDeleteTransform(t);
            cmsCloseProfile(in);
            cmsCloseProfile(srgb);
        }
#endif
        // Reached when the module is not loaded, and also in a build without LittleCMS, where the
        // block above is compiled out.
        if (!managed) {
            // Clamps to 0..1 and truncates, so 0.5 gives 127, -0.1 gives 0 and 1.099 gives 255.
            auto byte = [](float x) { return int(std::min(1.0f, std::max(0.0f, x)) * 255); };
            for (int p = 0; p < Pixels; ++p) {
                const float* s = &v[size_t(p) * components];
                uint8_t* d = &bgr[3 * size_t(p)];
                if (components == 1) {
                    // Three equal channels pass through PdfDarkness unchanged but for the
                    // inversion, so the expected gray is 255 minus this byte.
                    d[0] = d[1] = d[2] = uint8_t(byte(s[0]));
                } else if (components == 3) {
                    d[0] = uint8_t(byte(s[2]));
                    d[1] = uint8_t(byte(s[1]));
                    d[2] = uint8_t(byte(s[0]));
                } else {
                    CmykFormula(byte(s[0]), byte(s[1]), byte(s[2]), byte(s[3]), d);
                }
            }
        }
        if (components == 1) {
            for (int p = 0; p < Pixels; ++p) {
                k.expected.push_back(PdfDarkness(&bgr[3 * size_t(p)]));
            }
        } else {
            k.expected = bgr;
        }
        cases.push_back(k);
    }
    return cases;
}

// Builds the cases afresh for each test, after which the tests loop over them and put the case
// name in their messages.
std::vector<CCase> AllCases()
{
    std::vector<CCase> all = Cases();
    for (CCase& k : IccCases()) {
        all.push_back(k);
    }
    for (CCase& k : SpaceCases()) {
        all.push_back(k);
    }
    return all;
}

// Reads the whole stream in requests of the given unit counts (the last repeated), with guard
// bytes behind each request.
Bytes ReadInSteps(const CCase& k, const std::vector<int32_t>& steps)
{
    // Declared before the stream, so it is destroyed after it; the stream reads from it by
    // pointer.
    CValueSource source(k.source, k.sourceValueSize);
    auto stream = k.make(&source);
    Bytes out;
    size_t s = 0;
    for (;;) {
        // steps must not be empty and its last entry must be above 0. A step of 0 returns 0, which
        // is not short, so the loop goes on; a last step of 0 would repeat for ever.
        const int32_t units = steps[std::min(s++, steps.size() - 1)];
        // The 8 extra bytes catch writes beyond the request. The marker also fills the requested
        // part, so the check below starts right after the units returned and covers a short read
        // too.
        Bytes buffer(size_t(units) * k.bytesPerUnit + 8, 0xA5);
        const int32_t got = stream->Read(buffer.data(), units);
        EXPECT_LE(got, units);
        for (size_t i = size_t(got) * k.bytesPerUnit; i < buffer.size(); ++i) {
            if (buffer[i] != 0xA5) {
                ADD_FAILURE() << k.name << ": Read(" << units << ") wrote past the " << got << " units it returned";
                break;
            }
        }
        out.insert(out.end(), buffer.begin(), buffer.begin() + size_t(got) * k.bytesPerUnit);
        // A short count is the only sign of the end. If the data ends exactly on a request, one
        // more read returns 0 and stops here.
        if (got < units) {
            return out;
        }
    }
}

TEST(PdfColorSpaceStreams, EveryStreamEqualsTheTranscription)
{
    for (const CCase& k : AllCases()) {
        // 1000 pixels are more than the 97 present, so a single short read delivers the whole
        // stream.
        EXPECT_EQ(ReadInSteps(k, {k.unit * 1000}), k.expected) << k.name;
    }
}

TEST(PdfColorSpaceStreams, RandomSplitsAndSkipsGiveTheBytesOfOneRead)
{
    std::mt19937 random(13);
    for (const CCase& k : AllCases()) {
        std::vector<int32_t> steps;
        // Requests of 0 to 6 whole pixels, zero included. The large step added afterwards takes
        // whatever is left.
        for (int i = 0; i < 40; ++i) {
            steps.push_back(k.unit * int32_t(random() % 7));
        }
        steps.push_back(k.unit * 1000);
        EXPECT_EQ(ReadInSteps(k, steps), k.expected) << k.name << " in splits";

        // Skip some pixels, then read the rest.
        const int32_t skipPixels = 1 + int32_t(random() % 20);
        CValueSource source(k.source, k.sourceValueSize);
        auto stream = k.make(&source);
        // Skip counts in the same units as Read. At most 20 of the 97 pixels go, so the full count
        // must come back.
        EXPECT_EQ(stream->Skip(skipPixels * k.unit), skipPixels * k.unit) << k.name;
        Bytes rest(k.expected.size());
        // Asks for the full length although part has been skipped, so the read must come back
        // short by exactly the skipped units.
        const int32_t got = stream->Read(rest.data(), int32_t(k.expected.size() / k.bytesPerUnit));
        rest.resize(size_t(got) * k.bytesPerUnit);
        // Five pixels of four float components are 5 * 4 * 4 = 80 bytes.
        const size_t skippedBytes = size_t(skipPixels) * k.unit * k.bytesPerUnit;
        EXPECT_EQ(rest, Bytes(k.expected.begin() + skippedBytes, k.expected.end())) << k.name << " after Skip";
    }
}

TEST(PdfColorSpaceStreams, DataEndingInsideAPixelNamesTheSource)
{
    for (const CCase& k : AllCases()) {
        if (!k.checksPixels) {
            continue;
        }
        // Four whole pixels and a fifth that lacks its last sample. DeviceCMYK keeps 5 * 4 - 1 =
        // 19 samples; 16-bit decoding of four components keeps 5 * 8 - 2 = 38 bytes, which is 19
        // samples as well.
        const size_t values = size_t(5 * k.sourcePerPixel - k.sourcePerSample);
        const Bytes cut(k.source.begin(), k.source.begin() + values * size_t(k.sourceValueSize));
        CValueSource source(cut, k.sourceValueSize);
        auto stream = k.make(&source);
        Bytes buffer(size_t(k.unit) * 100 * k.bytesPerUnit);
        try {
            // Asks for far more than the cut data holds, so the stream meets the broken pixel
            // within this one call.
            stream->Read(buffer.data(), k.unit * 100);
            ADD_FAILURE() << k.name << ": no error";
        } catch (const Vtrl::CCheckException& error) {
            EXPECT_TRUE(error.Is(ERR_IMAGE_INVALID_IMAGE_FILE)) << k.name;
            // The error carries the name that CValueSource::GetName returns, so the stream has to
            // ask its source for it.
            EXPECT_EQ(error.GetParam(0), Vtrl::CUnicodeString(u"page.pdf")) << k.name;
        }
    }
}

TEST(PdfColorSpaceStreams, IdentityDecodeRangesGiveEverySampleBack)
{
    std::vector<uint8_t> all8(256);
    for (int i = 0; i < 256; ++i) {
        all8[i] = uint8_t(i);
    }
    const double identity[2] = {0, 1}, inverse[2] = {1, 0}, part[2] = {0.2, 0.8};
    // The loop variable is a pointer, so the comparison with identity below compares addresses.
    // The inverse range turns 10 into 245.
    for (const double* range : {identity, inverse}) {
        CValueSource source(all8, 1);
        COneComponentScaledDecodeArrayStream<uint8_t> stream(&source, range);
        Bytes out(256);
        ASSERT_EQ(stream.Read(out.data(), 256), 256);
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(out[i], range == identity ? i : 255 - i) << i;
        }
    }
    std::vector<uint16_t> all16(65536);
    for (int i = 0; i < 65536; ++i) {
        all16[i] = uint16_t(i);
    }
    // The source counts bytes, so the stream must ask for two per sample: 131072 bytes for the
    // 65536 samples.
    CValueSource source16(BytesOf(all16), 1);
    COneComponentScaledDecodeArrayStream<uint16_t> stream16(&source16, identity);
    std::vector<uint16_t> out16(65536);
    ASSERT_EQ(stream16.Read(out16.data(), 65536), 65536);
    EXPECT_EQ(out16, all16);
    // (0.2, 0.8) still gives 51 for 0.
    CValueSource zero(Bytes{0}, 1);
    // 0.2 * 255 + 0.5 is 51.5 and floor makes it 51.
    COneComponentScaledDecodeArrayStream<uint8_t> partStream(&zero, part);
    uint8_t v = 0;
    ASSERT_EQ(partStream.Read(&v, 1), 1);
    EXPECT_EQ(v, 51);
    // A 16-bit source with an odd byte at its end gives the whole samples only.
    CValueSource odd(Bytes{1, 0, 2, 0, 3}, 1);
    COneComponentScaledDecodeArrayStream<uint16_t> oddStream(&odd, identity);
    uint16_t samples[4] = {};
    // With one component the odd fifth byte is dropped without an error, unlike a cut pixel of
    // several components.
    EXPECT_EQ(oddStream.Read(samples, 4), 2);
    // Skips count samples: 3 samples are 6 source bytes.
    CValueSource skipping(Bytes(20, 0), 1);
    COneComponentNonScaledDecodeArrayStream<uint16_t> skipStream(&skipping, identity);
    EXPECT_EQ(skipStream.Skip(3), 3);
    EXPECT_EQ(skipping.Skipped, 6);
}

TEST(PdfColorSpaceStreams, CountsOfTheIndexedAndCmykStreams)
{
    // Eight bytes serve as two entries of four bytes, or as two of three with the last two bytes
    // unused.
    const Bytes palette = {10, 20, 30, 40, 50, 60, 70, 80};
    // Indexed CalRGB counts output bytes: 6 bytes are two indices.
    {
        CValueSource source(Bytes{0, 1, 1}, 1);
        const double g[3] = {1, 1, 1}, m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, w[3] = {0.9505, 1.0, 1.089};
        CIndexedCalRGBImageDecodingStream stream(&source, palette.data(), 2, g, m, w);
        Bytes out(6 + 4, 0xA5);
        EXPECT_EQ(stream.Read(out.data(), 6), 6);
        EXPECT_EQ(out[6], 0xA5);
        // 4 is not a multiple of the three output bytes of a pixel, so the request is refused
        // although an index is still left.
        EXPECT_TRUE(TestSupport::RaisesInternalError([&] { stream.Read(out.data(), 4); }));
    }
    // Indexed DeviceCMYK: Skip(8) skips two indices.
    {
        CValueSource source(Bytes{0, 1, 0}, 1);
        CIndexedDeviceCMYKImageDecodingStream stream(&source, palette.data(), 2);
        EXPECT_EQ(stream.Skip(8), 8);
        EXPECT_EQ(source.Skipped, 2);
    }
    // DeviceCMYK skips 4 samples for every 3 output bytes.
    {
        CValueSource source(Bytes(40, 0), 1);
        CDeviceCMYKImageDecodingStream<uint8_t> stream(&source);
        EXPECT_EQ(stream.Skip(6), 6);
        EXPECT_EQ(source.Skipped, 8);
        EXPECT_EQ(stream.Skip(300), 24) << "the 32 samples left are 8 pixels";
    }
    // Palettes of 0 or more than 256 entries are refused.
    CValueSource source(Bytes{0}, 1);
    // Long enough for 257 entries of three bytes, so only the count is at fault. A one-byte index
    // cannot reach past entry 255.
    Bytes big(257 * 3);
    EXPECT_TRUE(
        TestSupport::RaisesInternalError([&] { CIndexedDeviceGrayImageDecodingStream s(&source, palette.data(), 0); }));
    EXPECT_TRUE(
        TestSupport::RaisesInternalError([&] { CIndexedDeviceRGBImageDecodingStream s(&source, big.data(), 257); }));
}

TEST(PdfColorSpaceStreams, DeviceCmykWithoutTheModuleByTheFormula)
{
    if (ModuleLoaded()) {
        GTEST_SKIP() << "the formula serves only without the module";
    }
    // Three CMYK pixels: no ink gives white, full black gives 0, 0, 0, and full cyan leaves blue
    // and green at 255 and red at 0.
    CValueSource source(Bytes{0, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0}, 1);
    CDeviceCMYKImageDecodingStream<uint8_t> stream(&source);
    Bytes out(9);
    ASSERT_EQ(stream.Read(out.data(), 9), 9);
    EXPECT_EQ(out, (Bytes{255, 255, 255, 0, 0, 0, 255, 255, 0}));
}

TEST(PdfColorSpaceStreams, IccBasedWithTheModuleFallsBackForARefusedProfile)
{
    // The ends of the range and NaN have fixed results on both paths, so this test runs with or
    // without the module. The result for 0.5 is left unchecked.
    const float values[] = {0.0f, 0.5f, 1.0f, std::numeric_limits<float>::quiet_NaN()};
    const uint8_t junk[16] = {1, 2, 3};
    CValueSource source(BytesOf(std::vector<float>(values, values + 4)), 4);
    CICCBasedImageDecodingStream stream(&source, 1, junk, sizeof(junk));
    uint8_t out[4];
    ASSERT_EQ(stream.Read(out, 4), 4) << "a refused profile still decodes";
    // The output is darkness, so a gray value of 0 comes out as 255 and 1 as 0.
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 255) << "NaN is 0, black";
    // Two components are refused by the constructor itself, before anything is read.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { CICCBasedImageDecodingStream s(&source, 2, junk, 16); }));
}

} // namespace
