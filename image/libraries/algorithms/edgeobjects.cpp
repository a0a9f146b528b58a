// The edge-object record's merge and direction rules, and the container of one image's objects.
#include "algorithms/edgeobjects.h"

#include <algorithm>
#include <new>

namespace Image {

namespace {

// Counts that are -1 while unset: an unset side leaves the other, two set values add.
int32_t CombineSettable(int32_t mine, int32_t other)
{
    if (other == -1) {
        return mine;
    }
    return mine == -1 ? other : mine + other;
}

bool IsBalanced(int32_t a, int32_t b)
{
    const int64_t low = std::min(a, b);
    const int64_t high = std::max(a, b);
    return low > 100 && 3 * low >= high;
}

} // namespace

void CEdgeObject::Merge(const CEdgeObject& other)
{
    Pixels += other.Pixels;
    Runs += other.Runs;
    TopEdgePixels += other.TopEdgePixels;
    Score += other.Score;
    CounterA += other.CounterA;
    PixelsInFocus += other.PixelsInFocus;
    CounterC += other.CounterC;
    LinePenalty += other.LinePenalty;
    BorderPixels += other.BorderPixels;
    LevelSum += other.LevelSum;
    GradientSum += other.GradientSum;
    Rect.left = std::min(Rect.left, other.Rect.left);
    Rect.top = std::min(Rect.top, other.Rect.top);
    Rect.right = std::max(Rect.right, other.Rect.right);
    Rect.bottom = std::max(Rect.bottom, other.Rect.bottom);
    NestingCount = CombineSettable(NestingCount, other.NestingCount);
    CounterB = CombineSettable(CounterB, other.CounterB);
    LineValue = CombineSettable(LineValue, other.LineValue);
    Level = CombineSettable(Level, other.Level);
}

void CEdgeObject::UpdateCombinedFlag()
{
    if (!Flagged) {
        DirectionFlag = 2;
        return;
    }
    const bool across = IsBalanced(HorizontalRising, HorizontalFalling);
    const bool down = IsBalanced(VerticalRising, VerticalFalling);
    bool balanced;
    if (GetCountMinusOne() <= 0 || std::min(Width(), Height()) <= 10) {
        balanced = Height() < Width() ? down : across;
    } else {
        balanced = across && down;
    }
    DirectionFlag = balanced ? 1 : 0;
}

CEdgeObjects::CEdgeObjects() : m_pool(sizeof(CEdgeObject), PoolPageBytes) {}

CEdgeObjects::~CEdgeObjects() = default;

CEdgeObject* CEdgeObjects::AddObject()
{
    // Room first, so that a failed growth leaves no block outside the list.
    if (m_objects.size() == m_objects.capacity()) {
        m_objects.reserve(std::max<size_t>(64, 2 * m_objects.capacity()));
    }
    CEdgeObject* object = new (m_pool.Alloc(sizeof(CEdgeObject))) CEdgeObject();
    object->Serial = static_cast<int32_t>(m_pool.LiveBlocks() - 1);
    m_objects.push_back(object);
    return object;
}

void CEdgeObjects::Clear()
{
    m_objects.clear();
    m_runs.clear();
    m_rowStarts.clear();
    m_pool.Reset();
}

void CEdgeObjects::BuildRowIndex()
{
    m_rowStarts.clear();
    size_t start = 0;
    for (size_t i = 0; i < m_runs.size(); ++i) {
        if (m_runs[i].IsSentinel()) {
            m_rowStarts.push_back(start);
            start = i + 1;
        }
    }
    // Records after the last sentinel belong to no complete row; the index ignores them.
}

} // namespace Image
