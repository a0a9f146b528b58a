// The fast-crop lines finder and the adapted Hough transform.
#include "crop/fastcrop.linesfinder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "Image/transformerparams.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "Vtrl/sort.h"
#include "services/imageservices.h"

namespace Image {

namespace {

// A min-heap of at most `capacity` maxima keyed by value: a maximum enters a full heap only when
// strictly greater than the smallest entry.
class CBoundedMaximaHeap {
public:
    explicit CBoundedMaximaHeap(int32_t capacity) : m_capacity(static_cast<size_t>(capacity))
    {
        m_items.reserve(m_capacity);
    }

    // Keeps the strongest entries seen so far. With capacity 2, offering 5, 9, 5 and 7 ends with 7
    // and 9: the second 5 only ties with the smallest entry and is refused, then 7 replaces the
    // first 5. The capacity must be at least 1, because a full heap is compared through its first
    // entry.
    void Offer(const CPointWithByteValue& item)
    {
        if (m_items.size() < m_capacity) {
            m_items.push_back(item);
            size_t child = m_items.size() - 1;
            while (child > 0) {
                const size_t parent = (child - 1) / 2;
                if (m_items[parent].value <= m_items[child].value) {
                    break;
                }
                std::swap(m_items[parent], m_items[child]);
                child = parent;
            }
            return;
        }
        if (item.value > m_items[0].value) {
            m_items[0] = item;
            SiftDown(0, m_items.size());
        }
    }

    // Heap sort: the entries by value, largest first.
    std::vector<CPointWithByteValue> TakeSorted()
    {
        // Each pass moves the smallest remaining entry behind the others, so a min-heap ends up in
        // descending order: 5, 9, 7 becomes 7, 9, 5 and then 9, 7, 5. The entries are moved out at
        // the end, so the heap is used up by this call.
        for (size_t end = m_items.size(); end > 1; --end) {
            std::swap(m_items[0], m_items[end - 1]);
            SiftDown(0, end - 1);
        }
        return std::move(m_items);
    }

private:
    // Restores the heap order below one node, looking only at the first `size` entries. Entries
    // after them are already sorted out by TakeSorted and must stay where they are.
    void SiftDown(size_t node, size_t size)
    {
        for (;;) {
            const size_t left = 2 * node + 1;
            if (left >= size) {
                return;
            }
            size_t smallest = left;
            if (left + 1 < size && m_items[left + 1].value < m_items[left].value) {
                smallest = left + 1;
            }
            if (m_items[smallest].value >= m_items[node].value) {
                return;
            }
            std::swap(m_items[smallest], m_items[node]);
            node = smallest;
        }
    }

    size_t m_capacity;
    std::vector<CPointWithByteValue> m_items;
};

// A point exactly on the limit belongs to the first list. For a Hough image of 768 by 256 the
// limit is 896, so (400, 96) goes to the first list and (400, 97) to the second.
bool IsInSecondList(const CPointWithByteValue& point, int32_t houghWidth, int32_t houghHeight)
{
    return int64_t{point.y} + 2 * int64_t{point.x} > int64_t{houghWidth} + houghHeight / 2;
}

// x rounded half away from zero of t / divisor, divisor > 0, in the line's 32-bit arithmetic.
int32_t DivideRounded(int32_t t, int32_t divisor)
{
    // Integer division cuts towards zero, so half the divisor is added with the sign of t. With
    // divisor 4, 7 gives 9 / 4 = 2, 5 gives 7 / 4 = 1, and -6 gives -8 / 4 = -2.
    const int32_t half = divisor / 2;
    return t > 0 ? (t + half) / divisor : (t - half) / divisor;
}

} // namespace

Vtrl::CPtr<IImage> PadImageRowsForHough(const Vtrl::CPtr<IImage>& gray, int32_t pad)
{
    Vtrl::CheckInternal(!gray.IsNull() && gray->GetColorType() == ICT_Gray);
    Vtrl::CheckInternal(pad >= 0);
    const Vtrl::CPtr<IImageInfo> info = gray->GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    // The margins give columns to lines that cross the first row outside the map. A row a b c with
    // pad 2 becomes 0 0 a b c 0 0.
    const Vtrl::CPtr<IImage> padded = GetImageServices()->CreateMappedGrayImage(width + 2 * pad, height, 0, 4);
    const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(gray);
    const Vtrl::CPtr<IGrayImageWriter> writer = CreateGrayImageWriter(padded);
    for (int32_t y = 0; y < height; ++y) {
        CGrayColor* out = writer->LockLine(y);
        std::memset(out, 0, static_cast<size_t>(pad));
        std::memcpy(out + pad, reader->LockLine(y), static_cast<size_t>(width));
        reader->UnlockLine(y);
        std::memset(out + pad + width, 0, static_cast<size_t>(pad));
        writer->UnlockLine(y);
    }
    return padded;
}

Vtrl::CPtr<IImage> AdaptedHoughTransform(const Vtrl::CPtr<IImage>& gray)
{
    Vtrl::CheckInternal(!gray.IsNull() && gray->GetColorType() == ICT_Gray);
    const int32_t height = gray->GetImageInfo()->GetHeight();
    // The lower bound is tested as well because the smallest negative integer, once cast to
    // unsigned, also has a single bit set.
    Vtrl::CheckInternal(height >= 1 && std::has_single_bit(static_cast<uint32_t>(height)));
    return RunTransformerByName(PadImageRowsForHough(gray, height), FastHoughTransformerTransformerName);
}

// Copies the pixels so that callers can read several rows at once and in any order without holding
// line locks.
CPixelPlane ReadGrayPlane(const Vtrl::CPtr<IImage>& gray)
{
    Vtrl::CheckInternal(!gray.IsNull() && gray->GetColorType() == ICT_Gray);
    const Vtrl::CPtr<IImageInfo> info = gray->GetImageInfo();
    CPixelPlane plane;
    plane.Resize(info->GetWidth(), info->GetHeight(), 8, info->GetWidth());
    const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(gray);
    for (int32_t y = 0; y < plane.Height; ++y) {
        std::memcpy(plane.Row(y), reader->LockLine(y), static_cast<size_t>(plane.Width));
        reader->UnlockLine(y);
    }
    return plane;
}

void FindFastCropHoughMaxima(const Vtrl::CPtr<IImage>& hough, const CPixelPlane& houghPlane, int32_t maximaMode,
                             int32_t linesPerSide, std::vector<CPointWithByteValue>& first,
                             std::vector<CPointWithByteValue>& second)
{
    Vtrl::CheckInternal(first.empty() && second.empty());
    const int32_t wq = houghPlane.Width;
    const int32_t hq = houghPlane.Height;
    if (maximaMode == 1) {
        // The test below reads all eight neighbours, so border pixels are never candidates and a
        // smaller plane has none at all.
        if (wq < 3 || hq < 3) {
            return;
        }
        Vtrl::CheckInternal(linesPerSide >= 1);
        CBoundedMaximaHeap heaps[2] = {CBoundedMaximaHeap(linesPerSide), CBoundedMaximaHeap(linesPerSide)};
        for (int32_t y = 1; y < hq - 1; ++y) {
            const uint8_t* up = houghPlane.Row(y - 1);
            const uint8_t* row = houghPlane.Row(y);
            const uint8_t* down = houghPlane.Row(y + 1);
            for (int32_t x = 1; x < wq - 1; ++x) {
                const uint8_t g = row[x];
                // The comparison is strict on one half of the neighbours only, so two equal
                // neighbours cannot both pass and a plateau does not flood the lists. In a row 0 9
                // 9 0 with smaller values around it, the first 9 fails against its equal right
                // neighbour and the second passes. Flat background fails for the same reason.
                if (g < up[x - 1] || g < up[x] || g < row[x - 1] || g < down[x - 1] || g <= up[x + 1] ||
                    g <= row[x + 1] || g <= down[x] || g <= down[x + 1]) {
                    continue;
                }
                const CPointWithByteValue point{x, y, g};
                // Each side has its own heap, so many strong lines on one side cannot push out the
                // candidates of the other.
                heaps[IsInSecondList(point, wq, hq) ? 1 : 0].Offer(point);
            }
        }
        first = heaps[0].TakeSorted();
        second = heaps[1].TakeSorted();
        return;
    }
    CNonMaximumSuppression state;
    state.radiusX = maximaMode;
    state.radiusY = maximaMode;
    Vtrl::CArray<CPointWithByteValue> maxima;
    SuppressNonMaxima(state, hough, maxima);
    for (int i = 0; i < maxima.GetSize(); ++i) {
        (IsInSecondList(maxima[i], wq, hq) ? second : first).push_back(maxima[i]);
    }
    const auto larger = [](const CPointWithByteValue& a, const CPointWithByteValue& b) { return a.value > b.value; };
    for (std::vector<CPointWithByteValue>* list : {&first, &second}) {
        // Sorting has to come before the cut, so that the entries dropped are the weakest. A
        // negative limit counts as 0 here and empties the lists, whereas mode 1 insists on at
        // least one line.
        Vtrl::QuickSort(list->data(), static_cast<int>(list->size()), larger);
        if (list->size() > static_cast<size_t>(std::max(linesPerSide, 0))) {
            list->resize(static_cast<size_t>(std::max(linesPerSide, 0)));
        }
    }
}

// Example for height 256 and maximum (300, 200): A = -256, B = -55, C = 44 * 256 = 11264. The line
// crosses row 0 at column 44 and row 256 at column -11, and Position is their mean, 16.5.
CFastCropLine MakeFastCropLine(const CPointWithByteValue& maximum, int32_t height)
{
    const int32_t h = height;
    CFastCropLine line;
    line.A = -h;
    line.B = maximum.y + 1 - h;
    line.C = static_cast<int64_t>((maximum.x - h) * h);
    line.Maximum = maximum;
    line.MaximumValue = static_cast<uint8_t>(maximum.value);
    line.Position = static_cast<float>((maximum.x - h) + (maximum.x + maximum.y + 1 - 2 * h)) / 2.0f;
    return line;
}

void ComputeFastCropLineFeatures(CFastCropLine& line, const CPixelPlane& map, const CPixelPlane& hough,
                                 const CFastCropLinesFinderParams& params)
{
    Vtrl::CheckInternal(line.ValueProfile.empty() && line.SupportProfile.empty() && line.OuterSupportProfile.empty());
    Vtrl::CheckInternal(line.HoughSamples.empty());
    Vtrl::CheckInternal(map.BitsPerPixel == 8 && map.Width >= 1 && line.A < 0);
    const int32_t h = map.Height;
    const int32_t w = map.Width;
    const int32_t d = params.ProfileBandHalfWidth;
    // The row loop solves the equation for x as (B r + C) / -A. The check that A is negative makes
    // this divisor positive, as DivideRounded needs. It also means that features must be computed
    // before A and B are exchanged for the transposed direction.
    const int32_t divisor = -line.A;
    const int32_t c = static_cast<int32_t>(line.C);
    // One entry more than there are rows: entry r holds the sum of the rows before r, so the sum
    // over rows a to b - 1 is p[b] - p[a] with no special case for the first row.
    line.ValueProfile.resize(static_cast<size_t>(h) + 1);
    line.SupportProfile.resize(static_cast<size_t>(h) + 1);
    float value = 0;
    float support = 0;
    for (int32_t r = 0; r < h; ++r) {
        // Continuing the example of A = -256, B = -55, C = 11264: row 128 gives 4224 / 256 = 16.5,
        // rounded to 17. With half-width 2 the band covers columns 15 to 19.
        const int32_t x = DivideRounded(line.B * r + c, divisor);
        int32_t lo = std::max(x - d, 0);
        int32_t hi = std::min(x + d, w - 1);
        // A band wholly outside the map samples the row's first pixel.
        if (lo > hi) {
            lo = hi = 0;
        }
        const uint8_t* row = map.Row(r);
        const uint8_t sample = *std::max_element(row + lo, row + hi + 1);
        value += sample;
        // Rows without support count against the line. Of 256 rows, 200 supported ones end at 200
        // - 56 = 144.
        support += sample > FastCropEdgeSupportLevel ? 1.0f : -1.0f;
        line.ValueProfile[static_cast<size_t>(r) + 1] = value;
        line.SupportProfile[static_cast<size_t>(r) + 1] = support;
    }
    line.OuterSupportProfile = line.SupportProfile;

    line.HoughSamples.reserve(params.HoughSampleOffsets.size());
    for (const CFastCropSampleOffset& offset : params.HoughSampleOffsets) {
        // Offsets that leave the Hough image take the nearest border pixel instead of being
        // skipped, because the classifier's vector needs one sample for each offset. The sum is
        // made in 64 bits so that a large offset from the model cannot overflow.
        const int64_t y = std::clamp<int64_t>(int64_t{line.Maximum.y} + offset.Dy, 0, hough.Height - 1);
        const int64_t x = std::clamp<int64_t>(int64_t{line.Maximum.x} + offset.Dx, 0, hough.Width - 1);
        line.HoughSamples.push_back(static_cast<float>(hough.Row(static_cast<int32_t>(y))[x]) * 0.003921569f);
    }

    // The quarter sums are read at h / 4 and 3h / 4, which must be whole rows. Heights 1 and 2
    // pass the power-of-two check of the transform but stop here.
    Vtrl::CheckInternal(h % 4 == 0);
    const std::vector<float>& p = line.ValueProfile;
    const size_t n = static_cast<size_t>(h);
    // Splits the total into first quarter, middle half and last quarter. Profile values 10, 39 and
    // 59 at the three marks give q1 = 10, mid = 29 and q4 = 20, so the ratios are 10 / 40 = 0.25
    // and 20 / 50 = 0.4. The added 1 prevents a division by zero for a line without any edge.
    const float q1 = p[n / 4];
    const float mid = p[3 * n / 4] - q1;
    const float q4 = p[n] - mid - q1;
    line.FirstQuarterRatio = q1 / (mid + q1 + 1);
    line.LastQuarterRatio = q4 / (q4 + mid + 1);
}

Nvrx::CFloatVector MakeFastCropLineFeatures(const CFastCropLine& line, const CFastCropLinesFinderParams& params)
{
    const int count = static_cast<int>(line.HoughSamples.size());
    Vtrl::CheckInternal(line.HoughSamples.size() == params.HoughSampleOffsets.size());
    // The classifier knows its inputs only by index, so this order is part of the model's meaning.
    // With 5 offsets the vector has 8 entries, the position at index 5 and the ratios at 6 and 7.
    Nvrx::CFloatVector vector(count + 3);
    for (int i = 0; i < count; ++i) {
        vector.SetAt(i, line.HoughSamples[static_cast<size_t>(i)]);
    }
    vector.SetAt(count, line.Position);
    vector.SetAt(count + 1, line.FirstQuarterRatio);
    vector.SetAt(count + 2, line.LastQuarterRatio);
    return vector;
}

void FindFastCropLineCandidates(const Vtrl::CPtr<IImage>& map, const CFastCropLinesFinderParams& params,
                                std::vector<CFastCropLine>& first, std::vector<CFastCropLine>& second)
{
    Vtrl::CheckInternal(first.empty() && second.empty());
    const Vtrl::CPtr<IImage> hough = AdaptedHoughTransform(map);
    const CPixelPlane houghPlane = ReadGrayPlane(hough);
    std::vector<CPointWithByteValue> maxima[2];
    // One transform serves both sides of a direction. It is passed twice because mode 1 scans the
    // plane while the other modes run the suppression on the image.
    FindFastCropHoughMaxima(hough, houghPlane, params.MaximaMode, params.LinesPerSide, maxima[0], maxima[1]);
    const CPixelPlane mapPlane = ReadGrayPlane(map);
    std::vector<CFastCropLine>* lists[2] = {&first, &second};
    for (size_t side = 0; side < 2; ++side) {
        lists[side]->reserve(maxima[side].size());
        for (const CPointWithByteValue& maximum : maxima[side]) {
            CFastCropLine line = MakeFastCropLine(maximum, mapPlane.Height);
            ComputeFastCropLineFeatures(line, mapPlane, houghPlane, params);
            lists[side]->push_back(std::move(line));
        }
    }
}

double ClassifyFastCropVector(const Nvrx::IModel& classifier, const Nvrx::CFloatVector& vector)
{
    Nvrx::CClassificationResult result;
    classifier.Classify(vector, result);
    // Two probabilities are needed before index 1 can be read; a shorter answer scores 0 and ranks
    // the line low.
    return result.Probability.size() >= 2 ? result.Probability[1] : 0.0;
}

void CFastCropLinesFinder::ScoreAndSort(std::vector<CFastCropLine>& lines) const
{
    for (CFastCropLine& line : lines) {
        Vtrl::CheckInternal(!m_params->LineClassifier.IsNull());
        line.Score = ClassifyFastCropVector(*m_params->LineClassifier, MakeFastCropLineFeatures(line, *m_params));
    }
    // Lines are moved whole by swaps; the profiles travel with them.
    std::vector<int32_t> order(lines.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = static_cast<int32_t>(i);
    }
    // Sorts indices and not lines, so each line with its profiles is moved just once afterwards.
    // Scores 0.2, 0.9, 0.5 give the order 1, 2, 0.
    Vtrl::QuickSort(order.data(), static_cast<int>(order.size()), [&lines](int32_t a, int32_t b) {
        return lines[static_cast<size_t>(a)].Score > lines[static_cast<size_t>(b)].Score;
    });
    std::vector<CFastCropLine> sorted;
    sorted.reserve(lines.size());
    for (const int32_t index : order) {
        sorted.push_back(std::move(lines[static_cast<size_t>(index)]));
    }
    lines = std::move(sorted);
}

void FindFastCropSideCandidates(const Vtrl::CPtr<IImage>& edgeMap, const CFastCropLinesFinderParams& params,
                                CFastCropLineLists& lists)
{
    // The lists are checked before any work, since candidates are appended and old entries would
    // mix with new ones.
    for (const std::vector<CFastCropLine>& side : lists.Sides) {
        Vtrl::CheckInternal(side.empty());
    }
    FindFastCropLineCandidates(edgeMap, params, lists.Sides[0], lists.Sides[2]);
    FindFastCropLineCandidates(TransposeImage(edgeMap), params, lists.Sides[1], lists.Sides[3]);
    // Transposing exchanges x and y, so A x + B y + C = 0 found there reads B x + A y + C = 0 in
    // the edge map. Only the coefficients are turned: the maximum, the position and the profiles
    // still refer to the transposed map, and the profiles run along the edge map's columns.
    for (const int side : {1, 3}) {
        for (CFastCropLine& line : lists.Sides[side]) {
            std::swap(line.A, line.B);
        }
    }
}

void CFastCropLinesFinder::FindLines(const Vtrl::CPtr<IImage>& edgeMap, CFastCropLineLists& lists) const
{
    FindFastCropSideCandidates(edgeMap, *m_params, lists);
    // Scoring may follow the exchange because the feature vector uses the samples, position and
    // ratios, not A or B.
    for (std::vector<CFastCropLine>& side : lists.Sides) {
        ScoreAndSort(side);
    }
}

} // namespace Image
