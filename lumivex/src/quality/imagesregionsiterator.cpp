/*
 * Turns a set of regions into sorted row intervals and steps through them, keeping three slots of
 * locked image lines around the current row. The constructor does the planning and already stands
 * on the first covered row, so a caller reads that row before its first call of Next. Next shifts
 * the slots by one row, or refetches them after a gap, and updates the region lists where an
 * interval begins. A call of Next can unlock lines handed out earlier, so the slots are read anew
 * after it.
 */
#include "quality/imagesregionsiterator.h"

#include <algorithm>
#include <functional>

#include "Image/rlestroke.h"
#include "Vtrl/errors.h"

namespace Image {

namespace {

// The line of a row outside the image: no black pixel.
constexpr CRleStroke OutsideRowLine[1] = {RleTerminator};

// Pairs a region's address with its place in the input, so that sorting by address brings the
// copies of one region together.
struct CRegionCopy {
    const IRegion* Region;
    int32_t Index;
};

// Top is inclusive, Bottom exclusive; Index is the place in the constructor's input, not in
// m_regions.
struct CRegionRows {
    int32_t Top;
    int32_t Bottom;
    int32_t Index;
};

struct CRowEvent {
    int32_t Row;
    // +1 a region's top, -1 its bottom.
    int32_t Change;
};

} // namespace

CImagesRegionsIterator::CImagesRegionsIterator(const Vtrl::CObjectArray<IRegion>& regions,
                                               const Vtrl::CPtr<IImage>& bwImage, const Vtrl::CPtr<IImage>& grayImage,
                                               TListMode mode)
    : m_bwImage(bwImage), m_grayImage(grayImage), m_mode(mode)
{
    Vtrl::CheckInternal(regions.GetSize() > 0);
    Vtrl::CheckInternal(!bwImage.IsNull() || !grayImage.IsNull());
    Vtrl::CheckInternal(bwImage.IsNull() || bwImage->GetColorType() == ICT_RLE);
    Vtrl::CheckInternal(grayImage.IsNull() || grayImage->GetColorType() == ICT_Gray);
    const Vtrl::CPtr<IImageInfo> info = (!bwImage.IsNull() ? bwImage : grayImage)->GetImageInfo();
    m_width = info->GetWidth();
    m_height = info->GetHeight();
    if (!bwImage.IsNull() && !grayImage.IsNull()) {
        const Vtrl::CPtr<IImageInfo> grayInfo = grayImage->GetImageInfo();
        Vtrl::CheckInternal(grayInfo->GetWidth() == m_width && grayInfo->GetHeight() == m_height);
    }
    Vtrl::CheckInternal(m_width >= 1 && m_height >= 1);

    // A region given twice is visited once: the first of its copies is kept, and the regions are
    // then ordered by their tops, ties in the order given, so that the order depends on the
    // regions alone and never on where they lie in memory.
    const int32_t given = regions.GetSize();
    Vtrl::CArray<CRegionCopy> byPointer;
    byPointer.SetSize(given);
    for (int32_t i = 0; i < given; ++i) {
        Vtrl::CheckInternal(!regions[i].IsNull());
        byPointer[i] = {regions[i].Get(), i};
    }
    // std::less orders pointers to unrelated objects consistently, which plain < does not promise.
    // The index breaks ties, so the earliest copy leads its group.
    std::sort(byPointer.GetPtr(), byPointer.GetPtr() + given, [](const CRegionCopy& a, const CRegionCopy& b) {
        return std::less<const IRegion*>()(a.Region, b.Region) || (a.Region == b.Region && a.Index < b.Index);
    });
    Vtrl::CArray<uint8_t> repeated;
    repeated.SetSize(given);
    for (int32_t i = 0; i < given; ++i) {
        // The flags go by input position, not sorted position: input A, B, A gives 0, 0, 1
        // whichever address is lower.
        repeated[byPointer[i].Index] = (i > 0 && byPointer[i].Region == byPointer[i - 1].Region) ? 1 : 0;
    }
    Vtrl::CArray<CRegionRows> kept;
    for (int32_t i = 0; i < given; ++i) {
        if (repeated[i] == 0) {
            Vtrl::CheckInternal(!regions[i]->IsEmpty());
            const Vtrl::CRect box = regions[i]->GetBoundingRect();
            Vtrl::CheckInternal(box.left >= 0 && box.top >= 0 && box.right <= m_width && box.bottom <= m_height);
            kept.Add({box.top, box.bottom, i});
        }
    }
    // StartRegionsAt depends on ascending tops, since it walks the regions with a cursor that only
    // moves forward.
    std::stable_sort(kept.GetPtr(), kept.GetPtr() + kept.GetSize(),
                     [](const CRegionRows& a, const CRegionRows& b) { return a.Top < b.Top; });
    for (int32_t k = 0; k < kept.GetSize(); ++k) {
        m_regions.Add(regions[kept[k].Index]);
        m_tops.Add(kept[k].Top);
        m_bottoms.Add(kept[k].Bottom);
    }

    BuildIntervals();
    Vtrl::CheckInternal(!m_intervals.IsEmpty());
    if (!m_bwImage.IsNull()) {
        m_bwReader = CreateRLEImageReader(m_bwImage);
    }
    if (!m_grayImage.IsNull()) {
        m_grayReader = CreateGrayImageReader(m_grayImage);
    }
    m_y = m_intervals[0].First;
    FetchRowsAround(m_y);
    StartRegionsAt(m_y);
}

CImagesRegionsIterator::~CImagesRegionsIterator()
{
    ReleaseRows();
}

// Sweeps the sorted cuts while counting the regions that cover the rows. Regions with rows [2, 5)
// and [4, 8) cut at 2, 4, 5 and 8 and give the intervals [2, 4), [4, 5) and [5, 8).
void CImagesRegionsIterator::BuildIntervals()
{
    const int32_t count = m_regions.GetSize();
    Vtrl::CArray<CRowEvent> events;
    events.SetBufferSize(2 * count);
    for (int32_t i = 0; i < count; ++i) {
        events.Add({m_tops[i], +1});
        events.Add({m_bottoms[i], -1});
    }
    std::sort(events.GetPtr(), events.GetPtr() + events.GetSize(),
              [](const CRowEvent& a, const CRowEvent& b) { return a.Row < b.Row; });
    // Every top and bottom cuts; the rows between two cuts are one interval when a region covers
    // them. All events of one row are taken together, so their order does not matter.
    int32_t covering = 0;
    for (int32_t i = 0; i < events.GetSize();) {
        const int32_t row = events[i].Row;
        // Closes the interval opened at the previous cut, before this row's own events change the
        // count.
        if (covering > 0) {
            m_intervals[m_intervals.GetSize() - 1].End = row;
        }
        for (; i < events.GetSize() && events[i].Row == row; ++i) {
            covering += events[i].Change;
        }
        // Opens an interval with a provisional End, which the next cut overwrites. With regions
        // [2, 5) and [5, 8) the count is 1 on both sides of row 5, yet a new interval starts there
        // because the covering region changes.
        if (covering > 0) {
            m_intervals.Add({row, row});
        }
    }
    Vtrl::CheckInternal(covering == 0);
}

void CImagesRegionsIterator::LockRow(CRegionsRowSlot& slot, int32_t row)
{
    // Clearing first means that a reader that throws leaves Row at -1, so UnlockRow later skips
    // this slot.
    slot = CRegionsRowSlot{};
    if (row < 0 || row >= m_height) {
        slot.BWLine = OutsideRowLine;
        return;
    }
    const CRleStroke* bw = m_bwReader.IsNull() ? nullptr : m_bwReader->LockLine(row);
    const CGrayColor* gray = nullptr;
    if (!m_grayReader.IsNull()) {
        try {
            gray = m_grayReader->LockLine(row);
        } catch (...) {
            // The slot does not record the black-and-white lock yet, so ReleaseRows could not undo
            // it; it is given back here before the exception goes on.
            if (!m_bwReader.IsNull()) {
                m_bwReader->UnlockLine(row);
            }
            throw;
        }
    }
    slot = {bw, gray, row};
}

void CImagesRegionsIterator::UnlockRow(CRegionsRowSlot& slot)
{
    // The slot is emptied before the readers are called, so a second call on it does nothing.
    const int32_t row = slot.Row;
    slot = CRegionsRowSlot{};
    if (row < 0) {
        return;
    }
    if (!m_bwReader.IsNull()) {
        m_bwReader->UnlockLine(row);
    }
    if (!m_grayReader.IsNull()) {
        m_grayReader->UnlockLine(row);
    }
}

void CImagesRegionsIterator::ReleaseRows()
{
    for (CRegionsRowSlot& slot : m_slots) {
        UnlockRow(slot);
    }
}

// Releases before locking, so no more than three rows are held. After a short gap a row can be
// locked again: going from row 3 to row 5 releases row 4 and then locks it as the row above.
void CImagesRegionsIterator::FetchRowsAround(int32_t y)
{
    ReleaseRows();
    for (int k = 0; k < 3; ++k) {
        LockRow(m_slots[k], y - 1 + k);
    }
}

// Runs before m_y is advanced, hence m_y + 2: with m_y = 4 the slots go from rows 3, 4, 5 to rows
// 4, 5, 6. Copying a slot passes its lock on, so just the oldest row is unlocked.
void CImagesRegionsIterator::ShiftRows()
{
    UnlockRow(m_slots[0]);
    m_slots[0] = m_slots[1];
    m_slots[1] = m_slots[2];
    m_slots[2] = CRegionsRowSlot{};
    LockRow(m_slots[2], m_y + 2);
}

void CImagesRegionsIterator::StartRegionsAt(int32_t y)
{
    // Every top is an interval's first row, so a region starts exactly at its top.
    const int32_t count = m_regions.GetSize();
    for (; m_nextRegion < count && m_tops[m_nextRegion] <= y; ++m_nextRegion) {
        // A region without rows below its top is passed over and enters no list.
        if (y < m_bottoms[m_nextRegion]) {
            m_active.Add(m_nextRegion);
            if (m_mode == TListMode::AllLists) {
                m_started.Add(m_nextRegion);
            }
        }
    }
}

// Needs m_y already on the new row. Ended regions are collected before the active list is
// compacted, because compaction drops them; the backward walk reports them in descending index
// order.
void CImagesRegionsIterator::UpdateLists()
{
    if (m_mode == TListMode::AllLists) {
        for (int32_t i = m_active.GetSize() - 1; i >= 0; --i) {
            if (m_bottoms[m_active[i]] <= m_y) {
                m_ended.Add(m_active[i]);
            }
        }
    }
    // Compacts in place and keeps the ascending index order, which the regions appended by
    // StartRegionsAt continue.
    int32_t keptCount = 0;
    for (int32_t i = 0; i < m_active.GetSize(); ++i) {
        if (m_bottoms[m_active[i]] > m_y) {
            m_active[keptCount++] = m_active[i];
        }
    }
    m_active.SetSize(keptCount);
    StartRegionsAt(m_y);
}

bool CImagesRegionsIterator::Next()
{
    // Started and ended regions belong to one row, so both lists are emptied even when the move
    // stays inside an interval or fails.
    m_started.SetSize(0);
    m_ended.SetSize(0);
    if (m_interval >= m_intervals.GetSize()) {
        return false;
    }
    if (m_y + 1 < m_intervals[m_interval].End) {
        ShiftRows();
        ++m_y;
        return true;
    }
    // Past the last interval m_interval stays equal to the count, so further calls return false at
    // once; m_y and the active list keep their last values.
    ++m_interval;
    if (m_interval == m_intervals.GetSize()) {
        ReleaseRows();
        return false;
    }
    const CRegionsRowInterval& next = m_intervals[m_interval];
    if (m_y + 1 < next.First) {
        m_y = next.First;
        FetchRowsAround(m_y);
    } else {
        Vtrl::CheckInternal(m_y + 1 == next.First);
        ShiftRows();
        ++m_y;
    }
    UpdateLists();
    return true;
}

} // namespace Image
