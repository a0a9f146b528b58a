// The coated-stock ink model and the generator of the built-in CMYK profile on LittleCMS.
#include "cmykprofilemodel.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ColorManagement {

namespace {

// Being below 1 keeps Gain strictly rising on 0..1 (its slope at the solid end is 1 - 0.8 = 0.2),
// which is what lets Ungain invert it.
constexpr double DotGain = 0.8;
// Rows: bands red, green, blue; columns: cyan, magenta, yellow.
constexpr double InkDensity[3][3] = {{1.40, 0.10, 0.02}, {0.52, 1.35, 0.08}, {0.18, 0.55, 0.95}};
constexpr double BlackDensity = 1.75;
// Only the media white point tag uses these values. Both directions of the model work relative to
// the paper, so a colour without ink is L* 100 whatever stands here.
constexpr double Paper[3] = {0.89, 0.90, 0.86};
constexpr double TotalInk = 3.0;
// Linear sRGB to XYZ with the D50 white (Bradford-adapted), rows X, Y, Z.
constexpr double RgbToXyz[3][3] = {
    {0.4360747, 0.3850649, 0.1430804}, {0.2225045, 0.7168786, 0.0606169}, {0.0139322, 0.0971045, 0.7141733}};
constexpr double D50[3] = {0.9642, 1.0, 0.8249};
// Grid points of the tables.
constexpr int ForwardPoints = 13;
// The odd count puts a grid node at mid-range of a and b, so neutral colours are sampled directly
// rather than interpolated between tinted neighbours.
constexpr int BackwardPoints = 21;

double Gain(double t)
{
    return t + DotGain * t * (1 - t);
}

// The tone whose printed value is g: t + 0.8 t (1 - t) = g.
double Ungain(double g)
{
    // The smaller root of 0.8 t^2 - 1.8 t + g = 0, the one within 0..1: g = 0.7 gives (1.8 - 1) /
    // 1.6 = 0.5. Keep g within 0..1; above 1.0125 the square root is not real.
    return (1 + DotGain - std::sqrt((1 + DotGain) * (1 + DotGain) - 4 * DotGain * g)) / (2 * DotGain);
}

double LabF(double t)
{
    // Both branches give 6/29 at this limit, so the curve has no step, and LabFInverse changes
    // branch at that value.
    constexpr double e = 216.0 / 24389.0;
    return t > e ? std::cbrt(t) : (24389.0 / 27.0 * t + 16) / 116;
}

double LabFInverse(double t)
{
    // An argument below 4/29 gives a negative result. It is passed on, so that ModelLabToCmyk can
    // recognise the colour as unprintable.
    return t > 6.0 / 29.0 ? t * t * t : 3 * (6.0 / 29.0) * (6.0 / 29.0) * (t - 4.0 / 29.0);
}

// Solves a x = b by Cramer's rule: component c is the determinant of a with column c replaced by
// b, over the determinant of a. The matrix must not be singular, and x must not overlap b, which
// is read again for each component.
void Solve3(const double a[3][3], const double b[3], double x[3])
{
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    for (int c = 0; c < 3; ++c) {
        double m[3][3];
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k) {
                m[r][k] = k == c ? b[r] : a[r][k];
            }
        }
        x[c] = (m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0])) /
               det;
    }
}

void XyzToLab(const double xyz[3], double lab[3])
{
    const double fx = LabF(xyz[0] / D50[0]);
    const double fy = LabF(xyz[1] / D50[1]);
    const double fz = LabF(xyz[2] / D50[2]);
    lab[0] = 116 * fy - 16;
    lab[1] = 500 * (fx - fy);
    lab[2] = 200 * (fy - fz);
}

void LabToXyz(const double lab[3], double xyz[3])
{
    const double fy = (lab[0] + 16) / 116;
    xyz[0] = D50[0] * LabFInverse(fy + lab[1] / 500);
    xyz[1] = D50[1] * LabFInverse(fy);
    xyz[2] = D50[2] * LabFInverse(fy - lab[2] / 200);
}

uint16_t Clamp16(double v)
{
    return static_cast<uint16_t>(std::clamp(std::floor(v + 0.5), 0.0, 65535.0));
}

// Lab in the ICC version 2 16-bit encoding (L 0..100 as 0..0xFF00, a and b + 128 times 256).
void EncodeLabV2(const double lab[3], cmsUInt16Number out[3])
{
    // L* 50 becomes 32640 and a neutral a or b becomes 32768; values off the scale are held at its
    // ends by Clamp16.
    out[0] = Clamp16(lab[0] * 65280.0 / 100.0);
    out[1] = Clamp16((lab[1] + 128) * 256);
    out[2] = Clamp16((lab[2] + 128) * 256);
}

void DecodeLabV2(const cmsUInt16Number in[3], double lab[3])
{
    // The top code 65535 decodes to L* 100.39, so the last grid plane lies slightly above paper
    // white; ModelLabToCmyk clips it.
    lab[0] = in[0] * 100.0 / 65280.0;
    lab[1] = in[1] / 256.0 - 128;
    lab[2] = in[2] / 256.0 - 128;
}

// Called by LittleCMS once per grid node, with 65535 meaning full ink. Returning 0 from a sampler
// would abort the table.
int ForwardSampler(const cmsUInt16Number in[], cmsUInt16Number out[], void*)
{
    const double cmyk[4] = {in[0] / 65535.0, in[1] / 65535.0, in[2] / 65535.0, in[3] / 65535.0};
    double lab[3];
    ModelCmykToLab(cmyk, lab);
    EncodeLabV2(lab, out);
    return 1;
}

int BackwardSampler(const cmsUInt16Number in[], cmsUInt16Number out[], void*)
{
    double lab[3];
    DecodeLabV2(in, lab);
    double cmyk[4];
    ModelLabToCmyk(lab, cmyk);
    for (int i = 0; i < 4; ++i) {
        out[i] = Clamp16(cmyk[i] * 65535);
    }
    return 1;
}

int GamutSampler(const cmsUInt16Number in[], cmsUInt16Number out[], void*)
{
    double lab[3];
    DecodeLabV2(in, lab);
    double cmyk[4];
    // The gamut tag wants 0 for a printable colour and anything else for an unprintable one; the
    // separation itself is not needed here.
    out[0] = ModelLabToCmyk(lab, cmyk) ? 0 : 0xFFFF;
    return 1;
}

// Builds a pipeline of a single sampled grid, or returns null. The caller owns the result, which
// WritePipeline frees.
cmsPipeline* Table(cmsContext context, int points, int inputs, int outputs, cmsSAMPLER16 sampler)
{
    cmsPipeline* pipeline =
        cmsPipelineAlloc(context, static_cast<cmsUInt32Number>(inputs), static_cast<cmsUInt32Number>(outputs));
    if (pipeline == nullptr) {
        return nullptr;
    }
    cmsStage* clut =
        cmsStageAllocCLut16bit(context, static_cast<cmsUInt32Number>(points), static_cast<cmsUInt32Number>(inputs),
                               static_cast<cmsUInt32Number>(outputs), nullptr);
    // Once inserted, the stage belongs to the pipeline and is freed with it; until then it has to
    // be freed separately.
    if (clut == nullptr || !cmsStageSampleCLut16bit(clut, sampler, nullptr, 0) ||
        !cmsPipelineInsertStage(pipeline, cmsAT_END, clut)) {
        if (clut != nullptr) {
            cmsStageFree(clut);
        }
        cmsPipelineFree(pipeline);
        return nullptr;
    }
    return pipeline;
}

bool WriteText(cmsHPROFILE profile, cmsTagSignature tag, const char* text)
{
    cmsMLU* mlu = cmsMLUalloc(cmsGetProfileContextID(profile), 1);
    const bool ok = mlu != nullptr && cmsMLUsetASCII(mlu, "en", "US", text) && cmsWriteTag(profile, tag, mlu);
    cmsMLUfree(mlu);
    return ok;
}

bool WritePipeline(cmsHPROFILE profile, cmsTagSignature tag, cmsPipeline* pipeline)
{
    const bool ok = pipeline != nullptr && cmsWriteTag(profile, tag, pipeline);
    // The tag holds its own copy, so the pipeline is freed whether or not the write succeeded. A
    // null from Table ends up here too and is reported as failure.
    cmsPipelineFree(pipeline);
    return ok;
}

void PutBigEndian16(uint8_t* p, int v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v & 0xFF);
}

} // namespace

void ModelCmykToLab(const double cmyk[4], double lab[3])
{
    double rgb[3];
    const double k = Gain(cmyk[3]);
    for (int b = 0; b < 3; ++b) {
        double density = BlackDensity * k;
        for (int i = 0; i < 3; ++i) {
            density += InkDensity[b][i] * Gain(cmyk[i]);
        }
        // Adding densities multiplies reflectances. Solid black alone gives 10^-1.75 = 0.0178 in
        // every band, about L* 14.
        rgb[b] = std::pow(10.0, -density);
    }
    double xyz[3];
    for (int r = 0; r < 3; ++r) {
        xyz[r] = RgbToXyz[r][0] * rgb[0] + RgbToXyz[r][1] * rgb[1] + RgbToXyz[r][2] * rgb[2];
    }
    XyzToLab(xyz, lab);
}

bool ModelLabToCmyk(const double lab[3], double cmyk[4])
{
    double xyz[3];
    LabToXyz(lab, xyz);
    double rgb[3];
    Solve3(RgbToXyz, xyz, rgb);
    bool inGamut = true;
    double density[3];
    for (int b = 0; b < 3; ++b) {
        // Brighter than the paper or darker than ink can print: clipped.
        if (rgb[b] > 1.0 + 1e-9 || rgb[b] < 1e-4) {
            inGamut = false;
        }
        density[b] = -std::log10(std::clamp(rgb[b], 1e-4, 1.0));
    }
    // Gray component replacement: the black that the density common to all bands would need,
    // squared, moved as little as needed for every ink left over to lie within 0..1.
    const double common = std::min({density[0], density[1], density[2]});
    // Black here is a printed value, after dot gain. A density of 0.875 in all bands gives
    // fullBlack 0.5 and a target of 0.25, leaving 0.4375 per band to the coloured inks.
    const double fullBlack = std::min(1.0, common / BlackDensity);
    double printed[3];
    auto solve = [&](double black) {
        double rest[3];
        for (int b = 0; b < 3; ++b) {
            rest[b] = density[b] - BlackDensity * black;
        }
        // Overwrites the shared `printed`, so each probe by lowest or highest also changes the
        // inks seen afterwards.
        Solve3(InkDensity, rest, printed);
    };
    auto lowest = [&](double black) {
        solve(black);
        return std::min({printed[0], printed[1], printed[2]});
    };
    auto highest = [&](double black) {
        solve(black);
        return std::max({printed[0], printed[1], printed[2]});
    };
    // More black lowers every ink, so the blacks that keep the inks within 0..1 form one interval:
    // the target moves to its nearer end. Each search keeps `good` inside and `bad` outside.
    auto search = [](double good, double bad, auto isGood) {
        // Fifty halvings shrink the interval far below the 1e-6 tolerance used later. If no probe
        // passes, the starting `good` comes back unchanged.
        for (int i = 0; i < 50; ++i) {
            const double middle = (good + bad) / 2;
            (isGood(middle) ? good : bad) = middle;
        }
        return good;
    };
    double black = fullBlack * fullBlack;
    if (lowest(black) < 0) {
        // An ink below zero means too much black, so less is tried. If even no black leaves an ink
        // negative, the result is 0 and the colour is reported as out of gamut below.
        black = search(0.0, black, [&](double b) { return lowest(b) >= 0; });
    } else if (highest(black) > 1) {
        // An ink above solid needs more black. Squaring a value in 0..1 never raises it, so
        // fullBlack is the upper end of the search.
        black = search(fullBlack, black, [&](double b) { return highest(b) <= 1; });
    }
    // The last probe may have been a rejected black, so the inks are solved again for the chosen
    // one.
    solve(black);
    double tones[4];
    for (int i = 0; i < 3; ++i) {
        // The tolerance absorbs what the search leaves at the ends of the interval; larger
        // excesses are clipped and reported.
        if (printed[i] < -1e-6 || printed[i] > 1 + 1e-6) {
            inGamut = false;
        }
        tones[i] = Ungain(std::clamp(printed[i], 0.0, 1.0));
    }
    tones[3] = Ungain(black);
    const double cmy = tones[0] + tones[1] + tones[2];
    if (cmy + tones[3] > TotalInk) {
        inGamut = false;
        // Black is kept and the other inks shrink in proportion: three tones of 0.9 with black 0.6
        // total 3.3, so each is scaled by 2.4 / 2.7 to 0.8. Since black is at most 1, cmy exceeds
        // 2 here and the division is defined.
        const double scale = std::max(0.0, TotalInk - tones[3]) / cmy;
        for (int i = 0; i < 3; ++i) {
            tones[i] *= scale;
        }
    }
    std::copy(tones, tones + 4, cmyk);
    return inGamut;
}

std::vector<uint8_t> BuildDefaultCmykProfile()
{
    std::vector<uint8_t> bytes;
    cmsContext context = cmsCreateContext(nullptr, nullptr);
    if (context == nullptr) {
        return bytes;
    }
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(context);
    bool ok = profile != nullptr;
    if (ok) {
        // Set before any tag is written, because LittleCMS picks the tag types by version. The
        // samplers use the version 2 Lab encoding, so raising this means changing them as well.
        cmsSetProfileVersion(profile, 2.1);
        cmsSetDeviceClass(profile, cmsSigOutputClass);
        cmsSetColorSpace(profile, cmsSigCmykData);
        cmsSetPCS(profile, cmsSigLabData);
        cmsSetHeaderRenderingIntent(profile, INTENT_PERCEPTUAL);
        double paperXyz[3];
        for (int r = 0; r < 3; ++r) {
            paperXyz[r] = RgbToXyz[r][0] * Paper[0] + RgbToXyz[r][1] * Paper[1] + RgbToXyz[r][2] * Paper[2];
        }
        const cmsCIEXYZ white{paperXyz[0], paperXyz[1], paperXyz[2]};
        // The chain stops at the first failure, and each table is built only when its turn comes,
        // so no pipeline is left over.
        ok = WriteText(profile, cmsSigProfileDescriptionTag, "lumivex coated CMYK (ink model, 300% total ink)") &&
             WriteText(profile, cmsSigCopyrightTag, "Generated by lumivex from its ink model; no restrictions") &&
             cmsWriteTag(profile, cmsSigMediaWhitePointTag, &white) &&
             WritePipeline(profile, cmsSigAToB0Tag, Table(context, ForwardPoints, 4, 3, ForwardSampler)) &&
             WritePipeline(profile, cmsSigAToB1Tag, Table(context, ForwardPoints, 4, 3, ForwardSampler)) &&
             cmsLinkTag(profile, cmsSigAToB2Tag, cmsSigAToB0Tag) &&
             WritePipeline(profile, cmsSigBToA0Tag, Table(context, BackwardPoints, 3, 4, BackwardSampler)) &&
             WritePipeline(profile, cmsSigBToA1Tag, Table(context, BackwardPoints, 3, 4, BackwardSampler)) &&
             cmsLinkTag(profile, cmsSigBToA2Tag, cmsSigBToA0Tag) &&
             WritePipeline(profile, cmsSigGamutTag, Table(context, BackwardPoints, 3, 1, GamutSampler));
    }
    cmsUInt32Number size = 0;
    // The first call only measures. An ICC header alone takes 128 bytes, so a size up to that
    // holds no tags.
    if (ok && cmsSaveProfileToMem(profile, nullptr, &size) && size > 128) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) {
            bytes.clear();
        }
    }
    // The profile was created in this context, so it is closed before the context is deleted.
    if (profile != nullptr) {
        cmsCloseProfile(profile);
    }
    cmsDeleteContext(context);
    if (bytes.size() > 128) {
        // The creation date is the only field that would change from run to run.
        const int date[6] = {2004, 6, 21, 0, 0, 0};
        for (int i = 0; i < 6; ++i) {
            // The date is six big-endian 16-bit numbers from offset 24 of the header; 2004 is
            // stored as 07 D4. The size check above guarantees that these bytes exist.
            PutBigEndian16(bytes.data() + 24 + 2 * i, date[i]);
        }
    }
    return bytes;
}

} // namespace ColorManagement
