// Fuzz harness for the archive of the receipt finder's parameters.
//
// Input: the control byte and archive of FuzzSupport::FuzzParamsArchive. Besides its checks, what
// loads must hold values the finder can use: an archive never carries a value to an internal error
// of Find.
#include <cstdint>
#include <cstdlib>

#include "paramsarchivefuzz.h"
#include "passports/receiptfinder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::FuzzParamsArchive<Image::CReceiptFinderParams>(data, size);
    if (size < 1) {
        return 0;
    }
    Image::CReceiptFinderParams params;
    try {
        Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, data + 1, static_cast<int64_t>(size - 1));
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
        params.Serialize(archive);
    } catch (const Vtrl::CCheckException&) {
        return 0;
    }
    if (!params.Values().IsUsable()) {
        std::abort();
    }
    return 0;
}
