// CBestSheetGenerator, CSimpleGenerator and CHeapQueue (edges/bestsheetgenerator.h).
#include "edges/bestsheetgenerator.h"

#include <algorithm>
#include <numeric>

#include "Image/imageinfo.h"
#include "Vtrl/errors.h"
#include "edges/sheetcropestimatornew.h"
#include "edges/sheethypothesisnew.h"

namespace Image {

namespace {

// The fixed angle ramps of the search, degrees, and the forced aspect test.
constexpr double LowAngleFull = 65.0;
constexpr double LowAngleZero = 45.0;
constexpr double HighAngleFull = 120.0;
constexpr double HighAngleZero = 145.0;
constexpr double MaxSidesAngle = 100.0;
constexpr double ForcedAspectTarget = 1.5;
constexpr int32_t ForcedAspectMode = 0;

// Candidate sides of the generator, and the generator's list order (left, top, right, bottom).
enum : int32_t { SideLeft = 0, SideRight = 1, SideTop = 2, SideBottom = 3 };
// Maps a generator list to a side number, since the two orders differ in the middle: list 1 is the
// top, which is side 2, and list 2 is the right, which is side 1. Generate reads the returned
// positions in this same order.
constexpr int32_t ListSides[CSimpleGenerator::Lists] = {SideLeft, SideTop, SideRight, SideBottom};

} // namespace

// --- CSimpleGenerator ----------------------------------------------------------------------------

void CSimpleGenerator::Initialize(const Vtrl::CArray<double> (&values)[Lists])
{
    m_total = 0;
    for (int32_t k = 0; k < Lists; ++k) {
        const Vtrl::CArray<double>& list = values[k];
        Vtrl::CheckInternal(list.GetSize() > 0);
        Vtrl::CArray<int32_t> order;
        order.SetSize(list.GetSize());
        std::iota(order.begin(), order.end(), 0);
        // The sort is stable so that equal values keep the caller's order and the enumeration is
        // repeatable.
        std::stable_sort(order.begin(), order.end(), [&list](int32_t a, int32_t b) { return list[a] > list[b]; });
        // The cut comes after the sort, so the 64 largest values stay. Combinations that use a
        // dropped item are not produced.
        order.SetSize(std::min(order.GetSize(), MaxItems));
        m_values[k].SetSize(order.GetSize());
        for (int32_t i = 0; i < order.GetSize(); ++i) {
            m_values[k][i] = list[order[i]];
        }
        m_order[k] = std::move(order);
        m_total += m_values[k][0];
    }
    m_firstSteps.DeleteAll();
    for (int32_t k = 0; k < Lists; ++k) {
        // A list with a single item has no step: it stays at its first item in every combination.
        if (m_values[k].GetSize() >= 2) {
            CState step;
            step.List = static_cast<int16_t>(k);
            step.Position = 1;
            step.StepValue = m_values[k][1] - m_values[k][0];
            step.Value = step.StepValue;
            m_firstSteps.Add(step);
        }
    }
    std::stable_sort(m_firstSteps.begin(), m_firstSteps.end(),
                     [](const CState& a, const CState& b) { return a.Value > b.Value; });
    // Ranks are given after the sort, because Next uses Rank + 1 to find the step with the next
    // smallest loss. That order is what keeps a successor from being worth more than the state it
    // came from.
    for (int32_t i = 0; i < m_firstSteps.GetSize(); ++i) {
        m_firstSteps[i].Rank = static_cast<int16_t>(i);
    }
    m_queue.DeleteAll();
    m_history.DeleteAll();
    m_started = false;
    m_hasMore = true;
}

double CSimpleGenerator::GetUpperBound() const
{
    if (!m_started) {
        return m_total;
    }
    return m_queue.IsEmpty() ? 0 : m_total + m_queue[m_queue.GetSize() - 1].Value;
}

void CSimpleGenerator::Queue(const CState& state)
{
    // upper_bound places a state behind those of equal value: -2 put into {-5, -2} lands at index
    // 2 and is taken before the older -2.
    const CState* place = std::upper_bound(m_queue.begin(), m_queue.end(), state.Value,
                                           [](double value, const CState& s) { return value < s.Value; });
    m_queue.InsertAt(state, static_cast<int>(place - m_queue.begin()));
}

// Starts from the first item of every list and overwrites the lists that the state and its
// ancestors moved. Ranks strictly increase along a chain and each list has at most one first step,
// so no list occurs twice and the order of overwriting does not matter.
void CSimpleGenerator::Positions(const CState& state, int32_t historyIndex, int32_t (&positions)[Lists]) const
{
    for (int32_t k = 0; k < Lists; ++k) {
        positions[k] = m_order[k][0];
    }
    positions[state.List] = m_order[state.List][state.Position];
    int32_t child = historyIndex;
    for (int32_t p = state.Parent; p >= 0;) {
        // A parent is entered in the history before its children, so indices must fall on the way
        // up. This also guarantees that the walk ends.
        Vtrl::CheckInternal(p < child);
        const CState& ancestor = m_history[p];
        positions[ancestor.List] = m_order[ancestor.List][ancestor.Position];
        child = p;
        p = ancestor.Parent;
    }
}

// Returns the all-first combination, then pops the best queued state and queues its successors.
// With lists {10, 7}, {8, 6}, {5}, {5} the sums come out as 28, 26, 25 and 23: the pop of -2
// queues both -5 (both lists moved) and -3 (the first list moved alone).
bool CSimpleGenerator::Next(int32_t (&positions)[Lists])
{
    if (!m_hasMore) {
        return false;
    }
    if (!m_started) {
        m_started = true;
        for (int32_t k = 0; k < Lists; ++k) {
            positions[k] = m_order[k][0];
        }
        // Only the best first step is queued here. The others are reached from it through the
        // replacing successor below, which keeps the queue short.
        if (!m_firstSteps.IsEmpty()) {
            Queue(m_firstSteps[0]);
        }
        m_hasMore = !m_queue.IsEmpty();
        return true;
    }
    if (m_queue.IsEmpty()) {
        m_hasMore = false;
        return false;
    }
    // A copy, not a reference: the entry is deleted next, and the Queue calls below change the
    // array.
    const CState s = m_queue[m_queue.GetSize() - 1];
    m_queue.DeleteAt(m_queue.GetSize() - 1);
    // The size before Add is the index this state gets, and the added successor refers to it as
    // its parent. History entries are not removed until the next Initialize, so these indices stay
    // valid.
    const int32_t index = m_history.GetSize();
    m_history.Add(s);
    const Vtrl::CArray<double>& values = m_values[s.List];
    if (s.Position + 1 < values.GetSize()) {
        CState further = s;
        further.Position = static_cast<int16_t>(s.Position + 1);
        // The change is measured from the first item and added to the parent's value, not to this
        // state's own. With values {10, 7, 4}, position 2 costs -6 in total; adding it to the -3
        // of position 1 would count that first move twice.
        further.StepValue = values[further.Position] - values[0];
        further.Value = further.StepValue + ParentValue(s);
        Queue(further);
    }
    if (s.Rank + 1 < m_firstSteps.GetSize()) {
        const CState& step = m_firstSteps[s.Rank + 1];
        CState added = step;
        added.Value = step.Value + s.Value;
        added.Parent = index;
        Queue(added);
        // Replacement is limited to position 1 so that no combination is queued twice. If a list
        // at position 2 were also replaced by the next step, it would give the same state that
        // position 1 had already given.
        if (s.Position == 1) {
            CState replaced = step;
            replaced.Value = step.Value + ParentValue(s);
            replaced.Parent = s.Parent;
            Queue(replaced);
        }
    }
    Positions(s, index, positions);
    m_hasMore = !m_queue.IsEmpty();
    return true;
}

// --- CHeapQueue ----------------------------------------------------------------------------------

const CSheetRecord& CHeapQueue::GetLowest() const
{
    Vtrl::CheckInternal(!m_records.IsEmpty());
    return m_records[0];
}

// Appends the record and moves it up while its parent scores at least as much. Adding 2 to {2, 5,
// 4} puts it at index 3, swaps it with the 5 at index 1, then with the older 2 at the root.
void CHeapQueue::Insert(const CSheetRecord& record)
{
    Vtrl::CheckInternal(!IsFull());
    m_records.Add(record);
    int32_t i = m_records.GetSize() - 1;
    while (i > 0) {
        const int32_t parent = (i - 1) / 2;
        if (!(m_records[parent].Score >= m_records[i].Score)) {
            break;
        }
        std::swap(m_records[parent], m_records[i]);
        i = parent;
    }
}

// Overwrites the root without comparing scores, so the caller must first make sure that the new
// record is better than the lowest one.
void CHeapQueue::ReplaceLowest(const CSheetRecord& record)
{
    Vtrl::CheckInternal(!m_records.IsEmpty());
    m_records[0] = record;
    const int32_t size = m_records.GetSize();
    int32_t i = 0;
    for (;;) {
        const int32_t left = 2 * i + 1;
        if (left >= size) {
            break;
        }
        const int32_t right = left + 1;
        // The lower child is the one to move up, the left one on a tie; otherwise the new parent
        // would score more than its other child.
        const int32_t child = right < size && m_records[right].Score < m_records[left].Score ? right : left;
        if (!(m_records[i].Score >= m_records[child].Score)) {
            break;
        }
        std::swap(m_records[i], m_records[child]);
        i = child;
    }
}

// --- CBestSheetGenerator -------------------------------------------------------------------------

void CBestSheetGenerator::Initialize(const Vtrl::CPtr<IImage>& image, const Vtrl::CObjectArray<IImageCurve>& left,
                                     const Vtrl::CObjectArray<IImageCurve>& right,
                                     const Vtrl::CObjectArray<IImageCurve>& top,
                                     const Vtrl::CObjectArray<IImageCurve>& bottom,
                                     const Vtrl::CPtr<ISheetCropHypotesesEstimatorParamsNew>& params)
{
    Vtrl::CheckInternal(!image.IsNull() && !params.IsNull());
    // The order must match the Side constants, because the index into this array is also used for
    // m_curves, m_counts and m_candidates.
    const Vtrl::CObjectArray<IImageCurve>* lists[4] = {&left, &right, &top, &bottom};
    for (const Vtrl::CObjectArray<IImageCurve>* list : lists) {
        for (const Vtrl::CPtr<IImageCurve>& curve : *list) {
            Vtrl::CheckInternal(!curve.IsNull());
        }
    }
    m_params = params;
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    m_imageSize = Vtrl::CSize(info->GetWidth(), info->GetHeight());
    for (int32_t side = 0; side < 4; ++side) {
        m_candidates[side].DeleteAll();
        m_curves[side].DeleteAll();
        lists[side]->CopyTo(m_curves[side]);
        m_counts[side] = lists[side]->GetSize();
    }
    m_topLeft.DeleteAll();
    m_topRight.DeleteAll();
    m_bottomLeft.DeleteAll();
    m_bottomRight.DeleteAll();
    // The order from here on matters: the weights are configured and the four corner tables filled
    // before FillCandidates, because BestWeight reads both. The tables in turn are addressed
    // through m_counts, set above.
    Configure();
    FillCorners(m_topLeft, top, left);
    FillCorners(m_topRight, top, right);
    FillCorners(m_bottomLeft, bottom, left);
    FillCorners(m_bottomRight, bottom, right);
    for (int32_t side = 0; side < 4; ++side) {
        FillCandidates(side, *lists[side]);
    }
}

void CBestSheetGenerator::Configure()
{
    const ISheetCropHypotesesEstimatorParamsNew& p = *m_params;
    CSheetCropGeometryRamps ramps;
    ramps.AreaFull = p.GetAreaRatioFull();
    ramps.AreaZero = p.GetAreaRatioZero();
    ramps.SideFull = p.GetSideRatioFull();
    ramps.SideZero = p.GetSideRatioZero();
    ramps.LowAngleFull = LowAngleFull;
    ramps.LowAngleZero = LowAngleZero;
    ramps.HighAngleFull = HighAngleFull;
    ramps.HighAngleZero = HighAngleZero;
    ramps.MaxSidesAngle = MaxSidesAngle;
    m_geometry.Configure(ramps, m_imageSize);
    if (p.GetAspectRatio() != 0) {
        m_geometry.SetAspectTest(true, p.GetAspectRatio(), p.GetAspectRatioMode());
    }
    // The border-side factor is scaled by the blend ratio: a factor of 0.5 and a ratio of 0.2 give
    // 0.5 * 51 = 25.5. FillCandidates gives the same ratio to each curve's weights.
    m_weights.Configure(p.GetOutsideWeightFactor(), p.GetBorderSideFactor() * (p.GetWeightBlendRatio() * 255));
}

void CBestSheetGenerator::FillCorners(Vtrl::CArray<CCorner>& table, const Vtrl::CObjectArray<IImageCurve>& rows,
                                      const Vtrl::CObjectArray<IImageCurve>& columns)
{
    // Computed in 64 bits because the product can exceed the array's int size: 50000 by 50000
    // curves make 2.5 billion cells, above INT32_MAX.
    const int64_t cells = int64_t{rows.GetSize()} * columns.GetSize();
    Vtrl::CheckInternal(cells <= INT32_MAX);
    // The ends once per curve: GetEnds may fit them on first use.
    Vtrl::CArray<Vtrl::CPoint> columnEnds;
    columnEnds.SetSize(2 * columns.GetSize());
    for (int32_t c = 0; c < columns.GetSize(); ++c) {
        columns[c]->GetEnds(columnEnds[2 * c], columnEnds[2 * c + 1]);
    }
    table.SetSize(static_cast<int>(cells));
    for (int32_t r = 0; r < rows.GetSize(); ++r) {
        Vtrl::CPoint r0;
        Vtrl::CPoint r1;
        rows[r]->GetEnds(r0, r1);
        for (int32_t c = 0; c < columns.GetSize(); ++c) {
            // Row by row: with 3 columns, row 2 and column 1 give cell 7. The corner accessors use
            // the same formula, with the left or right count as the number of columns.
            CCorner& cell = table[static_cast<int>(Cell(r, c, columns.GetSize()))];
            cell.Present = IntersectCurveLines(r0, r1, columnEnds[2 * c], columnEnds[2 * c + 1], cell.Point);
            if (!cell.Present) {
                // Clears whatever the intersection left in the point. Since (0, 0) is also a
                // possible corner, users must test Present and not the point.
                cell.Point = Vtrl::CPoint(0, 0);
            }
        }
    }
}

// Tries each pair of a first and a second corner, so 10 top and 8 bottom curves cost up to 80 side
// scores for one left curve. The corners Generate uses for a side are one of these pairs, which is
// why the result can serve as that side's bound.
double CBestSheetGenerator::BestWeight(int32_t side, int32_t index, const CCurveCumulativeWeights& weights) const
{
    // The corners the curve can end at: first along its axis (top or left), then second.
    Vtrl::CArray<Vtrl::CPoint> firsts;
    Vtrl::CArray<Vtrl::CPoint> seconds;
    const auto collect = [](Vtrl::CArray<Vtrl::CPoint>& out, int32_t n, auto&& corner) {
        for (int32_t j = 0; j < n; ++j) {
            const CCorner& c = corner(j);
            if (c.Present) {
                out.Add(c.Point);
            }
        }
    };
    switch (side) {
    case SideLeft:
        collect(firsts, m_counts[SideTop], [&](int32_t t) -> const CCorner& { return TopLeft(t, index); });
        collect(seconds, m_counts[SideBottom], [&](int32_t b) -> const CCorner& { return BottomLeft(b, index); });
        break;
    case SideRight:
        collect(firsts, m_counts[SideTop], [&](int32_t t) -> const CCorner& { return TopRight(t, index); });
        collect(seconds, m_counts[SideBottom], [&](int32_t b) -> const CCorner& { return BottomRight(b, index); });
        break;
    case SideTop:
        collect(firsts, m_counts[SideLeft], [&](int32_t l) -> const CCorner& { return TopLeft(index, l); });
        collect(seconds, m_counts[SideRight], [&](int32_t r) -> const CCorner& { return TopRight(index, r); });
        break;
    case SideBottom:
        collect(firsts, m_counts[SideLeft], [&](int32_t l) -> const CCorner& { return BottomLeft(index, l); });
        collect(seconds, m_counts[SideRight], [&](int32_t r) -> const CCorner& { return BottomRight(index, r); });
        break;
    default:
        Vtrl::InternalError();
    }
    // A curve without a usable pair gets 0 and remains a candidate, ranked behind those with
    // support.
    double best = 0;
    for (const Vtrl::CPoint& a : firsts) {
        for (const Vtrl::CPoint& b : seconds) {
            best = std::max(best, m_weights.GetSideScore(weights, a, b));
        }
    }
    return best;
}

void CBestSheetGenerator::FillCandidates(int32_t side, const Vtrl::CObjectArray<IImageCurve>& curves)
{
    Vtrl::CArray<CSideCandidate>& candidates = m_candidates[side];
    Vtrl::CheckInternal(candidates.IsEmpty());
    const double blendRatio = m_params->GetWeightBlendRatio();
    for (int32_t i = 0; i < curves.GetSize(); ++i) {
        CSideCandidate candidate;
        candidate.Curve = curves[i];
        candidate.Weights = new CCurveCumulativeWeights();
        candidate.Weights->SetBlendRatio(blendRatio);
        candidate.Weights->Initialize(candidate.Curve, m_imageSize);
        candidate.BestWeight = BestWeight(side, i, *candidate.Weights);
        // Records the position before the sort below moves the candidates; the corner tables and
        // m_curves keep the order of the given lists and can only be addressed with it.
        candidate.Index = i;
        candidates.Add(std::move(candidate));
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const CSideCandidate& a, const CSideCandidate& b) { return a.BestWeight > b.BestWeight; });
}

const Vtrl::CArray<CBestSheetGenerator::CSideCandidate>& CBestSheetGenerator::GetCandidates(int32_t side) const
{
    Vtrl::CheckInternal(side >= 0 && side < 4);
    return m_candidates[side];
}

CBestSheetTries CBestSheetGenerator::Generate(Vtrl::CObjectArray<ISheetHypothesisNew>& list)
{
    for (const Vtrl::CArray<CSideCandidate>& candidates : m_candidates) {
        // Returns before the generator is set up, since its Initialize rejects an empty list.
        if (candidates.IsEmpty()) {
            return {};
        }
    }
    Vtrl::CArray<double> values[CSimpleGenerator::Lists];
    for (int32_t k = 0; k < CSimpleGenerator::Lists; ++k) {
        for (const CSideCandidate& candidate : m_candidates[ListSides[k]]) {
            // The candidates are already sorted by best weight, so the generator's stable sort
            // leaves them in place. A returned position is therefore a rank in m_candidates, and
            // only the first 64 candidates of a side take part.
            values[k].Add(candidate.BestWeight);
        }
    }
    CSimpleGenerator generator;
    generator.Initialize(values);
    CHeapQueue heap;
    // Stays 0 while the heap is filling, since any positive score can still be kept then.
    double threshold = 0;
    CBestSheetTries tries;
    // Replaces the aspect setting made by Configure, and has to come before the first Estimate
    // call below.
    m_geometry.SetAspectTest(true, ForcedAspectTarget, ForcedAspectMode);
    int32_t positions[CSimpleGenerator::Lists];
    while (generator.HasMore()) {
        // The comparison is strict because a full heap takes only scores above its lowest. As the
        // sums do not increase, no later combination can pass once this one fails. An empty queue
        // gives a bound of 0 and ends the search too.
        if (!(generator.GetUpperBound() > threshold)) {
            break;
        }
        if (!generator.Next(positions)) {
            break;
        }
        ++tries.Tried;
        const CSideCandidate& l = m_candidates[SideLeft][positions[0]];
        const CSideCandidate& t = m_candidates[SideTop][positions[1]];
        const CSideCandidate& r = m_candidates[SideRight][positions[2]];
        const CSideCandidate& b = m_candidates[SideBottom][positions[3]];
        // The tables are read with Index, not with the rank in positions: the candidate ranked
        // first may be, say, the fifth curve of its list.
        const CCorner& tl = TopLeft(t.Index, l.Index);
        const CCorner& tr = TopRight(t.Index, r.Index);
        const CCorner& bl = BottomLeft(b.Index, l.Index);
        const CCorner& br = BottomRight(b.Index, r.Index);
        if (tl.Present && tr.Present && bl.Present && br.Present) {
            ++tries.Scored;
            const double g = m_geometry.Estimate(tl.Point, tr.Point, bl.Point, br.Point);
            // A shape rejected by the geometry is dropped before the four side weights are
            // computed. It still counts as scored.
            if (g > 0) {
                Vtrl::CheckInternal(!l.Weights.IsNull() && !r.Weights.IsNull() && !t.Weights.IsNull() &&
                                    !b.Weights.IsNull());
                const double w = m_weights.GetSidesScore(*l.Weights, *r.Weights, *t.Weights, *b.Weights, tl.Point,
                                                         tr.Point, bl.Point, br.Point);
                const double score = g * w;
                // Zero scores are not kept even when there is room, so a run may return fewer than
                // KeptSheets hypotheses, or none.
                if (score > 0) {
                    CSheetRecord record;
                    record.Left = l.Index;
                    record.Right = r.Index;
                    record.Top = t.Index;
                    record.Bottom = b.Index;
                    record.Score = score;
                    // Taken right after this combination's Estimate, because m_geometry is shared
                    // by all tries.
                    record.Info = m_geometry.GetInfo();
                    if (!heap.IsFull()) {
                        heap.Insert(record);
                    } else if (score > heap.GetLowest().Score) {
                        heap.ReplaceLowest(record);
                        threshold = heap.GetLowest().Score;
                    }
                }
            }
        }
        // Tested after scoring, so the last permitted combination can still be kept. Tries without
        // four corners count towards the limit as well.
        if (tries.Tried >= MaxTries) {
            break;
        }
    }
    Vtrl::CArray<CSheetRecord> records;
    heap.GetRecords().CopyTo(records);
    // Heap order only guarantees that the root is the lowest, so the copy is fully sorted to put
    // the best first.
    std::stable_sort(records.begin(), records.end(),
                     [](const CSheetRecord& a, const CSheetRecord& b) { return a.Score > b.Score; });
    for (const CSheetRecord& record : records) {
        Vtrl::CheckInternal(record.Left >= 0 && record.Right >= 0 && record.Top >= 0 && record.Bottom >= 0);
        const Vtrl::CPtr<CSheetHypotesisNew> sheet(new CSheetHypotesisNew());
        // The record holds positions in the given lists, so the corners and curves are looked up
        // directly, without going through the ranked candidates.
        sheet->SetTopLeftCorner(TopLeft(record.Top, record.Left).Point);
        sheet->SetTopRightCorner(TopRight(record.Top, record.Right).Point);
        sheet->SetBottomLeftCorner(BottomLeft(record.Bottom, record.Left).Point);
        sheet->SetBottomRightCorner(BottomRight(record.Bottom, record.Right).Point);
        sheet->SetLeftCurve(m_curves[SideLeft][record.Left]);
        sheet->SetRightCurve(m_curves[SideRight][record.Right]);
        sheet->SetTopCurve(m_curves[SideTop][record.Top]);
        sheet->SetBottomCurve(m_curves[SideBottom][record.Bottom]);
        sheet->SetScore(record.Score);
        sheet->SetInfo(record.Info);
        list.Add(sheet.Get());
    }
    return tries;
}

} // namespace Image
