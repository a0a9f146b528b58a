// First-come (leader) clustering.
#include "Nvrx/clustering.h"

#include <cmath>

namespace Nvrx {

namespace {

// A cluster while it is built: weighted sums in double.
struct CBuildCluster {
    std::vector<double> sum;
    std::vector<double> sumSquares;
    // The weight divides the sums and decides which clusters are dissolved; the member count below
    // decides when a variance may be estimated.
    double weight = 0.0;
    int members = 0;
    std::vector<double> mean;
    std::vector<double> variance;
};

// Only the sums change here. mean and variance stay as they were until UpdateCentre runs, so it
// has to follow before Distance reads the cluster again.
void AddMember(CBuildCluster& cluster, const std::vector<double>& x, double weight)
{
    for (size_t f = 0; f < x.size(); ++f) {
        cluster.sum[f] += weight * x[f];
        cluster.sumSquares[f] += weight * x[f] * x[f];
    }
    cluster.weight += weight;
    ++cluster.members;
}

void UpdateCentre(CBuildCluster& cluster, const CFirstComeClustering::CParam& param)
{
    const size_t features = cluster.sum.size();
    cluster.mean.assign(features, 0.0);
    cluster.variance.assign(features, param.DefaultVariance);
    // When all members weigh 0 there is nothing to divide by; the centre then stays at the origin
    // with the default variance.
    if (cluster.weight <= 0.0) {
        return;
    }
    for (size_t f = 0; f < features; ++f) {
        cluster.mean[f] = cluster.sum[f] / cluster.weight;
    }
    if (cluster.members >= param.MinVectorCountForVariance) {
        for (size_t f = 0; f < features; ++f) {
            // Weighted mean of squares minus square of the mean. Values 1 and 3 with weight 1 give
            // 10 / 2 - 2 * 2 = 1. Rounding can push the result slightly below 0, which the test
            // after it also catches.
            const double v = cluster.sumSquares[f] / cluster.weight - cluster.mean[f] * cluster.mean[f];
            // A feature that does not vary would make every other value infinitely far.
            cluster.variance[f] = v > 1e-12 ? v : param.DefaultVariance;
        }
    }
}

CBuildCluster NewCluster(size_t features)
{
    CBuildCluster cluster;
    cluster.sum.assign(features, 0.0);
    cluster.sumSquares.assign(features, 0.0);
    return cluster;
}

// Euclid and Machalanobis distances are left squared, so the threshold they are compared with is
// on the squared scale: (3, 4) against a mean at the origin gives 25, not 5.
double Distance(TDistanceFunc func, const std::vector<double>& x, const CBuildCluster& cluster)
{
    double result = 0.0;
    switch (func) {
    case DF_Euclid:
        for (size_t f = 0; f < x.size(); ++f) {
            const double d = x[f] - cluster.mean[f];
            result += d * d;
        }
        return result;
    case DF_Machalanobis:
        for (size_t f = 0; f < x.size(); ++f) {
            const double d = x[f] - cluster.mean[f];
            result += d * d / cluster.variance[f];
        }
        return result;
    case DF_Cosine: {
        double dot = 0.0;
        double xx = 0.0;
        double mm = 0.0;
        for (size_t f = 0; f < x.size(); ++f) {
            dot += x[f] * cluster.mean[f];
            xx += x[f] * x[f];
            mm += cluster.mean[f] * cluster.mean[f];
        }
        // 1 minus the cosine: 0 for the same direction, 1 for perpendicular, 2 for opposite. A
        // zero vector or zero mean has no direction and counts as perpendicular.
        return xx > 0.0 && mm > 0.0 ? 1.0 - dot / std::sqrt(xx * mm) : 1.0;
    }
    }
    return result;
}

// Linear scan over the live clusters. The strict comparison keeps the lowest index among equal
// distances; -1 comes back, with distance untouched, when no cluster is live.
int Nearest(TDistanceFunc func, const std::vector<double>& x, const std::vector<CBuildCluster>& clusters,
            const std::vector<bool>& alive, double& distance)
{
    int best = -1;
    for (size_t k = 0; k < clusters.size(); ++k) {
        if (!alive[k]) {
            continue;
        }
        const double d = Distance(func, x, clusters[k]);
        if (best < 0 || d < distance) {
            best = static_cast<int>(k);
            distance = d;
        }
    }
    return best;
}

} // namespace

bool CFirstComeClustering::Clusterize(const IClusteringData* data, CClusteringResult& result) const
{
    // The result is emptied first, so every false return below leaves it empty.
    result.ClusterCount = 0;
    result.Data.DeleteAll();
    result.Clusters.clear();
    const CParam& p = m_param;
    // DefaultVariance is tested in negated form so that NaN is refused along with 0 and negatives;
    // it later serves as a divisor.
    if (data == nullptr || p.MaxClusterCount < 1 || p.DistanceFunc < DF_Euclid || p.DistanceFunc > DF_Cosine ||
        !(p.DefaultVariance > 0.0) || !std::isfinite(p.Threshold) || !std::isfinite(p.MinClusterSizeRatio)) {
        return false;
    }
    const int count = data->GetVectorCount();
    const int features = data->GetFeatureCount();
    if (count <= 0 || features <= 0) {
        return false;
    }
    std::vector<std::vector<double>> vectors(static_cast<size_t>(count));
    std::vector<double> weights(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const CSparseFloatVector vector = data->GetVector(i);
        std::vector<double>& x = vectors[static_cast<size_t>(i)];
        x.assign(static_cast<size_t>(features), 0.0);
        for (int e = 0; e < vector.NumberOfElements(); ++e) {
            const int32_t index = vector.GetIndexes()[e];
            if (index >= features) {
                return false;
            }
            x[static_cast<size_t>(index)] = vector.GetValues()[e];
        }
        const double weight = data->GetVectorWeight(i);
        if (!(weight >= 0.0) || !std::isfinite(weight)) {
            return false;
        }
        weights[static_cast<size_t>(i)] = weight;
    }

    // The pass in vector order.
    std::vector<CBuildCluster> clusters;
    std::vector<bool> alive;
    std::vector<int> assignment(static_cast<size_t>(count), -1);
    for (int i = 0; i < count; ++i) {
        const std::vector<double>& x = vectors[static_cast<size_t>(i)];
        double distance = 0.0;
        int nearest = Nearest(p.DistanceFunc, x, clusters, alive, distance);
        // A vector opens a cluster when none exists or the nearest is at least Threshold away.
        // Once MaxClusterCount is reached it joins the nearest one however far. With Euclid and a
        // threshold of 4, a vector 2 away (squared 4) still opens a cluster.
        if (nearest < 0 || (distance >= p.Threshold && static_cast<int>(clusters.size()) < p.MaxClusterCount)) {
            clusters.push_back(NewCluster(static_cast<size_t>(features)));
            alive.push_back(true);
            nearest = static_cast<int>(clusters.size()) - 1;
        }
        // Taken after the push_back above, which may move the clusters in memory.
        CBuildCluster& cluster = clusters[static_cast<size_t>(nearest)];
        AddMember(cluster, x, weights[static_cast<size_t>(i)]);
        UpdateCentre(cluster, p);
        assignment[static_cast<size_t>(i)] = nearest;
    }

    // Dissolve the light clusters, keeping the heaviest (the first of equal ones).
    double total = 0.0;
    for (const CBuildCluster& cluster : clusters) {
        total += cluster.weight;
    }
    size_t heaviest = 0;
    for (size_t k = 1; k < clusters.size(); ++k) {
        if (clusters[k].weight > clusters[heaviest].weight) {
            heaviest = k;
        }
    }
    bool dissolved = false;
    for (size_t k = 0; k < clusters.size(); ++k) {
        // With a ratio of 0.1 and a total weight of 50, clusters lighter than 5 go. The heaviest
        // is exempt, so at least one cluster stays live and the search below has a candidate.
        if (k != heaviest && clusters[k].weight < p.MinClusterSizeRatio * total) {
            alive[k] = false;
            dissolved = true;
        }
    }
    if (dissolved) {
        // Centres are not updated while the orphaned vectors move, so the outcome does not depend
        // on the order in which they are reassigned.
        for (int i = 0; i < count; ++i) {
            if (!alive[static_cast<size_t>(assignment[static_cast<size_t>(i)])]) {
                double distance = 0.0;
                assignment[static_cast<size_t>(i)] =
                    Nearest(p.DistanceFunc, vectors[static_cast<size_t>(i)], clusters, alive, distance);
            }
        }
    }

    // Number the remaining clusters in order and rebuild their centres from their final members.
    std::vector<int> number(clusters.size(), -1);
    int clusterCount = 0;
    for (size_t k = 0; k < clusters.size(); ++k) {
        if (alive[k]) {
            // Survivors close ranks: alive flags 1, 0, 1 give the numbers 0, -1, 1. No assignment
            // points at a dissolved cluster by now.
            number[k] = clusterCount++;
        }
    }
    std::vector<CBuildCluster> final(static_cast<size_t>(clusterCount), NewCluster(static_cast<size_t>(features)));
    result.Data.SetSize(count);
    for (int i = 0; i < count; ++i) {
        const int k = number[static_cast<size_t>(assignment[static_cast<size_t>(i)])];
        result.Data[i] = k;
        AddMember(final[static_cast<size_t>(k)], vectors[static_cast<size_t>(i)], weights[static_cast<size_t>(i)]);
    }
    result.ClusterCount = clusterCount;
    for (CBuildCluster& cluster : final) {
        UpdateCentre(cluster, p);
        CClusterCenter centre;
        centre.Mean = CFloatVector(features);
        centre.Disp = CFloatVector(features);
        for (int f = 0; f < features; ++f) {
            centre.Mean.SetAt(f, static_cast<float>(cluster.mean[static_cast<size_t>(f)]));
            centre.Disp.SetAt(f, static_cast<float>(cluster.variance[static_cast<size_t>(f)]));
        }
        centre.Norm = DotProduct(centre.Mean, centre.Mean);
        centre.Weight = cluster.weight;
        result.Clusters.push_back(centre);
    }
    return true;
}

} // namespace Nvrx
