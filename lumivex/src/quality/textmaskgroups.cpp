// The text mask splitter's groups of areas and the spatial splitting of its colour clusters.
#include "quality/textmaskgroups.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "Vtrl/errors.h"
#include "Vtrl/sort.h"

namespace Image {

namespace {

// Takes plain minima and maxima with no special case for an empty rectangle, whose coordinates
// would stretch the result. The running unions below therefore start from a real rectangle, not
// from a default one.
Vtrl::CRect UniteRects(const Vtrl::CRect& a, const Vtrl::CRect& b)
{
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// Mean of x and y weighted by the member counts a and b, truncated: 200 over 3 members and 100
// over 1 give (600 + 100) / 4 = 175. The sum a + b must be above 0. The fraction is lost at each
// merge, so the order of merging can change a group's colour.
uint8_t WeightedChannel(int32_t x, int64_t a, int32_t y, int64_t b)
{
    return static_cast<uint8_t>((a * x + b * y) / (a + b));
}

// The axis the bands of a cut follow: a left/right cut lays bands out along x and weighs them by
// the cluster's height; a top/bottom cut the other way round.
struct CColumnsAxis {
    static int32_t Low(const Vtrl::CRect& r) { return r.left; }
    static int32_t High(const Vtrl::CRect& r) { return r.right; }
    static int32_t CrossLow(const Vtrl::CRect& r) { return r.top; }
    // The two sizes are returned as 64-bit values so that their products in the cut score are
    // computed in 64 bits.
    static int64_t Along(const Vtrl::CRect& r) { return r.Width(); }
    static int64_t Across(const Vtrl::CRect& r) { return r.Height(); }
};
struct CRowsAxis {
    static int32_t Low(const Vtrl::CRect& r) { return r.top; }
    static int32_t High(const Vtrl::CRect& r) { return r.bottom; }
    static int32_t CrossLow(const Vtrl::CRect& r) { return r.left; }
    static int64_t Along(const Vtrl::CRect& r) { return r.Height(); }
    static int64_t Across(const Vtrl::CRect& r) { return r.Width(); }
};

// The best cut between bands of `groups` along `Axis`; `extent` is the cluster's size across the
// bands. Score of a cut: (a - across2) along2 + (a - across1) along1 + a (low2 - high1), the
// cluster's box minus the two parts' boxes.
template <class Axis>
int64_t FindBestBandSplit(Vtrl::CArray<CColorGroup>& groups, int32_t extent, CSplitCandidate& candidate)
{
    // Sorts the caller's array in place, so group indices held from before the call no longer fit.
    // The sweep below needs ascending low edges; the cross edge settles ties.
    Vtrl::QuickSort(groups.GetPtr(), groups.GetSize(), [](const CColorGroup& a, const CColorGroup& b) {
        return Axis::Low(a.Rect) < Axis::Low(b.Rect) ||
               (Axis::Low(a.Rect) == Axis::Low(b.Rect) && Axis::CrossLow(a.Rect) < Axis::CrossLow(b.Rect));
    });
    std::vector<CSplitBand> bands;
    for (int32_t g = 0; g < groups.GetSize(); ++g) {
        const Vtrl::CRect& rect = groups[g].Rect;
        // The comparison is strict: a group that starts exactly where the band ends opens a new
        // band. Bands thus come out in ascending order without overlap, and the gap between two of
        // them is at least 0.
        if (!bands.empty() && Axis::Low(rect) < Axis::High(bands.back().Rect)) {
            bands.back().Rect = UniteRects(bands.back().Rect, rect);
        } else {
            bands.emplace_back();
            bands.back().Rect = rect;
        }
        bands.back().Groups.Add(g);
    }
    candidate.SecondPart.DeleteAll();
    // Fewer than two bands leave nothing to cut: the score -1 marks that, and both boxes are set
    // to the one band's box.
    if (bands.size() < 2) {
        candidate.First = candidate.Second = bands.empty() ? Vtrl::CRect() : bands[0].Rect;
        candidate.Score = -1;
        return -1;
    }
    const size_t count = bands.size();
    std::vector<Vtrl::CRect> suffix(count);
    suffix[count - 1] = bands[count - 1].Rect;
    // Unions from the back, so that suffix[k] is the box of bands k to the last and each cut is
    // scored in constant time. The test decrements k, so the body runs from count - 2 down to 0
    // without the unsigned index wrapping.
    for (size_t k = count - 1; k-- > 0;) {
        suffix[k] = UniteRects(bands[k].Rect, suffix[k + 1]);
    }
    const int64_t a = extent;
    int64_t best = -1;
    size_t bestCut = 0;
    Vtrl::CRect prefix = bands[0].Rect;
    for (size_t k = 0; k + 1 < count; ++k) {
        if (k > 0) {
            prefix = UniteRects(prefix, bands[k].Rect);
        }
        const Vtrl::CRect& second = suffix[k + 1];
        // For a cluster 300 wide and 100 high, cut into a 100 x 100 part and a 150 x 40 part with
        // a gap of 50: (100 - 40) * 150 + (100 - 100) * 100 + 100 * 50 = 14000, which equals 30000
        // - 10000 - 6000.
        const int64_t score = (a - Axis::Across(second)) * Axis::Along(second) +
                              (a - Axis::Across(prefix)) * Axis::Along(prefix) +
                              a * (int64_t{Axis::Low(second)} - Axis::High(prefix));
        // Equal scores keep the earliest cut. When the extent covers all the groups no term is
        // negative, so the first cut already beats -1 and fills in both boxes.
        if (score > best) {
            best = score;
            bestCut = k;
            candidate.First = prefix;
            candidate.Second = second;
        }
    }
    // The candidate receives the members themselves, not group or band numbers, so it stays valid
    // when the groups are sorted again for the other axis.
    for (size_t k = bestCut + 1; k < count; ++k) {
        for (const int32_t g : bands[k].Groups) {
            candidate.SecondPart.AddArray(groups[g].Members);
        }
    }
    candidate.Score = best;
    return best;
}

// The channels of a group of `a` members and colour `x` after it takes in a group of `b` members
// and colour `y`.
CColorDescription MergedGroupColor(const CColorDescription& x, int64_t a, const CColorDescription& y, int64_t b)
{
    return ColorDescriptionFromBgr(WeightedChannel(x.Blue, a, y.Blue, b), WeightedChannel(x.Green, a, y.Green, b),
                                   WeightedChannel(x.Red, a, y.Red, b));
}

// The grouping with its search for near groups on a grid, the same groups as the plain loop of
// MergeColorGroups (each area tested against every group, quadratic on pages of scattered specks).
//
// Groups are numbered in the order they are made; a merge makes a new number, so the numbers of
// the live groups ascend in array order and "ascending indices" is "ascending numbers". A group
// is entered in every 64-pixel cell that its rectangle reaches once widened by the gaps (an area
// is near it exactly when the area's rectangle meets the widened one), or, when that covers more
// than BigCells cells, in a short list that every area tests. Members are kept as linked lists, so
// that a merge appends in constant time and keeps the members' order.
class CTextGroupGrid {
public:
    // Needs at least one area, since the bounds start from areas[0], and keeps only the pointer,
    // so the array must outlive the grid and stay in the same order.
    CTextGroupGrid(const CColorArea* areas, int32_t count) : m_areas(areas), m_next(static_cast<size_t>(count), -1)
    {
        Vtrl::CRect bounds = areas[0].Rect;
        for (int32_t i = 1; i < count; ++i) {
            bounds = UniteRects(bounds, areas[i].Rect);
        }
        m_originX = bounds.left;
        m_originY = bounds.top;
        // The right edge is exclusive, hence the - 1: a width of 64 gives (63 >> 6) + 1 = 1 cell,
        // a width of 65 gives 2.
        m_cellsX = ((bounds.right - 1 - bounds.left) >> CellShift) + 1;
        m_cellsY = ((bounds.bottom - 1 - bounds.top) >> CellShift) + 1;
        m_heads.assign(static_cast<size_t>(m_cellsX) * static_cast<size_t>(m_cellsY), -1);
    }

    // Adds one area, merging it with the groups it is near. Each position may be added once,
    // because m_next holds a single link per area. The merged group is not tested again: groups
    // that its larger rectangle newly comes near stay apart until a later area joins them.
    void AddArea(int32_t position, bool byColor)
    {
        const CColorArea& area = m_areas[position];
        m_joined.clear();
        // A new number per area makes the marks in m_seen stale without clearing them. It is
        // raised before the first walk, so it differs from the 0 of a new group.
        ++m_query;
        // The area's own rectangle is not widened here, because the groups were entered with
        // theirs widened; doing both would only add useless tests.
        const CCells cells = CellsOf(area.Rect);
        for (int32_t cy = cells.top; cy <= cells.bottom; ++cy) {
            for (int32_t cx = cells.left; cx <= cells.right; ++cx) {
                for (int32_t e = m_heads[Cell(cx, cy)]; e >= 0; e = m_entries[static_cast<size_t>(e)].Next) {
                    Test(m_entries[static_cast<size_t>(e)].Group, area, byColor);
                }
            }
        }
        size_t kept = 0;
        // Walks the big groups and closes the gaps left by dead ones in the same pass, which is
        // where a big group that was merged away leaves the list.
        for (const int32_t id : m_big) {
            if (m_groups[static_cast<size_t>(id)].Alive) {
                m_big[kept++] = id;
                Test(id, area, byColor);
            }
        }
        m_big.resize(kept);

        CGroup own{area.Rect, area.Color, 1, position, position, true, false};
        if (m_joined.empty()) {
            const auto id = static_cast<int32_t>(m_groups.size());
            NewGroup(own);
            Register(id);
            return;
        }
        // The walk finds groups in cell order. Ascending numbers are restored because both the
        // truncated colour means and the order of the members depend on the order of merging.
        std::sort(m_joined.begin(), m_joined.end());
        // The area's own group takes the number the plain loop gives it, after every joined group.
        NewGroup(own).Alive = false;
        // Copied before the joined groups are unregistered, so the copy is still marked alive. A
        // Big flag taken over with it stays right: the united rectangle reaches at least as many
        // cells as the first group's.
        CGroup merged = m_groups[static_cast<size_t>(m_joined[0])];
        // The extra step at k = m_joined.size() takes in the area itself, after the joined groups.
        // With joined groups 2 and 5 the order is 2, 5, own.
        for (size_t k = 1; k <= m_joined.size(); ++k) {
            const CGroup& other = k < m_joined.size() ? m_groups[static_cast<size_t>(m_joined[k])] : own;
            merged.Color = MergedGroupColor(merged.Color, merged.Count, other.Color, other.Count);
            merged.Rect = UniteRects(merged.Rect, other.Rect);
            merged.Count += other.Count;
            m_next[static_cast<size_t>(merged.Tail)] = other.Head;
            merged.Tail = other.Tail;
        }
        for (const int32_t id : m_joined) {
            Unregister(id);
        }
        const int32_t id = static_cast<int32_t>(m_groups.size());
        NewGroup(merged);
        Register(id);
    }

    // The live groups in order, members in order.
    void TakeGroups(Vtrl::CArray<CColorGroup>& groups) const
    {
        // Array order is number order, so skipping the dead groups gives the live ones in the
        // order they were made. Count equals the length of the member chain, so the array is sized
        // once and filled exactly.
        for (const CGroup& group : m_groups) {
            if (!group.Alive) {
                continue;
            }
            CColorGroup out;
            out.Rect = group.Rect;
            out.Color = group.Color;
            out.Members.SetSize(group.Count);
            int32_t k = 0;
            for (int32_t m = group.Head; m >= 0; m = m_next[static_cast<size_t>(m)]) {
                out.Members[k++] = m;
            }
            groups.Add(std::move(out));
        }
    }

private:
    static constexpr int32_t CellShift = 6;
    static constexpr int64_t BigCells = 16;

    // Head and Tail are area positions, linked through m_next. Rect stays unchanged once the group
    // is registered, since a merge makes a new group; Unregister relies on this to find the same
    // cells again.
    struct CGroup {
        Vtrl::CRect Rect;
        CColorDescription Color;
        int32_t Count;
        int32_t Head;
        int32_t Tail;
        bool Alive;
        bool Big;
    };
    // Next links either the entries of one cell or, once an entry is released, those of the free
    // list; -1 ends both.
    struct CEntry {
        int32_t Group;
        int32_t Next;
    };
    struct CCells {
        int32_t left, top, right, bottom; // inclusive
    };

    size_t Cell(int32_t cx, int32_t cy) const
    {
        return static_cast<size_t>(cy) * static_cast<size_t>(m_cellsX) + static_cast<size_t>(cx);
    }

    // The cells a rectangle meets, clamped to the grid (64-bit: widened rectangles may pass it).
    CCells CellsOf(const Vtrl::CRect& r) const
    {
        // Positions before the origin shift to a negative cell and are clamped to 0. With origin
        // 100 and 3 cells, the range 90 to 170 (exclusive) gives -10 >> 6 = -1, clamped to 0, and
        // 69 >> 6 = 1: cells 0 to 1.
        const auto cell = [](int64_t v, int64_t origin, int32_t cells) {
            return static_cast<int32_t>(std::clamp<int64_t>((v - origin) >> CellShift, 0, cells - 1));
        };
        return {cell(r.left, m_originX, m_cellsX), cell(r.top, m_originY, m_cellsY),
                cell(int64_t{r.right} - 1, m_originX, m_cellsX), cell(int64_t{r.bottom} - 1, m_originY, m_cellsY)};
    }

    CCells ReachOf(const Vtrl::CRect& r) const
    {
        return CellsOf({r.left - TextGroupHorizontalGap, r.top - TextGroupVerticalGap, r.right + TextGroupHorizontalGap,
                        r.bottom + TextGroupVerticalGap});
    }

    // A group may be entered in several of the cells an area meets; the mark lets it be tested
    // once per area, so it can't be joined twice.
    void Test(int32_t id, const CColorArea& area, bool byColor)
    {
        CGroup& group = m_groups[static_cast<size_t>(id)];
        if (m_seen[static_cast<size_t>(id)] == m_query) {
            return;
        }
        m_seen[static_cast<size_t>(id)] = m_query;
        if (IsNearTextGroup(area.Rect, group.Rect) && (!byColor || AreTextColorsClose(area.Color, group.Color))) {
            m_joined.push_back(id);
        }
    }

    // Grows m_groups and m_seen together, as both are indexed by group number. The returned
    // reference holds only until the next call, which may move the array.
    CGroup& NewGroup(const CGroup& group)
    {
        m_groups.push_back(group);
        m_seen.push_back(0);
        return m_groups.back();
    }

    void Register(int32_t id)
    {
        CGroup& group = m_groups[static_cast<size_t>(id)];
        const CCells cells = ReachOf(group.Rect);
        // A reach of 4 x 4 = 16 cells still goes into the grid, one of 5 x 4 = 20 goes to the big
        // list. This bounds the entries written, and later searched for, per group.
        if (int64_t{cells.right - cells.left + 1} * (cells.bottom - cells.top + 1) > BigCells) {
            group.Big = true;
            m_big.push_back(id);
            return;
        }
        for (int32_t cy = cells.top; cy <= cells.bottom; ++cy) {
            for (int32_t cx = cells.left; cx <= cells.right; ++cx) {
                int32_t e;
                if (m_free >= 0) {
                    e = m_free;
                    // The free list's next link has to be read before the entry is overwritten
                    // with the group and its cell link below.
                    m_free = m_entries[static_cast<size_t>(e)].Next;
                } else {
                    e = static_cast<int32_t>(m_entries.size());
                    m_entries.push_back({});
                }
                int32_t& head = m_heads[Cell(cx, cy)];
                m_entries[static_cast<size_t>(e)] = {id, head};
                head = e;
            }
        }
    }

    // The group leaves the grid at once, so that the cells hold live groups only; a big group
    // leaves its list at the next walk.
    void Unregister(int32_t id)
    {
        CGroup& group = m_groups[static_cast<size_t>(id)];
        group.Alive = false;
        if (group.Big) {
            return;
        }
        const CCells cells = ReachOf(group.Rect);
        for (int32_t cy = cells.top; cy <= cells.bottom; ++cy) {
            for (int32_t cx = cells.left; cx <= cells.right; ++cx) {
                // The link points at the cell's head or at the Next of the preceding entry, so the
                // first entry is unlinked like any other. Nothing is added to m_entries here, so
                // the pointer stays valid.
                for (int32_t* link = &m_heads[Cell(cx, cy)]; *link >= 0;) {
                    CEntry& entry = m_entries[static_cast<size_t>(*link)];
                    if (entry.Group == id) {
                        const int32_t e = *link;
                        *link = entry.Next;
                        // The chain has already been joined past this entry; reusing Next any
                        // earlier would lead the cell's chain into the free list.
                        entry.Next = m_free;
                        m_free = e;
                        break;
                    }
                    link = &entry.Next;
                }
            }
        }
    }

    const CColorArea* m_areas;
    // For each area, the position of the next member of its group, -1 at the end of the chain.
    std::vector<int32_t> m_next;
    std::vector<CGroup> m_groups;
    std::vector<uint32_t> m_seen;
    uint32_t m_query = 0;
    std::vector<int32_t> m_joined;
    std::vector<int32_t> m_big;
    std::vector<int32_t> m_heads;
    std::vector<CEntry> m_entries;
    int32_t m_free = -1;
    int32_t m_originX = 0;
    int32_t m_originY = 0;
    int32_t m_cellsX = 1;
    int32_t m_cellsY = 1;
};

} // namespace

// Both counts are taken before the members are appended; otherwise the other group's members would
// weigh twice in the colour.
void CColorGroup::Merge(const CColorGroup& other)
{
    const int64_t a = Members.GetSize();
    const int64_t b = other.Members.GetSize();
    Rect = UniteRects(Rect, other.Rect);
    Members.AddArray(other.Members);
    Color = MergedGroupColor(Color, a, other.Color, b);
}

// The indices must ascend without duplicates. The merged group ends up last, even when a single
// index is given.
void MergeColorGroups(Vtrl::CArray<CColorGroup>& groups, const Vtrl::CArray<int32_t>& indices)
{
    Vtrl::CheckInternal(indices.GetSize() >= 1);
    // The first listed group goes anyway: it is moved, not copied, so that a large group taking in
    // small ones costs only what they add.
    CColorGroup merged = std::move(groups[indices[0]]);
    for (int32_t k = 1; k < indices.GetSize(); ++k) {
        merged.Merge(groups[indices[k]]);
    }
    // Deletes from the back so that the smaller indices stay valid. With 6 groups and indices 1,
    // 3, 4 it removes 4, then 3, then 1, and the merged group becomes number 3 of the 4 left.
    for (int32_t k = indices.GetSize(); k-- > 0;) {
        groups.DeleteAt(indices[k]);
    }
    groups.Add(std::move(merged));
}

// Members of the resulting groups are positions in `areas`, not the areas' Index values. The
// groups depend on the order of the areas, so callers sort them first where that matters.
void BuildTextGroups(const CColorArea* areas, int32_t count, bool byColor, Vtrl::CArray<CColorGroup>& groups)
{
    groups.DeleteAll();
    if (count <= 0) {
        return;
    }
    CTextGroupGrid grid(areas, count);
    for (int32_t i = 0; i < count; ++i) {
        grid.AddArea(i, byColor);
    }
    grid.TakeGroups(groups);
}

int64_t FindBestLeftRightSplit(Vtrl::CArray<CColorGroup>& groups, int32_t height, CSplitCandidate& candidate)
{
    return FindBestBandSplit<CColumnsAxis>(groups, height, candidate);
}

int64_t FindBestTopBottomSplit(Vtrl::CArray<CColorGroup>& groups, int32_t width, CSplitCandidate& candidate)
{
    return FindBestBandSplit<CRowsAxis>(groups, width, candidate);
}

// Sorts `areas` in place, and SecondPart holds positions in that sorted order, so the array must
// not be reordered before the candidate is applied. Colours are ignored in the grouping, as the
// areas belong to one colour cluster already.
void FindBestClusterSplit(Vtrl::CArray<CColorArea>& areas, const Vtrl::CRect& rect, CSplitCandidate& candidate)
{
    Vtrl::QuickSort(areas.GetPtr(), areas.GetSize(), [](const CColorArea& a, const CColorArea& b) {
        return a.Rect.top < b.Rect.top || (a.Rect.top == b.Rect.top && a.Rect.left < b.Rect.left);
    });
    Vtrl::CArray<CColorGroup> groups;
    BuildTextGroups(areas.GetPtr(), areas.GetSize(), false, groups);
    candidate.SecondPart.DeleteAll();
    if (groups.GetSize() < 2) {
        candidate.First = candidate.Second = groups.GetSize() == 1 ? groups[0].Rect : rect;
        candidate.Score = -1;
        return;
    }
    CSplitCandidate rows, columns;
    const int64_t rowsScore = FindBestTopBottomSplit(groups, rect.Width(), rows);
    const int64_t columnsScore = FindBestLeftRightSplit(groups, rect.Height(), columns);
    // The chosen candidate replaces the whole record, so the caller's cluster index is saved and
    // put back. On equal scores the left/right cut wins.
    const int32_t cluster = candidate.ClusterIndex;
    candidate = rowsScore > columnsScore ? std::move(rows) : std::move(columns);
    candidate.Score = std::max(rowsScore, columnsScore);
    candidate.ClusterIndex = cluster;
}

// Expects the list to be in descending score order from `position` on and keeps it so. Entries
// before `position` are not touched.
void InsertSplitCandidates(CSplitCandidate kept, CSplitCandidate splitOff, Vtrl::CArray<CSplitCandidate>& list,
                           int32_t position)
{
    const bool splitOffFirst = splitOff.Score >= kept.Score;
    CSplitCandidate* order[2] = {splitOffFirst ? &splitOff : &kept, splitOffFirst ? &kept : &splitOff};
    int32_t at = position;
    for (CSplitCandidate* candidate : order) {
        if (candidate->Score == -1) {
            continue;
        }
        // Passes entries of equal score, so a new candidate goes behind them: 50 put into 90, 50,
        // 50, 20 lands at index 3. The second candidate scores no higher than the first, so its
        // search goes on from there.
        while (at < list.GetSize() && !(list[at].Score < candidate->Score)) {
            ++at;
        }
        list.InsertAt(*candidate, at);
        ++at;
    }
}

void SplitClustersSpatially(int32_t maxLayers, Vtrl::CArray<Vtrl::CRect>& rects,
                            Vtrl::CArray<Vtrl::CArray<CColorArea>>& areas, Nvrx::CClusteringResult& result)
{
    const int32_t n = rects.GetSize();
    // Rectangles, areas, cluster centres and the cluster count share one numbering; each split
    // below appends one to all four.
    Vtrl::CheckInternal(areas.GetSize() == n && result.ClusterCount == n &&
                        result.Clusters.size() == static_cast<size_t>(n));
    if (!(n < maxLayers)) {
        return;
    }
    Vtrl::CArray<CSplitCandidate> list;
    list.SetSize(n);
    for (int32_t c = 0; c < n; ++c) {
        list[c].ClusterIndex = c;
        FindBestClusterSplit(areas[c], rects[c], list[c]);
    }
    Vtrl::QuickSort(list.GetPtr(), list.GetSize(),
                    [](const CSplitCandidate& a, const CSplitCandidate& b) { return a.Score > b.Score; });
    // Each split adds one cluster, so no more than maxLayers - n candidates can be used. With 3
    // clusters and a limit of 5, the best 2 are kept.
    const int64_t keep = std::min(int64_t{maxLayers} - n, int64_t{n});
    if (keep < list.GetSize()) {
        list.DeleteAt(static_cast<int32_t>(keep), list.GetSize() - static_cast<int32_t>(keep));
    }
    std::vector<uint8_t> moving;
    // The list stays in descending order, so the first score below the minimum ends the loop.
    // Splitting a cluster may insert new candidates behind p, which this same loop then reaches.
    for (int32_t p = 0; p < list.GetSize() && list[p].Score >= MinClusterSplitScore; ++p) {
        // A copy, because the insertions at the end of the step change the list.
        const CSplitCandidate current = list[p];
        const int32_t g = current.ClusterIndex;
        const int32_t e = rects.GetSize();
        rects[g] = current.First;
        rects.Add(current.Second);
        areas.Add(Vtrl::CArray<CColorArea>());
        // These references are taken after the new array is added, since adding may move the outer
        // array's storage.
        Vtrl::CArray<CColorArea>& kept = areas[g];
        Vtrl::CArray<CColorArea>& splitOff = areas[e];
        moving.assign(static_cast<size_t>(kept.GetSize()), 0);
        for (const int32_t position : current.SecondPart) {
            const CColorArea& area = kept[position];
            splitOff.Add(area);
            // Relabels the area in the clustering result with the new cluster's number; areas that
            // stay keep label g.
            result.Data[area.Index] = e;
            moving[static_cast<size_t>(position)] = 1;
        }
        // Closes the gaps in order. This must follow the copying above, because it overwrites the
        // positions that SecondPart refers to.
        int32_t stay = 0;
        for (int32_t i = 0; i < kept.GetSize(); ++i) {
            if (moving[static_cast<size_t>(i)] == 0) {
                kept[stay++] = kept[i];
            }
        }
        kept.SetSize(stay);

        Nvrx::CClusterCenter centre;
        // The split is spatial, so the new cluster takes the same mean colour as the one it came
        // from, with unit dispersions and zero weight.
        centre.Mean = result.Clusters[static_cast<size_t>(g)].Mean;
        centre.Disp = Nvrx::CFloatVector(centre.Mean.Size(), 1.0f);
        centre.Norm = Nvrx::DotProduct(centre.Mean, centre.Mean);
        centre.Weight = 0.0;
        result.Clusters.push_back(std::move(centre));
        ++result.ClusterCount;

        CSplitCandidate forKept, forSplitOff;
        forKept.ClusterIndex = g;
        forSplitOff.ClusterIndex = e;
        // Both halves are searched afresh, as the positions in the old candidate no longer fit.
        // Candidates of the other clusters stay valid, because their area arrays are untouched.
        FindBestClusterSplit(kept, rects[g], forKept);
        FindBestClusterSplit(splitOff, rects[e], forSplitOff);
        InsertSplitCandidates(std::move(forKept), std::move(forSplitOff), list, p + 1);
        // Keeps the p + 1 entries already handled plus one for each cluster that may still be
        // added. With a limit of 5 and 4 clusters after the first split (p = 0), room is 5 + 0 - 4
        // + 1 = 2; at the limit it is p + 1, which ends the loop.
        const int64_t room = int64_t{maxLayers} + p - rects.GetSize() + 1;
        if (room < list.GetSize()) {
            list.DeleteAt(static_cast<int32_t>(room), list.GetSize() - static_cast<int32_t>(room));
        }
    }
}

} // namespace Image
