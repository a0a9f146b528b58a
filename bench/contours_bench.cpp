// Connected components as regions and crack-code contours of black-and-white pages: the A4 text
// page, the bundled real page thresholded, and combs (many arms joined in one row below) at one
// and four times the page's area for the growth per black pixel. Beside Leptonica's pixConnComp
// (8-connected, boxes and pixel images) and OpenCV's connectedComponents (8-connected, labels) and
// findContours (two-level hierarchy, every crack point) on the same page, each on one thread.
#include <benchmark/benchmark.h>

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Image/image.h"
#include "Image/imageservices.h"
#include "Vtrl/module.h"
#include "benchimages.h"
#include "lines/connectedcomponentsfinder.h"
#include "lines/contourimage.h"
#include "pagegenerator.h"
#include "peerratio.h"
#include "rle/rleimagebody.h"

#if LUMIVEX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#if LUMIVEX_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

namespace {

// Builds black-and-white pages and times component finding and contour tracing on them beside two
// peer libraries. FromDense turns a byte-per-pixel page into strokes and counts its black pixels,
// so both forms of a CPage describe the same picture. Page() keeps the finished pages for the life
// of the program, and the maker functions borrow them by reference. A maker's outer lambda
// converts the page to the input its library wants, and the run it returns does only the analysis.
// The static initialiser at the end registers the rows, before main starts.
struct CPage {
    int width = 0;
    int height = 0;
    // Strokes of all rows from top to bottom, each row closed by RleTerminator; an empty row is
    // the terminator alone.
    std::vector<Image::CRleStroke> lines;
    // One byte per pixel, rows packed without padding, non-zero meaning black.
    std::vector<uint8_t> dense;
    // Number of black pixels, the divisor of the per-pixel rows.
    int64_t black = 0;
};

// Scans each row for runs of non-zero bytes. `dense` must hold width * height bytes, and the width
// must fit in int16_t, because stroke ends are narrowed to it.
CPage FromDense(int width, int height, std::vector<uint8_t> dense)
{
    CPage page;
    page.width = width;
    page.height = height;
    page.dense = std::move(dense);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = page.dense.data() + size_t(y) * size_t(width);
        for (int x = 0; x < width;) {
            if (row[x] == 0) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < width && row[x] != 0) {
                ++x;
            }
            page.black += x - start;
            // The end is exclusive: a row 0 1 1 0 1 gives {1, 3} and {4, 5}, and adds 2 + 1 = 3 to
            // the black count.
            page.lines.push_back({int16_t(start), int16_t(x)});
        }
        // Written for empty rows too, since a reader of the strokes finds the next row only by its
        // terminator.
        page.lines.push_back(RleTerminator);
    }
    return page;
}

// Paints the generator's strokes into bytes and lets FromDense encode them again, so this page
// gets its black count and its dense form in the same way as the others.
CPage TextPage()
{
    int64_t strokes = 0;
    const std::vector<Image::CRleStroke> lines =
        BenchPage::MakeRleTextPage(20240611, BenchPage::A4Width, BenchPage::A4Height, strokes);
    std::vector<uint8_t> dense(size_t(BenchPage::A4Width) * BenchPage::A4Height, 0);
    const Image::CRleStroke* line = lines.data();
    // The inner loop stops on the row's terminator and the outer ++line steps over it to the next
    // row.
    for (int y = 0; y < BenchPage::A4Height; ++y, ++line) {
        for (; !IsRleTerminator(*line); ++line) {
            std::fill(dense.begin() + y * BenchPage::A4Width + line->Start,
                      dense.begin() + y * BenchPage::A4Width + line->End, uint8_t{1});
        }
    }
    return FromDense(BenchPage::A4Width, BenchPage::A4Height, std::move(dense));
}

// A file that can't be opened or decoded gives a default CPage: zero size, no strokes, no black
// pixels.
CPage RealPage()
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    const std::string path = std::string(LUMIVEX_SOURCE_DIR) + "/examples/pages/nettle-compatibility.png";
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        return {};
    }
    // Must come after the header is read, which fills in the file's own format, and before the
    // buffer is sized, because PNG_IMAGE_SIZE depends on the format.
    image.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> light(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, light.data(), 0, nullptr) == 0) {
        return {};
    }
    // Dark becomes 1 and light 0: a level of 127 counts as black, 128 as white.
    for (uint8_t& l : light) {
        l = l < 128 ? 1 : 0;
    }
    return FromDense(int(image.width), int(image.height), std::move(light));
}

// Teeth one pixel wide every other column, all joined by the last row.
CPage Comb(int width, int height)
{
    std::vector<uint8_t> dense(size_t(width) * size_t(height), 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // At 5 x 3 the rows are 10101, 10101 and 11111: 11 black pixels in a single component,
            // whose arms meet only when a top-down scan reaches the last row.
            dense[size_t(y) * size_t(width) + size_t(x)] = (x % 2 == 0 || y == height - 1) ? 1 : 0;
        }
    }
    return FromDense(width, height, std::move(dense));
}

Vtrl::CPtr<Image::IImage> MakeImage(const CPage& page)
{
    Vtrl::InitializeModules();
    const auto services = Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices");
    return BenchPage::MakeRleImage(*services, page.lines, page.width, page.height);
}

// The stroke count passed to Create includes the row terminators, so the buffer has room for the
// whole copy.
CRLEImageDataPtr MakeData(const CPage& page)
{
    CRLEImageDataPtr data = CRLEImageData::Create(page.width, page.height, static_cast<int32_t>(page.lines.size()));
    std::copy(page.lines.begin(), page.lines.end(), data->GetStrokes());
    return data;
}

// The page is captured by reference, so it must outlive the maker; the pages from Page() do. The
// run keeps the image alive through its own pointer and fills a new array each time.
BenchPage::CMaker OurComponents(const CPage& page)
{
    return BenchPage::Shared([&page]() -> BenchPage::CRun {
        const Vtrl::CPtr<Image::IImage> image = MakeImage(page);
        return [image] {
            Vtrl::CObjectArray<Image::IRegion> regions;
            Image::FindConnectedComponents(image, regions);
            benchmark::DoNotOptimize(regions.GetSize());
        };
    });
}

// Constructs a new CContourImage in each run, so no run can reuse an earlier trace; the strokes
// are copied once, in the set-up.
BenchPage::CMaker OurContours(const CPage& page)
{
    return BenchPage::Shared([&page]() -> BenchPage::CRun {
        const CRLEImageDataPtr data = MakeData(page);
        return [data] {
            const Vtrl::CPtr<Image::CContourImage> contours(new Image::CContourImage(data));
            benchmark::DoNotOptimize(contours->GetContours().GetFirstChild());
        };
    });
}

#if LUMIVEX_HAVE_OPENCV
BenchPage::CMaker OpenCvComponents(const CPage& page)
{
    return BenchPage::Shared([&page]() -> BenchPage::CRun {
        cv::setNumThreads(1);
        auto mat = std::make_shared<cv::Mat>(page.height, page.width, CV_8U);
        // A Mat that allocates its own pixels has no gap between rows, so the one index k
        // addresses the same pixel in both buffers.
        for (size_t k = 0; k < page.dense.size(); ++k) {
            mat->data[k] = page.dense[k] != 0 ? 255 : 0;
        }
        return [mat] {
            cv::Mat labels;
            benchmark::DoNotOptimize(cv::connectedComponents(*mat, labels, 8, CV_32S));
        };
    });
}

BenchPage::CMaker OpenCvContours(const CPage& page)
{
    return BenchPage::Shared([&page]() -> BenchPage::CRun {
        cv::setNumThreads(1);
        auto mat = std::make_shared<cv::Mat>(page.height, page.width, CV_8U);
        for (size_t k = 0; k < page.dense.size(); ++k) {
            mat->data[k] = page.dense[k] != 0 ? 255 : 0;
        }
        // The output vectors are local to the run, so their allocation is timed, as the building
        // of CContourImage is on our side.
        return [mat] {
            std::vector<std::vector<cv::Point>> contours;
            std::vector<cv::Vec4i> hierarchy;
            cv::findContours(*mat, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_NONE);
            benchmark::DoNotOptimize(contours.size());
        };
    });
}
#endif

#if LUMIVEX_HAVE_LEPTONICA
BenchPage::CMaker LeptonicaComponents(const CPage& page)
{
    return BenchPage::Shared([&page]() -> BenchPage::CRun {
        // pixDestroy wants the address of a pointer and clears it; the deleter's parameter is a
        // copy, which may be cleared.
        std::shared_ptr<PIX> pix(pixCreate(page.width, page.height, 1), [](PIX* p) { pixDestroy(&p); });
        l_uint32* data = pixGetData(pix.get());
        // Rows are padded to whole 32-bit words: a width of 33 takes 2 words, so row 3 starts at
        // word 6. pixCreate clears the bits, so only black pixels need setting.
        const int wpl = pixGetWpl(pix.get());
        for (int y = 0; y < page.height; ++y) {
            for (int x = 0; x < page.width; ++x) {
                if (page.dense[size_t(y) * size_t(page.width) + size_t(x)] != 0) {
                    SET_DATA_BIT(data + y * wpl, x);
                }
            }
        }
        return [pix] {
            PIXA* pixa = nullptr;
            BOXA* boxa = pixConnComp(pix.get(), &pixa, 8);
            benchmark::DoNotOptimize(boxa);
            // The caller owns both the boxes and the component images; freeing them inside the run
            // keeps memory from growing with the iterations.
            boxaDestroy(&boxa);
            pixaDestroy(&pixa);
        };
    });
}
#endif

// The first call builds all the pages, whichever index it asks for; later calls only return a
// reference. Any index other than 0, 1 or 2 gives the large comb.
const CPage& Page(int which)
{
    static const CPage text = TextPage();
    static const CPage real = RealPage();
    static const CPage comb1 = Comb(BenchPage::A4Width, BenchPage::A4Height);
    static const CPage comb4 = Comb(2 * BenchPage::A4Width, 2 * BenchPage::A4Height);
    switch (which) {
    case 0:
        return text;
    case 1:
        return real;
    case 2:
        return comb1;
    default:
        return comb4;
    }
}

// Time per black pixel, in nanoseconds, of one run of `maker`.
void RegisterPerPixel(const std::string& name, int which, BenchPage::CMaker (*maker)(const CPage&))
{
    BenchPage::Register(name.c_str(), [which, maker](benchmark::State& state) {
        const CPage& page = Page(which);
        const BenchPage::CRun run = maker(page)();
        for (auto _ : state) {
            run();
        }
        // The rate is value * iterations / seconds, and kInvert turns it over. With 2,000,000
        // black pixels and 10 ms a run, 0.002 / 0.01 = 0.2 becomes 5 ns per pixel.
        state.counters["ns_per_black_pixel"] = benchmark::Counter(
            double(page.black) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    });
}

const bool g_registered = [] {
    const char* names[] = {"A4Text", "RealPage"};
    for (int which = 0; which < 2; ++which) {
        const std::string page = names[which];
        // The lambdas capture the index rather than the page, so Page() is not called until a
        // row's maker is.
        BenchPage::RegisterSide("Components/" + page + "/Ours", [which] { return OurComponents(Page(which))(); });
        BenchPage::RegisterSide("Contours/" + page + "/Ours", [which] { return OurContours(Page(which))(); });
#if LUMIVEX_HAVE_LEPTONICA
        BenchPage::RegisterRatio(
            "Components/" + page + "/OursOverLeptonicaConnComp", [which] { return OurComponents(Page(which))(); },
            [which] { return LeptonicaComponents(Page(which))(); });
#endif
#if LUMIVEX_HAVE_OPENCV
        BenchPage::RegisterRatio(
            "Components/" + page + "/OursOverOpenCvConnectedComponents",
            [which] { return OurComponents(Page(which))(); }, [which] { return OpenCvComponents(Page(which))(); });
        BenchPage::RegisterRatio(
            "Contours/" + page + "/OursOverOpenCvFindContours", [which] { return OurContours(Page(which))(); },
            [which] { return OpenCvContours(Page(which))(); });
#endif
    }
    // Doubling both sides gives four times the pixels, so equal figures for the two combs mean
    // time that grows linearly with the black pixels.
    RegisterPerPixel("Components/Comb1x/Ours", 2, OurComponents);
    RegisterPerPixel("Components/Comb4x/Ours", 3, OurComponents);
    RegisterPerPixel("Contours/Comb1x/Ours", 2, OurContours);
    RegisterPerPixel("Contours/Comb4x/Ours", 3, OurContours);
    return true;
}();

} // namespace
