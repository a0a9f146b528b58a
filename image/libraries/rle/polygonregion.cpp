// Regions filled from closed integer polygons: outline extremes per row and even-odd scan conversion.
#include "rle/polygonregion.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "Vtrl/errors.h"
#include "rle/regionbands.h"

namespace Rgn {

namespace {

// Crossing positions are compared exactly: a coordinate difference times a row distance
// needs 64 bits, and a cross-multiplied comparison 128.
__extension__ typedef __int128 TWide;

// The pixels the vertices occupy: [left, right) x [top, bottom).
struct CVertexBox {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// Every coordinate must leave room for the exclusive right and bottom edges and for the empty
// band below the last row, all inside int32.
CVertexBox GetVertexBox(const Vtrl::CPoint* vertices, int count)
{
    constexpr int32_t Lowest = MinCoordinate + 1;
    constexpr int32_t Highest = MaxCoordinate - 2;
    int32_t left = MaxCoordinate;
    int32_t top = MaxCoordinate;
    int32_t right = MinCoordinate;
    int32_t bottom = MinCoordinate;
    for (int k = 0; k < count; ++k) {
        const Vtrl::CPoint v = vertices[k];
        Vtrl::CheckInternal(v.x >= Lowest && v.x <= Highest && v.y >= Lowest && v.y <= Highest);
        left = std::min(left, v.x);
        top = std::min(top, v.y);
        right = std::max(right, v.x);
        bottom = std::max(bottom, v.y);
    }
    return CVertexBox{left, top, right + 1, bottom + 1};
}

// Where the boundary meets a row: columns [x0, x1), and its position along the row, the
// fraction keyNumerator / keyDenominator, that orders the crossings.
struct CCrossing {
    int32_t x0;
    int32_t x1;
    TWide keyNumerator;
    int64_t keyDenominator;
};

bool CrossingBefore(const CCrossing& a, const CCrossing& b)
{
    const TWide left = a.keyNumerator * b.keyDenominator;
    const TWide right = b.keyNumerator * a.keyDenominator;
    if (left != right) {
        return left < right;
    }
    return a.x0 != b.x0 ? a.x0 < b.x0 : a.x1 < b.x1;
}

TWide FloorDivide(TWide numerator, int64_t denominator)
{
    TWide quotient = numerator / denominator;
    if (numerator % denominator != 0 && numerator < 0) {
        --quotient;
    }
    return quotient;
}

TWide CeilDivide(TWide numerator, int64_t denominator)
{
    TWide quotient = numerator / denominator;
    if (numerator % denominator != 0 && numerator > 0) {
        ++quotient;
    }
    return quotient;
}

// -1 above the row, 0 on it, 1 below.
int SideOf(const Vtrl::CPoint& v, int32_t row)
{
    return v.y < row ? -1 : (v.y > row ? 1 : 0);
}

// The crossing of row `row` by the edge between two vertices on opposite sides of it: the
// columns of the floor and the ceiling of the exact crossing.
CCrossing EdgeCrossing(const Vtrl::CPoint& from, const Vtrl::CPoint& to, int32_t row)
{
    int64_t dy = int64_t{to.y} - from.y;
    int64_t dx = int64_t{to.x} - from.x;
    if (dy < 0) {
        dy = -dy;
        dx = -dx;
    }
    const TWide t = TWide{dx} * (int64_t{row} - from.y);
    const TWide x0 = from.x + FloorDivide(t, dy);
    const TWide x1 = from.x + CeilDivide(t, dy) + 1;
    return CCrossing{static_cast<int32_t>(x0), static_cast<int32_t>(x1), TWide{from.x} * dy + t, dy};
}

using TPieces = Vtrl::CFastArray<CSegment, 16>;

// Writes the union of the row's pieces as the band of `row`.
void AddRow(CRegionBuilder& builder, int32_t row, TPieces& pieces)
{
    std::sort(pieces.begin(), pieces.end(),
              [](const CSegment& a, const CSegment& b) { return a.x0 != b.x0 ? a.x0 < b.x0 : a.x1 < b.x1; });
    CSegment* list = builder.OpenBand(row, int64_t{pieces.GetSize()} + 1);
    int count = 0;
    for (const CSegment& piece : pieces) {
        if (piece.x0 >= piece.x1) {
            continue;
        }
        if (count > 0 && piece.x0 <= list[count - 1].x1) {
            list[count - 1].x1 = std::max(list[count - 1].x1, piece.x1);
        } else {
            list[count++] = piece;
        }
    }
    list[count] = SegmentEndMarker;
    builder.FinishBand(count + 1);
}

// Scans one row: the walk once around the vertex list that collects the crossing spans and the
// spans where the boundary only touches the row, then fills between pairs of crossings.
void ScanRow(const Vtrl::CPoint* vertices, int count, int32_t row, Vtrl::CFastArray<CCrossing, 10>& crossings,
             TPieces& pieces)
{
    crossings.SetSize(0);
    pieces.SetSize(0);
    // The reference vertex b: the last vertex met that does not lie on the row.
    int reference = count - 1;
    int next = 0;
    if (SideOf(vertices[reference], row) == 0) {
        reference = 0;
        while (reference < count && SideOf(vertices[reference], row) == 0) {
            ++reference;
        }
        Vtrl::CheckInternal(reference < count);
        next = reference + 1;
    }
    int referenceSide = SideOf(vertices[reference], row);
    while (next < count) {
        const int side = SideOf(vertices[next], row);
        if (side == referenceSide) {
            reference = next++;
            continue;
        }
        if (side != 0) {
            crossings.Add(EdgeCrossing(vertices[next], vertices[reference], row));
            reference = next++;
            referenceSide = side;
            continue;
        }
        // A run of vertices on the row, wrapping from the last vertex to the first.
        int32_t minX = vertices[next].x;
        int32_t maxX = vertices[next].x;
        int after = next + 1 == count ? 0 : next + 1;
        while (SideOf(vertices[after], row) == 0) {
            Vtrl::CheckInternal(after != next);
            minX = std::min(minX, vertices[after].x);
            maxX = std::max(maxX, vertices[after].x);
            after = after + 1 == count ? 0 : after + 1;
        }
        const int afterSide = SideOf(vertices[after], row);
        if (afterSide != referenceSide) {
            // The boundary passes through the row along the run.
            crossings.Add(CCrossing{minX, maxX + 1, TWide{minX} + maxX, 2});
        } else {
            // The boundary only touches the row.
            pieces.Add(CSegment{minX, maxX + 1});
        }
        reference = after;
        referenceSide = afterSide;
        if (after <= next) {
            break;
        }
        next = after + 1;
    }
    Vtrl::CheckInternal(crossings.GetSize() % 2 == 0);
    std::sort(crossings.begin(), crossings.end(), CrossingBefore);
    for (int k = 0; k + 1 < crossings.GetSize(); k += 2) {
        const CCrossing& a = crossings[k];
        const CCrossing& b = crossings[k + 1];
        pieces.Add(CSegment{std::min(a.x0, b.x0), std::max(a.x1, b.x1)});
    }
}

} // namespace

void SetPolygonOutline(CRegion& region, const Vtrl::CPoint* vertices, int count)
{
    Vtrl::CheckInternal(count >= 2 && vertices != nullptr);
    const CVertexBox box = GetVertexBox(vertices, count);
    struct CRowExtent {
        int32_t minX;
        int32_t maxX1;
    };
    Vtrl::CArray<CRowExtent> rows;
    rows.SetSize(CheckedSize(int64_t{box.bottom} - box.top));
    std::fill(rows.begin(), rows.end(), CRowExtent{MaxCoordinate, MinCoordinate});

    for (int k = 0; k < count; ++k) {
        // The 4-connected digital line from this vertex to the next, both ends visited.
        const Vtrl::CPoint a = vertices[k];
        const Vtrl::CPoint b = vertices[k + 1 == count ? 0 : k + 1];
        const int64_t adx = std::abs(int64_t{b.x} - a.x);
        const int64_t ady = std::abs(int64_t{b.y} - a.y);
        const int32_t sx = b.x > a.x ? 1 : -1;
        const int32_t sy = b.y > a.y ? 1 : -1;
        int64_t error = adx - ady;
        int32_t x = a.x;
        int32_t y = a.y;
        CRowExtent* row = rows.begin() + (int64_t{y} - box.top);
        for (int64_t steps = 0;; ++steps) {
            row->minX = std::min(row->minX, x);
            row->maxX1 = std::max(row->maxX1, x + 1);
            if (x == b.x && y == b.y) {
                break;
            }
            Vtrl::CheckInternal(steps < adx + ady);
            if (2 * error > -ady) {
                x += sx;
                error -= ady;
            } else {
                y += sy;
                row += sy;
                error += adx;
            }
        }
    }

    CRegionBuilder builder;
    builder.AddEmptyBand(MinCoordinate);
    for (int i = 0; i < rows.GetSize(); ++i) {
        Vtrl::CheckInternal(rows[i].minX < rows[i].maxX1);
        CSegment* list = builder.OpenBand(box.top + i, 2);
        list[0] = CSegment{rows[i].minX, rows[i].maxX1};
        list[1] = SegmentEndMarker;
        builder.FinishBand(2);
    }
    builder.AddEmptyBand(box.bottom);
    builder.AddSentinel();
    builder.MoveInto(region);
}

void SetPolygon(CRegion& region, const Vtrl::CPoint* vertices, int count)
{
    Vtrl::CheckInternal(count >= 0 && (count == 0 || vertices != nullptr));
    if (count == 0) {
        region.SetEmpty();
        return;
    }
    const CVertexBox box = GetVertexBox(vertices, count);
    // The row count can pass int32; more rows than the band array can hold is out of memory,
    // found before the rows are scanned.
    const int rows = CheckedSize(int64_t{box.bottom} - box.top);
    if (rows == 1) {
        region.SetRect(Vtrl::CRect(box.left, box.top, box.right, box.bottom));
        return;
    }
    Vtrl::CFastArray<CCrossing, 10> crossings;
    TPieces pieces;
    CRegionBuilder builder;
    builder.AddEmptyBand(MinCoordinate);
    for (int32_t row = box.top; row < box.bottom; ++row) {
        ScanRow(vertices, count, row, crossings, pieces);
        AddRow(builder, row, pieces);
    }
    builder.AddEmptyBand(box.bottom);
    builder.AddSentinel();
    builder.MoveInto(region);
}

void SetPolygonInRect(CRegion& region, const Vtrl::CPoint* vertices, int count, const Vtrl::CRect& clip)
{
    Vtrl::CheckInternal(count >= 0 && (count == 0 || vertices != nullptr));
    if (count == 0 || clip.left >= clip.right || clip.top >= clip.bottom) {
        region.SetEmpty();
        return;
    }
    const CVertexBox box = GetVertexBox(vertices, count);
    const int32_t top = std::max(box.top, clip.top);
    const int32_t bottom = std::min(box.bottom, clip.bottom);
    const int32_t left = std::max(box.left, clip.left);
    const int32_t right = std::min(box.right, clip.right);
    if (top >= bottom || left >= right) {
        region.SetEmpty();
        return;
    }
    if (int64_t{box.bottom} - box.top == 1) {
        region.SetRect(Vtrl::CRect(left, top, right, bottom));
        return;
    }
    Vtrl::CFastArray<CCrossing, 10> crossings;
    TPieces pieces;
    CRegionBuilder builder;
    builder.AddEmptyBand(MinCoordinate);
    for (int32_t row = top; row < bottom; ++row) {
        ScanRow(vertices, count, row, crossings, pieces);
        // Pieces that end up empty are dropped when the row is written.
        for (CSegment& piece : pieces) {
            piece.x0 = std::max(piece.x0, left);
            piece.x1 = std::min(piece.x1, right);
        }
        AddRow(builder, row, pieces);
    }
    builder.AddEmptyBand(bottom);
    builder.AddSentinel();
    builder.MoveInto(region);
}

} // namespace Rgn
