// Image::CCropFeaturesCreator: the feature set of a crop search. For one image and its four side
// lists it builds the helpers (geometry, default sides, weights, vanishing point, colours), the six
// limitations and the 89 named features once; a hypothesis is then refused by the first limitation
// it fails, or becomes its feature vector in the order the crop classifiers were trained on:
//
//   0-3    Side Part <side>                      39-74  per side, per channel (Blue, Green, Red):
//   4      Area Part                                    Inside Color <ch> <side>,
//   5-8    Angle <corner>                               Outside Color <ch> <side>,
//   9, 10  Vertical, Horizontal Convergence             Color Diff Feature <ch> <side>
//   11-14  Traced Part <side>                           (39 + 9 side + 3 channel, + 1, + 2)
//   15-22  Horizontal / Vertical Corner Position  75-86  per side: Weight x Length,
//          <corner> (15 + 2 corner, 16 + 2 corner)      Weight x Traced Part,
//   23     Aspect Ratio                                 Out To In Weight x Traced Part
//   24-27  Side Angle <side>                            (75 + 3 side, + 1, + 2)
//   28-30  First, Second Vanishing Line,          87     Vertical Sides Ratio (Left / Right)
//          Vanishing Point Confidence             88     Horizontal Sides Ratio (Top / Bottom)
//   31-38  Average Weight <side> (31 + 2 side),
//          Out To In Weight <side> (32 + 2 side)
//
// Sides are Left, Top, Right, Bottom; corners TopLeft, TopRight, BottomRight, BottomLeft
// (sheethypothesisfeature.h). A name is its base and the side, corner or channel names joined by
// one blank. Sentinels (-1 for a border side or a missing sample, the cap 10) are stored as they
// are: the classifiers learnt them as ordinary numbers.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Image/image.h"
#include "Nvrx/floatvector.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"
#include "crop/cropcolorshelper.h"
#include "crop/cropgeometryhelper.h"
#include "crop/cropvanishingpointhelper.h"
#include "crop/cropweightshelper.h"
#include "crop/sheethypothesisfeature.h"
#include "crop/sideshypotheses.h"

namespace Image {

inline constexpr int32_t CropFeatureCount = 89;

// The names of the tables: side 0..3, corner 0..3, colour channel 0..2 (blue, green, red). A value
// outside its table is the internal error.
Vtrl::CUnicodeString GetCropSideName(int32_t side);
Vtrl::CUnicodeString GetCropCornerName(int32_t corner);
Vtrl::CUnicodeString GetCropChannelName(int32_t channel);

// first x second.
class CMultiplyFeature final : public ISheetHypothesisFeature {
public:
    // Both non-null (the internal error otherwise).
    CMultiplyFeature(const Vtrl::CPtr<ISheetHypothesisFeature>& first,
                     const Vtrl::CPtr<ISheetHypothesisFeature>& second);
    double Calculate(const CSideIndexes& hypothesis) const override;

private:
    Vtrl::CPtr<ISheetHypothesisFeature> m_first;
    Vtrl::CPtr<ISheetHypothesisFeature> m_second;
};

// first / second, and exactly -1 when |second| is below 0.001.
class CDivideFeature final : public ISheetHypothesisFeature {
public:
    static constexpr double MinimumDivisor = 0.001;

    CDivideFeature(const Vtrl::CPtr<ISheetHypothesisFeature>& first, const Vtrl::CPtr<ISheetHypothesisFeature>& second);
    double Calculate(const CSideIndexes& hypothesis) const override;

private:
    Vtrl::CPtr<ISheetHypothesisFeature> m_first;
    Vtrl::CPtr<ISheetHypothesisFeature> m_second;
};

// first - second.
class CSubFeature final : public ISheetHypothesisFeature {
public:
    CSubFeature(const Vtrl::CPtr<ISheetHypothesisFeature>& first, const Vtrl::CPtr<ISheetHypothesisFeature>& second);
    double Calculate(const CSideIndexes& hypothesis) const override;

private:
    Vtrl::CPtr<ISheetHypothesisFeature> m_first;
    Vtrl::CPtr<ISheetHypothesisFeature> m_second;
};

// A feature and the name it is found by.
struct CNamedObjectRef {
    Vtrl::CPtr<ISheetHypothesisFeature> Feature;
    Vtrl::CUnicodeString Name;
};

class CCropFeaturesCreator {
public:
    // Both non-null (the internal error otherwise); the image gray or colour. Builds everything the
    // hypotheses of these lists are read from.
    CCropFeaturesCreator(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<CSidesHypotheses>& sides);

    // False at the first limitation the hypothesis fails (`features` is then left as it was);
    // otherwise `features` becomes the 89 values, each the feature's double rounded to float.
    bool CalculateFeatures(const CSideIndexes& hypothesis, Nvrx::CSparseFloatVector& features) const;
    // The corners in corner order, rounded half away from zero; false at the first corner at
    // infinity (homogeneous weight at most 1e-8), the corners before it written.
    bool GetCorners(const CSideIndexes& hypothesis, std::array<Vtrl::CPoint, 4>& corners) const;
    // The feature named exactly `name` (case-sensitive), the first in vector order; none is the
    // internal error.
    Vtrl::CPtr<ISheetHypothesisFeature> FindFeature(const Vtrl::CUnicodeString& name) const;

    const std::vector<CNamedObjectRef>& GetFeatures() const { return m_features; }
    const std::vector<Vtrl::CPtr<ISheetHypothesisLimitation>>& GetLimitations() const { return m_limitations; }
    const CCropEstimatorGeometryHelper& GetGeometry() const { return *m_geometry; }

private:
    void CreateHelpers();
    void CreateFeatures();
    void AddDerivedFeatures();
    void Add(const Vtrl::CUnicodeString& name, ISheetHypothesisFeature* feature);

    Vtrl::CPtr<IImage> m_image;
    Vtrl::CPtr<CCropEstimatorDefaultSidesHelper> m_defaults;
    Vtrl::CPtr<CCropEstimatorGeometryHelper> m_geometry;
    Vtrl::CPtr<CCropEstimatorWeightsHelper> m_weights;
    Vtrl::CPtr<CCropEstimatorVanishingPointHelper> m_vanishingPoint;
    Vtrl::CPtr<CCropEstimatorColorsHelper> m_colors;
    Vtrl::CPtr<CSidesHypotheses> m_sides;
    std::vector<Vtrl::CPtr<ISheetHypothesisLimitation>> m_limitations;
    std::vector<CNamedObjectRef> m_features;
};

} // namespace Image
