// Tests of the sweep-line flag rules: the whole table of states and kinds, with the refused codes.
#include "toolset/sweeplineflags.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "Vtrl/errors.h"

namespace {

// Marks a thrown CInternalError in the table. It has to differ from the results the table expects,
// which are -1, 0, 1, 2, 3, 5 and INT32_MIN.
constexpr int32_t Refused = -100;

int32_t CombineOrRefused(int32_t state, int32_t kind)
{
    try {
        return CombineSweepLineFlags(state, kind);
    } catch (const Vtrl::CInternalError&) {
        return Refused;
    }
}

TEST(CombineSweepLineFlags, Table)
{
    // Rows: kinds -1..4; columns: states -1, 0, 1, 2, 3, 5, INT32_MIN.
    const int32_t states[] = {-1, 0, 1, 2, 3, 5, INT32_MIN};
    // Kind 0 gives the state back even when it is out of range, and kind 3 gives 3 for every state
    // listed. Kinds 1 and 2 are ORed into states 0 to 3 and refuse the others: state 1 with kind 2
    // gives 3.
    const struct {
        int32_t kind;
        int32_t expected[7];
    } rows[] = {
        {-1, {Refused, Refused, Refused, Refused, Refused, Refused, Refused}},
        {0, {-1, 0, 1, 2, 3, 5, INT32_MIN}},
        {1, {Refused, 1, 1, 3, 3, Refused, Refused}},
        {2, {Refused, 2, 3, 2, 3, Refused, Refused}},
        {3, {3, 3, 3, 3, 3, 3, 3}},
        {4, {Refused, Refused, Refused, Refused, Refused, Refused, Refused}},
        {INT32_MAX, {Refused, Refused, Refused, Refused, Refused, Refused, Refused}},
    };
    for (const auto& row : rows) {
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(CombineOrRefused(states[i], row.kind), row.expected[i])
                << "state " << states[i] << " kind " << row.kind;
        }
    }
}

} // namespace
