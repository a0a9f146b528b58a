// Classification of one feature vector by the boosted and the support-vector models, against a
// dense loop over the same records that already knows each feature's position (the lower bound:
// what is left is the cost of finding the features of a vector given in any order).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "Vtrl/textfile.h"
#include "algorithms/adaboostmodel.h"
#include "algorithms/svmmodel.h"

namespace {

// Builds one random boosted model and one random support-vector model, and times the scoring of a
// feature vector by each against a hand-written loop. Each case is made once from a fixed seed:
// its numbers are written into a model text, which the library class loads, and kept in plain
// arrays, which the loop reads. Feature i has the id 3001 + i throughout, so the loops turn an id
// into an array position by subtraction.
constexpr int FeatureCount = 32;
constexpr int WeakCount = 200;
constexpr int SupportVectorCount = 100;

// Holds the feature's position, 0 to 31, where the model text has its id. The polarity is 1 or -1
// and decides which side of the threshold counts as positive.
struct CDenseWeak {
    int position;
    double threshold;
    int polarity;
    double weight;
};

struct CBoostedCase {
    Image::CAdaBoostModel model;
    std::vector<double> means;
    std::vector<double> scales;
    std::vector<CDenseWeak> weak;
    Image::CFeatureVector vector;
};

const CBoostedCase& Boosted()
{
    static const CBoostedCase value = [] {
        CBoostedCase c;
        std::mt19937 random(7);
        std::uniform_real_distribution<double> uniform(-1.0, 1.0);
        std::string text = "DataType=AdaBoostModel\nVersion=1\nFeaturesCount=" + std::to_string(FeatureCount) + "\n";
        for (int i = 0; i < FeatureCount; ++i) {
            c.means.push_back(uniform(random));
            // Scales are at least 1, so the baseline's division by them never meets zero.
            c.scales.push_back(1.0 + std::abs(uniform(random)));
            text += std::to_string(i + 1) + ", " + std::to_string(3001 + i) + ", " + std::to_string(c.means[i]) + ", " +
                    std::to_string(c.scales[i]) + "\n";
        }
        text += "ModelType=OneFeature\nWeakClassifiersCount=" + std::to_string(WeakCount) + "\n";
        for (int i = 0; i < WeakCount; ++i) {
            // The braces fix the order of the random draws: position, threshold, polarity, weight.
            // As ordinary function arguments they could be drawn in another order, giving another
            // model.
            CDenseWeak weak{static_cast<int>(random() % FeatureCount), uniform(random), random() % 2 ? 1 : -1,
                            std::abs(uniform(random))};
            c.weak.push_back(weak);
            // Position 4 is written as id 3005. std::to_string prints six decimals while c.weak
            // keeps the full double, so the two scores may differ slightly.
            text += std::to_string(i + 1) + ", " + std::to_string(weak.weight) + ", " +
                    std::to_string(3001 + weak.position) + ", " + std::to_string(weak.threshold) + ", " +
                    std::to_string(weak.polarity) + "\n";
        }
        Image::CTextFileParametersReader reader(Vtrl::SplitTextLines(text));
        c.model.LoadText(reader, u"bench");
        // Added from id 3032 down to 3001, the reverse of the model's own rows, so that the model
        // has to find each feature.
        for (int i = FeatureCount - 1; i >= 0; --i) {
            c.vector.Add(Image::CFeature(3001 + i, 2.0 * uniform(random)));
        }
        return c;
    }();
    return value;
}

void BM_AdaBoostScore(benchmark::State& state)
{
    const CBoostedCase& c = Boosted();
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.model.GetScore(c.vector));
    }
}
BENCHMARK(BM_AdaBoostScore);

void BM_AdaBoostDenseBaseline(benchmark::State& state)
{
    const CBoostedCase& c = Boosted();
    // Allocated once for all iterations. The vector holds all 32 features, so each pass overwrites
    // every element.
    std::vector<double> x(FeatureCount);
    for (auto _ : state) {
        for (const Image::CFeature& feature : c.vector) {
            const int p = feature.Id - 3001;
            x[p] = (feature.Value - c.means[p]) / c.scales[p];
        }
        double score = 0.0;
        for (const CDenseWeak& weak : c.weak) {
            // A value above the threshold votes 1, an equal or lower one -1. For example, 0.5
            // against a threshold of 0.2 with polarity -1 and weight 0.3 adds -0.3.
            score += (x[weak.position] > weak.threshold ? 1.0 : -1.0) * weak.polarity * weak.weight;
        }
        benchmark::DoNotOptimize(score);
    }
}
BENCHMARK(BM_AdaBoostDenseBaseline);

struct CSvmCase {
    Image::CSvmModel model;
    // The support vectors one after another, 32 values each: vector 2 takes elements 64 to 95.
    std::vector<double> vectors;
    std::vector<double> coefficients;
    Image::CFeatureVector vector;
};

const CSvmCase& Svm()
{
    static const CSvmCase value = [] {
        CSvmCase c;
        std::mt19937 random(11);
        std::uniform_real_distribution<double> uniform(-1.0, 1.0);
        std::string text = "DataType=BinarySvmModel\nVersion=1\nFeaturesCount=" + std::to_string(FeatureCount) + "\n";
        for (int i = 0; i < FeatureCount; ++i) {
            // Mean 0 and scale 1 leave a feature unchanged, which is why the dense loop can skip
            // the normalisation.
            text += std::to_string(i + 1) + ", " + std::to_string(3001 + i) + ", 0, 1\n";
        }
        text += "KernelType=RBF\nKernelGamma=0.1\nBias=0.5\nNOfSV=" + std::to_string(SupportVectorCount) + "\n";
        for (int i = 0; i < SupportVectorCount; ++i) {
            text += std::to_string(i + 1);
            for (int j = 0; j < FeatureCount; ++j) {
                // Rounded to the six decimals of the text and parsed back, so the array holds the
                // very value that the text states.
                c.vectors.push_back(std::stod(std::to_string(uniform(random))));
                text += ", " + std::to_string(c.vectors.back());
            }
            text += "\n";
        }
        // The coefficients form a second table after all the vectors, in the same order:
        // coefficient i belongs to vector i.
        for (int i = 0; i < SupportVectorCount; ++i) {
            c.coefficients.push_back(uniform(random));
            text += std::to_string(i + 1) + ", " + std::to_string(c.coefficients.back()) + "\n";
        }
        Image::CTextFileParametersReader reader(Vtrl::SplitTextLines(text));
        c.model.LoadText(reader, u"bench");
        for (int i = 0; i < FeatureCount; ++i) {
            c.vector.Add(Image::CFeature(3001 + i, uniform(random)));
        }
        return c;
    }();
    return value;
}

void BM_SvmDecisionValue(benchmark::State& state)
{
    const CSvmCase& c = Svm();
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.model.GetDecisionValue(c.vector));
    }
}
BENCHMARK(BM_SvmDecisionValue);

void BM_SvmDenseBaseline(benchmark::State& state)
{
    const CSvmCase& c = Svm();
    std::vector<double> x(FeatureCount);
    for (auto _ : state) {
        for (const Image::CFeature& feature : c.vector) {
            x[feature.Id - 3001] = feature.Value;
        }
        double sum = 0.0;
        for (int i = 0; i < SupportVectorCount; ++i) {
            const double* sv = c.vectors.data() + static_cast<size_t>(i) * FeatureCount;
            double distance = 0.0;
            for (int j = 0; j < FeatureCount; ++j) {
                const double d = x[j] - sv[j];
                distance += d * d;
            }
            // The RBF kernel. The 0.1 here and the 0.5 subtracted below repeat KernelGamma and
            // Bias from the model text and must change with them. A support vector equal to x has
            // distance 0 and adds its whole coefficient.
            sum += std::exp(-distance * 0.1) * c.coefficients[i];
        }
        benchmark::DoNotOptimize(sum - 0.5);
    }
}
BENCHMARK(BM_SvmDenseBaseline);

} // namespace
