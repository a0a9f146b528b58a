// The colour records: their layout, their own default and the items arrays make of them.
#include "Image/colordescription.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

using Image::CColorDescription;
using Image::CTextColorDescription;

constexpr CColorDescription Black{0, 0, 0, 255, 0, 0};
constexpr CColorDescription NoColor{255, 255, 255, 0, 1, -1};

TEST(ColorDescription, FieldsInOrder)
{
    EXPECT_EQ(offsetof(CColorDescription, Blue), 0u);
    EXPECT_EQ(offsetof(CColorDescription, Green), 1u);
    EXPECT_EQ(offsetof(CColorDescription, Red), 2u);
    EXPECT_EQ(offsetof(CColorDescription, Darkness), 3u);
    EXPECT_EQ(offsetof(CColorDescription, IsLight), 4u);
    EXPECT_EQ(offsetof(CColorDescription, Rgb), 8u);
    EXPECT_EQ(offsetof(CTextColorDescription, Color), 0u);
    EXPECT_EQ(offsetof(CTextColorDescription, IsReliable), 12u);
    EXPECT_EQ(CColorDescription(), NoColor);
    EXPECT_EQ(CTextColorDescription().Color, NoColor);
    EXPECT_EQ(CTextColorDescription().IsReliable, 0);
}

// New items of SetSize, also in memory that held other records before.
template <class A>
void ExpectNewItems(A& array, const typename A::value_type& expected, const typename A::value_type& other)
{
    array.SetSize(5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(array[i], expected) << i;
        array[i] = other;
    }
    array.SetSize(1);
    array.SetSize(5);
    EXPECT_EQ(array[0], other);
    for (int i = 1; i < 5; ++i) {
        EXPECT_EQ(array[i], expected) << i;
    }
    array.InsertAt(other, 0, 20);
    EXPECT_EQ(array[24], expected);
}

TEST(ColorDescription, ArraysMakeBlackItems)
{
    const CColorDescription red{0, 0, 255, 179, 0, 0xFF};
    Vtrl::CArray<CColorDescription> colours;
    ExpectNewItems(colours, Black, red);
    Vtrl::CFastArray<CColorDescription, 2> fast;
    ExpectNewItems(fast, Black, red);
    Vtrl::CMallocArray<CColorDescription> onMalloc;
    ExpectNewItems(onMalloc, Black, red);
}

TEST(ColorDescription, ArraysMakeNoColourTextItems)
{
    const CTextColorDescription measured{Black, 1};
    Vtrl::CArray<CTextColorDescription> colours;
    ExpectNewItems(colours, CTextColorDescription{NoColor, 0}, measured);
    Vtrl::CFastArray<CTextColorDescription, 4> fast;
    ExpectNewItems(fast, CTextColorDescription{NoColor, 0}, measured);
}

} // namespace
