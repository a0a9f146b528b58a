// Fuzz harness for the archives of the passport hypotheses: one spread
// ("Image.PassportHypotesisClass") and the list of spreads ("Image.PassportHypotesesClass").
//
// Input: one byte choosing the object (bit 0: the list), then the input of the archive round trip
// (TestSupport::FuzzArchiveRoundTrip: a control byte, then the archive). Damaged data must end in a
// check error, and a damaged spread must be left as it was (a damaged list keeps what it read, by
// its archive form); whatever loads must store the same bytes again.
#include <cstdint>

#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "passports/passporthypotheses.h"
#include "streamfile.h"

namespace {

Vtrl::CPtr<Vtrl::IObject> MakePassportObject(uint8_t selector)
{
    if ((selector & 1) != 0) {
        return Vtrl::CPtr<Vtrl::IObject>(new Image::CPassportHypoteses());
    }
    return Vtrl::CPtr<Vtrl::IObject>(new Image::CPassportHypotesis());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    Vtrl::InitializeModules();
    const uint8_t selector = data[0];
    TestSupport::FuzzArchiveRoundTrip(data + 1, size - 1, [selector] { return MakePassportObject(selector); });
    if ((selector & 1) == 0) {
        TestSupport::FuzzDamageLeavesObjectAsItWas(data + 1, size - 1,
                                                   [selector] { return MakePassportObject(selector); });
    }
    return 0;
}
