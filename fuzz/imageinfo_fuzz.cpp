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
#include "streamfile.h"

namespace {

// The live set that older archives' property sets become; a host has it from the
// properties module.
class CLiveSet : public CPropertySetImpl {};
const Vtrl::CClassRegistration<CLiveSet, IPropertySet> g_liveSet(Image::LivePropertySetClassName, Vtrl::CF_Archive);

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
            TestSupport::CStreamFile file(data + 1, length);
            TestSupport::LoadFrom(*info, file, bufferSize);
        } else {
            Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, data + 1, length);
            TestSupport::LoadFrom(*info, file, bufferSize);
        }
    } catch (const Vtrl::CCheckException&) {
        return 0;
    }
    const std::vector<uint8_t> first = TestSupport::StoredBytes(*info);
    Vtrl::CPtr<Image::CImageInfo> again(new Image::CImageInfo());
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, first.data(), static_cast<int64_t>(first.size()));
    TestSupport::LoadFrom(*again, file, Vtrl::CArchive::DefaultBufferSize);
    if (TestSupport::StoredBytes(*again) != first) {
        std::abort();
    }
    return 0;
}
