// Differential evolution and first-come clustering.
#include <gtest/gtest.h>

#include <cmath>

#include "Nvrx/clustering.h"
#include "Nvrx/differentialevolution.h"
#include "internalerror.h"

namespace {

// A shifted, scaled sphere in `dims` dimensions with its minimum 0 at `optimum`; counts the
// batch calls and the vectors evaluated.
class CSphere : public Nvrx::IFunctionEvaluation {
public:
    explicit CSphere(std::vector<double> optimum) : m_optimum(std::move(optimum)) {}

    int GetParamCount() const override { return static_cast<int>(m_optimum.size()); }
    const Nvrx::IParamTraits& GetParamTraits(int) const override { return Nvrx::CDoubleTraits::GetInstance(); }
    const Nvrx::IParamTraits& GetResultTraits() const override { return Nvrx::CDoubleTraits::GetInstance(); }
    // The search box is [-10, 10] on each axis, and the optima used in these tests lie well inside
    // it, so a minimum is never on the border.
    Nvrx::CFunctionParamVector GetMinConstraint() const override { return Bounds(-10.0); }
    Nvrx::CFunctionParamVector GetMaxConstraint() const override { return Bounds(10.0); }
    // Checks that the candidate lies in the box before adding its terms. The checks are non-fatal,
    // so one stray vector marks the test as failed but lets the search run on.
    Nvrx::CFunctionParam Evaluate(const Nvrx::CFunctionParamVector& params) override
    {
        ++Evaluations;
        double sum = 0.0;
        for (int j = 0; j < params.Size(); ++j) {
            const double x = Nvrx::CDoubleTraits::Unbox(params[j]);
            EXPECT_GE(x, -10.0);
            EXPECT_LE(x, 10.0);
            const double d = x - m_optimum[static_cast<size_t>(j)];
            // The weights 1, 2, 3 give each axis a different curvature. With the optimum (1.5, -3,
            // 0.25), the point (2.5, -3, 1.25) gives 1*1 + 2*0 + 3*1 = 4.
            sum += (j + 1) * d * d;
        }
        return Nvrx::CDoubleTraits::Box(sum);
    }

    // Grows by one per evaluated vector and is never reset, so a test that compares counts between
    // runs needs a new object for each run.
    int Evaluations = 0;

private:
    // Repeats one value for as many entries as the optimum has, which keeps both constraint
    // vectors as long as GetParamCount() says.
    Nvrx::CFunctionParamVector Bounds(double value) const
    {
        Nvrx::CFunctionParamVector bounds;
        for (size_t j = 0; j < m_optimum.size(); ++j) {
            bounds.Add(Nvrx::CDoubleTraits::Box(value));
        }
        return bounds;
    }
    std::vector<double> m_optimum;
};

// Runs the same search twice on fresh objects. The first run is checked against the known optimum
// and remembered; the second must repeat it exactly.
TEST(DifferentialEvolution, FindsTheMinimumOfAConvexFunctionRepeatably)
{
    const std::vector<double> optimum = {1.5, -3.0, 0.25};
    std::vector<double> first;
    int firstEvaluations = 0;
    for (int run = 0; run < 2; ++run) {
        CSphere sphere(optimum);
        Nvrx::CDifferentialEvolution evolution(sphere, 0.5, 0.5, 30);
        // Two limits can end the search: 500 generations, or 100 in a row without a better value.
        evolution.SetMaxGenerationCount(500);
        evolution.SetMaxNonGrowingBestValue(100);
        evolution.RunOptimization();
        const Nvrx::CFunctionParamVector& best = evolution.GetOptimalVector();
        ASSERT_EQ(best.Size(), 3);
        std::vector<double> found;
        for (int j = 0; j < 3; ++j) {
            found.push_back(Nvrx::CDoubleTraits::Unbox(best[j]));
            EXPECT_NEAR(found.back(), optimum[static_cast<size_t>(j)], 1e-4);
        }
        // This bound is at least as strict as the one on the coordinates: a weighted sum below
        // 1e-8 means that no coordinate is off by more than 1e-4.
        EXPECT_LT(Nvrx::CDoubleTraits::Unbox(evolution.GetOptimalValue()), 1e-8);
        // The function's own count must agree with the optimizer's, so no evaluation goes
        // unreported and none is reported twice.
        EXPECT_EQ(sphere.Evaluations, evolution.GetEvaluationCount());
        EXPECT_LE(evolution.GetGenerationCount(), 500);
        if (run == 0) {
            first = found;
            firstEvaluations = sphere.Evaluations;
        } else {
            // The seed is fixed: the same search, value for value.
            EXPECT_EQ(found, first);
            EXPECT_EQ(sphere.Evaluations, firstEvaluations);
        }
    }
}

// Covers both ways a search can end, and the arguments that are refused.
TEST(DifferentialEvolution, StopsAtItsLimits)
{
    CSphere sphere({0.0});
    Nvrx::CDifferentialEvolution evolution(sphere, 0.5, 0.5, 2);
    evolution.SetMaxGenerationCount(3);
    // The result tells the two endings apart: false when the generation limit cut the search off,
    // true (as for the flat function below) when it ended by stagnation.
    EXPECT_FALSE(evolution.RunOptimization());
    EXPECT_EQ(evolution.GetGenerationCount(), 3);
    // A population below four is raised to four.
    EXPECT_EQ(evolution.GetEvaluationCount(), 4 * 4);
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { evolution.SetMaxGenerationCount(0); }));
    // The object is built inside the lambda because the constructor itself must raise the error.
    // The second number 1.5 is the bad one; 0.5 is accepted in the same place above.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Nvrx::CDifferentialEvolution(sphere, 0.5, 1.5, 10); }));

    // A flat function never improves: the search stops after the stagnation limit.
    class CFlat : public CSphere {
    public:
        // Keeps the one-dimensional box and the traits of the sphere and replaces just the value.
        // The override does not count, so Evaluations stays 0 here.
        CFlat() : CSphere({0.0}) {}
        Nvrx::CFunctionParam Evaluate(const Nvrx::CFunctionParamVector&) override
        {
            return Nvrx::CDoubleTraits::Box(1.0);
        }
    } flat;
    Nvrx::CDifferentialEvolution stagnant(flat, 0.5, 0.5, 8);
    stagnant.SetMaxNonGrowingBestValue(5);
    EXPECT_TRUE(stagnant.RunOptimization());
    // An equal value is no improvement, so the stagnation count starts with the first generation
    // and reaches 5 after five of them.
    EXPECT_EQ(stagnant.GetGenerationCount(), 5);
    Vtrl::CUnicodeString text;
    Nvrx::CDoubleTraits::GetInstance().Dump(text, stagnant.GetOptimalValue());
    EXPECT_EQ(text, Vtrl::CUnicodeString(u"1"));
}

// Dense points offered through the sparse interface. The feature count is a field of its own, not
// taken from the points, so a test can make the two disagree.
class CPoints : public Nvrx::IClusteringData {
public:
    std::vector<std::vector<float>> points;
    std::vector<double> weights;
    int features = 2;
    int GetVectorCount() const override { return static_cast<int>(points.size()); }
    int GetFeatureCount() const override { return features; }
    Nvrx::CSparseFloatVector GetVector(int index) const override
    {
        Nvrx::CSparseFloatVector vector;
        const std::vector<float>& p = points[static_cast<size_t>(index)];
        for (size_t f = 0; f < p.size(); ++f) {
            vector.SetAt(static_cast<int>(f), p[f]);
        }
        return vector;
    }
    // Without weights each vector counts as 1. Once weights are given there must be one per point,
    // as the index is not checked.
    double GetVectorWeight(int index) const override
    {
        return weights.empty() ? 1.0 : weights[static_cast<size_t>(index)];
    }
};

TEST(FirstComeClustering, SeparatedCloudsBecomeOneClusterEach)
{
    Vtrl::CPtr<CPoints> data(new CPoints);
    const float centres[3][2] = {{0, 0}, {10, 0}, {0, 10}};
    Nvrx::CRandom random(3);
    // The clouds take turns, 30 points each, so vectors 0, 1 and 2 open clusters 0, 1 and 2 and
    // the expected cluster of vector i is i % 3.
    for (int i = 0; i < 90; ++i) {
        const float* c = centres[i % 3];
        data->points.push_back({c[0] + static_cast<float>(random.Uniform(-0.5, 0.5)),
                                c[1] + static_cast<float>(random.Uniform(-0.5, 0.5))});
    }
    Nvrx::CFirstComeClustering::CParam param;
    // A tenth of the total weight 90 is 9, far below the 30 of each cloud, so no cluster is
    // dissolved.
    param.MinClusterSizeRatio = 0.1;
    // Squared distances: within a cloud at most 2, between clouds 100.
    const std::pair<Nvrx::TDistanceFunc, double> functions[] = {{Nvrx::DF_Euclid, 4.0}};
    for (const auto& [func, threshold] : functions) {
        param.DistanceFunc = func;
        param.Threshold = threshold;
        Nvrx::CClusteringResult result;
        ASSERT_TRUE(Nvrx::CFirstComeClustering(param).Clusterize(data.Get(), result));
        ASSERT_EQ(result.ClusterCount, 3);
        ASSERT_EQ(result.Data.GetSize(), 90);
        ASSERT_EQ(result.Clusters.size(), 3u);
        for (int i = 0; i < 90; ++i) {
            // Clusters are numbered in order of their first vector.
            EXPECT_EQ(result.Data[i], i % 3);
        }
        for (int k = 0; k < 3; ++k) {
            const Nvrx::CClusterCenter& centre = result.Clusters[static_cast<size_t>(k)];
            // The mean of 30 uniform values has a standard deviation of about sqrt(1/12/30) =
            // 0.05, so 0.2 leaves room for chance.
            EXPECT_NEAR(centre.Mean[0], centres[k][0], 0.2);
            EXPECT_NEAR(centre.Mean[1], centres[k][1], 0.2);
            EXPECT_DOUBLE_EQ(centre.Weight, 30.0);
            // Norm is the squared length of the mean, not the length: about 100 for the cloud at
            // (10, 0).
            EXPECT_NEAR(centre.Norm, Nvrx::DotProduct(centre.Mean, centre.Mean), 1e-9);
            // Uniform on a unit interval: variance 1/12.
            EXPECT_NEAR(centre.Disp[0], 1.0 / 12, 0.04);
        }
    }
}

TEST(FirstComeClustering, LimitsAndLightClusters)
{
    Vtrl::CPtr<CPoints> data(new CPoints);
    // Vectors 0, 1, 3 and 5 lie near the origin, at most 0.05 apart in squared distance. Vectors 2
    // and 4 are alone and far away, so three clusters are expected.
    data->points = {{0, 0}, {0.1f, 0}, {5, 5}, {0, 0.1f}, {20, 20}, {0.2f, 0.1f}};
    Nvrx::CFirstComeClustering::CParam param;
    param.Threshold = 1.0;
    param.MinClusterSizeRatio = 0.0;
    Nvrx::CClusteringResult result;
    ASSERT_TRUE(Nvrx::CFirstComeClustering(param).Clusterize(data.Get(), result));
    EXPECT_EQ(result.ClusterCount, 3);

    // At most two clusters: the far point joins the nearest.
    param.MaxClusterCount = 2;
    // The same result object serves all the calls, so each one has to replace what the call before
    // left there.
    ASSERT_TRUE(Nvrx::CFirstComeClustering(param).Clusterize(data.Get(), result));
    EXPECT_EQ(result.ClusterCount, 2);
    // Vector 4 at (20, 20) is 450 from (5, 5) in squared distance and about 800 from the origin,
    // so it joins cluster 1, which vector 2 opened.
    EXPECT_EQ(result.Data[4], 1);

    // Clusters below a third of the weight are dissolved into the heavy one.
    param.MaxClusterCount = 10;
    // The limit is 0.34 * 6 = 2.04. The two single vectors weigh 1 each and fall below it; the
    // group of four stays.
    param.MinClusterSizeRatio = 0.34;
    ASSERT_TRUE(Nvrx::CFirstComeClustering(param).Clusterize(data.Get(), result));
    EXPECT_EQ(result.ClusterCount, 1);
    // The weight is the full 6, not 4: the vectors of dissolved clusters are moved to the
    // remaining one, not dropped.
    EXPECT_DOUBLE_EQ(result.Clusters[0].Weight, 6.0);

    // Data that cannot be clustered.
    CPoints empty;
    EXPECT_FALSE(Nvrx::CFirstComeClustering(param).Clusterize(&empty, result));
    // The result still held one cluster from the call above, so a failed call must clear the
    // count.
    EXPECT_EQ(result.ClusterCount, 0);
    EXPECT_FALSE(Nvrx::CFirstComeClustering(param).Clusterize(nullptr, result));
    // The vectors still have a coordinate at index 1, which is outside a feature count of 1.
    data->features = 1;
    EXPECT_FALSE(Nvrx::CFirstComeClustering(param).Clusterize(data.Get(), result));
    // Restored so that the negative weight is the one thing wrong in the next call.
    data->features = 2;
    data->weights = {1, 1, -1, 1, 1, 1};
    EXPECT_FALSE(Nvrx::CFirstComeClustering(param).Clusterize(data.Get(), result));
}

} // namespace

namespace {

TEST(FirstComeClustering, OtherDistances)
{
    // Two directions at many lengths: one cluster per direction by angle.
    Vtrl::CPtr<CPoints> data(new CPoints);
    for (int i = 1; i <= 6; ++i) {
        const float length = static_cast<float>(i);
        // The cosine between the directions (1, 0.1) and (0.1, 1) is 0.2 / 1.01, about 0.2, and
        // within a direction it is 1. By plain distance the ends of one direction would be about 5
        // apart.
        data->points.push_back({length, 0.1f * length});
        data->points.push_back({0.1f * length, length});
    }
    Nvrx::CFirstComeClustering::CParam param;
    param.DistanceFunc = Nvrx::DF_Cosine;
    param.Threshold = 0.05;
    param.MinClusterSizeRatio = 0.0;
    Nvrx::CClusteringResult result;
    ASSERT_TRUE(Nvrx::CFirstComeClustering(param).Clusterize(data.Get(), result));
    ASSERT_EQ(result.ClusterCount, 2);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(result.Data[i], i % 2);
    }

    // In units of the variance: a wide cloud keeps a point that is far in plain distance.
    Vtrl::CPtr<CPoints> wide(new CPoints);
    wide->points = {{-4, 0}, {4, 0}, {-4, 0.1f}, {4, 0.1f}, {0, 0}, {7, 0}};
    param.DistanceFunc = Nvrx::DF_Machalanobis;
    param.MinVectorCountForVariance = 4;
    // A large variance lets a young cluster accept distant points: (-4, 0) and (4, 0) are 64 apart
    // in squared distance, which is 64 / 100 = 0.64 in these units.
    param.DefaultVariance = 100.0;
    // (7, 0) lies 3.8 variances out in x, and 0.7 in y.
    param.Threshold = 6.0;
    // The five x values before (7, 0) have mean 0 and variance 64 / 5 = 12.8, and 49 / 12.8 is the
    // 3.8. With the part from y the sum is about 4.5, below 6.
    ASSERT_TRUE(Nvrx::CFirstComeClustering(param).Clusterize(wide.Get(), result));
    EXPECT_EQ(result.ClusterCount, 1);
    // The threshold 6 now applies to squared distance, where the first two points are already 64
    // apart.
    param.DistanceFunc = Nvrx::DF_Euclid;
    ASSERT_TRUE(Nvrx::CFirstComeClustering(param).Clusterize(wide.Get(), result));
    EXPECT_GT(result.ClusterCount, 1);
}

} // namespace
