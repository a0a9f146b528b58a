// Image::CImageServices: the operations whose subsystems are not built yet.
//
// Each raises the internal error with the condition text "not available yet". When a subsystem
// arrives, its operations move out of this file into the file of their subject.
#include "services/imageservices.h"

namespace Image {

Vtrl::CPtr<IImage> CImageServices::RegionToBWImage(const Vtrl::CPtr<IRegion>& /*region*/, Vtrl::CSize /*imageSize*/,
                                                   int32_t /*resolutionDpi*/)
{
    RaiseNotAvailableYet(u"RegionToBWImage");
}

Vtrl::CPtr<IRegion> CImageServices::BWImageToRegion(const Vtrl::CPtr<IImage>& /*image*/)
{
    RaiseNotAvailableYet(u"BWImageToRegion");
}

Vtrl::CPtr<IImage> CImageServices::ApplyModification(const Vtrl::CPtr<IImage>& /*image*/,
                                                     const Vtrl::CPtr<IImage>& /*bwImage*/,
                                                     const Vtrl::CPtr<IImageModification>& /*modification*/,
                                                     uint32_t /*flags*/)
{
    RaiseNotAvailableYet(u"ApplyModification");
}

Vtrl::CPtr<IImage> CImageServices::ApplyModificationCore(const Vtrl::CPtr<IImage>& /*image*/,
                                                         const Vtrl::CPtr<IImage>& /*bwImage*/,
                                                         const Vtrl::CPtr<IImageModification>& /*modification*/,
                                                         uint32_t /*flags*/,
                                                         Vtrl::CPtr<ICoordinatesConverter>& /*converter*/)
{
    RaiseNotAvailableYet(u"ApplyModificationCore");
}

Os::HBITMAP CImageServices::CreateBitmapFromModifiedImage(const Vtrl::CPtr<IImage>& /*image*/,
                                                          const Vtrl::CPtr<IImage>& /*bwImage*/,
                                                          const Vtrl::CPtr<IImageModification>& /*modification*/,
                                                          uint32_t /*flags*/, IBitmapConstructionCallback* /*callback*/)
{
    RaiseNotAvailableYet(u"CreateBitmapFromModifiedImage");
}

int32_t CImageServices::GetModifiedBitmapBufferSize(const Vtrl::CPtr<IImage>& /*image*/,
                                                    const Vtrl::CPtr<IImageModification>& /*modification*/,
                                                    uint32_t /*flags*/)
{
    RaiseNotAvailableYet(u"GetModifiedBitmapBufferSize");
}

} // namespace Image
