// The pending definitions of the transformation services: classes and functions of subsystems not
// built yet, each handing its arguments to its door (pendingtable.h), which raises the internal
// error "not available yet" unless a test put a fake behind it. When a class arrives, its
// definitions leave this file with their door.

#include "quality/textmasksplitter.h"
#include "transforms/services/pendingtable.h"

namespace Image {

using namespace PendingDoors;

// --- Image quality and colour analysis ----------------------------------------------------------

void CTextMaskSplitter::Split(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& mask, int32_t maxLayers,
                              Vtrl::CObjectArray<Vtrl::IObject>& masks)
{
    TextMaskSplitDoor(image, mask, maxLayers, masks);
}

} // namespace Image
