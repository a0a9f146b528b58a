// The format modules' access to the image services, the size caps and the resolution conversions.
#include "common/formatsupport.h"

#include <cmath>
#include <string>

#include "Vtrl/format.h"

namespace Formats {

// Looks the object up by name at each call and keeps nothing here, so a caller with several uses
// holds the pointer itself, as NewPageImage does.
Vtrl::CPtr<Image::IImageServices> Services()
{
    return Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices");
}

void RaiseInvalidFile(const Vtrl::CUnicodeString& fileName, const Vtrl::CUnicodeString& detail)
{
    Vtrl::GenerateCheck(Image::ERR_IMAGE_INVALID_IMAGE_FILE, fileName, detail);
}

void RaiseCodecError(const Vtrl::CError& error, const Vtrl::CUnicodeString& fileName,
                     const Vtrl::CUnicodeString& detail)
{
    Vtrl::GenerateCheck(error, fileName, detail);
}

void CheckPageSize(int64_t width, int64_t height, const Vtrl::CUnicodeString& fileName)
{
    // This test comes first, so a page of 0 x 40000 is reported as damaged and not as too big.
    if (width < 1 || height < 1) {
        // A side below -1 is shown as -1, so that a large negative 64-bit value is not cut to a
        // misleading int.
        RaiseInvalidFile(fileName, Vtrl::Format(u"page size %d x %d", static_cast<int>(std::max<int64_t>(width, -1)),
                                                static_cast<int>(std::max<int64_t>(height, -1))));
    }
    if (width > Image::MaxImageSide || height > Image::MaxImageSide) {
        // The first text names the limit, as everywhere in the library; the second the size the
        // file declares and the third the file, so that a host can say which page is too big.
        const auto side = [](int64_t value) { return Vtrl::CUnicodeString::FromUtf8(std::to_string(value).c_str()); };
        Vtrl::GenerateCheck(Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG,
                            Vtrl::Format(u"%d x %d", Image::MaxImageSide, Image::MaxImageSide),
                            side(width) + u" x " + side(height), fileName);
    }
}

// The product is formed in 64 bits because a 32-bit density times 254 can exceed 32 bits. For
// example, 11811 gives (2999994 + 5000) / 10000 = 300.
int32_t DpiFromPixelsPerMetre(uint32_t pixelsPerMetre)
{
    if (pixelsPerMetre == 0) {
        return 0;
    }
    // dpi = ppm x 254 / 10000, to the nearest, halves upwards.
    const uint64_t dpi = (uint64_t{pixelsPerMetre} * 254 + 5000) / 10000;
    if (dpi > MaxResolutionDpi) {
        return 0;
    }
    // Densities of 1 to 19 pixels per metre round to 0, which would read as unknown, so they
    // become 1.
    return dpi == 0 ? 1 : static_cast<int32_t>(dpi);
}

uint32_t PixelsPerMetreFromDpi(int32_t resolutionDpi)
{
    if (resolutionDpi <= 0) {
        return 0;
    }
    // Adding 127, half of the divisor, rounds to the nearest: 300 dpi gives 3000127 / 254 = 11811,
    // which DpiFromPixelsPerMetre turns back into 300.
    return static_cast<uint32_t>((uint64_t(resolutionDpi) * 10000 + 127) / 254);
}

int32_t DpiFromDensity(double density, double unitsPerInch)
{
    // The negated comparison also catches NaN, for which every ordered comparison is false.
    if (!(density > 0) || !std::isfinite(density)) {
        return 0;
    }
    // A density of 118.11 per centimetre gives 118.11 x 2.54 = 299.9994, and adding a half before
    // the floor makes it 300.
    const double dpi = std::floor(density * unitsPerInch + 0.5);
    // The limit is tested while the value is still a double, since converting one outside the
    // int32_t range is undefined. The product may also have become infinite.
    if (!(dpi <= MaxResolutionDpi)) {
        return 0;
    }
    return dpi < 1 ? 1 : static_cast<int32_t>(dpi);
}

Vtrl::CPtr<Image::IImageInfo> NewPageInfo(int32_t width, int32_t height, int32_t horizontalDpi, int32_t verticalDpi,
                                          const Vtrl::CPtr<Image::IMetadata>& metadata)
{
    // Negative resolutions are stored as 0, the value for unknown.
    return Services()->CreateImageInfo(width, height, std::max(horizontalDpi, 0), std::max(verticalDpi, 0), metadata,
                                       nullptr);
}

Vtrl::CPtr<Image::IImage> NewPageImage(Image::TImageColorType type, const Vtrl::CPtr<Image::IImageInfo>& info)
{
    const Vtrl::CPtr<Image::IImageServices> services = Services();
    switch (type) {
    case Image::ICT_RLE:
        return services->CreateMemoryRLEImage(info);
    case Image::ICT_Gray:
        return services->CreateMappedGrayImage(info, 4);
    case Image::ICT_RGB:
        return services->CreateMappedRGBImage(info, 4);
    }
    // Every case above returns, so only a value outside the three types gets here.
    Vtrl::InternalError();
}

} // namespace Formats
