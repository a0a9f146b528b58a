// Fuzz harness for the archives of the crop parameters (with their polymorphic converter) and the
// crop hypothesis.
//
// Input: one byte whose bit 0 picks the hypothesis (else the parameters), then the control byte
// and archive of FuzzSupport::FuzzParamsArchive.
#include <cstdint>

#include "crop/crophypothesis.h"
#include "paramsarchivefuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    if ((data[0] & 1) != 0) {
        return FuzzSupport::FuzzParamsArchive<Image::CCropHypothesis>(data + 1, size - 1);
    }
    return FuzzSupport::FuzzParamsArchive<Image::CCropParams>(data + 1, size - 1);
}
