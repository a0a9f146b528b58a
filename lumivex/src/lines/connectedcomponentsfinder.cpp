#include "lines/connectedcomponentsfinder.h"

#include <bit>
#include <cstdint>

#include "Vtrl/errors.h"
#include "algorithms/connectedareas.h"
#include "imagemodel/region/regionimpl.h"
#include "toolset/bwimageoperations.h"
#include "toolset/bwimagerows.h"

namespace Image {

namespace {

// A labelled area with the place of its run-length lines in the shared buffer.
class CComponentArea final : public CConnectedAreaBase<CComponentArea> {
public:
    // The first word of the area's lines in the buffer, then the next word to write.
    int64_t Cursor = 0;
    // The last row written, -1 before the first run.
    int32_t LastRow = -1;
};

using CComponentRun = CConnectedRun<CComponentArea>;

} // namespace

void FindConnectedComponents(const Vtrl::CPtr<IImage>& image, Vtrl::CObjectArray<IRegion>& out)
{
    Vtrl::CheckInternal(image != nullptr);
    Vtrl::CheckInternal(image->GetColorType() == ICT_RLE);
    Vtrl::CheckInternal(out.GetSize() == 0);
    const CBWImageSize size = GetBWImageSize(image);

    Vtrl::CTree<CComponentArea> areas;
    struct CAreasOwner {
        Vtrl::CTree<CComponentArea>& Tree;
        ~CAreasOwner() { Tree.DeleteAllChildren(); }
    } owner{areas};
    Vtrl::CArray<CComponentRun> runs;
    runs.SetSize(GetBWImageRleWordCount(image));
    {
        CConnectedAreasBuilder<CComponentArea> builder(areas, size.Width, &runs);
        builder.SetMergeSurvivor(CMergeSurvivor::LeftmostTouched);
        const Vtrl::CPtr<IRLEImageReader> reader = CreateBWReader(image);
        for (int32_t y = 0; y < size.Height; ++y) {
            CLockedBWRow row(*reader, y);
            builder.AddLine(row.Get());
        }
        builder.ResolveMerges();
    }

    // Every area spans consecutive rows (its runs are 8-connected), each holding at least one of
    // its runs: its lines need its runs plus one terminator per row.
    int64_t total = 0;
    for (CComponentArea* area = areas.GetFirstChild(); area != nullptr; area = area->GetNext()) {
        area->Cursor = total;
        total += int64_t{area->RunCount} + (int64_t{area->Rect.bottom} - area->Rect.top);
    }
    if (total == 0) {
        return;
    }
    Vtrl::CArray<CRleStroke> lines;
    lines.SetSize(static_cast<int>(total));
    CRleStroke* const words = lines.GetPtr();

    int32_t y = 0;
    for (const CComponentRun& run : runs) {
        if (run.IsSentinel()) {
            ++y;
            continue;
        }
        CComponentArea* area = run.Area;
        if (area->LastRow != y) {
            Vtrl::CheckInternal(area->LastRow == -1 || area->LastRow == y - 1);
            if (area->LastRow != -1) {
                words[area->Cursor++] = RleTerminator;
            }
            area->LastRow = y;
        }
        words[area->Cursor++] = std::bit_cast<CRleStroke>(run.Word);
    }

    const CRleStroke* first = words;
    for (CComponentArea* area = areas.GetFirstChild(); area != nullptr; area = area->GetNext()) {
        words[area->Cursor++] = RleTerminator;
        const int32_t height = area->Rect.bottom - area->Rect.top;
        out.Add(static_cast<IRegion*>(new CRegionImpl(first, height, Vtrl::CPoint(0, area->Rect.top))));
        first = words + area->Cursor;
    }
}

} // namespace Image
