// Fuzz harness for the JPEG reader.
//
// Input: the bytes of a JPEG file, read through an opener over memory. A file that opens gives its
// page; pages of at most MaxPixels are read whole top-down (the sequential decoder), then a second
// page bottom-up (one decode into a mapped image). Damaged files must end in a check error
// (CCheckException); any other exception, a crash, a sanitizer report, a hang or a huge allocation
// is a finding.
#include <cstdint>

#include "Image/fileopener.h"
#include "Image/image.h"
#include "Image/imagefile.h"
#include "Vtrl/errors.h"
#include "Vtrl/memoryfile.h"
#include "jpegformat.h"

namespace {

constexpr int64_t MaxPixels = 1 << 20;

class CMemoryOpener final : public Image::IBaseFileOpener {
public:
    CMemoryOpener(const uint8_t* data, size_t size) : m_data(data), m_size(static_cast<int64_t>(size)) {}
    Vtrl::CPtrOwner<Vtrl::CBaseFile> OpenFile() override
    {
        return Vtrl::CPtrOwner<Vtrl::CBaseFile>(new Vtrl::CMemoryFile(Vtrl::ViewOfBytes, m_data, m_size, u"fuzz.jpg"));
    }
    Vtrl::CUnicodeString GetFileName() const override { return u"fuzz.jpg"; }
    Vtrl::CPtrOwner<Vtrl::CBaseFile> CreateFile() override { Vtrl::InternalError(); }

private:
    const uint8_t* m_data;
    int64_t m_size;
};

void ReadAll(const Vtrl::CPtr<Image::IImage>& image, bool reverse)
{
    const int32_t h = image->GetImageInfo()->GetHeight();
    Vtrl::CPtr<Image::IImageReader> reader = image->CreateReader();
    for (int32_t i = 0; i < h; ++i) {
        const int32_t y = reverse ? h - 1 - i : i;
        if (auto* gray = dynamic_cast<Image::IGrayImageReader*>(reader.Get())) {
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
    Vtrl::CPtr<Image::IImageFileFormat> format(new Jpeg::CJpegFileFormat());
    Vtrl::CPtr<Image::IBaseFileOpener> opener(new CMemoryOpener(data, size));
    try {
        Vtrl::CPtr<Image::IImageFile> file = format->OpenFileFromOpener(opener);
        Vtrl::CPtr<Image::IImageInfo> info = file->GetPageInfo(0);
        if (int64_t{info->GetWidth()} * info->GetHeight() > MaxPixels) {
            return 0;
        }
        ReadAll(file->GetPage(0), false);
        ReadAll(file->GetPage(0), true);
    } catch (const Vtrl::CCheckException&) {
    }
    return 0;
}
