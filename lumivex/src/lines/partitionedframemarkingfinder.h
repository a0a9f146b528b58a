// The partitioned frame finder (marking type 14): a frame divided into cells by partitions that run
// between its horizontal lines.
//
// After the frame search, partition candidates are the columns black in most rows of a band just
// below the upper line, or, when that band holds none, just above the lower line (partitions that
// stop short of one line are still found); a grid fitted to them gives one divider per node,
// built from the column profile between the upper line's top and the lower line's bottom.
#pragma once

#include <cstdint>

#include "Vtrl/geometry.h"
#include "lines/framefieldmarkingfinder.h"

namespace Image {

class CPartitionedFrameMarkingFinder final : public CFrameFieldMarkingFinder {
public:
    using CFrameFieldMarkingFinder::CFrameFieldMarkingFinder;

    bool Find() override;
    // The frame description, then the bounds of every divider with non-empty bounds, kind 5.
    Vtrl::CPtr<CFieldMarkingDescription> GetDescription() const override;

    const CMarkingLines& GetDividers() const { return m_dividers; }

    // Below the upper line, three horizontal widths high (`upper`), or above the lower line,
    // round(1.5 x the horizontal width) high; the whole height without that line; between the
    // sides' outer edges.
    Vtrl::CRect GetPartitionSearchRect(bool upper) const;
    // The columns black in at least half the rows of that band, the sides among them; false when
    // none lies between the sides.
    bool FindPartitionCandidates(CCandidates& candidates, bool upper) const;

private:
    CMarkingLines m_dividers;
};

} // namespace Image
