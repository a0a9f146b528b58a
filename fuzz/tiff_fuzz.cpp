// Fuzz harness for the TIFF reader: the input is a TIFF file in memory.
//
// Every page is asked for its information, decoded and read line by line; the document operations of
// the first page are asked too (pages, description, scanner record, stored properties, colour page).
// Damaged data must end in a check error; a file error, an internal error, a sanitizer report or a
// large allocation is a finding. Pages of more than 4 million pixels are skipped: the size caps keep
// what a small file can declare bounded, and the harness stays fast.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "Image/image.h"
#include "Image/tiffformat.h"
#include "Properties/propertysetimpl.h"
#include "Vtrl/errors.h"
#include "common/bytesource.h"
#include "formatfuzzing.h"
#include "tiff/tiffformat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Vtrl::CPtr<Formats::CTiffFormat> format(new Formats::CTiffFormat());
    try {
        const Vtrl::CPtr<Image::ITiffImageFile> file =
            format->OpenSource(Formats::ViewMemorySource(data, size, u"fuzz.tif"));
        int32_t colour = -1;
        int32_t preview = -1;
        bool described = false;
        try {
            if (file->GetDocumentPages(colour, preview, described)) {
                file->GetDocumentDescription();
                bool valid = false;
                file->GetScannerRecord(valid);
                Vtrl::CPtr<CPropertySetImpl> properties(new CPropertySetImpl());
                file->GetStoredProperties(properties.Get());
                if (colour >= 0 && FormatFuzz::IsSmallPage(file->GetPageInfo(colour))) {
                    Vtrl::CPtr<Image::IImage> page = file->GetColorPage(colour, nullptr);
                    if (!page.IsNull()) {
                        FormatFuzz::ReadAllLines(page);
                    }
                }
            }
        } catch (const Vtrl::CCheckException&) {
        }
        const int32_t pages = std::min(file->GetPageCount(), 16);
        for (int32_t i = 0; i < pages; ++i) {
            try {
                file->GetPageCompression(i);
                if (FormatFuzz::IsSmallPage(file->GetPageInfo(i))) {
                    FormatFuzz::ReadAllLines(file->GetPage(i));
                }
            } catch (const Vtrl::CCheckException&) {
            }
        }
    } catch (const Vtrl::CCheckException&) {
    }
    return 0;
}
