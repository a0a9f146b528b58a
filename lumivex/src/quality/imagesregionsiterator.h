// Image::CImagesRegionsIterator: one top-to-bottom pass over the rows that many regions of a page
// cover, handing out the black-and-white and the gray line of the row above, the row itself and
// the row below, with the regions that cover the row.
//
// The covered rows are cut into intervals at every region's top and bottom, so that the same
// regions cover every row of an interval: inside an interval the lists stay and the three rows
// move on by one (each row is locked once and handed on); between intervals the lists are
// updated, and a gap of uncovered rows is jumped, its rows never read. At most three rows of each
// image are locked at any time, always in increasing order.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/imagereaders.h"
#include "Image/region.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"

namespace Image {

// One of the three rows around the current row. A row inside the image holds the readers' locked
// lines (null for an image the iterator was not given); a row outside the image (above the first,
// below the last) holds the empty run-length line and no gray line, and Row -1.
struct CRegionsRowSlot {
    const CRleStroke* BWLine = nullptr;
    const CGrayColor* GrayLine = nullptr;
    // The locked row, -1 when the slot holds none.
    int32_t Row = -1;
};

// A run of covered rows, First <= y < End, all covered by the same regions.
struct CRegionsRowInterval {
    int32_t First;
    int32_t End;
    friend constexpr bool operator==(const CRegionsRowInterval&, const CRegionsRowInterval&) = default;
};

class CImagesRegionsIterator {
public:
    enum class TListMode : uint8_t {
        // The active list and the lists of regions that start and end at each row.
        AllLists = 0,
        // The active list only.
        ActiveOnly = 1,
    };

    // Positions on the first covered row. `regions`: at least one, each not null, not empty and
    // inside the image; a region given several times is visited once. At least one image:
    // `bwImage` black-and-white, `grayImage` gray, of one size when both are given, at least one
    // pixel. Anything else is the internal error.
    CImagesRegionsIterator(const Vtrl::CObjectArray<IRegion>& regions, const Vtrl::CPtr<IImage>& bwImage,
                           const Vtrl::CPtr<IImage>& grayImage, TListMode mode);
    ~CImagesRegionsIterator();
    CImagesRegionsIterator(const CImagesRegionsIterator&) = delete;
    CImagesRegionsIterator& operator=(const CImagesRegionsIterator&) = delete;

    // Moves to the next covered row; false when there is none, and every row is unlocked then.
    bool Next();

    int32_t GetRow() const { return m_y; }
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    // Slot 0 the row above, 1 the current row, 2 the row below.
    const CRegionsRowSlot& GetSlot(int index) const { return m_slots[index]; }

    // The regions without repeats, by their top rows; the lists hold indices into them.
    int32_t GetRegionCount() const { return m_regions.GetSize(); }
    IRegion& GetRegion(int32_t index) const { return *m_regions[index]; }
    // The regions covering the current row.
    const Vtrl::CArray<int32_t>& GetActive() const { return m_active; }
    // Those whose top is the current row (AllLists).
    const Vtrl::CArray<int32_t>& GetStarted() const { return m_started; }
    // Those that stopped covering rows since the previous covered row (AllLists): a region is
    // reported at the first covered row at or after its bottom, so the regions still active at
    // the last covered row are never reported.
    const Vtrl::CArray<int32_t>& GetEnded() const { return m_ended; }
    const Vtrl::CArray<CRegionsRowInterval>& GetIntervals() const { return m_intervals; }

private:
    void BuildIntervals();
    // Unlocks the three slots and locks the rows around y.
    void FetchRowsAround(int32_t y);
    // Moves the slots up by one and locks the row after the new current row.
    void ShiftRows();
    void LockRow(CRegionsRowSlot& slot, int32_t row);
    void UnlockRow(CRegionsRowSlot& slot);
    void ReleaseRows();
    void StartRegionsAt(int32_t y);
    void UpdateLists();

    Vtrl::CObjectArray<IRegion> m_regions;
    Vtrl::CArray<int32_t> m_tops;
    Vtrl::CArray<int32_t> m_bottoms;
    Vtrl::CPtr<IImage> m_bwImage;
    Vtrl::CPtr<IRLEImageReader> m_bwReader;
    Vtrl::CPtr<IImage> m_grayImage;
    Vtrl::CPtr<IGrayImageReader> m_grayReader;
    int32_t m_width = 0;
    int32_t m_height = 0;
    TListMode m_mode;
    Vtrl::CArray<CRegionsRowInterval> m_intervals;
    int32_t m_interval = 0;
    Vtrl::CArray<int32_t> m_active;
    Vtrl::CArray<int32_t> m_started;
    Vtrl::CArray<int32_t> m_ended;
    // The first region not yet started; the region count when none is left.
    int32_t m_nextRegion = 0;
    int32_t m_y = 0;
    CRegionsRowSlot m_slots[3];
};

} // namespace Image
