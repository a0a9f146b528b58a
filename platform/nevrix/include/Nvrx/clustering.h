// First-come (leader) clustering.
//
// The vectors are taken in order. Each joins the nearest existing cluster when its distance to that
// cluster's centre is below the threshold, or when the cluster count has reached its maximum;
// otherwise it starts a new cluster. A cluster's centre is the weighted mean of its vectors so far.
// After the pass, clusters whose weight is below MinClusterSizeRatio times the total weight are
// dissolved (never all of them: the heaviest stays) and their vectors join the nearest remaining
// cluster; the centres are then recomputed from their final members.
#pragma once

#include <vector>

#include "Nvrx/defs.h"
#include "Nvrx/floatvector.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"

namespace Nvrx {

// The data to cluster, operations in slot order.
class NVRX_API IClusteringData : public virtual Vtrl::IObject {
public:
    // Slot 0: the number of vectors.
    virtual int GetVectorCount() const = 0;
    // Slot 1: the number of features; every index of a vector is below it.
    virtual int GetFeatureCount() const = 0;
    // Slot 2: vector `index`.
    virtual CSparseFloatVector GetVector(int index) const = 0;
    // Slot 3: the weight of vector `index` (>= 0).
    virtual double GetVectorWeight(int index) const = 0;
};

// One cluster: its centre (weighted mean), the per-feature variance of its members (the default
// variance while it has fewer members than the parameter record asks), the squared length of the
// centre and the total weight of its members.
struct NVRX_API CClusterCenter {
    CFloatVector Mean;
    CFloatVector Disp;
    double Norm = 0.0;
    double Weight = 0.0;
};

struct NVRX_API CClusteringResult {
    int ClusterCount = 0;
    // The cluster of each vector, in vector order.
    Vtrl::CArray<int> Data;
    std::vector<CClusterCenter> Clusters;
};

enum TDistanceFunc {
    // Squared Euclidean distance.
    DF_Euclid = 0,
    // Squared Euclidean distance with each feature divided by the cluster's variance of it.
    DF_Machalanobis = 1,
    // 1 - cosine of the angle between the vector and the centre.
    DF_Cosine = 2,
};

class NVRX_API CFirstComeClustering {
public:
    // The parameter record, fields in order.
    struct CParam {
        TDistanceFunc DistanceFunc = DF_Euclid;
        // Members a cluster needs before its own variance replaces the default variance.
        int MinVectorCountForVariance = 4;
        double DefaultVariance = 1.0;
        // A vector joins a cluster whose distance is below this.
        double Threshold = 0.0;
        // Clusters lighter than this share of the total weight are dissolved.
        double MinClusterSizeRatio = 0.05;
        // The most clusters (at least 1).
        int MaxClusterCount = 100;
    };

    explicit CFirstComeClustering(const CParam& param) : m_param(param) {}

    // Clusters `data` into `result` (replaced). False, with `result` empty, when the data or the
    // record cannot be clustered: no data, no vectors, no features, a vector index outside the
    // features, a negative or non-finite weight, a distance function or maximum out of range.
    bool Clusterize(const IClusteringData* data, CClusteringResult& result) const;

private:
    CParam m_param;
};

} // namespace Nvrx
