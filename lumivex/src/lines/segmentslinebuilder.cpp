// Image::CSegmentsLineBuilder: seed, start, and growth both ways.
#include "lines/segmentslinebuilder.h"

#include <cmath>

#include "Vtrl/errors.h"
#include "Vtrl/sort.h"

namespace Image {

namespace {

// Grows a line out of ray segments that the level measures and traces. BuildLine takes the
// strongest segment through the seed that passes the checker, confirms it by a second search from
// its far end, then adds segments at the tail and after that at the head. Both directions search
// through FindBestSegment, and the open flags of the end segments steer the loops: growth stops
// once the flag at that end is cleared. SetParams has to precede Setup, and Setup the region calls
// and BuildLine. The const searches share the scratch list m_measured, so one builder cannot serve
// two threads at once.
constexpr double Pi = 3.14159265358979323846;

// The least turn below which a start segment agrees with the best segment beyond its end.
constexpr double ConsistentStartDegrees = 5.0;

} // namespace

void FilterSegmentsByMean(CImageSegments& candidates, double bound)
{
    // Compacts in place: the write index cannot pass the read position. While nothing has been
    // dropped an entry is moved onto itself, which a unique_ptr survives.
    size_t kept = 0;
    for (std::unique_ptr<CImageSegment>& segment : candidates) {
        if (segment->GetPointCount() > 1 && segment->GetMean() >= bound) {
            candidates[kept++] = std::move(segment);
        }
    }
    // Cuts off the emptied slots and frees the rejected segments still lying in the tail.
    candidates.resize(kept);
}

void SortSegmentsByMean(CImageSegments& candidates)
{
    Vtrl::QuickSort(candidates.data(), static_cast<int>(candidates.size()),
                    [](const std::unique_ptr<CImageSegment>& a, const std::unique_ptr<CImageSegment>& b) {
                        // Strictly greater, so that two equal means compare as neither first; with
                        // >= the comparison would no longer be a valid ordering.
                        return a->GetMean() > b->GetMean();
                    });
}

void CSegmentsLineBuilder::SetParams(const CLineFinderNewValues& values)
{
    m_startLeastMean = values.MinStartSegmentMean;
    m_nextLeastMeanFloor = values.MinNextSegmentMean;
    m_radius = values.SegmentLength;
    m_ratio = values.MaxSlopeRatio;
    m_maxTurnAngle = values.MaxLineTurnAngle;
    m_nextMeanFactor = values.NextSegmentMeanFactor;
    // Degrees to radians, for FindBestSegment takes its cone in radians: 15 degrees become about
    // 0.262. A value of 0 or above 90 degrees fails the check there.
    m_nextConeAngle = values.NextSegmentAngle * 3.141592653589793 * 0.005555555555555556;
    m_candidateMeanWeight = values.CandidateMeanWeight;
    m_histogramThreshold = values.HistogramGradientThreshold;
    m_histogramBins = values.HistogramBinCount;
    m_histogramPercent = values.HistogramPeakPercent;
}

void CSegmentsLineBuilder::Setup(const Vtrl::CPtr<IImage>& horizontal, const Vtrl::CPtr<IImage>& vertical,
                                 int32_t direction)
{
    // The null test has to come first, since the next line calls both planes.
    Vtrl::CheckInternal(!horizontal.IsNull() && !vertical.IsNull());
    Vtrl::CheckInternal(horizontal->GetColorType() == ICT_Gray && vertical->GetColorType() == ICT_Gray);
    m_level.Configure(m_radius, m_ratio);
    m_level.Build(horizontal, vertical, direction);
    m_checker.Setup(m_histogramThreshold, m_histogramBins, m_histogramPercent);
    // Raised last, so that a first Setup left early by an exception does not mark the builder as
    // ready.
    m_setUp = true;
}

void CSegmentsLineBuilder::Reset()
{
    // Only the level is dropped; the checker keeps its table until the next Setup.
    m_level = CImageLevel();
    m_setUp = false;
}

void CSegmentsLineBuilder::ExcludeRegion(const Vtrl::CPtr<IRegion>& region)
{
    Vtrl::CheckInternal(m_setUp);
    m_level.ExcludeRegion(region);
}

void CSegmentsLineBuilder::LimitToRegion(const Vtrl::CPtr<IRegion>& region)
{
    Vtrl::CheckInternal(m_setUp);
    m_level.LimitToRegion(region);
}

double CSegmentsLineBuilder::WeightedMeanOf(double meanSum, size_t count, double weight)
{
    // With weight 1 this is the plain mean: 4 and 6 give 10 / 2 = 5. A larger weight raises it:
    // weight 2 gives 20 / 3, about 6.67. The 0 for a lone candidate leaves only the caller's least
    // mean to bind it.
    return count <= 1 ? 0 : weight * meanSum / (static_cast<double>(count) + weight - 1);
}

double CSegmentsLineBuilder::GetWeightedMean(const CImageSegments& candidates, double weight)
{
    double sum = 0;
    for (const std::unique_ptr<CImageSegment>& segment : candidates) {
        sum += segment->GetMean();
    }
    return WeightedMeanOf(sum, candidates.size(), weight);
}

// Measures the rays of the cone, derives the bound, traces the rays that reach it and returns the
// strongest one the checker accepts. Null means that no ray reached the bound, which a weight
// above 1 can cause by itself: means 5 and 6 with weight 2 give a bound of 7.33.
std::unique_ptr<CImageSegment> CSegmentsLineBuilder::FindBestSegment(Vtrl::CPoint origin, Vtrl::CPoint direction,
                                                                     double maxAngle, double leastMean) const
{
    Vtrl::CheckInternal(maxAngle > 0 && maxAngle <= Pi / 2);
    // Every non-empty segment in the cone counts towards the weighted mean; only those that reach
    // the bound are made (the others would be made and deleted at once).
    std::vector<CMeasuredRay>& measured = m_measured;
    measured.clear();
    double meanSum = 0;
    for (int32_t r = 0; r < m_level.GetRayCount(); ++r) {
        if (!m_level.IsRayInCone(r, direction, maxAngle)) {
            continue;
        }
        CMeasuredRay ray{r, 0, 0};
        // With false the segment runs away from the origin, as both growth directions need;
        // StartLine passes true to get segments through the seed.
        m_level.MeasureSegment(origin, r, false, ray.Count, ray.Sum);
        // Empty rays are left out, so Mean() does not divide by zero. A ray of one point still
        // counts towards the bound, though it cannot become a candidate below.
        if (ray.Count > 0) {
            measured.push_back(ray);
            meanSum += ray.Mean();
        }
    }
    const double bound = std::max(WeightedMeanOf(meanSum, measured.size(), m_candidateMeanWeight), leastMean);
    CImageSegments candidates;
    for (const CMeasuredRay& ray : measured) {
        if (ray.Count > 1 && ray.Mean() >= bound) {
            candidates.push_back(m_level.TraceSegment(origin, ray.Ray, false));
        }
    }
    if (candidates.empty()) {
        return nullptr;
    }
    SortSegmentsByMean(candidates);
    for (std::unique_ptr<CImageSegment>& candidate : candidates) {
        if (m_checker.Check(*candidate)) {
            return std::move(candidate);
        }
    }
    // None agrees with its edge: the strongest still ends the line where it stands.
    std::unique_ptr<CImageSegment> best = std::move(candidates.front());
    // The cleared flag makes the growth loop stop after this segment; PrependPrevious carries it
    // over to the start side.
    best->SetEndOpen(false);
    return best;
}

bool CSegmentsLineBuilder::IsConsistentStart(const CImageSegment& segment) const
{
    const CImageCurvePoint& a = segment.GetFirstPoint();
    const CImageCurvePoint& b = segment.GetLastPoint();
    const Vtrl::CPoint u(a.X - b.X, a.Y - b.Y);
    const std::unique_ptr<CImageSegment> beyond = FindBestSegment(Vtrl::CPoint(b.X, b.Y), u, Pi / 2, 0);
    if (!beyond) {
        return false;
    }
    const CImageCurvePoint& c = beyond->GetFirstPoint();
    const CImageCurvePoint& d = beyond->GetLastPoint();
    return AngleBetweenDegrees(u.x, u.y, int64_t{d.X} - c.X, int64_t{d.Y} - c.Y) < ConsistentStartDegrees;
}

bool CSegmentsLineBuilder::StartLine(Vtrl::CPoint seed, CSegmentsLine& line) const
{
    Vtrl::CheckInternal(line.IsEmpty());
    // The segments through the seed that reach the start's least mean, made only once they do.
    CImageSegments candidates;
    for (int32_t r = 0; r < m_level.GetRayCount(); ++r) {
        CMeasuredRay ray{r, 0, 0};
        m_level.MeasureSegment(seed, r, true, ray.Count, ray.Sum);
        if (ray.Count > 1 && ray.Mean() >= m_startLeastMean) {
            candidates.push_back(m_level.TraceSegment(seed, r, true));
        }
    }
    SortSegmentsByMean(candidates);
    for (std::unique_ptr<CImageSegment>& candidate : candidates) {
        if (m_checker.Check(*candidate)) {
            // The first candidate the checker accepts decides alone: if it is inconsistent the
            // seed is given up, and weaker candidates are not tried.
            if (!IsConsistentStart(*candidate)) {
                return false;
            }
            line.AddLast(std::move(candidate));
            return true;
        }
    }
    return false;
}

bool CSegmentsLineBuilder::AppendNext(CSegmentsLine& line) const
{
    Vtrl::CheckInternal(!line.IsEmpty());
    CImageSegment* last = line.GetLast();
    Vtrl::CheckInternal(last->IsEndOpen());
    const CImageCurvePoint& p = last->GetFirstPoint();
    const CImageCurvePoint& q = last->GetLastPoint();
    // The difference of the two points is the axis of the cone, so they must not coincide.
    Vtrl::CheckInternal(p.X != q.X || p.Y != q.Y);
    // The bound follows the strength of the line: with factor 0.4 and floor 2, a last mean of 10
    // asks for 4, while a last mean of 4 would ask for 1.6 and gets the floor.
    std::unique_ptr<CImageSegment> next =
        FindBestSegment(Vtrl::CPoint(q.X, q.Y), Vtrl::CPoint(q.X - p.X, q.Y - p.Y), m_nextConeAngle,
                        std::max(m_nextLeastMeanFloor, last->GetMean() * m_nextMeanFactor));
    if (!next) {
        return false;
    }
    line.InsertAfter(std::move(next), last);
    return true;
}

bool CSegmentsLineBuilder::PrependPrevious(CSegmentsLine& line) const
{
    Vtrl::CheckInternal(!line.IsEmpty());
    CImageSegment* first = line.GetFirst();
    Vtrl::CheckInternal(first->IsStartOpen());
    const CImageCurvePoint& p = first->GetFirstPoint();
    const CImageCurvePoint& q = first->GetLastPoint();
    Vtrl::CheckInternal(p.X != q.X || p.Y != q.Y);
    std::unique_ptr<CImageSegment> previous =
        FindBestSegment(Vtrl::CPoint(p.X, p.Y), Vtrl::CPoint(p.X - q.X, p.Y - q.Y), m_nextConeAngle,
                        std::max(m_nextLeastMeanFloor, first->GetMean() * m_nextMeanFactor));
    if (!previous) {
        return false;
    }
    // Traced away from the line, it must run towards it.
    previous->ReversePoints();
    // The flags change sides with the points: the end that was traced last is now the start, where
    // ExtendBackward looks for an open flag.
    const bool startOpen = previous->IsStartOpen();
    previous->SetStartOpen(previous->IsEndOpen());
    previous->SetEndOpen(startOpen);
    line.InsertBefore(std::move(previous), first);
    return true;
}

int64_t CSegmentsLineBuilder::MaxGrowthSteps() const
{
    const Vtrl::CRect rect = m_level.GetRect();
    // The product is formed in 64 bits. A level of 1000 x 800 with radius 22 allows 36364 steps;
    // the 1 leaves a step even when the level has fewer pixels than the radius.
    return int64_t{rect.right - rect.left} * (rect.bottom - rect.top) / m_level.GetRadius() + 1;
}

void CSegmentsLineBuilder::ExtendForward(CSegmentsLine& line) const
{
    Vtrl::CheckInternal(!line.IsEmpty());
    int64_t steps = MaxGrowthSteps();
    while (line.GetLast()->IsEndOpen()) {
        CImageSegment* last = line.GetLast();
        // Once the steps are used up, the search is not even called and the line is closed as if
        // nothing had been found.
        if (--steps < 0 || !AppendNext(line)) {
            last->SetEndOpen(false);
            continue;
        }
        if (line.GetTurnAngle() > m_maxTurnAngle) {
            // The line held a segment before the append, so one remains after the deletion;
            // closing it ends the loop.
            line.Delete(line.GetLast());
            line.GetLast()->SetEndOpen(false);
        }
    }
}

void CSegmentsLineBuilder::ExtendBackward(CSegmentsLine& line) const
{
    Vtrl::CheckInternal(!line.IsEmpty());
    int64_t steps = MaxGrowthSteps();
    while (line.GetFirst()->IsStartOpen()) {
        CImageSegment* first = line.GetFirst();
        // The mirror of ExtendForward with a step count of its own; each pass either prepends a
        // segment or closes the start.
        if (--steps < 0 || !PrependPrevious(line)) {
            first->SetStartOpen(false);
            continue;
        }
        if (line.GetTurnAngle() > m_maxTurnAngle) {
            line.Delete(line.GetFirst());
            line.GetFirst()->SetStartOpen(false);
        }
    }
}

void CSegmentsLineBuilder::BuildLine(Vtrl::CPoint seed, CSegmentsLine& line)
{
    Vtrl::CheckInternal(m_setUp);
    Vtrl::CheckInternal(line.IsEmpty());
    if (StartLine(seed, line)) {
        ExtendForward(line);
        ExtendBackward(line);
    }
}

} // namespace Image
