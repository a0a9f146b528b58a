// The image services' memory budget, resolution range, placeholders, constant images, page-body
// conversions, the resolution decision and the stored orientation.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Image/codecs.h"
#include "Image/garbagecollector.h"
#include "Image/image.h"
#include "Image/imageerrors.h"
#include "Image/imagereaders.h"
#include "Image/imageservices.h"
#include "Image/metadata.h"
#include "Image/rlestroke.h"
#include "Vtrl/errors.h"
#include "Vtrl/memory.h"
#include "Vtrl/module.h"
#include "bytestreams.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "imagemodel/metadata/metadataentry.h"
#include "internalerror.h"
#include "modulesstarted.h"
#include "rle/rleimagebody.h"
#include "services.h"
#include "services/imageservices.h"
#include "startup/settings.h"

namespace {

using Image::CRleStroke;
using Image::IImage;
using Image::IImageInfo;
using Image::IImageServices;
using Vtrl::CPtr;

namespace GC = GarbageCollector;

// Initialising this namespace-scope pointer calls StartModules during static initialisation, so
// the modules are started before a test body asks for the services. The pointer itself is not read
// again.
const auto* const g_imageservicessmallModules = TestSupport::StartModules();

using TestSupport::Services;

// The third argument is the horizontal resolution and the fourth the vertical one. Several tests
// pass unequal values such as 200 and 100, so that swapped axes would show.
CPtr<IImageInfo> SmallInfo(int32_t width, int32_t height, int32_t x, int32_t y)
{
    return CPtr<IImageInfo>(new Image::CImageInfo(width, height, x, y));
}

// The parameter text of ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG, or why the call did not raise it.
std::string SmallSizeErrorText(const std::function<void()>& call)
{
    // Each outcome becomes a string, so one EXPECT_EQ can show what happened instead. Only
    // CCheckException is caught here; an exception of an unrelated type leaves the helper and
    // fails the test.
    try {
        call();
    } catch (const Vtrl::CCheckException& error) {
        if (!error.Is(Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG)) {
            return "other check error " + error.GetErrorName().ToUtf8();
        }
        return error.GetParam(0).ToUtf8();
    }
    return "no error";
}

// All rows of a black-and-white image, each as its strokes without the terminator.
std::vector<std::vector<CRleStroke>> RleRows(const CPtr<IImage>& image)
{
    // Copies the strokes out while each line is locked, so that two images can be compared with a
    // plain vector comparison. A row without strokes gives an empty vector.
    const CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(image);
    std::vector<std::vector<CRleStroke>> rows;
    for (int32_t y = 0; y < image->GetImageInfo()->GetHeight(); ++y) {
        const CRleStroke* line = reader->LockLine(y);
        std::vector<CRleStroke> row;
        // The terminator is the only end mark the loop looks for, so each line must carry one. The
        // count of strokes is not known beforehand.
        for (; !IsRleTerminator(*line); ++line) {
            row.push_back(*line);
        }
        reader->UnlockLine(y);
        rows.push_back(row);
    }
    return rows;
}

// ================================================================================================
// Memory budget
// ================================================================================================

// Counts `bytes` as used and gives them back when collected: all of them for a full collection,
// half for a partial one.
class CCountedConsumer : public GC::IMemoryConsumer {
public:
    explicit CCountedConsumer(int64_t bytes) : m_bytes(bytes)
    {
        // The bytes are counted before the consumer is registered, so a collection that reaches
        // FreeMemory finds them already in the total.
        GC::AddUsedMemory(bytes);
        GC::RegisterMemoryConsumer(this);
    }
    ~CCountedConsumer() override
    {
        // Unregistering comes first so that no collection can call an object being destroyed. What
        // is then subtracted is the remainder: of 600 bytes, a partial collection has already
        // returned 300, and the destructor returns the other 300.
        GC::UnregisterMemoryConsumer(this);
        GC::SubtractUsedMemory(m_bytes);
    }
    void FreeMemory(bool all) override
    {
        // Integer division rounds down, so a partial collection of 5 bytes frees 2 and keeps 3.
        const int64_t freed = all ? m_bytes : m_bytes / 2;
        GC::SubtractUsedMemory(freed);
        // m_bytes must drop by exactly what was subtracted from the collector; otherwise the
        // destructor would give the same bytes back twice.
        m_bytes -= freed;
        // The order of the flags is what the tests check: {false, true} means one partial
        // collection followed by a full one.
        Calls.push_back(all);
    }
    std::vector<bool> Calls;

private:
    int64_t m_bytes;
};

// The limit and the used bytes belong to the whole process, so the fixture restores the limit
// after each test and requires a zero count before it.
class ImageServicesMemoryBudget : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saved before the assertion below, because TearDown still runs when SetUp fails and would
        // otherwise set the limit to 0.
        m_limitBefore = GC::GetMemoryLimit();
        // The tests compare exact byte counts, so memory still counted from an earlier test would
        // shift their figures. A failure here skips the test body.
        ASSERT_EQ(GC::GetUsedMemory(), 0);
    }
    void TearDown() override { GC::SetMemoryLimit(m_limitBefore); }
    int64_t m_limitBefore = 0;
};

TEST_F(ImageServicesMemoryBudget, LimitUsedAndCollectionsFollowTheCollector)
{
    const CPtr<IImageServices> s = Services();
    s->SetMemoryLimit(1000);
    EXPECT_EQ(s->GetMemoryLimit(), 1000);
    EXPECT_EQ(s->GetUsedMemory(), 0);
    {
        // The inner scope ends the consumer's life inside the test, so its bytes are gone from the
        // count before the next test's SetUp checks for zero.
        CCountedConsumer consumer(600);
        EXPECT_EQ(s->GetUsedMemory(), 600);
        // Below the used bytes: a partial collection at once, and the threshold it leaves
        // (300 x 4 / 3 = 400) does not raise the limit above 1000 yet.
        s->SetMemoryLimit(500);
        ASSERT_EQ(consumer.Calls, std::vector<bool>{false});
        EXPECT_EQ(s->GetUsedMemory(), 300);
        // The reported limit is the larger of the limit set and the collection threshold: here 500
        // against 400.
        EXPECT_EQ(s->GetMemoryLimit(), 500);
        // A limit above the used bytes collects nothing.
        s->SetMemoryLimit(2000);
        // 300 used bytes are below 2000, so the list of calls still holds just the first partial
        // collection.
        EXPECT_EQ(consumer.Calls.size(), 1u);
        EXPECT_EQ(s->GetMemoryLimit(), 2000);
        // A full collection keeps only what readers hold.
        s->CollectGarbage();
        // The full pass makes the consumer return its remaining 300 bytes. With nothing used, the
        // threshold computed from the used bytes is 0 as well.
        ASSERT_EQ(consumer.Calls, (std::vector<bool>{false, true}));
        EXPECT_EQ(s->GetUsedMemory(), 0);
        EXPECT_EQ(GC::GetCollectionThreshold(), 0);
    }
}

TEST_F(ImageServicesMemoryBudget, TheThresholdRaisesTheReportedLimit)
{
    const CPtr<IImageServices> s = Services();
    // 3000 used bytes exceed the limit of 1000 set next, so a single partial collection leaves
    // 1500, still above that limit.
    CCountedConsumer consumer(3000);
    s->SetMemoryLimit(1000);
    // 1500 remain; the threshold 2000 is above the limit and is what the budget reports.
    EXPECT_EQ(s->GetUsedMemory(), 1500);
    EXPECT_EQ(s->GetMemoryLimit(), 2000);
    // Setting the limit resets the threshold.
    s->SetMemoryLimit(1600);
    // The 1500 used bytes fit into 1600, so nothing is collected. Had the old threshold of 2000
    // survived, it would be reported here instead of 1600.
    EXPECT_EQ(s->GetMemoryLimit(), 1600);
    EXPECT_EQ(consumer.Calls.size(), 1u);
}

TEST_F(ImageServicesMemoryBudget, ZeroAndNegativeLimitsAreKeptAsGiven)
{
    const CPtr<IImageServices> s = Services();
    for (const int64_t limit : {int64_t{0}, int64_t{-1}, INT64_MIN}) {
        SCOPED_TRACE(limit);
        // Nothing is used: nothing to collect.
        s->SetMemoryLimit(limit);
        // For -1 and INT64_MIN the threshold of 0 is the larger value, so 0 is read back.
        EXPECT_EQ(s->GetMemoryLimit(), std::max<int64_t>(limit, 0));
        EXPECT_EQ(GC::GetCollectionThreshold(), 0);
    }
    CCountedConsumer consumer(100);
    s->SetMemoryLimit(0);
    // One partial pass leaves 50 bytes, still above the zero limit, yet the setter does not go on
    // to a second or a full collection.
    EXPECT_EQ(consumer.Calls, std::vector<bool>{false});
}

// ================================================================================================
// Small operations
// ================================================================================================

TEST(ImageServicesSmall, ResolutionRangeIsFiftyToThirtyTwoHundredComparedUnsigned)
{
    const CPtr<IImageServices> s = Services();
    struct CCase {
        // A 64-bit value holds both the negative cases and the ordinary ones. The cast in the loop
        // wraps modulo 2^32: -1 becomes 4294967295 and INT32_MIN becomes 2147483648, both far
        // above 3200.
        int64_t dpi;
        bool out;
    };
    for (const CCase c : {CCase{0, true},
                          {49, true},
                          {50, false},
                          {300, false},
                          {3200, false},
                          {3201, true},
                          {-1, true},
                          {INT32_MIN, true}}) {
        SCOPED_TRACE(c.dpi);
        EXPECT_EQ(s->IsResolutionOutOfRange(static_cast<uint32_t>(c.dpi)), c.out);
    }
}

TEST(ImageServicesSmall, PlaceholdersDoNothing)
{
    const CPtr<IImageServices> s = Services();
    s->ReservedNoOperation(42);
    EXPECT_FALSE(s->ReservedFalse());
}

TEST(ImageServicesSmall, MemoryGrayImageHasNoSizeLimitAndIsWritable)
{
    const CPtr<IImageServices> s = Services();
    // The resolutions differ per axis, so the check of the vertical value would catch an exchange
    // of the two.
    const CPtr<IImage> image = s->CreateMemoryGrayImage(SmallInfo(5, 3, 200, 100), 4);
    EXPECT_EQ(image->GetColorType(), Image::ICT_Gray);
    EXPECT_EQ(image->GetImageInfo()->GetVerticalResolution(), 100);
    {
        // The writer lives in its own scope and is released before a reader is made for the same
        // image.
        const CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(image);
        Image::CGrayColor* line = writer->LockLine(2);
        // The last pixel of the last row in a 5 x 3 image, so a row or column that comes out short
        // would show.
        line[4] = 77;
        writer->UnlockLine(2);
    }
    const CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
    EXPECT_EQ(reader->LockLine(2)[4], 77);
    reader->UnlockLine(2);
    // Wider than the limit of the other creators.
    EXPECT_EQ(s->CreateMemoryGrayImage(SmallInfo(Image::MaxImageSide + 1, 1, 300, 300), 1)->GetImageInfo()->GetWidth(),
              Image::MaxImageSide + 1);
    EXPECT_THROW(s->CreateMemoryGrayImage(nullptr, 1), Vtrl::CInternalError);
}

TEST(ImageServicesBlank, SizeLimitNamesTheLimitAndComesFirst)
{
    const CPtr<IImageServices> s = Services();
    const Image::CRGBColor blue{200, 0, 0};
    using F = std::function<void(int32_t, int32_t)>;
    // Covers the RGB, gray and RLE creators, each once with an image information object and once
    // with plain width, height and resolution. The strings serve only as trace labels to tell
    // which creator failed.
    const std::vector<std::pair<const char*, F>> creators = {
        {"67", [&](int32_t w, int32_t h) { s->CreateBlankRGBImage(SmallInfo(w, h, 300, 300), blue); }},
        {"68", [&](int32_t w, int32_t h) { s->CreateBlankRGBImage(w, h, 300, blue); }},
        {"69", [&](int32_t w, int32_t h) { s->CreateBlankGrayImage(SmallInfo(w, h, 300, 300), 0); }},
        {"70", [&](int32_t w, int32_t h) { s->CreateBlankGrayImage(w, h, 300, 0); }},
        {"71", [&](int32_t w, int32_t h) { s->CreateBlankRLEImage(SmallInfo(w, h, 300, 300), true); }},
        {"72", [&](int32_t w, int32_t h) { s->CreateBlankRLEImage(w, h, 300, false); }},
    };
    for (const auto& [name, create] : creators) {
        SCOPED_TRACE(name);
        // Only the height is too large here, and only the width in the next line, so each side is
        // checked by itself. The error text gives the allowed size, not the requested one.
        EXPECT_EQ(SmallSizeErrorText([&] { create(100, 32513); }), "32512 x 32512");
        EXPECT_EQ(SmallSizeErrorText([&] { create(32513, 1); }), "32512 x 32512");
        // The limit is inclusive: an image of 32512 on both sides is still created.
        EXPECT_EQ(SmallSizeErrorText([&] { create(32512, 32512); }), "no error");
    }
}

TEST(ImageServicesBlank, EveryPixelIsTheValueAndTheInformationIsKept)
{
    const CPtr<IImageServices> s = Services();
    // Three different component values, so that exchanged channels would not compare equal.
    const Image::CRGBColor colour{10, 20, 30};
    const CPtr<IImage> rgb = s->CreateBlankRGBImage(7, 3, 150, colour);
    EXPECT_EQ(rgb->GetColorType(), Image::ICT_RGB);
    EXPECT_EQ(rgb->GetImageInfo()->GetVerticalResolution(), 150);
    const CPtr<Image::IRGBImageReader> rgbReader = Image::CreateRGBImageReader(rgb);
    for (int32_t y = 0; y < 3; ++y) {
        const Image::CRGBColor* line = rgbReader->LockLine(y);
        for (int32_t x = 0; x < 7; ++x) {
            EXPECT_EQ(line[x], colour);
        }
        rgbReader->UnlockLine(y);
    }

    const CPtr<IImage> gray = s->CreateBlankGrayImage(SmallInfo(4, 2, 200, 100), 99);
    EXPECT_EQ(gray->GetImageInfo()->GetHorizontalResolution(), 200);
    EXPECT_EQ(gray->GetImageInfo()->GetVerticalResolution(), 100);
    const CPtr<Image::IGrayImageReader> grayReader = Image::CreateGrayImageReader(gray);
    // The last pixel of the last row of the 4 x 2 image stands for the whole gray fill.
    EXPECT_EQ(grayReader->LockLine(1)[3], 99);
    grayReader->UnlockLine(1);

    // Strokes mark black pixels as start and exclusive end. A white row therefore has no strokes,
    // while a black row of width 9 is the single stroke 0 to 9.
    const std::vector<std::vector<CRleStroke>> white(3), black(3, {CRleStroke{0, 9}});
    EXPECT_EQ(RleRows(s->CreateBlankRLEImage(9, 3, 300, true)), white);
    EXPECT_EQ(RleRows(s->CreateBlankRLEImage(SmallInfo(9, 3, 300, 300), false)), black);
}

TEST(ImageServicesRleData, RoundTripKeepsEveryRow)
{
    const CPtr<IImageServices> s = Services();
    const CPtr<IImage> image = s->CreateMemoryRLEImage(40, 4, 300);
    {
        const CPtr<Image::IRLEImageWriter> writer = Image::CreateRLEImageWriter(image);
        // The rows cover a stroke starting at 0, one ending at the full width of 40, an empty row,
        // a single last pixel and two strokes one pixel apart.
        const std::vector<std::vector<CRleStroke>> rows = {{{0, 3}, {10, 40}}, {}, {{39, 40}}, {{5, 6}, {7, 8}}};
        for (int32_t y = 0; y < 4; ++y) {
            // Room for three entries is enough for the longest row: two strokes and the
            // terminator.
            CRleStroke* room = writer->BeginLine(y, 3);
            CRleStroke* at = room;
            for (const CRleStroke stroke : rows[y]) {
                *at++ = stroke;
            }
            *at++ = RleTerminator;
            // EndLine takes the position just past the terminator. For the first row that is room
            // + 3, for the empty one room + 1.
            writer->EndLine(y, at);
            writer->UnlockLine(y);
        }
    }
    const Vtrl::CFastObjectPtr<CRLEImageData> data = s->CreateRleImageData(image);
    ASSERT_TRUE(static_cast<bool>(data));
    EXPECT_EQ(data->GetWidth(), 40);
    EXPECT_EQ(data->GetLineCount(), 4);
    // A resolution other than the source's 300 shows that the new image takes the argument, and
    // takes it for both axes.
    const CPtr<IImage> back = s->CreateImageFromRleImageData(data, 240);
    EXPECT_EQ(back->GetImageInfo()->GetHorizontalResolution(), 240);
    EXPECT_EQ(back->GetImageInfo()->GetVerticalResolution(), 240);
    EXPECT_EQ(RleRows(back), RleRows(image));
    // The caller's reference stays usable.
    EXPECT_EQ(data->GetLineCount(), 4);
}

TEST(ImageServicesRleData, WrongKindsAreRefused)
{
    const CPtr<IImageServices> s = Services();
    // An image of the wrong colour type is refused rather than converted to strokes.
    EXPECT_THROW(s->CreateRleImageData(s->CreateBlankGrayImage(3, 3, 300, 0)), Vtrl::CInternalError);
    EXPECT_THROW(s->CreateRleImageData(nullptr), Vtrl::CInternalError);
    EXPECT_THROW(s->CreateImageFromRleImageData(nullptr, 300), Vtrl::CInternalError);
}

// ================================================================================================
// The resolution decision
// ================================================================================================

struct CResolutionCase {
    const char* Name;
    int32_t Width, Height, StoredX, StoredY;
    // Bits as the cases use them: 2 takes X and Y, 4 takes SizeMm, 8 permits doubling, and 0
    // leaves the stored resolution. Bit 1 appears together with 4 and lets the size override the
    // stored value: with 300 stored, flags 5 give 210, while flags 4 keep 300 in the trusted case.
    uint32_t Flags;
    // Zero in the cases without bit 2. With that bit set, both must be positive.
    int32_t X, Y;
    // Width and height of the page in millimetres, left empty in the cases without bit 4.
    Vtrl::CSize SizeMm;
    // Resolution and PixelResolution may differ: in the low stored case the page is taken as 150
    // while the pixels remain at 72.
    Image::CCalculatedResolution Expected;
};

std::string Describe(const Image::CCalculatedResolution& r)
{
    // The flags print as 0 or 1, for example "210/210 1240x1754 changed 1 doubled 0 doubtful 1".
    std::ostringstream os;
    os << r.Resolution << "/" << r.PixelResolution << " " << r.Width << "x" << r.Height << " changed " << r.Changed
       << " doubled " << r.Doubled << " doubtful " << r.Doubtful;
    return os.str();
}

bool Same(const Image::CCalculatedResolution& a, const Image::CCalculatedResolution& b)
{
    // Compares field by field. A field added to the result has to be added here and in Describe,
    // or a difference in it goes unnoticed.
    return a.Resolution == b.Resolution && a.PixelResolution == b.PixelResolution && a.Width == b.Width &&
           a.Height == b.Height && a.Changed == b.Changed && a.Doubled == b.Doubled && a.Doubtful == b.Doubtful;
}

class ImageServicesResolution : public ::testing::Test {
protected:
    // The setting is shared by the whole process and would change the doubling cases, so it is put
    // to false both before and after each test.
    void SetUp() override { Image::Settings::DontStretchLowResolutionImages.Set(false); }
    void TearDown() override { Image::Settings::DontStretchLowResolutionImages.Set(false); }
};

TEST_F(ImageServicesResolution, Decisions)
{
    using R = Image::CCalculatedResolution;
    // Worked figures: 1000 pixels at 200 against 300 stretch to 1000 x 300 / 200 = 1500, since 1.5
    // exceeds 1.1, while 210 / 200 = 1.05 keeps the size. Given resolutions skip that rule, so 200
    // and 210 yield a width of 1050. Doubling must stay within 32512: 16256 x 2 just fits, 16257 x
    // 2 = 32514 does not.
    const CResolutionCase cases[] = {
        // m = max(1240 / (148 / 25.4), 1754 / (210 / 25.4)) = 212.8 -> 213 -> 210.
        {"size as is", 1240, 1754, 300, 300, 5, 0, 0, {148, 210}, R{210, 210, 1240, 1754, true, false, true}},
        // A 72 dpi stamp on a page whose size says 150 dpi: the pixels keep 72.
        {"low stored, size says more",
         1240,
         1754,
         72,
         72,
         4,
         0,
         0,
         {210, 297},
         R{150, 72, 1240, 1754, false, false, false}},
        {"stored trusted above 140",
         2480,
         3508,
         300,
         300,
         4,
         0,
         0,
         {100, 100},
         R{300, 300, 2480, 3508, false, false, false}},
        {"stored unusable", 1240, 1754, 10, 10, 4, 0, 0, {148, 210}, R{210, 210, 1240, 1754, true, false, true}},
        // Unequal stored resolutions within 51..3199: the square-pixel fit with the 1.1 rule.
        {"1.1 rule keeps the size",
         1000,
         1000,
         200,
         210,
         4,
         0,
         0,
         {100, 100},
         R{210, 210, 1000, 1000, true, false, false}},
        // A new size: "changed" compares with the resolutions fitted, which are the stored ones.
        {"stretched beyond 1.1",
         1000,
         1000,
         200,
         300,
         4,
         0,
         0,
         {100, 100},
         R{300, 300, 1500, 1000, false, false, false}},
        {"unequal, one too low", 1240, 1754, 40, 300, 4, 0, 0, {148, 210}, R{210, 210, 1240, 1754, true, false, true}},
        {"unequal, high", 1000, 1000, 1300, 1200, 4, 0, 0, {100, 100}, R{1300, 1300, 1000, 1000, true, false, true}},
        // The given resolutions, exact: no 1.1 rule.
        {"given exact", 1000, 1000, 300, 300, 2, 200, 210, {}, R{210, 210, 1050, 1000, true, false, false}},
        {"given equal to stored", 1000, 1000, 300, 300, 2, 300, 300, {}, R{300, 300, 1000, 1000, false, false, false}},
        // 10^9 / 1 would make a side of 10^11: the smaller resolution is used, nothing wraps.
        {"given beyond the limit", 100, 100, 300, 300, 2, 1, 1000000000, {}, R{1, 1, 100, 1, true, false, false}},
        {"stored", 1000, 1000, 100, 100, 0, 0, 0, {}, R{100, 100, 1000, 1000, false, false, false}},
        {"doubling", 1000, 1000, 100, 100, 8, 0, 0, {}, R{200, 200, 2000, 2000, false, true, false}},
        {"no doubling at 250", 1000, 1000, 250, 250, 8, 0, 0, {}, R{250, 250, 1000, 1000, false, false, false}},
        {"no doubling past the limit", 16257, 10, 100, 100, 8, 0, 0, {}, R{100, 100, 16257, 10, false, false, false}},
        {"doubling up to the limit", 16256, 10, 100, 100, 8, 0, 0, {}, R{200, 200, 32512, 20, false, true, false}},
        {"flag 1 never doubles", 1240, 1754, 72, 72, 13, 0, 0, {148, 210}, R{210, 210, 1240, 1754, true, false, true}},
    };
    const CPtr<IImageServices> s = Services();
    for (const CResolutionCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const R r =
            s->CalculateResolution(SmallInfo(c.Width, c.Height, c.StoredX, c.StoredY), c.Flags, c.X, c.Y, c.SizeMm);
        // The description is built only when the comparison fails.
        EXPECT_TRUE(Same(r, c.Expected)) << Describe(r);
    }
}

TEST_F(ImageServicesResolution, TheSettingStopsDoubling)
{
    const CPtr<IImageServices> s = Services();
    Image::Settings::DontStretchLowResolutionImages.Set(true);
    // The same input as the doubling case, which gives 200 and 2000 x 2000 while the setting is
    // off.
    const Image::CCalculatedResolution r = s->CalculateResolution(SmallInfo(1000, 1000, 100, 100), 8, 0, 0, {});
    EXPECT_EQ(r.Resolution, 100);
    EXPECT_EQ(r.Width, 1000);
    EXPECT_FALSE(r.Doubled);
}

TEST_F(ImageServicesResolution, PreconditionsAreInternalErrors)
{
    const CPtr<IImageServices> s = Services();
    // Each call breaks one condition: no information, unequal stored resolutions with no flag to
    // resolve them, a zero and a negative given resolution, and a page size of zero width. Unequal
    // stored values are accepted with bit 4, as the decision cases show.
    const std::function<void()> calls[] = {
        [&] { s->CalculateResolution(nullptr, 0, 0, 0, {}); },
        [&] { s->CalculateResolution(SmallInfo(10, 10, 300, 200), 0, 0, 0, {}); },
        [&] { s->CalculateResolution(SmallInfo(10, 10, 300, 300), 2, 0, 300, {}); },
        [&] { s->CalculateResolution(SmallInfo(10, 10, 300, 300), 2, 300, -5, {}); },
        [&] {
            // The fit divides the pixel count by the page size, so a zero width has no usable
            // result.
            s->CalculateResolution(SmallInfo(10, 10, 300, 300), 4, 0, 0, {0, 100});
        },
    };
    for (const auto& call : calls) {
        EXPECT_THROW(call(), Vtrl::CInternalError);
    }
}

// ================================================================================================
// Orientation
// ================================================================================================

TEST(ImageServicesOrientation, ReadFromTheMetadataElseZero)
{
    const CPtr<IImageServices> s = Services();
    // Metadata reaches an image through its information object: the blank image keeps the
    // information it was created from, and GetOrientation reads it from there.
    const auto withMetadata = [&](const CPtr<Image::IMetadata>& metadata) {
        return s->CreateBlankGrayImage(s->CreateImageInfo(4, 4, 300, 300, metadata, nullptr), 0);
    };
    EXPECT_EQ(s->GetOrientation(s->CreateBlankGrayImage(4, 4, 300, 0)), 0);
    const CPtr<Image::IMetadata> empty = Vtrl::CreateObject<Image::IMetadata>(u"Image.RootMetadata");
    // Metadata that lacks the tag gives the same 0 as an image created without metadata.
    EXPECT_EQ(s->GetOrientation(withMetadata(empty)), 0);

    const CPtr<Image::IMetadata> metadata = Vtrl::CreateObject<Image::IMetadata>(u"Image.RootMetadata");
    const CPtr<Image::IMetadataEntry> entry(new Image::CMetadataEntry);
    // The root answers "orientation" from where the readers put the tag.
    entry->SetInteger(6, Image::MT_Long);
    metadata->SetEntry(u"System.Photo.Orientation", entry);
    EXPECT_EQ(s->GetOrientation(withMetadata(metadata)), 6);

    const CPtr<Image::IMetadataEntry> text(new Image::CMetadataEntry);
    text->SetString(u"six", Image::MT_Ascii);
    // Replaces the integer entry under the same key. A text value is not taken as an orientation,
    // so the answer falls back from 6 to 0 without an error.
    metadata->SetEntry(u"System.Photo.Orientation", text);
    EXPECT_EQ(s->GetOrientation(withMetadata(metadata)), 0);
    EXPECT_THROW(s->GetOrientation(nullptr), Vtrl::CInternalError);
}

// A codec that complements every byte: the output shows that the bytes went through it.
class CComplementCodec final : public Image::ISimpleCodec {
public:
    void PutInput(const CPtr<Image::ICodecBuffer>& input) override
    {
        for (int32_t i = 0; i < input->GetUsed(); ++i) {
            // The bytes are copied, so the input buffer is not needed after the call. The
            // complement is computed as int and the cast keeps its low byte: 0x03 becomes 0xFC.
            m_pending.push_back(static_cast<uint8_t>(~input->GetData()[i]));
        }
    }
    // Only notes the end. Bytes still pending come out through later Process calls.
    void EndInput() override { m_ended = true; }
    // Returns 0 when output is left over and the call must be repeated with more room, 1 when the
    // input is used up and more may follow, and 2 when it is used up after EndInput. With 100
    // bytes pending and room for 60, the first call copies 60 and returns 0; the second copies 40
    // and returns 1 or 2.
    int32_t Process(Image::ICodecBuffer& output) override
    {
        const size_t room = static_cast<size_t>(output.GetCapacity() - output.GetUsed());
        // m_offset never passes the size of m_pending, so the unsigned difference cannot wrap.
        const size_t count = std::min(room, m_pending.size() - m_offset);
        // Appends after the bytes already in the buffer, which may arrive partly filled.
        std::memcpy(output.GetData() + output.GetUsed(), m_pending.data() + m_offset, count);
        output.SetUsed(output.GetUsed() + static_cast<int32_t>(count));
        m_offset += count;
        if (m_offset < m_pending.size()) {
            return 0;
        }
        m_pending.clear();
        // Must be reset together with the clear above; an old offset beyond the emptied vector
        // would make the next difference wrap.
        m_offset = 0;
        return m_ended ? 2 : 1;
    }

private:
    std::vector<uint8_t> m_pending;
    size_t m_offset = 0;
    bool m_ended = false;
};

class CComplementCreator final : public Image::ISimpleCodecCreator {
public:
    CPtr<Image::ISimpleCodec> CreateCodec() override
    {
        // Counted so that the test can tell whether one codec serves the whole stream.
        ++Made;
        return CPtr<Image::ISimpleCodec>(new CComplementCodec());
    }
    int Made = 0;
};

TEST(ImageServicesCodecStream, BytesReachTheTargetThroughTheCodec)
{
    // Target and creator are held by their concrete types, because the counters and the written
    // bytes are read from them after the stream has finished.
    Vtrl::CFastObjectPtr<TestSupport::CBytesWriteStream> target(new TestSupport::CBytesWriteStream());
    const CPtr<CComplementCreator> creator(new CComplementCreator());
    const Vtrl::CFastObjectPtr<Image::CWriteImageStream> stream = Services()->CreateWriteStreamWithSimpleCodec(
        Vtrl::CFastObjectPtr<Image::CWriteImageStream>(target.Get()), CPtr<Image::ISimpleCodecCreator>(creator.Get()));
    ASSERT_TRUE(stream);
    // More than one output block, in writes that do not line up with it.
    std::vector<uint8_t> input(200000);
    for (size_t i = 0; i < input.size(); ++i) {
        // The pattern repeats every 256 bytes and the write length is no multiple of that, so lost
        // or exchanged writes would shift it and show in the comparison.
        input[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    stream->Start();
    for (size_t at = 0; at < input.size(); at += 30001) {
        // Six writes of 30001 bytes and a last one of 19994 make up the 200000.
        stream->Write(input.data() + at, static_cast<int32_t>(std::min<size_t>(30001, input.size() - at)));
    }
    // The target is examined only after Finish, which ends the input and lets the codec deliver
    // what it still holds.
    stream->Finish();
    EXPECT_EQ(creator->Made, 1);
    EXPECT_EQ(target->Starts, 1);
    EXPECT_EQ(target->Finishes, 1);
    // Fatal on purpose: the loop below indexes Written by the input's length and must not run past
    // a shorter result.
    ASSERT_EQ(target->Written.size(), input.size());
    for (size_t i = 0; i < input.size(); ++i) {
        ASSERT_EQ(target->Written[i], static_cast<uint8_t>(~input[i])) << i;
    }
}

TEST(ImageServicesCodecStream, MissingTargetOrCreatorIsRefused)
{
    // Creator and target are both valid objects, so each refused call lacks exactly one argument
    // and the error can be put down to that one.
    const CPtr<Image::ISimpleCodecCreator> creator(new CComplementCreator());
    const Vtrl::CFastObjectPtr<Image::CWriteImageStream> target(new TestSupport::CBytesWriteStream());
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] {
        Services()->CreateWriteStreamWithSimpleCodec(Vtrl::CFastObjectPtr<Image::CWriteImageStream>(), creator);
    }));
    EXPECT_TRUE(TestSupport::RaisesInternalError(
        [&] { Services()->CreateWriteStreamWithSimpleCodec(target, CPtr<Image::ISimpleCodecCreator>()); }));
}

} // namespace
