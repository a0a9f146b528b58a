// Image::CFastCrop ("Image.FastCrop"), the model-driven document finder of Image/fastcrop.h.
//
// Stages on the searched area: the square edge map (fastcrop.preprocessor), the candidate lines
// of each side (fastcrop.linesfinder), the best quadrangle (fastcrop.quadranglefinder), its
// corners scaled from the map to the area and moved by the area's origin.
#pragma once

#include <memory>

#include "Image/fastcrop.h"
#include "crop/crophypothesis.h"
#include "crop/fastcrop.linesfinder.h"
#include "crop/fastcrop.model.h"
#include "crop/fastcrop.preprocessor.h"
#include "crop/fastcrop.quadranglefinder.h"

namespace Image {

class CFastCrop final : public IFastCrop {
public:
    Vtrl::CPtr<ICropHypothesis>& FindQuadrangle(Vtrl::CPtr<ICropHypothesis>& result, const Vtrl::CPtr<IImage>& image,
                                                int32_t speed, const Vtrl::CRect& searchRect) override;

    // The search with a given model (not null) instead of the patterns manager's.
    Vtrl::CPtr<ICropHypothesis>& FindQuadrangle(Vtrl::CPtr<ICropHypothesis>& result, const Vtrl::CPtr<IImage>& image,
                                                const Vtrl::CPtr<CFastCropParams>& model,
                                                const Vtrl::CRect& searchRect);

private:
    void Configure(const Vtrl::CPtr<CFastCropParams>& model);
    Vtrl::CPtr<CCropHypothesis> Search(const Vtrl::CPtr<IImage>& working);

    // The model of the last search and the stages bound to its blocks.
    Vtrl::CPtr<CFastCropParams> m_model;
    std::unique_ptr<CFastCropPreprocessor> m_preprocessor;
    std::unique_ptr<CFastCropLinesFinder> m_linesFinder;
    std::unique_ptr<CFastCropQuadrangleFinder> m_quadrangleFinder;
};

} // namespace Image
