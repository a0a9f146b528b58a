// The border chains of a pixel region for its convex hull.
#include "algorithms/regionconvexhull.h"

#include <cstdint>

namespace {

// A vertical run of border pixels: column x, rows top..last (inclusive).
struct CBorderRun {
    int32_t x;
    int32_t top;
    int32_t last;
};

// Appends the rows [top, last] of column x to the chain of runs, extending the last run when it
// continues it (same column, next row).
void AppendRun(Vtrl::CArray<CBorderRun>& runs, int32_t x, int32_t top, int32_t last)
{
    const int n = runs.GetSize();
    if (n > 0 && runs[n - 1].x == x && int64_t{runs[n - 1].last} + 1 == top) {
        runs[n - 1].last = last;
        return;
    }
    runs.Add(CBorderRun{x, top, last});
}

// The thinned chain of the runs: both ends of every run, one point for a one-row run.
void EmitChain(const Vtrl::CArray<CBorderRun>& runs, Vtrl::CArray<Vtrl::CPoint>& out)
{
    out.DeleteAll();
    out.SetBufferSize(2 * runs.GetSize());
    for (const CBorderRun& run : runs) {
        out.Add(Vtrl::CPoint(run.x, run.top));
        if (run.last != run.top) {
            out.Add(Vtrl::CPoint(run.x, run.last));
        }
    }
}

} // namespace

void SimplifyBorderChain(const Vtrl::CArray<Vtrl::CPoint>& chain, Vtrl::CArray<Vtrl::CPoint>& out)
{
    const int count = chain.GetSize();
    Vtrl::CheckInternal(count > 0);
    Vtrl::CheckInternal(&chain != &out);
    out.DeleteAll();
    out.Add(chain[0]);
    for (int i = 1; i + 1 < count; ++i) {
        const Vtrl::CPoint& q = chain[i - 1];
        const Vtrl::CPoint& p = chain[i];
        const Vtrl::CPoint& r = chain[i + 1];
        const bool insideVerticalRun = q.x == p.x && p.x == r.x && int64_t{q.y} + 1 == p.y && int64_t{p.y} + 1 == r.y;
        if (!insideVerticalRun) {
            out.Add(p);
        }
    }
    if (count >= 2) {
        out.Add(chain[count - 1]);
    }
}

void CalculateRegionConvexHull(const Image::IRegion& region, Vtrl::CArray<Vtrl::CPoint>& left,
                               Vtrl::CArray<Vtrl::CPoint>& right)
{
    Vtrl::CheckInternal(!region.IsEmpty());
    // One rectangle per band with pixels, from its leftmost to its rightmost pixel: every row of
    // the band has these two extreme pixels.
    Vtrl::CArray<Vtrl::CRect> bands;
    region.GetBandBoundingRects(bands);
    Vtrl::CheckInternal(!bands.IsEmpty());
    Vtrl::CArray<CBorderRun> leftRuns;
    Vtrl::CArray<CBorderRun> rightRuns;
    for (const Vtrl::CRect& band : bands) {
        const int32_t last = band.bottom - 1;
        AppendRun(leftRuns, band.left, band.top, last);
        AppendRun(rightRuns, band.right - 1, band.top, last);
    }
    EmitChain(leftRuns, left);
    EmitChain(rightRuns, right);
}
