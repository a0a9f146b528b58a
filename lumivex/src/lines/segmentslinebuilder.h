// Image::CSegmentsLineBuilder: grows one line from a seed pixel. It picks a first segment through
// the seed, then adds segments of the same length at the line's end and at its start, each the
// best one in a narrow cone ahead of the line, for as long as they are strong enough, pass the
// histogram checker and keep the line from turning too far.
//
// Candidates are ranked by mean, largest first, with the framework's quick sort (its tie order is
// part of the result). Growth in one direction takes at most (pixels of the level) / R + 1 steps:
// with a turn limit of 180 degrees or more a line could otherwise circle a ring edge for ever (the
// limit is a host's value; with the usual 40 degrees a line only moves forward and never gets there). Consecutive
// segments share no pixel: a following segment starts one ray step beyond the last point of the one it continues.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Image/image.h"
#include "Image/region.h"
#include "lines/imagelevel.h"
#include "lines/linefinderparams.h"
#include "lines/segmenthistogramchecker.h"

namespace Image {

class CSegmentsLineBuilder {
public:
    // Copies the values the builder uses; the radius, ratio and histogram values take effect at the
    // next Setup.
    void SetParams(const CLineFinderNewValues& values);

    // Two gray planes of one size (the horizontal and the vertical gradient component, 127 for 0)
    // and a direction (0 vertical lines, 1 horizontal, 2 any): builds the level and the checker.
    void Setup(const Vtrl::CPtr<IImage>& horizontal, const Vtrl::CPtr<IImage>& vertical, int32_t direction);
    bool IsSetUp() const { return m_setUp; }
    // Releases the level's rays and planes; the values stay, a new Setup is needed.
    void Reset();
    void ExcludeRegion(const Vtrl::CPtr<IRegion>& region);
    void LimitToRegion(const Vtrl::CPtr<IRegion>& region);
    CImageLevel& Level() { return m_level; }
    const CSegmentHistogramChecker& Checker() const { return m_checker; }

    // Grows `line` (empty) from `seed`; it stays empty when no line starts there.
    void BuildLine(Vtrl::CPoint seed, CSegmentsLine& line);

    // The pieces, reachable for tests.
    static double GetWeightedMean(const CImageSegments& candidates, double weight);
    // w x (sum of `count` means) / (count + w - 1); 0 for at most one candidate.
    static double WeightedMeanOf(double meanSum, size_t count, double weight);
    std::unique_ptr<CImageSegment> FindBestSegment(Vtrl::CPoint origin, Vtrl::CPoint direction, double maxAngle,
                                                   double leastMean) const;
    bool StartLine(Vtrl::CPoint seed, CSegmentsLine& line) const;
    void ExtendForward(CSegmentsLine& line) const;
    void ExtendBackward(CSegmentsLine& line) const;

private:
    bool IsConsistentStart(const CImageSegment& segment) const;
    bool AppendNext(CSegmentsLine& line) const;
    bool PrependPrevious(CSegmentsLine& line) const;
    int64_t MaxGrowthSteps() const;

    // A ray's segment as measured before it is made; its mean as CImageSegment computes it.
    struct CMeasuredRay {
        int32_t Ray;
        int32_t Count;
        int64_t Sum;
        double Mean() const { return static_cast<double>(Sum) / Count; }
    };

    // Reused between cone searches.
    mutable std::vector<CMeasuredRay> m_measured;
    CSegmentHistogramChecker m_checker;
    CImageLevel m_level;
    bool m_setUp = false;
    double m_startLeastMean = 4.52;
    double m_nextLeastMeanFloor = 2.0;
    int32_t m_radius = 22;
    double m_ratio = 1.0;
    double m_maxTurnAngle = 40.0;
    double m_nextMeanFactor = 0.4;
    double m_nextConeAngle = 15.0 * 3.141592653589793 * 0.005555555555555556;
    double m_candidateMeanWeight = 1.0;
    int32_t m_histogramThreshold = 0;
    int32_t m_histogramBins = 54;
    int32_t m_histogramPercent = 31;
};

// Keeps, in order, the candidates with more than one point and a mean of at least `bound`.
void FilterSegmentsByMean(CImageSegments& candidates, double bound);
// Sorts the candidates by mean, largest first, in the framework quick sort's order.
void SortSegmentsByMean(CImageSegments& candidates);

} // namespace Image
