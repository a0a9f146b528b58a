// Fuzz harness for the mapped bitmap files of a document folder (planes and preview).
//
// Input: the file's bytes. The bytes are written to a file of the private virtual root, opened
// with OpenMappedBitmapFile and, when it opens, every line is read through the mapping: a header
// that promises more rows than the file holds must give null, never a mapping past the end.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Image/image.h"
#include "Image/imagereaders.h"
#include "Vtrl/diskfile.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/module.h"
#include "document/folder/componentimages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Vtrl::InitializeModules();
    static const Vtrl::CUnicodeString path =
        Vtrl::FileSystem::Merge(Vtrl::FileSystem::GetVirtualRootDir(), u"mappedbitmap_fuzz.qvdat");
    {
        Vtrl::CFile file(path, Vtrl::FO_Create | Vtrl::FO_Read | Vtrl::FO_Write);
        if (size > 0) {
            file.Write(data, static_cast<int64_t>(size));
        }
    }
    const Vtrl::CPtr<Image::IImage> image = Image::OpenMappedBitmapFile(path);
    if (image.IsNull()) {
        return 0;
    }
    const int32_t width = image->GetImageInfo()->GetWidth();
    const int32_t height = image->GetImageInfo()->GetHeight();
    const int32_t bytes = image->GetColorType() == Image::ICT_Gray ? width : 3 * width;
    const Vtrl::CPtr<Image::IImageReader> reader = image->CreateReader();
    unsigned sum = 0;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* line =
            image->GetColorType() == Image::ICT_Gray
                ? reinterpret_cast<const uint8_t*>(dynamic_cast<Image::IGrayImageReader&>(*reader).LockLine(y))
                : reinterpret_cast<const uint8_t*>(dynamic_cast<Image::IRGBImageReader&>(*reader).LockLine(y));
        sum += line[0] + line[bytes - 1];
        reader->UnlockLine(y);
    }
    return sum == 0xFFFFFFFFu ? 1 : 0;
}
