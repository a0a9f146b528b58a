// Image::CCropLineExtrapolator and Image::CCropLineScaler: the polyline of a side curve turned into
// a side of the final page polygon.
//
// The scaler maps the vertices of a curve found on a reduced image onto the full image and snaps
// every segment onto the strongest edge across it. A candidate segment scores the absolute sum,
// along its 4-connected raster path (TraceRasterSegment), of the image gradient's component across
// it, over its length. The gradient is the oriented gradient of filters/orientedgradient.h, made in
// tiles of TileSide x TileSide pixels the first time a candidate path reads one: the same bytes as
// the whole planes hold there, for the few per cent of a page that four sides touch.
//
// The extrapolator simplifies a polyline (Douglas-Peucker with its tolerance, on an explicit stack
// so that a polyline of any length keeps the same output without deep recursion), orients it left
// to right or top to bottom and moves or extends each end that lies inside its rectangle to the
// rectangle's border line, along an end line fitted to the segments near that end. An end line
// that cannot meet its border (parallel to it, or with no direction because the segments cancel)
// leaves that end where it is, as an end outside the rectangle stays.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Image/image.h"
#include "Image/imagereaders.h"
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "tolvar/geometry.h"

namespace Image {

class CCropLineExtrapolator {
public:
    // `rect`: right and bottom exclusive for the inside test; the lines through its sides are the
    // border lines. `tolerance` in pixels (the callers pass 2).
    CCropLineExtrapolator(const Vtrl::CRect& rect, double tolerance) : m_rect(rect), m_tolerance(tolerance) {}

    // The simplified, oriented and extended polyline of `points` appended to `out`, which must be
    // empty (the internal error otherwise). Fewer than two points give nothing. Two equal points
    // where a line is needed (the ends of a simplified stretch) are the internal error.
    void Extrapolate(const Vtrl::CArray<Vtrl::CPoint>& points, Vtrl::CArray<Vtrl::CPoint>& out) const;

    // The stages, in the order Extrapolate runs them.
    // Appends the kept points of points[first..last] (first < last, both ends different), without
    // points[last]: a point is kept when it lies farther than the tolerance from the line of the
    // stretch it splits, the farthest first (the first of equal distances).
    void SimplifyPolyline(const Vtrl::CArray<Vtrl::CPoint>& points, int32_t first, int32_t last,
                          Vtrl::CArray<Vtrl::CPoint>& out) const;
    // At least two points, no two consecutive ones equal.
    void ExtendEnds(Vtrl::CArray<Vtrl::CPoint>& points) const;
    // The start and end lines of ExtendEnds: through the first (last) point, with the normal
    // sum over the segments i of w(i) L(i) (y(i) - y(i+1), x(i+1) - x(i)), w(i) = n - 1 - i for the
    // start and i + 1 for the end. False for a line whose normal sum vanishes (segments that
    // cancel); a segment of length 0 is the internal error.
    static void FitEndLines(const Vtrl::CArray<Vtrl::CPoint>& points, Tolvar::Geometry::CFLine& start, bool& startValid,
                            Tolvar::Geometry::CFLine& end, bool& endValid);

private:
    // The end point moved onto `border` along `line`; false when they do not meet in a point that
    // rounds into int32.
    static bool MeetBorder(const Tolvar::Geometry::CFLine& line, const Tolvar::Geometry::CFLine& border,
                           Vtrl::CPoint& point);
    bool IsInside(Vtrl::CPoint p) const
    {
        return p.x >= m_rect.left && p.x < m_rect.right && p.y >= m_rect.top && p.y < m_rect.bottom;
    }

    Vtrl::CRect m_rect;
    double m_tolerance;
};

// The oriented gradient of a gray or colour image, made tile by tile on first read. Bytes are
// those of ComputeOrientedGradient's horizontal and vertical planes.
class CGradientTiles {
public:
    static constexpr int32_t TileSide = 64;

    // A gray or colour image of at least 3 x 3 pixels (the internal error otherwise); a reference
    // is kept.
    explicit CGradientTiles(const Vtrl::CPtr<IImage>& image);

    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    // The signed components (plane byte - 127) at a pixel inside the image.
    void Get(int32_t x, int32_t y, int32_t& gx, int32_t& gy)
    {
        const uint8_t* tile = Tile(x / TileSide, y / TileSide);
        const size_t at = static_cast<size_t>(y % TileSide) * TileSide + static_cast<size_t>(x % TileSide);
        gx = int32_t{tile[at]} - 127;
        gy = int32_t{tile[TileArea + at]} - 127;
    }
    // How many tiles have been made so far.
    int32_t GetComputedTileCount() const { return m_computed; }

private:
    static constexpr size_t TileArea = size_t{TileSide} * TileSide;
    const uint8_t* Tile(int32_t tx, int32_t ty)
    {
        std::unique_ptr<uint8_t[]>& tile = m_tiles[static_cast<size_t>(ty) * m_columns + static_cast<size_t>(tx)];
        if (!tile) {
            tile = ComputeTile(tx, ty);
        }
        return tile.get();
    }
    std::unique_ptr<uint8_t[]> ComputeTile(int32_t tx, int32_t ty);

    Vtrl::CPtr<IImage> m_image;
    bool m_colour = false;
    int32_t m_width = 0;
    int32_t m_height = 0;
    size_t m_columns = 0;
    std::vector<std::unique_ptr<uint8_t[]>> m_tiles;
    int32_t m_computed = 0;
    Vtrl::CPtr<IGrayImageReader> m_grayReader;
    Vtrl::CPtr<IRGBImageReader> m_colourReader;
    std::vector<uint8_t> m_magnitudeScratch;
};

class CCropLineScaler {
public:
    // `image` gray or colour, at least 3 x 3; `scale` above 0 (the internal error otherwise). The
    // search radius across a segment end is the scale.
    CCropLineScaler(const Vtrl::CPtr<IImage>& image, double scale);

    // Every point scaled and rounded half away from zero (a point equal to the one before dropped;
    // a scaled coordinate outside int32 is the internal error); with `refine` and more than one
    // point, each segment snapped in turn, the first one's start too, every later one starting at
    // the snapped end of the one before.
    void Scale(Vtrl::CArray<Vtrl::CPoint>& points, bool refine);

    // The stages of Scale. `a` and `b` differ; they become the best candidate's ends. Candidates
    // whose two ends coincide have no direction and are skipped; when every one does, a and b
    // stay.
    void RefineSegment(Vtrl::CPoint& a, Vtrl::CPoint& b, bool moveStart);
    // The start candidates (a alone unless `moveStart`) and end candidates of the segment a-b.
    void MakeCandidates(Vtrl::CPoint a, Vtrl::CPoint b, bool moveStart, Vtrl::CArray<Vtrl::CPoint>& starts,
                        Vtrl::CArray<Vtrl::CPoint>& ends) const;
    // |sum over the path's pixels inside the image of gx (e.y - s.y) - gy (e.x - s.x)| / |e - s|;
    // 0 without a pixel inside. `s` and `e` differ.
    double GetSegmentScore(Vtrl::CPoint s, Vtrl::CPoint e);

    const Vtrl::CRect& GetRect() const { return m_rect; }
    int32_t GetComputedTileCount() const { return m_gradient.GetComputedTileCount(); }

private:
    Vtrl::CRect m_rect;
    CGradientTiles m_gradient;
    double m_scale;
    double m_searchRadius;
    Vtrl::CArray<Vtrl::CPoint> m_path;
};

} // namespace Image
