// Fuzz harness for the BMP reader: bitmap files of every header, depth and coding.
//
// Input: the bytes of a bitmap file, read through an opener over memory. A file that opens gives
// its page; pages of at most MaxPixels are read whole (in stored order for half the inputs, the
// other order for the rest), written back through the BMP writer, and read again: the second read
// must give the same pixels. Damaged files must end in a check error (CCheckException); any other
// exception, a crash, a sanitizer report or a huge allocation is a finding.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Image/fileopener.h"
#include "Image/image.h"
#include "Image/imagefile.h"
#include "Vtrl/errors.h"
#include "Vtrl/memoryfile.h"
#include "bmpformat.h"

namespace {

constexpr int64_t MaxPixels = 1 << 20;

// Opens the input, or a file in memory that the writer fills.
class CMemoryOpener final : public Image::IBaseFileOpener {
public:
    CMemoryOpener(const uint8_t* data, size_t size) : m_data(data), m_size(static_cast<int64_t>(size)) {}
    Vtrl::CPtrOwner<Vtrl::CBaseFile> OpenFile() override
    {
        if (m_written != nullptr) {
            return Vtrl::CPtrOwner<Vtrl::CBaseFile>(
                new Vtrl::CMemoryFile(m_written->GetBuffer(), m_written->GetLength(), u"written.bmp"));
        }
        return Vtrl::CPtrOwner<Vtrl::CBaseFile>(new Vtrl::CMemoryFile(Vtrl::ViewOfBytes, m_data, m_size, u"fuzz.bmp"));
    }
    Vtrl::CUnicodeString GetFileName() const override { return u"fuzz.bmp"; }
    Vtrl::CPtrOwner<Vtrl::CBaseFile> CreateFile() override
    {
        // The writer's file stays here when the writer closes it.
        return Vtrl::CPtrOwner<Vtrl::CBaseFile>(new CKeptFile(*this));
    }

private:
    class CKeptFile final : public Vtrl::CMemoryFile {
    public:
        explicit CKeptFile(CMemoryOpener& owner) : m_owner(owner) {}
        void Close() override { m_owner.m_written.reset(new Vtrl::CMemoryFile(GetBuffer(), GetLength())); }

    private:
        CMemoryOpener& m_owner;
    };

    const uint8_t* m_data;
    int64_t m_size;
    std::unique_ptr<Vtrl::CMemoryFile> m_written;
};

std::vector<uint8_t> ReadAll(const Vtrl::CPtr<Image::IImage>& image, bool reverse)
{
    const Vtrl::CPtr<Image::IImageInfo> info = image->GetImageInfo();
    const int32_t w = info->GetWidth();
    const int32_t h = info->GetHeight();
    std::vector<uint8_t> pixels;
    Vtrl::CPtr<Image::IImageReader> reader = image->CreateReader();
    for (int32_t i = 0; i < h; ++i) {
        const int32_t y = reverse ? h - 1 - i : i;
        if (auto* rle = dynamic_cast<Image::IRLEImageReader*>(reader.Get())) {
            for (const Image::CRleStroke* s = rle->LockLine(y); !IsRleTerminator(*s); ++s) {
                pixels.push_back(static_cast<uint8_t>(s->Start));
                pixels.push_back(static_cast<uint8_t>(s->End));
            }
            pixels.push_back(0xFF);
            rle->UnlockLine(y);
        } else if (auto* gray = dynamic_cast<Image::IGrayImageReader*>(reader.Get())) {
            const Image::CGrayColor* line = gray->LockLine(y);
            pixels.insert(pixels.end(), line, line + w);
            gray->UnlockLine(y);
        } else {
            auto* rgb = dynamic_cast<Image::IRGBImageReader*>(reader.Get());
            const auto* line = reinterpret_cast<const uint8_t*>(rgb->LockLine(y));
            pixels.insert(pixels.end(), line, line + 3 * w);
            rgb->UnlockLine(y);
        }
    }
    return pixels;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Vtrl::CPtr<Image::IBmpImageFileFormat> format(new Bmp::CBmpFileFormat());
    Vtrl::CPtr<CMemoryOpener> opener(new CMemoryOpener(data, size));
    try {
        Vtrl::CPtr<Image::IImageFile> file =
            format->OpenFileFromOpener(Vtrl::CPtr<Image::IBaseFileOpener>(opener.Get()));
        Vtrl::CPtr<Image::IImageInfo> info = file->GetPageInfo(0);
        if (int64_t{info->GetWidth()} * info->GetHeight() > MaxPixels) {
            return 0;
        }
        Vtrl::CPtr<Image::IImage> page = file->GetPage(0);
        ReadAll(page, size % 2 == 1);
        format->CreateWriter(Vtrl::CPtr<Image::IBaseFileOpener>(opener.Get()))->WritePage(page, nullptr);
        Vtrl::CPtr<Image::IImage> again =
            format->OpenFileFromOpener(Vtrl::CPtr<Image::IBaseFileOpener>(opener.Get()))->GetPage(0);
        if (again->GetColorType() != page->GetColorType() || ReadAll(again, false) != ReadAll(page, false)) {
            std::abort(); // the writer lost pixels
        }
    } catch (const Vtrl::CCheckException&) {
    }
    return 0;
}
