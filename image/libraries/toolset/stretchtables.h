// The tables of the resampling fetchers: area and interpolation weights, nearest-neighbour
// indexes and the even spreading of n units over m parts.
//
// Coordinates. Pixel i of a line of n pixels covers [i, i + 1); a source line of n pixels is
// resampled to m pixels by the ratio r = n / m, target pixel i covering [i r, (i + 1) r) of the
// source. A reduction (m < n) gives each target pixel the source pixels it covers, weighted by
// the part of each that it covers, normalised to add up to 1. An enlargement (m >= n) places the
// centre of target pixel i at a = (i + 0.5) r - 0.5 in source pixel centres and interpolates
// between the two source pixels around it; outside the first and the last centre it repeats the
// border pixel.
//
// The weights are floats and their order is part of the result: the fetchers add the taps of
// an entry in increasing source index, and the bytes they produce are fixed by these tables as
// the builders below compute them, to the last bit. Lengths are 1 to MaxImageSide; sums of
// lengths are formed in 64 bits.
#pragma once

#include <cstdint>

#include "Vtrl/array.h"

namespace Image {

// The source taps of one target index: source indexes First..Last (First <= Last) with one float
// weight each, Weights[0] belonging to First.
struct CStretchWeights {
    int32_t First = 0;
    int32_t Last = 0;
    const float* Weights = nullptr;

    int32_t GetCount() const { return Last - First + 1; }
};

// One CStretchWeights per target index, built by BuildStretchWeights.
class CStretchWeightTable {
public:
    // Target indexes in the table.
    int32_t GetSize() const { return m_entries.GetSize(); }
    // The taps of target index i (0..GetSize() - 1). Valid while the table is neither rebuilt nor
    // destroyed.
    CStretchWeights operator[](int32_t i) const
    {
        const CEntry& entry = m_entries[i];
        return {entry.First, entry.Last, m_weights.GetPtr() + entry.Offset};
    }
    // The most taps of any entry (0 for an empty table).
    int32_t GetMaxTaps() const { return m_maxTaps; }

    // Empties the table and makes room for `entries` entries of `weights` weights in all.
    void Reset(int32_t entries, int64_t weights);
    // Appends an entry First..Last with the Last - First + 1 weights of `weights` (First <= Last).
    void Add(int32_t first, int32_t last, const float* weights);

private:
    struct CEntry {
        int32_t First;
        int32_t Last;
        int32_t Offset;
    };
    Vtrl::CMallocArray<CEntry> m_entries;
    Vtrl::CMallocArray<float> m_weights;
    int32_t m_maxTaps = 0;
};

// The smallest weight an area entry keeps at its ends: 2^-23. A first or last weight below it is
// dropped (with its source index) before the weights are normalised.
inline constexpr float StretchWeightEpsilon = 0x1p-23f;

// The table that resamples a line of `sourceLength` pixels to `targetLength` pixels (both 1 to
// MaxImageSide, the internal error otherwise), one entry per target pixel:
//   - a source of one pixel: (0, 0, [1]) everywhere;
//   - one target pixel from several: (0, n - 1) with n weights 1/n;
//   - a reduction: b = i r, e = b + r (doubles); First = floor(b), Last = min(n, ceil(e)) - 1;
//     end weights 1 - (b - First) and 1 - (min(n, ceil(e)) - e), inner weights 1; an end weight
//     below StretchWeightEpsilon is dropped, and every weight is multiplied by the float 1 / s,
//     s being the float sum of the kept weights (the inner ones counted first, then the first and
//     the last);
//   - an enlargement (or the same length): a = (i + 0.5) r - 0.5; (0, 0, [1]) for a <= 0,
//     (n - 1, n - 1, [1]) for a >= n - 1, else (d, d + 1, [1 - f, f]) with d = floor(a) and
//     f = float(a) - d. The same length thus gives (i, i + 1, [1, 0]): an exact copy.
// A table that breaks its own invariants is the internal error.
void BuildStretchWeights(int32_t sourceLength, int32_t targetLength, CStretchWeightTable& table);

// The nearest-neighbour source index of each of the `targetLength` target pixels of a line of
// `sourceLength` source pixels (both 1 to MaxImageSide, the internal error otherwise), in 15-bit
// fixed point: one target pixel takes (n - 1) / 2; otherwise step = (32768 n - 32768) / (m - 1)
// (truncated) and index i = (i step + 16384) >> 15, from 0 to n - 1 (or just below it).
void BuildNeighbourIndexes(int32_t sourceLength, int32_t targetLength, Vtrl::CMallocArray<int32_t>& indexes);

// The even spreading of `units` over `parts`: parts + 1 boundaries P[i] = floor((i units + start)
// / parts), so P[0] = 0 when start < parts and P[parts] = units; the parts are units / parts or
// one more long, the longer ones spread evenly. Requires units >= 0, parts >= 1 and 0 <= start <
// parts (the internal error otherwise); products are formed in 64 bits.
void SpreadEvenly(int32_t units, int32_t parts, int32_t start, Vtrl::CMallocArray<int32_t>& boundaries);

} // namespace Image
