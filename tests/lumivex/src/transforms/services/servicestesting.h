// What the transformation services tests share: the framework started with the outside
// transformers loaded, the object, and images that tell when they are released.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "Image/imagetransformationservices.h"
#include "Vtrl/module.h"
#include "stretchtesting.h"

namespace ServicesTesting {

using namespace StretchTesting;

inline Vtrl::CPtr<Image::IImageTransformationServices> Transforms()
{
    static const bool loaded = [] {
        Prepare();
        Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(TRANSFORMER_MODULE));
        return true;
    }();
    (void)loaded;
    return Vtrl::CreateObject<Image::IImageTransformationServices>(Image::ImageTransformationServicesName);
}

// A dense image that counts down `alive` when it is destroyed.
class CWatchedImage final : public CDenseImage {
public:
    CWatchedImage(TImageColorType type, int32_t width, int32_t height, std::atomic<int>& alive)
        : CDenseImage(type, width, height, RandomPixels(type, width, height, 5)), m_alive(alive)
    {
        ++m_alive;
    }
    ~CWatchedImage() override { --m_alive; }

private:
    std::atomic<int>& m_alive;
};

// A dense image whose pixels are all `value` (bits: 0 or 1).
inline Vtrl::CPtr<CDenseImage> Constant(TImageColorType type, int32_t width, int32_t height, uint8_t value,
                                        int32_t resolutionDpi = 300)
{
    return Dense(type, width, height,
                 std::vector<uint8_t>(static_cast<size_t>(int64_t{width} * height * Channels(type)), value),
                 resolutionDpi);
}

inline Vtrl::CPtr<Image::IImage> AsImage(const Vtrl::CPtr<CDenseImage>& image)
{
    return Vtrl::CPtr<Image::IImage>(image.Get());
}

} // namespace ServicesTesting
