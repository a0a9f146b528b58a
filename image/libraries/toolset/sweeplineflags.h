// The two-bit state of an interval of a sweep line, and how an event changes it.
//
// Bit 0 and bit 1 of a state record two kinds of event seen over the interval; an event kind uses
// the same coding (0 nothing, 1, 2, or 3 both).
#pragma once

#include <cstdint>

// The state after an event of `kind` (0..3) over an interval in `state`: for states 0..3 the
// bitwise OR of the two. Kind 0 returns any state unchanged and kind 3 gives 3 from any state;
// kinds 1 and 2 refuse a state outside 0..3, and every other kind is refused, with the internal
// error.
int32_t CombineSweepLineFlags(int32_t state, int32_t kind);
