// Rotation of black-and-white run-length lines by small angles; see rotationruns.h.
#include "toolset/rotationruns.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "Vtrl/errors.h"

namespace Image {

namespace {

constexpr int64_t One = 32768;
constexpr int64_t Half = 16384;

// The row of a Q15 position in the shifted coordinates: floor(v / 32768).
inline int64_t RowOf(int64_t v)
{
    return v >> 15;
}

// floor(n / d) for |n| below 2^52 and d not 0, through one double division and an exact correction
// (a 64-bit integer division costs several times as much, and the projection divides per run).
inline int64_t FloorDivideExact(int64_t n, int64_t d)
{
    if (d < 0) {
        n = -n;
        d = -d;
    }
    // The truncated double quotient is the floor or one off either way (truncation towards zero
    // for a negative quotient, rounding near an integer); the remainder tells which.
    int64_t q = static_cast<int64_t>(static_cast<double>(n) / static_cast<double>(d));
    const int64_t r = n - q * d;
    if (r < 0) {
        --q;
    } else if (r >= d) {
        ++q;
    }
    return q;
}

inline int64_t CeilDivideExact(int64_t n, int64_t d)
{
    return -FloorDivideExact(-n, d);
}

// Collects the black pixels of a line as runs, joining touching ones.
class CRunWriter {
public:
    explicit CRunWriter(CRleStroke* out) : m_out(out) {}

    // Adds the black pixels [first, end), after those added before; an empty range adds nothing.
    void Add(int64_t first, int64_t end)
    {
        if (first >= end) {
            return;
        }
        if (first == m_end && m_end > m_start) {
            m_end = end;
            return;
        }
        Flush();
        m_start = first;
        m_end = end;
    }
    CRleStroke* Finish()
    {
        Flush();
        *m_out++ = RleTerminator;
        return m_out;
    }

private:
    void Flush()
    {
        if (m_end > m_start) {
            *m_out++ = CRleStroke{static_cast<int16_t>(m_start), static_cast<int16_t>(m_end)};
        }
        m_start = m_end = 0;
    }

    CRleStroke* m_out;
    int64_t m_start = 0;
    int64_t m_end = 0;
};

} // namespace

CRunRotation::CRunRotation(const CRotationSampling& sampling)
    : m_cos(sampling.Cos()), m_sin(sampling.Sin()), m_width(sampling.SourceWidth()), m_height(sampling.SourceHeight()),
      m_resultWidth(sampling.ResultWidth()), m_resultHeight(sampling.ResultHeight())
{
    Vtrl::CheckInternal(m_sin != 0 && m_cos > 0);
    const int64_t c = m_cos;
    const int64_t s = m_sin;
    m_forwardX = (m_resultWidth * One + (m_height - 1) * s - (m_width - 1) * c - One) / 2;
    m_forwardY = (m_resultHeight * One - (m_height - 1) * c - (m_width - 1) * s - One) / 2;
    m_step = std::llabs(c * One / s);
    // The corners of [-0.5, w - 0.5] x [-0.5, h - 0.5] in the result.
    const int64_t lw = One * m_width - Half;
    const int64_t lh = One * m_height - Half;
    const int64_t hc = (-c) >> 1;
    const int64_t hs = (-s) >> 1;
    const CCorner topLeft{m_forwardX + hc - hs, m_forwardY + hc + hs};
    const CCorner bottomLeft{m_forwardX + hc - ((lh * s) >> 15), m_forwardY + hs + ((lh * c) >> 15)};
    const CCorner topRight{m_forwardX - hs + ((lw * c) >> 15), m_forwardY + hc + ((lw * s) >> 15)};
    const CCorner bottomRight{m_forwardX + ((lw * c) >> 15) - ((lh * s) >> 15),
                              m_forwardY + ((lh * c) >> 15) + ((lw * s) >> 15)};
    if (s > 0) {
        m_left = bottomLeft;
        m_right = topRight;
        m_top = topLeft;
        m_bottom = bottomRight;
    } else {
        m_left = topLeft;
        m_right = bottomRight;
        m_top = topRight;
        m_bottom = bottomLeft;
    }
}

void CRunRotation::SourceRowRange(int32_t rowFirst, int32_t rowEnd, int32_t& first, int32_t& end) const
{
    // Where the block's top and bottom edges meet the source's left and right edges, in source rows.
    const int64_t lw = One * m_width - Half;
    const int64_t offsets[2] = {(-m_sin) >> 1, (m_sin * lw) >> 15};
    int64_t rows[4];
    int k = 0;
    for (const int64_t y : {One * rowFirst - Half, One * rowEnd - Half}) {
        for (const int64_t t : offsets) {
            rows[k++] = (y - m_forwardY - t) * One / m_cos;
        }
    }
    std::sort(rows, rows + 4);
    first = static_cast<int32_t>(std::clamp<int64_t>((rows[0] + Half) >> 15, 0, m_height));
    end = static_cast<int32_t>(std::clamp<int64_t>(((rows[3] + Half) >> 15) + 1, 0, m_height));
}

namespace {

// Appends [from, to), clipped to [0, limit), to `list` when not empty.
inline void AddClipped(std::vector<CSpan>& list, int64_t from, int64_t to, int64_t limit)
{
    from = std::max<int64_t>(from, 0);
    to = std::min(to, limit);
    if (from < to) {
        list.push_back({static_cast<int32_t>(from), static_cast<int32_t>(to)});
    }
}

// The rows' part of a projection: the lists of rows [First, End) and the line's limit.
struct CRowLists {
    std::vector<CSpan>* Lists;
    int64_t First;
    int64_t End;
    int64_t Limit;

    void Add(int64_t q, int64_t from, int64_t to) const
    {
        if (q >= First && q < End) {
            AddClipped(Lists[q - First], from, to, Limit);
        }
    }
};

// The pieces of a run whose ends lie in different result rows r and v (see ProjectRow); kept out
// of the loop over the runs, which mostly meets runs within one row.
[[gnu::noinline]] void ProjectCrossingRun(int64_t a, int64_t e, int64_t ys, int64_t r, int64_t v, bool down, int64_t c,
                                          int64_t sine, double reciprocal, int64_t step, int64_t resultHeight,
                                          const CRowLists& lists)
{
    // floor(n / |S|) for 0 <= n <= 2^30 by one multiplication with the reciprocal and an exact
    // correction.
    const auto QuotientBySine = [sine, reciprocal](int64_t n) {
        int64_t q = static_cast<int64_t>(static_cast<double>(n) * reciprocal);
        const int64_t rest = n - q * sine;
        if (rest < 0) {
            --q;
        } else if (rest >= sine) {
            ++q;
        }
        return q;
    };
    if (down) {
        // (E - A) / (ye - ys) is C / S exactly: the run's length cancels, and so does its
        // division. The quotient is not negative: truncation is the floor.
        const int64_t b = a + QuotientBySine(c * (One * (r + 1) - ys));
        if (a < b && r >= 0 && r < resultHeight) {
            lists.Add(r, a, b);
        }
        // Row q in r + 1 .. v - 1 gets [B, B + step) with B = b + (q - r - 1) step.
        const int64_t qFirst = std::max(r + 1, lists.First);
        const int64_t qEnd = std::min(v, lists.End);
        for (int64_t q = qFirst; q < qEnd; ++q) {
            const int64_t from = b + (q - r - 1) * step;
            if (q < resultHeight) {
                lists.Add(q, from, from + step);
            }
        }
        const int64_t last = b + (v - r - 1) * step;
        if (last < e && v >= 0 && v < resultHeight) {
            lists.Add(v, last, e);
        }
    } else {
        const int64_t b = a + QuotientBySine(c * (ys - One * r));
        if (a < b && r >= 0 && r < resultHeight) {
            lists.Add(r, a, b);
        }
        // Row q in r - 1 down to v + 1 gets [B, B + step) with B = b + (r - 1 - q) step.
        const int64_t qFirst = std::max(v + 1, lists.First);
        const int64_t qEnd = std::min(r, lists.End);
        for (int64_t q = qFirst; q < qEnd; ++q) {
            const int64_t from = b + (r - 1 - q) * step;
            if (q >= 0) {
                lists.Add(q, from, from + step);
            }
        }
        const int64_t last = b + (r - 1 - v) * step;
        if (last < e && v >= 0 && v < resultHeight) {
            lists.Add(v, last, e);
        }
    }
}

} // namespace

void CRunRotation::ProjectRow(int32_t row, const CRleStroke* line, CSpanRows& rows) const
{
    const int64_t c = m_cos;
    const int64_t s = m_sin;
    const int64_t rowFirst = rows.First;
    const int64_t rowEnd = rows.First + static_cast<int64_t>(rows.Rows.size());
    // Source point (x - 0.5, row) plus half a pixel lands at (X + C x, Y + S x); its result row is
    // floor((Y + S x) / 32768), which grows along the line for S > 0 and falls for S < 0. The runs
    // reaching rows [rowFirst, rowEnd) are those from the first that does not end before
    // `skipUntil` up to the first that starts at `stopAt` or beyond. Both are kept within
    // 0..32767, so that the terminator (start 32767) ends either walk.
    const int64_t x0 = m_forwardX - c / 2 - s * row + Half;
    const int64_t y0 = m_forwardY - s / 2 + c * row + Half;
    const bool down = s > 0;
    const int64_t sine = down ? s : -s;
    const double reciprocal = 1.0 / static_cast<double>(sine);
    const int32_t skipUntil = static_cast<int32_t>(
        std::clamp<int64_t>(down ? CeilDivideExact(One * rowFirst - y0, s) : FloorDivideExact(One * rowEnd - y0, s) + 1,
                            0, RleTerminatorBoundary));
    const int32_t stopAt = static_cast<int32_t>(
        std::clamp<int64_t>(down ? CeilDivideExact(One * rowEnd - y0, s) : FloorDivideExact(One * rowFirst - y0, s) + 1,
                            0, RleTerminatorBoundary));
    // The rows' members in locals: the pieces stored could alias them for the compiler.
    const CRowLists lists{rows.Rows.data(), rowFirst, rowEnd, rows.Limit};
    // Runs of a line ascend, so the skipped ones come first; valid runs end below 32767.
    int32_t k = 0;
    while (line[k].Start < skipUntil && line[k].End < skipUntil) {
        ++k;
    }
    for (const CRleStroke* run = line + k; run->Start < stopAt; ++run) {
        const int64_t ys = y0 + s * run->Start;
        const int64_t ye = y0 + s * run->End;
        const int64_t r = RowOf(ys);
        const int64_t v = RowOf(ye);
        const int64_t a = x0 + c * run->Start;
        const int64_t e = x0 + c * run->End;
        if (r == v) [[likely]] {
            lists.Add(r, a, e);
            continue;
        }
        ProjectCrossingRun(a, e, ys, r, v, down, c, sine, reciprocal, m_step, m_resultHeight, lists);
    }
}

void CRunRotation::AddEdgeSpans(bool left, CCorner from, CCorner to, int32_t rowFirst, int32_t rowEnd,
                                CSpanRows& rows) const
{
    if (rowFirst >= rowEnd) {
        return;
    }
    Vtrl::CheckInternal(to.Y != from.Y);
    const int64_t dx = to.X - from.X;
    const int64_t dy = to.Y - from.Y;
    int64_t x = from.X + dx * (One * rowFirst - from.Y) / dy + Half;
    const int64_t step = dx * One / dy;
    const int64_t right = One * m_resultWidth;
    for (int32_t q = rowFirst; q < rowEnd; ++q, x += step) {
        if (q < 0 || q >= m_resultHeight) {
            continue;
        }
        if (left && x > 0) {
            rows.Add(q, 0, std::min(x, right));
        } else if (!left && x < right) {
            rows.Add(q, std::max<int64_t>(x, 0), right);
        }
    }
}

void CRunRotation::AddBackgroundSpans(bool left, CSpanRows& rows) const
{
    // Rows down to the corner's row follow the edge to the top corner, the rows below it the edge
    // to the bottom corner. Beyond the top and bottom corners the two sides' extended edges cross,
    // so that the left and right spans together cover the whole row.
    const CCorner corner = left ? m_left : m_right;
    const int64_t split = FloorDivide(corner.Y, One);
    const int32_t rowFirst = rows.First;
    const int32_t rowEnd = rows.First + static_cast<int32_t>(rows.Rows.size());
    const int32_t middle = static_cast<int32_t>(std::clamp<int64_t>(split + 1, rowFirst, rowEnd));
    AddEdgeSpans(left, corner, m_top, rowFirst, middle, rows);
    AddEdgeSpans(left, corner, m_bottom, middle, rowEnd, rows);
}

namespace {

// SpansToRleLine on spans whose starts ascend; false, with `out` in an unknown state, at the first
// start below the one before it.
bool OrderedSpansToRleLine(const std::vector<CSpan>& spans, int64_t limit, CRleStroke* out, CRleStroke*& end)
{
    CRunWriter writer(out);
    // The parts of the union of the spans, in order, each [a, b) with first pixel fa and last
    // pixel lb. Pixels strictly inside a part are black; a part's first and last pixels may be
    // shared with its neighbours, so the last one stays pending until the next part is seen.
    // Pending: the black range [rangeFirst, rangeEnd) found so far and the pixel `pending`
    // (= rangeEnd, or -1) with its coverage.
    int64_t rangeFirst = 0;
    int64_t rangeEnd = 0;
    int64_t pending = -1;
    int64_t covered = 0;
    int32_t previousStart = INT32_MIN;
    const CSpan* span = spans.data();
    const CSpan* const last = span + spans.size();
    while (span != last) {
        if (span->Start < previousStart) [[unlikely]] {
            return false;
        }
        previousStart = span->Start;
        const int64_t a = std::max<int64_t>(span->Start, 0);
        int64_t b = std::min<int64_t>(span->End, limit);
        for (++span; span != last && span->Start <= b; ++span) {
            if (span->Start < previousStart) [[unlikely]] {
                return false;
            }
            previousStart = span->Start;
            b = std::max<int64_t>(b, std::min<int64_t>(span->End, limit));
        }
        if (a >= b) {
            continue;
        }
        const int64_t fa = a >> 15;
        const int64_t lb = (b - 1) >> 15;
        int64_t first;
        if (fa == pending) {
            // The part begins in the pending pixel: its coverage grows.
            if (fa == lb) {
                covered += b - a;
                continue;
            }
            covered += (fa + 1) * One - a;
            writer.Add(rangeFirst, rangeEnd + (covered >= Half ? 1 : 0));
            first = fa + 1;
        } else {
            writer.Add(rangeFirst, rangeEnd + (pending >= 0 && covered >= Half ? 1 : 0));
            if (fa == lb) {
                rangeFirst = rangeEnd = pending = fa;
                covered = b - a;
                continue;
            }
            // The first pixel alone: black when at least half of it is covered.
            first = (a + Half - 1) >> 15;
        }
        rangeFirst = first;
        rangeEnd = pending = lb;
        covered = b - lb * One;
    }
    writer.Add(rangeFirst, rangeEnd + (pending >= 0 && covered >= Half ? 1 : 0));
    end = writer.Finish();
    return true;
}

} // namespace

CRleStroke* SpansToRleLine(std::vector<CSpan>& spans, int32_t width, CRleStroke* out)
{
    const int64_t limit = One * width;
    // The pieces mostly arrive in order of their starts: the walk checks the order as it goes, and
    // the rest are sorted and walked again.
    CRleStroke* end = nullptr;
    if (!OrderedSpansToRleLine(spans, limit, out, end)) {
        std::sort(spans.begin(), spans.end(), [](const CSpan& a, const CSpan& b) { return a.Start < b.Start; });
        Vtrl::CheckInternal(OrderedSpansToRleLine(spans, limit, out, end));
    }
    return end;
}

} // namespace Image
