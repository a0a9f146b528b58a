// Run-length line throughput on an A4 page at 300 dpi (2480 x 3508) of text-like strokes.
//
// Bit rows to lines and back, and the exclusive-or of two pages, each against a memcpy
// of the same bytes in the same run. The pages come from a fixed seed: bands of text
// lines with margins, words of short strokes and gaps, about half a million strokes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "rle/rleimagebody.h"
#include "rle/rlelines.h"

namespace {

constexpr int Width = 2480;
constexpr int Height = 3508;
// A row is 310 bytes, which is also 155 whole 16-bit words. The assertion below stops a width at
// which the two roundings differ: 2481 would give 311 bytes against 312.
constexpr int RowBytes = (Width + 7) / 8; // also 2 * ((Width + 15) / 16)
static_assert(RowBytes == 2 * ((Width + 15) / 16));

struct CPage {
    std::vector<uint8_t> bits; // rows of RowBytes bytes, a set bit black
    int64_t strokes = 0;
};

// The same seed gives the same page with any standard library: the output of std::mt19937 is fixed
// by the standard, and a plain modulo is used in place of the library distributions, whose results
// may differ.
CPage MakePage(uint32_t seed)
{
    std::mt19937 random(seed);
    auto below = [&random](uint32_t n) { return static_cast<int>(random() % n); };
    CPage page;
    page.bits.assign(static_cast<size_t>(RowBytes) * Height, 0);
    constexpr int Margin = 150;
    constexpr int LinePitch = 42;
    constexpr int TextHeight = 30;
    for (int y = Margin; y < Height - Margin; ++y) {
        // With these constants rows 150 to 179 hold the first text line, rows 180 to 191 stay
        // white, and the second line begins at row 192.
        if ((y - Margin) % LinePitch >= TextHeight) {
            continue; // between text lines
        }
        uint8_t* row = page.bits.data() + static_cast<size_t>(y) * RowBytes;
        int x = Margin + below(20);
        int inWord = 0;
        while (true) {
            // About one stroke in ten is 6 to 15 pixels long, the rest 1 to 4.
            const int length = below(10) == 0 ? 6 + below(10) : 1 + below(4);
            // A stroke that would pass x = 2330 ends the row and is neither drawn nor counted.
            if (x + length > Width - Margin) {
                break;
            }
            for (int i = x; i < x + length; ++i) {
                // The leftmost pixel is the top bit of its byte: pixel 10 sets 0x20 in byte 1.
                row[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
            }
            ++page.strokes;
            // The gap is at least 2 pixels, so neighbouring strokes never merge and the count
            // equals the number of black runs.
            x += length + 2 + below(9);
            if (++inWord == 12 + below(10)) {
                x += 12 + below(8); // space between words
                inWord = 0;
            }
        }
    }
    return page;
}

const CPage& PageA()
{
    static const CPage page = MakePage(20240611);
    return page;
}
const CPage& PageB()
{
    static const CPage page = MakePage(777);
    return page;
}

// The lines of a page as one body.
CRLEImageDataPtr ToBody(const CPage& page)
{
    // The packed length is known only after the last row, so room is reserved for every row first
    // and the words used are copied into a body of exactly that size.
    std::vector<Image::CRleStroke> words(static_cast<size_t>(RleLineRoom(Width)) * Height);
    Image::CRleStroke* o = words.data();
    for (int y = 0; y < Height; ++y) {
        // The returned pointer is where the next line starts, so the lines lie end to end without
        // gaps.
        o = BitsToRleLine(page.bits.data() + static_cast<size_t>(y) * RowBytes, Width, o, true);
    }
    const auto used = static_cast<int32_t>(o - words.data());
    CRLEImageDataPtr body = CRLEImageData::Create(Width, Height, used);
    std::memcpy(body->GetStrokes(), words.data(), static_cast<size_t>(used) * sizeof(Image::CRleStroke));
    return body;
}

void BM_BitsToRleLines(benchmark::State& state)
{
    const CPage& page = PageA();
    // Allocated once outside the loop, so the time covers the conversion and not the allocation.
    std::vector<Image::CRleStroke> words(static_cast<size_t>(RleLineRoom(Width)) * Height);
    for (auto _ : state) {
        Image::CRleStroke* o = words.data();
        const uint8_t* row = page.bits.data();
        for (int y = 0; y < Height; ++y, row += RowBytes) {
            o = BitsToRleLine(row, Width, o, true);
        }
        // Together these two make the compiler treat the written words as used; otherwise it could
        // drop the work.
        benchmark::DoNotOptimize(o);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.bits.size()));
    state.counters["strokes"] = static_cast<double>(page.strokes);
}

void BM_RleLinesToBits(benchmark::State& state)
{
    const CRLEImageDataPtr body = ToBody(PageA());
    std::vector<uint8_t> bits(static_cast<size_t>(RowBytes) * Height);
    for (auto _ : state) {
        const Image::CRleStroke* line = body->GetStrokes();
        uint8_t* row = bits.data();
        for (int y = 0; y < Height; ++y, row += RowBytes) {
            // The lines have no index, so the position of a line is known only from the return
            // value for the line before it.
            line = RleLineToBits(line, row, Width, true);
        }
        benchmark::DoNotOptimize(line);
        benchmark::ClobberMemory();
    }
    // Checked after timing, on the output of the last iteration. The original bits must come back
    // exactly.
    if (bits != PageA().bits) {
        state.SkipWithError("round trip differs");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bits.size()));
}

void BM_MemcpyPackedPage(benchmark::State& state)
{
    const CPage& page = PageA();
    std::vector<uint8_t> copy(page.bits.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), page.bits.data(), page.bits.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    // The same byte count as in the two conversion rows, so the rates compare directly.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.bits.size()));
}

// Bytes of the exclusive-or: the words of both input pages.
int64_t XorBytes(const CRLEImageDataPtr& a, const CRLEImageDataPtr& b)
{
    // The first count is widened before the addition, so the sum and the product are computed in
    // 64 bits.
    return (int64_t{GetRleImageDataWordCount(a)} + GetRleImageDataWordCount(b)) *
           static_cast<int64_t>(sizeof(Image::CRleStroke));
}

void BM_XorPages(benchmark::State& state)
{
    const CRLEImageDataPtr a = ToBody(PageA());
    const CRLEImageDataPtr b = ToBody(PageB());
    for (auto _ : state) {
        // Empty at the start of each iteration, so making and releasing the result belong to the
        // time.
        CRLEImageDataPtr out;
        XorRleImages(out, a, b);
        benchmark::DoNotOptimize(out.Get());
    }
    state.SetBytesProcessed(state.iterations() * XorBytes(a, b));
    // This is the number of input words as long as a CRleStroke takes four bytes.
    state.counters["words"] = static_cast<double>(XorBytes(a, b) / 4);
}

void BM_MemcpyXorInput(benchmark::State& state)
{
    const CRLEImageDataPtr a = ToBody(PageA());
    const CRLEImageDataPtr b = ToBody(PageB());
    const int64_t bytes = XorBytes(a, b);
    const size_t bytesA = static_cast<size_t>(GetRleImageDataWordCount(a)) * sizeof(Image::CRleStroke);
    std::vector<uint8_t> copy(static_cast<size_t>(bytes));
    for (auto _ : state) {
        // The two pages go end to end into one buffer; the second copy takes what is left of the
        // total after bytesA.
        std::memcpy(copy.data(), a->GetStrokes(), bytesA);
        std::memcpy(copy.data() + bytesA, b->GetStrokes(), static_cast<size_t>(bytes) - bytesA);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

BENCHMARK(BM_BitsToRleLines)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RleLinesToBits)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyPackedPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_XorPages)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyXorInput)->Unit(benchmark::kMicrosecond);

} // namespace
