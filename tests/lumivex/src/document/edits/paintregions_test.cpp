// The paint, replace and garbage regions and their lists: items copy their regions, the garbage
// list merges on adding and never on loading, and the archive forms round-trip and refuse damage.
#include "document/edits/paintregions.h"

#include <gtest/gtest.h>

#include <vector>

#include "Image/paintregions.h"
#include "Vtrl/archive.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"
#include "streamfile.h"

namespace {

using Image::CColorDescription;
using Image::IRegion;
using Vtrl::CPtr;

// Checks three kinds of region item and the lists that hold them, using concrete lists for
// building and the object factory for loading. Region makes the input shapes, and RoundTrip stores
// an object, loads the bytes into a new one and compares the two byte forms. The garbage list gets
// the closest look because its Add may join the new region to a held item, so the count depends on
// sizes and flags. Failed loads are tried on a list that already has an item, to show that it is
// kept.
const CColorDescription Black{0, 0, 0, 255, 0, 0};
const CColorDescription PaintWhite{255, 255, 255, 0, 1, 0x00FFFFFF};
const CColorDescription PaintRed{0, 0, 255, 179, 0, 0x0000FF};

CPtr<IRegion> Region(const std::vector<Vtrl::CRect>& rects)
{
    CPtr<IRegion> region = Vtrl::CreateObject<IRegion>(u"Image.Region");
    // SetRects takes the library's own array type, so the rectangles are copied over one by one.
    // An empty vector passes an empty list.
    Vtrl::CArray<Vtrl::CRect> list;
    for (const Vtrl::CRect& r : rects) {
        list.Add(r);
    }
    region->SetRects(list);
    return region;
}

// The interface cannot be deduced from the name, so each caller has to state it.
template <class I> CPtr<I> CreateByName(const char16_t* name)
{
    return Vtrl::CreateObject<I>(name);
}

template <class I> CPtr<I> RoundTrip(I& object, const char16_t* name)
{
    const std::vector<uint8_t> bytes = TestSupport::StoredBytes(object);
    CPtr<I> loaded = CreateByName<I>(name);
    // The count of bytes read must equal the size, so a load that stops early fails even if its
    // values look right.
    EXPECT_EQ(TestSupport::LoadBytes(*loaded, bytes, u"regions"), int64_t(bytes.size()));
    EXPECT_EQ(TestSupport::StoredBytes(*loaded), bytes);
    return loaded;
}

TEST(PaintRegions, RegisteredWithDefaults)
{
    const auto paint = CreateByName<Image::IPaintRegion>(Image::PaintRegionName);
    EXPECT_TRUE(paint->GetRegion()->IsEmpty());
    EXPECT_EQ(paint->GetColor(), Black);
    const auto replace = CreateByName<Image::IReplacePaintRegion>(Image::ReplacePaintRegionName);
    EXPECT_EQ(replace->GetColor(), Black);
    EXPECT_EQ(replace->GetValue(), 0);
    const auto garbage = CreateByName<Image::IRegionWithGarbage>(Image::RegionWithGarbageName);
    EXPECT_EQ(garbage->GetGarbageSize(), Image::DefaultGarbageSize);
    EXPECT_EQ(garbage->GetFlags(), 0);
    EXPECT_EQ(CreateByName<Image::IPaintRegions>(Image::PaintRegionsName)->GetCount(), 0);
    EXPECT_EQ(CreateByName<Image::IReplacePaintRegions>(Image::ReplacePaintRegionsName)->GetCount(), 0);
    EXPECT_EQ(CreateByName<Image::IRegionsWithGarbage>(Image::RegionsWithGarbageName)->GetCount(), 0);
}

TEST(PaintRegions, ItemsHoldCopiesOfTheirRegions)
{
    const auto region = Region({{0, 0, 5, 5}});
    Image::CPaintRegions list;
    list.Add(region.Get(), PaintRed);
    // Changes the caller's region after Add. An item that had kept the caller's object would grow
    // with it.
    region->AddRect({10, 10, 20, 20});
    const CPtr<Image::IPaintRegion> item = list.GetAt(0);
    EXPECT_TRUE(item->GetRegion()->IsEqual(*Region({{0, 0, 5, 5}})));
    EXPECT_EQ(item->GetColor(), PaintRed);
    // The held region itself: changing it changes the item.
    item->GetRegion()->AddRect({0, 5, 5, 6});
    // 25 from the 5 x 5 square plus 5 from the strip of one row below it.
    EXPECT_EQ(list.GetAt(0)->GetRegion()->GetArea(), 30);
    // A copy of a list is deep.
    Image::CPaintRegions copy(&list);
    // Replaces a region in the copy only; the next check expects the original's area to stay at
    // 30.
    copy.GetAt(0)->GetRegion()->SetRect({0, 0, 1, 1});
    EXPECT_EQ(list.GetAt(0)->GetRegion()->GetArea(), 30);
    list.AddItem(copy.GetAt(0).Get());
    EXPECT_EQ(list.GetCount(), 2);
    // AddItem stores a new item rather than the one passed in, so two lists do not share an item.
    EXPECT_NE(list.GetAt(1).Get(), copy.GetAt(0).Get());
}

TEST(PaintRegions, RefusesNullsAndBadIndices)
{
    Image::CPaintRegions paint;
    Image::CReplacePaintRegions replace;
    Image::CRegionsWithGarbage garbage;
    EXPECT_THROW(paint.Add(nullptr, PaintRed), Vtrl::CInternalError);
    EXPECT_THROW(paint.AddItem(nullptr), Vtrl::CInternalError);
    EXPECT_THROW(replace.Add(nullptr, PaintRed, 1), Vtrl::CInternalError);
    EXPECT_THROW(replace.AddItem(nullptr), Vtrl::CInternalError);
    EXPECT_THROW(garbage.Add(nullptr, 5, 0), Vtrl::CInternalError);
    EXPECT_THROW(garbage.AddItem(nullptr), Vtrl::CInternalError);
    // The constructors that copy from a list take a pointer, so null is a possible argument and is
    // refused like a null region.
    EXPECT_THROW(Image::CPaintRegions(nullptr), Vtrl::CInternalError);
    EXPECT_THROW(Image::CReplacePaintRegions(nullptr), Vtrl::CInternalError);
    EXPECT_THROW(Image::CRegionsWithGarbage(nullptr), Vtrl::CInternalError);
    const auto region = Region({{0, 0, 2, 2}});
    // Zero and negative sizes are refused on Add, with the exception of -1, which is accepted just
    // below.
    for (const int32_t size : {0, -2, INT32_MIN}) {
        EXPECT_THROW(garbage.Add(region.Get(), size, 0), Vtrl::CInternalError) << size;
    }
    garbage.Add(region.Get(), -1, 0);
    EXPECT_EQ(garbage.GetCount(), 1);
    // The garbage list holds one item, so 1 is the first index past its end. The other two lists
    // are still empty, and any index is out of range for them.
    for (const int32_t index : {-1, 1, 100}) {
        EXPECT_THROW(garbage.GetAt(index), Vtrl::CInternalError);
        EXPECT_THROW(garbage.DeleteAt(index), Vtrl::CInternalError);
        EXPECT_THROW(paint.GetAt(index), Vtrl::CInternalError);
        EXPECT_THROW(replace.DeleteAt(index), Vtrl::CInternalError);
    }
    // The item's own setter keeps what it is given.
    garbage.GetAt(0)->SetGarbageSize(0);
    EXPECT_EQ(garbage.GetAt(0)->GetGarbageSize(), 0);
}

TEST(PaintRegions, GarbageListMergesCompatibleItems)
{
    // The three areas are 16, 4 and 1 pixels and do not overlap, so the area of a merged region is
    // a plain sum.
    const auto a = Region({{0, 0, 4, 4}});
    const auto b = Region({{10, 0, 12, 2}});
    const auto c = Region({{20, 20, 21, 21}});
    Image::CRegionsWithGarbage list;
    list.Add(a.Get(), 5, 0);
    // The size is equal and the flags differ only in GRF_WholeImage, which does not prevent a
    // merge. The held item takes the bit over.
    list.Add(b.Get(), 5, Image::GRF_WholeImage);
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetAt(0)->GetFlags(), Image::GRF_WholeImage);
    EXPECT_EQ(list.GetAt(0)->GetRegion()->GetArea(), 16 + 4);
    // A difference in GRF_WhiteSpecks keeps items apart even at equal size, so this one becomes
    // the second item.
    list.Add(c.Get(), 5, Image::GRF_WhiteSpecks);
    ASSERT_EQ(list.GetCount(), 2);
    // Merging into an item without the bit leaves the bit of the held one.
    list.Add(c.Get(), 5, Image::GRF_WhiteSpecks | Image::GRF_WholeImage);
    // Item 1 had only GRF_WhiteSpecks and got the other bit from the added region, so the bit is
    // kept whichever side brings it.
    EXPECT_EQ(list.GetAt(1)->GetFlags(), Image::GRF_WhiteSpecks | Image::GRF_WholeImage);
    // Sizes 6 and -1 match no held item, so each adds one and the count goes from 2 to 4.
    list.Add(c.Get(), 6, 0);
    list.Add(c.Get(), -1, 0);
    EXPECT_EQ(list.GetCount(), 4);
    // The merged item's region is its own: the inputs are unchanged.
    EXPECT_EQ(a->GetArea(), 16);
    list.DeleteAt(0);
    EXPECT_EQ(list.GetCount(), 3);
    // Deleting the first item moves the others down in order: the sizes left are 5, 6 and -1.
    EXPECT_EQ(list.GetAt(0)->GetGarbageSize(), 5);
    EXPECT_EQ(list.GetAt(1)->GetGarbageSize(), 6);
    list.DeleteAll();
    EXPECT_EQ(list.GetCount(), 0);
}

TEST(PaintRegions, ArchivesRoundTrip)
{
    Image::CPaintRegions paint;
    paint.Add(Region({{0, 0, 3, 3}}).Get(), PaintRed);
    paint.Add(Region({{5, 5, 9, 7}, {1, 8, 2, 9}}).Get(), PaintWhite);
    // An item with an empty region is still an item and has to survive the trip.
    paint.Add(Region({}).Get(), Black);
    const auto loadedPaint = RoundTrip<Image::IPaintRegions>(paint, Image::PaintRegionsName);
    ASSERT_EQ(loadedPaint->GetCount(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(loadedPaint->GetAt(i)->GetRegion()->IsEqual(*paint.GetAt(i)->GetRegion())) << i;
        EXPECT_EQ(loadedPaint->GetAt(i)->GetColor(), paint.GetAt(i)->GetColor()) << i;
    }

    Image::CReplacePaintRegions replace;
    replace.Add(Region({{1, 2, 3, 4}}).Get(), PaintRed, -7);
    const auto loadedReplace = RoundTrip<Image::IReplacePaintRegions>(replace, Image::ReplacePaintRegionsName);
    ASSERT_EQ(loadedReplace->GetCount(), 1);
    EXPECT_EQ(loadedReplace->GetAt(0)->GetValue(), -7);
    EXPECT_EQ(loadedReplace->GetAt(0)->GetColor(), PaintRed);

    // Two items of equal size and flags (made by DeleteAt and item edits) load as two.
    Image::CRegionsWithGarbage garbage;
    // The sizes 3 and 4 differ at this point so that Add keeps the items apart. They are made
    // equal afterwards through the item, which does not trigger a merge.
    garbage.Add(Region({{0, 0, 2, 2}}).Get(), 3, 1);
    garbage.Add(Region({{4, 4, 6, 6}}).Get(), 4, 1);
    garbage.GetAt(1)->SetGarbageSize(3);
    const auto loadedGarbage = RoundTrip<Image::IRegionsWithGarbage>(garbage, Image::RegionsWithGarbageName);
    // A load that went through the merging Add would end with one item here.
    ASSERT_EQ(loadedGarbage->GetCount(), 2);
    EXPECT_EQ(loadedGarbage->GetAt(1)->GetGarbageSize(), 3);
    EXPECT_EQ(loadedGarbage->GetAt(1)->GetFlags(), 1);
    EXPECT_TRUE(loadedGarbage->GetAt(1)->GetRegion()->IsEqual(*Region({{4, 4, 6, 6}})));
}

TEST(PaintRegions, ColourComesBackFromItsPackedWord)
{
    // Bytes that disagree with the packed word: the packed word wins.
    const CColorDescription inconsistent{1, 2, 3, 4, 1, 0x00FF0000};
    Image::CPaintRegion item(Region({{0, 0, 1, 1}}).Get(), inconsistent);
    const std::vector<uint8_t> bytes = TestSupport::StoredBytes(item);
    // Version, region, then the packed colour alone.
    ASSERT_GE(bytes.size(), 4u);
    // The word 0x00FF0000 is stored low byte first, giving 00 00 FF 00.
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 4, bytes.end()), (std::vector<uint8_t>{0, 0, 0xFF, 0}));
    Image::CPaintRegion loaded;
    TestSupport::LoadBytes(loaded, bytes, u"item");
    const CColorDescription color = loaded.GetColor();
    // Blue is the third byte of the word, so 0x00FF0000 is pure blue although the item was built
    // with blue 1.
    EXPECT_EQ(color.Blue, 255);
    EXPECT_EQ(color.Green, 0);
    EXPECT_EQ(color.Red, 0);
    // 3735 * 255 + 16384 = 968809, which shifts down to 29, so the darkness is 226.
    EXPECT_EQ(color.Darkness, 255 - ((3735 * 255 + 16384) >> 15));
    EXPECT_EQ(color.IsLight, 0);
    EXPECT_EQ(color.Rgb, 0x00FF0000);
}

TEST(PaintRegions, DamagedArchivesLeaveTheListAsItWas)
{
    Image::CPaintRegions paint;
    paint.Add(Region({{0, 0, 3, 3}}).Get(), PaintRed);
    paint.Add(Region({{5, 5, 9, 7}}).Get(), PaintWhite);
    const std::vector<uint8_t> bytes = TestSupport::StoredBytes(paint);
    std::vector<std::vector<uint8_t>> damaged;
    // Tries every proper prefix, from no bytes at all to all but the last.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        damaged.emplace_back(bytes.begin(), bytes.begin() + ptrdiff_t(cut));
    }
    std::vector<uint8_t> version = bytes;
    // The first byte is the version, and 1 is not accepted for this list.
    version[0] = 1;
    damaged.push_back(version);
    // A count far above what the bytes can hold.
    std::vector<uint8_t> count = bytes;
    // Bytes 1 to 4 are the item count, low byte first. FF FF FF 7F is 2147483647, the largest
    // signed value, so the load has to refuse it instead of trusting it.
    count[1] = 0xFF;
    count[2] = 0xFF;
    count[3] = 0xFF;
    count[4] = 0x7F;
    damaged.push_back(count);
    std::vector<uint8_t> negative = bytes;
    // Sets the sign bit of the count: 02 00 00 80 reads as -2147483646.
    negative[4] = 0x80;
    damaged.push_back(negative);
    for (size_t i = 0; i < damaged.size(); ++i) {
        Image::CPaintRegions target;
        // This item differs from those in the archives, so both a cleared list and a partly loaded
        // one would be noticed.
        target.Add(Region({{1, 1, 2, 2}}).Get(), Black);
        EXPECT_THROW(TestSupport::LoadBytes(target, damaged[i], u"damaged"), Vtrl::CCheckException) << i;
        ASSERT_EQ(target.GetCount(), 1) << i;
        EXPECT_EQ(target.GetAt(0)->GetRegion()->GetArea(), 1) << i;
    }
}

} // namespace
