// The shared pieces of the format modules: size caps, resolution conversions, save parameters and the
// common format operations.
#include <gtest/gtest.h>

#include "Image/imageerrors.h"
#include "common/formatbase.h"
#include "common/formatsupport.h"
#include "common/saveparameters.h"
#include "formattesting.h"

namespace {

TEST(FormatSupport, PageSizeCapsComeBeforeAnyDecoding)
{
    struct {
        // The sides are 64-bit so that the height of 2^32 arrives whole. Cut to 32 bits it would
        // be 0 and count as an invalid file instead of a page that is too big.
        int64_t Width;
        int64_t Height;
        // Null marks a size that must be accepted.
        const Vtrl::CError* Error;
    } cases[] = {
        {1, 1, nullptr},
        {32512, 32512, nullptr},
        {0, 10, &Image::ERR_IMAGE_INVALID_IMAGE_FILE},
        {10, -1, &Image::ERR_IMAGE_INVALID_IMAGE_FILE},
        {32513, 1, &Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG},
        {1, int64_t{1} << 32, &Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height));
        if (c.Error == nullptr) {
            EXPECT_NO_THROW(Formats::CheckPageSize(c.Width, c.Height, u"f"));
            continue;
        }
        // The exception is caught by hand, not with EXPECT_THROW, because its parameters are
        // checked as well as its kind.
        try {
            Formats::CheckPageSize(c.Width, c.Height, u"f");
            ADD_FAILURE() << "accepted";
        } catch (const Vtrl::CCheckException& e) {
            EXPECT_TRUE(e.Is(*c.Error)) << e.what();
            // The two errors lay out their parameters differently: too big carries the limit, the
            // declared size and the file name, while an invalid file carries only the name, at
            // index 0.
            if (c.Error == &Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG) {
                // The limit, not the size asked for, as the image services say it.
                EXPECT_EQ(e.GetParam(0), u"32512 x 32512");
                const std::string declared = std::to_string(c.Width) + " x " + std::to_string(c.Height);
                EXPECT_EQ(e.GetParam(1), Vtrl::CUnicodeString::FromUtf8(declared.c_str()));
                EXPECT_EQ(e.GetParam(2), u"f");
            } else {
                EXPECT_EQ(e.GetParam(0), u"f");
            }
        }
    }
    // The cap is the product of the arguments plus a fixed allowance of 1 MiB: 1,032,000 +
    // 1,048,576 = 2,080,576.
    EXPECT_EQ(Formats::MaxExpandedBytes(1000, 1032), 1000 * 1032 + (1 << 20));
}

TEST(FormatSupport, ResolutionConversionsRoundToTheNearest)
{
    EXPECT_EQ(Formats::DpiFromPixelsPerMetre(0), 0);
    // One pixel per metre is 0.0254 dpi, which would round to 0. A resolution that is present must
    // not turn into 0, the answer for none, so it is raised to 1.
    EXPECT_EQ(Formats::DpiFromPixelsPerMetre(1), 1);
    // 11811 * 0.0254 = 299.9994, so truncating instead of rounding would give 299.
    EXPECT_EQ(Formats::DpiFromPixelsPerMetre(11811), 300);
    EXPECT_EQ(Formats::DpiFromPixelsPerMetre(3937), 100);
    // About 109 million dpi is not a believable resolution and counts as none.
    EXPECT_EQ(Formats::DpiFromPixelsPerMetre(0xFFFFFFFFu), 0);
    EXPECT_EQ(Formats::PixelsPerMetreFromDpi(300), 11811u);
    EXPECT_EQ(Formats::PixelsPerMetreFromDpi(0), 0u);
    EXPECT_EQ(Formats::PixelsPerMetreFromDpi(-5), 0u);
    // The round trip is exact because one dpi spans about 39.37 pixels per metre: rounding to a
    // whole pixel per metre shifts the value by at most 0.0127 dpi, far below the half that would
    // change the result.
    for (int32_t dpi = 1; dpi <= 5000; ++dpi) {
        ASSERT_EQ(Formats::DpiFromPixelsPerMetre(Formats::PixelsPerMetreFromDpi(dpi)), dpi);
    }
    EXPECT_EQ(Formats::DpiFromDensity(300, 1), 300);
    // The second argument is the factor to inches, here from centimetres: 118.11 * 2.54 =
    // 299.9994.
    EXPECT_EQ(Formats::DpiFromDensity(118.11, 2.54), 300);
    EXPECT_EQ(Formats::DpiFromDensity(0.2, 1), 1);
    // Negative, NaN and huge densities all give 0; NaN needs care because every ordered comparison
    // with it is false.
    EXPECT_EQ(Formats::DpiFromDensity(-3, 1), 0);
    EXPECT_EQ(Formats::DpiFromDensity(std::numeric_limits<double>::quiet_NaN(), 1), 0);
    EXPECT_EQ(Formats::DpiFromDensity(1e30, 1), 0);
}

TEST(SaveParameters, DefaultsAndRanges)
{
    Formats::CSaveParameters parameters;
    EXPECT_FALSE(parameters.GetAppend());
    EXPECT_EQ(parameters.GetCompression(), Image::IC_Default);
    EXPECT_EQ(parameters.GetQuality(), 75);
    EXPECT_EQ(parameters.GetCompressionLevel(), 6);
    EXPECT_FALSE(parameters.GetPredictor());
    parameters.SetCompression(Image::IC_Deflate);
    parameters.SetQuality(1);
    parameters.SetCompressionLevel(9);
    // Values just outside each range are refused, and the getters below show that a refused call
    // leaves the earlier value in place.
    EXPECT_THROW(parameters.SetCompression(13), Vtrl::CInternalError);
    EXPECT_THROW(parameters.SetCompression(-1), Vtrl::CInternalError);
    EXPECT_THROW(parameters.SetQuality(0), Vtrl::CInternalError);
    EXPECT_THROW(parameters.SetQuality(101), Vtrl::CInternalError);
    EXPECT_THROW(parameters.SetCompressionLevel(0), Vtrl::CInternalError);
    EXPECT_THROW(parameters.SetCompressionLevel(10), Vtrl::CInternalError);
    EXPECT_EQ(parameters.GetCompression(), Image::IC_Deflate);
    EXPECT_EQ(parameters.GetQuality(), 1);
    EXPECT_EQ(parameters.GetCompressionLevel(), 9);
    const Vtrl::CPtr<Image::IImageSaveParameters> given(new Formats::CSaveParameters());
    // Given parameters come back as the same object, while null is replaced by a new one, so
    // callers need no null check.
    EXPECT_EQ(Formats::ParametersOrDefaults(given), given);
    EXPECT_FALSE(Formats::ParametersOrDefaults(nullptr).IsNull());
}

// A format that opens nothing: its overrides record the name they were asked for and return null,
// which shows what the base class passes on.
class CFormat final : public Formats::CFileFormatBase {
public:
    // The second extension is given with leading dots on purpose; names ending in .alt must still
    // match it.
    CFormat() : CFileFormatBase(900, u"Test", u"image/x-test", {u"tst", u"..alt"}, 3) {}
    bool IsFileOfFormat(const Vtrl::CUnicodeString&) const override { return false; }
    Vtrl::CPtr<Image::IImageFileWriter> CreateWriter(const Vtrl::CPtr<Image::IBaseFileOpener>& opener) override
    {
        LastOpened = opener->GetFileName();
        return nullptr;
    }
    Vtrl::CPtr<Image::IImageFile> OpenFile(const Vtrl::CUnicodeString& name) override
    {
        LastOpened = name;
        return nullptr;
    }
    bool SupportsMultiplePages() const override { return false; }
    Vtrl::CUnicodeString LastOpened;
};

TEST(FileFormatBase, ExtensionsOpenersAndFlags)
{
    const Vtrl::CPtr<CFormat> format(new CFormat());
    const Vtrl::CPtr<Image::IImageServices> services = FormatTest::Services();
    struct {
        const char16_t* Name;
        bool Writes;
    } cases[] = {{u"/a/b.tst", true},  {u"/a/b.TST", true}, {u"/a/b.alt", true}, {u"/a/b..alt", true},
                 {u"/a/b.tif", false}, {u"/a/b.", false},   {u"/a/tst", false},  {u"/a.tst/b", false}};
    // Matching ignores case and looks at the text after the last dot of the file name only. An
    // empty extension, a name without a dot and a dot in the folder's name do not match.
    for (const auto& c : cases) {
        EXPECT_EQ(format->CanWriteFile(services->CreateFileOpener(c.Name)), c.Writes)
            << Vtrl::CUnicodeString(c.Name).ToUtf8();
    }
    // Only the name is given here, so the base class has to make the opener that CreateWriter
    // reads it from.
    format->CreateFileWriter(u"/x/y.tst");
    EXPECT_EQ(format->LastOpened, u"/x/y.tst");
    EXPECT_THROW(format->CreateFileWriter(u""), Vtrl::CInternalError);
    // The opposite direction: the base class takes the name out of the opener and calls OpenFile
    // with it.
    format->OpenFileFromOpener(services->CreateFileOpener(u"/x/z.tst"));
    EXPECT_EQ(format->LastOpened, u"/x/z.tst");
    EXPECT_TRUE(format->CanRead(0));
    EXPECT_FALSE(format->CanWrite(2));
    EXPECT_EQ(format->GetPriority(), 3);
    EXPECT_EQ(format->GetMimeType(), u"image/x-test");
    EXPECT_TRUE(format->CanWriteColorType(Image::ICT_RGB));
    EXPECT_FALSE(format->CreateSaveParameters().IsNull());
}

} // namespace
