// Fuzz harness for the reader of module version information (ELF section headers
// and the version section). Damage must end in ERR_BAD_MODULE_FILE, nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Vtrl/verinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Module files of interest are small; the cap keeps runs fast.
    if (size > (1u << 20)) {
        return 0;
    }
    try {
        const Vtrl::CVerInfo info = Vtrl::CVerInfo::FromBytes(data, size, u"fuzz.so");
        for (const auto& [key, value] : info.GetEntries()) {
            if (key.IsEmpty() || key.Find(u'=') >= 0) {
                std::abort();
            }
        }
        (void)info.GetString(u"OriginalFilename");
    } catch (const Vtrl::CCheckException& error) {
        if (!error.Is(Vtrl::ERR_BAD_MODULE_FILE)) {
            std::abort();
        }
    }
    return 0;
}
