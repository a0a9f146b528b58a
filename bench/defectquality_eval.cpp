// Quality of the noise estimate, the high-noise decision and the glare detector on the committed
// real pages and on synthetic photographs of them, beside scikit-image's estimate_sigma and an
// OpenCV glare baseline (threshold, connected components, fitEllipse of the largest compact blob),
// which bench/defectquality_peers.py computes on the same pixels. Not part of CI: it needs
// python3-opencv and python3-skimage (scripts/packages.sh, LUMIVEX_EVALUATION_PACKAGES).
//
//   defectquality_eval [WORK_FOLDER]     (default /tmp/lumivex-defectquality; the images stay there)
//
// The peers run under LUMIVEX_PYTHON (default /usr/bin/python3, which the Debian packages serve).
//
// The recipe, everything from fixed seeds (the baseline's tuning uses seeds of its own):
// - pages: bench/pages/*.png and bench/pages/skew/*.png (1600-1700 x 1200 at 300 dpi);
// - photos: each page turned by up to 4 degrees and scaled to 70-90 % on a darker table with a
//   grain, lit unevenly (a slope of up to 25 % and a vignette), blurred with sigma 0.8;
// - noise: Gaussian of sigma 0, 1, 2, 4, 8, 16 on flat images and on the first pages and photos,
//   also after JPEG at quality 75;
// - glare: every other page and photo gets a spot, a bright elliptical Gaussian covering 1-6 % of
//   the image, at a random place, axes and angle, lifting the lightness towards white by a random
//   strength of 0.75-1 on its plateau.
// - blur: the pages of bench/pages (fitting the variance-of-Laplacian baseline's threshold) and
//   the held-out pages of bench/pages/skew, sharp, under a Gaussian of sigma 1, 1.5, 2, 3, 4 and
//   under motion of 5, 9, 15 pixels at a random angle, with noise of sigma 2, also after JPEG at
//   quality 75; labelled by bands of the blur: sharp (sigma up to 1, no motion), blurred but
//   legible (sigma 1.5-2, motion 5-9) and strongly blurred (sigma 3 on, motion 15).
// - the analyser: the held-out pages of bench/pages/skew and their photos (seeds 9900 on), each
//   with or without a glare spot, sharp or under a Gaussian of sigma 2 or 4 or motion of 9
//   pixels, under noise of sigma 2 or 16, measured through "Image.ImageDefectAnalyzer" created by
//   name with default parameters, as a host calls it; labels from the recipe (blurred: band 2 or
//   3; noisy: sigma 16; glare: a spot).
// Images are written as lightness PGM files into the work folder with a manifest; the library
// reads them as darkness, the library's gray convention. The analyser's images stay in memory.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "Image/image.h"
#include "Image/imagedefectanalyzer.h"
#include "Image/imagereaders.h"
#include "Image/transformfunctions.h"
#include "benchimages.h"
#include "benchsetup.h"
#include "degradedpages.h"
#include "pngpages.h"
#include "quality/blurtrainingfeatures.h"
#include "quality/imageblurdetector.h"
#include "quality/imageblurstatisticsanalyzerimpl.h"
#include "quality/imagedefectanalyzer.h"
#include "quality/imagedefectpreparation.h"
#include "quality/imageglaredetector.h"
#include "quality/imagehighnoiseleveldetector.h"
#include "quality/imagenoisestatisticscollectorimpl.h"

namespace {

// Lightness, 255 being white, in packed rows: pixel (x, y) is light[y * width + x]. The
// degradations below work on this form, and Darkness inverts it when the library is to read it.
struct CEvalImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> light;
};

// The drawn ellipse in pixels of the full image, with the angle in radians between its long axis
// and x. Without a spot everything stays 0, and the truth file carries those zeros.
struct CSpot {
    bool present = false;
    double cx = 0, cy = 0, semiMajor = 0, semiMinor = 0, angle = 0;
};

// Bilinear reading between four neighbours. Positions beyond the outermost pixel centres return
// `outside`, which lets a caller tell them from real values.
double Sample(const CEvalImage& image, double x, double y, double outside)
{
    if (x < 0 || y < 0 || x > image.width - 1 || y > image.height - 1) {
        return outside;
    }
    // On the last column int(x) would leave no right neighbour. Stepping back one gives fx = 1,
    // which reads exactly the last pixel: for width 1700 and x = 1699, x0 is 1698. The image must
    // be at least two pixels wide and high.
    const int x0 = std::min(int(x), image.width - 2);
    const int y0 = std::min(int(y), image.height - 2);
    const double fx = x - x0;
    const double fy = y - y0;
    const auto at = [&](int xx, int yy) { return double(image.light[size_t(yy) * size_t(image.width) + size_t(xx)]); };
    return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
           (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

// The page photographed: turned, scaled and set on a table, lit unevenly and blurred.
CEvalImage Photograph(const CEvalImage& page, uint32_t seed)
{
    // The draws depend on their order: angle, scale, table, slope and slope direction, then one
    // grain value per table pixel. Inserting or moving a draw changes every photograph made from
    // the same seed, and with it the figures.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    CEvalImage photo{page.width, page.height, std::vector<uint8_t>(page.light.size())};
    const double angle = (unit(random) * 8.0 - 4.0) * M_PI / 180.0;
    const double scale = 0.7 + 0.2 * unit(random);
    const double table = 50 + 70 * unit(random);
    const double slope = 0.25 * unit(random);
    const double slopeAngle = unit(random) * 2 * M_PI;
    std::normal_distribution<double> grain(0.0, 6.0);
    std::vector<float> plane(page.light.size());
    const double cx = page.width / 2.0;
    const double cy = page.height / 2.0;
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            // The mapping runs backwards, from the photo's pixel to the page, so no pixel is left
            // unfilled. Dividing by the scale shrinks the page: at 0.8 a page 1600 pixels wide
            // covers 1280 of them, and the table fills the rest.
            const double dx = (x - cx) / scale;
            const double dy = (y - cy) / scale;
            const double sx = std::cos(angle) * dx + std::sin(angle) * dy + cx;
            const double sy = -std::sin(angle) * dx + std::cos(angle) * dy + cy;
            double v = Sample(page, sx, sy, -1.0);
            // Page values are never negative, so the -1 passed to Sample marks the table without
            // doubt.
            if (v < 0) {
                v = table + grain(random);
            }
            // u measures the distance from the centre along the light's direction in page widths,
            // and u + 0.5 makes the darkening grow from one side to the other. r2 is 1 in the
            // corners, where the vignette takes 15 %.
            const double u = ((x - cx) * std::cos(slopeAngle) + (y - cy) * std::sin(slopeAngle)) / page.width;
            const double r2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (cx * cx + cy * cy);
            v *= (1.0 - slope * (u + 0.5)) * (1.0 - 0.15 * r2);
            plane[size_t(y) * size_t(page.width) + size_t(x)] = float(v);
        }
    }
    // Light, page and table are blurred together in floating point, and values are rounded once,
    // after the blur.
    BenchPage::BlurPlane(plane, page.width, page.height, 0.8);
    for (size_t i = 0; i < plane.size(); ++i) {
        photo.light[i] = uint8_t(std::clamp(std::lround(plane[i]), 0L, 255L));
    }
    return photo;
}

// Sigma 0 returns at once and leaves the image untouched. Sums are clipped to 0..255, so on
// near-white paper a large sigma loses part of its upper half: 250 + 16 becomes 255. The flat test
// images lie at 200, where sigma 16 is seldom clipped.
void AddNoise(CEvalImage& image, double sigma, uint32_t seed)
{
    if (sigma <= 0) {
        return;
    }
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    for (uint8_t& v : image.light) {
        v = uint8_t(std::clamp(std::lround(v + noise(random)), 0L, 255L));
    }
}

CSpot AddGlare(CEvalImage& image, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    CSpot spot;
    spot.present = true;
    // The ellipse's area is pi * semiMajor * semiMinor, from which the axes follow. On 1700 x 1200
    // a share of 0.03 is 61 200 pixels; with an aspect of 1.5 that gives semi-axes of about 114
    // and 171.
    const double share = 0.01 + 0.05 * unit(random);
    const double aspect = 1.0 + 1.5 * unit(random);
    const double area = share * image.width * image.height;
    spot.semiMinor = std::sqrt(area / (M_PI * aspect));
    spot.semiMajor = spot.semiMinor * aspect;
    spot.angle = unit(random) * M_PI;
    // A margin of the long semi-axis on every side keeps the whole ellipse inside the image at any
    // angle.
    spot.cx = spot.semiMajor + unit(random) * (image.width - 2 * spot.semiMajor);
    spot.cy = spot.semiMajor + unit(random) * (image.height - 2 * spot.semiMajor);
    const double strength = 0.75 + 0.25 * unit(random);
    // The factor lifts the Gaussian above 1, where it is cut flat. With 2.0 the plateau reaches to
    // about 0.59 of the axes, and on the ellipse's rim 2 * exp(-2), about 0.27 of the strength, is
    // left. Some light therefore falls outside the ellipse written down as truth.
    const double plateau = 1.5 + 2.0 * unit(random);
    const double c = std::cos(spot.angle);
    const double s = std::sin(spot.angle);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const double u = ((x - spot.cx) * c + (y - spot.cy) * s) / spot.semiMajor;
            const double v = (-(x - spot.cx) * s + (y - spot.cy) * c) / spot.semiMinor;
            // A Gaussian of half the axes, its top cut into a plateau.
            const double lift = strength * std::min(1.0, plateau * std::exp(-2.0 * (u * u + v * v)));
            uint8_t& value = image.light[size_t(y) * size_t(image.width) + size_t(x)];
            // Moves the value a share of the way to white, so it cannot pass 255: lightness 100
            // with a lift of 0.8 becomes 100 + 155 * 0.8 = 224. Dark and light pixels draw closer
            // together, so print fades under the spot.
            value = uint8_t(std::clamp(std::lround(value + (255.0 - value) * lift), 0L, 255L));
        }
    }
    return spot;
}

// Compresses the image in memory and decodes it back over the same pixels, which leaves the size
// unchanged and adds the compression's artefacts. One error manager serves both halves; libjpeg's
// standard one ends the program on a fatal error.
void JpegRoundTrip(CEvalImage& image, int quality)
{
    jpeg_compress_struct compress{};
    jpeg_error_mgr errors{};
    compress.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compress);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0 libjpeg allocates the output itself and enlarges it as needed.
    // Destroying the compressor does not release it, so it is freed at the end, after the
    // decompressor has read from it.
    jpeg_mem_dest(&compress, &buffer, &size);
    compress.image_width = JDIMENSION(image.width);
    compress.image_height = JDIMENSION(image.height);
    compress.input_components = 1;
    compress.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&compress);
    jpeg_set_quality(&compress, quality, TRUE);
    jpeg_start_compress(&compress, TRUE);
    // libjpeg advances next_scanline itself as rows are written, so the loop needs no counter of
    // its own.
    while (compress.next_scanline < compress.image_height) {
        JSAMPROW row = image.light.data() + size_t(compress.next_scanline) * size_t(image.width);
        jpeg_write_scanlines(&compress, &row, 1);
    }
    jpeg_finish_compress(&compress);
    jpeg_destroy_compress(&compress);
    jpeg_decompress_struct decompress{};
    decompress.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&decompress);
    jpeg_mem_src(&decompress, buffer, size);
    jpeg_read_header(&decompress, TRUE);
    jpeg_start_decompress(&decompress);
    while (decompress.output_scanline < decompress.output_height) {
        // The stream has one gray component, so a decoded row has exactly `width` bytes and fits
        // the place of the original row.
        JSAMPROW row = image.light.data() + size_t(decompress.output_scanline) * size_t(image.width);
        jpeg_read_scanlines(&decompress, &row, 1);
    }
    jpeg_finish_decompress(&decompress);
    jpeg_destroy_decompress(&decompress);
    std::free(buffer);
}

// Binary mode matters because the pixels follow the text header as raw bytes, and a newline
// conversion would shift them.
void WritePgm(const std::string& path, const CEvalImage& image)
{
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << image.width << " " << image.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(image.light.data()), std::streamsize(image.light.size()));
}

// Lightness 200 becomes darkness 55. Both library paths, RunBlur and RunOurs, and the analyser get
// their image through here.
Vtrl::CPtr<Image::IImage> Darkness(const CEvalImage& image)
{
    std::vector<uint8_t> dark(image.light.size());
    std::transform(image.light.begin(), image.light.end(), dark.begin(), [](uint8_t v) { return uint8_t(255 - v); });
    return BenchPage::MakeGrayImage(*BenchSetup::Services(), dark.data(), image.width, image.height);
}

// Motion blur: the mean of the page along a segment of `length` pixels at `angle`.
CEvalImage MotionBlur(const CEvalImage& image, double length, double angle)
{
    CEvalImage out{image.width, image.height, std::vector<uint8_t>(image.light.size())};
    // One tap more than the length, so taps lie at most one pixel apart: a length of 9 gives 10
    // taps at steps of 1. At least two are needed, because the step divides by taps - 1.
    const int taps = std::max(2, int(std::ceil(length)) + 1);
    const double dx = std::cos(angle) * length / (taps - 1);
    const double dy = std::sin(angle) * length / (taps - 1);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            double sum = 0;
            for (int t = 0; t < taps; ++t) {
                // Centred on the pixel, from -4.5 to 4.5 for ten taps, so the blur does not shift
                // the page.
                const double k = t - (taps - 1) / 2.0;
                // Clamping repeats the border pixels, so Sample's outside value of 0 is never
                // mixed in and the edges do not darken.
                const double sx = std::clamp(x + k * dx, 0.0, image.width - 1.0);
                const double sy = std::clamp(y + k * dy, 0.0, image.height - 1.0);
                sum += Sample(image, sx, sy, 0.0);
            }
            out.light[size_t(y) * size_t(image.width) + size_t(x)] =
                uint8_t(std::clamp(std::lround(sum / taps), 0L, 255L));
        }
    }
    return out;
}

CEvalImage GaussianBlur(const CEvalImage& image, double sigma)
{
    // The blur works on floats, so rounding to bytes happens once, at the end.
    std::vector<float> plane(image.light.begin(), image.light.end());
    BenchPage::BlurPlane(plane, image.width, image.height, sigma);
    CEvalImage out{image.width, image.height, std::vector<uint8_t>(image.light.size())};
    for (size_t i = 0; i < plane.size(); ++i) {
        out.light[i] = uint8_t(std::clamp(std::lround(plane[i]), 0L, 255L));
    }
    return out;
}

struct CBlurOurs {
    int bits = 0;       // 0x1 class-2 share above 2^-23, 0x2 class-3 share
    int blocks[4] = {}; // blocks per class
};

// Measures blur twice from one preparation: the detector's shares as bits for the page, and the
// class of each block for the per-block table. PrepareDefectInputs gets the full-size image here,
// whereas RunOurs halves the page itself before preparing.
CBlurOurs RunBlur(const CEvalImage& image)
{
    CBlurOurs ours;
    Image::CImageDefectPreparation preparation;
    Image::PrepareDefectInputs(Darkness(image), preparation);
    // The contrast depends on the noise level just measured. Detector, analyser and tree must get
    // the same value, or the block classes would not match the page's bits.
    const double p = Image::GetBlurEdgeContrast(preparation.NoiseLevel);
    Image::CImageBlurDetector detector(preparation.EdgeSource, preparation.EdgeImage, p);
    const Vtrl::CPtr<Image::IImageBlurDetectorResult> result = detector.GetResult();
    // 2^-23, the step of single precision at 1. A share no larger than this counts as zero.
    const double least = 1.1920928955078125e-07;
    ours.bits = (result->GetClass2Share() > least ? 1 : 0) | (result->GetClass3Share() > least ? 2 : 0);
    Image::CImageBlurStatisticsAnalyzer analyzer(p);
    // Sets the minimal count from all blocks of the page, so it has to run before the loop, which
    // hands that count to the tree for each block.
    analyzer.SetMinimalMeasurementCount(detector.GetBlocks());
    for (const Image::CBlurBlockStatistics& block : detector.GetBlocks().Blocks) {
        const Image::CBlurTreeOutcome outcome = Image::GetBlurDecisionTree().Classify(
            analyzer.ComputeFeatures(block), p, analyzer.GetMinimalMeasurementCount());
        // The class indexes an array of four, so the tree's classes must stay within 0 to 3.
        ++ours.blocks[outcome.Class];
    }
    return ours;
}

struct COurs {
    double level = 0;      // the analyser's noise level (of the quarter-size image)
    double wholeLevel = 0; // the collector on the full image, no mask
    bool highNoise = false;
    bool glare = false;
    double cx = 0, cy = 0, semiMajor = 0, semiMinor = 0; // in the input's pixels
};

// Runs the parts directly, without the analyser object: the collector on the full page, then the
// preparation of the half-size image, then the high-noise decision, and the glare detector when
// asked. For the mixtures it serves as the reference built on a single preparation.
COurs RunOurs(const CEvalImage& image, bool glare)
{
    COurs ours;
    const Vtrl::CPtr<Image::IImage> page = Darkness(image);
    Image::CImageNoiseStatisticsCollector collector;
    ours.wholeLevel = collector.Collect(page, nullptr, false);
    const Vtrl::CPtr<Image::IImage> working = Image::DownscaleTwiceWithSmoothing(page);
    Image::CImageDefectPreparation preparation;
    preparation.Prepare(working);
    ours.level = preparation.NoiseLevel;
    // Needs the edge statistics and noise level that Prepare has just filled in, so it cannot move
    // above that call.
    Image::CImageHighNoiseLevelDetector noise(Image::MakeSignalStatistics(preparation.EdgeStatistics),
                                              preparation.NoiseLevel, 9.5, 1.0);
    ours.highNoise = noise.GetResult()->IsHighNoiseLevel();
    if (glare) {
        // Uses the same working image the preparation was made from, since the cell statistics
        // passed to GetResult describe that image.
        Image::CImageGlareDetector detector(working, 235, 10, 0.01, preparation.NoiseLevel);
        const Vtrl::CPtr<Image::IImageGlareDetectorResult> result = detector.GetResult(preparation.CellStatistics);
        ours.glare = result->HasGlare();
        if (ours.glare) {
            const Vtrl::CPtr<Image::IImageInfo> info = working->GetImageInfo();
            // G's coordinates to the input's: the working image is half the input.
            const double toInput = 2.0 / Image::ComputeGlareScale(info->GetWidth(), info->GetHeight());
            const Image::CGlareEllipse& e = result->GetGlareEllipse();
            // Adding 0.5 moves from pixel index to pixel centre before scaling; otherwise the
            // centre would be off by half a coarse pixel.
            ours.cx = (e.CenterX + 0.5) * toInput;
            ours.cy = (e.CenterY + 0.5) * toInput;
            // Semi-axes 1 / sqrt(eigenvalue) of [[a, -b], [-b, c]].
            const double mean = (e.A + e.C) / 2;
            // The eigenvalues are mean - spread and mean + spread, and the smaller one belongs to
            // the longer axis. With A = 0.0004, B = 0 and C = 0.0001, mean is 0.00025 and spread
            // 0.00015, so the semi-axes are 100 and 50 before scaling. Both eigenvalues must be
            // positive.
            const double spread = std::sqrt((e.A - e.C) * (e.A - e.C) / 4 + e.B * e.B);
            ours.semiMajor = toInput / std::sqrt(mean - spread);
            ours.semiMinor = toInput / std::sqrt(mean + spread);
        }
    }
    return ours;
}

// One generated image with its label and its measurements; the pixels themselves are not kept. The
// name ties it to its PGM file, its manifest row and its row of peer results, so it must be
// unique. Which of `ours` and `blurOurs` gets filled depends on blurTask.
struct CCase {
    std::string name;
    std::string kind; // flat, page, photo
    double sigma = 0;
    bool jpeg = false;
    bool tune = false;
    bool glareTask = false;
    CSpot spot;
    COurs ours;
    bool blurTask = false;
    std::string blur; // "sharp", "gauss", "motion"
    double blurSize = 0;
    int band = 0; // 0 sharp, 2 blurred but legible, 3 strongly blurred
    CBlurOurs blurOurs;
};

// A case of the given name, kind, noise and compression; the rest as a new case holds it.
CCase MakeCase(std::string name, std::string kind, double sigma, bool jpeg, bool tune = false)
{
    CCase c;
    c.name = std::move(name);
    c.kind = std::move(kind);
    c.sigma = sigma;
    c.jpeg = jpeg;
    c.tune = tune;
    return c;
}

// Takes its argument by value because it sorts it. An even count averages the two middle values:
// 1, 2, 4, 9 gives 3. No values give NAN, which the tables print as such.
double Median(std::vector<double> v)
{
    if (v.empty()) {
        return NAN;
    }
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// One image of the analyser's evaluation: what the recipe put in, what the analyser said, and
// what the detectors say on the first preparation alone (the per-detector road of the tables
// above).
struct CAnalyserCase {
    std::string kind; // page, photo
    int blurStep = 0; // index into AnalyserBlurSteps
    bool blurred = false;
    bool noisy = false;
    bool glare = false;
    int flags = 0;
    bool secondPreparation = false;
    COurs direct;
};

// A smaller set than the blur table in main uses, because it is multiplied by noise, glare and the
// page or photo choice: 4 * 2 * 2 * 2 = 32 images for each page.
struct CAnalyserBlurStep {
    const char* kind;
    double size;
    int band;
};
const CAnalyserBlurStep AnalyserBlurSteps[] = {{"sharp", 0, 0}, {"gauss", 2, 2}, {"motion", 9, 2}, {"gauss", 4, 3}};

// The analyser as a host reaches it: by name, default parameters, every result asked for.
int RunAnalyser(const CEvalImage& image, bool& secondPreparation)
{
    const auto analyzer = Vtrl::CreateObject<Image::IImageDefectAnalyzer>(Image::ImageDefectAnalyzerClassName);
    const auto params =
        Vtrl::CreateObject<Image::IImageDefectAnalyzerParams>(Image::ImageDefectAnalyzerParamsClassName);
    const Vtrl::CPtr<Image::IImage> page = Darkness(image);
    analyzer->Analyze(page, params);
    analyzer->GetBlurResult();
    analyzer->GetHighNoiseLevelResult();
    analyzer->GetGlareResult();
    // Which preparation stood, from the working image's size: a diagnosis the host cannot make.
    const auto& concrete = dynamic_cast<const Image::CImageDefectAnalyzer&>(*analyzer);
    const Vtrl::CPtr<Image::IImageInfo> info = concrete.GetPreparation().WorkingImage->GetImageInfo();
    // A third lies between the two possible sizes. For a page 1700 wide the limit is 566: a
    // working image at half size has 850 and stays above it, one at a quarter has 425 and falls
    // below.
    secondPreparation = info->GetWidth() < image.width / 3;
    return analyzer->GetFlags();
}

struct CConfusion {
    int tp = 0, fn = 0, fp = 0, tn = 0;
    // Picks one of the four counters by truth first and answer second, then increments it. A true
    // label answered with no adds to fn.
    void Add(bool truth, bool said) { (truth ? (said ? tp : fn) : (said ? fp : tn))++; }
};

// The last column is the share of right answers, (tp + tn) / total. A group without images prints
// 0 and avoids a division by zero.
void PrintConfusionRow(const std::string& label, const CConfusion& c)
{
    const int total = c.tp + c.fn + c.fp + c.tn;
    std::printf("| %s | %d | %d | %d | %d | %.3f |\n", label.c_str(), c.tp, c.fn, c.fp, c.tn,
                total > 0 ? double(c.tp + c.tn) / total : 0.0);
}

} // namespace

// Runs in four stages: build the images, measuring ours as they are written; let the Python script
// process the written files; read its results; print the tables. The analyser's mixtures are made
// and measured after the peers' tables, since they need no peer.
int main(int argc, char** argv)
{
    const std::string work = argc > 1 ? argv[1] : "/tmp/lumivex-defectquality";
    const std::string source = LUMIVEX_SOURCE_DIR;
    std::system(("mkdir -p '" + work + "'").c_str());
    BenchSetup::Services({TRANSFORMER_MODULE});

    std::vector<CEvalImage> pages;
    std::vector<std::string> names;
    // The order of the folders matters: the blur and analyser parts split training from held-out
    // pages by index, with the number of names in the first folder as the border.
    for (const std::string& folder : {source + "/bench/pages", source + "/bench/pages/skew"}) {
        for (const std::string& stem : BenchPage::PngStems(folder)) {
            CEvalImage page;
            page.light = BenchPage::ReadGrayPng(folder + "/" + stem + ".png", page.width, page.height);
            // A page that yields no pixels is left out, and its name with it, so pages and names
            // stay parallel.
            if (!page.light.empty()) {
                pages.push_back(std::move(page));
                names.push_back(stem);
            }
        }
    }
    std::printf("%zu pages\n", pages.size());
    std::vector<CCase> cases;
    std::ofstream manifest(work + "/manifest.csv");
    manifest << "name,tune,glare_task,sigma,blur_task\n";
    // Writes the image for the peers and measures ours on the same pixels, so both sides judge
    // identical input. The manifest fields must follow the order of the header line. The case is
    // taken by value and moved into the list once its results are in.
    const auto add = [&](CCase c, const CEvalImage& image) {
        WritePgm(work + "/" + c.name + ".pgm", image);
        manifest << c.name << "," << int(c.tune) << "," << int(c.glareTask) << "," << c.sigma << "," << int(c.blurTask)
                 << "\n";
        if (c.blurTask) {
            c.blurOurs = RunBlur(image);
        } else {
            c.ours = RunOurs(image, c.glareTask);
        }
        cases.push_back(std::move(c));
    };
    const double sigmas[] = {0, 1, 2, 4, 8, 16};
    // Noise on flat images and the first eight pages and their photos (seeds 9000 on).
    for (const double sigma : sigmas) {
        for (const bool jpeg : {false, true}) {
            CEvalImage flat{1700, 1200, std::vector<uint8_t>(1700 * 1200, 200)};
            // The seed depends on sigma but not on jpeg, so the compressed image starts from the
            // same noise as its uncompressed twin and the two differ by the compression alone.
            AddNoise(flat, sigma, 9000 + uint32_t(sigma));
            if (jpeg) {
                JpegRoundTrip(flat, 75);
            }
            add(MakeCase("flat-s" + std::to_string(int(sigma)) + (jpeg ? "-jpeg" : ""), "flat", sigma, jpeg), flat);
            for (size_t p = 0; p < 8 && p < pages.size(); ++p) {
                for (const bool photo : {false, true}) {
                    // The photo's seed depends on the page alone, so one and the same photograph
                    // is used at every noise level and a change in the figures comes from the
                    // noise.
                    CEvalImage image = photo ? Photograph(pages[p], 9100 + uint32_t(p)) : pages[p];
                    // Pages are 31 apart and sigma goes up to 16, so no two pairs of page and
                    // sigma share a seed.
                    AddNoise(image, sigma, 9200 + uint32_t(p * 31 + sigma));
                    if (jpeg) {
                        JpegRoundTrip(image, 75);
                    }
                    add(MakeCase(std::string(photo ? "photo-" : "page-") + names[p] + "-s" +
                                     std::to_string(int(sigma)) + (jpeg ? "-jpeg" : ""),
                                 photo ? "photo" : "page", sigma, jpeg),
                        image);
                }
            }
        }
    }
    // Glare: every page and its photo, every other one with a spot (seeds 9500 on); the baseline
    // tunes on the same pages with seeds 7000 on.
    std::ofstream truth(work + "/glare_truth.csv");
    truth << "name,present,cx,cy,major,minor\n";
    for (const bool tune : {true, false}) {
        // Separate seed ranges keep the images on which the baseline is tuned apart from those on
        // which it is judged, although both use the same pages.
        const uint32_t base = tune ? 7000 : 9500;
        for (size_t p = 0; p < pages.size(); ++p) {
            // Tuning takes every third page: 0, 3, 6 and so on.
            if (tune && p % 3 != 0) {
                continue;
            }
            for (const bool photo : {false, true}) {
                CEvalImage image = photo ? Photograph(pages[p], base + uint32_t(p)) : pages[p];
                // Noise goes in before the spot here. The lift pulls values towards white, so the
                // noise shrinks under the glare along with the print.
                AddNoise(image, 2.0, base + 100 + uint32_t(p));
                CSpot spot;
                // Alternates so that a page and its photo never both have a spot: page 0 gets one
                // and its photo does not, page 1 does not and its photo does. Both kinds thus hold
                // positive and negative cases.
                if ((p + (photo ? 1 : 0)) % 2 == 0) {
                    spot = AddGlare(image, base + 200 + uint32_t(p * 2 + photo));
                }
                CCase c = MakeCase(std::string(tune ? "tune-" : "glare-") + (photo ? "photo-" : "page-") + names[p],
                                   photo ? "photo" : "page", 2.0, false, tune);
                c.glareTask = true;
                c.spot = spot;
                // Written for images without a spot too, with present = 0, and for the tuning
                // images, whose names start with "tune-".
                truth << c.name << "," << int(spot.present) << "," << spot.cx << "," << spot.cy << "," << spot.semiMajor
                      << "," << spot.semiMinor << "\n";
                add(c, image);
            }
        }
    }
    // Blur: the pages of bench/pages fit the baseline, those of bench/pages/skew are held out
    // (seeds 9700 on).
    struct CBlurStep {
        const char* kind;
        double size;
        int band;
    };
    // Sigma 1 keeps band 0, so slightly soft pages count as sharp. From band 2 on a page counts as
    // blurred, in the fit as well as in the tables.
    const CBlurStep blurSteps[] = {{"sharp", 0, 0},  {"gauss", 1, 0},  {"gauss", 1.5, 2},
                                   {"gauss", 2, 2},  {"gauss", 3, 3},  {"gauss", 4, 3},
                                   {"motion", 5, 2}, {"motion", 9, 2}, {"motion", 15, 3}};
    const size_t skewFirst = BenchPage::PngStems(source + "/bench/pages").size();
    for (size_t p = 0; p < pages.size(); ++p) {
        const bool heldOut = p >= skewFirst;
        for (size_t b = 0; b < std::size(blurSteps); ++b) {
            for (const bool jpeg : {false, true}) {
                // Training pages are used uncompressed only, so the baseline's threshold is fitted
                // without JPEG.
                if (!heldOut && jpeg) {
                    continue;
                }
                const CBlurStep& step = blurSteps[b];
                // Nine steps with two compressions use offsets 0 to 17, below the 37 between
                // pages, so each image has its own seed. Motion also takes its angle from it: page
                // 20, step 7, no JPEG gives 10454, which is 14 degrees.
                const uint32_t seed = 9700 + uint32_t(p * 37 + b * 2 + jpeg);
                CEvalImage image = pages[p];
                if (std::string(step.kind) == "gauss") {
                    image = GaussianBlur(image, step.size);
                } else if (std::string(step.kind) == "motion") {
                    image = MotionBlur(image, step.size, double(seed % 180) * M_PI / 180.0);
                }
                AddNoise(image, 2.0, seed);
                if (jpeg) {
                    JpegRoundTrip(image, 75);
                }
                // Ten times the size keeps the fraction: 1.5 becomes 15 where a plain int would
                // give 1 and clash with sigma 1. The last argument marks pages that are not held
                // out as training.
                CCase c = MakeCase(std::string("blur-") + names[p] + "-" + step.kind +
                                       std::to_string(int(step.size * 10)) + (jpeg ? "-jpeg" : ""),
                                   "page", 2.0, jpeg, !heldOut);
                c.blurTask = true;
                c.blur = step.kind;
                c.blurSize = step.size;
                c.band = step.band;
                add(c, image);
            }
        }
    }
    // Closing flushes both files to disk. The script started below runs as another process and
    // would otherwise find them incomplete.
    manifest.close();
    truth.close();

    // The Debian interpreter, which the Debian packages of the peers serve.
    const char* python = std::getenv("LUMIVEX_PYTHON");
    const std::string command = std::string(python != nullptr ? python : "/usr/bin/python3") + " '" + source +
                                "/bench/defectquality_peers.py' '" + work + "'";
    // The tables below index into the peers' rows, so a failed script ends the program here.
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "the peers failed: %s\n", command.c_str());
        return 1;
    }
    std::map<std::string, std::vector<std::string>> peers;
    {
        std::ifstream in(work + "/peers.csv");
        std::string line;
        // Skips the header line.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::stringstream row(line);
            std::vector<std::string> fields;
            for (std::string f; std::getline(row, f, ',');) {
                fields.push_back(f);
            }
            // Keyed by the image name in column 0. Later code takes the noise estimate from column
            // 1, the glare answer from 2, its centre from 3 and 4, its semi-axes from 5 and 6, and
            // the Laplacian variance from 7, so the script must keep this order.
            peers[fields[0]] = fields;
        }
    }

    // Noise levels against sigma.
    std::printf("\nNoise level against sigma (median over the images; ours: the analyser's level of the quarter-size "
                "image, and the collector on the full image; skimage: estimate_sigma on the full image)\n");
    std::printf("| images | JPEG | sigma | analyser level | full-image level | skimage |\n|---|---|---|---|---|---|\n");
    for (const std::string kind : {"flat", "page", "photo"}) {
        for (const bool jpeg : {false, true}) {
            for (const double sigma : sigmas) {
                std::vector<double> level, whole, sk;
                for (const CCase& c : cases) {
                    if (!c.glareTask && c.kind == kind && c.jpeg == jpeg && c.sigma == sigma) {
                        level.push_back(c.ours.level);
                        whole.push_back(c.ours.wholeLevel);
                        sk.push_back(std::atof(peers[c.name][1].c_str()));
                    }
                }
                std::printf("| %s | %s | %g | %.3f | %.2f | %.2f |\n", kind.c_str(), jpeg ? "75" : "no", sigma,
                            Median(level), Median(whole), Median(sk));
            }
        }
    }
    std::printf("\nHigh-noise decision (default parameters), clean = sigma <= 2, noisy = sigma >= 8\n");
    std::printf(
        "| images | JPEG | clean called clean | clean called noisy | noisy called noisy | noisy called clean |\n"
        "|---|---|---|---|---|---|\n");
    for (const std::string kind : {"page", "photo"}) {
        for (const bool jpeg : {false, true}) {
            int cc = 0, cn = 0, nn = 0, nc = 0;
            for (const CCase& c : cases) {
                if (c.glareTask || c.kind != kind || c.jpeg != jpeg) {
                    continue;
                }
                if (c.sigma <= 2) {
                    (c.ours.highNoise ? cn : cc)++;
                } else if (c.sigma >= 8) {
                    (c.ours.highNoise ? nn : nc)++;
                }
            }
            std::printf("| %s | %s | %d | %d | %d | %d |\n", kind.c_str(), jpeg ? "75" : "no", cc, cn, nn, nc);
        }
    }

    std::printf("\nGlare (held-out seeds; the OpenCV baseline tuned on other seeds)\n");
    std::printf("| images | detector | TP | FN | FP | TN | median centre error px | median major axis ratio | "
                "median minor axis ratio |\n|---|---|---|---|---|---|---|---|---|\n");
    for (const std::string kind : {"page", "photo"}) {
        for (const bool opencv : {false, true}) {
            int tp = 0, fn = 0, fp = 0, tn = 0;
            std::vector<double> centre, major, minor;
            for (const CCase& c : cases) {
                // Tuning images are left out for both detectors, though ours has results for them
                // too.
                if (!c.glareTask || c.tune || c.kind != kind) {
                    continue;
                }
                bool found = c.ours.glare;
                double cx = c.ours.cx, cy = c.ours.cy, a1 = c.ours.semiMajor, a2 = c.ours.semiMinor;
                if (opencv) {
                    const std::vector<std::string>& f = peers[c.name];
                    found = std::atoi(f[2].c_str()) != 0;
                    cx = std::atof(f[3].c_str());
                    cy = std::atof(f[4].c_str());
                    a1 = std::atof(f[5].c_str());
                    a2 = std::atof(f[6].c_str());
                }
                if (c.spot.present) {
                    (found ? tp : fn)++;
                    // Position and size are compared only for spots that were found, so these
                    // medians say nothing about misses. An axis ratio of 1 means the drawn size.
                    if (found) {
                        centre.push_back(std::hypot(cx - c.spot.cx, cy - c.spot.cy));
                        major.push_back(a1 / c.spot.semiMajor);
                        minor.push_back(a2 / c.spot.semiMinor);
                    }
                } else {
                    (found ? fp : tn)++;
                }
            }
            std::printf("| %s | %s | %d | %d | %d | %d | %.1f | %.2f | %.2f |\n", kind.c_str(),
                        opencv ? "OpenCV baseline" : "ours", tp, fn, fp, tn, Median(centre), Median(major),
                        Median(minor));
        }
    }

    // Blur: the variance-of-Laplacian threshold that calls most training pages right.
    std::vector<std::pair<double, bool>> fit;
    // Collects the training pages as pairs of variance and label. A blurred page has weak edges
    // and so a low Laplacian variance, which is why "blurred" is the side below the threshold.
    for (const CCase& c : cases) {
        if (c.blurTask && c.tune) {
            fit.emplace_back(std::atof(peers[c.name][7].c_str()), c.band >= 2);
        }
    }
    double threshold = 0;
    int bestRight = -1;
    // Tries each training variance as the threshold and counts right answers. With 10 and 20
    // blurred and 50 sharp, candidate 10 gets one right, 20 gets two and 50 all three, because the
    // comparison is strict. A tie keeps the earlier candidate, and starting from -1 makes the
    // first one count.
    for (const auto& [candidate, unused] : fit) {
        int right = 0;
        for (const auto& [variance, blurred] : fit) {
            right += (variance < candidate) == blurred;
        }
        if (right > bestRight) {
            bestRight = right;
            threshold = candidate;
        }
    }
    std::printf("\nBlur, variance-of-Laplacian baseline: blurred below %.2f (%d of %zu training pages right)\n",
                threshold, bestRight, fit.size());
    std::printf("\nBlur per block on the held-out pages (the bands as labels; shares of the label's blocks)\n");
    std::printf("| label | JPEG | blocks | class 0 | class 2 | class 3 | class 1 |\n"
                "|---|---|---|---|---|---|---|\n");
    for (const int band : {0, 2, 3}) {
        for (const bool jpeg : {false, true}) {
            int blocks[4] = {};
            for (const CCase& c : cases) {
                if (c.blurTask && !c.tune && c.band == band && c.jpeg == jpeg) {
                    for (int k = 0; k < 4; ++k) {
                        blocks[k] += c.blurOurs.blocks[k];
                    }
                }
            }
            // The total includes class 1, so the four shares add up to 1. That class is printed in
            // the last column, out of numeric order.
            const int total = blocks[0] + blocks[1] + blocks[2] + blocks[3];
            const auto share = [&](int n) { return total > 0 ? double(n) / total : 0.0; };
            std::printf("| %d | %s | %d | %.3f | %.3f | %.3f | %.3f |\n", band, jpeg ? "75" : "no", total,
                        share(blocks[0]), share(blocks[2]), share(blocks[3]), share(blocks[1]));
        }
    }
    std::printf("\nBlur per page on the held-out pages: blurred (label band 2 or 3) against the blur bits "
                "(0x1 or 0x2) and the baseline\n");
    std::printf("| blur | size | JPEG | label | pages | ours: bit 0x1 | ours: bit 0x2 | ours right | baseline right |\n"
                "|---|---|---|---|---|---|---|---|---|\n");
    int oursRight = 0, baseRight = 0, pagesTotal = 0;
    for (const CBlurStep& step : blurSteps) {
        for (const bool jpeg : {false, true}) {
            int n = 0, bit1 = 0, bit2 = 0, right = 0, base = 0;
            for (const CCase& c : cases) {
                // Comparing the sizes exactly is sound, since the case copied its size from this
                // same table.
                if (!c.blurTask || c.tune || c.blur != step.kind || c.blurSize != step.size || c.jpeg != jpeg) {
                    continue;
                }
                const bool blurred = c.band >= 2;
                ++n;
                bit1 += (c.blurOurs.bits & 1) != 0;
                bit2 += (c.blurOurs.bits & 2) != 0;
                // A page is right when any blur bit agrees with the label: either bit for a
                // blurred page, none for a sharp one. The two bits are also counted separately,
                // and one page can add to both.
                right += (c.blurOurs.bits != 0) == blurred;
                base += (std::atof(peers[c.name][7].c_str()) < threshold) == blurred;
            }
            oursRight += right;
            baseRight += base;
            pagesTotal += n;
            std::printf("| %s | %g | %s | %d | %d | %d | %d | %d | %d |\n", step.kind, step.size, jpeg ? "75" : "no",
                        step.band, n, bit1, bit2, right, base);
        }
    }
    std::printf("\nBlur page accuracy: ours %d / %d, baseline %d / %d\n", oursRight, pagesTotal, baseRight, pagesTotal);
    // The analyser end to end on held-out mixtures.
    std::vector<CAnalyserCase> mixtures;
    for (size_t p = skewFirst; p < pages.size(); ++p) {
        for (const bool photo : {false, true}) {
            for (size_t b = 0; b < std::size(AnalyserBlurSteps); ++b) {
                for (const bool noisy : {false, true}) {
                    for (const bool glare : {false, true}) {
                        // The weights keep the variants apart: blur, noise and glare add up to at
                        // most 37, below the photo's 41, and together at most 78, below the 97
                        // between pages. The photo takes this seed too, so each variant is a
                        // photograph of its own.
                        const uint32_t seed = 9900 + uint32_t(p * 97 + photo * 41 + b * 11 + noisy * 3 + glare);
                        CEvalImage image = photo ? Photograph(pages[p], seed) : pages[p];
                        // Spot first, then blur, then noise, as in a camera: the glare is blurred
                        // with the page, while the noise stays sharp. Adding the noise earlier
                        // would let the blur smooth it away.
                        if (glare) {
                            AddGlare(image, seed + 1000);
                        }
                        const CAnalyserBlurStep& step = AnalyserBlurSteps[b];
                        if (std::string(step.kind) == "gauss") {
                            image = GaussianBlur(image, step.size);
                        } else if (std::string(step.kind) == "motion") {
                            image = MotionBlur(image, step.size, double(seed % 180) * M_PI / 180.0);
                        }
                        AddNoise(image, noisy ? 16.0 : 2.0, seed + 2000);
                        CAnalyserCase c;
                        c.kind = photo ? "photo" : "page";
                        c.blurStep = int(b);
                        c.blurred = step.band >= 2;
                        c.noisy = noisy;
                        c.glare = glare;
                        c.flags = RunAnalyser(image, c.secondPreparation);
                        // The same image through the single-preparation path, for the disagreement
                        // columns below.
                        c.direct = RunOurs(image, true);
                        mixtures.push_back(std::move(c));
                    }
                }
            }
        }
    }
    const auto yesNo = [](bool v) { return v ? "yes" : "no"; };
    std::printf("\nAnalyser, blur bits (0x1 | 0x2) against blurred (band 2 or 3), held-out pages and photos\n");
    std::printf("| images, noisy, glare | TP | FN | FP | TN | right |\n|---|---|---|---|---|---|\n");
    for (const std::string kind : {"page", "photo"}) {
        for (const bool noisy : {false, true}) {
            for (const bool glare : {false, true}) {
                CConfusion c;
                for (const CAnalyserCase& m : mixtures) {
                    if (m.kind == kind && m.noisy == noisy && m.glare == glare) {
                        // Either blur bit counts as "blurred", as in the per-page table above.
                        c.Add(m.blurred, (m.flags & 0x3) != 0);
                    }
                }
                PrintConfusionRow(kind + ", " + yesNo(noisy) + ", " + yesNo(glare), c);
            }
        }
    }
    std::printf("\nAnalyser, high noise (0x10) against noisy (sigma 16; else sigma 2)\n");
    std::printf("| images, blurred, glare | TP | FN | FP | TN | right | disagreements with the first preparation |\n"
                "|---|---|---|---|---|---|---|\n");
    for (const std::string kind : {"page", "photo"}) {
        for (const bool blurred : {false, true}) {
            for (const bool glare : {false, true}) {
                CConfusion c;
                int disagree = 0;
                for (const CAnalyserCase& m : mixtures) {
                    if (m.kind == kind && m.blurred == blurred && m.glare == glare) {
                        c.Add(m.noisy, (m.flags & 0x10) != 0);
                        // Counts images where the analyser's answer differs from the one taken
                        // from the first preparation alone, whichever of them is right.
                        disagree += ((m.flags & 0x10) != 0) != m.direct.highNoise;
                    }
                }
                const int total = c.tp + c.fn + c.fp + c.tn;
                std::printf("| %s, %s, %s | %d | %d | %d | %d | %.3f | %d |\n", kind.c_str(), yesNo(blurred),
                            yesNo(glare), c.tp, c.fn, c.fp, c.tn, total > 0 ? double(c.tp + c.tn) / total : 0.0,
                            disagree);
            }
        }
    }
    std::printf("\nAnalyser, glare (0x40) against a spot\n");
    std::printf("| images, blurred, noisy | TP | FN | FP | TN | right | disagreements with the first preparation |\n"
                "|---|---|---|---|---|---|---|\n");
    for (const std::string kind : {"page", "photo"}) {
        for (const bool blurred : {false, true}) {
            for (const bool noisy : {false, true}) {
                CConfusion c;
                int disagree = 0;
                for (const CAnalyserCase& m : mixtures) {
                    if (m.kind == kind && m.blurred == blurred && m.noisy == noisy) {
                        c.Add(m.glare, (m.flags & 0x40) != 0);
                        // Compares the glare bit in the same way, now with the direct detector's
                        // answer on the half-size image.
                        disagree += ((m.flags & 0x40) != 0) != m.direct.glare;
                    }
                }
                const int total = c.tp + c.fn + c.fp + c.tn;
                std::printf("| %s, %s, %s | %d | %d | %d | %d | %.3f | %d |\n", kind.c_str(), yesNo(blurred),
                            yesNo(noisy), c.tp, c.fn, c.fp, c.tn, total > 0 ? double(c.tp + c.tn) / total : 0.0,
                            disagree);
            }
        }
    }
    std::printf("\nAnalyser, low contrast-to-noise (0x100) and the second preparation (at a quarter)\n");
    std::printf("| images | blur | noise sigma | images | with 0x100 | prepared at a quarter |\n"
                "|---|---|---|---|---|---|\n");
    for (const std::string kind : {"page", "photo"}) {
        for (size_t b = 0; b < std::size(AnalyserBlurSteps); ++b) {
            for (const bool noisy : {false, true}) {
                // Pages with and without a spot are pooled here. The 0x100 column is a share of
                // the images, while the last column is a plain count.
                int n = 0, low = 0, second = 0;
                for (const CAnalyserCase& m : mixtures) {
                    if (m.kind == kind && m.blurStep == int(b) && m.noisy == noisy) {
                        ++n;
                        low += (m.flags & 0x100) != 0;
                        second += m.secondPreparation;
                    }
                }
                std::printf("| %s | %s %g | %d | %d | %.3f | %d |\n", kind.c_str(), AnalyserBlurSteps[b].kind,
                            AnalyserBlurSteps[b].size, noisy ? 16 : 2, n, n > 0 ? double(low) / n : 0.0, second);
            }
        }
    }
    return 0;
}
