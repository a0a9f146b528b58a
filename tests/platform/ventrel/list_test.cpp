// Intrusive lists: linking, insertion, detaching, appending, deletion and misuse, against a vector model.
#include "Vtrl/list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace {

// Counts each CItem destroyed, including locals and copies in other tests, so a test that reads it
// must reset it first.
int g_destroyed = 0;

// The node base holds the links and is given the item's own type, so GetNext and GetPrev return
// CItem pointers without a cast.
struct CItem : Vtrl::CListNode<CItem> {
    explicit CItem(int value) : value(value) {}
    ~CItem() { ++g_destroyed; }
    int value;
};

using CItemList = Vtrl::CList<CItem>;

// The values front to back, checked against the walk back to front and the node links.
std::vector<int> Values(const CItemList& list)
{
    // Walking both ways finds a wrong back link that the forward walk would miss. The checks are
    // EXPECT and not ASSERT because gtest's ASSERT macros need a function that returns void.
    std::vector<int> forward;
    for (CItem* item = list.GetFirst(); item != nullptr; item = item->GetNext()) {
        EXPECT_EQ(item->GetList(), &list);
        forward.push_back(item->value);
    }
    std::vector<int> backward;
    for (CItem* item = list.GetLast(); item != nullptr; item = item->GetPrev()) {
        backward.push_back(item->value);
    }
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(list.GetCount(), static_cast<int>(forward.size()));
    EXPECT_EQ(list.IsEmpty(), forward.empty());
    return forward;
}

TEST(ListTest, AddInsertAndDetach)
{
    // Locals are destroyed in reverse order, so the list goes first, while its nodes still exist.
    CItem a(1), b(2), c(3), d(4), e(5);
    CItemList list;
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetFirst(), nullptr);
    EXPECT_EQ(list.GetLast(), nullptr);

    list.AddLast(&b);
    list.AddFirst(&a);
    list.AddLast(&d);
    // The list is 1, 2, 4 here: 3 goes in before 4, then 5 after 4, which also makes 5 the new
    // last node.
    list.InsertBefore(&c, &d);
    list.InsertAfter(&e, &d);
    EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(a.GetPrev(), nullptr);
    EXPECT_EQ(e.GetNext(), nullptr);

    // Covers the middle through the list, then both ends through the nodes themselves. 2 and 4
    // must end up joined.
    list.Detach(&c);
    EXPECT_FALSE(c.IsInList());
    EXPECT_EQ(c.GetNext(), nullptr);
    EXPECT_EQ(c.GetPrev(), nullptr);
    a.Detach();
    e.Detach();
    EXPECT_EQ(Values(list), (std::vector<int>{2, 4}));
    // Detached nodes can be linked again: 2, 4 becomes 2, 4, 1 and then 5, 2, 4, 1.
    list.InsertAfter(&a, &d);
    list.InsertBefore(&e, &b);
    EXPECT_EQ(Values(list), (std::vector<int>{5, 2, 4, 1}));
    list.DetachAll();
    EXPECT_EQ(Values(list), std::vector<int>{});
    EXPECT_FALSE(b.IsInList());
}

TEST(ListTest, NodeDetachesWhenDestroyedAndListUnlinksWhenDestroyed)
{
    // keep outlives the list and temporary dies before it, so both orders of destruction are
    // covered.
    CItem keep(1);
    {
        CItemList list;
        list.AddLast(&keep);
        {
            CItem temporary(2);
            list.AddLast(&temporary);
            EXPECT_EQ(Values(list), (std::vector<int>{1, 2}));
        }
        EXPECT_EQ(Values(list), (std::vector<int>{1}));
    }
    EXPECT_FALSE(keep.IsInList());
    EXPECT_EQ(keep.GetList(), nullptr);
}

TEST(ListTest, CopiesOfNodesAreNotLinked)
{
    CItem a(1);
    CItemList list;
    list.AddLast(&a);
    // Copying takes the value but not the links.
    CItem copy = a;
    EXPECT_FALSE(copy.IsInList());
    EXPECT_EQ(copy.value, 1);
    CItem b(2);
    list.AddLast(&b);
    // Assignment replaces the value only: b stays in its list, right after a.
    b = copy;
    EXPECT_EQ(b.value, 1);
    EXPECT_EQ(b.GetList(), &list);
    EXPECT_EQ(a.GetNext(), &b);
}

TEST(ListTest, AppendListMovesEveryNodeInOrder)
{
    CItem items[] = {CItem(1), CItem(2), CItem(3), CItem(4)};
    CItemList first;
    CItemList second;
    // Appending an empty list to an empty one must change nothing.
    first.AppendList(second);
    EXPECT_TRUE(first.IsEmpty());
    second.AddLast(&items[2]);
    second.AddLast(&items[3]);
    first.AppendList(second);
    EXPECT_EQ(Values(first), (std::vector<int>{3, 4}));
    EXPECT_TRUE(second.IsEmpty());
    second.AddLast(&items[0]);
    second.AddLast(&items[1]);
    // The nodes 3 and 4 go behind 1 and 2. Appending a list to itself, as next, leaves it as it
    // was.
    second.AppendList(first);
    second.AppendList(second);
    EXPECT_EQ(Values(second), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(first.IsEmpty());

    // Values also checks GetList, so the moved nodes have to name the new list as their owner.
    CItemList moved(std::move(second));
    EXPECT_EQ(Values(moved), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(second.IsEmpty()); // NOLINT(bugprone-use-after-move): the rule under test
}

TEST(ListTest, DeleteAllDeletesEveryNode)
{
    CItemList list;
    for (int i = 0; i < 5; ++i) {
        // DeleteAll deletes the nodes, so they must come from new, unlike the stack items in the
        // other tests.
        list.AddLast(new CItem(i));
    }
    g_destroyed = 0;
    list.DeleteAll();
    EXPECT_EQ(g_destroyed, 5);
    EXPECT_TRUE(list.IsEmpty());
    // A second call finds the list empty, so the count stays at 5.
    list.DeleteAll();
    EXPECT_EQ(g_destroyed, 5);
}

TEST(ListTest, MisuseIsTheInternalError)
{
    CItem a(1), b(2), c(3);
    CItemList list;
    CItemList other;
    // a is in one list, b in the other and c in none, which gives the calls below a node already
    // linked, a foreign anchor and a node to detach that is not in the list.
    list.AddLast(&a);
    other.AddLast(&b);
    EXPECT_THROW(list.AddLast(&a), Vtrl::CInternalError);
    EXPECT_THROW(list.AddFirst(&b), Vtrl::CInternalError);
    EXPECT_THROW(list.AddLast(nullptr), Vtrl::CInternalError);
    EXPECT_THROW(list.InsertBefore(&c, &b), Vtrl::CInternalError);
    EXPECT_THROW(list.InsertAfter(&c, nullptr), Vtrl::CInternalError);
    EXPECT_THROW(list.Detach(&b), Vtrl::CInternalError);
    EXPECT_THROW(list.Detach(&c), Vtrl::CInternalError);
    // The refused calls must leave both lists and c as they were.
    EXPECT_EQ(Values(list), (std::vector<int>{1}));
    EXPECT_EQ(Values(other), (std::vector<int>{2}));
    EXPECT_FALSE(c.IsInList());
}

TEST(ListTest, RandomOperationsAgreeWithAVectorModel)
{
    // The fixed seed repeats the same sequence in each run.
    std::mt19937 random(31337);
    std::vector<std::unique_ptr<CItem>> pool;
    // An item's value is its index in the pool, which lets a value from the model lead back to its
    // node.
    for (int i = 0; i < 40; ++i) {
        pool.push_back(std::make_unique<CItem>(i));
    }
    CItemList list;
    std::vector<int> model;
    for (int step = 0; step < 5000; ++step) {
        CItem* item = pool[random() % pool.size()].get();
        // Looked up before the list changes. For an unlinked item it is end(), and the erase below
        // is reached only after the check that it is not.
        const auto position = std::find(model.begin(), model.end(), item->value);
        if (item->IsInList()) {
            ASSERT_NE(position, model.end());
            item->Detach();
            model.erase(position);
        } else if (model.empty() || random() % 4 == 0) {
            if (random() % 2 == 0) {
                list.AddFirst(item);
                model.insert(model.begin(), item->value);
            } else {
                list.AddLast(item);
                model.push_back(item->value);
            }
        } else {
            // The model is not empty in this branch, so the modulo is valid. The item is unlinked
            // and so not in the model, which means it cannot be its own anchor.
            const size_t at = random() % model.size();
            CItem* anchor = pool[static_cast<size_t>(model[at])].get();
            if (random() % 2 == 0) {
                list.InsertBefore(item, anchor);
                model.insert(model.begin() + static_cast<long>(at), item->value);
            } else {
                list.InsertAfter(item, anchor);
                // Index at + 1 is the place just behind the anchor, and equals the size when the
                // anchor is last.
                model.insert(model.begin() + static_cast<long>(at) + 1, item->value);
            }
        }
        // A full comparison walks the whole list, so it runs only on every 97th step and once more
        // after the loop.
        if (step % 97 == 0) {
            ASSERT_EQ(Values(list), model) << step;
        }
    }
    EXPECT_EQ(Values(list), model);
}

} // namespace
