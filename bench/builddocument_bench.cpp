// Creating a document from an A4 page at 300 dpi (gray and colour) without skew search, into a
// folder that holds the previous run's document, beside each step of the build on its own: the
// colority adjuster's scan, the copy into memory, the chroma split, the thumbnail and the staged
// writes of the component files. A memcpy of the page's bytes is the floor.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "Image/imageservices.h"
#include "Image/transformfunctions.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/guid.h"
#include "Vtrl/module.h"
#include "benchimages.h"
#include "benchsetup.h"
#include "document/folder/colorplanes.h"
#include "document/folder/documentfiles.h"
#include "document/folder/imagedocumentimpl.h"
#include "document/records/createdocumentmode.h"
#include "imagemodel/stored/memoryrasterimage.h"
#include "quality/imagecolorityadjuster.h"
#include "skew/skewangles.h"
#include "transforms/thumbnails.h"

namespace {

// Times a whole document build and its steps over two synthetic pages, one gray and one colour,
// which are made once and then shared by the benchmarks that need a page. Argument 0 picks the
// kind for every benchmark except the chroma split, which takes no argument and reads the colour
// page. Pages, folders and target buffers are prepared before the timed loop, while documents,
// stages and the images a step returns are created and released inside it, so their cost counts.
constexpr int32_t Width = 2480;
constexpr int32_t Height = 3508;

const Vtrl::CPtr<Image::IImageServices>& Services()
{
    return BenchSetup::Services({PROPERTIES_MODULE, TRANSFORMER_MODULE});
}

Vtrl::CUnicodeString Folder(const char16_t* name)
{
    return BenchSetup::Folder(u"buildbench-", name);
}

// A page of text-like strokes on paper with some noise: colour when `colour`, else gray.
const Vtrl::CPtr<Image::IImage>& Page(bool colour)
{
    static const auto make = [](bool rgb) {
        // The fixed seed gives the same noise, and so the same pixels, in every run.
        std::mt19937 random(60);
        const size_t channels = rgb ? 3 : 1;
        std::vector<uint8_t> bytes(channels * Width * Height);
        for (int32_t y = 0; y < Height; ++y) {
            for (int32_t x = 0; x < Width; ++x) {
                // Ink lies in bands 40 lines high with 40 blank lines between them, as strokes 7
                // pixels wide that repeat every 21. At y = 85 and x = 215, 85 / 40 = 2 is even and
                // 215 / 7 = 30 is a multiple of 3, so the pixel is ink.
                const bool ink = (y / 40) % 2 == 0 && (x / 7) % 3 == 0 && x > 200 && x < Width - 200;
                for (size_t c = 0; c < channels; ++c) {
                    // Ink is 30, 70, 110 over the channels and paper 235, 230, 225. The noise adds
                    // at most 7, so the largest sum, 242, still fits in a byte.
                    const uint8_t base = ink ? static_cast<uint8_t>(30 + 40 * c) : static_cast<uint8_t>(235 - 5 * c);
                    bytes[channels * (size_t(y) * Width + x) + c] = static_cast<uint8_t>(base + random() % 8);
                }
            }
        }
        return rgb ? BenchPage::MakeColorImage(*Services(), bytes.data(), Width, Height)
                   : BenchPage::MakeGrayImage(*Services(), bytes.data(), Width, Height);
    };
    // The first call makes both pages, whichever is asked for; later calls only return a
    // reference. Callers fetch the page before their timed loop for that reason.
    static const Vtrl::CPtr<Image::IImage> gray = make(false);
    static const Vtrl::CPtr<Image::IImage> rgb = make(true);
    return colour ? rgb : gray;
}

Vtrl::CPtr<Image::ICreateDocumentMode> Mode()
{
    const Vtrl::CPtr<Image::CCreateDocumentMode> mode(new Image::CCreateDocumentMode());
    mode->SetAttributes(Image::CDM_Preview, Image::CDM_Preview);
    mode->SetSkewFlags(0);
    mode->SetSkewAngles(new Image::CSkewAngles());
    return Vtrl::CPtr<Image::ICreateDocumentMode>(mode.Get());
}

void Create(benchmark::State& state)
{
    const bool colour = state.range(0) != 0;
    const Vtrl::CPtr<Image::IImage>& page = Page(colour);
    const Vtrl::CPtr<Image::ICreateDocumentMode> mode = Mode();
    // Gray and colour get folders of their own, so neither run replaces the other's document.
    const Vtrl::CUnicodeString folder = Folder(colour ? u"colour" : u"gray");
    for (auto _ : state) {
        // A new object each time, so that only the folder carries over from the previous
        // iteration. Its destruction at the end of the body is timed too.
        const Vtrl::CPtr<Image::CImageDocumentImpl> document(new Image::CImageDocumentImpl());
        document->Create({page, nullptr, mode, nullptr, false, false, false}, folder);
        benchmark::DoNotOptimize(document.Get());
    }
}

void Memcpy(benchmark::State& state)
{
    const size_t bytes = size_t{state.range(0) != 0 ? 3u : 1u} * Width * Height;
    // Both vectors are filled here, so their memory is already touched when timing starts. Colour
    // copies 3 * 2480 * 3508 = 26,099,520 bytes, gray a third of that.
    std::vector<uint8_t> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
    }
}

void Adjust(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IImage>& page = Page(state.range(0) != 0);
    for (auto _ : state) {
        // The temporary adjuster and the image it returns live until the end of this statement, so
        // the raw pointer is valid while it is used.
        benchmark::DoNotOptimize(Image::CImageColorityAdjuster(page).GetAdjustedImage().Get());
    }
}

void CopyToMemory(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IImage>& page = Page(state.range(0) != 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Services()->CopyImageToMemory(page, 4).Get());
    }
}

void Split(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IImage>& page = Page(true);
    const auto plane = [](int32_t w, int32_t h) {
        return Vtrl::CPtr<Image::IImage>(new Image::CMappedGrayImage(u"", 0, 1, w, h, 300, 4));
    };
    const Vtrl::CPtr<Image::IImage> luma = plane(Width, Height);
    // The chroma sides are computed with the same two zeros that the split call receives below, so
    // a change to one must be made to the other. The planes are overwritten by each iteration,
    // which keeps their allocation out of the timing.
    const Vtrl::CPtr<Image::IImage> cb = plane(Image::ReducedChromaSide(Width, 0), Image::ReducedChromaSide(Height, 0));
    const Vtrl::CPtr<Image::IImage> cr = plane(Image::ReducedChromaSide(Width, 0), Image::ReducedChromaSide(Height, 0));
    for (auto _ : state) {
        Image::SplitDownsampledColorComponents(page, luma, cb, cr, 0, 0);
    }
}

void Thumbnail(benchmark::State& state)
{
    const Vtrl::CPtr<Image::IImage>& page = Page(state.range(0) != 0);
    for (auto _ : state) {
        // The thumbnail is computed as its lines are read, as the preview's writer reads them.
        const Vtrl::CPtr<Image::IImage> thumbnail = Image::CreateThumbnail(page, {64, 90});
        const int32_t height = thumbnail->GetImageInfo()->GetHeight();
        // The reader has to match the pixel type the thumbnail really has, so it is chosen from
        // the thumbnail and not from the benchmark's argument.
        if (thumbnail->GetColorType() == Image::ICT_RGB) {
            BenchPage::ReadAllLines<Image::IRGBImageReader>(thumbnail, height);
        } else {
            BenchPage::ReadAllLines<Image::IGrayImageReader>(thumbnail, height);
        }
    }
}

// The writers of a build into one stage, committed: what the build writes for the page.
void Writes(benchmark::State& state)
{
    const bool colour = state.range(0) != 0;
    const Vtrl::CPtr<Image::IImage> page = Services()->CopyImageToMemory(Page(colour), 4);
    // Creating the preview here does not take the scaling out of the timed loop: its lines are
    // computed when WritePreview reads them.
    const Vtrl::CPtr<Image::IImage> preview = Image::CreateThumbnail(page, {64, 90});
    const Vtrl::CUnicodeString folder = Folder(colour ? u"writes-colour" : u"writes-gray");
    Vtrl::FileSystem::MakeDir(folder, true);
    for (auto _ : state) {
        const Vtrl::CPtr<Image::CImageDocumentImpl> document(new Image::CImageDocumentImpl());
        // The document is bound and its fields are filled by hand, in place of a call to Create,
        // so that the writers have what they store without the rest of the build being timed.
        document->BindFolder(folder);
        document->Params->StoredSize = {Width, Height};
        document->Params->Resolution = 300;
        document->Params->Attributes = Image::DPB_ChromaDownsampled | Image::DPB_HasPreview;
        document->RootMetadata = Vtrl::CreateObject<Image::IMetadata>(u"Image.RootMetadata");
        Image::CDocumentFileStage stage(folder);
        Image::WriteProperties(*document, false, &stage);
        Image::WriteMetadata(*document, false, &stage);
        Image::WriteComponents(*document, page, false, &stage);
        Image::WritePreview(*document, preview, false, &stage);
        Image::WriteParameters(*document, false, &stage);
        // The commit has to follow the last writer, since all five add to this one stage.
        stage.Commit(false);
    }
}

// Registers a gray case (0) and a colour case (1). A benchmark that reads state.range(0) needs
// this, or an argument of its own.
const auto kinds = [](benchmark::internal::Benchmark* b) {
    b->ArgName("colour")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
};

BENCHMARK(Create)->Apply(kinds);
BENCHMARK(Memcpy)->Apply(kinds);
BENCHMARK(Adjust)->Apply(kinds);
BENCHMARK(CopyToMemory)->Apply(kinds);
BENCHMARK(Split)->Unit(benchmark::kMillisecond);
BENCHMARK(Thumbnail)->Apply(kinds);
BENCHMARK(Writes)->Apply(kinds);

} // namespace
