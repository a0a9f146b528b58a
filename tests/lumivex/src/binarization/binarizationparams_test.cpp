// The binarization parameters: defaults, the exact archive form, refused archives, the rectangle
// array and the result holder's slots.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "binarization/binarizationparams.h"
#include "internalerror.h"
#include "stretchtesting.h"

namespace {

using Image::CBinarizationParams;
using TestSupport::CheckErrorOf;

// Writes the parameters through a storing archive into memory and returns a copy of the bytes. The
// archive is closed before the buffer is read, and the copy is needed because the buffer belongs
// to a local file that ends with the call.
std::vector<uint8_t> Store(Image::IBinarizationParams& params)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    params.Serialize(archive);
    archive.Close();
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

void Load(Image::IBinarizationParams& params, const std::vector<uint8_t>& bytes)
{
    // The memory file works on the caller's bytes, which outlive both locals. Load uses the same
    // Serialize call as Store; the archive's mode alone sets the direction.
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()));
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
    params.Serialize(archive);
}

// Offsets used by the tests below: version at 0, resolution at 1 to 4, the two flags at 5 and 6,
// focus rectangle at 7 to 22, three flags at 23 to 25, rectangle count at 26 to 29, low byte
// first. That makes 30 bytes.
const std::vector<uint8_t> FreshBytes = {
    0x00,                                                       // version 0
    0xFF, 0xFF, 0xFF, 0xFF,                                     // resolution -1
    0x01, 0x00,                                                 // texture smoothing, brightness adjustment
    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // focus rectangle
    0,    0,    0,                                              // alternative percentiles, text layer, refinement
    0,    0,    0,    0,                                        // no rectangles
};

TEST(BinarizationParams, CreatedByNameWithDefaultsAndExactArchive)
{
    StretchTesting::Prepare();
    const Vtrl::CPtr<Image::IBinarizationParams> params =
        Vtrl::CreateObject<Image::IBinarizationParams>(u"Image.BinarizationParams");
    EXPECT_EQ(params->GetResolution(), -1);
    EXPECT_TRUE(params->GetTextureSmoothing());
    EXPECT_FALSE(params->GetBrightnessAdjustment());
    EXPECT_EQ(Store(*params), FreshBytes);
}

TEST(BinarizationParams, RoundTripKeepsEveryValueAndTheItemOrder)
{
    CBinarizationParams params;
    params.SetResolution(600);
    params.SetTextureSmoothing(false);
    params.SetBrightnessAdjustment(true);
    params.SetFocusRect(Vtrl::CRect(1, 2, 3, 4));
    params.SetAlternativePercentiles(true);
    params.SetRefinementPass(true);
    Vtrl::CArray<Vtrl::CRect> rects;
    rects.Add(Vtrl::CRect(5, 6, 7, 8));
    rects.Add(Vtrl::CRect(-1, -2, 9, 10));
    params.SetRectangles(rects);
    const std::vector<uint8_t> bytes = Store(params);
    // Two rectangles of four 32-bit coordinates add 2 x 16 = 32 bytes, 62 in all.
    ASSERT_EQ(bytes.size(), FreshBytes.size() + 32);
    // Alternative percentiles precede the text layer flag in the archive.
    EXPECT_EQ(bytes[23], 1);
    EXPECT_EQ(bytes[24], 0);
    CBinarizationParams loaded;
    Load(loaded, bytes);
    // Storing the loaded object again compares each archived value at once, including those
    // without a check of their own here.
    EXPECT_EQ(Store(loaded), bytes);
    Vtrl::CArray<Vtrl::CRect> back;
    loaded.GetRectangles(back);
    ASSERT_EQ(back.GetSize(), 2);
    EXPECT_EQ(back[1].left, -1);
    EXPECT_EQ(back[1].bottom, 10);
}

TEST(BinarizationParams, DamagedArchivesAreRefusedAndChangeNothing)
{
    struct CCase {
        const char* what;
        size_t offset;
        // Bytes past the end of this patch come from FreshBytes again, unless the patch already
        // reaches beyond them.
        std::vector<uint8_t> bytes; // replaces FreshBytes from offset on
        const char* error;
    };
    const CCase cases[] = {
        {"texture smoothing byte 2", 5, {2}, "ERR_BAD_ARCHIVE"},
        {"refinement byte 2", 25, {2}, "ERR_BAD_ARCHIVE"},
        {"count -1", 26, {0xFF, 0xFF, 0xFF, 0xFF}, "ERR_BAD_ARCHIVE"},
        {"count longer than the archive",
         26,
         {2, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         "ERR_BAD_ARCHIVE"},
        {"count of two billion", 26, {0xFF, 0xFF, 0xFF, 0x7F}, "ERR_BAD_ARCHIVE"},
        {"newer version", 0, {1}, "ERR_BAD_ARCHIVE_VERSION"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        // For offset 5 and one byte, this gives 5 fresh bytes, the patch and the 24 fresh bytes
        // from offset 6. The 20-byte patch at 26 ends at 46, past the 30 fresh bytes, so nothing
        // follows it: a count of 2 then has 16 bytes where 32 are needed.
        std::vector<uint8_t> bytes(FreshBytes.begin(), FreshBytes.begin() + static_cast<long>(c.offset));
        bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
        if (c.offset + c.bytes.size() < FreshBytes.size()) {
            bytes.insert(bytes.end(), FreshBytes.begin() + static_cast<long>(c.offset + c.bytes.size()),
                         FreshBytes.end());
        }
        CBinarizationParams params;
        // 77 differs from the -1 in the archive. Resolution is stored before most of the damaged
        // fields, so a loader that assigned values while still reading would leave -1 here.
        params.SetResolution(77);
        EXPECT_EQ(CheckErrorOf([&] { Load(params, bytes); }), c.error);
        EXPECT_EQ(params.GetResolution(), 77);
    }
}

TEST(BinarizationParams, SelfAssignmentKeepsTheStoredValues)
{
    CBinarizationParams params;
    Vtrl::CArray<Vtrl::CRect> rects;
    rects.Add(Vtrl::CRect(1, 1, 2, 2));
    params.SetRectangles(rects);
    Vtrl::CArray<Vtrl::CRect> copy;
    params.GetRectangles(copy);
    params.SetRectangles(copy);
    params.GetRectangles(copy);
    ASSERT_EQ(copy.GetSize(), 1);

    Image::CBinarizationResult result;
    Vtrl::CArray<uint8_t> values;
    values.Add(7);
    values.Add(9);
    result.SetValues1(values);
    // The holder gets its own values back as the argument. A setter that emptied the slot before
    // reading the argument could lose both values.
    result.SetValues1(result.GetValues1());
    ASSERT_EQ(result.GetValues1().GetSize(), 2);
    EXPECT_EQ(result.GetValues1()[1], 9);
    EXPECT_EQ(result.GetValues0().GetSize(), 0);
    EXPECT_TRUE(result.GetImage2().IsNull());
}

TEST(BinarizationResult, ResettingAnImageSlotKeepsItsImageAlive)
{
    StretchTesting::Prepare();
    Image::CBinarizationResult result;
    {
        const Vtrl::CPtr<Image::IImage> image = StretchTesting::RandomImage(Image::ICT_Gray, 4, 4, 1);
        // The local pointer goes at the end of this block, so from then on the image lives through
        // the slot alone.
        result.SetImage0(image.Get());
    }
    // The slot holds the only reference now.
    result.SetImage0(result.GetImage0().Get());
    ASSERT_FALSE(result.GetImage0().IsNull());
    // Reading the pixels shows that the image is still usable, not merely that the pointer is set:
    // 4 x 4 pixels give 16 bytes.
    EXPECT_EQ(StretchTesting::ReadPixels(result.GetImage0()).size(), 16u);
    result.SetImage0(nullptr);
    EXPECT_TRUE(result.GetImage0().IsNull());
}

} // namespace
