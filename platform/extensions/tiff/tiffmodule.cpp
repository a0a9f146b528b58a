// The module "lumivex-format-tiff.so": adds the TIFF format when it loads.
#include "Vtrl/verinfo.h"
#include "common/moduleentry.h"
#include "tiff/tiffformat.h"

VTRL_MODULE_VERSION_INFO("OriginalFilename", LUMIVEX_MODULE_FILE_NAME);
VTRL_MODULE_VERSION_INFO("FileDescription", "lumivex TIFF file format");

namespace {

void AddTiffFormat()
{
    Formats::AddFormatToCollection(Vtrl::CPtr<Image::IImageFileFormat>(new Formats::CTiffFormat()));
}

} // namespace

LUMIVEX_FORMAT_MODULE(AddTiffFormat)
