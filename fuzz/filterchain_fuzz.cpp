// Fuzz harness for chains of filter streams whose kinds, sizes and call splits come from the input.
//
// Input:
//   byte 0       bits 0-1: stages - 1 (1 to 4); bits 2-4: the most bytes the bottom source gives
//                per read (0: no limit); bit 5: the predictor round trip below as well
//   per stage    3 bytes: the kind (byte % 7: swap, CMYK to colour, palette, CMYK palette, gray
//                palette, bit unpacker, predictor) and two parameters, listed bottom up
//   1 byte       the number of calls (up to 64), then 2 bytes per call: the operation (byte % 8:
//                0-4 read, 5-6 skip, 7 reset) and its size in units of the top stage's size rule
//   the rest     the bottom source's bytes
// Chains whose stages would hand a neighbour a size it refuses by its own rule (a palette reading
// single indices from a swap stream) are skipped. A damaged stream must end in a check error;
// an internal error, a result above the size asked or off the top stage's size rule, a sanitizer
// report or a large allocation is a finding. With bit 5 the bytes also go through a predictor
// write stream (and a swap write stream) in the same splits and must come back through the
// matching read streams unchanged.
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "Image/colormaps.h"
#include "Vtrl/errors.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "bytestreams.h"
#include "toolset/colorfilterstreams.h"
#include "toolset/diffpredictor.h"
#include "toolset/palettestreams.h"
#include "toolset/unpackbitstream.h"

namespace {

using TestSupport::Bytes;

enum TKind { K_Swap, K_CMYK, K_Palette, K_CMYKPalette, K_GrayPalette, K_Unpack, K_Predictor, K_Count };

struct CStage {
    TKind kind;
    uint8_t a;
    uint8_t b;
    int32_t Unit() const
    {
        switch (kind) {
        case K_Unpack:
        case K_GrayPalette:
            return 1;
        case K_Predictor:
            return BytesPerPixel();
        default:
            return 3;
        }
    }
    int32_t BytesPerPixel() const { return 1 + a % 4; }
    int32_t PixelsPerRow() const { return 1 + b % 64; }
    // The granularity of the sizes this stage gives its source when its own sizes are multiples
    // of `m`.
    int64_t Down(int64_t m) const
    {
        switch (kind) {
        case K_Swap:
        case K_GrayPalette:
            return m;
        case K_CMYK:
            return 4 * std::gcd(m / 3, int64_t{Image::CCMYKToRGBStream::ChunkPixels});
        case K_Palette:
        case K_CMYKPalette:
            return m / 3;
        case K_Unpack:
            return 1;
        default:
            return std::gcd(m, int64_t{Image::CDiffPredictorState::PieceBytes(BytesPerPixel(), 16384)});
        }
    }
};

Vtrl::CPtr<Image::IRGBColorMap> Palette(uint8_t size, bool gray)
{
    Vtrl::CPtr<Image::IRGBColorMap> map = Vtrl::CreateObject<Image::IRGBColorMap>(u"Image.RgbColorMap");
    map->SetSize(size);
    for (int32_t i = 0; i < size; ++i) {
        const uint8_t v = static_cast<uint8_t>(i * 37);
        map->SetColor(i, gray ? Image::CRGBColor{v, v, v} : Image::CRGBColor{v, static_cast<uint8_t>(i), 9});
    }
    return map;
}

Image::CReadImageStreamPtr Wrap(const CStage& stage, const Image::CReadImageStreamPtr& source)
{
    switch (stage.kind) {
    case K_Swap:
        return Image::CReadImageStreamPtr(new Image::CSwapColorComponentsReadStream(source));
    case K_CMYK:
        return Image::CReadImageStreamPtr(new Image::CCMYKToRGBStream(source));
    case K_Palette:
        return Image::CReadImageStreamPtr(new Image::CColorMapToRGB(source, Palette(stage.a, false)));
    case K_CMYKPalette: {
        Vtrl::CPtr<Image::ICMYKColorMap> map = Vtrl::CreateObject<Image::ICMYKColorMap>(u"Image.CMYKColorMap");
        map->SetMaxIndex(1 + stage.a % 200);
        return Image::CReadImageStreamPtr(new Image::CCMYKColorMapToRGB(source, map));
    }
    case K_GrayPalette:
        return Image::CReadImageStreamPtr(new Image::CColorMapToGray(source, Palette(stage.a, true)));
    case K_Unpack:
        return Image::CReadImageStreamPtr(new Image::CUnpackBitStream(source, 1 + stage.a % 7, 1 + stage.b * 3,
                                                                      (stage.a & 8) != 0, (stage.a & 16) != 0));
    default:
        return Image::CReadImageStreamPtr(
            new Image::CDiffPredictor(source, stage.PixelsPerRow(), stage.BytesPerPixel()));
    }
}

struct CCall {
    uint8_t op;
    int32_t size;
};

// The bytes through a predictor write stream (over a swap write stream when `swapped`) in the
// call splits, and back through the read streams in the same splits: they must come back.
void PredictorRoundTrip(const Bytes& pixels, const std::vector<CCall>& calls, uint8_t a, uint8_t b, bool swapped)
{
    const int32_t bpp = swapped ? 3 : 1 + a % 4;
    const int32_t perRow = 1 + b % 64;
    const size_t whole = pixels.size() / static_cast<size_t>(bpp) * static_cast<size_t>(bpp);
    if (whole == 0) {
        return;
    }
    TestSupport::CBytesWriteStream* sink = new TestSupport::CBytesWriteStream;
    Image::CWriteImageStreamPtr target(sink);
    if (swapped) {
        target = Image::CWriteImageStreamPtr(new Image::CSwapColorComponentsWriteStream(target));
    }
    Image::CDiffPredictorWriteStream writer(target, perRow, bpp);
    size_t at = 0;
    for (size_t i = 0; at < whole; ++i) {
        const size_t n =
            std::min(whole - at, static_cast<size_t>(bpp) * (1 + (calls.empty() ? 7 : calls[i % calls.size()].size)));
        writer.Write(pixels.data() + at, static_cast<int32_t>(n));
        at += n;
    }
    Image::CReadImageStreamPtr source(new TestSupport::CBytesReadStream(sink->Written));
    if (swapped) {
        source = Image::CReadImageStreamPtr(new Image::CSwapColorComponentsReadStream(source));
    }
    Image::CDiffPredictor reader(source, perRow, bpp);
    Bytes back(whole);
    at = 0;
    for (size_t i = 0; at < whole; ++i) {
        const size_t n =
            std::min(whole - at, static_cast<size_t>(bpp) * (1 + (calls.empty() ? 5 : calls[i % calls.size()].size)));
        if (reader.Read(back.data() + at, static_cast<int32_t>(n)) != static_cast<int32_t>(n)) {
            std::abort();
        }
        at += n;
    }
    if (!std::equal(back.begin(), back.end(), pixels.begin())) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5 || size > (1u << 20)) {
        return 0;
    }
    Vtrl::InitializeModules();
    const int stages = 1 + (data[0] & 3);
    const int32_t maxPerRead = (data[0] >> 2) & 7;
    const bool roundTrip = (data[0] & 32) != 0;
    size_t at = 1;
    std::vector<CStage> chain;
    for (int i = 0; i < stages && at + 3 <= size; ++i, at += 3) {
        chain.push_back(CStage{static_cast<TKind>(data[at] % K_Count), data[at + 1], data[at + 2]});
    }
    if (chain.empty() || at >= size) {
        return 0;
    }
    const size_t callsAsked = data[at++] % 65;
    const size_t callCount = std::min<size_t>(callsAsked, (size - at) / 2);
    std::vector<CCall> calls;
    for (size_t i = 0; i < callCount; ++i, at += 2) {
        calls.push_back(CCall{static_cast<uint8_t>(data[at] % 8), data[at + 1]});
    }
    const Bytes body(data + at, data + size);

    // Sizes of the top stage are multiples of its unit; each stage must give its source sizes
    // that the source accepts.
    const int32_t topUnit = chain.back().Unit();
    int64_t granularity = topUnit;
    for (size_t i = chain.size(); i-- > 0;) {
        if (granularity % chain[i].Unit() != 0) {
            return 0;
        }
        granularity = chain[i].Down(granularity);
        if (granularity == 0) {
            return 0;
        }
    }

    Image::CReadImageStreamPtr stream(new TestSupport::CBytesReadStream(body, u"fuzz", maxPerRead));
    for (const CStage& stage : chain) {
        stream = Wrap(stage, stream);
    }
    Bytes buffer;
    try {
        for (const CCall& call : calls) {
            // Up to 255 units, and now and then far more, to cross every chunk of the filters.
            const int32_t units = call.size < 250 ? call.size : (call.size - 249) * 5000;
            const int32_t n = units * topUnit;
            if (call.op < 5) {
                buffer.assign(static_cast<size_t>(n) + 1, 0xA5);
                const int32_t got = stream->Read(buffer.data(), n);
                if (got < 0 || got > n || got % topUnit != 0 || buffer[static_cast<size_t>(n)] != 0xA5) {
                    std::abort();
                }
            } else if (call.op < 7) {
                const int32_t got = stream->Skip(n);
                if (got < 0 || got > n) {
                    std::abort();
                }
            } else {
                stream->Reset();
            }
        }
    } catch (const Vtrl::CCheckException&) {
        // a short exact read or skip: damaged data, reported as such
    }
    if (roundTrip) {
        PredictorRoundTrip(body, calls, chain[0].a, chain[0].b, (chain[0].a & 64) != 0);
    }
    return 0;
}
