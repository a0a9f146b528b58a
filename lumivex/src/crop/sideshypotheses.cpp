// Image::CSidesHypotheses: the archive of the four side lists.
#include "crop/sideshypotheses.h"

#include <utility>

#include "Vtrl/errors.h"

namespace Image {

void CSidesHypotheses::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        for (const Vtrl::CObjectArray<IImageCurve>& side : Sides) {
            archive.WriteCount(side.GetSize());
            for (int32_t i = 0; i < side.GetSize(); ++i) {
                archive.WriteObject(side[i].Get());
            }
        }
        return;
    }
    std::array<Vtrl::CObjectArray<IImageCurve>, SideCount> loaded;
    for (Vtrl::CObjectArray<IImageCurve>& side : loaded) {
        // Every object takes at least its presence byte; with the length unknown the list grows
        // while it is read instead of reserving the count.
        const int32_t count = archive.ReadCount(1);
        for (int32_t i = 0; i < count; ++i) {
            Vtrl::CPtr<IImageCurve> curve;
            Vtrl::ReadObject(archive, curve);
            side.Add(curve);
        }
    }
    Sides = std::move(loaded);
}

} // namespace Image
