// Row-sized calls of the streams allocate nothing: every filter works through storage it has
// from its construction, and the file read stream refills the block it already has.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Image/colormaps.h"
#include "Vtrl/memory.h"
#include "Vtrl/module.h"
#include "streamtesting.h"
#include "toolset/colorfilterstreams.h"
#include "toolset/diffpredictor.h"
#include "toolset/imagestreams.h"
#include "toolset/palettestreams.h"
#include "toolset/unpackbitstream.h"

namespace {

using StreamTesting::Bytes;
using StreamTesting::CBytesReadStream;
using StreamTesting::CBytesWriteStream;
using StreamTesting::Make;

// An A4 row at 600 dots per inch: 4960 pixels.
constexpr int32_t Width = 4960;

// Builds ten read streams and three write streams over byte vectors, runs row-sized calls on them
// while a counting memory manager is current, and expects its count to stay at zero. The order
// matters: the streams, the palettes, the row buffer and the file stream's block are made first,
// so that the count covers just the Read, Skip and Write calls.
TEST(StreamAllocations, RowSizedCallsAllocateNothing)
{
    Vtrl::InitializeModules();
    // 158,720 bytes, while the two passes ask each reader for 2 x 3 x 14,880 = 89,280, skipped
    // bytes included.
    const Bytes data = StreamTesting::Pattern(static_cast<size_t>(4 * Width * 8));
    Vtrl::CPtr<Image::IRGBColorMap> palette = Vtrl::CreateObject<Image::IRGBColorMap>(u"Image.RgbColorMap");
    // One entry for each byte value, since the pattern can yield any index from 0 to 255.
    palette->SetSize(256);
    Vtrl::CPtr<Image::ICMYKColorMap> cmykPalette = Vtrl::CreateObject<Image::ICMYKColorMap>(u"Image.CMYKColorMap");
    cmykPalette->SetMaxIndex(255);

    auto source = [&] { return Make<CBytesReadStream>(data); };
    // The file read stream has to stay last, because the warm-up read below reaches it through
    // readers.back().
    std::vector<Image::CReadImageStreamPtr> readers{
        Image::CReadImageStreamPtr(new Image::CSwapColorComponentsReadStream(source())),
        Image::CReadImageStreamPtr(new Image::CCMYKToRGBStream(source())),
        Image::CReadImageStreamPtr(new Image::CColorMapToRGB(source(), palette)),
        Image::CReadImageStreamPtr(new Image::CCMYKColorMapToRGB(source(), cmykPalette)),
        Image::CReadImageStreamPtr(
            new Image::CColorMapToGray(source(), Vtrl::CreateObject<Image::IRGBColorMap>(u"Image.RgbColorMap"))),
        Image::CReadImageStreamPtr(new Image::CUnpackBitStream(source(), 1, Width, true, true)),
        Image::CReadImageStreamPtr(new Image::CUnpackBitStream(source(), 3, Width, false, false)),
        Image::CReadImageStreamPtr(new Image::CDiffPredictor(source(), Width, 3)),
        Image::CReadImageStreamPtr(new Image::CDiffPredictor(source(), Width, 1)),
        Image::CReadImageStreamPtr(new Image::CFileReadStream(
            Vtrl::CPtr<Image::IBaseFileOpener>(new StreamTesting::CBytesOpener(data, u"page.raw")))),
    };
    auto target = Make<CBytesWriteStream>();
    // Reserved ahead so that the target need not grow during the count: three writers get two rows
    // of 14,880 bytes each, 89,280 in all, against 634,880 reserved.
    target->Written.reserve(data.size() * 4);
    std::vector<Image::CWriteImageStreamPtr> writers{
        Image::CWriteImageStreamPtr(new Image::CSwapColorComponentsWriteStream(target)),
        Image::CWriteImageStreamPtr(new Image::CDiffPredictorWriteStream(target, Width, 3)),
        Image::CWriteImageStreamPtr(new Image::CDiffPredictorWriteStream(target, Width, 1)),
    };
    Bytes row(static_cast<size_t>(3 * Width));
    // The file read stream takes its block on its first refill.
    readers.back()->Read(row.data(), 3);

    StreamTesting::CCountingManager counting;
    {
        // The switcher's scope ends before the check, and the counting manager, declared outside
        // it, outlives it.
        Vtrl::CMemoryManagerSwitcher current(&counting);
        for (int pass = 0; pass < 2; ++pass) {
            for (const Image::CReadImageStreamPtr& stream : readers) {
                stream->Read(row.data(), 3 * Width);
                stream->Skip(3 * Width);
                stream->Read(row.data(), 3 * Width);
            }
            for (const Image::CWriteImageStreamPtr& stream : writers) {
                stream->Write(data.data(), 3 * Width);
            }
        }
    }
    // One counter serves all the streams, so a failure tells that something allocated but not
    // which stream.
    EXPECT_EQ(counting.Allocations, 0);
}

} // namespace
