// The bytes of defaultcmykprofile.icc, included as they are.
#include "streams/defaultcmykprofile.h"

// The build names the file as a quoted string literal.
#ifndef LUMIVEX_DEFAULT_CMYK_PROFILE
#error "LUMIVEX_DEFAULT_CMYK_PROFILE must name defaultcmykprofile.icc"
#endif

__asm__(".pushsection .rodata\n"
        ".balign 16\n"
        "lumivex_default_cmyk_profile_begin:\n"
        ".incbin " LUMIVEX_DEFAULT_CMYK_PROFILE "\n"
        "lumivex_default_cmyk_profile_end:\n"
        ".popsection\n");

extern "C" const uint8_t lumivex_default_cmyk_profile_begin[];
extern "C" const uint8_t lumivex_default_cmyk_profile_end[];

namespace Image {

const uint8_t* DefaultCmykProfileBytes()
{
    return lumivex_default_cmyk_profile_begin;
}

uint32_t DefaultCmykProfileSize()
{
    return static_cast<uint32_t>(lumivex_default_cmyk_profile_end - lumivex_default_cmyk_profile_begin);
}

} // namespace Image
