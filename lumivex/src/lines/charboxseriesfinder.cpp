// The character-box series finder: walls, gaps, the grid of the gaps and the walls matched to it.
#include "lines/charboxseriesfinder.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "Vtrl/errors.h"
#include "lines/gridfinder.h"

namespace Image {

namespace {

// Locates the walls of character boxes by way of the breaks between them: the base search supplies
// the frame, dark columns give wall candidates, white columns give gap candidates, and a grid
// fitted to the gaps decides which walls count. Find runs these stages in order, since each reads
// what the earlier ones left: the side and line pointers first, then the walls, the gaps, the
// nodes and the refined gaps. MatchStrokesToGrid then rewrites the wall list, from which the
// dividers in m_dividers are built for GetDescription. The limit helpers here define the inside of
// the frame for the averaging and refining steps.
int32_t LeftLimitOf(const CFrameFieldMarkingFinder& finder)
{
    if (finder.GetLeftSide() != nullptr) {
        return finder.GetLeftSide()->GetBounds().right - 1;
    }
    const CMarkingLine* const upper = finder.GetUpperLine();
    const CMarkingLine* const lower = finder.GetLowerLine();
    if (upper != nullptr && lower != nullptr) {
        return std::min(upper->GetBounds().left, lower->GetBounds().left);
    }
    const CMarkingLine* const line = upper != nullptr ? upper : lower;
    return line != nullptr ? line->GetBounds().left : 0;
}

// Callers compare with a strict less-than, so the one added to the side's first column lets a
// candidate end on that column: a side starting at 200 gives 201, and a Last of 200 still passes.
int32_t RightLimitOf(const CFrameFieldMarkingFinder& finder)
{
    if (finder.GetRightSide() != nullptr) {
        return finder.GetRightSide()->GetBounds().left + 1;
    }
    const CMarkingLine* const upper = finder.GetUpperLine();
    const CMarkingLine* const lower = finder.GetLowerLine();
    if (upper != nullptr && lower != nullptr) {
        return std::max(upper->GetBounds().right, lower->GetBounds().right);
    }
    const CMarkingLine* const line = upper != nullptr ? upper : lower;
    return line != nullptr ? line->GetBounds().right : finder.GetImageData()->GetWidth();
}

// Whether the line's band would hold the gaps of walls from `first` to `last`: its ends lie within
// three line heights of them.
bool SpansWalls(const CMarkingLine* line, int32_t first, int32_t last)
{
    if (line == nullptr) {
        return false;
    }
    const Vtrl::CRect& bounds = line->GetBounds();
    const int64_t reach = 3 * int64_t{bounds.Height()};
    return int64_t{bounds.left} - first < reach && int64_t{last} - bounds.right < reach;
}

} // namespace

bool CCharBoxSeriesFinder::IsBetweenSides(const CCandidate& candidate) const
{
    return LeftLimitOf(*this) < candidate.First && candidate.Last < RightLimitOf(*this);
}

int32_t CCharBoxSeriesFinder::GetAverageCandidateWidth(const CCandidates& candidates) const
{
    // An empty list is a caller's error, while a list with nothing between the sides is a normal
    // case and gives 0.
    Vtrl::CheckInternal(!candidates.IsEmpty());
    const int32_t leftLimit = LeftLimitOf(*this);
    const int32_t rightLimit = RightLimitOf(*this);
    int64_t sum = 0;
    int64_t count = 0;
    for (const CCandidate& candidate : candidates) {
        if (leftLimit < candidate.First && candidate.Last < rightLimit) {
            sum += int64_t{candidate.Last} - candidate.First + 1;
            ++count;
        }
    }
    return count == 0 ? 0 : static_cast<int32_t>(sum / count);
}

Vtrl::CRect CCharBoxSeriesFinder::GetStrokeSearchRect() const
{
    const int32_t width = GetImageData()->GetWidth();
    const int32_t height = GetImageData()->GetHeight();
    Vtrl::CRect rect{0, 0, width, height};
    const CMarkingLine* const upper = GetUpperLine();
    const CMarkingLine* const lower = GetLowerLine();
    if (upper != nullptr && lower != nullptr) {
        rect.top = upper->GetBounds().bottom;
        rect.bottom = lower->GetBounds().top;
    } else if (lower != nullptr) {
        rect.bottom = lower->GetBounds().top;
        // With one line missing, the search takes the half nearer the line that was found. A lower
        // line whose top is at 80 gives rows 40 to 80; an upper line whose bottom is at 20 in an
        // image 100 high gives rows 20 to 60.
        rect.top = rect.bottom / 2;
    } else if (upper != nullptr) {
        rect.top = upper->GetBounds().bottom;
        rect.bottom = static_cast<int32_t>((int64_t{rect.top} + height) / 2);
    }
    if (GetLeftSide() != nullptr) {
        rect.left = GetLeftSide()->GetBounds().left;
    }
    if (GetRightSide() != nullptr) {
        rect.right = GetRightSide()->GetBounds().right;
    }
    // Horizontal lines that touch or overlap leave no rows between them and end here, so the
    // candidate search gets a non-empty rectangle inside the image.
    Vtrl::CheckInternal(rect.top < rect.bottom);
    Vtrl::CheckInternal(rect.left < rect.right);
    Vtrl::CheckInternal(rect.left >= 0 && rect.top >= 0 && rect.right <= width && rect.bottom <= height);
    return rect;
}

bool CCharBoxSeriesFinder::FindStrokeCandidates(CCandidates& walls) const
{
    const Vtrl::CRect rect = GetStrokeSearchRect();
    CNaiveCombFinder(GetImageData(), rect, rect.Height() / 3).FindAll(walls);
    return !walls.IsEmpty();
}

void CCharBoxSeriesFinder::FindGapCandidates(CCandidates& gaps, int32_t first, int32_t last) const
{
    gaps.DeleteAll();
    const int32_t width = GetImageData()->GetWidth();
    const int32_t height = GetImageData()->GetHeight();
    const CMarkingLine* band = nullptr;
    // The upper line is preferred, and the lower one is tried only when the upper is missing or
    // falls too short of the walls. With neither, the region stays the full image.
    if (SpansWalls(GetUpperLine(), first, last)) {
        band = GetUpperLine();
    } else if (SpansWalls(GetLowerLine(), first, last)) {
        band = GetLowerLine();
    }
    Vtrl::CRect region{0, 0, width, height};
    if (band != nullptr) {
        const Vtrl::CRect& bounds = band->GetBounds();
        const int64_t thickness = band->GetThickness();
        // The band is widened by one line thickness above and below, then clipped to the image
        // rows.
        region = {bounds.left, static_cast<int32_t>(std::max<int64_t>(0, bounds.top - thickness)), bounds.right,
                  static_cast<int32_t>(std::min<int64_t>(height, bounds.bottom + thickness))};
    }
    if (GetLeftSide() != nullptr) {
        region.left = std::max(region.left, GetLeftSide()->GetBounds().left - 1);
    }
    if (GetRightSide() != nullptr) {
        region.right = std::min(region.right, GetRightSide()->GetBounds().right + 1);
    }
    // The sides and the band line come from one search and agree; a region they leave empty holds
    // no gap.
    if (region.left >= region.right || region.top >= region.bottom) {
        return;
    }
    CNaiveGapsFinder(GetImageData(), region).FindAll(gaps);
    // The merging and the side tests below need at least one gap: the average rejects an empty
    // list, and gaps[0] is read without a further check.
    if (gaps.IsEmpty()) {
        return;
    }
    // Gaps split by a speck: from the right, a gap and its (possibly merged) right neighbour join
    // when their union is at most twice the mean gap and the speck at most a third of it.
    const int64_t w = GetAverageCandidateWidth(gaps);
    // Going from right to left lets a merged gap take part in the next comparison and keeps the
    // remaining indices valid after DeleteAt. With a mean of 6, gaps {10, 14} and {16, 20} have a
    // span of 10, within 12, and a speck of 2, within 10 / 3 = 3, so they become {10, 20}. The
    // mean is taken once, before any merge.
    for (int32_t i = gaps.GetSize() - 2; i >= 0; --i) {
        const CCandidate& gap = gaps[i];
        const CCandidate& next = gaps[i + 1];
        const int64_t span = int64_t{next.Last} - gap.First;
        if (span <= 2 * w && span / 3 >= int64_t{next.First} - gap.Last) {
            gaps[i] = {gap.First, next.Last, 1};
            gaps.DeleteAt(i + 1);
        }
    }
    if (GetLeftSide() != nullptr && GetLeftSide()->GetBounds().left < gaps[0].First) {
        const int32_t side = GetLeftSide()->GetBounds().left;
        // The added gap gives the grid a candidate at the frame's edge. It starts left of the
        // side, so IsBetweenSides rejects it, and it neither shifts the average width nor gets
        // refined.
        gaps.InsertAt({side - 1, side, 1}, 0);
    }
    if (GetRightSide() != nullptr && GetRightSide()->GetBounds().right > gaps[gaps.GetSize() - 1].Last) {
        const int32_t side = GetRightSide()->GetBounds().right;
        gaps.Add({side, side + 1, 1});
    }
}

void CCharBoxSeriesFinder::RefineGaps(CCandidates& gaps, const CGridNodes& nodes, int32_t threshold,
                                      int32_t widthLimit) const
{
    const CFieldProfile& profile = GetImageData()->GetColumnProfile();
    const int32_t size = profile.GetSize();
    for (const CGridNode& node : nodes) {
        // An interpolated node has no entry in the gap list, so there is nothing to refine.
        if (node.Candidate < 0) {
            continue;
        }
        CCandidate& gap = gaps[node.Candidate];
        if (!IsBetweenSides(gap)) {
            continue;
        }
        int32_t x = node.Position;
        // The node's position comes from the grid and may miss its own gap; the scan then starts
        // from the middle of the gap instead.
        if (x < gap.First || x >= gap.Last) {
            x = static_cast<int32_t>((int64_t{gap.First} + gap.Last) / 2);
        }
        // A start column that already reaches the threshold belongs to no low run, and the gap
        // keeps its old bounds.
        if (x < 0 || x >= size || profile[x] >= threshold) {
            continue;
        }
        int32_t k = x - 1;
        while (k >= 0 && profile[k] < threshold) {
            --k;
        }
        int32_t j = x;
        while (j < size && profile[j] < threshold) {
            ++j;
        }
        // k and j stop on the columns just outside the run. If columns 40 to 45 are below the
        // threshold, k is 39 and j is 46, the width is 6, and the gap becomes {40, 46}. A run
        // wider than the limit leaves the gap unchanged.
        if (int64_t{j} - k - 1 <= widthLimit) {
            gap = {k + 1, j, 1};
        }
    }
}

bool CCharBoxSeriesFinder::Find()
{
    if (!CFrameFieldMarkingFinder::Find()) {
        return false;
    }
    CCandidates walls;
    if (!FindStrokeCandidates(walls)) {
        return false;
    }
    int32_t first = walls[0].First;
    int32_t last = walls[walls.GetSize() - 1].First;
    if (GetLeftSide() != nullptr) {
        first = std::min(first, GetLeftSide()->GetBounds().left);
    }
    if (GetRightSide() != nullptr) {
        last = std::min(last, GetRightSide()->GetBounds().right);
    }
    CCandidates gaps;
    FindGapCandidates(gaps, first, last);

    CGridNodes nodes;
    const int32_t pitch = EstimateCellPitch(GetLeftSide(), GetRightSide(), gaps, GetParams());
    if (!FindGrid(gaps, nodes, pitch, 2 * GetParams().VerticalWidth)) {
        return false;
    }
    ExtendGridToFrame(nodes);
    SetGridResult(*this, nodes);
    // The threshold is half the frame's height, so both lines must exist. With the upper top at 10
    // and the lower bottom at 70 it is 30, and a pitch of 48 limits the refined run to 16 columns.
    // This must precede the matching, which measures from the gap edges and uses their mean width.
    if (GetUpperLine() != nullptr && GetLowerLine() != nullptr && GetParams().Pitch != -1) {
        const int32_t threshold =
            static_cast<int32_t>((int64_t{GetLowerLine()->GetBounds().bottom} - GetUpperLine()->GetBounds().top) / 2);
        RefineGaps(gaps, nodes, threshold, GetParams().Pitch / 3);
    }
    CCandidates notFound;
    MatchStrokesToGrid(walls, notFound, gaps, nodes, GetAverageCandidateWidth(gaps), GetParams().VerticalWidth);

    const int32_t top = GetUpperLine() != nullptr ? GetUpperLine()->GetBounds().top : 0;
    const int32_t bottom = GetLowerLine() != nullptr ? GetLowerLine()->GetBounds().bottom : GetImageData()->GetHeight();
    CDividerBuilder builder(GetImageData(), top, bottom, GetParams().VerticalWidth);
    // Nodes at the frame's edge can match walls beyond the sides, so the list is filtered before
    // dividers are built from it.
    RemoveCandidatesOutsideSides(walls);
    // The top row is given, so the dividers are always built.
    const bool built = builder.BuildDividers(walls, m_dividers);
    Vtrl::CheckInternal(built);
    for (const CCandidate& wall : notFound) {
        AddMissingArea({wall.First, top, wall.Last, bottom}, GetParams().VerticalWidth, bottom - top, KIND_DIVIDER);
    }
    return true;
}

Vtrl::CPtr<CFieldMarkingDescription> CCharBoxSeriesFinder::GetDescription() const
{
    Vtrl::CPtr<CFieldMarkingDescription> description = CFrameFieldMarkingFinder::GetDescription();
    for (const CMarkingLine* divider : m_dividers) {
        AppendLineRects(divider, KIND_DIVIDER, description->GetMarkingRects(), false);
    }
    return description;
}

// --- Walls and the grid ----------------------------------------------------------------------------

void FindStrokesAroundGap(const CCandidates& walls, int32_t first, int32_t last, int32_t tolerance, int32_t& left,
                          int32_t& right)
{
    left = -1;
    right = -1;
    const int64_t from = int64_t{first} - tolerance;
    const int64_t to = int64_t{last} + tolerance;
    // Walls ascend, so both their first and their last columns do.
    const CCandidate* const begin = walls.begin();
    const CCandidate* const end = walls.end();
    // lowWall is the first wall ending after the window's left edge, and highEnd is one past the
    // last wall starting within its right edge. When no wall meets the window, hi falls below lo
    // and both results stay -1.
    const CCandidate* const lowWall =
        std::partition_point(begin, end, [&](const CCandidate& wall) { return wall.Last <= from; });
    const CCandidate* const highEnd =
        std::partition_point(begin, end, [&](const CCandidate& wall) { return wall.First <= to; });
    if (lowWall == end || highEnd == begin) {
        return;
    }
    int32_t lo = static_cast<int32_t>(lowWall - begin);
    int32_t hi = static_cast<int32_t>(highEnd - begin) - 1;
    if (hi < lo) {
        return;
    }
    // If the first wall in the window already ends beyond the gap, none lies to its left, so only
    // that wall is kept. The next test does the same for a last wall that starts before the gap.
    if (last < walls[lo].Last) {
        hi = lo;
    }
    if (walls[hi].First < first) {
        lo = hi;
    }
    // Drops the outer wall farther from the gap until two neighbours remain. For gap 50 to 54 with
    // walls {46, 49}, {55, 58} and {62, 65}, the distances are 1 and 8, so the last wall goes and
    // the first two become left and right.
    while (lo + 1 < hi) {
        if (std::abs(int64_t{walls[lo].Last} - first) < std::abs(int64_t{walls[hi].First} - last)) {
            --hi;
        } else {
            ++lo;
        }
    }
    if (lo == hi) {
        (walls[lo].First >= first ? right : left) = lo;
        return;
    }
    left = lo;
    right = hi;
}

void MatchStrokesToGrid(CCandidates& walls, CCandidates& notFound, const CCandidates& gaps, const CGridNodes& nodes,
                        int32_t gapWidth, int32_t wallWidth)
{
    const int32_t tolerance = static_cast<int32_t>(std::min<int64_t>(2 * int64_t{gapWidth}, INT32_MAX));
    CCandidates matched;
    for (const CGridNode& node : nodes) {
        // An interpolated node is treated as a gap one column wide at its position, so its walls
        // are sought around that column.
        const CCandidate gap = node.Candidate >= 0 ? gaps[node.Candidate] : CCandidate{node.Position, node.Position, 1};
        int32_t left = -1;
        int32_t right = -1;
        FindStrokesAroundGap(walls, gap.First, gap.Last, tolerance, left, right);
        if (left >= 0) {
            matched.Add(walls[left]);
        } else {
            // With a wall width of 3, a gap {50, 54} lacking both walls yields {47, 50} and {54,
            // 57}.
            notFound.Add({gap.First - wallWidth, gap.First, 1});
        }
        if (right >= 0) {
            matched.Add(walls[right]);
        } else {
            notFound.Add({gap.Last, gap.Last + wallWidth, 1});
        }
    }
    // The old list is replaced only after the loop, because every node searches it and the
    // returned indices refer to it.
    matched.MoveTo(walls);
}

} // namespace Image
