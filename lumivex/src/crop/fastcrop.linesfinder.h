// The second stage of the fast crop: candidate straight edges for each side of the document, found
// as maxima of an adapted Hough transform of the square edge map and scored by the model's line
// classifier.
//
// The transform pads every row of a map of height H with H zero columns on both sides and runs
// the outside fast Hough transformer on it: Hough pixel (x, y) measures the line that crosses row
// 0 of the map at column x - H and row H at column x + y + 1 - 2H, so near-vertical lines of every
// slope up to 45 degrees have a pixel. As an integer line A x + B y + C = 0 that is A = -H,
// B = y + 1 - H, C = (x - H) H, computed in 32 bits (exact for H up to 2^13). Maxima with
// y + 2x > Wq + Hq / 2 lie to the right of the map's middle and go to the second list (right, or
// bottom on the transposed map), the others to the first. Near-horizontal lines are found the
// same way on the transposed map; exchanging A and B turns them into lines of the map itself.
//
// Each candidate's features: the Hough image at the model's offsets around its maximum (divided
// by 255), its column at mid-height, and how its edge support is spread: the value profile sums
// the strongest edge within the band of the model's half-width around the line in every row, the
// quarter ratios compare its first and last quarter with the middle half.
#pragma once

#include <cstdint>
#include <vector>

#include "Image/image.h"
#include "Nvrx/floatvector.h"
#include "algorithms/nonmaximumsuppression.h"
#include "crop/fastcrop.model.h"
#include "crop/pixelplane.h"

namespace Image {

struct CFastCropLine {
    // A x + B y + C = 0 in the map the line was found in (after the exchange, the edge map's).
    int32_t A = 0;
    int32_t B = 0;
    int64_t C = 0;
    // The Hough pixel of the line and its value.
    CPointWithByteValue Maximum{0, 0, 0};
    uint8_t MaximumValue = 0;
    // Running sums along the rows of the map the line was found in, each with a leading 0: the
    // strongest edge of the band, and +1 for an edge above EdgeSupportLevel, -1 otherwise.
    std::vector<float> ValueProfile;
    std::vector<float> SupportProfile;
    // The support profile again: the weight features read the part of a side beyond its corner
    // from it (a trained model may expect a different profile here one day).
    std::vector<float> OuterSupportProfile;
    // The column at mid-height.
    float Position = 0;
    std::vector<float> HoughSamples;
    float FirstQuarterRatio = 0;
    float LastQuarterRatio = 0;
    double Score = 0;
};

// The four lists in the side order left, top, right, bottom.
struct CFastCropLineLists {
    std::vector<CFastCropLine> Sides[4];
};

// An edge value above this counts as support of a line.
inline constexpr int32_t FastCropEdgeSupportLevel = 42;

// A gray image of width w + 2 pad and the same height, every row `pad` zero bytes, the source
// row, `pad` zero bytes. The source must be gray (the internal error otherwise).
Vtrl::CPtr<IImage> PadImageRowsForHough(const Vtrl::CPtr<IImage>& gray, int32_t pad);
// The Hough image of the gray map of a power-of-two height H (the internal error otherwise):
// the map padded by H on both sides, then "Image.FastHoughTransformerTransformer".
Vtrl::CPtr<IImage> AdaptedHoughTransform(const Vtrl::CPtr<IImage>& gray);

// The bytes of a gray image as an 8-bit plane (stride = width).
CPixelPlane ReadGrayPlane(const Vtrl::CPtr<IImage>& gray);

// The maxima of the Hough plane into the two lists, best first, at most `linesPerSide` each.
// Mode 1: pixels not below their upper-left, upper, left and lower-left neighbours and above the
// four others, in bounded heaps where a later maximum enters a full heap only when strictly
// greater than its smallest entry. Another mode: block suppression with both radii the mode.
void FindFastCropHoughMaxima(const Vtrl::CPtr<IImage>& hough, const CPixelPlane& houghPlane, int32_t maximaMode,
                             int32_t linesPerSide, std::vector<CPointWithByteValue>& first,
                             std::vector<CPointWithByteValue>& second);
// The line of a Hough maximum on a map of height `height` (profiles and score empty).
CFastCropLine MakeFastCropLine(const CPointWithByteValue& maximum, int32_t height);
// The profiles, Hough samples and quarter ratios of a line found on `map`.
void ComputeFastCropLineFeatures(CFastCropLine& line, const CPixelPlane& map, const CPixelPlane& hough,
                                 const CFastCropLinesFinderParams& params);
// The line classifier's vector: the Hough samples (as many as the model has offsets, the
// internal error otherwise), the position, the first- and last-quarter ratios.
Nvrx::CFloatVector MakeFastCropLineFeatures(const CFastCropLine& line, const CFastCropLinesFinderParams& params);
// One direction on `map` without scoring: the candidates of the first and second list (both
// empty on entry) with their features, in maxima order. Training hosts call this with the
// settings they tune.
void FindFastCropLineCandidates(const Vtrl::CPtr<IImage>& map, const CFastCropLinesFinderParams& params,
                                std::vector<CFastCropLine>& first, std::vector<CFastCropLine>& second);
// Both directions on the square edge map without scoring: the four lists (empty on entry) in side
// order, each in maxima order, the near-horizontal lines turned into equations of the map itself.
// The search scores these; the training-feature host writes them.
void FindFastCropSideCandidates(const Vtrl::CPtr<IImage>& edgeMap, const CFastCropLinesFinderParams& params,
                                CFastCropLineLists& lists);
// The probability of class 1 that `classifier` (not null) gives the vector; 0 when it gives none.
double ClassifyFastCropVector(const Nvrx::IModel& classifier, const Nvrx::CFloatVector& vector);

class CFastCropLinesFinder {
public:
    // The block must outlive the stage.
    explicit CFastCropLinesFinder(const CFastCropLinesFinderParams& params) : m_params(&params) {}

    // The scored candidates of the square gray edge map into `lists` (empty on entry), each list
    // best score first. A missing line classifier is the internal error once a line is scored.
    void FindLines(const Vtrl::CPtr<IImage>& edgeMap, CFastCropLineLists& lists) const;

private:
    void ScoreAndSort(std::vector<CFastCropLine>& lines) const;

    const CFastCropLinesFinderParams* m_params;
};

} // namespace Image
