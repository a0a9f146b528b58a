// Fuzz harness for the archives of the image modification's region lists ("Image.PaintRegions",
// "Image.ReplacePaintRegions", "Image.RegionsWithGarbage") and their items.
//
// Input: one byte choosing the class (the three lists and the three items, modulo 6), then the
// input of the archive round trip (TestSupport::FuzzArchiveRoundTrip: a control byte, then the
// archive). Damaged data must end in a check error and leave a list as it was (the harness loads
// into a list holding one item and checks it still does); a list that loads must store the same
// bytes again, and every item it holds must have a region.
#include <cstdint>
#include <cstdlib>

#include "Image/paintregions.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "streamfile.h"

namespace {

constexpr const char16_t* Names[] = {Image::PaintRegionsName,       Image::ReplacePaintRegionsName,
                                     Image::RegionsWithGarbageName, Image::PaintRegionName,
                                     Image::ReplacePaintRegionName, Image::RegionWithGarbageName};

Vtrl::CPtr<Image::IRegion> OnePixel()
{
    auto region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
    region->SetRect({0, 0, 1, 1});
    return region;
}

// Gives an empty list one item, so that a refused load can be seen to leave it alone.
void Seed(Vtrl::IObject& object)
{
    if (auto* paint = dynamic_cast<Image::IPaintRegions*>(&object)) {
        paint->Add(OnePixel().Get(), {});
    } else if (auto* replace = dynamic_cast<Image::IReplacePaintRegions*>(&object)) {
        replace->Add(OnePixel().Get(), {}, 0);
    } else if (auto* garbage = dynamic_cast<Image::IRegionsWithGarbage*>(&object)) {
        garbage->Add(OnePixel().Get(), 1, 0);
    }
}

// The item count of a list (-1 for an item), and every held item's region.
int32_t CheckedCount(const Vtrl::IObject& object)
{
    const auto check = [](const auto& list) {
        for (int32_t i = 0; i < list.GetCount(); ++i) {
            if (list.GetAt(i) == nullptr || list.GetAt(i)->GetRegion() == nullptr) {
                std::abort();
            }
        }
        return list.GetCount();
    };
    if (const auto* paint = dynamic_cast<const Image::IPaintRegions*>(&object)) {
        return check(*paint);
    }
    if (const auto* replace = dynamic_cast<const Image::IReplacePaintRegions*>(&object)) {
        return check(*replace);
    }
    if (const auto* garbage = dynamic_cast<const Image::IRegionsWithGarbage*>(&object)) {
        return check(*garbage);
    }
    return -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    Vtrl::InitializeModules();
    const char16_t* name = Names[data[0] % 6];
    TestSupport::FuzzArchiveRoundTrip(data + 1, size - 1, [name] {
        Vtrl::CPtr<Vtrl::IObject> object = Vtrl::DoCreateObject(name);
        if (object == nullptr) {
            std::abort();
        }
        return object;
    });
    if (size >= 2) {
        Vtrl::CPtr<Vtrl::IObject> object = Vtrl::DoCreateObject(name);
        Seed(*object);
        const int32_t before = CheckedCount(*object);
        try {
            Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, data + 2, static_cast<int64_t>(size - 2));
            TestSupport::LoadFrom(*object, file);
        } catch (const Vtrl::CCheckException&) {
            if (CheckedCount(*object) != before) {
                std::abort();
            }
            return 0;
        }
        CheckedCount(*object);
    }
    return 0;
}
