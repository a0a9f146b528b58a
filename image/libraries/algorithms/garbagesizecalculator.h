// The size of the specks ("garbage") of a black-and-white page: the largest pixel count of the
// small 8-connected components that form the page's noise population, or -1 when none stands out.
//
// The calculator labels the components of the whole page in one pass, counts finished components
// line by line into a histogram of pixel counts in bins scaled to the resolution, groups the bins
// when the sizes say the page was scaled up, and looks for a peak of small components followed by
// a valley (see Calculate).
//
// Each calculator has its own pool of area records, so calculators on different threads share
// nothing; a calculator itself is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Image/image.h"
#include "Vtrl/array.h"
#include "Vtrl/memory.h"
#include "Vtrl/object.h"
#include "algorithms/connectedareas.h"

namespace Image {

// The connected area of the speck count: the plain fields, the last line whose runs refer to it,
// and a place on its calculator's pool (made with `new (pool) CGarbageConnectedArea`; `delete`
// gives the block back to that pool).
class CGarbageConnectedArea final : public CConnectedAreaBase<CGarbageConnectedArea> {
public:
    int32_t LastLine = -1;

    static void* operator new(size_t size, Vtrl::CBlockManager& pool);
    static void operator delete(void* block) noexcept;
    // Used only when the constructor fails after a placement new.
    static void operator delete(void* block, Vtrl::CBlockManager& pool) noexcept;
};

class CGarbageSizeCalculator {
public:
    // Resolutions above this are taken as this, so that a damaged resolution cannot ask for a
    // histogram of gigabytes (the bin count grows with the square of the resolution).
    static constexpr int32_t MaxResolutionDpi = 9600;
    // Taken when the image gives no resolution.
    static constexpr int32_t DefaultResolutionDpi = 200;

    // A calculator for the black-and-white `image` (required, with equal horizontal and vertical
    // resolutions: the internal error otherwise). The image is held until destruction.
    explicit CGarbageSizeCalculator(const Vtrl::CPtr<IImage>& image);
    ~CGarbageSizeCalculator();
    CGarbageSizeCalculator(const CGarbageSizeCalculator&) = delete;
    CGarbageSizeCalculator& operator=(const CGarbageSizeCalculator&) = delete;

    // Labels the page and sets the histogram, the component count, the scale and the result. With
    // res the calculator's resolution, sizes in pixels and all divisions integer (ceilings exact):
    //  1. m = ceil(res^2 / 900) and 8 ceil(m / 8) + 1 bins (49 at 200 dpi, 105 at 300 dpi); bin i
    //     counts the components of i pixels, the last bin those of its size or more.
    //  2. Pre-grouping: for a = 8, 4, 2, when every non-empty bin's index is a multiple of a, the
    //     bins are grouped by a (a page scaled up by a has sizes that are multiples of a).
    //  3. g = (res / 200)^2 / scale, res / 200 first (so a 300 dpi page is not grouped); bins
    //     grouped by g when g > 1. Grouping by n keeps count / n bins, bin i the sum of the old
    //     bins i n .. i n + n - 1, and multiplies the scale by n.
    //  4. The peak is the first highest bin among 0 .. ceil(res^2 / (10000 scale)); the valley is
    //     found walking down its right flank, up to bin min(count - 2, ceil(res^2 / (3600 scale))),
    //     to the first bin that is empty or lower than its right neighbour; the candidate k is the
    //     middle of the valley's flat floor. The candidate holds when the components up to the
    //     valley are fewer than 95 % of all, or, when the valley is below a fifth of the peak,
    //     for a peak at bin 1 always and otherwise when they are more than a fifteenth of all.
    // The result is (k + 1) x scale - 1 when it holds, -1 otherwise. Errors of the image pass.
    void Calculate();

    // The speck size in pixels, or -1 (before Calculate as well).
    int32_t GetResult() const { return m_result; }
    // The resolution used (dots per inch).
    int32_t GetResolution() const { return m_resolution; }
    // The 8-connected components of the page, after Calculate.
    int32_t GetAreaCount() const { return m_areaCount; }
    // Pixels per bin, 1 before grouping.
    int32_t GetScale() const { return m_scale; }
    // The histogram after Calculate.
    const Vtrl::CFastArray<int32_t, 400>& GetBins() const { return m_bins; }

private:
    void BuildHistogram();
    void GroupBins(int32_t n);
    int32_t FindGarbageBin() const;

    Vtrl::CPtr<IImage> m_image;
    int32_t m_resolution = DefaultResolutionDpi;
    int32_t m_result = -1;
    Vtrl::CFastArray<int32_t, 400> m_bins;
    int32_t m_areaCount = 0;
    int32_t m_scale = 1;
    // The blocks of this calculator's area records; every area is deleted within Calculate.
    Vtrl::CBlockManager m_pool;
};

} // namespace Image
