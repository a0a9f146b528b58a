// The size checks and line blocks of the resampling fetchers.
#include "transforms/stretch/fetchertools.h"

#include "Image/imageerrors.h"
#include "services/imageservices.h"

namespace Image {

CStretchSizes CheckStretchSizes(IImage* source, int32_t targetWidth, int32_t targetHeight, bool mayEnlarge)
{
    Vtrl::CheckInternal(source != nullptr);
    const Vtrl::CPtr<IImageInfo> info = source->GetImageInfo();
    Vtrl::CheckInternal(info != nullptr);
    CStretchSizes sizes;
    sizes.SourceWidth = info->GetWidth();
    sizes.SourceHeight = info->GetHeight();
    CheckImageSideLimit(sizes.SourceWidth, sizes.SourceHeight);
    Vtrl::CheckInternal(sizes.SourceWidth >= 1 && sizes.SourceHeight >= 1);
    Vtrl::CheckInternal(targetWidth >= 1 && targetHeight >= 1);
    CheckImageSideLimit(targetWidth, targetHeight);
    if (!mayEnlarge) {
        // Each side is compared on its own, and equal sides pass. From 100 x 50, a target of 50 x
        // 60 is refused although it has fewer pixels.
        Vtrl::CheckInternal(targetWidth <= sizes.SourceWidth && targetHeight <= sizes.SourceHeight);
    }
    sizes.TargetWidth = targetWidth;
    sizes.TargetHeight = targetHeight;
    return sizes;
}

CLineBlock BlockOfLine(int32_t y, int32_t linesPerBlock, int32_t height)
{
    Vtrl::CheckInternal(y >= 0 && y < height);
    Vtrl::CheckInternal(linesPerBlock >= 1);
    CLineBlock block;
    block.Start = y / linesPerBlock * linesPerBlock;
    // Added in 64 bits because a large linesPerBlock could overflow the sum. The last block is cut
    // at the height: start 16 with height 20 ends at 20, not 24.
    block.End = static_cast<int32_t>(std::min<int64_t>(height, int64_t{block.Start} + linesPerBlock));
    return block;
}

} // namespace Image
