// The blending of two images and its weight.
#include "filters/imageblending.h"

#include <cmath>

#include "Image/imageservices.h"
#include "Vtrl/errors.h"
#include "services/imageservices.h"
#include "transforms/stretch/fetchertools.h"

namespace Image {

namespace {

// Mixes two gray or two RGB images of equal size into a new image, byte by byte, with one weight
// for the whole picture. Blend checks the inputs and turns the floating-point weight of the
// parameters into a whole number w of 256ths. The template for the colour type then walks both
// sources line by line and hands each pair of lines to BlendBytes. The first image gets the share
// w / 256 and the second the rest.
const Vtrl::CClassRegistration<CImageBlending, IImageBlending> g_blending(ImageBlendingName);
const Vtrl::CClassRegistration<CImageBlendingParams, IImageBlendingParams> g_params(ImageBlendingParamsName,
                                                                                    Vtrl::CF_Archive);

// The result, a writable image of the first image's information, written in one pass over both
// sources (the copy of the first image and the blend in one).
template <TImageColorType C>
Vtrl::CPtr<IImage> BlendImages(const Vtrl::CPtr<IImage>& first, const Vtrl::CPtr<IImage>& second, int32_t w,
                               int32_t width, int32_t height)
{
    const Vtrl::CPtr<IImageServices> services = GetImageServices();
    Vtrl::CPtr<IImage> result;
    if constexpr (C == ICT_Gray) {
        result = services->CreateMappedGrayImage(first->GetImageInfo(), 4);
    } else {
        result = services->CreateMappedRGBImage(first->GetImageInfo(), 4);
    }
    // A lambda called at once, because the two branches give different writer types and `if
    // constexpr` keeps just one of them.
    const auto writer = [&] {
        if constexpr (C == ICT_Gray) {
            return CreateGrayImageWriter(result);
        } else {
            return CreateRGBImageWriter(result);
        }
    }();
    const auto firstReader = CreateReaderOf<C>(first);
    const auto secondReader = CreateReaderOf<C>(second);
    // Channels share one weight, so an RGB line is blended as a flat run of 3 x width bytes.
    const int64_t lineBytes = int64_t{width} * (C == ICT_RGB ? 3 : 1);
    for (int32_t y = 0; y < height; ++y) {
        auto* out = reinterpret_cast<uint8_t*>(writer->LockLine(y));
        const auto* a = reinterpret_cast<const uint8_t*>(firstReader->LockLine(y));
        const auto* b = reinterpret_cast<const uint8_t*>(secondReader->LockLine(y));
        BlendBytes(a, b, out, lineBytes, w);
        secondReader->UnlockLine(y);
        firstReader->UnlockLine(y);
        writer->UnlockLine(y);
    }
    return result;
}

} // namespace

int32_t BlendingIntegerWeight(double weight)
{
    const double scaled = 256.0 * weight;
    // Written as a negated comparison so that a NaN weight also ends here as 0, before the
    // conversion to an integer.
    if (!(scaled > 0)) {
        return 0;
    }
    if (scaled >= 256) {
        return 256;
    }
    // A weight of 0.3 gives 76.8 and so 77.
    return static_cast<int32_t>(std::round(scaled));
}

__attribute__((target_clones("avx2", "default"))) void BlendBytes(const uint8_t* first, const uint8_t* second,
                                                                  uint8_t* out, int64_t count, int32_t w)
{
    // 16-bit lanes: w x first + (256 - w) x second is at most 256 x 255.
    const uint16_t a = static_cast<uint16_t>(w);
    const uint16_t b = static_cast<uint16_t>(256 - w);
    for (int64_t i = 0; i < count; ++i) {
        // The shift drops the fraction: w = 77 with bytes 200 and 100 gives (15400 + 17900) >> 8 =
        // 130. With w = 256 the first byte comes out exactly, with w = 0 the second. This relies
        // on w being within 0..256.
        out[i] = static_cast<uint8_t>(static_cast<uint16_t>(a * first[i] + b * second[i]) >> 8);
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
    // The loaded weight is not limited here; BlendingIntegerWeight does that when blending.
    m_weight = weight;
}

Vtrl::CPtr<IImage> CImageBlending::Blend(const Vtrl::CPtr<IImage>& first, const Vtrl::CPtr<IImage>& second,
                                         Vtrl::IObject* params) const
{
    Vtrl::CheckInternal(first != nullptr && second != nullptr);
    const auto isRaster = [](TImageColorType type) { return type == ICT_Gray || type == ICT_RGB; };
    // This return comes before the parameters and sizes are looked at, and hands back the first
    // image itself, not a copy.
    if (!isRaster(first->GetColorType()) || !isRaster(second->GetColorType())) {
        return first;
    }
    const int32_t w = BlendingIntegerWeight(Vtrl::CheckedCast<IImageBlendingParams>(params)->GetWeight());
    const Vtrl::CPtr<IImageInfo> firstInfo = first->GetImageInfo();
    const Vtrl::CPtr<IImageInfo> secondInfo = second->GetImageInfo();
    Vtrl::CheckInternal(firstInfo->GetWidth() == secondInfo->GetWidth());
    Vtrl::CheckInternal(firstInfo->GetHeight() == secondInfo->GetHeight());
    // Gray with RGB passes the raster test above but fails here, since one reader type and line
    // length serve both sources.
    Vtrl::CheckInternal(first->GetColorType() == second->GetColorType());
    if (first->GetColorType() == ICT_Gray) {
        return BlendImages<ICT_Gray>(first, second, w, firstInfo->GetWidth(), firstInfo->GetHeight());
    }
    return BlendImages<ICT_RGB>(first, second, w, firstInfo->GetWidth(), firstInfo->GetHeight());
}

} // namespace Image
