// Fuzz harness for the model archive forms of the machine-learning layer.
//
// Input: one control byte, then an archive holding one polymorphic model (see
// TestSupport::FuzzArchiveRoundTrip for the control byte). Damaged data must end in a check
// error; a model that loads must classify dense and sparse vectors, and store, load and store
// again to the same bytes.
#include <cstdint>
#include <cstdlib>

#include "Nvrx/model.h"
#include "streamfile.h"

namespace {

// The holder reads what a model file holds: one object that must be a model.
class CModelHolder : public Vtrl::IObject {
public:
    void Serialize(Vtrl::CArchive& archive) override
    {
        if (archive.IsStoring()) {
            archive.WriteObject(m_model.Get());
            return;
        }
        Vtrl::ReadObject(archive, m_model);
        if (m_model) {
            Exercise();
        }
    }

private:
    void Exercise() const
    {
        Nvrx::CFloatVector dense(64, 0.5f);
        Nvrx::CSparseFloatVector sparse;
        for (int i = 0; i < 64; i += 3) {
            sparse.SetAt(i * 1000, -1.0f);
        }
        for (const bool useSparse : {false, true}) {
            Nvrx::CClassificationResult result;
            const bool done = useSparse ? m_model->Classify(sparse, result) : m_model->Classify(dense, result);
            if (done && static_cast<int>(result.Probability.size()) != m_model->GetClassCount()) {
                std::abort();
            }
            for (double p : result.Probability) {
                if (!(p >= 0.0 && p <= 1.0)) {
                    std::abort();
                }
            }
        }
    }

    Vtrl::CPtr<Nvrx::IModel> m_model;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TestSupport::FuzzArchiveRoundTrip(data, size, [] { return Vtrl::CPtr<CModelHolder>(new CModelHolder()); });
    return 0;
}
