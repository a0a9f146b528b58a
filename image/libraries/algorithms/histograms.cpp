/*
 * Counts the pixels of a page image into 256-bin histograms and splits such a histogram into
 * clusters around its peaks. The two region histograms cut the region to the image, then read the
 * measured image line by line; the cell histogram reads the colour source in bands of locked
 * lines. Both images and the page size are fixed at construction, and the counting methods change
 * only their output. Clustering runs in a fixed order: smooth the counts, find the peaks, grow a
 * range around each peak from the highest down, then filter the ranges against one another.
 */
#include "algorithms/histograms.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Image/imageinfo.h"
#include "Image/imagereaders.h"
#include "Vtrl/errors.h"
#include "algorithms/imagelines.h"

namespace {

// The half-open x range of a stroke, cut to 0..width.
inline bool ClipStroke(const Image::CRleStroke& stroke, int32_t width, int32_t& x0, int32_t& x1)
{
    // A stroke wholly outside ends up with x0 >= x1: 100..120 on a width of 90 becomes 100..90,
    // and the result is false.
    x0 = std::max<int32_t>(stroke.Start, 0);
    x1 = std::min<int32_t>(stroke.End, width);
    return x0 < x1;
}

// Luma and colourfulness of a colour pixel, Q15.
inline int32_t Luma(const Image::CRGBColor& p)
{
    // The weights add up to 32768, so white gives exactly 255 and the result can index a 256-bin
    // histogram; 16384 rounds to nearest.
    return (3735 * p.Blue + 19235 * p.Green + 9798 * p.Red + 16384) >> 15;
}

// The larger distance of the two chroma values from neutral. The result lies in 0..128, so it is a
// valid bin.
inline int32_t Colourfulness(const Image::CRGBColor& p)
{
    // The three weights cancel for a gray pixel, and 4210687 is 128 * 32768 + 16383, so gray gives
    // 128 before the subtraction and 0 after it. Pure blue gives 255 - 128 = 127, pure yellow 0 -
    // 128 = -128.
    const int32_t cb = (((16384 * p.Blue - 10855 * p.Green - 5529 * p.Red + 4210687) >> 15) & 0xFF) - 128;
    const int32_t cr = (((16384 * p.Red - 13720 * p.Green - 2664 * p.Blue + 4210687) >> 15) & 0xFF) - 128;
    return std::max(std::abs(cb), std::abs(cr));
}

} // namespace

// --- Calculator ------------------------------------------------------------------------------------

CHistogramCalculator::CHistogramCalculator(const Vtrl::CPtr<Image::IImage>& image,
                                           const Vtrl::CPtr<Image::IImage>& measured)
{
    // Init has to come first: the size check below compares against the width and height it sets.
    Init(image);
    Vtrl::CheckInternal(measured != nullptr && measured->GetColorType() == Image::ICT_Gray);
    const Vtrl::CPtr<Image::IImageInfo> info = measured->GetImageInfo();
    Vtrl::CheckInternal(info->GetWidth() == m_width && info->GetHeight() == m_height);
    m_measured = measured;
}

// Sets the source and the page size but not m_measured, which each constructor fills in
// afterwards.
void CHistogramCalculator::Init(const Vtrl::CPtr<Image::IImage>& image)
{
    Vtrl::CheckInternal(image != nullptr);
    const Image::TImageColorType type = image->GetColorType();
    Vtrl::CheckInternal(type != Image::ICT_RLE);
    Vtrl::CheckInternal(type == Image::ICT_Gray || type == Image::ICT_RGB);
    m_source = image;
    const Vtrl::CPtr<Image::IImageInfo> info = image->GetImageInfo();
    m_width = info->GetWidth();
    m_height = info->GetHeight();
}

// Returns either the caller's region or the cut copy owned by `holder`, so `holder` has to outlive
// the use of the result. Empty `rows` tell the caller that there is nothing to count.
const Image::IRegion* CHistogramCalculator::ClipRegion(const Image::IRegion& region, Vtrl::CPtr<Image::IRegion>& holder,
                                                       Vtrl::CRect& rows) const
{
    // A region reaching past the image would read past its lines; only the part inside counts.
    rows = Vtrl::CRect();
    if (region.IsEmpty()) {
        return &region;
    }
    const Vtrl::CRect box = region.GetBoundingRect();
    // A region that already fits is used as it is, without a copy.
    if (box.left >= 0 && box.top >= 0 && box.right <= m_width && box.bottom <= m_height) {
        rows = box;
        return &region;
    }
    // The caller's region is const, so the cut is made on a duplicate.
    holder = region.Duplicate();
    holder->IntersectRect(Vtrl::CRect(0, 0, m_width, m_height));
    if (!holder->IsEmpty()) {
        rows = holder->GetBoundingRect();
    }
    return holder.Get();
}

void CHistogramCalculator::CalculateRegionHistogram(const Image::IRegion& region, THistogram& out) const
{
    std::fill(std::begin(out), std::end(out), 0);
    Vtrl::CRect rows;
    Vtrl::CPtr<Image::IRegion> holder;
    const Image::IRegion* used = ClipRegion(region, holder, rows);
    // Leaves the histogram at all zeros for an empty region or one wholly off the page.
    if (rows.IsEmpty()) {
        return;
    }
    const Vtrl::CPtr<Image::IGrayImageReader> reader =
        AlgorithmLines::ReaderOf<Image::IGrayImageReader>(m_measured.Get());
    for (int32_t y = rows.top; y < rows.bottom; ++y) {
        const Image::CRleStroke* stroke = used->GetRleLine(y);
        const Image::CGrayColor* line = reader->LockLine(y);
        for (; !IsRleTerminator(*stroke); ++stroke) {
            int32_t x0, x1;
            if (ClipStroke(*stroke, m_width, x0, x1)) {
                for (int32_t x = x0; x < x1; ++x) {
                    ++out[line[x]];
                }
            }
        }
        reader->UnlockLine(y);
    }
}

// Adds up values and pixel counts per column over a group of four rows, then folds the columns
// into blocks of four at the end of the group. The bins add up to the number of pixels counted.
void CHistogramCalculator::CalculateBlockMeanHistogram(const Image::IRegion& region, THistogram& out) const
{
    std::fill(std::begin(out), std::end(out), 0);
    Vtrl::CRect rows;
    Vtrl::CPtr<Image::IRegion> holder;
    const Image::IRegion* used = ClipRegion(region, holder, rows);
    if (rows.IsEmpty()) {
        return;
    }
    // Row groups start at the region's own top, also when that lies above the image.
    const int32_t origin = region.GetBoundingRect().top;
    Vtrl::CArray<int32_t> sums, counts;
    sums.SetSize(m_width);
    counts.SetSize(m_width);
    std::fill(sums.begin(), sums.end(), 0);
    std::fill(counts.begin(), counts.end(), 0);
    const auto flush = [&] {
        for (int32_t k = 0; k < m_width; k += 4) {
            // The last block is narrower when the width is no multiple of 4: a width of 10 leaves
            // columns 8..9.
            const int32_t e = std::min(k + 4, m_width);
            int64_t s = 0;
            int32_t n = 0;
            for (int32_t x = k; x < e; ++x) {
                s += sums[x];
                n += counts[x];
            }
            // Blocks without a pixel under the region are skipped, which also avoids a division by
            // zero. The mean is cut down to an integer: 16 pixels with sum 1000 add 16 to bin 62.
            if (n > 0) {
                out[s / n] += n;
            }
        }
        // The next row group has to start from zero, or its means would include these rows.
        std::fill(sums.begin(), sums.end(), 0);
        std::fill(counts.begin(), counts.end(), 0);
    };
    const Vtrl::CPtr<Image::IGrayImageReader> reader =
        AlgorithmLines::ReaderOf<Image::IGrayImageReader>(m_measured.Get());
    for (int32_t y = rows.top; y < rows.bottom; ++y) {
        const Image::CRleStroke* stroke = used->GetRleLine(y);
        const Image::CGrayColor* line = reader->LockLine(y);
        for (; !IsRleTerminator(*stroke); ++stroke) {
            int32_t x0, x1;
            if (ClipStroke(*stroke, m_width, x0, x1)) {
                for (int32_t x = x0; x < x1; ++x) {
                    sums[x] += line[x];
                    ++counts[x];
                }
            }
        }
        reader->UnlockLine(y);
        if ((y - origin) % 4 == 3) {
            flush();
        }
    }
    // The last group may have fewer than four rows; without this flush its pixels would be
    // missing. When the last row closed a group, the loop has already flushed it.
    if ((rows.bottom - 1 - origin) % 4 != 3) {
        flush();
    }
}

void CHistogramCalculator::CalculateCellHistogram(int32_t low, int32_t high, THistogram& out) const
{
    Vtrl::CheckInternal(m_source->GetColorType() == Image::ICT_RGB);
    std::fill(std::begin(out), std::end(out), 0);
    // The cell side grows with the resolution and is odd, so that a full cell has a middle pixel:
    // 300 gives k = 4 and a side of 9, and the smallest side is 7.
    const int32_t k = std::max(AlgorithmLines::ResolutionOf(*m_source) / 72, 3);
    const int32_t d = 2 * k + 1;
    const Vtrl::CPtr<Image::IRGBImageReader> reader = AlgorithmLines::ReaderOf<Image::IRGBImageReader>(m_source.Get());
    Vtrl::CArray<const Image::CRGBColor*> lines;
    lines.SetSize(d);
    const auto inRange = [&](int32_t y) { return y >= low && y <= high; };
    for (int32_t top = 0; top < m_height; top += d) {
        const int32_t bottom = std::min(top + d, m_height);
        // The whole band stays locked while its cells are scanned, because the darkest and
        // brightest pixels are kept as pointers into these lines.
        for (int32_t y = top; y < bottom; ++y) {
            lines[y - top] = reader->LockLine(y);
        }
        // An index within the band: with a side of 9, a full band uses row 4, a last band of 3
        // rows uses row 2.
        const int32_t centreRow = std::min(top + d / 2, bottom - 1) - top;
        for (int32_t left = 0; left < m_width; left += d) {
            const int32_t right = std::min(left + d, m_width);
            // One pixel decides for the whole cell. Both limits are inclusive, so low > high
            // selects nothing.
            if (!inRange(Luma(lines[centreRow][(left + right) / 2]))) {
                continue;
            }
            const Image::CRGBColor* darkest = &lines[0][left];
            const Image::CRGBColor* brightest = darkest;
            int32_t darkY = Luma(*darkest), brightY = darkY;
            for (int32_t r = 0; r < bottom - top; ++r) {
                for (int32_t x = left; x < right; ++x) {
                    const Image::CRGBColor* p = &lines[r][x];
                    const int32_t yv = Luma(*p);
                    // The strict comparisons keep the first pixel in row order when several share
                    // the extreme luma.
                    if (yv < darkY) {
                        darkY = yv;
                        darkest = p;
                    }
                    if (yv > brightY) {
                        brightY = yv;
                        brightest = p;
                    }
                }
            }
            // The two extremes are tested separately against the range, so a cell may add its
            // pixel count twice, once or not at all.
            const int32_t n = (right - left) * (bottom - top);
            if (inRange(darkY)) {
                out[Colourfulness(*darkest)] += n;
            }
            if (inRange(brightY)) {
                out[Colourfulness(*brightest)] += n;
            }
        }
        for (int32_t y = top; y < bottom; ++y) {
            reader->UnlockLine(y);
        }
    }
}

// --- Smoothing -------------------------------------------------------------------------------------

void SmoothHistogramMovingAverage(THistogram& histogram)
{
    // The means go to a separate array because later bins still need the old values of earlier
    // ones.
    int32_t smoothed[256];
    for (int32_t i = 0; i < 256; ++i) {
        const int32_t a = std::max(0, i - 3), b = std::min(255, i + 4);
        int64_t sum = 0;
        for (int32_t j = a; j <= b; ++j) {
            sum += histogram[j];
        }
        // Dividing by the real number of bins keeps the ends from sinking: bin 0 averages 5 bins,
        // bin 255 averages 4, a middle bin 8.
        smoothed[i] = static_cast<int32_t>(sum / (b - a + 1));
    }
    std::memcpy(histogram, smoothed, sizeof(smoothed));
}

void SmoothHistogramBinomial(THistogram& histogram)
{
    int32_t next[256];
    for (int pass = 0; pass < 5; ++pass) {
        // Each pass reads the result of the one before and writes to `next`, so no bin sees a
        // neighbour already updated. A lone 400 becomes 100, 200, 100 after one pass. The
        // divisions round down, so a lone count of 1 vanishes. The sums are 64-bit because
        // doubling a large count could overflow 32 bits.
        const int32_t* h = histogram;
        next[0] = static_cast<int32_t>((int64_t{h[1]} + 2 * int64_t{h[0]}) / 3);
        next[255] = static_cast<int32_t>((int64_t{h[254]} + 2 * int64_t{h[255]}) / 3);
        for (int32_t i = 1; i < 255; ++i) {
            next[i] = static_cast<int32_t>((int64_t{h[i - 1]} + 2 * int64_t{h[i]} + h[i + 1]) / 4);
        }
        std::memcpy(histogram, next, sizeof(next));
    }
}

void SmoothHistogramBinomial(CSmoothedHistogram& pair)
{
    std::memcpy(pair.Smoothed, pair.Counts, sizeof(pair.Counts));
    SmoothHistogramBinomial(pair.Smoothed);
}

// --- Clusters --------------------------------------------------------------------------------------

void FindHistogramPeaks(const CSmoothedHistogram& pair, int32_t start, int32_t end, Vtrl::CArray<CHistogramPeak>& peaks)
{
    Vtrl::CheckInternal(start >= 0 && start < end && end <= 256);
    peaks.DeleteAll();
    const int32_t* s = pair.Smoothed;
    int32_t a = start;
    // Skips the level start, since only the first different bin tells whether the range begins by
    // rising or falling. If there is none, the list stays empty.
    while (a < end && s[a] == s[start]) {
        ++a;
    }
    if (a >= end) {
        return;
    }
    bool ascend = s[start] < s[a];
    // A range that begins by falling has its first peak at the end of the level start. Smoothed
    // values 5 5 3 3 4 4 2 from bin 0 give the peaks {1, 5} and {5, 4}.
    if (!ascend) {
        peaks.Add({a - 1, s[a - 1]});
    }
    for (;;) {
        if (ascend) {
            int32_t i = a + 1;
            while (i < end && s[i] >= s[i - 1]) {
                ++i;
            }
            a = i;
            peaks.Add({a - 1, s[a - 1]});
        }
        if (a >= end) {
            return;
        }
        int32_t i = a + 1;
        // Equal bins count as part of the descent here and of the ascent above, so a flat valley
        // adds no peak. The bin that ends this walk is higher than the one before it, hence the
        // next turn ascends.
        while (i < end && s[i] <= s[i - 1]) {
            ++i;
        }
        a = i;
        if (a >= end) {
            return;
        }
        ascend = true;
    }
}

// Walks down from the peak to a provisional stop, then moves the limit to a nearby valley or to
// where the counts run out.
int32_t ExpandClusterToLeft(const CSmoothedHistogram& pair, int32_t bound, int32_t peak, int32_t height, double scale)
{
    const int32_t* s = pair.Smoothed;
    const int64_t v0 = height;
    int32_t i = peak - 1;
    for (int32_t k = 1; i > bound; --i, ++k) {
        const int64_t v = s[i];
        // Stops where the value falls below a twelfth of the peak height.
        if (12 * v < v0) {
            break;
        }
        // Also stops in a long shallow tail: at most a third of the height, with a mean drop per
        // bin of at most 2.7 once scaled. With height 1200 and scale 256 / 1200, a value of 400 at
        // distance 62 gives 800 / 62 = 12 in integers, scaled 2.56, and ends the walk.
        if (3 * v <= v0 && static_cast<double>((v0 - v) / k) * scale <= 2.7) {
            break;
        }
    }
    if (i <= bound) {
        return bound;
    }
    // Still falling away from the peak: `j` follows the slope to its foot, `m` runs to the first
    // bin at or below a fiftieth of the height, and the one nearer the peak wins. `m` may end at
    // bound - 1, but `j` never goes below the bound.
    if (s[i + 1] > s[i]) {
        int32_t j = i - 1;
        while (j > bound && s[j] > s[j - 1]) {
            --j;
        }
        int32_t m = i - 1;
        while (m >= bound && s[m] > height / 50) {
            --m;
        }
        return std::max(j, m);
    }
    // Level or rising again, so the walk may have passed a valley. Going back towards the peak,
    // this stops at the first bin not lower than its left neighbour: for 5 3 2 4 from bin i, the
    // bin holding 4.
    int32_t m = i + 1;
    while (m < peak && s[m] < s[m - 1]) {
        ++m;
    }
    return m;
}

int32_t ExpandClusterToRight(const CSmoothedHistogram& pair, int32_t bound, int32_t peak, int32_t height, double scale)
{
    const int32_t* s = pair.Smoothed;
    const int64_t v0 = height;
    int32_t i = peak + 1;
    for (int32_t k = 1; i < bound; ++i, ++k) {
        const int64_t v = s[i];
        // A value of exactly a twelfth ends the walk here, while the left side goes on until the
        // value is lower.
        if (12 * v <= v0) {
            break;
        }
        if (3 * v <= v0 && static_cast<double>((v0 - v) / k) * scale <= 2.7) {
            break;
        }
    }
    if (i >= bound) {
        return bound;
    }
    // The walk has climbed out of a valley; step back to its bottom. For 4 2 3 5 with i at the 5,
    // the limit is the bin holding 2, which the half-open range leaves out.
    if (s[i - 1] < s[i]) {
        int32_t j = i - 1;
        while (j > peak && s[j] > s[j - 1]) {
            --j;
        }
        return j;
    }
    // Otherwise the limit is the nearer of the first bin at or below a fiftieth of the height and
    // the end of the falling slope.
    int32_t m = i;
    while (m < bound && s[m] > height / 50) {
        ++m;
    }
    int32_t l = i + 1;
    while (l < bound && s[l] < s[l - 1]) {
        ++l;
    }
    return std::min(m, l);
}

int32_t GetClusterHeight(const CSmoothedHistogram& pair, const CHistogramCluster& cluster)
{
    const int32_t* s = pair.Smoothed;
    const int32_t low = cluster.Low, high = cluster.High;
    // A largest count on the edge may be just the flank of a neighbouring cluster, so only a
    // second rise counts. Smoothed 90 60 40 55 30 gives 55; a range that only falls gives 0.
    if (cluster.PeakIndex == low) {
        int32_t i = low + 1;
        while (i < high && s[i] <= s[i - 1]) {
            ++i;
        }
        return i >= high ? 0 : *std::max_element(s + i, s + high);
    }
    if (cluster.PeakIndex == high) {
        int32_t j = high - 1;
        while (j > low && s[j] >= s[j - 1]) {
            --j;
        }
        return j <= low ? 0 : *std::max_element(s + low, s + j);
    }
    return cluster.PeakCount;
}

void FilterHistogramClusters(const CSmoothedHistogram& pair, Vtrl::CArray<CHistogramCluster>& clusters)
{
    if (clusters.IsEmpty()) {
        return;
    }
    // Sorted by falling count, so element 0 is the strongest and the first cluster below the limit
    // ends the list.
    std::stable_sort(clusters.begin(), clusters.end(),
                     [](const CHistogramCluster& a, const CHistogramCluster& b) { return a.PeakCount > b.PeakCount; });
    const int64_t strongest = clusters[0].PeakCount;
    for (int i = 1; i < clusters.GetSize(); ++i) {
        // With a strongest count of 16000, a cluster of 100 stays and one of 99 goes, along with
        // those after it.
        if (int64_t{clusters[i].PeakCount} * 160 < strongest) {
            clusters.DeleteAt(i, clusters.GetSize() - i);
            break;
        }
    }
    // Runs from the weakest up, so a deletion does not shift the clusters still to be visited, and
    // a deleted cluster no longer counts as a neighbour. The strongest is never examined.
    for (int i = clusters.GetSize() - 1; i >= 1; --i) {
        const CHistogramCluster c = clusters[i];
        if (int64_t{c.PeakCount} * 12 >= strongest) {
            continue;
        }
        bool found = false;
        int32_t weakest = 0;
        for (int j = 0; j < clusters.GetSize(); ++j) {
            // Neighbours are clusters that share a limit exactly; a cluster with a gap on both
            // sides is kept.
            if (j != i && (clusters[j].High == c.Low || clusters[j].Low == c.High)) {
                weakest = found ? std::min(weakest, clusters[j].PeakCount) : clusters[j].PeakCount;
                found = true;
            }
        }
        // Compared with the weaker neighbour: next to a count of 151 a height of 100 is dropped,
        // next to 150 it stays.
        if (found && std::llround(1.5 * GetClusterHeight(pair, c)) < weakest) {
            clusters.DeleteAt(i);
        }
    }
    std::stable_sort(clusters.begin(), clusters.end(),
                     [](const CHistogramCluster& a, const CHistogramCluster& b) { return a.Low < b.Low; });
}

void ClusterHistogram(const CSmoothedHistogram& pair, int32_t start, int32_t end,
                      Vtrl::CArray<CHistogramCluster>& clusters)
{
    Vtrl::CheckInternal(start >= 0 && start < end && end <= 256);
    Vtrl::CArray<CHistogramPeak> peaks;
    FindHistogramPeaks(pair, start, end, peaks);
    // A flat range leaves the list exactly as it was passed in.
    if (peaks.IsEmpty()) {
        return;
    }
    // The highest peaks claim their ranges first; lower peaks inside those ranges are then skipped
    // as covered.
    std::stable_sort(peaks.begin(), peaks.end(),
                     [](const CHistogramPeak& a, const CHistogramPeak& b) { return a.Height > b.Height; });
    // Makes the highest peak 256, so the slope limit does not depend on the page size. A peak
    // stands above some other bin, so with counts of zero or more the divisor is positive.
    const double scale = 256.0 / peaks[0].Height;
    for (const CHistogramPeak& peak : peaks) {
        const int32_t p = peak.Index;
        int32_t left = start, right = end;
        bool covered = false;
        for (const CHistogramCluster& c : clusters) {
            covered = covered || (c.Low <= p && p <= c.High);
            // Existing clusters, including those the caller passed in, bound the new one, so
            // ranges may touch but not overlap.
            if (c.High < p) {
                left = std::max(left, c.High);
            }
            if (c.Low > p) {
                right = std::min(right, c.Low);
            }
        }
        if (covered) {
            continue;
        }
        const int32_t low = p == left ? left : ExpandClusterToLeft(pair, left, p, peak.Height, scale);
        const int32_t high = p == right ? right : ExpandClusterToRight(pair, right, p, peak.Height, scale);
        int32_t best = low;
        for (int32_t i = low + 1; i < high; ++i) {
            // Searches the raw counts, so the reported peak may lie in another bin than the
            // smoothed one. The strict comparison keeps the first of equal counts.
            if (pair.Counts[i] > pair.Counts[best]) {
                best = i;
            }
        }
        clusters.Add({low, high, best, pair.Counts[std::min(best, 255)]});
    }
    FilterHistogramClusters(pair, clusters);
}

void ClusterHistogram(const THistogram& counts, int32_t start, int32_t end, Vtrl::CArray<CHistogramCluster>& clusters)
{
    // Works on a local copy, so the caller's counts stay unsmoothed.
    CSmoothedHistogram pair;
    std::memcpy(pair.Counts, counts, sizeof(pair.Counts));
    SmoothHistogramBinomial(pair);
    ClusterHistogram(pair, start, end, clusters);
}
