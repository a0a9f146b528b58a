// The pending definitions of the transformation services: classes and functions of subsystems not
// built yet, each handing its arguments to its door (pendingtable.h), which raises the internal
// error "not available yet" unless a test put a fake behind it. When a class arrives, its
// definitions leave this file with their door.

#include "quality/colorfinder.h"
#include "quality/coloritylayerssplitter.h"
#include "quality/textmasksplitter.h"
#include "transforms/services/pendingtable.h"

namespace Image {

using namespace PendingDoors;

// --- Image quality and colour analysis ----------------------------------------------------------

void CColorityLayersSplitter::InitBlendTable()
{
    BlendTableDoor();
}

void CColorityLayersSplitter::Split(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<Vtrl::IObject>& params,
                                    Vtrl::CPtr<IImage>& grayLayer, Vtrl::CPtr<IImage>& colorLayer,
                                    Vtrl::CPtr<IImage>& colorFreeImage)
{
    LayersSplitDoor(image, params, grayLayer, colorLayer, colorFreeImage);
}

Vtrl::CPtr<IImage> CColorFinder::FindColor(const Vtrl::CPtr<IImage>& image, const uint8_t (&range)[3],
                                           const CColorityMap* map)
{
    return ColorFinderDoor(image, range, map);
}

void CTextMaskSplitter::Split(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& mask, int32_t maxLayers,
                              Vtrl::CObjectArray<Vtrl::IObject>& masks)
{
    TextMaskSplitDoor(image, mask, maxLayers, masks);
}

} // namespace Image
