// Binarization quality on real pages: 300 dpi gray crops rendered from PDFs of Debian documentation
// packages (bench/pages, listed in its SOURCE.md), clean and degraded as a scanner and a camera
// degrade them (degradedpages.h: uneven light, a gutter shadow, stains, fading, blur, noise, and
// the other side of the sheet showing through), fixed seeds. The truth is the clean render
// thresholded at half intensity. Every method binarizes the same pixels on one thread: the main
// binarizer with its default parameters, with brightness adjustment, without texture smoothing and
// with the cell search unbounded (as it was before blank paper in shadow stayed white), the old
// and the fast binarizer, and as peers a global Otsu threshold, OpenCV's Gaussian adaptive
// threshold and Leptonica's tiled Sauvola.
//
// A plain program that prints tables: F-measure, precision, recall (%) and PSNR (dB) as means
// over the clean and over the degraded pages, the F-measure of every page, and the worst pages of
// the main binarizer. `realpages_bench [--write FOLDER] [PAGES_FOLDER]`; the pages default to the
// source tree's.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <png.h>

#include "Image/imagereaders.h"
#include "Image/transformfunctions.h"
#include "Vtrl/module.h"
#include "binarization/binarizationparams.h"
#include "binarization/mainbinarizer.h"
#include "binarization/mainbinarizerstages.h"
#include "binarization/oldbinarizationparams.h"
#include "binarization/oldbinarizer.h"
#include "binarization/thresholdmap.h"
#include "degradedpages.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "pngpages.h"

#if defined(LUMIVEX_HAVE_LEPTONICA)
#include "leptonicapages.h"
#endif

#if defined(LUMIVEX_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// A page: darkness bytes (the library's gray), the truth (1 ink) and a name.
struct CPage {
    std::string name;
    // "clean" for the render itself, otherwise a name from Degradations(); the tables group the
    // pages by this string.
    std::string condition;
    int width = 0;
    int height = 0;
    // Row after row without padding, width * height bytes, 255 the darkest.
    std::vector<uint8_t> darkness;
    // Always taken from the clean render, also on a degraded page, so a score tells how much of
    // the original ink was recovered. Same layout as darkness.
    std::vector<uint8_t> truth;
};

// The degradations, each with its own seed; the show-through takes the next page as the back.
std::vector<std::pair<const char*, BenchPage::CDegradation>> Degradations()
{
    // Fields not set here keep the defaults of CDegradation, so each block lists only what sets
    // its condition apart.
    BenchPage::CDegradation scanner;
    scanner.blurSigma = 1.0;
    scanner.slope = 0.3;
    scanner.noiseSigma = 5;
    BenchPage::CDegradation gutter;
    gutter.slope = 0.45;
    gutter.gutterShadow = 0.5;
    gutter.noiseSigma = 6;
    BenchPage::CDegradation stains;
    stains.blurSigma = 1.2;
    stains.slope = 0.2;
    stains.stains = 8;
    stains.inkFading = 110;
    stains.noiseSigma = 9;
    BenchPage::CDegradation camera;
    camera.blurSigma = 1.6;
    camera.slope = 0.5;
    camera.noiseSigma = 12;
    camera.saltAndPepper = 0.002;
    BenchPage::CDegradation faded;
    faded.slope = 0.15;
    faded.contrast = 0.35;
    faded.inkFading = 60;
    faded.noiseSigma = 3;
    BenchPage::CDegradation showThrough;
    showThrough.slope = 0.15;
    showThrough.showThrough = 0.35;
    showThrough.noiseSigma = 4;
    // The order matters twice: LoadPages hands out seeds along it, and the table by condition
    // takes its columns from it. An entry put in the middle changes the noise of the ones after
    // it.
    return {{"scanner", scanner}, {"gutter", gutter}, {"stains", stains},
            {"camera", camera},   {"faded", faded},   {"show-through", showThrough}};
}

// Works in two passes, because the back of a page comes from another page: first all clean renders
// are read, then each gives one clean entry followed by its degraded ones in the order of
// Degradations(). The count of pages that main prints relies on this fixed number of entries for
// each render.
std::vector<CPage> LoadPages(const std::string& folder)
{
    struct CClean {
        std::string name;
        int width, height;
        std::vector<uint8_t> light;
    };
    std::vector<CClean> clean;
    for (const std::string& name : BenchPage::PngStems(folder)) {
        int width = 0, height = 0;
        std::vector<uint8_t> light = BenchPage::ReadGrayPng(folder + "/" + name + ".png", width, height);
        // A file that cannot be read is left out without a message, and the run goes on with the
        // others.
        if (!light.empty()) {
            clean.push_back({name, width, height, std::move(light)});
        }
    }
    std::vector<CPage> pages;
    const auto degradations = Degradations();
    for (size_t k = 0; k < clean.size(); ++k) {
        const CClean& c = clean[k];
        CPage page{c.name, "clean", c.width, c.height, {}, {}};
        std::vector<float> coverage(c.light.size());
        for (size_t i = 0; i < c.light.size(); ++i) {
            // A light value of 200 gives darkness 55, truth 0 and coverage 55 / 255, about 0.216.
            // The cut is sharp: 127 is ink, 128 is paper.
            page.darkness.push_back(static_cast<uint8_t>(255 - c.light[i]));
            page.truth.push_back(c.light[i] < 128 ? 1 : 0);
            coverage[i] = static_cast<float>(255 - c.light[i]) / 255.0f;
        }
        // The back: the next page of the same size, its coverage.
        std::vector<float> back;
        // Starts at the following page, wraps around, and stops at the first match because the
        // back is then no longer empty. Since j stays below the number of pages, a page is never
        // its own back: with three pages and k = 2 the candidates are 0, then 1. If no other page
        // has this size, the back stays empty.
        for (size_t j = 1; j < clean.size() && back.empty(); ++j) {
            const CClean& other = clean[(k + j) % clean.size()];
            if (other.width == c.width && other.height == c.height) {
                for (const uint8_t l : other.light) {
                    back.push_back(static_cast<float>(255 - l) / 255.0f);
                }
            }
        }
        // Copied before the page is moved into the list, because each degraded version needs it
        // too.
        const std::vector<uint8_t> truth = page.truth;
        pages.push_back(std::move(page));
        // Each page has sixteen seeds to itself, of which the six degradations use six: page 0
        // takes 1000 to 1005 and page 1 starts at 1016. With more than sixteen degradations
        // neighbouring pages would share seeds.
        uint32_t seed = 1000 + static_cast<uint32_t>(k) * 16;
        for (const auto& [condition, how] : degradations) {
            BenchPage::CDegradedPage degraded =
                BenchPage::DegradeCoverage(coverage, truth, back, seed++, c.width, c.height, how);
            pages.push_back({c.name, condition, c.width, c.height, std::move(degraded.darkness), truth});
        }
    }
    return pages;
}

// --- The methods ---------------------------------------------------------------------------------

Vtrl::CPtr<Image::IImage> GrayImage(const CPage& page)
{
    const Vtrl::CPtr<Image::CImageInfo> info(new Image::CImageInfo(page.width, page.height, 300, 300));
    const Vtrl::CPtr<Image::IImage> image(new Image::CMemoryGrayImage(Vtrl::CPtr<Image::IImageInfo>(info.Get()), 16));
    const Vtrl::CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(image);
    for (int y = 0; y < page.height; ++y) {
        // The bytes are already the library's gray and go in unchanged. Copying line by line
        // through the writer keeps the packed rows of the page independent of how the image lays
        // out its lines. The cast comes before the product, so the offset is computed in size_t.
        std::memcpy(writer->LockLine(y), page.darkness.data() + static_cast<size_t>(y) * page.width,
                    static_cast<size_t>(page.width));
        writer->UnlockLine(y);
    }
    return image;
}

// 1 black, 0 white.
std::vector<uint8_t> BlackPixels(const Vtrl::CPtr<Image::IImage>& image, int width, int height)
{
    // Starts all white, so only the strokes have to be painted.
    std::vector<uint8_t> bits(static_cast<size_t>(width) * height, 0);
    const Vtrl::CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(image);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bits.data() + static_cast<size_t>(y) * width;
        // A line is a list of strokes closed by a terminator, and End is not part of the stroke: 3
        // to 6 paints pixels 3, 4 and 5. A line with the terminator alone stays white. Nothing is
        // clipped here, so the strokes must lie within the given width.
        for (const Image::CRleStroke* s = reader->LockLine(y); !IsRleTerminator(*s); ++s) {
            std::fill(row + s->Start, row + s->End, uint8_t{1});
        }
        reader->UnlockLine(y);
    }
    return bits;
}

// Goes through Transform as a caller would. Both switches are set explicitly in every variant, so
// the row called default means brightness off and smoothing on, whatever a new parameter object
// starts with.
std::vector<uint8_t> MainBinarizer(const CPage& page, bool brightness, bool smoothing)
{
    const Vtrl::CPtr<Image::CBinarizationParams> params(new Image::CBinarizationParams());
    params->SetBrightnessAdjustment(brightness);
    params->SetTextureSmoothing(smoothing);
    return BlackPixels(Image::CMainBinarizer().Transform(GrayImage(page).Get(), params.Get(), nullptr), page.width,
                       page.height);
}

// The main binarizer's last stages with the cell search unbounded, at full size (300 dpi pages
// are not downscaled): the binarizer as it was before blank paper in shadow stayed white.
std::vector<uint8_t> MainBinarizerUnbounded(const CPage& page)
{
    const Vtrl::CPtr<Image::CBinarizationParams> params(new Image::CBinarizationParams());
    const Vtrl::CPtr<Image::IImage> source = GrayImage(page);
    // Carries what AnalysePage finds (layout, working image, objects, retry data) to the stages
    // below, so it has to live until the last row is thresholded.
    Image::CMainBinarizerRun run;
    // The analysis can settle a page by itself; a non-null image is then the final result and the
    // cell stages are skipped.
    if (const Vtrl::CPtr<Image::IImage> early = Image::AnalysePage(run, source, *params)) {
        return BlackPixels(early, page.width, page.height);
    }
    const Image::CMainBinarizerLayout& layout = run.layout;
    // The steps below hold only at full size, since they match page row y with map row y / 2. A
    // downscaled page goes through the ordinary binarizer, so its score here equals that of the
    // default row.
    if (layout.downscaled) {
        return MainBinarizer(page, false, true);
    }
    std::vector<Image::CCellHistogram> cells(static_cast<size_t>(layout.cellColumns) * layout.cellRows);
    Image::CThresholdMap map;
    {
        // Each pass over the working image has a row reader of its own, closed with its block
        // before the next pass opens another.
        Image::CGrayRows work(run.work);
        Image::BuildThresholdMap(run.objects, work, layout, map, cells);
    }
    // The order is fixed: the cells are gathered together with the map, then prepared, then tested
    // for usable statistics, and only then used to fill the map.
    Image::PrepareCellHistograms(cells, layout.cellColumns, layout.cellRows);
    // Without cell statistics there is nothing to derive local thresholds from, so the fast
    // binarizer takes the page.
    if (!Image::HasCellStatistics(cells)) {
        return BlackPixels(Image::BinarizeWithFastBinarizer(source), page.width, page.height);
    }
    {
        Image::CGrayRows work(run.work);
        // The last argument is the point of this variant: it lifts the bound on how far the search
        // for a usable cell may go.
        Image::FillThresholdMapFromCells(work, layout, Image::HasFewGrayLevels(run.prepared), cells, map,
                                         Image::UnboundedCellSearch);
    }
    // When the interpolation reports failure the map is not used, and the page falls back to the
    // fast binarizer as above.
    if (!Image::InterpolateThresholdMap(map)) {
        return BlackPixels(Image::BinarizeWithFastBinarizer(source), page.width, page.height);
    }
    // Comes after the interpolation, which would otherwise work from the raised values.
    Image::RaiseThresholdOverObjects(run.objects, layout.workingSize.cx, map);
    std::vector<uint8_t> bits(static_cast<size_t>(page.width) * page.height);
    Image::CGrayRows work(run.work);
    std::unique_ptr<Image::CGrayRows> current;
    // The second image is opened only if the analysis asked for a retry; otherwise the row
    // function gets null both for it and for the retry rows.
    if (run.retry) {
        current = std::make_unique<Image::CGrayRows>(run.current);
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(page.width)), thresholds(static_cast<size_t>(page.width));
    for (int y = 0; y < page.height; ++y) {
        const uint8_t* pixels = Image::GetBinarizationRow(run.objects, run.retry ? &run.retryRows : nullptr, y,
                                                          work.Row(y), current ? current->Row(y) : nullptr, buffer);
        // A map entry covers 2 x 2 page pixels, so page rows 10 and 11 both use map row 5, each
        // entry stretched over two columns.
        Image::ExpandThresholdRow(map.Row(y / 2), map.Width(), 2, page.width, thresholds.data());
        for (int x = 0; x < page.width; ++x) {
            // Low values are ink here, the reverse of the darkness bytes in CPage, and a tie is
            // ink: at a threshold of 100, 100 is black and 101 white.
            bits[static_cast<size_t>(y) * page.width + x] = pixels[x] <= thresholds[static_cast<size_t>(x)];
        }
        // Rows up to y are finished with. The release waits until after the comparison because
        // pixels may point into a row of the reader.
        work.ReleaseBelow(y + 1);
        if (current) {
            current->ReleaseBelow(y + 1);
        }
    }
    return bits;
}

std::vector<uint8_t> OldBinarizer(const CPage& page)
{
    const Vtrl::CPtr<Image::COldBinarizationParams> params(new Image::COldBinarizationParams());
    return BlackPixels(Image::COldBinarizer().Transform(GrayImage(page).Get(), params.Get(), nullptr), page.width,
                       page.height);
}

// Also the fallback of MainBinarizerUnbounded, so on pages that end there both methods get the
// same score.
std::vector<uint8_t> FastBinarizer(const CPage& page)
{
    return BlackPixels(Image::BinarizeWithFastBinarizer(GrayImage(page)), page.width, page.height);
}

#if defined(LUMIVEX_HAVE_OPENCV)
// Reads the mask as one run of bytes, which needs a single-channel 8-bit matrix without gaps
// between rows. The masks that OpenCV allocates for the two callers are of that kind. Any non-zero
// byte becomes 1, the form Score needs.
std::vector<uint8_t> FromMask(const cv::Mat& mask)
{
    std::vector<uint8_t> bits(mask.total());
    for (size_t i = 0; i < bits.size(); ++i) {
        bits[i] = mask.data[i] != 0;
    }
    return bits;
}

std::vector<uint8_t> Otsu(const CPage& page)
{
    const cv::Mat dark(page.height, page.width, CV_8UC1, const_cast<uint8_t*>(page.darkness.data()));
    cv::Mat ink;
    // With THRESH_OTSU the 0 passed as threshold is ignored and the value is picked from the
    // histogram. The input is darkness, so ink lies above the threshold and no inversion is
    // needed.
    cv::threshold(dark, ink, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    return FromMask(ink);
}

std::vector<uint8_t> GaussianAdaptive(const CPage& page)
{
    const cv::Mat dark(page.height, page.width, CV_8UC1, const_cast<uint8_t*>(page.darkness.data()));
    // Back to lightness, so that ink lies below its surroundings. The inverted threshold type then
    // marks it: with a local mean of 200, 190 is ink and 191 is not.
    const cv::Mat light = 255 - dark;
    cv::Mat ink;
    // A window of 31 pixels (about the height of a text line at 300 dpi), ink 10 below the mean.
    cv::adaptiveThreshold(light, ink, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY_INV, 31, 10);
    return FromMask(ink);
}
#endif

#if defined(LUMIVEX_HAVE_LEPTONICA)
std::vector<uint8_t> Sauvola(const CPage& page)
{
    std::vector<uint8_t> light(page.darkness.size());
    for (size_t i = 0; i < light.size(); ++i) {
        // Leptonica's Sauvola looks for dark text on a light ground, so darkness is inverted
        // first: 255 becomes 0.
        light[i] = static_cast<uint8_t>(255 - page.darkness[i]);
    }
    PIX* gray = BenchPage::GrayPix(light.data(), page.width, page.height);
    PIX* binary = nullptr;
    // Leptonica's suggested window (half size 15) and factor (0.34), in tiles of about 500 pixels.
    pixSauvolaBinarizeTiled(gray, 15, 0.34f, std::max(1, page.width / 500), std::max(1, page.height / 500), nullptr,
                            &binary);
    std::vector<uint8_t> bits(light.size(), 0);
    // If Leptonica gives no result the bits stay white, and the page counts with recall 0 and F 0
    // instead of stopping the run.
    if (binary != nullptr) {
        for (int y = 0; y < page.height; ++y) {
            // Rows of a PIX are padded to whole 32-bit words, so the offset counts words per line
            // and not pixels.
            const l_uint32* line = pixGetData(binary) + static_cast<size_t>(y) * pixGetWpl(binary);
            for (int x = 0; x < page.width; ++x) {
                // In a 1-bit PIX a set bit is black, so the bit is the ink flag as it stands. The
                // macro takes care of the bit order within the word.
                bits[static_cast<size_t>(y) * page.width + x] = static_cast<uint8_t>(GET_DATA_BIT(line, x));
            }
        }
        pixDestroy(&binary);
    }
    pixDestroy(&gray);
    return bits;
}
#endif

// One row of the tables: a label and a function that turns a page into width * height bytes, 1 for
// ink and 0 for paper.
struct CMethod {
    const char* name;
    std::function<std::vector<uint8_t>(const CPage&)> run;
};

// The first entry has to stay the main binarizer with default parameters: main writes its images
// under --write and ranks the worst pages by its scores. The order is also that of the table rows
// and of the numbered columns in the table of every page.
std::vector<CMethod> Methods()
{
    std::vector<CMethod> methods = {
        {"main, default parameters", [](const CPage& p) { return MainBinarizer(p, false, true); }},
        {"main, brightness adjustment on", [](const CPage& p) { return MainBinarizer(p, true, true); }},
        {"main, texture smoothing off", [](const CPage& p) { return MainBinarizer(p, false, false); }},
        {"main, unbounded cell search (before)", MainBinarizerUnbounded},
        {"old binarizer", OldBinarizer},
        {"fast binarizer", FastBinarizer},
    };
#if defined(LUMIVEX_HAVE_OPENCV)
    methods.push_back({"Otsu (OpenCV, global)", Otsu});
    methods.push_back({"OpenCV adaptive Gaussian", GaussianAdaptive});
#endif
#if defined(LUMIVEX_HAVE_LEPTONICA)
    methods.push_back({"Leptonica Sauvola (tiled)", Sauvola});
#endif
    return methods;
}

// --- Scores --------------------------------------------------------------------------------------

struct CScore {
    // The first three are fractions from 0 to 1, multiplied by 100 only when printed; psnr is
    // already in dB.
    double f = 0, precision = 0, recall = 0, psnr = 0;
};

// Compares pixel by pixel with bit operations, so both vectors may hold only 0 and 1, and the
// result must be at least as long as the truth. Result 1 1 0 0 against truth 1 0 1 0 gives one
// hit, one false and one missed pixel: precision, recall and F are 0.5, and PSNR is 10 log10(4 /
// 2), about 3 dB.
CScore Score(const std::vector<uint8_t>& result, const std::vector<uint8_t>& truth)
{
    int64_t tp = 0, fp = 0, fn = 0;
    for (size_t i = 0; i < truth.size(); ++i) {
        tp += result[i] & truth[i];
        fp += result[i] & (truth[i] ^ 1);
        fn += (result[i] ^ 1) & truth[i];
    }
    CScore score;
    score.precision = tp + fp > 0 ? double(tp) / double(tp + fp) : 0;
    score.recall = tp + fn > 0 ? double(tp) / double(tp + fn) : 0;
    // The tests for zero avoid a division by zero. A page without ink in its truth gets F 0 even
    // if the result is blank too, although its PSNR is then 99.
    score.f = tp > 0 ? 2.0 * tp / (2.0 * tp + fp + fn) : 0;
    const int64_t wrong = fp + fn;
    // On pixels of 0 and 1 the mean squared error is the share of wrong pixels, so one wrong pixel
    // in 1000 gives 30 dB. A perfect page would be infinite; 99 keeps the means finite.
    score.psnr = wrong == 0 ? 99.0 : 10.0 * std::log10(double(truth.size()) / double(wrong));
    return score;
}

// Averages the scores of the pages, so a page counts the same whatever its size, and the mean F is
// not the F of the mean precision and recall. An empty list gives zeros, since the loop that
// divides never runs.
CScore Mean(const std::vector<CScore>& scores)
{
    CScore mean;
    for (const CScore& s : scores) {
        mean.f += s.f / scores.size();
        mean.precision += s.precision / scores.size();
        mean.recall += s.recall / scores.size();
        mean.psnr += s.psnr / scores.size();
    }
    return mean;
}

// Writes lightness bytes as an 8-bit gray PNG.
void WriteGrayPng(const std::string& path, int width, int height, const std::vector<uint8_t>& light)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_GRAY;
    // A row stride of 0 means packed rows. A failed write is only reported, so the measurements go
    // on; the folder has to exist, as it is not created here.
    if (!png_image_write_to_file(&image, path.c_str(), 0, light.data(), 0, nullptr)) {
        std::printf("cannot write %s\n", path.c_str());
    }
}

} // namespace

// Runs each method once on each page, keeps the scores, and prints every table from them, so
// nothing is binarized twice. Returns 1 when no page could be loaded.
int main(int argc, char** argv)
{
    // `--write FOLDER`: every rendering and the main binarizer's result with default parameters
    // go into FOLDER as PNGs, for looking at what went wrong.
    std::string folder = std::string(LUMIVEX_SOURCE_DIR) + "/bench/pages";
    std::string written;
    for (int a = 1; a < argc; ++a) {
        // The folder after the switch is consumed here as well. Of several other arguments the
        // last one names the pages folder.
        if (std::string(argv[a]) == "--write" && a + 1 < argc) {
            written = argv[++a];
        } else {
            folder = argv[a];
        }
    }
    Vtrl::InitializeModules();
    Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(TRANSFORMER_MODULE));
    const std::vector<CPage> pages = LoadPages(folder);
    if (pages.empty()) {
        std::printf("No pages in %s: render them with scripts/render-bench-pages.sh (it needs poppler-utils and\n"
                    "the documentation packages named in bench/pages/SOURCE.md).\n",
                    folder.c_str());
        return 1;
    }
    const std::vector<CMethod> methods = Methods();
#if !defined(LUMIVEX_HAVE_OPENCV)
    std::printf("OpenCV is not installed: its rows are missing.\n");
#endif
#if !defined(LUMIVEX_HAVE_LEPTONICA)
    std::printf("Leptonica is not installed: its row is missing.\n");
#endif
    // The division is exact because LoadPages adds one clean entry and one for each degradation:
    // 70 renderings with six degradations are 10 pages.
    std::printf("%zu page renderings (%zu pages, clean and %zu degradations) from %s, one thread.\n\n", pages.size(),
                pages.size() / (1 + Degradations().size()), Degradations().size(), folder.c_str());
    // scores[method][page]
    std::vector<std::vector<CScore>> scores(methods.size());
    for (size_t m = 0; m < methods.size(); ++m) {
        for (const CPage& page : pages) {
            const std::vector<uint8_t> bits = methods[m].run(page);
            scores[m].push_back(Score(bits, page.truth));
            if (m == 0 && !written.empty()) {
                std::vector<uint8_t> light(page.darkness.size()), result(bits.size());
                for (size_t i = 0; i < light.size(); ++i) {
                    light[i] = static_cast<uint8_t>(255 - page.darkness[i]);
                    // Ink flags back to lightness: 1 becomes black, 0 white.
                    result[i] = bits[i] ? 0 : 255;
                }
                const std::string stem = written + "/" + page.name + "-" + page.condition;
                WriteGrayPng(stem + ".png", page.width, page.height, light);
                WriteGrayPng(stem + "-main.png", page.width, page.height, result);
            }
        }
    }
    std::printf("Means over the pages (%%, PSNR in dB)\n\n");
    std::printf("| method | clean F | P | R | PSNR | degraded F | P | R | PSNR |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (size_t m = 0; m < methods.size(); ++m) {
        std::vector<CScore> clean, degraded;
        for (size_t p = 0; p < pages.size(); ++p) {
            (pages[p].condition == std::string("clean") ? clean : degraded).push_back(scores[m][p]);
        }
        // An empty group, such as no degraded pages, prints as zeros and not as an error.
        const CScore c = Mean(clean), d = Mean(degraded);
        std::printf("| %s | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f |\n", methods[m].name, 100 * c.f,
                    100 * c.precision, 100 * c.recall, c.psnr, 100 * d.f, 100 * d.precision, 100 * d.recall, d.psnr);
    }
    // Text pages (prose, code, tables, forms, figures) apart from the pictures (photographs and
    // shaded images), whose half-intensity truth is a matter of taste.
    const auto isPicture = [](const CPage& page) {
        // A search from the end limited to position 0 can match only at the start, so this is a
        // prefix test: "photo-1" is a picture, "my-photo-1" is not.
        return page.name.rfind("photo-", 0) == 0 || page.name.rfind("image-", 0) == 0;
    };
    std::printf("\nMean F (%%) of the text pages and of the pictures (photo-, image-)\n\n");
    std::printf("| method | text clean | text degraded | pictures clean | pictures degraded |\n");
    std::printf("|---|---|---|---|---|\n");
    for (size_t m = 0; m < methods.size(); ++m) {
        std::vector<CScore> groups[4];
        for (size_t p = 0; p < pages.size(); ++p) {
            // Pictures add 2 and degraded pages add 1, so the groups 0 to 3 are text clean, text
            // degraded, pictures clean and pictures degraded, the order of the columns.
            groups[(isPicture(pages[p]) ? 2 : 0) + (pages[p].condition == std::string("clean") ? 0 : 1)].push_back(
                scores[m][p]);
        }
        std::printf("| %s | %.1f | %.1f | %.1f | %.1f |\n", methods[m].name, 100 * Mean(groups[0]).f,
                    100 * Mean(groups[1]).f, 100 * Mean(groups[2]).f, 100 * Mean(groups[3]).f);
    }
    std::printf("\nMean F (%%) by condition\n\n| method |");
    // The clean pages come first and the rest follow Degradations(), so the header and the cells
    // below walk the same list.
    std::vector<std::string> conditions = {"clean"};
    for (const auto& [condition, how] : Degradations()) {
        conditions.push_back(condition);
    }
    for (const std::string& c : conditions) {
        std::printf(" %s |", c.c_str());
    }
    std::printf("\n|---|");
    for (size_t c = 0; c < conditions.size(); ++c) {
        std::printf("---|");
    }
    std::printf("\n");
    for (size_t m = 0; m < methods.size(); ++m) {
        std::printf("| %s |", methods[m].name);
        for (const std::string& c : conditions) {
            std::vector<CScore> some;
            for (size_t p = 0; p < pages.size(); ++p) {
                if (pages[p].condition == c) {
                    some.push_back(scores[m][p]);
                }
            }
            std::printf(" %.1f |", 100 * Mean(some).f);
        }
        std::printf("\n");
    }
    std::printf("\nF (%%) of every page: methods in the order above\n\n| page | condition |");
    for (size_t m = 0; m < methods.size(); ++m) {
        // The columns carry numbers to stay narrow; number n is the nth row of the tables above.
        std::printf(" %zu |", m + 1);
    }
    std::printf("\n|---|---|");
    for (size_t m = 0; m < methods.size(); ++m) {
        std::printf("---|");
    }
    std::printf("\n");
    for (size_t p = 0; p < pages.size(); ++p) {
        std::printf("| %s | %s |", pages[p].name.c_str(), pages[p].condition.c_str());
        for (size_t m = 0; m < methods.size(); ++m) {
            std::printf(" %.1f |", 100 * scores[m][p].f);
        }
        std::printf("\n");
    }
    std::vector<size_t> order(pages.size());
    for (size_t p = 0; p < pages.size(); ++p) {
        order[p] = p;
    }
    // Sorts page indices and not the pages, because the same index has to find both the page and
    // its score. Ascending F puts the worst first.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return scores[0][a].f < scores[0][b].f; });
    std::printf("\nWorst pages of the main binarizer with default parameters\n\n");
    std::printf("| page | condition | F | P | R | PSNR |\n|---|---|---|---|---|---|\n");
    // The minimum keeps a run with fewer than ten renderings within the list.
    for (size_t k = 0; k < std::min<size_t>(10, order.size()); ++k) {
        const CScore& s = scores[0][order[k]];
        std::printf("| %s | %s | %.1f | %.1f | %.1f | %.1f |\n", pages[order[k]].name.c_str(),
                    pages[order[k]].condition.c_str(), 100 * s.f, 100 * s.precision, 100 * s.recall, s.psnr);
    }
    return 0;
}
