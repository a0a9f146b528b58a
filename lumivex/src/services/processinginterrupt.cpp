// Image::CImageProcessingInterrupt: the process-wide switch behind "Image.ImageProcessingInterrupt".
#include "services/processinginterrupt.h"

#include "startup/singletons.h"

namespace Image {

namespace {

const Vtrl::CClassRegistration<CImageProcessingInterrupt, IImageProcessingInterrupt>
    g_registration(u"Image.ImageProcessingInterrupt", Vtrl::CF_Singleton, &CreateSingleton<CImageProcessingInterrupt>);

} // namespace

void CImageProcessingInterrupt::SetCallback(TProcessingInterruptCallback callback)
{
    Vtrl::CCriticalSectionLock lock(m_section);
    m_callback = callback;
}

bool CImageProcessingInterrupt::Check()
{
    // The lock stays held while the callback runs, so no other thread replaces it under its
    // caller; the guard leaves it also when the callback raises.
    Vtrl::CCriticalSectionLock lock(m_section);
    const TProcessingInterruptCallback callback = m_callback;
    return callback == nullptr || callback();
}

} // namespace Image
