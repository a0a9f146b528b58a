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
#include "imagemodel/info/imageinfoimpl.h"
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
    TestSupport::FuzzArchiveRoundTrip(data, size,
                                      [] { return Vtrl::CPtr<Image::CImageInfo>(new Image::CImageInfo()); });
    return 0;
}
