// Image::IBinaryClassifier: two-class classifiers over vectors of numbered features, and the
// pattern object that stores one with a host's name and number.
//
// Two classifiers implement the interface: "Image.AdaBoostClassifier" (boosted threshold or linear
// tests, graded probability) and "Image.SvmClassifier" (support-vector machine with an RBF kernel,
// probability 0 or 1). Both load a line-oriented text model file ("DataType=AdaBoostModel",
// "DataType=BinarySvmModel") and have an archive form holding the loaded model.
//
//   Vtrl::CPtr<Image::IBinaryClassifier> classifier =
//       Vtrl::CreateObject<Image::IBinaryClassifier>(u"Image.AdaBoostClassifier");
//   classifier->Load(u"/models/stamps.txt");
//   Vtrl::CArray<int32_t> ids;
//   classifier->GetFeatureIds(ids);      // the features the caller must compute
//   Image::CFeatureVector vector;        // one record per id, in any order
//   ...
//   const int32_t answer = classifier->Classify(vector);   // +1 or -1
//
// Scores of exactly 0 are deliberately not treated alike: the boosted classifier answers +1 for a
// score of 0, the support-vector classifier -1 for a decision value of 0. Callers rely on it.
//
// An object is used by one thread at a time. Only its reference count is atomic.
#pragma once

#include <cstdint>

#include "Vtrl/array.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"

namespace Image {

// One numbered feature value of a feature vector.
struct CFeature {
    // The feature's id, as the model file names it (ids of model features are >= 1).
    int32_t Id = 0;
    // The raw (not normalised) value; the classifier applies the model's mean and scale.
    double Value = 0.0;

    CFeature() = default;
    CFeature(int32_t id, double value) : Id(id), Value(value) {}
};

// A feature vector: records in any order, each id at most once.
using CFeatureVector = Vtrl::CArray<CFeature>;

class VTRL_API IBinaryClassifier : public virtual Vtrl::IObject {
public:
    // Replaces the model by the one of the text model file `fileName`. A malformed file raises
    // ERR_BAD_ARCHIVE (a version above 1: ERR_BAD_ARCHIVE_VERSION) with the file name as
    // parameter, and leaves the classifier without a model, as a new one; a missing or unreadable
    // file raises the framework's CFileException, with the same reset.
    virtual void Load(const Vtrl::CUnicodeString& fileName) = 0;
    // Empties `ids`, then appends the id of every model feature (nothing without a model).
    virtual void GetFeatureIds(Vtrl::CArray<int32_t>& ids) const = 0;
    // +1 or -1 for `features`, which must hold every model feature exactly once. Ids the model
    // lacks are ignored with one trace line each. Without a model, with a model feature missing or
    // given twice: the internal error.
    virtual int32_t Classify(const CFeatureVector& features) const = 0;
    // Probability of class +1, in [0, 1]; the same requirements as Classify.
    virtual double GetProbability(const CFeatureVector& features) const = 0;
};

// A classifier packed with a host's integer and name, "Image.BinaryClassifierPattern". The
// library reads neither the integer nor the name.
//
// Archive form, version 0: the integer (int32), the name (archive string), the classifier as a
// polymorphic object that must be an IBinaryClassifier. Storing a pattern without a classifier is
// the internal error.
class VTRL_API IBinaryClassifierPattern : public virtual Vtrl::IObject {
public:
    // The held classifier with an added reference, or null in a new pattern.
    virtual Vtrl::CPtr<IBinaryClassifier> GetClassifier() const = 0;
    // Holds `classifier` (a reference is taken) and releases the one held before; null is the
    // internal error.
    virtual void SetClassifier(IBinaryClassifier* classifier) = 0;
    // The host's integer; 0 in a new pattern.
    virtual int32_t GetIntAttribute() const = 0;
    virtual void SetIntAttribute(int32_t value) = 0;
    // A copy of the host's name; empty in a new pattern.
    virtual Vtrl::CUnicodeString GetName() const = 0;
    virtual void SetName(const Vtrl::CUnicodeString& name) = 0;
};

} // namespace Image
