// Image::CCurveSurrounding and TraceRasterSegment.
//
// The clipped walk. Write A = |dx|, B = |dy| and the walk's state as the numbers of horizontal and
// vertical steps taken, (kx, ky); its error is then e = A - B - kx B + ky A, so the step from any
// state follows from the state alone. The walk is monotone in both counts, so the states whose
// point lies inside a rectangle are one stretch of it: from the first state with kx and ky both at
// least their lower limits to the last with both at most their upper limits. The first state with
// kx >= K (K >= 1) is the one right after the K-th horizontal step, taken at the smallest ky with
// 2 ky A > 2 K B - B - 2 A; the first with ky >= K is the one right after the K-th vertical step,
// taken at the smallest kx with 2 kx B >= 2 K A - B. The later of the two starts the stretch.
#include "edges/curvesurrounding.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "Image/imagereaders.h"
#include "Vtrl/errors.h"
#include "toolset/widearithmetic.h"

namespace Image {

namespace {

using Toolset::Wide;

struct CWalk {
    int64_t Ax = 0;
    int64_t Ay = 0;
    int64_t Sx = 0;
    int64_t Sy = 0;
    int64_t A = 0;
    int64_t B = 0;

    CWalk(Vtrl::CPoint a, Vtrl::CPoint b)
    {
        const int64_t dx = int64_t{b.x} - a.x;
        const int64_t dy = int64_t{b.y} - a.y;
        Ax = a.x;
        Ay = a.y;
        Sx = dx > 0 ? 1 : -1;
        Sy = dy > 0 ? 1 : -1;
        A = dx < 0 ? -dx : dx;
        B = dy < 0 ? -dy : dy;
    }
    // Whether the step from (kx, ky) goes horizontally: 2 e > -B.
    bool StepsAcross(int64_t kx, int64_t ky) const
    {
        const Wide e = Wide{A} - B - Wide{kx} * B + Wide{ky} * A;
        return 2 * e > -Wide{B};
    }
    Vtrl::CPoint PointAt(int64_t kx, int64_t ky) const
    {
        return Vtrl::CPoint(static_cast<int32_t>(Ax + Sx * kx), static_cast<int32_t>(Ay + Sy * ky));
    }
    // The vertical steps taken before the K-th horizontal one (1 <= K <= A).
    int64_t RowsBeforeColumn(int64_t k) const
    {
        const Wide n = 2 * Wide{k} * B - B - 2 * Wide{A};
        return n < 0 ? 0 : static_cast<int64_t>(n / (2 * Wide{A}) + 1);
    }
    // The horizontal steps taken before the K-th vertical one (1 <= K <= B).
    int64_t ColumnsBeforeRow(int64_t k) const
    {
        const Wide n = 2 * Wide{k} * A - B;
        return n <= 0 ? 0 : static_cast<int64_t>((n + 2 * Wide{B} - 1) / (2 * Wide{B}));
    }
};

// The step counts k in 0..steps whose coordinate origin + sign k lies in low..high inclusive; false
// when there are none.
bool StepRange(int64_t origin, int64_t sign, int64_t steps, int64_t low, int64_t high, int64_t& first, int64_t& last)
{
    first = sign > 0 ? low - origin : origin - high;
    last = sign > 0 ? high - origin : origin - low;
    first = std::max<int64_t>(first, 0);
    last = std::min<int64_t>(last, steps);
    return first <= last;
}

// One run of samples on image row Y, columns X0..X1, counted at position Position.
struct CSampleRun {
    int32_t Y;
    int32_t X0;
    int32_t X1;
    int32_t Position;
};

} // namespace

void TraceRasterSegment(Vtrl::CPoint a, Vtrl::CPoint b, Vtrl::CArray<Vtrl::CPoint>& path)
{
    const CWalk walk(a, b);
    int64_t kx = 0;
    int64_t ky = 0;
    for (;;) {
        path.Add(walk.PointAt(kx, ky));
        if (kx == walk.A && ky == walk.B) {
            return;
        }
        if (walk.StepsAcross(kx, ky)) {
            ++kx;
        } else {
            ++ky;
        }
    }
}

void TraceRasterSegment(Vtrl::CPoint a, Vtrl::CPoint b, const Vtrl::CRect& clip, Vtrl::CArray<Vtrl::CPoint>& path)
{
    const CWalk walk(a, b);
    int64_t xFirst = 0;
    int64_t xLast = 0;
    int64_t yFirst = 0;
    int64_t yLast = 0;
    if (!StepRange(walk.Ax, walk.Sx, walk.A, clip.left, int64_t{clip.right} - 1, xFirst, xLast) ||
        !StepRange(walk.Ay, walk.Sy, walk.B, clip.top, int64_t{clip.bottom} - 1, yFirst, yLast)) {
        return;
    }
    int64_t kx = 0;
    int64_t ky = 0;
    if (xFirst > 0) {
        kx = xFirst;
        ky = walk.RowsBeforeColumn(xFirst);
    }
    if (yFirst > 0) {
        const int64_t columns = walk.ColumnsBeforeRow(yFirst);
        if (columns + yFirst > kx + ky) {
            kx = columns;
            ky = yFirst;
        }
    }
    while (kx <= xLast && ky <= yLast) {
        path.Add(walk.PointAt(kx, ky));
        if (kx == walk.A && ky == walk.B) {
            return;
        }
        if (walk.StepsAcross(kx, ky)) {
            ++kx;
        } else {
            ++ky;
        }
    }
}

void CCurveSurrounding::Build(const Vtrl::CPtr<IImageCurve>& curve, const Vtrl::CPtr<IImage>& image, int32_t from,
                              int32_t to, int32_t side, const Vtrl::CPtr<ICoordinatesConverter>& converter)
{
    Vtrl::CheckInternal(!m_built);
    Vtrl::CheckInternal(!curve.IsNull() && !image.IsNull() && !converter.IsNull());
    Vtrl::CheckInternal(side >= 0 && side <= 3);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    m_converter = converter;
    m_horizontalSide = side == 1 || side == 3;
    m_imageRect = Vtrl::CRect(0, 0, width, height);
    m_extent = m_horizontalSide ? width : height;
    Vtrl::CheckInternal(m_extent >= 1);

    // The path in image coordinates.
    Vtrl::CArray<Vtrl::CPoint> path;
    if (!curve->IsDefault()) {
        const Vtrl::CArray<CImageCurvePoint>& points = curve->GetPoints();
        path.SetBufferSize(points.GetSize());
        for (int32_t i = 0; i < points.GetSize(); ++i) {
            Vtrl::CPoint p(points[i].X, points[i].Y);
            converter->ConvertPoint(p, false);
            path.Add(p);
        }
    } else {
        const CImageCurvePoint first = curve->GetFirstPoint();
        const CImageCurvePoint last = curve->GetLastPoint();
        Vtrl::CheckInternal(first.X != last.X || first.Y != last.Y);
        Vtrl::CPoint a(first.X, first.Y);
        Vtrl::CPoint b(last.X, last.Y);
        converter->ConvertPoint(a, false);
        converter->ConvertPoint(b, false);
        // Path points farther from the image than the strip reaches give no sample.
        const int64_t reach =
            std::min<int64_t>(std::max<int64_t>(std::abs(int64_t{from}), std::abs(int64_t{to})), 1 << 30);
        const auto widen = [&](int64_t v) {
            return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
        };
        const Vtrl::CRect clip(widen(-reach), widen(-reach), widen(width + reach), widen(height + reach));
        TraceRasterSegment(a, b, clip, path);
    }

    // The samples of every path point inside the image, as runs along rows.
    Vtrl::CArray<CSampleRun> runs;
    for (int32_t i = 0; i < path.GetSize(); ++i) {
        const int64_t x = path[i].x;
        const int64_t y = path[i].y;
        const bool vertical = side == 0 || side == 2;
        if (vertical ? (y < 0 || y >= height) : (x < 0 || x >= width)) {
            continue;
        }
        const int64_t along = vertical ? x : y;
        const int64_t limit = vertical ? width : height;
        // Offsets k in from..to - 1 whose shifted coordinate along + k (sides 0, 1) or along - k
        // (sides 2, 3) lies in 0..limit - 1.
        const bool forward = side == 0 || side == 1;
        const int64_t kLow = std::max<int64_t>(from, forward ? -along : along - (limit - 1));
        const int64_t kHigh = std::min<int64_t>(int64_t{to} - 1, forward ? limit - 1 - along : along);
        if (kLow > kHigh) {
            continue;
        }
        const int64_t c0 = forward ? along + kLow : along - kHigh;
        const int64_t c1 = forward ? along + kHigh : along - kLow;
        if (vertical) {
            runs.Add(CSampleRun{static_cast<int32_t>(y), static_cast<int32_t>(c0), static_cast<int32_t>(c1),
                                static_cast<int32_t>(y)});
        } else {
            for (int64_t row = c0; row <= c1; ++row) {
                runs.Add(CSampleRun{static_cast<int32_t>(row), static_cast<int32_t>(x), static_cast<int32_t>(x),
                                    static_cast<int32_t>(x)});
            }
        }
    }

    // The runs in row order, so that every row is read once.
    Vtrl::CArray<int32_t> rowStart;
    rowStart.SetSize(height + 1);
    std::fill(rowStart.begin(), rowStart.begin() + height + 1, 0);
    for (int32_t i = 0; i < runs.GetSize(); ++i) {
        ++rowStart[runs[i].Y + 1];
    }
    for (int32_t y = 0; y < height; ++y) {
        rowStart[y + 1] += rowStart[y];
    }
    Vtrl::CArray<int32_t> order;
    order.SetSize(runs.GetSize());
    {
        Vtrl::CArray<int32_t> next;
        next.SetSize(height);
        std::copy(rowStart.begin(), rowStart.begin() + height, next.begin());
        for (int32_t i = 0; i < runs.GetSize(); ++i) {
            order[next[runs[i].Y]++] = i;
        }
    }

    m_counts.SetSize(m_extent);
    m_sums.SetSize(m_extent);
    std::fill(m_counts.begin(), m_counts.begin() + m_extent, 0);
    std::fill(m_sums.begin(), m_sums.begin() + m_extent, 0);
    if (runs.GetSize() > 0) {
        const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(image);
        for (int32_t y = 0; y < height; ++y) {
            if (rowStart[y] == rowStart[y + 1]) {
                continue;
            }
            const CGrayColor* line = reader->LockLine(y);
            for (int32_t j = rowStart[y]; j < rowStart[y + 1]; ++j) {
                const CSampleRun& run = runs[order[j]];
                int64_t sum = 0;
                for (int32_t x = run.X0; x <= run.X1; ++x) {
                    sum += line[x];
                }
                m_counts[run.Position] += run.X1 - run.X0 + 1;
                m_sums[run.Position] += sum;
            }
            reader->UnlockLine(y);
        }
    }
    for (int32_t p = 1; p < m_extent; ++p) {
        m_counts[p] += m_counts[p - 1];
        m_sums[p] += m_sums[p - 1];
    }
    m_built = true;
}

bool CCurveSurrounding::Positions(Vtrl::CPoint a, Vtrl::CPoint b, int32_t& pa, int32_t& pb) const
{
    Vtrl::CheckInternal(m_built);
    m_converter->ConvertPoint(a, false);
    m_converter->ConvertPoint(b, false);
    pa = m_horizontalSide ? a.x : a.y;
    pb = m_horizontalSide ? b.x : b.y;
    if (pa >= pb) {
        return false;
    }
    pa = std::clamp(pa, 0, m_extent - 1);
    pb = std::clamp(pb, 0, m_extent - 1);
    return true;
}

bool CCurveSurrounding::TryGetBetween(Vtrl::CPoint a, Vtrl::CPoint b, int64_t& count, int64_t& sum) const
{
    int32_t pa = 0;
    int32_t pb = 0;
    if (!Positions(a, b, pa, pb)) {
        return false;
    }
    count = m_counts[pb] - (pa > 0 ? m_counts[pa - 1] : 0);
    sum = m_sums[pb] - (pa > 0 ? m_sums[pa - 1] : 0);
    return true;
}

int64_t CCurveSurrounding::CountBetween(Vtrl::CPoint a, Vtrl::CPoint b) const
{
    int64_t count = 0;
    int64_t sum = 0;
    Vtrl::CheckInternal(TryGetBetween(a, b, count, sum));
    return count;
}

int64_t CCurveSurrounding::SumBetween(Vtrl::CPoint a, Vtrl::CPoint b) const
{
    int64_t count = 0;
    int64_t sum = 0;
    Vtrl::CheckInternal(TryGetBetween(a, b, count, sum));
    return sum;
}

} // namespace Image
