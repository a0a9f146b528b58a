// Image::CLineFinderNew: gradient, seeds, line growth, the line tests and the curves.
#include "lines/linefindernew.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Image/imageinfo.h"
#include "Image/imageservices.h"
#include "Vtrl/errors.h"
#include "Vtrl/sort.h"
#include "edges/imagecurve.h"
#include "filters/orientedgradient.h"
#include "lines/linefinderparams.h"
#include "lines/segmentslinesurroundingcreator.h"
#include "services/imageservices.h"

namespace Image {

namespace {

// Turns an image into line curves in two phases. Find computes the gradient planes, sorts the
// magnitude's maxima into seeds with one flag each, and prepares the builder. Collecting then
// walks the seeds, grows and trims a line from each flagged one, tests it, and clears the flags
// under an accepted line's cover, so each accepted line shapes what is tried later. Flags and
// buckets refer to seeds by position, so the three are rebuilt together. Collecting, excluding and
// limiting all check that Find has run.
const Vtrl::CClassRegistration<CLineFinderNew, ILineFinderNew> g_registration(LineFinderNewClassName);

// Whether every node of `line` (the first point of each segment and the last point of the last
// segment) passes `test`; stops at the first that fails, as most lines lie far from a new cover.
template <class Test> bool AllNodes(const CSegmentsLine& line, const Test& test)
{
    for (const CImageSegment* s = line.GetFirst(); s != nullptr; s = s->GetNext()) {
        if (!test(s->GetFirstPoint())) {
            return false;
        }
    }
    // Needs a non-empty line whose segments all have points. Inner segments are judged by their
    // first point alone, so a cover may miss their other points and still pass.
    return test(line.GetLast()->GetLastPoint());
}

// Trims one end of `segment`: `fromStart` drops the points before the first index (counted from
// that end) at which the running sum of strengths exceeds the bound. False when no index does.
bool TrimSegmentEnd(CImageSegment& segment, bool fromStart)
{
    const Vtrl::CArray<CImageCurvePoint>& points = segment.GetPoints();
    const int32_t count = points.GetSize();
    // Weights 2, 3, 9, 10 have mean 6 and bound 6. From the start the running sum is 2, 5, 14, so
    // the first two points go and the 9 that crosses the bound stays. A single point never exceeds
    // its own mean, and neither do points of zero strength, so such a segment gives false.
    const double bound = std::ceil(segment.GetMean());
    int64_t sum = 0;
    for (int32_t k = 0; k < count; ++k) {
        const int32_t index = fromStart ? k : count - 1 - k;
        sum += points[index].Weight;
        if (static_cast<double>(sum) > bound) {
            // The kept points are copied to a new array because `points` refers to the segment's
            // own array, which SetPoints replaces. SetPoints also recomputes the mean, so a later
            // trim of the same segment works with a new bound.
            Vtrl::CArray<CImageCurvePoint> kept;
            const int32_t begin = fromStart ? index : 0;
            const int32_t end = fromStart ? count : index + 1;
            kept.SetBufferSize(end - begin);
            for (int32_t i = begin; i < end; ++i) {
                kept.Add(points[i]);
            }
            segment.SetPoints(std::move(kept));
            return true;
        }
    }
    return false;
}

} // namespace

CLineFinderNew::CLineFinderNew()
{
    // Going through SetValues hands the defaults to the builder as well as to the finder's own
    // members.
    SetValues(CLineFinderNewValues{});
}

void CLineFinderNew::SetParams(const Vtrl::CPtr<ILineFinderNewParams>& params)
{
    Vtrl::CheckInternal(!params.IsNull());
    CLineFinderNewValues v;
    v.ReservedValue = params->GetReservedValue();
    v.SegmentLength = params->GetSegmentLength();
    v.NextSegmentAngle = params->GetNextSegmentAngle();
    v.SuppressionRadius = params->GetSuppressionRadius();
    v.MinSeedStrength = params->GetMinSeedStrength();
    v.MinStartSegmentMean = params->GetMinStartSegmentMean();
    v.NextSegmentMeanFactor = params->GetNextSegmentMeanFactor();
    v.MinNextSegmentMean = params->GetMinNextSegmentMean();
    v.SurroundingWidth = params->GetSurroundingWidth();
    v.MinLinePointCount = params->GetMinLinePointCount();
    v.MinLineMean = params->GetMinLineMean();
    v.HistogramGradientThreshold = params->GetHistogramGradientThreshold();
    v.HistogramBinCount = params->GetHistogramBinCount();
    v.HistogramPeakPercent = params->GetHistogramPeakPercent();
    v.MaxLineTurnAngle = params->GetMaxLineTurnAngle();
    v.CandidateMeanWeight = params->GetCandidateMeanWeight();
    v.MaxSlopeRatio = params->GetMaxSlopeRatio();
    v.ConsumeLineGradient = params->GetConsumeLineGradient();
    SetValues(v);
}

// The suppression radius and the seed threshold take effect at the next Find. The finder's point
// count, mean, slope, cover width and consume settings are read while lines are collected, so
// changing them affects seeds already found.
void CLineFinderNew::SetValues(const CLineFinderNewValues& values)
{
    m_builder.SetParams(values);
    m_suppressionRadius = values.SuppressionRadius;
    m_seedThreshold = values.MinSeedStrength;
    m_minLinePointCount = values.MinLinePointCount;
    m_minLineMean = values.MinLineMean;
    m_coverWidth = values.SurroundingWidth;
    m_consumeGradient = values.ConsumeLineGradient;
    m_slopeRatio = values.MaxSlopeRatio;
}

void CLineFinderNew::Find(const Vtrl::CPtr<IImage>& image, const int32_t& direction, const Vtrl::CPtr<IRegion>& region)
{
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CheckInternal(image->GetColorType() == ICT_Gray || image->GetColorType() == ICT_RGB);
    // A negative radius would give suppression bands of no rows.
    Vtrl::CheckInternal(m_suppressionRadius >= 0);
    m_direction = direction;
    m_suppression.radiusX = m_suppressionRadius;
    m_suppression.radiusY = m_suppressionRadius;

    const Vtrl::CPtr<IImageServices> services = GetImageServices();
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    const Vtrl::CPtr<IImage> horizontal = services->CreateMappedGrayImage(width, height, 0, 4);
    const Vtrl::CPtr<IImage> vertical = services->CreateMappedGrayImage(width, height, 0, 4);
    const Vtrl::CPtr<IImage> magnitude = services->CreateMappedGrayImage(width, height, 0, 4);
    COrientedGradientCalculator calculator;
    // The two component planes go to the builder, while the magnitude serves only to find the
    // seeds.
    ComputeOrientedGradient(calculator, image, horizontal, vertical, magnitude);

    FindCandidates(magnitude, region);
    // Setup comes before the limit because the region is applied to the planes Setup has just been
    // given. FindCandidates has already applied the same region to the seeds.
    m_builder.Setup(horizontal, vertical, direction);
    if (!region.IsNull()) {
        m_builder.LimitToRegion(region);
    }
    m_found = true;
}

void CLineFinderNew::FindCandidates(const Vtrl::CPtr<IImage>& magnitude, const Vtrl::CPtr<IRegion>& region)
{
    m_seeds.SetSize(0);
    SuppressNonMaximaKeepingPlateaus(m_suppression, magnitude, m_seeds);
    // The sort must come before the flags and the bucket index, since both address a seed by its
    // position in this list.
    Vtrl::QuickSort(m_seeds.begin(), m_seeds.GetSize(),
                    [](const CPointWithByteValue& a, const CPointWithByteValue& b) { return a.value > b.value; });
    m_seedFlags.assign(static_cast<size_t>(m_seeds.GetSize()), 1);
    for (int32_t i = 0; i < m_seeds.GetSize(); ++i) {
        // The comparison is strict: with a threshold of 2, a seed of value 2 loses its flag and
        // one of value 3 keeps it. Weak seeds stay in the list, so positions do not shift.
        if (!(m_seeds[i].value > m_seedThreshold)) {
            m_seedFlags[i] = 0;
        }
    }
    IndexSeeds(magnitude->GetImageInfo()->GetWidth(), magnitude->GetImageInfo()->GetHeight());
    if (!region.IsNull()) {
        ClearSeedsIn(*region, false);
    }
}

void CLineFinderNew::IndexSeeds(int32_t width, int32_t height)
{
    // Rounds up so that a partial bucket at the edge counts: a width of 100 gives (100 + 31) / 32
    // = 4 columns. BucketOf uses the column count, so it must be set before any seed is placed.
    m_bucketColumns = (width + SeedBucketSide - 1) / SeedBucketSide;
    m_bucketRows = (height + SeedBucketSide - 1) / SeedBucketSide;
    m_bucketStart.assign(static_cast<size_t>(m_bucketColumns) * m_bucketRows + 1, 0);
    for (int32_t i = 0; i < m_seeds.GetSize(); ++i) {
        // A counting sort: each count goes one slot past its bucket, so that the running sums
        // become start positions. Buckets with 2, 0 and 1 seeds give 0, 2, 0, 1 and then 0, 2, 2,
        // 3; bucket b holds the range from start[b] up to start[b + 1], and the middle one is
        // empty.
        ++m_bucketStart[BucketOf(m_seeds[i].x, m_seeds[i].y) + 1];
    }
    for (size_t b = 1; b < m_bucketStart.size(); ++b) {
        m_bucketStart[b] += m_bucketStart[b - 1];
    }
    m_bucketSeeds.resize(static_cast<size_t>(m_seeds.GetSize()));
    // The write positions advance in a copy, which leaves m_bucketStart intact for lookups.
    std::vector<int32_t> fill(m_bucketStart.begin(), m_bucketStart.end() - 1);
    for (int32_t i = 0; i < m_seeds.GetSize(); ++i) {
        m_bucketSeeds[fill[BucketOf(m_seeds[i].x, m_seeds[i].y)]++] = i;
    }
}

void CLineFinderNew::ClearSeedsIn(const IRegion& region, bool inside)
{
    Vtrl::CheckInternal(m_seedFlags.size() == static_cast<size_t>(m_seeds.GetSize()));
    // With `inside` false the seeds to clear lie outside the region and can be in any bucket, so
    // the whole list is walked.
    if (!inside) {
        for (int32_t i = 0; i < m_seeds.GetSize(); ++i) {
            if (m_seedFlags[i] != 0 && !region.PtInRegion(Vtrl::CPoint(m_seeds[i].x, m_seeds[i].y))) {
                m_seedFlags[i] = 0;
            }
        }
        return;
    }
    // Only the seeds of the buckets under the region's bounding box can lie inside it: every kept
    // line retires the seeds under its cover, and a walk over all seeds each time would make a
    // page of many lines quadratic.
    if (region.IsEmpty() || m_bucketColumns == 0) {
        return;
    }
    const Vtrl::CRect bounds = region.GetBoundingRect();
    const int32_t left = std::max(0, bounds.left) / SeedBucketSide;
    const int32_t top = std::max(0, bounds.top) / SeedBucketSide;
    // The right and bottom edges are exclusive, hence the - 1: a box from 30 to 70 covers columns
    // 30 / 32 = 0 to 69 / 32 = 2. A box beyond the last column makes left exceed right and the
    // loop does nothing. Buckets may reach outside the region, so each seed is still tested on its
    // own.
    const int32_t right = std::min(m_bucketColumns - 1, (std::max(0, bounds.right) - 1) / SeedBucketSide);
    const int32_t bottom = std::min(m_bucketRows - 1, (std::max(0, bounds.bottom) - 1) / SeedBucketSide);
    for (int32_t by = top; by <= bottom; ++by) {
        for (int32_t bx = left; bx <= right; ++bx) {
            const size_t bucket = static_cast<size_t>(by) * m_bucketColumns + bx;
            for (int32_t k = m_bucketStart[bucket]; k < m_bucketStart[bucket + 1]; ++k) {
                const int32_t i = m_bucketSeeds[k];
                if (m_seedFlags[i] != 0 && region.PtInRegion(Vtrl::CPoint(m_seeds[i].x, m_seeds[i].y))) {
                    m_seedFlags[i] = 0;
                }
            }
        }
    }
}

// The planes and the seeds must change together: otherwise seeds would still be grown inside the
// region, or lines from other seeds would still follow the gradient there. Cleared flags come back
// only with the next Find.
void CLineFinderNew::ExcludeRegion(const Vtrl::CPtr<IRegion>& region)
{
    Vtrl::CheckInternal(m_found);
    Vtrl::CheckInternal(!region.IsNull());
    m_builder.ExcludeRegion(region);
    ClearSeedsIn(*region, true);
}

void CLineFinderNew::LimitToRegion(const Vtrl::CPtr<IRegion>& region)
{
    Vtrl::CheckInternal(m_found);
    Vtrl::CheckInternal(!region.IsNull());
    m_builder.LimitToRegion(region);
    // Clears the seeds outside the region, the reverse of ExcludeRegion. Repeated limits and
    // exclusions add up.
    ClearSeedsIn(*region, false);
}

void CLineFinderNew::TrimLineEnds(CSegmentsLine& line)
{
    if (line.IsEmpty()) {
        return;
    }
    CImageSegment* first = line.GetFirst();
    if (TrimSegmentEnd(*first, true)) {
        first->SetStartOpen(false);
    } else {
        // A segment too weak to trim is removed whole. The next one becomes the first but is not
        // trimmed at its start in this call.
        line.Delete(first);
    }
    if (line.IsEmpty()) {
        return;
    }
    // In a line of one segment this is the segment just trimmed, now with its new mean. If 9 and
    // 10 were kept, the mean is 9.5 and the bound 10; from the end the sum is 10, then 19, so only
    // the 9 remains.
    CImageSegment* last = line.GetLast();
    if (TrimSegmentEnd(*last, false)) {
        last->SetEndOpen(false);
    } else {
        line.Delete(last);
    }
}

// Takes absolute differences. With direction 1 and ratio 0.5, (10, 4) passes as 4 < 5 and (10, 5)
// fails as 5 < 5 is false. An exact diagonal fails directions 0 and 1, and also direction 2 unless
// the ratio is above 1.
bool CLineFinderNew::PassesDirection(int64_t dx, int64_t dy) const
{
    if ((m_direction == 1 && !(dx > dy)) || (m_direction == 0 && !(dy > dx))) {
        return false;
    }
    return static_cast<double>(std::min(dx, dy)) < static_cast<double>(std::max(dx, dy)) * m_slopeRatio;
}

bool CLineFinderNew::IsStrongLine(const CSegmentsLine& line) const
{
    int64_t points = 0;
    int64_t strength = 0;
    for (const CImageSegment* s = line.GetFirst(); s != nullptr; s = s->GetNext()) {
        points += s->GetPointCount();
        strength += s->GetStrengthSum();
    }
    // The mean is taken over all points, so long segments weigh more: 10 points with sum 100 and
    // 30 points with sum 60 give 160 / 40 = 4, not the 6 that averaging the two means would give.
    // The test for points above 0 guards the division when the minimum count is 0 or less.
    return points >= m_minLinePointCount && points > 0 &&
           static_cast<double>(strength) / static_cast<double>(points) >= m_minLineMean;
}

void CLineFinderNew::AddLineReplacingCovered(CSegmentsLines& lines, std::unique_ptr<CSegmentsLine> line)
{
    Vtrl::CheckInternal(line != nullptr);
    const Vtrl::CPtr<IRegion>& cover = line->GetCover();
    Vtrl::CheckInternal(!cover.IsNull());
    const Vtrl::CRect bounds = cover->GetBoundingRect();
    CSegmentsLines survivors;
    survivors.reserve(lines.size() + 1);
    // Walking backwards reverses the survivors: with lines A, B, C and a new D that covers B, the
    // result is C, A, D. Callers must not take the list as being in order of seed strength.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const bool covered = AllNodes(**it, [&](const CImageCurvePoint& p) {
            // The cheap box test comes first and spares the region lookup for points far from the
            // cover.
            return p.X >= bounds.left && p.X < bounds.right && p.Y >= bounds.top && p.Y < bounds.bottom &&
                   cover->PtInRegion(Vtrl::CPoint(p.X, p.Y));
        });
        if (!covered) {
            survivors.push_back(std::move(*it));
        }
    }
    survivors.push_back(std::move(line));
    // Lines not moved out are the covered ones; they are destroyed here with the old vector.
    lines = std::move(survivors);
}

void CLineFinderNew::CollectLines(CSegmentsLines& lines)
{
    Vtrl::CheckInternal(m_found);
    Vtrl::CheckInternal(lines.empty());
    Vtrl::CheckInternal(m_seedFlags.size() == static_cast<size_t>(m_seeds.GetSize()));
    m_triedSeeds = 0;
    for (int32_t i = 0; i < m_seeds.GetSize(); ++i) {
        // Only flagged seeds use up the limit, but each of them does, even when its line is then
        // rejected.
        if (m_triedSeeds >= MaxTriedSeeds) {
            break;
        }
        if (m_seedFlags[i] == 0) {
            continue;
        }
        ++m_triedSeeds;
        auto line = std::make_unique<CSegmentsLine>();
        m_builder.BuildLine(Vtrl::CPoint(m_seeds[i].x, m_seeds[i].y), *line);
        // Trimming comes before the tests, so the direction, count and mean are judged on the line
        // as it would be returned.
        TrimLineEnds(*line);
        if (line->IsEmpty()) {
            continue;
        }
        const CImageCurvePoint& a = line->GetFirst()->GetFirstPoint();
        const CImageCurvePoint& b = line->GetLast()->GetLastPoint();
        if (a.X == b.X && a.Y == b.Y) {
            continue;
        }
        if (!PassesDirection(std::llabs(int64_t{a.X} - b.X), std::llabs(int64_t{a.Y} - b.Y)) || !IsStrongLine(*line)) {
            continue;
        }
        line->SetCover(CreateSegmentsLineCover(*line, m_coverWidth));
        // Later seeds under the cover are skipped from here on; a rejected line clears none. The
        // flags are not restored afterwards, so another call without a new Find starts from the
        // reduced set.
        ClearSeedsIn(*line->GetCover(), true);
        if (m_consumeGradient) {
            // Zeroed planes keep later lines from gaining strength along this one, even when they
            // start from a seed outside the cover.
            m_builder.ExcludeRegion(line->GetCover());
        }
        // Must come last, as it takes the line, and it needs the cover set above.
        AddLineReplacingCovered(lines, std::move(line));
    }
}

Vtrl::CPtr<IImageCurve> CLineFinderNew::ConvertLineToCurve(const CSegmentsLine& line)
{
    Vtrl::CheckInternal(!line.IsEmpty());
    Vtrl::CArray<CImageCurvePoint> points;
    Vtrl::CArray<Vtrl::CPoint> vertices;
    for (const CImageSegment* s = line.GetFirst(); s != nullptr; s = s->GetNext()) {
        for (const CImageCurvePoint& p : s->GetPoints()) {
            points.Add(p);
        }
        if (s->GetPointCount() > 0) {
            vertices.Add(Vtrl::CPoint(s->GetFirstPoint().X, s->GetFirstPoint().Y));
        }
    }
    const CImageSegment* last = line.GetLast();
    // A last segment with one point has already given that point as its vertex, so adding it again
    // would duplicate it. Segments of 5, 5 and 1 points give 3 vertices; segments of 5, 5 and 5
    // give 4.
    if (last->GetPointCount() > 1) {
        vertices.Add(Vtrl::CPoint(last->GetLastPoint().X, last->GetLastPoint().Y));
    }
    const CImageCurvePoint& a = line.GetFirst()->GetFirstPoint();
    const CImageCurvePoint& b = last->GetLastPoint();
    const double dx = static_cast<double>(a.X) - b.X;
    const double dy = static_cast<double>(a.Y) - b.Y;
    const Vtrl::CPtr<CImageCurve> curve(new CImageCurve());
    // The length is the straight distance between the line's two ends, so a bent line gets less
    // than the length of its path.
    curve->Initialize(points, vertices, std::sqrt(dx * dx + dy * dy));
    return curve;
}

void CLineFinderNew::ConvertLinesToCurves(const CSegmentsLines& lines, Vtrl::CObjectArray<IImageCurve>& curves) const
{
    Vtrl::CheckInternal(curves.GetSize() == 0);
    for (const std::unique_ptr<CSegmentsLine>& line : lines) {
        curves.Add(ConvertLineToCurve(*line));
    }
}

void CLineFinderNew::FilterLinesByDirection(Vtrl::CObjectArray<IImageCurve>& curves) const
{
    Vtrl::CObjectArray<IImageCurve> kept;
    for (int32_t i = 0; i < curves.GetSize(); ++i) {
        Vtrl::CPoint a;
        Vtrl::CPoint b;
        curves[i]->GetEnds(a, b);
        const int64_t dx = std::llabs(int64_t{a.x} - b.x);
        const int64_t dy = std::llabs(int64_t{a.y} - b.y);
        // Uses the curve's own ends, so it needs no segments line. Kept curves stay in their
        // order.
        if (a == b || !PassesDirection(dx, dy)) {
            continue;
        }
        kept.Add(curves[i]);
    }
    curves = std::move(kept);
}

void CLineFinderNew::GetLines(Vtrl::CObjectArray<IImageCurve>& lines)
{
    Vtrl::CheckInternal(lines.GetSize() == 0);
    Vtrl::CheckInternal(m_found);
    CSegmentsLines found;
    CollectLines(found);
    Vtrl::CObjectArray<IImageCurve> curves;
    ConvertLinesToCurves(found, curves);
    FilterLinesByDirection(curves);
    // The output is filled only after every step has finished. The curves were built from copied
    // points, so they outlive the segments freed on return.
    for (int32_t i = 0; i < curves.GetSize(); ++i) {
        lines.Add(curves[i]);
    }
}

// Grows from the given point whether or not it is a seed, and applies none of the direction, count
// or mean tests of CollectLines. It makes no cover and clears no seed flags.
Vtrl::CPtr<IImageCurve> CLineFinderNew::GetLine(const Vtrl::CPoint& seed)
{
    CSegmentsLine line;
    m_builder.BuildLine(seed, line);
    TrimLineEnds(line);
    if (line.IsEmpty()) {
        return nullptr;
    }
    // One point, or a first point equal to the last: no curve can be made of it.
    const CImageCurvePoint& a = line.GetFirst()->GetFirstPoint();
    const CImageCurvePoint& b = line.GetLast()->GetLastPoint();
    if (a.X == b.X && a.Y == b.Y) {
        return nullptr;
    }
    return ConvertLineToCurve(line);
}

void CLineFinderNew::DestroyEmbedded()
{
    m_seeds.FreeBuffer();
    // Assigning a new vector gives the memory back, where clear() would keep the capacity.
    m_seedFlags = std::vector<uint8_t>();
    m_bucketStart = std::vector<int32_t>();
    m_bucketSeeds = std::vector<int32_t>();
    m_bucketColumns = 0;
    m_bucketRows = 0;
    m_builder.Reset();
    // From here the checks in CollectLines, ExcludeRegion and LimitToRegion fail until the next
    // Find. The finder's own parameter members keep their values.
    m_found = false;
}

} // namespace Image
