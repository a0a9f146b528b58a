// The crop estimator and the launch test on a 4032 x 3024 colour photo of a page on a desk, one
// thread.
//
// Estimator: 20 candidates per side (the page edge, 18 edges beside it at other offsets and tilts,
// the border) and a 300-tree gradient-boost model of depth 4 over the 89 features. Rows: the whole
// search of one image (the feature set's construction, then the 1000 best combinations scored);
// and, after construction, per combination, the feature vector alone, the classification alone and
// both (the estimator's step); and, as a reference, the classification of the same vectors made
// dense.
//
// Launch test: the whole ShouldLaunch (gray conversion, stretch, thumbnail, HOG, model), and its HOG
// step beside OpenCV's HOGDescriptor of the same geometry (256 x 256 window, 16 x 16 blocks moved
// by 16, 8 x 8 cells, 8 bins, L2-Hys 0.2, no gamma correction) on the same 256 x 256 buffer; the
// ratio row gives ours / peer of the medians.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "crop/cropestimator.h"
#include "crop/croplaunchcriteriaclassifier.h"
#include "edges/imagecurve.h"
#include "peerratio.h"
#include "services.h"
#include "syntheticphoto.h"

#if defined(LUMIVEX_HAVE_OPENCV_OBJDETECT)
#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>
#endif

namespace {

using Vtrl::CPtr;

// Times the crop estimator and the launch test on shared inputs that are built lazily. Photo(),
// Sides(), EstimatorInput() and Thumbnail() each hold a function-local static, so the first caller
// pays for the building and later callers get the same object. EstimatorInput() draws on the photo
// and the side lists, collects combinations and their feature vectors, and finally makes a tree
// model from those vectors. Benchmarks therefore fetch their input before the timed loop,
// otherwise the first iteration would include the setup. The launch benchmarks share only the
// photo and its thumbnail with the rest. All random generators have fixed seeds.
constexpr int32_t PhotoWidth = 4032;
constexpr int32_t PhotoHeight = 3024;

CPtr<Image::IImage> Photo()
{
    static const CPtr<Image::IImage> image = [] {
        // Loading sits inside the initializer, so the modules are in place before the image is
        // created, whichever benchmark asks first.
        TestSupport::LoadModules({TRANSFORMER_MODULE});
        TestSupport::CSyntheticPhotoSpec spec;
        spec.Width = PhotoWidth;
        spec.Height = PhotoHeight;
        spec.Colour = true;
        spec.Seed = 2024;
        // Top left, top right, bottom right, bottom left. Sides() repeats these four points as its
        // page, so change both together or the page-edge candidates no longer lie on the page.
        spec.Corners = {{{520, 380}, {3560, 300}, {3640, 2700}, {420, 2780}}};
        return TestSupport::MakeSyntheticPhoto(spec).CreateImage();
    }();
    return image;
}

// Samples the straight line from a to b about every 2 pixels along its longer axis and gives every
// point the same weight. The ends must be at least 2 pixels apart along one axis, because
// otherwise steps is 0 and t becomes 0 / 0.
CPtr<Image::IImageCurve> LineCurve(TestSupport::CPhotoPoint a, TestSupport::CPhotoPoint b, uint8_t weight)
{
    // For the top edge, (520, 380) to (3560, 300), the longer extent is 3040, so steps is 1520 and
    // the curve gets 1521 points, both ends included.
    const auto steps = static_cast<int32_t>(std::max(std::fabs(b.X - a.X), std::fabs(b.Y - a.Y)) / 2);
    Vtrl::CArray<Image::CImageCurvePoint> points;
    for (int32_t i = 0; i <= steps; ++i) {
        const double t = static_cast<double>(i) / steps;
        points.Add(Image::CImageCurvePoint{static_cast<int32_t>(std::lround(a.X + (b.X - a.X) * t)),
                                           static_cast<int32_t>(std::lround(a.Y + (b.Y - a.Y) * t)), weight, 0, 0});
    }
    // The two vertices are taken from the rounded points, so they coincide exactly with the first
    // and last point; the length below comes from the unrounded ends.
    Vtrl::CArray<Vtrl::CPoint> vertices;
    vertices.Add(Vtrl::CPoint(points[0].X, points[0].Y));
    vertices.Add(Vtrl::CPoint(points[points.GetSize() - 1].X, points[points.GetSize() - 1].Y));
    const CPtr<Image::IImageCurve> curve(new Image::CImageCurve());
    curve->Initialize(points, vertices, std::hypot(b.X - a.X, b.Y - a.Y));
    return curve;
}

CPtr<Image::CSidesHypotheses> Sides()
{
    static const CPtr<Image::CSidesHypotheses> sides = [] {
        const std::array<TestSupport::CPhotoPoint, 4> page{{{520, 380}, {3560, 300}, {3640, 2700}, {420, 2780}}};
        const std::array<TestSupport::CPhotoPoint, 4> border{
            {{0, 0}, {PhotoWidth - 1, 0}, {PhotoWidth - 1, PhotoHeight - 1}, {0, PhotoHeight - 1}}};
        const CPtr<Image::CSidesHypotheses> made(new Image::CSidesHypotheses());
        // The seed fixes the engine's numbers, but the standard leaves the distributions'
        // algorithms to each library, so timings from different standard libraries may rest on
        // different candidates.
        std::mt19937 random(7);
        std::uniform_real_distribution<double> offset(-300, 300);
        std::uniform_real_distribution<double> tilt(-60, 60);
        std::uniform_int_distribution<int> weight(40, 250);
        for (size_t k = 0; k < 4; ++k) {
            // Side k runs from corner (k + 3) % 4 to corner k: 0 is the left side going up, 1 the
            // top, 2 the right side going down, 3 the bottom. Even sides are therefore the
            // vertical ones and are shifted in X, odd ones in Y.
            const TestSupport::CPhotoPoint a = page[(k + 3) % 4];
            const TestSupport::CPhotoPoint b = page[k];
            const bool vertical = k % 2 == 0;
            auto& list = made->Sides[k];
            list.Add(LineCurve(a, b, 180));
            for (int i = 0; i < 18; ++i) {
                // d moves both ends together and t moves them in opposite directions. On the left
                // side d = 100 and t = 20 turn X 420 into 500 at the bottom and X 520 into 640 at
                // the top. Separate statements also fix the order of the draws.
                const double d = offset(random);
                const double t = tilt(random);
                list.Add(vertical
                             ? LineCurve({a.X + d - t, a.Y}, {b.X + d + t, b.Y}, static_cast<uint8_t>(weight(random)))
                             : LineCurve({a.X, a.Y + d - t}, {b.X, b.Y + d + t}, static_cast<uint8_t>(weight(random))));
            }
            // The border closes the list as its twentieth entry, after the page edge and the 18
            // random lines. Its ends are pixel positions, so the far corner is (4031, 3023).
            list.Add(Image::CreateTwoPointImageCurve(
                {static_cast<int32_t>(border[(k + 3) % 4].X), static_cast<int32_t>(border[(k + 3) % 4].Y)},
                {static_cast<int32_t>(border[k].X), static_cast<int32_t>(border[k].Y)}));
        }
        return made;
    }();
    return sides;
}

// 300 full trees of depth 4; features and thresholds drawn around the values of real combinations.
CPtr<Nvrx::IModel> TreeModel(const std::vector<Nvrx::CSparseFloatVector>& samples)
{
    const CPtr<Nvrx::CGradientBoostModel> model(new Nvrx::CGradientBoostModel());
    std::mt19937 random(11);
    std::uniform_int_distribution<int> feature(0, Image::CropFeatureCount - 1);
    // Needs at least one sample: with none, size() - 1 wraps around to the largest size_t and the
    // draw below reads outside the vector.
    std::uniform_int_distribution<size_t> sample(0, samples.size() - 1);
    std::uniform_real_distribution<float> leaf(-0.1f, 0.1f);
    for (int tree = 0; tree < 300; ++tree) {
        // A full binary tree of depth 4 has 1 + 2 + 4 + 8 = 15 inner nodes, numbered 0 to 14, and
        // 16 leaves, numbered 15 to 30.
        std::vector<Nvrx::CGradientBoostNode> nodes(31);
        for (int n = 0; n < 31; ++n) {
            if (n < 15) {
                nodes[n].Feature = feature(random);
                // A threshold is the value that a randomly chosen real vector has for the same
                // feature, so splits fall within the range the data takes instead of sending every
                // vector the same way by construction.
                nodes[n].Threshold = samples[sample(random)].GetValue(nodes[n].Feature);
                // Heap numbering: the children of node 0 are 1 and 2, and those of the last inner
                // node, 14, are the leaves 29 and 30.
                nodes[n].Left = 2 * n + 1;
                nodes[n].Right = 2 * n + 2;
            } else {
                nodes[n].Value = leaf(random);
            }
        }
        model->AddTree(nodes);
    }
    return CPtr<Nvrx::IModel>(model.Get());
}

struct CEstimatorBenchInput {
    std::unique_ptr<Image::CCropEstimator> estimator;
    std::vector<Image::CSideIndexes> combinations;
    // Holds only the vectors of accepted combinations, in their order. Once one combination is
    // rejected the positions shift, so vectors[i] need not belong to combinations[i].
    std::vector<Nvrx::CSparseFloatVector> vectors;
    CPtr<Nvrx::IModel> model;
};

const CEstimatorBenchInput& EstimatorInput()
{
    static const CEstimatorBenchInput input = [] {
        CEstimatorBenchInput made;
        made.estimator = std::make_unique<Image::CCropEstimator>();
        // Must come before GetCandidates and GetFeatures below, which read what it prepares from
        // the image and the side lists.
        made.estimator->Initialize(Photo(), Sides());
        // The combinations the search scores: the generator's first 1000 over the estimator's sets.
        Image::CCombinationGenerator generator;
        // Sets are added in side order, and the copy below relies on that: elements[k] is taken as
        // the choice for side k.
        for (int32_t side = 0; side < 4; ++side) {
            generator.AddSet(made.estimator->GetCandidates(side));
        }
        std::vector<Image::CCombinationElement> elements;
        // The size is tested first, so the generator is not advanced past the thousandth
        // combination; the list is shorter if the generator runs out earlier.
        while (made.combinations.size() < 1000 && generator.GetNext(elements)) {
            Image::CSideIndexes h;
            for (size_t k = 0; k < 4; ++k) {
                h.Indexes[k] = elements[k].Index;
            }
            // Stored before the features are calculated, so rejected combinations stay in the list
            // and their cost is part of the per-combination timings.
            made.combinations.push_back(h);
            Nvrx::CSparseFloatVector vector;
            if (made.estimator->GetFeatures().CalculateFeatures(h, vector)) {
                made.vectors.push_back(vector);
            }
        }
        // Comes last because the thresholds are drawn from the collected vectors.
        made.model = TreeModel(made.vectors);
        return made;
    }();
    return input;
}

void BM_EstimatorWholeImage(benchmark::State& state)
{
    // Also builds the photo and the side lists, so the calls to Photo() and Sides() inside the
    // loop only return finished objects.
    const CEstimatorBenchInput& in = EstimatorInput();
    size_t found = 0;
    for (auto _ : state) {
        // A fresh estimator for each iteration makes the construction of the feature set part of
        // the measured time.
        Image::CCropEstimator estimator;
        estimator.Initialize(Photo(), Sides());
        std::vector<Image::CCropCombinationRecord> records;
        estimator.FindBestCombinations(in.model, 5, records);
        found = records.size();
        benchmark::DoNotOptimize(records.data());
    }
    state.counters["records"] = static_cast<double>(found);
    // This counter and the next describe the shared input, not the estimator just timed. They
    // match its search only as long as both take the same first combinations.
    state.counters["scored"] = static_cast<double>(in.combinations.size());
    state.counters["accepted"] = static_cast<double>(in.vectors.size());
}
BENCHMARK(BM_EstimatorWholeImage)->Unit(benchmark::kMillisecond);

// Only the scoring of the 1000 combinations, the feature set built.
void BM_EstimatorScoringOnly(benchmark::State& state)
{
    const CEstimatorBenchInput& in = EstimatorInput();
    const Image::CCropFeaturesCreator& features = in.estimator->GetFeatures();
    Nvrx::CSparseFloatVector vector;
    std::array<Vtrl::CPoint, 4> corners{};
    for (auto _ : state) {
        double sum = 0;
        for (const Image::CSideIndexes& h : in.combinations) {
            // A rejected combination skips the classification but still counts as an item, so the
            // reported cost is an average over accepted and rejected ones.
            if (Image::CalculateCropCombination(features, h, vector, corners)) {
                Nvrx::CClassificationResult result;
                in.model->Classify(vector, result);
                sum += result.Probability[1];
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.combinations.size()));
    // The rate is combinations * 1e-6 * iterations / seconds, and inverting it gives microseconds
    // per combination. With 1000 combinations in 2 ms per iteration, 0.001 / 0.002 = 0.5, inverted
    // 2 us.
    state.counters["us_per_combination"] =
        benchmark::Counter(static_cast<double>(in.combinations.size()) * 1e-6,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EstimatorScoringOnly)->Unit(benchmark::kMillisecond);

// The scoring loop without the classifier, over the same combinations, so its time can be set
// against BM_EstimatorScoringOnly.
void BM_CombinationVector(benchmark::State& state)
{
    const CEstimatorBenchInput& in = EstimatorInput();
    const Image::CCropFeaturesCreator& features = in.estimator->GetFeatures();
    Nvrx::CSparseFloatVector vector;
    std::array<Vtrl::CPoint, 4> corners{};
    for (auto _ : state) {
        int accepted = 0;
        for (const Image::CSideIndexes& h : in.combinations) {
            accepted += Image::CalculateCropCombination(features, h, vector, corners) ? 1 : 0;
        }
        benchmark::DoNotOptimize(accepted);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.combinations.size()));
}
BENCHMARK(BM_CombinationVector);

void BM_CombinationClassification(benchmark::State& state)
{
    const CEstimatorBenchInput& in = EstimatorInput();
    for (auto _ : state) {
        double sum = 0;
        for (const Nvrx::CSparseFloatVector& vector : in.vectors) {
            Nvrx::CClassificationResult result;
            in.model->Classify(vector, result);
            sum += result.Probability[1];
        }
        benchmark::DoNotOptimize(sum);
    }
    // Items here are accepted vectors, while BM_CombinationVector counts all combinations, so the
    // two rates have different bases whenever some combinations are rejected.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.vectors.size()));
}
BENCHMARK(BM_CombinationClassification);

// The same vectors made dense before the walk: what the sparse look-ups of the trees cost.
void BM_CombinationClassificationDenseReference(benchmark::State& state)
{
    const CEstimatorBenchInput& in = EstimatorInput();
    std::vector<Nvrx::CFloatVector> dense;
    for (const Nvrx::CSparseFloatVector& vector : in.vectors) {
        // The conversion happens before the timed loop, so only the tree walks are compared with
        // the sparse run.
        Nvrx::CFloatVector values(Image::CropFeatureCount);
        for (int i = 0; i < vector.NumberOfElements(); ++i) {
            values.SetAt(vector.GetIndexes()[i], vector.GetValues()[i]);
        }
        dense.push_back(values);
    }
    for (auto _ : state) {
        double sum = 0;
        for (const Nvrx::CFloatVector& vector : dense) {
            Nvrx::CClassificationResult result;
            in.model->Classify(vector, result);
            sum += result.Probability[1];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(dense.size()));
}
BENCHMARK(BM_CombinationClassificationDenseReference);

// --- Launch test ----------------------------------------------------------------------------------

CPtr<Image::CCropLaunchCriteriaModel> LaunchModel()
{
    std::mt19937 random(3);
    std::uniform_real_distribution<float> w(-0.05f, 0.05f);
    // The descriptor length for this geometry: 256 / 16 = 16 blocks each way, 256 blocks in all,
    // each with 4 cells of 8 bins, so 256 * 32 = 8192. A change to the HOG geometry needs a
    // matching change here.
    Nvrx::CFloatVector weights(8192);
    for (int i = 0; i < weights.Size(); ++i) {
        weights.SetAt(i, w(random));
    }
    const CPtr<Nvrx::CLinearModel> linear(new Nvrx::CLinearModel());
    linear->SetWeights(weights);
    const CPtr<Image::CCropLaunchCriteriaModel> model(new Image::CCropLaunchCriteriaModel());
    model->SetModel(CPtr<Nvrx::IModel>(linear.Get()));
    // With random weights the launch decision itself carries no meaning; only the cost of reaching
    // it does.
    model->SetThreshold(0.5);
    return model;
}

void BM_ShouldLaunch(benchmark::State& state)
{
    Image::CCropLaunchCriteriaClassifier classifier(LaunchModel());
    const CPtr<Image::IImage> photo = Photo();
    for (auto _ : state) {
        benchmark::DoNotOptimize(classifier.ShouldLaunch(photo));
    }
}
BENCHMARK(BM_ShouldLaunch)->Unit(benchmark::kMillisecond);

void BM_LaunchThumbnail(benchmark::State& state)
{
    const CPtr<Image::IImage> photo = Photo();
    for (auto _ : state) {
        const Image::CCropLaunchThumbnail thumbnail = Image::CCropLaunchThumbnail::Make(photo);
        benchmark::DoNotOptimize(thumbnail.Pixels.GetPtr());
    }
}
BENCHMARK(BM_LaunchThumbnail)->Unit(benchmark::kMillisecond);

// Both HOG implementations read this one buffer, so they work on identical pixels.
const Image::CCropLaunchThumbnail& Thumbnail()
{
    static const Image::CCropLaunchThumbnail thumbnail = Image::CCropLaunchThumbnail::Make(Photo());
    return thumbnail;
}

// Each side's run computes the descriptor this many times, well above the clock's resolution.
constexpr int HogRepeats = 20;

void OurHog()
{
    const Image::CCropLaunchThumbnail& t = Thumbnail();
    // Constructed once per call, so its setup is spread over the HogRepeats descriptors.
    const Image::CHOGFeaturesCalculator calculator(t.Pixels.GetPtr(), Image::CCropLaunchThumbnail::Stride,
                                                   Image::GetCropLaunchHogParams());
    Vtrl::CArray<float> descriptor;
    for (int i = 0; i < HogRepeats; ++i) {
        calculator.Calculate(descriptor);
        benchmark::DoNotOptimize(descriptor.GetPtr());
    }
}

void BM_LaunchHog(benchmark::State& state)
{
    // Builds the photo and thumbnail ahead of the loop; otherwise the first OurHog() would do it
    // while the clock runs.
    Thumbnail();
    for (auto _ : state) {
        OurHog();
    }
    // An item is one descriptor, whereas the reported time of an iteration covers all 20.
    state.SetItemsProcessed(state.iterations() * HogRepeats);
}
BENCHMARK(BM_LaunchHog)->Unit(benchmark::kMillisecond);

#if defined(LUMIVEX_HAVE_OPENCV_OBJDETECT)
void OpenCvHog()
{
    const Image::CCropLaunchThumbnail& t = Thumbnail();
    // The Mat wraps the thumbnail's pixels without copying them, which is why the row stride is
    // passed. The const_cast only satisfies the constructor's signature; the descriptor
    // computation just reads the image.
    const cv::Mat image(256, 256, CV_8UC1, const_cast<uint8_t*>(t.Pixels.GetPtr()),
                        Image::CCropLaunchThumbnail::Stride);
    // The block stride equals the block size, so blocks do not overlap and the result has the same
    // 8192 values as the weights in LaunchModel().
    const cv::HOGDescriptor hog(cv::Size(256, 256), cv::Size(16, 16), cv::Size(16, 16), cv::Size(8, 8), 8, 1, -1,
                                cv::HOGDescriptor::L2Hys, 0.2, false);
    std::vector<float> descriptor;
    for (int i = 0; i < HogRepeats; ++i) {
        hog.compute(image, descriptor);
        benchmark::DoNotOptimize(descriptor.data());
    }
}

// The initializer runs during static initialization, so the ratio row is registered before main
// starts the benchmarks. The stored 0 carries nothing. The thread limit applies to OpenCV in the
// whole process.
const int g_hogRatio = [] {
    cv::setNumThreads(1);
    BenchPage::RegisterRunsRatio(
        "BM_LaunchHogVersusOpenCv",
        [] {
            Thumbnail();
            OurHog();
        },
        [] {
            Thumbnail();
            OpenCvHog();
        });
    return 0;
}();
#endif

} // namespace
