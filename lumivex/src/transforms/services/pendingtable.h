// The pending doors of the transformation services: the doors (services/doors.h) to classes and
// functions of subsystems not built yet, each named as the real class or function with the
// subsystem that fills it. The definitions in
// transformationpending.cpp call them; a test puts a fake behind one with CScopedDoorFake. When a
// class arrives, its pending definitions leave transformationpending.cpp with their door.
#pragma once

#include "Image/binarization.h"
#include "Image/coordinatesconverter.h"
#include "Image/image.h"
#include "Image/imagereaders.h"
#include "Image/imageservices.h"
#include "Image/region.h"
#include "Vtrl/array.h"
#include "Vtrl/errors.h"
#include "Vtrl/unicodestring.h"
#include "services/doors.h"

namespace Image {
class IImageTransformationServices;
}

namespace Image::PendingDoors {

// The pending doors, each with the signature of its fake. The fake of a class method gets the
// constructor's arguments first, then the method's.
using TImage = Vtrl::CPtr<IImage>;
// (image, second image, converter, region, flags); the constructor not given leaves its nulls.
using TColorTypeDetector = int32_t(const TImage&, const TImage&, const Vtrl::CPtr<ICoordinatesConverter>&,
                                   const Vtrl::CPtr<IRegion>&, uint32_t);
inline constexpr CDoor<TColorTypeDetector> ColorTypeDetectorDoor{u"CImageColorTypeDetector::Detect",
                                                                 u"image quality and colour analysis"};

} // namespace Image::PendingDoors
