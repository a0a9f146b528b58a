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

#include <new>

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

class CLcmsTransform final : public Image::IColorTransform {
public:
    CLcmsTransform(cmsHTRANSFORM transform, bool cmyk) : m_transform(transform), m_cmyk(cmyk) {}
    ~CLcmsTransform() { cmsDeleteTransform(m_transform); }
    CLcmsTransform(const CLcmsTransform&) = delete;
    CLcmsTransform& operator=(const CLcmsTransform&) = delete;

    void Apply(const void* input, void* output, uint32_t count) override
    {
        cmsDoTransform(m_transform, input, output, count);
    }
    bool IsValid() const override { return m_transform != nullptr; }
    bool NeedsPercentages() const override { return m_cmyk; }

private:
    const cmsHTRANSFORM m_transform;
    const bool m_cmyk;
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
    CLcmsTransform* object = new (std::nothrow) CLcmsTransform(made, T_COLORSPACE(in) == PT_CMYK);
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
