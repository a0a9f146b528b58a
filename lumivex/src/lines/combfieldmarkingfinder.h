// The comb finder (marking types 12 and 13): short vertical teeth rising at a regular pitch from
// the lower line of an underline (12) or a frame (13).
//
// After the frame search, teeth are the columns black in a narrow band just above the lower line;
// a grid fitted to them gives one divider per node, built from the column profile between the row
// where the teeth begin (found from their projection) and the lower line's bottom. The teeth height
// is the lower line's top less that row.
#pragma once

#include <cstdint>

#include "Vtrl/geometry.h"
#include "lines/framefieldmarkingfinder.h"

namespace Image {

class CCombFieldMarkingFinder final : public CFrameFieldMarkingFinder {
public:
    using CFrameFieldMarkingFinder::CFrameFieldMarkingFinder;

    bool Find() override;
    // The frame description, the bounds of every divider with non-empty bounds (kind 5), and the
    // measured teeth height when the teeth top was found.
    Vtrl::CPtr<CFieldMarkingDescription> GetDescription() const override;

    const CMarkingLines& GetDividers() const { return m_dividers; }
    // The row where the teeth begin; -1 until measured.
    int32_t GetTeethTop() const { return m_teethTop; }

    // The rows just above the lower line, round(1.5 x the horizontal width) of them (the lower half
    // of the image without a lower line), between the sides' outer edges.
    Vtrl::CRect GetTeethSearchRect() const;

private:
    CMarkingLines m_dividers;
    int32_t m_teethTop = -1;
};

} // namespace Image
