// Connectivity of regions: components by union-find over the segments, holes and band chains.
#include "rle/regionconnectivity.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "Vtrl/errors.h"
#include "rle/regionbands.h"

namespace Rgn {

namespace {

// Labels the 4-connected components of a region in one walk over its bands. Every segment
// slot gets the number of its component; components are numbered in the order in which
// their surviving records were created.
class CComponentLabelling {
public:
    explicit CComponentLabelling(const CRegion& region);

    int GetComponentCount() const { return m_componentCount; }
    // Smallest rectangle holding the component.
    const Vtrl::CRect& GetBounds(int component) const { return m_bounds[component]; }
    // Appends to `out` the region of every component for which keep (component) holds, in
    // component order.
    template <class Keep> void BuildComponents(Keep keep, Vtrl::CArray<CRegion>& out) const;
    // The union of the components for which keep (component) holds.
    template <class Keep> void BuildUnion(Keep keep, CRegion& out) const;

private:
    int32_t FindRoot(int32_t record);

    const CRegion::TBands& m_bands;
    const CRegion::TSegments& m_segments;
    // Per segment slot: its record during the walk, its component afterwards (end markers: -1).
    Vtrl::CArray<int32_t> m_labels;
    // Per record: its parent; a root is its own parent.
    Vtrl::CArray<int32_t> m_parents;
    int m_componentCount = 0;
    Vtrl::CArray<Vtrl::CRect> m_bounds;
};

CComponentLabelling::CComponentLabelling(const CRegion& region)
    : m_bands(region.GetBands()), m_segments(region.GetSegments())
{
    const int segmentCount = m_segments.GetSize();
    const int bandCount = m_bands.GetSize();
    Vtrl::CheckInternal(segmentCount > 0 && bandCount >= 2);
    m_labels.SetSize(segmentCount);
    m_parents.SetBufferSize(std::min(segmentCount, 1024));

    // The band above starts as an empty band: [above, aboveEnd) are its segment slots.
    const CSegment* const segments = m_segments.begin();
    int32_t* const labels = m_labels.begin();
    int above = 0;
    int aboveEnd = 0;
    for (int band = 0; band + 1 < bandCount; ++band) {
        const int first = m_bands[band].first;
        int candidate = above;
        int slot = first;
        for (; !IsEndMarker(segments[slot]); ++slot) {
            const int32_t x0 = segments[slot].x0;
            const int32_t x1 = segments[slot].x1;
            // Segments above that end at or before s starts share no column with s, nor with
            // any later segment of this band.
            while (candidate < aboveEnd && segments[candidate].x1 <= x0) {
                ++candidate;
            }
            int32_t root = -1;
            for (int p = candidate; p < aboveEnd && segments[p].x0 < x1; ++p) {
                const int32_t other = FindRoot(labels[p]);
                if (root < 0) {
                    root = other;
                } else if (other != root) {
                    m_parents[other] = root;
                }
            }
            if (root < 0) {
                root = m_parents.GetSize();
                m_parents.Add(root);
            }
            labels[slot] = root;
        }
        labels[slot] = -1;
        above = first;
        aboveEnd = slot;
    }

    // Roots in creation order are the components; every record learns its component.
    const int recordCount = m_parents.GetSize();
    Vtrl::CArray<int32_t> componentOfRecord;
    componentOfRecord.SetSize(recordCount);
    for (int record = 0; record < recordCount; ++record) {
        if (m_parents[record] == record) {
            componentOfRecord[record] = m_componentCount++;
        }
    }
    for (int record = 0; record < recordCount; ++record) {
        componentOfRecord[record] = componentOfRecord[FindRoot(record)];
    }

    m_bounds.SetSize(m_componentCount);
    for (Vtrl::CRect& bounds : m_bounds) {
        bounds = Vtrl::CRect(MaxCoordinate, MaxCoordinate, MinCoordinate, MinCoordinate);
    }
    for (int band = 0; band + 1 < bandCount; ++band) {
        const int32_t y = m_bands[band].y;
        const int32_t nextY = m_bands[band + 1].y;
        for (int slot = m_bands[band].first; !IsEndMarker(m_segments[slot]); ++slot) {
            const int component = componentOfRecord[m_labels[slot]];
            m_labels[slot] = component;
            Vtrl::CRect& bounds = m_bounds[component];
            bounds.left = std::min(bounds.left, m_segments[slot].x0);
            bounds.right = std::max(bounds.right, m_segments[slot].x1);
            bounds.top = std::min(bounds.top, y);
            bounds.bottom = std::max(bounds.bottom, nextY);
        }
    }
}

int32_t CComponentLabelling::FindRoot(int32_t record)
{
    // Path halving keeps the chains short without a second pass.
    while (m_parents[record] != record) {
        const int32_t grandParent = m_parents[m_parents[record]];
        m_parents[record] = grandParent;
        record = grandParent;
    }
    return record;
}

template <class Keep> void CComponentLabelling::BuildComponents(Keep keep, Vtrl::CArray<CRegion>& out) const
{
    // A counting sort of the segment slots by component keeps each component's slots in band
    // order, so that every component is built top to bottom in one pass.
    Vtrl::CArray<int32_t> starts;
    starts.SetSize(m_componentCount + 1);
    std::fill(starts.begin(), starts.end(), 0);
    const int segmentCount = m_segments.GetSize();
    for (int slot = 0; slot < segmentCount; ++slot) {
        if (m_labels[slot] >= 0) {
            ++starts[m_labels[slot] + 1];
        }
    }
    for (int component = 0; component < m_componentCount; ++component) {
        starts[component + 1] += starts[component];
    }
    struct CEntry {
        int32_t band;
        int32_t slot;
    };
    Vtrl::CArray<CEntry> entries;
    entries.SetSize(starts[m_componentCount]);
    Vtrl::CArray<int32_t> next;
    next.SetSize(m_componentCount);
    std::copy(starts.begin(), starts.begin() + m_componentCount, next.begin());
    const int bandCount = m_bands.GetSize();
    for (int band = 0; band + 1 < bandCount; ++band) {
        for (int slot = m_bands[band].first; !IsEndMarker(m_segments[slot]); ++slot) {
            entries[next[m_labels[slot]]++] = CEntry{band, slot};
        }
    }

    for (int component = 0; component < m_componentCount; ++component) {
        if (!keep(component)) {
            continue;
        }
        CRegionBuilder builder;
        const CEntry* entry = entries.begin() + starts[component];
        const CEntry* const end = entries.begin() + starts[component + 1];
        if (m_bands[entry->band].y != MinCoordinate) {
            builder.AddEmptyBand(MinCoordinate);
        }
        int lastBand = -1;
        while (entry != end) {
            const int band = entry->band;
            if (lastBand >= 0 && band != lastBand + 1) {
                builder.AddEmptyBand(m_bands[lastBand + 1].y);
            }
            const CEntry* groupEnd = entry;
            while (groupEnd != end && groupEnd->band == band) {
                ++groupEnd;
            }
            const int count = static_cast<int>(groupEnd - entry);
            CSegment* list = builder.OpenBand(m_bands[band].y, count + 1);
            for (int k = 0; k < count; ++k) {
                list[k] = m_segments[entry[k].slot];
            }
            list[count] = SegmentEndMarker;
            builder.FinishBand(count + 1);
            entry = groupEnd;
            lastBand = band;
        }
        if (m_bands[lastBand + 1].y != MaxCoordinate) {
            builder.AddEmptyBand(m_bands[lastBand + 1].y);
        }
        builder.AddSentinel();
        out.Add(CRegion());
        builder.MoveInto(out[out.GetSize() - 1]);
    }
}

template <class Keep> void CComponentLabelling::BuildUnion(Keep keep, CRegion& out) const
{
    CRegionBuilder builder;
    const int bandCount = m_bands.GetSize();
    for (int band = 0; band + 1 < bandCount; ++band) {
        const int first = m_bands[band].first;
        int end = first;
        while (!IsEndMarker(m_segments[end])) {
            ++end;
        }
        CSegment* list = builder.OpenBand(m_bands[band].y, end - first + 1);
        int count = 0;
        for (int slot = first; slot < end; ++slot) {
            if (keep(m_labels[slot])) {
                list[count++] = m_segments[slot];
            }
        }
        list[count] = SegmentEndMarker;
        builder.FinishBand(count + 1);
    }
    builder.AddSentinel();
    builder.MoveInto(out);
}

// Components of the background inside the bounding box that reach none of its sides.
struct CEnclosedTest {
    const CComponentLabelling& labelling;
    Vtrl::CRect box;
    bool operator()(int component) const
    {
        const Vtrl::CRect& bounds = labelling.GetBounds(component);
        return bounds.left != box.left && bounds.top != box.top && bounds.right != box.right &&
               bounds.bottom != box.bottom;
    }
};

CRegion BackgroundInBox(const CRegion& region, const Vtrl::CRect& box)
{
    CRegion background(box);
    background.Combine(region, TCombine::Difference);
    return background;
}

// One rectangle per band with pixels, in band order.
Vtrl::CArray<Vtrl::CRect> BandRects(const CRegion& region)
{
    Vtrl::CArray<Vtrl::CRect> rects;
    region.GetBandBoundingRects(rects);
    return rects;
}

} // namespace

void GetConnectedComponents(const CRegion& region, Vtrl::CArray<CRegion>& out)
{
    out.DeleteAll();
    const CComponentLabelling labelling(region);
    out.SetBufferSize(labelling.GetComponentCount());
    labelling.BuildComponents([](int) { return true; }, out);
}

void GetHoles(const CRegion& region, Vtrl::CArray<CRegion>& out)
{
    out.DeleteAll();
    if (region.IsEmpty()) {
        return;
    }
    const Vtrl::CRect box = region.GetBoundingRect();
    const CRegion background = BackgroundInBox(region, box);
    const CComponentLabelling labelling(background);
    labelling.BuildComponents(CEnclosedTest{labelling, box}, out);
}

void FillHoles(CRegion& region)
{
    if (region.IsEmpty()) {
        return;
    }
    const Vtrl::CRect box = region.GetBoundingRect();
    const CRegion background = BackgroundInBox(region, box);
    const CComponentLabelling labelling(background);
    CRegion holes;
    labelling.BuildUnion(CEnclosedTest{labelling, box}, holes);
    region.Combine(holes, TCombine::Union);
}

void ConnectRectChain(Vtrl::CArray<Vtrl::CRect>& rects)
{
    const int count = rects.GetSize();
    int gaps = 0;
    for (int i = 1; i < count; ++i) {
        gaps += rects[i - 1].bottom < rects[i].top ? 1 : 0;
    }
    if (gaps == 0) {
        return;
    }
    Vtrl::CArray<Vtrl::CRect> chain;
    chain.SetBufferSize(CheckedSize(int64_t{count} + gaps));
    chain.Add(rects[0]);
    for (int i = 1; i < count; ++i) {
        const Vtrl::CRect& up = rects[i - 1];
        const Vtrl::CRect& down = rects[i];
        if (up.bottom < down.top) {
            const int32_t right = std::min(up.right, down.right);
            const int32_t left = std::max(up.left, down.left);
            if (right > left) {
                chain.Add(Vtrl::CRect(left, up.bottom, right, down.top));
            } else if (right == left) {
                // They meet at a column boundary: the column left of it, as the bridge
                // needs a width; a left of INT32_MIN cannot be one.
                Vtrl::CheckInternal(left != MinCoordinate);
                chain.Add(Vtrl::CRect(left - 1, up.bottom, right, down.top));
            } else {
                chain.Add(Vtrl::CRect(right, up.bottom, left, down.top));
            }
        }
        chain.Add(down);
    }
    rects = std::move(chain);
}

void JoinDiagonalRectNeighbours(Vtrl::CArray<Vtrl::CRect>& rects)
{
    const int count = rects.GetSize();
    for (int i = 1; i < count; ++i) {
        Vtrl::CheckInternal(rects[i - 1].bottom == rects[i].top);
    }
    Vtrl::CArray<Vtrl::CRect> joined;
    joined.SetBufferSize(CheckedSize(2 * int64_t{count}));
    for (int i = 0; i < count; ++i) {
        Vtrl::CRect up = rects[i];
        if (i + 1 < count) {
            const Vtrl::CRect& down = rects[i + 1];
            const bool right = down.left >= up.right;
            const bool left = down.right <= up.left;
            if (right || left) {
                const int32_t newLeft = right ? up.left : down.left;
                const int32_t newRight = right ? down.right : up.right;
                if (int64_t{up.bottom} - up.top == 1) {
                    joined.Add(Vtrl::CRect(newLeft, up.top, newRight, up.bottom));
                } else {
                    joined.Add(Vtrl::CRect(up.left, up.top, up.right, up.bottom - 1));
                    joined.Add(Vtrl::CRect(newLeft, up.bottom - 1, newRight, up.bottom));
                }
                continue;
            }
        }
        joined.Add(up);
    }
    rects = std::move(joined);
}

void GetConnectedBandRects(const CRegion& region, Vtrl::CArray<Vtrl::CRect>& out)
{
    region.GetBandBoundingRects(out);
    ConnectRectChain(out);
    JoinDiagonalRectNeighbours(out);
}

bool IsConnectedBandChain(const CRegion& region)
{
    Vtrl::CArray<Vtrl::CRect> rects;
    region.GetRects(rects);
    for (int i = 1; i < rects.GetSize(); ++i) {
        const Vtrl::CRect& up = rects[i - 1];
        const Vtrl::CRect& down = rects[i];
        if (up.bottom != down.top || std::max(up.left, down.left) >= std::min(up.right, down.right)) {
            return false;
        }
    }
    return true;
}

void FillBandGaps(CRegion& region)
{
    region.SetRects(BandRects(region));
}

void ConnectBands(CRegion& region)
{
    Vtrl::CArray<Vtrl::CRect> rects = BandRects(region);
    ConnectRectChain(rects);
    region.SetRects(rects);
}

void JoinDiagonalBands(CRegion& region)
{
    Vtrl::CArray<Vtrl::CRect> rects = BandRects(region);
    JoinDiagonalRectNeighbours(rects);
    region.SetRects(rects);
}

} // namespace Rgn
