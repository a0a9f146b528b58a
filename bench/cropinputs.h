// The inputs of the crop benchmarks: a 4032 x 3024 colour photo of a page on a desk (the synthetic
// photograph of tests/support, a fixed seed) and the A4 gray text page, each made once, with their
// OpenCV form for the peers. The outside transformer module (TRANSFORMER_MODULE) is loaded first.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Image/image.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"
#include "edges/imagecurve.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "pagegenerator.h"
#include "pagerenderings.h"
#include "services.h"
#include "syntheticphoto.h"

#ifdef LUMIVEX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace CropBench {

struct CInput {
    // Gray: darkness; colour: blue, green, red.
    std::vector<uint8_t> pixels;
    int32_t width = 0;
    int32_t height = 0;
    bool colour = false;
    Vtrl::CPtr<Image::IImage> image;
};

inline void LoadModules()
{
    static const bool loaded = (TestSupport::LoadModules({TRANSFORMER_MODULE}), true);
    (void)loaded;
}

inline const CInput& Photo()
{
    static const CInput input = [] {
        LoadModules();
        TestSupport::CSyntheticPhotoSpec spec;
        spec.Width = 4032;
        spec.Height = 3024;
        spec.Colour = true;
        spec.Seed = 2024;
        spec.Corners = TestSupport::MakePerspectiveCorners(spec.Width, spec.Height, spec.Seed);
        const TestSupport::CSyntheticPhoto photo = TestSupport::MakeSyntheticPhoto(spec);
        CInput made;
        made.pixels = photo.Pixels;
        made.width = spec.Width;
        made.height = spec.Height;
        made.colour = true;
        made.image = photo.CreateImage();
        return made;
    }();
    return input;
}

inline const CInput& A4()
{
    static const CInput input = [] {
        LoadModules();
        CInput made;
        made.width = BenchPage::A4Width;
        made.height = BenchPage::A4Height;
        made.pixels = BenchPage::RenderGrayTextPage(20240611, made.width, made.height);
        made.image = new Image::CMemoryGrayImage(made.width, made.height, made.pixels.data());
        return made;
    }();
    return input;
}

using TInput = const CInput& (*)();

// `curve` moved by `shift` pixels across its axis.
inline Vtrl::CPtr<Image::IImageCurve> ShiftedCurve(const Vtrl::CPtr<Image::IImageCurve>& curve, int32_t shift)
{
    const bool horizontal = curve->IsHorizontal();
    Vtrl::CArray<Image::CImageCurvePoint> points;
    for (Image::CImageCurvePoint p : curve->GetPoints()) {
        (horizontal ? p.Y : p.X) += shift;
        points.Add(p);
    }
    Vtrl::CArray<Vtrl::CPoint> vertices;
    for (Vtrl::CPoint v : curve->GetVertices()) {
        (horizontal ? v.y : v.x) += shift;
        vertices.Add(v);
    }
    const Vtrl::CPtr<Image::CImageCurve> copy(new Image::CImageCurve());
    copy->Initialize(points, vertices, curve->GetLength());
    return copy;
}

// Appends `curves` (not empty) to `list` until it holds `count`, the real curves first and then
// copies of them moved by `step`, -`step`, 2 `step`, -2 `step`, ... pixels across their axis: a long
// side list for the benchmarks whose cost grows with it.
inline void AddCurvesWithShiftedCopies(const Vtrl::CObjectArray<Image::IImageCurve>& curves, int32_t count,
                                       int32_t step, Vtrl::CObjectArray<Image::IImageCurve>& list)
{
    const int32_t real = curves.GetSize();
    for (int32_t i = 0; list.GetSize() < count; ++i) {
        const Vtrl::CPtr<Image::IImageCurve>& base = curves[i % real];
        list.Add(i < real ? base : ShiftedCurve(base, (i / real) * ((i / real) % 2 ? step : -step)));
    }
}

// The first `n` curves of `list`.
inline Vtrl::CObjectArray<Image::IImageCurve> FirstCurves(const Vtrl::CObjectArray<Image::IImageCurve>& list, int32_t n)
{
    Vtrl::CObjectArray<Image::IImageCurve> first;
    for (int32_t i = 0; i < n; ++i) {
        first.Add(list[i]);
    }
    return first;
}

#ifdef LUMIVEX_HAVE_OPENCV
// OpenCV works on brightness: the gray page inverted, the colour photo as it is (blue, green, red).
inline cv::Mat PeerSource(const CInput& input)
{
    if (input.colour) {
        return cv::Mat(input.height, input.width, CV_8UC3, const_cast<uint8_t*>(input.pixels.data())).clone();
    }
    cv::Mat mat(input.height, input.width, CV_8UC1);
    for (size_t i = 0; i < input.pixels.size(); ++i) {
        mat.data[i] = static_cast<uint8_t>(255 - input.pixels[i]);
    }
    return mat;
}

// The usual document finder (resize to 500 pixels high, gray, Gaussian 5 x 5, Canny 75 / 200,
// findContours, the largest contour that approxPolyDP at 2 % of its perimeter makes a
// quadrangle): the quadrangle's corners, or none.
inline std::vector<cv::Point> PeerFindDocument(const cv::Mat& source)
{
    const double scale = 500.0 / source.rows;
    cv::Mat small;
    cv::resize(source, small, cv::Size(static_cast<int>(source.cols * scale + 0.5), 500), 0, 0, cv::INTER_AREA);
    cv::Mat gray;
    if (small.channels() == 3) {
        cv::cvtColor(small, gray, cv::COLOR_BGR2GRAY);
    } else {
        gray = small;
    }
    cv::Mat blurred;
    cv::GaussianBlur(gray, blurred, cv::Size(5, 5), 0);
    cv::Mat edges;
    cv::Canny(blurred, edges, 75, 200);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(edges, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    std::sort(contours.begin(), contours.end(),
              [](const auto& a, const auto& b) { return cv::contourArea(a) > cv::contourArea(b); });
    for (const auto& contour : contours) {
        std::vector<cv::Point> approx;
        cv::approxPolyDP(contour, approx, 0.02 * cv::arcLength(contour, true), true);
        if (approx.size() == 4) {
            return approx;
        }
    }
    return {};
}
#endif

} // namespace CropBench
