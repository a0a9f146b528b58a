// The module "lumivex-format-bmp.so": adds the bitmap format when it loads.
#include "Vtrl/verinfo.h"
#include "bmpformat.h"
#include "common/moduleentry.h"

VTRL_MODULE_VERSION_INFO("OriginalFilename", LUMIVEX_MODULE_FILE_NAME);
VTRL_MODULE_VERSION_INFO("FileDescription", "lumivex BMP file format");

namespace {

void AddBmpFormat()
{
    Formats::AddFormatToCollection(Vtrl::CPtr<Image::IImageFileFormat>(new Bmp::CBmpFileFormat()));
}

} // namespace

LUMIVEX_FORMAT_MODULE(AddBmpFormat)
