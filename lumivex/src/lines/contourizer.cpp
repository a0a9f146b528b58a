#include "lines/contourizer.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "Vtrl/errors.h"

namespace Image {

namespace {

int32_t Boundary(const CRleStroke* line, int32_t index)
{
    const CRleStroke stroke = line[index >> 1];
    return (index & 1) == 0 ? stroke.Start : stroke.End;
}

int32_t StrokeCount(const CRleStroke* line)
{
    int32_t count = 0;
    while (!IsRleTerminator(line[count])) {
        ++count;
    }
    return count;
}

constexpr CRleStroke g_emptyLine[1] = {RleTerminator};

} // namespace

CContourizer::CContourizer(const CRLEImageDataPtr& data)
    : m_data(data), m_width(GetRleDataWidth(data)), m_height(GetRleDataHeight(data))
{
    Vtrl::CheckInternal(IsValidRleImageData(m_data));
}

int32_t CContourizer::Find(std::vector<int32_t>& parent, int32_t item)
{
    int32_t root = item;
    while (parent[size_t(root)] != root) {
        root = parent[size_t(root)];
    }
    while (parent[size_t(item)] != root) {
        const int32_t next = parent[size_t(item)];
        parent[size_t(item)] = root;
        item = next;
    }
    return root;
}

void CContourizer::Unite(std::vector<int32_t>& parent, int32_t a, int32_t b)
{
    a = Find(parent, a);
    b = Find(parent, b);
    // The smaller number as root keeps the trees shallow enough here: links only ever point to
    // earlier runs, and Find halves every path it walks.
    if (a < b) {
        parent[size_t(b)] = a;
    } else if (b < a) {
        parent[size_t(a)] = b;
    }
}

int32_t CContourizer::AddSegment(int32_t x, int32_t y, int32_t length, int32_t run, int32_t code)
{
    const auto id = static_cast<int32_t>(m_segments.size());
    m_segments.push_back(CSegment{-1, run, static_cast<int16_t>(x), static_cast<int16_t>(y),
                                  static_cast<int16_t>(length), static_cast<int16_t>(code)});
    return id;
}

int32_t CContourizer::WhiteRunOf(const CSegment& segment) const
{
    // Black run i of row r has the white runs base + r + i (left) and base + r + i + 1 (right); a
    // run start is walked upwards (code 3, white on the left), a run end downwards.
    if ((segment.Code & 3) == 3) {
        return segment.Run + (segment.Y - 1);
    }
    return segment.Run + segment.Y + 1;
}

void CContourizer::LinkCorner(const int32_t* in, int32_t inCount, const int32_t* out, int32_t outCount)
{
    Vtrl::CheckInternal(inCount == outCount && inCount >= 1 && inCount <= 2);
    if (inCount == 1) {
        m_segments[size_t(in[0])].Next = out[0];
        return;
    }
    // Two black pixels touching at this corner: the outline turns left, so that it goes on around
    // the other black pixel.
    for (int32_t i = 0; i < 2; ++i) {
        const int32_t turned = (m_segments[size_t(in[i])].Code + 3) & 3;
        const int32_t o = m_segments[size_t(out[0])].Code == turned ? out[0] : out[1];
        Vtrl::CheckInternal(m_segments[size_t(o)].Code == turned);
        m_segments[size_t(in[i])].Next = o;
    }
}

void CContourizer::ProcessLine(int32_t y, const CRleStroke* above, const CRleStroke* below,
                               const std::vector<int32_t>& aboveSegments, std::vector<int32_t>& belowSegments,
                               int32_t belowRunBase)
{
    const int32_t aboveCount = 2 * StrokeCount(above);
    const int32_t belowCount = 2 * StrokeCount(below);
    Vtrl::CheckInternal(static_cast<int32_t>(aboveSegments.size()) == aboveCount);
    belowSegments.resize(size_t(belowCount));
    int32_t i = 0;
    int32_t j = 0;
    // The horizontal segment begun at the last corner and not yet ended, and where it began.
    int32_t open = -1;
    int32_t openStart = 0;
    constexpr int32_t none = std::numeric_limits<int32_t>::max();
    while (i < aboveCount || j < belowCount) {
        const int32_t a = i < aboveCount ? Boundary(above, i) : none;
        const int32_t b = j < belowCount ? Boundary(below, j) : none;
        const int32_t x = std::min(a, b);
        int32_t in[2];
        int32_t out[2];
        int32_t inCount = 0;
        int32_t outCount = 0;
        if (open >= 0) {
            CSegment& segment = m_segments[size_t(open)];
            segment.Length = static_cast<int16_t>(x - openStart);
            if (segment.Code == 0) {
                in[inCount++] = open;
            } else {
                segment.X = static_cast<int16_t>(x);
                out[outCount++] = open;
            }
        }
        if (a == x) {
            // A run start above is walked up from this corner, a run end down to it.
            const int32_t segment = aboveSegments[size_t(i)];
            ((i & 1) == 0 ? out[outCount++] : in[inCount++]) = segment;
            ++i;
        }
        if (b == x) {
            const bool start = (j & 1) == 0;
            const int32_t segment = start ? AddSegment(x, y + 1, 1, belowRunBase + (j >> 1), 3)
                                          : AddSegment(x, y, 1, belowRunBase + (j >> 1), 1);
            belowSegments[size_t(j)] = segment;
            (start ? in[inCount++] : out[outCount++]) = segment;
            ++j;
        }
        const bool aboveBlack = (i & 1) != 0;
        const bool belowBlack = (j & 1) != 0;
        open = -1;
        if (aboveBlack != belowBlack) {
            // Black below: a top edge walked to the right; black above: a bottom edge walked to
            // the left, whose start is its right end, set where it ends.
            open = AddSegment(x, y, 0, -1, belowBlack ? 0 : 2);
            openStart = x;
            (belowBlack ? out[outCount++] : in[inCount++]) = open;
        }
        LinkCorner(in, inCount, out, outCount);
    }
    Vtrl::CheckInternal(open < 0);
}

void CContourizer::UniteRows(const CRleStroke* above, const CRleStroke* below, int32_t aboveRunBase,
                             int32_t belowRunBase, int32_t aboveRow, int32_t belowRow)
{
    // Black runs touch when they overlap or meet at a corner.
    {
        int32_t i = 0;
        for (int32_t j = 0; !IsRleTerminator(below[j]); ++j) {
            while (!IsRleTerminator(above[i]) && above[i].End < below[j].Start) {
                ++i;
            }
            for (int32_t k = i; !IsRleTerminator(above[k]) && above[k].Start <= below[j].End; ++k) {
                Unite(m_blackParent, aboveRunBase + k, belowRunBase + j);
            }
        }
    }
    // White runs (the gaps, the first from -1, the last to width + 1) touch when they overlap.
    const int32_t aboveWhites = StrokeCount(above) + 1;
    const int32_t belowWhites = StrokeCount(below) + 1;
    const int32_t aboveWhiteBase = aboveRunBase + aboveRow;
    const int32_t belowWhiteBase = belowRunBase + belowRow;
    auto whiteStart = [](const CRleStroke* line, int32_t k) { return k == 0 ? -1 : int32_t{line[k - 1].End}; };
    auto whiteEnd = [this](const CRleStroke* line, int32_t k, int32_t count) {
        return k == count - 1 ? m_width + 1 : int32_t{line[k].Start};
    };
    int32_t i = 0;
    for (int32_t j = 0; j < belowWhites; ++j) {
        const int32_t start = whiteStart(below, j);
        const int32_t end = whiteEnd(below, j, belowWhites);
        if (start >= end) {
            continue;
        }
        while (i < aboveWhites && whiteEnd(above, i, aboveWhites) <= start) {
            ++i;
        }
        for (int32_t k = i; k < aboveWhites && whiteStart(above, k) < end; ++k) {
            if (whiteStart(above, k) < whiteEnd(above, k, aboveWhites)) {
                Unite(m_whiteParent, aboveWhiteBase + k, belowWhiteBase + j);
            }
        }
    }
}

void CContourizer::SweepRows()
{
    const CRleStroke* const strokes = GetRleStrokeData(m_data);
    std::vector<const CRleStroke*> rows(static_cast<size_t>(m_height));
    m_runBase.resize(size_t(m_height) + 1);
    int64_t runs = 0;
    const CRleStroke* line = strokes;
    for (int32_t y = 0; y < m_height; ++y) {
        rows[size_t(y)] = line;
        m_runBase[size_t(y)] = static_cast<int32_t>(runs);
        const int32_t count = StrokeCount(line);
        runs += count;
        line += count + 1;
    }
    m_runBase[size_t(m_height)] = static_cast<int32_t>(runs);
    m_blackParent.resize(size_t(runs));
    m_whiteParent.resize(size_t(runs + m_height));
    for (size_t k = 0; k < m_blackParent.size(); ++k) {
        m_blackParent[k] = static_cast<int32_t>(k);
    }
    for (size_t k = 0; k < m_whiteParent.size(); ++k) {
        m_whiteParent[k] = static_cast<int32_t>(k);
    }
    // The white frame around the page: the columns -1 and width join the first and the last white
    // runs down the page, the rows -1 and height every white run of the first and the last row.
    for (const int32_t row : {0, m_height - 1}) {
        const int32_t base = m_runBase[size_t(row)] + row;
        const int32_t last = m_runBase[size_t(row) + 1] + row;
        for (int32_t k = base + 1; k <= last; ++k) {
            Unite(m_whiteParent, base, k);
        }
    }
    // A vertical segment per boundary, at most as many horizontal ones per line as boundaries on
    // its two sides.
    m_segments.reserve(size_t(6 * runs + 1));

    std::vector<int32_t> aboveSegments;
    std::vector<int32_t> belowSegments;
    for (int32_t y = 0; y <= m_height; ++y) {
        const CRleStroke* above = y > 0 ? rows[size_t(y - 1)] : g_emptyLine;
        const CRleStroke* below = y < m_height ? rows[size_t(y)] : g_emptyLine;
        const int32_t aboveBase = y > 0 ? m_runBase[size_t(y - 1)] : 0;
        const int32_t belowBase = m_runBase[size_t(y)];
        ProcessLine(y, above, below, aboveSegments, belowSegments, belowBase);
        if (y > 0 && y < m_height) {
            UniteRows(above, below, aboveBase, belowBase, y - 1, y);
        }
        std::swap(aboveSegments, belowSegments);
    }
}

void CContourizer::Build(Vtrl::CTree<CContour>& root)
{
    SweepRows();
    const auto segmentCount = static_cast<int32_t>(m_segments.size());

    // Each cycle is walked once, from its first segment in sweep order, its codes gathered in
    // `codes`; the node then gets them from the start of its last horizontal segment, where the
    // sweep completes it. A walked segment is marked in its code.
    struct CCycle {
        int32_t Closing;
        int32_t Vertical;
        CContour* Contour;
    };
    std::vector<CCycle> cycles;
    std::vector<int32_t> codes;
    // Nodes not yet in the tree are owned here until they are linked.
    Vtrl::CTree<CContour> pending;
    constexpr int16_t walked = 4;
    for (int32_t first = 0; first < segmentCount; ++first) {
        if ((m_segments[size_t(first)].Code & walked) != 0) {
            continue;
        }
        codes.clear();
        CCycle cycle{-1, -1, nullptr};
        size_t closingOffset = 0;
        int32_t s = first;
        do {
            Vtrl::CheckInternal(s >= 0);
            CSegment& segment = m_segments[size_t(s)];
            Vtrl::CheckInternal((segment.Code & walked) == 0);
            if (segment.Run < 0) {
                if (s > cycle.Closing) {
                    cycle.Closing = s;
                    closingOffset = codes.size();
                }
            } else if (cycle.Vertical < 0) {
                cycle.Vertical = s;
            }
            // A contour's code count is an int32 (a page of over 2^31 crack steps in one outline).
            if (codes.size() + size_t(segment.Length) > size_t(std::numeric_limits<int32_t>::max())) {
                Vtrl::ThrowMemoryException();
            }
            codes.insert(codes.end(), size_t(segment.Length), segment.Code);
            segment.Code = static_cast<int16_t>(segment.Code | walked);
            s = segment.Next;
        } while (s != first);
        Vtrl::CheckInternal(cycle.Closing >= 0 && cycle.Vertical >= 0);
        const CSegment& closing = m_segments[size_t(cycle.Closing)];
        CContour* contour = CContour::Create(closing.X, closing.Y, static_cast<int32_t>(codes.size()));
        pending.AddLastChild(contour);
        int32_t* out = std::copy(codes.begin() + std::ptrdiff_t(closingOffset), codes.end(), contour->GetCodes());
        std::copy(codes.begin(), codes.begin() + std::ptrdiff_t(closingOffset), out);
        cycle.Contour = contour;
        cycles.push_back(cycle);
    }
    // Completion order: the sweep order of the last horizontal segments.
    std::sort(cycles.begin(), cycles.end(), [](const CCycle& a, const CCycle& b) { return a.Closing < b.Closing; });

    // The outline of each black area and the hole outline of each enclosed white area. An outline
    // completed on a bottom edge (walked left) is an area's outer outline, on a top edge a hole.
    std::vector<CContour*> outerOf(m_blackParent.size(), nullptr);
    std::vector<CContour*> holeOf(m_whiteParent.size(), nullptr);
    const int32_t background = Find(m_whiteParent, 0);
    auto isOuter = [this](const CCycle& cycle) { return (m_segments[size_t(cycle.Closing)].Code & 3) == 2; };
    for (const CCycle& cycle : cycles) {
        const CSegment& vertical = m_segments[size_t(cycle.Vertical)];
        if (isOuter(cycle)) {
            outerOf[size_t(Find(m_blackParent, vertical.Run))] = cycle.Contour;
        } else {
            holeOf[size_t(Find(m_whiteParent, WhiteRunOf(vertical)))] = cycle.Contour;
        }
    }
    // A parent is completed after its children, so every parent is known now; children are
    // appended in completion order.
    for (const CCycle& cycle : cycles) {
        const CSegment& vertical = m_segments[size_t(cycle.Vertical)];
        CContour* parent = nullptr;
        if (isOuter(cycle)) {
            const int32_t white = Find(m_whiteParent, WhiteRunOf(vertical));
            if (white != background) {
                parent = holeOf[size_t(white)];
                Vtrl::CheckInternal(parent != nullptr);
            }
        } else {
            parent = outerOf[size_t(Find(m_blackParent, vertical.Run))];
            Vtrl::CheckInternal(parent != nullptr);
        }
        cycle.Contour->Detach();
        if (parent != nullptr) {
            parent->AddLastChild(cycle.Contour);
        } else {
            root.AddLastChild(cycle.Contour);
        }
    }
}

} // namespace Image
