// Fuzz harness for the algorithm archives: an "Image.AlgorithmArray" and the algorithms in it.
//
// Input: one control byte, then the archive of an algorithm array (TestSupport::
// FuzzArchiveRoundTrip: bit 0 picks a file of unknown length, bits 1..3 the buffer size). The
// harness registers one transformer, "Fuzz.Transformer", with its parameters class "Fuzz.Params"
// (version 0, one int32); algorithms may also name "Image.CompoundTransformer" with a nested array.
// Damaged data must end in a check error: an algorithm that names an unknown class, a class that
// is not a transformer, or parameters its transformer does not accept is damaged data, never an
// internal error. An array that loads is stored, loaded and stored again with the same bytes, and
// every loaded algorithm must be accepted by its transformer.
#include <cstdint>
#include <cstdlib>

#include "Image/imagetransformer.h"
#include "Vtrl/archive.h"
#include "Vtrl/object.h"
#include "streamfile.h"
#include "transforms/algorithm.h"

namespace {

class IFuzzParams : public virtual Vtrl::IObject {};

class CFuzzParams final : public IFuzzParams {
public:
    void Serialize(Vtrl::CArchive& archive) override
    {
        archive.SerializeVersion(0);
        if (archive.IsStoring()) {
            archive << m_value;
        } else {
            archive >> m_value;
        }
    }

private:
    int32_t m_value = 0;
};

class CFuzzTransformer final : public Image::IImageTransformer {
public:
    Vtrl::CPtr<Image::IImage> Transform(Image::IImage* source, Vtrl::IObject*,
                                        Image::ICompoundCoordinatesConverter*) const override
    {
        return Vtrl::CPtr<Image::IImage>(source);
    }
    bool AcceptsParams(const Vtrl::IObject* params) const override { return Image::IsParamsOf<IFuzzParams>(params); }
};

const Vtrl::CClassRegistration<CFuzzParams, IFuzzParams> g_params(u"Fuzz.Params", Vtrl::CF_Archive);
const Vtrl::CClassRegistration<CFuzzTransformer, Image::IImageTransformer> g_transformer(u"Fuzz.Transformer");

// Every algorithm of the array, nested ones included, must be runnable as loaded.
void CheckRunnable(const Image::IAlgorithmArray& array)
{
    for (int32_t i = 0; i < array.GetSize(); ++i) {
        const Vtrl::CPtr<Image::IAlgorithm> algorithm = array.GetAt(i);
        const Vtrl::CPtr<Vtrl::IObject> params = algorithm->GetParams();
        const Vtrl::CPtr<Image::IImageTransformer> transformer =
            Vtrl::CreateObject<Image::IImageTransformer>(algorithm->GetTransformerName());
        if (params.IsNull() || !transformer->AcceptsParams(params.Get())) {
            std::abort();
        }
        if (const auto* nested = dynamic_cast<const Image::IAlgorithmArray*>(params.Get())) {
            CheckRunnable(*nested);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TestSupport::FuzzArchiveRoundTrip(data, size,
                                      [] { return Vtrl::CPtr<Image::CAlgorithmArray>(new Image::CAlgorithmArray()); });
    // The round trip has checked the bytes; load once more to check what was kept.
    if (size < 1) {
        return 0;
    }
    const Vtrl::CPtr<Image::CAlgorithmArray> array(new Image::CAlgorithmArray());
    try {
        Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, data + 1, static_cast<int64_t>(size - 1));
        TestSupport::LoadFrom(*array, file);
    } catch (const Vtrl::CCheckException&) {
        return 0;
    }
    CheckRunnable(*array);
    return 0;
}
