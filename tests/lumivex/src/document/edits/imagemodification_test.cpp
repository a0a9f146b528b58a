// The image modification record: defaults, the held parts, deep copies, the scale checks and the
// archive form with its older version and its refusals.
#include "document/edits/imagemodification.h"

#include <gtest/gtest.h>

#include <vector>

#include "Image/imagemodification.h"
#include "Image/paintregions.h"
#include "Image/stretchparams.h"
#include "Vtrl/archive.h"
#include "Vtrl/errors.h"
#include "Vtrl/object.h"
#include "internalerror.h"
#include "streamfile.h"

namespace {

using Image::CColorDescription;
using Image::IImageModification;
using Image::IRegion;
using Vtrl::CPtr;

// Builds the modification record through the object factory, stores it to bytes, and treats equal
// bytes as equal records. Filled gives a record whose parts differ from their defaults, so a part
// lost by a copy or a load changes the bytes or a checked value. The older and the damaged
// archives are made by editing stored bytes: the version sits in the first byte, and the scale and
// the mode take up the last nine. The expected refusals are internal errors for bad calls and
// CCheckException for bad archives.
const CColorDescription White{255, 255, 255, 0, 1, 0x00FFFFFF};
// The fields run blue, green, red, darkness, light flag, packed word, with red in the low byte of
// the word. Darkness follows from the colour: 255 - ((9798 * 255 + 16384) >> 15) = 255 - 76 = 179.
const CColorDescription Red{0, 0, 255, 179, 0, 0x0000FF};

CPtr<IImageModification> Create()
{
    return Vtrl::CreateObject<IImageModification>(Image::ImageModificationName);
}

CPtr<IRegion> Rect(const Vtrl::CRect& rect)
{
    CPtr<IRegion> region = Vtrl::CreateObject<IRegion>(u"Image.Region");
    region->SetRect(rect);
    return region;
}

// A modification with every part set away from its default.
CPtr<IImageModification> Filled()
{
    CPtr<IImageModification> m = Create();
    m->GetArea()->SetRect({1, 2, 30, 40});
    m->SetDefaultPaintColor(Red);
    m->GetInversionRegion()->SetRect({3, 3, 9, 9});
    // The temporary pointer that Rect returns lives until the end of the full statement, so the
    // raw pointer from Get stays valid during the Add call.
    m->GetPaintRegions()->Add(Rect({0, 0, 4, 4}).Get(), White);
    m->GetPaintRegions()->Add(Rect({5, 5, 6, 8}).Get(), Red);
    m->GetReplaceRegions0()->Add(Rect({2, 2, 3, 3}).Get(), White, -7);
    m->GetReplaceRegions1()->Add(Rect({7, 1, 9, 2}).Get(), Red, 4);
    m->GetRegionsWithGarbage()->Add(Rect({0, 0, 10, 10}).Get(), 5, Image::GRF_WhiteSpecks);
    // The size differs from the 5 of the item before it, so the garbage list keeps two items
    // instead of merging them. EveryPartRoundTrips counts on both.
    m->GetRegionsWithGarbage()->Add(Rect({0, 0, 2, 2}).Get(), -1, 0);
    m->SetScale(Vtrl::rational(1, 2));
    // A mode other than the default 0 that is stored as the byte 1. The archive helpers below rely
    // on it fitting in that single byte.
    m->SetScaleMode(Image::SM_NearestNeighbour);
    return m;
}

// The bytes serve as a fingerprint of the whole record. The parameter is not const because
// Serialize is a non-const member.
std::vector<uint8_t> StoredModification(IImageModification& m)
{
    return TestSupport::StoredBytes(m);
}

TEST(ImageModification, RegisteredWithDefaults)
{
    const CPtr<IImageModification> m = Create();
    // Fatal on failure, since every later line dereferences the pointer.
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->GetArea()->IsEmpty());
    EXPECT_TRUE(m->GetInversionRegion()->IsEmpty());
    EXPECT_EQ(m->GetDefaultPaintColor(), White);
    EXPECT_EQ(m->GetPaintRegions()->GetCount(), 0);
    EXPECT_EQ(m->GetReplaceRegions0()->GetCount(), 0);
    EXPECT_EQ(m->GetReplaceRegions1()->GetCount(), 0);
    EXPECT_EQ(m->GetRegionsWithGarbage()->GetCount(), 0);
    EXPECT_EQ(m->GetScale(), Vtrl::rational(1));
    EXPECT_EQ(m->GetScaleMode(), 0);
    // The two replace lists are separate objects.
    EXPECT_NE(m->GetReplaceRegions0().Get(), m->GetReplaceRegions1().Get());
}

TEST(ImageModification, GettersHandOutTheHeldParts)
{
    const CPtr<IImageModification> m = Create();
    m->GetArea()->SetRect({0, 0, 5, 5});
    m->GetInversionRegion()->AddRect({1, 1, 2, 2});
    m->GetPaintRegions()->Add(Rect({0, 0, 1, 1}).Get(), White);
    // Right and bottom edges are exclusive, so {0, 0, 5, 5} covers 5 * 5 = 25 pixels and {1, 1, 2,
    // 2} covers one.
    EXPECT_EQ(m->GetArea()->GetArea(), 25);
    EXPECT_EQ(m->GetInversionRegion()->GetArea(), 1);
    EXPECT_EQ(m->GetPaintRegions()->GetCount(), 1);
    // Two calls give the same object, not a fresh copy each time. This is why edits made through a
    // getter reach the record.
    EXPECT_EQ(m->GetArea().Get(), m->GetArea().Get());
}

TEST(ImageModification, ScaleMustBePositive)
{
    const CPtr<IImageModification> m = Create();
    // A zero numerator is refused just like a negative scale, whatever the denominator.
    EXPECT_TRUE(
        TestSupport::RaisesInternalErrorIn("imagemodification.cpp", [&] { m->SetScale(Vtrl::rational(0, 5)); }));
    EXPECT_TRUE(
        TestSupport::RaisesInternalErrorIn("imagemodification.cpp", [&] { m->SetScale(Vtrl::rational(-1, 2)); }));
    // The refused calls must not have stored anything, so the scale is still the default 1.
    EXPECT_EQ(m->GetScale(), Vtrl::rational(1));
    m->SetScale(Vtrl::rational(1, 2));
    EXPECT_EQ(m->GetScale(), Vtrl::rational(1, 2));
    // The mode is kept as given; the stretch judges it when it runs.
    m->SetScaleMode(17);
    EXPECT_EQ(m->GetScaleMode(), 17);
}

TEST(ImageModification, CopyIsDeep)
{
    const CPtr<IImageModification> original = Filled();
    // Taken before the copy exists, so that a change made by the copying itself would show as
    // well.
    const std::vector<uint8_t> before = StoredModification(*original);
    Image::CImageModification copy(*original);
    EXPECT_EQ(StoredModification(copy), before);
    // Each edit from here on touches a different part of the copy. A part shared with the original
    // would carry the edit over and alter the original's bytes.
    copy.GetPaintRegions()->Add(Rect({0, 0, 1, 1}).Get(), White);
    copy.GetArea()->AddRect({100, 100, 101, 101});
    copy.GetInversionRegion()->SetRect({0, 0, 1, 1});
    copy.GetReplaceRegions0()->DeleteAll();
    // Reaches an item inside a list. A copy that duplicated the list but shared its items would
    // turn the original's 4 into 99.
    copy.GetReplaceRegions1()->GetAt(0)->SetValue(99);
    // One level deeper still: the region held by an item must be duplicated too, not just the item
    // around it.
    copy.GetRegionsWithGarbage()->GetAt(0)->GetRegion()->SetRect({0, 0, 1, 1});
    copy.GetPaintRegions()->GetAt(0)->GetRegion()->AddRect({50, 50, 60, 60});
    copy.SetScale(Vtrl::rational(3));
    copy.SetDefaultPaintColor(White);
    EXPECT_EQ(original->GetPaintRegions()->GetCount(), 2);
    // Comparing the bytes covers all the stored parts at once, including those with no check of
    // their own here.
    EXPECT_EQ(StoredModification(*original), before);
}

// Another class behind the interface cannot be copied field by field.
class CForeignModification final : public IImageModification {
public:
    // The getters return null or plain values because only the dynamic type of this class matters
    // to the test.
    CPtr<IRegion> GetArea() const override { return nullptr; }
    CColorDescription GetDefaultPaintColor() const override { return {}; }
    void SetDefaultPaintColor(const CColorDescription&) override {}
    CPtr<IRegion> GetInversionRegion() const override { return nullptr; }
    CPtr<Image::IPaintRegions> GetPaintRegions() const override { return nullptr; }
    CPtr<Image::IReplacePaintRegions> GetReplaceRegions0() const override { return nullptr; }
    CPtr<Image::IReplacePaintRegions> GetReplaceRegions1() const override { return nullptr; }
    CPtr<Image::IRegionsWithGarbage> GetRegionsWithGarbage() const override { return nullptr; }
    Vtrl::rational GetScale() const override { return 1; }
    void SetScale(const Vtrl::rational&) override {}
    int32_t GetScaleMode() const override { return 0; }
    void SetScaleMode(int32_t) override {}
    void Serialize(Vtrl::CArchive&) override {}
};

TEST(ImageModification, CopyOfAForeignClassIsAnInternalError)
{
    const CPtr<CForeignModification> foreign(new CForeignModification());
    // The local needs its name. Without one, the statement would parse as the declaration of a
    // pointer called foreign, and no constructor would run.
    EXPECT_TRUE(
        TestSupport::RaisesInternalErrorIn("imagemodification.cpp", [&] { Image::CImageModification copy(*foreign); }));
}

TEST(ImageModification, NewModificationStoresVersion2AndReadsBackEqual)
{
    const CPtr<IImageModification> m = Create();
    const std::vector<uint8_t> bytes = StoredModification(*m);
    // Stops the test here if nothing was stored, because the next line reads the first byte.
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes[0], 2); // the version mark
    const CPtr<IImageModification> loaded = Create();
    // LoadBytes returns the number of bytes read. Equality with the full size shows that the load
    // stops exactly at the end of the record.
    EXPECT_EQ(TestSupport::LoadBytes(*loaded, bytes, u"modification"), int64_t(bytes.size()));
    EXPECT_EQ(StoredModification(*loaded), bytes);
    EXPECT_EQ(loaded->GetDefaultPaintColor(), White);
    EXPECT_EQ(loaded->GetScale(), Vtrl::rational(1));
}

TEST(ImageModification, EveryPartRoundTrips)
{
    const CPtr<IImageModification> m = Filled();
    const std::vector<uint8_t> bytes = StoredModification(*m);
    const CPtr<IImageModification> loaded = Create();
    EXPECT_EQ(TestSupport::LoadBytes(*loaded, bytes, u"modification"), int64_t(bytes.size()));
    // Storing the loaded record again compares everything in one step; the checks that follow name
    // the part at fault if this one fails.
    EXPECT_EQ(StoredModification(*loaded), bytes);
    EXPECT_TRUE(loaded->GetArea()->IsEqual(*m->GetArea()));
    EXPECT_TRUE(loaded->GetInversionRegion()->IsEqual(*m->GetInversionRegion()));
    EXPECT_EQ(loaded->GetDefaultPaintColor(), Red);
    ASSERT_EQ(loaded->GetPaintRegions()->GetCount(), 2);
    // The second item is checked because it is red while the first is white, so a load that
    // swapped the items would be noticed.
    EXPECT_EQ(loaded->GetPaintRegions()->GetAt(1)->GetColor(), Red);
    ASSERT_EQ(loaded->GetReplaceRegions0()->GetCount(), 1);
    // A negative value shows that the sign survives storing.
    EXPECT_EQ(loaded->GetReplaceRegions0()->GetAt(0)->GetValue(), -7);
    ASSERT_EQ(loaded->GetReplaceRegions1()->GetCount(), 1);
    EXPECT_EQ(loaded->GetReplaceRegions1()->GetAt(0)->GetValue(), 4);
    ASSERT_EQ(loaded->GetRegionsWithGarbage()->GetCount(), 2);
    EXPECT_EQ(loaded->GetRegionsWithGarbage()->GetAt(0)->GetFlags(), Image::GRF_WhiteSpecks);
    EXPECT_EQ(loaded->GetScale(), Vtrl::rational(1, 2));
    EXPECT_EQ(loaded->GetScaleMode(), Image::SM_NearestNeighbour);
    // Loading replaces the parts rather than adding to them.
    EXPECT_EQ(TestSupport::LoadBytes(*loaded, bytes, u"modification"), int64_t(bytes.size()));
    // The second load went into a record that already held two paint items; appending would have
    // made four.
    EXPECT_EQ(loaded->GetPaintRegions()->GetCount(), 2);
}

// The trailing stretch mode of version 2 is one small-value byte; version 1 ends before it.
std::vector<uint8_t> AsVersion1(std::vector<uint8_t> bytes)
{
    // Both edits need a version 2 archive that is not empty and whose mode takes one byte. A
    // longer mode would leave part of itself behind after the pop.
    bytes[0] = 1;
    bytes.pop_back();
    return bytes;
}

TEST(ImageModification, Version1LoadsWithModeZero)
{
    const CPtr<IImageModification> m = Filled();
    const std::vector<uint8_t> v1 = AsVersion1(StoredModification(*m));
    const CPtr<IImageModification> loaded = Create();
    // Set away from 0 first. Otherwise the check below could not tell a load that resets the mode
    // from one that leaves it alone.
    loaded->SetScaleMode(1);
    EXPECT_EQ(TestSupport::LoadBytes(*loaded, v1, u"v1"), int64_t(v1.size()));
    EXPECT_EQ(loaded->GetScaleMode(), 0);
    EXPECT_EQ(loaded->GetScale(), Vtrl::rational(1, 2));
    EXPECT_EQ(loaded->GetPaintRegions()->GetCount(), 2);
    // Version 0 reads the same way.
    std::vector<uint8_t> v0 = v1;
    // Only the version byte changes, so the body is still the one without a mode byte.
    v0[0] = 0;
    EXPECT_EQ(TestSupport::LoadBytes(*loaded, v0, u"v0"), int64_t(v0.size()));
}

TEST(ImageModification, PackedColourRebuildsTheRecord)
{
    const CPtr<IImageModification> m = Create();
    // StoredModification that disagree with the packed word come back as the packed word's colour.
    m->SetDefaultPaintColor({9, 9, 9, 9, 1, 0x000000FF});
    const CPtr<IImageModification> loaded = Create();
    // The stored colour is the packed word, so the four 9s and the light flag of 1 set above do
    // not survive the trip.
    TestSupport::LoadBytes(*loaded, StoredModification(*m), u"colour");
    const CColorDescription c = loaded->GetDefaultPaintColor();
    EXPECT_EQ(c.Blue, 0);
    EXPECT_EQ(c.Green, 0);
    // The word 0x000000FF has only its low byte set, which is red. Darkness and the light flag are
    // then worked out from that pure red, giving 179 and 0.
    EXPECT_EQ(c.Red, 255);
    EXPECT_EQ(c.Darkness, 179);
    EXPECT_EQ(c.IsLight, 0);
    EXPECT_EQ(c.Rgb, 0xFF);
}

// Rewrites the stored scale (the eight bytes before the trailing mode byte) and the mode.
std::vector<uint8_t> WithScaleAndMode(std::vector<uint8_t> bytes, int32_t numerator, int32_t denominator, uint8_t mode)
{
    // Nine is four bytes of numerator, four of denominator and one of mode. The input must hold at
    // least nine bytes, or the unsigned subtraction wraps round.
    const size_t at = bytes.size() - 9;
    const int32_t values[2] = {numerator, denominator};
    for (int v = 0; v < 2; ++v) {
        for (int b = 0; b < 4; ++b) {
            // Writes the low byte first. For -1 / 2 the bytes are FF FF FF FF 02 00 00 00; the
            // cast to unsigned makes the shift of a negative value well defined.
            bytes[at + size_t(4 * v + b)] = static_cast<uint8_t>(uint32_t(values[v]) >> (8 * b));
        }
    }
    bytes.back() = mode;
    return bytes;
}

TEST(ImageModification, DamagedArchivesAreRefusedAndLeaveTheRecord)
{
    const std::vector<uint8_t> good = StoredModification(*Filled());
    // Checks the helper itself: writing the values that Filled already holds must change nothing.
    // If the layout of the tail moved, the test would stop here rather than damage the wrong
    // bytes.
    ASSERT_EQ(WithScaleAndMode(good, 1, 2, 1), good);
    // The scale cases carry mode 0, which is a valid mode, so the scale is the only reason for
    // refusal. The mode cases likewise keep the valid scale 1/2.
    std::vector<std::vector<uint8_t>> damaged = {
        WithScaleAndMode(good, 0, 1, 0),    // scale 0
        WithScaleAndMode(good, -1, 2, 0),   // negative scale
        WithScaleAndMode(good, 1, 0, 0),    // no denominator
        WithScaleAndMode(good, 1, 2, 2),    // unknown stretch mode
        WithScaleAndMode(good, 1, 2, 0x7F), // unknown stretch mode
        {},                                 // nothing
        {3},                                // a later version
    };
    // Starts at 1 because the empty archive is already in the list. The step of 3 samples the cut
    // points rather than trying each one.
    for (size_t cut = 1; cut < good.size(); cut += 3) {
        damaged.emplace_back(good.begin(), good.begin() + std::ptrdiff_t(cut)); // truncated
    }
    for (size_t i = 0; i < damaged.size(); ++i) {
        // A new target for each case keeps one failed load from hiding the effect of another.
        const CPtr<IImageModification> target = Create();
        const std::vector<uint8_t> before = StoredModification(*target);
        EXPECT_THROW(TestSupport::LoadBytes(*target, damaged[i], u"damaged"), Vtrl::CCheckException) << i;
        // A load that throws halfway must not leave some parts replaced, so the loaded values may
        // reach the record only once the whole archive has been accepted.
        EXPECT_EQ(StoredModification(*target), before) << i;
    }
}

TEST(ImageModification, ScaleModeErrorIsBadArchive)
{
    const std::vector<uint8_t> bytes = WithScaleAndMode(StoredModification(*Filled()), 1, 2, 5);
    const CPtr<IImageModification> target = Create();
    // EXPECT_THROW checks only the type of the exception. Catching it by hand gives access to the
    // error code.
    try {
        TestSupport::LoadBytes(*target, bytes, u"mode");
        // Reached only when the load returns normally, which is a failure for mode 5.
        ADD_FAILURE() << "loaded";
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_TRUE(error.Is(Vtrl::ERR_BAD_ARCHIVE));
    }
}

} // namespace
