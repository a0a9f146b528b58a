// Fuzz harness for the archive forms of the classifiers and of the classifier pattern.
//
// Input: one byte choosing the class (0 boosted classifier, 1 support-vector classifier, 2 the
// pattern, by value modulo 3), then the input of TestSupport::FuzzArchiveRoundTrip (a control byte
// and the archive). Damaged data must end in a check error, never an internal error; a model that
// loads must store the same bytes again and classify a vector of all its features.
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/trace.h"
#include "classifiers/adaboostclassifier.h"
#include "classifiers/binaryclassifierpattern.h"
#include "classifiers/svmbinaryclassifier.h"
#include "streamfile.h"

namespace {

void CheckClassifies(Image::IBinaryClassifier& classifier)
{
    Vtrl::CArray<int32_t> ids;
    classifier.GetFeatureIds(ids);
    Image::CFeatureVector vector;
    for (int i = 0; i < ids.GetSize(); ++i) {
        vector.Add(Image::CFeature(ids[i], static_cast<double>(i) - 1.5));
    }
    const int32_t answer = classifier.Classify(vector);
    const double probability = classifier.GetProbability(vector);
    if ((answer != 1 && answer != -1) || !(probability >= 0.0 && probability <= 1.0)) {
        std::abort();
    }
}

template <class T> void Exercise(const uint8_t* data, size_t size)
{
    TestSupport::FuzzArchiveRoundTrip(data, size, [] { return Vtrl::CPtr<T>(new T()); });
    if (size < 1) {
        return;
    }
    const Vtrl::CPtr<T> object(new T());
    try {
        Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, data + 1, static_cast<int64_t>(size - 1));
        TestSupport::LoadFrom(*object, file);
    } catch (const Vtrl::CCheckException&) {
        return;
    }
    if constexpr (std::is_base_of_v<Image::IBinaryClassifier, T>) {
        CheckClassifies(*object);
    } else {
        const Vtrl::CPtr<Image::IBinaryClassifier> classifier = object->GetClassifier();
        if (classifier.IsNull()) {
            std::abort();
        }
        CheckClassifies(*classifier);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    static const bool quiet = [] {
        Vtrl::SetTraceSink([](const Vtrl::CUnicodeString&) {});
        return true;
    }();
    (void)quiet;
    switch (data[0] % 3) {
    case 0:
        Exercise<Image::CAdaBoostClassifier>(data + 1, size - 1);
        break;
    case 1:
        Exercise<Image::CSvmBinaryClassifier>(data + 1, size - 1);
        break;
    default:
        Exercise<Image::CBinaryClassifierPattern>(data + 1, size - 1);
        break;
    }
    return 0;
}
