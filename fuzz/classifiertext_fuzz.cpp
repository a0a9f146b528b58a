// Fuzz harness for the classifiers' text model files.
//
// Input: one control byte, then the bytes of a model file. Bit 0 of the control byte picks the
// boosted ("DataType=AdaBoostModel") or the support-vector ("DataType=BinarySvmModel") parser.
// A malformed file must end in a check error and leave no model; a file that loads must classify
// a vector of all its features without an internal error, and its archive must read back into a
// model that stores the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Vtrl/errors.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/textfile.h"
#include "Vtrl/trace.h"
#include "algorithms/adaboostmodel.h"
#include "algorithms/svmmodel.h"
#include "streamfile.h"

namespace {

// Every model feature once, with values taken from the input so that comparisons vary.
Image::CFeatureVector AllFeatures(const Vtrl::CArray<int32_t>& ids, const uint8_t* data, size_t size)
{
    Image::CFeatureVector vector;
    for (int i = 0; i < ids.GetSize(); ++i) {
        const double value = size > 0 ? static_cast<double>(data[static_cast<size_t>(i) % size]) - 128.0 : 0.0;
        vector.Add(Image::CFeature(ids[i], value));
    }
    // One id the model cannot have (ids are >= 1): traced and ignored.
    vector.Add(Image::CFeature(0, 1.0));
    return vector;
}

template <class TModel> void Exercise(const uint8_t* data, size_t size)
{
    Image::CTextFileParametersReader reader(
        Vtrl::SplitTextLines(std::string_view(reinterpret_cast<const char*>(data), size)));
    TModel model;
    try {
        model.LoadText(reader, u"fuzz.txt");
    } catch (const Vtrl::CCheckException&) {
        if (model.HasModel()) {
            std::abort();
        }
        return;
    }
    Vtrl::CArray<int32_t> ids;
    model.GetFeatureIds(ids);
    if (ids.IsEmpty()) {
        std::abort();
    }
    const Image::CFeatureVector vector = AllFeatures(ids, data, size);
    const int32_t answer = model.Classify(vector);
    const double probability = model.GetProbability(vector);
    if ((answer != 1 && answer != -1) || !(probability >= 0.0 && probability <= 1.0)) {
        std::abort();
    }
    const std::vector<uint8_t> bytes = TestSupport::StoredBytes(model);
    TModel again;
    TestSupport::LoadBytes(again, bytes, u"stored");
    if (TestSupport::StoredBytes(again) != bytes || again.Classify(vector) != answer) {
        std::abort();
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
    if ((data[0] & 1) == 0) {
        Exercise<Image::CAdaBoostModel>(data + 1, size - 1);
    } else {
        Exercise<Image::CSvmModel>(data + 1, size - 1);
    }
    return 0;
}
