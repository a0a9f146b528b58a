// The character-box series finder (marking type 11): a frame divided by box walls into boxes that
// stand at a regular pitch with small gaps between them.
//
// After the frame search, wall candidates are the dark columns between the horizontal lines and
// gap candidates the white columns in the band of a horizontal line (the lines break at every
// gap). A regular grid is fitted to the gaps; the walls on both sides of every grid gap become
// dividers, and a wall the grid expects but the image lacks is a missing-line area of kind 5.
#pragma once

#include <cstdint>

#include "Vtrl/geometry.h"
#include "lines/framefieldmarkingfinder.h"

namespace Image {

class CCharBoxSeriesFinder final : public CFrameFieldMarkingFinder {
public:
    using CFrameFieldMarkingFinder::CFrameFieldMarkingFinder;

    bool Find() override;
    // The frame description, then the bounds of every divider with non-empty bounds, kind 5.
    Vtrl::CPtr<CFieldMarkingDescription> GetDescription() const override;

    const CMarkingLines& GetDividers() const { return m_dividers; }

    // The stages of Find, on the frame found.
    //
    // Whether the candidate lies strictly inside the frame: right of the left side's last column
    // (else of the lines' leftmost column, else 0) and left of the right side's first column plus
    // one (else of the lines' rightmost end, else the image width).
    bool IsBetweenSides(const CCandidate& candidate) const;
    // The mean width of the candidates between the sides, 0 when none is; an empty list is the
    // internal error.
    int32_t GetAverageCandidateWidth(const CCandidates& candidates) const;
    // The rows between the horizontal lines (the upper or lower half when one is missing) and the
    // columns between the sides' outer edges. An empty range is the internal error.
    Vtrl::CRect GetStrokeSearchRect() const;
    // The columns with black in at least a third of the rows of that rectangle; false for none.
    bool FindStrokeCandidates(CCandidates& walls) const;
    // The white column runs in the band of the horizontal line that spans the walls from column
    // `first` to `last` (the whole image without one), neighbours split by a speck merged, and
    // a gap added outside each side the runs do not reach.
    void FindGapCandidates(CCandidates& gaps, int32_t first, int32_t last) const;
    // Widens every grid gap between the sides to the run of columns around it whose column profile
    // stays below `threshold`, when that run is at most `widthLimit` columns.
    void RefineGaps(CCandidates& gaps, const CGridNodes& nodes, int32_t threshold, int32_t widthLimit) const;

private:
    CMarkingLines m_dividers;
};

// The walls left and right of the gap [first, last] among `walls` (in increasing position), within
// `tolerance` columns of it: their indices, -1 for a wall not found.
void FindStrokesAroundGap(const CCandidates& walls, int32_t first, int32_t last, int32_t tolerance, int32_t& left,
                          int32_t& right);

// Replaces `walls` by the walls on both sides of every grid node's gap (the gap candidate it stands
// on, else the column of an interpolated node), with the tolerance of twice `gapWidth`; every wall
// not found is appended to `notFound` as the `wallWidth` columns beside its gap.
void MatchStrokesToGrid(CCandidates& walls, CCandidates& notFound, const CCandidates& gaps, const CGridNodes& nodes,
                        int32_t gapWidth, int32_t wallWidth);

} // namespace Image
