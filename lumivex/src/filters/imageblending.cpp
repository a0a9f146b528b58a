// The blending of two images and its weight.
#include "filters/imageblending.h"

#include <cmath>

#include "Image/imageservices.h"
#include "Vtrl/errors.h"
#include "services/imageservices.h"
#include "transforms/stretch/fetchertools.h"

namespace Image {

namespace {

const Vtrl::CClassRegistration<CImageBlending, IImageBlending> g_blending(ImageBlendingName);
const Vtrl::CClassRegistration<CImageBlendingParams, IImageBlendingParams> g_params(ImageBlendingParamsName,
                                                                                    Vtrl::CF_Archive);

template <TImageColorType C>
void BlendImages(const Vtrl::CPtr<IImage>& copy, const Vtrl::CPtr<IImage>& second, int32_t w, int32_t width,
                 int32_t height)
{
    const auto writer = [&] {
        if constexpr (C == ICT_Gray) {
            return CreateGrayImageWriter(copy);
        } else {
            return CreateRGBImageWriter(copy);
        }
    }();
    const auto reader = CreateReaderOf<C>(second);
    const int64_t lineBytes = int64_t{width} * (C == ICT_RGB ? 3 : 1);
    for (int32_t y = 0; y < height; ++y) {
        auto* out = reinterpret_cast<uint8_t*>(writer->LockLine(y));
        const auto* other = reinterpret_cast<const uint8_t*>(reader->LockLine(y));
        BlendBytes(out, other, out, lineBytes, w);
        reader->UnlockLine(y);
        writer->UnlockLine(y);
    }
}

} // namespace

int32_t BlendingIntegerWeight(double weight)
{
    const double scaled = 256.0 * weight;
    if (!(scaled > 0)) {
        return 0;
    }
    if (scaled >= 256) {
        return 256;
    }
    return static_cast<int32_t>(std::round(scaled));
}

void BlendBytes(const uint8_t* first, const uint8_t* second, uint8_t* out, int64_t count, int32_t w)
{
    const uint32_t a = static_cast<uint32_t>(w);
    const uint32_t b = 256u - a;
    for (int64_t i = 0; i < count; ++i) {
        out[i] = static_cast<uint8_t>((a * first[i] + b * second[i]) >> 8);
    }
}

void CImageBlendingParams::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(1);
    if (archive.IsStoring()) {
        archive << m_weight;
        return;
    }
    double weight = 0;
    archive >> weight;
    m_weight = weight;
}

Vtrl::CPtr<IImage> CImageBlending::Blend(const Vtrl::CPtr<IImage>& first, const Vtrl::CPtr<IImage>& second,
                                         Vtrl::IObject* params) const
{
    Vtrl::CheckInternal(first != nullptr && second != nullptr);
    const auto isRaster = [](TImageColorType type) { return type == ICT_Gray || type == ICT_RGB; };
    if (!isRaster(first->GetColorType()) || !isRaster(second->GetColorType())) {
        return first;
    }
    const int32_t w = BlendingIntegerWeight(Vtrl::CheckedCast<IImageBlendingParams>(params)->GetWeight());
    const Vtrl::CPtr<IImageInfo> firstInfo = first->GetImageInfo();
    const Vtrl::CPtr<IImageInfo> secondInfo = second->GetImageInfo();
    Vtrl::CheckInternal(firstInfo->GetWidth() == secondInfo->GetWidth());
    Vtrl::CheckInternal(firstInfo->GetHeight() == secondInfo->GetHeight());
    Vtrl::CheckInternal(first->GetColorType() == second->GetColorType());
    const Vtrl::CPtr<IImage> copy = GetImageServices()->CopyImageToMemory(first, 4);
    if (first->GetColorType() == ICT_Gray) {
        BlendImages<ICT_Gray>(copy, second, w, firstInfo->GetWidth(), firstInfo->GetHeight());
    } else {
        BlendImages<ICT_RGB>(copy, second, w, firstInfo->GetWidth(), firstInfo->GetHeight());
    }
    return copy;
}

} // namespace Image
