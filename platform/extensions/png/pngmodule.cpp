// The module "lumivex-format-png.so": adds the PNG format when it loads.
#include "Vtrl/verinfo.h"
#include "common/moduleentry.h"
#include "png/pngformat.h"

VTRL_MODULE_VERSION_INFO("OriginalFilename", LUMIVEX_MODULE_FILE_NAME);
VTRL_MODULE_VERSION_INFO("FileDescription", "lumivex PNG file format");

namespace {

void AddPngFormat()
{
    Formats::AddFormatToCollection(Vtrl::CPtr<Image::IImageFileFormat>(new Formats::CPngFormat()));
}

} // namespace

LUMIVEX_FORMAT_MODULE(AddPngFormat)
