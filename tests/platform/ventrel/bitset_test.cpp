// Bit sets: growth, ranges, searches across word boundaries, set operations, arrays of sets, and a dense oracle.
#include "Vtrl/bitset.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using Vtrl::CDynamicBitSet;

// Sets the listed bits one at a time, so the set ends up as long as its highest bit needs: {1, 2,
// 100} gives 100 / 32 + 1 = 4 words. An empty list gives a set with no words.
CDynamicBitSet MakeSet(std::initializer_list<int> bits)
{
    CDynamicBitSet set;
    for (const int bit : bits) {
        set.Set(bit);
    }
    return set;
}

TEST(BitSetTest, NewSetIsEmptyOnItsInlineWord)
{
    const CDynamicBitSet set;
    EXPECT_EQ(set.GetWordCount(), 0);
    // Capacity is 1 while the count is 0 because the inline word is part of the object and needs
    // no allocation.
    EXPECT_EQ(set.GetWordCapacity(), 1);
    EXPECT_TRUE(set.IsInline());
    EXPECT_EQ(set.GetWords(), nullptr);
    EXPECT_EQ(set.FindFirstElement(), -1);
    EXPECT_EQ(set.FindNextElement(-1), -1);
    // Start 0 lies past the end of a set without words, so the search has to give -1 without
    // looking at word 0.
    EXPECT_EQ(set.FindNextElement(0), -1);
    EXPECT_EQ(set.PopulationCount(), 0);
    EXPECT_TRUE(set.IsEmpty());
    // Reading is lenient where writing is strict: Has answers false past the end and for negative
    // bits, while Set, Reset and Toggle throw on a negative bit.
    for (const int bit : {0, 1, 31, 32, 1000, -1, INT32_MIN}) {
        EXPECT_FALSE(set.Has(bit)) << bit;
    }
}

TEST(BitSetTest, Bit31StaysInlineAndBit32Grows)
{
    CDynamicBitSet set;
    set.Set(31);
    EXPECT_EQ(set.GetWordCount(), 1);
    EXPECT_TRUE(set.IsInline());
    EXPECT_EQ(set.GetWord(0), 0x80000000u);
    set.Set(32);
    EXPECT_EQ(set.GetWordCount(), 2);
    EXPECT_FALSE(set.IsInline());
    // Growing to a second word leaves the inline storage, so the value held inline must arrive in
    // the new buffer.
    EXPECT_EQ(set.GetWord(0), 0x80000000u);
    EXPECT_EQ(set.GetWord(1), 1u);
    // Index 2 is one past the last word. GetWord reads it as zero, which lets sets of different
    // lengths be compared word by word.
    EXPECT_EQ(set.GetWord(2), 0u);
}

TEST(BitSetTest, ClearingAndTogglingBeyondTheEndGrowToo)
{
    CDynamicBitSet set;
    // Bit 40 lies in word 40 / 32 = 1, so two words are needed even though clearing sets nothing.
    // The word count follows the highest bit written to, not the highest bit set.
    set.Reset(40);
    EXPECT_EQ(set.GetWordCount(), 2);
    EXPECT_TRUE(set.IsEmpty());
    set.Toggle(100);
    EXPECT_EQ(set.GetWordCount(), 4);
    EXPECT_TRUE(set.Has(100));
    set.Toggle(100);
    EXPECT_FALSE(set.Has(100));
    set.Set(5, true);
    set.Set(6, false);
    EXPECT_TRUE(set.Has(5));
    EXPECT_FALSE(set.Has(6));
}

TEST(BitSetTest, WordCapacityFollowsTheFastArrayRule)
{
    // capacity + max(n - capacity, max(1, capacity / 2)) for one word more at a time.
    const int expected[] = {1, 2, 3, 4, 6, 6, 9, 9, 9, 13, 13, 13, 13, 19};
    CDynamicBitSet set;
    // Each pass sets the lowest bit of the next word and so adds exactly one word. With capacity 4
    // the fifth word gives 4 + max(1, 2) = 6, the seventh gives 6 + max(1, 3) = 9, and the tenth
    // gives 9 + max(1, 4) = 13.
    for (int words = 1; words <= 14; ++words) {
        set.Set(32 * (words - 1));
        ASSERT_EQ(set.GetWordCount(), words);
        EXPECT_EQ(set.GetWordCapacity(), expected[words - 1]) << words;
    }
    CDynamicBitSet jump;
    // A large jump gets exactly what it asks for. Bit 3168 is in word 99, so 100 words are needed,
    // and 1 + max(99, 1) = 100 leaves no spare room.
    jump.Set(32 * 99);
    EXPECT_EQ(jump.GetWordCount(), 100);
    EXPECT_EQ(jump.GetWordCapacity(), 100);
}

TEST(BitSetTest, GrowAddsZeroWordsAndRefusesToShrink)
{
    CDynamicBitSet set;
    // Two full words come first, so the checks below can tell kept words (0xFFFFFFFF) from added
    // ones (0).
    set.SetRange(0, 64);
    set.Grow(5);
    EXPECT_EQ(set.GetWordCount(), 5);
    EXPECT_EQ(set.GetWord(1), 0xFFFFFFFFu);
    EXPECT_EQ(set.GetWord(2), 0u);
    EXPECT_EQ(set.GetWord(4), 0u);
    // Asking for the current length is refused as well, so a caller must compare with GetWordCount
    // first. The refused calls leave the length at 5.
    EXPECT_THROW(set.Grow(5), Vtrl::CInternalError);
    EXPECT_THROW(set.Grow(2), Vtrl::CInternalError);
    EXPECT_EQ(set.GetWordCount(), 5);
    CDynamicBitSet two;
    two.Grow(2);
    EXPECT_THROW(two.Grow(2), Vtrl::CInternalError);
    // Words beyond the largest int element are refused before anything is allocated.
    EXPECT_THROW(two.Grow(CDynamicBitSet::MaxWordCount + 1), Vtrl::CInternalError);
    EXPECT_THROW(two.Grow(INT32_MAX), Vtrl::CInternalError);
    EXPECT_EQ(two.GetWordCount(), 2);
}

TEST(BitSetTest, NegativeBitsAreRefusedWhenWritten)
{
    CDynamicBitSet set;
    EXPECT_THROW(set.Set(-1), Vtrl::CInternalError);
    EXPECT_THROW(set.Reset(-32), Vtrl::CInternalError);
    EXPECT_THROW(set.Toggle(INT32_MIN), Vtrl::CInternalError);
    // A count still at 0 shows that the bit is checked before the set grows.
    EXPECT_EQ(set.GetWordCount(), 0);
}

// One row of the range table: the arguments of SetRange, then the resulting length and contents
// with the lowest word first. The check indexes expectedWords up to words, so both must agree. For
// example, first 30 and count 4 cover bits 30 to 33: the top two bits of word 0 and the low two of
// word 1.
struct RangeCase {
    uint32_t first;
    uint32_t count;
    int words;
    std::vector<uint32_t> expectedWords;
};

TEST(BitSetTest, SetRangeTable)
{
    const RangeCase cases[] = {
        {0, 0, 0, {}},
        {100, 0, 0, {}},
        {UINT32_MAX, 0, 0, {}},
        {0, 1, 1, {0x00000001u}},
        {31, 1, 1, {0x80000000u}},
        {30, 4, 2, {0xC0000000u, 0x00000003u}},
        {0, 32, 1, {0xFFFFFFFFu}},
        {0, 64, 2, {0xFFFFFFFFu, 0xFFFFFFFFu}},
        {4, 8, 1, {0x00000FF0u}},
        {32, 32, 2, {0u, 0xFFFFFFFFu}},
        {1, 94, 3, {0xFFFFFFFEu, 0xFFFFFFFFu, 0x7FFFFFFFu}},
        {63, 2, 3, {0u, 0x80000000u, 0x00000001u}},
    };
    for (const RangeCase& c : cases) {
        // A fresh set for each row makes the length depend on the range alone. A count of 0 must
        // leave it without words, whatever first is, even UINT32_MAX.
        CDynamicBitSet set;
        set.SetRange(c.first, c.count);
        ASSERT_EQ(set.GetWordCount(), c.words) << c.first << "+" << c.count;
        for (int i = 0; i < c.words; ++i) {
            EXPECT_EQ(set.GetWord(i), c.expectedWords[i]) << c.first << "+" << c.count << " word " << i;
        }
    }
}

TEST(BitSetTest, SetRangeOrsIntoExistingBitsAndKeepsLongerSets)
{
    CDynamicBitSet set;
    set.Set(200);
    // Bits 2 to 4 make 0x1C. Bit 200 needs 200 / 32 + 1 = 7 words, and the shorter range must not
    // cut them back.
    set.SetRange(2, 3);
    EXPECT_EQ(set.GetWordCount(), 7);
    EXPECT_EQ(set.GetWord(0), 0x1Cu);
    EXPECT_TRUE(set.Has(200));
    // Bits 0 to 2 are 0x07, and 0x1C | 0x07 = 0x1F. Bit 2 is in both ranges and stays set, so the
    // range is ORed in and not toggled.
    set.SetRange(0, 3);
    EXPECT_EQ(set.GetWord(0), 0x1Fu);
}

TEST(BitSetTest, SetRangeBeyondTheLargestElementIsRefused)
{
    // A range whose end wraps a 32-bit sum must neither write past the words nor allocate.
    CDynamicBitSet set;
    // Here and in the next call first + count wraps to 0 in 32 bits, so a check on the plain sum
    // would take the range for a tiny one.
    EXPECT_THROW(set.SetRange(UINT32_MAX, 1), Vtrl::CInternalError);
    EXPECT_THROW(set.SetRange(1, UINT32_MAX), Vtrl::CInternalError);
    // These two sums do not wrap, but the last bit would be 0x80000000, one above the largest int.
    EXPECT_THROW(set.SetRange(0x80000000u, 1), Vtrl::CInternalError);
    EXPECT_THROW(set.SetRange(0x7FFFFFFFu, 2), Vtrl::CInternalError);
    EXPECT_EQ(set.GetWordCount(), 0);
}

// One search: the set is built from bits, lengthened to words, then asked for the first element
// strictly above from. An expected value of -1 means there is none.
struct SearchCase {
    std::vector<int> bits;
    int words; // grown to at least this many words
    int from;
    int expected;
};

TEST(BitSetTest, FindNextElementAcrossBytesAndWords)
{
    // The rows cover hits in the same byte, the next byte, the next word and after a long empty
    // stretch. A start of INT32_MAX has no int after it, so the search must end with -1 and not
    // step past it.
    const SearchCase cases[] = {
        {{31}, 1, 31, -1},                      // 31 >= 32 - 1: nothing above the last bit of one word
        {{31}, 1, 30, 31},      {{8}, 1, 7, 8}, // from mod 8 = 7: the whole next byte
        {{15}, 1, 7, 15},       {{7, 9}, 1, 7, 9},
        {{0, 1}, 1, 0, 1},      {{3}, 1, 2, 3},
        {{3}, 1, 3, -1},        {{32}, 2, 31, 32}, // next byte is the first of the next word
        {{63}, 2, 31, 63},      {{5, 64}, 3, 5, 64},
        {{33}, 2, 32, 33},      {{33}, 2, 33, -1},
        {{32, 33}, 2, 32, 33},  {{1000}, 32, 0, 1000},
        {{1000}, 32, 1000, -1}, {{0}, 1, -1, 0}, // a negative start searches from bit 0
        {{0}, 1, -100, 0},      {{17}, 1, INT32_MIN, 17},
        {{}, 4, -1, -1},        {{100}, 4, INT32_MAX, -1},
        {{127}, 4, 126, 127},
    };
    for (const SearchCase& c : cases) {
        CDynamicBitSet set;
        for (const int bit : c.bits) {
            set.Set(bit);
        }
        // Grow throws unless the new length is larger, so a set already long enough from its bits
        // has to skip it.
        if (set.GetWordCount() < c.words) {
            set.Grow(c.words);
        }
        EXPECT_EQ(set.FindNextElement(c.from), c.expected) << "from " << c.from;
    }
}

TEST(BitSetTest, FindNextElementOfEverySingleBitInALongSet)
{
    // Every position of a 41-word set, found from every kind of start before it: same word,
    // previous words, long empty stretches, and the scan's odd last word.
    constexpr int words = 41;
    for (int bit = 0; bit < words * 32; ++bit) {
        CDynamicBitSet set;
        // Growing before setting the bit fixes the length at 41 words. Otherwise the set would end
        // at the word of the bit, and no search would cross empty words above it.
        set.Grow(words);
        set.Set(bit);
        // For small bits many of these starts are negative and must behave like a search from bit
        // 0.
        for (const int from : {-1, bit - 1, bit - 2, bit - 31, bit - 32, bit - 33, bit - 64, bit - 300}) {
            if (from < bit) {
                ASSERT_EQ(set.FindNextElement(from), bit) << "bit " << bit << " from " << from;
            }
        }
        ASSERT_EQ(set.FindNextElement(bit), -1) << bit;
        ASSERT_EQ(set.FindFirstElement(), bit);
    }
}

TEST(BitSetTest, FindFirstElement)
{
    EXPECT_EQ(MakeSet({0, 5}).FindFirstElement(), 0);
    EXPECT_EQ(MakeSet({5}).FindFirstElement(), 5);
    EXPECT_EQ(MakeSet({32}).FindFirstElement(), 32);
    EXPECT_EQ(MakeSet({95, 200}).FindFirstElement(), 95);
    CDynamicBitSet zeros;
    // Words without any set bit are a different case from having no words: the search has real
    // words to scan and must still give -1.
    zeros.Grow(3);
    EXPECT_EQ(zeros.FindFirstElement(), -1);
}

TEST(BitSetTest, LookupTablesFollowTheSearchRule)
{
    for (int m = 0; m < 8; ++m) {
        // An entry masks the bits of a byte above position m: m = 2 gives (0xFF << 3) & 0xFF =
        // 0xF8. At m = 7 nothing is left in the byte, so the entry is 0xFF and keeps the whole
        // next byte.
        const int expected = m == 7 ? 0xFF : (0xFF << (m + 1)) & 0xFF;
        EXPECT_EQ(Vtrl::BitSetNextMaskTable[m], expected) << m;
    }
    // Zero is left out because it has no lowest set bit. The two checks together pin the position:
    // for 12 it is 2, as (12 >> 2) & 1 is 1 and 12 & 3 is 0.
    for (int value = 1; value < 256; ++value) {
        const int position = Vtrl::BitSetFirstElementsTable[value];
        EXPECT_TRUE((value >> position) & 1) << value;
        EXPECT_EQ(value & ((1 << position) - 1), 0) << value;
    }
}

TEST(BitSetTest, SetOperationsTakeTheLongerLengthWhereTheyCanAddBits)
{
    // The sets share bit 1 and differ in length, 2 words against 4, so the operations below meet a
    // shorter operand on either side.
    const CDynamicBitSet a = MakeSet({1, 40});
    const CDynamicBitSet b = MakeSet({1, 2, 100});

    CDynamicBitSet unite = a;
    unite |= b;
    EXPECT_EQ(unite, MakeSet({1, 2, 40, 100}));
    EXPECT_EQ(unite.GetWordCount(), 4);

    // Bit 1 is in both sets and cancels out; the bits found in just one of them remain.
    CDynamicBitSet difference = a;
    difference ^= b;
    EXPECT_EQ(difference, MakeSet({2, 40, 100}));
    EXPECT_EQ(difference.GetWordCount(), 4);

    CDynamicBitSet meet = b;
    meet &= a;
    EXPECT_EQ(meet, MakeSet({1}));
    // Intersection keeps the length of the left side. Its words 2 and 3 have no partner in a and
    // become zero, which drops bit 100.
    EXPECT_EQ(meet.GetWordCount(), 4);

    CDynamicBitSet rest = b;
    rest.Subtract(a);
    EXPECT_EQ(rest, MakeSet({2, 100}));

    // With the same set on both sides, the operations read and write the same words, and the
    // result must still be right.
    CDynamicBitSet self = b;
    self ^= self;
    EXPECT_TRUE(self.IsEmpty());
    self = b;
    self.Subtract(self);
    EXPECT_TRUE(self.IsEmpty());
    self = b;
    self |= self;
    self &= self;
    EXPECT_EQ(self, b);

    CDynamicBitSet cleared = b;
    cleared.ClearAll();
    EXPECT_TRUE(cleared.IsEmpty());
    // ClearAll zeroes the bits but keeps the length, so the set is empty with four words.
    EXPECT_EQ(cleared.GetWordCount(), 4);
}

TEST(BitSetTest, EqualityAndHashIgnoreTrailingZeroWords)
{
    CDynamicBitSet shortSet = MakeSet({0, 33});
    CDynamicBitSet longSet = MakeSet({0, 33});
    longSet.Grow(9);
    // Both orders are compared because the longer set can stand on either side, and its extra
    // words must be looked at either way.
    EXPECT_EQ(shortSet, longSet);
    EXPECT_EQ(longSet, shortSet);
    // Sets that compare equal must have equal hashes. The hash runs from the highest word down,
    // where zero words add nothing: 0 x 33 + 0 = 0.
    EXPECT_EQ(HashKey(shortSet), HashKey(longSet));
    // Words {1, 2}: h = 2, then 2 x 33 + 1.
    EXPECT_EQ(HashKey(shortSet), 67u);
    EXPECT_EQ(HashKey(CDynamicBitSet()), 0u);
    // Bit 256 lies in word 8, the last of the nine. A set bit in the part the shorter set lacks
    // must break equality.
    longSet.Set(8 * 32);
    EXPECT_NE(shortSet, longSet);
    EXPECT_NE(longSet, shortSet);
    EXPECT_NE(MakeSet({1}), MakeSet({2}));
    EXPECT_EQ(CDynamicBitSet(), MakeSet({}));
    CDynamicBitSet zeros;
    zeros.Grow(3);
    EXPECT_EQ(zeros, CDynamicBitSet());

    // Wrapping 32-bit arithmetic: words {0xFFFFFFFF, 0xFFFFFFFF}.
    CDynamicBitSet full;
    full.SetRange(0, 64);
    // The expected value is worked out in 64 bits and then cut to 32. Modulo 2^32, 0xFFFFFFFF
    // counts as -1, so the result is -34, or 0xFFFFFFDE.
    EXPECT_EQ(HashKey(full), static_cast<uint32_t>(0xFFFFFFFFull * 33 + 0xFFFFFFFFull));
}

TEST(BitSetTest, CopyAndMoveKeepOrHandOverTheWords)
{
    CDynamicBitSet heap = MakeSet({3, 70});
    // Bit 70 needs three words, so they are on the heap. The saved pointer shows afterwards
    // whether they were copied or handed over.
    const uint32_t* words = heap.GetWords();
    const CDynamicBitSet copy = heap;
    EXPECT_EQ(copy, heap);
    EXPECT_NE(copy.GetWords(), words);
    EXPECT_EQ(copy.GetWordCapacity(), 3);

    CDynamicBitSet moved = std::move(heap);
    // The same pointer means the move took over the buffer without copying. The source has to give
    // it up and return to an empty inline set, or two sets would own the same words.
    EXPECT_EQ(moved.GetWords(), words);
    EXPECT_EQ(heap.GetWordCount(), 0); // NOLINT(bugprone-use-after-move): the rule under test
    EXPECT_TRUE(heap.IsInline());

    CDynamicBitSet inlineSet = MakeSet({4});
    // An inline word has no buffer to hand over, so its value is copied. The source must still be
    // reset to zero words.
    CDynamicBitSet target = std::move(inlineSet);
    EXPECT_TRUE(target.IsInline());
    EXPECT_TRUE(target.Has(4));
    EXPECT_EQ(inlineSet.GetWordCount(), 0); // NOLINT(bugprone-use-after-move)
}

TEST(BitSetTest, ArraysOfSetsStartEmptyAndMoveTheirWords)
{
    Vtrl::CArray<CDynamicBitSet> rows;
    rows.SetSize(3);
    for (const CDynamicBitSet& row : rows) {
        EXPECT_EQ(row.GetWordCount(), 0);
        EXPECT_TRUE(row.IsInline());
    }
    // Bits 100 and 200 put rows 0 and 1 on the heap, while bit 7 keeps row 2 inline, so the
    // deletion below shifts one set of each kind.
    rows[0].Set(100);
    rows[1].Set(200);
    rows[2].Set(7);
    const uint32_t* secondWords = rows[1].GetWords();

    // Deleting the first leaves the others intact: the heap words move, the inline word is copied.
    rows.DeleteAt(0, 1);
    ASSERT_EQ(rows.GetSize(), 2);
    EXPECT_EQ(rows[0].GetWords(), secondWords);
    EXPECT_EQ(rows[0], MakeSet({200}));
    EXPECT_TRUE(rows[1].IsInline());
    EXPECT_EQ(rows[1], MakeSet({7}));

    // Growing the array's buffer relocates the sets the same way.
    rows.SetSize(40);
    EXPECT_EQ(rows[0].GetWords(), secondWords);
    EXPECT_EQ(rows[1], MakeSet({7}));
    for (int i = 2; i < 40; ++i) {
        EXPECT_EQ(rows[i].GetWordCount(), 0) << i;
        EXPECT_TRUE(rows[i].IsInline()) << i;
    }

    // Shrinking and growing again makes fresh empty sets.
    rows[1].Set(500);
    rows.SetSize(1);
    rows.SetSize(3);
    EXPECT_EQ(rows[1].GetWordCount(), 0);
    EXPECT_TRUE(rows[1].IsInline());
    EXPECT_EQ(rows[0], MakeSet({200}));
    rows.FreeBuffer();
    EXPECT_EQ(rows.GetSize(), 0);
}

TEST(BitSetTest, MallocVariantBehavesAlike)
{
    Vtrl::CMallocDynamicBitSet set;
    // The range covers bits 30 to 69, which touches words 0 to 2. Bit 69 is the last one, so a
    // search from there finds nothing.
    set.SetRange(30, 40);
    EXPECT_EQ(set.GetWordCount(), 3);
    EXPECT_EQ(set.FindFirstElement(), 30);
    EXPECT_EQ(set.FindNextElement(68), 69);
    EXPECT_EQ(set.FindNextElement(69), -1);
    EXPECT_EQ(set.PopulationCount(), 40);
    Vtrl::CMallocArray<Vtrl::CMallocDynamicBitSet> rows;
    rows.SetSize(2);
    rows[1] = set;
    // Deleting row 0 moves the copy in row 1 down. It must still equal set, which keeps its own
    // words.
    rows.DeleteAt(0, 1);
    EXPECT_EQ(rows[0], set);
}

// A dense model: one bool per bit of the set's logical length.
class CBitOracle {
public:
    // Lengthens the model to whole words that cover bit, as the set does on a write: bit 40 gives
    // 64 entries. It does not shorten. Call it before indexing bits, with a bit that is not
    // negative, because the cast to size_t would turn a negative one into a huge index.
    void Touch(int bit)
    {
        const size_t words = static_cast<size_t>(bit) / 32 + 1;
        if (words * 32 > bits.size()) {
            bits.resize(words * 32, false);
        }
    }
    int WordCount() const { return static_cast<int>(bits.size() / 32); }
    int Next(int from) const
    {
        // The 64-bit counter keeps from + 1 from overflowing at INT32_MAX. Negative positions are
        // stepped over one by one until 0.
        for (int64_t i = int64_t{from} + 1; i < static_cast<int64_t>(bits.size()); ++i) {
            if (i >= 0 && bits[static_cast<size_t>(i)]) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    // The size must stay a multiple of 32, because WordCount divides by it and is compared with
    // the real set.
    std::vector<bool> bits;
};

void ExpectSame(const CDynamicBitSet& set, const CBitOracle& oracle)
{
    // Lengths are compared first, so growth that differs from the model fails even when the bits
    // agree. A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_EQ(set.GetWordCount(), oracle.WordCount());
    int population = 0;
    for (size_t i = 0; i < oracle.bits.size(); ++i) {
        ASSERT_EQ(set.Has(static_cast<int>(i)), oracle.bits[i]) << i;
        population += oracle.bits[i] ? 1 : 0;
    }
    // The first bit past the end has to read as absent.
    EXPECT_FALSE(set.Has(oracle.WordCount() * 32));
    EXPECT_EQ(set.PopulationCount(), population);
    EXPECT_EQ(set.IsEmpty(), population == 0);
    EXPECT_EQ(set.FindFirstElement(), oracle.Next(-1));
}

TEST(BitSetTest, IncrementCountsWithBitZeroMostSignificant)
{
    // The subsets of three elements in the order of the numbers 1 .. 7 written with bit 0 first.
    const std::vector<std::vector<int>> order = {{2}, {1}, {1, 2}, {0}, {0, 2}, {0, 1}, {0, 1, 2}};
    CDynamicBitSet set;
    for (const std::vector<int>& expected : order) {
        // With three bits, bit 0 weighs 4, bit 1 weighs 2 and bit 2 weighs 1. So 1 is {2}, 2 is
        // {1}, and 3 is {1, 2}.
        ASSERT_TRUE(set.Increment(3));
        std::vector<int> members;
        for (int bit = set.FindFirstElement(); bit != -1; bit = set.FindNextElement(bit)) {
            members.push_back(bit);
        }
        EXPECT_EQ(members, expected);
    }
    // Past the full range the count wraps to the empty set.
    EXPECT_FALSE(set.Increment(3));
    EXPECT_TRUE(set.IsEmpty());
    // A range of no bits has just the empty set, so the count wraps at once.
    EXPECT_FALSE(set.Increment(0));

    // The carry runs across a word boundary and leaves the bits above the range alone.
    CDynamicBitSet wide = MakeSet({31, 32, 33, 34, 40});
    // Within bits 0 to 34 the lowest digit is bit 34. Bits 34 down to 31 are ones and turn to
    // zero, and the carry lands in bit 30. Bit 40 is outside the range and stays.
    ASSERT_TRUE(wide.Increment(35));
    EXPECT_EQ(wide, MakeSet({30, 40}));
    EXPECT_THROW(wide.Increment(-1), Vtrl::CInternalError);
}

TEST(BitSetTest, RandomOperationsAgreeWithADenseModel)
{
    // A fixed seed repeats the same operations on every run, so a failure can be reproduced.
    std::mt19937 random(20240611);
    for (int round = 0; round < 40; ++round) {
        CDynamicBitSet set;
        CBitOracle oracle;
        // Small and large spans: sparse sets of long zero stretches and dense short ones.
        const int span = round % 2 == 0 ? 96 : 2000;
        std::uniform_int_distribution<int> bitOf(0, span - 1);
        for (int step = 0; step < 200; ++step) {
            const int bit = bitOf(random);
            switch (random() % 5) {
            case 0:
                set.Set(bit);
                oracle.Touch(bit);
                oracle.bits[static_cast<size_t>(bit)] = true;
                break;
            case 1:
                set.Reset(bit);
                // Touch comes here too, because Reset lengthens the set even though it sets
                // nothing.
                oracle.Touch(bit);
                oracle.bits[static_cast<size_t>(bit)] = false;
                break;
            case 2:
                set.Toggle(bit);
                oracle.Touch(bit);
                oracle.bits[static_cast<size_t>(bit)] = !oracle.bits[static_cast<size_t>(bit)];
                break;
            case 3: {
                const int count = static_cast<int>(random() % 80);
                set.SetRange(static_cast<uint32_t>(bit), static_cast<uint32_t>(count));
                // A count of 0 must leave the length alone, so the model is touched just for a
                // real range, at its last bit.
                if (count > 0) {
                    oracle.Touch(bit + count - 1);
                    for (int i = bit; i < bit + count; ++i) {
                        oracle.bits[static_cast<size_t>(i)] = true;
                    }
                }
                break;
            }
            default: {
                // Taking 3 away lets the start fall to -3, so negative starts are tried as well.
                const int from = bitOf(random) - 3;
                ASSERT_EQ(set.FindNextElement(from), oracle.Next(from)) << "from " << from;
                break;
            }
            }
        }
        ExpectSame(set, oracle);
        // Walking the elements visits exactly the set bits.
        std::vector<int> walked;
        for (int bit = set.FindFirstElement(); bit != -1; bit = set.FindNextElement(bit)) {
            walked.push_back(bit);
        }
        std::vector<int> expected;
        for (int bit = oracle.Next(-1); bit != -1; bit = oracle.Next(bit)) {
            expected.push_back(bit);
        }
        EXPECT_EQ(walked, expected);
    }
}

TEST(BitSetTest, RandomSetOperationsAgreeWithADenseModel)
{
    std::mt19937 random(77);
    // Fills a set and its model with the same bits. The generator is captured by reference, so
    // each call continues the sequence and gives new bits. Spans of 1 to 300 give sets of 1 to 10
    // words, so the two operands often differ in length.
    auto makeRandom = [&random](CBitOracle& oracle) {
        CDynamicBitSet set;
        const int span = 1 + static_cast<int>(random() % 300);
        for (int i = 0; i < 60; ++i) {
            const int bit = static_cast<int>(random() % static_cast<unsigned>(span));
            set.Set(bit);
            oracle.Touch(bit);
            oracle.bits[static_cast<size_t>(bit)] = true;
        }
        return set;
    };
    for (int round = 0; round < 200; ++round) {
        CBitOracle left;
        CBitOracle right;
        const CDynamicBitSet a = makeRandom(left);
        const CDynamicBitSet b = makeRandom(right);
        // Union and exclusive or take the longer length, so their models must too, because
        // ExpectSame compares word counts.
        const size_t longer = std::max(left.bits.size(), right.bits.size());
        // Bits past the end of the shorter model read as false, as if it were padded with zeros.
        auto bitOf = [](const CBitOracle& o, size_t i) { return i < o.bits.size() && o.bits[i]; };

        CBitOracle unite;
        CBitOracle exclusive;
        unite.bits.resize(longer);
        exclusive.bits.resize(longer);
        for (size_t i = 0; i < longer; ++i) {
            unite.bits[i] = bitOf(left, i) || bitOf(right, i);
            exclusive.bits[i] = bitOf(left, i) != bitOf(right, i);
        }
        // Copying left gives these models its length, since &= and Subtract keep the word count of
        // the left side.
        CBitOracle meet = left;
        CBitOracle rest = left;
        for (size_t i = 0; i < left.bits.size(); ++i) {
            meet.bits[i] = bitOf(left, i) && bitOf(right, i);
            rest.bits[i] = bitOf(left, i) && !bitOf(right, i);
        }

        CDynamicBitSet result = a;
        result |= b;
        ExpectSame(result, unite);
        // Assigning a again restores both its bits and its length. Extra words left from the union
        // would show up in the word count.
        result = a;
        result ^= b;
        ExpectSame(result, exclusive);
        result = a;
        result &= b;
        ExpectSame(result, meet);
        result = a;
        result.Subtract(b);
        ExpectSame(result, rest);

        // Two sets are equal exactly when their exclusive or is empty, whatever their lengths.
        EXPECT_EQ(a == b, exclusive.bits == std::vector<bool>(longer, false));
        CDynamicBitSet padded = a;
        // Adding at least one word keeps the new length above the old one, as Grow demands. The
        // zero words must change neither equality nor the hash.
        padded.Grow(a.GetWordCount() + 1 + static_cast<int>(random() % 5));
        EXPECT_EQ(padded, a);
        EXPECT_EQ(HashKey(padded), HashKey(a));
    }
}

} // namespace
