// Fuzz harness for the archive of the image modification ("Image.ImageModification"), the edit
// record that documents store with their pages.
//
// Input: the input of the archive round trip (TestSupport::FuzzArchiveRoundTrip: a control byte,
// then the archive). Damaged data must end in a check error and leave a modification as it was
// (the harness loads into a filled one and compares its stored bytes); one that loads must store
// the same bytes again, hold every part, and carry a scale above 0 and a stretch mode of 0 or 1.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Image/imagemodification.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "streamfile.h"

namespace {

Vtrl::CPtr<Image::IImageModification> Create()
{
    Vtrl::CPtr<Image::IImageModification> m =
        Vtrl::CreateObject<Image::IImageModification>(Image::ImageModificationName);
    if (m == nullptr) {
        std::abort();
    }
    return m;
}

Vtrl::CPtr<Image::IImageModification> Filled()
{
    Vtrl::CPtr<Image::IImageModification> m = Create();
    m->GetArea()->SetRect({0, 0, 3, 3});
    m->GetPaintRegions()->Add(m->GetArea().Get(), {});
    m->GetRegionsWithGarbage()->Add(m->GetArea().Get(), 2, 1);
    m->SetScale(Vtrl::rational(2, 3));
    m->SetScaleMode(1);
    return m;
}

void CheckHeld(const Image::IImageModification& m)
{
    if (m.GetArea() == nullptr || m.GetInversionRegion() == nullptr || m.GetPaintRegions() == nullptr ||
        m.GetReplaceRegions0() == nullptr || m.GetReplaceRegions1() == nullptr ||
        m.GetRegionsWithGarbage() == nullptr || m.GetScale().Numerator() <= 0 ||
        (m.GetScaleMode() != 0 && m.GetScaleMode() != 1)) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Vtrl::InitializeModules();
    TestSupport::FuzzArchiveRoundTrip(data, size, [] { return Vtrl::CPtr<Vtrl::IObject>(Create().Get()); });
    if (size >= 1) {
        const Vtrl::CPtr<Image::IImageModification> m = Filled();
        const std::vector<uint8_t> before = TestSupport::StoredBytes(*m);
        try {
            Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, data + 1, static_cast<int64_t>(size - 1));
            TestSupport::LoadFrom(*m, file);
        } catch (const Vtrl::CCheckException&) {
            if (TestSupport::StoredBytes(*m) != before) {
                std::abort();
            }
            return 0;
        }
        CheckHeld(*m);
    }
    return 0;
}
