// Image::CLineMarkingProcessorImpl ("Image.LineMarkingProcessor", Image/linemarkingprocessor.h) and
// its result Image::CLineMarkingInfoImpl: the slant-free field image, one finder per requested
// marking type, the choice among their descriptions, erasing and rating.
//
// Choosing. The descriptions of the finders that succeeded are reduced from the end of the list:
// the last two are compared (the earlier as A), the loser goes, so the survivor meets every
// earlier description in turn and ties keep the earlier one. A comb in a frame whose teeth reach
// nine tenths of the way up loses to a partitioned frame of as many cells; a single character box
// wider than high loses to a frame, a higher one wins; otherwise the score decides: every part
// adds its area times (line quality - 50) and every missing area costs 50 times its size. Scores
// are 64-bit: a missing area can be a whole page.
#pragma once

#include <cstdint>
#include <vector>

#include "Image/linemarkingprocessor.h"
#include "Vtrl/array.h"
#include "lines/fieldmarkingfinder.h"
#include "lines/fieldmarkingtools.h"

namespace Image {

class CVerticalSeparatorZones final : public IVerticalSeparatorZones {
public:
    int32_t GetCount() const override { return m_zones.GetSize(); }
    const CVerticalSeparatorZone& GetAt(int32_t index) const override;
    // Whether dx can be added to every zone's horizontal coordinates within int32.
    bool CanOffset(int32_t dx) const;
    void Offset(int32_t dx);

private:
    Vtrl::CArray<CVerticalSeparatorZone> m_zones;
};

class CLineMarkingInfoImpl final : public ILineMarkingInfo {
public:
    // `description` required (the internal error otherwise).
    explicit CLineMarkingInfoImpl(const Vtrl::CPtr<CFieldMarkingDescription>& description);

    int32_t GetMarkingType() const override { return m_description->GetType(); }
    int32_t GetCellCount() const override { return m_description->GetCellCount(); }
    int32_t GetTeethHeight() const override { return m_description->GetTeethHeight(); }
    Vtrl::CRect GetLowerLineRect() const override { return m_description->GetLowerLineRect(); }
    Vtrl::CRect GetUpperLineRect() const override { return m_description->GetUpperLineRect(); }
    void GetLineRects(Vtrl::CArray<Vtrl::CRect>& rects) const override;
    const IVerticalSeparatorZones& GetVerticalSeparatorZones() const override { return m_zones; }
    int32_t GetCellPitch() const override { return m_description->GetPitch(); }
    void Offset(int32_t dx, int32_t dy) override;

    const Vtrl::CPtr<CFieldMarkingDescription>& GetDescription() const { return m_description; }

private:
    Vtrl::CPtr<CFieldMarkingDescription> m_description;
    CVerticalSeparatorZones m_zones;
};

class CLineMarkingProcessorImpl final : public ILineMarkingProcessor {
public:
    void AddMarkingType(int32_t type) override;
    void RemoveMarkingType(int32_t type) override;
    bool HasMarkingType(int32_t type) const override;
    int32_t GetCellCount() const override { return m_params.Cells; }
    void SetCellCount(int32_t cells) override { m_params.Cells = cells; }
    int32_t GetTeethHeight() const override { return m_params.TeethHeight; }
    void SetTeethHeight(int32_t height) override { m_params.TeethHeight = height; }
    void SetImage(const Vtrl::CPtr<IImage>& image) override;
    void GetColumnShifts(Vtrl::CArray<int32_t>& shifts) const override;
    Vtrl::CPtr<ILineMarkingInfo> FindFieldMarking() override;
    Vtrl::CPtr<IImage> EraseMarkingLines(const Vtrl::CPtr<ILineMarkingInfo>& info) override;
    void EvaluateMarking(const Vtrl::CPtr<ILineMarkingInfo>& info, int32_t (&values)[2]) override;

    // The line widths the next search uses (-1 before the first search).
    int32_t GetHorizontalWidth() const { return m_params.HorizontalWidth; }
    int32_t GetVerticalWidth() const { return m_params.VerticalWidth; }
    // The slant-free field image data; null before SetImage.
    const Vtrl::CPtr<CFieldMarkingImageData>& GetImageData() const { return m_data; }

private:
    Vtrl::CPtr<IImage> EraseLines(const CLineMarkingInfoImpl& info) const;

    CFieldMarkingParams m_params;
    Vtrl::CFastArray<int32_t, 16> m_types;
    Vtrl::CPtr<CFieldMarkingImageData> m_data;
    int32_t m_resolutionDpi = -1;
    // The resolution the widths were derived for; they are derived again for another one.
    int32_t m_widthsResolutionDpi = -1;
    bool m_widthsDerived = false;
    std::vector<int32_t> m_columnShifts;
};

// The line width of a resolution: max(1, dpi / 100 rounded half away from zero).
int32_t GetLineWidthForResolution(int32_t resolutionDpi);

// w x h x (quality - 50) of a part: its line quality measured on `data` when it is higher than
// wide, else on the transposed data with the rectangle transposed.
int64_t ScoreMarkingRect(CFieldMarkingImageData& data, const Vtrl::CRect& rect);
// The sum of the parts' scores less 50 x width x height of every missing area.
int64_t ScoreFieldMarking(CFieldMarkingImageData& data, const CFieldMarkingDescription& description);
// 50 x (the parts' areas + the missing areas' width x height).
int64_t GetFieldMarkingWeight(const CFieldMarkingDescription& description);
// Negative when `b` is the better marking, zero or positive when `a` is (see the file comment).
int64_t CompareFieldMarkings(CFieldMarkingImageData& data, const CFieldMarkingDescription& a,
                             const CFieldMarkingDescription& b);
// The black pixels of a black-and-white image (internal error for null or another colour type).
int64_t CountBWImagePixels(const Vtrl::CPtr<IImage>& image);

} // namespace Image
