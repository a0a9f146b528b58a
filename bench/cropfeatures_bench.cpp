// The crop feature helpers on a 4032 x 3024 colour photo of a page on a desk and its real side
// lists (the sheet-crop generator's curves of each side, merged, at most 20 a side, and the border
// candidate), one thread: the construction of each helper (the vanishing-line finder's two line
// searches on its own, the colour strips), then the cost per combination after construction: the
// six limitations over every combination, and every limitation and base feature (geometry,
// weights, colours, vanishing point: the 63 values that are not derived from others) over the
// combinations that pass. No peer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "crop/cropcolorshelper.h"
#include "crop/cropgeometryfeatures.h"
#include "crop/cropvanishingpointhelper.h"
#include "crop/cropweightshelper.h"
#include "crop/vanishinglinefinder.h"
#include "edges/curvesmerger.h"
#include "edges/imagecurve.h"
#include "edges/sheetcropgenerator.h"
#include "services.h"
#include "syntheticphoto.h"

namespace {

using Vtrl::CPtr;

// Times the construction of each crop helper and then the per-combination work that uses them.
// Input() makes the photo, runs the curve generator and merger to get four side lists, and
// collects the segments from them; the helper benchmarks build their objects from that.
// FeatureSet() puts one instance of each helper under the limitations and features, walks every
// combination of side candidates and keeps those that pass all limitations. The last two
// benchmarks replay these stored lists. Both inputs are function-local statics, fetched before the
// timed loops so that their setup is not measured.
struct CFeaturesBenchInput {
    CPtr<Image::IImage> image;
    CPtr<Image::CSidesHypotheses> sides;
    Image::CCropSideSegments segments;
    Vtrl::CRect rect;
};

const CFeaturesBenchInput& Input()
{
    static const CFeaturesBenchInput input = [] {
        TestSupport::LoadModules({TRANSFORMER_MODULE});
        TestSupport::CSyntheticPhotoSpec spec;
        spec.Width = 4032;
        spec.Height = 3024;
        spec.Colour = true;
        spec.Seed = 2024;
        // The corners follow from the size and seed, so both must be set before this line.
        spec.Corners = TestSupport::MakePerspectiveCorners(spec.Width, spec.Height, spec.Seed);
        CFeaturesBenchInput made;
        made.image = TestSupport::MakeSyntheticPhoto(spec).CreateImage();
        made.rect = Vtrl::CRect(0, 0, spec.Width, spec.Height);
        // The side lists as the crop engine makes them: bands and tilt of each side, merged, then
        // the border candidate.
        const CPtr<Image::CSheetCropHypotesesGeneratorParamsNew> params(
            new Image::CSheetCropHypotesesGeneratorParamsNew());
        Image::CSheetCropHypotesesGeneratorNew generator;
        // Runs once for the whole image; the four GetCurves calls below then each read one side's
        // curves from its result.
        generator.Generate(made.image, params);
        made.sides = new Image::CSidesHypotheses();
        // Entry k describes side k in the order left, top, right, bottom, the same order as the
        // border lines built from corners below. Opposite sides have the same direction flag and
        // swapped limits.
        const struct {
            bool horizontal;
            double start;
            double end;
        } bands[] = {{false, 0.0, 0.4}, {true, 0.0, 0.4}, {false, 0.4, 0.0}, {true, 0.4, 0.0}};
        // These corners use the full width and height, (4032, 3024) at the far end, in agreement
        // with made.rect.
        const Vtrl::CPoint corners[] = {{0, 0}, {spec.Width, 0}, {spec.Width, spec.Height}, {0, spec.Height}};
        Image::CCurvesMerger merger;
        const CPtr<Image::ICurvesMergerParams> mergerParams(new Image::CCurvesMergerParams());
        for (int32_t k = 0; k < 4; ++k) {
            Vtrl::CObjectArray<Image::IImageCurve> curves;
            generator.GetCurves(bands[k].horizontal, bands[k].start, bands[k].end, 45.0, curves);
            Vtrl::CObjectArray<Image::IImageCurve> merged;
            merger.Merge(curves, mergerParams, Vtrl::CSize(spec.Width, spec.Height), merged);
            auto& list = made.sides->Sides[static_cast<size_t>(k)];
            // Keeps the first 20 curves in the order the merger returns them; a shorter result is
            // taken whole.
            for (int32_t i = 0; i < merged.GetSize() && i < 20; ++i) {
                list.Add(merged[i]);
            }
            // Added after the cut, so a list has at most 21 entries and at least this one. An
            // empty list for any side would leave no combinations at all. Side 0 runs from
            // corners[3], bottom left, to corners[0], top left.
            list.Add(Image::CreateTwoPointImageCurve(corners[(k + 3) % 4], corners[k]));
        }
        // Collected only after all four lists are complete, since the segments are derived from
        // them and are used with the same side indexes.
        made.segments = Image::CollectCropSideSegments(*made.sides);
        return made;
    }();
    return input;
}

// Reports the list lengths as side0 to side3, border candidate included, because the helpers' cost
// depends on how many candidates they are given.
void SetCandidateCounters(benchmark::State& state, const CFeaturesBenchInput& in)
{
    for (int32_t k = 0; k < 4; ++k) {
        state.counters[std::string("side") + std::to_string(k)] =
            static_cast<double>(in.sides->Sides[static_cast<size_t>(k)].GetSize());
    }
}

void BM_VanishingLineSearches(benchmark::State& state)
{
    const CFeaturesBenchInput& in = Input();
    for (auto _ : state) {
        // A new finder per iteration keeps results of one search from being reused by the next.
        // The order is fixed: Prepare takes the image, FindLines searches it, and only then is the
        // direction read.
        Image::CVanishingLineFinder finder;
        finder.Prepare(in.image);
        finder.FindLines();
        benchmark::DoNotOptimize(finder.GetDominantDirection());
    }
}
BENCHMARK(BM_VanishingLineSearches)->Unit(benchmark::kMillisecond);

void BM_VanishingPointHelper(benchmark::State& state)
{
    const CFeaturesBenchInput& in = Input();
    for (auto _ : state) {
        // The helper is both created and released inside the loop, so its destruction is timed
        // too.
        const CPtr<Image::CCropEstimatorVanishingPointHelper> helper(
            new Image::CCropEstimatorVanishingPointHelper(in.image, in.segments));
        benchmark::DoNotOptimize(helper->GetVanishingPoints().size());
    }
}
BENCHMARK(BM_VanishingPointHelper)->Unit(benchmark::kMillisecond);

void BM_ColorsHelper(benchmark::State& state)
{
    const CFeaturesBenchInput& in = Input();
    // Built outside the loop because the colours helper only needs it as an input; its cost
    // belongs to BM_GeometryAndWeightsHelpers.
    const CPtr<Image::CCropEstimatorGeometryHelper> geometry(new Image::CCropEstimatorGeometryHelper(in.segments));
    for (auto _ : state) {
        const CPtr<Image::CCropEstimatorColorsHelper> helper(
            new Image::CCropEstimatorColorsHelper(in.image, geometry, in.sides));
        benchmark::DoNotOptimize(helper->GetScale());
    }
    SetCandidateCounters(state, in);
}
BENCHMARK(BM_ColorsHelper)->Unit(benchmark::kMillisecond);

void BM_GeometryAndWeightsHelpers(benchmark::State& state)
{
    const CFeaturesBenchInput& in = Input();
    for (auto _ : state) {
        // Collects the segments afresh instead of taking in.segments, so that step is part of the
        // time. The geometry helper has to exist first because the weights helper is built on it.
        const CPtr<Image::CCropEstimatorGeometryHelper> geometry(
            new Image::CCropEstimatorGeometryHelper(Image::CollectCropSideSegments(*in.sides)));
        const CPtr<Image::CCropEstimatorWeightsHelper> weights(
            new Image::CCropEstimatorWeightsHelper(geometry, in.sides));
        benchmark::DoNotOptimize(weights.Get());
    }
    SetCandidateCounters(state, in);
}
BENCHMARK(BM_GeometryAndWeightsHelpers)->Unit(benchmark::kMillisecond);

// Every limitation and base feature over the helpers of the input, in the feature vector's order.
struct CFeaturesBenchSet {
    std::vector<CPtr<Image::ISheetHypothesisLimitation>> limitations;
    std::vector<CPtr<Image::ISheetHypothesisFeature>> features;
    std::vector<Image::CSideIndexes> all;
    // The subset of all that satisfies every limitation, in the same order.
    std::vector<Image::CSideIndexes> accepted;
};

const CFeaturesBenchSet& FeatureSet()
{
    static const CFeaturesBenchSet set = [] {
        const CFeaturesBenchInput& in = Input();
        const CPtr<Image::CCropEstimatorGeometryHelper> g(new Image::CCropEstimatorGeometryHelper(in.segments));
        const CPtr<Image::CCropEstimatorDefaultSidesHelper> d(new Image::CCropEstimatorDefaultSidesHelper(*in.sides));
        const CPtr<Image::CCropEstimatorWeightsHelper> wh(new Image::CCropEstimatorWeightsHelper(g, in.sides));
        const CPtr<Image::CCropEstimatorVanishingPointHelper> vp(
            new Image::CCropEstimatorVanishingPointHelper(in.image, in.segments));
        const CPtr<Image::CCropEstimatorColorsHelper> c(new Image::CCropEstimatorColorsHelper(in.image, g, in.sides));
        CFeaturesBenchSet made;
        const Vtrl::CRect& r = in.rect;
        // The order affects cost, not the outcome: the loops that select combinations stop at the
        // first limitation that fails, so the later ones run only for combinations that got past
        // the earlier ones.
        made.limitations = {new Image::CQuadrangleExistence(g, r),  new Image::CCornersMismatch(g),
                            new Image::CQuadrangleConvexity(g),     new Image::CAreaLimitation(g, r),
                            new Image::CSideLengthLimitation(g, r), new Image::CAngleLimitation(g)};
        // The push order gives each feature its position: geometry 0 to 27, vanishing point 28 to
        // 30, weights 31 to 38, colours 39 to 62. Inserting one shifts everything after it.
        auto& f = made.features;
        for (int32_t s = 0; s < 4; ++s) {
            // Sides 0 and 2 are vertical and are related to the image height, 3024; sides 1 and 3
            // to the width, 4032.
            f.push_back(new Image::CSidePartFeature(g, s, s % 2 == 0 ? r.Height() : r.Width()));
        }
        f.push_back(new Image::CAreaPartFeature(g, r.Width() * r.Height()));
        for (int32_t k = 0; k < 4; ++k) {
            f.push_back(new Image::CAngleFeature(g, k));
        }
        // The pairs are opposite sides: left with right, then top with bottom.
        f.push_back(new Image::CConvergenceAngleFeature(g, 0, 2));
        f.push_back(new Image::CConvergenceAngleFeature(g, 1, 3));
        for (int32_t s = 0; s < 4; ++s) {
            f.push_back(new Image::CCoveredPartRatioFeature(g, d, s));
        }
        for (int32_t k = 0; k < 4; ++k) {
            f.push_back(new Image::CCornerPositionFeature(g, r, k, true));
            f.push_back(new Image::CCornerPositionFeature(g, r, k, false));
        }
        f.push_back(new Image::CAspectRatioFeature(g));
        for (int32_t s = 0; s < 4; ++s) {
            f.push_back(new Image::CSideAngleFeature(g, s));
        }
        f.push_back(new Image::CSideVanishingPointFeature(vp, true));
        f.push_back(new Image::CSideVanishingPointFeature(vp, false));
        f.push_back(new Image::CVanishingPointConfidenceFeature(vp));
        for (int32_t s = 0; s < 4; ++s) {
            f.push_back(new Image::CInsidePointsAverageWeightFeature(wh, d, s));
            f.push_back(new Image::COutToInPointWeightFeature(wh, d, s));
        }
        for (int32_t s = 0; s < 4; ++s) {
            for (int32_t ch = 0; ch < 3; ++ch) {
                // The inside colour lands at 39 + 6 * s + 2 * ch and the outside colour right
                // after it: side 2, channel 1 gives 53 and 54.
                f.push_back(new Image::CInsideColorFeature(c, s, ch));
                f.push_back(new Image::COutsideColorFeature(c, s, ch));
            }
        }
        const auto count = [&](size_t k) { return in.sides->Sides[k].GetSize(); };
        // The full product of the four lists, with side 3 changing fastest. With 21 candidates on
        // each side that is 21^4 = 194481 combinations, so the size grows with the fourth power of
        // the list length.
        for (int32_t i0 = 0; i0 < count(0); ++i0) {
            for (int32_t i1 = 0; i1 < count(1); ++i1) {
                for (int32_t i2 = 0; i2 < count(2); ++i2) {
                    for (int32_t i3 = 0; i3 < count(3); ++i3) {
                        const Image::CSideIndexes h{{i0, i1, i2, i3}};
                        made.all.push_back(h);
                        bool passes = true;
                        for (const auto& l : made.limitations) {
                            if (!l->IsSatisfied(h)) {
                                passes = false;
                                break;
                            }
                        }
                        if (passes) {
                            made.accepted.push_back(h);
                        }
                    }
                }
            }
        }
        return made;
    }();
    return set;
}

void BM_LimitationsPerCombination(benchmark::State& state)
{
    const CFeaturesBenchSet& set = FeatureSet();
    for (auto _ : state) {
        int64_t passed = 0;
        for (const Image::CSideIndexes& h : set.all) {
            bool passes = true;
            // Repeats the selection made in FeatureSet(), early exit included, so passed ends up
            // equal to the number of accepted combinations.
            for (const auto& l : set.limitations) {
                if (!l->IsSatisfied(h)) {
                    passes = false;
                    break;
                }
            }
            passed += passes ? 1 : 0;
        }
        benchmark::DoNotOptimize(passed);
    }
    // The rate is per combination tried, and most of the cost of a combination depends on how far
    // it gets through the limitations.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(set.all.size()));
    state.counters["combinations"] = static_cast<double>(set.all.size());
}
BENCHMARK(BM_LimitationsPerCombination);

void BM_AllFeaturesPerAcceptedCombination(benchmark::State& state)
{
    const CFeaturesBenchSet& set = FeatureSet();
    // Allocated once before the loop, so the timing covers calculation and storing but no
    // allocation.
    std::vector<float> values(set.features.size());
    for (auto _ : state) {
        for (const Image::CSideIndexes& h : set.accepted) {
            // No early exit is needed here: accepted combinations satisfy every limitation, so all
            // six are evaluated for each, as they would be before its features.
            for (const auto& l : set.limitations) {
                benchmark::DoNotOptimize(l->IsSatisfied(h));
            }
            for (size_t j = 0; j < set.features.size(); ++j) {
                values[j] = static_cast<float>(set.features[j]->Calculate(h));
            }
            // Placed inside the combination loop because each combination overwrites the same
            // buffer; without it the compiler could drop the stores of all but the last one.
            benchmark::DoNotOptimize(values.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(set.accepted.size()));
    state.counters["accepted"] = static_cast<double>(set.accepted.size());
    // The 63 features pushed in FeatureSet(), reported so that the time per item can be divided
    // into a time per feature.
    state.counters["features"] = static_cast<double>(set.features.size());
}
BENCHMARK(BM_AllFeaturesPerAcceptedCombination);

} // namespace
