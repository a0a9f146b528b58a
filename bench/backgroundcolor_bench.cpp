// The background colours of 200 regions tiling an A4 colour document at 300 dpi (the image
// services' FindBackgroundColors), full and halved chroma, beside the full-page merge of the same
// document planes into the colour image, every line read once: both convert every page pixel once
// from luma and chroma, ours only the background pixels, each counted in its region's colour bins.
//
// Pages: the colour text page (blue ink on cream paper, its black-and-white form the ink), and a
// noisy photograph-like page (its black-and-white form a tenth of the pixels), whose background
// spreads over many bins. One thread; each row is the median of 9 turns of each side:
//   backgroundcolor_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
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
constexpr int32_t TileColumns = 10;
constexpr int32_t TileRows = 20;

const Vtrl::CPtr<Image::IImageServices>& Services()
{
    return BenchSetup::Services({PROPERTIES_MODULE});
}

enum class TPage { Text, Photo };

// The page and its black-and-white form.
struct CBenchPage {
    Vtrl::CPtr<Image::IImage> Colour;
    Vtrl::CPtr<Image::IImage> BW;
};

CBenchPage MakeBenchPage(TPage kind)
{
    CBenchPage page;
    if (kind == TPage::Text) {
        const std::vector<uint8_t> bgr = BenchPage::RenderColorTextPage(Seed, Width, Height);
        page.Colour = BenchPage::MakeColorImage(*Services(), bgr.data(), Width, Height);
        int64_t strokes = 0;
        const std::vector<Image::CRleStroke> lines = BenchPage::MakeRleTextPage(Seed, Width, Height, strokes);
        page.BW = BenchPage::MakeRleImage(*Services(), lines, Width, Height);
        return page;
    }
    const std::vector<uint8_t> bgr = BenchSetup::NoisyColorPixels(Width, Height, 126);
    page.Colour = BenchPage::MakeColorImage(*Services(), bgr.data(), Width, Height);
    std::mt19937 random(7);
    std::vector<Image::CRleStroke> lines;
    for (int32_t y = 0; y < Height; ++y) {
        for (int32_t x = static_cast<int32_t>(random() % 40); x < Width - 8;
             x += 8 + static_cast<int32_t>(random() % 72)) {
            lines.push_back({static_cast<int16_t>(x), static_cast<int16_t>(x + 1 + random() % 6)});
        }
        lines.push_back(RleTerminator);
    }
    page.BW = BenchPage::MakeRleImage(*Services(), lines, Width, Height);
    return page;
}

Vtrl::CPtr<Image::IImageDocument> Document(TPage kind, bool halved)
{
    const CBenchPage page = MakeBenchPage(kind);
    const Vtrl::CPtr<Image::ICreateDocumentMode> mode =
        Vtrl::CreateObject<Image::ICreateDocumentMode>(Image::CreateDocumentModeName);
    mode->SetAttributes(-1, halved ? Image::CDM_ChromaDownsampled : 0);
    mode->SetSkewFlags(0);
    return Services()->CreateDocument(page.Colour, page.BW, mode, u"", 0);
}

// 200 rectangles tiling the page, light backgrounds.
Vtrl::CArray<Image::CRegionColorRequest> TileRequests()
{
    Vtrl::CArray<Image::CRegionColorRequest> requests;
    for (int32_t row = 0; row < TileRows; ++row) {
        for (int32_t column = 0; column < TileColumns; ++column) {
            Image::CRegionColorRequest request;
            request.Region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
            request.Region->SetRect({column * Width / TileColumns, row * Height / TileRows,
                                     (column + 1) * Width / TileColumns, (row + 1) * Height / TileRows});
            requests.Add(request);
        }
    }
    return requests;
}

BenchPage::CMaker Ours(const std::shared_ptr<Vtrl::CPtr<Image::IImageDocument>>& document)
{
    return [document]() -> BenchPage::CRun {
        auto requests = std::make_shared<Vtrl::CArray<Image::CRegionColorRequest>>(TileRequests());
        return [document, requests] {
            Vtrl::CArray<Image::CColorDescription> colours;
            Services()->FindBackgroundColors(*document, *requests, colours, 1);
            benchmark::DoNotOptimize(colours.GetPtr());
        };
    };
}

BenchPage::CMaker Peer(const std::shared_ptr<Vtrl::CPtr<Image::IImageDocument>>& document)
{
    return [document]() -> BenchPage::CRun {
        return [document] {
            const Image::CDocumentColorComponents planes = Image::GetImageDocumentColorComponents(**document);
            const Vtrl::CPtr<Image::IImage> merged =
                planes.Flags[0]
                    ? Image::BuildDownsampledMergedColorImage(planes.Luma, planes.Cb, planes.Cr,
                                                              planes.Flags[1] ? 1 : 0, planes.Flags[2] ? 1 : 0)
                    : Image::BuildMergedColorImage(planes.Luma, planes.Cb, planes.Cr);
            BenchPage::ReadAllLines<Image::IRGBImageReader>(merged, Height);
        };
    };
}

const bool g_registered = [] {
    for (const TPage kind : {TPage::Text, TPage::Photo}) {
        for (const bool halved : {false, true}) {
            // The document is made on first use, shared by both sides.
            auto document = std::make_shared<Vtrl::CPtr<Image::IImageDocument>>();
            const auto made = [document, kind, halved] {
                if (document->IsNull()) {
                    *document = Document(kind, halved);
                }
            };
            const BenchPage::CMaker ours = Ours(document);
            const BenchPage::CMaker peer = Peer(document);
            const std::string name = std::string("A4 colour document, ") + (kind == TPage::Text ? "text" : "photo") +
                                     (halved ? ", halved chroma" : ", full chroma") +
                                     "/200 background colours vs full-page merge";
            BenchPage::RegisterRatio(
                name,
                [made, ours] {
                    made();
                    return ours();
                },
                [made, peer] {
                    made();
                    return peer();
                },
                9);
        }
    }
    return true;
}();

} // namespace
