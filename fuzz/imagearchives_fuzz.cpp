// Fuzz harness for the image and region archives: ReadImage and ReadRegion of the image services on
// arbitrary bytes, with the deflate and CCITT codec modules loaded by the extensions manager from
// the program's folder and a small memory budget.
//
// Input: one control byte, then the archive. Bit 0 reads a region instead of an image; bit 1 reads
// through a file of unknown length (a pipe: no count can be checked against the remaining bytes);
// bits 2..4 pick the archive's buffer size. Damage must end in a check error (CCheckException); an
// internal error, any other exception, a crash, a sanitizer report or a large allocation is a
// finding. An image that loads is read row by row (every black-and-white row must be valid),
// written back with its compression and read again: the pixels must match. A region that loads is
// written and read again and must be equal.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "Image/extensionsmanager.h"
#include "Image/garbagecollector.h"
#include "Image/image.h"
#include "Image/imageservices.h"
#include "Image/rlestroke.h"
#include "Vtrl/archive.h"
#include "Vtrl/errors.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "propertiesmodule.h"
#include "rle/rlelines.h"
#include "services.h"
#include "streamfile.h"

namespace {

using Vtrl::CPtr;

const CPtr<Image::IImageServices>& Services()
{
    static const CPtr<Image::IImageServices> services = [] {
        FuzzSupport::LoadPropertiesModule();
        TestSupport::LoadExtensions();
        if (!Vtrl::IsRegisteredClassName(u"Image.ZipServices") ||
            !Vtrl::IsRegisteredClassName(u"Image.CcittServices")) {
            std::abort(); // the codec modules must sit beside the harness
        }
        GarbageCollector::SetMemoryLimit(int64_t{16} << 20);
        return TestSupport::Services();
    }();
    return services;
}

// Every row of `image` as bytes (run-length rows as their words), checked as it is read.
std::vector<uint8_t> Rows(const CPtr<Image::IImage>& image)
{
    const CPtr<Image::IImageInfo> info = image->GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    std::vector<uint8_t> bytes;
    switch (image->GetColorType()) {
    case Image::ICT_RLE: {
        const CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(image);
        for (int32_t y = 0; y < height; ++y) {
            const Image::CRleStroke* row = reader->LockLine(y);
            if (!CheckRleLines(row, width, 1)) {
                std::abort();
            }
            const auto* first = reinterpret_cast<const uint8_t*>(row);
            bytes.insert(bytes.end(), first, first + 4 * CountRleLineWords(row));
            reader->UnlockLine(y);
        }
        break;
    }
    case Image::ICT_Gray: {
        const CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
        for (int32_t y = 0; y < height; ++y) {
            const auto* row = reinterpret_cast<const uint8_t*>(reader->LockLine(y));
            bytes.insert(bytes.end(), row, row + width);
            reader->UnlockLine(y);
        }
        break;
    }
    case Image::ICT_RGB: {
        const CPtr<Image::IRGBImageReader> reader = Image::CreateRGBImageReader(image);
        for (int32_t y = 0; y < height; ++y) {
            const auto* row = reinterpret_cast<const uint8_t*>(reader->LockLine(y));
            bytes.insert(bytes.end(), row, row + 3 * static_cast<size_t>(width));
            reader->UnlockLine(y);
        }
        break;
    }
    default:
        std::abort();
    }
    return bytes;
}

std::vector<uint8_t> Store(const std::function<void(Vtrl::CArchive&)>& write)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    write(archive);
    archive.Close();
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

template <class T, class Read> T Load(const uint8_t* data, size_t size, bool unknownLength, int bufferSize, Read read)
{
    Vtrl::CMemoryFile memory(Vtrl::ViewOfBytes, data, static_cast<int64_t>(size), u"fuzz");
    TestSupport::CStreamFile stream(data, static_cast<int64_t>(size), u"fuzz");
    Vtrl::CBaseFile& file = unknownLength ? static_cast<Vtrl::CBaseFile&>(stream) : memory;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load, bufferSize);
    return read(archive);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20)) {
        return 0;
    }
    const CPtr<Image::IImageServices>& services = Services();
    const uint8_t control = data[0];
    const bool region = (control & 1) != 0;
    const bool unknownLength = (control & 2) != 0;
    const int bufferSizes[] = {1, 3, 16, 64, 512, 4096, 65536, 7};
    const int bufferSize = bufferSizes[(control >> 2) & 7];
    const uint8_t* body = data + 1;
    const size_t bodySize = size - 1;

    try {
        if (region) {
            const CPtr<Image::IRegion> loaded = Load<CPtr<Image::IRegion>>(
                body, bodySize, unknownLength, bufferSize, [&](Vtrl::CArchive& a) { return services->ReadRegion(a); });
            const std::vector<uint8_t> again = Store([&](Vtrl::CArchive& a) { services->WriteRegion(a, loaded); });
            const CPtr<Image::IRegion> back = Load<CPtr<Image::IRegion>>(
                again.data(), again.size(), false, 4096, [&](Vtrl::CArchive& a) { return services->ReadRegion(a); });
            if (loaded.IsNull() != back.IsNull() || (!loaded.IsNull() && !back->IsEqual(*loaded))) {
                std::abort();
            }
            return 0;
        }
        const CPtr<Image::IImage> image = Load<CPtr<Image::IImage>>(
            body, bodySize, unknownLength, bufferSize, [&](Vtrl::CArchive& a) { return services->ReadImage(a); });
        const std::vector<uint8_t> rows = Rows(image);
        for (const int32_t compression : {0, 1}) {
            const std::vector<uint8_t> again =
                Store([&](Vtrl::CArchive& a) { services->WriteImage(a, image, compression); });
            const CPtr<Image::IImage> back = Load<CPtr<Image::IImage>>(
                again.data(), again.size(), false, 4096, [&](Vtrl::CArchive& a) { return services->ReadImage(a); });
            if (back->GetColorType() != image->GetColorType() || Rows(back) != rows) {
                std::abort();
            }
        }
    } catch (const Vtrl::CCheckException&) {
        return 0;
    }
    return 0;
}
