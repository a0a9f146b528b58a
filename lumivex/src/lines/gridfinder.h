// Fitting a regular grid to a row of candidate intervals (box gaps, comb teeth, partitions).
//
// FindGrid chooses which candidates belong to the grid and how many periods lie between
// neighbours, fills the missing positions with interpolated nodes and returns the grid as nodes
// in increasing position; FitGrid gives the period and offset of the nodes by least squares.
//
// Costs (all integer, p the period): a transition from candidate a to a later candidate b costs
// 10 per candidate it passes (10 (b - a)), 20 per period beyond the first and up to 150 for a
// distance that is not a whole number of periods, less 30; a chain pays 150 per period from the
// first candidate's start to its own first candidate's start, and from its last candidate's end
// to the last candidate's end. Up to five candidates every subset is tried (its own period is the
// mean spacing of its members); more are chained by a shortest-path search over one period.
#pragma once

#include <cstdint>

#include "Vtrl/array.h"
#include "lines/fieldmarkingtools.h"

namespace Image {

// A step of a chain: from candidate, to candidate, the periods between them and the step's cost.
struct CGridTransition {
    int32_t From = -1;
    int32_t To = -1;
    int32_t Periods = 0;
    int32_t Cost = 0;
};
using CGridTransitions = Vtrl::CFastArray<CGridTransition, 128>;

// The cost of the transition from candidate a to candidate b (a < b) at period p (above 0).
int32_t GetTransitionCost(const CCandidates& candidates, int32_t a, int32_t b, int32_t p);

// The element at count / 2 of the sorted neighbour distances of at least `minimum`: the inner gap
// for the first and the last pair, the distance of the centres for the others; -1 when none is
// left.
int32_t GetTypicalDistance(const CCandidates& candidates, int32_t minimum);

// The grid of `candidates` (in increasing position) with period `period`, or -1 to choose it: up to
// five candidates the best subset whose mean spacing is at least `minimalPeriod`, otherwise the
// typical distance. False when there are no candidates, the period cannot be found or is below 1;
// true otherwise, also with up to five candidates when no subset qualified (no nodes then).
bool FindGrid(const CCandidates& candidates, CGridNodes& nodes, int32_t period, int32_t minimalPeriod);

// The least-squares line position = period x index + offset through the nodes; from six nodes up
// the first and the last node are left out of the fit (index 0 still is the first node). False for
// fewer than two nodes.
bool FitGrid(const CGridNodes& nodes, double& period, double& offset);

} // namespace Image
