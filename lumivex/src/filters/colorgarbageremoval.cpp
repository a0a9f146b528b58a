// Speck removal on gray and colour pages: the specks are found on the black-and-white companion
// and the same pixels inpainted on the page.
#include <algorithm>

#include "Image/transformerparams.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "filters/inpainting.h"
#include "rle/rleimagebody.h"
#include "services/imageservices.h"
#include "toolset/bwimageoperations.h"

namespace Image {

// The mask is the exclusive or of the two images' strokes: black wherever they differ, white
// wherever they agree. Swapping the arguments would give the same pixels, since only the
// resolution is read from `cleaned` alone.
Vtrl::CPtr<IImage> ComputeRemovedGarbageMask(const Vtrl::CPtr<IImage>& cleaned, const Vtrl::CPtr<IImage>& uncleaned)
{
    Vtrl::CheckInternal(cleaned != nullptr && uncleaned != nullptr);
    const Vtrl::CPtr<IImageInfo> cleanedInfo = cleaned->GetImageInfo();
    const Vtrl::CPtr<IImageInfo> uncleanedInfo = uncleaned->GetImageInfo();
    // The exclusive or pairs pixels by position, so images of different sizes have no meaningful
    // difference.
    Vtrl::CheckInternal(cleanedInfo->GetWidth() == uncleanedInfo->GetWidth() &&
                        cleanedInfo->GetHeight() == uncleanedInfo->GetHeight());
    const CRLEImageDataPtr a = CreateRleImageDataFromBWImage(cleaned);
    const CRLEImageDataPtr b = CreateRleImageDataFromBWImage(uncleaned);
    CRLEImageDataPtr difference;
    XorRleImages(difference, a, b);
    // The mask's resolution reaches no pixel; pages of 204 x 196 dpi are valid.
    return CreateBWImageFromRleImageData(*GetImageServices(), std::move(difference),
                                         std::max(0, cleanedInfo->GetHorizontalResolution()));
}

// A black-and-white page is cleaned directly. For any other page the companion is cleaned instead,
// and its comparison with the uncleaned companion tells the inpainting which pixels to replace.
Vtrl::CPtr<IImage> RemoveGarbageFromColorImage(IImageTransformationServices* /*transformationServices*/,
                                               const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& companion,
                                               const Vtrl::CPtr<Vtrl::IObject>& params)
{
    Vtrl::CheckInternal(image != nullptr);
    Vtrl::CheckInternal(params != nullptr);
    // The parameters arrive as a plain object; the cast gives null for an object of another type,
    // which the next check refuses.
    const auto* garbage = dynamic_cast<const IGarbageRemovalParams*>(params.Get());
    Vtrl::CheckInternal(garbage != nullptr);
    const Vtrl::CPtr<IRegion> region = garbage->GetRegion();
    const int32_t speckSize = garbage->GetSpeckSize();
    if (image->GetColorType() == ICT_RLE) {
        return RemoveGarbage(image, region, speckSize);
    }
    // Checked only after the black-and-white return, so a caller with such a page may pass a null
    // companion.
    Vtrl::CheckInternal(companion != nullptr);
    const Vtrl::CPtr<IImage> cleaned = RemoveGarbage(companion, region, speckSize);
    const Vtrl::CPtr<IImage> mask = ComputeRemovedGarbageMask(cleaned, companion);
    return InpaintImage(nullptr, image, mask, false, 1);
}

} // namespace Image
