// Fuzz harness for the old binarization parameters archive: one record read directly.
//
// Input: one control byte, then the archive. Bit 0 reads through a file of unknown length (else a
// memory file), bits 1..3 pick the archive's buffer size. Damaged data must end in a check error
// (CCheckException) and leave the object as it was; any other exception, a crash, a sanitizer
// report or a huge allocation is a finding. A record that loads must store the bytes it read.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "binarization/oldbinarizationparams.h"
#include "streamfile.h"

namespace {

std::vector<uint8_t> Store(Image::COldBinarizationParams& params)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    params.Serialize(archive);
    archive.Close();
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    Vtrl::InitializeModules();
    static constexpr int BufferSizes[] = {1, 2, 7, 16, 64, 512, 4096, 65536};
    const uint8_t control = data[0];
    const int bufferSize = BufferSizes[(control >> 1) & 7];
    const int64_t length = static_cast<int64_t>(size - 1);
    Image::COldBinarizationParams params;
    const std::vector<uint8_t> fresh = Store(params);
    int64_t consumed = 0;
    try {
        if ((control & 1) != 0) {
            TestSupport::CStreamFile file(data + 1, length);
            Vtrl::CArchive archive(file, Vtrl::CArchive::Load, bufferSize);
            params.Serialize(archive);
        } else {
            Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, data + 1, length);
            {
                Vtrl::CArchive archive(file, Vtrl::CArchive::Load, bufferSize);
                params.Serialize(archive);
            }
            consumed = length;
        }
    } catch (const Vtrl::CCheckException&) {
        if (Store(params) != fresh) {
            std::abort();
        }
        return 0;
    }
    const std::vector<uint8_t> stored = Store(params);
    // What was read comes back byte for byte (a version of 0 is the single byte 0).
    if (consumed > 0 && (stored.size() > size - 1 || !std::equal(stored.begin(), stored.end(), data + 1))) {
        std::abort();
    }
    return 0;
}
