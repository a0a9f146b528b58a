// Image::CVanishingLineFinder: the family of straight lines of one direction converging toward a
// vanishing point in a photographed page, as a line in the plane of crossing coordinates.
//
// Lines are found in a gray copy of the image scaled so that width plus height is 512 pixels: a
// closing along the rows melts text lines into bars for the horizontal search, one across the
// rows for the vertical search, each followed by the gradient magnitude. The direction whose lines
// hold more than 1.2 times the points of the other dominates. Its lines are cut into pieces of
// three segments (the last piece of a line may hold fewer), the pieces' ends mapped back to the
// input image.
//
// Crossing coordinates: a piece of the horizontal family is described by the y where it crosses
// the image's left border x = left and its right border x = right, (u, v); a piece of the vertical
// family by the x where it crosses the top y = top and the bottom y = bottom. The lines through
// one point have (u, v) on one straight line P u + Q v + R = 0, which a RANSAC fit (threshold
// 0.012342594776794131 times the image width, inlier share 0.1, confidence 0.99, seed 42) finds;
// its inlier weight share is the confidence, and the most negative double when no draw of two
// distinct points occurred. The vanishing-point helper reads (P, Q, R) in this sense.
#pragma once

#include <cstdint>
#include <vector>

#include "Image/coordinatesconverter.h"
#include "Image/image.h"
#include "Vtrl/array.h"
#include "crop/ransaclineapproximator.h"
#include "lines/linefindernew.h"
#include "tolvar/geometry.h"

namespace Image {

// One piece of a found line in input-image coordinates and the strength of its segments.
struct CVanishingLinePiece {
    Tolvar::Geometry::CFLine Line;
    double Weight = 0;
};

// The dominant direction: 0 vertical, 1 horizontal, 2 none.
enum TVanishingDirection : int32_t { VD_Vertical = 0, VD_Horizontal = 1, VD_None = 2 };

// The number of points of every segment of every line.
int64_t CountSegmentsLinesPoints(const CSegmentsLines& lines);
// 1 when the horizontal count exceeds 1.2 times the vertical one, 0 in the reverse case, else 2.
int32_t ChooseVanishingDirection(int64_t horizontalPoints, int64_t verticalPoints);

// Appends to `pieces` (which must be empty) the pieces of three consecutive segments of every
// line, from the first point of the first to the last point of the last, weighted by the sum of
// their strength sums, their ends converted back through `converter` (no clipping); a piece whose
// converted ends coincide is dropped. A null line and a segment without points are the internal
// error; an empty line gives no piece.
void CutVanishingLinePieces(const CSegmentsLines& lines, const ICoordinatesConverter& converter,
                            std::vector<CVanishingLinePiece>& pieces);

// The crossing coordinates (u, v, weight) of the pieces of `direction` (0 or 1) across `imageRect`
// (see the file comment); pieces parallel to the reference borders are skipped.
Vtrl::CArray<CWeightedPoint> BuildVanishingCrossingPoints(const std::vector<CVanishingLinePiece>& pieces,
                                                          const Vtrl::CRect& imageRect, int32_t direction);

// The RANSAC fit of the crossing points of an image rectangle: writes the line and returns the
// confidence; fewer than three points give confidence 0 and the line (1, 0, 0).
double FitVanishingCrossingPoints(const Vtrl::CArray<CWeightedPoint>& points, const Vtrl::CRect& imageRect,
                                  Tolvar::Geometry::CFLine& line);

class CVanishingLineFinder {
public:
    static constexpr double ThresholdPerWidth = 0.012342594776794131;
    static constexpr uint64_t Seed = 42;

    // The image rectangle, the reduced copy's two edge planes and the converter onto it. A null
    // image is the internal error.
    void Prepare(const Vtrl::CPtr<IImage>& image);
    // Both line searches (after Prepare, the internal error otherwise).
    void FindLines();
    int32_t GetDominantDirection() const;
    // The vanishing line of `direction` (0, 1 or 2; the internal error otherwise), written to
    // `line` and returned, with its confidence: 0 and (1, 0, 0) for direction 2 and for fewer
    // than three crossing points.
    Tolvar::Geometry::CFLine FitVanishingLine(const int32_t& direction, Tolvar::Geometry::CFLine& line,
                                              double& confidence) const;

    const Vtrl::CRect& GetImageRect() const { return m_imageRect; }
    const Vtrl::CPtr<IImage>& GetHorizontalEdgePlane() const { return m_horizontalPlane; }
    const Vtrl::CPtr<IImage>& GetVerticalEdgePlane() const { return m_verticalPlane; }
    const Vtrl::CPtr<ICompoundCoordinatesConverter>& GetConverter() const { return m_converter; }
    const CSegmentsLines& GetHorizontalLines() const { return m_horizontalLines; }
    const CSegmentsLines& GetVerticalLines() const { return m_verticalLines; }

private:
    Vtrl::CRect m_imageRect;
    Vtrl::CPtr<IImage> m_verticalPlane;
    Vtrl::CPtr<IImage> m_horizontalPlane;
    Vtrl::CPtr<ICompoundCoordinatesConverter> m_converter;
    CSegmentsLines m_horizontalLines;
    CSegmentsLines m_verticalLines;
};

} // namespace Image
