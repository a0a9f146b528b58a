// Image::CImageServices: the resolution decision for an image (CalculateResolution) and the orientation
// kept in its metadata (GetOrientation).
//
// The decision works in 64 bits until the very end: resolutions and sizes come from files, and a
// scale such as 10^9 / 1 must be seen to exceed the size limit, not wrap into a small size.
#include "services/imageservices.h"

#include <algorithm>
#include <cmath>

#include "Image/imageinfo.h"
#include "Image/metadata.h"
#include "startup/settings.h"

namespace Image {

namespace {

enum : uint32_t {
    ResolutionFromSizeAsIs = 1,
    ResolutionGiven = 2,
    ResolutionFromPhysicalSize = 4,
    ResolutionMayDouble = 8,
};

// Below this pixel resolution a page may be doubled.
constexpr int32_t DoublingBelowDpi = 250;

int64_t RoundHalfAway(double value)
{
    return static_cast<int64_t>(std::llround(value));
}

int64_t ScaledSide(int32_t side, double scale)
{
    return std::max<int64_t>(1, RoundHalfAway(static_cast<double>(side) * scale));
}

// The square-pixel fit of resolutions x and y: the pixels are stretched to the larger resolution,
// or, when that would pass the size limit, to the smaller one. Unless `exact`, a stretch of less
// than 10 % is not worth making.
void FitSquarePixels(CCalculatedResolution& result, const IImageInfo& info, int32_t x, int32_t y, bool exact)
{
    Vtrl::CheckInternal(x >= 1 && y >= 1);
    const int32_t width = info.GetWidth();
    const int32_t height = info.GetHeight();
    int32_t f = std::max(x, y);
    double sx = static_cast<double>(f) / x;
    double sy = static_cast<double>(f) / y;
    if (!exact) {
        sx = sx < 1.1 ? 1.0 : sx;
        sy = sy < 1.1 ? 1.0 : sy;
    }
    int64_t nw = ScaledSide(width, sx);
    int64_t nh = ScaledSide(height, sy);
    if (nw > MaxImageSide || nh > MaxImageSide) {
        f = std::min(x, y);
        nw = ScaledSide(width, static_cast<double>(f) / x);
        nh = ScaledSide(height, static_cast<double>(f) / y);
    }
    result.Resolution = f;
    result.PixelResolution = f;
    result.Width = static_cast<int32_t>(nw);
    result.Height = static_cast<int32_t>(nh);
    const int32_t storedX = info.GetHorizontalResolution();
    const int32_t storedY = info.GetVerticalResolution();
    if (nw == width && nh == height) {
        result.Changed = storedX != f || storedY != f;
    } else {
        result.Changed = storedX != x || storedY != y;
    }
}

// The resolution a page of `width` x `height` pixels and `sizeMm` millimetres has, to tens.
int32_t ResolutionOfPhysicalSize(int32_t width, int32_t height, Vtrl::CSize sizeMm)
{
    Vtrl::CheckInternal(sizeMm.cx >= 1 && sizeMm.cy >= 1);
    const double shortSide = std::min(width, height) / (std::min(sizeMm.cx, sizeMm.cy) / 25.4);
    const double longSide = std::max(width, height) / (std::max(sizeMm.cx, sizeMm.cy) / 25.4);
    const int64_t m = RoundHalfAway(std::max(shortSide, longSide));
    const int64_t tens = RoundHalfAway(static_cast<double>(m) / 10.0) * 10;
    return static_cast<int32_t>(std::clamp<int64_t>(tens, 96, 3200));
}

void UseResolution(CCalculatedResolution& result, int32_t resolution, int32_t pixelResolution)
{
    result.Resolution = resolution;
    result.PixelResolution = pixelResolution;
}

void DecideFromPhysicalSize(CCalculatedResolution& result, const IImageInfo& info, uint32_t flags, Vtrl::CSize sizeMm,
                            IImageServices& services)
{
    const int32_t t = ResolutionOfPhysicalSize(info.GetWidth(), info.GetHeight(), sizeMm);
    const int32_t storedX = info.GetHorizontalResolution();
    const int32_t storedY = info.GetVerticalResolution();
    if ((flags & ResolutionFromSizeAsIs) != 0) {
        UseResolution(result, t, t);
        result.Changed = t != storedX || t != storedY;
        result.Doubtful = true;
    } else if (storedX != storedY) {
        const int32_t lo = std::min(storedX, storedY);
        const int32_t hi = std::max(storedX, storedY);
        if (lo > 50 && hi < 3200) {
            FitSquarePixels(result, info, storedX, storedY, false);
        } else {
            UseResolution(result, t, t);
            result.Changed = t != storedX || t != storedY;
        }
        result.Doubtful = lo <= 50 || hi >= 1250;
    } else {
        const int32_t r = storedX;
        if (r < 51 || r > 3199) {
            UseResolution(result, t, t);
            result.Changed = t != r;
        } else if (r > 140 || t <= r) {
            UseResolution(result, r, r);
        } else {
            // A low stored resolution that the size corrects upwards: the pixels keep theirs.
            UseResolution(result, t, r);
        }
        result.Doubtful = r < 51 || r > 1249;
    }
    Vtrl::CheckInternal(!services.IsResolutionOutOfRange(static_cast<uint32_t>(result.PixelResolution)));
}

} // namespace

CCalculatedResolution CImageServices::CalculateResolution(const Vtrl::CPtr<IImageInfo>& info, uint32_t flags,
                                                          int32_t horizontalDpi, int32_t verticalDpi,
                                                          Vtrl::CSize physicalSizeMm)
{
    Vtrl::CheckInternal(!info.IsNull());
    CCalculatedResolution result;
    result.Width = info->GetWidth();
    result.Height = info->GetHeight();
    if ((flags & ResolutionGiven) != 0) {
        FitSquarePixels(result, *info, horizontalDpi, verticalDpi, true);
    } else if ((flags & ResolutionFromPhysicalSize) != 0) {
        DecideFromPhysicalSize(result, *info, flags, physicalSizeMm, *this);
    } else {
        const int32_t stored = info->GetHorizontalResolution();
        Vtrl::CheckInternal(stored == info->GetVerticalResolution());
        UseResolution(result, stored, stored);
    }
    if (!Settings::DontStretchLowResolutionImages.Get() && (flags & ResolutionMayDouble) != 0 &&
        (flags & ResolutionFromSizeAsIs) == 0 && result.PixelResolution < DoublingBelowDpi &&
        int64_t{2} * result.Width <= MaxImageSide && int64_t{2} * result.Height <= MaxImageSide) {
        result.Resolution *= 2;
        result.PixelResolution *= 2;
        result.Width *= 2;
        result.Height *= 2;
        result.Doubled = true;
    }
    return result;
}

int32_t CImageServices::GetOrientation(const Vtrl::CPtr<IImage>& image)
{
    Vtrl::CheckInternal(!image.IsNull());
    const Vtrl::CPtr<IMetadata> metadata = image->GetImageInfo()->GetMetadata();
    if (metadata.IsNull()) {
        return 0;
    }
    const Vtrl::CPtr<IMetadataEntry> entry = metadata->GetEntry(u"orientation");
    int64_t value = 0;
    if (entry.IsNull() || !entry->GetInteger(value)) {
        return 0;
    }
    // A value no orientation can have is no orientation.
    return value >= INT32_MIN && value <= INT32_MAX ? static_cast<int32_t>(value) : 0;
}

} // namespace Image
