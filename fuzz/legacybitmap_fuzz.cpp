// Fuzz harness for the bitmap form of the legacy single-file document.
//
// Input: the file's bytes. The file is recognised, its page and preview loaded and read through,
// and it is imported into a temporary folder that is then reopened. A damaged file must end in a
// check error (the document error of the form), never in a crash, an internal error or a mapping
// past the end of the file.
#include <cstdint>
#include <cstdlib>

#include "Vtrl/diskfile.h"
#include "Vtrl/errors.h"
#include "Vtrl/filesystem.h"
#include "document/legacy/legacybitmapdocument.h"
#include "legacyfuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LegacyFuzz::Initialize();
    const Vtrl::CUnicodeString path = LegacyFuzz::WriteInput(u"legacybitmap_fuzz.bmp", data, size);
    try {
        if (!Image::IsLegacyDocumentFile(path)) {
            return 0;
        }
        LegacyFuzz::ReadAll(Image::LoadLegacyBitmapDocumentImage(path));
        LegacyFuzz::ReadAll(Image::LoadLegacyBitmapDocumentPreview(path));
    } catch (const Vtrl::CCheckException&) {
    }
    LegacyFuzz::ImportAndReopen(path);
    return 0;
}
