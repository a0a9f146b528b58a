// The stripes of a direction, their measurement and their pooling into candidates.
#include "skew/stripecandidates.h"

#include <algorithm>
#include <cmath>

#include "Image/imageinfo.h"
#include "Vtrl/errors.h"

namespace Image {

namespace {

// Adds up the lengths of the half-open ranges. Ranges that overlap have their shared rows counted
// twice here; UnionStripeExtent is the one that joins overlaps first.
int32_t StripeSize(const SkewStripe& stripe)
{
    int32_t size = 0;
    for (const CRowRange& range : stripe.ranges) {
        size += range.end - range.start;
    }
    return size;
}

// Decides which stripes enter the sums of a candidate. Exclusion is marked on found stripes alone,
// so both flags are tested together.
bool IsUsed(const SkewStripe& stripe)
{
    return stripe.found && !stripe.excluded;
}

} // namespace

void BuildAngleProfiles(const Vtrl::CPtr<IImage>& image, std::vector<std::unique_ptr<CHorzStripesProfiles>>& sets,
                        const CProfileKernels& kernels)
{
    sets.clear();
    // The sets come out in ascending angle order: sets[i] holds 5 (i - 5) degrees, so index 0 is
    // -25, index 5 is 0 and index 10 is 25.
    for (int32_t k = -5; k <= 5; ++k) {
        auto set = std::make_unique<CHorzStripesProfiles>(kernels);
        set->Compute(image, 5.0 * k);
        sets.push_back(std::move(set));
    }
}

// Picks a stripe height c, counts how many whole stripes n fit best, and lays 2n - 1 stripes at
// even steps from the first row to the last. At 1000 rows and 96 dpi, c is 173, n is 6 and 11
// stripes start 82.7 rows apart: 0, 83, 165 and so on to 827, the last ending at row 1000.
void BuildStripes(int32_t height, int32_t resolutionDpi, std::vector<SkewStripe>& stripes)
{
    stripes.clear();
    const int64_t a = height;
    const int64_t r = resolutionDpi;
    // The height follows the image between the two bounds: 1.2 inch (at least 120 rows) is the
    // floor, and 1.8 inch is used once the image has that many rows. The floor may exceed the
    // image height, which leads to the single stripe below.
    const int64_t c = r == 0 ? 120
                             : std::max<int64_t>(std::max<int64_t>(120, std::lround(1.2 * double(r))),
                                                 std::min<int64_t>(a, std::lround(1.8 * double(r))));
    // Rounds a / c to the nearest count. Two or more stripes therefore need a to be about 1.5 c or
    // more, which keeps a - c positive in the step below.
    const int64_t n = std::max<int64_t>(1, (a + c / 2) / c);
    const int64_t count = 2 * n - 1;
    Vtrl::CheckInternal(count >= 0);
    // The single stripe takes the whole height, whatever c is; returning here also avoids dividing
    // by count - 1 = 0.
    if (count == 1) {
        stripes.push_back({{{0, height}}});
        return;
    }
    const double step = double(a - c) / double(count - 1);
    for (int64_t i = 0; i < count; ++i) {
        // Rounds the start from the exact product, not from the previous start, so rounding errors
        // do not add up down the image.
        const int64_t g = std::lround(double(i) * step);
        const SkewStripe stripe{{{static_cast<int32_t>(g), static_cast<int32_t>(std::min(a, c + g))}}};
        if (!stripes.empty()) {
            const CRowRange& previous = stripes.back().ranges.front();
            Vtrl::CheckInternal(previous.start < stripe.ranges.front().start &&
                                previous.end < stripe.ranges.front().end);
        }
        stripes.push_back(stripe);
    }
}

void BuildStripes(const Vtrl::CPtr<IImage>& image, std::vector<SkewStripe>& stripes)
{
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    BuildStripes(info->GetHeight(), GetImageResolution(info), stripes);
}

// Measures first and pools afterwards, since the pooling reads the found flag, angle and quality
// written here. The bounds -25 and 25 are the outermost angles of BuildAngleProfiles.
void FindStripeCandidates(CBandSkewAnalyzer& analyzer, std::vector<SkewStripe>& stripes,
                          std::vector<SkewCandidate>& candidates, int32_t width)
{
    for (SkewStripe& stripe : stripes) {
        stripe.found = analyzer.Analyze(stripe.ranges, stripe.angleDegrees, stripe.quality, -25, 25);
    }
    CollectStripeCandidates(stripes, candidates, width);
}

// Tries a split first, builds one candidate or two, then drops weak ones in three steps: too few
// rows covered, too poor beside the best, too poor outright. The list can end up empty even when
// stripes were found.
void CollectStripeCandidates(std::vector<SkewStripe>& stripes, std::vector<SkewCandidate>& candidates, int32_t width)
{
    candidates.clear();
    // Also catches an empty list, for which none_of is true, so stripes.front() below has an
    // element to read.
    if (std::none_of(stripes.begin(), stripes.end(), [](const SkewStripe& s) { return s.found; })) {
        return;
    }
    const int32_t count = static_cast<int32_t>(stripes.size());
    const int32_t split = FindStripeSplit(stripes);
    Vtrl::CheckInternal(split == -1 || (split >= 1 && split < count));
    // A candidate must cover rows worth a fifth of the image width, and each half of a split only
    // half of that: at 800 pixels, 160 rows for one candidate and 80 for each of two.
    const int32_t leastExtent = static_cast<int32_t>(std::lround(0.2 * width));
    const int32_t stripeSize = StripeSize(stripes.front());
    if (split == -1) {
        const SkewCandidate candidate = MakeSkewCandidate(stripes, 0, count, stripeSize);
        if (candidate.extent >= leastExtent) {
            candidates.push_back(candidate);
        }
    } else {
        // The candidates are built anew because FindStripeSplit leaves the exclusion marks of the
        // last split it tried, not those of the best one.
        for (const auto& [from, to] : {std::pair{0, split}, std::pair{split, count}}) {
            const SkewCandidate candidate = MakeSkewCandidate(stripes, from, to, stripeSize);
            if (candidate.extent >= leastExtent / 2) {
                candidates.push_back(candidate);
            }
        }
    }
    if (candidates.size() >= 2) {
        CQuality largest = candidates.front().finalQuality;
        for (const SkewCandidate& candidate : candidates) {
            largest = std::max(largest, candidate.finalQuality);
        }
        // Both halves may have lost their quality to the exclusion rule; then the next rule
        // removes both.
        if (largest > CQuality()) {
            // The best candidate survives this, being positive and so above a quarter of itself.
            // With a best of 0.8, another at exactly 0.2 is removed.
            const CExactFraction limit = largest * CExactFraction(1, 4);
            std::erase_if(candidates, [&](const SkewCandidate& c) { return c.finalQuality <= limit; });
        }
    }
    // Applies to a lone candidate too; a quality of exactly 0.05 stays.
    std::erase_if(candidates, [](const SkewCandidate& c) { return c.finalQuality < CExactFraction(1, 20); });
}

// Tries each found stripe but the first as the start of the lower group, so both groups hold a
// found stripe, as MakeSkewCandidate demands. Starting at a stripe not found would only repeat a
// grouping already tried. The exclusion marks are overwritten on every trial.
int32_t FindStripeSplit(std::vector<SkewStripe>& stripes)
{
    std::vector<int32_t> found;
    for (size_t i = 0; i < stripes.size(); ++i) {
        stripes[i].excluded = false;
        if (stripes[i].found) {
            found.push_back(static_cast<int32_t>(i));
        }
    }
    if (found.size() <= 1) {
        return -1;
    }
    const int32_t count = static_cast<int32_t>(stripes.size());
    const int32_t stripeSize = StripeSize(stripes.front());
    int32_t best = -1;
    double bestCost = 0;
    for (size_t j = 1; j < found.size(); ++j) {
        const int32_t at = found[j];
        const SkewCandidate upper = MakeSkewCandidate(stripes, 0, at, stripeSize);
        const SkewCandidate lower = MakeSkewCandidate(stripes, at, count, stripeSize);
        if (std::fabs(upper.angleDegrees - lower.angleDegrees) >= 0.8) {
            // The variances are taken after outliers are left out. On equal costs the upper split
            // stays, as only a lower cost replaces it.
            const double cost = upper.variance + lower.variance;
            if (best == -1 || cost < bestCost) {
                best = at;
                bestCost = cost;
            }
        }
    }
    return best;
}

// Weighs each stripe by quality times rows. Two stripes of 100 rows with qualities 0.8 and 0.4 at
// 1 and 2 degrees weigh 80 and 40: the mean angle is 160 / 120 = 1.33, the mean quality 120 / 200
// = 0.6 and the variance 0.22. Extent and final quality are left to MakeSkewCandidate.
SkewCandidate ComputeStripeStatistics(const std::vector<SkewStripe>& stripes, int32_t from, int32_t to)
{
    double weights = 0, weightedAngles = 0, sizes = 0;
    int32_t count = 0;
    std::vector<double> stripeWeights(size_t(std::max(0, to - from)), 0.0);
    for (int32_t i = from; i < to; ++i) {
        const SkewStripe& stripe = stripes[size_t(i)];
        if (!IsUsed(stripe)) {
            continue;
        }
        const int32_t size = StripeSize(stripe);
        Vtrl::CheckInternal(size > 0);
        const double w = QualityToDouble(stripe.quality) * size;
        stripeWeights[size_t(i - from)] = w;
        weights += w;
        weightedAngles += w * stripe.angleDegrees;
        sizes += size;
        ++count;
    }
    SkewCandidate statistics;
    if (count == 0) {
        return statistics;
    }
    // At least one used stripe must have a quality above 0, or the divisions by weights have no
    // meaning.
    Vtrl::CheckInternal(weights > 0);
    Vtrl::CheckInternal(sizes > 0);
    statistics.stripeCount = count;
    statistics.angleDegrees = weightedAngles / weights;
    statistics.meanQuality = MakeQuality(weights / sizes);
    // A second pass is needed because the deviations are taken from the finished mean.
    double spread = 0;
    for (int32_t i = from; i < to; ++i) {
        if (IsUsed(stripes[size_t(i)])) {
            const double d = stripes[size_t(i)].angleDegrees - statistics.angleDegrees;
            spread += stripeWeights[size_t(i - from)] * d * d;
        }
    }
    statistics.variance = spread / weights;
    return statistics;
}

// Works in two rounds: statistics over all found stripes set the outlier limit, then statistics
// over the rest give the candidate. Five equally weighted stripes at 0, 0, 0, 0 and 1 degree have
// mean 0.2 and variance 0.16; the last deviates by 0.64 squared, above the limit of 0.48, and
// leaving it out gives angle 0 and variance 0.
SkewCandidate MakeSkewCandidate(std::vector<SkewStripe>& stripes, int32_t from, int32_t to, int32_t stripeSize)
{
    // Clears marks of an earlier call, which would otherwise shrink the first round and shift the
    // limit.
    for (int32_t i = from; i < to; ++i) {
        if (stripes[size_t(i)].found) {
            stripes[size_t(i)].excluded = false;
        }
    }
    const SkewCandidate all = ComputeStripeStatistics(stripes, from, to);
    Vtrl::CheckInternal(all.stripeCount >= 1);
    // Outliers: more than sqrt(3) standard deviations (at least 0.2 degree) from the mean.
    const double limit = std::max(0.04, 3 * all.variance);
    for (int32_t i = from; i < to; ++i) {
        SkewStripe& stripe = stripes[size_t(i)];
        const double d = stripe.angleDegrees - all.angleDegrees;
        if (stripe.found && d * d > limit) {
            stripe.excluded = true;
        }
    }
    SkewCandidate candidate = ComputeStripeStatistics(stripes, from, to);
    candidate.extent = UnionStripeExtent(stripes, from, to);
    candidate.finalQuality = RateSkewCandidate(candidate.variance, candidate.meanQuality, candidate.extent,
                                               candidate.stripeCount, all.stripeCount, stripeSize);
    return candidate;
}

// Multiplies three factors. With mean quality 0.6, variance 0.64 and an extent of three stripes,
// the spread factor is 1 / 4 and the cover factor 0.3 x 3 / 4 + 0.7 = 0.925, giving about 0.139.
// Cover runs from 0.7 towards 1, so it matters far less than spread.
CQuality RateSkewCandidate(double variance, const CQuality& meanQuality, int32_t extent, int32_t countAfter,
                           int32_t countBefore, int32_t stripeSize)
{
    // Of 11 stripes at least 4 must remain; of 2, one is enough because of the lower bound of 1.
    if (countAfter < std::max(1, static_cast<int32_t>(std::floor(0.4 * countBefore)))) {
        return CQuality();
    }
    Vtrl::CheckInternal(stripeSize > 0);
    const CQuality spread = MakeQuality(1 / (3 * variance / 0.64 + 1));
    const double x = double(extent) / stripeSize;
    const CQuality cover = MakeQuality(0.3 * x / (x + 1) + 0.7);
    return MultiplyQualities(MultiplyQualities(meanQuality, spread), cover);
}

// Neighbouring stripes overlap, so their rows are joined before counting. [0, 173), [83, 256) and
// [331, 504) become [0, 256) and [331, 504): 429 rows, not 519.
int32_t UnionStripeExtent(const std::vector<SkewStripe>& stripes, int32_t from, int32_t to)
{
    std::vector<CRowRange> ranges;
    for (int32_t i = from; i < to; ++i) {
        if (IsUsed(stripes[size_t(i)])) {
            ranges.insert(ranges.end(), stripes[size_t(i)].ranges.begin(), stripes[size_t(i)].ranges.end());
        }
    }
    std::sort(ranges.begin(), ranges.end(), [](const CRowRange& a, const CRowRange& b) { return a.start < b.start; });
    std::vector<CRowRange> joined;
    for (const CRowRange& range : ranges) {
        // Relies on the sort by start: only the last joined range can meet the next one. The
        // larger end is kept in case the next range lies wholly inside it.
        if (!joined.empty() && joined.back().end >= range.start) {
            joined.back().end = std::max(joined.back().end, range.end);
        } else {
            joined.push_back(range);
        }
    }
    int32_t total = 0;
    for (size_t i = 0; i < joined.size(); ++i) {
        Vtrl::CheckInternal(i == 0 || (joined[i - 1].start < joined[i].start && joined[i - 1].end < joined[i].end));
        total += joined[i].end - joined[i].start;
    }
    return total;
}

} // namespace Image
