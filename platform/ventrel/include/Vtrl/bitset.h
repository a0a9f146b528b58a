// CDynamicBitSet: the framework's growable set of small non-negative integers, a bit vector of 32-bit words.
//
// Bit i is bit (i mod 32), from the least significant, of word i / 32. The words live in a fast
// array with one inline word, so sets of up to 32 elements need no heap. A set only grows: its
// word count never decreases, and bits at or beyond 32 x word count read as 0. Two sets are
// equal when they agree on their common words and the longer one has only zero words beyond;
// the hash is built from the last word to the first so that such zero words do not change it.
//
// Bit indices are int: the largest element is INT32_MAX, which keeps every word index and
// every result of the searches inside int.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "Vtrl/array.h"
#include "Vtrl/errors.h"

namespace Vtrl {

// Masks of the bits of a byte above a position, indexed by from mod 8: the search for the
// next element after `from` starts in byte (from + 1) / 8 with this mask; for from mod 8 = 7
// that is the whole next byte.
inline constexpr std::array<uint8_t, 8> BitSetNextMaskTable = {0xFE, 0xFC, 0xF8, 0xF0, 0xE0, 0xC0, 0x80, 0xFF};

// Position of the lowest set bit of a byte value; 8 for the byte 0, which has none.
inline constexpr std::array<uint8_t, 256> BitSetFirstElementsTable = [] {
    std::array<uint8_t, 256> table{};
    for (int value = 0; value < 256; ++value) {
        table[value] = static_cast<uint8_t>(std::countr_zero(static_cast<uint8_t>(value)));
    }
    return table;
}();

// A growable bit set on `Allocator` (framework allocator or malloc heap). Use the names
// CDynamicBitSet and CMallocDynamicBitSet.
template <class Allocator> class CBasicDynamicBitSet {
public:
    using TWord = uint32_t;
    static constexpr int BitsPerWord = 32;
    // The largest element a set can hold.
    static constexpr int MaxElement = INT32_MAX;
    // The most words a set can have: enough for MaxElement.
    static constexpr int MaxWordCount = MaxElement / BitsPerWord + 1;

    // An empty set (word count 0) on its inline word.
    CBasicDynamicBitSet() noexcept = default;
    // Copies the words into an exact reservation.
    CBasicDynamicBitSet(const CBasicDynamicBitSet&) = default;
    CBasicDynamicBitSet& operator=(const CBasicDynamicBitSet&) = default;
    // An inline set copies its word; a heap set hands its words over. The source is left empty
    // on its inline word.
    CBasicDynamicBitSet(CBasicDynamicBitSet&&) noexcept = default;
    CBasicDynamicBitSet& operator=(CBasicDynamicBitSet&&) noexcept = default;

    // Number of words in use; the logical length is 32 x this many bits.
    int GetWordCount() const noexcept { return m_words.GetSize(); }
    // Number of words allocated; 1 while the set is on its inline word.
    int GetWordCapacity() const noexcept { return m_words.GetBufferSize(); }
    bool IsInline() const noexcept { return m_words.IsInline(); }
    // The words, or null when the word count is 0.
    const TWord* GetWords() const noexcept { return m_words.GetPtr(); }
    TWord* GetWords() noexcept { return m_words.GetPtr(); }
    // Word `index`, 0 at or beyond the word count (and for a negative index).
    TWord GetWord(int index) const noexcept
    {
        return static_cast<unsigned>(index) < static_cast<unsigned>(GetWordCount()) ? m_words[index] : 0;
    }

    // Enlarges the word array to n words; the new words are 0. n not above the word count is
    // the internal error (a set only grows), and so is n above MaxWordCount.
    void Grow(int n)
    {
        CheckInternal(n > GetWordCount());
        CheckInternal(n <= MaxWordCount);
        m_words.SetSize(n);
    }

    // Whether `bit` is in the set; false beyond the words and for a negative bit.
    bool Has(int bit) const noexcept
    {
        const unsigned word = static_cast<unsigned>(bit) / BitsPerWord;
        return word < static_cast<unsigned>(GetWordCount()) && ((m_words[static_cast<int>(word)] >> (bit % 32)) & 1u);
    }
    // Adds `bit` (>= 0), growing to bit / 32 + 1 words when needed.
    void Set(int bit) { WordFor(bit) |= Mask(bit); }
    // Removes `bit` (>= 0); like Set, it first grows the words to cover the bit.
    void Reset(int bit) { WordFor(bit) &= ~Mask(bit); }
    // Flips `bit` (>= 0), growing as Set does.
    void Toggle(int bit) { WordFor(bit) ^= Mask(bit); }
    // Adds or removes `bit`.
    void Set(int bit, bool value) { value ? Set(bit) : Reset(bit); }

    // Adds bits [first, first + count), growing as needed; count 0 does nothing. A range that
    // reaches beyond MaxElement is the internal error.
    void SetRange(uint32_t first, uint32_t count)
    {
        if (count == 0) {
            return;
        }
        const uint64_t last = uint64_t{first} + count - 1;
        CheckInternal(last <= uint64_t{MaxElement});
        const int firstWord = static_cast<int>(first / BitsPerWord);
        const int lastWord = static_cast<int>(last / BitsPerWord);
        if (lastWord + 1 > GetWordCount()) {
            Grow(lastWord + 1);
        }
        TWord* words = m_words.GetPtr();
        const TWord firstMask = ~TWord{0} << (first % BitsPerWord);
        const TWord lastMask = ~TWord{0} >> (BitsPerWord - 1 - last % BitsPerWord);
        if (firstWord == lastWord) {
            words[firstWord] |= firstMask & lastMask;
            return;
        }
        words[firstWord] |= firstMask;
        for (int word = firstWord + 1; word < lastWord; ++word) {
            words[word] = ~TWord{0};
        }
        words[lastWord] |= lastMask;
    }

    // Counts through the subsets of bits [0, bitCount): adds one to the number whose binary digits
    // are the flags of bits 0 .. bitCount - 1, bit 0 the most significant. From the empty set,
    // repeated calls visit {bitCount - 1}, {bitCount - 2}, {bitCount - 2, bitCount - 1}, ... and end
    // with the full range; the call after that clears the range and returns false (so does
    // bitCount 0). Bits at or above bitCount are left alone. A negative bitCount is the internal
    // error.
    bool Increment(int bitCount)
    {
        CheckInternal(bitCount >= 0);
        for (int bit = bitCount - 1; bit >= 0; --bit) {
            if (!Has(bit)) {
                Set(bit);
                return true;
            }
            Reset(bit);
        }
        return false;
    }

    // Clears every bit; the word count stays.
    void ClearAll() noexcept
    {
        for (TWord& word : m_words) {
            word = 0;
        }
    }

    // The smallest element greater than `from`, or -1. A negative `from` searches from bit 0.
    int FindNextElement(int from) const noexcept
    {
        if (from < -1) {
            from = -1;
        }
        const int64_t bitCount = int64_t{GetWordCount()} * BitsPerWord;
        if (from >= bitCount - 1) {
            return -1;
        }
        // Word-wise rather than bytewise: an ascending scan finds the same bit either way.
        const uint32_t start = static_cast<uint32_t>(from + 1);
        const TWord* words = m_words.begin();
        const int wordCount = GetWordCount();
        int word = static_cast<int>(start / BitsPerWord);
        const TWord first = words[word] & (~TWord{0} << (start % BitsPerWord));
        if (first != 0) {
            return word * BitsPerWord + std::countr_zero(first);
        }
        ++word;
        // Long empty stretches 256 bits at a time. On a little-endian machine two consecutive
        // words read as one 64-bit value keep the bits in ascending order.
        static_assert(std::endian::native == std::endian::little, "the 64-bit scan needs little-endian words");
        for (; word + 8 <= wordCount; word += 8) {
            if ((Load64(words + word) | Load64(words + word + 2) | Load64(words + word + 4) |
                 Load64(words + word + 6)) != 0) {
                break;
            }
        }
        for (; word + 2 <= wordCount; word += 2) {
            const uint64_t pair = Load64(words + word);
            if (pair != 0) {
                return word * BitsPerWord + std::countr_zero(pair);
            }
        }
        if (word < wordCount && words[word] != 0) {
            return word * BitsPerWord + std::countr_zero(words[word]);
        }
        return -1;
    }

    // The smallest element, or -1 when the set is empty.
    int FindFirstElement() const noexcept
    {
        if (GetWordCount() == 0) {
            return -1;
        }
        if (m_words[0] & 1u) {
            return 0;
        }
        return FindNextElement(0);
    }

    // The number of elements.
    int PopulationCount() const noexcept
    {
        int count = 0;
        for (const TWord word : m_words) {
            count += std::popcount(word);
        }
        return count;
    }

    // Whether the set has no element (any word count).
    bool IsEmpty() const noexcept
    {
        for (const TWord word : m_words) {
            if (word != 0) {
                return false;
            }
        }
        return true;
    }

    // Union; the word count becomes that of the longer set.
    CBasicDynamicBitSet& operator|=(const CBasicDynamicBitSet& other)
    {
        GrowTo(other.GetWordCount());
        const TWord* source = other.m_words.begin();
        TWord* target = m_words.begin();
        for (int i = 0; i < other.GetWordCount(); ++i) {
            target[i] |= source[i];
        }
        return *this;
    }
    // Symmetric difference; the word count becomes that of the longer set.
    CBasicDynamicBitSet& operator^=(const CBasicDynamicBitSet& other)
    {
        if (&other == this) {
            ClearAll();
            return *this;
        }
        GrowTo(other.GetWordCount());
        const TWord* source = other.m_words.begin();
        TWord* target = m_words.begin();
        for (int i = 0; i < other.GetWordCount(); ++i) {
            target[i] ^= source[i];
        }
        return *this;
    }
    // Intersection; the word count stays.
    CBasicDynamicBitSet& operator&=(const CBasicDynamicBitSet& other) noexcept
    {
        TWord* target = m_words.begin();
        for (int i = 0; i < GetWordCount(); ++i) {
            target[i] &= other.GetWord(i);
        }
        return *this;
    }
    // Removes the elements of `other`; the word count stays.
    CBasicDynamicBitSet& Subtract(const CBasicDynamicBitSet& other) noexcept
    {
        if (&other == this) {
            ClearAll();
            return *this;
        }
        TWord* target = m_words.begin();
        for (int i = 0; i < GetWordCount(); ++i) {
            target[i] &= ~other.GetWord(i);
        }
        return *this;
    }

    // Equal common words and only zero words beyond them in the longer set.
    friend bool operator==(const CBasicDynamicBitSet& left, const CBasicDynamicBitSet& right) noexcept
    {
        const int common = std::min(left.GetWordCount(), right.GetWordCount());
        for (int i = 0; i < common; ++i) {
            if (left.m_words[i] != right.m_words[i]) {
                return false;
            }
        }
        const CBasicDynamicBitSet& longer = left.GetWordCount() > common ? left : right;
        for (int i = common; i < longer.GetWordCount(); ++i) {
            if (longer.m_words[i] != 0) {
                return false;
            }
        }
        return true;
    }

    // h = 0, then h = h x 33 + word from the last word to the first (wrapping): sets that are
    // equal by operator== hash equally.
    friend uint32_t HashKey(const CBasicDynamicBitSet& set) noexcept
    {
        uint32_t hash = 0;
        for (int i = set.GetWordCount() - 1; i >= 0; --i) {
            hash = hash * 33u + set.m_words[i];
        }
        return hash;
    }

private:
    using CWords = CFastArray<TWord, 1, Allocator, ZeroInitArrayItemTraits<TWord>>;

    static uint64_t Load64(const TWord* words) noexcept
    {
        uint64_t value;
        std::memcpy(&value, words, sizeof(value));
        return value;
    }

    static TWord Mask(int bit) noexcept { return TWord{1} << (static_cast<unsigned>(bit) % BitsPerWord); }

    TWord& WordFor(int bit)
    {
        CheckInternal(bit >= 0);
        const int word = bit / BitsPerWord;
        if (word >= GetWordCount()) {
            Grow(word + 1);
        }
        return m_words[word];
    }

    void GrowTo(int wordCount)
    {
        if (wordCount > GetWordCount()) {
            Grow(wordCount);
        }
    }

    CWords m_words;
};

// The bit set on the framework allocator.
using CDynamicBitSet = CBasicDynamicBitSet<CFrameworkAllocator>;
// The same bit set with its heap words on the malloc heap; a failed malloc raises CMemoryException.
using CMallocDynamicBitSet = CBasicDynamicBitSet<CMallocAllocator>;

} // namespace Vtrl
