// The text-line skew finder: the candidates of one direction.
#include "skew/skewanglefinder.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "Image/imageinfo.h"
#include "Vtrl/errors.h"
#include "skew/bandskewanalyzer.h"
#include "skew/horzstripesprofiles.h"
#include "skew/stripecandidates.h"

namespace Image {

void CSkewAngleFinder::FindDirectionCandidates(const Vtrl::CPtr<IImage>& image, std::vector<SkewCandidate>& candidates,
                                               const CProfileKernels& kernels) const
{
    Vtrl::CheckInternal(image != nullptr);
    candidates.clear();
    std::vector<std::unique_ptr<CHorzStripesProfiles>> sets;
    BuildAngleProfiles(image, sets, kernels);
    std::vector<const CHorzStripesProfiles*> setViews;
    for (const auto& set : sets) {
        setViews.push_back(set.get());
    }
    // The band height: a fifth of an inch, at least 20 pixels.
    const int32_t r = m_workingResolution;
    const int32_t bandHeight = r == 0 ? 20 : std::max<int32_t>(20, static_cast<int32_t>(std::lround(0.2 * r)));
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    CBandSkewAnalyzer analyzer(setViews, info->GetWidth(), info->GetHeight(), m_meanDarkness, bandHeight, kernels);
    std::vector<SkewStripe> stripes;
    BuildStripes(image, stripes);
    FindStripeCandidates(analyzer, stripes, candidates, info->GetWidth());
}

} // namespace Image
