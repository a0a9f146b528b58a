// Fuzz harness for the old binarization parameters archive: one record read directly (the rules in
// paramsarchivefuzz.h).
#include <cstddef>
#include <cstdint>

#include "binarization/oldbinarizationparams.h"
#include "paramsarchivefuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzSupport::FuzzParamsArchive<Image::COldBinarizationParams>(data, size);
}
