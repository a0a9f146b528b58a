// Combining sweep-line interval states with event kinds.
#include "toolset/sweeplineflags.h"

#include "Vtrl/errors.h"

// Merges an event into the state by OR, so state 1 with kind 2 gives 3 and a repeated kind changes
// nothing.
int32_t CombineSweepLineFlags(int32_t state, int32_t kind)
{
    switch (kind) {
    case 0:
        return state;
    case 1:
    case 2:
        Vtrl::CheckInternal(state >= 0 && state <= 3);
        return state | kind;
    case 3:
        return 3;
    default:
        Vtrl::InternalError();
    }
}
