// Image::CSeparatorsConnectedArea: a connected black area that keeps the sums of a least-squares
// line through its pixels, for the skew measured from long separators.
//
// The labeller of algorithms/connectedareas.h adds each black run to its area and merges the
// areas that join. Besides the rectangle and the run, pixel and contact counters of every area,
// this one keeps Σx, Σy, Σx², Σxy and Σy² over its pixels, (x, y) being the pixel's column and
// row. The sums are exact 64-bit integers: a run [s, e) of row y adds (e - s)(s + e - 1) / 2 to
// Σx (an even product), the closed form S(e) - S(s) with S(n) = (n - 1) n (2n - 1) / 6 to Σx², and
// the products with y and y² to the others; on a page of 32766 x 32766 pixels no sum passes 2^61,
// so they are what summing pixel by pixel gives, and equal to summing in doubles whenever those
// stay exact (every partial sum below 2^53).
//
// Areas may be placed on a pool (a Vtrl::CBlockManager of their finder) with `new (pool)`; the
// area remembers its pool and `delete` gives the block back to it, so the labeller's and the
// tree's deletes need not know where an area lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "Vtrl/memory.h"
#include "algorithms/connectedareas.h"

namespace Image {

class CSeparatorsConnectedArea final : public CConnectedAreaBase<CSeparatorsConnectedArea> {
public:
    // An area from the general heap (new) or from `pool` (new (pool)).
    CSeparatorsConnectedArea() = default;
    explicit CSeparatorsConnectedArea(Vtrl::CBlockManager* pool) : m_pool(pool) {}
    CSeparatorsConnectedArea(const CSeparatorsConnectedArea&) = delete;
    CSeparatorsConnectedArea& operator=(const CSeparatorsConnectedArea&) = delete;

    static void* operator new(size_t size) { return ::operator new(size); }
    static void* operator new(size_t size, Vtrl::CBlockManager& pool) { return pool.Alloc(size); }
    // These two are called only when a constructor fails; a delete of an area always takes the
    // destroying form below, which frees the block to where it came from.
    static void operator delete(void* block) { ::operator delete(block); }
    static void operator delete(void* block, Vtrl::CBlockManager& pool) { pool.Free(block); }
    static void operator delete(CSeparatorsConnectedArea* area, std::destroying_delete_t);

    // The run [start, end) of row y joins the area (the labeller adds its contacts itself).
    void AddRun(int32_t y, int32_t start, int32_t end);
    // The area `other`, merged into this one, hands over its rectangle, counters and sums.
    void Absorb(const CSeparatorsConnectedArea& other);

    // The least-squares line y = my + k (x - mx) through the pixels. Writes the angle of k, rounded
    // to a multiple of 1/10000, in degrees (positive when the line descends to the right, y
    // downwards) once the x spread is positive, and the spread (about the stroke's thickness across
    // the line, 1 for a one-pixel line) once the angle is within 10 degrees. True when both were
    // written and the pixels fill the stroke: N / (diagonal x spread) >= 0.4.
    bool CalculateSkew(double& angleDegrees, double& spread) const;

    // Sums over the pixels, exact.
    int64_t SumX = 0;
    int64_t SumY = 0;
    int64_t SumXX = 0;
    int64_t SumXY = 0;
    int64_t SumYY = 0;

private:
    Vtrl::CBlockManager* m_pool = nullptr;
};

// Σx² for x from `start` to `end` - 1 (0 <= start <= end <= 65535).
int64_t SumOfSquares(int32_t start, int32_t end);

} // namespace Image
