// The crop engine through the image services' document edges on 1920 x 1080 and 4032 x 3024
// colour photos of a page on a desk, one thread, step by step: the sheet-crop generator, the whole
// candidate search (the merging and filters are its difference to the generator), the feature set
// (the estimator's initialisation) and the feature set with the classification of up to 1000
// combinations, then the whole detection. Beside it the straightening along the found hypothesis
// against OpenCV's warpPerspective of the same pixels with the same matrix and output size
// (bilinear, constant border), the ratio rows giving ours / peer, medians of runs in turn. The
// classifier is the code-built edge-contrast model of the tests, written to a temporary
// "Image.Patterns".
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Image/documentedges.h"
#include "Image/imageinfo.h"
#include "Image/imagereaders.h"
#include "crop/crop.h"
#include "cropmodels.h"
#include "edges/removeperspectivedistortion.h"
#include "edges/sheetcropgenerator.h"
#include "peerratio.h"
#include "services.h"
#include "services/imageservices.h"
#include "services/patternsmanager.h"
#include "syntheticphoto.h"

#ifdef LUMIVEX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Times the stages of document-edge detection on synthetic photos of two sizes, then the
// straightening beside OpenCV. Photos, side lists and the straightening geometry are cached per
// photo, so a row can prepare what comes before its stage and time only the stage itself. Makers
// call the cached getters once in their set-up to fill them; the same calls inside a run are then
// mere lookups. Asking for a photo also loads the module and the classifier patterns, so the later
// stages depend on that call coming first.
struct CCropEngineBenchInput {
    std::vector<uint8_t> pixels; // blue, green, red
    int32_t width = 0;
    int32_t height = 0;
    // The same photo as `pixels`, in the form our own code takes; the bytes are kept for OpenCV.
    Vtrl::CPtr<Image::IImage> image;
};

// The static flag makes the body run once, however many photos are asked for.
void PrepareCropEngineBench()
{
    static const bool ready = [] {
        TestSupport::LoadModules({TRANSFORMER_MODULE});
        // Static so that the patterns outlive this lambda; a plain local would be destroyed at its
        // return, before the rows that fetch the classifier run.
        static TestSupport::CScopedCropPatterns patterns(*TestSupport::MakeCropEdgeContrastModel(),
                                                         &Image::ReleaseServicesCorePatternsManager);
        return true;
    }();
    (void)ready;
}

// Makes each size once. The references stay valid for the whole run, since the map owns every
// photo through a pointer that is never replaced.
const CCropEngineBenchInput& CropEnginePhoto(int32_t width, int32_t height)
{
    static std::map<int64_t, std::unique_ptr<CCropEngineBenchInput>> made;
    // The width is widened before the shift and fills the upper half of the key, the height the
    // lower: 1920 x 1080 gives 1920 * 2^32 + 1080. A negative height would overwrite the width
    // bits through sign extension.
    std::unique_ptr<CCropEngineBenchInput>& slot = made[int64_t{width} << 32 | height];
    if (!slot) {
        PrepareCropEngineBench();
        TestSupport::CSyntheticPhotoSpec spec;
        spec.Width = width;
        spec.Height = height;
        spec.Colour = true;
        spec.Seed = 2025;
        // Needs the seed set just above; a fixed seed gives the same page outline in each run of
        // the program.
        spec.Corners = TestSupport::MakePerspectiveCorners(width, height, spec.Seed);
        const TestSupport::CSyntheticPhoto photo = TestSupport::MakeSyntheticPhoto(spec);
        slot = std::make_unique<CCropEngineBenchInput>();
        slot->pixels = photo.Pixels;
        slot->width = width;
        slot->height = height;
        slot->image = photo.CreateImage();
    }
    return *slot;
}

Vtrl::CPtr<Image::ICropParams> CropEngineBenchParams()
{
    return Vtrl::CreateObject<Image::ICropParams>(Image::CropParamsName);
}

// Locks and unlocks each line in turn, so work that an image leaves until its lines are read is
// counted in the run.
void ReadAllLines(const Vtrl::CPtr<Image::IImage>& image)
{
    const Vtrl::CPtr<Image::IRGBImageReader> reader = Image::CreateRGBImageReader(image);
    const int32_t height = image->GetImageInfo()->GetHeight();
    for (int32_t y = 0; y < height; ++y) {
        benchmark::DoNotOptimize(reader->LockLine(y));
        reader->UnlockLine(y);
    }
}

void RegisterCropEngineSteps(int32_t width, int32_t height)
{
    const std::string prefix = "CropEngine_" + std::to_string(width) + "x" + std::to_string(height);
    // Captures the size by value, because the makers and runs that copy this lambda are used after
    // the function has returned.
    const auto input = [width, height]() -> const CCropEngineBenchInput& { return CropEnginePhoto(width, height); };
    BenchPage::RegisterSide(prefix + "_1Generator", BenchPage::Shared([input]() -> BenchPage::CRun {
                                // The result is ignored: the call only gets the photo built before
                                // the run starts.
                                input();
                                return [input] {
                                    const Vtrl::CPtr<Image::CSheetCropHypotesesGeneratorParamsNew> params(
                                        new Image::CSheetCropHypotesesGeneratorParamsNew());
                                    Image::CSheetCropHypotesesGeneratorNew generator;
                                    generator.Generate(input().image, params);
                                    // One Generate serves four queries, two in each direction,
                                    // each into a new array.
                                    for (const bool horizontal : {false, true, false, true}) {
                                        Vtrl::CObjectArray<Image::IImageCurve> curves;
                                        generator.GetCurves(horizontal, 0.0, 0.4, 45.0, curves);
                                        benchmark::DoNotOptimize(curves.GetSize());
                                    }
                                };
                            }))
        ->Unit(benchmark::kMillisecond);
    BenchPage::RegisterSide(prefix + "_2CandidateSearch", BenchPage::Shared([input]() -> BenchPage::CRun {
                                input();
                                return [input] {
                                    const auto params = CropEngineBenchParams();
                                    // The starting quadrangle comes from the same image and
                                    // parameters as the search, and computing it is part of the
                                    // timed stage.
                                    const auto quadrangle = Image::ComputeCropDefaultQuadrangle(input().image, params);
                                    benchmark::DoNotOptimize(
                                        Image::FindCropSideCandidates(input().image, params, quadrangle).Get());
                                };
                            }))
        ->Unit(benchmark::kMillisecond);
    // The side lists of one search, shared by the estimator rows.
    const auto sides = [input]() {
        // Keyed by the photo's address, which is stable because the photo cache never moves an
        // entry. The static is shared by both calls of the enclosing function, so the key is what
        // keeps the two sizes apart.
        static std::map<const void*, Vtrl::CPtr<Image::CSidesHypotheses>> lists;
        Vtrl::CPtr<Image::CSidesHypotheses>& slot = lists[&input()];
        if (slot.IsNull()) {
            const auto params = CropEngineBenchParams();
            slot = Image::FindCropSideCandidates(input().image, params,
                                                 Image::ComputeCropDefaultQuadrangle(input().image, params));
        }
        return slot;
    };
    BenchPage::RegisterSide(prefix + "_3FeatureSet", BenchPage::Shared([input, sides]() -> BenchPage::CRun {
                                // Runs the candidate search in the set-up, which leaves only the
                                // estimator's work to the run.
                                sides();
                                return [input, sides] {
                                    // A new estimator in each run, so that Initialize starts from
                                    // an empty state.
                                    Image::CCropEstimator estimator;
                                    estimator.Initialize(input().image, sides());
                                    benchmark::DoNotOptimize(&estimator);
                                };
                            }))
        ->Unit(benchmark::kMillisecond);
    BenchPage::RegisterSide(prefix + "_4FeatureSetAnd1000Classifications",
                            BenchPage::Shared([input, sides]() -> BenchPage::CRun {
                                // Has to come before the model is fetched: through the photo it
                                // also puts the classifier patterns in place.
                                sides();
                                Vtrl::CPtr<Nvrx::IGradientBoostModel> model;
                                Image::GetServicesCorePatternsManager()->GetCropClassifierModel(2, model);
                                return [input, sides, model] {
                                    Image::CCropEstimator estimator;
                                    estimator.Initialize(input().image, sides());
                                    std::vector<Image::CCropCombinationRecord> records;
                                    // The features are computed again in this run, so the cost of
                                    // the classification alone is this row minus the feature-set
                                    // row.
                                    estimator.FindBestCombinations(Vtrl::CPtr<Nvrx::IModel>(model.Get()), 1, records);
                                    benchmark::DoNotOptimize(records.data());
                                };
                            }))
        ->Unit(benchmark::kMillisecond);
    BenchPage::RegisterSide(
        prefix + "_5DocumentEdges", BenchPage::Shared([input]() -> BenchPage::CRun {
            input();
            // Takes nothing from the cached side lists, so the detection is timed from the image
            // onwards.
            return [input] {
                const auto params =
                    Vtrl::CreateObject<Image::IDetectDocumentEdgesParams>(Image::DetectDocumentEdgesParamsName);
                benchmark::DoNotOptimize(Image::GetImageServices()->DetectDocumentEdges(input().image, params).Get());
            };
        }))
        ->Unit(benchmark::kMillisecond);

#ifdef LUMIVEX_HAVE_OPENCV
    // Straightening along the best hypothesis, and OpenCV on the same pixels and matrix.
    struct CStraightening {
        Vtrl::CPtr<Image::ICropHypothesis> best;
        std::array<double, 9> matrix{};
        Vtrl::CSize size;
    };
    const auto straightening = [input]() -> const CStraightening& {
        static std::map<const void*, CStraightening> made;
        CStraightening& s = made[&input()];
        // A null hypothesis marks an entry not yet filled; the detection and the matrix are worked
        // out once per photo.
        if (s.best.IsNull()) {
            Image::CCrop crop;
            s.best = crop.FindBest(input().image, CropEngineBenchParams());
            Vtrl::CPoint c[4];
            for (int32_t k = 0; k < 4; ++k) {
                s.best->GetCorner(k, c[k]);
            }
            Image::CRemovePerspectiveDistortion removal;
            // The corners run clockwise from the top left, index 2 being the bottom right;
            // swapping two of them would twist the page.
            removal.SetTopLeft(c[0]);
            removal.SetTopRight(c[1]);
            removal.SetBottomRight(c[2]);
            removal.SetBottomLeft(c[3]);
            // The size comes first because the matrix is computed for it, and OpenCV is later
            // given the same pair.
            s.size = removal.GetOutputSize(Vtrl::CSize(input().width, input().height));
            removal.ComputeMatrix(s.size);
            s.matrix = removal.GetMatrix();
        }
        return s;
    };
    BenchPage::RegisterRatio(
        prefix + "_6StraighteningVsWarpPerspective", BenchPage::Shared([input, straightening]() -> BenchPage::CRun {
            straightening();
            return [input, straightening] {
                Image::CCrop crop;
                Vtrl::CPtr<Image::IImage> straight;
                crop.RemovePerspective(straight, input().image, straightening().best, nullptr);
                // Reads the whole result, so that our side delivers its pixels as warpPerspective
                // does.
                ReadAllLines(straight);
            };
        }),
        BenchPage::Shared([input, straightening]() -> BenchPage::CRun {
            straightening();
            cv::setNumThreads(1);
            return [input, straightening] {
                const CCropEngineBenchInput& in = input();
                // Wraps the bytes without copying. No row step is given, so rows must be packed:
                // 1920 pixels take 5760 bytes. The constructor wants a non-const pointer, but the
                // source is only read.
                const cv::Mat source(in.height, in.width, CV_8UC3, const_cast<uint8_t*>(in.pixels.data()));
                // Nine doubles read row by row. Without WARP_INVERSE_MAP OpenCV takes the matrix
                // as leading from photo to output and inverts it itself.
                const cv::Mat matrix(3, 3, CV_64F, const_cast<double*>(straightening().matrix.data()));
                cv::Mat out;
                cv::warpPerspective(source, out, matrix, cv::Size(straightening().size.cx, straightening().size.cy),
                                    cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0));
                benchmark::DoNotOptimize(out.data);
            };
        }))
        ->Unit(benchmark::kMillisecond);
#endif
}

// Runs during static initialisation, so the rows exist before main; the constant only gives the
// call a place to happen.
const bool g_registered = [] {
    RegisterCropEngineSteps(1920, 1080);
    RegisterCropEngineSteps(4032, 3024);
    return true;
}();

} // namespace
