// Image::CCombinationGenerator: the combinations of one element per set, best first by the sum of
// their values, without building them all.
//
// Every set is sorted by value, largest first, so the best combination takes every set's first
// element. Another combination is described by its steps down from there: a step of set s to
// element e costs v(s, e) - v(s, 0) <= 0. The sets with a second element are ordered by the cost of
// their first step, largest first (their "positions"). A node moves one set, at one position, to one
// element; its parent (an earlier returned node, whose positions are all smaller) fixes the sets
// before it, so a chain of nodes is a combination and its total the sum of the chain's steps. A
// popped node makes at most three successors: its set one element further, the next position's
// first step added on top of it, and (when it is the first step of its own set) that set given
// back for the next position's first step. Each combination so has exactly one chain, and a
// max-heap on the totals hands them out in order of non-increasing total.
//
// Heap ties are part of the behaviour: a push moves up only past a strictly smaller total, a pop's
// sift takes the right child only when it is strictly greater than the left one and moves down
// only below a strictly greater child.
#pragma once

#include <cstdint>
#include <vector>

#include "Vtrl/array.h"

namespace Image {

struct CCombinationElement {
    int32_t Index = 0;
    double Value = 0;
};

class CCombinationGenerator {
public:
    // Sets are cut to this many best elements when the generator starts, so element positions fit
    // the nodes' 16-bit fields.
    static constexpr int32_t MaxSetSize = 64;
    static constexpr int32_t MaxSetCount = 1 << 14;

    // Adds a set (before the first GetNext; the internal error after it, or beyond MaxSetCount sets).
    void AddSet(std::vector<CCombinationElement> set);
    int32_t GetSetCount() const { return static_cast<int32_t>(m_sets.size()); }
    // The set as the generator holds it (sorted and cut once started).
    const std::vector<CCombinationElement>& GetSet(int32_t set) const;
    // Added to the best total (0 by default); the totals of the nodes do not include it.
    void SetBaseValue(double value) { m_baseValue = value; }

    // The next combination, one element per set in set order; false when none is left. The first
    // call sorts and cuts the sets; no set, or an empty one, is then the internal error.
    bool GetNext(std::vector<CCombinationElement>& combination);

    // The total (sum of steps, 0 for the first combination) of the combination GetNext gave last.
    double GetCurrentTotal() const { return m_current.Total; }
    // The base plus every set's best value, known once started.
    double GetBestTotal() const { return m_bestTotal; }
    bool HasMore() const { return m_hasMore; }
    // Nodes pushed on the heap so far (at most three per combination returned).
    int64_t GetPushCount() const { return m_pushCount; }

private:
    struct CNode {
        int16_t Set = 0;
        int16_t Element = 0;
        double Step = 0;
        double Total = 0;
        int32_t Parent = -1;
        int16_t Position = -1;
    };

    void Prepare();
    void BuildFirstSteps();
    void Push(const CNode& node);
    CNode Pop();
    double ParentTotal(int32_t parent) const;
    void MakeCombination(const CNode& node, int32_t historyPosition, std::vector<CCombinationElement>& out) const;

    std::vector<std::vector<CCombinationElement>> m_sets;
    double m_baseValue = 0;
    std::vector<CNode> m_firstSteps;
    Vtrl::CFastArray<CNode, 10> m_heap;
    std::vector<CNode> m_history;
    CNode m_current;
    bool m_started = false;
    double m_bestTotal = 0;
    bool m_hasMore = true;
    int64_t m_pushCount = 0;
};

} // namespace Image
