// QuickSort: the one in-place quick sort of the library, with an explicit stack and a fixed tie order.
//
// The sort is not stable, but it is deterministic: equal items end in the order that these
// exact steps produce, and analysers downstream depend on that order. So the algorithm is
// kept as it is, not replaced by std::sort:
//  - a range of more than 8 items is partitioned about its middle item, swapped to the front
//    first; scans from both ends stop at items that do not rank strictly before (left) or
//    after (right) the pivot, so runs of equal items are split evenly;
//  - a range of 8 items or fewer is finished by a selection sort that fills it from its end,
//    taking among equal "last" items the one with the highest index;
//  - the larger part of every partition is pushed on a 64-entry stack in the sort's frame and
//    the smaller part sorted first, so at most log2(count) ranges are pending. No heap, no
//    recursion.
//
// An order is a callable before(a, b): true when a must come before b. The sort asks it only
// before(candidate, pivot) and before(pivot, candidate) and never constructs or destroys an
// item: items are exchanged whole.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

namespace Vtrl {

// Smallest first, by operator<.
struct Ascending {
    template <class T> bool operator()(const T& a, const T& b) const { return a < b; }
};

// Largest first: the ascending steps with the comparisons reversed.
struct Descending {
    template <class T> bool operator()(const T& a, const T& b) const { return b < a; }
};

// An order given by a comparison function of two item pointers that returns a negative
// value when the first item must come before the second, zero or positive otherwise.
template <class T> struct CComparer {
    int (*Compare)(const T* first, const T* second);

    bool operator()(const T& a, const T& b) const { return Compare(&a, &b) < 0; }
};

namespace SortDetail {

inline constexpr int SmallRange = 8;
inline constexpr int StackDepth = 64;

// Selection sort of at most 8 items, filled from the end: each pass moves the item that
// belongs last among [0, last] to `last`, the highest-indexed one among equals.
template <class T, class Order> void SortSmallRange(T* items, int count, const Order& before)
{
    for (int last = count - 1; last >= 1; --last) {
        int candidate = last;
        for (int k = last - 1; k >= 0; --k) {
            if (before(items[candidate], items[k])) {
                candidate = k;
            }
        }
        if (candidate != last) {
            std::swap(items[candidate], items[last]);
        }
    }
}

// Partitions count > 8 items about the middle one and returns the pivot's final index j:
// no item before j comes after the pivot, no item after j comes before it.
template <class T, class Order> int Partition(T* items, int count, const Order& before)
{
    std::swap(items[0], items[count / 2]);
    // The pivot stays at index 0 until the end: the scans never reach it. A small plain item
    // is compared from a local copy, which the stores of the swaps cannot alias.
    constexpr bool copyPivot = std::is_trivially_copyable_v<T> && sizeof(T) <= 16;
    using TPivot = std::conditional_t<copyPivot, const T, const T&>;
    TPivot pivot = items[0];
    int i = 0;
    int j = count;
    for (;;) {
        ++i;
        while (i < count && before(items[i], pivot)) {
            ++i;
        }
        --j;
        while (j > 0 && before(pivot, items[j])) {
            --j;
        }
        if (j < i) {
            break;
        }
        std::swap(items[i], items[j]);
    }
    if (j != 0) {
        std::swap(items[0], items[j]);
    }
    return j;
}

} // namespace SortDetail

// Sorts `count` items in place by `before` (default ascending). A count below 2, negative
// included, does nothing.
template <class T, class Order = Ascending> void QuickSort(T* items, int count, const Order& before = Order())
{
    static_assert(std::is_same_v<std::invoke_result_t<const Order&, const T&, const T&>, bool>,
                  "an order answers before(a, b) with a bool; wrap int comparison functions in CComparer");
    if (count < 2) {
        return;
    }
    struct CRange {
        T* Items;
        int Count;
    };
    CRange pending[SortDetail::StackDepth];
    int pendingCount = 0;
    for (;;) {
        if (count <= SortDetail::SmallRange) {
            SortDetail::SortSmallRange(items, count, before);
        } else {
            const int pivot = SortDetail::Partition(items, count, before);
            const int leftCount = pivot;
            const int rightCount = count - pivot - 1;
            T* const right = items + pivot + 1;
            // The larger part waits; at most log2(count) < 31 parts do.
            if (leftCount < rightCount) {
                if (rightCount >= 2) {
                    pending[pendingCount++] = {right, rightCount};
                }
                if (leftCount >= 2) {
                    count = leftCount;
                    continue;
                }
            } else {
                if (leftCount >= 2) {
                    pending[pendingCount++] = {items, leftCount};
                }
                if (rightCount >= 2) {
                    items = right;
                    count = rightCount;
                    continue;
                }
            }
        }
        if (pendingCount == 0) {
            return;
        }
        --pendingCount;
        items = pending[pendingCount].Items;
        count = pending[pendingCount].Count;
    }
}

// Sorts by a comparison function of two item pointers (see CComparer).
template <class T> void QuickSort(T* items, int count, int (*compare)(const T*, const T*))
{
    QuickSort(items, count, CComparer<T>{compare});
}

} // namespace Vtrl
