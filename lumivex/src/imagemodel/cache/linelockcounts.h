// Image::CCountedLineLocks: which lines one reader or writer holds, and how many times each.
//
// A line held once is one bit of a bit set, so the common case costs what a plain lock set costs
// (no allocation for the first 32 lines). A line held more than once, as a filter window does at
// an image border (rows 0, 0, 1), also gets an entry in a short list of extra holds; such lines
// are few at a time, so the list is searched linearly.
//
// Only the owner changes a set, but another thread may read its bits meanwhile (a collection reads
// the holds of a cached image's readers): a bit is changed by one relaxed atomic store of its word,
// and such a reader loads words with LoadLockWord. The set must then already cover every line it
// will hold (it never grows while another thread reads it).
#pragma once

#include <atomic>
#include <cstdint>

#include "Vtrl/array.h"
#include "Vtrl/bitset.h"
#include "Vtrl/errors.h"

namespace Image {

// Word `index` (below the word count) of a lock set that its owner may be changing on another
// thread at this moment: a collection reading the holds of a reader.
inline uint32_t LoadLockWord(const Vtrl::CDynamicBitSet& set, int index)
{
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(set.GetWords()[index])).load(std::memory_order_relaxed);
}

class CCountedLineLocks {
public:
    // Holds line `y` (>= 0; the caller has checked it against the image) once more.
    void Lock(int32_t y)
    {
        const int word = y >> 5;
        if (word >= m_locked.GetWordCount()) {
            m_locked.Set(y);
            return;
        }
        const uint32_t mask = uint32_t{1} << (y & 31);
        std::atomic_ref<uint32_t> bits(m_locked.GetWords()[word]);
        const uint32_t held = bits.load(std::memory_order_relaxed);
        if ((held & mask) == 0) {
            bits.store(held | mask, std::memory_order_relaxed);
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
        std::atomic_ref<uint32_t> bits(m_locked.GetWords()[y >> 5]);
        bits.store(bits.load(std::memory_order_relaxed) & ~(uint32_t{1} << (y & 31)), std::memory_order_relaxed);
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
