// Fuzz harness for the archives of the projective transformers' parameters classes.
//
// Input: one byte choosing the class (projective transformation, perspective removal; taken
// modulo 2), then the input of the archive round trip (TestSupport::FuzzArchiveRoundTrip: a control
// byte, then the archive). Damaged data must end in a check error; parameters that load must store
// the same bytes again and hold only values their setters accept, which the harness checks by
// setting them back.
#include <cstdint>
#include <cstdlib>

#include "Image/transformerparams.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "streamfile.h"

namespace {

constexpr const char16_t* ParamsNames[] = {Image::ProjectiveTransformationParamsName,
                                           Image::PerspectiveRemovalParamsName};

void SetBack(Vtrl::IObject& object)
{
    if (auto* p = dynamic_cast<Image::IProjectiveTransformationParams*>(&object)) {
        p->SetOutputSize(p->GetOutputSize());
    } else if (auto* r = dynamic_cast<Image::IPerspectiveRemovalParams*>(&object)) {
        r->SetAspectRatio(r->GetAspectRatio());
        r->SetFlags(r->GetFlags());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    Vtrl::InitializeModules();
    const char16_t* name = ParamsNames[data[0] % 2];
    TestSupport::FuzzArchiveRoundTrip(data + 1, size - 1, [name] {
        Vtrl::CPtr<Vtrl::IObject> object = Vtrl::DoCreateObject(name);
        if (object == nullptr) {
            std::abort();
        }
        return object;
    });
    if (size >= 2) {
        Vtrl::CPtr<Vtrl::IObject> object = Vtrl::DoCreateObject(name);
        try {
            Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, data + 2, static_cast<int64_t>(size - 2));
            TestSupport::LoadFrom(*object, file);
        } catch (const Vtrl::CCheckException&) {
            return 0;
        }
        SetBack(*object);
    }
    return 0;
}
