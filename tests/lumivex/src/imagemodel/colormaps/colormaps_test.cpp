// Tests of the colour palettes and the colour mask: sizes and capacity, range checks, archives, conversion.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "Image/colormaps.h"
#include "Vtrl/archive.h"
#include "Vtrl/errors.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "streamfile.h"

namespace {

using Image::CCMYKColor;
using Image::CRGBColor;
using Image::ICMYKColorMap;
using Image::IRGBColorMap;
using Image::IRGBColorMask;
using Vtrl::CPtr;

// Tests the RGB palette, the CMYK palette and the RGB colour mask, each created by name through
// the module system. For the RGB palette, size means the entries in use and capacity the entries
// held, and many checks turn on the difference. The archive tests write bytes by hand or store an
// object, load them, and compare; a refused load must leave the target as it was. The mask tests
// compare converted pixels with known colours or with a slow reference that works bit by bit. RGB
// colours are written blue, green, red throughout.
constexpr CRGBColor White{255, 255, 255};
constexpr CRGBColor Black{0, 0, 0};

CPtr<IRGBColorMap> NewMap()
{
    // Each of these helpers initializes the modules itself, so a test can run alone or in any
    // order.
    Vtrl::InitializeModules();
    return Vtrl::CreateObject<IRGBColorMap>(u"Image.RgbColorMap");
}

CPtr<ICMYKColorMap> NewCMYKMap()
{
    Vtrl::InitializeModules();
    return Vtrl::CreateObject<ICMYKColorMap>(u"Image.CMYKColorMap");
}

CPtr<IRGBColorMask> NewMask()
{
    Vtrl::InitializeModules();
    return Vtrl::CreateObject<IRGBColorMask>(u"Image.RgbColorMask");
}

// A map of `colors`, size and capacity both their count.
CPtr<IRGBColorMap> MapOf(const std::vector<CRGBColor>& colors)
{
    CPtr<IRGBColorMap> map = NewMap();
    // The size has to come first, because SetColor refuses an index that is not in use.
    map->SetSize(static_cast<int32_t>(colors.size()));
    for (size_t i = 0; i < colors.size(); ++i) {
        map->SetColor(static_cast<int32_t>(i), colors[i]);
    }
    return map;
}

// Every entry held, read through the one pointer of entry 0 (entries lie one after another).
std::vector<CRGBColor> Held(const IRGBColorMap& map)
{
    // Needs at least one entry in use, as GetColors(0) throws on an empty map. The range runs to
    // the capacity, so it also shows the entries held beyond the size.
    const CRGBColor* first = map.GetColors(0);
    return std::vector<CRGBColor>(first, first + map.GetCapacity());
}

template <class F> void ExpectCheck(const Vtrl::CError& error, F&& run, const char16_t* name = nullptr)
{
    // An exception of another type is not caught here and fails the test through the framework.
    // Parameter 0 of the error is compared only when a name is given.
    try {
        run();
        ADD_FAILURE() << "no error raised";
    } catch (const Vtrl::CCheckException& e) {
        EXPECT_TRUE(e.Is(error)) << e.what();
        if (name != nullptr) {
            EXPECT_EQ(e.GetParam(0), Vtrl::CUnicodeString(name));
        }
    }
}

// The bytes of a little-endian int32 appended to `bytes`.
void PutInt(std::vector<uint8_t>& bytes, int32_t value)
{
    uint8_t raw[4];
    // Copies in the host's byte order, so the result is little-endian on a little-endian host.
    std::memcpy(raw, &value, 4);
    bytes.insert(bytes.end(), raw, raw + 4);
}

template <class T> void Load(T& object, const std::vector<uint8_t>& bytes)
{
    // This name comes back as parameter 0 of an archive error, where ExpectCheck looks for it.
    TestSupport::LoadBytes(object, bytes, u"palette.arc");
}

// --- The colour palette ---------------------------------------------------------------------------

TEST(RGBColorMap, StartsEmpty)
{
    CPtr<IRGBColorMap> map = NewMap();
    EXPECT_EQ(map->GetSize(), 0);
    EXPECT_EQ(map->GetCapacity(), 0);
    // An empty palette passes both tests, since it has no entry that could contradict them.
    EXPECT_TRUE(map->IsGray());
    EXPECT_TRUE(map->IsBlackAndWhite());
}

TEST(RGBColorMap, SetSizeKeepsTheEntriesHeldAndWhitensTheUnused)
{
    CPtr<IRGBColorMap> map = MapOf({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}});
    // Shrinking lowers the size only. The capacity stays 4, and entries 2 and 3 are overwritten
    // with white, so their old colours are lost.
    map->SetSize(2);
    EXPECT_EQ(map->GetSize(), 2);
    EXPECT_EQ(map->GetCapacity(), 4);
    EXPECT_EQ(Held(*map), (std::vector<CRGBColor>{{1, 2, 3}, {4, 5, 6}, White, White}));
    map->SetSize(6);
    EXPECT_EQ(map->GetCapacity(), 6);
    // The entries given back keep their white; the new ones are black until set.
    EXPECT_EQ(Held(*map), (std::vector<CRGBColor>{{1, 2, 3}, {4, 5, 6}, White, White, Black, Black}));
    EXPECT_THROW(map->SetSize(-1), Vtrl::CInternalError);
    EXPECT_EQ(map->GetSize(), 6);
}

TEST(RGBColorMap, ReserveHoldsMaxIndexPlusOneEntries)
{
    CPtr<IRGBColorMap> map = MapOf({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}});
    // The argument is the highest index to hold, not a count: 9 gives 10 entries. The size stays
    // 4, and the added entries are white, unlike the black ones that SetSize adds.
    map->Reserve(9);
    EXPECT_EQ(map->GetSize(), 4);
    EXPECT_EQ(map->GetCapacity(), 10);
    const std::vector<CRGBColor> held = Held(*map);
    EXPECT_EQ(held[3], (CRGBColor{10, 11, 12}));
    for (int i = 4; i < 10; ++i) {
        EXPECT_EQ(held[i], White) << i;
    }
    // Reserve can also give entries back: the capacity falls from 10 to 6.
    map->Reserve(5);
    EXPECT_EQ(map->GetCapacity(), 6);
    // Index 3 is the last one in use and is refused, although it would leave room for four
    // entries. INT32_MAX is refused as well; one more than it does not fit in an int32_t.
    EXPECT_THROW(map->Reserve(3), Vtrl::CInternalError);
    EXPECT_THROW(map->Reserve(INT32_MAX), Vtrl::CInternalError);
    EXPECT_EQ(map->GetCapacity(), 6);
}

TEST(RGBColorMap, IndicesOutsideTheEntriesInUseAreRefused)
{
    CPtr<IRGBColorMap> map = MapOf({{1, 2, 3}, {4, 5, 6}});
    map->Reserve(7); // entries 2..7 are held but not in use
    // 2 is the first index not in use, 7 the last one held and 8 the first beyond the capacity.
    // Being held is not enough for access.
    for (int32_t index : {-1, 2, 7, 8, INT32_MAX, INT32_MIN}) {
        EXPECT_THROW(map->GetColors(index), Vtrl::CInternalError) << index;
        EXPECT_THROW(map->SetColor(index, Black), Vtrl::CInternalError) << index;
    }
    EXPECT_EQ(*map->GetColors(1), (CRGBColor{4, 5, 6}));
    EXPECT_THROW(NewMap()->GetColors(0), Vtrl::CInternalError);
}

TEST(RGBColorMap, GrayAndBlackAndWhiteLookAtTheEntriesInUseOnly)
{
    CPtr<IRGBColorMap> map = MapOf({Black, White});
    EXPECT_TRUE(map->IsBlackAndWhite());
    EXPECT_TRUE(map->IsGray());
    map->SetSize(3);
    // One step off white is enough to fail both checks, because the three channels are no longer
    // equal.
    map->SetColor(2, {255, 255, 254});
    EXPECT_FALSE(map->IsBlackAndWhite());
    EXPECT_FALSE(map->IsGray());
    map->SetColor(2, {7, 7, 7});
    EXPECT_FALSE(map->IsBlackAndWhite());
    EXPECT_TRUE(map->IsGray());
    map->SetColor(2, {1, 2, 3});
    map->SetSize(2); // the coloured entry leaves use
    EXPECT_TRUE(map->IsGray());
    EXPECT_TRUE(map->IsBlackAndWhite());
}

TEST(RGBColorMap, ArchiveRoundTripKeepsSizeAndEveryEntryHeld)
{
    CPtr<IRGBColorMap> map = MapOf({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    // Makes the capacity 5 against a size of 3, so the archive has to carry the two numbers
    // separately.
    map->Reserve(4);
    const std::vector<uint8_t> bytes = TestSupport::StoredBytes(*map);
    // Version 1, count 5, 15 entry bytes, size 3.
    ASSERT_EQ(bytes.size(), 1u + 4 + 15 + 4);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], 5);
    EXPECT_EQ(bytes[5], 1); // blue of entry 0
    for (bool unknownLength : {false, true}) {
        CPtr<IRGBColorMap> back = NewMap();
        if (unknownLength) {
            TestSupport::CStreamFile file(bytes);
            TestSupport::LoadFrom(*back, file, 7);
        } else {
            Load(*back, bytes);
        }
        EXPECT_EQ(back->GetSize(), 3);
        EXPECT_EQ(Held(*back), Held(*map));
        // Storing the loaded map again must give the same bytes, the unused white entries
        // included.
        EXPECT_EQ(TestSupport::StoredBytes(*back), bytes);
    }
}

TEST(RGBColorMap, VersionZeroArchiveUsesEveryEntry)
{
    // Version 0 holds only a count and the entries. With no size field, the size is taken from the
    // count of 16.
    std::vector<uint8_t> bytes{0};
    PutInt(bytes, 16);
    for (int i = 0; i < 16; ++i) {
        bytes.insert(bytes.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)});
    }
    CPtr<IRGBColorMap> map = NewMap();
    Load(*map, bytes);
    EXPECT_EQ(map->GetSize(), 16);
    EXPECT_EQ(map->GetCapacity(), 16);
    EXPECT_EQ(*map->GetColors(15), (CRGBColor{15, 15, 15}));
}

TEST(RGBColorMap, DamagedArchivesAreRefusedAndLeaveTheMapAsItWas)
{
    struct Case {
        const char* what;
        int32_t count;
        // The number of entry bytes really written, independent of the count, so that the two can
        // disagree.
        int32_t entryBytes;
        int32_t size; // INT32_MIN: no size field
        const Vtrl::CError* error;
    };
    // Two entries need 6 bytes, so in the last three rows the entries are complete and only the
    // size is wrong or absent. Without a size field the read runs off the end, which is why that
    // row expects a different error.
    const Case cases[] = {
        {"negative count", -1, 0, 0, &Vtrl::ERR_BAD_ARCHIVE},
        {"count beyond the bytes", 1000000, 6, 0, &Vtrl::ERR_BAD_ARCHIVE},
        {"size above the count", 2, 6, 3, &Vtrl::ERR_BAD_ARCHIVE},
        {"negative size", 2, 6, -1, &Vtrl::ERR_BAD_ARCHIVE},
        {"no size", 2, 6, INT32_MIN, &Vtrl::ERR_END_OF_ARCHIVE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes{1};
        PutInt(bytes, c.count);
        bytes.resize(bytes.size() + static_cast<size_t>(c.entryBytes), 9);
        if (c.size != INT32_MIN) {
            PutInt(bytes, c.size);
        }
        // One known entry is set beforehand, so a load that changed the map before failing would
        // show.
        CPtr<IRGBColorMap> map = MapOf({{1, 2, 3}});
        ExpectCheck(
            *c.error, [&] { Load(*map, bytes); }, u"palette.arc");
        EXPECT_EQ(map->GetSize(), 1);
        EXPECT_EQ(Held(*map), (std::vector<CRGBColor>{{1, 2, 3}}));
        // A stream of unknown length cannot check the count first; it must fail as well, without
        // reserving the count.
        TestSupport::CStreamFile file(bytes);
        EXPECT_THROW(TestSupport::LoadFrom(*map, file), Vtrl::CCheckException);
        EXPECT_EQ(map->GetSize(), 1);
    }
    // Count 0 and size 0 would make a valid empty map, which leaves the version as the only reason
    // to refuse it.
    std::vector<uint8_t> newer{2};
    PutInt(newer, 0);
    PutInt(newer, 0);
    CPtr<IRGBColorMap> map = NewMap();
    ExpectCheck(Vtrl::ERR_BAD_ARCHIVE_VERSION, [&] { Load(*map, newer); });
}

// --- The CMYK palette -----------------------------------------------------------------------------

TEST(CMYKColorMap, SetMaxIndexHoldsIndicesZeroToMaxIndex)
{
    CPtr<ICMYKColorMap> map = NewCMYKMap();
    EXPECT_EQ(map->GetSize(), 0);
    map->SetMaxIndex(255);
    EXPECT_EQ(map->GetSize(), 256);
    // New entries start with no ink at all, which converts to white.
    EXPECT_EQ(*map->GetEntry(255), (CCMYKColor{0, 0, 0, 0}));
    map->SetEntry(3, {10, 20, 30, 40});
    map->SetEntry(4, {50, 60, 70, 80});
    // One pointer reaches entry 4 as well, because the entries are contiguous.
    const CCMYKColor* run = map->GetEntry(3);
    EXPECT_EQ(run[0], (CCMYKColor{10, 20, 30, 40}));
    EXPECT_EQ(run[1], (CCMYKColor{50, 60, 70, 80}));
    map->SetMaxIndex(3);
    EXPECT_EQ(map->GetSize(), 4);
    EXPECT_EQ(*map->GetEntry(3), (CCMYKColor{10, 20, 30, 40}));
    // 0 is refused too, although it would describe a map of one entry.
    for (int32_t bad : {0, -1, INT32_MAX}) {
        EXPECT_THROW(map->SetMaxIndex(bad), Vtrl::CInternalError) << bad;
    }
    EXPECT_EQ(map->GetSize(), 4);
}

TEST(CMYKColorMap, IndicesOutsideTheMapAreRefused)
{
    CPtr<ICMYKColorMap> map = NewCMYKMap();
    // An empty map has no valid index, not even 0.
    EXPECT_THROW(map->GetEntry(0), Vtrl::CInternalError);
    map->SetMaxIndex(1);
    for (int32_t index : {-1, 2, INT32_MAX}) {
        EXPECT_THROW(map->GetEntry(index), Vtrl::CInternalError) << index;
        EXPECT_THROW(map->SetEntry(index, {}), Vtrl::CInternalError) << index;
    }
}

TEST(CMYKColorMap, HasNoArchiveForm)
{
    CPtr<ICMYKColorMap> map = NewCMYKMap();
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    EXPECT_THROW(map->Serialize(archive), Vtrl::CInternalError);
}

TEST(CMYKToRGB, InksTakeTheirComplementFromWhite)
{
    EXPECT_EQ(Image::CMYKToRGB({0, 0, 0, 0}), White);
    // Full first ink takes away all red, the last channel of CRGBColor, and leaves blue and green
    // at 255.
    EXPECT_EQ(Image::CMYKToRGB({255, 0, 0, 0}), (CRGBColor{255, 255, 0}));
    EXPECT_EQ(Image::CMYKToRGB({0, 255, 0, 0}), (CRGBColor{255, 0, 255}));
    EXPECT_EQ(Image::CMYKToRGB({0, 0, 255, 0}), (CRGBColor{0, 255, 255}));
    // With the fourth ink at 255 nothing is left of any channel, whatever the other three hold.
    for (int v = 0; v < 256; v += 5) {
        const uint8_t b = static_cast<uint8_t>(v);
        EXPECT_EQ(Image::CMYKToRGB({b, static_cast<uint8_t>(255 - b), 17, 255}), Black) << v;
    }
    // Rounded down: (255 - 100) x (255 - 100) / 255 = 94.2.
    EXPECT_EQ(Image::CMYKToRGB({100, 100, 100, 100}), (CRGBColor{94, 94, 94}));
}

// --- The colour mask ------------------------------------------------------------------------------

// The conversion of one channel, bit by bit: the run of set bits from the lowest one.
uint8_t ReferenceChannel(uint32_t mask, uint32_t pixel)
{
    int shift = 0;
    // The mask must have at least one bit set, or the search would shift past the end of the word.
    while (((mask >> shift) & 1u) == 0) {
        ++shift;
    }
    uint64_t max = 0;
    uint64_t value = 0;
    // Stops at the first clear bit, so set bits above the run count neither in max nor in value.
    for (int bit = shift, k = 0; bit < 32 && ((mask >> bit) & 1u) != 0; ++bit, ++k) {
        max |= uint64_t{1} << k;
        value |= uint64_t{(pixel >> bit) & 1u} << k;
    }
    // max is at least 1, because the run starts on a set bit, and value never exceeds it, so the
    // quotient stays within 0 to 255.
    return static_cast<uint8_t>(value * 255 / max);
}

TEST(RGBColorMask, StartsUnset)
{
    CPtr<IRGBColorMask> mask = NewMask();
    EXPECT_EQ(mask->GetPixelKind(), Image::CMPK_Unset);
    EXPECT_EQ(mask->GetRedMask(), 0u);
    EXPECT_EQ(mask->GetGreenMask(), 0u);
    EXPECT_EQ(mask->GetBlueMask(), 0u);
}

TEST(RGBColorMask, ConvertsSixteenBitPixels)
{
    CPtr<IRGBColorMask> mask = NewMask();
    mask->Set(Image::CMPK_16Bits, 0xF800, 0x07E0, 0x001F);
    const uint16_t pixels[] = {0xFFFF, 0xF800, 0x0400, 0x0000};
    CRGBColor colors[4] = {};
    mask->Convert16(pixels, colors, 4);
    EXPECT_EQ(colors[0], White);
    // The red mask fills the last channel, since CRGBColor starts with blue.
    EXPECT_EQ(colors[1], (CRGBColor{0, 0, 255}));
    // Green has 6 bits: 0x0400 >> 5 = 32, and 32 x 255 / 63 = 129.5 is cut to 129.
    EXPECT_EQ(colors[2], (CRGBColor{0, 129, 0}));
    EXPECT_EQ(colors[3], Black);
    // Five bits for each channel. Bit 15 belongs to no mask, so 0x7FFF is already white.
    mask->Set(Image::CMPK_16Bits, 0x7C00, 0x03E0, 0x001F);
    const uint16_t white = 0x7FFF;
    mask->Convert16(&white, colors, 1);
    EXPECT_EQ(colors[0], White);
    // Null pointers are accepted when the count is 0; with a count of 1 a null source is refused.
    mask->Convert16(nullptr, nullptr, 0);
}

TEST(RGBColorMask, MatchesTheBitByBitReferenceForShortAndLongCalls)
{
    // Runs from 1 to 31 bits, anywhere in the word; bits above a run's end are ignored. A long
    // call converts through tables, a short one by division: both must agree with the reference.
    std::mt19937 random(23);
    for (int round = 0; round < 300; ++round) {
        uint32_t masks[3];
        for (uint32_t& m : masks) {
            const int width = 1 + static_cast<int>(random() % 31);
            // Keeps shift + width at 32 or less, so the run does not leave the word.
            const int shift = static_cast<int>(random() % static_cast<uint32_t>(33 - width));
            m = static_cast<uint32_t>(((uint64_t{1} << width) - 1) << shift);
            // Bit shift + width stays clear between the run and the stray bit. A run in bits 0 to
            // 4, for example, gets its stray bit at 6. The condition keeps that position at 31 or
            // below.
            if (round % 3 == 0 && shift + width < 31) {
                m |= 1u << (shift + width + 1); // a stray bit above the run
            }
        }
        CPtr<IRGBColorMask> mask = NewMask();
        mask->Set(Image::CMPK_32Bits, masks[0], masks[1], masks[2]);
        for (int32_t count : {3, 5000}) {
            std::vector<uint32_t> pixels(static_cast<size_t>(count));
            for (uint32_t& p : pixels) {
                p = static_cast<uint32_t>(random());
            }
            // The first two pixels pin the extremes: all ones must give 255 in each channel and
            // zero must give black. Both counts leave room for them.
            pixels[0] = 0xFFFFFFFFu;
            pixels[1] = 0;
            std::vector<CRGBColor> colors(pixels.size());
            mask->Convert32(pixels.data(), colors.data(), count);
            for (size_t i = 0; i < pixels.size(); ++i) {
                // The order is reversed here: Set takes red, green, blue, while the colour is
                // built from blue, green, red.
                const CRGBColor expected{ReferenceChannel(masks[2], pixels[i]), ReferenceChannel(masks[1], pixels[i]),
                                         ReferenceChannel(masks[0], pixels[i])};
                ASSERT_EQ(colors[i], expected)
                    << std::hex << masks[0] << " " << masks[1] << " " << masks[2] << " " << pixels[i];
            }
        }
    }
}

TEST(RGBColorMask, WideRunsScaleWithoutOverflow)
{
    // A 30-bit run: v x 255 passes 2^32, so the product must be formed in 64 bits.
    CPtr<IRGBColorMask> mask = NewMask();
    mask->Set(Image::CMPK_32Bits, 0x3FFFFFFF, 0x3FFFFFFF, 0x3FFFFFFF);
    const uint32_t pixels[] = {0x3FFFFFFF, 0x20000000};
    CRGBColor colors[2];
    mask->Convert32(pixels, colors, 2);
    EXPECT_EQ(colors[0], White);
    // 0x20000000 is 2^29, just over half of the maximum 2^30 - 1, so 127.5 is cut to 127.
    EXPECT_EQ(colors[1], (CRGBColor{127, 127, 127}));
}

TEST(RGBColorMask, WrongKindsAndUnusableMasksAreInternalErrors)
{
    CPtr<IRGBColorMask> mask = NewMask();
    CRGBColor color;
    const uint16_t p16 = 0;
    const uint32_t p32 = 0;
    mask->Set(Image::CMPK_32Bits, 0xFF0000, 0xFF00, 0xFF);
    // The kind given to Set has to match the width of the conversion called; the reverse mismatch
    // is tried below.
    EXPECT_THROW(mask->Convert16(&p16, &color, 1), Vtrl::CInternalError);
    EXPECT_THROW(mask->Convert32(&p32, &color, -1), Vtrl::CInternalError);
    EXPECT_THROW(mask->Convert32(nullptr, &color, 1), Vtrl::CInternalError);
    mask->Set(Image::CMPK_16Bits, 0xF800, 0x07E0, 0x001F);
    EXPECT_THROW(mask->Convert32(&p32, &color, 1), Vtrl::CInternalError);
    // Set accepts a channel without bits, and the conversion then refuses it.
    mask->Set(Image::CMPK_16Bits, 0xF800, 0, 0x001F);
    EXPECT_THROW(mask->Convert16(&p16, &color, 1), Vtrl::CInternalError);
    // A run of all 32 bits is refused as well; the longest run converted in these tests has 31.
    mask->Set(Image::CMPK_32Bits, 0xFFFFFFFF, 0xFF00, 0xFF);
    EXPECT_THROW(mask->Convert32(&p32, &color, 1), Vtrl::CInternalError);
    // Set stores any kind; it is refused where it is used.
    mask->Set(7, 1, 2, 4);
    EXPECT_EQ(mask->GetPixelKind(), 7);
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    EXPECT_THROW(mask->Serialize(archive), Vtrl::CInternalError);
}

TEST(RGBColorMask, ArchiveRoundTrip)
{
    for (int32_t kind : {0, 1, 2}) {
        CPtr<IRGBColorMask> mask = NewMask();
        if (kind != 0) {
            // The blue mask uses the top bit, which has to survive the trip through a 32-bit
            // field.
            mask->Set(kind, 0xF800, 0x07E0, 0x80000000u);
        }
        const std::vector<uint8_t> bytes = TestSupport::StoredBytes(*mask);
        // One byte for the version, one for the kind and four for each of the three masks.
        ASSERT_EQ(bytes.size(), 1u + 1 + 12);
        EXPECT_EQ(bytes[0], 0);
        EXPECT_EQ(bytes[1], kind);
        CPtr<IRGBColorMask> back = NewMask();
        // The target starts with other values, so loading an unset mask has to overwrite them with
        // zeros.
        back->Set(1, 1, 1, 1);
        Load(*back, bytes);
        EXPECT_EQ(back->GetPixelKind(), kind);
        EXPECT_EQ(back->GetRedMask(), mask->GetRedMask());
        EXPECT_EQ(back->GetGreenMask(), mask->GetGreenMask());
        EXPECT_EQ(back->GetBlueMask(), mask->GetBlueMask());
    }
}

TEST(RGBColorMask, DamagedArchivesAreRefusedAndLeaveTheMaskAsItWas)
{
    struct Case {
        const char* what;
        uint8_t kind;
        uint32_t red, green, blue;
    };
    // Each row breaks one rule. Kind 3 is the first value above the valid 0 to 2, and 127 is the
    // largest that a single byte of the seven-bit form can hold.
    const Case cases[] = {
        {"kind 3", 3, 0xF800, 0x07E0, 0x1F},
        {"kind 127", 127, 0xF800, 0x07E0, 0x1F},
        {"16 bits, no red bit", 1, 0, 0x07E0, 0x1F},
        {"32 bits, no blue bit", 2, 0xFF0000, 0xFF00, 0},
        {"32 bits, all bits green", 2, 0xFF0000, 0xFFFFFFFF, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes{0, c.kind};
        PutInt(bytes, static_cast<int32_t>(c.red));
        PutInt(bytes, static_cast<int32_t>(c.green));
        PutInt(bytes, static_cast<int32_t>(c.blue));
        CPtr<IRGBColorMask> mask = NewMask();
        // A valid mask is set first, so the checks below can tell whether a failed load touched
        // it.
        mask->Set(1, 0xF800, 0x07E0, 0x1F);
        ExpectCheck(
            Vtrl::ERR_BAD_ARCHIVE, [&] { Load(*mask, bytes); }, u"palette.arc");
        EXPECT_EQ(mask->GetPixelKind(), 1);
        EXPECT_EQ(mask->GetRedMask(), 0xF800u);
    }
    // A negative kind is a five-byte small value: above 2 when compared unsigned.
    std::vector<uint8_t> negative{0, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
    // The first byte of the array is the version. In the kind, four bytes give 28 one bits and
    // 0x0F gives four more, which makes -1. The masks that follow are usable, so only the kind can
    // be the cause.
    PutInt(negative, 1);
    PutInt(negative, 2);
    PutInt(negative, 4);
    CPtr<IRGBColorMask> mask = NewMask();
    ExpectCheck(Vtrl::ERR_BAD_ARCHIVE, [&] { Load(*mask, negative); });
}

} // namespace
