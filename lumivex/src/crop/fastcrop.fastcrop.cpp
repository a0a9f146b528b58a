// The fast crop engine.
#include "crop/fastcrop.fastcrop.h"

#include "Vtrl/errors.h"
#include "imagemodel/stored/roiimage.h"
#include "services/patternsmanager.h"
#include "toolset/linegeometry.h"

namespace Image {

namespace {

// Finds a document quadrangle with three stages built from a model's blocks, and registers the
// class under FastCropName. The overload taking a speed only fetches a model for it and hands over
// to the overload taking a model. That one rebuilds the stages, searches the image or a view of
// it, and returns corners in coordinates of the full image. The stages are members replaced on
// each call, so searches on one object must run one after another.
const Vtrl::CClassRegistration<CFastCrop, IFastCrop> g_registration(FastCropName);

bool IsAllZero(const Vtrl::CRect& rect)
{
    return rect.left == 0 && rect.top == 0 && rect.right == 0 && rect.bottom == 0;
}

// The answer when no quadrangle is found: the outermost pixels of the area, with all sides marked
// as default. Corners are inclusive, so a 640 by 480 area gives (0,0), (639,0), (639,479) and
// (0,479).
Vtrl::CPtr<CCropHypothesis> MakeFallback(int32_t width, int32_t height)
{
    const Vtrl::CPtr<CCropHypothesis> hypothesis(new CCropHypothesis());
    hypothesis->SetCorner(0, Vtrl::CPoint(0, 0));
    hypothesis->SetCorner(1, Vtrl::CPoint(width - 1, 0));
    hypothesis->SetCorner(2, Vtrl::CPoint(width - 1, height - 1));
    hypothesis->SetCorner(3, Vtrl::CPoint(0, height - 1));
    hypothesis->SetSideBits(CCropHypothesis::AllSidesDefault);
    return hypothesis;
}

} // namespace

Vtrl::CPtr<ICropHypothesis>& CFastCrop::FindQuadrangle(Vtrl::CPtr<ICropHypothesis>& result,
                                                       const Vtrl::CPtr<IImage>& image, int32_t speed,
                                                       const Vtrl::CRect& searchRect)
{
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CPtr<CFastCropParams> model;
    GetServicesCorePatternsManager()->GetFastCropParams(speed, model);
    return FindQuadrangle(result, image, model, searchRect);
}

Vtrl::CPtr<ICropHypothesis>& CFastCrop::FindQuadrangle(Vtrl::CPtr<ICropHypothesis>& result,
                                                       const Vtrl::CPtr<IImage>& image,
                                                       const Vtrl::CPtr<CFastCropParams>& model,
                                                       const Vtrl::CRect& searchRect)
{
    Vtrl::CheckInternal(!image.IsNull());
    Configure(model);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const Vtrl::CRect whole(0, 0, info->GetWidth(), info->GetHeight());
    // An all-zero rectangle stands for the whole image. Right and bottom are exclusive here, since
    // the whole image is written as (0, 0, width, height).
    const bool view = !IsAllZero(searchRect) && searchRect != whole;
    const Vtrl::CPtr<IImage> working = view ? Vtrl::CPtr<IImage>(new CRoiImage(image, searchRect)) : image;
    const Vtrl::CPtr<CCropHypothesis> found = Search(working);
    // The search knows only the view's own coordinates. With a rectangle starting at (100, 50), a
    // found corner (10, 20) becomes (110, 70). A fallback is shifted too, so it outlines the
    // search rectangle and not the image.
    if (view) {
        for (int32_t i = 0; i < CCropHypothesis::Corners; ++i) {
            Vtrl::CPoint corner;
            found->GetCorner(i, corner);
            found->SetCorner(i, Vtrl::CPoint(corner.x + searchRect.left, corner.y + searchRect.top));
        }
    }
    result = found;
    return result;
}

void CFastCrop::Configure(const Vtrl::CPtr<CFastCropParams>& model)
{
    Vtrl::CheckInternal(!model.IsNull());
    // The lines finder keeps a bare pointer to its block, so the model has to be held for as long
    // as the stages exist.
    m_model = model;
    m_preprocessor = std::make_unique<CFastCropPreprocessor>(m_model->Preprocessor);
    m_linesFinder = std::make_unique<CFastCropLinesFinder>(m_model->LinesFinder);
    m_quadrangleFinder = std::make_unique<CFastCropQuadrangleFinder>(m_model->QuadrangleFinder);
}

Vtrl::CPtr<CCropHypothesis> CFastCrop::Search(const Vtrl::CPtr<IImage>& working)
{
    const Vtrl::CPtr<IImageInfo> info = working->GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    Vtrl::CPtr<IImage> edgeMap;
    double sx = 0;
    double sy = 0;
    m_preprocessor->Preprocess(working, edgeMap, sx, sy);
    if (edgeMap.IsNull()) {
        return MakeFallback(width, height);
    }
    CFastCropLineLists lists;
    m_linesFinder->FindLines(edgeMap, lists);
    CFastCropQuadrangle best;
    // The lines are equations in edge-map pixels, so the finder is given the map's height and not
    // that of the searched area.
    if (!m_quadrangleFinder->Find(edgeMap->GetImageInfo()->GetHeight(), lists, best)) {
        return MakeFallback(width, height);
    }
    const Vtrl::CPtr<CCropHypothesis> hypothesis(new CCropHypothesis());
    for (int32_t i = 0; i < CCropHypothesis::Corners; ++i) {
        const Vtrl::CPoint corner = best.Corners.GetPoint(i);
        // Each axis has its own scale because the map is square while the area need not be. With
        // sx = 2.5, map column 101 becomes 252.5 and rounds to 253.
        hypothesis->SetCorner(i,
                              Vtrl::CPoint(RoundHalfAwayFromZero(corner.x * sx), RoundHalfAwayFromZero(corner.y * sy)));
    }
    hypothesis->SetSideBits(0);
    hypothesis->SetConfidence(best.Score);
    return hypothesis;
}

} // namespace Image
