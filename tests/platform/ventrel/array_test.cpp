// Growable arrays: growth and inline rules, item construction, ownership, failures, and a std::vector oracle.
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "Vtrl/rational.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Vtrl::CArray;
using Vtrl::CFastArray;
using Vtrl::CUnicodeString;

// A memory manager that counts its live blocks and can be told to refuse.
class CTestManager : public Vtrl::CMemoryManager {
public:
    // Refusal is tested before the counters are touched, so a refused request leaves both counts
    // as they were. A test can then provoke failures and still compare the counts exactly.
    void* Alloc(size_t size) override
    {
        if (refuse) {
            Vtrl::ThrowMemoryException();
        }
        ++allocations;
        ++live;
        void* block = std::malloc(size);
        if (block == nullptr) {
            Vtrl::ThrowMemoryException();
        }
        return block;
    }
    // Ignores the refuse flag, so buffers can be given back even while new requests are turned
    // down. Only the live count falls; allocations keeps the total ever granted.
    void Free(void* block) override
    {
        --live;
        std::free(block);
    }
    bool refuse = false;
    int allocations = 0;
    int live = 0;
};

// An item with a constructor, a destructor and a count of live instances: it takes
// the path of items that are not plain.
struct CTracked {
    CTracked() { ++alive; }
    explicit CTracked(int v) : value(v) { ++alive; }
    CTracked(const CTracked& other) : value(other.value) { ++alive; }
    // The source is marked with -1 but still counts as alive until its destructor runs. The random
    // test only uses 0 and positive values, so a moved-from item left in an array would show up as
    // a mismatch.
    CTracked(CTracked&& other) noexcept : value(other.value)
    {
        other.value = -1;
        ++alive;
    }
    // Assignment leaves the count alone because both objects already exist. Declaring it also
    // means there is no move assignment, so assigning from a temporary copies the value and does
    // not mark the source.
    CTracked& operator=(const CTracked&) = default;
    ~CTracked() { --alive; }
    int value = 0;
    static inline int alive = 0;
};

// Appends the given number of items one by one and notes the capacity after an Add whenever it
// differs from the last one noted. The starting capacity of 0 is not in the result, since the
// first note is taken after the first Add.
std::vector<int> Capacities(int items)
{
    CArray<int> array;
    std::vector<int> seen;
    for (int i = 0; i < items; ++i) {
        array.Add(i);
        if (seen.empty() || seen.back() != array.GetBufferSize()) {
            seen.push_back(array.GetBufferSize());
        }
    }
    return seen;
}

// A step adds the largest of 8, half the capacity and the shortfall. From 24 it adds 12 to give
// 36, from 36 it adds 18 to give 54, and from 81 it adds 40, half rounded down, to give 121. Item
// 82 is the first that does not fit in 81, hence the two calls.
TEST(Array, GrowthStepsOfAppending)
{
    EXPECT_EQ(Capacities(81), (std::vector<int>{8, 16, 24, 36, 54, 81}));
    EXPECT_EQ(Capacities(82), (std::vector<int>{8, 16, 24, 36, 54, 81, 121}));
}

TEST(Array, GrowthOfSetSizeAndGrow)
{
    struct Case {
        int startCapacity;
        int newSize;
        int expectedCapacity;
    };
    // Each row is checked against the same rule. From 8 to 100 the shortfall of 92 wins and the
    // result is exact; from 100 to 151 the shortfall of 51 just beats the half of 50; from 8 to 3
    // nothing shrinks.
    const Case cases[] = {
        {0, 1000, 1000}, {0, 1, 8}, {0, 8, 8},     {8, 9, 16},      {8, 100, 100},
        {8, 8, 8},       {8, 3, 8}, {81, 82, 121}, {100, 151, 151},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.startCapacity << " -> " << c.newSize);
        CArray<int> array;
        array.SetBufferSize(c.startCapacity);
        array.SetSize(c.newSize);
        EXPECT_EQ(array.GetSize(), c.newSize);
        EXPECT_EQ(array.GetBufferSize(), c.expectedCapacity);

        // Grow follows the same capacity rule as SetSize but only makes room: the size stays 0.
        // Using the malloc array here also shows that the rule does not depend on where the memory
        // comes from.
        Vtrl::CMallocArray<int> onMalloc;
        onMalloc.SetBufferSize(c.startCapacity);
        onMalloc.Grow(c.newSize);
        EXPECT_EQ(onMalloc.GetSize(), 0);
        EXPECT_EQ(onMalloc.GetBufferSize(), c.expectedCapacity);
    }
}

TEST(Array, EmptyArrayHasNoBuffer)
{
    CArray<int> array;
    EXPECT_EQ(array.GetPtr(), nullptr);
    EXPECT_EQ(array.GetBufferSize(), 0);
    array.SetBufferSize(8);
    EXPECT_EQ(array.GetPtr(), nullptr); // no items, so no pointer even with a buffer
    array.Add(5);
    ASSERT_NE(array.GetPtr(), nullptr);
    array.FreeBuffer();
    EXPECT_EQ(array.GetBufferSize(), 0);
    EXPECT_EQ(array.GetPtr(), nullptr);
}

// Shrinking keeps the buffer; growing again makes the new items as their type says,
// even though the old values are still in the memory.
template <class T> struct ItemCase;

// Each specialisation supplies a value that must fail IsNew for every index used, and a test for
// the state a fresh item has. If Marked could yield a fresh-looking value, leftovers from before a
// shrink would go unnoticed.
template <> struct ItemCase<Vtrl::CPoint> {
    static Vtrl::CPoint Marked(int i) { return {i + 1, -i - 1}; }
    static bool IsNew(const Vtrl::CPoint& p) { return p == Vtrl::CPoint(0, 0); }
};
template <> struct ItemCase<Vtrl::CRect> {
    static Vtrl::CRect Marked(int i) { return {i + 1, 2, 3, 4}; }
    static bool IsNew(const Vtrl::CRect& r) { return r == Vtrl::CRect(0, 0, 0, 0); }
};
template <> struct ItemCase<Vtrl::rational> {
    // The fraction may reduce, as 3/3 does for i = 1, but its numerator is at least 2 before
    // reduction and so cannot become 0, which is what IsNew looks for.
    static Vtrl::rational Marked(int i) { return Vtrl::rational(i + 2, 3); }
    static bool IsNew(const Vtrl::rational& r) { return r.Numerator() == 0 && r.Denominator() == 1; }
};
template <> struct ItemCase<CUnicodeString> {
    static CUnicodeString Marked(int i) { return CUnicodeString(u'x', 40 + i); }
    static bool IsNew(const CUnicodeString& s) { return s.IsEmpty(); }
};
template <> struct ItemCase<CArray<int>> {
    static CArray<int> Marked(int i)
    {
        CArray<int> inner;
        inner.SetSize(i + 1);
        return inner;
    }
    // A fresh inner array must own nothing at all, so the capacity and both pointers are tested as
    // well as the size. An inner array that was merely emptied but kept its buffer would fail.
    static bool IsNew(const CArray<int>& a)
    {
        return a.GetSize() == 0 && a.GetBufferSize() == 0 && a.GetPtr() == nullptr && a.begin() == nullptr;
    }
};
class CPlainObject : public Vtrl::IObject {};

template <> struct ItemCase<Vtrl::CPtr<Vtrl::IObject>> {
    static Vtrl::CPtr<Vtrl::IObject> Marked(int) { return Vtrl::CPtr<Vtrl::IObject>(new CPlainObject); }
    static bool IsNew(const Vtrl::CPtr<Vtrl::IObject>& p) { return p.IsNull(); }
};
// Serves the array declared with the zero-initialising traits. Plain integer items are otherwise
// left uninitialised, so expecting 0 only makes sense with those traits.
template <> struct ItemCase<int64_t> {
    static int64_t Marked(int i) { return -1000 - i; }
    static bool IsNew(int64_t v) { return v == 0; }
};

template <class A> class ArrayItems : public testing::Test {
};

using ItemArrays = testing::Types<CArray<Vtrl::CPoint>, CArray<Vtrl::CRect>, CArray<Vtrl::rational>,
                                  CArray<CUnicodeString>, CArray<CArray<int>>, CArray<Vtrl::CPtr<Vtrl::IObject>>,
                                  CArray<int64_t, Vtrl::ZeroInitArrayItemTraits<int64_t>>, CFastArray<Vtrl::CPoint, 4>,
                                  CFastArray<CUnicodeString, 2>>;
TYPED_TEST_SUITE(ArrayItems, ItemArrays);

// Fills six items with marked values, shrinks to two and grows back to six in the same buffer. The
// old marks of items 2 to 5 may still be in that memory, so the array has to make those items anew
// and not just raise its size.
TYPED_TEST(ArrayItems, ShrinkKeepsBufferAndRegrowMakesNewItems)
{
    using T = typename TypeParam::value_type;
    TypeParam array;
    array.SetSize(6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(ItemCase<T>::IsNew(array[i])) << i;
        array[i] = ItemCase<T>::Marked(i);
    }
    // For the fast arrays six items exceed the inline room, so this is a heap capacity: 4 + 4 = 8
    // for the points and 2 + 4 = 6 for the strings. Shrinking to two items must not bring them
    // back inline.
    const int capacity = array.GetBufferSize();
    const T* buffer = array.GetPtr();
    array.SetSize(2);
    EXPECT_EQ(array.GetBufferSize(), capacity);
    EXPECT_EQ(array.GetPtr(), buffer);
    array.SetSize(6);
    EXPECT_EQ(array.GetPtr(), buffer);
    // Item 1 was below the reduced size, so it must have kept its mark; only the items that were
    // dropped are made again.
    EXPECT_FALSE(ItemCase<T>::IsNew(array[1]));
    for (int i = 2; i < 6; ++i) {
        EXPECT_TRUE(ItemCase<T>::IsNew(array[i])) << i;
    }
}

TEST(Array, CopyTo)
{
    CArray<CUnicodeString> source;
    for (int i = 0; i < 20; ++i) {
        source.Add(CUnicodeString(u'a', i));
    }
    ASSERT_EQ(source.GetBufferSize(), 24);

    const CUnicodeString* before = source.GetPtr();
    // Copying an array onto itself must leave the size, capacity and pointer alone. Clearing the
    // destination before reading the source would lose all the items here.
    source.CopyTo(source);
    EXPECT_EQ(source.GetSize(), 20);
    EXPECT_EQ(source.GetBufferSize(), 24);
    EXPECT_EQ(source.GetPtr(), before);
    EXPECT_EQ(source[19], CUnicodeString(u'a', 19));

    CArray<CUnicodeString> larger;
    larger.SetBufferSize(100);
    larger.Add(u"old");
    // The destination has room for 100, so it keeps its buffer and its capacity; its old item is
    // replaced, not added to.
    source.CopyTo(larger);
    EXPECT_EQ(larger.GetBufferSize(), 100);
    ASSERT_EQ(larger.GetSize(), 20);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(larger[i], source[i]);
    }

    // A destination too small gets an exact reservation, as does a copy.
    CArray<CUnicodeString> smaller;
    smaller.Add(u"old");
    // The smaller array had grown to 8, and 20 items do not fit. The new capacity is 20 and not
    // the source's 24, so neither the growth rule nor the source's spare room plays a part.
    source.CopyTo(smaller);
    EXPECT_EQ(smaller.GetBufferSize(), 20);
    const CArray<CUnicodeString> copy(source);
    EXPECT_EQ(copy.GetBufferSize(), 20);
    EXPECT_EQ(copy[7], source[7]);
    EXPECT_NE(copy.GetPtr(), source.GetPtr());
}

TEST(Array, CountZeroChangesNothing)
{
    // The arguments of InsertAt are item, index, count. A count of zero or below does nothing, and
    // on an empty array it must not even allocate a first buffer.
    CArray<int> empty;
    empty.InsertAt(5, 0, 0);
    empty.InsertAt(5, 0, -3);
    empty.DeleteAt(0, 0);
    EXPECT_EQ(empty.GetSize(), 0);
    EXPECT_EQ(empty.GetBufferSize(), 0);

    CArray<int> array;
    for (int i = 0; i < 5; ++i) {
        array.Add(i);
    }
    const int* buffer = array.GetPtr();
    array.InsertAt(9, 2, 0);
    // Index 5 equals the size. It is accepted here because the count is 0, so no item past the end
    // is touched.
    array.DeleteAt(5, 0);
    array.DeleteAt(2, 0);
    ASSERT_EQ(array.GetSize(), 5);
    EXPECT_EQ(array.GetPtr(), buffer);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(array[i], i);
    }
}

TEST(Array, InsertSpaceOpensAGapForTheCaller)
{
    CArray<int> numbers;
    for (int v : {1, 2, 3, 4}) {
        numbers.Add(v);
    }
    // The second argument is the size wanted afterwards, not the width of the gap: going from 4
    // items to 7 opens three places at index 1 and pushes 2, 3 and 4 to the back. Seven still fit
    // in the capacity of 8.
    numbers.InsertSpace(1, 7);
    ASSERT_EQ(numbers.GetSize(), 7);
    EXPECT_EQ(numbers.GetBufferSize(), 8);
    numbers[1] = 10;
    numbers[2] = 11;
    numbers[3] = 12;
    EXPECT_EQ(std::vector<int>(numbers.begin(), numbers.end()), (std::vector<int>{1, 10, 11, 12, 2, 3, 4}));

    // Strings in the gap can be assigned.
    CArray<CUnicodeString> texts;
    texts.Add(u"a");
    texts.Add(u"b");
    // Opening the gap at index 2, the current end, amounts to appending two items. They are
    // constructed empty strings, which is why they can be assigned to.
    texts.InsertSpace(2, 4);
    EXPECT_TRUE(texts[2].IsEmpty());
    texts[2] = u"c";
    texts[3] = u"d";
    texts.InsertSpace(0, 5);
    texts[0] = u"z";
    std::u16string joined;
    for (const CUnicodeString& t : texts) {
        joined += t.View();
    }
    EXPECT_EQ(joined, u"zabcd");
}

TEST(Array, AddAndInsertOfOwnItemSurviveReallocation)
{
    CArray<CUnicodeString> texts;
    for (int i = 0; i < 8; ++i) {
        texts.Add(CUnicodeString(u'q', 30 + i));
    }
    ASSERT_EQ(texts.GetBufferSize(), 8);
    // The array is full, so this Add replaces the buffer while its argument refers into the old
    // one. The item must be copied before the old buffer goes.
    texts.Add(texts[0]);
    EXPECT_EQ(texts.GetBufferSize(), 16);
    EXPECT_EQ(texts[8], CUnicodeString(u'q', 30));

    // Nine items plus nine exceed 16, so the buffer is replaced again. Even without that,
    // inserting at the front would shift item 3 while it is being copied. The source string of 33
    // characters ends up at index 3 + 9 = 12.
    texts.InsertAt(texts[3], 0, 9);
    ASSERT_EQ(texts.GetSize(), 18);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(texts[i], CUnicodeString(u'q', 33));
    }
    EXPECT_EQ(texts[12], CUnicodeString(u'q', 33));

    // Doubling from 18 to 36 exceeds the capacity of 24, so the source items move during the
    // append. The last new item must equal the last old one, at index 17.
    texts.AddArray(texts);
    ASSERT_EQ(texts.GetSize(), 36);
    EXPECT_EQ(texts[35], texts[17]);
}

TEST(Array, FailedAllocationKeepsBufferAndItems)
{
    // The manager is declared before the arrays so that it is destroyed after them: their
    // destructors still have to hand their buffers back to it.
    CTestManager manager;
    Vtrl::CMemoryManagerSwitcher scope(&manager);

    CArray<CUnicodeString> texts;
    CArray<int> numbers;
    CFastArray<int, 4> fast;
    // Eight items fill both heap arrays to their first capacity and four fill the inline room, so
    // each call that follows needs a new buffer and runs into the refusal.
    for (int i = 0; i < 8; ++i) {
        texts.Add(CUnicodeString(u'w', 20 + i));
        numbers.Add(i);
        if (i < 4) {
            fast.Add(i);
        }
    }
    const CUnicodeString* textBuffer = texts.GetPtr();
    const int* numberBuffer = numbers.GetPtr();
    manager.refuse = true;
    EXPECT_THROW(texts.Add(u"more"), Vtrl::CMemoryException);
    EXPECT_THROW(texts.InsertAt(u"more", 3, 2), Vtrl::CMemoryException);
    EXPECT_THROW(numbers.SetSize(100), Vtrl::CMemoryException);
    EXPECT_THROW(numbers.SetBufferSize(20), Vtrl::CMemoryException);
    EXPECT_THROW(numbers.InsertSpace(0, 9), Vtrl::CMemoryException);
    EXPECT_THROW(fast.Add(4), Vtrl::CMemoryException);
    manager.refuse = false;

    ASSERT_EQ(texts.GetSize(), 8);
    EXPECT_EQ(texts.GetBufferSize(), 8);
    EXPECT_EQ(texts.GetPtr(), textBuffer);
    ASSERT_EQ(numbers.GetSize(), 8);
    EXPECT_EQ(numbers.GetBufferSize(), 8);
    EXPECT_EQ(numbers.GetPtr(), numberBuffer);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(texts[i], CUnicodeString(u'w', 20 + i));
        EXPECT_EQ(numbers[i], i);
    }
    EXPECT_TRUE(fast.IsInline());
    EXPECT_EQ(fast.GetSize(), 4);
    EXPECT_EQ(fast[3], 3);
}

// An item whose copy raises once `copiesLeft` copies have been made.
struct CCopyLimited : CTracked {
    CCopyLimited() = default;
    // The base copy constructor runs first and raises the count of live instances. When the body
    // then throws, the language destroys the base part again, so a failed copy leaves the count
    // unchanged.
    CCopyLimited(const CCopyLimited& other) : CTracked(other)
    {
        if (--copiesLeft < 0) {
            throw std::runtime_error("copy refused");
        }
    }
    // Moving does not use up copiesLeft, so only real copies count towards the limit.
    CCopyLimited(CCopyLimited&&) noexcept = default;
    CCopyLimited& operator=(const CCopyLimited&) = default;
    static inline int copiesLeft = 0;
};

// The copy constructor reserves exactly, then copies; a copy that raises on the last item
// must give that reservation back.
TEST(Array, CopyConstructionThatRaisesFreesItsBuffer)
{
    CTestManager manager;
    Vtrl::CMemoryManagerSwitcher scope(&manager);
    {
        CArray<CCopyLimited> source;
        // The items are default constructed, so no copy is spent here. The only live block
        // afterwards is this array's buffer.
        source.SetSize(3);
        const int before = CTracked::alive;
        ASSERT_EQ(manager.live, 1);
        // Two copies succeed, taking the counter to 1 and then 0; the third takes it to -1 and
        // throws. By then the new buffer holds two finished items, which must be destroyed before
        // the buffer is freed.
        CCopyLimited::copiesLeft = 2;
        EXPECT_THROW(CArray<CCopyLimited> copy(source), std::runtime_error);
        EXPECT_EQ(manager.live, 1);
        EXPECT_EQ(CTracked::alive, before);
    }
    EXPECT_EQ(manager.live, 0);
}

TEST(Array, BuffersReturnToTheManagerThatGaveThem)
{
    CTestManager manager;
    {
        CArray<int> numbers;
        {
            Vtrl::CMemoryManagerSwitcher scope(&manager);
            // The buffer is taken while the test manager is current, but freed after the switcher
            // has gone. The live count can only return to 0 if the array remembers which manager
            // gave it the buffer.
            numbers.SetSize(10);
        }
        EXPECT_EQ(manager.live, 1);
        numbers.FreeBuffer();
        EXPECT_EQ(manager.live, 0);

        // The malloc array never touches the current manager.
        Vtrl::CMemoryManagerSwitcher scope(&manager);
        Vtrl::CMallocArray<int> onMalloc;
        // One hundred items cannot fit inline in the fast array either, so both arrays need the
        // heap. The allocation count staying at 1, from the first array, shows that they went
        // elsewhere.
        onMalloc.SetSize(100);
        Vtrl::CMallocFastArray<int, 2> fastOnMalloc;
        fastOnMalloc.SetSize(100);
        EXPECT_EQ(manager.allocations, 1);
    }
    EXPECT_EQ(manager.live, 0);
}

// --- Fast arrays ---------------------------------------------------------

TEST(FastArray, InlineItemsUseNoHeap)
{
    CTestManager manager;
    Vtrl::CMemoryManagerSwitcher scope(&manager);

    CFastArray<Vtrl::CPoint, 4> points;
    EXPECT_TRUE(points.IsInline());
    EXPECT_EQ(points.GetBufferSize(), 4);
    for (int i = 0; i < 4; ++i) {
        points.Add({i, i});
    }
    EXPECT_EQ(manager.allocations, 0);
    EXPECT_TRUE(points.IsInline());

    points.Add({4, 4});
    EXPECT_EQ(points.GetBufferSize(), 8); // 4 + max(1, 4, 2)
    EXPECT_FALSE(points.IsInline());
    EXPECT_EQ(manager.live, 1);

    // Removes points 1 and 2, leaving 0, 3 and 4. Three items would fit inline, yet they stay on
    // the heap until SetBufferSize asks for less room.
    points.DeleteAt(1, 2);
    EXPECT_EQ(points.GetBufferSize(), 8); // removing items never reallocates
    // Asking for no more than the inline room moves the items back into the object and returns the
    // heap block.
    points.SetBufferSize(4);
    EXPECT_TRUE(points.IsInline());
    EXPECT_EQ(points.GetBufferSize(), 4);
    EXPECT_EQ(manager.live, 0);
    ASSERT_EQ(points.GetSize(), 3);
    EXPECT_EQ(points[0], Vtrl::CPoint(0, 0));
    EXPECT_EQ(points[1], Vtrl::CPoint(3, 3));
    EXPECT_EQ(points[2], Vtrl::CPoint(4, 4));

    points.SetSize(1);
    points.SetBufferSize(2); // at most N: stays inline
    EXPECT_TRUE(points.IsInline());
    EXPECT_EQ(points.GetBufferSize(), 4);
}

// The inline count takes the place of the fixed minimum of 8. From 18 the half wins, 18 + 9 = 27;
// from 4 to 50 the shortfall of 46 wins. With 16 inline, the step from 32 adds 16 and the one from
// 48 adds 24, so item 73 is the first to need 108.
TEST(FastArray, GrowthSteps)
{
    struct Case {
        int startCapacity;
        int newSize;
        int expectedCapacity;
    };
    // N = 4: capacity + max(n - capacity, 4, capacity / 2).
    const Case cases[] = {{4, 5, 8}, {8, 9, 12}, {12, 13, 18}, {18, 19, 27}, {4, 50, 50}, {4, 4, 4}, {20, 21, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.startCapacity << " -> " << c.newSize);
        CFastArray<int, 4> array;
        array.SetBufferSize(c.startCapacity);
        array.SetSize(c.newSize);
        EXPECT_EQ(array.GetBufferSize(), c.expectedCapacity);
    }
    CFastArray<int, 16> sixteen;
    std::vector<int> seen;
    for (int i = 0; i < 73; ++i) {
        sixteen.Add(i);
        if (seen.empty() || seen.back() != sixteen.GetBufferSize()) {
            seen.push_back(sixteen.GetBufferSize());
        }
    }
    EXPECT_EQ(seen, (std::vector<int>{16, 32, 48, 72, 108}));
}

TEST(FastArray, MoveToFromInlineAndFromHeap)
{
    CTestManager manager;
    Vtrl::CMemoryManagerSwitcher scope(&manager);

    CFastArray<CUnicodeString, 4> inlineSource;
    inlineSource.Add(u"one");
    inlineSource.Add(u"two");
    CFastArray<CUnicodeString, 4> dest;
    for (int i = 0; i < 6; ++i) {
        dest.Add(u"old");
    }
    ASSERT_FALSE(dest.IsInline());
    // Inline items live inside the source object, so there is no buffer to hand over and the
    // strings are moved one by one. The destination drops its six old items but keeps its heap
    // buffer.
    inlineSource.MoveTo(dest);
    EXPECT_FALSE(dest.IsInline()); // the items went into dest's own buffer
    ASSERT_EQ(dest.GetSize(), 2);
    EXPECT_EQ(dest[0], u"one");
    EXPECT_EQ(dest[1], u"two");
    EXPECT_EQ(inlineSource.GetSize(), 0);
    EXPECT_TRUE(inlineSource.IsInline());

    CFastArray<CUnicodeString, 4> heapSource;
    for (int i = 0; i < 10; ++i) {
        heapSource.Add(CUnicodeString(u'h', i + 1));
    }
    const CUnicodeString* heapBuffer = heapSource.GetPtr();
    const int heapCapacity = heapSource.GetBufferSize();
    // One block for dest and one for heapSource: the text held by the strings is not counted by
    // this manager.
    EXPECT_EQ(manager.live, 2);
    // With a heap source the buffer itself changes hands, so the pointer and capacity carry over.
    // The source falls back to its inline room, empty but still usable.
    heapSource.MoveTo(dest);
    EXPECT_EQ(manager.live, 1); // dest's own heap buffer was given back
    EXPECT_EQ(dest.GetPtr(), heapBuffer);
    EXPECT_EQ(dest.GetBufferSize(), heapCapacity);
    ASSERT_EQ(dest.GetSize(), 10);
    EXPECT_EQ(dest[9], CUnicodeString(u'h', 10));
    EXPECT_EQ(heapSource.GetSize(), 0);
    EXPECT_EQ(heapSource.GetBufferSize(), 4);
    EXPECT_TRUE(heapSource.IsInline());

    // Moving onto itself must not empty the array, as releasing the destination first would do.
    dest.MoveTo(dest);
    EXPECT_EQ(dest.GetSize(), 10);

    // Moving constructs and assigns the same way.
    CFastArray<CUnicodeString, 4> moved(std::move(dest));
    EXPECT_EQ(moved.GetPtr(), heapBuffer);
    EXPECT_EQ(dest.GetSize(), 0);
}

TEST(FastArray, CopiesAreIndependent)
{
    CFastArray<int, 2> small;
    small.Add(1);
    CFastArray<int, 2> copy(small);
    EXPECT_TRUE(copy.IsInline());
    copy[0] = 5;
    EXPECT_EQ(small[0], 1);
    // Brings small to eight items. Its own capacity goes 2, 4, 6, 9, so the 8 expected of the copy
    // below comes from the item count and not from the source's capacity.
    for (int i = 0; i < 7; ++i) {
        small.Add(i);
    }
    copy = small;
    EXPECT_EQ(copy.GetBufferSize(), 8); // an exact reservation
    EXPECT_NE(copy.GetPtr(), small.GetPtr());
    EXPECT_EQ(std::vector<int>(copy.begin(), copy.end()), std::vector<int>(small.begin(), small.end()));
}

// --- Arrays that own their items ---------------------------------------------

class ILogged : public virtual Vtrl::IObject {
public:
    virtual int Id() const = 0;
};

// Ids of destroyed objects in the order they went. Objects released at the very end of a test
// still write here, so each test that reads the log clears it first.
std::vector<int> g_log;

// Logs its id when destroyed and, if given an array, looks at the slot with that same number. The
// id must therefore be the object's index in the array whenever a pointer is passed, and the array
// must still exist when the object is destroyed.
class CLogged : public ILogged {
public:
    CLogged(int id, const Vtrl::CObjectArray<ILogged>* array = nullptr) : m_id(id), m_array(array) {}
    ~CLogged() override
    {
        g_log.push_back(m_id);
        if (m_array != nullptr) {
            // The object's slot is null before the object goes.
            slotsNotNull += m_array->begin()[m_id].IsNull() ? 0 : 1;
        }
    }
    int Id() const override { return m_id; }
    static inline int slotsNotNull = 0;

private:
    int m_id;
    const Vtrl::CObjectArray<ILogged>* m_array;
};

TEST(ObjectArray, ShrinkingReleasesDroppedObjectsLastFirst)
{
    g_log.clear();
    Vtrl::CPtr<ILogged> kept;
    {
        Vtrl::CObjectArray<ILogged> objects;
        for (int i = 0; i < 6; ++i) {
            // Object 1 changes slots and object 3 outlives the array: they do not look.
            objects.Add(new CLogged(i, i == 1 || i == 3 ? nullptr : &objects));
        }
        kept = objects[3];
        objects.Add(nullptr);
        EXPECT_EQ(objects.GetSize(), 7);
        EXPECT_EQ(objects.GetBufferSize(), 8);

        // Drops the null and objects 5 to 2, from the last to the first. Object 3 is released by
        // the array as well but lives on through kept, so the log reads 5, 4, 2 and its reference
        // count falls to 1.
        objects.SetSize(2);
        EXPECT_EQ(g_log, (std::vector<int>{5, 4, 2})); // 3 is still held
        EXPECT_EQ(CLogged::slotsNotNull, 0);
        EXPECT_EQ(kept->GetRefCount(), 1);
        EXPECT_EQ(objects.GetBufferSize(), 8);

        // Growing over the dropped slots must yield null pointers. A stale pointer in slot 3 would
        // refer to an object the array no longer has a share in.
        objects.SetSize(4);
        EXPECT_TRUE(objects[2].IsNull());
        EXPECT_TRUE(objects[3].IsNull());

        g_log.clear();
        // Object 0 has to find its own slot null, so the slot is cleared before the later items
        // close the gap. Object 1 moves to slot 0, which is why it was told not to look.
        objects.DeleteOneAt(0);
        EXPECT_EQ(g_log, (std::vector<int>{0}));
        EXPECT_EQ(CLogged::slotsNotNull, 0);
        ASSERT_EQ(objects.GetSize(), 3);
        EXPECT_EQ(objects[0]->Id(), 1);
        g_log.clear();
    }
    EXPECT_EQ(g_log, (std::vector<int>{1}));
    EXPECT_EQ(kept->GetRefCount(), 1);
}

struct CBaseItem {
    virtual ~CBaseItem() = default;
};
struct CDerivedItem : CBaseItem {
    explicit CDerivedItem(int id) : m_id(id) {}
    ~CDerivedItem() override { g_log.push_back(m_id); }
    int m_id;
};

// Counts above the size or below zero must raise before any object is deleted, so the log stays
// empty and all five items remain. The array deletes through the base pointer, so the virtual
// destructor is what gets the derived ids logged.
TEST(PointerArray, DeleteFirstChecksBeforeDeleting)
{
    g_log.clear();
    Vtrl::CPointerArray<CBaseItem> items;
    for (int i = 0; i < 5; ++i) {
        items.Add(new CDerivedItem(i));
    }
    int lineOfTooMany = 0;
    int lineOfNegative = 0;
    try {
        items.DeleteFirst(6);
        ADD_FAILURE() << "no error";
    } catch (const Vtrl::CInternalError& error) {
        EXPECT_NE(error.GetFile().find("array.h"), std::string::npos);
        lineOfTooMany = error.GetLine();
    }
    try {
        items.DeleteFirst(-1);
        ADD_FAILURE() << "no error";
    } catch (const Vtrl::CInternalError& error) {
        lineOfNegative = error.GetLine();
    }
    // Differing lines show that two separate checks raised the errors. Both variables start at 0,
    // so the test also fails if neither call throws.
    EXPECT_NE(lineOfTooMany, lineOfNegative);
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(items.GetSize(), 5);

    items.DeleteFirst(0);
    items.DeleteFirst(2);
    EXPECT_EQ(g_log, (std::vector<int>{0, 1})); // first to last, through the virtual destructor
    ASSERT_EQ(items.GetSize(), 3);
    EXPECT_EQ(static_cast<CDerivedItem*>(items[0])->m_id, 2);

    items.FreeBuffer();
    EXPECT_EQ(g_log, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(items.GetSize(), 0);
    EXPECT_EQ(items.GetBufferSize(), 0);
}

// Add takes over the raw pointer as soon as it is called. If the ninth item cannot be stored,
// nobody else holds it, so the array must delete it before passing the exception on; the eight
// stored objects are left alone.
TEST(PointerArray, AddThatCannotGrowDeletesTheObject)
{
    g_log.clear();
    CTestManager manager;
    Vtrl::CMemoryManagerSwitcher scope(&manager);
    Vtrl::CPointerArray<CBaseItem> items;
    for (int i = 0; i < 8; ++i) {
        items.Add(new CDerivedItem(i));
    }
    manager.refuse = true;
    EXPECT_THROW(items.Add(new CDerivedItem(99)), Vtrl::CMemoryException);
    manager.refuse = false;
    EXPECT_EQ(g_log, (std::vector<int>{99}));
    EXPECT_EQ(items.GetSize(), 8);
}

#if VTRL_ARRAY_CHECKS
TEST(ArrayDeathTest, CheckingBuildsStopOnBadIndex)
{
    // This style runs the test program afresh for each death check instead of going on in a forked
    // copy, which is more dependable when threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CArray<int> array;
    array.SetSize(3);
    EXPECT_DEATH((void)array[3], "array check failed");
    // Index 2 is valid on its own, but two items from there would reach index 4 in an array of
    // three. The next check covers the other rule: a buffer may not be set smaller than the size.
    EXPECT_DEATH(array.DeleteAt(2, 2), "array check failed");
    EXPECT_DEATH(array.SetBufferSize(2), "array check failed");
}
#endif

// --- Oracle: random operations against std::vector -----------------------------

// Item adaptors: an int model value <-> an array item.
struct IntItems {
    using Item = int;
    static constexpr bool madeBySetSize = false; // plain: new items uninitialised
    static Item Make(int v) { return v; }
    static int Value(const Item& item) { return item; }
};
struct StringItems {
    using Item = CUnicodeString;
    static constexpr bool madeBySetSize = true;
    // Puts 1 to 37 filler characters before the number, so the text length varies with the value.
    // For v = 40 there are 1 + 3 fillers followed by 40, and Value skips the fillers to read 40
    // back.
    static Item Make(int v) { return CUnicodeString(u'#', 1 + v % 37) + CUnicodeString::FromUtf8(std::to_string(v)); }
    static int Value(const Item& item)
    {
        const std::string text = item.ToUtf8();
        const size_t digits = text.find_first_not_of('#');
        // An empty string has no digits and maps to 0, the value the model expects of an item made
        // by SetSize.
        return digits == std::string::npos ? 0 : std::stoi(text.substr(digits));
    }
};
struct TrackedItems {
    using Item = CTracked;
    static constexpr bool madeBySetSize = true;
    static Item Make(int v) { return CTracked(v); }
    static int Value(const Item& item) { return item.value; }
};

template <class A, class Items, int InlineCount> struct OracleCase {
    using Array = A;
    using ItemKind = Items;
    static constexpr int N = InlineCount; // 0: not a fast array
};

template <class C> class ArrayOracle : public testing::Test {
};

using OracleCases =
    testing::Types<OracleCase<CArray<int>, IntItems, 0>, OracleCase<Vtrl::CMallocArray<int>, IntItems, 0>,
                   OracleCase<CArray<CUnicodeString>, StringItems, 0>, OracleCase<CArray<CTracked>, TrackedItems, 0>,
                   OracleCase<CFastArray<int, 4>, IntItems, 4>,
                   OracleCase<CFastArray<CUnicodeString, 2>, StringItems, 2>,
                   OracleCase<Vtrl::CMallocFastArray<CTracked, 16>, TrackedItems, 16>>;
TYPED_TEST_SUITE(ArrayOracle, OracleCases);

// The capacity the rules give for room for n items.
template <int N> int64_t ModelGrow(int64_t capacity, int64_t n)
{
    if (n <= capacity) {
        return capacity;
    }
    if constexpr (N == 0) {
        return capacity + std::max<int64_t>({8, capacity / 2, n - capacity});
    } else {
        return capacity + std::max<int64_t>({n - capacity, N, capacity / 2});
    }
}
// Setting the buffer size is exact and may shrink, unlike growing. Fast arrays cannot go below
// their inline room: with N = 4, a request for 3 gives 4 and a request for 9 gives 9.
template <int N> int64_t ModelBufferSize(int64_t n)
{
    return N > 0 && n <= N ? N : n;
}

// Applies each random operation to the array and to a plain vector of ints, predicts the capacity
// from the rules, and compares all three after every step.
TYPED_TEST(ArrayOracle, RandomOperationsMatchVector)
{
    using Array = typename TypeParam::Array;
    using Items = typename TypeParam::ItemKind;
    constexpr int N = TypeParam::N;
    const int aliveBefore = CTracked::alive;

    // The fixed seed makes a failing step repeatable. The standard leaves the distribution's
    // algorithm open, so another standard library may produce a different sequence.
    std::mt19937 random(20240611);
    auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    // Values start at 1 and go up, so 0 is left to mean a freshly made item and a misplaced item
    // is easy to tell from its neighbours.
    int next = 1;

    Array array;
    std::vector<int> model;
    int64_t capacity = N;

    // A fatal assertion in a lambda leaves only the lambda, so the loop has to ask for a fatal
    // failure afterwards and stop by itself.
    auto check = [&](int step, int op) {
        ASSERT_EQ(array.GetSize(), static_cast<int>(model.size())) << "step " << step << " op " << op;
        ASSERT_EQ(array.GetBufferSize(), capacity) << "step " << step << " op " << op;
        for (size_t i = 0; i < model.size(); ++i) {
            ASSERT_EQ(Items::Value(array[static_cast<int>(i)]), model[i]) << "step " << step << " item " << i;
        }
        if constexpr (std::is_same_v<typename Items::Item, CTracked>) {
            // Spare capacity must hold no constructed items, and temporaries must be gone by now.
            // The extra arrays of the copy, move and append cases live in their own blocks so that
            // they do not disturb this count.
            ASSERT_EQ(CTracked::alive - aliveBefore, array.GetSize()) << "step " << step;
        }
    };

    for (int step = 0; step < 4000; ++step) {
        const int size = static_cast<int>(model.size());
        const int op = uniform(0, 13);
        switch (op) {
        case 0:
        case 1: {
            const int v = next++;
            array.Add(Items::Make(v));
            model.push_back(v);
            capacity = ModelGrow<N>(capacity, size + 1);
            break;
        }
        case 2: { // append one of its own items
            if (size == 0) {
                break;
            }
            const int from = uniform(0, size - 1);
            array.Add(array[from]);
            model.push_back(model[static_cast<size_t>(from)]);
            capacity = ModelGrow<N>(capacity, size + 1);
            break;
        }
        case 3: {
            const int n = uniform(0, size + 20);
            array.SetSize(n);
            capacity = ModelGrow<N>(capacity, n);
            // Cuts the model to the surviving items. When growing, the loop then gives every new
            // item a value in both places; plain items are uninitialised until then and must not
            // be read.
            model.resize(static_cast<size_t>(std::min(n, size)));
            for (int i = size; i < n; ++i) {
                if constexpr (Items::madeBySetSize) {
                    ASSERT_EQ(Items::Value(array[i]), 0);
                }
                const int v = next++;
                array[i] = Items::Make(v);
                model.push_back(v);
            }
            break;
        }
        case 4:
        case 5: {
            const int index = uniform(0, size);
            const int count = uniform(-1, 5);
            const bool own = size > 0 && uniform(0, 1) == 1;
            // Picks a value already in the array, and the search below finds its first position.
            // Duplicates do not matter, since any equal item will do, and the search must end
            // because the value came from the model.
            const int v = own ? model[static_cast<size_t>(uniform(0, size - 1))] : next++;
            if (own) {
                int at = 0;
                while (model[static_cast<size_t>(at)] != v) {
                    ++at;
                }
                // Passes a reference into the array itself, which the insertion may shift or move
                // to a new buffer.
                array.InsertAt(array[at], index, count);
            } else {
                array.InsertAt(Items::Make(v), index, count);
            }
            // A count of 0 or -1 must leave the array unchanged, so the model and the capacity are
            // left alone too.
            if (count > 0) {
                model.insert(model.begin() + index, static_cast<size_t>(count), v);
                capacity = ModelGrow<N>(capacity, size + count);
            }
            break;
        }
        case 6: {
            const int index = uniform(0, size);
            const int gap = uniform(0, 6);
            // Takes the new total size. All places in the gap are filled at once, because plain
            // items there have no defined value before the next comparison.
            array.InsertSpace(index, size + gap);
            capacity = ModelGrow<N>(capacity, size + gap);
            for (int i = 0; i < gap; ++i) {
                const int v = next++;
                array[index + i] = Items::Make(v);
                model.insert(model.begin() + index + i, v);
            }
            break;
        }
        case 7:
        case 8: {
            const int index = uniform(0, size);
            const int count = uniform(0, std::min(size - index, 7));
            array.DeleteAt(index, count);
            model.erase(model.begin() + index, model.begin() + index + count);
            break;
        }
        case 9: {
            // The lower bound is the current size, since a smaller buffer would break the rule
            // that the items must fit.
            const int n = uniform(size, size + 30);
            array.SetBufferSize(n);
            capacity = ModelBufferSize<N>(n);
            break;
        }
        case 10: {
            if (uniform(0, 1) == 1) {
                // Source and destination are the same array, so the growth may move the items
                // being read. An empty array appended to itself must stay as it is.
                array.AddArray(array);
                model.insert(model.end(), model.begin(), model.end());
                capacity = ModelGrow<N>(capacity, 2 * size);
            } else {
                Array other;
                const int count = uniform(0, 10);
                for (int i = 0; i < count; ++i) {
                    const int v = next++;
                    other.Add(Items::Make(v));
                    model.push_back(v);
                }
                array.AddArray(other);
                capacity = ModelGrow<N>(capacity, size + count);
            }
            break;
        }
        case 11: { // a copy is exact and independent; assigning it back keeps the capacity
            Array copy(array);
            // A copy reserves just the items it holds, whatever spare room the original has; a
            // fast array has at least its inline room.
            ASSERT_EQ(copy.GetBufferSize(), N > 0 ? std::max(N, size) : size);
            ASSERT_EQ(copy.GetSize(), size);
            if (size > 0) {
                copy[0] = Items::Make(next++);
                ASSERT_EQ(Items::Value(array[0]), model[0]);
            }
            // Emptying keeps the buffer, and at most size - 1 items come back, so they fit and the
            // tracked capacity needs no update. The changed first item of the copy is removed
            // before the assignment, so the model only loses its first value.
            array.DeleteAll();
            copy.DeleteAt(0, std::min(size, 1));
            array = copy;
            if (size > 0) {
                model.erase(model.begin());
            }
            break;
        }
        case 12: { // moving there and back keeps everything
            // Reading a moved-from array is deliberate here: it must be empty and ready for
            // assignment. A heap buffer travels there and back, so the capacity is unchanged as
            // well.
            Array moved(std::move(array));
            ASSERT_EQ(array.GetSize(), 0);
            array = std::move(moved);
            ASSERT_EQ(moved.GetSize(), 0);
            break;
        }
        case 13: {
            // About one time in ten the buffer is freed and the capacity returns to N; otherwise
            // one time in five only the items go and the capacity stays. In the remaining cases
            // the break leaves the switch before the model is cleared.
            if (uniform(0, 9) == 0) {
                array.FreeBuffer();
                capacity = N;
            } else if (uniform(0, 4) == 0) {
                array.DeleteAll();
            } else {
                break;
            }
            model.clear();
            break;
        }
        }
        check(step, op);
        if (this->HasFatalFailure()) {
            return;
        }
        // Appending the array to itself doubles it, so the size is held down to keep the
        // item-by-item comparison cheap. Shrinking keeps the buffer, so the tracked capacity still
        // holds, and the next step's check covers this cut too.
        if (model.size() > 400) {
            array.SetSize(50);
            model.resize(50);
        }
    }
}

} // namespace
