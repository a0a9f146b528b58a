// The two passes of separable area resampling in float, scalar and vectorised.
//
// A target line of a gray or colour image is made in two passes over a float row R of the source
// line's values (one per byte: width values for gray, 3 x width for colour, in byte order):
//   vertical    R[k] = 0, then R[k] = src_j[k] x w_j + R[k] for each source line j of the target
//               line's vertical entry, in increasing j;
//   horizontal  for each target value: v = 0.5, then v = v + R[x] x w for each tap of its entry in
//               increasing source index (x = channels x index + channel); the byte is v truncated.
// Each sum is formed in single precision in exactly that order, with no fused multiply-add: the
// order is the result. The vectorised kernels give the same bytes as the scalar ones:
//   - the vertical pass works element-wise along the row, every lane running the scalar order;
//   - the horizontal pass works on eight target values at a time, each lane running the taps of
//     its own value; a lane with fewer taps than the widest of its group gets taps of weight 0
//     after its last one, which leave its sum as it was (every term is finite and at least 0, so
//     v + R x 0 = v exactly).
// The scalar kernels are the reference; the vectorised ones are chosen at run time when the
// processor has them (StretchKernelsAvailable), and a test holds them to identical bytes.
#pragma once

#include <cstdint>

#include "Vtrl/array.h"
#include "toolset/stretchtables.h"

namespace Image {

// Floats a row buffer for the horizontal pass needs past its values (the vectorised pass may
// load, but never uses, up to this many values after the last one). Keep them zero.
inline constexpr int32_t StretchRowPadding = 16;

// --- Vertical pass -------------------------------------------------------------------------------

// row[k] = sum over j = 0..count - 1 of lines[j][k] x weights[j], added in increasing j from 0,
// for k = 0..length - 1. `count` is at least 1. The lines are read only.
void AccumulateLinesScalar(const uint8_t* const* lines, const float* weights, int32_t count, int64_t length,
                           float* row);

// --- Horizontal pass -----------------------------------------------------------------------------

// out[o] for each of the channels x table.GetSize() target values o = channels x c + channel:
// v = 0.5 plus, for each tap of entry c in increasing order, row[channels x index + channel] x
// weight; out[o] is v truncated toward zero (and held to 0..255). `channels` is 1 or 3.
void StretchRowScalar(const float* row, const CStretchWeightTable& table, int32_t channels, uint8_t* out);

// The horizontal pass laid out for the vectorised kernel: groups of eight target values, each with
// its own number of taps (the most taps of its values) and, per tap, the eight source positions
// and weights.
class CStretchRowPlan {
public:
    // How the taps of a group are reached: within eight values from the group's base (one load
    // and one permutation per tap), within sixteen (two loads, two permutations and a blend), or
    // anywhere (a gather per tap).
    enum TReach : int32_t { Reach8, Reach16, ReachAll };

    // One tap of a group: the position of each lane's value (relative to the group's base for
    // Reach8 and Reach16, with bit 31 set for a value in the second eight; absolute for ReachAll)
    // and its weight.
    struct CTap {
        int32_t Position[8];
        float Weight[8];
    };

    // Lays out `table` for a row of `channels` (1 or 3) values per pixel.
    void Build(const CStretchWeightTable& table, int32_t channels);

    // Tables whose entries have at most this many taps give every group that many.
    static constexpr int32_t MaxUniformTaps = 4;

    TReach GetReach() const { return m_reach; }
    // The tap count of every group, or 0 when the groups have counts of their own.
    int32_t GetUniformTaps() const { return m_uniformTaps; }
    // Target values of a line: channels x target pixels.
    int32_t GetValueCount() const { return m_valueCount; }
    int32_t GetGroupCount() const { return m_groups.GetSize(); }

    struct CGroup {
        int32_t Base;
        int32_t TapCount;
        int32_t FirstTap;
    };
    const CGroup* GetGroups() const { return m_groups.GetPtr(); }
    const CTap* GetTaps() const { return m_taps.GetPtr(); }

private:
    TReach m_reach = Reach8;
    int32_t m_uniformTaps = 0;
    int32_t m_valueCount = 0;
    Vtrl::CMallocArray<CGroup> m_groups;
    Vtrl::CMallocArray<CTap> m_taps;
};

// --- Whole-factor reductions ------------------------------------------------------------------------
//
// When both axes shrink by the same whole factor k (2, 3 or 4: k x m source pixels to m, along
// each), every entry of both tables is k taps of weight 1.0f / k, and the two float passes give
// exactly floor(S / k^2 + 1/2), S being the sum of the k x k source bytes of the target value:
//   - for k = 2 and 4 the weights are powers of two and every product and sum is exact in
//     single precision (the values stay below 2^12 with at most 8 fraction bits);
//   - for k = 3 the exact value S / 9 + 1/2 lies at least 1/18 from an integer (2 S + 9 is odd),
//     while the float passes (weights within 3e-8 of 1/3, ten roundings of values below 256) err
//     by less than 10^-3, so both truncate to the same integer.
// The integer kernels compute (2 S + k^2) / (2 k^2) directly: no float row, one pass.

// The factor k (2, 3 or 4) when `table` reduces `sourceLength` = k x table.GetSize() pixels with
// every entry i the k pixels k i .. k i + k - 1 of weight 1.0f / k; 0 otherwise.
int32_t WholeReductionFactor(const CStretchWeightTable& table, int32_t sourceLength);

// One target line of a whole-factor reduction: `lines` are the `factor` source lines of the
// target line (factor x targetWidth pixels of `channels` bytes, channels 1 or 3), `out` gets
// targetWidth pixels, each value (2 S + k^2) / (2 k^2).
void ReduceLinesScalar(const uint8_t* const* lines, int32_t factor, int32_t channels, int32_t targetWidth,
                       uint8_t* out);

// --- Vectorised kernels ----------------------------------------------------------------------------

// Whether the vectorised kernels run on this processor (AVX2), tested once.
bool StretchKernelsAvailable();

// As AccumulateLinesScalar, eight to thirty-two values at a time. Only when
// StretchKernelsAvailable().
void AccumulateLinesVector(const uint8_t* const* lines, const float* weights, int32_t count, int64_t length,
                           float* row);

// As StretchRowScalar for the table `plan` was built from; `row` has StretchRowPadding floats
// after its values. Only when StretchKernelsAvailable().
void StretchRowVector(const float* row, const CStretchRowPlan& plan, uint8_t* out);

// As ReduceLinesScalar, the same bytes. Only when StretchKernelsAvailable().
void ReduceLinesVector(const uint8_t* const* lines, int32_t factor, int32_t channels, int32_t targetWidth,
                       uint8_t* out);

} // namespace Image
