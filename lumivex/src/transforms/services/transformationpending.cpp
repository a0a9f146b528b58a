// The pending definitions of the transformation services: classes and functions of subsystems not
// built yet, each handing its arguments to its door (pendingtable.h), which raises the internal
// error "not available yet" unless a test put a fake behind it. When a class arrives, its
// definitions leave this file with their door.

#include "quality/imagecolortypedetector.h"
#include "transforms/services/pendingtable.h"

namespace Image {

using namespace PendingDoors;

// --- Image quality and colour analysis ----------------------------------------------------------

CImageColorTypeDetector::CImageColorTypeDetector(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IRegion>& region)
    : m_image(image), m_region(region)
{
}

CImageColorTypeDetector::CImageColorTypeDetector(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& secondImage,
                                                 const Vtrl::CPtr<ICoordinatesConverter>& converter)
    : m_image(image), m_secondImage(secondImage), m_converter(converter)
{
}

int32_t CImageColorTypeDetector::Detect(uint32_t flags) const
{
    return ColorTypeDetectorDoor(m_image, m_secondImage, m_converter, m_region, flags);
}

} // namespace Image
