// Shared helpers of the region tests: a dense bitmap model of a pixel set, random rectangle
// sets and regions made from rectangle lists or dense windows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <random>
#include <vector>

#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "rle/region.h"

namespace RegionTest {

constexpr int32_t IntMin = std::numeric_limits<int32_t>::min();
constexpr int32_t IntMax = std::numeric_limits<int32_t>::max();

// The pixels of a window [x0, x0 + width) x [y0, y0 + height); the obviously correct model.
struct CDense {
    int x0 = -32;
    int y0 = -32;
    int width = 144;
    int height = 144;
    std::vector<uint8_t> bits = std::vector<uint8_t>(static_cast<size_t>(width * height), 0);

    bool Inside(int x, int y) const { return x >= x0 && x < x0 + width && y >= y0 && y < y0 + height; }
    bool Get(int x, int y) const { return Inside(x, y) && bits[static_cast<size_t>((y - y0) * width + (x - x0))] != 0; }
    void Set(int x, int y, bool value = true)
    {
        ASSERT_TRUE(Inside(x, y)) << x << "," << y;
        bits[static_cast<size_t>((y - y0) * width + (x - x0))] = value ? 1 : 0;
    }
    void Fill(const Vtrl::CRect& r)
    {
        for (int y = r.top; y < r.bottom; ++y) {
            for (int x = r.left; x < r.right; ++x) {
                Set(x, y);
            }
        }
    }
    int64_t Count() const
    {
        int64_t n = 0;
        for (uint8_t b : bits) {
            n += b;
        }
        return n;
    }
    friend bool operator==(const CDense& a, const CDense& b) = default;
};

inline CDense DenseOf(const Vtrl::CArray<Vtrl::CRect>& rects)
{
    CDense d;
    for (const Vtrl::CRect& r : rects) {
        d.Fill(r);
    }
    return d;
}

// The region's pixels through its rectangle list (independent of the point test).
inline CDense DenseOf(const Rgn::CRegion& region)
{
    Vtrl::CArray<Vtrl::CRect> rects;
    region.GetRects(rects);
    return DenseOf(rects);
}

// Every pixel of the window where `keep` says so, as rows of single-row rectangles: a second,
// differently shaped rectangle list for a pixel set.
template <class Keep> Vtrl::CArray<Vtrl::CRect> RowRunsOf(const CDense& d, Keep keep)
{
    Vtrl::CArray<Vtrl::CRect> rects;
    for (int y = d.y0; y < d.y0 + d.height; ++y) {
        for (int x = d.x0; x < d.x0 + d.width;) {
            if (!keep(x, y)) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < d.x0 + d.width && keep(x, y)) {
                ++x;
            }
            rects.Add(Vtrl::CRect(start, y, x, y + 1));
        }
    }
    return rects;
}

inline Vtrl::CArray<Vtrl::CRect> RowRunsOf(const CDense& d)
{
    return RowRunsOf(d, [&d](int x, int y) { return d.Get(x, y); });
}

// `count` random rectangles inside [lo, hi)^2, some of them empty or reversed.
inline Vtrl::CArray<Vtrl::CRect> RandomRects(std::mt19937& random, int count, int lo = 0, int hi = 48)
{
    std::uniform_int_distribution<int> coordinate(lo, hi);
    std::uniform_int_distribution<int> size(0, 12);
    Vtrl::CArray<Vtrl::CRect> rects;
    for (int i = 0; i < count; ++i) {
        const int left = coordinate(random);
        const int top = coordinate(random);
        const int right = std::min(hi, left + size(random));
        const int bottom = std::min(hi, top + size(random));
        rects.Add(Vtrl::CRect(left, top, right, bottom));
    }
    return rects;
}

// The region of the union of `rects` (in any order, overlapping or empty ones allowed).
inline Rgn::CRegion RegionOf(const Vtrl::CRect* rects, int count)
{
    Rgn::CRegion region;
    region.SetRects(rects, count);
    return region;
}
inline Rgn::CRegion RegionOf(std::initializer_list<Vtrl::CRect> rects)
{
    return RegionOf(rects.begin(), static_cast<int>(rects.size()));
}
inline Rgn::CRegion RegionOf(const std::vector<Vtrl::CRect>& rects)
{
    return RegionOf(rects.data(), static_cast<int>(rects.size()));
}
inline Rgn::CRegion RegionOf(const Vtrl::CArray<Vtrl::CRect>& rects)
{
    return RegionOf(rects.begin(), rects.GetSize());
}
// The region of the pixels of a dense window.
inline Rgn::CRegion RegionOf(const CDense& dense)
{
    return RegionOf(RowRunsOf(dense));
}

} // namespace RegionTest
