// Fuzz harness for the black-and-white read pump: run-length rows from a stream, validated.
//
// Input: bytes 0-1 the width (little-endian, 1..4096), byte 2 the height (1..32), byte 3 the
// source (bit 0: a file read stream over the rest, else a stream that delivers at most
// byte 3 >> 1 bytes per read, 0 meaning no limit); the rest is the stream. A bad row must end in a
// check error. Every row of the image must be a valid run-length row afterwards, and an image read
// whole must write back exactly the bytes it was read from.
#include <cstdint>
#include <cstdlib>

#include "Image/image.h"
#include "Image/imageservices.h"
#include "Vtrl/errors.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "bytestreams.h"
#include "rle/rlelines.h"
#include "toolset/imagestreampumps.h"
#include "toolset/imagestreams.h"

namespace {

class COpener final : public Image::IBaseFileOpener {
public:
    COpener(const uint8_t* data, size_t size) : m_data(data), m_size(static_cast<int64_t>(size)) {}
    Vtrl::CPtrOwner<Vtrl::CBaseFile> OpenFile() override
    {
        return Vtrl::CPtrOwner<Vtrl::CBaseFile>(new Vtrl::CMemoryFile(Vtrl::ViewOfBytes, m_data, m_size, u"fuzz"));
    }
    Vtrl::CUnicodeString GetFileName() const override { return u"fuzz"; }
    Vtrl::CPtrOwner<Vtrl::CBaseFile> CreateFile() override { Vtrl::InternalError(); }

private:
    const uint8_t* m_data;
    int64_t m_size;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > (1u << 20)) {
        return 0;
    }
    Vtrl::InitializeModules();
    const int32_t width = (data[0] | (data[1] << 8)) % 4096 + 1;
    const int32_t height = data[2] % 32 + 1;
    const bool fileStream = (data[3] & 1) != 0;
    const int32_t maxPerRead = data[3] >> 1;
    const uint8_t* body = data + 4;
    const size_t bodySize = size - 4;

    const Vtrl::CPtr<Image::IImageServices> services =
        Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices");
    const Vtrl::CPtr<Image::IImage> image = services->CreateMemoryRLEImage(width, height, 300);
    Image::CReadImageStreamPtr stream;
    TestSupport::CBytesReadStream* bytes = nullptr;
    bool complete = false;
    try {
        if (fileStream) {
            stream = Image::CReadImageStreamPtr(
                new Image::CFileReadStream(Vtrl::CPtr<Image::IBaseFileOpener>(new COpener(body, bodySize))));
        } else {
            bytes = new TestSupport::CBytesReadStream(TestSupport::Bytes(body, body + bodySize), u"fuzz", maxPerRead);
            stream = Image::CReadImageStreamPtr(bytes);
        }
        Image::ReadBWImageFromStream(image, *stream);
        complete = true;
    } catch (const Vtrl::CCheckException&) {
        // damaged data, reported as such
    }

    const Vtrl::CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(image);
    for (int32_t y = 0; y < height; ++y) {
        if (!CheckRleLines(reader->LockLine(y), width, 1)) {
            std::abort();
        }
        reader->UnlockLine(y);
    }
    if (complete && bytes != nullptr) {
        TestSupport::CBytesWriteStream out;
        Image::WriteBWImageToStream(image, out);
        if (static_cast<int64_t>(out.Written.size()) != bytes->GetPosition() ||
            !std::equal(out.Written.begin(), out.Written.end(), body)) {
            std::abort();
        }
    }
    return 0;
}
