// The row decisions of the grey analysis: flags, candidates, acceptance, undecided cells and the
// single-cluster refinement.
#include "binarization/greydecisions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Vtrl/errors.h"
#include "tolvar/numeric.h"

namespace Image {

namespace {

// The strict comparison keeps the lowest bin on ties, so flat data yields `first`. LastArgMax
// differs only here, and the two refinement searches depend on which end of a plateau they get.
int FirstArgMax(const int32_t* a, int first, int last)
{
    int best = first;
    for (int i = first + 1; i <= last; ++i) {
        if (a[i] > a[best]) {
            best = i;
        }
    }
    return best;
}

int LastArgMax(const int32_t* a, int first, int last)
{
    int best = first;
    for (int i = first + 1; i <= last; ++i) {
        if (a[i] >= a[best]) {
            best = i;
        }
    }
    return best;
}

// The cluster of `neighbour` with the centroid nearest to x's (the first on ties) when twice the
// distance is less than x's core width; else the no-cluster constant.
const CCluster& MatchCluster(const CCluster& x, const CStripDesc& neighbour)
{
    const CCluster* best = nullptr;
    int bestDistance = 0;
    for (const CCluster& y : neighbour.clusters) {
        const int distance = std::abs(y.centroid - x.centroid);
        if (best == nullptr || distance < bestDistance) {
            best = &y;
            bestDistance = distance;
        }
    }
    // Only the nearest centroid is tested, against x's own core width. With a core of 20..30, a
    // distance of 4 matches (8 < 10) and 5 does not. A core of zero width matches nothing, even at
    // the same centroid. Swapping the two cells can change the answer, which is why IsSimilar asks
    // in both directions.
    if (best != nullptr && 2 * bestDistance < x.high - x.low) {
        return *best;
    }
    return NoCluster();
}

// 1/3 < a / b < 3, by cross-multiplication: a zero height never divides.
bool WithinPeakRatio(int64_t a, int64_t b)
{
    // Both comparisons are strict: 10 against 30 fails, and so do two zero heights.
    return b < 3 * a && a < 3 * b;
}

// Round-half-up of v x numerator / denominator for v >= 0.
int64_t ScaledLevel(int64_t v, int numerator, int denominator)
{
    // Adding the denominator before halving does the rounding: v = 10 at 1/4 gives (20 + 4) / 8 =
    // 3, that is 2.5 rounded up.
    const int64_t twice = 2 * v * numerator + denominator;
    const int64_t d = 2 * int64_t{denominator};
    // Floor division: v may be negative on hand-made input.
    return twice >= 0 ? twice / d : -((-twice + d - 1) / d);
}

} // namespace

// --- Flags ---------------------------------------------------------------------------------------------

bool RangeCoversCluster(const CStripDesc& desc, const CCluster& cluster)
{
    for (const CBinRange& range : desc.ranges) {
        // The first range that holds the centroid decides alone, and later ranges are not tried.
        // More than half of the core must lie in it: range [10, 20) and core 8..18 overlap by 8,
        // and 10 < 16 passes. A core of zero width passes only with a positive overlap.
        if (range.first <= cluster.centroid && cluster.centroid < range.end) {
            const int overlap = std::min(range.end, cluster.high) - std::max(range.first, cluster.low);
            return overlap >= 0 && cluster.high - cluster.low < 2 * overlap;
        }
    }
    return false;
}

namespace {

// Merges the flags of the four matches in slot `stage` and writes one slot of x: 1 for stage 0, 3
// for stage 2, and 4 itself for stage 4. Type 1 spreads background and type 2 foreground. A slot
// already set is kept, except that stage 2 first copies a set slot 2 over slot 3.
void ApplyNeighbourRule(CCluster& x, const CCluster* const matches[4], int type, int stage)
{
    int32_t c = 0;
    int32_t largestMass = 0;
    for (int n = 0; n < 4; ++n) {
        c |= matches[n]->flags[stage];
        largestMass = std::max(largestMass, matches[n]->mass);
    }
    switch (stage) {
    case 0:
        if (x.flags[1] != StageUnset) {
            return;
        }
        if (type == 1) {
            // One background match is enough here, but x must weigh more than half of the heaviest
            // match: mass 41 against 80 takes the flag, 40 does not. This keeps a small cluster
            // from being claimed by a much larger neighbour.
            if ((c & StageBackground) != 0 && 2 * int64_t{x.mass} > largestMass) {
                x.flags[1] = StageBackground;
            }
        } else {
            // Foreground needs the merged flags to be exactly foreground, so one background match
            // blocks it. Otherwise x falls back to its own stage-0 flag, which may itself be
            // unset; the next sweep then tries again.
            x.flags[1] = c == StageForeground ? StageForeground : x.flags[0];
        }
        return;
    case 2:
        // A cluster with its own stage-2 flag carries it to stage 3 whatever the neighbours say.
        // Only clusters unset in slot 2 get past the next test, so the fallbacks to flags[2] below
        // leave slot 3 unset.
        if (x.flags[2] != StageUnset) {
            x.flags[3] = x.flags[2];
        }
        if (x.flags[3] != StageUnset) {
            return;
        }
        if (type == 1) {
            x.flags[3] = (c & StageBackground) != 0 ? StageBackground : x.flags[2];
        } else {
            x.flags[3] = c == StageForeground ? StageForeground : x.flags[2];
        }
        return;
    case 4:
        if (x.flags[4] != StageUnset) {
            return;
        }
        // Stage 4 reads and writes the same slot, so a flag set in one cell is already visible to
        // the next cell of the sweep and can run along the row. Both types therefore demand that
        // the merged flags hold nothing but their own value.
        if (type == 1 && c == StageBackground) {
            x.flags[4] = StageBackground;
        } else if (type == 2 && c == StageForeground) {
            x.flags[4] = StageForeground;
        }
        return;
    default:
        Vtrl::InternalError();
    }
}

} // namespace

void ApplyNeighbourRules(CStripDesc& cell, const CStripDesc& left, const CStripDesc& up, const CStripDesc& right,
                         const CStripDesc& down, int type, int stage)
{
    Vtrl::CheckInternal(stage == 0 || stage == 2 || stage == 4);
    for (CCluster& x : cell.clusters) {
        // The matches are merged by OR and maximum, so the order of the four neighbours does not
        // matter. The pointers refer into the neighbours' cluster vectors or to the shared
        // no-cluster constant, so those vectors must not be resized while the rules run.
        const CCluster* const matches[4] = {&MatchCluster(x, left), &MatchCluster(x, up), &MatchCluster(x, right),
                                            &MatchCluster(x, down)};
        ApplyNeighbourRule(x, matches, type, stage);
    }
    // Clusters run from light to dark, so whatever lies below a background cluster must be
    // background too. The correction goes into the slot that was read, where cells visited later
    // will see it.
    const int last = cell.FindLastBackground(stage);
    for (int i = 0; i < last; ++i) {
        cell.clusters[static_cast<size_t>(i)].flags[stage] = StageBackground;
    }
}

// Only the middle row is changed. Neighbour is asked for cells -1 and n at the row ends, so it has
// to accept both positions.
void PropagateFlags(CStripRow& previous, CStripRow& middle, CStripRow& next, int stage)
{
    const int n = middle.CellCount();
    auto visit = [&](int i, int type) {
        ApplyNeighbourRules(middle.descriptors[static_cast<size_t>(i)], middle.Neighbour(i - 1), previous.Neighbour(i),
                            middle.Neighbour(i + 1), next.Neighbour(i), type, stage);
    };
    // Background finishes both of its sweeps before foreground starts, so in stage 0 a cluster
    // that took background is already set when type 2 comes by. Sweeping in both directions lets a
    // flag travel along the row either way.
    for (int type = 1; type <= 2; ++type) {
        for (int i = n - 1; i >= 0; --i) {
            visit(i, type);
        }
        for (int i = 0; i < n; ++i) {
            visit(i, type);
        }
    }
}

// --- Candidates ------------------------------------------------------------------------------------------

void ComputeRatioArray(const CCellViews& views, int32_t sizeMeasure)
{
    int32_t* r = views.ratio;
    std::fill(r, r + 65, 0);
    // A level counts as populated only above this limit, which scales with the cell size: a size
    // measure of 77 gives 50, and 100 gives 65 after rounding up. If no level passes, d = 65 and e
    // = -1 leave the next loop empty and the ratios at zero.
    const int64_t t = CeilRational(int64_t{sizeMeasure} * 50, 77);
    int d = 65;
    int e = -1;
    for (int i = 0; i < 65; ++i) {
        if (views.h65a[i] > t) {
            d = std::min(d, i);
            e = i;
        }
    }
    for (int i = d; i <= e; ++i) {
        // A bin between two populated ones may hold no pair: it has no contrast to tell.
        r[i] = views.h65a[i] > 0 ? static_cast<int32_t>(int64_t{views.h65b[i]} * 1024 / views.h65a[i]) : 0;
    }
    int f = -1;
    int g = -1;
    for (int i = 0; i < 65; ++i) {
        if (r[i] > 0) {
            if (f < 0) {
                f = i;
            }
            g = i;
        }
    }
    // Cuts the outer flanks that fall towards the inside. From the left, a is the first bin whose
    // successor is higher; from the right, b is the first bin whose predecessor is higher. Ratios
    // 9 5 7 3 6 in bins 10..14 give a = 11 and b = 13, leaving 5 7 3.
    if (f >= 0) {
        int a = 64;
        for (int i = f; i < 64; ++i) {
            if (r[i] < r[i + 1]) {
                a = i;
                break;
            }
        }
        int b = 0;
        for (int i = g; i > 0; --i) {
            if (r[i] < r[i - 1]) {
                b = i;
                break;
            }
        }
        // No inner hump is left when the two cuts meet or cross: 9 5 7 in bins 10..12 gives a = b
        // = 11, and the whole array is cleared.
        if (a >= b) {
            std::fill(r, r + 65, 0);
        } else {
            std::fill(r, r + a, 0);
            std::fill(r + b + 1, r + 65, 0);
        }
    }
    // Smoothing has to follow the cuts, which look for rises between the unsmoothed ratios.
    Smooth121(r, 1, 63);
    BoxSmooth65Inner(r, 63);
}

namespace {

// 0 the low zone, 1 the middle zone, 2 the high zone, -1 no zone (exactly lo).
int Zone(int64_t x, int64_t lo, int64_t hi)
{
    if (x > hi) {
        return 2;
    }
    if (x > lo) {
        return 1;
    }
    return x < lo ? 0 : -1;
}

} // namespace

// The share of the contrast-sum profile in the bin weights; the ratio profile gets the rest. u is
// the pair count at the ratio's peak and v the one at the sum's peak. For u = 100 and v = 50 the
// result is 100/200 = 0.5 in a common zone and 200/300 = 0.67 otherwise. For non-negative counts
// it stays within 0..1.
double MixingFraction(int64_t u, int64_t v, int64_t lo, int64_t hi)
{
    // Without this case two zero counts would divide zero by zero.
    if (u == 0 && v == 0) {
        return 1.0;
    }
    const double du = static_cast<double>(u);
    const double dv = static_cast<double>(v);
    const int zu = Zone(u, lo, hi);
    if (zu >= 0 && zu == Zone(v, lo, hi)) {
        return 2 * dv / (du + 2 * dv);
    }
    if (v < u) {
        return 4 * dv / (du + 4 * dv);
    }
    return dv / (dv + 4 * du);
}

// Full weight goes to splits whose smaller side is strictly between 1/8 and 2/5 of the larger one,
// and 896/1024 to the others. 20 against 100 gives 1024, 50 against 100 gives 896, and so does an
// empty cell.
int64_t BalanceFactor(int64_t below, int64_t above)
{
    const int64_t smaller = below < above ? below : above;
    const int64_t larger = below < above ? above : below;
    return 8 * smaller > larger && 5 * smaller < 2 * larger ? 1024 : 896;
}

// Strong curvature votes lower a bin's weight in two joined slopes: 125 gives 1024 - 64 = 960,
// both slopes meet at 896 for 150, and 275 gives 448. The input is expected to be an absolute
// value.
int64_t SignedFactor(int64_t a)
{
    if (a < 100) {
        return 1024;
    }
    if (a < 150) {
        return 1024 - (a - 100) * 128 / 50;
    }
    if (a < 400) {
        return (400 - a) * 896 / 250;
    }
    return 0;
}

// Falls slowly from 1024 to about 896 while n is below lo, then steeply to 0 at hi. With lo = 1200
// and hi = 3000, n = 600 gives 1024 - 64 = 960 and n = 2100 gives 447. The caller must pass lo <
// hi, as their difference is a divisor.
int64_t CountFactor(int64_t n, int64_t lo, int64_t hi)
{
    if (n > hi) {
        return 0;
    }
    if (n < lo) {
        return 1024 - static_cast<int64_t>(static_cast<double>(Tolvar::FloorDiv(-128 * n + 1023, 1024)) /
                                           static_cast<double>(lo) * -1024.0);
    }
    return static_cast<int64_t>(static_cast<double>(Tolvar::FloorDiv(896 * (n - hi) + 1023, 1024)) /
                                static_cast<double>(lo - hi) * 1024.0);
}

void ComputeBinWeights(const CCellViews& views, int32_t sizeMeasure)
{
    int32_t* w = views.weights;
    // A cell without pairs keeps these equal weights, as all factors below are skipped.
    std::fill(w, w + 64, 1024);
    if (SumRange(views.h65a, 0, 64) != 0) {
        const int32_t* r = views.ratio;
        // Each profile is scaled by its own peak, so the two can be mixed although their units
        // differ.
        const int bigSum = FirstArgMax(views.h65b, 0, 64);
        const int bigRatio = FirstArgMax(r, 0, 64);
        const double mb = views.h65b[bigSum];
        const double mr = r[bigRatio];
        const int64_t lo = CeilRational(int64_t{sizeMeasure} * 1200, 77);
        const int64_t hi = CeilRational(int64_t{sizeMeasure} * 3000, 77);
        const double mix = MixingFraction(views.h65a[bigRatio], views.h65a[bigSum], lo, hi);
        // L and G: the raw pixels below bin i and from bin i on.
        const int64_t total = SumRange(views.h64a, 0, 63);
        int64_t below = 0;
        for (int i = 0; i < 64; ++i) {
            int64_t profile = 0;
            // The tests on mb and mr prevent a division by zero; mr is zero when ComputeRatioArray
            // cleared its array. The missing profile's share is not handed to the other one, so
            // the weights of such a cell peak lower.
            if (mb != 0 && mix != 0) {
                profile += static_cast<int64_t>(mix * views.h65b[i] / mb * 1024);
            }
            if (mr != 0 && mix != 1) {
                profile += static_cast<int64_t>((1 - mix) * r[i] / mr * 1024);
            }
            // A threshold at bin i makes bin i itself black, so `below` must exclude it; that is
            // why it is advanced only at the end of the loop body.
            const int64_t balance = BalanceFactor(below, total - below);
            const int64_t signedFactor = SignedFactor(views.h65c[i]);
            const int64_t countFactor = CountFactor(views.h65a[i], lo, hi);
            // Each factor is 10-bit fixed point, so every product is shifted back by 10. Balance
            // 896, signed factor 960 and count factor 1024 give 840. The last product is rounded
            // up, so a small positive weight does not vanish.
            const int64_t split = (balance * ((signedFactor * countFactor) >> 10)) >> 10;
            w[i] = static_cast<int32_t>((profile * split + 1023) >> 10);
            below += views.h64a[i];
        }
    }
    Smooth121(w, 1, 62);
    BoxSmooth64Inner(w, 62);
}

// Picks the heaviest bin between the last background and the first foreground cluster of stage 1,
// or up to the ends 0 and 63 where one is lacking. On an early return the candidate keeps its
// former value.
void FindThresholdCandidate(const CCellViews& views, CStripDesc& desc)
{
    if (SumRange(views.h65b, 0, 64) == 0) {
        return;
    }
    const int b = desc.FindLastBackground(1);
    const int f = desc.FindFirstForeground(1);
    int g = 0;
    if (b >= 0) {
        const CCluster& background = desc.clusters[static_cast<size_t>(b)];
        // When a strong range covers the cluster, its core edge is no reliable border, so the
        // search starts only at the valley beyond it. The foreground side does the same with its
        // left valley.
        g = RangeCoversCluster(desc, background) ? background.rightValley : background.high;
    }
    int t = 63;
    if (f >= 0) {
        const CCluster& foreground = desc.clusters[static_cast<size_t>(f)];
        t = RangeCoversCluster(desc, foreground) ? foreground.leftValley : foreground.low;
    }
    if (t < g) {
        return;
    }
    const int32_t* w = views.weights;
    const int m = FirstArgMax(w, g, t);
    // The candidate is the middle of the plateau that starts at the first maximum: equal weights
    // in bins 20..23 give plateauEnd = 24 and bin 21. An equal maximum further on, after a dip, is
    // ignored.
    int plateauEnd = t + 1;
    for (int i = m + 1; i <= t; ++i) {
        if (w[i] != w[m]) {
            plateauEnd = i;
            break;
        }
    }
    // A best weight below 150 of 1024 is too weak to propose a threshold.
    if (w[m] < 150) {
        return;
    }
    desc.candidate = (m + plateauEnd - 1) / 2;
}

// Moves a candidate lying outside the only cluster's core towards that core, as long as few pixels
// change side. A candidate inside the core is left alone.
void FitToSingleCluster(const CCellViews& views, CStripDesc& desc)
{
    const int a = desc.candidate;
    if (a < 0 || desc.ClusterCount() != 1) {
        return;
    }
    const CCluster& c = desc.clusters[0];
    const int32_t* raw = views.h64a;
    const int32_t* count = views.h65a;
    const int64_t below = SumRange(raw, 0, a - 1);
    const int64_t above = SumRange(raw, a, 63);
    if (a < c.low) {
        // Applies only when the pixels beyond the candidate are fewer than 1/8 of those on the
        // cluster's side.
        if (8 * below >= above) {
            return;
        }
        // The walk stops once the mass cut off has grown to 1.4 times or the pair count to 1.5
        // times its starting value: 100 pixels allow up to 140. If either starting value is zero
        // its limit is zero too, and the candidate stays where it is.
        const int64_t massLimit = CeilRational(below * 14, 10);
        const int64_t countLimit = CeilRational(int64_t{count[a]} * 15, 10);
        int64_t mass = below;
        int i = a;
        for (; i < c.low; ++i) {
            if (mass >= massLimit || count[i] >= countLimit) {
                break;
            }
            mass += raw[i];
        }
        // A walk that meets no limit ends one bin outside the core, because DecideCellThreshold
        // rejects a candidate on the core's edge.
        desc.candidate = i == c.low ? c.low - 1 : i;
    } else if (a > c.high) {
        if (8 * above >= below) {
            return;
        }
        const int64_t massLimit = CeilRational(above * 14, 10);
        const int64_t countLimit = CeilRational(int64_t{count[a]} * 15, 10);
        int64_t mass = above;
        int i = a;
        for (; i > c.high; --i) {
            if (mass >= massLimit || count[i] >= countLimit) {
                break;
            }
            // Lowering the threshold from i to i - 1 turns bin i - 1 black, hence that bin is
            // added. The upward walk adds raw[i] for the same reason, so `mass` always belongs to
            // threshold i.
            mass += raw[i - 1];
        }
        desc.candidate = i == c.high ? c.high + 1 : i;
    }
}

void DecideCellThreshold(CStripDesc& desc)
{
    const int a = desc.candidate;
    if (a == -1) {
        return;
    }
    const CCluster* k = nullptr;
    for (const CCluster& c : desc.clusters) {
        // The first match wins. Where two clusters share valley 20, candidates 20 and 21 both
        // belong to the lighter one.
        if (c.leftValley <= a && a <= c.rightValley + 1) {
            k = &c;
            break;
        }
    }
    if (k == nullptr) {
        desc.threshold = a;
        return;
    }
    // A threshold inside the core would split one cluster into ink and paper, so the cell is left
    // undecided (-1) for the later steps.
    if (k->low <= a && a <= k->high) {
        desc.threshold = -1;
        return;
    }
    const bool covered = RangeCoversCluster(desc, *k);
    // A strong range over the cluster casts doubt on a candidate on its flank. With a single
    // cluster the cell becomes undecided; with more, the threshold moves out to the valley on the
    // candidate's side.
    if (covered && desc.ClusterCount() == 1) {
        desc.threshold = -1;
    } else if (covered && k->leftValley <= a && a < k->low) {
        desc.threshold = k->leftValley;
    } else if (covered && k->high < a && a <= k->rightValley) {
        desc.threshold = k->rightValley;
    } else {
        desc.threshold = a;
    }
}

void ComputeCellThresholds(CGreyAnalysis& analysis, CStripRow& middle)
{
    const int32_t s = analysis.Geometry().sizeMeasure;
    const bool fit = analysis.Settings().fitToSingleCluster;
    for (int i = 0; i < middle.CellCount(); ++i) {
        analysis.SetCellViews(middle, i);
        const CCellViews& views = analysis.Views();
        CStripDesc& desc = middle.descriptors[static_cast<size_t>(i)];
        // The ratio and weight arrays are scratch space shared by all cells, so one cell must run
        // through the whole chain before the next call of SetCellViews. The result is only
        // desc.candidate; DecideCellThreshold turns it into a threshold.
        ComputeRatioArray(views, s);
        ComputeBinWeights(views, s);
        FindThresholdCandidate(views, desc);
        if (fit) {
            FitToSingleCluster(views, desc);
        }
    }
}

// --- Undecided cells ---------------------------------------------------------------------------------------

void PlaceThresholdByMass(CStripDesc& desc, int background, int foreground)
{
    int64_t light = 0;
    int64_t dark = 0;
    for (int i = 0; i < desc.ClusterCount(); ++i) {
        if (i <= background) {
            light += desc.clusters[static_cast<size_t>(i)].mass;
        }
        if (i >= foreground) {
            dark += desc.clusters[static_cast<size_t>(i)].mass;
        }
    }
    // The bins at the valley go to the heavier side. With a shared valley at 30, dark 600 against
    // light 500 gives threshold 30 and a black valley bin; dark 300 gives 31 and leaves it light.
    // The cap keeps the result a valid bin.
    desc.threshold = dark >= light ? desc.clusters[static_cast<size_t>(foreground)].leftValley
                                   : std::min(63, desc.clusters[static_cast<size_t>(background)].rightValley + 1);
}

// The present threshold is not looked at, so calling this for a decided cell may overwrite its
// decision. A cell that fits none of the cases is left as it was, for FillUndecidedCells.
void ResolveUndecidedCell(CStripDesc& desc, bool lenient)
{
    const int b = desc.FindLastBackground(4);
    const int f = desc.FindFirstForeground(4);
    if (b >= 0 && f == b + 1) {
        PlaceThresholdByMass(desc, b, f);
        return;
    }
    // The lenient mode also accepts cells of one kind: if the last cluster is background the
    // threshold goes above everything, and if the first is foreground it goes below everything.
    if (lenient) {
        if (b >= 0 && b == desc.ClusterCount() - 1) {
            desc.threshold = std::min(63, desc.clusters[static_cast<size_t>(b)].rightValley + 1);
            return;
        }
        if (f == 0) {
            desc.threshold = desc.clusters[0].leftValley;
            return;
        }
    }
    if (desc.ClusterCount() == 2 && b < 0 && f < 0) {
        // With a strong range over either cluster, the valley between the two unflagged clusters
        // is not trusted as the border.
        if (RangeCoversCluster(desc, desc.clusters[0]) || RangeCoversCluster(desc, desc.clusters[1])) {
            return;
        }
        PlaceThresholdByMass(desc, 0, 1);
    }
}

bool IsMinorCluster(const CStripDesc& cell, int cluster)
{
    int64_t total = 0;
    for (const CCluster& c : cell.clusters) {
        total += c.mass;
    }
    // True below 1/16 of the cell's mass: 6 of 100 passes (96 < 100), 7 does not. IsSimilar
    // forgives a missing counterpart only for such a cluster.
    return 16 * int64_t{cell.clusters[static_cast<size_t>(cluster)].mass} < total;
}

bool IsSimilar(const CStripDesc& cell, const CStripDesc& neighbour)
{
    if (neighbour.IsEmpty()) {
        return false;
    }
    for (int i = 0; i < cell.ClusterCount(); ++i) {
        const CCluster& x = cell.clusters[static_cast<size_t>(i)];
        const CCluster& y = MatchCluster(x, neighbour);
        if (y.none == 0) {
            if (!WithinPeakRatio(x.peakHeight, y.peakHeight)) {
                return false;
            }
        } else if (!IsMinorCluster(cell, i)) {
            return false;
        }
    }
    // The way back uses the neighbour's core widths and can find pairs the first loop missed.
    // Neighbour clusters without a counterpart are ignored here whatever their mass, so the test
    // is not symmetric, and a cell without clusters is similar to any non-empty neighbour.
    for (const CCluster& y : neighbour.clusters) {
        const CCluster& x = MatchCluster(y, cell);
        if (x.none == 0 && !WithinPeakRatio(y.peakHeight, x.peakHeight)) {
            return false;
        }
    }
    return true;
}

namespace {

// Same count, and cluster by cluster a common stage-4 bit and a core of the cell's own cluster at
// least twice as wide as the centroid distance.
bool ClustersMatch(const CStripDesc& cell, const CStripDesc& other)
{
    if (cell.ClusterCount() != other.ClusterCount()) {
        return false;
    }
    for (size_t i = 0; i < cell.clusters.size(); ++i) {
        const CCluster& x = cell.clusters[i];
        const CCluster& y = other.clusters[i];
        // Equality is accepted here, unlike in MatchCluster: a core width of 10 with a distance of
        // 5 still matches.
        if ((x.flags[4] & y.flags[4]) == 0 || x.high - x.low < 2 * std::abs(x.centroid - y.centroid)) {
            return false;
        }
    }
    return true;
}

} // namespace

// Tries the sources from the strongest evidence to the weakest and returns the first that fits;
// reordering the tests changes results. The left threshold needs no test for -1, since the row is
// filled from left to right, while the right cell and the row below may still be undecided.
int32_t FillThresholdFromNeighbours(const CStripDesc& cell, const CStripDesc& upLeft, const CStripDesc& up,
                                    const CStripDesc& upRight, const CStripDesc& left, const CStripDesc& right,
                                    const CStripDesc& downLeft, const CStripDesc& down, const CStripDesc& downRight,
                                    bool leftWasDecided)
{
    const bool similarLeft = IsSimilar(cell, left);
    if (right.threshold != -1 && similarLeft && IsSimilar(cell, right) &&
        std::abs(left.threshold - right.threshold) < 8) {
        return (left.threshold + right.threshold) / 2;
    }
    if (leftWasDecided && similarLeft) {
        return left.threshold;
    }
    if (!left.IsEmpty() && ClustersMatch(cell, left)) {
        return left.threshold;
    }
    // A cell without clusters would pass IsSimilar against any non-empty neighbour, so the
    // similarity tests with the row above are reserved for cells that have some.
    const bool hasClusters = !cell.clusters.empty();
    if (hasClusters) {
        for (const CStripDesc* above : {&up, &upLeft, &upRight}) {
            if (IsSimilar(cell, *above)) {
                return above->threshold;
            }
        }
        if (downLeft.threshold != -1 && down.threshold != -1 && downRight.threshold != -1 &&
            ClustersMatch(cell, downLeft) && ClustersMatch(cell, down) && ClustersMatch(cell, downRight)) {
            return (downLeft.threshold + down.threshold + downRight.threshold) / 3;
        }
    }
    // Reached with a similar left cell only if that cell was itself filled in. Such a borrowed
    // threshold ranks below the evidence from above and below.
    if (similarLeft) {
        return left.threshold;
    }
    // Up-right is left out of the three-cell mean on purpose: two decided thresholds averaged.
    if (!up.IsEmpty() && !upLeft.IsEmpty() && !upRight.IsEmpty()) {
        return (upLeft.threshold + up.threshold) * 2 / 4;
    }
    if (!up.IsEmpty() && !upRight.IsEmpty()) {
        return (up.threshold + upRight.threshold) / 2;
    }
    if (!up.IsEmpty() && !upLeft.IsEmpty()) {
        return (upLeft.threshold + up.threshold) / 2;
    }
    if (!up.IsEmpty()) {
        return up.threshold;
    }
    return DefaultThresholdBin;
}

void FillUndecidedCells(CStripRow& previous, CStripRow& middle, CStripRow& next)
{
    bool leftWasDecided = false;
    for (int i = 0; i < middle.CellCount(); ++i) {
        CStripDesc& cell = middle.descriptors[static_cast<size_t>(i)];
        // Taken before the fill, so that leftWasDecided tells a threshold of the cell's own from
        // one it borrowed.
        const bool decided = cell.threshold != -1;
        if (!decided) {
            cell.threshold = FillThresholdFromNeighbours(cell, previous.Neighbour(i - 1), previous.Neighbour(i),
                                                         previous.Neighbour(i + 1), middle.Neighbour(i - 1),
                                                         middle.Neighbour(i + 1), next.Neighbour(i - 1),
                                                         next.Neighbour(i), next.Neighbour(i + 1), leftWasDecided);
        }
        leftWasDecided = decided;
    }
}

// --- The refinement ----------------------------------------------------------------------------------------

int FindRightShoulder(const int32_t* v, int peak, int last, int numerator, int denominator)
{
    // Leaves room for three differences beyond the peak; the loop bound i < last - 1 then keeps
    // v[i + 2] within `last`.
    if (peak + 3 >= last) {
        return -1;
    }
    const int64_t level = ScaledLevel(v[peak], numerator, denominator);
    int i = peak + 1;
    int64_t g = int64_t{v[i]} - v[i - 1];
    int64_t f = int64_t{v[i + 1]} - v[i];
    int64_t h = std::min(g, f);
    while (i < last - 1 && v[i] >= level) {
        const int64_t n = int64_t{v[i + 2]} - v[i + 1];
        // g, f and n are three successive steps, negative while the curve falls. A shoulder is a
        // step flatter than both its neighbours and clearly flatter than the steepest fall so far.
        // For 100 70 40 35 10 from the peak and a level of 25, the step of -5 lies between -30 and
        // -25, so the bin holding 40 is returned.
        if (f >= g && n < f && h * 5 / 6 < f) {
            return i;
        }
        g = f;
        f = n;
        h = std::min(h, n);
        ++i;
    }
    return -1;
}

int FindLeftShoulder(const int32_t* v, int peak, int numerator, int denominator)
{
    if (peak <= 3) {
        return -1;
    }
    const int64_t level = ScaledLevel(v[0], numerator, denominator);
    int i = peak - 1;
    // The differences are taken in walking direction, so a fall away from the peak is negative
    // here too and the shoulder test is the same as on the right. The condition i > 1 keeps v[i -
    // 2] inside the array.
    int64_t g = int64_t{v[i]} - v[i + 1];
    int64_t f = int64_t{v[i - 1]} - v[i];
    int64_t h = std::min(g, f);
    while (i > 1 && v[i] >= level) {
        const int64_t n = int64_t{v[i - 2]} - v[i - 1];
        if (f >= g && n < f && h * 5 / 6 < f) {
            return i;
        }
        g = f;
        f = n;
        h = std::min(h, n);
        --i;
    }
    return -1;
}

bool HasDistinctPeaks(const CCellViews& views)
{
    const int pb = FirstArgMax(views.h65b, 0, 64);
    const int pc = FirstArgMax(views.h65a, 0, 64);
    const int pg = FirstArgMax(views.h64b, 0, 63);
    // A peak close to either end leaves no room for a second group beside it. The gray limit is
    // one lower because that histogram has 64 bins, not 65.
    if (pb < 4 || pb > 60 || pc < 4 || pc > 60 || pg < 4 || pg > 59) {
        return false;
    }
    // Gray and pair-count peaks at least four bins apart are proof enough; closer ones need a
    // shoulder beside the gray peak.
    if (std::abs(pg - pc) >= 4) {
        return true;
    }
    return FindLeftShoulder(views.h64b, pg, 1, 4) != -1 || FindRightShoulder(views.h64b, pg, 63, 1, 4) != -1;
}

// Looks for a threshold above the pair-count peak p: j is the first local minimum of the curvature
// votes from p upwards, k the topmost local peak of the contrast. The result is -1 only when the
// contrast never rises from one bin to the next.
int FindThresholdMostlyDark(const CCellViews& views)
{
    const int32_t* count = views.h65a;
    const int32_t* sum = views.h65b;
    const int32_t* sign = views.h65c;
    const int p = FirstArgMax(count, 0, 64);
    int j = -1;
    for (int i = std::max(p, 1); i <= 63; ++i) {
        if (sign[i] < sign[i - 1] && sign[i] <= sign[i + 1]) {
            j = i;
            break;
        }
    }
    int k = -1;
    for (int i = 64; i >= 1; --i) {
        const int32_t after = i < 64 ? sum[i + 1] : 0;
        if (sum[i - 1] < sum[i] && sum[i] >= after) {
            k = i;
            break;
        }
    }
    if (k == -1) {
        return -1;
    }
    // When k is hardly above p and the counts show no left shoulder, k may move up to a right
    // shoulder of the contrast, which widens the interval searched.
    if (k <= p + 2 && FindLeftShoulder(count, p, 1, 3) == -1) {
        const int c = LastArgMax(sum, 0, 64);
        const int e = FindRightShoulder(sum, c, 64, 1, 3);
        if (e != -1) {
            k = std::max(k, e);
        }
    }
    // Without a vote minimum below k the middle of the interval serves: p = 20 and k = 30 give 25.
    if (j == -1 || j >= k) {
        return (p + k) / 2;
    }
    int m = p;
    for (int i = p + 1; i <= k; ++i) {
        if (sign[i] < sign[m]) {
            m = i;
        }
    }
    // The lowest vote wins only if it lies before k. A minimum at k itself is just the end of the
    // interval, and the local minimum j is used instead.
    return m < k ? m : j;
}

// Mirror image of FindThresholdMostlyDark: it searches below the last pair-count peak, down to the
// lowest contrast peak j, and ties go to the higher bin. The result is -1 when no contrast peak is
// found in bins 0..63.
int FindThresholdMostlyLight(const CCellViews& views)
{
    const int32_t* count = views.h65a;
    const int32_t* sum = views.h65b;
    const int32_t* sign = views.h65c;
    const int p = LastArgMax(count, 0, 64);
    int i = -1;
    for (int b = std::min(p, 63); b >= 1; --b) {
        if (sign[b] < sign[b - 1] && sign[b] <= sign[b + 1]) {
            i = b;
            break;
        }
    }
    int j = -1;
    for (int b = 0; b <= 63; ++b) {
        const int32_t before = b > 0 ? sum[b - 1] : 0;
        if (before < sum[b] && sum[b] >= sum[b + 1]) {
            j = b;
            break;
        }
    }
    if (j == -1) {
        return -1;
    }
    if (j >= p - 2 && FindRightShoulder(count, p, 64, 1, 3) == -1) {
        const int c = FirstArgMax(sum, 0, 64);
        const int e = FindLeftShoulder(sum, c, 1, 3);
        if (e != -1) {
            j = std::min(j, e);
        }
    }
    if (i == -1 || j >= i) {
        return (j + p) / 2;
    }
    int m = p;
    if (j <= p) {
        m = j;
        for (int b = j + 1; b <= p; ++b) {
            if (sign[b] <= sign[m]) {
                m = b;
            }
        }
    }
    return j < m ? m : i;
}

void RefineSingleClusterCells(CGreyAnalysis& analysis, CStripRow& middle)
{
    for (int c = 0; c < middle.CellCount(); ++c) {
        CStripDesc& desc = middle.descriptors[static_cast<size_t>(c)];
        if (desc.ClusterCount() > 1) {
            continue;
        }
        analysis.SetCellViews(middle, c);
        const CCellViews& views = analysis.Views();
        if (!HasDistinctPeaks(views)) {
            continue;
        }
        // The clamp keeps the sums in range for an undecided -1. Bin t is counted on both sides,
        // which does not affect the comparison.
        const int t = std::clamp(desc.threshold, 0, 63);
        const int64_t light = SumRange(views.h64a, 0, t);
        const int64_t dark = SumRange(views.h64a, t, 63);
        const int d = dark < light ? FindThresholdMostlyLight(views) : FindThresholdMostlyDark(views);
        // No bin found: the cell keeps its threshold (a -1 would erase its ink and spread to
        // the next band through the fill).
        if (d < 0) {
            continue;
        }
        bool inRange = false;
        for (const CBinRange& range : desc.ranges) {
            // A bin equal to range.end also counts as inside: with range [20, 25) a result of 25
            // leaves the cell unchanged.
            inRange = inRange || (range.first <= d && d <= range.end);
        }
        if (!inRange) {
            desc.candidate = d;
            desc.threshold = d;
        }
    }
}

// --- The table -------------------------------------------------------------------------------------------

namespace {

void PropagateRowFlags(CGreyAnalysis&, CStripRow& previous, CStripRow& middle, CStripRow& next, int stage)
{
    PropagateFlags(previous, middle, next, stage);
}

void FillRow(CGreyAnalysis&, CStripRow& previous, CStripRow& middle, CStripRow& next)
{
    FillUndecidedCells(previous, middle, next);
}

} // namespace

const CRowDecisions& OldBinarizerRowDecisions()
{
    // The entries follow the field order of CRowDecisions. ComputeCellThresholds and
    // RefineSingleClusterCells have the same signature, so swapping those two would still compile.
    static const CRowDecisions decisions{
        PropagateRowFlags, ComputeCellThresholds,   DecideCellThreshold, ResolveUndecidedCell,
        FillRow,           RefineSingleClusterCells};
    return decisions;
}

} // namespace Image
