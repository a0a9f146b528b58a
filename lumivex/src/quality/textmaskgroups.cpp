// The text mask splitter's groups of areas and the spatial splitting of its colour clusters.
#include "quality/textmaskgroups.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "Vtrl/errors.h"
#include "Vtrl/sort.h"

namespace Image {

namespace {

Vtrl::CRect UniteRects(const Vtrl::CRect& a, const Vtrl::CRect& b)
{
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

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
template <class Axis> int64_t FindBestBandSplit(Vtrl::CArray<CColorGroup>& groups, int32_t extent,
                                                CSplitCandidate& candidate)
{
    Vtrl::QuickSort(groups.GetPtr(), groups.GetSize(), [](const CColorGroup& a, const CColorGroup& b) {
        return Axis::Low(a.Rect) < Axis::Low(b.Rect) ||
               (Axis::Low(a.Rect) == Axis::Low(b.Rect) && Axis::CrossLow(a.Rect) < Axis::CrossLow(b.Rect));
    });
    std::vector<CSplitBand> bands;
    for (int32_t g = 0; g < groups.GetSize(); ++g) {
        const Vtrl::CRect& rect = groups[g].Rect;
        if (!bands.empty() && Axis::Low(rect) < Axis::High(bands.back().Rect)) {
            bands.back().Rect = UniteRects(bands.back().Rect, rect);
        } else {
            bands.emplace_back();
            bands.back().Rect = rect;
        }
        bands.back().Groups.Add(g);
    }
    candidate.SecondPart.DeleteAll();
    if (bands.size() < 2) {
        candidate.First = candidate.Second = bands.empty() ? Vtrl::CRect() : bands[0].Rect;
        candidate.Score = -1;
        return -1;
    }
    const size_t count = bands.size();
    std::vector<Vtrl::CRect> suffix(count);
    suffix[count - 1] = bands[count - 1].Rect;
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
        const int64_t score = (a - Axis::Across(second)) * Axis::Along(second) +
                              (a - Axis::Across(prefix)) * Axis::Along(prefix) +
                              a * (int64_t{Axis::Low(second)} - Axis::High(prefix));
        if (score > best) {
            best = score;
            bestCut = k;
            candidate.First = prefix;
            candidate.Second = second;
        }
    }
    for (size_t k = bestCut + 1; k < count; ++k) {
        for (const int32_t g : bands[k].Groups) {
            candidate.SecondPart.AddArray(groups[g].Members);
        }
    }
    candidate.Score = best;
    return best;
}

} // namespace

void CColorGroup::Merge(const CColorGroup& other)
{
    const int64_t a = Members.GetSize();
    const int64_t b = other.Members.GetSize();
    Rect = UniteRects(Rect, other.Rect);
    Members.AddArray(other.Members);
    Color = ColorDescriptionFromBgr(WeightedChannel(Color.Blue, a, other.Color.Blue, b),
                                    WeightedChannel(Color.Green, a, other.Color.Green, b),
                                    WeightedChannel(Color.Red, a, other.Color.Red, b));
}

void MergeColorGroups(Vtrl::CArray<CColorGroup>& groups, const Vtrl::CArray<int32_t>& indices)
{
    Vtrl::CheckInternal(indices.GetSize() >= 1);
    // The first listed group goes anyway: it is moved, not copied, so that a large group taking in
    // small ones costs only what they add.
    CColorGroup merged = std::move(groups[indices[0]]);
    for (int32_t k = 1; k < indices.GetSize(); ++k) {
        merged.Merge(groups[indices[k]]);
    }
    for (int32_t k = indices.GetSize(); k-- > 0;) {
        groups.DeleteAt(indices[k]);
    }
    groups.Add(std::move(merged));
}

void BuildTextGroups(const CColorArea* areas, int32_t count, bool byColor, Vtrl::CArray<CColorGroup>& groups)
{
    groups.DeleteAll();
    Vtrl::CArray<int32_t> joined;
    for (int32_t i = 0; i < count; ++i) {
        const CColorArea& area = areas[i];
        joined.DeleteAll();
        for (int32_t g = 0; g < groups.GetSize(); ++g) {
            if (IsNearTextGroup(area.Rect, groups[g].Rect) &&
                (!byColor || AreTextColorsClose(area.Color, groups[g].Color))) {
                joined.Add(g);
            }
        }
        CColorGroup own;
        own.Rect = area.Rect;
        own.Color = area.Color;
        own.Members.Add(i);
        groups.Add(std::move(own));
        if (joined.GetSize() > 0) {
            joined.Add(groups.GetSize() - 1);
            MergeColorGroups(groups, joined);
        }
    }
}

int64_t FindBestLeftRightSplit(Vtrl::CArray<CColorGroup>& groups, int32_t height, CSplitCandidate& candidate)
{
    return FindBestBandSplit<CColumnsAxis>(groups, height, candidate);
}

int64_t FindBestTopBottomSplit(Vtrl::CArray<CColorGroup>& groups, int32_t width, CSplitCandidate& candidate)
{
    return FindBestBandSplit<CRowsAxis>(groups, width, candidate);
}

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
    const int32_t cluster = candidate.ClusterIndex;
    candidate = rowsScore > columnsScore ? std::move(rows) : std::move(columns);
    candidate.Score = std::max(rowsScore, columnsScore);
    candidate.ClusterIndex = cluster;
}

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
    const int64_t keep = std::min(int64_t{maxLayers} - n, int64_t{n});
    if (keep < list.GetSize()) {
        list.DeleteAt(static_cast<int32_t>(keep), list.GetSize() - static_cast<int32_t>(keep));
    }
    std::vector<uint8_t> moving;
    for (int32_t p = 0; p < list.GetSize() && list[p].Score >= MinClusterSplitScore; ++p) {
        const CSplitCandidate current = list[p];
        const int32_t g = current.ClusterIndex;
        const int32_t e = rects.GetSize();
        rects[g] = current.First;
        rects.Add(current.Second);
        areas.Add(Vtrl::CArray<CColorArea>());
        Vtrl::CArray<CColorArea>& kept = areas[g];
        Vtrl::CArray<CColorArea>& splitOff = areas[e];
        moving.assign(static_cast<size_t>(kept.GetSize()), 0);
        for (const int32_t position : current.SecondPart) {
            const CColorArea& area = kept[position];
            splitOff.Add(area);
            result.Data[area.Index] = e;
            moving[static_cast<size_t>(position)] = 1;
        }
        int32_t stay = 0;
        for (int32_t i = 0; i < kept.GetSize(); ++i) {
            if (moving[static_cast<size_t>(i)] == 0) {
                kept[stay++] = kept[i];
            }
        }
        kept.SetSize(stay);

        Nvrx::CClusterCenter centre;
        centre.Mean = result.Clusters[static_cast<size_t>(g)].Mean;
        centre.Disp = Nvrx::CFloatVector(centre.Mean.Size(), 1.0f);
        centre.Norm = Nvrx::DotProduct(centre.Mean, centre.Mean);
        centre.Weight = 0.0;
        result.Clusters.push_back(std::move(centre));
        ++result.ClusterCount;

        CSplitCandidate forKept, forSplitOff;
        forKept.ClusterIndex = g;
        forSplitOff.ClusterIndex = e;
        FindBestClusterSplit(kept, rects[g], forKept);
        FindBestClusterSplit(splitOff, rects[e], forSplitOff);
        InsertSplitCandidates(std::move(forKept), std::move(forSplitOff), list, p + 1);
        const int64_t room = int64_t{maxLayers} + p - rects.GetSize() + 1;
        if (room < list.GetSize()) {
            list.DeleteAt(static_cast<int32_t>(room), list.GetSize() - static_cast<int32_t>(room));
        }
    }
}

} // namespace Image
