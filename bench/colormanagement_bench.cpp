// Colour management on an A4 page at 300 dpi (2480 x 3508, 8.7 Mpx): CMYK floats (percent) to
// blue, green, red bytes through the helper and our module, against cmsDoTransform called
// directly on the same profile and formats, row by row in both; and the DeviceCMYK converter one
// pixel at a time against one batch Apply.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Image/colorconverters.h"
#include "Image/colormanagement.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "pagerenderings.h"
#include "streams/colormanagementhelper.h"
#include "streams/defaultcmykprofile.h"

namespace {

// Three timed loops read one CMYK page that is built on first use and then shared. Two of them
// turn rows of four floats into rows of three bytes, one by calling lcms2 and one through the
// helper's transform, so that the difference is the cost of the wrapping. The third converts pixel
// by pixel. Profiles, transforms and output buffers are made before the timed loop starts and stay
// out of the measurement. Helper() has to run before the helper or the converter is used, because
// it initialises the modules.
constexpr int32_t PageWidth = 2480;
constexpr int32_t PageHeight = 3508;

// The colour text page as CMYK percentages: naive separation with full black replacement.
const std::vector<float>& CmykPage()
{
    static const std::vector<float> page = [] {
        const std::vector<uint8_t> bgr = BenchPage::RenderColorTextPage(7, PageWidth, PageHeight);
        std::vector<float> cmyk(size_t(PageWidth) * PageHeight * 4);
        for (size_t i = 0; i < size_t(PageWidth) * PageHeight; ++i) {
            // The bytes lie in blue, green, red order, so cyan is taken from byte 2 and yellow
            // from byte 0.
            const double c = 1 - bgr[3 * i + 2] / 255.0, m = 1 - bgr[3 * i + 1] / 255.0, y = 1 - bgr[3 * i] / 255.0;
            // Taking the smallest of the three as black leaves at least one ink at 0 and none
            // negative. Bytes 51, 102, 204 give c 0.2, m 0.6, y 0.8 and k 0.2, stored as 0, 40,
            // 60, 20.
            const double k = std::min({c, m, y});
            cmyk[4 * i] = static_cast<float>((c - k) * 100);
            cmyk[4 * i + 1] = static_cast<float>((m - k) * 100);
            cmyk[4 * i + 2] = static_cast<float>((y - k) * 100);
            cmyk[4 * i + 3] = static_cast<float>(k * 100);
        }
        return cmyk;
    }();
    return page;
}

Vtrl::CPtr<Image::IColorManagementSystemHelper> Helper()
{
    // The comma expression turns the call into a value for a static, so the modules are
    // initialised once, on the first call.
    static const bool started = (Vtrl::InitializeModules(), true);
    (void)started;
    return Image::GetColorManagementSystemHelper();
}

void BM_LittleCmsDirect(benchmark::State& state)
{
    const std::vector<float>& page = CmykPage();
    cmsHPROFILE cmyk = cmsOpenProfileFromMem(Image::DefaultCmykProfileBytes(), Image::DefaultCmykProfileSize());
    cmsHPROFILE rgb = cmsCreate_sRGBProfile();
    // For float CMYK, lcms2 takes ink as 0 to 100, which is why the page holds percentages and not
    // fractions.
    cmsHTRANSFORM transform = cmsCreateTransform(cmyk, TYPE_CMYK_FLT, rgb, TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
    std::vector<uint8_t> out(size_t(PageWidth) * PageHeight * 3);
    for (auto _ : state) {
        for (int32_t y = 0; y < PageHeight; ++y) {
            // The last argument counts pixels, while the pointers step by 4 floats and 3 bytes per
            // pixel.
            cmsDoTransform(transform, page.data() + size_t(y) * PageWidth * 4, out.data() + size_t(y) * PageWidth * 3,
                           PageWidth);
        }
        benchmark::DoNotOptimize(out.data());
    }
    cmsDeleteTransform(transform);
    cmsCloseProfile(cmyk);
    cmsCloseProfile(rgb);
}
BENCHMARK(BM_LittleCmsDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HelperAndModule(benchmark::State& state)
{
    const std::vector<float>& page = CmykPage();
    const Vtrl::CPtr<Image::IColorManagementSystemHelper> helper = Helper();
    Image::ColorProfileHandle cmyk = helper->OpenDefaultCmykProfile();
    Image::ColorProfileHandle rgb = helper->CreateRgbProfile();
    // The two format constants must agree with the buffers: four floats read and three bytes
    // written per pixel.
    Image::ColorTransformHandle transform =
        helper->CreateColorTransform(cmyk, Image::CFC_InputFourFloats, rgb, Image::CFC_OutputBgrBytes);
    std::vector<uint8_t> out(size_t(PageWidth) * PageHeight * 3);
    for (auto _ : state) {
        for (int32_t y = 0; y < PageHeight; ++y) {
            transform->Apply(page.data() + size_t(y) * PageWidth * 4, out.data() + size_t(y) * PageWidth * 3,
                             PageWidth);
        }
        benchmark::DoNotOptimize(out.data());
    }
    helper->ReleaseColorTransform(transform);
    helper->ReleaseProfile(cmyk);
    helper->ReleaseProfile(rgb);
}
BENCHMARK(BM_HelperAndModule)->Unit(benchmark::kMillisecond)->UseRealTime();

// The DeviceCMYK converter, one Convert per pixel of the page (values 0..1).
void BM_DeviceCmykConverterPerPixel(benchmark::State& state)
{
    const std::vector<float>& page = CmykPage();
    // Called for its side effect: the modules must be initialised before the converter is created
    // by name.
    Helper();
    const Vtrl::CPtr<Image::IDeviceCMYKToRGBConverter> converter =
        Vtrl::CreateObject<Image::IDeviceCMYKToRGBConverter>(u"Image.DeviceCMYKToRGBConverter");
    converter->SetUp();
    std::vector<uint8_t> out(size_t(PageWidth) * PageHeight * 3);
    for (auto _ : state) {
        for (size_t i = 0; i < size_t(PageWidth) * PageHeight; ++i) {
            // This converter takes fractions, so the percentages are divided here, inside the
            // timed loop.
            converter->Convert(out.data() + 3 * i, page[4 * i] / 100.0, page[4 * i + 1] / 100.0,
                               page[4 * i + 2] / 100.0, page[4 * i + 3] / 100.0);
        }
        benchmark::DoNotOptimize(out.data());
    }
}
// One iteration makes about 8.7 million calls, so the count is fixed at two instead of being
// chosen by the library.
BENCHMARK(BM_DeviceCmykConverterPerPixel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace
