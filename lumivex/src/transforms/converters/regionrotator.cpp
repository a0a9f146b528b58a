// Points, rectangles and regions turned about the image centres in Q15 (regionrotator.h).
//
// Region rotation over the region's bands:
//   - bit rows: the region's pixels become bit rows over its bounding box;
//   - candidates: the boundary lattice (the pixel corners on the region's outline) is mapped forward, and
//      every to-pixel within about a pixel and a half of a mapped lattice point becomes a
//      candidate; the lattice comes in straight runs (a horizontal piece of the outline on one
//      line, a vertical edge through the inner lines of a band), each marked row by row;
//   - sampling: each row of the target box samples its candidates and fills between them;
//   - building: the thin pixels are mapped forward and added, and the region is built from the rows.
// Thin pixels are those of parts one pixel thin: counting contacts with the boundary, 2 for each
// of a pixel's top and bottom edges on the outline, and on the line above (or below) a pixel
// whose neighbour there is in the region, 1 for each side where that pair does not continue
// sideways as a pair, a pixel is thin when its count is 4. In segment terms, row y's thin pixels
// are those of its segments outside the pieces of length 2 or more that it shares with row y - 1,
// and outside those it shares with row y + 1.
#include "transforms/converters/regionrotator.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Vtrl/errors.h"
#include "rle/regionbands.h"

namespace Image {

namespace {

using Rgn::CSegment;

constexpr int64_t One = 32768;

// A Q15 value to pixels: rounded half away from zero, down, up.
constexpr int64_t RoundQ15(int64_t v)
{
    return v >= 0 ? (v + 16384) >> 15 : -((16384 - v) >> 15);
}
constexpr int64_t FloorQ15(int64_t v)
{
    return v >> 15;
}
constexpr int64_t CeilQ15(int64_t v)
{
    return -((-v) >> 15);
}

constexpr int32_t Saturate(int64_t v)
{
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

constexpr int64_t FloorDivide(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
constexpr int64_t CeilDivide(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) == (b < 0))) ? q + 1 : q;
}

// Bit rows, all clear at the start; bit x of row y is bit x % 64 of word x / 64.
class CBitRows {
public:
    CBitRows(int64_t width, int64_t height) : m_width(width), m_height(height), m_stride((width + 63) / 64)
    {
        const int64_t words = m_stride * height;
        if (words > 0) {
            m_words = static_cast<uint64_t*>(std::calloc(static_cast<size_t>(words), sizeof(uint64_t)));
            if (m_words == nullptr) {
                Vtrl::ThrowMemoryException();
            }
        }
    }
    CBitRows(const CBitRows&) = delete;
    CBitRows& operator=(const CBitRows&) = delete;
    ~CBitRows() { std::free(m_words); }

    int64_t Width() const { return m_width; }
    int64_t Height() const { return m_height; }
    uint64_t* Row(int64_t y) { return m_words + y * m_stride; }
    const uint64_t* Row(int64_t y) const { return m_words + y * m_stride; }

    bool Test(int64_t x, int64_t y) const
    {
        return x >= 0 && x < m_width && y >= 0 && y < m_height &&
               ((m_words[y * m_stride + (x >> 6)] >> (x & 63)) & 1) != 0;
    }

    // Sets bits [x0, x1) of row y (0 <= x0 <= x1 <= width).
    void SetSpan(int64_t y, int64_t x0, int64_t x1)
    {
        if (x0 >= x1) {
            return;
        }
        uint64_t* row = Row(y);
        const int64_t w0 = x0 >> 6;
        const int64_t w1 = (x1 - 1) >> 6;
        const uint64_t first = ~uint64_t{0} << (x0 & 63);
        const uint64_t last = ~uint64_t{0} >> (63 - ((x1 - 1) & 63));
        if (w0 == w1) {
            row[w0] |= first & last;
            return;
        }
        row[w0] |= first;
        for (int64_t w = w0 + 1; w < w1; ++w) {
            row[w] = ~uint64_t{0};
        }
        row[w1] |= last;
    }

    // The first set bit of row y at or after x, or the width.
    int64_t NextSet(int64_t y, int64_t x) const { return Next(y, x, 0); }
    // The first clear bit of row y at or after x, or the width.
    int64_t NextClear(int64_t y, int64_t x) const { return Next(y, x, ~uint64_t{0}); }

private:
    int64_t Next(int64_t y, int64_t x, uint64_t flip) const
    {
        if (x >= m_width) {
            return m_width;
        }
        const uint64_t* row = Row(y);
        int64_t w = x >> 6;
        uint64_t word = (row[w] ^ flip) & (~uint64_t{0} << (x & 63));
        while (word == 0) {
            if (++w >= m_stride) {
                return m_width;
            }
            word = row[w] ^ flip;
        }
        return std::min(m_width, (w << 6) + __builtin_ctzll(word));
    }

    int64_t m_width;
    int64_t m_height;
    int64_t m_stride;
    uint64_t* m_words = nullptr;
};

// The region's pixels over its bounding box grown by a margin on every side, for sampling: the
// four neighbours of any candidate's sample lie within a few pixels of the region's outline, so
// inside the margin, and a pair of neighbouring bits is one unaligned load. Bit x of a row is bit
// x % 8 of its byte x / 8 (the little-endian order of the 64-bit words that set them).
class CSourceBits {
public:
    static_assert(std::endian::native == std::endian::little);
    static constexpr int64_t Margin = 8;

    explicit CSourceBits(const Vtrl::CRect& box)
        : m_left(int64_t{box.left} - Margin), m_top(int64_t{box.top} - Margin),
          m_bits(int64_t{box.right} - box.left + 2 * Margin + 64, int64_t{box.bottom} - box.top + 2 * Margin)
    {
    }

    // Sets pixels [x0, x1) of row y, in region coordinates.
    void SetSpan(int64_t y, int64_t x0, int64_t x1) { m_bits.SetSpan(y - m_top, x0 - m_left, x1 - m_left); }
    // Row y becomes a copy of row `from`.
    void CopyRow(int64_t from, int64_t y) { std::memcpy(m_bits.Row(y - m_top), m_bits.Row(from - m_top), RowBytes()); }

    // Pixels (x, y) and (x + 1, y) as bits 0 and 1; pixels outside the grown box are clear.
    unsigned Pair(int64_t x, int64_t y) const
    {
        const uint64_t column = static_cast<uint64_t>(x - m_left);
        const uint64_t row = static_cast<uint64_t>(y - m_top);
        // The row has 64 spare columns past the grown box, so the load stays inside it. x - 1 left
        // of the box wraps to the largest column and takes the slow road.
        if (column < static_cast<uint64_t>(m_bits.Width() - 65) && row < static_cast<uint64_t>(m_bits.Height()))
            [[likely]] {
            uint64_t word;
            std::memcpy(&word, reinterpret_cast<const uint8_t*>(m_bits.Row(static_cast<int64_t>(row))) + (column >> 3),
                        sizeof(word));
            return static_cast<unsigned>((word >> (column & 7)) & 3);
        }
        return (m_bits.Test(x - m_left, y - m_top) ? 1u : 0u) | (m_bits.Test(x + 1 - m_left, y - m_top) ? 2u : 0u);
    }

private:
    size_t RowBytes() const { return static_cast<size_t>((m_bits.Width() + 63) / 64) * sizeof(uint64_t); }

    int64_t m_left;
    int64_t m_top;
    CBitRows m_bits;
};

// --- Segment lists ------------------------------------------------------------------------------
// Lists of disjoint, non-touching segments in ascending order (a band's list without its marker).

using TSegments = std::vector<CSegment>;

void ReadList(const Rgn::CRegion& region, int band, TSegments& out)
{
    out.clear();
    for (const CSegment* s = region.GetSegments().begin() + region.GetBands()[band].first; !Rgn::IsEndMarker(*s); ++s) {
        out.push_back(*s);
    }
}

void Intersect(const TSegments& a, const TSegments& b, TSegments& out)
{
    out.clear();
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const int32_t x0 = std::max(a[i].x0, b[j].x0);
        const int32_t x1 = std::min(a[i].x1, b[j].x1);
        if (x0 < x1) {
            out.push_back(CSegment{x0, x1});
        }
        if (a[i].x1 < b[j].x1) {
            ++i;
        } else {
            ++j;
        }
    }
}

// a minus the segments of b that are two pixels long or more.
void SubtractLong(const TSegments& a, const TSegments& b, TSegments& out)
{
    out.clear();
    size_t j = 0;
    for (const CSegment& s : a) {
        int32_t x = s.x0;
        while (j < b.size() && b[j].x1 <= x) {
            ++j;
        }
        for (size_t k = j; k < b.size() && b[k].x0 < s.x1; ++k) {
            if (b[k].x1 - b[k].x0 < 2) {
                continue;
            }
            if (b[k].x0 > x) {
                out.push_back(CSegment{x, b[k].x0});
            }
            x = std::max(x, b[k].x1);
        }
        if (x < s.x1) {
            out.push_back(CSegment{x, s.x1});
        }
    }
}

// The segments of a one pixel long.
void Singles(const TSegments& a, TSegments& out)
{
    out.clear();
    for (const CSegment& s : a) {
        if (s.x1 - s.x0 == 1) {
            out.push_back(s);
        }
    }
}

// a XOR b with touching pieces joined.
void ExclusiveOr(const TSegments& a, const TSegments& b, TSegments& out)
{
    out.clear();
    // The bounds of both lists, merged: each toggles the parity.
    size_t i = 0;
    size_t j = 0;
    bool inA = false;
    bool inB = false;
    bool open = false;
    int32_t start = 0;
    while (i < 2 * a.size() || j < 2 * b.size()) {
        const int64_t xa = i < 2 * a.size() ? (i % 2 == 0 ? a[i / 2].x0 : a[i / 2].x1) : INT64_MAX;
        const int64_t xb = j < 2 * b.size() ? (j % 2 == 0 ? b[j / 2].x0 : b[j / 2].x1) : INT64_MAX;
        const int64_t x = std::min(xa, xb);
        if (xa == x) {
            inA = !inA;
            ++i;
        }
        if (xb == x) {
            inB = !inB;
            ++j;
        }
        const bool inside = inA != inB;
        if (inside && !open) {
            start = static_cast<int32_t>(x);
            open = true;
        } else if (!inside && open) {
            out.push_back(CSegment{start, static_cast<int32_t>(x)});
            open = false;
        }
    }
}

// The x where both lists have a segment starting, and where both have one ending.
void CommonBounds(const TSegments& a, const TSegments& b, std::vector<int32_t>& out)
{
    out.clear();
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].x0 == b[j].x0) {
            out.push_back(a[i].x0);
        }
        if (a[i].x1 == b[j].x1) {
            out.push_back(a[i].x1);
        }
        if (a[i].x1 < b[j].x1) {
            ++i;
        } else {
            ++j;
        }
    }
}

} // namespace

struct CRegionRotator::CBox {
    int64_t left;
    int64_t top;
    int64_t right;
    int64_t bottom;
};

CRegionRotator::CRegionRotator(const Vtrl::CSize& from, const Vtrl::CSize& to, const RotationAngle::CDegrees& angle)
    : m_from(from), m_to(to)
{
    const RotationAngle::CCosineSine q15 = RotationAngle::CosineSineQ15(angle);
    m_cosine = q15.cosine;
    m_sine = q15.sine;
    const int64_t c = m_cosine;
    const int64_t s = m_sine;
    const int64_t wf = from.cx;
    const int64_t hf = from.cy;
    const int64_t wt = to.cx;
    const int64_t ht = to.cy;
    m_forwardX = (wt * One + s * (hf - 1) - c * (wf - 1) - One) / 2;
    m_forwardY = (ht * One - s * (wf - 1) - c * (hf - 1) - One) / 2;
    m_backwardX = (wf * One - s * (ht - 1) - c * (wt - 1) - One) / 2;
    m_backwardY = (hf * One + s * (wt - 1) - c * (ht - 1) - One) / 2;
}

CRegionRotator::CBox CRegionRotator::MapRect(int64_t left, int64_t top, int64_t right, int64_t bottom) const
{
    const int64_t c = m_cosine;
    const int64_t s = m_sine;
    if (right == left + 1 || bottom == top + 1) {
        // The centres of the two end pixels.
        const int64_t xa = c * left - s * top + m_forwardX;
        const int64_t ya = s * left + c * top + m_forwardY;
        const int64_t xb = c * (right - 1) - s * (bottom - 1) + m_forwardX;
        const int64_t yb = s * (right - 1) + c * (bottom - 1) + m_forwardY;
        return CBox{RoundQ15(std::min(xa, xb)), RoundQ15(std::min(ya, yb)), RoundQ15(std::max(xa, xb)) + 1,
                    RoundQ15(std::max(ya, yb)) + 1};
    }
    // X = baseX + C x - S y and Y = baseY + S x + C y are sums of a term in x and one in y, so their
    // extremes over the four corners are sums of the extremes of each term.
    const int64_t baseX = m_forwardX + m_sine / 2 - m_cosine / 2;
    const int64_t baseY = m_forwardY - m_cosine / 2 - m_sine / 2;
    const int64_t cl = c * left;
    const int64_t cr = c * right;
    const int64_t ct = c * top;
    const int64_t cb = c * bottom;
    const int64_t sl = s * left;
    const int64_t sr = s * right;
    const int64_t st = s * top;
    const int64_t sb = s * bottom;
    const int64_t minX = baseX + std::min(cl, cr) - std::max(st, sb);
    const int64_t maxX = baseX + std::max(cl, cr) - std::min(st, sb);
    const int64_t minY = baseY + std::min(sl, sr) + std::min(ct, cb);
    const int64_t maxY = baseY + std::max(sl, sr) + std::max(ct, cb);
    return CBox{CeilQ15(minX), CeilQ15(minY), FloorQ15(maxX) + 1, FloorQ15(maxY) + 1};
}

void CRegionRotator::ConvertRect(Vtrl::CRect& rect) const
{
    if (rect.IsEmpty()) {
        return;
    }
    const CBox box = MapRect(rect.left, rect.top, rect.right, rect.bottom);
    rect = Vtrl::CRect(Saturate(box.left), Saturate(box.top), Saturate(box.right), Saturate(box.bottom));
}

namespace {

// The work of one region rotation: the source bits, the candidates over the target box, the thin
// pixels found so far.
class CRegionRotation {
public:
    CRegionRotation(const Vtrl::CRect& box, int64_t targetLeft, int64_t targetTop, int64_t targetWidth,
                    int64_t targetHeight)
        : m_source(box), m_targetLeft(targetLeft), m_targetTop(targetTop), m_candidates(targetWidth, targetHeight)
    {
    }

    CSourceBits& Source() { return m_source; }
    const CSourceBits& Source() const { return m_source; }
    CBitRows& Candidates() { return m_candidates; }

    // Marks the candidates of the lattice points k = 0 .. count - 1 at the Q15 target positions
    // (x0 + dx k, y0 + dy k): the to-pixels of columns floor(X) - 1 .. ceil(X) + 1 and rows
    // floor(Y) - 1 .. ceil(Y) + 1 of each, inside the target box. |dx| and |dy| are at most one
    // pixel, so in each row the columns of consecutive points overlap and their union is one
    // span between the points at the ends of the row's range of k. Row r holds the points with
    // (r - 2) 32768 < Y < (r + 2) 32768; walking the rows in the direction in which that range
    // of k rises, its two ends only move forward, so a run costs its rows plus its points.
    void MarkRun(int64_t x0, int64_t y0, int64_t dx, int64_t dy, int64_t count)
    {
        const int64_t yLast = y0 + dy * (count - 1);
        const int64_t rowFirst = std::max(FloorQ15(std::min(y0, yLast)) - 1, m_targetTop);
        const int64_t rowLast = std::min(CeilQ15(std::max(y0, yLast)) + 1, m_targetTop + m_candidates.Height() - 1);
        if (rowFirst > rowLast) {
            return;
        }
        if (count == 1 || dy == 0) {
            // Every point reaches every row of the range.
            const int64_t xLast = x0 + dx * (count - 1);
            for (int64_t r = rowFirst; r <= rowLast; ++r) {
                MarkColumns(r, std::min(x0, xLast), std::max(x0, xLast));
            }
            return;
        }
        const int64_t step = dy > 0 ? 1 : -1;
        const int64_t rowEnd = dy > 0 ? rowLast + 1 : rowFirst - 1;
        int64_t kFirst = 0;
        int64_t kLast = -1;
        for (int64_t r = dy > 0 ? rowFirst : rowLast; r != rowEnd; r += step) {
            const int64_t low = (r - 2) * One + 1;
            const int64_t high = (r + 2) * One - 1;
            if (dy > 0) {
                while (kFirst < count && y0 + dy * kFirst < low) {
                    ++kFirst;
                }
                while (kLast + 1 < count && y0 + dy * (kLast + 1) <= high) {
                    ++kLast;
                }
            } else {
                while (kFirst < count && y0 + dy * kFirst > high) {
                    ++kFirst;
                }
                while (kLast + 1 < count && y0 + dy * (kLast + 1) >= low) {
                    ++kLast;
                }
            }
            if (kFirst <= kLast) {
                const int64_t xa = x0 + dx * kFirst;
                const int64_t xb = x0 + dx * kLast;
                MarkColumns(r, std::min(xa, xb), std::max(xa, xb));
            }
        }
    }

private:
    // The columns floor(xMin) - 1 .. ceil(xMax) + 1 of row r, inside the target box.
    void MarkColumns(int64_t r, int64_t xMin, int64_t xMax)
    {
        const int64_t columnFirst = std::max(FloorQ15(xMin) - 1, m_targetLeft);
        const int64_t columnEnd = std::min(CeilQ15(xMax) + 2, m_targetLeft + m_candidates.Width());
        m_candidates.SetSpan(r - m_targetTop, columnFirst - m_targetLeft, columnEnd - m_targetLeft);
    }

    CSourceBits m_source;
    int64_t m_targetLeft;
    int64_t m_targetTop;
    CBitRows m_candidates;
};

struct CThinPixel {
    int32_t y;
    int32_t x;
    friend bool operator<(const CThinPixel& a, const CThinPixel& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; }
};

// Sorts thin pixels by row, then column: a counting sort of the rows (they lie within a pixel or
// two of the target box), then each row's few pixels.
void SortByRow(std::vector<CThinPixel>& pixels)
{
    if (pixels.size() < 2) {
        return;
    }
    const auto [low, high] = std::minmax_element(pixels.begin(), pixels.end(),
                                                 [](const CThinPixel& a, const CThinPixel& b) { return a.y < b.y; });
    const int64_t first = low->y;
    const int64_t rows = int64_t{high->y} - first + 1;
    if (rows > 4 * static_cast<int64_t>(pixels.size()) + 65536) {
        std::sort(pixels.begin(), pixels.end());
        return;
    }
    std::vector<size_t> starts(static_cast<size_t>(rows) + 1, 0);
    for (const CThinPixel& p : pixels) {
        ++starts[static_cast<size_t>(p.y - first) + 1];
    }
    for (size_t r = 1; r < starts.size(); ++r) {
        starts[r] += starts[r - 1];
    }
    std::vector<CThinPixel> sorted(pixels.size());
    std::vector<size_t> next(starts.begin(), starts.end() - 1);
    for (const CThinPixel& p : pixels) {
        sorted[next[static_cast<size_t>(p.y - first)]++] = p;
    }
    for (size_t r = 0; r + 1 < starts.size(); ++r) {
        if (starts[r + 1] - starts[r] > 1) {
            std::sort(sorted.begin() + static_cast<std::ptrdiff_t>(starts[r]),
                      sorted.begin() + static_cast<std::ptrdiff_t>(starts[r + 1]));
        }
    }
    pixels.swap(sorted);
}

// The union of a row's runs and its thin pixels, written to `out` with touching segments joined.
int UniteRow(const TSegments& runs, const CThinPixel* thin, const CThinPixel* thinEnd, CSegment* out)
{
    CSegment* o = out;
    size_t i = 0;
    while (i < runs.size() || thin != thinEnd) {
        CSegment next;
        if (thin == thinEnd || (i < runs.size() && runs[i].x0 <= thin->x)) {
            next = runs[i++];
        } else {
            next = CSegment{thin->x, thin->x + 1};
            ++thin;
        }
        if (o != out && next.x0 <= o[-1].x1) {
            o[-1].x1 = std::max(o[-1].x1, next.x1);
        } else {
            *o++ = next;
        }
    }
    *o++ = Rgn::SegmentEndMarker;
    return static_cast<int>(o - out);
}

} // namespace

void CRegionRotator::ConvertRegion(Rgn::CRegion& region) const
{
    if (region.IsEmpty()) {
        return;
    }
    const Vtrl::CRect box = region.GetBoundingRect();
    const int64_t width = int64_t{box.right} - box.left;
    const int64_t height = int64_t{box.bottom} - box.top;
    Vtrl::CheckInternal(width <= MaxRegionSide && height <= MaxRegionSide);
    // An unbounded region (one reaching the int32 limits) has no rotation.
    Vtrl::CheckInternal(box.left > INT32_MIN && box.right < INT32_MAX && box.top > INT32_MIN && box.bottom < INT32_MAX);
    const CBox target = MapRect(box.left, box.top, box.right, box.bottom);
    const int64_t targetWidth = std::max<int64_t>(0, target.right - target.left);
    const int64_t targetHeight = std::max<int64_t>(0, target.bottom - target.top);
    Vtrl::CheckInternal(targetWidth <= MaxRegionSide && targetHeight <= MaxRegionSide);
    // Thin pixels land within a pixel of the target box; the result's rows and columns must stay
    // strictly inside the int32 range the region algebra keeps for its first band and sentinel.
    constexpr int64_t Margin = 4;
    Vtrl::CheckInternal(target.left - Margin > INT32_MIN && target.right + Margin < INT32_MAX &&
                        target.top - Margin > INT32_MIN && target.bottom + Margin < INT32_MAX);

    CRegionRotation work(box, target.left, target.top, targetWidth, targetHeight);
    const int64_t c = m_cosine;
    const int64_t s = m_sine;
    // The Q15 target position of the lattice point (x, y), the pixel corner (x - 0.5, y - 0.5).
    const int64_t cornerX = m_forwardX + m_sine / 2 - m_cosine / 2;
    const int64_t cornerY = m_forwardY - m_cosine / 2 - m_sine / 2;
    const auto latticeX = [&](int64_t x, int64_t y) { return cornerX + c * x - s * y; };
    const auto latticeY = [&](int64_t x, int64_t y) { return cornerY + s * x + c * y; };
    // Horizontal runs step by (C, S) per lattice point, vertical ones by (-S, C).
    const auto markHorizontal = [&](int64_t x0, int64_t x1, int64_t y) {
        work.MarkRun(latticeX(x0, y), latticeY(x0, y), c, s, x1 - x0 + 1);
    };
    const auto markVertical = [&](int64_t x, int64_t y0, int64_t y1) {
        work.MarkRun(latticeX(x, y0), latticeY(x, y0), -s, c, y1 - y0 + 1);
    };

    std::vector<CThinPixel> thinPixels;
    const auto addThin = [&](const TSegments& segments, int64_t y) {
        for (const CSegment& segment : segments) {
            for (int64_t x = segment.x0; x < segment.x1; ++x) {
                const int64_t tx = RoundQ15(c * x - s * y + m_forwardX);
                const int64_t ty = RoundQ15(s * x + c * y + m_forwardY);
                Vtrl::CheckInternal(tx > INT32_MIN + 1 && tx < INT32_MAX - 1 && ty > INT32_MIN + 1 &&
                                    ty < INT32_MAX - 1);
                thinPixels.push_back(CThinPixel{static_cast<int32_t>(ty), static_cast<int32_t>(tx)});
            }
        }
    };

    // Bit rows and candidates, band by band: the bits of its rows, the lattice of the line at its
    // top and of its inner lines, the thin pixels of its rows.
    const auto& bands = region.GetBands();
    const int bandCount = bands.GetSize();
    TSegments previous;
    TSegments current;
    TSegments next;
    TSegments shared;
    TSegments above;
    TSegments below;
    TSegments thin;
    TSegments singles;
    TSegments pieces;
    std::vector<int32_t> crossings;
    ReadList(region, 0, previous);
    for (int b = 1; b + 1 < bandCount; ++b) {
        const int64_t y = bands[b].y;
        const int64_t end = bands[b + 1].y;
        ReadList(region, b, current);
        if (y > box.bottom) {
            break;
        }
        // The line at the band's top, between the last row of the band above and its first row.
        ExclusiveOr(previous, current, pieces);
        for (const CSegment& piece : pieces) {
            markHorizontal(piece.x0, piece.x1, y);
        }
        CommonBounds(previous, current, crossings);
        for (const int32_t x : crossings) {
            markVertical(x, y, y);
        }
        if (!current.empty()) {
            // The bits: the first row, then copies of it.
            CSourceBits& bits = work.Source();
            for (const CSegment& segment : current) {
                bits.SetSpan(y, segment.x0, segment.x1);
            }
            for (int64_t row = y + 1; row < end; ++row) {
                bits.CopyRow(y, row);
            }
            // The inner lines: every segment's two vertical edges.
            if (end - y >= 2) {
                for (const CSegment& segment : current) {
                    markVertical(segment.x0, y + 1, end - 1);
                    markVertical(segment.x1, y + 1, end - 1);
                }
            }
            // Thin pixels of the band's rows. In a bounded region a band with pixels is never the
            // last before the sentinel.
            ReadList(region, b + 1, next);
            Intersect(previous, current, shared);
            SubtractLong(current, shared, above);
            if (end - y == 1) {
                Intersect(current, next, shared);
                SubtractLong(above, shared, thin);
                addThin(thin, y);
            } else {
                Singles(current, singles);
                Intersect(above, singles, thin);
                addThin(thin, y);
                for (int64_t row = y + 1; row < end - 1; ++row) {
                    addThin(singles, row);
                }
                Intersect(current, next, shared);
                SubtractLong(singles, shared, below);
                addThin(below, end - 1);
            }
        }
        std::swap(previous, current);
    }

    // Sampling and building: each target row samples its candidates, the thin pixels are added, and
    // the region is built from the rows.
    SortByRow(thinPixels);
    CBitRows& candidates = work.Candidates();
    const CSourceBits& bits = work.Source();
    int64_t firstRow = target.top;
    int64_t endRow = target.top + targetHeight;
    if (!thinPixels.empty()) {
        firstRow = std::min<int64_t>(firstRow, thinPixels.front().y);
        endRow = std::max<int64_t>(endRow, int64_t{thinPixels.back().y} + 1);
    }
    Rgn::CRegionBuilder builder;
    builder.AddEmptyBand(Rgn::MinCoordinate);
    TSegments runs;
    const CThinPixel* thinAt = thinPixels.data();
    const CThinPixel* const thinEnd = thinPixels.data() + thinPixels.size();
    // One row of results over the target box: the samples of its candidates, the columns between
    // candidates filled with the state of the candidate before them, and the thin pixels.
    CBitRows rowBits(targetWidth, 1);
    uint64_t* const resultWords = rowBits.Row(0);
    const size_t resultBytes = static_cast<size_t>((targetWidth + 63) / 64) * sizeof(uint64_t);
    std::vector<CThinPixel> outside;
    for (int64_t y = firstRow; y < endRow; ++y) {
        runs.clear();
        const CThinPixel* rowThinEnd = thinAt;
        while (rowThinEnd != thinEnd && rowThinEnd->y == y) {
            ++rowThinEnd;
        }
        const int64_t row = y - target.top;
        if (row >= 0 && row < targetHeight) {
            if (resultBytes != 0) {
                std::memset(resultWords, 0, resultBytes);
            }
            for (int64_t x = candidates.NextSet(row, 0); x < targetWidth;) {
                const int64_t spanEnd = candidates.NextClear(row, x);
                // The source position of the first candidate, then one step per column.
                const int64_t tx = target.left + x;
                int64_t xs = m_backwardX + c * tx + s * y + One;
                int64_t ys = m_backwardY - s * tx + c * y + One;
                uint64_t sample = 0;
                for (int64_t k = x; k < spanEnd; ++k, xs += c, ys -= s) {
                    // The neighbours (i1 - 1, j1 - 1) .. (i1, j1), weighted by the Q15 fractions.
                    const int64_t i0 = (xs >> 15) - 1;
                    const int64_t j0 = (ys >> 15) - 1;
                    const int64_t fx = xs & 32767;
                    const int64_t fy = ys & 32767;
                    const unsigned upper = bits.Pair(i0, j0);
                    const unsigned lower = bits.Pair(i0, j0 + 1);
                    const int64_t sum = (upper & 1) * (((One - fy) * (One - fx)) >> 15) +
                                        (lower & 1) * ((fy * (One - fx)) >> 15) +
                                        (upper >> 1) * (((One - fy) * fx) >> 15) + (lower >> 1) * ((fx * fy) >> 15);
                    sample = static_cast<uint64_t>(((255 * sum + 16384) >> 15) > 126);
                    resultWords[k >> 6] |= sample << (k & 63);
                }
                x = candidates.NextSet(row, spanEnd);
                if (sample != 0 && x < targetWidth) {
                    rowBits.SetSpan(0, spanEnd, x);
                }
            }
            outside.clear();
            for (const CThinPixel* p = thinAt; p != rowThinEnd; ++p) {
                const int64_t column = int64_t{p->x} - target.left;
                if (column >= 0 && column < targetWidth) {
                    resultWords[column >> 6] |= uint64_t{1} << (column & 63);
                } else {
                    outside.push_back(*p);
                }
            }
            for (int64_t x = rowBits.NextSet(0, 0); x < targetWidth;) {
                const int64_t end = rowBits.NextClear(0, x);
                runs.push_back(
                    CSegment{static_cast<int32_t>(target.left + x), static_cast<int32_t>(target.left + end)});
                x = rowBits.NextSet(0, end);
            }
        } else {
            outside.assign(thinAt, rowThinEnd);
        }
        thinAt = rowThinEnd;
        if (runs.empty() && outside.empty()) {
            builder.AddEmptyBand(static_cast<int32_t>(y));
            continue;
        }
        CSegment* list =
            builder.OpenBand(static_cast<int32_t>(y), static_cast<int64_t>(runs.size() + outside.size()) + 1);
        builder.FinishBand(UniteRow(runs, outside.data(), outside.data() + outside.size(), list));
    }
    builder.AddEmptyBand(static_cast<int32_t>(endRow));
    builder.AddSentinel();
    builder.MoveInto(region);
}

} // namespace Image
