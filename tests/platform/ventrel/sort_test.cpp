// Quick sort: sortedness against std::sort, the tie order its steps produce, permutations, orders and comparers.
#include "Vtrl/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// A key with an identity: the identities show where equal keys end up.
struct Tagged {
    int key;
    // The index before the sort, as set by Tag. None of the orders here looks at it, so it records
    // how ties fall without influencing them.
    int id;
};

// A strict order: two items with equal keys compare false both ways, which is what makes them a
// tie.
struct ByKey {
    bool operator()(const Tagged& a, const Tagged& b) const { return a.key < b.key; }
};

struct ByKeyLargestFirst {
    bool operator()(const Tagged& a, const Tagged& b) const { return a.key > b.key; }
};

std::vector<Tagged> Tag(const std::vector<int>& keys)
{
    std::vector<Tagged> items;
    for (size_t i = 0; i < keys.size(); ++i) {
        items.push_back({keys[i], static_cast<int>(i)});
    }
    return items;
}

// Each entry names the input position an item came from, so sorting keys {1, 0, 1} to ids {1, 0,
// 2} means that the item from position 1 moved to the front.
std::vector<int> Ids(const std::vector<Tagged>& items)
{
    std::vector<int> ids;
    for (const Tagged& item : items) {
        ids.push_back(item.id);
    }
    return ids;
}

struct TieCase {
    const char* name;
    std::vector<int> keys;
    bool largestFirst;
    std::vector<int> expectedIds;
};

// Expected orders worked out by hand from the steps: the selection sort fills a range from its
// end and keeps the highest-indexed of equal "last" items; the partition swaps the middle item
// to the front, stops both scans on equal items and swaps them, then drops the pivot at j.
TEST(QuickSortTest, TieOrderIsTheOneTheStepsProduce)
{
    // Worked example for {2, 2, 1}: the last place takes the higher-indexed 2, giving ids {0, 2,
    // 1}; the next place takes the remaining 2, giving {2, 0, 1}. The rows with eight and nine
    // items sit on either side of the count at which partitioning begins.
    const TieCase cases[] = {
        {"two equal", {1, 1}, false, {0, 1}},
        {"smaller between equals", {1, 0, 1}, false, {1, 0, 2}},
        {"equals then smaller", {2, 2, 1}, false, {2, 0, 1}},
        {"two pairs", {2, 1, 2, 1}, false, {3, 1, 0, 2}},
        {"eight equal: selection only", {5, 5, 5, 5, 5, 5, 5, 5}, false, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"nine equal: one partition", {5, 5, 5, 5, 5, 5, 5, 5, 5}, false, {5, 8, 7, 6, 4, 0, 3, 2, 1}},
        {"ten with three keys", {3, 1, 3, 2, 1, 3, 2, 1, 2, 3}, false, {7, 1, 4, 6, 3, 8, 9, 5, 0, 2}},
        {"largest first", {5, 7, 5}, true, {1, 0, 2}},
    };
    for (const TieCase& c : cases) {
        std::vector<Tagged> items = Tag(c.keys);
        // The order is a type fixed at compile time, so each direction needs a call of its own.
        if (c.largestFirst) {
            Vtrl::QuickSort(items.data(), static_cast<int>(items.size()), ByKeyLargestFirst());
        } else {
            Vtrl::QuickSort(items.data(), static_cast<int>(items.size()), ByKey());
        }
        EXPECT_EQ(Ids(items), c.expectedIds) << c.name;
    }
}

// With id 4 swapped to the front, the scans swap positions 1 and 8, 2 and 7, 3 and 6, 4 and 5,
// then cross with j at 4, where the pivot lands. The full sort gives the same ids because
// selection leaves the four equal items on each side where they are.
TEST(QuickSortTest, PartitionOfNineEqualItemsPutsThePivotInTheMiddle)
{
    std::vector<Tagged> items = Tag({5, 5, 5, 5, 5, 5, 5, 5, 5});
    EXPECT_EQ(Vtrl::SortDetail::Partition(items.data(), 9, ByKey()), 4);
    EXPECT_EQ(Ids(items), (std::vector<int>{5, 8, 7, 6, 4, 0, 3, 2, 1}));
}

TEST(QuickSortTest, SmallCountsAndOrders)
{
    int none[1] = {7};
    Vtrl::QuickSort(none, 0);
    Vtrl::QuickSort(none, 1);
    Vtrl::QuickSort(none, -5);
    EXPECT_EQ(none[0], 7);
    // The cast gives the template a pointer type from which to deduce the item type; a bare
    // nullptr has none.
    Vtrl::QuickSort(static_cast<int*>(nullptr), 0);

    int descending[] = {3, 1, 2};
    // Here the order is named only as a template argument; SortsLikeStdSort passes it as an object
    // instead.
    Vtrl::QuickSort<int, Vtrl::Descending>(descending, 3);
    EXPECT_EQ(std::vector<int>(descending, descending + 3), (std::vector<int>{3, 2, 1}));

    int ascending[] = {3, 1, 2};
    Vtrl::QuickSort(ascending, 3);
    EXPECT_EQ(std::vector<int>(ascending, ascending + 3), (std::vector<int>{1, 2, 3}));
}

// Negative, zero or positive like a C comparer. The subtraction cannot overflow for the keys used
// here, which run from 0 to 49.
int CompareByKey(const Tagged* a, const Tagged* b)
{
    return a->key - b->key;
}

// Ids are compared rather than keys, so both forms must also agree on ties, and 3000 items over 50
// keys guarantee many of them.
TEST(QuickSortTest, ComparerFunctionGivesTheSameOrderAsTheEquivalentOrder)
{
    std::mt19937 random(5);
    std::vector<int> keys(3000);
    for (int& key : keys) {
        key = static_cast<int>(random() % 50);
    }
    std::vector<Tagged> byFunction = Tag(keys);
    std::vector<Tagged> byOrder = Tag(keys);
    Vtrl::QuickSort(byFunction.data(), static_cast<int>(byFunction.size()), &CompareByKey);
    Vtrl::QuickSort(byOrder.data(), static_cast<int>(byOrder.size()), ByKey());
    EXPECT_EQ(Ids(byFunction), Ids(byOrder));
}

// A kind that matches no branch gets random values, which may be negative after the cast. Only
// "few keys" and the random branch advance the generator.
std::vector<int> Pattern(const char* kind, int count, std::mt19937& random)
{
    std::vector<int> values(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        // As a std::string the comparisons below match text; on the bare pointer they would
        // compare addresses.
        const std::string name = kind;
        if (name == "sorted") {
            values[i] = i;
        } else if (name == "reversed") {
            values[i] = count - i;
        } else if (name == "organ pipe") {
            // Rises to the middle and falls again: a count of 10 gives 0 1 2 3 4 5 4 3 2 1.
            values[i] = std::min(i, count - i);
        } else if (name == "few keys") {
            values[i] = static_cast<int>(random() % 4);
        } else if (name == "equal") {
            values[i] = 9;
        } else {
            values[i] = static_cast<int>(random());
        }
    }
    return values;
}

TEST(QuickSortTest, SortsLikeStdSort)
{
    std::mt19937 random(20240611);
    const char* kinds[] = {"sorted", "reversed", "organ pipe", "few keys", "equal", "random"};
    // Counts up to 8 are sorted by selection alone, while 9 and above go through the partition.
    const int counts[] = {2, 3, 8, 9, 10, 17, 100, 1000, 100000};
    for (const char* kind : kinds) {
        for (const int count : counts) {
            std::vector<int> values = Pattern(kind, count, random);
            std::vector<int> expected = values;
            std::sort(expected.begin(), expected.end());
            Vtrl::QuickSort(values.data(), count);
            ASSERT_EQ(values, expected) << kind << " " << count;

            // For the kinds that draw from the generator this is fresh data, not the values sorted
            // above.
            std::vector<int> largestFirst = Pattern(kind, count, random);
            std::vector<int> expectedLargestFirst = largestFirst;
            std::sort(expectedLargestFirst.begin(), expectedLargestFirst.end(), std::greater<int>());
            Vtrl::QuickSort(largestFirst.data(), count, Vtrl::Descending());
            ASSERT_EQ(largestFirst, expectedLargestFirst) << kind << " " << count;
        }
    }
}

TEST(QuickSortTest, ResultIsAnOrderedPermutation)
{
    std::mt19937 random(99);
    for (int round = 0; round < 200; ++round) {
        const int count = static_cast<int>(random() % 300);
        // Adding 1 keeps the range from being zero, which the modulo below could not take. A range
        // of 1 makes all keys equal.
        const int keyRange = 1 + static_cast<int>(random() % 20);
        std::vector<int> keys(static_cast<size_t>(count));
        for (int& key : keys) {
            key = static_cast<int>(random() % static_cast<unsigned>(keyRange));
        }
        std::vector<Tagged> items = Tag(keys);
        Vtrl::QuickSort(items.data(), count, ByKey());
        for (int i = 1; i < count; ++i) {
            ASSERT_LE(items[i - 1].key, items[i].key) << round;
        }
        std::vector<int> ids = Ids(items);
        // Each id must still carry the key it started with, which shows that items move as a
        // whole.
        for (const Tagged& item : items) {
            ASSERT_EQ(item.key, keys[static_cast<size_t>(item.id)]);
        }
        // Sorted ids must read 0, 1, 2 and so on; a lost or doubled item would leave a gap or a
        // repeat.
        std::sort(ids.begin(), ids.end());
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(ids[i], i) << round;
        }
    }
}

} // namespace
