// An embedded ICC profile from untrusted bytes through the colour-management module: opened, a
// transform made for every input format code that may fit it, and a few pixels converted.
//
// Input: one byte selecting the values, then the profile bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Image/colormanagement.h"
#include "lcmscore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const uint8_t seed = data[0];
    Image::ColorProfileHandle profile = nullptr;
    ColorManagement::OpenEmbeddedProfile(data + 1, static_cast<uint32_t>(size - 1), &profile);
    if (profile == nullptr) {
        return 0;
    }
    Image::ColorProfileHandle rgb = nullptr;
    ColorManagement::CreatePredefinedProfile(Image::PP_Rgb, &rgb);
    // Values from the seed, including the edges and beyond them.
    double doubles[16];
    float floats[16];
    for (int i = 0; i < 16; ++i) {
        doubles[i] = ((seed * 37 + i * 11) % 300) / 2.0 - 25.0;
        floats[i] = static_cast<float>(doubles[i]);
    }
    for (int32_t code : {3, 4, 5, 7, 8, 9, 10}) {
        Image::ColorTransformHandle transform = nullptr;
        ColorManagement::CreateColorTransform(profile, code, rgb, 1, 0, &transform);
        if (transform != nullptr) {
            uint8_t out[3 * 4];
            const bool isFloat = code == 3 || code == 4 || code == 5;
            transform->Apply(isFloat ? static_cast<const void*>(floats) : doubles, out, 3);
            ColorManagement::ReleaseColorTransform(transform);
        }
    }
    ColorManagement::ReleaseProfile(rgb);
    ColorManagement::ReleaseProfile(profile);
    return 0;
}
