// Skew measured on real pages turned by known angles: the black-square and the separators skew
// finders beside Leptonica's pixFindSkew and pixFindSkewSweepAndSearch (±15 degrees) and a
// projection-profile baseline, all on the same black-and-white pixels; the text-line finder's
// candidates of horizontal text on the gray page's working image; and the whole skew search of
// the image services (flags 0x10, horizontal text lines, the peers' task; and 48, both text-line
// directions, a document's default) on the gray page and on its black-and-white form.
//
// Pages: the 300 dpi gray crops of bench/pages and bench/pages/skew (rendered from PDFs of Debian
// documentation packages, see its SOURCE.md) and the example host's bundled page, each set on a sheet with a
// white border that carries the finders' marks: four 5 mm squares near the corners, two
// horizontal and two vertical rules 4 pixels thick. Each sheet is turned with the library's
// RotateImage by the grid 0, ±0.1, ±0.3, ±0.5, ±1, ±2, ±3, ±5, ±7, ±10, ±15 degrees and by three
// angles drawn from a fixed seed, given a scanner look (degradedpages.h: blur, uneven light,
// noise) and thresholded at darkness 130 for every method but the gray searches. The text-line
// candidates measure the working image the finder makes of the scanned gray page (reduced near
// 96 dpi, edges, cropped to its content), turned by 90 degrees so that the text lines stand
// upright; the best candidate of FindDirectionCandidates is its angle, no candidate a failure.
// Making the working image is not timed there; a second table times the text lines' stages: the
// 11 profile sets, one stripe, the whole direction. The barcode orientation detector's time on
// 240 x 240 pixels closes the report.
//
// Every method runs on one thread, three times per page in a random order of methods and runs;
// a page's time is the median of its three. The sign of each method is fixed once, on a control
// page turned by +2 degrees. A failure is status 0 for our finders and a confidence below 3.0 for
// Leptonica's, an empty answer for the searches. The tables give, per band of |angle|, the failures, the mean absolute
// error, its 95th percentile and the worst error over the pages measured, and the median time.
//
// `skew_bench [PAGES_FOLDER]` (its PNGs and those of its skew/ folder); the pages default to the
// source tree's.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Image/colordescription.h"
#include "Image/imageinfo.h"
#include "Image/imagereaders.h"
#include "Image/imageservices.h"
#include "Image/skewangles.h"
#include "Image/transformfunctions.h"
#include "Vtrl/module.h"
#include "Vtrl/rational.h"
#include "degradedpages.h"
#include "pngpages.h"
#include "skew/barcodeorientationdetector.h"
#include "skew/blacksquareskewanglefinder.h"
#include "skew/separatorsskewanglefinder.h"
#include "skew/skewanglefinder.h"
#include "skew/stripecandidates.h"

#if defined(LUMIVEX_HAVE_LEPTONICA)
#include "leptonicapages.h"
#endif

namespace {

constexpr int32_t ResolutionDpi = 300;
constexpr int32_t Border = 200;
constexpr int32_t SquareSide = 59; // 5 mm at 300 dpi
constexpr int32_t SquareInset = 60;
constexpr int32_t RuleThickness = 4;
constexpr uint8_t ThresholdDarkness = 130;

struct CSheet {
    std::string name;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> darkness;
};

// The PNG files of `folder`, sorted by name.
std::vector<std::string> PngPaths(const std::string& folder)
{
    std::vector<std::string> paths;
    for (const std::string& stem : BenchPage::PngStems(folder)) {
        paths.push_back(folder + "/" + stem + ".png");
    }
    return paths;
}

void Fill(CSheet& sheet, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    for (int32_t y = std::max(0, top); y < std::min(sheet.height, bottom); ++y) {
        std::fill_n(sheet.darkness.data() + size_t(y) * sheet.width + std::max(0, left),
                    std::min(sheet.width, right) - std::max(0, left), uint8_t{255});
    }
}

// The page on a sheet with a white border, the marks drawn in the border.
CSheet MarkedSheet(const std::string& name, int32_t width, int32_t height, const std::vector<uint8_t>& light)
{
    CSheet sheet{name, width + 2 * Border, height + 2 * Border, {}};
    sheet.darkness.assign(size_t(sheet.width) * sheet.height, 0);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            sheet.darkness[size_t(y + Border) * sheet.width + x + Border] = uint8_t(255 - light[size_t(y) * width + x]);
        }
    }
    const int32_t w = sheet.width, h = sheet.height, s = SquareSide, i = SquareInset, t = RuleThickness;
    Fill(sheet, i, i, i + s, i + s);
    Fill(sheet, w - i - s, i, w - i, i + s);
    Fill(sheet, i, h - i - s, i + s, h - i);
    Fill(sheet, w - i - s, h - i - s, w - i, h - i);
    const int32_t rule = i + s / 2;
    Fill(sheet, 2 * i + s + 20, rule, w - 2 * i - s - 20, rule + t);
    Fill(sheet, 2 * i + s + 20, h - rule - t, w - 2 * i - s - 20, h - rule);
    Fill(sheet, rule, 2 * i + s + 20, rule + t, h - 2 * i - s - 20);
    Fill(sheet, w - rule - t, 2 * i + s + 20, w - rule, h - 2 * i - s - 20);
    return sheet;
}

Vtrl::CPtr<Image::IImageServices> Services()
{
    return Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices");
}

Vtrl::CPtr<Image::IImage> GrayImage(const std::vector<uint8_t>& darkness, int32_t width, int32_t height)
{
    Vtrl::CPtr<Image::IImage> image = Services()->CreateMappedGrayImage(width, height, ResolutionDpi, 1);
    const Vtrl::CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(image);
    for (int32_t y = 0; y < height; ++y) {
        std::copy_n(darkness.data() + size_t(y) * width, width, writer->LockLine(y));
        writer->UnlockLine(y);
    }
    return image;
}

// A turned, scanned page: its black pixels (1) at the threshold, its black-and-white image, and
// the text-line finder's working image turned by 90 degrees with its resolution and mean darkness.
struct CCase {
    std::string page;
    double angle = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> black;
    Vtrl::CPtr<Image::IImage> image;
    Vtrl::CPtr<Image::IImage> gray;
    Vtrl::CPtr<Image::IImage> working;
    int32_t workingResolution = 0;
    double workingDarkness = 0;
};

// The text-line finder's working image of the gray page, made by the finder itself, turned by 90
// degrees, with its resolution and mean darkness.
void MakeWorkingImage(CCase& c)
{
    Image::CSkewAngleFinder finder;
    if (finder.PrepareWorkingImages(c.gray)) {
        c.working = finder.GetRotatedWorkingImage();
        c.workingResolution = finder.GetWorkingResolution();
        c.workingDarkness = finder.GetMeanDarkness();
    }
}

// The skew search of the image services on `image` with `flags`; false for an empty answer.
bool ServicesSkew(const Vtrl::CPtr<Image::IImage>& image, const Vtrl::CPtr<Image::IImage>& second, uint32_t flags,
                  double& angle)
{
    const Vtrl::CPtr<Image::ISkewAngles> skew = Services()->FindSkewAngles(image, second, flags);
    Vtrl::CArray<Vtrl::rational> angles;
    skew->GetSkewAngles(angles);
    angle = skew->GetSkewAngle().ToDouble();
    return angles.GetSize() > 0;
}

// The best candidate of horizontal text, false for none.
bool TextLineSkew(const CCase& c, double& angle)
{
    if (c.working.IsNull()) {
        return false;
    }
    Image::CSkewAngleFinder finder;
    finder.SetWorkingMeasures(c.workingResolution, c.workingDarkness);
    std::vector<Image::SkewCandidate> candidates;
    finder.FindDirectionCandidates(c.working, candidates);
    if (candidates.empty()) {
        return false;
    }
    const auto best = std::max_element(candidates.begin(), candidates.end(),
                                       [](const auto& a, const auto& b) { return a.finalQuality < b.finalQuality; });
    angle = best->angleDegrees;
    return true;
}

CCase TurnedCase(const CSheet& sheet, double angle, uint32_t seed)
{
    CCase c;
    c.page = sheet.name;
    c.angle = angle;
    const Vtrl::CPtr<Image::IImage> gray = GrayImage(sheet.darkness, sheet.width, sheet.height);
    const Vtrl::rational turn(static_cast<int32_t>(std::lround(angle * 1000)), 1000);
    const Vtrl::CPtr<Image::IImage> turned =
        angle == 0 ? gray : Image::RotateImage(gray, turn, Image::CColorDescription{});
    const Vtrl::CPtr<Image::IImageInfo> info = turned->GetImageInfo();
    c.width = info->GetWidth();
    c.height = info->GetHeight();
    std::vector<float> coverage(size_t(c.width) * c.height);
    {
        const Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(turned);
        for (int32_t y = 0; y < c.height; ++y) {
            const uint8_t* row = reader->LockLine(y);
            for (int32_t x = 0; x < c.width; ++x) {
                coverage[size_t(y) * c.width + x] = row[x] / 255.0f;
            }
            reader->UnlockLine(y);
        }
    }
    BenchPage::CDegradation scanner;
    scanner.blurSigma = 1.0;
    scanner.slope = 0.3;
    scanner.noiseSigma = 5;
    const BenchPage::CDegradedPage scanned =
        BenchPage::DegradeCoverage(std::move(coverage), {}, {}, seed, c.width, c.height, scanner);
    c.black.resize(scanned.darkness.size());
    for (size_t i = 0; i < c.black.size(); ++i) {
        c.black[i] = scanned.darkness[i] > ThresholdDarkness ? 1 : 0;
    }
    c.gray = GrayImage(scanned.darkness, c.width, c.height);
    MakeWorkingImage(c);
    c.image = Services()->CreateMemoryRLEImage(c.width, c.height, ResolutionDpi);
    const Vtrl::CPtr<Image::IRLEImageWriter> writer = Image::CreateRLEImageWriter(c.image);
    for (int32_t y = 0; y < c.height; ++y) {
        Image::CRleStroke* room = writer->BeginLine(y);
        Image::CRleStroke* out = room;
        const uint8_t* row = c.black.data() + size_t(y) * c.width;
        for (int32_t x = 0; x < c.width;) {
            if (row[x] == 0) {
                ++x;
                continue;
            }
            const int32_t start = x;
            while (x < c.width && row[x] != 0) {
                ++x;
            }
            *out++ = {static_cast<int16_t>(start), static_cast<int16_t>(x)};
        }
        *out++ = RleTerminator;
        writer->EndLine(y, out);
        writer->UnlockLine(y);
    }
    return c;
}

// The projection-profile baseline: black pixels (every second one of each row, staggered, so that
// no row of the profile is left empty) projected along
// the angle into rows; the score is the sum of squared differences of neighbouring rows. A sweep
// of 0.25 degree over ±15, then 0.02 degree around the best, then a parabola through the peak.
double ProjectionSkew(const CCase& c)
{
    std::vector<float> xs, ys;
    for (int32_t y = 0; y < c.height; ++y) {
        for (int32_t x = y % 2; x < c.width; x += 2) {
            if (c.black[size_t(y) * c.width + x] != 0) {
                xs.push_back(float(x - c.width / 2));
                ys.push_back(float(y - c.height / 2));
            }
        }
    }
    const int32_t bins = c.width + c.height;
    std::vector<int32_t> profile(size_t(bins) + 2);
    const auto score = [&](double degrees) {
        std::fill(profile.begin(), profile.end(), 0);
        const float sine = float(std::sin(degrees * M_PI / 180)), cosine = float(std::cos(degrees * M_PI / 180));
        for (size_t i = 0; i < xs.size(); ++i) {
            // The row of the point on the page turned back by the angle.
            const int32_t row = int32_t(std::lround(ys[i] * cosine - xs[i] * sine)) + bins / 2;
            ++profile[size_t(std::clamp(row, 0, bins))];
        }
        double sum = 0;
        for (int32_t r = 1; r <= bins; ++r) {
            const double d = profile[size_t(r)] - profile[size_t(r - 1)];
            sum += d * d;
        }
        return sum;
    };
    double best = 0, bestScore = -1;
    for (double a = -15; a <= 15.0001; a += 0.25) {
        const double s = score(a);
        if (s > bestScore) {
            bestScore = s;
            best = a;
        }
    }
    const double coarse = best;

    std::vector<std::pair<double, double>> fine;
    for (int k = -12; k <= 12; ++k) {
        fine.push_back({coarse + 0.02 * k, score(coarse + 0.02 * k)});
    }
    size_t peak = 0;
    for (size_t k = 1; k < fine.size(); ++k) {
        if (fine[k].second > fine[peak].second) {
            peak = k;
        }
    }
    if (peak == 0 || peak + 1 == fine.size()) {
        return fine[peak].first;
    }
    const double l = fine[peak - 1].second, m = fine[peak].second, r = fine[peak + 1].second;
    const double denominator = l - 2 * m + r;
    return fine[peak].first + (denominator < 0 ? 0.02 * 0.5 * (l - r) / denominator : 0);
}

// A method: measures the angle of a case; false when it reports a failure.
struct CMethod {
    const char* name;
    std::function<bool(const CCase&, double&)> run;
    double sign = 1;
};

std::vector<CMethod> Methods()
{
    std::vector<CMethod> methods;
    methods.push_back({"black squares", [](const CCase& c, double& angle) {
                           Image::CBlackSquareSkewAngleFinder finder(c.image, 3);
                           finder.FindSquares();
                           return finder.CalculateAngle(angle) != Image::SS_None;
                       }});
    methods.push_back({"separators", [](const CCase& c, double& angle) {
                           Image::CSeparatorsSkewAngleFinder finder(c.image, 3);
                           finder.Find();
                           angle = finder.GetAngle();
                           return finder.GetStatus() != Image::SS_None;
                       }});
#if defined(LUMIVEX_HAVE_LEPTONICA)
    methods.push_back({"Leptonica pixFindSkew", [](const CCase& c, double& angle) {
                           PIX* pix = BenchPage::MaskPix(c.black.data(), c.width, c.height);
                           l_float32 a = 0, confidence = 0;
                           const bool ok = pixFindSkew(pix, &a, &confidence) == 0;
                           pixDestroy(&pix);
                           angle = a;
                           return ok && confidence >= 3.0f;
                       }});
    methods.push_back({"Leptonica sweep and search ±15", [](const CCase& c, double& angle) {
                           PIX* pix = BenchPage::MaskPix(c.black.data(), c.width, c.height);
                           l_float32 a = 0, confidence = 0;
                           const bool ok =
                               pixFindSkewSweepAndSearch(pix, &a, &confidence, 4, 2, 15.0f, 1.0f, 0.01f) == 0;
                           pixDestroy(&pix);
                           angle = a;
                           return ok && confidence >= 3.0f;
                       }});
#endif
    methods.push_back({"projection profile", [](const CCase& c, double& angle) {
                           angle = ProjectionSkew(c);
                           return true;
                       }});
    methods.push_back({"text lines (horizontal)", TextLineSkew});
    methods.push_back({"search 0x10, gray",
                       [](const CCase& c, double& angle) { return ServicesSkew(c.gray, c.image, 0x10, angle); }});
    methods.push_back(
        {"search 48, gray", [](const CCase& c, double& angle) { return ServicesSkew(c.gray, c.image, 48, angle); }});
    methods.push_back({"search 0x10, black and white",
                       [](const CCase& c, double& angle) { return ServicesSkew(c.image, nullptr, 0x10, angle); }});
    methods.push_back({"search 48, black and white",
                       [](const CCase& c, double& angle) { return ServicesSkew(c.image, nullptr, 48, angle); }});
    return methods;
}

size_t MethodIndex(const std::vector<CMethod>& methods, const std::string& name)
{
    for (size_t m = 0; m < methods.size(); ++m) {
        if (name == methods[m].name) {
            return m;
        }
    }
    std::abort();
}

// The text lines' stages on one case, each the median of three runs: the 11 profile sets, the
// measurement of one stripe (all stripes' over their count), the whole direction.
struct CStageTimes {
    double profileSets = 0;
    double stripe = 0;
    double direction = 0;
};

CStageTimes TimeTextLineStages(const CCase& c)
{
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::time_point from) {
        return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
    };
    std::vector<double> sets, stripes, directions;
    if (c.working.IsNull()) {
        return {};
    }
    for (int r = 0; r < 3; ++r) {
        std::vector<std::unique_ptr<Image::CHorzStripesProfiles>> profiles;
        auto start = Clock::now();
        Image::BuildAngleProfiles(c.working, profiles);
        sets.push_back(ms(start));
        std::vector<const Image::CHorzStripesProfiles*> views;
        for (const auto& p : profiles) {
            views.push_back(p.get());
        }
        const Vtrl::CPtr<Image::IImageInfo> info = c.working->GetImageInfo();
        const int32_t bandHeight = std::max<int32_t>(20, int32_t(std::lround(0.2 * c.workingResolution)));
        Image::CBandSkewAnalyzer analyzer(views, info->GetWidth(), info->GetHeight(), c.workingDarkness, bandHeight);
        std::vector<Image::SkewStripe> built;
        Image::BuildStripes(c.working, built);
        start = Clock::now();
        for (Image::SkewStripe& stripe : built) {
            stripe.found = analyzer.Analyze(stripe.ranges, stripe.angleDegrees, stripe.quality, -25, 25);
        }
        stripes.push_back(ms(start) / double(built.size()));
        start = Clock::now();
        double angle = 0;
        TextLineSkew(c, angle);
        directions.push_back(ms(start));
    }
    for (auto* v : {&sets, &stripes, &directions}) {
        std::sort(v->begin(), v->end());
    }
    return {sets[1], stripes[1], directions[1]};
}

// The barcode orientation detector on a 240 x 240 image of bars, microseconds, median of 51 runs.
void PrintBarcodeTime()
{
    std::vector<uint8_t> bars(size_t(240) * 240);
    for (size_t i = 0; i < bars.size(); ++i) {
        bars[i] = (i % 240) / 4 % 2 == 0 ? 255 : 0;
    }
    const Vtrl::CPtr<Image::IImage> image = GrayImage(bars, 240, 240);
    std::vector<double> times;
    int32_t answer = 0;
    for (int r = 0; r < 51; ++r) {
        const auto start = std::chrono::steady_clock::now();
        Image::CBarcodeOrientationDetector detector;
        answer = detector.Detect(image);
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("Barcode orientation detector, 240 x 240 bars: %.0f us (median of 51), answer %d\n", times[25],
                int(answer));
}

struct CMeasure {
    bool ok = false;
    double error = 0;
    double ms = 0;
};

double Percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(std::ceil(p * values.size())) - (p > 0 ? 1 : 0))];
}

} // namespace

int main(int argc, char** argv)
{
    const std::string folder = argc > 1 ? argv[1] : std::string(LUMIVEX_SOURCE_DIR) + "/bench/pages";
    Vtrl::InitializeModules();
    Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(TRANSFORMER_MODULE));
    std::vector<std::string> paths = PngPaths(folder);
    for (const std::string& path : PngPaths(folder + "/skew")) {
        paths.push_back(path);
    }
    paths.push_back(std::string(LUMIVEX_SOURCE_DIR) + "/examples/pages/nettle-compatibility.png");
    std::vector<CSheet> sheets;
    for (const std::string& path : paths) {
        int32_t width = 0, height = 0;
        const std::vector<uint8_t> light = BenchPage::ReadGrayPng(path, width, height);
        if (!light.empty()) {
            const size_t slash = path.rfind('/');
            sheets.push_back(MarkedSheet(path.substr(slash + 1, path.size() - slash - 5), width, height, light));
        }
    }
    if (sheets.size() < 2) {
        std::printf("No pages in %s: render them with scripts/render-bench-pages.sh.\n", folder.c_str());
        return 1;
    }
    std::vector<double> angles = {0};
    for (const double a : {0.1, 0.3, 0.5, 1.0, 2.0, 3.0, 5.0, 7.0, 10.0, 15.0}) {
        angles.push_back(a);
        angles.push_back(-a);
    }
    std::mt19937 random(20261228);
    std::uniform_real_distribution<double> offGrid(-15, 15);
    for (int k = 0; k < 3;) {
        const double a = std::round(offGrid(random) * 1000) / 1000;
        if (std::fabs(a) >= 0.1) {
            angles.push_back(a);
            ++k;
        }
    }

    std::vector<CMethod> methods = Methods();
#if defined(LUMIVEX_HAVE_LEPTONICA)
    // Its warnings (a sweep maximum at the edge of the range) would bury the tables.
    setMsgSeverity(L_SEVERITY_ERROR);
#else
    std::printf("Leptonica is not installed: its rows are missing.\n");
#endif
    // Each method's sign, once, on a control page turned by +2 degrees.
    {
        const CCase control = TurnedCase(sheets[0], 2.0, 1);

        for (CMethod& m : methods) {
            double angle = 0;
            m.run(control, angle);
            m.sign = angle < 0 ? -1 : 1;
        }
    }
    std::printf("%zu pages x %zu angles, one thread; signs from a control page:", sheets.size(), angles.size());
    for (const CMethod& m : methods) {
        std::printf(" %s %+g;", m.name, m.sign);
    }
    std::printf("\n\n");

    // measures[method][case]
    std::vector<std::vector<CMeasure>> measures(methods.size());
    std::vector<double> caseAngles;
    std::vector<CStageTimes> stageTimes;
    uint32_t seed = 100;
    for (const CSheet& sheet : sheets) {
        for (const double angle : angles) {
            const CCase c = TurnedCase(sheet, angle, ++seed);
            caseAngles.push_back(angle);
            stageTimes.push_back(TimeTextLineStages(c));
            std::vector<std::pair<size_t, int>> runs;
            for (size_t m = 0; m < methods.size(); ++m) {
                for (int r = 0; r < 3; ++r) {
                    runs.push_back({m, r});
                }
            }
            std::shuffle(runs.begin(), runs.end(), random);
            std::vector<std::vector<double>> times(methods.size());
            std::vector<CMeasure> result(methods.size());
            for (const auto& [m, r] : runs) {
                double measured = 0;
                const auto start = std::chrono::steady_clock::now();
                const bool ok = methods[m].run(c, measured);
                times[m].push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
                result[m].ok = ok;
                result[m].error = methods[m].sign * measured - angle;
            }
            for (size_t m = 0; m < methods.size(); ++m) {
                std::sort(times[m].begin(), times[m].end());
                result[m].ms = times[m][1];
                measures[m].push_back(result[m]);
            }
        }
    }

    struct CBand {
        const char* name;
        double low, high; // low <= |angle| < high
    };
    const CBand bands[] = {{"0 to 0.3", 0, 0.4},     {"0.5 to 2", 0.4, 2.5},   {"3 to 5", 2.5, 5.5}, {"7", 5.5, 9.5},
                           {"10 to 15", 9.5, 15.01}, {"all below 10", 0, 9.5}, {"all", 0, 15.01}};
    for (const CBand& band : bands) {
        size_t count = 0;
        for (const double a : caseAngles) {
            count += std::fabs(a) >= band.low && std::fabs(a) < band.high ? 1 : 0;
        }
        std::printf("|angle| %s degrees (%zu pages)\n\n", band.name, count);
        std::printf("| method | failures | MAE | p95 | worst | ms (median) |\n|---|---|---|---|---|---|\n");
        for (size_t m = 0; m < methods.size(); ++m) {
            std::vector<double> errors, ms;
            int failures = 0;
            for (size_t k = 0; k < caseAngles.size(); ++k) {
                if (std::fabs(caseAngles[k]) < band.low || std::fabs(caseAngles[k]) >= band.high) {
                    continue;
                }
                ms.push_back(measures[m][k].ms);
                if (!measures[m][k].ok) {
                    ++failures;
                    continue;
                }
                errors.push_back(std::fabs(measures[m][k].error));
            }
            double mae = 0;
            for (const double e : errors) {
                mae += e;
            }
            mae = errors.empty() ? 0 : mae / double(errors.size());
            std::printf("| %s | %d | %.4f | %.4f | %.4f | %.1f |\n", methods[m].name, failures, mae,
                        Percentile(errors, 0.95), errors.empty() ? 0 : *std::max_element(errors.begin(), errors.end()),
                        Percentile(ms, 0.5));
        }
        std::printf("\n");
    }
#if defined(LUMIVEX_HAVE_LEPTONICA)
    // Time against pixFindSkew, pages below 10 degrees: the median of the per-page ratios.
    const size_t peer = MethodIndex(methods, "Leptonica pixFindSkew");
    std::printf("Time / pixFindSkew, |angle| below 10 degrees (median of the per-page ratios)\n\n| method | ratio "
                "|\n|---|---|\n");
    for (size_t m = 0; m < methods.size(); ++m) {
        std::vector<double> ratios;
        for (size_t k = 0; k < caseAngles.size(); ++k) {
            if (std::fabs(caseAngles[k]) < 9.5) {
                ratios.push_back(measures[m][k].ms / measures[peer][k].ms);
            }
        }
        std::printf("| %s / pixFindSkew | %.2f |\n", methods[m].name, Percentile(ratios, 0.5));
    }
    std::printf("\n");
#endif
    {
        std::vector<double> sets, stripes, directions;
        for (const CStageTimes& t : stageTimes) {
            sets.push_back(t.profileSets);
            stripes.push_back(t.stripe);
            directions.push_back(t.direction);
        }
        std::printf("Text lines, stages (ms, median over the pages; each page's the median of three)\n\n| 11 profile "
                    "sets | one stripe | one direction |\n|---|---|---|\n| %.3f | %.3f | %.3f |\n\n",
                    Percentile(sets, 0.5), Percentile(stripes, 0.5), Percentile(directions, 0.5));
    }
    // Our finders' worst pages below 10 degrees, for looking at what went wrong.
    for (const size_t m : {MethodIndex(methods, "black squares"), MethodIndex(methods, "separators"),
                           MethodIndex(methods, "text lines (horizontal)"), MethodIndex(methods, "search 48, gray")}) {
        std::vector<size_t> order;
        for (size_t k = 0; k < caseAngles.size(); ++k) {
            if (std::fabs(caseAngles[k]) < 9.5) {
                order.push_back(k);
            }
        }
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            const auto key = [&](size_t k) { return measures[m][k].ok ? std::fabs(measures[m][k].error) : 1e9; };
            return key(a) > key(b);
        });
        std::printf("Worst pages of %s below 10 degrees\n\n| page | angle | status | error |\n|---|---|---|---|\n",
                    methods[m].name);
        for (size_t i = 0; i < std::min<size_t>(8, order.size()); ++i) {
            const size_t k = order[i];
            std::printf("| %s | %g | %s | %.4f |\n", sheets[k / angles.size()].name.c_str(), caseAngles[k],
                        measures[m][k].ok ? "found" : "failed", measures[m][k].error);
        }
        std::printf("\n");
    }
    PrintBarcodeTime();
    return 0;
}
