// The algorithm and algorithm-array objects and their archive forms.
//
// Loading is where stored data meets the registry: an algorithm names a class that the runner
// later creates by name, so a name or a parameters object that would fail at run time is refused
// here as damaged data, before anything is kept.
#include "transforms/algorithm.h"

#include <typeinfo>
#include <utility>

#include "Image/imagetransformer.h"
#include "Vtrl/errors.h"

namespace Image {

namespace {

const Vtrl::CClassRegistration<CAlgorithm, IAlgorithm> g_algorithmRegistration(AlgorithmClassName, Vtrl::CF_Archive);
const Vtrl::CClassRegistration<CAlgorithmArray, IAlgorithmArray> g_arrayRegistration(AlgorithmArrayClassName,
                                                                                     Vtrl::CF_Archive);

// The transformer registered as `name`, or null when the name is not registered as a class that
// implements IImageTransformer. The registry is asked before anything is constructed.
Vtrl::CPtr<IImageTransformer> FindTransformer(const Vtrl::CUnicodeString& name)
{
    Vtrl::CClassInfo info{{}, std::type_index(typeid(void)), nullptr, {}, Vtrl::CF_None};
    if (!Vtrl::FindClassInfo(name, info) || !info.Implements(typeid(IImageTransformer))) {
        return nullptr;
    }
    Vtrl::CPtr<Vtrl::IObject> object = Vtrl::DoCreateObject(name);
    return Vtrl::CPtr<IImageTransformer>(dynamic_cast<IImageTransformer*>(object.Get()));
}

} // namespace

void CAlgorithm::Serialize(Vtrl::CArchive& archive)
{
    if (archive.IsStoring()) {
        archive << m_transformerName;
        archive.WriteObject(m_params.Get());
        return;
    }
    Vtrl::CUnicodeString name;
    archive >> name;
    const Vtrl::CPtr<IImageTransformer> transformer = FindTransformer(name);
    if (transformer.IsNull()) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    Vtrl::CPtr<Vtrl::IObject> params = archive.ReadObject();
    if (params.IsNull()) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE_VERSION);
    }
    if (!transformer->AcceptsParams(params.Get())) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    m_transformerName = std::move(name);
    m_params = std::move(params);
}

void CAlgorithmArray::Add(IAlgorithm* algorithm)
{
    Vtrl::CheckInternal(algorithm != nullptr);
    m_algorithms.Add(algorithm);
}

Vtrl::CPtr<IAlgorithm> CAlgorithmArray::GetAt(int32_t index) const
{
    Vtrl::CheckInternal(index >= 0 && index < m_algorithms.GetSize());
    return m_algorithms[index];
}

void CAlgorithmArray::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        archive.WriteCount(m_algorithms.GetSize());
        for (const Vtrl::CPtr<IAlgorithm>& algorithm : m_algorithms) {
            archive.WriteObject(algorithm.Get());
        }
        return;
    }
    int32_t count = 0;
    archive >> count;
    // Every stored algorithm takes at least one byte; the array grows while reading, so a count
    // that the remaining bytes cannot hold is refused before anything is allocated.
    if (count > 0) {
        archive.CheckCanRead(count);
    }
    Vtrl::CObjectArray<IAlgorithm> loaded;
    for (int32_t i = 0; i < count; ++i) {
        Vtrl::CPtr<IAlgorithm> algorithm;
        Vtrl::ReadObject(archive, algorithm);
        if (algorithm.IsNull()) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE_VERSION);
        }
        loaded.Add(std::move(algorithm));
    }
    m_algorithms = std::move(loaded);
}

} // namespace Image
