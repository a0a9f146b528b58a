#include "quality/colorfinder.h"

#include <algorithm>
#include <cmath>

#include "Image/imageservices.h"
#include "Vtrl/errors.h"
#include "algorithms/coloritymap.h"
#include "services/imageservices.h"

namespace Image {

namespace {

// value[hue][colority]: the output byte of a pixel, trunc(colority x membership(hue)).
struct CMembershipTable {
    uint8_t Value[256][256];
};

// ceil(2^32 / (6 d)) for d = 1..255: n / (6 d) = (n x m) >> 32 exactly for the hue numerators
// n x 255 < 6 x 255 x 255, as n x 6 d stays below 2^32.
struct CHueReciprocals {
    uint64_t Value[256];
    constexpr CHueReciprocals() : Value{}
    {
        for (uint64_t d = 1; d < 256; ++d) {
            Value[d] = ((uint64_t{1} << 32) + 6 * d - 1) / (6 * d);
        }
    }
};
constexpr CHueReciprocals HueReciprocals;

// The hue of ComputePixelColority (algorithms/coloritymap.h), with its division by 6 d done by a
// reciprocal; the finder's test holds the two equal.
inline uint8_t HueOf(CRGBColor pixel)
{
    const int32_t b = pixel.Blue, g = pixel.Green, r = pixel.Red;
    const int32_t mx = std::max({b, g, r}), mn = std::min({b, g, r});
    if (mx == mn) {
        return 0;
    }
    const int32_t delta = mx - mn;
    return static_cast<uint8_t>(
        (static_cast<uint64_t>(HueNumerator(b, g, r, mx, mn) * 255) * HueReciprocals.Value[delta]) >> 32);
}

} // namespace

void CColorTarget::Set(int32_t hue, int32_t inner, int32_t outer)
{
    Vtrl::CheckInternal(hue >= 0 && hue <= 255);
    Vtrl::CheckInternal(inner >= 0 && outer >= inner);
    Shift = hue - outer < 0 ? outer : (hue + outer > 255 ? -outer : 0);
    InnerLow = Shift + hue - inner;
    InnerHigh = Shift + hue + inner;
    OuterLow = Shift + hue - outer;
    OuterHigh = Shift + hue + outer;
    SquaredBandWidth = (outer - inner) * (outer - inner);
}

double CColorTarget::Membership(int32_t hue) const
{
    int32_t s = hue + Shift;
    if (s < 0) {
        s += 255;
    } else if (s > 255) {
        s -= 255;
    }
    // In this order: with equal tolerances inner high is outer high, and fits.
    if (s <= OuterLow) {
        return 0.0;
    }
    if (s <= InnerLow) {
        const double d = s - OuterLow;
        return d * d / SquaredBandWidth;
    }
    if (s <= InnerHigh) {
        return 1.0;
    }
    if (s >= OuterHigh) {
        return 0.0;
    }
    const double d = OuterHigh - s;
    return d * d / SquaredBandWidth;
}

uint8_t CColorFinder::HueOfPixel(CRGBColor pixel)
{
    return HueOf(pixel);
}

Vtrl::CPtr<IImage> CColorFinder::FindColor(const Vtrl::CPtr<IImage>& image, const uint8_t (&range)[3],
                                           const Vtrl::CPtr<IImage>& colorityMap)
{
    Vtrl::CheckInternal(image != nullptr);
    if (image->GetColorType() != ICT_RGB) {
        return image;
    }
    const Vtrl::CPtr<IImage> map = ColorityMapOf(image, colorityMap);
    m_window.Set(range[0], range[1], range[2]);
    double membership[256];
    for (int32_t h = 0; h < 256; ++h) {
        membership[h] = m_window.Membership(h);
    }
    return BuildMembershipImage(image, map, membership);
}

Vtrl::CPtr<IImage> CColorFinder::FindColors(const Vtrl::CPtr<IImage>& image, const Vtrl::CArray<CColorTriple>& ranges,
                                            const Vtrl::CPtr<IImage>& colorityMap)
{
    Vtrl::CheckInternal(image != nullptr);
    if (image->GetColorType() != ICT_RGB) {
        return image;
    }
    const Vtrl::CPtr<IImage> map = ColorityMapOf(image, colorityMap);
    m_windows.SetSize(ranges.GetSize());
    for (int i = 0; i < ranges.GetSize(); ++i) {
        m_windows[i] = CColorTarget{};
        m_windows[i].Set(ranges[i].Hue, ranges[i].Inner, ranges[i].Outer);
    }
    // The best window per hue: trunc is monotone, so the best product is the product of the best.
    double membership[256];
    for (int32_t h = 0; h < 256; ++h) {
        double best = 0.0;
        for (const CColorTarget& window : m_windows) {
            best = std::max(best, window.Membership(h));
        }
        membership[h] = best;
    }
    return BuildMembershipImage(image, map, membership);
}

Vtrl::CPtr<IImage> CColorFinder::ColorityMapOf(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& given)
{
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    if (given == nullptr) {
        InitColorityTables();
        Vtrl::CPtr<IImage> achromatic, colority, darkness;
        CColorityMap().Build(*GetImageServices(), image, achromatic, colority, darkness);
        return colority;
    }
    Vtrl::CheckInternal(given->GetColorType() == ICT_Gray);
    const Vtrl::CPtr<IImageInfo> mapInfo = given->GetImageInfo();
    Vtrl::CheckInternal(mapInfo->GetWidth() == info->GetWidth() && mapInfo->GetHeight() == info->GetHeight());
    return given;
}

Vtrl::CPtr<IImage> CColorFinder::BuildMembershipImage(const Vtrl::CPtr<IImage>& image,
                                                      const Vtrl::CPtr<IImage>& colorityMap,
                                                      const double (&membership)[256])
{
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const int32_t width = info->GetWidth(), height = info->GetHeight();
    // The product in double as the window defines it, once per (hue, colority) pair instead of
    // once per pixel.
    Vtrl::CArray<CMembershipTable> table;
    table.SetSize(1);
    CMembershipTable& lut = table[0];
    for (int32_t h = 0; h < 256; ++h) {
        for (int32_t c = 0; c < 256; ++c) {
            lut.Value[h][c] = static_cast<uint8_t>(std::trunc(c * membership[h]));
        }
    }
    const Vtrl::CPtr<IImage> result = GetImageServices()->CreateMappedGrayImage(info, 4);
    const Vtrl::CPtr<IRGBImageReader> reader = CreateRGBImageReader(image);
    const Vtrl::CPtr<IGrayImageReader> mapReader = CreateGrayImageReader(colorityMap);
    const Vtrl::CPtr<IGrayImageWriter> writer = CreateGrayImageWriter(result);
    for (int32_t y = 0; y < height; ++y) {
        const CRGBColor* pixels = reader->LockLine(y);
        const CGrayColor* colority = mapReader->LockLine(y);
        CGrayColor* out = writer->LockLine(y);
        for (int32_t x = 0; x < width; ++x) {
            // A pixel without colority is 0 whatever its hue: the hue is computed only where it counts.
            const uint8_t c = colority[x];
            out[x] = c == 0 ? uint8_t{0} : lut.Value[HueOf(pixels[x])][c];
        }
        writer->UnlockLine(y);
        mapReader->UnlockLine(y);
        reader->UnlockLine(y);
    }
    return result;
}

} // namespace Image
