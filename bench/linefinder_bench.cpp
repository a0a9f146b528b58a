// The line finder (Find + GetLines) beside OpenCV's line segment detector (LSD_REFINE_STD), the
// ximgproc fast line detector and Canny + probabilistic Hough, one thread, on the same pixels: the
// A4 text page in any direction, and 300 x 300 photographed pages (a page warped onto a textured
// desk, blurred, noisy) for vertical and horizontal lines, the working size of the sheet-crop
// generator. BM_SideCoverage counts, over 40 photographed pages, the true page sides that each
// method covers (within 1.5 pixels over at least 80 % of the side). Also the text line finder on
// the A4 page and the curves merger on 300 curves. Ratio rows: ours / LSD (median of the runs).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "Vtrl/module.h"
#include "edges/curvesmerger.h"
#include "edges/imagecurve.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "lines/linefindernew.h"
#include "lines/textlinefinder.h"
#include "pagegenerator.h"
#include "pagerenderings.h"

#ifdef LUMIVEX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#ifdef LUMIVEX_HAVE_XIMGPROC
#include <opencv2/ximgproc/fast_line_detector.hpp>
#endif
#endif

namespace {

// Coordinates are continuous, with the centre of pixel (x, y) at (x + 0.5, y + 0.5) for the true
// sides and for the lines of our finder.
struct CSegmentLine {
    double x0, y0, x1, y1;
};

// A page photographed on a desk: the darkness plane and the four true sides.
struct CPhoto {
    int32_t width = 300;
    int32_t height = 300;
    std::vector<uint8_t> darkness;
    // Side k runs from corner k to the next one, in the order top, right, bottom, left.
    std::array<CSegmentLine, 4> sides{};
};

// All randomness comes from one generator in a fixed order of draws. Adding, removing or moving a
// draw changes everything drawn after it and so the photo that belongs to a seed.
CPhoto MakePhoto(uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    CPhoto photo;
    const int32_t w = photo.width;
    const int32_t h = photo.height;
    // Corners: a quadrangle inside the frame, perspective-like.
    const double cx[4] = {40 + 30 * unit(random), 260 - 30 * unit(random), 255 - 30 * unit(random),
                          45 + 30 * unit(random)};
    // Together with cx this lists the corners clockwise as seen on screen, with y pointing down.
    // The inside test below depends on that order.
    const double cy[4] = {35 + 30 * unit(random), 40 + 30 * unit(random), 265 - 30 * unit(random),
                          260 - 30 * unit(random)};
    for (int k = 0; k < 4; ++k) {
        // The modulo closes the outline: side 3 returns from corner 3 to corner 0.
        photo.sides[k] = CSegmentLine{cx[k], cy[k], cx[(k + 1) % 4], cy[(k + 1) % 4]};
    }
    // Desk texture: low-frequency waves and grain, dark; the page light with faint text rows.
    std::vector<double> light(static_cast<size_t>(w) * h);
    const double phase = unit(random) * 6.28;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            bool inside = true;
            for (int k = 0; k < 4; ++k) {
                const CSegmentLine& s = photo.sides[k];
                // The cross product is positive when the pixel centre lies on the inner side of
                // this edge, and a pixel is on the page only if that holds for all four. For a top
                // side from (50, 50) to (240, 50), pixel (100, 80) gives 190 * 30.5 = 5795.
                // Listing the corners the other way round would leave no pixel inside.
                const double cross = (s.x1 - s.x0) * (y + 0.5 - s.y0) - (s.y1 - s.y0) * (x + 0.5 - s.x0);
                inside = inside && cross > 0;
            }
            // The desk stays between 45 and 105, well below the page's 205 to 225. The grain is
            // drawn for page pixels as well, so the number of draws doesn't depend on the page's
            // shape.
            double v = 70 + 25 * std::sin(x * 0.05 + phase) * std::cos(y * 0.07) + 10 * unit(random);
            if (inside) {
                v = 215 + 10 * std::sin(x * 0.01 + y * 0.013);
                // Fake text: 6 of every 18 rows are darkened, in runs of 27 columns with gaps of
                // 9. It lowers the lightness to about 145 to 165, still brighter than the desk.
                if ((y / 6) % 3 == 0 && (x / 9) % 4 != 0) {
                    v -= 60;
                }
            }
            light[static_cast<size_t>(y) * w + x] = v;
        }
    }
    // Blur (3 x 3 box twice) and noise, as a phone's small sensor gives it.
    for (int pass = 0; pass < 2; ++pass) {
        // A separate buffer is needed because each pixel reads neighbours that must not be blurred
        // yet in this pass.
        std::vector<double> out(light.size());
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                double sum = 0;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        // Clamping repeats the border pixels, so there are nine samples everywhere
                        // and the division by 9 holds at the edges too.
                        const int32_t xx = std::clamp(x + dx, 0, w - 1);
                        const int32_t yy = std::clamp(y + dy, 0, h - 1);
                        sum += light[static_cast<size_t>(yy) * w + xx];
                    }
                }
                out[static_cast<size_t>(y) * w + x] = sum / 9;
            }
        }
        // Makes this pass's output the input of the next one and, after the second pass, of the
        // noise step.
        light.swap(out);
    }
    std::normal_distribution<double> noise(0, 4);
    photo.darkness.resize(light.size());
    for (size_t i = 0; i < light.size(); ++i) {
        // Clamping comes before the narrowing, as noise can push a value outside 0 to 255 and the
        // cast would wrap it. The subtraction turns lightness into darkness.
        photo.darkness[i] = static_cast<uint8_t>(255 - std::clamp(std::lround(light[i] + noise(random)), 0L, 255L));
    }
    return photo;
}

struct CPage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> darkness;
    Vtrl::CPtr<Image::IImage> image;
};

// Built on the first call and shared by the A4 benchmarks. They call this before their loops, so
// rendering is not part of the measured time.
const CPage& A4()
{
    static const CPage page = [] {
        Vtrl::InitializeModules();
        CPage made;
        made.width = BenchPage::A4Width;
        made.height = BenchPage::A4Height;
        made.darkness = BenchPage::RenderGrayTextPage(20240611, made.width, made.height);
        // The image is given a pointer into the darkness vector. Returning the page keeps that
        // pointer valid, because moving a vector hands over its buffer instead of copying it.
        made.image = new Image::CMemoryGrayImage(made.width, made.height, made.darkness.data());
        return made;
    }();
    return page;
}

// Seeds 1 to 40 give the same set to each benchmark, so our finder and LSD see identical photos in
// identical order.
const std::vector<CPhoto>& Photos()
{
    static const std::vector<CPhoto> photos = [] {
        std::vector<CPhoto> made;
        for (uint32_t seed = 1; seed <= 40; ++seed) {
            made.push_back(MakePhoto(seed));
        }
        return made;
    }();
    return photos;
}

// Direction 0 asks for vertical lines, 1 for horizontal ones and 2 for any direction. A new finder
// is made per call, so its construction is part of the measured time, as the detector's is in
// LsdLines.
std::vector<CSegmentLine> OurLines(const Vtrl::CPtr<Image::IImage>& image, int32_t direction)
{
    Image::CLineFinderNew finder;
    finder.Find(image, direction, nullptr);
    Vtrl::CObjectArray<Image::IImageCurve> curves;
    finder.GetLines(curves);
    std::vector<CSegmentLine> lines;
    for (int32_t i = 0; i < curves.GetSize(); ++i) {
        const Vtrl::CArray<Vtrl::CPoint>& v = curves[i]->GetVertices();
        // A curve is a polyline: n vertices give n - 1 segments, and a curve with fewer than two
        // gives none.
        for (int32_t k = 0; k + 1 < v.GetSize(); ++k) {
            // Vertices are whole pixel positions. Adding 0.5 moves them to pixel centres, the
            // convention MakePhoto uses for the true sides; without it, Covers would measure a
            // half-pixel offset.
            lines.push_back(CSegmentLine{v[k].x + 0.5, v[k].y + 0.5, v[k + 1].x + 0.5, v[k + 1].y + 0.5});
        }
    }
    return lines;
}

#ifdef LUMIVEX_HAVE_OPENCV
// OpenCV works on brightness; the same pixels inverted.
cv::Mat Brightness(const std::vector<uint8_t>& darkness, int32_t width, int32_t height)
{
    // A newly allocated matrix is continuous, which is what allows the flat index in the loop.
    cv::Mat mat(height, width, CV_8UC1);
    for (size_t i = 0; i < darkness.size(); ++i) {
        mat.data[i] = static_cast<uint8_t>(255 - darkness[i]);
    }
    return mat;
}

std::vector<CSegmentLine> LsdLines(const cv::Mat& mat)
{
    const cv::Ptr<cv::LineSegmentDetector> lsd = cv::createLineSegmentDetector(cv::LSD_REFINE_STD);
    std::vector<cv::Vec4f> found;
    lsd->detect(mat, found);
    std::vector<CSegmentLine> lines;
    for (const cv::Vec4f& l : found) {
        lines.push_back(CSegmentLine{l[0], l[1], l[2], l[3]});
    }
    return lines;
}
#endif

// Distance from (px, py) to the segment.
double DistanceToSegment(double px, double py, const CSegmentLine& s)
{
    const double dx = s.x1 - s.x0;
    const double dy = s.y1 - s.y0;
    const double length2 = dx * dx + dy * dy;
    // The position of the projection along the segment, 0 at the start and 1 at the end. A segment
    // of zero length uses its single point and avoids dividing by zero.
    double t = length2 > 0 ? ((px - s.x0) * dx + (py - s.y0) * dy) / length2 : 0;
    // Beyond either end the distance is taken to the end point. For the segment (0, 0) to (10, 0)
    // and the point (13, 4), t drops from 1.3 to 1 and the distance is hypot(3, 4) = 5.
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (s.x0 + t * dx), py - (s.y0 + t * dy));
}

// Whether the found segments cover the side within 1.5 pixels over at least 80 % of it.
bool Covers(const std::vector<CSegmentLine>& found, const CSegmentLine& side)
{
    constexpr int Samples = 50;
    int covered = 0;
    for (int i = 0; i < Samples; ++i) {
        // Samples sit in the middle of 50 equal parts, from t = 0.01 to 0.99, so the exact corners
        // are not tested.
        const double t = (i + 0.5) / Samples;
        const double px = side.x0 + t * (side.x1 - side.x0);
        const double py = side.y0 + t * (side.y1 - side.y0);
        bool near = false;
        // Any segment may cover a sample, so several short pieces can cover a side together. Only
        // distance is tested, not the segment's angle.
        for (const CSegmentLine& s : found) {
            if (DistanceToSegment(px, py, s) <= 1.5) {
                near = true;
                break;
            }
        }
        covered += near ? 1 : 0;
    }
    // Integer arithmetic: 50 * 8 / 10 = 40 samples are enough.
    return covered >= Samples * 8 / 10;
}

// A side at exactly 45 degrees counts as flat and is then looked for among the horizontal lines.
bool IsSteep(const CSegmentLine& s)
{
    return std::fabs(s.y1 - s.y0) > std::fabs(s.x1 - s.x0);
}

void BM_LineFinderA4(benchmark::State& state)
{
    const CPage& page = A4();
    size_t lines = 0;
    for (auto _ : state) {
        lines = OurLines(page.image, 2).size();
    }
    state.counters["segments"] = static_cast<double>(lines);
}
BENCHMARK(BM_LineFinderA4)->Unit(benchmark::kMillisecond);

void BM_LineFinderPhoto(benchmark::State& state)
{
    Vtrl::InitializeModules();
    const std::vector<CPhoto>& photos = Photos();
    std::vector<Vtrl::CPtr<Image::IImage>> images;
    for (const CPhoto& p : photos) {
        images.push_back(new Image::CMemoryGrayImage(p.width, p.height, const_cast<uint8_t*>(p.darkness.data())));
    }
    // Each iteration takes the next photo and wraps around after the last. The reported time is
    // thus an average over photos, with an even mix only when the iterations are a multiple of 40.
    size_t next = 0;
    for (auto _ : state) {
        const Vtrl::CPtr<Image::IImage>& image = images[next++ % images.size()];
        // Both directions are searched for each photo, since LSD finds lines of both kinds in its
        // single call.
        benchmark::DoNotOptimize(OurLines(image, 0).size() + OurLines(image, 1).size());
    }
}
BENCHMARK(BM_LineFinderPhoto)->Unit(benchmark::kMillisecond);

#ifdef LUMIVEX_HAVE_OPENCV
void BM_OpenCvLsdA4(benchmark::State& state)
{
    cv::setNumThreads(1);
    const CPage& page = A4();
    // The inversion is done once before the loop, so only the detection is timed.
    const cv::Mat mat = Brightness(page.darkness, page.width, page.height);
    for (auto _ : state) {
        benchmark::DoNotOptimize(LsdLines(mat).size());
    }
}
BENCHMARK(BM_OpenCvLsdA4)->Unit(benchmark::kMillisecond);

void BM_OpenCvLsdPhoto(benchmark::State& state)
{
    cv::setNumThreads(1);
    std::vector<cv::Mat> mats;
    for (const CPhoto& p : Photos()) {
        mats.push_back(Brightness(p.darkness, p.width, p.height));
    }
    // Walks the photos in the same order as BM_LineFinderPhoto, which keeps the two averages
    // comparable.
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(LsdLines(mats[next++ % mats.size()]).size());
    }
}
BENCHMARK(BM_OpenCvLsdPhoto)->Unit(benchmark::kMillisecond);

void BM_OpenCvCannyHoughA4(benchmark::State& state)
{
    cv::setNumThreads(1);
    const CPage& page = A4();
    const cv::Mat mat = Brightness(page.darkness, page.width, page.height);
    for (auto _ : state) {
        cv::Mat edges;
        cv::Canny(mat, edges, 50, 150);
        std::vector<cv::Vec4i> lines;
        // Steps of 1 pixel and 1 degree, at least 50 votes, segments of at least 30 pixels, and
        // gaps of up to 5 pixels bridged.
        cv::HoughLinesP(edges, lines, 1, CV_PI / 180, 50, 30, 5);
        benchmark::DoNotOptimize(lines.size());
    }
}
BENCHMARK(BM_OpenCvCannyHoughA4)->Unit(benchmark::kMillisecond);

#ifdef LUMIVEX_HAVE_XIMGPROC
void BM_OpenCvFastLineDetectorA4(benchmark::State& state)
{
    cv::setNumThreads(1);
    const CPage& page = A4();
    const cv::Mat mat = Brightness(page.darkness, page.width, page.height);
    // Created once outside the loop, so unlike in LsdLines the detector's construction is not
    // timed.
    const cv::Ptr<cv::ximgproc::FastLineDetector> fld = cv::ximgproc::createFastLineDetector();
    for (auto _ : state) {
        std::vector<cv::Vec4f> lines;
        fld->detect(mat, lines);
        benchmark::DoNotOptimize(lines.size());
    }
}
BENCHMARK(BM_OpenCvFastLineDetectorA4)->Unit(benchmark::kMillisecond);
#endif

// Sides covered by ours (vertical lines for the steep sides, horizontal for the flat ones) and by
// LSD, over the photographed pages; reported as counters.
void BM_SideCoverage(benchmark::State& state)
{
    Vtrl::InitializeModules();
    int ours = 0;
    int lsd = 0;
    int sides = 0;
    for (auto _ : state) {
        // The totals restart in each iteration, so the counters hold one pass over the photos
        // however often the loop runs: 40 photos with 4 sides make 160.
        ours = lsd = sides = 0;
        for (const CPhoto& p : Photos()) {
            const Vtrl::CPtr<Image::IImage> image(
                new Image::CMemoryGrayImage(p.width, p.height, const_cast<uint8_t*>(p.darkness.data())));
            const std::vector<CSegmentLine> vertical = OurLines(image, 0);
            const std::vector<CSegmentLine> horizontal = OurLines(image, 1);
            const std::vector<CSegmentLine> peer = LsdLines(Brightness(p.darkness, p.width, p.height));
            for (const CSegmentLine& side : p.sides) {
                ++sides;
                // Our finder is asked per direction, so a side is checked only against the lines
                // of its own kind, while LSD's list holds all directions.
                ours += Covers(IsSteep(side) ? vertical : horizontal, side) ? 1 : 0;
                lsd += Covers(peer, side) ? 1 : 0;
            }
        }
    }
    state.counters["sides"] = sides;
    state.counters["covered_ours"] = ours;
    state.counters["covered_lsd"] = lsd;
}
// One pass is enough, as the counters are the result here. The time also includes creating the
// images and inverting the pixels.
BENCHMARK(BM_SideCoverage)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

void BM_TextLinesA4(benchmark::State& state)
{
    static const bool loaded = (Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(TRANSFORMER_MODULE)), true);
    (void)loaded;
    const CPage& page = A4();
    for (auto _ : state) {
        Image::CTextLineFinder finder;
        Vtrl::CObjectArray<Image::ITextLine> lines;
        finder.FindTextLines(page.image, lines);
        benchmark::DoNotOptimize(lines.GetSize());
    }
}
BENCHMARK(BM_TextLinesA4)->Unit(benchmark::kMillisecond);

void BM_Merge300Curves(benchmark::State& state)
{
    Vtrl::InitializeModules();
    // 300 horizontal pieces on 60 rows, five pieces a row with gaps of 25 pixels.
    std::mt19937 random(11);
    Vtrl::CObjectArray<Image::IImageCurve> curves;
    for (int32_t row = 0; row < 60; ++row) {
        for (int32_t piece = 0; piece < 5; ++piece) {
            // Pieces start at 0, 200, 400, 600 and 800 and cover 175 columns each, which leaves
            // the gap of 25.
            const int32_t x0 = piece * 200;
            Vtrl::CArray<Image::CImageCurvePoint> points;
            Vtrl::CArray<Vtrl::CPoint> vertices;
            // Rows are 30 pixels apart and each piece is shifted down by 0 to 2, so neighbours in
            // a row are close in height but not always level.
            const int32_t y = row * 30 + static_cast<int32_t>(random() % 3);
            for (int32_t x = x0; x < x0 + 175; ++x) {
                points.Add(Image::CImageCurvePoint{x, y, 40, 0, 90});
                // Gives vertices at offsets 0, 22, and so on up to 154. The one added after the
                // loop closes the polyline at offset 174, which is no multiple of 22, so it is not
                // a duplicate.
                if ((x - x0) % 22 == 0) {
                    vertices.Add(Vtrl::CPoint(x, y));
                }
            }
            vertices.Add(Vtrl::CPoint(x0 + 174, y));
            const Vtrl::CPtr<Image::CImageCurve> curve(new Image::CImageCurve());
            curve->Initialize(points, vertices, 174);
            curves.Add(curve);
        }
    }
    const Vtrl::CPtr<Image::ICurvesMergerParams> params(new Image::CCurvesMergerParams());
    for (auto _ : state) {
        // The merger and its output list are new in each iteration, so results don't pile up; the
        // input curves and parameters are reused.
        Image::CCurvesMerger merger;
        Vtrl::CObjectArray<Image::IImageCurve> merged;
        // The size encloses all pieces: the largest x is 974 and the largest y is 59 * 30 + 2 =
        // 1772.
        merger.Merge(curves, params, Vtrl::CSize(1000, 1800), merged);
        benchmark::DoNotOptimize(merged.GetSize());
    }
}
BENCHMARK(BM_Merge300Curves)->Unit(benchmark::kMicrosecond);

#ifdef LUMIVEX_HAVE_OPENCV
// The ratio rows: medians of interleaved runs of ours and LSD on the same pixels.
template <class Ours, class Peer> double MedianRatio(const Ours& ours, const Peer& peer, int runs)
{
    // Each pair is run back to back and gives its own ratio, so a slow drift in machine speed
    // affects both parts alike. Below 1 means ours is faster.
    std::vector<double> ratios;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        ours();
        const auto t1 = std::chrono::steady_clock::now();
        peer();
        const auto t2 = std::chrono::steady_clock::now();
        ratios.push_back(std::chrono::duration<double>(t1 - t0).count() /
                         std::chrono::duration<double>(t2 - t1).count());
    }
    std::sort(ratios.begin(), ratios.end());
    // With an odd count this is the true median, index 2 of 5 or 10 of 21. At least one run is
    // required, as an empty list has no middle element.
    return ratios[ratios.size() / 2];
}

void BM_RatioOursToLsdA4(benchmark::State& state)
{
    cv::setNumThreads(1);
    const CPage& page = A4();
    const cv::Mat mat = Brightness(page.darkness, page.width, page.height);
    double ratio = 0;
    for (auto _ : state) {
        ratio = MedianRatio([&] { OurLines(page.image, 2); }, [&] { LsdLines(mat); }, 5);
    }
    state.counters["ours_per_lsd"] = ratio;
}
// A single iteration already holds the five timed pairs. The ratio counter is the result; the
// row's own time is the sum of both methods.
BENCHMARK(BM_RatioOursToLsdA4)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RatioOursToLsdPhoto(benchmark::State& state)
{
    cv::setNumThreads(1);
    const CPhoto& p = Photos().front();
    const Vtrl::CPtr<Image::IImage> image(
        new Image::CMemoryGrayImage(p.width, p.height, const_cast<uint8_t*>(p.darkness.data())));
    const cv::Mat mat = Brightness(p.darkness, p.width, p.height);
    double ratio = 0;
    for (auto _ : state) {
        // Our two directional searches together are set against one LSD call, over 21 pairs on the
        // first photo only.
        ratio = MedianRatio(
            [&] {
                OurLines(image, 0);
                OurLines(image, 1);
            },
            [&] { LsdLines(mat); }, 21);
    }
    state.counters["ours_per_lsd"] = ratio;
}
BENCHMARK(BM_RatioOursToLsdPhoto)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

} // namespace
