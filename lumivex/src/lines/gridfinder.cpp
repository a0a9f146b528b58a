// The grid finder: subsets of few candidates, a cost-minimal chain over many, and the fit.
#include "lines/gridfinder.h"

#include <algorithm>
#include <climits>

#include "Vtrl/bitset.h"
#include "Vtrl/errors.h"
#include "tolvar/numeric.h"

namespace Image {

namespace {

// The largest set searched exhaustively.
constexpr int32_t MaxSubsetCandidates = 5;
// The farthest two chained candidates may lie apart, in periods.
constexpr int64_t MaxChainPeriods = 3;

// One record per candidate for the chain search. BestCost is the least cost found so far of a
// chain that ends here, start cost included; EndCost is the fixed price of stopping here. Reached
// is the transition that gave BestCost, and its From of -1 marks the candidate as the first of its
// chain.
struct CGridChainRecord {
    int32_t BestCost = 0;
    int32_t EndCost = 0;
    CGridTransition Reached;
};
using CGridChainRecords = Vtrl::CFastArray<CGridChainRecord, 128>;

int64_t Start(const CCandidates& candidates, int32_t i)
{
    return candidates[i].First;
}
int64_t End(const CCandidates& candidates, int32_t i)
{
    return candidates[i].Last;
}
int64_t Centre(const CCandidates& candidates, int32_t i)
{
    return (Start(candidates, i) + End(candidates, i)) / 2;
}
// Centre(j) - Centre(i) from the sums, halved once.
int64_t CentreDistance(const CCandidates& candidates, int32_t i, int32_t j)
{
    // Halving once can differ by one from the difference of two Centre values: for 0..3 and 10..12
    // it gives (22 - 3) / 2 = 9, while the centres are 1 and 11.
    return (Start(candidates, j) + End(candidates, j) - Start(candidates, i) - End(candidates, i)) / 2;
}

// 150 x distance / p rounded half up.
int32_t DistanceCost(int64_t distance, int64_t p)
{
    // With distance 7 and p 20 the exact cost is 52.5; (2100 + 20) / 40 floors to 53.
    return static_cast<int32_t>(Tolvar::FloorDiv(300 * distance + p, 2 * p));
}
int32_t StartCost(const CCandidates& candidates, int32_t i, int32_t p)
{
    // Skipping leading candidates is dear on purpose: each period left uncovered costs 150,
    // against 20 for a further period bridged inside the chain.
    return DistanceCost(Start(candidates, i) - Start(candidates, 0), p);
}
int32_t EndCost(const CCandidates& candidates, int32_t j, int32_t p)
{
    return DistanceCost(End(candidates, candidates.GetSize() - 1) - End(candidates, j), p);
}

// The periods between candidate i's end and candidate j's start.
int32_t PeriodsBetween(const CCandidates& candidates, int32_t i, int32_t j, int32_t p)
{
    // The inner gap is measured, not the centre distance, so a gap below half a period counts as 0
    // periods and overlapping candidates can give a negative number. A gap of 50 at p 20 is 2.5
    // and becomes 3.
    return static_cast<int32_t>(Tolvar::DivRoundHalfAway(Start(candidates, j) - End(candidates, i), p));
}

// The nodes of a chain of transitions: its first candidate, then per transition the interpolated
// nodes between its ends and the candidate it reaches.
void BuildGridNodes(const CCandidates& candidates, const CGridTransitions& transitions, CGridNodes& nodes)
{
    nodes.DeleteAll();
    // Without transitions there is no first candidate to start from, so a chain of a single
    // candidate has to be handled by the caller, as TraceGridChain does.
    if (transitions.IsEmpty()) {
        return;
    }
    const int32_t first = transitions[0].From;
    nodes.Add({static_cast<int32_t>(Centre(candidates, first)), first});
    int32_t previousTo = first;
    for (const CGridTransition& transition : transitions) {
        // The transitions must run forward and join end to end, because each one continues from
        // the node added last.
        Vtrl::CheckInternal(transition.From < transition.To);
        Vtrl::CheckInternal(transition.From == previousTo);
        previousTo = transition.To;
        const int64_t x0 = nodes[nodes.GetSize() - 1].Position;
        const int64_t x1 = Centre(candidates, transition.To);
        const int64_t f = transition.Periods;
        // The gap is divided evenly by weighting both ends: from 100 to 160 with 3 periods the
        // nodes fall at 360 / 3 = 120 and 420 / 3 = 140. With 0 or 1 periods nothing is inserted.
        for (int64_t k = 1; k < f; ++k) {
            nodes.Add({static_cast<int32_t>(((f - k) * x0 + k * x1) / f), -1});
        }
        nodes.Add({static_cast<int32_t>(x1), transition.To});
    }
}

// The truncated mean spacing of the members of a subset: inner gaps at the outer candidates,
// centre distances elsewhere.
int64_t GetMeanSpacing(const CCandidates& candidates, const int32_t* members, int32_t count)
{
    const int32_t last = candidates.GetSize() - 1;
    int64_t sum = 0;
    for (int32_t m = 1; m < count; ++m) {
        const int32_t i = members[m - 1];
        const int32_t j = members[m];
        // For 0..4, 20..24, 40..44 and 60..64 taken together the terms are 16, 20 and 16, so the
        // mean is 52 / 3 = 17.
        sum += i == 0 || j == last ? Start(candidates, j) - End(candidates, i) : CentreDistance(candidates, i, j);
    }
    // At least two members are required, otherwise this divides by zero; FindGridBySubsets drops
    // smaller subsets before calling.
    return sum / (count - 1);
}

int64_t GetSubsetCost(const CCandidates& candidates, const CGridTransitions& transitions, int32_t h)
{
    Vtrl::CheckInternal(!transitions.IsEmpty());
    // The sum has the same parts as a total in the chain search, but at the subset's own period h.
    // As costs are relative to the period, subsets of different spacing can be compared.
    int64_t cost = int64_t{StartCost(candidates, transitions[0].From, h)} +
                   EndCost(candidates, transitions[transitions.GetSize() - 1].To, h);
    for (const CGridTransition& transition : transitions) {
        cost += transition.Cost;
    }
    return cost;
}

void FindGridBySubsets(const CCandidates& candidates, CGridNodes& nodes, int32_t minimalPeriod)
{
    const int32_t n = candidates.GetSize();
    Vtrl::CheckInternal(n > 0);
    nodes.DeleteAll();
    // A spacing below 1 would be a division by zero in the costs: such subsets are no grid.
    const int64_t minimalSpacing = std::max(minimalPeriod, 1);
    CGridTransitions transitions;
    CGridTransitions bestTransitions;
    int64_t bestCost = 0;
    bool found = false;
    Vtrl::CDynamicBitSet subset;
    while (subset.Increment(n)) {
        // The array holds MaxSubsetCandidates members, so the function may only be called with
        // that many candidates or fewer; FindGrid checks this.
        int32_t members[MaxSubsetCandidates];
        int32_t count = 0;
        for (int32_t i = subset.FindFirstElement(); i != -1 && i < n; i = subset.FindNextElement(i)) {
            members[count++] = i;
        }
        if (count < 2) {
            continue;
        }
        const int64_t spacing = GetMeanSpacing(candidates, members, count);
        if (spacing < minimalSpacing) {
            continue;
        }
        const int32_t h = static_cast<int32_t>(spacing);
        transitions.DeleteAll();
        for (int32_t m = 1; m < count; ++m) {
            const int32_t i = members[m - 1];
            const int32_t j = members[m];
            // A step of 0 periods is accepted here, unlike in FindGridChain; BuildGridNodes then
            // adds just the candidate it reaches.
            transitions.Add({i, j, PeriodsBetween(candidates, i, j, h), GetTransitionCost(candidates, i, j, h)});
        }
        const int64_t cost = GetSubsetCost(candidates, transitions, h);
        // The flag admits the first qualifying subset whatever its cost. The strict comparison
        // keeps the earlier subset on ties.
        if (!found || cost < bestCost) {
            found = true;
            bestCost = cost;
            transitions.CopyTo(bestTransitions);
        }
    }
    if (found) {
        BuildGridNodes(candidates, bestTransitions, nodes);
    }
}

// The cost-minimal chain at period p, as one record per candidate.
void FindGridChain(const CCandidates& candidates, int32_t p, CGridChainRecords& records)
{
    const int32_t n = candidates.GetSize();
    records.SetSize(n);
    int64_t best = INT64_MAX;
    for (int32_t i = 0; i < n; ++i) {
        // Every candidate starts out as a chain of its own, paying only for the candidates before
        // it. The least sum of start and end cost is the first bound for the search below.
        records[i] = {StartCost(candidates, i, p), EndCost(candidates, i, p), {-1, i, 0, 0}};
        best = std::min(best, int64_t{records[i].BestCost} + records[i].EndCost);
    }
    // Transitions only lead to later candidates, so by the time i is reached its BestCost can no
    // longer change and one pass is enough.
    for (int32_t i = 0; i + 1 < n; ++i) {
        // A transition of one period or more costs at least 10 + 20 - 30 = 0, so extending a chain
        // that already costs as much as the best complete one gains nothing.
        if (records[i].BestCost >= best) {
            continue;
        }
        for (int32_t j = i + 1; j < n; ++j) {
            const int32_t periods = PeriodsBetween(candidates, i, j, p);
            if (periods > MaxChainPeriods) {
                // Leaving the loop relies on the candidates being in increasing position: those
                // after j start no nearer.
                break;
            }
            if (periods == 0) {
                // Two candidates less than half a period apart would share one grid position, and
                // the step could cost as little as 10 - 30 = -20, rewarding the pair.
                continue;
            }
            const int32_t cost = GetTransitionCost(candidates, i, j, p);
            const int32_t total = records[i].BestCost + cost;
            if (total < records[j].BestCost) {
                records[j].BestCost = total;
                records[j].Reached = {i, j, periods, cost};
                best = std::min(best, int64_t{total} + records[j].EndCost);
            }
        }
    }
}

// The nodes of the chain of least total cost (the last end candidate on ties); returns that cost.
int64_t TraceGridChain(const CCandidates& candidates, const CGridChainRecords& records, CGridNodes& nodes)
{
    const int32_t n = candidates.GetSize();
    Vtrl::CheckInternal(records.GetSize() == n);
    int32_t last = 0;
    int64_t cost = INT64_MAX;
    for (int32_t j = 0; j < n; ++j) {
        const int64_t total = int64_t{records[j].BestCost} + records[j].EndCost;
        if (total <= cost) {
            cost = total;
            last = j;
        }
    }
    CGridTransitions transitions;
    // Each record names only its predecessor, so the chain is collected from its end backwards, up
    // to the record with From -1, and then reversed into the order BuildGridNodes checks for.
    for (int32_t j = last; records[j].Reached.From != -1; j = records[j].Reached.From) {
        transitions.Add(records[j].Reached);
    }
    std::reverse(transitions.begin(), transitions.end());
    if (transitions.IsEmpty()) {
        nodes.DeleteAll();
        // A chain of one candidate has no transitions, and BuildGridNodes would return no nodes
        // for it.
        nodes.Add({static_cast<int32_t>(Centre(candidates, last)), last});
    } else {
        BuildGridNodes(candidates, transitions, nodes);
    }
    return cost;
}

int32_t CountInterpolatedNodes(const CGridNodes& nodes)
{
    return static_cast<int32_t>(
        std::count_if(nodes.begin(), nodes.end(), [](const CGridNode& node) { return node.Candidate == -1; }));
}

} // namespace

int32_t GetTransitionCost(const CCandidates& candidates, int32_t a, int32_t b, int32_t p)
{
    const int64_t period = p;
    // The distance from a point of a to a point of b lies between g, the inner gap, and s, the
    // outer span. The step fits the grid when a multiple of the period falls in that range.
    const int64_t g = Start(candidates, b) - End(candidates, a);
    const int64_t s = End(candidates, b) - Start(candidates, a);
    // The multiple e is the last one strictly below g and d the first one strictly above s.
    // Integer division truncates towards zero, so values on the other side of zero need their own
    // formula.
    const int64_t e = g > 1 ? (g - 1) / period : (g - period) / period;
    const int64_t d = s >= 0 ? (s + period) / period : (s + 1) / period;
    const int64_t f = Tolvar::DivRoundHalfAway(g, period);
    // 150 x misfit, misfit = min(g - p e, p d - s) / p when d - e <= 1.
    const int32_t misfitCost = d - e <= 1 ? DistanceCost(std::min(g - period * e, period * d - s), period) : 0;
    // At p 20, g 16 and s 24 give e 0 and d 2: 20 lies between them, the misfit is 0 and
    // neighbours cost 10 + 20 - 30 = 0. With g 25 and s 33, e is 1 and d is 2, the misfit is 5 /
    // 20, costing 38, and the total is 38.
    return static_cast<int32_t>(misfitCost + 10 * int64_t{b - a} + 20 * f - 30);
}

int32_t GetTypicalDistance(const CCandidates& candidates, int32_t minimum)
{
    const int32_t n = candidates.GetSize();
    Vtrl::CFastArray<int32_t, 128> distances;
    for (int32_t i = 0; i + 1 < n; ++i) {
        const int64_t distance =
            i == 0 || i == n - 2 ? Start(candidates, i + 1) - End(candidates, i) : CentreDistance(candidates, i, i + 1);
        if (distance >= minimum) {
            distances.Add(static_cast<int32_t>(distance));
        }
    }
    if (distances.IsEmpty()) {
        return -1;
    }
    std::sort(distances.begin(), distances.end());
    // For an even count this is the upper of the two middle values: 18, 20, 21, 40 gives 21.
    return distances[distances.GetSize() / 2];
}

bool FindGrid(const CCandidates& candidates, CGridNodes& nodes, int32_t period, int32_t minimalPeriod)
{
    nodes.DeleteAll();
    if (candidates.IsEmpty()) {
        return false;
    }
    // Only an unset period leads to the subset search; a given one always goes to the chain
    // search, however few the candidates.
    if (period == -1 && candidates.GetSize() <= MaxSubsetCandidates) {
        FindGridBySubsets(candidates, nodes, minimalPeriod);
        return true;
    }
    if (period == -1) {
        // The minimum of 1 ignores touching and overlapping neighbours, so a period found here is
        // above 0.
        period = GetTypicalDistance(candidates, 1);
        if (period == -1) {
            return false;
        }
    }
    if (period < 1) {
        return false;
    }
    CGridChainRecords records;
    FindGridChain(candidates, period, records);
    const int64_t cost = TraceGridChain(candidates, records, nodes);
    // Many interpolated nodes suggest a period too short by a whole fraction: try the typical
    // distance above it.
    if (nodes.GetSize() / 6 < CountInterpolatedNodes(nodes)) {
        // The integer division sets the limit: 12 nodes may hold 2 interpolated ones and a third
        // leads here, while below 6 nodes a single one does.
        const int32_t longer = GetTypicalDistance(candidates, period + 1);
        if (longer != -1) {
            CGridNodes longerNodes;
            FindGridChain(candidates, longer, records);
            // The records are reset by FindGridChain, so reusing them is fine. The longer period
            // must be strictly cheaper; otherwise the nodes already traced stay.
            if (TraceGridChain(candidates, records, longerNodes) < cost) {
                longerNodes.MoveTo(nodes);
            }
        }
    }
    return true;
}

bool FitGrid(const CGridNodes& nodes, double& period, double& offset)
{
    if (nodes.GetSize() < 2) {
        return false;
    }
    // Positions 10, 30, 50, 70, 90, 110 are fitted on 30 to 90 only, with k = 4: the period is (4
    // x 460 - 6 x 240) / 20 = 20 and the offset (240 - 120) / 4 = 30.
    const bool trimmed = nodes.GetSize() >= 6;
    const CGridNode* const first = nodes.begin() + (trimmed ? 1 : 0);
    const int64_t k = nodes.GetSize() - (trimmed ? 2 : 0);
    int64_t sumX = 0;
    int64_t sumIX = 0;
    for (int64_t i = 0; i < k; ++i) {
        sumX += first[i].Position;
        sumIX += i * first[i].Position;
    }
    // Closed forms of the sums of i and of i squared for i from 0 to k - 1. Every node counts as
    // one period after the one before it, which is why missing positions must already be filled
    // in.
    const int64_t sumI = k * (k - 1) / 2;
    const int64_t sumII = k * (k - 1) * (2 * k - 1) / 6;
    const int64_t determinant = k * sumII - sumI * sumI;
    // The determinant equals k^2 (k^2 - 1) / 12, which is positive from two nodes up; k is 2 to 5
    // untrimmed and at least 4 trimmed.
    Vtrl::CheckInternal(determinant != 0);
    period = static_cast<double>(k * sumIX - sumI * sumX) / static_cast<double>(determinant);
    offset = (static_cast<double>(sumX) - period * static_cast<double>(sumI)) / static_cast<double>(k);
    if (trimmed) {
        // The fit counted from the second node, so the offset moves back one period to the first:
        // 30 - 20 = 10 in the example above.
        offset -= period;
    }
    return true;
}

} // namespace Image
