// The areas are renumbered after every line: only the areas of the previous line's runs stay,
// each a root, so the union-find never grows past two lines of runs and its trees stay flat.
#include "kernels/speckfinder.h"

#include <algorithm>

#include "Vtrl/errors.h"
#include "kernels/regionrows.h"

namespace Transformers {

using Image::CRleStroke;

namespace {

// Whether `run` lies inside one stroke of `row`.
bool IsInside(const CRleStroke* row, int32_t start, int32_t end)
{
    for (; !IsRleTerminator(*row) && row->Start <= start; ++row) {
        if (row->End >= end) {
            return true;
        }
    }
    return false;
}

} // namespace

CSpeckFinder::CSpeckFinder(int64_t maxArea, bool fourConnected, const CRegionRows* inside)
    // No image holds more than 2^30 pixels, so a larger limit means the same; the cap keeps the
    // sums of two counts within int64.
    : m_maxArea(std::min<int64_t>(maxArea, int64_t{1} << 40)), m_fourConnected(fourConnected), m_inside(inside)
{
    Vtrl::CheckInternal(maxArea >= 1);
}

int32_t CSpeckFinder::NewRun(int32_t y, int16_t start, int16_t end)
{
    if (m_free >= 0) {
        const int32_t index = m_free;
        m_free = m_runs[static_cast<size_t>(index)].next;
        m_runs[static_cast<size_t>(index)] = {y, start, end, -1};
        return index;
    }
    m_runs.push_back({y, start, end, -1});
    return static_cast<int32_t>(m_runs.size() - 1);
}

int32_t CSpeckFinder::Find(int32_t area)
{
    int32_t root = area;
    while (m_areas[static_cast<size_t>(root)].parent != root) {
        root = m_areas[static_cast<size_t>(root)].parent;
    }
    while (m_areas[static_cast<size_t>(area)].parent != root) {
        const int32_t next = m_areas[static_cast<size_t>(area)].parent;
        m_areas[static_cast<size_t>(area)].parent = root;
        area = next;
    }
    return root;
}

void CSpeckFinder::Forget(CArea& area)
{
    if (area.head >= 0) {
        m_runs[static_cast<size_t>(area.tail)].next = m_free;
        m_free = area.head;
    }
    area.head = area.tail = -1;
    area.large = true;
}

void CSpeckFinder::Unite(int32_t a, int32_t b)
{
    const int32_t ra = Find(a);
    const int32_t rb = Find(b);
    if (ra == rb) {
        return;
    }
    CArea& keep = m_areas[static_cast<size_t>(ra)];
    CArea& join = m_areas[static_cast<size_t>(rb)];
    join.parent = ra;
    // Counting stops just past the limit: the areas of a whole page cannot overflow it then.
    keep.pixels = std::min(keep.pixels + join.pixels, m_maxArea + 1);
    if (keep.large || join.large || keep.pixels > m_maxArea) {
        Forget(keep);
        Forget(join);
        return;
    }
    m_runs[static_cast<size_t>(keep.tail)].next = join.head;
    keep.tail = join.tail;
    join.head = join.tail = -1;
}

void CSpeckFinder::Decide(CArea& area)
{
    if (area.large) {
        return;
    }
    bool inside = true;
    if (m_inside != nullptr) {
        for (int32_t r = area.head; r >= 0 && inside; r = m_runs[static_cast<size_t>(r)].next) {
            const CRun& run = m_runs[static_cast<size_t>(r)];
            inside = IsInside(m_inside->GetRow(run.y), run.start, run.end);
        }
    }
    if (inside) {
        for (int32_t r = area.head; r >= 0; r = m_runs[static_cast<size_t>(r)].next) {
            m_found.push_back(m_runs[static_cast<size_t>(r)]);
        }
    }
    Forget(area);
}

void CSpeckFinder::AddLine(int32_t y, const CRleStroke* line)
{
    Vtrl::CheckInternal(!m_finished && y == m_lastLine + 1);
    m_lastLine = y;
    const auto previousAreas = static_cast<int32_t>(m_areas.size());
    m_current.clear();
    for (; !IsRleTerminator(*line); ++line) {
        const auto index = static_cast<int32_t>(m_areas.size());
        const int64_t pixels = line->End - line->Start;
        if (pixels > m_maxArea) {
            m_areas.push_back({index, m_maxArea + 1, -1, -1, true});
        } else {
            const int32_t run = NewRun(y, line->Start, line->End);
            m_areas.push_back({index, pixels, run, run, false});
        }
        m_current.push_back({line->Start, line->End, index});
    }

    // Runs of two lines touch when they share a column (4-connected) or a column or a corner
    // (8-connected): previous [ps, pe) and current [cs, ce) with ps < ce + reach, cs < pe + reach.
    const int32_t reach = m_fourConnected ? 0 : 1;
    size_t j = 0;
    for (const CLabelledRun& c : m_current) {
        while (j < m_previous.size() && m_previous[j].end + reach <= c.start) {
            ++j;
        }
        for (size_t k = j; k < m_previous.size() && m_previous[k].start < c.end + reach; ++k) {
            Unite(c.area, m_previous[k].area);
        }
    }

    // Areas of the previous line that no run of this line continues are decided now.
    std::vector<int32_t>& remap = m_remap;
    remap.assign(m_areas.size(), -1);
    for (CLabelledRun& c : m_current) {
        c.area = Find(c.area);
        remap[static_cast<size_t>(c.area)] = 0;
    }
    for (int32_t i = 0; i < previousAreas; ++i) {
        if (Find(i) == i && remap[static_cast<size_t>(i)] < 0) {
            Decide(m_areas[static_cast<size_t>(i)]);
        }
    }

    // Renumber: the roots of this line's runs become the areas 0, 1, ... (remap holds 0 for a
    // root that is live but not numbered yet, -1 for one that is not live, and -(n + 2) once it
    // is area n).
    std::vector<CArea>& kept = m_kept;
    kept.clear();
    for (CLabelledRun& c : m_current) {
        int32_t& number = remap[static_cast<size_t>(c.area)];
        if (number == 0) {
            CArea area = m_areas[static_cast<size_t>(c.area)];
            area.parent = static_cast<int32_t>(kept.size());
            kept.push_back(area);
            number = -area.parent - 2;
        }
        c.area = -number - 2;
    }
    m_areas.swap(kept);
    m_previous.swap(m_current);
}

void CSpeckFinder::Finish()
{
    Vtrl::CheckInternal(!m_finished);
    for (CArea& area : m_areas) {
        Decide(area);
    }
    m_areas.clear();
    m_previous.clear();
    m_finished = true;
    std::sort(m_found.begin(), m_found.end(),
              [](const CRun& a, const CRun& b) { return a.y != b.y ? a.y < b.y : a.start < b.start; });
    const auto lines = static_cast<size_t>(m_lastLine + 1);
    m_lineStarts.assign(lines, 0);
    m_lines.reserve(m_found.size() + lines);
    size_t f = 0;
    for (size_t y = 0; y < lines; ++y) {
        m_lineStarts[y] = static_cast<int32_t>(m_lines.size());
        for (; f < m_found.size() && static_cast<size_t>(m_found[f].y) == y; ++f) {
            m_lines.push_back({m_found[f].start, m_found[f].end});
        }
        m_lines.push_back(RleTerminator);
    }
    std::vector<CRun>().swap(m_found);
    std::vector<CRun>().swap(m_runs);
    m_free = -1;
}

const CRleStroke* CSpeckFinder::GetSpeckRuns(int32_t y) const
{
    static constexpr CRleStroke Empty[1] = {RleTerminator};
    Vtrl::CheckInternal(m_finished);
    if (y < 0 || static_cast<size_t>(y) >= m_lineStarts.size()) {
        return Empty;
    }
    return m_lines.data() + m_lineStarts[static_cast<size_t>(y)];
}

} // namespace Transformers
