// Image::CImageServices: the document edges of an image (DetectDocumentEdges).
//
// The crop engine and its parameters are created by name: the engine's subsystem registers them.
// The caller's parameters are required but not read; the engine always runs with its defaults.
// The hypothesis orders corners clockwise and sides left, top, right, bottom; the result orders
// corners top left, top right, bottom left, bottom right and sides top, bottom, left, right.
#include "services/imageservices.h"

#include <algorithm>

#include "Image/crop.h"
#include "Image/documentedges.h"

namespace Image {

namespace {

// Result index -> hypothesis index.
constexpr int32_t CornerOfHypothesis[4] = {0, 1, 3, 2};
constexpr int32_t SideOfHypothesis[4] = {1, 3, 0, 2};

} // namespace

Vtrl::CPtr<IDetectDocumentEdgesResult>
CImageServices::DetectDocumentEdges(const Vtrl::CPtr<IImage>& image,
                                    const Vtrl::CPtr<IDetectDocumentEdgesParams>& params)
{
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CheckInternal(!params.IsNull());
    const Vtrl::CPtr<ICropParams> cropParams = Vtrl::CreateObject<ICropParams>(CropParamsName);
    const Vtrl::CPtr<ICrop> crop = Vtrl::CreateObject<ICrop>(CropName);
    const Vtrl::CPtr<ICropHypothesis> best = crop->FindBest(image, cropParams);
    Vtrl::CheckInternal(!best.IsNull());

    const Vtrl::CPtr<IDetectDocumentEdgesResult> result =
        Vtrl::CreateObject<IDetectDocumentEdgesResult>(DetectDocumentEdgesResultName);
    Vtrl::CPoint corners[4];
    for (int32_t i = 0; i < 4; ++i) {
        best->GetCorner(i, corners[i]);
    }
    for (int32_t i = 0; i < 4; ++i) {
        result->SetCorner(i, corners[CornerOfHypothesis[i]]);
        result->SetSideDefault(i, best->IsSideDefault(SideOfHypothesis[i]));
    }
    int32_t left = corners[0].x, right = corners[0].x, top = corners[0].y, bottom = corners[0].y;
    for (const Vtrl::CPoint& corner : corners) {
        left = std::min(left, corner.x);
        right = std::max(right, corner.x);
        top = std::min(top, corner.y);
        bottom = std::max(bottom, corner.y);
    }
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    Vtrl::CRect rect(std::max(left, 0), std::max(top, 0), std::min(right, info->GetWidth()),
                     std::min(bottom, info->GetHeight()));
    if (rect.IsEmpty()) {
        rect = Vtrl::CRect();
    }
    result->SetRect(rect);
    return result;
}

} // namespace Image
