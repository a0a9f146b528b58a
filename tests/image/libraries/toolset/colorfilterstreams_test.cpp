// Tests of the colour filters (swap, CMYK to colour) and the palette filters.
#include "toolset/colorfilterstreams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Image/colormaps.h"
#include "Vtrl/module.h"
#include "streamtesting.h"
#include "toolset/palettestreams.h"

namespace {

using Image::CRGBColor;
using StreamTesting::Bytes;
using StreamTesting::CBytesReadStream;
using StreamTesting::CBytesWriteStream;
using StreamTesting::Make;
using Vtrl::CPtr;

// --- Swap ----------------------------------------------------------------------------------------

TEST(SwapRead, SwapsWholePixelsAndCutsAPartialOne)
{
    // Two whole pixels and one stray byte.
    auto source = Make<CBytesReadStream>(Bytes{1, 2, 3, 4, 5, 6, 7});
    Image::CSwapColorComponentsReadStream stream(source);
    uint8_t out[9] = {};
    EXPECT_EQ(stream.Read(out, 3), 3);
    EXPECT_EQ((Bytes(out, out + 3)), (Bytes{3, 2, 1}));
    // 6 asked, 4 left: one whole pixel; the partial one is dropped.
    EXPECT_EQ(stream.Read(out, 6), 3);
    EXPECT_EQ((Bytes(out, out + 3)), (Bytes{6, 5, 4}));
    // Sizes count bytes and must be multiples of 3; anything else is the caller's mistake, not a
    // fault of the file.
    EXPECT_THROW(stream.Read(out, 5), Vtrl::CInternalError);
    EXPECT_THROW(stream.Skip(4), Vtrl::CInternalError);
    EXPECT_EQ(stream.GetName(), Vtrl::CUnicodeString(u"source.bin"));
    stream.Reset();
    EXPECT_EQ(stream.Skip(6), 6);
    // One byte is left after the six. A read drops such a remainder, but a skip that ends inside a
    // pixel reports the file as invalid.
    StreamTesting::ExpectInvalidFile(u"source.bin", [&] { stream.Skip(3); });
    EXPECT_THROW(Image::CSwapColorComponentsReadStream(Image::CReadImageStreamPtr()), Vtrl::CInternalError);
}

TEST(SwapWrite, SwapsACopyAndPassesStartAndFinish)
{
    auto target = Make<CBytesWriteStream>();
    Image::CSwapColorComponentsWriteStream stream(target);
    // One full chunk and 5 pixels more, so the swap has to carry on correctly across a chunk
    // border.
    const Bytes data = StreamTesting::Pattern(3 * (Image::CSwapColorComponentsWriteStream::ChunkPixels + 5));
    // Compared after the write to prove that the swap happens in the stream's own buffer, since
    // the input is const to the caller.
    const Bytes kept = data;
    stream.Start();
    stream.Write(data.data(), static_cast<int32_t>(data.size()));
    stream.Finish();
    EXPECT_EQ(data, kept) << "the caller's data changed";
    ASSERT_EQ(target->Written.size(), data.size());
    // The first and third bytes of each pixel trade places and the middle one stays.
    for (size_t i = 0; i < data.size(); i += 3) {
        ASSERT_EQ(target->Written[i], data[i + 2]);
        ASSERT_EQ(target->Written[i + 1], data[i + 1]);
        ASSERT_EQ(target->Written[i + 2], data[i]);
    }
    EXPECT_EQ(target->Starts, 1);
    EXPECT_EQ(target->Finishes, 1);
    EXPECT_THROW(stream.Write(data.data(), 0), Vtrl::CInternalError);
    EXPECT_THROW(stream.Write(data.data(), 4), Vtrl::CInternalError);
    EXPECT_THROW(stream.Write(nullptr, 3), Vtrl::CInternalError);
}

// --- CMYK to colour ------------------------------------------------------------------------------

TEST(CMYKToRGB, TurnsInksIntoColours)
{
    // Four pixels of four inks: no ink, full first ink, full fourth ink over mixed others, and 100
    // of each.
    auto source = Make<CBytesReadStream>(Bytes{0, 0, 0, 0, 255, 0, 0, 0, 10, 200, 30, 255, 100, 100, 100, 100});
    Image::CCMYKToRGBStream stream(source);
    CRGBColor out[4];
    // Sizes are counted in output bytes: 12 bytes are 4 colours and use up 16 source bytes.
    EXPECT_EQ(stream.Read(out, 12), 12);
    EXPECT_EQ(out[0], (CRGBColor{255, 255, 255}));
    // Full first ink removes the third component alone, which shows the order in which the
    // colour's fields are stored.
    EXPECT_EQ(out[1], (CRGBColor{255, 255, 0}));
    EXPECT_EQ(out[2], (CRGBColor{0, 0, 0}));
    // Each component is the product of what its ink and the fourth ink leave: 155 * 155 / 255 is
    // about 94.2, so 94.
    EXPECT_EQ(out[3], (CRGBColor{94, 94, 94}));
    stream.Reset();
    // Nine output bytes are 3 pixels, so the source moves on by 12 bytes and the last pixel comes
    // next.
    EXPECT_EQ(stream.Skip(9), 9);
    EXPECT_EQ(stream.Read(out, 3), 3);
    EXPECT_EQ(out[0], (CRGBColor{94, 94, 94}));
    // Running out of pixels is an invalid file here, while the palette streams below return a
    // short count.
    StreamTesting::ExpectInvalidFile(u"source.bin", [&] { stream.Read(out, 3); });
    stream.Reset();
    // 15 bytes are 5 pixels and the source holds 4.
    StreamTesting::ExpectInvalidFile(u"source.bin", [&] { stream.Skip(15); });
    EXPECT_THROW(stream.Read(out, 4), Vtrl::CInternalError);
}

TEST(CMYKToRGB, LongReadsGoThroughTheChunks)
{
    // Three full chunks and a remainder of 7 pixels, so both the repeated and the partial chunk
    // are covered.
    const int32_t pixels = 3 * Image::CCMYKToRGBStream::ChunkPixels + 7;
    const Bytes cmyk = StreamTesting::Pattern(static_cast<size_t>(4 * pixels));
    auto source = Make<CBytesReadStream>(cmyk);
    Image::CCMYKToRGBStream stream(source);
    std::vector<CRGBColor> out(static_cast<size_t>(pixels));
    EXPECT_EQ(stream.Read(out.data(), 3 * pixels), 3 * pixels);
    for (int32_t i = 0; i < pixels; ++i) {
        const uint8_t* c = cmyk.data() + 4 * i;
        // The single-colour function serves as the reference; its values are checked by nobody
        // here, only that the stream agrees with it.
        ASSERT_EQ(out[static_cast<size_t>(i)], Image::CMYKToRGB({c[0], c[1], c[2], c[3]})) << i;
    }
}

// --- Palettes ------------------------------------------------------------------------------------

CPtr<Image::IRGBColorMap> Palette(const std::vector<CRGBColor>& colors)
{
    // The colour map is created by name, so the modules must be initialised first. Each palette
    // helper does this on every call, so repeating it has to be harmless.
    Vtrl::InitializeModules();
    CPtr<Image::IRGBColorMap> map = Vtrl::CreateObject<Image::IRGBColorMap>(u"Image.RgbColorMap");
    // The size comes before the colours, so that every index set below is already in use.
    map->SetSize(static_cast<int32_t>(colors.size()));
    for (size_t i = 0; i < colors.size(); ++i) {
        map->SetColor(static_cast<int32_t>(i), colors[i]);
    }
    return map;
}

// With no entries the map stays just as it was created, which is how the tests get an empty CMYK
// palette.
CPtr<Image::ICMYKColorMap> CMYKPalette(const std::vector<Image::CCMYKColor>& entries)
{
    Vtrl::InitializeModules();
    CPtr<Image::ICMYKColorMap> map = Vtrl::CreateObject<Image::ICMYKColorMap>(u"Image.CMYKColorMap");
    if (!entries.empty()) {
        // The map takes its highest index and not its size, and that index is kept at 1 or more: 3
        // entries give 2, while a single entry also gives 1.
        map->SetMaxIndex(std::max<int32_t>(1, static_cast<int32_t>(entries.size()) - 1));
        for (size_t i = 0; i < entries.size(); ++i) {
            map->SetEntry(static_cast<int32_t>(i), entries[i]);
        }
    }
    return map;
}

TEST(ColorMapToRGB, LooksUpEveryIndexAndClampsThoseBeyondThePalette)
{
    const CPtr<Image::IRGBColorMap> map = Palette({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    map->Reserve(9); // entries held beyond the size are not in use
    // Indices 0..2 are in the palette; 3 (its size), 9 and 255 are beyond it.
    auto source = Make<CBytesReadStream>(Bytes{2, 0, 1, 3, 9, 255, 1});
    Image::CColorMapToRGB stream(source, map);
    CRGBColor out[7];
    // One index becomes one colour of 3 bytes, so 21 bytes use all 7 indices.
    EXPECT_EQ(stream.Read(out, 21), 21);
    const CRGBColor last{7, 8, 9};
    const std::vector<CRGBColor> expected{{7, 8, 9}, {1, 2, 3}, {4, 5, 6}, last, last, last, {4, 5, 6}};
    EXPECT_EQ(std::vector<CRGBColor>(out, out + 7), expected);
    EXPECT_THROW(stream.Read(out, 2), Vtrl::CInternalError);
    stream.Reset();
    // 18 output bytes pass over 6 indices, not 18.
    EXPECT_EQ(stream.Skip(18), 18);
    // 6 asked with 1 index left: 3 bytes.
    EXPECT_EQ(stream.Read(out, 6), 3);
    EXPECT_EQ(out[0], (CRGBColor{4, 5, 6}));
    // At the end a skip returns 0 without raising.
    EXPECT_EQ(stream.Skip(3), 0);
}

TEST(ColorMapToRGB, AnEmptyPaletteGivesBlackAndAChangedPaletteApplies)
{
    const CPtr<Image::IRGBColorMap> map = Palette({});
    auto source = Make<CBytesReadStream>(Bytes{0, 7, 0});
    Image::CColorMapToRGB stream(source, map);
    CRGBColor out[2];
    // Only two of the three indices are used, which leaves one for the read after the palette
    // changes.
    EXPECT_EQ(stream.Read(out, 6), 6);
    EXPECT_EQ(out[0], (CRGBColor{0, 0, 0}));
    EXPECT_EQ(out[1], (CRGBColor{0, 0, 0}));
    // The map is changed after the stream was built and has already read from it. The new colour
    // must appear, so the stream may not keep its own copy of the palette.
    map->SetSize(1);
    map->SetColor(0, {9, 9, 9});
    EXPECT_EQ(stream.Read(out, 3), 3);
    EXPECT_EQ(out[0], (CRGBColor{9, 9, 9}));
    EXPECT_THROW(Image::CColorMapToRGB(source, nullptr), Vtrl::CInternalError);
}

TEST(ColorMapToRGB, LongReadsExpandInPlace)
{
    // Every index of a long read lands on its own pixel, though the indices are read into the
    // caller's buffer beside the pixels they become.
    std::vector<CRGBColor> colors;
    // Covers every value a byte can hold, each with a different colour, so a pixel looked up with
    // the wrong index cannot match.
    for (int i = 0; i < 256; ++i) {
        colors.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7)});
    }
    const CPtr<Image::IRGBColorMap> map = Palette(colors);
    const Bytes indices = StreamTesting::Pattern(10007);
    auto source = Make<CBytesReadStream>(indices);
    Image::CColorMapToRGB stream(source, map);
    // One pixel more than is read, as a guard: it must still be 1, 1, 1 at the end, or the stream
    // wrote past the size it was given.
    std::vector<CRGBColor> out(indices.size() + 1, CRGBColor{1, 1, 1});
    EXPECT_EQ(stream.Read(out.data(), static_cast<int32_t>(3 * indices.size())), 3 * 10007);
    for (size_t i = 0; i < indices.size(); ++i) {
        ASSERT_EQ(out[i], colors[indices[i]]) << i;
    }
    EXPECT_EQ(out.back(), (CRGBColor{1, 1, 1}));
}

TEST(CMYKColorMapToRGB, LooksUpEveryIndexAndClampsThoseBeyondThePalette)
{
    const std::vector<Image::CCMYKColor> entries{{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 0, 0, 255}};
    // 3 is the first index beyond the palette and 200 is far beyond; both take the last entry,
    // which is black.
    auto source = Make<CBytesReadStream>(Bytes{1, 0, 3, 200, 2});
    Image::CCMYKColorMapToRGB stream(source, CMYKPalette(entries));
    CRGBColor out[5];
    EXPECT_EQ(stream.Read(out, 15), 15);
    const CRGBColor white{255, 255, 255};
    const CRGBColor black{0, 0, 0};
    const CRGBColor cyan{255, 255, 0};
    EXPECT_EQ(std::vector<CRGBColor>(out, out + 5), (std::vector<CRGBColor>{cyan, white, black, black, black}));
    stream.Reset();
    // One index is passed over, so the next is 0 and gives white.
    EXPECT_EQ(stream.Skip(3), 3);
    EXPECT_EQ(stream.Read(out, 3), 3);
    EXPECT_EQ(out[0], white);

    auto again = Make<CBytesReadStream>(Bytes{0, 5});
    // With no last entry to clamp to, every index gives black.
    Image::CCMYKColorMapToRGB empty(again, CMYKPalette({}));
    EXPECT_EQ(empty.Read(out, 6), 6);
    EXPECT_EQ(out[0], black);
    EXPECT_EQ(out[1], black);
    EXPECT_THROW(empty.Read(out, 1), Vtrl::CInternalError);
}

TEST(ColorMapToGray, GivesTheDarknessOfEveryIndexAndClampsThoseBeyond)
{
    const CPtr<Image::IRGBColorMap> map = Palette({{255, 255, 255}, {0, 0, 0}, {100, 100, 100}});
    auto source = Make<CBytesReadStream>(Bytes{0, 1, 2, 3, 255});
    Image::CColorMapToGray stream(source, map);
    uint8_t out[5];
    EXPECT_EQ(stream.Read(out, 5), 5);
    // The result is 255 minus the gray level: white gives 0, black 255 and 100 gives 155. Indices
    // 3 and 255 are clamped to the last entry and give 155 as well.
    EXPECT_EQ((Bytes(out, out + 5)), (Bytes{0, 255, 155, 155, 155}));
    stream.Reset();
    // One byte comes out per index, so sizes equal index counts and need not be multiples of 3.
    EXPECT_EQ(stream.Skip(4), 4);
    EXPECT_EQ(stream.Read(out, 3), 1);
    EXPECT_EQ(out[0], 155);

    auto again = Make<CBytesReadStream>(Bytes{0, 17});
    Image::CColorMapToGray empty(again, Palette({}));
    EXPECT_EQ(empty.Read(out, 2), 2);
    EXPECT_EQ((Bytes(out, out + 2)), (Bytes{255, 255})) << "an empty palette is black";

    // A palette with a colour that is not gray is refused by the constructor, before anything is
    // read.
    EXPECT_THROW(Image::CColorMapToGray(again, Palette({{1, 2, 3}})), Vtrl::CInternalError);
    EXPECT_THROW(Image::CColorMapToGray(again, nullptr), Vtrl::CInternalError);
}

} // namespace
