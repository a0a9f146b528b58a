// Fuzz harness for the archive of the sheet-crop generator's parameters.
//
// Input: the control byte and archive of FuzzSupport::FuzzParamsArchive.
#include <cstdint>

#include "edges/sheetcropgenerator.h"
#include "paramsarchivefuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzSupport::FuzzParamsArchive<Image::CSheetCropHypotesesGeneratorParamsNew>(data, size);
}
