// Fuzz harness for the training scripts' model texts that the training-feature host turns into
// model files (training/featurehost/modelfiles.h).
//
// Input: one selector byte (even: tree text, odd: logistic text), then the text. A text must be
// refused with std::runtime_error or give a model that classifies and stores as a model file.
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "modelfiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    std::istringstream text(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    try {
        if ((data[0] & 1) == 0) {
            const auto model = FeatureHost::ParseTreeText(text);
            Nvrx::CFloatVector vector(4, 0.5f);
            Nvrx::CClassificationResult result;
            model->Classify(vector, result);
            Vtrl::CMemoryFile file;
            Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
            archive.WriteObject(model.Get());
            archive.Close();
        } else {
            const auto model = FeatureHost::ParseLogisticText(text);
            Nvrx::CSparseFloatVector vector;
            vector.SetAt(0, 1.0f);
            model->Classify(vector);
            Vtrl::CMemoryFile file;
            Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
            model->Serialize(archive);
            archive.Close();
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}
