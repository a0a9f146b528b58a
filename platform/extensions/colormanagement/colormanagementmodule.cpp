// The colour-management module: the six C entry points over the LittleCMS core.
#include "Image/colormanagement.h"
#include "Vtrl/verinfo.h"
#include "lcmscore.h"

VTRL_MODULE_VERSION_INFO("OriginalFilename", LUMIVEX_MODULE_FILE_NAME);
VTRL_MODULE_VERSION_INFO("FileDescription", "lumivex colour management on LittleCMS 2");

// C linkage keeps the names unmangled, so they can be looked up by plain name; default visibility
// exports them even when the build hides symbols.
#define LUMIVEX_EXPORT extern "C" __attribute__((visibility("default")))

LUMIVEX_EXPORT int OpenProfile(const char* path, Image::ColorProfileHandle* profile)
{
    // The namespace qualifier is essential: the bare name would call this wrapper again without
    // end. The same holds for the wrappers below.
    return ColorManagement::OpenProfile(path, profile);
}

LUMIVEX_EXPORT int OpenEmbeddedProfile(const void* bytes, uint32_t count, Image::ColorProfileHandle* profile)
{
    return ColorManagement::OpenEmbeddedProfile(bytes, count, profile);
}

LUMIVEX_EXPORT int CreatePredefinedProfile(int32_t kind, Image::ColorProfileHandle* profile)
{
    return ColorManagement::CreatePredefinedProfile(kind, profile);
}

LUMIVEX_EXPORT int ReleaseProfile(Image::ColorProfileHandle profile)
{
    return ColorManagement::ReleaseProfile(profile);
}

// Returns 0 with a transform that the caller must hand to ReleaseColorTransform, or -1. The core
// ignores `flags`.
LUMIVEX_EXPORT int CreateColorTransform(Image::ColorProfileHandle input, int32_t inputFormat,
                                        Image::ColorProfileHandle output, int32_t outputFormat, int32_t flags,
                                        Image::ColorTransformHandle* transform)
{
    return ColorManagement::CreateColorTransform(input, inputFormat, output, outputFormat, flags, transform);
}

LUMIVEX_EXPORT int ReleaseColorTransform(Image::ColorTransformHandle transform)
{
    // A null handle is accepted, and the result is 0 in every case.
    return ColorManagement::ReleaseColorTransform(transform);
}
