// The sheet-to-polygon conversion of a receipt hypothesis on an A4 colour photograph (sides found
// at a quarter of its size, scale 4), beside the oriented gradient of the whole page that a scaler
// computing every plane in full would pay (the share the tiles save); the polyline simplification
// beside OpenCV's approxPolyDP (tolerance 2, 1 000 and 100 000 vertices); and the barcode
// correction of 2000 x 1500 photographs beside OpenCV contrib's barcode detector with a
// warpPerspective of the block, with both corner errors against the drawn truth as counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "Image/imagereaders.h"
#include "barcodephoto.h"
#include "edges/croplineextrapolator.h"
#include "edges/imagecurve.h"
#include "edges/sheethypothesisnew.h"
#include "edges/sheettopolygonconverter.h"
#include "filters/orientedgradient.h"
#include "services.h"
#include "skew/barcodecorrection.h"
#include "syntheticphoto.h"

#ifdef LUMIVEX_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif
#ifdef LUMIVEX_HAVE_OPENCV_BARCODE
#include <opencv2/barcode.hpp>
#endif

namespace {

// Google Benchmark hands this function one value per repetition and prints the result as the extra
// "min" row. With Repetitions(5) it picks the run least disturbed by the rest of the machine. The
// list must not be empty, because the iterator is dereferenced unchecked.
double CropLineMinimum(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

// The static local makes the load happen on the first call, and later calls find it done. The
// comma expression turns the call into a bool so that it can serve as an initialiser. Both input
// builders call this before they create an image.
void LoadCropLineModules()
{
    static const bool loaded = (TestSupport::LoadModules({TRANSFORMER_MODULE}), true);
    (void)loaded;
}

// The photo stays beside the image made from it because its DistanceToSide gives the truth that
// the found polygon is measured against.
struct CReceiptInput {
    TestSupport::CSyntheticPhoto Photo;
    Vtrl::CPtr<Image::IImage> Image;
    Vtrl::CPtr<Image::ISheetHypothesisNew> Hypothesis;
};

// Samples the straight side from a to b at nine places and divides by 4, the scale the converter
// is later told. The offset is added after the division, so 0.5 means two pixels of the
// photograph. With a.X = 402, b.X = 2002 and offset 0.5, the middle sample (i = 4, s = 0.5) is
// 1202 / 4 + 0.5 = 301.
Vtrl::CPtr<Image::IImageCurve> QuarterSide(const TestSupport::CPhotoPoint& a, const TestSupport::CPhotoPoint& b,
                                           double offset)
{
    Vtrl::CArray<Image::CImageCurvePoint> points;
    Vtrl::CArray<Vtrl::CPoint> vertices;
    for (int32_t i = 0; i <= 8; ++i) {
        // Runs from 0.05 to 0.95, so a curve stops short of both corners and neighbouring sides do
        // not meet in the input.
        const double s = 0.05 + 0.9 * i / 8;
        const Vtrl::CPoint p(static_cast<int32_t>(std::lround((a.X + (b.X - a.X) * s) / 4 + offset)),
                             static_cast<int32_t>(std::lround((a.Y + (b.Y - a.Y) * s) / 4 + offset)));
        // Rounding to whole quarter pixels can put two samples of a short side on one point.
        // Comparing with the last vertex drops such repeats, and adding to both arrays together
        // keeps them equally long.
        if (vertices.GetSize() == 0 || p != vertices[vertices.GetSize() - 1]) {
            vertices.Add(p);
            points.Add(Image::CImageCurvePoint{p.x, p.y, 120, 0, 0});
        }
    }
    const Vtrl::CPtr<Image::IImageCurve> curve(new Image::CImageCurve());
    curve->Initialize(points, vertices, 1.0);
    return curve;
}

// Rendering the photograph is slow, so it happens once, on the first call. The benchmarks call
// this before their timed loop, which keeps the cost out of the figures, and both of them work on
// the same page.
const CReceiptInput& ReceiptInput()
{
    static const CReceiptInput input = [] {
        LoadCropLineModules();
        TestSupport::CSyntheticPhotoSpec spec;
        spec.Width = 2480;
        spec.Height = 3508;
        spec.Colour = true;
        spec.Corners = TestSupport::MakePerspectiveCorners(spec.Width, spec.Height, 7);
        CReceiptInput made{TestSupport::MakeSyntheticPhoto(spec), nullptr, nullptr};
        made.Image = made.Photo.CreateImage();
        const auto& c = spec.Corners;
        made.Hypothesis = Vtrl::CPtr<Image::ISheetHypothesisNew>(new Image::CSheetHypotesisNew());
        // The corners run clockwise from the top left: left joins 0 and 3, top 0 and 1, right 1
        // and 2, bottom 3 and 2. A positive offset moves points right and down, a negative one
        // left and up, so the four sides are drawn slightly inside the page.
        made.Hypothesis->SetLeftCurve(QuarterSide(c[0], c[3], 0.5));
        made.Hypothesis->SetTopCurve(QuarterSide(c[0], c[1], 0.5));
        made.Hypothesis->SetRightCurve(QuarterSide(c[1], c[2], -0.5));
        made.Hypothesis->SetBottomCurve(QuarterSide(c[3], c[2], -0.5));
        return made;
    }();
    return input;
}

void BM_ConvertReceiptA4(benchmark::State& state)
{
    const CReceiptInput& input = ReceiptInput();
    double error = 0;
    for (auto _ : state) {
        // The converter is built inside the loop, so its construction is timed and no state of it
        // survives into the next turn. The 4.0 must match the division by 4 in QuarterSide.
        Image::CSheetToPolygonConverter converter(input.Image, 4.0);
        Vtrl::CArray<Vtrl::CPoint> polygon;
        converter.Convert(input.Hypothesis, polygon);
        benchmark::DoNotOptimize(polygon.GetPtr());
        // Starts afresh each turn, so the counter shows the last conversion. A vertex counts with
        // its distance to the nearest drawn side, and the worst vertex wins: nearest distances of
        // 3, 1, 2 and 5 pixels give 5. An empty polygon leaves 0.
        error = 0;
        for (const Vtrl::CPoint& p : polygon) {
            double nearest = 1e9;
            for (int32_t k = 0; k < 4; ++k) {
                nearest = std::min(nearest, input.Photo.DistanceToSide(k, p.x, p.y));
            }
            error = std::max(error, nearest);
        }
    }
    state.counters["worst_side_distance_px"] = error;
}
BENCHMARK(BM_ConvertReceiptA4)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", CropLineMinimum);

// The three whole planes a scaler would fill before its first snap.
void BM_WholeGradientA4(benchmark::State& state)
{
    const CReceiptInput& input = ReceiptInput();
    const Vtrl::CPtr<Image::IImageServices> services = TestSupport::Services();
    for (auto _ : state) {
        // The planes are created within the loop, so their allocation is part of the measured
        // cost. Their size must be that of the receipt photograph.
        Vtrl::CPtr<Image::IImage> planes[3];
        for (auto& plane : planes) {
            plane = services->CreateMappedGrayImage(2480, 3508, 300, 4);
        }
        Image::COrientedGradientCalculator calculator;
        Image::ComputeOrientedGradient(calculator, input.Image, planes[0], planes[1], planes[2]);
    }
}
BENCHMARK(BM_WholeGradientA4)->Unit(benchmark::kMillisecond)->Repetitions(5)->ComputeStatistics("min", CropLineMinimum);

// A wandering side: a random walk along x with a slow drift across.
std::vector<Vtrl::CPoint> SidePolyline(int32_t n)
{
    // The seed is the vertex count, so both simplifiers get the same polyline for the same
    // argument and their times and kept counts can be compared.
    std::mt19937 random(static_cast<uint32_t>(n));
    std::uniform_int_distribution<int32_t> across(-3, 3);
    std::vector<Vtrl::CPoint> points;
    int32_t y = 0;
    for (int32_t i = 0; i < n; ++i) {
        // Each step goes 2 along x and at most 3 across. For 100 000 vertices x ends at 199 998,
        // well below the 1 << 20 bound given to the extrapolator.
        y += across(random);
        points.push_back(Vtrl::CPoint(i * 2, y));
    }
    return points;
}

void BM_SimplifyPolyline(benchmark::State& state)
{
    const std::vector<Vtrl::CPoint> source = SidePolyline(static_cast<int32_t>(state.range(0)));
    Vtrl::CArray<Vtrl::CPoint> points;
    for (const Vtrl::CPoint& p : source) {
        points.Add(p);
    }
    const Image::CCropLineExtrapolator extrapolator(Vtrl::CRect(0, 0, 1 << 20, 1 << 20), 2.0);
    int32_t kept = 0;
    for (auto _ : state) {
        Vtrl::CArray<Vtrl::CPoint> out;
        extrapolator.SimplifyPolyline(points, 0, points.GetSize() - 1, out);
        kept = out.GetSize() + 1;
        benchmark::DoNotOptimize(out.GetPtr());
    }
    state.counters["kept"] = kept;
}
BENCHMARK(BM_SimplifyPolyline)
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", CropLineMinimum);

#ifdef LUMIVEX_HAVE_OPENCV
// The false argument marks the curve as open, and 2.0 is the tolerance the extrapolator gets. The
// conversion to cv::Point is done before the loop, while the output vector is made anew in each
// turn, as in the benchmark above.
void BM_OpenCVApproxPolyDP(benchmark::State& state)
{
    const std::vector<Vtrl::CPoint> source = SidePolyline(static_cast<int32_t>(state.range(0)));
    std::vector<cv::Point> points;
    for (const Vtrl::CPoint& p : source) {
        points.emplace_back(p.x, p.y);
    }
    size_t kept = 0;
    for (auto _ : state) {
        std::vector<cv::Point> out;
        cv::approxPolyDP(points, out, 2.0, false);
        kept = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_OpenCVApproxPolyDP)
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", CropLineMinimum);
#endif

// The two vectors run in parallel: the benchmark argument picks Images[i] to work on and Photos[i]
// for the truth.
struct CBarcodeInputs {
    std::vector<TestSupport::CBarcodePhoto> Photos;
    std::vector<Vtrl::CPtr<Image::IImage>> Images;
};

const CBarcodeInputs& BarcodeInputs()
{
    static const CBarcodeInputs inputs = [] {
        LoadCropLineModules();
        CBarcodeInputs made;
        // Corners in pixels of the 2000 x 1500 photograph, clockwise from the top left. The
        // DenseRange(0, 2) registrations include both ends and index this table, so a view added
        // or removed here needs those ranges changed too.
        const std::array<TestSupport::CPhotoPoint, 4> views[] = {
            {{{560, 470}, {1470, 420}, {1500, 1030}, {530, 1060}}},
            {{{470, 400}, {1530, 470}, {1500, 1090}, {500, 1030}}},
            {{{620, 430}, {1400, 450}, {1430, 1100}, {600, 1080}}},
        };
        uint32_t seed = 21;
        for (const auto& corners : views) {
            made.Photos.push_back(TestSupport::MakeBarcodePhoto(2000, 1500, corners, seed++));
            made.Images.push_back(made.Photos.back().CreateImage());
        }
        return made;
    }();
    return inputs;
}

// The mean distance from each drawn corner to the nearest of four found ones.
double CornerError(const TestSupport::CBarcodePhoto& photo, const std::array<TestSupport::CPhotoPoint, 4>& found)
{
    // Matching by the nearest corner makes the result independent of the order in which a detector
    // lists its corners. Two drawn corners may share one found corner. One corner off by (3, 4)
    // and three exact ones give 5 / 4 = 1.25.
    double sum = 0;
    for (const TestSupport::CPhotoPoint& truth : photo.Corners) {
        double nearest = 1e18;
        for (const TestSupport::CPhotoPoint& p : found) {
            nearest = std::min(nearest, std::hypot(p.X - truth.X, p.Y - truth.Y));
        }
        sum += nearest;
    }
    return sum / 4;
}

// Touches each row once so that work an image puts off until it is read falls inside the timed
// loop. Each locked line is released before the next is locked.
void ReadAllLines(const Vtrl::CPtr<Image::IImage>& image)
{
    const Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
    const Vtrl::CSize size = TestSupport::SizeOf(*image);
    for (int32_t y = 0; y < size.cy; ++y) {
        benchmark::DoNotOptimize(reader->LockLine(y));
        reader->UnlockLine(y);
    }
}

void BM_BarcodeCorrection(benchmark::State& state)
{
    const CBarcodeInputs& inputs = BarcodeInputs();
    const size_t index = static_cast<size_t>(state.range(0));
    double error = 0;
    for (auto _ : state) {
        Image::CBarcodeCorrection correction;
        const Vtrl::CPtr<Image::IImage> out = correction.CorrectBarcode(inputs.Images[index], nullptr);
        ReadAllLines(out);
        // The corners are fetched from the correction object after CorrectBarcode has run on it.
        // The comparison with the truth is timed as well, but it is only sixteen distances.
        std::array<TestSupport::CPhotoPoint, 4> found{};
        for (int32_t k = 0; k < 4; ++k) {
            found[static_cast<size_t>(k)] = {double(correction.GetCorners()[k].x),
                                             double(correction.GetCorners()[k].y)};
        }
        error = CornerError(inputs.Photos[index], found);
    }
    state.counters["corner_error_px"] = error;
}
BENCHMARK(BM_BarcodeCorrection)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", CropLineMinimum);

#ifdef LUMIVEX_HAVE_OPENCV_BARCODE
void BM_OpenCVBarcodeDetectAndWarp(benchmark::State& state)
{
    const CBarcodeInputs& inputs = BarcodeInputs();
    const size_t index = static_cast<size_t>(state.range(0));
    const TestSupport::CBarcodePhoto& photo = inputs.Photos[index];
    // OpenCV reads light as high: the photo's darkness inverted.
    cv::Mat gray(photo.Height, photo.Width, CV_8UC1);
    for (int32_t y = 0; y < photo.Height; ++y) {
        for (int32_t x = 0; x < photo.Width; ++x) {
            gray.at<uint8_t>(y, x) = static_cast<uint8_t>(255 - photo.Pixels[static_cast<size_t>(y) * photo.Width + x]);
        }
    }
    cv::barcode::BarcodeDetector detector;
    // Stays at -1 when no turn finds a code, which keeps a miss apart from a perfect 0.
    double error = -1;
    for (auto _ : state) {
        std::vector<cv::Point2f> corners;
        // The code below indexes four corners, so a shorter list counts as not found. When there
        // are more, the first four are used.
        const bool found = detector.detect(gray, corners) && corners.size() >= 4;
        cv::Mat straight;
        if (found) {
            // Detected order: bottom-left, top-left, top-right, bottom-right.
            const float w = static_cast<float>(cv::norm(corners[2] - corners[1]));
            const float h = static_cast<float>(cv::norm(corners[1] - corners[0]));
            // The upright target takes its width from the found top edge and its height from the
            // left edge. A top edge from (100, 100) to (400, 500) gives a width of 500. The output
            // size drops the fractions.
            const cv::Point2f target[4] = {{0, h}, {0, 0}, {w, 0}, {w, h}};
            const cv::Mat m = cv::getPerspectiveTransform(corners.data(), target);
            cv::warpPerspective(gray, straight, m, cv::Size(int(w), int(h)));
            std::array<TestSupport::CPhotoPoint, 4> found4{};
            for (size_t k = 0; k < 4; ++k) {
                found4[k] = {corners[k].x, corners[k].y};
            }
            error = CornerError(photo, found4);
        }
        benchmark::DoNotOptimize(straight.data);
    }
    state.counters["corner_error_px"] = error;
}
BENCHMARK(BM_OpenCVBarcodeDetectAndWarp)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", CropLineMinimum);
#endif

} // namespace
