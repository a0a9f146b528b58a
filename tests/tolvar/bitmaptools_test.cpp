// Tests of the bitmap tools: table and mask sizes, gray tables, DIB headers, resolution conversion, bitmap headers
// and DIB sections made from pixels (with the stride-mismatch regression), and GDI refusals.
#include "tolvar/bitmaptools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "Vtrl/errors.h"

namespace {

using namespace Tolvar;

// The supported depths. Those up to 8 bits have a gray table, 16 has masks, and 24 and 32 have
// neither, so a loop over them goes through the three layouts.
const int32_t Depths[] = {1, 4, 8, 16, 24, 32};
// Neighbours of the supported depths and values between them, with zero and a negative, so that a
// mere range check in place of an exact match would let some through.
const int32_t BadDepths[] = {-1, 0, 2, 3, 7, 12, 15, 31, 33, 64};

// Passes only when the action throws a CCheckException that carries ERR_NO_GDI_RESOURCE. An
// exception of an unrelated type is not caught here and fails the test in Google Test itself.
void ExpectNoGdiResource(const std::function<void()>& action)
{
    try {
        action();
        // Reached only when the action returned normally. The failure is recorded without leaving
        // the test, so the object counts checked afterwards still run.
        ADD_FAILURE() << "no error raised";
    } catch (const Vtrl::CCheckException& e) {
        EXPECT_TRUE(e.Is(Vtrl::ERR_NO_GDI_RESOURCE)) << e.what();
    }
}

// The section's pixels, through the GDI description.
const uint8_t* SectionBits(Os::HBITMAP bitmap)
{
    // The returned size has to be that of a whole DIBSECTION, which tells a section from a plain
    // bitmap. The pointer found in it belongs to the bitmap, so callers keep the section's holder
    // alive while they read.
    Os::DIBSECTION ds{};
    EXPECT_EQ(Os::GetObjectW(bitmap, sizeof(ds), &ds), int{sizeof(ds)});
    return static_cast<const uint8_t*>(ds.dsBm.bmBits);
}

TEST(BitmapTools, TableAndMaskSizes)
{
    struct Case {
        int32_t bits, tableBytes, maskBytes;
    };
    // A table entry takes 4 bytes: 2 entries make 8, 16 make 64 and 256 make 1024. At 16 bits
    // three masks of 4 bytes make 12.
    const Case cases[] = {{1, 8, 0}, {4, 64, 0}, {8, 1024, 0}, {16, 0, 12}, {24, 0, 0}, {32, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(GetColorTableSize(c.bits), c.tableBytes) << c.bits;
        EXPECT_EQ(GetColorMasksSize(c.bits), c.maskBytes) << c.bits;
    }
}

TEST(BitmapTools, UnsupportedDepthsAreInternalErrors)
{
    // The buffers are big enough for any supported depth, so the depth is the one thing wrong in
    // these calls.
    Os::RGBQUAD table[256];
    Os::DWORD masks[3];
    void* bits = nullptr;
    const uint8_t source[64] = {};
    for (int32_t bad : BadDepths) {
        EXPECT_THROW(GetColorTableSize(bad), Vtrl::CInternalError) << bad;
        EXPECT_THROW(GetColorMasksSize(bad), Vtrl::CInternalError) << bad;
        EXPECT_THROW(FillGrayColorTable(table, bad, false), Vtrl::CInternalError) << bad;
        EXPECT_THROW(FillColorMasks(masks, bad), Vtrl::CInternalError) << bad;
        EXPECT_THROW(CreateBitmapInfo({4, 4}, bad, 0, 0, true, false), Vtrl::CInternalError) << bad;
        EXPECT_THROW(CreateDIBSectionWithBits({4, 4}, bad, 300, 300, &bits, true, false), Vtrl::CInternalError) << bad;
        // Four rows of 16 bytes are just the 64 bytes of the source, so neither the size nor the
        // stride gives a reason to refuse.
        EXPECT_THROW(CreateDIBSectionFromBits({4, 4}, bad, 300, 300, source, 16, true, false), Vtrl::CInternalError)
            << bad;
    }
}

TEST(BitmapTools, GrayTablesAreRampsBetweenWhiteAndBlack)
{
    // The 4-bit table written out by hand, white first, in steps of 255 / 15 = 17. It checks the
    // formula below as well as the tool.
    const int32_t explicit4[16] = {255, 238, 221, 204, 187, 170, 153, 136, 119, 102, 85, 68, 51, 34, 17, 0};
    for (int32_t bits : {1, 4, 8}) {
        const int count = 1 << bits;
        for (bool blackFirst : {false, true}) {
            // One entry more than the largest table, and filled with 0xAB, so that a write past
            // the end shows, as does a reserved byte left unset.
            Os::RGBQUAD table[257];
            std::memset(table, 0xAB, sizeof(table));
            FillGrayColorTable(table, bits, blackFirst);
            for (int i = 0; i < count; ++i) {
                // Entry i of a white-first table is entry count - 1 - i of the black-first one.
                const int fromBlack = blackFirst ? i : count - 1 - i;
                // In black-first order, entry 1 gets 255 at 1 bit, 17 at 4 bits and 1 at 8 bits;
                // count - 1 divides 255 exactly at these depths, so nothing is rounded.
                const int level = fromBlack * 255 / (count - 1);
                ASSERT_EQ(table[i].rgbBlue, level) << bits << " " << blackFirst << " " << i;
                ASSERT_EQ(table[i].rgbGreen, level);
                ASSERT_EQ(table[i].rgbRed, level);
                ASSERT_EQ(table[i].rgbReserved, 0);
                if (bits == 4) {
                    ASSERT_EQ(level, blackFirst ? explicit4[15 - i] : explicit4[i]);
                }
            }
            EXPECT_EQ(table[count].rgbBlue, 0xAB) << "wrote past the table";
        }
    }
    EXPECT_THROW(FillGrayColorTable(nullptr, 8, false), Vtrl::CInternalError);
}

TEST(BitmapTools, DeepDepthsWriteNoTableAndOnly16BitWritesMasks)
{
    for (int32_t bits : Depths) {
        Os::RGBQUAD table[4];
        std::memset(table, 0xAB, sizeof(table));
        // Four entries are too few for the 16 or 256 that the 4-bit and 8-bit tables take, so the
        // filler is called here for deeper depths alone.
        if (bits > 8) {
            FillGrayColorTable(table, bits, true);
            EXPECT_EQ(table[0].rgbBlue, 0xAB) << bits;
        }
        // Distinct values show which masks were written; the fourth lies past the three masks and
        // has to survive at every depth.
        Os::DWORD masks[4] = {1, 2, 3, 4};
        FillColorMasks(masks, bits);
        if (bits == 16) {
            // Five bits for each colour: red in bits 10 to 14, green in 5 to 9, blue in 0 to 4.
            EXPECT_EQ(masks[0], 0x7C00u);
            EXPECT_EQ(masks[1], 0x03E0u);
            EXPECT_EQ(masks[2], 0x001Fu);
        } else {
            EXPECT_EQ(masks[0], 1u) << bits;
            EXPECT_EQ(masks[2], 3u) << bits;
        }
        EXPECT_EQ(masks[3], 4u);
    }
}

TEST(BitmapTools, CreateBitmapInfoHeaderForEveryDepthAndOrientation)
{
    for (int32_t bits : Depths) {
        for (bool bottomUp : {false, true}) {
            for (bool blackFirst : {false, true}) {
                // The resolutions here are already pixels per metre and go into the header as they
                // are, whereas the section makers take dpi.
                CBitmapInfoHolder holder = CreateBitmapInfo({17, 9}, bits, 11811, 3780, bottomUp, blackFirst);
                ASSERT_NE(holder.Info(), nullptr);
                // 40 bytes of header and what follows it: 1064 in all at 8 bits, 52 at 16 bits,
                // and 40 at 24 and 32.
                EXPECT_EQ(holder.ByteSize(), 40 + GetColorTableSize(bits) + GetColorMasksSize(bits));
                const Os::BITMAPINFOHEADER& h = holder.Info()->bmiHeader;
                // A negative height marks rows stored from the top down. The image size stays 0,
                // and 16 bits stays BI_RGB although masks follow the header.
                const Os::BITMAPINFOHEADER expected{
                    40, 17, bottomUp ? 9 : -9, 1, static_cast<Os::WORD>(bits), Os::BI_RGB, 0, 11811, 3780, 0, 0};
                // The fields fill the 40 bytes without padding, so comparing the raw bytes
                // compares the fields and nothing else.
                EXPECT_EQ(std::memcmp(&h, &expected, sizeof(h)), 0) << bits << " " << bottomUp;

                const Os::RGBQUAD* table = Os::DibColorTable(holder.Info());
                if (bits <= 8) {
                    const int last = (1 << bits) - 1;
                    EXPECT_EQ(table[0].rgbRed, blackFirst ? 0 : 255);
                    EXPECT_EQ(table[last].rgbRed, blackFirst ? 255 : 0);
                } else if (bits == 16) {
                    Os::DWORD masks[3];
                    // At 16 bits the masks stand where a colour table would begin, so the same
                    // address is read as three DWORDs.
                    std::memcpy(masks, table, sizeof(masks));
                    EXPECT_EQ(masks[0], 0x7C00u);
                    EXPECT_EQ(masks[1], 0x03E0u);
                    EXPECT_EQ(masks[2], 0x001Fu);
                }
                // What it builds is a header the section maker takes.
                EXPECT_TRUE(Os::IsAcceptableDibSectionHeader(holder.Info(), Os::DIB_RGB_COLORS));
            }
        }
    }
}

TEST(BitmapTools, CreateBitmapInfoRefusesNonPositiveSizes)
{
    // The last pair has two negative sides, whose product is positive, so the sides have to be
    // checked one by one.
    const Vtrl::CSize bad[] = {{0, 1}, {1, 0}, {-1, 5}, {5, -1}, {INT32_MIN, INT32_MIN}};
    for (const Vtrl::CSize& size : bad) {
        EXPECT_THROW(CreateBitmapInfo(size, 8, 0, 0, true, false), Vtrl::CInternalError) << size.cx << " " << size.cy;
    }
}

TEST(BitmapTools, BitmapInfoHolderOwnsOneBlock)
{
    CBitmapInfoHolder a = CreateBitmapInfo({2, 2}, 8, 0, 0, true, false);
    // The block's address is kept to show that a move hands over the same block and leaves the
    // source null with size 0.
    Os::BITMAPINFO* block = a.Info();
    CBitmapInfoHolder b = std::move(a);
    EXPECT_EQ(a.Info(), nullptr);
    EXPECT_EQ(a.ByteSize(), 0);
    EXPECT_EQ(b.Info(), block);
    // Assigning to a holder that already owns a block replaces it; at 24 bits the new one is the
    // bare 40-byte header.
    b = CreateBitmapInfo({2, 2}, 24, 0, 0, true, false);
    EXPECT_EQ(b.ByteSize(), 40);
    b.Reset();
    EXPECT_EQ(b.Info(), nullptr);
}

TEST(BitmapTools, DpiToPixelsPerMeterRoundsUpExactly)
{
    // The result is dpi x 39.37 rounded up: 96 gives 3779.52 and so 3780, 1 gives 40, and 300
    // gives exactly 11811.
    struct Case {
        int32_t dpi, ppm;
    };
    // 100 and 200 dpi are whole numbers of pixels per metre: no rounding up from a floating-point residue.
    const Case cases[] = {{300, 11811}, {96, 3780},  {0, 0},       {1, 40},        {72, 2835},
                          {100, 3937},  {200, 7874}, {600, 23622}, {-300, -11811}, {545475, 21475351}};
    for (const Case& c : cases) {
        EXPECT_EQ(DpiToPixelsPerMeter(c.dpi), c.ppm) << c.dpi;
    }
    for (int32_t dpi = 1; dpi <= 2400; ++dpi) {
        // Adding 99 before the division rounds up in whole numbers: for 96, 377952 + 99 = 378051,
        // and a hundredth of that is 3780.
        const int64_t exact = (int64_t{dpi} * 3937 + 99) / 100;
        ASSERT_EQ(DpiToPixelsPerMeter(dpi), exact) << dpi;
    }
    EXPECT_THROW(DpiToPixelsPerMeter(INT32_MAX), Vtrl::CInternalError);
}

// Regression: the product dpi x 3937 was taken in a 32-bit fraction, so every dpi from
// about 545,476 on raised, although only results beyond 32 bits should.
TEST(BitmapTools, DpiToPixelsPerMeterRaisesOnlyForResultsBeyondThirtyTwoBits)
{
    // Rounding up goes towards positive infinity, so results are not mirrored by sign: 545476 x
    // 39.37 is 21475390.12, which gives 21475391, while its negative gives -21475390.
    struct Case {
        int32_t dpi;
        int32_t ppm;
    };
    const Case cases[] = {{545476, 21475391},
                          {-545476, -21475390},
                          {1000000, 39370000},
                          {54546193, 2147483619},
                          {-54546193, -2147483618}};
    for (const Case& c : cases) {
        EXPECT_EQ(DpiToPixelsPerMeter(c.dpi), c.ppm) << c.dpi;
    }
    // One dpi past the last cases above: 54546194 x 39.37 is about 2147483657.8, over the 32-bit
    // maximum of 2147483647, and its negative falls below the minimum.
    for (int32_t dpi : {54546194, -54546194, INT32_MIN}) {
        EXPECT_THROW(DpiToPixelsPerMeter(dpi), Vtrl::CInternalError) << dpi;
    }
}

TEST(BitmapTools, SectionWithBitsCarriesTheHeader)
{
    for (int32_t bits : Depths) {
        for (bool bottomUp : {false, true}) {
            // Starts as a non-null address that is surely wrong, so the comparison with the
            // section's own pointer proves that the call stored it.
            void* pixels = reinterpret_cast<void*>(uintptr_t{1});
            CGdiObjectHolder section(CreateDIBSectionWithBits({13, 5}, bits, 300, 96, &pixels, bottomUp, true));
            const auto bitmap = static_cast<Os::HBITMAP>(section.Get());
            ASSERT_NE(bitmap, nullptr);
            ASSERT_EQ(pixels, SectionBits(bitmap));
            // Rows are padded to 4 bytes: 13 pixels take 4 bytes at 1 bit, and 40 at 24 bits,
            // where the pixels need 39. The zero check covers the padding too.
            const int64_t stride = Os::DibStride(13, bits);
            for (int64_t i = 0; i < stride * 5; ++i) {
                ASSERT_EQ(static_cast<const uint8_t*>(pixels)[i], 0);
            }
            const Os::BITMAPINFOHEADER h = GetBitmapInfoHeader(bitmap);
            // Read back from the section, the header has the image size filled in, unlike the one
            // from CreateBitmapInfo, and the 300 and 96 dpi turned into pixels per metre. The sign
            // of the height has to survive as well.
            const Os::BITMAPINFOHEADER expected{40,
                                                13,
                                                bottomUp ? 5 : -5,
                                                1,
                                                static_cast<Os::WORD>(bits),
                                                Os::BI_RGB,
                                                static_cast<Os::DWORD>(stride * 5),
                                                11811,
                                                3780,
                                                0,
                                                0};
            EXPECT_EQ(std::memcmp(&h, &expected, sizeof(h)), 0) << bits << " " << bottomUp;
        }
    }
    // The caller has to give a place for the pixel address; a null one is a programming error, not
    // a GDI refusal.
    EXPECT_THROW(CreateDIBSectionWithBits({1, 1}, 8, 300, 300, nullptr, true, false), Vtrl::CInternalError);
}

TEST(BitmapTools, SectionFromBitsWithTheSectionStrideIsAnExactCopy)
{
    std::mt19937 random(7);
    for (int32_t bits : Depths) {
        // Eleven pixels leave padding at every depth but 32: 33 bytes become 36 at 24 bits. The
        // random fill includes that padding, so whole rows have to be copied.
        const int32_t width = 11;
        const int32_t height = 6;
        const auto stride = static_cast<int32_t>(Os::DibStride(width, bits));
        std::vector<uint8_t> source(static_cast<size_t>(stride * height));
        for (uint8_t& byte : source) {
            byte = static_cast<uint8_t>(random());
        }
        CGdiObjectHolder section(
            CreateDIBSectionFromBits({width, height}, bits, 200, 200, source.data(), stride, false, false));
        ASSERT_NE(section.Get(), nullptr);
        EXPECT_EQ(std::memcmp(SectionBits(static_cast<Os::HBITMAP>(section.Get())), source.data(), source.size()), 0)
            << bits;
    }
}

// Oracle: memory row k of the section is the first min(strides) bytes of source row k, then zeros.
void CheckStrideMismatchCopy(int32_t width, int32_t height, int32_t bits, int32_t sourceStride, bool bottomUp)
{
    // The section's own row length, from which the caller's may differ either way. The oracle does
    // not look at bottomUp: rows keep the source's order in memory, and the orientation shows only
    // in the header.
    const auto targetStride = static_cast<int32_t>(Os::DibStride(width, bits));
    // The source is exactly sourceStride x height bytes (one for a zero stride, as a pointer is required), so a read
    // beyond it shows under the address sanitizer.
    std::vector<uint8_t> source(std::max<size_t>(1, static_cast<size_t>(sourceStride) * static_cast<size_t>(height)));
    for (size_t i = 0; i < source.size(); ++i) {
        // As 7 is odd, 256 bytes in a row all differ, so a row read from a wrong offset is
        // noticed.
        source[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    CGdiObjectHolder section(
        CreateDIBSectionFromBits({width, height}, bits, 300, 300, source.data(), sourceStride, bottomUp, false));
    const auto bitmap = static_cast<Os::HBITMAP>(section.Get());
    ASSERT_NE(bitmap, nullptr);
    const uint8_t* target = SectionBits(bitmap);
    for (int32_t row = 0; row < height; ++row) {
        for (int32_t x = 0; x < targetStride; ++x) {
            // For 10 gray pixels the section's rows are 12 bytes. From 64-byte source rows all 12
            // are copied, the two beyond the pixels too; from 10-byte rows the last two are zero.
            const uint8_t expected = x < sourceStride ? source[size_t(row) * size_t(sourceStride) + size_t(x)] : 0;
            ASSERT_EQ(target[row * targetStride + x], expected)
                << "width " << width << " bits " << bits << " source stride " << sourceStride << " row " << row;
        }
    }
    // The image size follows the section's stride, not the caller's: 12 x 16 = 192 whatever the
    // source rows measure.
    EXPECT_EQ(GetBitmapInfoHeader(bitmap).biSizeImage, static_cast<Os::DWORD>(targetStride * height));
}

TEST(BitmapTools, SectionFromBitsWithWiderSourceStrideDoesNotWritePastTheSection)
{
    // A band of 16 rows of 10 gray pixels (section stride 12) from a caller whose rows are 64 bytes apart: one block
    // of 64 x 16 bytes would be written into a 192-byte section.
    CheckStrideMismatchCopy(10, 16, 8, 64, true);
    CheckStrideMismatchCopy(10, 16, 8, 64, false);
    // The widest gap: a section row of 4 bytes against a source row of 4096.
    CheckStrideMismatchCopy(1, 1, 1, 4096, true);
    CheckStrideMismatchCopy(5, 3, 24, 16, false); // one byte more than the 15 bytes the pixels take
    // 33 one-bit pixels need 5 bytes, padded to 8, so the 9-byte source row is one byte too long
    // and the second row must start at source byte 9.
    CheckStrideMismatchCopy(33, 2, 1, 9, true);
}

TEST(BitmapTools, SectionFromBitsWithNarrowerSourceStrideLeavesRowEndsZero)
{
    CheckStrideMismatchCopy(10, 16, 8, 10, true);
    // One source byte for a 28-byte row: the other 27 have to be zero.
    CheckStrideMismatchCopy(7, 4, 32, 1, false);
    // With a zero stride nothing is copied, and the section stays zero throughout.
    CheckStrideMismatchCopy(3, 2, 16, 0, true);
}

TEST(BitmapTools, SectionFromBitsProgrammingErrors)
{
    const uint8_t source[16] = {};
    EXPECT_THROW(CreateDIBSectionFromBits({2, 2}, 8, 300, 300, nullptr, 4, true, false), Vtrl::CInternalError);
    // A negative stride is no way to ask for rows in reverse order; it is refused.
    EXPECT_THROW(CreateDIBSectionFromBits({2, 2}, 8, 300, 300, source, -4, true, false), Vtrl::CInternalError);
    EXPECT_THROW(CreateDIBSectionFromBits({0, 2}, 8, 300, 300, source, 4, true, false), Vtrl::CInternalError);
    // Nor does a negative height ask for top-down rows here, though it does in a DIB header: the
    // orientation is an argument of its own.
    EXPECT_THROW(CreateDIBSectionFromBits({2, -2}, 8, 300, 300, source, 4, true, false), Vtrl::CInternalError);
}

TEST(BitmapTools, AbsurdSectionSizesAreGdiRefusalsAndLeakNothing)
{
    // Taken first, so that a device context or bitmap left behind by a refused call shows in the
    // count at the end.
    const int32_t before = Os::GetGdiObjectCount();
    void* pixels = nullptr;
    const uint8_t source[4] = {};
    // 40000 x 40000 at 32 bits is 6.4 GB; 32512 x 32512 at 24 bits is 3.2 GB: both beyond what GDI gives.
    ExpectNoGdiResource([&] { CreateDIBSectionWithBits({40000, 40000}, 32, 300, 300, &pixels, true, false); });
    ExpectNoGdiResource([&] { CreateDIBSectionWithBits({32512, 32512}, 24, 300, 300, &pixels, false, false); });
    // A row of INT32_MAX pixels is about 8.6 GB, beyond 32 bits. As both sides are positive this
    // has to be a GDI refusal, not an internal error.
    ExpectNoGdiResource([&] { CreateDIBSectionFromBits({INT32_MAX, 2}, 32, 300, 300, source, 0, true, false); });
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(Os::GetGdiObjectCount(), before);
}

TEST(BitmapTools, ExhaustedGdiQuotaIsARefusalAndReleasesTheDeviceContext)
{
    const int32_t before = Os::GetGdiObjectCount();
    // Takes up what is left of the quota, so that the next GDI object cannot be made.
    std::vector<CGdiObjectHolder> filler(static_cast<size_t>(Os::MaxGdiObjects - before));
    for (CGdiObjectHolder& holder : filler) {
        holder.Reset(Os::CreateBitmap(1, 1, 1, 1, nullptr));
        ASSERT_NE(holder.Get(), nullptr);
    }
    void* pixels = nullptr;
    // No device context to be had.
    ExpectNoGdiResource([&] { CreateDIBSectionWithBits({8, 8}, 8, 300, 300, &pixels, true, false); });
    EXPECT_EQ(Os::GetGdiObjectCount(), Os::MaxGdiObjects);
    // A device context, then no section: the context is given back.
    filler.back().Reset();
    const uint8_t source[64] = {};
    ExpectNoGdiResource([&] { CreateDIBSectionFromBits({8, 8}, 8, 300, 300, source, 8, true, false); });
    // The freed slot went to the device context, so the section found none. A count one below the
    // maximum shows that the context was released.
    EXPECT_EQ(Os::GetGdiObjectCount(), Os::MaxGdiObjects - 1);
    filler.clear();
    EXPECT_EQ(Os::GetGdiObjectCount(), before);
    // The same call works once the quota is free, so the refusal came from the quota and not from
    // the arguments.
    CGdiObjectHolder section(CreateDIBSectionFromBits({8, 8}, 8, 300, 300, source, 8, true, false));
    EXPECT_NE(section.Get(), nullptr);
}

TEST(BitmapTools, HeaderOfADeviceBitmap)
{
    CGdiObjectHolder bitmap(Os::CreateBitmap(21, 6, 1, 24, nullptr));
    ASSERT_NE(bitmap.Get(), nullptr);
    const Os::BITMAPINFOHEADER h = GetBitmapInfoHeader(static_cast<Os::HBITMAP>(bitmap.Get()));
    // A device bitmap carries no resolution and no image size, so those fields are zero, and its
    // height is positive.
    const Os::BITMAPINFOHEADER expected{40, 21, 6, 1, 24, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&h, &expected, sizeof(h)), 0);
}

TEST(BitmapTools, HeaderOfWhatIsNoBitmapIsARefusal)
{
    // A live GDI object of another kind, so a check that the handle is merely valid would not be
    // enough.
    CDCHolder dc(Os::CreateCompatibleDC(nullptr));
    ASSERT_NE(dc.Get(), nullptr);
    Os::HBITMAP deleted = Os::CreateBitmap(1, 1, 1, 1, nullptr);
    ASSERT_TRUE(Os::DeleteObject(deleted));
    // In turn: no handle, one of another kind, one already deleted, and a number that was never
    // given out as a handle.
    const Os::HBITMAP notBitmaps[] = {nullptr, reinterpret_cast<Os::HBITMAP>(dc.Get()), deleted,
                                      reinterpret_cast<Os::HBITMAP>(uintptr_t{0xDEADBEEF})};
    for (Os::HBITMAP handle : notBitmaps) {
        ExpectNoGdiResource([&] { GetBitmapInfoHeader(handle); });
    }
}

TEST(BitmapTools, HoldersReleaseAndDetach)
{
    const int32_t before = Os::GetGdiObjectCount();
    Os::HGDIOBJ kept = nullptr;
    {
        CDCHolder dc(Os::CreateCompatibleDC(nullptr));
        CGdiObjectHolder dropped(Os::CreateBitmap(1, 1, 1, 1, nullptr));
        CGdiObjectHolder detached(Os::CreateBitmap(1, 1, 1, 1, nullptr));
        EXPECT_EQ(Os::GetGdiObjectCount(), before + 3);
        // Detach gives up ownership, so the end of the block frees the context and the dropped
        // bitmap, and the count goes from before + 3 to before + 1.
        kept = detached.Detach();
        EXPECT_EQ(detached.Get(), nullptr);
    }
    EXPECT_EQ(Os::GetGdiObjectCount(), before + 1);
    EXPECT_EQ(Os::GetObjectType(kept), Os::OBJ_BITMAP);
    // No holder owns the detached bitmap any more, so the test has to delete it itself.
    EXPECT_TRUE(Os::DeleteObject(kept));
}

} // namespace
