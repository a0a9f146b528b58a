// Fuzz harness for the black-and-white page archive of a document folder ("bwPage.qvdat").
//
// Input: a control byte (bit 0: a file of unknown length, bits 1..3 the buffer size), then the
// archive. A damaged archive must end in a check error; a page that loads must store the same
// bytes again.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "document/folder/componentimages.h"
#include "propertiesmodule.h"
#include "streamfile.h"

namespace {

std::vector<uint8_t> Store(const Vtrl::CPtr<Image::IImage>& page)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    Image::WriteBWPageArchive(page, archive);
    archive.Close();
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    FuzzSupport::LoadPropertiesModule();
    static constexpr int BufferSizes[] = {1, 2, 7, 16, 64, 512, 4096, 65536};
    const int bufferSize = BufferSizes[(data[0] >> 1) & 7];
    Vtrl::CPtr<Image::IImage> page;
    try {
        if ((data[0] & 1) != 0) {
            TestSupport::CStreamFile file(data + 1, static_cast<int64_t>(size - 1));
            Vtrl::CArchive archive(file, Vtrl::CArchive::Load, bufferSize);
            page = Image::ReadBWPageArchive(archive);
        } else {
            Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, data + 1, static_cast<int64_t>(size - 1));
            Vtrl::CArchive archive(file, Vtrl::CArchive::Load, bufferSize);
            page = Image::ReadBWPageArchive(archive);
        }
    } catch (const Vtrl::CCheckException&) {
        return 0;
    }
    const std::vector<uint8_t> first = Store(page);
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, first.data(), static_cast<int64_t>(first.size()));
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
    if (Store(Image::ReadBWPageArchive(archive)) != first) {
        std::abort();
    }
    return 0;
}
