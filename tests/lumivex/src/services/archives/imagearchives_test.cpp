// Images and regions in framework archives (the image services' WriteImage, ReadImage, WriteRegion and ReadRegion),
// with the deflate and CCITT codec modules loaded by the extensions manager from the program's folder, as a host has
// them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "Image/codecservices.h"
#include "Image/extensionsmanager.h"
#include "Image/imageerrors.h"
#include "Image/imageservices.h"
#include "Image/metadata.h"
#include "Image/rlestroke.h"
#include "Properties/propertyset.h"
#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "codectesting.h"
#include "imageinfotesting.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "imagemodel/region/regionimpl.h"
#include "internalerror.h"
#include "modulesstarted.h"
#include "regiontestutil.h"
#include "rle/rlelines.h"
#include "services.h"
#include "services/imagearchives.h"
#include "streamfile.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Image::IImage;
using Image::IImageServices;
using Image::IRegion;
using Vtrl::CPtr;

// Checks the stored form of images and regions byte by byte, then round trips, damaged input and
// refused writes. Tests build dense pixel models, turn them into images with ImageOf, store them
// through Stored and read them back through Loaded, over a file of known or unknown length. An
// image archive is a version byte, the information, colour type, compression, a 64-bit data length
// and the data; a region archive is a version byte, four rectangle coordinates, a 64-bit length
// and CCITT data. The damage cases patch fields at offsets taken from this layout, so a change of
// format has to be followed in the helpers as well as in the expected bytes.
const auto* const g_imagearchivesModules = TestSupport::StartModules({}, true);

using TestSupport::Services;

// --- Archives in memory -------------------------------------------------------------------------

Bytes Stored(const std::function<void(Vtrl::CArchive&)>& write)
{
    // The file lives only inside this function, so its content is copied into the returned vector.
    // The copy is taken after Close, when the archive has finished with the file.
    Vtrl::CMemoryFile file(1024, u"store.bin");
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store, 4096, u"store.bin");
    write(archive);
    archive.Close();
    return Bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// Loads `bytes` through an archive named "page.bin" over a file of known length, or of unknown
// length (a pipe); `after` sees the archive once `read` is done.
template <class T>
T Loaded(const Bytes& bytes, const std::function<T(Vtrl::CArchive&)>& read, bool unknownLength = false,
         const std::function<void(Vtrl::CArchive&)>& after = {})
{
    // Both files are built over the caller's bytes and only one of them is handed to the archive.
    // The caller's vector has to stay alive and unchanged until this function returns.
    Vtrl::CMemoryFile memory(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), u"page.bin");
    TestSupport::CStreamFile stream(bytes.data(), static_cast<int64_t>(bytes.size()), u"page.bin");
    Vtrl::CBaseFile& file = unknownLength ? static_cast<Vtrl::CBaseFile&>(stream) : memory;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load, 4096, u"page.bin");
    T result = read(archive);
    // Runs while the archive is still open and stands where read left it, so a test can check that
    // the next field follows. When read throws, this step is skipped and the exception goes on to
    // the caller, which is how ErrorOf gets to see it.
    if (after) {
        after(archive);
    }
    return result;
}

CPtr<IImage> ReadImageOf(const Bytes& bytes, bool unknownLength = false)
{
    return Loaded<CPtr<IImage>>(
        bytes, [](Vtrl::CArchive& a) { return Services()->ReadImage(a); }, unknownLength);
}

CPtr<IRegion> ReadRegionOf(const Bytes& bytes, bool unknownLength = false)
{
    return Loaded<CPtr<IRegion>>(
        bytes, [](Vtrl::CArchive& a) { return Services()->ReadRegion(a); }, unknownLength);
}

Bytes ImageBytes(const CPtr<IImage>& image, int32_t compression)
{
    return Stored([&](Vtrl::CArchive& a) { Services()->WriteImage(a, image, compression); });
}

Bytes RegionBytes(const CPtr<IRegion>& region)
{
    return Stored([&](Vtrl::CArchive& a) { Services()->WriteRegion(a, region); });
}

// Appends the value least significant byte first. The conversion to unsigned gives negative values
// their two's complement bytes: -3 becomes FD FF FF FF.
void Put32(Bytes& bytes, int32_t value)
{
    const auto u = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<uint8_t>(u >> (8 * i)));
    }
}
void Put64(Bytes& bytes, int64_t value)
{
    const auto u = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i) {
        bytes.push_back(static_cast<uint8_t>(u >> (8 * i)));
    }
}
// Starts at the highest byte and shifts down to the lowest, the reverse of Put64, so the bytes 14
// 00 00 00 00 00 00 00 give 20. There is no bounds check: eight bytes must exist from the offset
// on.
int64_t Get64(const Bytes& bytes, size_t at)
{
    uint64_t u = 0;
    for (int i = 7; i >= 0; --i) {
        u = (u << 8) | bytes[at + static_cast<size_t>(i)];
    }
    return static_cast<int64_t>(u);
}
// Overwrites four bytes in place in the order Put32 writes them. The size of the vector does not
// change, so the fields behind it keep their offsets; the four bytes must already exist.
void Set32(Bytes& bytes, size_t at, int32_t value)
{
    const auto u = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(u >> (8 * i));
    }
}
// The 64-bit counterpart of Set32, used to falsify data lengths. Where the data has to agree with
// the new length, the caller resizes the vector itself.
void Set64(Bytes& bytes, size_t at, int64_t value)
{
    const auto u = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i) {
        bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(u >> (8 * i));
    }
}

// The information form of a plain information of this size and resolution, as the image archive
// embeds it.
Bytes InfoBytes(int32_t width, int32_t height, int32_t dpi)
{
    // The same resolution is used in both directions. The result serves as expected bytes and,
    // through its size, for finding the fields that follow the information.
    Image::CImageInfo info(width, height, dpi, dpi);
    return TestSupport::StoredBytes(info);
}

// An image archive header with a plain information, up to and including the data length.
Bytes ImageHeader(int32_t width, int32_t height, int32_t type, int32_t compression, int64_t length)
{
    // The first byte is the image version, 0. The resolution below is the 300 that ImageOf uses by
    // default, so a header made here equals the one stored for such an image. Type, compression
    // and length are written as given, without a check, which lets the damage cases announce
    // impossible values.
    Bytes bytes = {0};
    const Bytes info = InfoBytes(width, height, 300);
    bytes.insert(bytes.end(), info.begin(), info.end());
    Put32(bytes, type);
    Put32(bytes, compression);
    Put64(bytes, length);
    return bytes;
}

// --- Images and their dense models ---------------------------------------------------------------

// Rows of a black-and-white image as 0/1 pixels, or gray and colour bytes, row after row.
struct CPixels {
    // The colour type as the archive stores it: 0 for run-length black and white, 1 for gray, 2
    // for colour.
    int32_t Type = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    // Rows follow each other without padding: width x height bytes for black and white and gray,
    // three times as many for colour, in the order blue, green, red.
    Bytes Values;
    friend bool operator==(const CPixels&, const CPixels&) = default;
};

// The same arguments give the same pixels, so a test can build a page again from its seed. The
// sequence runs on from row to row, so with equal type, width and seed a taller page starts with
// the rows of a shorter one.
CPixels RandomPixels(int32_t type, int32_t width, int32_t height, uint32_t seed)
{
    std::mt19937 random(seed);
    CPixels p{type, width, height, {}};
    const size_t perPixel = type == Image::ICT_RGB ? 3 : 1;
    p.Values.resize(perPixel * static_cast<size_t>(width) * static_cast<size_t>(height));
    uint8_t value = 0;
    for (size_t i = 0; i < p.Values.size(); ++i) {
        // Runs, as on a page, with some noise: both codecs see realistic and awkward data.
        if (random() % 7 == 0) {
            value = static_cast<uint8_t>(random());
        }
        // Black and white keeps only the lowest bit of the value, so a change of value leaves the
        // pixel as it was about half of the time and the runs get longer.
        p.Values[i] = type == Image::ICT_RLE ? static_cast<uint8_t>(value & 1) : value;
    }
    return p;
}

// Builds an information whose optional parts are filled: one metadata entry and a property set
// holding a region, so that an object nested in the set has to survive storing too. The
// resolutions differ, 200 across and 300 down, so that swapping them on the way would be noticed.
CPtr<Image::IImageInfo> InfoWithExtras(int32_t width, int32_t height)
{
    const CPtr<Image::IMetadata> metadata = Vtrl::CreateObject<Image::IMetadata>(u"Image.RootMetadata");
    const CPtr<Image::IMetadataEntry> entry = Vtrl::CreateObject<Image::IMetadataEntry>(u"Image.MetadataEntry");
    entry->SetInteger(6, Image::MT_SLong);
    metadata->SetEntry(u"ifd/orientation", entry);
    const CPtr<IPropertySet> properties = ImageInfoTesting::NewLiveSet();
    const CPtr<IRegion> mark = Vtrl::CreateObject<IRegion>(u"Image.Region");
    mark->SetRect(Vtrl::CRect(1, 2, 3, 4));
    properties->SetProperty(u"mark", mark.Get());
    return Services()->CreateImageInfo(width, height, 200, 300, metadata, properties);
}

// Builds a library image from the dense model and is the inverse of PixelsOf. A given information
// must have the size of the model, because the rows are written by the model's width and height;
// without one, a plain information at 300 dpi is made.
CPtr<IImage> ImageOf(const CPixels& p, const CPtr<Image::IImageInfo>& givenInfo = {})
{
    const CPtr<IImageServices> s = Services();
    const CPtr<Image::IImageInfo> info =
        givenInfo ? givenInfo : s->CreateImageInfo(p.Width, p.Height, 300, 300, {}, {});
    const size_t w = static_cast<size_t>(p.Width);
    if (p.Type == Image::ICT_RLE) {
        const CPtr<IImage> image = s->CreateMemoryRLEImage(info);
        const CPtr<Image::IRLEImageWriter> writer = Image::CreateRLEImageWriter(image);
        for (int32_t y = 0; y < p.Height; ++y) {
            Image::CRleStroke* row = writer->BeginLine(y);
            Image::CRleStroke* out = row;
            const uint8_t* bits = &p.Values[static_cast<size_t>(y) * w];
            // Each turn either steps over one white pixel or takes a whole black run as the stroke
            // [start, x), with the end exclusive. The bits 0 1 1 0 0 1 0 1 give [1, 3), [5, 6) and
            // [7, 8). An all-white row yields no stroke and is left with the terminator alone.
            for (int32_t x = 0; x < p.Width;) {
                if (bits[x] == 0) {
                    ++x;
                    continue;
                }
                const int32_t start = x;
                while (x < p.Width && bits[x] != 0) {
                    ++x;
                }
                *out++ = Image::CRleStroke{static_cast<int16_t>(start), static_cast<int16_t>(x)};
            }
            *out++ = RleTerminator;
            // The end pointer lies one past the terminator, so the terminator counts as part of
            // the line.
            writer->EndLine(y, out);
            writer->UnlockLine(y);
        }
        return image;
    }
    const bool rgb = p.Type == Image::ICT_RGB;
    const CPtr<IImage> image = rgb ? s->CreateMappedRGBImage(info, 4) : s->CreateMappedGrayImage(info, 4);
    // Only the pixel bytes of a row are copied, so nothing here depends on how the image pads or
    // aligns its lines.
    const size_t rowBytes = (rgb ? 3 : 1) * w;
    for (int32_t y = 0; y < p.Height; ++y) {
        const uint8_t* from = &p.Values[static_cast<size_t>(y) * rowBytes];
        if (rgb) {
            const CPtr<Image::IRGBImageWriter> writer = Image::CreateRGBImageWriter(image);
            std::memcpy(writer->LockLine(y), from, rowBytes);
            writer->UnlockLine(y);
        } else {
            const CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(image);
            std::memcpy(writer->LockLine(y), from, rowBytes);
            writer->UnlockLine(y);
        }
    }
    return image;
}

// Turns an image back into the dense form, so images can be compared pixel by pixel however they
// are stored. Type and size come from the image itself, so a wrong size or colour type makes the
// comparison fail too.
CPixels PixelsOf(const CPtr<IImage>& image)
{
    const CPtr<Image::IImageInfo> info = image->GetImageInfo();
    CPixels p{image->GetColorType(), info->GetWidth(), info->GetHeight(), {}};
    const size_t w = static_cast<size_t>(p.Width);
    if (p.Type == Image::ICT_RLE) {
        // Starts all white, because strokes describe the black pixels only and the loop below sets
        // just those.
        p.Values.assign(w * static_cast<size_t>(p.Height), 0);
        const CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(image);
        for (int32_t y = 0; y < p.Height; ++y) {
            const Image::CRleStroke* row = reader->LockLine(y);
            // The strokes are checked against the width before they are used as indices into the
            // row. A failed expectation is recorded but does not stop the loop.
            EXPECT_TRUE(CheckRleLines(row, p.Width, 1)) << "row " << y;
            for (; !IsRleTerminator(*row); ++row) {
                for (int x = row->Start; x < row->End; ++x) {
                    p.Values[static_cast<size_t>(y) * w + static_cast<size_t>(x)] = 1;
                }
            }
            reader->UnlockLine(y);
        }
        return p;
    }
    const size_t rowBytes = (p.Type == Image::ICT_RGB ? 3 : 1) * w;
    p.Values.resize(rowBytes * static_cast<size_t>(p.Height));
    for (int32_t y = 0; y < p.Height; ++y) {
        uint8_t* to = &p.Values[static_cast<size_t>(y) * rowBytes];
        if (p.Type == Image::ICT_RGB) {
            const CPtr<Image::IRGBImageReader> reader = Image::CreateRGBImageReader(image);
            std::memcpy(to, reader->LockLine(y), rowBytes);
            reader->UnlockLine(y);
        } else {
            const CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
            std::memcpy(to, reader->LockLine(y), rowBytes);
            reader->UnlockLine(y);
        }
    }
    return p;
}

// Offset of the data length field of an image archive whose information is a plain one of this
// size (no metadata, no property set).
size_t PlainLengthAt(int32_t width, int32_t height)
{
    // One version byte, the information, then four bytes of colour type and four of compression.
    // Seen from the result, the colour type therefore sits at -8, the compression at -4, and the
    // data starts at +8.
    return 1 + InfoBytes(width, height, 300).size() + 8;
}

// The error `run` raises: its name, or "internal" for the internal error, or "" for none.
std::string ErrorOf(const std::function<void()>& run)
{
    // Only the two framework exceptions are turned into text; another kind of exception leaves
    // this function and fails the test. As an internal error comes back as a word of its own, a
    // case that expects a data error cannot pass on an internal one.
    try {
        run();
    } catch (const Vtrl::CCheckException& error) {
        return error.GetErrorName().ToUtf8();
    } catch (const Vtrl::CInternalError&) {
        return "internal";
    }
    return "";
}

// ================================================================================================
// Golden bytes
// ================================================================================================

TEST(ImageArchiveBytes, AllWhiteRunLengthRowIsOneWordTheTerminator)
{
    CPixels white{Image::ICT_RLE, 5, 2, Bytes(10, 0)};
    // The length 16 is two rows of 8 bytes: a 32-bit word count of 1 and the terminator word.
    Bytes expected = ImageHeader(5, 2, 0, 0, 16);
    for (int row = 0; row < 2; ++row) {
        Put32(expected, 1);
        Put32(expected, static_cast<int32_t>(RleTerminatorWord));
    }
    EXPECT_EQ(ImageBytes(ImageOf(white), 0), expected);
}

TEST(ImageArchiveBytes, RunLengthRowsKeepTheirStrokes)
{
    CPixels p{Image::ICT_RLE, 8, 1, {0, 1, 1, 0, 0, 1, 0, 1}};
    // The data is a 4-byte count and four words, three strokes and the terminator, which the count
    // includes. A stroke word holds the start in its low half and the end in its high half: [1, 3)
    // is 1 + 3 x 65536 = 0x00030001.
    Bytes expected = ImageHeader(8, 1, 0, 0, 4 + 16);
    Put32(expected, 4);
    Put32(expected, 1 | (3 << 16));
    Put32(expected, 5 | (6 << 16));
    Put32(expected, 7 | (8 << 16));
    Put32(expected, static_cast<int32_t>(RleTerminatorWord));
    EXPECT_EQ(ImageBytes(ImageOf(p), 0), expected);
}

TEST(ImageArchiveBytes, GrayOfWidthOneStoresHeightBytes)
{
    // Width 1 is where padding would show at once: five rows have to take exactly five bytes.
    CPixels p{Image::ICT_Gray, 1, 5, {9, 8, 7, 6, 5}};
    Bytes expected = ImageHeader(1, 5, 1, 0, 5);
    expected.insert(expected.end(), p.Values.begin(), p.Values.end());
    EXPECT_EQ(ImageBytes(ImageOf(p), 0), expected);
}

TEST(ImageArchiveBytes, ColourKeepsBlueGreenRed)
{
    // Six different byte values, so that swapped channels or swapped pixels would change the
    // stored bytes.
    CPixels p{Image::ICT_RGB, 2, 1, {1, 2, 3, 4, 5, 6}};
    const CPtr<IImage> image = ImageOf(p);
    {
        // The pixel as the colour reader sees it: blue first.
        const CPtr<Image::IRGBImageReader> reader = Image::CreateRGBImageReader(image);
        const auto* pixel = reinterpret_cast<const uint8_t*>(reader->LockLine(0));
        EXPECT_EQ(pixel[0], 1);
        reader->UnlockLine(0);
    }
    Bytes expected = ImageHeader(2, 1, 2, 0, 6);
    expected.insert(expected.end(), p.Values.begin(), p.Values.end());
    const Bytes bytes = ImageBytes(image, 0);
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(PixelsOf(ReadImageOf(bytes)), p);
}

TEST(RegionArchiveBytes, NullIsTheVersionMarkZeroAlone)
{
    // Null and empty regions are told apart by the first byte alone: 0 stands for no region, 1 is
    // followed by a rectangle. Reading must give null back and not an empty region.
    const Bytes bytes = RegionBytes({});
    EXPECT_EQ(bytes, Bytes{0});
    EXPECT_TRUE(ReadRegionOf(bytes).IsNull());
}

TEST(RegionArchiveBytes, EmptyIsVersionOneAndSixteenZeros)
{
    const Bytes bytes = RegionBytes(Vtrl::CreateObject<IRegion>(u"Image.Region"));
    // One version byte and four zero coordinates. An empty region has neither a length field nor
    // data, so the archive ends after 17 bytes.
    Bytes expected(17, 0);
    expected[0] = 1;
    EXPECT_EQ(bytes, expected);
    const CPtr<IRegion> back = ReadRegionOf(bytes);
    ASSERT_FALSE(back.IsNull());
    EXPECT_TRUE(back->IsEmpty());
    // Any empty rectangle reads as the empty region, and nothing after it is read.
    Bytes reversed = {1};
    // Left 7 and right 2 make the rectangle empty although none of its coordinates is zero. The
    // bytes stop after the rectangle, so a reader that went on to a length would hit the end of
    // the archive.
    Put32(reversed, 7);
    Put32(reversed, 3);
    Put32(reversed, 2);
    Put32(reversed, 9);
    EXPECT_TRUE(ReadRegionOf(reversed)->IsEmpty());
}

// The region's rows as the CCITT decoder gives them back from the stored data.
Bytes DecodedRegionRows(const Bytes& archive, int32_t width, int32_t height)
{
    // Skips the version byte, the 16 bytes of the rectangle and the 8 bytes of the length: the
    // coded data starts at offset 25. The archive must therefore hold a region that is not empty.
    const Bytes data(archive.begin() + 1 + 16 + 8, archive.end());
    const CPtr<Image::ICcittParams> params = Vtrl::CreateObject<Image::ICcittParams>(Image::CcittParamsName);
    params->SetMode(Image::CM_Group4);
    params->SetOptions(1, 0);
    // The size is not part of the coded data, so the caller has to pass the width and height the
    // region was coded with.
    params->SetWidth(width);
    params->SetHeight(height);
    const CPtr<Image::ISimpleCodecCreator> decoder(
        new Image::CCcittDecoderCreator(params, CodecTesting::Callback(Image::ERR_IMAGE_CCITT_CODEC_ERROR, u"region")));
    return CodecTesting::PullThrough(decoder, data);
}

TEST(RegionArchiveBytes, NegativeLeftIsCodedShiftedAndReadsBackInPlace)
{
    // Rows 2..4 of x in [-3, 4): row 2 [-3, -1), row 3 empty, row 4 [0, 4).
    const CPtr<IRegion> region = Vtrl::CreateObject<IRegion>(u"Image.Region");
    region->SetRect(Vtrl::CRect(-3, 2, -1, 3));
    region->AddRect(Vtrl::CRect(0, 4, 4, 5));
    const Bytes bytes = RegionBytes(region);
    Bytes header = {1};
    Put32(header, -3);
    Put32(header, 2);
    Put32(header, 4);
    Put32(header, 5);
    ASSERT_GT(bytes.size(), 25u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 17), header);
    // The length counts the coded bytes alone: all that follows the 25 bytes of version, rectangle
    // and length.
    EXPECT_EQ(Get64(bytes, 17), static_cast<int64_t>(bytes.size()) - 25);

    Bytes rows;
    // With a left of -3 the pixels are coded 3 to the right: [-3, -1) becomes [0, 2) and [0, 4)
    // becomes [3, 7), at a width of 4 - (-3) = 7. The empty row between them is still coded, as a
    // terminator alone.
    Put32(rows, 0 | (2 << 16));
    Put32(rows, static_cast<int32_t>(RleTerminatorWord));
    Put32(rows, static_cast<int32_t>(RleTerminatorWord));
    Put32(rows, 3 | (7 << 16));
    Put32(rows, static_cast<int32_t>(RleTerminatorWord));
    EXPECT_EQ(DecodedRegionRows(bytes, 7, 3), rows);

    const CPtr<IRegion> back = ReadRegionOf(bytes);
    ASSERT_FALSE(back.IsNull());
    EXPECT_TRUE(back->IsEqual(*region));
    EXPECT_EQ(back->GetBoundingRect(), Vtrl::CRect(-3, 2, 4, 5));
}

TEST(RegionArchiveBytes, NonNegativeLeftKeepsItsXAndCodesWidthRight)
{
    const CPtr<IRegion> region = Vtrl::CreateObject<IRegion>(u"Image.Region");
    // The left edge 5 is not negative, so x is coded as it is and the width is the right edge, 9,
    // not the 4 columns the region covers. The negative top causes no such shift: only the number
    // of rows, 0 - (-2) = 2, matters to the coder.
    region->SetRect(Vtrl::CRect(5, -2, 9, 0));
    const Bytes bytes = RegionBytes(region);
    Bytes rows;
    for (int i = 0; i < 2; ++i) {
        Put32(rows, 5 | (9 << 16));
        Put32(rows, static_cast<int32_t>(RleTerminatorWord));
    }
    EXPECT_EQ(DecodedRegionRows(bytes, 9, 2), rows);
    EXPECT_TRUE(ReadRegionOf(bytes)->IsEqual(*region));
}

// ================================================================================================
// Round trips
// ================================================================================================

struct CKind {
    int32_t Type;
    int32_t Compression;
};
// Colour type and compression in every valid pairing. Compression 0 stores the rows raw; 1 codes
// them, black and white as CCITT and the other two deflated.
constexpr CKind Kinds[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}};

TEST(ImageArchiveRoundTrip, EveryKindWithMetadataAndPropertySet)
{
    const CPtr<IImageServices> s = Services();
    for (const CKind kind : Kinds) {
        // A single pixel, an odd size whose width is no multiple of 8, and a wide page of few
        // rows.
        for (const auto& [w, h] : {std::pair{1, 1}, std::pair{37, 23}, std::pair{300, 7}}) {
            SCOPED_TRACE(testing::Message()
                         << "type " << kind.Type << " compression " << kind.Compression << " " << w << " x " << h);
            const CPixels p = RandomPixels(kind.Type, w, h, static_cast<uint32_t>(w * 131 + kind.Type));
            const CPtr<Image::IImageInfo> info = InfoWithExtras(w, h);
            const Bytes bytes = ImageBytes(ImageOf(p, info), kind.Compression);
            // The same bytes are read over both kinds of file, because over one of unknown length
            // the reader cannot compare the announced length with what is left.
            for (const bool unknownLength : {false, true}) {
                const CPtr<IImage> back = ReadImageOf(bytes, unknownLength);
                ASSERT_EQ(back->GetColorType(), kind.Type);
                EXPECT_EQ(PixelsOf(back), p);
                const CPtr<Image::IImageInfo> backInfo = back->GetImageInfo();
                EXPECT_EQ(backInfo->GetHorizontalResolution(), 200);
                EXPECT_EQ(backInfo->GetVerticalResolution(), 300);
                // The objects read back are new ones, so their stored forms are compared and not
                // their addresses.
                EXPECT_TRUE(Vtrl::IsEqualBySerialization(backInfo->GetMetadata().Get(), info->GetMetadata().Get()));
                EXPECT_TRUE(
                    Vtrl::IsEqualBySerialization(backInfo->GetPropertySet().Get(), info->GetPropertySet().Get()));
            }
        }
    }
}

TEST(ImageArchiveRoundTrip, LengthFieldLetsAReaderSeekOverTheData)
{
    for (const CKind kind : Kinds) {
        SCOPED_TRACE(testing::Message() << "type " << kind.Type << " compression " << kind.Compression);
        const CPixels p = RandomPixels(kind.Type, 61, 17, 5);
        const CPtr<IImage> image = ImageOf(p);
        // Two images with a sentinel number between them, so that a reader that stops too early or
        // too late at the first one gets a wrong number.
        const Bytes bytes = Stored([&](Vtrl::CArchive& a) {
            Services()->WriteImage(a, image, kind.Compression);
            a << int32_t{0x5EA1};
            Services()->WriteImage(a, image, kind.Compression);
        });
        const size_t lengthAt = PlainLengthAt(61, 17);
        const int64_t length = Get64(bytes, lengthAt);
        const size_t dataAt = lengthAt + 8;
        // The sentinel sits right after the data the length announces.
        ASSERT_LE(dataAt + static_cast<size_t>(length) + 4, bytes.size());
        int32_t sentinel = 0;
        std::memcpy(&sentinel, &bytes[dataAt + static_cast<size_t>(length)], 4);
        EXPECT_EQ(sentinel, 0x5EA1);
        // A reader that skips the first image by its length finds the second one whole.
        Loaded<int>(bytes, [&](Vtrl::CArchive& a) {
            // Jumps from the start to the sentinel using nothing but the length field, as a caller
            // would who wants to pass over an image without decoding it.
            a.Seek(static_cast<int64_t>(dataAt) + length);
            int32_t mark = 0;
            a >> mark;
            EXPECT_EQ(mark, 0x5EA1);
            EXPECT_EQ(PixelsOf(Services()->ReadImage(a)), p);
            // The second image must also be read to its last byte, since nothing follows it.
            EXPECT_EQ(a.GetRemaining(), 0);
            return 0;
        });
        // And one that reads both leaves each archive at the next field.
        Loaded<int>(bytes, [&](Vtrl::CArchive& a) {
            EXPECT_EQ(PixelsOf(Services()->ReadImage(a)), p);
            int32_t mark = 0;
            a >> mark;
            EXPECT_EQ(mark, 0x5EA1);
            EXPECT_EQ(PixelsOf(Services()->ReadImage(a)), p);
            return 0;
        });
    }
}

// The codec read stream takes its source in blocks of 102,400 bytes. Deflated data a few bytes
// longer than a block leaves (part of) the trailer in a second block that the last row does not
// need: the reader must still take it, end exactly at the data's end, and accept the archive. Rows
// are wide, so that the rows are read straight from the codec and not through a block decoded
// ahead; noise followed by white puts the deflated length where the test wants it.
TEST(ImageArchiveRoundTrip, DeflatedDataJustPastAReadBlock)
{
    constexpr int64_t Block = 102400;
    constexpr int32_t Width = 1000;
    constexpr int32_t Height = 120;
    bool found = false;
    // Noise hardly compresses while the zero bytes behind it shrink to almost nothing, so the
    // deflated length follows the number of noise bytes closely. The search adds one noise byte at
    // a time. Even its largest value, 102,499, leaves 17,501 of the 120,000 pixels zero.
    for (int64_t noise = Block - 400; noise < Block + 100 && !found; ++noise) {
        CPixels p{Image::ICT_Gray, Width, Height, Bytes(static_cast<size_t>(Width) * Height, 0)};
        // Seeded again on every turn, so each page is the previous one with one more noise byte
        // and the deflated length moves in small steps.
        std::mt19937 random(7);
        for (int64_t i = 0; i < noise; ++i) {
            p.Values[static_cast<size_t>(i)] = static_cast<uint8_t>(random());
        }
        const CPtr<IImage> image = ImageOf(p);
        const Bytes bytes = Stored([&](Vtrl::CArchive& a) {
            Services()->WriteImage(a, image, 1);
            a << int32_t{77};
        });
        const int64_t length = Get64(bytes, PlainLengthAt(Width, Height));
        // Accepts only 102,401 or 102,402 bytes, which leaves one or two bytes for the second
        // block.
        if (length <= Block || length > Block + 2) {
            continue;
        }
        found = true;
        for (const bool unknownLength : {false, true}) {
            Loaded<int>(
                bytes,
                [&](Vtrl::CArchive& a) {
                    EXPECT_EQ(PixelsOf(Services()->ReadImage(a)), p);
                    return 0;
                },
                unknownLength,
                [](Vtrl::CArchive& a) {
                    // The number stored after the image is still to be read here. It comes out
                    // right only if the reader took the whole of the data, including the part no
                    // row needed.
                    int32_t mark = 0;
                    a >> mark;
                    EXPECT_EQ(mark, 77);
                });
        }
    }
    // Without this check the test would pass without having read anything if no page reached the
    // wanted length.
    EXPECT_TRUE(found) << "no page gave deflated data just past a block";
}

TEST(RegionArchiveRoundTrip, RandomRegionsAgainstDenseBitmaps)
{
    std::mt19937 random(2024);
    for (int round = 0; round < 60; ++round) {
        // Every third round starts at -20, so both ways of coding x are met: shifted for a
        // negative left edge and unshifted for the others.
        const int lo = round % 3 == 0 ? -20 : 0;
        const Vtrl::CArray<Vtrl::CRect> rects = RegionTest::RandomRects(random, 1 + round % 9, lo, lo + 90);
        const Rgn::CRegion model = RegionTest::RegionOf(rects);
        const CPtr<IRegion> region(new Image::CRegionImpl(model));
        for (const bool unknownLength : {false, true}) {
            const CPtr<IRegion> back = ReadRegionOf(RegionBytes(region), unknownLength);
            ASSERT_FALSE(back.IsNull());
            // Compared with a bitmap made from the rectangles and not from the region, so a
            // mistake in building the region is noticed as well.
            EXPECT_EQ(RegionTest::DenseOf(Image::CRegionImpl::RegionOf(*back)), RegionTest::DenseOf(rects))
                << "round " << round;
        }
    }
}

TEST(RegionArchiveRoundTrip, LargestCodedSizesAndFarRows)
{
    // Coded width 32766 (a region ending at the last column), 32766 rows, rows far below 0.
    const CPtr<IRegion> region = Vtrl::CreateObject<IRegion>(u"Image.Region");
    // The rows run from -100000 up to but not including -67234, which is 32766 of them. Only their
    // number is limited, not where they lie.
    region->SetRect(Vtrl::CRect(32760, -100000, 32766, -100000 + 32766));
    // The pixel lies inside the rectangle, so the exclusive or punches a hole into it and one row
    // has two strokes.
    region->XorRect(Vtrl::CRect(32761, -90000, 32762, -89999));
    const Bytes bytes = RegionBytes(region);
    EXPECT_TRUE(ReadRegionOf(bytes)->IsEqual(*region));
    const CPtr<IRegion> wide = Vtrl::CreateObject<IRegion>(u"Image.Region");
    // The same greatest width reached by the shift: 16383 - (-16383) = 32766, though neither edge
    // is near the limit.
    wide->SetRect(Vtrl::CRect(-16383, 0, 16383, 3));
    EXPECT_TRUE(ReadRegionOf(RegionBytes(wide))->IsEqual(*wide));
}

// ================================================================================================
// Damaged archives
// ================================================================================================

// A region archive of `rect` whose data is `rows` (terminated run-length rows) coded at `width`.
Bytes RegionArchiveOfRows(const Vtrl::CRect& rect, int32_t width, const Bytes& rows)
{
    const CPtr<Image::ICcittParams> params = Vtrl::CreateObject<Image::ICcittParams>(Image::CcittParamsName);
    params->SetMode(Image::CM_Group4);
    params->SetOptions(1, 0);
    // The coding width and the rectangle are independent arguments, so a case can announce a
    // rectangle that does not fit its rows while the CCITT data itself stays valid.
    params->SetWidth(width);
    const CPtr<Image::ISimpleCodecCreator> encoder(
        new Image::CCcittEncoderCreator(params, CodecTesting::Callback(Image::ERR_IMAGE_CCITT_CODEC_ERROR, u"region")));
    const Bytes data = CodecTesting::PushThrough(encoder, rows);
    Bytes bytes = {1};
    Put32(bytes, rect.left);
    Put32(bytes, rect.top);
    Put32(bytes, rect.right);
    Put32(bytes, rect.bottom);
    Put64(bytes, static_cast<int64_t>(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

// A small valid archive of each kind, to damage.
Bytes RawBWArchive()
{
    // Row 0 is stored as the count 3, [1, 3), [7, 8) and the terminator, 16 bytes; row 1 as the
    // count 1 and the terminator, 8 bytes. The data is 24 bytes long, and the cases below patch
    // the words at offsets 0, 4 and 12 of it.
    return ImageBytes(ImageOf(CPixels{Image::ICT_RLE, 8, 2, {0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}}), 0);
}

// One damaged archive and the error it has to give. Region selects the reader, and Name only
// labels a failure. Make runs when the case's turn comes; it may hold references to locals of the
// test, so a case must not outlive that test.
struct CDamage {
    const char* Name;
    std::function<Bytes()> Make;
    bool Region;
    const char* Error;
};

TEST(ArchiveDamage, EachFaultGivesItsError)
{
    const size_t lengthAt = PlainLengthAt(8, 2);
    const size_t row0 = lengthAt + 8;
    const CPtr<IRegion> square = Vtrl::CreateObject<IRegion>(u"Image.Region");
    square->SetRect(Vtrl::CRect(2, 3, 6, 7));
    const Bytes region = RegionBytes(square);
    const CPixels gray = RandomPixels(Image::ICT_Gray, 9, 4, 3);
    // Rows of a region coded at width 9 whose pixels start at x = 2, for a header claiming more.
    const auto regionWithRect = [&](int32_t l, int32_t t, int32_t r, int32_t b) {
        // Replaces only the four coordinates, at offsets 1, 5, 9 and 13, and keeps the length and
        // the data of the square [2, 6) x [3, 7). The rectangle then contradicts pixels that
        // decode well, or breaks a limit by itself: a top of 0 and a bottom of 32767 make one row
        // too many.
        Bytes bytes = region;
        Set32(bytes, 1, l);
        Set32(bytes, 5, t);
        Set32(bytes, 9, r);
        Set32(bytes, 13, b);
        return bytes;
    };
    const std::vector<CDamage> cases = {
        {"row count 0",
         [&] {
             Bytes b = RawBWArchive();
             Set32(b, row0, 0);
             return b;
         },
         false, "ERR_BAD_ARCHIVE"},
        {"row count -1",
         [&] {
             Bytes b = RawBWArchive();
             Set32(b, row0, -1);
             return b;
         },
         false, "ERR_BAD_ARCHIVE"},
        {"row count above (w + 3) / 2",
         [&] {
             // A row of 8 pixels has at most four strokes and a terminator, five words, and (8 +
             // 3) / 2 = 5 is that limit. Six words are one too many. The length of 28 bytes agrees
             // with them, so the count is what gets refused.
             Bytes b = ImageHeader(8, 1, 0, 0, 4 + 4 * 6);
             Put32(b, 6);
             for (int i = 0; i < 6; ++i) {
                 Put32(b, static_cast<int32_t>(RleTerminatorWord));
             }
             return b;
         },
         false, "ERR_BAD_ARCHIVE"},
        {"stroke start >= end",
         [&] {
             Bytes b = RawBWArchive();
             Set32(b, row0 + 4, 3 | (3 << 16));
             return b;
         },
         false, "ERR_BAD_ARCHIVE"},
        {"stroke beyond the width",
         [&] {
             Bytes b = RawBWArchive();
             Set32(b, row0 + 4, 1 | (9 << 16));
             return b;
         },
         false, "ERR_BAD_ARCHIVE"},
        {"no terminator among the words",
         [&] {
             Bytes b = RawBWArchive();
             // The word at 12 is the terminator of row 0. With a stroke in its place, the three
             // announced words end without one.
             Set32(b, row0 + 12, 5 | (6 << 16));
             return b;
         },
         false, "ERR_BAD_ARCHIVE"},
        {"length one byte long",
         [&] {
             Bytes b = RawBWArchive();
             // The added byte makes the longer length true for the archive, so a comparison with
             // the remaining bytes finds nothing. The fault is that the two rows use up only 24 of
             // the 25 bytes.
             Set64(b, lengthAt, Get64(b, lengthAt) + 1);
             b.push_back(0);
             return b;
         },
         false, "ERR_BAD_ARCHIVE"},
        {"length beyond the archive",
         [&] {
             Bytes b = RawBWArchive();
             // The same length of 25 without the extra byte: now the announced data would reach
             // past the end of the archive.
             Set64(b, lengthAt, Get64(b, lengthAt) + 1);
             return b;
         },
         false, "ERR_BAD_ARCHIVE"},
        {"length below the rows' 8 bytes",
         [&] {
             Bytes b = RawBWArchive();
             // Two rows need at least a count and a terminator each, 16 bytes. The archive is cut
             // to the same 15 bytes, so the length is wrong only for the number of rows.
             Set64(b, lengthAt, 15);
             b.resize(row0 + 15);
             return b;
         },
         false, "ERR_BAD_ARCHIVE"},
        {"length 0",
         [&] {
             Bytes b = RawBWArchive();
             Set64(b, lengthAt, 0);
             return b;
         },
         false, "ERR_BAD_ARCHIVE"},
        {"compression 2",
         [&] {
             Bytes b = RawBWArchive();
             Set32(b, lengthAt - 4, 2);
             return b;
         },
         false, "ERR_BAD_ARCHIVE"},
        {"colour type 3",
         [&] {
             Bytes b = RawBWArchive();
             Set32(b, lengthAt - 8, 3);
             return b;
         },
         false, "ERR_BAD_ARCHIVE"},
        {"width -1",
         [&] {
             Bytes b = ImageHeader(-1, 2, 1, 0, 2);
             b.resize(b.size() + 2);
             return b;
         },
         false, "ERR_BAD_ARCHIVE"},
        {"height -1",
         [&] {
             Bytes b = ImageHeader(2, -1, 0, 0, 8);
             Put32(b, 1);
             Put32(b, -32769);
             return b;
         },
         false, "ERR_BAD_ARCHIVE"},
        {"width 0",
         [&] {
             Bytes b = ImageHeader(0, 2, 1, 1, 2);
             b.resize(b.size() + 2);
             return b;
         },
         false, "ERR_BAD_ARCHIVE"},
        {"width above the size limit",
         [&] {
             // The data has the length that fits the width, which leaves the size as the only
             // fault. The colour page further down is 32512 on each side and gives another error.
             Bytes b = ImageHeader(32513, 1, 1, 0, 32513);
             b.resize(b.size() + 32513);
             return b;
         },
         false, "ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG"},
        {"raw gray of another size",
         [&] {
             Bytes b = ImageBytes(ImageOf(gray), 0);
             // Nine by four gray pixels need 36 raw bytes. Length and data both say 35, so only
             // the comparison with the image's size can find the fault.
             Set64(b, PlainLengthAt(9, 4), 35);
             b.pop_back();
             return b;
         },
         false, "ERR_BAD_ARCHIVE"},
        {"huge colour page from a few deflated bytes",
         [&] {
             // The page would take 32512 x 32512 x 3 = 3,171,090,432 bytes, and deflate expands at
             // most about 1032 times, so 64 bytes can give some 66,000. The error expected is the
             // archive's and not the codec's.
             Bytes b = ImageHeader(32512, 32512, 2, 1, 64);
             b.resize(b.size() + 64);
             return b;
         },
         false, "ERR_BAD_ARCHIVE"},
        {"image version 1",
         [&] {
             Bytes b = RawBWArchive();
             b[0] = 1;
             return b;
         },
         false, "ERR_BAD_ARCHIVE_VERSION"},
        {"deflated gray one byte short",
         [&] {
             Bytes b = ImageBytes(ImageOf(gray), 1);
             // The length is lowered along with the data, so the archive agrees with itself and it
             // is the codec that finds its stream cut off.
             Set64(b, PlainLengthAt(9, 4), Get64(b, PlainLengthAt(9, 4)) - 1);
             b.pop_back();
             return b;
         },
         false, "ERR_IMAGE_ZIP_CODEC_ERROR"},
        {"deflated gray with more rows than the image",
         [&] {
             Bytes b = ImageBytes(ImageOf(RandomPixels(Image::ICT_Gray, 9, 5, 3)), 1);
             const Bytes info = InfoBytes(9, 4, 300);
             // Puts the information of a 9 x 4 page over that of the 9 x 5 page whose data
             // follows. This relies on both forms having the same number of bytes, otherwise the
             // later fields would no longer be where they are expected.
             std::copy(info.begin(), info.end(), b.begin() + 1);
             return b;
         },
         false, "ERR_BAD_ARCHIVE"},
        {"CCITT rows cut short",
         [&] {
             Bytes b = ImageBytes(ImageOf(RandomPixels(Image::ICT_RLE, 40, 30, 8)), 1);
             const size_t at = PlainLengthAt(40, 30);
             Set64(b, at, Get64(b, at) / 2);
             // Reads the length just halved and cuts the archive to it, so the data ends where it
             // is said to end and the missing rows are noticed in decoding.
             b.resize(at + 8 + static_cast<size_t>(Get64(b, at)));
             return b;
         },
         false, "ERR_IMAGE_CCITT_CODEC_ERROR"},
        {"region version 2",
         [&] {
             Bytes b = region;
             b[0] = 2;
             return b;
         },
         true, "ERR_BAD_ARCHIVE_VERSION"},
        {"region rectangle larger than its pixels",
         [&] {
             // Four rows of [2, 6), then a white one: the pixels end a row above the rectangle.
             Bytes rows;
             for (int i = 0; i < 5; ++i) {
                 if (i < 4) {
                     Put32(rows, 2 | (6 << 16));
                 }
                 Put32(rows, static_cast<int32_t>(RleTerminatorWord));
             }
             // The rectangle announces five rows, 3 to 7, and the coded data has five, so decoding
             // succeeds. The bounding rectangle of the black pixels is one row shorter, and that
             // is the fault.
             return RegionArchiveOfRows(Vtrl::CRect(2, 3, 6, 8), 6, rows);
         },
         true, "ERR_BAD_ARCHIVE"},
        {"region rectangle wider than its pixels", [&] { return regionWithRect(1, 3, 6, 7); }, true, "ERR_BAD_ARCHIVE"},
        {"region row left of the rectangle", [&] { return regionWithRect(3, 3, 6, 7); }, true, "ERR_BAD_ARCHIVE"},
        {"region height 32767", [&] { return regionWithRect(2, 0, 6, 32767); }, true, "ERR_BAD_ARCHIVE"},
        {"region coded width 32767", [&] { return regionWithRect(2, 3, 32767, 7); }, true, "ERR_BAD_ARCHIVE"},
        {"region width overflowing 32 bits",
         [&] { return regionWithRect(std::numeric_limits<int32_t>::min(), 3, 6, 7); }, true, "ERR_BAD_ARCHIVE"},
        {"region height overflowing 32 bits",
         [&] { return regionWithRect(2, std::numeric_limits<int32_t>::min(), 6, 7); }, true, "ERR_BAD_ARCHIVE"},
        {"region length 0",
         [&] {
             Bytes b = region;
             Set64(b, 17, 0);
             return b;
         },
         true, "ERR_BAD_ARCHIVE"},
        {"region length beyond the archive",
         [&] {
             Bytes b = region;
             // Offset 17 is the length, behind the version byte and the rectangle. One more than
             // the true value reaches past the last byte of the archive.
             Set64(b, 17, Get64(b, 17) + 1);
             return b;
         },
         true, "ERR_BAD_ARCHIVE"},
        {"region rows of garbage",
         [&] {
             Bytes b = region;
             // Starts at 25, so version, rectangle and length stay valid and the bytes reach the
             // CCITT decoder, whose own error is expected.
             for (size_t i = 25; i < b.size(); ++i) {
                 b[i] = static_cast<uint8_t>(0xA5 ^ i);
             }
             return b;
         },
         true, "ERR_IMAGE_CCITT_CODEC_ERROR"},
    };
    for (const CDamage& damage : cases) {
        const Bytes bytes = damage.Make();
        const std::string error = ErrorOf([&] {
            if (damage.Region) {
                ReadRegionOf(bytes);
            } else {
                ReadImageOf(bytes);
            }
        });
        EXPECT_EQ(error, damage.Error) << damage.Name;
    }
}

// Over a file whose length is unknown (a pipe), no length can be checked against what remains: any
// int64 must still end in a data error, never an overflow or an internal error.
TEST(ArchiveDamage, HugeLengthsOfUnknownArchivesAreDataErrors)
{
    // The image is stored deflated, since raw data could be refused by comparing its length with
    // the size of the page.
    const CPixels gray = RandomPixels(Image::ICT_Gray, 9, 4, 3);
    const CPtr<IRegion> square = Vtrl::CreateObject<IRegion>(u"Image.Region");
    square->SetRect(Vtrl::CRect(2, 3, 6, 7));
    for (const int64_t length : {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max() - 10,
                                 int64_t{1} << 62, int64_t{7349874591868649567}}) {
        for (const bool region : {false, true}) {
            Bytes bytes = region ? RegionBytes(square) : ImageBytes(ImageOf(gray), 1);
            Set64(bytes, region ? 17 : PlainLengthAt(9, 4), length);
            const std::string error = ErrorOf([&] {
                if (region) {
                    ReadRegionOf(bytes, true);
                } else {
                    ReadImageOf(bytes, true);
                }
            });
            // Past the largest position the data cannot end anywhere; below it, the archive ends first.
            const bool pastPositions = length > std::numeric_limits<int64_t>::max() - 100;
            // The data starts some way into the archive: at 25 for a region, where 25 plus the
            // largest value less 10 lies beyond the 64-bit range. Such a length is refused as bad.
            // The two smaller ones give a position that exists, so reading goes on until the bytes
            // run out.
            if (pastPositions) {
                EXPECT_EQ(error, "ERR_BAD_ARCHIVE") << length << (region ? " region" : " image");
            } else {
                EXPECT_EQ(error, "ERR_END_OF_ARCHIVE") << length << (region ? " region" : " image");
            }
        }
    }
}

TEST(ArchiveDamage, EveryPrefixOfASmallArchiveFails)
{
    std::vector<std::pair<Bytes, bool>> archives;
    for (const CKind kind : Kinds) {
        // The information carries metadata and a property set, so the cuts also fall inside these
        // nested objects and not just in the header and the data.
        archives.emplace_back(
            ImageBytes(ImageOf(RandomPixels(kind.Type, 13, 6, 4), InfoWithExtras(13, 6)), kind.Compression), false);
    }
    const CPtr<IRegion> region = Vtrl::CreateObject<IRegion>(u"Image.Region");
    region->SetRect(Vtrl::CRect(-4, 1, 9, 6));
    // Cuts a hole that leaves two strokes in rows 2 and 3, so the coded rows are not all alike.
    region->SubtractRect(Vtrl::CRect(0, 2, 3, 4));
    archives.emplace_back(RegionBytes(region), true);
    for (const auto& [whole, isRegion] : archives) {
        // From the empty archive up to one byte short of the whole; the complete archive is left
        // out because it has to succeed.
        for (size_t size = 0; size < whole.size(); ++size) {
            const Bytes prefix(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(size));
            for (const bool unknownLength : {false, true}) {
                bool failed = false;
                try {
                    if (isRegion) {
                        ReadRegionOf(prefix, unknownLength);
                    } else {
                        ReadImageOf(prefix, unknownLength);
                    }
                } catch (const Vtrl::CCheckException&) {
                    // Any data error will do, as the error depends on where the cut falls. An
                    // internal error is not caught here and fails the test.
                    failed = true;
                }
                EXPECT_TRUE(failed) << "prefix of " << size << " of " << whole.size() << " bytes"
                                    << (unknownLength ? ", length unknown" : "");
            }
        }
    }
}

// ================================================================================================
// Writing: what cannot be read back is refused before a byte is written
// ================================================================================================

TEST(ArchiveWriting, RegionsBeyondTheCodedLimitsAreRefusedBeforeAnyByte)
{
    // Each rectangle breaks one limit, most of them by one: 32766 columns or rows are the most
    // that can be coded. The second is a single column wide, but its left edge is not negative, so
    // it would be coded 40001 wide.
    const Vtrl::CRect refused[] = {
        Vtrl::CRect(0, 0, 32767, 1),      // coded width right = 32767
        Vtrl::CRect(40000, 0, 40001, 1),  // a narrow region far right
        Vtrl::CRect(-20000, 0, 12767, 1), // coded width right - left = 32767
        Vtrl::CRect(0, 0, 5, 32767),      // 32767 rows
    };
    for (const Vtrl::CRect& rect : refused) {
        const CPtr<IRegion> region = Vtrl::CreateObject<IRegion>(u"Image.Region");
        region->SetRect(rect);
        Vtrl::CMemoryFile file(1024, u"store.bin");
        {
            Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
            EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("imagearchives.cpp",
                                                           [&] { Services()->WriteRegion(archive, region); }))
                << rect.left << " " << rect.right << " " << rect.bottom;
            // The archive is closed before the length is looked at, so the zero below holds for
            // the finished file and not only for what had been passed on until then.
            archive.Close();
        }
        EXPECT_EQ(file.GetLength(), 0);
    }
}

TEST(ArchiveWriting, PreconditionsAreInternalErrors)
{
    // These are mistakes of the caller and not of the data, so internal errors are expected in
    // place of the archive errors above: no image, an unknown compression, or an archive opened
    // for the other direction.
    const CPtr<IImage> image = ImageOf(RandomPixels(Image::ICT_Gray, 3, 3, 1));
    Vtrl::CMemoryFile file(1024, u"store.bin");
    Vtrl::CArchive storing(file, Vtrl::CArchive::Store);
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Services()->WriteImage(storing, {}, 0); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Services()->WriteImage(storing, image, 2); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Services()->ReadImage(storing); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Services()->ReadRegion(storing); }));
    storing.Close();
    // Four refused calls in a row have left nothing in the file.
    EXPECT_EQ(file.GetLength(), 0);
    const Bytes bytes = ImageBytes(image, 0);
    Vtrl::CMemoryFile source(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()));
    Vtrl::CArchive loading(source, Vtrl::CArchive::Load);
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Services()->WriteImage(loading, image, 0); }));
    // A null region may be stored, so it is the loading archive that gets refused here.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Services()->WriteRegion(loading, {}); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Image::CreateArchiveWriteStream(loading, 3, 2, 2); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Image::CreateArchiveReadStream(loading, 4, 3, 3, 3, 1); }));
}

// An information object of another implementation than the library's, and an image that reports it.
class CForeignInfo final : public Image::IImageInfo {
public:
    // Fixed at 3 x 2, so it only suits an image of that size. The 150 dpi differ from the 300 of
    // ImageOf, which shows whose values end up in the archive.
    int32_t GetWidth() const override { return 3; }
    int32_t GetHeight() const override { return 2; }
    int32_t GetHorizontalResolution() const override { return 150; }
    int32_t GetVerticalResolution() const override { return 150; }
    CPtr<Image::IMetadata> GetMetadata() const override { return {}; }
    CPtr<IPropertySet> GetPropertySet() const override { return {}; }
    // Fails the test when called, which proves that the writer takes the values through the
    // getters.
    void Serialize(Vtrl::CArchive&) override { ADD_FAILURE() << "the foreign form is never written"; }
};

// Passes the pixels and the colour type of the wrapped image through and answers only for the
// information itself, with a new CForeignInfo on each call. The wrapped image must be 3 x 2 to
// agree with it.
class CForeignImage final : public IImage {
public:
    explicit CForeignImage(CPtr<IImage> source) : m_source(std::move(source)) {}
    CPtr<Image::IImageInfo> GetImageInfo() const override { return CPtr<Image::IImageInfo>(new CForeignInfo); }
    Image::TImageColorType GetColorType() const override { return m_source->GetColorType(); }
    CPtr<Image::IImageReader> CreateReader() override { return m_source->CreateReader(); }
    CPtr<Image::IImageWriter> CreateWriter() override { return m_source->CreateWriter(); }
    bool IsWriterMarked() const override { return false; }

private:
    // Keeps the wrapped image alive for as long as this one exists, since readers and writers are
    // created from it.
    CPtr<IImage> m_source;
};

TEST(ArchiveWriting, AnInformationOfAnotherKindIsStoredAsAPlainOne)
{
    const CPtr<IImage> gray = ImageOf(RandomPixels(Image::ICT_Gray, 3, 2, 9));
    const Bytes bytes = ImageBytes(CPtr<IImage>(new CForeignImage(gray)), 0);
    const Bytes info = InfoBytes(3, 2, 150);
    ASSERT_GT(bytes.size(), info.size() + 1);
    // The bytes behind the version mark have to equal the library's own information of 3 x 2 at
    // 150 dpi, so size and resolution were carried over into a plain one. The archive can then be
    // read back like any other.
    EXPECT_EQ(Bytes(bytes.begin() + 1, bytes.begin() + 1 + static_cast<ptrdiff_t>(info.size())), info);
    EXPECT_EQ(PixelsOf(ReadImageOf(bytes)), PixelsOf(gray));
}

} // namespace
