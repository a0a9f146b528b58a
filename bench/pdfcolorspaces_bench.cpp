// The PDF colour-space streams on an A4 page at 300 dpi (2480 x 3508, 8.7 Mpx), read row by row:
// 8-bit DeviceRGB against a memcpy of the same bytes, DeviceCMYK (through the module here, by the
// formula in the copy of this program built without a module beside it), and three-component
// ICC-based floats against cmsDoTransform on the same floats.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Image/imagestreams.h"
#include "Vtrl/module.h"
#include "pagerenderings.h"
#include "streams/colormanagementhelper.h"
#include "streams/pdfcolorspacestreams.h"

#ifdef LUMIVEX_HAS_COLOR_MODULE
#include <lcms2.h>
#endif

namespace {

constexpr int32_t PageWidth = 2480;
constexpr int32_t PageHeight = 3508;
constexpr double Megapixels = PageWidth * double(PageHeight) / 1e6;

// A source over a byte vector counting values of `valueSize` bytes.
class CPageSource final : public Image::CReadImageStream {
public:
    // Keeps a reference to the bytes, not a copy, so the vector must outlive the source; the
    // benchmarks pass function-static pages, which do.
    CPageSource(const std::vector<uint8_t>& bytes, int32_t valueSize) : m_bytes(bytes), m_valueSize(valueSize) {}
    void Reset() override { m_position = 0; }
    // The size and the result count values, not bytes. A request for 7440 four-byte values copies
    // 29760 bytes. Near the end the copy is cut to the bytes left, and once they are used up the
    // result is 0. The vector should hold a whole number of values, because the division drops a
    // remainder.
    int32_t Read(void* buffer, int32_t size) override
    {
        const size_t n = std::min(size_t(size) * m_valueSize, m_bytes.size() - m_position);
        std::memcpy(buffer, m_bytes.data() + m_position, n);
        m_position += n;
        return int32_t(n / m_valueSize);
    }
    int32_t Skip(int32_t) override { return 0; }
    Vtrl::CUnicodeString GetName() const override { return u"page"; }

private:
    const std::vector<uint8_t>& m_bytes;
    size_t m_valueSize;
    size_t m_position = 0;
};

// Rendered on first use and kept for the process. The renderer gives blue first, so the outer
// bytes of each pixel are swapped to put red first.
const std::vector<uint8_t>& RgbSamples()
{
    static const std::vector<uint8_t> page = [] {
        std::vector<uint8_t> bgr = BenchPage::RenderColorTextPage(7, PageWidth, PageHeight);
        for (size_t i = 0; i < bgr.size(); i += 3) {
            std::swap(bgr[i], bgr[i + 2]);
        }
        return bgr;
    }();
    return page;
}

// Derived from the RGB page, four bytes a pixel. The part common to all three inks moves into
// black, so at least one of the other three is always 0: RGB (200, 100, 50) gives inks 55, 155 and
// 205, black 55, and is stored as 0, 100, 150, 55.
const std::vector<uint8_t>& CmykSamples()
{
    static const std::vector<uint8_t> page = [] {
        const std::vector<uint8_t>& rgb = RgbSamples();
        std::vector<uint8_t> cmyk(rgb.size() / 3 * 4);
        for (size_t p = 0; p < rgb.size() / 3; ++p) {
            const int c = 255 - rgb[3 * p], m = 255 - rgb[3 * p + 1], y = 255 - rgb[3 * p + 2];
            const int k = std::min({c, m, y});
            cmyk[4 * p] = uint8_t(c - k);
            cmyk[4 * p + 1] = uint8_t(m - k);
            cmyk[4 * p + 2] = uint8_t(y - k);
            cmyk[4 * p + 3] = uint8_t(k);
        }
        return cmyk;
    }();
    return page;
}

// The samples scaled to 0..1 and kept as raw bytes, so that the same byte source can serve them
// with a value size of 4. Only the benchmarks under the colour module switch use them, hence the
// attribute.
[[maybe_unused]] const std::vector<uint8_t>& RgbFloats()
{
    static const std::vector<uint8_t> page = [] {
        const std::vector<uint8_t>& rgb = RgbSamples();
        std::vector<uint8_t> bytes(rgb.size() * sizeof(float));
        float* f = reinterpret_cast<float*>(bytes.data());
        for (size_t i = 0; i < rgb.size(); ++i) {
            f[i] = rgb[i] / 255.0f;
        }
        return bytes;
    }();
    return page;
}

// The static's initialiser runs the module initialisation once, however many benchmarks call this.
void Started()
{
    static const bool started = (Vtrl::InitializeModules(), true);
    (void)started;
}

// Each iteration builds a new source and stream, so reading starts at the top of the page and the
// stream's construction is part of the time. The source is declared first and therefore outlives
// the stream that was given its address. The row holds three bytes a pixel even for CMYK input,
// since the stream is asked for its output values.
template <class Make>
void ReadPage(benchmark::State& state, const std::vector<uint8_t>& samples, int32_t valueSize, Make make)
{
    Started();
    std::vector<uint8_t> row(size_t(PageWidth) * 3);
    for (auto _ : state) {
        CPageSource source(samples, valueSize);
        Image::CReadImageStreamPtr stream = make(&source);
        for (int32_t y = 0; y < PageHeight; ++y) {
            stream->Read(row.data(), PageWidth * 3);
        }
        benchmark::DoNotOptimize(row.data());
    }
    // The library multiplies the figure by the iterations and divides by the time: 8.7 Mpx in 10
    // ms shows as about 870.
    state.counters["Mpx/s"] = benchmark::Counter(Megapixels, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_MemcpyRows(benchmark::State& state)
{
    const std::vector<uint8_t>& samples = RgbSamples();
    std::vector<uint8_t> row(size_t(PageWidth) * 3);
    for (auto _ : state) {
        for (int32_t y = 0; y < PageHeight; ++y) {
            std::memcpy(row.data(), samples.data() + size_t(y) * row.size(), row.size());
            // Inside the row loop, because each copy overwrites the last and could otherwise be
            // dropped.
            benchmark::DoNotOptimize(row.data());
        }
    }
    state.counters["Mpx/s"] = benchmark::Counter(Megapixels, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MemcpyRows)->Unit(benchmark::kMillisecond);

void BM_DeviceRgb8(benchmark::State& state)
{
    ReadPage(state, RgbSamples(), 1, [](Image::CReadImageStream* s) {
        return Image::CReadImageStreamPtr(new Image::CDeviceRGBImageDecodingStream<uint8_t>(s));
    });
}
BENCHMARK(BM_DeviceRgb8)->Unit(benchmark::kMillisecond);

void BM_DeviceCmyk8(benchmark::State& state)
{
    state.SetLabel(Image::GetColorManagementSystemHelper()->IsLoaded() ? "module" : "formula");
    ReadPage(state, CmykSamples(), 1, [](Image::CReadImageStream* s) {
        return Image::CReadImageStreamPtr(new Image::CDeviceCMYKImageDecodingStream<uint8_t>(s));
    });
}
BENCHMARK(BM_DeviceCmyk8)->Unit(benchmark::kMillisecond)->Iterations(3);

#ifdef LUMIVEX_HAS_COLOR_MODULE
const std::vector<uint8_t>& SrgbProfileBytes()
{
    static const std::vector<uint8_t> bytes = [] {
        cmsHPROFILE p = cmsCreate_sRGBProfile();
        cmsUInt32Number size = 0;
        // With a null buffer the call only reports the size needed; the second call fills the
        // buffer.
        cmsSaveProfileToMem(p, nullptr, &size);
        std::vector<uint8_t> b(size);
        cmsSaveProfileToMem(p, b.data(), &size);
        cmsCloseProfile(p);
        return b;
    }();
    return bytes;
}

void BM_IccBased3(benchmark::State& state)
{
    ReadPage(state, RgbFloats(), 4, [](Image::CReadImageStream* s) {
        return Image::CReadImageStreamPtr(new Image::CICCBasedImageDecodingStream(s, 3, SrgbProfileBytes().data(),
                                                                                  uint32_t(SrgbProfileBytes().size())));
    });
}
BENCHMARK(BM_IccBased3)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LittleCmsRgbFloats(benchmark::State& state)
{
    const std::vector<uint8_t>& floats = RgbFloats();
    cmsHPROFILE in = cmsOpenProfileFromMem(SrgbProfileBytes().data(), cmsUInt32Number(SrgbProfileBytes().size()));
    cmsHPROFILE out = cmsCreate_sRGBProfile();
    // Made before the loop, so its cost is not timed, unlike the stream's construction in
    // ReadPage. It takes floats in red, green, blue order and writes bytes with blue first.
    cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_FLT, out, TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
    std::vector<uint8_t> row(size_t(PageWidth) * 3);
    for (auto _ : state) {
        for (int32_t y = 0; y < PageHeight; ++y) {
            // The source offset is in bytes, 29760 a row, while the last argument counts pixels.
            cmsDoTransform(t, floats.data() + size_t(y) * PageWidth * 3 * sizeof(float), row.data(), PageWidth);
        }
        benchmark::DoNotOptimize(row.data());
    }
    state.counters["Mpx/s"] = benchmark::Counter(Megapixels, benchmark::Counter::kIsIterationInvariantRate);
    cmsDeleteTransform(t);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
}
BENCHMARK(BM_LittleCmsRgbFloats)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

} // namespace
