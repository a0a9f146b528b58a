// The line-driven binarizer's stripe thresholds: the coverage check of the edge objects, the
// stripe histograms of both passes, the three thresholds per stripe, the gap filling, the lowering
// where weak or large objects crowd a stripe and the clearing outside the focus rectangle.
#include <algorithm>

#include "Vtrl/errors.h"
#include "binarization/coverwindow.h"
#include "binarization/recognitionlinebinarizer.h"

namespace Image {

namespace {

// Calls visit(y, run) row by row from the top, where a row's runs end at a sentinel instead of a
// count. The parameter rows is only an upper bound and is cut to the rows the objects have, so a
// caller that wants to start lower must skip the earlier rows inside its visitor, as
// LowerThresholdsByEdgeDensity does.
template <class Visit> void ForEachRun(const CEdgeObjects& objects, int32_t rows, Visit visit)
{
    const int32_t height = std::min(rows, objects.GetRowCount());
    for (int32_t y = 0; y < height; ++y) {
        for (const CEdgeRun* run = objects.GetRow(y); !run->IsSentinel(); ++run) {
            visit(y, *run);
        }
    }
}

// Adds the length of [start, end) falling in each stripe to counter[stripe].
void AddPerStripe(std::vector<int64_t>& counter, int32_t start, int32_t end)
{
    // Each turn takes the part up to the next stripe border: [30, 70) adds 2 to stripe 0, 32 to
    // stripe 1 and 6 to stripe 2.
    while (start < end) {
        const int32_t stripe = start / RecLineStripeWidth;
        const int32_t stop = std::min(end, (stripe + 1) * RecLineStripeWidth);
        // Pixels beyond the last counter are dropped, but start still moves on below, so the loop
        // ends for them too.
        if (static_cast<size_t>(stripe) < counter.size()) {
            counter[static_cast<size_t>(stripe)] += stop - start;
        }
        start = stop;
    }
}

} // namespace

// One walk over the bins yields the segments in ascending gray order, and ComputeStripeThresholds
// relies on that order to read the lowest and highest occupied gray from the front and back
// segments. With bins 10, 11 and 15 filled the result is [10, 12) and [15, 16), with nonEmpty 3.
std::vector<CHistogramSegment> FindHistogramSegments(const CStripeHistogram& histogram, int32_t& nonEmpty, int32_t& sum)
{
    std::vector<CHistogramSegment> segments;
    nonEmpty = 0;
    int64_t total = 0;
    for (int32_t v = 0; v < 256;) {
        if (histogram[static_cast<size_t>(v)] == 0) {
            ++v;
            continue;
        }
        CHistogramSegment segment;
        segment.first = v;
        int64_t segmentSum = 0;
        while (v < 256 && histogram[static_cast<size_t>(v)] != 0) {
            segmentSum += histogram[static_cast<size_t>(v)];
            ++nonEmpty;
            ++v;
        }
        segment.end = v;
        // Counts are added in 64 bits and capped here, because one pixel may be counted in several
        // stripes and a plain int32 sum must not wrap to a negative value.
        segment.sum = static_cast<int32_t>(std::min<int64_t>(segmentSum, INT32_MAX));
        total += segmentSum;
        segments.push_back(segment);
    }
    sum = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
    return segments;
}

// The tests run from the cheapest to the most specific, and the first that holds decides. A true
// answer makes ComputeStripeThresholds space the thresholds evenly over the occupied gray range
// instead of using percentiles, which would jump with a single heavy bin.
bool IsIrregularHistogram(const CStripeHistogram& histogram, int32_t nonEmpty, int32_t sum,
                          const std::vector<CHistogramSegment>& segments)
{
    const int64_t total = sum;
    for (const int32_t count : histogram) {
        // Fractions are compared as 64-bit products, which avoids both rounding and overflow: with
        // a total of 90, a bin of 30 passes and one of 31 is irregular.
        if (3 * int64_t{count} > total) {
            return true;
        }
    }
    if (segments.size() < 2) {
        return false;
    }
    for (size_t i = 1; i < segments.size(); ++i) {
        const CHistogramSegment& previous = segments[i - 1];
        const CHistogramSegment& next = segments[i];
        // As end is exclusive, the difference is the exact number of empty bins between the two
        // segments: a segment ending with bin 39 (end 40) and one starting at 71 are 31 empty bins
        // apart, just enough.
        if (next.first - previous.end > 30 && (10 * int64_t{previous.sum} > total || 10 * int64_t{next.sum} > total)) {
            return true;
        }
    }
    if (nonEmpty < 70) {
        int32_t heavyNarrow = 0;
        for (const CHistogramSegment& segment : segments) {
            // Two segments at most can each hold more than a third of the total, so the test below
            // asks for exactly such a pair.
            if (3 * int64_t{segment.sum} > total && segment.end - segment.first < 50) {
                ++heavyNarrow;
            }
        }
        if (heavyNarrow >= 2) {
            return true;
        }
    }
    return false;
}

void FillThresholdGaps(std::vector<uint8_t>& values)
{
    const size_t w = values.size();
    size_t i = 0;
    while (i < w && values[i] == 0) {
        ++i;
    }
    if (i == w) {
        return;
    }
    // After this fill values[0] is not zero, so a gap found below starts at index 1 or later and
    // values[a - 1] exists.
    std::fill(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(i), values[i]);
    while (i < w) {
        if (values[i] != 0) {
            ++i;
            continue;
        }
        const size_t a = i;
        while (i < w && values[i] == 0) {
            ++i;
        }
        const int32_t va = values[a - 1];
        if (i == w) {
            std::fill(values.begin() + static_cast<std::ptrdiff_t>(a), values.end(), static_cast<uint8_t>(va));
            return;
        }
        const int32_t vb = values[i];
        // A gap of n zeros is crossed in n + 1 equal steps, so that the known value after it is
        // reached one step past the last filled column. From 100 to 110 over 4 zeros the step is
        // 2.0 (65536 in Q15), which gives 102, 104, 106 and 108.
        const int64_t step = (int64_t{vb - va} * 32768) / static_cast<int64_t>(i - a + 1);
        // The added 16384 is one half in Q15, so the shift below rounds to the nearest value
        // instead of cutting down.
        int64_t acc = int64_t{va} * 32768 + 16384;
        for (size_t p = a; p < i; ++p) {
            acc += step;
            values[p] = static_cast<uint8_t>(std::clamp<int64_t>(acc >> 15, 0, 255));
        }
    }
}

// Answers whether the edge objects leave enough usable stripes. With edge strength on, too many
// stripes crossed by penalized objects reject the line first; after that, stripes almost filled by
// objects that are not of the kept class are counted.
bool CRecLineBinarizer::CheckObjectCoverage(const CEdgeObjects& objects) const
{
    const int32_t width = m_workingSize.cx;
    const size_t stripes = static_cast<size_t>(m_stripeCount);
    if (m_edgeStrength) {
        std::vector<int32_t> counts(stripes, 0);
        for (const CEdgeObject* object : objects.GetObjects()) {
            // Objects as wide as a third of the working width or wider are left out here, since a
            // single one of them could mark enough stripes to reject the whole line.
            if (object->LinePenalty > 15 && !object->BinarizerMark && int64_t{object->Width()} * 3 < width) {
                const int32_t s0 = object->Rect.left / RecLineStripeWidth;
                const int32_t s1 = (object->Rect.right - 1) / RecLineStripeWidth;
                for (int32_t s = std::max(s0, 0); s < s1 && static_cast<size_t>(s) < stripes; ++s) {
                    ++counts[static_cast<size_t>(s)];
                }
            }
        }
        const int64_t marked = std::count_if(counts.begin(), counts.end(), [](int32_t c) { return c > 0; });
        // More than a third of the stripes must be marked: of 12 stripes, 4 still pass and 5
        // reject.
        if (3 * marked > m_stripeCount) {
            return false;
        }
    }
    // CountStripeCoverage: the stripe's area, and its pixels under class-1 and class-0 runs.
    const int64_t rows = m_hasFocus ? m_focus.bottom - m_focus.top : m_workingSize.cy;
    std::vector<int64_t> c1(stripes, 0);
    std::vector<int64_t> c2(stripes, 0);
    ForEachRun(objects, objects.GetRowCount(), [&](int32_t, const CEdgeRun& run) {
        if (run.Area->State == EOS_AboveLocalThreshold) {
            AddPerStripe(c1, run.Start(), run.End());
        } else if (run.Area->State == EOS_Dropped) {
            AddPerStripe(c2, run.Start(), run.End());
        }
    });
    int64_t crowded = 0;
    for (size_t s = 0; s < stripes; ++s) {
        // The last stripe may be narrower: at a width of 100, stripe 3 has only 100 - 96 = 4
        // columns, and using 32 would make it look emptier than it is.
        const int64_t columns =
            std::min<int64_t>(width, int64_t(s + 1) * RecLineStripeWidth) - int64_t(s) * RecLineStripeWidth;
        const int64_t c0 = columns * rows;
        if (10 * (c1[s] + c2[s]) > 9 * c0) {
            ++crowded;
        }
    }
    // Exactly half of the stripes may be crowded: of 8 stripes, 4 pass and 5 fail.
    return 2 * crowded <= m_stripeCount;
}

// Counts the pixels under kept runs for the first pass. The stripes are chosen by the rectangle of
// the whole object, not by the position of the run, so a stroke crossing a stripe border gives its
// full gray distribution to both sides.
void CRecLineBinarizer::AccumulateObjectHistograms(const Vtrl::CPtr<IImage>& gray, const CEdgeObjects& objects,
                                                   std::vector<CStripeHistogram>& histograms) const
{
    const Vtrl::CPtr<IImageInfo> info = gray->GetImageInfo();
    const int32_t width = std::min(info->GetWidth(), m_workingSize.cx);
    const int32_t height = std::min(info->GetHeight(), objects.GetRowCount());
    const int32_t lastStripe = static_cast<int32_t>(histograms.size()) - 1;
    const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(gray);
    for (int32_t y = 0; y < height; ++y) {
        const CGrayColor* line = reader->LockLine(y);
        for (const CEdgeRun* run = objects.GetRow(y); !run->IsSentinel(); ++run) {
            const CEdgeObject& object = *run->Area;
            if (object.State != EOS_Kept) {
                continue;
            }
            // The right edge is exclusive, hence the - 1: an object over columns 20 to 39 has
            // right 40 and touches stripes 0 and 1, while one ending at right 32 stays in stripe
            // 0. The bounds are held to the existing histograms.
            const int32_t s0 = std::max(object.Rect.left / RecLineStripeWidth, 0);
            const int32_t s1 = std::min((object.Rect.right - 1) / RecLineStripeWidth, lastStripe);
            const int32_t end = std::min(run->End(), width);
            for (int32_t s = s0; s <= s1; ++s) {
                CStripeHistogram& histogram = histograms[static_cast<size_t>(s)];
                // The run is deliberately not cut to stripe s; only the row's end limits it, so
                // that line[x] stays inside both the image and the working width.
                for (int32_t x = run->Start(); x < end; ++x) {
                    ++histogram[line[x]];
                }
            }
        }
        reader->UnlockLine(y);
    }
}

// The refinement's counterpart of AccumulateObjectHistograms: it also takes in the pixels around
// the kept runs, so the histogram holds the transition from ink to background. Here the span
// itself, not the object's rectangle, selects the stripes.
void CRecLineBinarizer::AccumulateNeighbourhoodHistograms(const Vtrl::CPtr<IImage>& gray, const CEdgeObjects& objects,
                                                          std::vector<CStripeHistogram>& histograms) const
{
    const Vtrl::CPtr<IImageInfo> info = gray->GetImageInfo();
    const int32_t width = std::min(info->GetWidth(), m_workingSize.cx);
    const int32_t height = std::min(info->GetHeight(), objects.GetRowCount());
    if (width <= 0 || height <= 0) {
        return;
    }
    const int32_t lastStripe = static_cast<int32_t>(histograms.size()) - 1;
    // Rows y - 1 .. y + 1 (border rows repeated), each class-2 run widened by one column.
    CCoverWindow window(objects, EOS_Kept, 1, Vtrl::CSize(width, height));
    const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(gray);
    for (int32_t y = 0; y < height; ++y) {
        // The window holds the rows around y, so it has to be advanced once per row, in order,
        // before its spans are read.
        window.Advance(y);
        const CGrayColor* line = reader->LockLine(y);
        // Spans of constant positive cover, cut to the row; each counts its pixels in every
        // stripe it touches.
        window.ForEachSpan([&](int32_t begin, int32_t end, int32_t count) {
            const int32_t from = std::max(begin, 0);
            const int32_t to = std::min(end, width);
            // The cover count is only tested for being positive; pixels under several overlapping
            // runs weigh no more than those under one.
            if (count <= 0 || from >= to) {
                return;
            }
            const int32_t s0 = from / RecLineStripeWidth;
            const int32_t s1 = std::min((to - 1) / RecLineStripeWidth, lastStripe);
            // As in the first pass, the whole span goes to each stripe it touches: columns 30 to
            // 33 add four pixels to stripe 0 and the same four to stripe 1.
            for (int32_t s = s0; s <= s1; ++s) {
                CStripeHistogram& histogram = histograms[static_cast<size_t>(s)];
                for (int32_t c = from; c < to; ++c) {
                    ++histogram[line[c]];
                }
            }
        });
        reader->UnlockLine(y);
    }
}

// Each percentile is the first bin at which the cumulative count reaches q, plus one. The
// histogram must not be empty and n must be its sum; ComputeStripeThresholds ensures both, with at
// least 20 counts.
void CRecLineBinarizer::ThresholdsFromPercentiles(const CStripeHistogram& histogram, int32_t n, int32_t& low,
                                                  int32_t& middle, int32_t& high) const
{
    int32_t lowest = -1;
    int32_t highest = -1;
    for (int32_t v = 0; v < 256; ++v) {
        if (histogram[static_cast<size_t>(v)] != 0) {
            lowest = lowest < 0 ? v : lowest;
            highest = v;
        }
    }
    const auto percentile = [&](int64_t q) {
        if (q <= 0) {
            return lowest + 1;
        }
        int64_t cumulative = 0;
        int32_t bin = 255;
        for (int32_t v = 0; v < 256; ++v) {
            cumulative += histogram[static_cast<size_t>(v)];
            if (cumulative >= q) {
                bin = v;
                break;
            }
        }
        const int32_t value = bin + 1;
        // A cut at 255 would turn every pixel of the column black, and 256 does not fit the byte
        // arrays. The value just below the highest occupied bin is used instead, so the brightest
        // pixels stay white.
        return value >= 255 ? highest - 1 : value;
    };
    const int64_t total = n;
    int32_t first = 0;
    int32_t searchEnd = 0;
    // Brightness adjustment takes precedence over the alternative percentiles when both are set.
    // Its 4/5 point equals the 8/10 point that ends the search below, so in this mode the search
    // range is empty and high stays at first.
    if (m_params->GetBrightnessAdjustment()) {
        low = percentile(2 * total / 5);
        middle = percentile(3 * total / 5);
        first = percentile(4 * total / 5);
    } else if (m_params->GetAlternativePercentiles()) {
        low = percentile(37 * total / 100);
        middle = percentile(47 * total / 100);
        first = percentile(57 * total / 100);
    } else {
        low = percentile(32 * total / 100);
        middle = percentile(43 * total / 100);
        first = percentile(52 * total / 100);
    }
    searchEnd = percentile(8 * total / 10);
    high = first;
    int32_t best = 0;
    // Moves the high threshold to the least populated bin in [first, searchEnd), a valley between
    // ink and background. Empty bins are passed over and the lowest bin wins a tie: with counts 9,
    // 4, 0, 4 from bin 120 on and searchEnd 124, high becomes 121. Without a filled bin it stays
    // at first.
    for (int32_t v = std::max(first, 0); v < std::min(searchEnd, 256); ++v) {
        const int32_t count = histogram[static_cast<size_t>(v)];
        if (count > 0 && (best == 0 || count < best)) {
            best = count;
            high = v;
        }
    }
}

// Builds one histogram per stripe, derives three thresholds from each usable one and spreads them
// over its columns, then fills gaps, lowers and clears. False means that no stripe gave usable
// thresholds.
bool CRecLineBinarizer::ComputeStripeThresholds(const Vtrl::CPtr<IImage>& gray, const CEdgeObjects& objects,
                                                TRecLinePass pass)
{
    const int32_t width = m_workingSize.cx;
    std::vector<CStripeHistogram> histograms(static_cast<size_t>(m_stripeCount), CStripeHistogram{});
    if (pass == RLP_First) {
        AccumulateObjectHistograms(gray, objects, histograms);
    } else {
        AccumulateNeighbourhoodHistograms(gray, objects, histograms);
    }
    std::vector<uint8_t>* arrays = m_sets[pass];
    for (int32_t k = 0; k < 3; ++k) {
        arrays[k].assign(static_cast<size_t>(width), 0);
    }
    int32_t minLow = 255;
    int32_t minMiddle = 255;
    int32_t minHigh = 255;
    for (int32_t s = 0; s < m_stripeCount; ++s) {
        const CStripeHistogram& histogram = histograms[static_cast<size_t>(s)];
        int32_t nonEmpty = 0;
        int32_t sum = 0;
        const std::vector<CHistogramSegment> segments = FindHistogramSegments(histogram, nonEmpty, sum);
        // Too little data for a threshold: the columns keep the 0 that marks them as not set, and
        // FillThresholdGaps later bridges them from the neighbouring stripes.
        if (nonEmpty < 2 || sum < 20) {
            continue;
        }
        const bool irregular = IsIrregularHistogram(histogram, nonEmpty, sum, segments);
        int32_t low = 0;
        int32_t middle = 0;
        int32_t high = 0;
        if (nonEmpty < 10 || irregular) {
            const int32_t k = segments.front().first;
            const int32_t l = segments.back().end - 1;
            // The occupied gray range is cut at one third, one half and two thirds: from 40 to 100
            // the thresholds are 60, 70 and 80.
            low = k + (l - k) / 3;
            middle = (k + l) / 2;
            high = k + 2 * (l - k) / 3;
        } else {
            ThresholdsFromPercentiles(histogram, sum, low, middle, high);
        }
        low = std::clamp(low, 0, 255);
        middle = std::clamp(middle, 0, 255);
        high = std::clamp(high, 0, 255);
        minLow = std::min(minLow, low);
        minMiddle = std::min(minMiddle, middle);
        minHigh = std::min(minHigh, high);
        const int32_t from = s * RecLineStripeWidth;
        const int32_t to = std::min(width, from + RecLineStripeWidth);
        std::fill(arrays[0].begin() + from, arrays[0].begin() + to, static_cast<uint8_t>(low));
        std::fill(arrays[1].begin() + from, arrays[1].begin() + to, static_cast<uint8_t>(middle));
        std::fill(arrays[2].begin() + from, arrays[2].begin() + to, static_cast<uint8_t>(high));
    }
    // The minima start at 255, so one still there shows that no stripe lowered it. Returning now
    // also keeps that start value from becoming the base of the floors in
    // LowerThresholdsByEdgeDensity.
    if (minLow == 255 || minMiddle == 255 || minHigh == 255) {
        return false;
    }
    for (int32_t k = 0; k < 3; ++k) {
        FillThresholdGaps(arrays[k]);
    }
    // The order matters: lowering works on each column's value and would lift an unfilled 0 to the
    // floor, and clearing comes last because lowering would do the same to the 1s it writes.
    if (m_edgeStrength) {
        LowerThresholdsByEdgeDensity(objects, minLow, minMiddle, minHigh, pass);
    }
    ClearOutsideFocus(pass);
    return true;
}

// Measures, inside the focus rectangle if there is one, how much of each stripe's object pixels
// belongs to weak or oversized objects, and lowers the stripe's thresholds by up to 30 in
// proportion. The three minima are those of the stripes just computed in this pass.
void CRecLineBinarizer::LowerThresholdsByEdgeDensity(const CEdgeObjects& objects, int32_t minLow, int32_t minMiddle,
                                                     int32_t minHigh, TRecLinePass pass)
{
    const int32_t width = m_workingSize.cx;
    const size_t stripes = static_cast<size_t>(m_stripeCount);
    // CountStripeEdgeDensity.
    std::vector<int64_t> c0(stripes, 0);
    std::vector<int64_t> c1(stripes, 0);
    std::vector<int64_t> c2(stripes, 0);
    const int32_t top = m_hasFocus ? m_focus.top : 0;
    const int32_t bottom = m_hasFocus ? m_focus.bottom : objects.GetRowCount();
    const int32_t left = m_hasFocus ? m_focus.left : 0;
    const int32_t right = m_hasFocus ? m_focus.right : width;
    const int32_t limit = m_hasFocus ? (m_focus.bottom - m_focus.top) / 2 : 20;
    ForEachRun(objects, bottom, [&](int32_t y, const CEdgeRun& run) {
        if (y < top) {
            return;
        }
        const int32_t start = std::max(run.Start(), left);
        const int32_t end = std::min({run.End(), right, width});
        if (start >= end) {
            return;
        }
        const CEdgeObject& object = *run.Area;
        AddPerStripe(c0, start, end);
        if (object.State == EOS_Dropped && object.GetCountMinusOne() == 0) {
            AddPerStripe(c1, start, end);
        }
        if (object.State == EOS_AboveLocalThreshold && std::max(object.Width(), object.Height()) > limit) {
            AddPerStripe(c2, start, end);
        }
    });
    // No column is lowered further than 10 below the lowest stripe threshold of its level, which
    // keeps a crowded stripe near the rest of the line.
    const int32_t floors[3] = {std::max(minLow - 10, 0), std::max(minMiddle - 10, 0), std::max(minHigh - 10, 0)};
    for (size_t s = 0; s < stripes; ++s) {
        // Pixels of large objects count a quarter of those of the dropped ones. Both counters are
        // parts of c0, so a non-zero e implies a non-zero c0 and the division below is defined.
        const int64_t e = c2[s] / 4 + c1[s];
        if (e == 0) {
            continue;
        }
        // The reduction grows with the share e / c0 and is capped at one half: 10 of 100 pixels
        // give 6, 50 or more give 30, and a share below one sixtieth rounds to 0 and leaves the
        // stripe alone.
        const int64_t h = 2 * e >= c0[s] ? 30 : 60 * e / c0[s];
        if (h == 0) {
            continue;
        }
        const int32_t from = static_cast<int32_t>(s) * RecLineStripeWidth;
        const int32_t to = std::min(width, from + RecLineStripeWidth);
        for (int32_t k = 0; k < 3; ++k) {
            // The refinement starts from the first set at working columns (its copy from before
            // the stretch to the source width), the first pass from its own values.
            const std::vector<uint8_t>& base =
                pass == RLP_First || m_workingFirst[k].size() != static_cast<size_t>(width) ? m_sets[RLP_First][k]
                                                                                            : m_workingFirst[k];
            std::vector<uint8_t>& target = m_sets[pass][k];
            for (int32_t x = from; x < to && static_cast<size_t>(x) < base.size(); ++x) {
                // With a base of 100 and a floor of 87, h = 6 gives 94 while h = 30 stops at 87.
                // In the first pass base and target are the same array, but each column is read
                // before it is written and visited once, so reductions do not add up.
                target[static_cast<size_t>(x)] =
                    static_cast<uint8_t>(std::max<int64_t>(int64_t{base[static_cast<size_t>(x)]} - h, floors[k]));
            }
        }
    }
}

// Outside the focus the thresholds become 1 rather than 0, because 0 means not set; at 1 only the
// gray values 0 and 1 still turn black. Three columns on either side of the rectangle keep their
// thresholds: for a focus from 40 to 200, columns 0 to 36 and those from 203 on are overwritten.
void CRecLineBinarizer::ClearOutsideFocus(TRecLinePass pass)
{
    if (!m_hasFocus) {
        return;
    }
    const int32_t width = m_workingSize.cx;
    const int32_t leftEnd = std::clamp(m_focus.left - 3, 0, width);
    const int32_t rightStart = std::clamp(m_focus.right + 3, 0, width);
    for (std::vector<uint8_t>& values : m_sets[pass]) {
        const int32_t size = static_cast<int32_t>(values.size());
        std::fill(values.begin(), values.begin() + std::min(leftEnd, size), uint8_t{1});
        if (rightStart < size) {
            std::fill(values.begin() + rightStart, values.end(), uint8_t{1});
        }
    }
}

} // namespace Image
