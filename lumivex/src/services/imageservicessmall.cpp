// Image::CImageServices: the memory budget, the memory gray image, the resolution range, the
// placeholders, the codec extension modules' predictor stream, constant images and the run-length
// page body conversions.
//
// The budget itself lives in the image model's collector; these operations only read and set it.
// The blank images check the size limit before anything is made, so a refused size allocates
// nothing.
#include "services/imageservices.h"

#include "Image/garbagecollector.h"
#include "imagemodel/stored/blankimage.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "toolset/bwimageoperations.h"
#include "toolset/codecstreams.h"
#include "toolset/diffpredictor.h"

namespace Image {

namespace {

// The resolutions a page can sensibly have; the bounds themselves are in range.
constexpr uint32_t MinResolutionInRange = 50;
constexpr uint32_t MaxResolutionInRange = 3200;

void CheckInfoForBlankImage(const Vtrl::CPtr<IImageInfo>& info)
{
    Vtrl::CheckInternal(!info.IsNull());
    CheckImageSideLimit(info->GetWidth(), info->GetHeight());
}

} // namespace

// --- Memory budget -------------------------------------------------------------------------------

int64_t CImageServices::GetMemoryLimit()
{
    return GarbageCollector::GetMemoryLimit();
}

void CImageServices::SetMemoryLimit(int64_t limitBytes)
{
    // Zero and negative limits are stored as given: hosts use them to make every later
    // production collect.
    GarbageCollector::SetMemoryLimit(limitBytes);
}

int64_t CImageServices::GetUsedMemory()
{
    return GarbageCollector::GetUsedMemory();
}

void CImageServices::CollectGarbage()
{
    GarbageCollector::CollectGarbage(true);
}

// --- Small operations ----------------------------------------------------------------------------

Vtrl::CPtr<IImage> CImageServices::CreateMemoryGrayImage(const Vtrl::CPtr<IImageInfo>& info, int32_t rowAlignment)
{
    Vtrl::CheckInternal(!info.IsNull());
    return Vtrl::CPtr<IImage>(new CMemoryGrayImage(info, rowAlignment));
}

bool CImageServices::IsResolutionOutOfRange(uint32_t resolutionDpi)
{
    // Unsigned on purpose: a negative resolution passed through the int32 callers wraps to a
    // huge value and is out of range.
    return resolutionDpi < MinResolutionInRange || resolutionDpi > MaxResolutionInRange;
}

void CImageServices::ReservedNoOperation(int32_t /*ignored*/) {}

bool CImageServices::ReservedFalse()
{
    return false;
}

Vtrl::CFastObjectPtr<CWriteImageStream>
CImageServices::CreateDiffPredictorWriteStream(const Vtrl::CFastObjectPtr<CWriteImageStream>& target,
                                               int32_t pixelsPerRow, int32_t bytesPerPixel)
{
    Vtrl::CheckInternal(static_cast<bool>(target));
    return Vtrl::CFastObjectPtr<CWriteImageStream>(new CDiffPredictorWriteStream(target, pixelsPerRow, bytesPerPixel));
}

Vtrl::CFastObjectPtr<CWriteImageStream>
CImageServices::CreateWriteStreamWithSimpleCodec(const Vtrl::CFastObjectPtr<CWriteImageStream>& target,
                                                 const Vtrl::CPtr<ISimpleCodecCreator>& creator)
{
    // The stream itself refuses a missing target or creator with the internal error.
    return Vtrl::CFastObjectPtr<CWriteImageStream>(new CWriteStreamWithSimpleCodec(target, creator));
}

// --- Constant images -----------------------------------------------------------------------------

Vtrl::CPtr<IImage> CImageServices::CreateBlankRGBImage(const Vtrl::CPtr<IImageInfo>& info, CRGBColor color)
{
    CheckInfoForBlankImage(info);
    return Vtrl::CPtr<IImage>(new CBlankRGBImage(info, color));
}

Vtrl::CPtr<IImage> CImageServices::CreateBlankRGBImage(int32_t width, int32_t height, int32_t resolutionDpi,
                                                       CRGBColor color)
{
    CheckImageSideLimit(width, height);
    return Vtrl::CPtr<IImage>(new CBlankRGBImage(width, height, resolutionDpi, color));
}

Vtrl::CPtr<IImage> CImageServices::CreateBlankGrayImage(const Vtrl::CPtr<IImageInfo>& info, CGrayColor gray)
{
    CheckInfoForBlankImage(info);
    return Vtrl::CPtr<IImage>(new CBlankGrayImage(info, gray));
}

Vtrl::CPtr<IImage> CImageServices::CreateBlankGrayImage(int32_t width, int32_t height, int32_t resolutionDpi,
                                                        CGrayColor gray)
{
    CheckImageSideLimit(width, height);
    return Vtrl::CPtr<IImage>(new CBlankGrayImage(width, height, resolutionDpi, gray));
}

Vtrl::CPtr<IImage> CImageServices::CreateBlankRLEImage(const Vtrl::CPtr<IImageInfo>& info, bool white)
{
    CheckInfoForBlankImage(info);
    return Vtrl::CPtr<IImage>(new CBlankRLEImage(info, white));
}

Vtrl::CPtr<IImage> CImageServices::CreateBlankRLEImage(int32_t width, int32_t height, int32_t resolutionDpi, bool white)
{
    CheckImageSideLimit(width, height);
    return Vtrl::CPtr<IImage>(new CBlankRLEImage(width, height, resolutionDpi, white));
}

// --- Run-length page bodies ----------------------------------------------------------------------

Vtrl::CFastObjectPtr<CRLEImageData> CImageServices::CreateRleImageData(const Vtrl::CPtr<IImage>& image)
{
    Vtrl::CheckInternal(!image.IsNull());
    return CreateRleImageDataFromBWImage(image);
}

Vtrl::CPtr<IImage> CImageServices::CreateImageFromRleImageData(const Vtrl::CFastObjectPtr<CRLEImageData>& data,
                                                               int32_t resolutionDpi)
{
    Vtrl::CheckInternal(static_cast<bool>(data));
    // The conversion takes over a reference of its own; the caller keeps theirs.
    return CreateBWImageFromRleImageData(*this, data, resolutionDpi);
}

} // namespace Image
