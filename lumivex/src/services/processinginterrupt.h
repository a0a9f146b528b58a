// Image::CImageProcessingInterrupt: the process-wide switch behind "Image.ImageProcessingInterrupt".
#pragma once

#include "Image/processinginterrupt.h"
#include "Vtrl/sync.h"

namespace Image {

class CImageProcessingInterrupt : public IImageProcessingInterrupt {
public:
    void SetCallback(TProcessingInterruptCallback callback) override;
    bool Check() override;

private:
    // Serialises setting and checking. Re-entrant, so that a callback may set the callback; a
    // setter on another thread waits for the running callback.
    Vtrl::CCriticalSection m_section;
    TProcessingInterruptCallback m_callback = nullptr;
};

} // namespace Image
