// The coloured counter band search: straightening, row and column profiles of the colour-match
// image, and the growth, merging and filtering of bands.
#include "filters/gasmetercounters.h"

#include <algorithm>
#include <array>

#include "Image/binarization.h"
#include "Image/colordescription.h"
#include "Image/imageinfo.h"
#include "Image/imagereaders.h"
#include "Image/imageservices.h"
#include "Image/imagetransformationservices.h"
#include "Image/rlestroke.h"
#include "Image/skewangles.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "services/imageservices.h"

namespace Image {

namespace GasCounters {

namespace {

// Flags of the resolution estimate: a photo, sized by the paper, low resolutions doubled.
constexpr uint32_t CounterResolutionFlags = 13;
// Skew search: separators in both directions and horizontal text lines.
constexpr uint32_t CounterSkewFlags = 28;
constexpr uint8_t CounterColorRange[3] = {250, 10, 30};

// The sum is 64 bits wide because it grows over many rows. An empty set has mean 0, and the
// division drops the fraction.
int32_t MeanOf(int64_t sum, int32_t count)
{
    return count == 0 ? 0 : static_cast<int32_t>(sum / count);
}

// The ten largest values seen, as a sorted list (smallest first); the first slot is the one to
// beat once ten are held.
struct CTopTen {
    std::array<uint8_t, 10> Values{};
    int32_t Count = 0;
    void Add(uint8_t v)
    {
        // Until ten values are held this is an insertion sort: larger values move one slot up and
        // `v` takes the gap, so slots 0 to Count - 1 stay in ascending order.
        if (Count < 10) {
            int32_t k = Count++;
            for (; k > 0 && Values[static_cast<size_t>(k - 1)] > v; --k) {
                Values[static_cast<size_t>(k)] = Values[static_cast<size_t>(k - 1)];
            }
            Values[static_cast<size_t>(k)] = v;
            return;
        }
        // A value equal to the smallest one held would replace it with itself, so it is skipped
        // too.
        if (v <= Values[0]) {
            return;
        }
        // The smallest value is dropped by shifting the lower ones down a slot until the place of
        // `v` is reached. With 10, 20, 30, ..., 100 held, adding 35 gives 20, 30, 35, 40, ...,
        // 100.
        size_t k = 0;
        for (; k + 1 < 10 && Values[k + 1] < v; ++k) {
            Values[k] = Values[k + 1];
        }
        Values[k] = v;
    }
    int32_t Mean() const
    {
        int32_t sum = 0;
        for (int32_t k = 0; k < Count; ++k) {
            sum += Values[static_cast<size_t>(k)];
        }
        // Divides by the number held, so fewer than ten values give their plain mean instead of
        // one diluted by empty slots.
        return Count == 0 ? 0 : sum / Count;
    }
};

// The free rows of the search: used[i] marks rows covered by a band (or seeding one).
struct CRows {
    std::vector<uint8_t> Used;
    int32_t Height() const { return static_cast<int32_t>(Used.size()); }
    bool IsFree(int32_t i) const { return Used[static_cast<size_t>(i)] == 0; }
};

// The state of one search, mostly references to the locals of FindCounterBands: the rows marked
// and bands stored there between two calls of GrowCounterBand are seen by the next call. The
// referenced objects must outlive it; only the median is a copy.
struct CSearch {
    const std::vector<CProfileItem>& Rows;
    int32_t Median;
    CRows& Free;
    const std::vector<CBandRecord>& Bands;
    CBandRecord& Record;

    int32_t X(int32_t i) const { return Rows[static_cast<size_t>(i)].Strength; }
    int32_t Y(int32_t i) const { return Rows[static_cast<size_t>(i)].BlackCount; }
    int32_t MeanX() const { return MeanOf(Record.StrengthSum, Record.Count); }
    int32_t MeanY() const { return MeanOf(Record.BlackSum, Record.Count); }
    // The sums move with every row added, so the means that Accepts and Stops compare with change
    // during a walk, and the order in which rows are visited affects the result.
    void Add(int32_t i)
    {
        ++Record.Count;
        Record.StrengthSum += X(i);
        Record.BlackSum += Y(i);
    }
    bool Accepts(int32_t j) const
    {
        // With a mean strength of 180 a row needs at least 91. A median of 50 would also demand
        // more than 100, but a median of 100 or more switches that test off. The black count
        // matters only once ten rows are in the record, and then must reach a fifth of its mean.
        return int64_t{2} * X(j) > MeanX() && (Median >= 100 || X(j) > int64_t{2} * Median) &&
               (Record.Count < 10 || int64_t{5} * Y(j) >= MeanY());
    }
    // Whether the walk stops at j, looking at the rows first .. last.
    bool Stops(int32_t first, int32_t last) const
    {
        // The largest values of the window decide, so one good row within it keeps the walk going
        // across a weak gap.
        int32_t maxX = 0, maxY = 0;
        for (int32_t k = first; k <= last; ++k) {
            maxX = std::max(maxX, X(k));
            maxY = std::max(maxY, Y(k));
        }
        // The black count limit here is two thirds of the mean: with a mean of 90, a largest count
        // of 59 stops the walk (177 < 180) and 60 does not.
        return int64_t{2} * maxX <= MeanX() || (Median < 100 && maxX <= int64_t{2} * Median) ||
               (Record.Count >= 10 && int64_t{3} * maxY < int64_t{2} * MeanY());
    }
};

// One band grown from the strongest free row into the record; false when the search is over.
// `seed` receives the seed row.
bool GrowCounterBand(CSearch& s, int32_t& seed)
{
    const int32_t h = s.Free.Height();
    if (static_cast<int32_t>(s.Bands.size()) >= MaxCounterBands) {
        return false;
    }
    seed = -1;
    for (int32_t i = 0; i < h; ++i) {
        // The strict comparison keeps the topmost of equally strong rows, and a row of strength 0
        // can never be a seed.
        if (s.Free.IsFree(i) && s.X(i) > 0 && (seed < 0 || s.X(i) > s.X(seed))) {
            seed = i;
        }
    }
    if (seed < 0) {
        return false;
    }
    // On a page with a low median the strongest free row must stand out: with a median of 60, a
    // seed of 120 ends the search and 121 goes on.
    if (s.Median < 100 && s.X(seed) <= int64_t{2} * s.Median) {
        return false;
    }
    // A seed weaker than half the mean of any stored record ends the whole search, not just this
    // band. With a mean of 200, a seed of 99 is refused and 100 is accepted.
    for (const CBandRecord& band : s.Bands) {
        if (int64_t{2} * s.X(seed) < MeanOf(band.StrengthSum, band.Count)) {
            return false;
        }
    }
    // The seed goes in first, so the walks never compare a row with the means of an empty record.
    s.Add(seed);
    // The limits: the end of the free run before the seed's one, the start of the one after it.
    int32_t runStart = seed;
    while (runStart > 0 && s.Free.IsFree(runStart - 1)) {
        --runStart;
    }
    // The limit passes over the used rows above the seed's run. With rows 10 to 19 used, the
    // others free and the seed at 25, `runStart` is 20 and `low` is 10. A band may therefore grow
    // into an earlier one; MergeCounterBands joins such overlaps later.
    int32_t low = runStart;
    while (low > 0 && !s.Free.IsFree(low - 1)) {
        --low;
    }
    int32_t runEnd = seed + 1;
    while (runEnd < h && s.Free.IsFree(runEnd)) {
        ++runEnd;
    }
    int32_t high = runEnd;
    while (high < h && !s.Free.IsFree(high)) {
        ++high;
    }
    // Stands for a walk that reached the limit without stopping. It is -1 when `low` is 0, hence
    // the clamp after the loop.
    int32_t lower = low - 1;
    // A row that is neither accepted nor a reason to stop is stepped over: it lies inside the band
    // but does not enter the means. The window covers up to ten rows further in the direction of
    // the walk.
    for (int32_t j = seed - 1; j >= low; --j) {
        if (s.Accepts(j)) {
            s.Add(j);
        } else if (s.Stops(std::max(0, j - 10), j)) {
            lower = j;
            break;
        }
    }
    lower = std::max(lower, 0);
    int32_t upper = high;
    // The same walk downwards. It runs second, so it starts with means already shaped by the rows
    // accepted above the seed.
    for (int32_t j = seed + 1; j < high; ++j) {
        if (s.Accepts(j)) {
            s.Add(j);
        } else if (s.Stops(j, std::min(h - 1, j + 10))) {
            upper = j;
            break;
        }
    }
    upper = std::min(upper, h - 1);
    // The band is widened by a tenth of its height on both sides: 20 and 50 give a margin of 3,
    // hence Top 17 and End 53. Under ten rows the margin is 0.
    const int32_t margin = (upper - lower) / 10;
    // The clamps keep Top and End within the rows, which the marking loop of FindCounterBands
    // relies on when it indexes with them.
    s.Record.Top = std::max(0, lower - margin);
    s.Record.End = std::min(h, upper + margin);
    return true;
}

} // namespace

// Both branches give the same mean: short inputs keep a sorted list of ten, longer ones count
// values so that each costs a single increment. Fewer than ten values are averaged over their own
// number.
int32_t MeanOfLargestTen(const uint8_t* values, int64_t n)
{
    if (n <= 0) {
        return 0;
    }
    if (n <= 64) {
        CTopTen top;
        for (int64_t i = 0; i < n; ++i) {
            top.Add(values[i]);
        }
        return top.Mean();
    }
    // A histogram: one increment a value, then the ten from the top.
    std::array<int32_t, 256> histogram{};
    for (int64_t i = 0; i < n; ++i) {
        ++histogram[values[i]];
    }
    int32_t taken = 0, sum = 0;
    // Takes values from the brightest down and only as many of the last one as are still missing.
    // Four values of 255 and twenty of 200 give (4 * 255 + 6 * 200) / 10 = 222.
    for (int32_t v = 255; v >= 0 && taken < 10; --v) {
        const int32_t k = std::min(histogram[static_cast<size_t>(v)], 10 - taken);
        taken += k;
        sum += k * v;
    }
    // More than 64 values were counted, so `taken` is exactly 10 here and never 0.
    return sum / taken;
}

int32_t EstimateCounterResolution(const Vtrl::CPtr<IImage>& image)
{
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    return GetImageServices()
        ->CalculateResolution(info, CounterResolutionFlags, info->GetHorizontalResolution(),
                              info->GetVerticalResolution(), Vtrl::CSize(148, 210))
        .Resolution;
}

// Called twice by ComputeGasCounters with the same resolution: on the photograph as it came, to
// find the skew, and on the straightened one, to count black pixels.
Vtrl::CPtr<IImage> BinarizeForCounters(const Vtrl::CPtr<IImage>& image, int32_t resolutionDpi)
{
    const auto params = Vtrl::CreateObject<IBinarizationParams>(u"Image.BinarizationParams");
    params->SetResolution(resolutionDpi);
    params->SetBrightnessAdjustment(true);
    return BinarizeWithMainBinarizer(image, Vtrl::CPtr<Vtrl::IObject>(params.Get()));
}

Vtrl::CPtr<IImage> DeskewForCounters(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& bwImage)
{
    const Vtrl::CPtr<ISkewAngles> angles = GetImageServices()->FindSkewAngles(image, bwImage, CounterSkewFlags);
    Vtrl::CheckInternal(!angles.IsNull());
    CColorDescription white;
    white.Blue = white.Green = white.Red = 255;
    white.Darkness = 0;
    white.IsLight = 1;
    white.Rgb = 0xFFFFFF;
    // The angle is negated because the rotation has to undo the skew that was found.
    return RotateImage(image, -angles->GetSkewAngle(), white);
}

std::vector<CProfileItem> BuildRowProfile(const Vtrl::CPtr<IImage>& match, const Vtrl::CPtr<IImage>& bw)
{
    Vtrl::CheckInternal(!match.IsNull() && match->GetColorType() == ICT_Gray);
    Vtrl::CheckInternal(!bw.IsNull() && bw->GetColorType() == ICT_RLE);
    const Vtrl::CPtr<IImageInfo> info = match->GetImageInfo();
    const Vtrl::CPtr<IImageInfo> bwInfo = bw->GetImageInfo();
    const int32_t width = info->GetWidth(), height = info->GetHeight();
    // One row index is used to read both images, so their rows must correspond.
    Vtrl::CheckInternal(bwInfo->GetWidth() == width && bwInfo->GetHeight() == height);
    std::vector<CProfileItem> rows(static_cast<size_t>(height));
    const Vtrl::CPtr<IGrayImageReader> gray = CreateGrayImageReader(match);
    const Vtrl::CPtr<IRLEImageReader> black = CreateRLEImageReader(bw);
    for (int32_t y = 0; y < height; ++y) {
        CProfileItem& item = rows[static_cast<size_t>(y)];
        // The ten strongest pixels stand for the row, so a narrow match is not drowned by the
        // rest: ten pixels of 250 in a row of 1000 zeros and matches give 250, where the mean of
        // the whole row would be about 2.
        item.Strength = MeanOfLargestTen(gray->LockLine(y), width);
        gray->UnlockLine(y);
        const CRleStroke* run = black->LockLine(y);
        int32_t count = 0;
        // End is exclusive, so a run from 5 to 8 adds 3 pixels; a row without black meets the
        // terminator at once and counts 0.
        for (; run->Start != RleTerminator.Start; ++run) {
            count += run->End - run->Start;
        }
        black->UnlockLine(y);
        item.BlackCount = count;
    }
    return rows;
}

std::vector<CProfileItem> BuildColumnProfile(const Vtrl::CPtr<IImage>& match)
{
    Vtrl::CheckInternal(!match.IsNull() && match->GetColorType() == ICT_Gray);
    const Vtrl::CPtr<IImageInfo> info = match->GetImageInfo();
    const int32_t width = info->GetWidth(), height = info->GetHeight();
    // A running top ten per column over the rows streamed by: the same ten values as gathering
    // whole columns, with one row held.
    std::vector<CTopTen> tops(static_cast<size_t>(width));
    const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(match);
    for (int32_t y = 0; y < height; ++y) {
        const CGrayColor* line = reader->LockLine(y);
        for (int32_t x = 0; x < width; ++x) {
            tops[static_cast<size_t>(x)].Add(line[x]);
        }
        reader->UnlockLine(y);
    }
    std::vector<CProfileItem> columns(static_cast<size_t>(width));
    for (int32_t x = 0; x < width; ++x) {
        // Only the strength is filled in; FindColouredStartColumn reads nothing else of a column.
        columns[static_cast<size_t>(x)].Strength = tops[static_cast<size_t>(x)].Mean();
    }
    return columns;
}

int32_t MedianRowStrength(const std::vector<CProfileItem>& rows)
{
    if (rows.empty()) {
        return 0;
    }
    // Works on a copy, since nth_element reorders its input and the row profile must stay in page
    // order.
    std::vector<int32_t> strengths(rows.size());
    std::transform(rows.begin(), rows.end(), strengths.begin(), [](const CProfileItem& i) { return i.Strength; });
    // For an even number of rows this is the upper of the two middle values: 10, 20, 30 and 40
    // give 30.
    const auto middle = strengths.begin() + static_cast<std::ptrdiff_t>(strengths.size() / 2);
    std::nth_element(strengths.begin(), middle, strengths.end());
    return *middle;
}

std::vector<CBand> FindCounterBands(const std::vector<CProfileItem>& rows, Vtrl::CSize size)
{
    Vtrl::CheckInternal(size.cy >= 0 && static_cast<size_t>(size.cy) == rows.size());
    CRows free;
    free.Used.assign(rows.size(), 0);
    std::vector<CBandRecord> found;
    CBandRecord record;
    CSearch search{rows, MedianRowStrength(rows), free, found, record};
    int32_t seed = -1;
    while (GrowCounterBand(search, seed)) {
        found.push_back(record);
        // Marked rows cannot seed again, so each round starts from a row outside the bands found
        // so far and the search comes to an end.
        for (int32_t i = record.Top; i < record.End; ++i) {
            free.Used[static_cast<size_t>(i)] = 1;
        }
        // The seed too: a band cut short above a seed on the last row would leave it free and
        // the same band would come back until the cap.
        free.Used[static_cast<size_t>(seed)] = 1;
    }
    std::vector<CBand> bands;
    bands.reserve(found.size());
    for (const CBandRecord& r : found) {
        bands.push_back({r.Top, r.End});
    }
    // Merging must come before filtering: bands 40..48 and 52..60 have only 8 rows each, too few
    // for the filter, but together they form 40..60, which is high enough.
    return FilterCounterBands(MergeCounterBands(std::move(bands)), size.cy);
}

std::vector<CBand> MergeCounterBands(std::vector<CBand> bands)
{
    if (bands.size() <= 1) {
        return bands;
    }
    // Bands arrive in the order they were found, by seed strength. The single pass below compares
    // only neighbours and needs them ordered by their top.
    std::stable_sort(bands.begin(), bands.end(), [](const CBand& a, const CBand& b) { return a.Top < b.Top; });
    std::vector<CBand> merged;
    CBand current = bands.front();
    for (size_t i = 1; i < bands.size(); ++i) {
        const CBand& next = bands[i];
        // A gap of up to 9 rows is closed: after a band ending at 50, one starting at 59 is joined
        // and one starting at 60 stands alone.
        if (next.Top > current.End && next.Top - current.End > 9) {
            merged.push_back(current);
            current = next;
        } else {
            // A later band may lie inside the current one: its end must not cut it.
            current.End = std::max(current.End, next.End);
        }
    }
    merged.push_back(current);
    return merged;
}

std::vector<CBand> FilterCounterBands(std::vector<CBand> bands, int32_t height)
{
    // A lone band is returned untested, so it is kept even if it is thin or touches the image's
    // edge.
    if (bands.size() <= 1) {
        return bands;
    }
    // With several bands, those of 10 rows or fewer and those touching the first or last row are
    // dropped. The result may be empty.
    std::erase_if(bands, [height](const CBand& b) { return !(b.End - b.Top > 10 && b.Top != 0 && b.End != height); });
    return bands;
}

int32_t FindColouredStartColumn(const std::vector<CProfileItem>& columns)
{
    const int32_t w = static_cast<int32_t>(columns.size());
    if (w == 0) {
        return 0;
    }
    // A tenth of the columns, but at least one, so the division and the `m - 1` position below are
    // valid for narrow images.
    const int32_t m = std::max(1, w / 10);
    std::vector<int32_t> strengths(columns.size());
    std::transform(columns.begin(), columns.end(), strengths.begin(), [](const CProfileItem& i) { return i.Strength; });
    // Sorting in descending order only as far as needed puts the `m` strongest columns first;
    // their mean becomes the reference.
    std::nth_element(strengths.begin(), strengths.begin() + (m - 1), strengths.end(), std::greater<>());
    int64_t sum = 0;
    for (int32_t k = 0; k < m; ++k) {
        sum += strengths[static_cast<size_t>(k)];
    }
    // At least 1, so that columns of strength 0 never count as coloured.
    const int64_t reference = std::max<int64_t>(1, sum / m);
    int32_t i = 0;
    // Finds the first column as strong as the reference. Only a band of zeros throughout runs off
    // the end, and the clamp below then yields its last column.
    while (i < w && columns[static_cast<size_t>(i)].Strength < reference) {
        ++i;
    }
    i = std::min(i, w - 1);
    // Steps back over the weaker edge of the coloured area while columns have at least half the
    // reference. For strengths 10, 20, 90, 150, 200, 200 the reference is 200, the first scan
    // stops at column 4, and this one at column 2, which is returned.
    while (i >= 0 && int64_t{2} * columns[static_cast<size_t>(i)].Strength >= reference) {
        --i;
    }
    return std::max(i, 0);
}

} // namespace GasCounters

Vtrl::CPtr<IImage> ComputeGasCounters(const Vtrl::CPtr<IImage>& image, Vtrl::CArray<Vtrl::CRect>& counters)
{
    using namespace GasCounters;
    Vtrl::CheckInternal(!image.IsNull());
    // Other colour types leave `counters` untouched and skip all the work below.
    if (image->GetColorType() != ICT_RGB) {
        return image;
    }
    const int32_t resolution = EstimateCounterResolution(image);
    // Everything from here on is measured on the straightened image. The rectangles are in its
    // coordinates, which is why it is returned in place of the input.
    const Vtrl::CPtr<IImage> straight = DeskewForCounters(image, BinarizeForCounters(image, resolution));
    const Vtrl::CPtr<IImage> match =
        Vtrl::CreateObject<IImageTransformationServices>(u"Image.ImageTransformationServices")
            ->FindColors(straight, CounterColorRange);
    const Vtrl::CPtr<IImageInfo> info = match.IsNull() ? nullptr : match->GetImageInfo();
    const int32_t width = straight->GetImageInfo()->GetWidth();
    // The colour finder answers an image of the size it was given.
    Vtrl::CheckInternal(!info.IsNull() && info->GetWidth() == width &&
                        info->GetHeight() == straight->GetImageInfo()->GetHeight());
    // Binarized again because the first black-and-white image still has the skew, and its rows
    // would not line up with those of `match`.
    const Vtrl::CPtr<IImage> bw = BinarizeForCounters(straight, resolution);
    const std::vector<CBand> bands =
        FindCounterBands(BuildRowProfile(match, bw), Vtrl::CSize(info->GetWidth(), info->GetHeight()));
    // Collected first, so that a failure on a later band leaves the caller's array as it was.
    std::vector<Vtrl::CRect> found;
    for (const CBand& band : bands) {
        if (band.End <= band.Top) {
            continue; // an empty band (a one-row photograph) has no columns to measure
        }
        // The cut keeps the full width from column 0, so a column index found in it is also an x
        // coordinate of the straightened image.
        const Vtrl::CPtr<IImage> cut = CutImageToRect(match, Vtrl::CRect(0, band.Top, width, band.End));
        found.push_back(Vtrl::CRect(0, band.Top, FindColouredStartColumn(BuildColumnProfile(cut)), band.End));
    }
    // Rectangles are appended from top to bottom, the order left by the merge; entries the caller
    // already had stay in front.
    for (const Vtrl::CRect& rect : found) {
        counters.Add(rect);
    }
    return straight;
}

} // namespace Image
