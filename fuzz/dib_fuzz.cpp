// Fuzz harness for packed bitmaps in global memory (OpenDIB).
//
// Input: two control bytes, the resolutions given to OpenDIB (0 to 255 dpi; 0 takes the header's),
// then the packed bitmap, copied into a global memory block of exactly its size. A bitmap that
// opens gives its page; pages of at most MaxPixels are read whole after the block is freed (the
// pixels were copied). Damaged bitmaps must end in a check error (CCheckException); any other
// exception, a crash, a sanitizer report or a huge allocation is a finding.
#include <cstdint>
#include <cstring>

#include "Image/image.h"
#include "Image/imagefile.h"
#include "Vtrl/errors.h"
#include "bmpformat.h"
#include "os/globalmemory.h"

namespace {

constexpr int64_t MaxPixels = 1 << 20;

void ReadAll(const Vtrl::CPtr<Image::IImage>& image)
{
    const int32_t h = image->GetImageInfo()->GetHeight();
    Vtrl::CPtr<Image::IImageReader> reader = image->CreateReader();
    for (int32_t y = 0; y < h; ++y) {
        if (auto* rle = dynamic_cast<Image::IRLEImageReader*>(reader.Get())) {
            rle->LockLine(y);
        } else if (auto* gray = dynamic_cast<Image::IGrayImageReader*>(reader.Get())) {
            gray->LockLine(y);
        } else {
            dynamic_cast<Image::IRGBImageReader*>(reader.Get())->LockLine(y);
        }
        reader->UnlockLine(y);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) {
        return 0;
    }
    const int32_t xDpi = data[0];
    const int32_t yDpi = data[1];
    Os::HGLOBAL block = Os::GlobalAlloc(Os::GMEM_MOVEABLE, size - 2);
    void* bytes = Os::GlobalLock(block);
    std::memcpy(bytes, data + 2, size - 2);
    Vtrl::CPtr<Image::IBmpImageFileFormat> format(new Bmp::CBmpFileFormat());
    Vtrl::CPtr<Image::IImageFile> file;
    try {
        file = format->OpenDIB(bytes, size - 2, xDpi, yDpi);
    } catch (const Vtrl::CCheckException&) {
    }
    Os::GlobalUnlock(block);
    Os::GlobalFree(block);
    if (file) {
        try {
            Vtrl::CPtr<Image::IImageInfo> info = file->GetPageInfo(0);
            if (int64_t{info->GetWidth()} * info->GetHeight() <= MaxPixels) {
                ReadAll(file->GetPage(0));
            }
        } catch (const Vtrl::CCheckException&) {
        }
    }
    return 0;
}
