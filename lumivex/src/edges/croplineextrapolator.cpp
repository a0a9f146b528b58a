// Image::CCropLineExtrapolator, the gradient tiles and Image::CCropLineScaler.
#include "edges/croplineextrapolator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "Image/imageinfo.h"
#include "Image/imagepixels.h"
#include "Vtrl/errors.h"
#include "edges/curvesurrounding.h"
#include "filters/orientedgradient.h"

namespace Image {

using Tolvar::Geometry::CFLine;
using Tolvar::Geometry::CHomogeneousPoint;

namespace {

CFPoint ToF(Vtrl::CPoint p)
{
    // The int32 coordinates become doubles exactly, so the line arithmetic below starts without
    // rounding error.
    return CFPoint(p.x, p.y);
}

// Half away from zero; false when the value is not finite or does not fit int32.
bool RoundToInt32(double value, int32_t& out)
{
    // Halves go away from zero on both sides: 2.5 gives 3 and -2.5 gives -3.
    const double r = std::round(value);
    // The test is written as a negated range check so that NaN, which fails both comparisons, is
    // refused too. It has to come before the cast, because converting a double outside the int32
    // range is undefined.
    if (!(r >= static_cast<double>(std::numeric_limits<int32_t>::min()) &&
          r <= static_cast<double>(std::numeric_limits<int32_t>::max()))) {
        return false;
    }
    out = static_cast<int32_t>(r);
    return true;
}

bool RoundToPoint(const CFPoint& p, Vtrl::CPoint& out)
{
    // Both coordinates go into a local first, so `out` keeps its old value when only one of them
    // fits.
    Vtrl::CPoint q;
    if (!RoundToInt32(p.x, q.x) || !RoundToInt32(p.y, q.y)) {
        return false;
    }
    out = q;
    return true;
}

Vtrl::CPoint RoundedPoint(double x, double y)
{
    Vtrl::CPoint p;
    // For callers that have no way to go on without the point: a coordinate that does not fit is
    // the internal error here, while MeetBorder reports it as false.
    Vtrl::CheckInternal(RoundToPoint(CFPoint(x, y), p));
    return p;
}

void Reverse(Vtrl::CArray<Vtrl::CPoint>& points)
{
    std::reverse(points.begin(), points.end());
}

} // namespace

// --- Extrapolator --------------------------------------------------------------------------------

void CCropLineExtrapolator::Extrapolate(const Vtrl::CArray<Vtrl::CPoint>& points, Vtrl::CArray<Vtrl::CPoint>& out) const
{
    // The steps below read out[0] as the start of this polyline, so points left from an earlier
    // call would break the orientation and the end fitting.
    Vtrl::CheckInternal(out.GetSize() == 0);
    if (points.GetSize() < 2) {
        return;
    }
    SimplifyPolyline(points, 0, points.GetSize() - 1, out);
    // SimplifyPolyline leaves out the last point of its range, so it is added here; with it, `out`
    // holds at least two points.
    out.Add(points[points.GetSize() - 1]);

    const Vtrl::CPoint f = out[0];
    const Vtrl::CPoint l = out[out.GetSize() - 1];
    // Widened to 64 bits before subtracting, as the difference of two int32 values may not fit
    // int32.
    const int64_t dx = int64_t{l.x} - f.x;
    const int64_t dy = int64_t{l.y} - f.y;
    const bool horizontal = std::llabs(dx) > std::llabs(dy);
    // ExtendEnds takes the first point to the left or top border and the last one to the right or
    // bottom border, so the order must be settled before it runs. From (50, 5) to (10, 8), dx is
    // -40 and dy is 3: the line is horizontal and runs right to left, so it is reversed.
    if (horizontal ? l.x <= f.x : l.y <= f.y) {
        Reverse(out);
    }
    ExtendEnds(out);
    Vtrl::CheckInternal(out.GetSize() >= 2);
}

void CCropLineExtrapolator::SimplifyPolyline(const Vtrl::CArray<Vtrl::CPoint>& points, int32_t first, int32_t last,
                                             Vtrl::CArray<Vtrl::CPoint>& out) const
{
    Vtrl::CheckInternal(first >= 0 && first < last && last < points.GetSize());
    // The pending ends of the stretches still to split: the top is the end of the stretch that
    // starts at `first`. Splitting the head before the tail keeps the kept points in order.
    std::vector<int32_t> ends{last};
    while (!ends.empty()) {
        const int32_t end = ends.back();
        // The distances are measured from the line through the two ends of the stretch, so these
        // must differ; `first` moves forward as stretches are finished.
        const CFLine line(ToF(points[first]), ToF(points[end]));
        int32_t chosen = -1;
        // Starting at the tolerance makes one comparison do two jobs: a point exactly at the
        // tolerance does not split, and of equally far points the first one stays chosen.
        double farthest = m_tolerance;
        for (int32_t i = first + 1; i < end; ++i) {
            const double d = std::fabs(line.GetValue(ToF(points[i])));
            if (d > farthest) {
                farthest = d;
                chosen = i;
            }
        }
        if (chosen < 0) {
            // No point between is far enough, so the stretch becomes one segment. Only its start
            // is written, since its end is written as the start of the next stretch.
            out.Add(points[first]);
            ends.pop_back();
            first = end;
        } else {
            // `first` stays, so the next pass measures the shorter stretch up to the chosen point.
            // With points 0 to 4 and a split at 2, the stack goes from {4} to {4, 2}; if neither
            // half splits again, points 0 and 2 are written. The chosen index lies strictly
            // between the ends, so the loop finishes.
            ends.push_back(chosen);
        }
    }
}

void CCropLineExtrapolator::FitEndLines(const Vtrl::CArray<Vtrl::CPoint>& points, CFLine& start, bool& startValid,
                                        CFLine& end, bool& endValid)
{
    const int32_t n = points.GetSize();
    Vtrl::CheckInternal(n >= 2);
    double sa = 0;
    double sb = 0;
    double ea = 0;
    double eb = 0;
    for (int32_t i = 0; i + 1 < n; ++i) {
        // (na, nb) is the segment's normal and is as long as the segment itself. Multiplied by
        // `length` once more, a segment counts with the square of its length, so short jagged
        // pieces hardly turn the fitted line.
        const double na = static_cast<double>(points[i].y) - points[i + 1].y;
        const double nb = static_cast<double>(points[i + 1].x) - points[i].x;
        const double length = std::hypot(na, nb);
        Vtrl::CheckInternal(length > 0);
        // The weight falls by one per segment going away from the start, and endWeight mirrors it.
        // For (0, 0), (0, 10), (3, 14) the lengths are 10 and 5, so the start weights are 20 and 5
        // and the end weights 10 and 10; the normal sums are (-220, 15) for the start and (-140,
        // 30) for the end.
        const double startWeight = static_cast<double>(n - 1 - i) * length;
        const double endWeight = static_cast<double>(i + 1) * length;
        sa += startWeight * na;
        sb += startWeight * nb;
        ea += endWeight * na;
        eb += endWeight * nb;
    }
    const CFPoint first = ToF(points[0]);
    const CFPoint last = ToF(points[n - 1]);
    // Segments running in opposite directions can cancel in the sum, which leaves no direction to
    // build a line from; `start` is then not written and must not be used.
    startValid = std::fabs(sa) + std::fabs(sb) > Tolvar::Geometry::Tolerance;
    if (startValid) {
        // The constant term makes the line pass exactly through the first point; only its
        // direction comes from the fit.
        start = CFLine(sa, sb, -(sa * first.x + sb * first.y));
    }
    endValid = std::fabs(ea) + std::fabs(eb) > Tolvar::Geometry::Tolerance;
    if (endValid) {
        end = CFLine(ea, eb, -(ea * last.x + eb * last.y));
    }
}

bool CCropLineExtrapolator::MeetBorder(const CFLine& line, const CFLine& border, Vtrl::CPoint& point)
{
    const CHomogeneousPoint crossing = Tolvar::Geometry::IntersectLines(line, border);
    // Parallel lines meet at infinity in homogeneous coordinates, so this test must come before
    // the conversion to a plain point.
    if (!crossing.IsFinite()) {
        return false;
    }
    return RoundToPoint(crossing.ToFPoint(), point);
}

void CCropLineExtrapolator::ExtendEnds(Vtrl::CArray<Vtrl::CPoint>& points) const
{
    const int32_t n = points.GetSize();
    Vtrl::CheckInternal(n >= 2);
    CFLine startLine;
    CFLine endLine;
    bool startValid = false;
    bool endValid = false;
    // Both lines are fitted before either end moves, so the new start point cannot influence the
    // end line.
    FitEndLines(points, startLine, startValid, endLine, endValid);

    const Vtrl::CPoint first = points[0];
    const Vtrl::CPoint last = points[n - 1];
    // A tie counts as vertical, as it does in Extrapolate, so the borders chosen below agree with
    // the order of the points.
    const bool vertical = std::llabs(int64_t{last.y} - first.y) >= std::llabs(int64_t{last.x} - first.x);
    const CFPoint topLeft(m_rect.left, m_rect.top);
    const CFPoint topRight(m_rect.right, m_rect.top);
    const CFPoint bottomLeft(m_rect.left, m_rect.bottom);
    const CFPoint bottomRight(m_rect.right, m_rect.bottom);

    Vtrl::CPoint p;
    if (startValid && IsInside(first)) {
        const CFLine border = vertical ? CFLine(topLeft, topRight) : CFLine(topLeft, bottomLeft);
        if (MeetBorder(startLine, border, p)) {
            const CFLine head(ToF(points[0]), ToF(points[1]));
            // The distance of the border point from the first segment's line decides whether the
            // old end is still needed. With tolerance 2 and a first segment along x = 10, a border
            // point (11, 0) is 1 away and replaces the end, while (13, 0) is 3 away and goes in
            // front of it, keeping the bend.
            if (std::fabs(head.GetValue(ToF(p))) >= m_tolerance) {
                points.InsertAt(p, 0);
            } else {
                points[0] = p;
            }
        }
    }
    // Counted again because the start may have gained a point, which shifts the index of the last
    // one.
    const int32_t m = points.GetSize();
    if (endValid && IsInside(points[m - 1])) {
        // The far borders lie at right and bottom themselves, so an end moved there has a
        // coordinate one past the last pixel inside the rectangle.
        const CFLine border = vertical ? CFLine(bottomLeft, bottomRight) : CFLine(topRight, bottomRight);
        if (MeetBorder(endLine, border, p)) {
            // With only two points, points[m - 2] is the start as it stands after the step above.
            const CFLine tail(ToF(points[m - 2]), ToF(points[m - 1]));
            if (std::fabs(tail.GetValue(ToF(p))) >= m_tolerance) {
                points.Add(p);
            } else {
                points[m - 1] = p;
            }
        }
    }
}

// --- Gradient tiles ------------------------------------------------------------------------------

CGradientTiles::CGradientTiles(const Vtrl::CPtr<IImage>& image)
{
    Vtrl::CheckInternal(!image.IsNull());
    const TImageColorType type = image->GetColorType();
    Vtrl::CheckInternal(type == ICT_Gray || type == ICT_RGB);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    m_width = info->GetWidth();
    m_height = info->GetHeight();
    // A tile's kernel run needs three columns, which a narrower image could not give.
    Vtrl::CheckInternal(m_width >= 3 && m_height >= 3);
    m_image = image;
    m_colour = type == ICT_RGB;
    // Rounded up, so a partly filled tile covers the right edge: a width of 130 gives (130 + 63) /
    // 64 = 3 columns.
    m_columns = static_cast<size_t>((m_width + TileSide - 1) / TileSide);
    const size_t rows = static_cast<size_t>((m_height + TileSide - 1) / TileSide);
    // The entries start as null pointers, and null is what tells Tile that a tile has still to be
    // computed.
    m_tiles.resize(m_columns * rows);
    if (m_colour) {
        m_colourReader = CreateRGBImageReader(image);
    } else {
        m_grayReader = CreateGrayImageReader(image);
    }
    // An inner tile's window has one extra column on each side, 66 in all, the widest ComputeTile
    // can ask for.
    m_magnitudeScratch.resize(static_cast<size_t>(TileSide) + 2);
}

std::unique_ptr<uint8_t[]> CGradientTiles::ComputeTile(int32_t tx, int32_t ty)
{
    // The columns tx0..tx1 - 1 come out of a kernel run over the window a..b - 1 that holds one
    // more column on each inner side (at least three columns, as the kernel needs): the window's
    // own edge columns are then either the image's edges, where the kernel's rule is the image's,
    // or columns outside the tile.
    const int32_t x0 = tx * TileSide;
    const int32_t x1 = std::min(m_width, x0 + TileSide);
    const int32_t y0 = ty * TileSide;
    const int32_t y1 = std::min(m_height, y0 + TileSide);
    const int32_t b = std::min(m_width, x1 + 1);
    // In an image 129 wide, the last tile has x0 = 128 and b = 129. One extra column would give a
    // window of two, so b - 3 takes over: a = 126, and the tile's only column is at index 2 of the
    // window.
    const int32_t a = std::max(0, std::min(x0 - 1, b - 3));
    const int32_t windowWidth = b - a;
    // The x components fill the first TileArea bytes and the y components the second, the layout
    // Get reads. In a tile cut off by the image edge, the bytes past the edge are never written,
    // so Get must stay inside the image.
    std::unique_ptr<uint8_t[]> tile(new uint8_t[2 * TileArea]);
    std::vector<uint8_t> xRow(static_cast<size_t>(windowWidth));
    std::vector<uint8_t> yRow(static_cast<size_t>(windowWidth));
    m_magnitudeScratch.resize(static_cast<size_t>(windowWidth));

    // One row above and one below the tile are needed too, except at the image's top and bottom.
    const int32_t firstRow = std::max(0, y0 - 1);
    const int32_t lastRow = std::min(m_height - 1, y1);
    std::vector<const uint8_t*> lines(static_cast<size_t>(lastRow - firstRow + 1));
    const size_t pixelBytes = m_colour ? 3 : 1;
    for (int32_t y = firstRow; y <= lastRow; ++y) {
        const uint8_t* line = m_colour ? reinterpret_cast<const uint8_t*>(m_colourReader->LockLine(y))
                                       : reinterpret_cast<const uint8_t*>(m_grayReader->LockLine(y));
        // Each pointer is moved to column `a`, so index 0 for the kernel is the window's first
        // column, not the image's.
        lines[static_cast<size_t>(y - firstRow)] = line + static_cast<size_t>(a) * pixelBytes;
    }
    for (int32_t y = y0; y < y1; ++y) {
        // At the top row of the image, the row itself stands in for the missing one above; `below`
        // does the same at the bottom row.
        const uint8_t* above = lines[static_cast<size_t>(std::max(0, y - 1) - firstRow)];
        const uint8_t* line = lines[static_cast<size_t>(y - firstRow)];
        const uint8_t* below = lines[static_cast<size_t>(std::min(m_height - 1, y + 1) - firstRow)];
        if (m_colour) {
            OrientedGradientColorLine(above, line, below, windowWidth, xRow.data(), yRow.data(),
                                      m_magnitudeScratch.data());
        } else {
            OrientedGradientGrayLine(above, line, below, windowWidth, xRow.data(), yRow.data(),
                                     m_magnitudeScratch.data());
        }
        uint8_t* xOut = tile.get() + static_cast<size_t>(y - y0) * TileSide;
        // Subtracting `a` turns image columns into window columns, and only the tile's own columns
        // are copied.
        std::copy(xRow.begin() + (x0 - a), xRow.begin() + (x1 - a), xOut);
        std::copy(yRow.begin() + (x0 - a), yRow.begin() + (x1 - a), xOut + TileArea);
    }
    // The rows stay locked until here because the kernel reads them through the stored pointers.
    for (int32_t y = firstRow; y <= lastRow; ++y) {
        if (m_colour) {
            m_colourReader->UnlockLine(y);
        } else {
            m_grayReader->UnlockLine(y);
        }
    }
    ++m_computed;
    return tile;
}

// --- Scaler --------------------------------------------------------------------------------------

CCropLineScaler::CCropLineScaler(const Vtrl::CPtr<IImage>& image, double scale)
    : m_gradient((Vtrl::CheckInternal(!image.IsNull() && scale > 0), image)), m_scale(scale), m_searchRadius(scale)
{
    // Set in the body, since m_rect is declared before m_gradient and would be initialised before
    // the gradient knows its size.
    m_rect = Vtrl::CRect(0, 0, m_gradient.GetWidth(), m_gradient.GetHeight());
}

void CCropLineScaler::Scale(Vtrl::CArray<Vtrl::CPoint>& points, bool refine)
{
    if (points.GetSize() == 0) {
        return;
    }
    Vtrl::CArray<Vtrl::CPoint> scaled;
    for (int32_t i = 0; i < points.GetSize(); ++i) {
        // At scale 2.5, (3, 1) becomes (7.5, 2.5) and rounds to (8, 3). A scale below 1 can bring
        // neighbours onto one pixel, and the check below drops the repeat, because a segment needs
        // two different ends.
        const Vtrl::CPoint q = RoundedPoint(points[i].x * m_scale, points[i].y * m_scale);
        if (scaled.GetSize() == 0 || q != scaled[scaled.GetSize() - 1]) {
            scaled.Add(q);
        }
    }
    if (scaled.GetSize() > 1 && refine) {
        Vtrl::CArray<Vtrl::CPoint> refined;
        refined.Add(scaled[0]);
        for (int32_t i = 1; i < scaled.GetSize(); ++i) {
            // `a` is the end already snapped for the previous segment, while `b` is still the
            // plain scaled vertex. Snapping may have put `a` right on `b`, in which case that
            // vertex is dropped.
            Vtrl::CPoint a = refined[refined.GetSize() - 1];
            Vtrl::CPoint b = scaled[i];
            if (a == b) {
                continue;
            }
            // Only the first segment may move its start. Later ones keep it, or the segment before
            // would lose the end it was scored with.
            RefineSegment(a, b, refined.GetSize() == 1);
            refined[refined.GetSize() - 1] = a;
            refined.Add(b);
        }
        scaled.DeleteAll();
        scaled.AddArray(refined);
    }
    points.DeleteAll();
    points.AddArray(scaled);
}

void CCropLineScaler::MakeCandidates(Vtrl::CPoint a, Vtrl::CPoint b, bool moveStart, Vtrl::CArray<Vtrl::CPoint>& starts,
                                     Vtrl::CArray<Vtrl::CPoint>& ends) const
{
    const CFLine line(ToF(a), ToF(b));
    // (rx, ry) points across the segment. For a horizontal segment at scale 4, the candidates at
    // an end run over 9 pixels, from 4 on one side to 4 on the other.
    const double rx = m_searchRadius * line.a;
    const double ry = m_searchRadius * line.b;
    if (moveStart) {
        TraceRasterSegment(RoundedPoint(a.x + rx, a.y + ry), RoundedPoint(a.x - rx, a.y - ry), starts);
    } else {
        starts.Add(a);
    }
    TraceRasterSegment(RoundedPoint(b.x + rx, b.y + ry), RoundedPoint(b.x - rx, b.y - ry), ends);
}

void CCropLineScaler::RefineSegment(Vtrl::CPoint& a, Vtrl::CPoint& b, bool moveStart)
{
    Vtrl::CArray<Vtrl::CPoint> starts;
    Vtrl::CArray<Vtrl::CPoint> ends;
    MakeCandidates(a, b, moveStart, starts, ends);
    Vtrl::CheckInternal(starts.GetSize() > 0 && ends.GetSize() > 0);
    // Scores are never negative, so the first pair with different ends beats -1 even when it
    // scores 0; on equal scores the earlier pair stays.
    double best = -1;
    Vtrl::CPoint bestStart = a;
    Vtrl::CPoint bestEnd = b;
    // Each start is tried with each end: 9 by 9 candidates mean up to 81 scores for the first
    // segment, but only 9 for a later one with its fixed start.
    for (const Vtrl::CPoint& s : starts) {
        for (const Vtrl::CPoint& e : ends) {
            if (s == e) {
                continue;
            }
            const double score = GetSegmentScore(s, e);
            if (score > best) {
                best = score;
                bestStart = s;
                bestEnd = e;
            }
        }
    }
    a = bestStart;
    b = bestEnd;
}

double CCropLineScaler::GetSegmentScore(Vtrl::CPoint s, Vtrl::CPoint e)
{
    Vtrl::CheckInternal(s != e);
    m_path.DeleteAll();
    // Candidates may lie outside the image; the path is clipped to m_rect so that the gradient is
    // read only at pixels that exist.
    TraceRasterSegment(s, e, m_rect, m_path);
    if (m_path.GetSize() == 0) {
        return 0;
    }
    const int64_t dx = int64_t{e.x} - s.x;
    const int64_t dy = int64_t{e.y} - s.y;
    int64_t sumX = 0;
    int64_t sumY = 0;
    for (const Vtrl::CPoint& p : m_path) {
        int32_t gx = 0;
        int32_t gy = 0;
        m_gradient.Get(p.x, p.y, gx, gy);
        sumX += gx;
        sumY += gy;
    }
    // This is the summed gradient's dot product with (dy, -dx), the segment's normal. For dx = 0,
    // dy = 3 and four path pixels with gx = 50, it is 200 * 3 = 600, and the division by the
    // length 3 gives 200.
    const double across =
        static_cast<double>(sumX) * static_cast<double>(dy) - static_cast<double>(sumY) * static_cast<double>(dx);
    // The absolute value makes a dark-to-light edge count the same as a light-to-dark one.
    return std::fabs(across / std::hypot(static_cast<double>(dx), static_cast<double>(dy)));
}

} // namespace Image
