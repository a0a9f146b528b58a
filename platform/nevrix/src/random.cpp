// xoshiro256** with SplitMix64 seeding, and the mappings to doubles and integer ranges.
#include "Nvrx/random.h"

#include <cmath>

#include "Vtrl/errors.h"

namespace Nvrx {

namespace {

uint64_t SplitMix64(uint64_t& state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint64_t RotateLeft(uint64_t value, int bits)
{
    return (value << bits) | (value >> (64 - bits));
}

} // namespace

CRandom::CRandom(uint64_t seed)
{
    Reset(seed);
}

void CRandom::Reset(uint64_t seed)
{
    // SplitMix64 never gives four zero words, the one state xoshiro cannot leave.
    uint64_t state = seed;
    for (uint64_t& word : m_state) {
        word = SplitMix64(state);
    }
}

uint64_t CRandom::Next()
{
    const uint64_t result = RotateLeft(m_state[1] * 5, 7) * 9;
    const uint64_t t = m_state[1] << 17;
    m_state[2] ^= m_state[0];
    m_state[3] ^= m_state[1];
    m_state[1] ^= m_state[2];
    m_state[0] ^= m_state[3];
    m_state[2] ^= t;
    m_state[3] = RotateLeft(m_state[3], 45);
    return result;
}

double CRandom::Uniform(double low, double high)
{
    Vtrl::CheckInternal(low <= high);
    const double unit = static_cast<double>(Next() >> 11) * 0x1.0p-53;
    const double value = low + (high - low) * unit;
    // Rounding can reach `high` when the range is wide; the interval stays half-open.
    return value < high || low == high ? value : std::nextafter(high, low);
}

int CRandom::UniformInt(int low, int high)
{
    Vtrl::CheckInternal(low <= high);
    const uint64_t range = static_cast<uint64_t>(static_cast<int64_t>(high) - low) + 1;
    // The largest multiple of `range` that fits in 64 bits; draws at or above it are rejected.
    const uint64_t limit = UINT64_MAX - UINT64_MAX % range;
    uint64_t draw = Next();
    while (draw >= limit) {
        draw = Next();
    }
    return static_cast<int>(static_cast<int64_t>(low) + static_cast<int64_t>(draw % range));
}

} // namespace Nvrx
