// Image::CCountedLineLocks: which lines one reader or writer holds, and how many times each.
//
// A line held once is one bit of a bit set, so the common case costs what a plain lock set costs
// (no allocation for the first 32 lines). A line held more than once, as a filter window does at
// an image border (rows 0, 0, 1), also gets an entry in a short list of extra holds; such lines
// are few at a time, so the list is searched linearly.
#pragma once

#include <cstdint>

#include "Vtrl/array.h"
#include "Vtrl/bitset.h"
#include "Vtrl/errors.h"

namespace Image {

class CCountedLineLocks {
public:
    // Holds line `y` (>= 0; the caller has checked it against the image) once more.
    void Lock(int32_t y)
    {
        if (!m_locked.Has(y)) {
            m_locked.Set(y);
            return;
        }
        for (CRepeat& repeat : m_repeats) {
            if (repeat.line == y) {
                Vtrl::CheckInternal(repeat.extraHolds < INT32_MAX);
                ++repeat.extraHolds;
                return;
            }
        }
        m_repeats.Add(CRepeat{y, 1});
    }

    // Gives one hold on line `y` back. False, with nothing changed, when `y` is not held (any y,
    // negative ones included).
    [[nodiscard]] bool Unlock(int32_t y)
    {
        if (!m_locked.Has(y)) {
            return false;
        }
        for (int i = 0; i < m_repeats.GetSize(); ++i) {
            if (m_repeats[i].line == y) {
                if (--m_repeats[i].extraHolds == 0) {
                    m_repeats.DeleteAt(i);
                }
                return true;
            }
        }
        m_locked.Reset(y);
        return true;
    }

    // How many holds on line `y` are outstanding; 0 for any line not held.
    int32_t GetLockCount(int32_t y) const
    {
        if (!m_locked.Has(y)) {
            return 0;
        }
        for (const CRepeat& repeat : m_repeats) {
            if (repeat.line == y) {
                return repeat.extraHolds + 1;
            }
        }
        return 1;
    }

    // The lines held at least once.
    const Vtrl::CDynamicBitSet& GetLockedLines() const { return m_locked; }

private:
    struct CRepeat {
        int32_t line;
        int32_t extraHolds; // holds beyond the first, >= 1
    };

    Vtrl::CDynamicBitSet m_locked;
    Vtrl::CFastArray<CRepeat, 2> m_repeats;
};

} // namespace Image
