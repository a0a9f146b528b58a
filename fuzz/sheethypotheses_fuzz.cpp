// Fuzz harness for the archives of the sheet hypothesis, the sheet hypotheses list (whose items are
// polymorphic objects) and the sheet-finder parameters.
//
// Input: one byte whose value modulo 3 picks the record (0 hypothesis, 1 list, 2 finder
// parameters), then the control byte and archive of FuzzSupport::FuzzParamsArchive.
#include <cstdint>

#include "crop/sheetfinder.h"
#include "edges/sheethypotheses.h"
#include "paramsarchivefuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    switch (data[0] % 3) {
    case 0:
        return FuzzSupport::FuzzParamsArchive<Image::CSheetHypotesis>(data + 1, size - 1);
    case 1:
        return FuzzSupport::FuzzParamsArchive<Image::CSheetHypoteses>(data + 1, size - 1);
    default:
        return FuzzSupport::FuzzParamsArchive<Image::CSheetFinderParams>(data + 1, size - 1);
    }
}
