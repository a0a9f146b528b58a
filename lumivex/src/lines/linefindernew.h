// Image::CLineFinderNew ("Image.LineFinderNew"): edge lines of a gray or colour image
// (Image/linefinder.h).
//
// Find computes the oriented gradient, takes the local maxima of its magnitude (plateaus kept) as
// seeds, strongest first (the framework quick sort's order among equals), and sets up the segments
// line builder on the two component planes. GetLines grows a line from each seed still flagged, at
// most 5000 seeds, trims its weak ends, keeps it when its direction, slope, point count and mean
// pass, retires the seeds under its cover, and lets it replace earlier lines whose nodes it covers
// (the survivors, in reverse order, then the new line). Components that hold a finder in place call
// the steps of GetLines themselves: CollectLines, ConvertLinesToCurves, FilterLinesByDirection.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Image/linefinder.h"
#include "algorithms/nonmaximumsuppression.h"
#include "lines/segmentslinebuilder.h"

namespace Image {

using CSegmentsLines = std::vector<std::unique_ptr<CSegmentsLine>>;

class CLineFinderNew final : public ILineFinderNew {
public:
    // At most this many flagged seeds are grown per GetLines.
    static constexpr int32_t MaxTriedSeeds = 5000;

    CLineFinderNew();

    void SetParams(const Vtrl::CPtr<ILineFinderNewParams>& params) override;
    void Find(const Vtrl::CPtr<IImage>& image, const int32_t& direction, const Vtrl::CPtr<IRegion>& region) override;
    void ExcludeRegion(const Vtrl::CPtr<IRegion>& region) override;
    void LimitToRegion(const Vtrl::CPtr<IRegion>& region) override;
    void GetLines(Vtrl::CObjectArray<IImageCurve>& lines) override;
    Vtrl::CPtr<IImageCurve> GetLine(const Vtrl::CPoint& seed) override;

    // The values of a parameters record, as SetParams copies them.
    void SetValues(const CLineFinderNewValues& values);
    // The steps of GetLines, for the components that hold a finder in place (after Find).
    void CollectLines(CSegmentsLines& lines);
    void ConvertLinesToCurves(const CSegmentsLines& lines, Vtrl::CObjectArray<IImageCurve>& curves) const;
    void FilterLinesByDirection(Vtrl::CObjectArray<IImageCurve>& curves) const;
    // Releases what Find built (the level's planes, the seeds); the finder may Find again.
    void DestroyEmbedded();

    // The seeds of the last Find, strongest first, and how many flagged seeds the last
    // CollectLines grew.
    const Vtrl::CArray<CPointWithByteValue>& GetSeeds() const { return m_seeds; }
    bool IsSeedFlagged(int32_t index) const { return m_seedFlags[index] != 0; }
    int32_t GetTriedSeedCount() const { return m_triedSeeds; }

    // Trims the weak ends of `line`: from each end, points up to where the running strength sum
    // first exceeds the segment's mean rounded up are dropped (the segment goes when none does).
    static void TrimLineEnds(CSegmentsLine& line);
    // The curve of a non-empty line: every segment's points, the first point of each segment
    // (and the last of the last one when it has more than one) as vertices, the chord as length.
    static Vtrl::CPtr<IImageCurve> ConvertLineToCurve(const CSegmentsLine& line);
    // Adds `line` (with its cover) after dropping the earlier lines whose nodes it all covers; the
    // survivors come first, in reverse order.
    static void AddLineReplacingCovered(CSegmentsLines& lines, std::unique_ptr<CSegmentsLine> line);

private:
    void FindCandidates(const Vtrl::CPtr<IImage>& magnitude, const Vtrl::CPtr<IRegion>& region);
    void ClearSeedsIn(const IRegion& region, bool inside);
    // Seeds by square buckets of the image, so that a region's seeds are found from its box.
    void IndexSeeds(int32_t width, int32_t height);
    size_t BucketOf(int32_t x, int32_t y) const
    {
        return static_cast<size_t>(y / SeedBucketSide) * m_bucketColumns + x / SeedBucketSide;
    }
    static constexpr int32_t SeedBucketSide = 32;
    bool PassesDirection(int64_t dx, int64_t dy) const;
    bool IsStrongLine(const CSegmentsLine& line) const;

    CNonMaximumSuppression m_suppression;
    CSegmentsLineBuilder m_builder;
    bool m_found = false;
    int32_t m_direction = 2;
    uint8_t m_seedThreshold = 2;
    int32_t m_minLinePointCount = 20;
    double m_minLineMean = 0.5;
    int32_t m_coverWidth = 1;
    bool m_consumeGradient = false;
    double m_slopeRatio = 1.0;
    int32_t m_suppressionRadius = 1;
    Vtrl::CArray<CPointWithByteValue> m_seeds;
    std::vector<uint8_t> m_seedFlags;
    int32_t m_triedSeeds = 0;
    int32_t m_bucketColumns = 0;
    int32_t m_bucketRows = 0;
    std::vector<int32_t> m_bucketStart;
    std::vector<int32_t> m_bucketSeeds;
};

} // namespace Image
