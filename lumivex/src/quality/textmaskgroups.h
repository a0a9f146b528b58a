// The text mask splitter's groups of connected areas and the spatial splitting of its colour
// clusters.
//
// Groups. Areas are taken in order; each joins every existing group that is near it (a horizontal
// gap below 30 and a vertical gap below 32 between the rectangles, overlaps giving negative gaps)
// and, for the colour grouping, close to it in colour (a Euclidean distance below 25.5 on the
// bytes). The joined groups and the area's own group become one group at the end of the array
// (MergeColorGroups), so the array stays in the order in which its groups were made.
//
// Spatial splitting. A colour cluster whose text stands in places far apart (a red heading and a
// red stamp) is cut in two along the gap that frees the most bounding-box area: the areas are
// grouped by nearness alone, the groups laid out in bands along one axis, and each cut between two
// bands scored as the cluster's box area minus the two parts' box areas. The best cuts of all
// clusters are taken in order of score while the score is at least 10000 pixels and the layers
// stay below the caller's maximum. Scores are 64-bit: on a large page they pass 2^31.
//
// Rectangles are half-open (right and bottom exclusive). Sorts are the framework's QuickSort,
// whose tie order is part of the result.
#pragma once

#include <cstdint>

#include "Image/colordescription.h"
#include "Nvrx/clustering.h"
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"

namespace Image {

// The gaps (exclusive) within which an area is near a group, and the least score of a cut.
inline constexpr int32_t TextGroupHorizontalGap = 30;
inline constexpr int32_t TextGroupVerticalGap = 32;
inline constexpr int64_t MinClusterSplitScore = 10000;

// One connected area of the text mask: its rectangle, its mean colour and its index in the
// splitter's numbering of the areas.
struct CColorArea {
    Vtrl::CRect Rect;
    CColorDescription Color;
    int32_t Index = 0;
};

// A set of areas: their rectangle, their common colour and the members (positions of the areas in
// the list the groups were built from).
struct CColorGroup {
    Vtrl::CRect Rect;
    CColorDescription Color;
    Vtrl::CArray<int32_t> Members;

    // Takes in `other`: the rectangles' union, the other's members appended after these, and each
    // channel the member-weighted mean of the two (truncated).
    void Merge(const CColorGroup& other);
};

// Whether an area of rectangle `area` is near a group of rectangle `group`.
constexpr bool IsNearTextGroup(const Vtrl::CRect& area, const Vtrl::CRect& group)
{
    return area.left - group.right < TextGroupHorizontalGap && group.left - area.right < TextGroupHorizontalGap &&
           area.top - group.bottom < TextGroupVerticalGap && group.top - area.bottom < TextGroupVerticalGap;
}

// Whether two colours are close: (dB² + dG² + dR²) / 65025 < 0.01, in integers.
constexpr bool AreTextColorsClose(const CColorDescription& a, const CColorDescription& b)
{
    const int32_t db = a.Blue - b.Blue, dg = a.Green - b.Green, dr = a.Red - b.Red;
    return (db * db + dg * dg + dr * dr) * 100 < 65025;
}

// Replaces the groups at `indices` (ascending, at least one) by one group at the end of the array:
// a copy of the first listed takes in the others in list order.
void MergeColorGroups(Vtrl::CArray<CColorGroup>& groups, const Vtrl::CArray<int32_t>& indices);

// The groups of `count` areas (`groups` emptied first): by nearness and colour when `byColor`, by
// nearness alone otherwise; members are positions in `areas`.
void BuildTextGroups(const CColorArea* areas, int32_t count, bool byColor, Vtrl::CArray<CColorGroup>& groups);

// A run of groups that overlap along the cut direction: its rectangle and the groups' positions.
struct CSplitBand {
    Vtrl::CRect Rect;
    Vtrl::CArray<int32_t> Groups;
};

// The best cut of one cluster: the two parts' rectangles, its score (-1 when the cluster cannot be
// cut), the cluster and the positions, in the cluster's area list, of the second part's areas.
struct CSplitCandidate {
    Vtrl::CRect First;
    Vtrl::CRect Second;
    int64_t Score = -1;
    int32_t ClusterIndex = 0;
    Vtrl::CArray<int32_t> SecondPart;
};

// The best cut of the cluster of `areas` (sorted in place by top, then left) and rectangle `rect`.
void FindBestClusterSplit(Vtrl::CArray<CColorArea>& areas, const Vtrl::CRect& rect, CSplitCandidate& candidate);
// The best cut between columns of groups (`groups` sorted in place by left, then top) of a cluster
// `height` high; returns its score, -1 when the groups form one band.
int64_t FindBestLeftRightSplit(Vtrl::CArray<CColorGroup>& groups, int32_t height, CSplitCandidate& candidate);
// The same between rows of groups (sorted by top, then left) of a cluster `width` wide.
int64_t FindBestTopBottomSplit(Vtrl::CArray<CColorGroup>& groups, int32_t width, CSplitCandidate& candidate);
// Inserts the new candidates of a cluster that was cut (`kept`) and of the cluster cut off
// (`splitOff`) into `list` from `position` on, by descending score; a score of -1 is not inserted.
void InsertSplitCandidates(CSplitCandidate kept, CSplitCandidate splitOff, Vtrl::CArray<CSplitCandidate>& list,
                           int32_t position);
// Cuts clusters while the best cut scores at least 10000 and there are fewer clusters than
// `maxLayers`. `rects` and `areas` hold one entry per cluster of `result`, whose Data holds the
// cluster of every area by area index; clusters cut off are added at the end of all three with the
// centre of the cluster they came from.
void SplitClustersSpatially(int32_t maxLayers, Vtrl::CArray<Vtrl::CRect>& rects,
                            Vtrl::CArray<Vtrl::CArray<CColorArea>>& areas, Nvrx::CClusteringResult& result);

} // namespace Image
