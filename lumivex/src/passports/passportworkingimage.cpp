// The high-pass working image and the red-dominance image of the passport finder.
#include "passports/passportworkingimage.h"

#include <algorithm>

#include "Image/imageinfo.h"
#include "Image/imageservices.h"
#include "Image/transformerparams.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "services/imageservices.h"

namespace Image {

namespace {

// The gray morphology that joins the dashes of a fold: code 3 (closing of the high values), size 3.
constexpr int32_t RedDominanceClosingCode = 3;
constexpr int32_t RedDominanceClosingSize = 3;

inline int32_t ChromaExcess(int32_t channel, int32_t luma)
{
    return std::clamp(2 * (channel - luma), 0, 255);
}

} // namespace

void HighPassRow(const uint8_t* pixels, const uint8_t* blurred, int32_t count, uint8_t* out)
{
    // |p - b| <= 255, so the value lies in 0 .. 254 and needs no clamp; C++ division truncates
    // toward zero as the stage asks.
    for (int32_t i = 0; i < count; ++i) {
        out[i] = static_cast<uint8_t>((int32_t{pixels[i]} - int32_t{blurred[i]}) / 2 + 127);
    }
}

void RedDominanceRow(const CRGBColor* pixels, int32_t width, CGrayColor* out)
{
    for (int32_t x = 0; x < width; ++x) {
        const int32_t b = pixels[x].Blue;
        const int32_t g = pixels[x].Green;
        const int32_t r = pixels[x].Red;
        const int32_t luma = (3735 * b + 19235 * g + 9798 * r + 16384) >> 15;
        // At most 255 x 255 x 255, well inside int32.
        out[x] = static_cast<CGrayColor>(
            ((255 - ChromaExcess(g, luma)) * (255 - ChromaExcess(b, luma)) * ChromaExcess(r, luma)) >> 16);
    }
}

Vtrl::CPtr<IImage> ComputeHighPassImage(const Vtrl::CPtr<IImage>& image)
{
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CheckInternal(image->GetColorType() == ICT_RGB);
    const Vtrl::CPtr<IImage> blurred = GaussSmoothImage(image, PassportHighPassSigma);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    // The source's own bytes are the copy the values are taken from: the result is written once,
    // never copied first and rewritten.
    const Vtrl::CPtr<IImage> result = GetImageServices()->CreateMappedRGBImage(info, 4);
    const Vtrl::CPtr<IRGBImageReader> reader = CreateRGBImageReader(image);
    const Vtrl::CPtr<IRGBImageReader> blurredReader = CreateRGBImageReader(blurred);
    const Vtrl::CPtr<IRGBImageWriter> writer = CreateRGBImageWriter(result);
    for (int32_t y = 0; y < height; ++y) {
        const CRGBColor* pixels = reader->LockLine(y);
        const CRGBColor* smooth = blurredReader->LockLine(y);
        CRGBColor* out = writer->LockLine(y);
        HighPassRow(reinterpret_cast<const uint8_t*>(pixels), reinterpret_cast<const uint8_t*>(smooth), 3 * width,
                    reinterpret_cast<uint8_t*>(out));
        writer->UnlockLine(y);
        blurredReader->UnlockLine(y);
        reader->UnlockLine(y);
    }
    return result;
}

Vtrl::CPtr<IImage> ComputeRedDominanceImage(const Vtrl::CPtr<IImage>& image)
{
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CheckInternal(image->GetColorType() == ICT_RGB);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    const Vtrl::CPtr<IImage> gray = GetImageServices()->CreateMappedGrayImage(info, 4);
    const Vtrl::CPtr<IRGBImageReader> reader = CreateRGBImageReader(image);
    const Vtrl::CPtr<IGrayImageWriter> writer = CreateGrayImageWriter(gray);
    for (int32_t y = 0; y < height; ++y) {
        RedDominanceRow(reader->LockLine(y), width, writer->LockLine(y));
        writer->UnlockLine(y);
        reader->UnlockLine(y);
    }
    return ApplyGrayMorphology(gray, RedDominanceClosingSize, RedDominanceClosingCode);
}

} // namespace Image
