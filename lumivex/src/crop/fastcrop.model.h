// Image::CFastCropParams: the trained model of the fast crop, one per speed, read by the patterns
// manager from "FastCropFast.model", "FastCropMedium.model" and "FastCropSlow.model".
//
// Archive (every version through SerializeVersion; a newer one is ERR_BAD_ARCHIVE_VERSION):
//   version 0;
//   lines-finder block: version 0; maxima mode, lines per side (int32); the Hough sample offsets
//     (int32 count, then count pairs of int32 dx, dy); profile band half-width (int32); the line
//     classifier as a polymorphic Nvrx::IModel;
//   preprocessor block: version 0; the seven int32 of CFastCropPreprocessorParams in field order;
//   quadrangle-finder block: version 1; candidates count (int32); the quadrangle classifier as a
//     polymorphic Nvrx::IModel; the twelve doubles of the six ranges (minimum, maximum of each);
//     from version 1 the minimum score (double; a version-0 block keeps the value it had).
//
// A model file is outside data, so loading checks every value a search would later trust and
// refuses a bad one with ERR_BAD_ARCHIVE (named after the archive): the exponent in 2..13 (the
// Hough image is then at most 3 * 2^13 columns and the 32-bit line arithmetic cannot overflow),
// with median passes a radius in 1..2^k - 1 and at most MaxMedianPasses passes, an edge threshold
// in 0..64, an edge weight offset in 127..255 (the only offsets whose weights fit a byte), a
// maxima mode in 0..MaxMaximaMode, lines per side in 1..MaxLinesPerSide, a band half-width in
// 0..MaxBandHalfWidth, a candidates count that is not negative, and two classifiers of at least
// two classes. The object is changed only once the whole archive has been read.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "Nvrx/model.h"
#include "Vtrl/archive.h"
#include "Vtrl/object.h"

namespace Image {

struct CFastCropPreprocessorParams {
    // Percent: a colour channel replaces the luma plane when its variance exceeds
    // (factor / 100)² times the luma variance.
    int32_t ColorContrastFactor = 0;
    // The edge map is a square of 2^PlaneSizeExponent pixels.
    int32_t PlaneSizeExponent = 0;
    int32_t MedianRadius = 0;
    int32_t MedianPasses = 0;
    int32_t EdgeThreshold = 0;
    int32_t NeighbourSupport = 0;
    int32_t EdgeWeightOffset = 0;
};

struct CFastCropSampleOffset {
    int32_t Dx = 0;
    int32_t Dy = 0;
};

struct CFastCropLinesFinderParams {
    // 1: local maxima kept in bounded heaps; another value: block non-maximum suppression with
    // that value as both radii.
    int32_t MaximaMode = 0;
    // The most candidate lines kept for each side.
    int32_t LinesPerSide = 0;
    // The Hough image sampled at these offsets around a line's maximum makes the first features.
    std::vector<CFastCropSampleOffset> HoughSampleOffsets;
    // Columns on each side of a line searched for the strongest edge of each row.
    int32_t ProfileBandHalfWidth = 0;
    Vtrl::CPtr<Nvrx::IModel> LineClassifier;
};

struct CFastCropRange {
    double Minimum = -static_cast<double>(std::numeric_limits<float>::max());
    double Maximum = static_cast<double>(std::numeric_limits<float>::max());
    // Bounds included; NaN fails.
    bool Contains(double value) const { return value >= Minimum && value <= Maximum; }
};

// The ranges of the quadrangle filter, in archive order.
enum TFastCropRange : int32_t {
    FCR_Area = 0,
    FCR_SideLength = 1,
    FCR_TurningAngle = 2,
    FCR_AspectRatio = 3,
    FCR_SideRatio = 4,
    FCR_VanishingAngle = 5,
    FCR_Count = 6
};

struct CFastCropQuadrangleFinderParams {
    // The most four-line combinations examined.
    int32_t CandidatesCount = 0;
    Vtrl::CPtr<Nvrx::IModel> QuadrangleClassifier;
    CFastCropRange Ranges[FCR_Count];
    // A quadrangle is taken only when its score is strictly greater.
    double MinimumScore = 0.0;
};

class CFastCropParams : public virtual Vtrl::IObject {
public:
    static constexpr int32_t ArchiveVersion = 0;
    static constexpr int32_t LinesFinderVersion = 0;
    static constexpr int32_t PreprocessorVersion = 0;
    static constexpr int32_t QuadrangleFinderVersion = 1;

    static constexpr int32_t MinPlaneSizeExponent = 2;
    static constexpr int32_t MaxPlaneSizeExponent = 13;
    static constexpr int32_t MaxMedianPasses = 64;
    static constexpr int32_t MaxEdgeThreshold = 64;
    static constexpr int32_t MinEdgeWeightOffset = 127;
    static constexpr int32_t MaxEdgeWeightOffset = 255;
    static constexpr int32_t MaxMaximaMode = 1 << 15;
    static constexpr int32_t MaxLinesPerSide = 1 << 16;
    static constexpr int32_t MaxBandHalfWidth = 1 << 14;

    CFastCropPreprocessorParams Preprocessor;
    CFastCropLinesFinderParams LinesFinder;
    CFastCropQuadrangleFinderParams QuadrangleFinder;

    void Serialize(Vtrl::CArchive& archive) override;
};

} // namespace Image
