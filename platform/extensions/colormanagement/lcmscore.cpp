// Profiles and transforms on LittleCMS 2. Every function reports by its result and its out value:
// LittleCMS returns null on failure and never exits, and no C++ exception leaves these functions.
//
// Format codes: 3 and 7 one component (float, double), 4 and 8 three components typed by the
// input profile's colour space (RGB, Lab, XYZ, ...), 5 and 9 CMYK (LittleCMS takes floating CMYK
// as 0 to 100: every CMYK input needs percentages), 10 XYZ doubles with Y = 1 for the white;
// outputs 0 red, green, blue bytes and 1 blue, green, red bytes. Transforms are perceptual. A
// transform is used by one thread at a time.
#include "lcmscore.h"

#include <lcms2.h>
#include <sys/stat.h>

#include <cstring>
#include <new>
#include <vector>

namespace ColorManagement {

namespace {

// One context for the module, its error log silenced: refusals show as null handles.
cmsContext Context()
{
    static const cmsContext context = [] {
        cmsContext c = cmsCreateContext(nullptr, nullptr);
        cmsSetLogErrorHandlerTHR(c, [](cmsContext, cmsUInt32Number, const char*) {});
        return c;
    }();
    return context;
}

// Pages hold few distinct colours (paper, ink, a few fills), and a floating-point transform costs
// about half a microsecond a pixel. So each Apply sends LittleCMS only the pixels it has not seen:
// a run of equal pixels is converted once, and a direct-mapped memo of recent colours answers
// the repeats of earlier lines. A pixel's result depends on its own bytes only, so the bytes out
// are those of the plain transform.
class CLcmsTransform final : public Image::IColorTransform {
public:
    CLcmsTransform(cmsHTRANSFORM transform, uint32_t inputFormat)
        : m_transform(transform), m_cmyk(T_COLORSPACE(inputFormat) == PT_CMYK),
          m_pixelBytes(T_CHANNELS(inputFormat) * (T_BYTES(inputFormat) == 0 ? 8u : T_BYTES(inputFormat)))
    {
    }
    ~CLcmsTransform() { cmsDeleteTransform(m_transform); }
    CLcmsTransform(const CLcmsTransform&) = delete;
    CLcmsTransform& operator=(const CLcmsTransform&) = delete;

    void Apply(const void* input, void* output, uint32_t count) override
    {
        if (count == 0) {
            return;
        }
        if (m_pixelBytes > MaxKeyBytes) {
            cmsDoTransform(m_transform, input, output, count);
            return;
        }
        try {
            ApplyMemoized(static_cast<const uint8_t*>(input), static_cast<uint8_t*>(output), count);
        } catch (const std::bad_alloc&) {
            m_memo.clear(); // slots may wait for misses that are never filled
            cmsDoTransform(m_transform, input, output, count);
        }
    }
    bool IsValid() const override { return m_transform != nullptr; }
    bool NeedsPercentages() const override { return m_cmyk; }

private:
    static constexpr uint32_t MaxKeyBytes = 32; // four doubles
    // 16384 slots (640 KB, made at the first Apply) hold the colours of an anti-aliased colour
    // page; 1024 caught a third as many of them.
    static constexpr uint32_t MemoSlots = 16384;
    static constexpr int32_t Resolved = -1;
    static constexpr int32_t AsPrevious = -2;

    struct CSlot {
        uint8_t Key[MaxKeyBytes];
        uint8_t Rgb[3];
        bool Used = false;
        int32_t Pending = -1; // the miss of this Apply that will fill Rgb, or -1
    };

    uint32_t SlotOf(const uint8_t* pixel) const
    {
        uint64_t h = 0xcbf29ce484222325ull;
        for (uint32_t i = 0; i < m_pixelBytes; ++i) {
            h = (h ^ pixel[i]) * 0x100000001b3ull;
        }
        return static_cast<uint32_t>(h ^ (h >> 29)) & (MemoSlots - 1);
    }

    void ApplyMemoized(const uint8_t* in, uint8_t* out, uint32_t count)
    {
        if (m_memo.empty()) {
            m_memo.resize(MemoSlots);
        }
        const size_t pb = m_pixelBytes;
        m_source.resize(count);
        m_missInput.resize(size_t{count} * pb);
        m_missSlot.resize(count);
        uint32_t misses = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* pixel = in + size_t{i} * pb;
            if (i > 0 && std::memcmp(pixel, pixel - pb, pb) == 0) {
                m_source[i] = AsPrevious;
                continue;
            }
            const uint32_t index = SlotOf(pixel);
            CSlot& slot = m_memo[index];
            if (slot.Used && std::memcmp(slot.Key, pixel, pb) == 0) {
                if (slot.Pending >= 0) {
                    m_source[i] = slot.Pending;
                } else {
                    std::memcpy(out + size_t{i} * 3, slot.Rgb, 3);
                    m_source[i] = Resolved;
                }
                continue;
            }
            std::memcpy(slot.Key, pixel, pb);
            slot.Used = true;
            slot.Pending = static_cast<int32_t>(misses);
            std::memcpy(m_missInput.data() + size_t{misses} * pb, pixel, pb);
            m_missSlot[misses] = index;
            m_source[i] = static_cast<int32_t>(misses++);
        }
        m_missOutput.resize(size_t{misses} * 3);
        if (misses > 0) {
            cmsDoTransform(m_transform, m_missInput.data(), m_missOutput.data(), misses);
        }
        for (uint32_t j = 0; j < misses; ++j) {
            CSlot& slot = m_memo[m_missSlot[j]];
            if (slot.Pending == static_cast<int32_t>(j)) { // not taken since by another colour
                std::memcpy(slot.Rgb, m_missOutput.data() + size_t{j} * 3, 3);
                slot.Pending = -1;
            }
        }
        for (uint32_t i = 0; i < count; ++i) {
            const int32_t source = m_source[i];
            if (source == AsPrevious) {
                std::memcpy(out + size_t{i} * 3, out + size_t{i - 1} * 3, 3);
            } else if (source >= 0) {
                std::memcpy(out + size_t{i} * 3, m_missOutput.data() + size_t(source) * 3, 3);
            }
        }
    }

    const cmsHTRANSFORM m_transform;
    const bool m_cmyk;
    const uint32_t m_pixelBytes;
    std::vector<CSlot> m_memo;
    std::vector<int32_t> m_source;
    std::vector<uint8_t> m_missInput;
    std::vector<uint32_t> m_missSlot;
    std::vector<uint8_t> m_missOutput;
};

// The colour space of `space` in LittleCMS's pixel-type numbering, for three-component inputs.
uint32_t ThreeComponentType(uint32_t space)
{
    switch (space) {
    case cmsSigRgbData:
        return PT_RGB;
    case cmsSigLabData:
        return PT_Lab;
    case cmsSigXYZData:
        return PT_XYZ;
    case cmsSigYCbCrData:
        return PT_YCbCr;
    case cmsSigLuvData:
        return PT_YUV;
    case cmsSigYxyData:
        return PT_Yxy;
    case cmsSigHsvData:
        return PT_HSV;
    case cmsSigHlsData:
        return PT_HLS;
    case cmsSigCmyData:
        return PT_CMY;
    default:
        return 0;
    }
}

} // namespace

uint32_t InputPixelFormat(int32_t code, uint32_t space)
{
    const bool isFloat =
        code == Image::CFC_InputOneFloat || code == Image::CFC_InputThreeFloats || code == Image::CFC_InputFourFloats;
    const uint32_t bytes = isFloat ? 4 : 0; // 0 bytes: doubles
    switch (code) {
    case Image::CFC_InputOneFloat:
    case Image::CFC_InputOneDouble:
        return space == cmsSigGrayData ? FLOAT_SH(1) | COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(bytes) : 0;
    case Image::CFC_InputThreeFloats:
    case Image::CFC_InputThreeDoubles: {
        const uint32_t type = ThreeComponentType(space);
        return type != 0 ? FLOAT_SH(1) | COLORSPACE_SH(type) | CHANNELS_SH(3) | BYTES_SH(bytes) : 0;
    }
    case Image::CFC_InputFourFloats:
    case Image::CFC_InputFourDoubles:
        return space == cmsSigCmykData ? FLOAT_SH(1) | COLORSPACE_SH(PT_CMYK) | CHANNELS_SH(4) | BYTES_SH(bytes) : 0;
    case Image::CFC_InputXyzDoubles:
        return space == cmsSigXYZData ? TYPE_XYZ_DBL : 0;
    default:
        return 0;
    }
}

uint32_t OutputPixelFormat(int32_t code)
{
    switch (code) {
    case Image::CFC_OutputRgbBytes:
        return TYPE_RGB_8;
    case Image::CFC_OutputBgrBytes:
        return TYPE_BGR_8;
    default:
        return 0;
    }
}

int OpenProfile(const char* path, Image::ColorProfileHandle* profile)
{
    if (profile == nullptr) {
        return -1;
    }
    *profile = nullptr;
    struct stat status {};
    if (path == nullptr || ::stat(path, &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > static_cast<off_t>(Image::MaxColorProfileBytes)) {
        return -1;
    }
    *profile = cmsOpenProfileFromFileTHR(Context(), path, "r");
    return *profile != nullptr ? 0 : -1;
}

int OpenEmbeddedProfile(const void* bytes, uint32_t count, Image::ColorProfileHandle* profile)
{
    if (profile == nullptr) {
        return -1;
    }
    *profile = nullptr;
    if (bytes == nullptr || count == 0 || count > Image::MaxColorProfileBytes) {
        return -1;
    }
    *profile = cmsOpenProfileFromMemTHR(Context(), bytes, count);
    return *profile != nullptr ? 0 : -1;
}

int CreatePredefinedProfile(int32_t kind, Image::ColorProfileHandle* profile)
{
    if (profile == nullptr) {
        return -1;
    }
    *profile = nullptr;
    switch (kind) {
    case Image::PP_Rgb:
        *profile = cmsCreate_sRGBProfileTHR(Context());
        break;
    case Image::PP_Xyz:
        *profile = cmsCreateXYZProfileTHR(Context());
        break;
    case Image::PP_Gray: {
        // The sRGB tone curve: y = ((x + 0.055) / 1.055)^2.4 above 0.04045, x / 12.92 below.
        const cmsFloat64Number parameters[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
        cmsToneCurve* curve = cmsBuildParametricToneCurve(Context(), 4, parameters);
        if (curve != nullptr) {
            *profile = cmsCreateGrayProfileTHR(Context(), cmsD50_xyY(), curve);
            cmsFreeToneCurve(curve);
        }
        break;
    }
    default:
        break;
    }
    return *profile != nullptr ? 0 : -1;
}

int ReleaseProfile(Image::ColorProfileHandle profile)
{
    if (profile != nullptr) {
        cmsCloseProfile(profile);
    }
    return 0;
}

int CreateColorTransform(Image::ColorProfileHandle input, int32_t inputFormat, Image::ColorProfileHandle output,
                         int32_t outputFormat, int32_t /*flags*/, Image::ColorTransformHandle* transform)
{
    if (transform == nullptr) {
        return -1;
    }
    *transform = nullptr;
    if (input == nullptr || output == nullptr) {
        return -1;
    }
    const uint32_t in = InputPixelFormat(inputFormat, cmsGetColorSpace(input));
    const uint32_t out = OutputPixelFormat(outputFormat);
    if (in == 0 || out == 0 || cmsGetColorSpace(output) != cmsSigRgbData) {
        return -1;
    }
    // Float inputs stay float: a 16-bit transform would run a page about six times faster, but its
    // optimised tables move output bytes by up to six levels from the exact conversion.
    cmsHTRANSFORM made = cmsCreateTransformTHR(Context(), input, in, output, out, INTENT_PERCEPTUAL, 0);
    if (made == nullptr) {
        return -1;
    }
    CLcmsTransform* object = new (std::nothrow) CLcmsTransform(made, in);
    if (object == nullptr) {
        cmsDeleteTransform(made);
        return -1;
    }
    *transform = object;
    return 0;
}

int ReleaseColorTransform(Image::ColorTransformHandle transform)
{
    delete static_cast<CLcmsTransform*>(transform);
    return 0;
}

} // namespace ColorManagement
