// The module "lumivex-format-jpeg.so": adds the JPEG format when it loads.
#include "Vtrl/verinfo.h"
#include "common/moduleentry.h"
#include "jpegformat.h"

VTRL_MODULE_VERSION_INFO("OriginalFilename", LUMIVEX_MODULE_FILE_NAME);
VTRL_MODULE_VERSION_INFO("FileDescription", "lumivex JPEG file format");

namespace {

void AddJpegFormat()
{
    Formats::AddFormatToCollection(Vtrl::CPtr<Image::IImageFileFormat>(new Jpeg::CJpegFileFormat()));
}

} // namespace

LUMIVEX_FORMAT_MODULE(AddJpegFormat)
