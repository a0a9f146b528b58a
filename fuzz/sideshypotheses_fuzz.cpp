// Fuzz harness for the archive of the crop search's side lists: four counted lists of polymorphic
// image curves.
//
// Input: the control byte and archive of FuzzSupport::FuzzParamsArchive. Curves that load must
// answer for their ends without an internal error, as the crop engine will ask them.
#include <cstdint>

#include "Vtrl/errors.h"
#include "crop/sideshypotheses.h"
#include "paramsarchivefuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::FuzzParamsArchive<Image::CSidesHypotheses>(data, size);
    if (size < 1) {
        return 0;
    }
    Image::CSidesHypotheses sides;
    try {
        Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, data + 1, static_cast<int64_t>(size - 1));
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
        sides.Serialize(archive);
    } catch (const Vtrl::CCheckException&) {
        return 0;
    }
    for (const Vtrl::CObjectArray<Image::IImageCurve>& side : sides.Sides) {
        for (int32_t i = 0; i < side.GetSize(); ++i) {
            if (!side[i].IsNull() && side[i]->GetPointsCount() >= 2) {
                Vtrl::CPoint a;
                Vtrl::CPoint b;
                side[i]->GetEnds(a, b);
            }
        }
    }
    return 0;
}
