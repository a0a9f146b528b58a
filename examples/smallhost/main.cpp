// lumivex-smallhost: the smallest host of an installed lumivex. It loads the library from the
// installed module folder, opens the image file named on its command line and prints its first
// page's size, colour type and resolution, and the mean darkness of its pixels (gray pages).
// Exit codes: 0 done, 1 the library raised an error, 2 bad arguments.
#include <cstdint>
#include <cstdio>

#include "Image/extensionsmanager.h"
#include "Image/image.h"
#include "Image/imagefile.h"
#include "Image/imageinfo.h"
#include "Image/imagereaders.h"
#include "Image/imageservices.h"
#include "Vtrl/errors.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"

namespace {

const char* ColorTypeName(Image::TImageColorType type)
{
    return type == Image::ICT_RLE ? "black-and-white" : type == Image::ICT_Gray ? "gray" : "colour";
}

int Run(const char* input)
{
    if (!Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(LUMIVEX_MODULE_DIR "/liblumivex.so"))) {
        std::fprintf(stderr, "lumivex-smallhost: cannot load %s/liblumivex.so\n", LUMIVEX_MODULE_DIR);
        return 1;
    }
    Vtrl::CreateObject<Image::IExtensionsManager>(u"Image.ExtensionsManager")->LoadExtensions();
    const auto services = Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices");
    const Vtrl::CPtr<Image::IImageFile> file = services->OpenImageFile(Vtrl::CUnicodeString::FromUtf8(input), 0);
    const Vtrl::CPtr<Image::IImage> page = file->GetPage(0);
    const Vtrl::CPtr<Image::IImageInfo> info = page->GetImageInfo();
    std::printf("%d x %d, %s, %d x %d dpi", static_cast<int>(info->GetWidth()), static_cast<int>(info->GetHeight()),
                ColorTypeName(page->GetColorType()), static_cast<int>(info->GetHorizontalResolution()),
                static_cast<int>(info->GetVerticalResolution()));
    const Vtrl::CPtr<Image::IImageReader> reader = page->CreateReader();
    if (auto* gray = dynamic_cast<Image::IGrayImageReader*>(reader.Get())) {
        int64_t sum = 0;
        for (int32_t y = 0; y < info->GetHeight(); ++y) {
            const Image::CGrayColor* line = gray->LockLine(y);
            for (int32_t x = 0; x < info->GetWidth(); ++x) {
                sum += line[x];
            }
            gray->UnlockLine(y);
        }
        const double pixels = static_cast<double>(info->GetWidth()) * info->GetHeight();
        std::printf(", mean darkness %.2f", static_cast<double>(sum) / pixels);
    }
    std::printf("\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: lumivex-smallhost IMAGE\n");
        return 2;
    }
    try {
        return Run(argv[1]);
    } catch (const Vtrl::CCheckException& error) {
        std::fprintf(stderr, "lumivex-smallhost: %s: %s\n", error.GetErrorName().ToUtf8().c_str(),
                     error.GetParam(0).ToUtf8().c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "lumivex-smallhost: %s\n", error.what());
    }
    return 1;
}
