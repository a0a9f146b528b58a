// The size of the specks of a black-and-white page, from the histogram of its component sizes.
#include "algorithms/garbagesizecalculator.h"

#include <algorithm>

#include "Vtrl/errors.h"
#include "toolset/bwimagerows.h"

namespace Image {

namespace {

// Exact ceil(a / b) for a >= 0 and b > 0.
int64_t CeilDiv(int64_t a, int64_t b)
{
    return (a + b - 1) / b;
}

// Blocks of the pool: an area and the header doAlloc puts in front of it.
constexpr size_t PoolItemSize = sizeof(CGarbageConnectedArea) + 16;
constexpr size_t PoolPageSize = 65536;

struct CPooledArea {
    Vtrl::CBlockManager* pool;
    CGarbageConnectedArea* operator()() const { return new (*pool) CGarbageConnectedArea(); }
};

using CGarbageBuilder = CConnectedAreasBuilder<CGarbageConnectedArea, CPooledArea>;

} // namespace

// --- Areas on the pool ---------------------------------------------------------------------------

void* CGarbageConnectedArea::operator new(size_t size, Vtrl::CBlockManager& pool)
{
    // doAlloc records the manager in front of the block, so a plain delete finds the pool again.
    const Vtrl::CMemoryManagerSwitcher use(&pool);
    return Vtrl::doAlloc(size);
}

void CGarbageConnectedArea::operator delete(void* block) noexcept
{
    Vtrl::doFree(block);
}

void CGarbageConnectedArea::operator delete(void* block, Vtrl::CBlockManager&) noexcept
{
    Vtrl::doFree(block);
}

// --- Calculator ----------------------------------------------------------------------------------

CGarbageSizeCalculator::CGarbageSizeCalculator(const Vtrl::CPtr<IImage>& image) : m_pool(PoolItemSize, PoolPageSize)
{
    Vtrl::CheckInternal(image != nullptr);
    Vtrl::CheckInternal(image->GetColorType() == ICT_RLE);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    Vtrl::CheckInternal(info != nullptr);
    const int32_t resolution = info->GetHorizontalResolution();
    Vtrl::CheckInternal(resolution == info->GetVerticalResolution());
    Vtrl::CheckInternal(resolution >= 0);
    m_resolution = resolution == 0 ? DefaultResolutionDpi : std::min(resolution, MaxResolutionDpi);
    m_image = image;
}

CGarbageSizeCalculator::~CGarbageSizeCalculator() = default;

void CGarbageSizeCalculator::Calculate()
{
    m_result = -1;
    m_scale = 1;
    BuildHistogram();
    for (const int32_t a : {8, 4, 2}) {
        bool aligned = true;
        for (int i = 0; i < m_bins.GetSize() && aligned; ++i) {
            aligned = m_bins[i] == 0 || i % a == 0;
        }
        if (aligned) {
            GroupBins(a);
            break;
        }
    }
    // Integer division first: a 300 dpi page gives (300 / 200)^2 = 1 and is not grouped.
    const int32_t perDpi = m_resolution / 200;
    const int32_t g = perDpi * perDpi / m_scale;
    if (g > 1) {
        GroupBins(g);
    }
    const int32_t k = FindGarbageBin();
    if (k >= 0) {
        m_result = (k + 1) * m_scale - 1;
    }
}

void CGarbageSizeCalculator::BuildHistogram()
{
    const CBWImageSize size = GetBWImageSize(m_image);
    const int64_t res = m_resolution;
    const int64_t m = CeilDiv(res * res, 900);
    const int32_t binCount = static_cast<int32_t>(8 * CeilDiv(m, 8) + 1);
    m_bins.DeleteAll();
    m_bins.SetSize(binCount);
    std::fill(m_bins.begin(), m_bins.end(), 0);
    int32_t* const bins = m_bins.GetPtr();

    // The tree before the builder: the builder goes first, then the tree gives back what is left
    // (on an error path) to the pool.
    Vtrl::CTree<CGarbageConnectedArea> areas;
    CGarbageBuilder builder(areas, size.Width, nullptr, CPooledArea{&m_pool});
    // A component is finished after the first line none of whose runs refers to it: it is counted
    // by its size and deleted, so only the components crossing the current line are kept.
    const auto countFinished = [&](int32_t line) {
        for (const CGarbageBuilder::CRun* run = builder.GetLastLine(); !run->IsSentinel(); ++run) {
            run->Area->LastLine = line;
        }
        for (CGarbageConnectedArea* area = areas.GetFirstChild(); area != nullptr;) {
            CGarbageConnectedArea* next = area->GetNext();
            if (area->LastLine != line) {
                ++bins[std::min(area->PixelCount, binCount - 1)];
                delete area;
            }
            area = next;
        }
    };
    const Vtrl::CPtr<IRLEImageReader> reader = CreateBWReader(m_image);
    for (int32_t y = 0; y < size.Height; ++y) {
        {
            CLockedBWRow row(*reader, y);
            builder.AddLine(row.Get());
        }
        countFinished(y);
    }
    // One empty line ends every component.
    const CRleStroke empty[1] = {RleTerminator};
    builder.AddLine(empty);
    countFinished(size.Height);
    m_areaCount = builder.GetAreaCount();
}

void CGarbageSizeCalculator::GroupBins(int32_t n)
{
    Vtrl::CheckInternal(n > 1);
    const int32_t count = m_bins.GetSize() / n;
    for (int32_t i = 0; i < count; ++i) {
        int32_t sum = 0;
        for (int32_t j = 0; j < n; ++j) {
            sum += m_bins[i * n + j];
        }
        m_bins[i] = sum;
    }
    m_bins.SetSize(count);
    m_scale *= n;
}

int32_t CGarbageSizeCalculator::FindGarbageBin() const
{
    const int32_t count = m_bins.GetSize();
    if (count < 2) {
        return -1;
    }
    const int32_t* const s = m_bins.GetPtr();
    const int64_t res2 = int64_t{m_resolution} * m_resolution;

    const int64_t peakLimit = std::min<int64_t>(count - 1, CeilDiv(res2, 10000 * int64_t{m_scale}));
    int32_t peak = 0;
    for (int32_t i = 1; i <= peakLimit; ++i) {
        if (s[i] > s[peak]) {
            peak = i;
        }
    }
    if (s[peak] == 0) {
        return -1;
    }
    const int32_t last = static_cast<int32_t>(std::min<int64_t>(count - 2, CeilDiv(res2, 3600 * int64_t{m_scale})));

    // The top of the peak: the first bin from the peak on that is higher than its right neighbour.
    int32_t top = -1;
    for (int32_t i = peak; i <= last; ++i) {
        if (s[i + 1] < s[i]) {
            top = i;
            break;
        }
    }
    if (top < 0) {
        return -1;
    }
    // Down the right flank to the valley: the first bin that is empty or lower than its right
    // neighbour.
    int32_t valley = top;
    while (valley <= last && s[valley] > 0 && s[valley] >= s[valley + 1]) {
        ++valley;
    }
    if (valley > last) {
        return -1;
    }
    // The start of a flat valley floor; the candidate is the middle of the floor.
    int32_t floorStart = valley;
    while (floorStart > top && s[floorStart] == s[floorStart - 1]) {
        --floorStart;
    }
    const int32_t candidate = (valley + floorStart) / 2;

    int64_t specks = 0;
    for (int32_t i = 1; i <= valley; ++i) {
        specks += s[i];
    }
    const int64_t total = m_areaCount;
    if (specks < total * 95 / 100) {
        return candidate;
    }
    if (s[valley] >= s[peak] / 5) {
        return -1;
    }
    if (peak != 1) {
        return total / 15 < specks ? candidate : -1;
    }
    return candidate;
}

} // namespace Image
