// Fuzz harness for the archives of the pixel filters' parameters: the difference of Gaussians and
// the blending weight.
//
// Input: one byte choosing the class (even: difference of Gaussians, odd: blending), then the input
// of the archive round trip (TestSupport::FuzzArchiveRoundTrip: a control byte, then the archive).
// Damaged data must end in a check error; parameters that load must store the same bytes again,
// and the sigmas must be values their setters accept, which the harness checks by setting them back.
#include <cstdint>
#include <cstdlib>

#include "Image/pixelfilters.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "streamfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    Vtrl::InitializeModules();
    const char16_t* name = (data[0] & 1) == 0 ? Image::DOGFilterParamsName : Image::ImageBlendingParamsName;
    const auto make = [name] {
        Vtrl::CPtr<Vtrl::IObject> object = Vtrl::DoCreateObject(name);
        if (object == nullptr) {
            std::abort();
        }
        return object;
    };
    TestSupport::FuzzArchiveRoundTrip(data + 1, size - 1, make);
    if (size >= 2) {
        Vtrl::CPtr<Vtrl::IObject> object = make();
        try {
            Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, data + 2, static_cast<int64_t>(size - 2));
            TestSupport::LoadFrom(*object, file);
        } catch (const Vtrl::CCheckException&) {
            return 0;
        }
        if (auto* dog = dynamic_cast<Image::IDOGFilterParams*>(object.Get())) {
            dog->SetSigma1(dog->GetSigma1());
            dog->SetSigma2(dog->GetSigma2());
        }
    }
    return 0;
}
