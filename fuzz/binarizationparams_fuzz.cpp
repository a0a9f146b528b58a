// Fuzz harness for the binarization parameters archives: one parameters record read directly (the rules in
// paramsarchivefuzz.h).
#include <cstddef>
#include <cstdint>

#include "binarization/binarizationparams.h"
#include "paramsarchivefuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzSupport::FuzzParamsArchive<Image::CBinarizationParams>(data, size);
}
