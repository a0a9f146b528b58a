// The layer's random numbers: xoshiro256** seeded through SplitMix64, with our own mappings to
// doubles and integer ranges, so that a seed gives the same numbers with every compiler and
// standard library.
#pragma once

#include <cstdint>

#include "Nvrx/defs.h"

namespace Nvrx {

class NVRX_API CRandom {
public:
    explicit CRandom(uint64_t seed = 0x0BADF00D);
    // Starts the sequence of `seed` again.
    void Reset(uint64_t seed);

    // The next 64 random bits.
    uint64_t Next();
    // A double in [low, high): low + (high - low) * u with u a multiple of 2^-53 in [0, 1).
    // low == high gives low; high < low is the internal error.
    double Uniform(double low, double high);
    // An integer in [low, high], both included, every value equally likely (rejection, never a
    // modulo bias). high < low is the internal error.
    int UniformInt(int low, int high);

private:
    uint64_t m_state[4];
};

} // namespace Nvrx
