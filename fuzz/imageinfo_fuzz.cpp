// Fuzz harness for the image information's archive reader, every version.
//
// Input: one control byte, then an image information archive. Bit 0 of the control byte
// reads through a file of unknown length (as from a stream), so lengths cannot be checked
// up front; bits 1..3 pick the archive's buffer size. Damaged data must end in a check
// error (CCheckException); any other exception, a crash, a sanitizer report or a huge
// allocation is a finding. An information that loads is stored, loaded and stored again,
// and both stores must give the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "image/imageinfoimpl.h"
#include "implementations/propertysetimpl.h"

namespace {

// The live set that older archives' property sets become; a host has it from the
// properties module.
class CLiveSet : public CPropertySetImpl {};
const Vtrl::CClassRegistration<CLiveSet, IPropertySet> g_liveSet(Image::LivePropertySetClassName, Vtrl::CF_Archive);

class CStreamFile : public Vtrl::CBaseFile {
public:
    CStreamFile(const uint8_t* data, int64_t size) : m_data(data), m_size(size) {}
    Vtrl::CUnicodeString GetName() const override { return u"stream"; }
    int64_t GetLength() const override { return -1; }
    int64_t GetPosition() const override { return m_position; }
    int64_t Seek(int64_t offset, int origin) override
    {
        m_position = (origin == Vtrl::SO_Current ? m_position : 0) + offset;
        return m_position;
    }
    int64_t Read(void* buffer, int64_t count) override
    {
        const int64_t n = std::max<int64_t>(0, std::min(count, m_size - m_position));
        if (n > 0) {
            std::memcpy(buffer, m_data + m_position, static_cast<size_t>(n));
        }
        m_position += n;
        return n;
    }
    void Write(const void*, int64_t) override { std::abort(); }
    void SetLength(int64_t) override { std::abort(); }

private:
    const uint8_t* m_data;
    int64_t m_size;
    int64_t m_position = 0;
};

std::vector<uint8_t> Store(Image::CImageInfo& info)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    info.Serialize(archive);
    archive.Close();
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

void Load(Image::CImageInfo& info, Vtrl::CBaseFile& file, int bufferSize)
{
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load, bufferSize);
    info.Serialize(archive);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const uint8_t control = data[0];
    const int bufferSizes[] = {1, 2, 7, 16, 64, 512, 4096, 65536};
    const int bufferSize = bufferSizes[(control >> 1) & 7];
    const int64_t length = static_cast<int64_t>(size - 1);
    Vtrl::CPtr<Image::CImageInfo> info(new Image::CImageInfo());
    try {
        if ((control & 1) != 0) {
            CStreamFile file(data + 1, length);
            Load(*info, file, bufferSize);
        } else {
            Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, data + 1, length);
            Load(*info, file, bufferSize);
        }
    } catch (const Vtrl::CCheckException&) {
        return 0;
    }
    const std::vector<uint8_t> first = Store(*info);
    Vtrl::CPtr<Image::CImageInfo> again(new Image::CImageInfo());
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, first.data(), static_cast<int64_t>(first.size()));
    Load(*again, file, Vtrl::CArchive::DefaultBufferSize);
    if (Store(*again) != first) {
        std::abort();
    }
    return 0;
}
