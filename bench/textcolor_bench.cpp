// The text colours of the text lines of an A4 colour document at 300 dpi (the image services'
// FindTextColors, one request per line, the text the black pixels of the black-and-white page),
// full and halved chroma, and the colours of its connected components (FindBlobColors, with and
// without the document's gray plane), each beside the full-page merge of the same document planes
// into the colour image, every line read once. The merge converts every page pixel once; the text
// colours weigh every pixel of the lines by its 3 x 3 neighbourhood and convert the text pixels;
// the blob colours walk each row's active blobs only.
//
// The page: the colour text page (blue ink on cream paper, its black-and-white form the ink).
// One thread; each row is the median of 9 turns of each side:
//   textcolor_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "Image/imageservices.h"
#include "Image/region.h"
#include "Vtrl/module.h"
#include "benchimages.h"
#include "benchsetup.h"
#include "document/folder/colorplanes.h"
#include "document/imagedocuments.h"
#include "pagegenerator.h"
#include "pagerenderings.h"
#include "peerratio.h"

namespace {

constexpr int32_t Width = BenchPage::A4Width;
constexpr int32_t Height = BenchPage::A4Height;
constexpr uint32_t Seed = 2024;

const Vtrl::CPtr<Image::IImageServices>& Services()
{
    return BenchSetup::Services({PROPERTIES_MODULE});
}

// The page's document, its text lines (the runs of rows with ink, across the page) and its
// connected components.
struct CTextBenchPage {
    Vtrl::CPtr<Image::IImageDocument> Document;
    Vtrl::CArray<Image::CRegionColorRequest> Lines;
    Vtrl::CObjectArray<Image::IRegion> Blobs;
    Vtrl::CPtr<Image::IImage> BW;
    Vtrl::CPtr<Image::IImage> Gray;
};

std::shared_ptr<CTextBenchPage> MakeTextBenchPage(bool halved)
{
    auto page = std::make_shared<CTextBenchPage>();
    const std::vector<uint8_t> bgr = BenchPage::RenderColorTextPage(Seed, Width, Height);
    const Vtrl::CPtr<Image::IImage> colour = BenchPage::MakeColorImage(*Services(), bgr.data(), Width, Height);
    int64_t strokes = 0;
    const std::vector<Image::CRleStroke> lines = BenchPage::MakeRleTextPage(Seed, Width, Height, strokes);
    page->BW = BenchPage::MakeRleImage(*Services(), lines, Width, Height);
    const Vtrl::CPtr<Image::ICreateDocumentMode> mode =
        Vtrl::CreateObject<Image::ICreateDocumentMode>(Image::CreateDocumentModeName);
    mode->SetAttributes(-1, halved ? Image::CDM_ChromaDownsampled : 0);
    mode->SetSkewFlags(0);
    page->Document = Services()->CreateDocument(colour, page->BW, mode, u"", 0);
    page->Gray = Image::GetImageDocumentColorComponents(*page->Document).Luma;

    // Rows with ink, and the page as one region.
    std::vector<bool> inked(size_t(Height), false);
    size_t at = 0;
    for (int32_t y = 0; y < Height; ++y) {
        inked[size_t(y)] = !IsRleTerminator(lines[at]);
        while (!IsRleTerminator(lines[at])) {
            ++at;
        }
        ++at;
    }
    for (int32_t y = 0; y < Height;) {
        if (!inked[size_t(y)]) {
            ++y;
            continue;
        }
        const int32_t top = y;
        while (y < Height && inked[size_t(y)]) {
            ++y;
        }
        Image::CRegionColorRequest request;
        request.Region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
        // One row of paper around the line, as a line finder's box would have.
        request.Region->SetRect({100, std::max(0, top - 1), Width - 100, std::min(Height, y + 1)});
        // The text threshold: the black pixels of the black-and-white page.
        request.BackgroundFlags = -1;
        page->Lines.Add(request);
    }
    const Vtrl::CPtr<Image::IRegion> ink = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
    ink->SetFromRleLines(lines.data(), Height, {0, 0});
    ink->GetConnectedComponents(page->Blobs);
    return page;
}

BenchPage::CMaker Merge(const std::shared_ptr<std::shared_ptr<CTextBenchPage>>& page)
{
    return [page]() -> BenchPage::CRun {
        return [page] {
            const Image::CDocumentColorComponents planes = Image::GetImageDocumentColorComponents(*(*page)->Document);
            const Vtrl::CPtr<Image::IImage> merged =
                planes.Flags[0]
                    ? Image::BuildDownsampledMergedColorImage(planes.Luma, planes.Cb, planes.Cr,
                                                              planes.Flags[1] ? 1 : 0, planes.Flags[2] ? 1 : 0)
                    : Image::BuildMergedColorImage(planes.Luma, planes.Cb, planes.Cr);
            BenchPage::ReadAllLines<Image::IRGBImageReader>(merged, Height);
        };
    };
}

BenchPage::CMaker TextColours(const std::shared_ptr<std::shared_ptr<CTextBenchPage>>& page)
{
    return [page]() -> BenchPage::CRun {
        return [page] {
            Vtrl::CArray<Image::CTextColorDescription> colours;
            Services()->FindTextColors((*page)->Document, (*page)->Lines, colours);
            benchmark::DoNotOptimize(colours.GetPtr());
        };
    };
}

BenchPage::CMaker BlobColours(const std::shared_ptr<std::shared_ptr<CTextBenchPage>>& page, bool withGray)
{
    return [page, withGray]() -> BenchPage::CRun {
        return [page, withGray] {
            Vtrl::CArray<Image::CColorDescription> colours;
            Services()->FindBlobColors(withGray ? (*page)->Gray : nullptr, (*page)->BW, (*page)->Blobs, colours);
            benchmark::DoNotOptimize(colours.GetPtr());
        };
    };
}

const bool g_registered = [] {
    for (const bool halved : {false, true}) {
        // The page is made on first use, shared by all rows of its chroma form.
        auto page = std::make_shared<std::shared_ptr<CTextBenchPage>>();
        const auto made = [page, halved] {
            if (*page == nullptr) {
                *page = MakeTextBenchPage(halved);
                std::printf("A4 colour text page: %d text lines, %d connected components\n", (*page)->Lines.GetSize(),
                            (*page)->Blobs.GetSize());
            }
        };
        const std::string chroma = halved ? ", halved chroma" : ", full chroma";
        const auto registerRatio = [&](const std::string& what, BenchPage::CMaker ours) {
            const BenchPage::CMaker peer = Merge(page);
            BenchPage::RegisterRatio(
                "A4 colour document" + chroma + "/" + what + " vs full-page merge",
                [made, ours] {
                    made();
                    return ours();
                },
                [made, peer] {
                    made();
                    return peer();
                },
                9);
        };
        registerRatio("text colours of the text lines", TextColours(page));
        if (!halved) {
            // The blob colours read no chroma.
            registerRatio("blob colours of the connected components", BlobColours(page, false));
            registerRatio("blob colours of the connected components with gray", BlobColours(page, true));
        }
    }
    return true;
}();

} // namespace
