// Scoring and decision of edge objects: the point rules, the nesting sweep, the border strips and
// the per-cell thresholds.
#include "algorithms/edgeobjectsclassifier.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "Vtrl/errors.h"

namespace Image {

namespace {

// What the rules read of an object, checked once: every object has at least one pixel and a
// rectangle of at least 1 x 1 (an object made by hand without them is the internal error).
struct CShape {
    int64_t p;
    int64_t bw;
    int64_t bh;
    int64_t longSide;
    int64_t shortSide;
    int64_t area;
};

CShape ShapeOf(const CEdgeObject& object)
{
    CShape shape{};
    shape.p = object.Pixels;
    shape.bw = int64_t{object.Rect.right} - object.Rect.left;
    shape.bh = int64_t{object.Rect.bottom} - object.Rect.top;
    Vtrl::CheckInternal(shape.p > 0 && shape.bw > 0 && shape.bh > 0);
    shape.longSide = std::max(shape.bw, shape.bh);
    shape.shortSide = std::min(shape.bw, shape.bh);
    shape.area = shape.bw * shape.bh;
    return shape;
}

void CheckParameters(const CEdgeObjectsClassifier& c)
{
    Vtrl::CheckInternal(c.Width >= 1 && c.Height >= 1 && c.SmallLimit >= 0 && c.SizeLimit > c.SmallLimit &&
                        c.RatioHigh > c.RatioLow);
}

// Full points up to the small limit, falling linearly to none at the size limit.
int32_t SizePoints(const CEdgeObjectsClassifier& c, int64_t p)
{
    if (p <= c.SmallLimit) {
        return 100;
    }
    if (p < c.SizeLimit) {
        return static_cast<int32_t>(100 - (p - c.SmallLimit) * 100 / (c.SizeLimit - c.SmallLimit));
    }
    return 0;
}

// The run or top-edge penalty for the ratio x: the full penalty up to the low ratio, none from the
// high one, truncated linear between.
int32_t RatioPenalty(const CEdgeObjectsClassifier& c, double x)
{
    if (x <= c.RatioLow) {
        return c.Penalty;
    }
    if (x >= c.RatioHigh) {
        return 0;
    }
    return static_cast<int32_t>(c.Penalty - (x - c.RatioLow) * c.Penalty / (c.RatioHigh - c.RatioLow));
}

int32_t RunsPenalty(const CEdgeObjectsClassifier& c, const CEdgeObject& object, const CShape& shape)
{
    return RatioPenalty(c, static_cast<double>(object.Runs) / static_cast<double>(shape.bh));
}

int32_t TopEdgePenalty(const CEdgeObjectsClassifier& c, const CEdgeObject& object, const CShape& shape)
{
    return RatioPenalty(c, static_cast<double>(object.TopEdgePixels) / static_cast<double>(shape.bw));
}

bool HasNestedObject(const CEdgeObject& object)
{
    return object.GetCountMinusOne() > 0;
}

} // namespace

CEdgeObjectsClassifier::CEdgeObjectsClassifier(int32_t width, int32_t height, bool restrictedPenalties)
    : Width(width), Height(height), RestrictedPenalties(restrictedPenalties),
      GridColumns(static_cast<int32_t>((int64_t{width} + CellSide - 1) / CellSide)),
      GridRows(static_cast<int32_t>((int64_t{height} + CellSide - 1) / CellSide))
{
    Vtrl::CheckInternal(width >= 1 && height >= 1);
}

void CountNestedObjects(const CEdgeObjectsClassifier& classifier, CEdgeObjects& objects, int32_t smallLimit)
{
    CheckParameters(classifier);
    struct CEntry {
        CEdgeObject* object;
        Vtrl::CRect rect;
        // The rectangle's centre point, (left + right) / 2 and (top + bottom) / 2: always inside.
        int32_t cx;
        int32_t cy;
        int64_t area;
    };
    std::vector<CEntry> entries;
    for (CEdgeObject* object : objects.GetObjects()) {
        object->NestingCount = -1;
        if (object->Pixels > smallLimit) {
            const CShape shape = ShapeOf(*object);
            const Vtrl::CRect& r = object->Rect;
            entries.push_back({object, r, static_cast<int32_t>((int64_t{r.left} + r.right) / 2),
                               static_cast<int32_t>((int64_t{r.top} + r.bottom) / 2), shape.area});
        }
    }
    // The nested candidates by centre line, then centre column; the containers by top line.
    std::vector<const CEntry*> byCentre;
    std::vector<CEntry*> byTop;
    for (CEntry& entry : entries) {
        byCentre.push_back(&entry);
        byTop.push_back(&entry);
    }
    std::stable_sort(byCentre.begin(), byCentre.end(),
                     [](const CEntry* a, const CEntry* b) { return a->cy != b->cy ? a->cy < b->cy : a->cx < b->cx; });
    std::stable_sort(byTop.begin(), byTop.end(),
                     [](const CEntry* a, const CEntry* b) { return a->rect.top < b->rect.top; });
    const auto byLeft = [](const CEntry* a, const CEntry* b) { return a->rect.left < b->rect.left; };

    // The sweep visits only the lines that hold a centre; the active rectangles are those that
    // span the line, ordered by left edge so that the scan of one centre stops at the first
    // rectangle that starts right of it.
    std::vector<CEntry*> active;
    size_t nextTop = 0;
    for (size_t i = 0; i < byCentre.size();) {
        const int32_t line = byCentre[i]->cy;
        std::erase_if(active, [line](const CEntry* x) { return x->rect.bottom <= line; });
        const size_t before = active.size();
        for (; nextTop < byTop.size() && byTop[nextTop]->rect.top <= line; ++nextTop) {
            if (byTop[nextTop]->rect.bottom > line) {
                active.push_back(byTop[nextTop]);
            }
        }
        if (active.size() != before) {
            std::sort(active.begin() + static_cast<std::ptrdiff_t>(before), active.end(), byLeft);
            std::inplace_merge(active.begin(), active.begin() + static_cast<std::ptrdiff_t>(before), active.end(),
                               byLeft);
        }
        for (; i < byCentre.size() && byCentre[i]->cy == line; ++i) {
            const CEntry& y = *byCentre[i];
            for (CEntry* x : active) {
                if (x->rect.left > y.cx) {
                    break;
                }
                if (y.cx >= x->rect.right) {
                    continue;
                }
                const int64_t w = int64_t{std::min(x->rect.right, y.rect.right)} - std::max(x->rect.left, y.rect.left);
                const int64_t h = int64_t{std::min(x->rect.bottom, y.rect.bottom)} - std::max(x->rect.top, y.rect.top);
                if (w > 0 && h > 0 && w * h * 4 >= y.area * 3) {
                    CEdgeObject& container = *x->object;
                    container.NestingCount = (container.NestingCount < 0 ? 0 : container.NestingCount) + 1;
                }
            }
        }
    }
}

void CountBorderPixels(const CEdgeObjectsClassifier& classifier, CEdgeObjects& objects)
{
    CheckParameters(classifier);
    constexpr int32_t Strip = 4;
    // Objects without a nested object count nothing; narrow ones count all their pixels; the
    // others count their runs' pixels in their own strips, below.
    const auto countsStrips = [](const CEdgeObject& object) {
        return object.NestingCount != -1 && object.NestingCount != 1 && object.Width() >= 9 && object.Height() >= 9;
    };
    for (CEdgeObject* object : objects.GetObjects()) {
        const bool counted = object->NestingCount != -1 && object->NestingCount != 1;
        object->BorderPixels = counted && !countsStrips(*object) ? object->Pixels : 0;
    }
    // The strips of one object do not overlap (its sides are at least 9), so a run adds its
    // length on the top and bottom four lines and its overlaps with the side strips between.
    int32_t y = 0;
    for (const CEdgeRun& run : objects.GetRuns()) {
        if (run.IsSentinel()) {
            ++y;
            continue;
        }
        CEdgeObject* object = run.Area;
        if (object == nullptr || !countsStrips(*object)) {
            continue;
        }
        const Vtrl::CRect& r = object->Rect;
        const int32_t start = run.Start();
        const int32_t end = run.End();
        if (y < r.top + Strip || y >= r.bottom - Strip) {
            object->BorderPixels += std::min(end, r.right) - std::max(start, r.left);
        } else {
            object->BorderPixels += std::max(0, std::min(end, r.left + Strip) - std::max(start, r.left));
            object->BorderPixels += std::max(0, std::min(end, r.right) - std::max(start, r.right - Strip));
        }
    }
}

void ScoreEdgeObjects(const CEdgeObjectsClassifier& classifier, CEdgeObjects& objects, bool flagElongated)
{
    CheckParameters(classifier);
    CountNestedObjects(classifier, objects, classifier.SmallLimit);
    const int64_t w = classifier.Width;
    const int64_t h = classifier.Height;
    const int64_t halfPage = w * h / 2;
    const int64_t t = std::max(w, h) / 2;
    for (CEdgeObject* object : objects.GetObjects()) {
        const CShape s = ShapeOf(*object);
        int64_t points = SizePoints(classifier, s.p);
        if (s.p <= classifier.SmallLimit) {
            object->Tiny = true;
        }
        if (s.shortSide <= 32) {
            object->SmallSide = true;
        }
        // The middle branches need 1024 < A < W H / 2 and 64 < L < T, so no divisor is 0.
        if (s.area > 1024) {
            points += s.area < halfPage ? (s.area - 1024) * 100 / (halfPage - 1024) : 100;
        }
        if (s.longSide > 64) {
            points += s.longSide < t ? (s.longSide - 64) * 50 / (t - 64) : 50;
        }
        const int64_t e = s.longSide / s.shortSide;
        int64_t elongation = e <= 2 ? 0 : e < 20 ? (e - 2) * 33 / 18 : 33;
        if (s.shortSide <= 10) {
            elongation *= 10 - s.shortSide * 9 / 10;
        }
        points += elongation;
        const double u = static_cast<double>(s.area) / static_cast<double>(s.p);
        if (u > 2 && (!classifier.RestrictedPenalties || s.longSide > 32)) {
            points += RunsPenalty(classifier, *object, s) + TopEdgePenalty(classifier, *object, s);
        }
        object->Score += static_cast<int32_t>(points);
        if ((u >= 5 && HasNestedObject(*object)) || (e >= 5 && s.shortSide < 10 && s.longSide > 192) ||
            (flagElongated && e >= 5)) {
            object->Flagged = true;
        }
    }
}

void CEdgeObjectsClassifier::RemoveHighScoreObjects(CEdgeObjects& objects) const
{
    CheckParameters(*this);
    Vtrl::CheckInternal(GridColumns >= 0 && GridRows >= 0);
    for (CEdgeObject* object : objects.GetObjects()) {
        if (object->Score >= 100 || object->Flagged) {
            object->State = EOS_Dropped;
        }
    }

    // One band of cells (64 lines) at a time: the (column, object) pairs of the band's runs give
    // each cell its set of objects. The runs of an object mostly repeat the cell of its run above,
    // so each object remembers the last cell it was put in and the pairs stay few (an object's
    // serial indexes that memory; serials may repeat after removals, which only lets a pair
    // through twice). The pairs are then bucketed by column, and within a bucket an object counts
    // once, by the cell it was last counted in: no sort.
    std::vector<std::pair<int32_t, CEdgeObject*>> cells;
    std::vector<int64_t> lastCell(static_cast<size_t>(objects.GetPooledObjectCount()), -1);
    for (CEdgeObject* object : objects.GetObjects()) {
        object->CountedCell = -1;
    }
    std::vector<size_t> starts(static_cast<size_t>(GridColumns) + 1);
    std::vector<CEdgeObject*> byColumn;
    const auto decideBand = [&](int32_t band) {
        std::fill(starts.begin(), starts.end(), 0);
        for (const auto& pair : cells) {
            ++starts[static_cast<size_t>(pair.first) + 1];
        }
        for (size_t c = 1; c < starts.size(); ++c) {
            starts[c] += starts[c - 1];
        }
        byColumn.resize(cells.size());
        std::vector<size_t> next(starts.begin(), starts.end() - 1);
        for (const auto& pair : cells) {
            byColumn[next[static_cast<size_t>(pair.first)]++] = pair.second;
        }
        for (int32_t column = 0; column < GridColumns; ++column) {
            const int64_t cell = int64_t{band} * GridColumns + column;
            const size_t begin = starts[static_cast<size_t>(column)];
            size_t end = begin;
            int64_t sum = 0;
            for (size_t i = begin; i < starts[static_cast<size_t>(column) + 1]; ++i) {
                CEdgeObject* object = byColumn[i];
                if (object->CountedCell != cell) {
                    object->CountedCell = cell;
                    byColumn[end++] = object;
                    sum += object->Score;
                }
            }
            if (end == begin) {
                continue;
            }
            const int64_t count = static_cast<int64_t>(end - begin);
            const int64_t threshold = count == 1 ? 50 : std::min<int64_t>(sum / count + 20, 50);
            for (size_t i = begin; i < end; ++i) {
                if (byColumn[i]->Score > threshold) {
                    byColumn[i]->State = EOS_AboveLocalThreshold;
                }
            }
        }
        cells.clear();
    };
    int32_t y = 0;
    int32_t band = 0;
    for (const CEdgeRun& run : objects.GetRuns()) {
        if (run.IsSentinel()) {
            ++y;
            if (y / CellSide != band) {
                decideBand(band);
                band = y / CellSide;
            }
            continue;
        }
        CEdgeObject* object = run.Area;
        if (object == nullptr || object->State == EOS_Dropped) {
            continue;
        }
        const int32_t first = run.Start() / CellSide;
        const int32_t last = (run.End() - 1) / CellSide;
        Vtrl::CheckInternal(band < GridRows && last < GridColumns);
        const size_t serial = static_cast<size_t>(static_cast<uint32_t>(object->Serial));
        for (int32_t column = first; column <= last; ++column) {
            const int64_t cell = int64_t{band} * GridColumns + column;
            if (serial < lastCell.size()) {
                if (lastCell[serial] == cell) {
                    continue;
                }
                lastCell[serial] = cell;
            }
            cells.emplace_back(column, object);
        }
    }
    decideBand(band);

    for (CEdgeObject* object : objects.GetObjects()) {
        if (object->State == EOS_Undecided) {
            object->State = EOS_Kept;
        }
    }
}

void CEdgeObjectsClassifier::ScoreObjectsInRect(CEdgeObjects& objects, const Vtrl::CRect& focus,
                                                bool lineValuesPresent) const
{
    CheckParameters(*this);
    // The reference line value: the largest among the objects with most of their pixels in focus.
    int64_t c = 0;
    if (lineValuesPresent) {
        for (const CEdgeObject* object : objects.GetObjects()) {
            if (int64_t{object->Pixels} < 2 * int64_t{object->PixelsInFocus}) {
                c = std::max<int64_t>(c, object->LineValue);
            }
        }
    }
    CountNestedObjects(*this, objects, SmallLimit);
    CountBorderPixels(*this, objects);

    const int64_t w = Width;
    const int64_t h = Height;
    Vtrl::CRect margins = focus;
    if (focus.IsEmpty()) {
        margins = Vtrl::CRect(static_cast<int32_t>(w / 10), static_cast<int32_t>(h / 10),
                              static_cast<int32_t>(w - w / 10), static_cast<int32_t>(h - h / 10));
    }
    for (CEdgeObject* object : objects.GetObjects()) {
        const CShape s = ShapeOf(*object);
        const Vtrl::CRect& r = object->Rect;
        int64_t points = SizePoints(*this, s.p);

        const int64_t f = object->PixelsInFocus;
        if (2 * f < s.p) {
            points += 100;
        } else if (s.p != f) {
            points += static_cast<int64_t>((static_cast<double>(s.p) / static_cast<double>(f) - 1.0) * 100.0);
        }
        points += (r.left == 0 ? 10 : 0) + (r.right == w ? 10 : 0);
        points += (r.top == 0 ? 26 : 0) + (r.bottom == h ? 26 : 0);

        if (s.bh <= 5) {
            points += s.bw <= 3 ? 0 : s.bw < 100 ? (s.bw - 3) * 100 / 97 : 100;
        }
        // 20 < bh < H makes H - 20 positive.
        if (s.bw <= 10) {
            points += s.bh <= 20 ? 0 : s.bh < h ? (s.bh - 20) * 30 / (h - 20) : 30;
        }
        if (lineValuesPresent) {
            const int64_t t = c * 7 / 10;
            const int64_t value = object->LineValue;
            const int64_t line = value >= t ? 0 : value > 0 ? (t - value) * 100 / t : 100;
            object->LinePenalty = static_cast<int32_t>(line);
            points += line;
        }
        if (s.area / s.p > 2 && (!RestrictedPenalties || s.longSide > 32)) {
            if ((margins.left >= r.left || margins.right < r.right) && s.bw < s.bh) {
                points += RunsPenalty(*this, *object, s);
            }
            if ((margins.top >= r.top || margins.bottom < r.bottom) && s.bh < s.bw) {
                points += TopEdgePenalty(*this, *object, s);
            }
        }
        if (s.area / s.p > 5 && object->GetCountMinusOne() > 2) {
            points += 100;
        }
        if (HasNestedObject(*object)) {
            const int64_t v = s.p * 7 / 10;
            const int64_t b = object->BorderPixels;
            points += b <= v ? 0 : b < s.p ? (b - v) * 100 / (s.p - v) : 100;
        }
        object->Score += static_cast<int32_t>(points);
    }
}

} // namespace Image
