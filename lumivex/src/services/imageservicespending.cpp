// Image::CImageServices: the operations whose subsystems are not built yet.
//
// Each raises the internal error with the condition text "not available yet". When a subsystem
// arrives, its operations move out of this file into the file of their subject.
#include "services/imageservices.h"

namespace Image {

Vtrl::CFastObjectPtr<CWriteImageStream>
CImageServices::CreateWriteStreamWithSimpleCodec(const Vtrl::CFastObjectPtr<CWriteImageStream>& /*target*/,
                                                 const Vtrl::CPtr<ISimpleCodecCreator>& /*creator*/)
{
    RaiseNotAvailableYet(u"CreateWriteStreamWithSimpleCodec");
}

} // namespace Image
