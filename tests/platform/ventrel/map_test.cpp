// Maps, sets and their slot index: chain layout, growth and compaction, the node pool, and oracle runs.
#include "Vtrl/bitset.h"
#include "Vtrl/hashtable.h"
#include "Vtrl/map.h"
#include "Vtrl/memory.h"
#include "Vtrl/utility.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

using Vtrl::CDynamicBitSet;
using Vtrl::CMap;
using Vtrl::CUnicodeString;
using IntMap = CMap<int, int>;

// Sieve of Eratosthenes: entry i tells whether i is prime, up to and including limit, which must
// be at least 1.
std::vector<bool> Sieve(int limit)
{
    std::vector<bool> prime(static_cast<size_t>(limit) + 1, true);
    prime[0] = prime[1] = false;
    for (int i = 2; i * i <= limit; ++i) {
        if (prime[i]) {
            // Starting at i * i is enough, because a smaller multiple of i has a smaller prime
            // factor and was cleared in an earlier round: for 5, the multiples 10, 15 and 20 fell
            // to 2 and 3.
            for (int j = i * i; j <= limit; j += i) {
                prime[j] = false;
            }
        }
    }
    return prime;
}

TEST(UpperPrimeNumberTest, IsTheSmallestPrimeAboveAgainstASieve)
{
    constexpr int limit = 20000;
    // The sieve reaches past limit because the search below can run over it: for n = 19999 it
    // starts at 20000 and stops at the prime 20011.
    const std::vector<bool> prime = Sieve(limit + 100);
    for (int n = -3; n < limit; ++n) {
        int expected = std::max(n + 1, 2);
        while (!prime[expected]) {
            ++expected;
        }
        ASSERT_EQ(Vtrl::UpperPrimeNumber(n), expected) << n;
    }
}

TEST(UpperPrimeNumberTest, FixedValuesAndTheTopOfTheRange)
{
    const struct {
        int n, expected;
    } cases[] = {
        {0, 2}, {1, 2}, {2, 3}, {30, 31}, {31, 37}, {62, 67}, {1'000'000, 1'000'003}, {2147483646, 2147483647}};
    for (const auto& c : cases) {
        EXPECT_EQ(Vtrl::UpperPrimeNumber(c.n), c.expected) << c.n;
    }
    // 2147483647 is itself prime and the largest 32-bit int, so no larger prime fits the return
    // type and the call must throw.
    EXPECT_THROW(Vtrl::UpperPrimeNumber(2147483647), Vtrl::CInternalError);
}

TEST(MapTest, FirstInsertionCreatesThe31SlotIndexAndA16NodeBlock)
{
    IntMap map;
    EXPECT_EQ(map.GetHashSize(), 0);
    EXPECT_EQ(map.GetIndexSize(), 0);
    EXPECT_EQ(map.FindIndex(5), -1);
    EXPECT_EQ(map.FirstPosition(5), -1);
    map.Add(5, 50);
    EXPECT_EQ(map.GetHashSize(), 31);
    EXPECT_EQ(map.GetIndexSize(), 31);
    EXPECT_EQ(map.GetPool().GetNodeBytes(), 8);
    EXPECT_EQ(map.GetPool().GetBlockCount(), 1);
    // The first block took 16 nodes of 8 bytes, 128 bytes in all; the pool has already doubled
    // that for the block it will take next.
    EXPECT_EQ(map.GetPool().GetNextBlockBytes(), 256);
    // An int key's primary slot is the key modulo the hash size, so 5 lands in slot 5 and 36 would
    // collide with it.
    EXPECT_EQ(map.FindIndex(5), 5);
}

// Keys 0, 31, 62, 93, 124 share primary slot 0: the chain spills into two groups.
TEST(MapTest, CollidingKeysBuildGroupsAndLinks)
{
    IntMap map;
    // Traces how a chain spills. The 31 primary slots are followed by groups of four. When 31
    // meets 0 in slot 0, key 0 moves to slot 31, the new key takes 32 and slot 0 keeps a link to
    // the group. A link is the target slot doubled plus 1: 2 * 31 + 1 = 63. Once the group is
    // full, key 124 needs a second one: the node in 34 moves to 35, 34 becomes the link 2 * 35 + 1
    // = 71 and 124 goes to 36.
    const struct {
        int key;
        int indexSize;
        std::vector<std::pair<int, int>> keySlots;   // key -> slot after this insertion
        std::vector<std::pair<int, uint64_t>> links; // slot -> link value
    } steps[] = {
        {0, 31, {{0, 0}}, {}},
        {31, 35, {{0, 31}, {31, 32}}, {{0, 63}}},
        {62, 35, {{0, 31}, {31, 32}, {62, 33}}, {{0, 63}}},
        {93, 35, {{0, 31}, {31, 32}, {62, 33}, {93, 34}}, {{0, 63}}},
        {124, 39, {{0, 31}, {31, 32}, {62, 33}, {93, 35}, {124, 36}}, {{0, 63}, {34, 71}}},
    };
    for (const auto& step : steps) {
        map.Add(step.key, step.key + 1);
        ASSERT_EQ(map.GetIndexSize(), step.indexSize) << step.key;
        for (const auto& [key, slot] : step.keySlots) {
            EXPECT_EQ(map.FindIndex(key), slot) << "after " << step.key << ", key " << key;
            EXPECT_EQ(map.Value(slot), key + 1);
        }
        for (const auto& [slot, link] : step.links) {
            EXPECT_EQ(map.GetSlot(slot), link) << "after " << step.key << ", slot " << slot;
        }
    }
    // FirstPosition follows the link in the primary slot, so key 0 gives 31. Key 1 was not added
    // and still gets its primary slot 1: the answer says where a chain starts, not whether the key
    // is there.
    EXPECT_EQ(map.FirstPosition(0), 31);
    EXPECT_EQ(map.FirstPosition(1), 1);
    EXPECT_EQ(map.GetHashSize(), 31);
}

// One chain holds 13 nodes in the 47-slot index of hash size 31; the 14th grows the index.
TEST(MapTest, FourteenthKeyOfOneChainGrowsTheIndex)
{
    IntMap map;
    for (int i = 0; i < 13; ++i) {
        map.Add(31 * i, i);
    }
    EXPECT_EQ(map.GetHashSize(), 31);
    // Each full group gives up one slot to the link to the next, so four groups hold 3 + 3 + 3 + 4
    // = 13 nodes, and the index has 31 + 4 * 4 = 47 slots.
    EXPECT_EQ(map.GetIndexSize(), 47);
    std::vector<const int*> addresses;
    for (int i = 0; i < 13; ++i) {
        addresses.push_back(map.Lookup(31 * i));
    }
    map.Add(31 * 13, 13);
    // The smallest prime above twice the hash size.
    EXPECT_EQ(map.GetHashSize(), 67);
    EXPECT_EQ(map.GetCount(), 14);
    for (int i = 0; i < 14; ++i) {
        ASSERT_NE(map.Lookup(31 * i), nullptr);
        EXPECT_EQ(*map.Lookup(31 * i), i);
        if (i < 13) {
            EXPECT_EQ(map.Lookup(31 * i), addresses[i]) << "nodes do not move";
        }
    }
}

// A sparse index whose overflow area is full is rebuilt at the same hash size.
TEST(MapTest, SparseFullIndexIsCompactedAtTheSameHashSize)
{
    IntMap map;
    for (int i = 0; i < 13; ++i) {
        map.Add(31 * i, i);
    }
    // Only keys 0 and 31 stay. Deletion does not give back the groups of their chain, which is why
    // the index still has 47 slots below although it holds three nodes.
    for (int i = 2; i < 13; ++i) {
        EXPECT_EQ(map.Delete(31 * i), 1);
    }
    map.Add(1, 100);
    EXPECT_EQ(map.GetCount(), 3);
    EXPECT_EQ(map.GetIndexSize(), 47);
    map.Add(32, 200); // chain of slot 1 is full, no room for a group: 4 < 31 / 4 compacts
    EXPECT_EQ(map.GetHashSize(), 31);
    // The rebuild lays the chains out again in slot order: slot 0 gets the group 31 to 34 for keys
    // 0 and 31, slot 1 gets 35 to 38 for keys 1 and 32, so 31 + 2 * 4 = 39 slots.
    EXPECT_EQ(map.GetIndexSize(), 39);
    EXPECT_EQ(map.FindIndex(1), 35);
    EXPECT_EQ(map.FindIndex(32), 36);
    EXPECT_EQ(map.FindIndex(0), 31);
    EXPECT_EQ(map.FindIndex(31), 32);
}

// Sequential keys fill the primary slots, then one group per colliding chain; when the groups
// run out the index grows to the smallest prime above twice the hash size.
TEST(MapTest, GrowthPointsOfSequentialKeys)
{
    // countBefore is the number of keys held when the next insertion grows the index. At hash size
    // 31, keys 0 to 30 fill the primary slots and keys 31 to 34 each open a group, reaching 47
    // slots; key 35 finds no room for a fifth group. At 67, nine groups fit, hence 67 + 9 = 76.
    const struct {
        int countBefore, hashSize;
    } growth[] = {{35, 67}, {76, 137}, {154, 277}, {312, 557}, {627, 1117}};
    IntMap map;
    int step = 0;
    int hashSize = 0;
    for (int key = 0; key < 1200; ++key) {
        map.Add(key, -key);
        if (key == 0) {
            hashSize = map.GetHashSize();
            continue;
        }
        if (map.GetHashSize() != hashSize) {
            // Stops the test before an unexpected sixth growth would read past the end of the
            // table.
            ASSERT_LT(step, 5);
            EXPECT_EQ(key, growth[step].countBefore);
            EXPECT_EQ(map.GetHashSize(), growth[step].hashSize);
            // Right after a growth there are more primary slots than keys, and consecutive keys
            // below the hash size do not collide, so no group exists and both sizes agree.
            EXPECT_EQ(map.GetIndexSize(), growth[step].hashSize);
            hashSize = map.GetHashSize();
            ++step;
        }
    }
    EXPECT_EQ(step, 5);
    for (int key = 0; key < 1200; ++key) {
        ASSERT_EQ(map.Get(key), -key);
    }
}

TEST(MapTest, NodePoolBlocksDoubleUpTo1MiB)
{
    // Blocks hold 16, 32, 64 and so on nodes of 8 bytes, so one is enough for 16 nodes and two for
    // 48. The fourteenth block is the first of 1 MiB, and fourteen blocks hold 16 * (2^14 - 1) =
    // 262128 nodes. 300000 nodes therefore need a fifteenth, which is again 1 MiB.
    const struct {
        int nodes, blocks, nextBlockBytes;
    } cases[] = {{1, 1, 256}, {16, 1, 256}, {17, 2, 512}, {48, 2, 512}, {49, 3, 1024}, {300'000, 15, 1 << 20}};
    for (const auto& c : cases) {
        IntMap map;
        for (int i = 0; i < c.nodes; ++i) {
            map.Add(i, i);
        }
        EXPECT_EQ(map.GetPool().GetBlockCount(), c.blocks) << c.nodes;
        EXPECT_EQ(map.GetPool().GetNextBlockBytes(), c.nextBlockBytes) << c.nodes;
    }
}

TEST(MapTest, ExpectedCountReservesPoolAndIndex)
{
    IntMap small(1000);
    EXPECT_EQ(small.GetHashSize(), 1009);
    EXPECT_EQ(small.GetIndexSize(), 1009);
    // 1000 nodes of 8 bytes need 8000 bytes, and doubling from 128 first covers that at 8192. That
    // block has room for 1024 nodes, so the insertions below take no second one.
    EXPECT_EQ(small.GetPool().GetNextBlockBytes(), 8192);
    for (int i = 0; i < 1000; ++i) {
        small.Add(i, i);
    }
    EXPECT_EQ(small.GetPool().GetBlockCount(), 1);
    EXPECT_EQ(small.GetHashSize(), 1009);
    // The doubling stops once the block exceeds 1 MiB.
    IntMap large(1'000'000);
    EXPECT_EQ(large.GetPool().GetNextBlockBytes(), 2 << 20);
    EXPECT_EQ(large.GetHashSize(), 1'000'003);
}

TEST(MapTest, IterationIsInSlotOrder)
{
    IntMap map;
    // 50 and 81 both have remainder 19 modulo 31, so they move to the group at 31 and 32, and slot
    // 19 holds only a link, which iteration skips.
    for (int key : {50, 3, 81, 10}) {
        map.Add(key, key * 2);
    }
    std::vector<int> keys;
    for (const auto& node : map) {
        keys.push_back(node.Key);
        EXPECT_EQ(node.Value, node.Key * 2);
    }
    EXPECT_EQ(keys, (std::vector<int>{3, 10, 50, 81}));
    std::vector<int> positions;
    for (int slot = map.GetFirstPosition(); slot >= 0; slot = map.GetNextPosition(slot)) {
        positions.push_back(slot);
    }
    EXPECT_EQ(positions, (std::vector<int>{3, 10, 31, 32}));
}

// HashKey is deterministic, so the order of a fixed key set is fixed: with 31 primary slots
// alpha, beta, gamma and delta share slot 4 (their last unit is 'a'), mu is in 24, epsilon in 26.
TEST(MapTest, StringIterationOrderIsFixed)
{
    CMap<CUnicodeString, int> map;
    int value = 0;
    // delta is added first of the four that share slot 4, so it leads their group and the others
    // follow in insertion order. Iteration meets the primary slots 24 and 26 before that group at
    // 31.
    for (const char16_t* key : {u"delta", u"mu", u"alpha", u"epsilon", u"beta", u"gamma"}) {
        map.Add(key, value++);
    }
    std::vector<CUnicodeString> keys;
    for (const auto& node : map) {
        keys.push_back(node.Key);
    }
    const std::vector<CUnicodeString> expected = {u"mu", u"epsilon", u"delta", u"alpha", u"beta", u"gamma"};
    EXPECT_EQ(keys, expected);
}

TEST(MapTest, DeletedSlotIsReusedAndTheChainStillWorks)
{
    IntMap map;
    for (int key : {0, 31, 62, 93}) {
        map.Add(key, key);
    }
    const int* freed = map.Lookup(31);
    const int slot = map.FindIndex(31);
    EXPECT_EQ(map.Delete(31), 1);
    EXPECT_EQ(map.Delete(31), 0);
    // A deleted slot is set to 0 and the rest of the chain is not moved up, so a search must step
    // over an empty slot to reach 62 and 93 behind it.
    EXPECT_EQ(map.GetSlot(slot), 0u);
    EXPECT_EQ(map.GetCount(), 3);
    for (int key : {0, 62, 93}) {
        EXPECT_EQ(map.Get(key), key);
    }
    map.Add(124, 124);
    EXPECT_EQ(map.FindIndex(124), slot);
    EXPECT_EQ(map.Lookup(124), freed) << "the freed node is handed out first";
    EXPECT_EQ(map.GetIndexSize(), 35);
}

// Deleting the current node must neither move other nodes to new slots nor rebuild the index,
// since the loop goes on from the current slot. Both ways of deleting are mixed in: by position
// for odd values, by key for even multiples of 3.
TEST(MapTest, DeletingDuringIterationVisitsEveryNodeOnce)
{
    IntMap map;
    for (int key = 0; key < 500; ++key) {
        map.Add(key * 7, key);
    }
    std::vector<int> visited;
    for (auto it = map.begin(); it != map.end(); ++it) {
        visited.push_back(it->Key);
        if (it->Value % 2 == 1) {
            map.DeleteAt(it.GetPosition());
        } else if (it->Value % 3 == 0) {
            map.Delete(it->Key);
        }
    }
    std::sort(visited.begin(), visited.end());
    ASSERT_EQ(visited.size(), 500u);
    for (int key = 0; key < 500; ++key) {
        EXPECT_EQ(visited[key], key * 7);
        EXPECT_EQ(map.Has(key * 7), key % 2 == 0 && key % 3 != 0) << key;
    }
}

// Delete given the key of one of its own nodes: the freed node's first bytes become the
// free-list link (null here), so a key read after the removal would be 0 and take the
// next node of the chain, key 0, with it.
TEST(MapTest, DeleteOfANodesOwnKeyRemovesOnlyThatKey)
{
    IntMap map;
    map.Add(31, 1);
    map.Add(0, 2); // the chain of slot 0: group 31..34 holds 31, then 0
    ASSERT_EQ(map.FindIndex(31), 31);
    ASSERT_EQ(map.FindIndex(0), 32);
    EXPECT_EQ(map.Delete(map.Key(map.FindIndex(31))), 1);
    EXPECT_EQ(map.GetCount(), 1);
    EXPECT_FALSE(map.Has(31));
    EXPECT_EQ(map.Get(0), 2);

    Vtrl::CHashTable<int> set;
    set.Add(31);
    set.Add(0);
    EXPECT_EQ(set.Delete(set.Value(set.FindIndex(31))), 1);
    EXPECT_TRUE(set.Has(0));
    EXPECT_FALSE(set.Has(31));
}

TEST(MapTest, GetOfAnAbsentKeyIsTheInternalError)
{
    IntMap map;
    EXPECT_THROW(map.Get(1), Vtrl::CInternalError);
    map.Add(2, 3);
    EXPECT_THROW(map.Get(1), Vtrl::CInternalError);
    EXPECT_EQ(map.FindIndex(1), -1);
    EXPECT_EQ(map.Lookup(1), nullptr);
    EXPECT_EQ(map.Get(2), 3);
}

TEST(MapTest, DeleteAllKeepsMemoryAndFreeBufferStartsAfresh)
{
    IntMap map;
    for (int key = 0; key < 40; ++key) {
        map.Add(key, key);
    }
    const int hashSize = map.GetHashSize();
    const int blocks = map.GetPool().GetBlockCount();
    map.DeleteAll();
    EXPECT_EQ(map.GetCount(), 0);
    EXPECT_EQ(map.GetHashSize(), hashSize);
    EXPECT_EQ(map.GetIndexSize(), hashSize);
    EXPECT_EQ(map.begin(), map.end());
    for (int key = 0; key < 40; ++key) {
        map.Add(key, key);
    }
    EXPECT_EQ(map.GetPool().GetBlockCount(), blocks) << "freed nodes are reused";
    map.FreeBuffer();
    EXPECT_EQ(map.GetHashSize(), 0);
    EXPECT_EQ(map.GetIndexSize(), 0);
    EXPECT_EQ(map.GetPool().GetBlockCount(), 0);
    map.Add(1, 1);
    EXPECT_EQ(map.GetHashSize(), 31);
    EXPECT_EQ(map.GetPool().GetNextBlockBytes(), 256);
}

TEST(MapTest, SetGetOrAddAndSeveralValuesPerKey)
{
    IntMap map;
    EXPECT_EQ(map.GetOrAdd(4), 0);
    map.GetOrAdd(4) = 9;
    map.Set(4, 11);
    map.Set(5, 12);
    EXPECT_EQ(map.GetCount(), 2);
    EXPECT_EQ(map.Get(4), 11);

    // A region pointer mapped to several indices.
    const int regions[2] = {};
    CMap<const int*, int> indices;
    for (int i = 0; i < 5; ++i) {
        // Add does not look for an existing key, so region 0 gets the values 0, 2 and 4, and
        // region 1 gets 1 and 3. Set would replace instead.
        indices.Add(&regions[i % 2], i);
    }
    std::vector<int> found;
    for (int slot = indices.FindIndex(&regions[0]); slot >= 0; slot = indices.FindNextIndex(&regions[0], slot)) {
        found.push_back(indices.Value(slot));
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<int>{0, 2, 4}));
    EXPECT_EQ(indices.Delete(&regions[0]), 3);
    EXPECT_EQ(indices.GetCount(), 2);
    EXPECT_FALSE(indices.Has(&regions[0]));
}

// Reports its lifetime through a counter owned by the test. The counter must outlive the objects,
// so the tests declare it outside the map's scope.
class CCounted : public Vtrl::IObject {
public:
    explicit CCounted(int* alive) : m_alive(alive) { ++*m_alive; }
    ~CCounted() override { --*m_alive; }

private:
    int* m_alive;
};

TEST(MapTest, ObjectMapSetReplacesAndReleases)
{
    int alive = 0;
    {
        CMap<CUnicodeString, Vtrl::CPtr<CCounted>> map;
        map.Set(u"a", Vtrl::CPtr<CCounted>(new CCounted(&alive)));
        map.Set(u"b", Vtrl::CPtr<CCounted>(new CCounted(&alive)));
        EXPECT_EQ(alive, 2);
        map.Set(u"a", Vtrl::CPtr<CCounted>(new CCounted(&alive)));
        EXPECT_EQ(alive, 2);
        EXPECT_EQ(map.GetCount(), 2);
        // Setting the object the map alone holds keeps it alive.
        CCounted* only = map.Get(u"b").Get();
        // The map holds the only reference. If Set released the old entry before securing the new
        // pointer, the count could reach 0 and destroy the object being stored.
        map.Set(u"b", map.Get(u"b"));
        EXPECT_EQ(map.Get(u"b").Get(), only);
        EXPECT_EQ(only->GetRefCount(), 1);
        EXPECT_EQ(map.Delete(u"a"), 1);
        EXPECT_EQ(alive, 1);
    }
    EXPECT_EQ(alive, 0);
}

// Set of an object map given the key of its own entry: the key must outlive the removal of
// that entry (a long key, so that its text is on the heap).
TEST(MapTest, ObjectMapSetWithTheEntrysOwnKey)
{
    int alive = 0;
    {
        CMap<CUnicodeString, Vtrl::CPtr<CCounted>> map;
        const CUnicodeString name(u'k', 40);
        map.Set(name, Vtrl::CPtr<CCounted>(new CCounted(&alive)));
        map.Set(map.Key(map.GetFirstPosition()), Vtrl::CPtr<CCounted>(new CCounted(&alive)));
        EXPECT_EQ(alive, 1);
        EXPECT_EQ(map.GetCount(), 1);
        EXPECT_EQ(map.Key(map.GetFirstPosition()), name);
        EXPECT_NE(map.Lookup(name), nullptr);
    }
    EXPECT_EQ(alive, 0);
}

TEST(MapTest, OracleWithIntKeys)
{
    std::mt19937 random(20240611);
    IntMap map;
    std::unordered_map<int, int> oracle;
    for (int step = 0; step < 200'000; ++step) {
        const int key = static_cast<int>(random() % 5000) * 31; // many collisions at every size
        switch (random() % 4) {
        case 0:
        case 1:
            map.Set(key, step);
            oracle[key] = step;
            break;
        case 2:
            ASSERT_EQ(map.Delete(key), static_cast<int>(oracle.erase(key)));
            break;
        default: {
            const int* value = map.Lookup(key);
            const auto it = oracle.find(key);
            ASSERT_EQ(value != nullptr, it != oracle.end());
            if (value != nullptr) {
                ASSERT_EQ(*value, it->second);
            }
        }
        }
        ASSERT_EQ(map.GetCount(), static_cast<int>(oracle.size()));
    }
    int visited = 0;
    for (const auto& node : map) {
        ASSERT_EQ(oracle.at(node.Key), node.Value);
        ++visited;
    }
    EXPECT_EQ(visited, static_cast<int>(oracle.size()));
}

TEST(MapTest, OracleWithStringKeys)
{
    std::mt19937 random(7);
    Vtrl::CUnicodeStringMap<CUnicodeString> map;
    std::map<std::u16string, std::u16string> oracle;
    for (int step = 0; step < 30'000; ++step) {
        std::u16string key;
        // Lengths 0 to 3 over six letters give only 1 + 6 + 36 + 216 = 259 keys, the empty string
        // among them, so replacements and deletions of present keys are frequent.
        const int length = static_cast<int>(random() % 4);
        for (int i = 0; i < length; ++i) {
            key.push_back(static_cast<char16_t>(u'a' + random() % 6));
        }
        const CUnicodeString mapKey(key);
        if (random() % 3 != 0) {
            const std::u16string value = key + u"=" + static_cast<char16_t>(u'0' + step % 10);
            map.Set(mapKey, CUnicodeString(value));
            oracle[key] = value;
        } else {
            ASSERT_EQ(map.Delete(mapKey), static_cast<int>(oracle.erase(key)));
        }
    }
    ASSERT_EQ(map.GetCount(), static_cast<int>(oracle.size()));
    for (const auto& [key, value] : oracle) {
        ASSERT_EQ(map.Get(CUnicodeString(key)), CUnicodeString(value));
    }
}

// Bit-set keys: sets equal up to trailing zero words are one key.
TEST(MapTest, OracleWithBitSetKeys)
{
    std::mt19937 random(99);
    CMap<CDynamicBitSet, double> map;
    std::map<std::vector<uint32_t>, double> oracle; // words without trailing zeros
    for (int step = 0; step < 20'000; ++step) {
        CDynamicBitSet key;
        const int bits = static_cast<int>(random() % 3);
        for (int i = 0; i < bits; ++i) {
            key.Set(static_cast<int>(random() % 70));
        }
        if (random() % 2 == 0) {
            key.Grow(key.GetWordCount() + 1 + static_cast<int>(random() % 3)); // zero words
        }
        std::vector<uint32_t> words(key.GetWords(), key.GetWords() + key.GetWordCount());
        while (!words.empty() && words.back() == 0) {
            words.pop_back();
        }
        if (random() % 4 != 0) {
            // GetOrAdd has to start a new entry at 0, as the oracle's operator[] does. Multiples
            // of 0.5 are exact in a double, so the sums can be compared for equality.
            map.GetOrAdd(key) += 0.5;
            oracle[words] += 0.5;
        } else {
            ASSERT_EQ(map.Delete(key), static_cast<int>(oracle.erase(words)));
        }
    }
    ASSERT_EQ(map.GetCount(), static_cast<int>(oracle.size()));
    for (const auto& node : map) {
        std::vector<uint32_t> words(node.Key.GetWords(), node.Key.GetWords() + node.Key.GetWordCount());
        while (!words.empty() && words.back() == 0) {
            words.pop_back();
        }
        ASSERT_EQ(oracle.at(words), node.Value);
    }
}

TEST(HashTableTest, SetsOfIntsAndPointers)
{
    Vtrl::CHashTable<int> set;
    // All three values share primary slot 1. Set finds the second 1 already present and leaves
    // three elements; the Add below stores a duplicate, which Delete removes together with the
    // first.
    for (int value : {1, 32, 63, 1}) {
        set.Set(value);
    }
    EXPECT_EQ(set.GetCount(), 3);
    set.Add(1);
    EXPECT_EQ(set.GetCount(), 4);
    EXPECT_EQ(set.Delete(1), 2);
    EXPECT_TRUE(set.Has(32));
    EXPECT_FALSE(set.Has(1));
    std::vector<int> order;
    for (const auto& node : set) {
        order.push_back(node.Value);
    }
    EXPECT_EQ(order, (std::vector<int>{32, 63}));

    int objects[3] = {};
    Vtrl::CHashTable<int*> pointers;
    for (int* p : {&objects[0], &objects[2], &objects[0]}) {
        pointers.Set(p);
    }
    EXPECT_EQ(pointers.GetCount(), 2);
    EXPECT_TRUE(pointers.Has(&objects[2]));
    EXPECT_FALSE(pointers.Has(&objects[1]));
}

// Counts the allocations that go through it and leaves the work to the default manager. Free has
// to forward to that same manager, as the blocks came from there.
class CCountingManager : public Vtrl::CMemoryManager {
public:
    void* Alloc(size_t size) override
    {
        ++allocations;
        return Vtrl::DefaultMemoryManager().Alloc(size);
    }
    void Free(void* block) override { Vtrl::DefaultMemoryManager().Free(block); }
    int allocations = 0;
};

TEST(MapTest, MallocMapStaysOffTheCurrentMemoryManager)
{
    CCountingManager manager;
    {
        Vtrl::CMemoryManagerSwitcher switcher(&manager);
        Vtrl::CMallocUnicodeStringMap<int> offHeap;
        for (int i = 0; i < 100; ++i) {
            offHeap.Add(CUnicodeString::FromUtf8(std::to_string(i)), i);
        }
        EXPECT_EQ(manager.allocations, 0);
        // The ordinary map is the counter-check: it shows that the counting manager is really in
        // use, so the zero above means something.
        Vtrl::CUnicodeStringMap<int> onHeap;
        onHeap.Add(u"x", 1);
        EXPECT_GT(manager.allocations, 0);
    }
}

TEST(MapTest, MoveHandsTheNodesOver)
{
    IntMap first;
    for (int key = 0; key < 100; ++key) {
        first.Add(key, key + 1);
    }
    const int* node = first.Lookup(50);
    IntMap second(std::move(first));
    EXPECT_EQ(first.GetCount(), 0);
    EXPECT_EQ(first.GetHashSize(), 0);
    EXPECT_EQ(second.GetCount(), 100);
    EXPECT_EQ(second.Lookup(50), node);
    first = std::move(second);
    EXPECT_EQ(first.Get(99), 100);
    first.Add(1000, 1);
    EXPECT_EQ(first.GetCount(), 101);
}

} // namespace
