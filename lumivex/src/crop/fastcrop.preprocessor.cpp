// The fast-crop preprocessor.
#include "crop/fastcrop.preprocessor.h"

#include <algorithm>
#include <cstring>

#include "Vtrl/errors.h"
#include "crop/planemedian.h"
#include "services/imageservices.h"

namespace Image {

// The work goes on in a local plane that is moved into `edges` only after the last step, which is
// what keeps the caller's plane intact on a false return. Each step reads what the one before left
// in `plane`, so the order shrink, channel choice, median, edge map is fixed.
bool BuildFastCropEdgePlane(const Vtrl::CPtr<IImage>& image, const CFastCropPreprocessorParams& params,
                            CPixelPlane& edges)
{
    Vtrl::CheckInternal(!image.IsNull());
    const int32_t k = params.PlaneSizeExponent;
    // Models read from files are checked on loading; one built in code must be as sound.
    Vtrl::CheckInternal(k >= CFastCropParams::MinPlaneSizeExponent && k <= CFastCropParams::MaxPlaneSizeExponent);
    const int32_t side = int32_t{1} << k;
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    // The longer side decides. With k = 9 a 1000 x 300 image passes, since 512 <= 1000, and its
    // 300 rows are stretched to 512; a 500 x 400 image is refused.
    if (side > std::max(info->GetWidth(), info->GetHeight())) {
        return false;
    }
    CPixelPlane plane;
    switch (image->GetColorType()) {
    case ICT_Gray: {
        CPixelPlane rows;
        DownscaleGrayRows(image, side, rows);
        DownscaleGrayColumns(rows, side, plane);
        break;
    }
    case ICT_RGB: {
        CPixelPlane rows;
        DownscaleColorRows(image, side, rows);
        CPixelPlane color;
        CColorStatistics statistics;
        DownscaleColorColumns(rows, side, color, plane, statistics);
        // The choice rests on the statistics filled in by the column pass, so it has to follow
        // both shrinking passes.
        ExtractChannel(color, ChooseChannel(statistics, params.ColorContrastFactor), plane);
        break;
    }
    default:
        Vtrl::InternalError();
    }
    for (int32_t pass = 0; pass < params.MedianPasses; ++pass) {
        MedianFilterPlane(plane, params.MedianRadius);
    }
    BuildEdgeMap(plane, params.EdgeThreshold, params.NeighbourSupport, params.EdgeWeightOffset);
    edges = std::move(plane);
    return true;
}

Vtrl::CPtr<IImage> MakeGrayImageOfPlane(const CPixelPlane& plane)
{
    Vtrl::CheckInternal(plane.BitsPerPixel == 8);
    const Vtrl::CPtr<IImage> image = GetImageServices()->CreateMappedGrayImage(plane.Width, plane.Height, 0, 4);
    const Vtrl::CPtr<IGrayImageWriter> writer = CreateGrayImageWriter(image);
    for (int32_t y = 0; y < plane.Height; ++y) {
        // Copied row by row because the image aligns its rows to 4 bytes and the plane has its own
        // row layout.
        std::memcpy(writer->LockLine(y), plane.Row(y), static_cast<size_t>(plane.Width));
        writer->UnlockLine(y);
    }
    return image;
}

void CFastCropPreprocessor::Preprocess(const Vtrl::CPtr<IImage>& image, Vtrl::CPtr<IImage>& edgeMap, double& sx,
                                       double& sy) const
{
    // Released first, so that the early return leaves a null map and not one from an earlier call.
    edgeMap.Release();
    CPixelPlane edges;
    if (!BuildFastCropEdgePlane(image, *m_params, edges)) {
        return;
    }
    edgeMap = MakeGrayImageOfPlane(edges);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    // The two scales differ when the square changed the aspect: 2000 x 1000 with k = 9 gives sx =
    // 3.90625 and sy = 1.953125.
    sx = static_cast<double>(info->GetWidth()) / edges.Width;
    sy = static_cast<double>(info->GetHeight()) / edges.Height;
}

} // namespace Image
