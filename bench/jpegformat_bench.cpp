// The JPEG format against libjpeg-turbo called directly, on the same bytes: an A4 colour page at
// 300 dpi (2480 x 3508) at quality 90.
//
// Decoding: ours opens the file, makes the page and reads every line through a reader (the lines
// land in the cached image); the baseline decodes the same file with libjpeg into a page buffer
// of blue, green, red rows, once reused and once made for each decode. Encoding: ours writes a mapped colour page
// through the format's writer; the baseline compresses the same rows with the same settings into a file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <jpeglib.h>

#include "Image/image.h"
#include "Image/imagefile.h"
#include "Image/imageservices.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/module.h"
#include "benchimages.h"
#include "jpegformat.h"
#include "pagegenerator.h"

namespace {

constexpr int Width = BenchPage::A4Width;
constexpr int Height = BenchPage::A4Height;
constexpr int Quality = 90;

struct CErrors {
    jpeg_error_mgr Manager;
    jmp_buf Jump;
};

void ErrorExit(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<CErrors*>(info->err)->Jump, 1);
}

// A colour page: text-like dark strokes on a light background with a colour picture in its upper half.
const std::vector<uint8_t>& PagePixels()
{
    static const std::vector<uint8_t> pixels = [] {
        int64_t strokes = 0;
        const std::vector<Image::CRleStroke> words = BenchPage::MakeRleTextPage(3, Width, Height, strokes);
        std::vector<uint8_t> bgr(static_cast<size_t>(Width) * Height * 3);
        const Image::CRleStroke* line = words.data();
        std::mt19937 random(5);
        for (int y = 0; y < Height; ++y) {
            uint8_t* row = bgr.data() + static_cast<size_t>(y) * Width * 3;
            for (int x = 0; x < Width; ++x) {
                const bool picture = y > 400 && y < 1600 && x > 300 && x < 2100;
                const int noise = static_cast<int>(random() % 7);
                row[3 * x] = static_cast<uint8_t>(picture ? (x * 255 / Width) : 240 + noise);
                row[3 * x + 1] = static_cast<uint8_t>(picture ? (y * 255 / Height) : 238 + noise);
                row[3 * x + 2] = static_cast<uint8_t>(picture ? ((x + y) & 255) : 235 + noise);
            }
            for (; !IsRleTerminator(*line); ++line) {
                for (int x = line->Start; x < line->End; ++x) {
                    row[3 * x] = 40;
                    row[3 * x + 1] = 20;
                    row[3 * x + 2] = 30;
                }
            }
            ++line;
        }
        return bgr;
    }();
    return pixels;
}

std::string TempName(const char* name)
{
    return Vtrl::FileSystem::GetVirtualRootDir().ToUtf8() + "/" + name;
}

// libjpeg directly: the page into `path`. False when libjpeg failed.
bool RawEncode(const char* path, const uint8_t* pixels)
{
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        return false;
    }
    jpeg_compress_struct c{};
    CErrors errors{};
    c.err = jpeg_std_error(&errors.Manager);
    errors.Manager.error_exit = &ErrorExit;
    if (setjmp(errors.Jump) != 0) {
        jpeg_destroy_compress(&c);
        std::fclose(file);
        return false;
    }
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, file);
    c.image_width = Width;
    c.image_height = Height;
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, Quality, TRUE);
    c.density_unit = 1;
    c.X_density = 300;
    c.Y_density = 300;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW rows[16];
        const JDIMENSION count = std::min<JDIMENSION>(16, c.image_height - c.next_scanline);
        for (JDIMENSION i = 0; i < count; ++i) {
            rows[i] = const_cast<uint8_t*>(pixels) + static_cast<size_t>(c.next_scanline + i) * Width * 3;
        }
        jpeg_write_scanlines(&c, rows, count);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return std::fclose(file) == 0;
}

// libjpeg directly: the file into `page` (blue, green, red rows). False when libjpeg failed.
bool RawDecode(const char* path, uint8_t* page)
{
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    jpeg_decompress_struct d{};
    CErrors errors{};
    d.err = jpeg_std_error(&errors.Manager);
    errors.Manager.error_exit = &ErrorExit;
    if (setjmp(errors.Jump) != 0) {
        jpeg_destroy_decompress(&d);
        std::fclose(file);
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, file);
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
        JSAMPROW rows[16];
        for (int i = 0; i < 16; ++i) {
            rows[i] = page + static_cast<size_t>(std::min<JDIMENSION>(d.output_scanline + i, Height - 1)) * Width * 3;
        }
        jpeg_read_scanlines(&d, rows, 16);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(file);
    return true;
}

// The q90 page file both decoders read.
const std::string& PageFile()
{
    static const std::string path = [] {
        Vtrl::InitializeModules();
        std::string name = TempName("page-q90.jpg");
        if (!RawEncode(name.c_str(), PagePixels().data())) {
            std::abort();
        }
        return name;
    }();
    return path;
}

void BM_DecodeColourA4_Ours(benchmark::State& state)
{
    const Vtrl::CUnicodeString path = Vtrl::CUnicodeString::FromUtf8(PageFile());
    Vtrl::CPtr<Image::IImageFileFormat> format(new Jpeg::CJpegFileFormat());
    for (auto _ : state) {
        Vtrl::CPtr<Image::IImage> page = format->OpenFile(path)->GetPage(0);
        Vtrl::CPtr<Image::IRGBImageReader> reader = Image::CreateRGBImageReader(page);
        uint64_t sum = 0;
        for (int32_t y = 0; y < Height; ++y) {
            sum += reader->LockLine(y)[Width / 2].Green;
            reader->UnlockLine(y);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * int64_t{Width} * Height);
}

void BM_DecodeColourA4_Libjpeg(benchmark::State& state)
{
    const std::string path = PageFile();
    std::vector<uint8_t> page(static_cast<size_t>(Width) * Height * 3);
    for (auto _ : state) {
        if (!RawDecode(path.c_str(), page.data())) {
            state.SkipWithError("libjpeg failed");
            return;
        }
        benchmark::DoNotOptimize(page.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t{Width} * Height);
}

// The same into a page buffer made for each decode, as every decoded page needs memory of its own
// (ours gets it from the cached image's line pages).
void BM_DecodeColourA4_LibjpegNewPage(benchmark::State& state)
{
    const std::string path = PageFile();
    for (auto _ : state) {
        std::vector<uint8_t> page(static_cast<size_t>(Width) * Height * 3);
        if (!RawDecode(path.c_str(), page.data())) {
            state.SkipWithError("libjpeg failed");
            return;
        }
        benchmark::DoNotOptimize(page.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t{Width} * Height);
}

void BM_EncodeColourA4_Ours(benchmark::State& state)
{
    PageFile();
    Vtrl::CPtr<Image::IImageServices> services = Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices");
    Vtrl::CPtr<Image::IImage> image = BenchPage::MakeColorImage(*services, PagePixels().data(), Width, Height);
    Vtrl::CPtr<Image::IImageFileFormat> format(new Jpeg::CJpegFileFormat());
    Vtrl::CPtr<Image::IImageSaveParameters> parameters = format->CreateSaveParameters();
    parameters->SetQuality(Quality);
    const Vtrl::CUnicodeString path = Vtrl::CUnicodeString::FromUtf8(TempName("ours-q90.jpg"));
    for (auto _ : state) {
        format->CreateFileWriter(path)->WritePage(image, parameters);
    }
    state.SetItemsProcessed(state.iterations() * int64_t{Width} * Height);
}

void BM_EncodeColourA4_Libjpeg(benchmark::State& state)
{
    const std::string path = TempName("raw-q90.jpg");
    for (auto _ : state) {
        if (!RawEncode(path.c_str(), PagePixels().data())) {
            state.SkipWithError("libjpeg failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t{Width} * Height);
}

BENCHMARK(BM_DecodeColourA4_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeColourA4_Libjpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeColourA4_LibjpegNewPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeColourA4_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeColourA4_Libjpeg)->Unit(benchmark::kMillisecond);

} // namespace
