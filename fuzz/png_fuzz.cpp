// Fuzz harness for the PNG reader: the input is a PNG file in memory. The page is asked for its
// information, decoded and read line by line. Damaged data must end in a check error; anything else
// (a file or internal error, a sanitizer report, a large allocation) is a finding. Pages of more than
// 4 million pixels are skipped to keep the harness fast.
#include <cstdint>

#include "Image/image.h"
#include "Vtrl/errors.h"
#include "common/bytesource.h"
#include "formatfuzzing.h"
#include "png/pngformat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Vtrl::CPtr<Formats::CPngFormat> format(new Formats::CPngFormat());
    try {
        const Vtrl::CPtr<Image::IImageFile> file =
            format->OpenSource(Formats::ViewMemorySource(data, size, u"fuzz.png"));
        if (FormatFuzz::IsSmallPage(file->GetPageInfo(0))) {
            FormatFuzz::ReadAllLines(file->GetPage(0));
        }
    } catch (const Vtrl::CCheckException&) {
    }
    return 0;
}
