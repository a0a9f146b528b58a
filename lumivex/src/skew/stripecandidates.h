// The stripes of one direction of the text-line skew search, and how their angles are pooled
// into candidates.
//
// The image is cut into overlapping stripes of rows, 1.2 to 1.8 inch high (neighbours overlap by
// about half); the band skew analyzer measures one angle and one quality per stripe. The found
// stripes then give one candidate, their quality-and-size weighted mean angle with the outliers
// left out, or two, when splitting them into an upper and a lower group whose angles differ by
// 0.8 degree or more costs the least summed variance. A candidate is rated by its mean stripe
// quality, the spread of its angles and the rows it covers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Image/image.h"
#include "Vtrl/object.h"
#include "skew/bandskewanalyzer.h"
#include "skew/horzstripesprofiles.h"
#include "skew/profilekernels.h"
#include "skew/skewanglefinder.h"
#include "toolset/quality.h"

namespace Image {

struct SkewStripe {
    // Its rows; one range when built.
    std::vector<CRowRange> ranges;
    // The band skew analyzer found its angle.
    bool found = false;
    // An outlier of the candidate being built.
    bool excluded = false;
    double angleDegrees = 0;
    CQuality quality = NotMeasuredQuality();
};

// The profile sets at -25, -20, .. 25 degrees of `image`.
void BuildAngleProfiles(const Vtrl::CPtr<IImage>& image, std::vector<std::unique_ptr<CHorzStripesProfiles>>& sets,
                        const CProfileKernels& kernels = CProfileKernels::Best());

// The stripes of an image `height` rows high at `resolutionDpi` (0: unknown), unmeasured.
void BuildStripes(int32_t height, int32_t resolutionDpi, std::vector<SkewStripe>& stripes);
// The same for `image` (equal resolutions, the internal error otherwise).
void BuildStripes(const Vtrl::CPtr<IImage>& image, std::vector<SkewStripe>& stripes);

// Measures every stripe with `analyzer`, then CollectStripeCandidates.
void FindStripeCandidates(CBandSkewAnalyzer& analyzer, std::vector<SkewStripe>& stripes,
                          std::vector<SkewCandidate>& candidates, int32_t width);
// The candidates of measured stripes of an image `width` pixels wide.
void CollectStripeCandidates(std::vector<SkewStripe>& stripes, std::vector<SkewCandidate>& candidates,
                             int32_t width);

// The found stripe at which the upper and the lower group split at least cost, or -1.
int32_t FindStripeSplit(std::vector<SkewStripe>& stripes);

// The candidate of the stripes [from, to), which hold at least one found stripe; marks its
// outliers excluded. `stripeSize`: the rows of one stripe.
SkewCandidate MakeSkewCandidate(std::vector<SkewStripe>& stripes, int32_t from, int32_t to, int32_t stripeSize);

// The count, weighted mean angle, variance and mean quality of the found, not excluded stripes
// of [from, to); a reset candidate when there is none.
SkewCandidate ComputeStripeStatistics(const std::vector<SkewStripe>& stripes, int32_t from, int32_t to);

// The final quality of a candidate: 0 when fewer than max(1, floor(0.4 countBefore)) stripes
// remain after exclusion, else meanQuality x 1 / (3 variance / 0.64 + 1) x (0.3 x / (x + 1) +
// 0.7) with x = extent / stripeSize.
CQuality RateSkewCandidate(double variance, const CQuality& meanQuality, int32_t extent, int32_t countAfter,
                           int32_t countBefore, int32_t stripeSize);

// The rows covered by the found, not excluded stripes of [from, to).
int32_t UnionStripeExtent(const std::vector<SkewStripe>& stripes, int32_t from, int32_t to);

} // namespace Image
