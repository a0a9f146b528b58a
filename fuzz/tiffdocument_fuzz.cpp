// Fuzz harness for the TIFF form of the legacy single-file document.
//
// Input: the TIFF file's bytes. The page and preview are loaded and read through, and the file is
// imported into a temporary folder that is then reopened. A damaged file must end in a check error
// or a file error, never in a crash or an internal error (a steep skew vector, margins that leave
// no page and pages of other sizes included).
#include <cstdint>
#include <cstdlib>

#include "Vtrl/errors.h"
#include "document/legacy/tiffdocument.h"
#include "legacyfuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LegacyFuzz::Initialize();
    const Vtrl::CUnicodeString path = LegacyFuzz::WriteInput(u"tiffdocument_fuzz.tif", data, size);
    try {
        LegacyFuzz::ReadAll(Image::LoadTiffDocumentImage(path));
        LegacyFuzz::ReadAll(Image::LoadTiffDocumentPreview(path));
    } catch (const Vtrl::CCheckException&) {
    }
    LegacyFuzz::ImportAndReopen(path);
    return 0;
}
