// The best-first combination generator.
#include "crop/combinationgenerator.h"

#include "Vtrl/errors.h"
#include "Vtrl/sort.h"

namespace Image {

namespace {

// Hands out combinations of one element per set, from the largest sum of values down, by a lazy
// search over a max-heap. The first GetNext sorts and cuts the sets, seeds the heap with the
// cheapest first step and returns the front elements. Each later call pops one node, pushes its
// successors, appends it to m_history and rebuilds its combination through the parent links. Nodes
// refer to sets, first steps and history by index, so none of these may be reordered once the
// search runs.
struct CByValueDescending {
    bool operator()(const CCombinationElement& a, const CCombinationElement& b) const { return b.Value < a.Value; }
};

} // namespace

void CCombinationGenerator::AddSet(std::vector<CCombinationElement> set)
{
    // The count limit keeps set numbers and positions within the nodes' int16_t fields.
    Vtrl::CheckInternal(!m_started && m_sets.size() < static_cast<size_t>(MaxSetCount));
    m_sets.push_back(std::move(set));
}

const std::vector<CCombinationElement>& CCombinationGenerator::GetSet(int32_t set) const
{
    Vtrl::CheckInternal(set >= 0 && set < GetSetCount());
    return m_sets[static_cast<size_t>(set)];
}

void CCombinationGenerator::Prepare()
{
    Vtrl::CheckInternal(!m_sets.empty());
    m_bestTotal = m_baseValue;
    for (std::vector<CCombinationElement>& set : m_sets) {
        Vtrl::CheckInternal(!set.empty());
        // Sorting precedes the cut so that only the smallest values are dropped. With a base of 1
        // and best values 10 and 5, the best total is 16.
        Vtrl::QuickSort(set.data(), static_cast<int>(set.size()), CByValueDescending());
        m_bestTotal += set.front().Value;
        if (set.size() > static_cast<size_t>(MaxSetSize)) {
            set.resize(static_cast<size_t>(MaxSetSize));
        }
    }
}

void CCombinationGenerator::BuildFirstSteps()
{
    m_firstSteps.clear();
    for (size_t s = 0; s < m_sets.size(); ++s) {
        const std::vector<CCombinationElement>& set = m_sets[s];
        // A set with one element offers no choice and gets no step; if no set has two, the heap
        // stays empty and the second GetNext returns false.
        if (set.size() < 2) {
            continue;
        }
        CNode node;
        node.Set = static_cast<int16_t>(s);
        node.Element = 1;
        node.Step = set[1].Value - set[0].Value;
        node.Total = node.Step;
        m_firstSteps.push_back(node);
    }
    Vtrl::QuickSort(m_firstSteps.data(), static_cast<int>(m_firstSteps.size()),
                    [](const CNode& a, const CNode& b) { return b.Total < a.Total; });
    // A position is an index into the sorted m_firstSteps, so it can be set only after the sort;
    // GetNext uses Position + 1 to find the next cheapest first step.
    for (size_t p = 0; p < m_firstSteps.size(); ++p) {
        m_firstSteps[p].Position = static_cast<int16_t>(p);
    }
    if (!m_firstSteps.empty()) {
        Push(m_firstSteps.front());
    }
}

void CCombinationGenerator::Push(const CNode& node)
{
    ++m_pushCount;
    m_heap.Add(node);
    // Taken after Add, because adding can move the storage.
    CNode* heap = m_heap.GetPtr();
    int i = m_heap.GetSize() - 1;
    while (i > 0) {
        const int parent = (i - 1) / 2;
        if (!(heap[i].Total > heap[parent].Total)) {
            break;
        }
        std::swap(heap[i], heap[parent]);
        i = parent;
    }
}

// Needs a non-empty heap, which GetNext makes sure of. The last node replaces the root and sinks
// until no child is greater.
CCombinationGenerator::CNode CCombinationGenerator::Pop()
{
    CNode* heap = m_heap.GetPtr();
    const CNode top = heap[0];
    const int count = m_heap.GetSize() - 1;
    heap[0] = heap[count];
    m_heap.DeleteAt(count);
    int i = 0;
    for (;;) {
        const int left = 2 * i + 1;
        if (left >= count) {
            break;
        }
        int child = left;
        if (left + 1 < count && heap[left + 1].Total > heap[left].Total) {
            child = left + 1;
        }
        if (!(heap[child].Total > heap[i].Total)) {
            break;
        }
        std::swap(heap[child], heap[i]);
        i = child;
    }
    return top;
}

double CCombinationGenerator::ParentTotal(int32_t parent) const
{
    // A parent of -1 stands for the first combination, which has no steps and is not kept in
    // m_history.
    return parent < 0 ? 0.0 : m_history[static_cast<size_t>(parent)].Total;
}

void CCombinationGenerator::MakeCombination(const CNode& node, int32_t historyPosition,
                                            std::vector<CCombinationElement>& out) const
{
    // Sets that no node of the chain mentions stay at element 0, their best one.
    std::vector<int16_t> chosen(m_sets.size(), 0);
    chosen[static_cast<size_t>(node.Set)] = node.Element;
    int32_t child = historyPosition;
    for (int32_t parent = node.Parent; parent >= 0;) {
        // A parent is always returned before its children.
        Vtrl::CheckInternal(parent < child);
        const CNode& ancestor = m_history[static_cast<size_t>(parent)];
        chosen[static_cast<size_t>(ancestor.Set)] = ancestor.Element;
        child = parent;
        parent = ancestor.Parent;
    }
    out.resize(m_sets.size());
    for (size_t s = 0; s < m_sets.size(); ++s) {
        out[s] = m_sets[s][static_cast<size_t>(chosen[s])];
    }
}

bool CCombinationGenerator::GetNext(std::vector<CCombinationElement>& combination)
{
    if (!m_hasMore) {
        return false;
    }
    if (!m_started) {
        Prepare();
        m_started = true;
        m_current = CNode();
        m_current.Total = m_baseValue;
        BuildFirstSteps();
        MakeCombination(m_current, 0, combination);
        return true;
    }
    if (m_heap.GetSize() == 0) {
        // Exhaustion is noticed only here, so HasMore is still true right after the last
        // combination was returned.
        m_hasMore = false;
        m_current = CNode();
        return false;
    }
    m_current = Pop();
    const CNode current = m_current;
    // The index this node gets when it is appended below; successors can name it as parent
    // already.
    const int32_t historyPosition = static_cast<int32_t>(m_history.size());
    const std::vector<CCombinationElement>& set = m_sets[static_cast<size_t>(current.Set)];
    const bool hasNextPosition = static_cast<size_t>(current.Position) + 1 < m_firstSteps.size();
    if (static_cast<size_t>(current.Element) + 1 < set.size()) {
        CNode next = current;
        next.Element = static_cast<int16_t>(current.Element + 1);
        next.Step = set[static_cast<size_t>(next.Element)].Value - set[0].Value;
        next.Total = next.Step + ParentTotal(current.Parent);
        Push(next);
    }
    // Example: sets {10, 7} and {5, 4} have first steps -3 and -1, so the second set is at
    // position 0. Popping it (10 + 4, total -1) pushes the first set on top of it (total -4) and,
    // below, alone (total -3); the results then follow as 7 + 5 and 7 + 4.
    if (hasNextPosition) {
        CNode added = m_firstSteps[static_cast<size_t>(current.Position) + 1];
        added.Parent = historyPosition;
        added.Total = added.Step + current.Total;
        Push(added);
    }
    // Limited to element 1, since doing this again from a later element would produce the same
    // combination twice.
    if (current.Element == 1 && hasNextPosition) {
        CNode moved = m_firstSteps[static_cast<size_t>(current.Position) + 1];
        moved.Parent = current.Parent;
        moved.Total = moved.Step + ParentTotal(current.Parent);
        Push(moved);
    }
    m_history.push_back(current);
    MakeCombination(current, historyPosition, combination);
    return true;
}

} // namespace Image
