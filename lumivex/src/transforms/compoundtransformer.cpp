// The compound transformer: a list of algorithms run as one transform.
#include "transforms/compoundtransformer.h"

#include "Image/coordinatesconverter.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"

namespace Image {

namespace {

const Vtrl::CClassRegistration<CCompoundImageTransformer, IImageTransformer> g_registration(CompoundTransformerName);

// Counts the compound operations running on this thread, so that an array that holds itself
// (directly or through its algorithms) ends in the internal error instead of a stack overflow.
class CNestingGuard {
public:
    CNestingGuard()
    {
        Vtrl::CheckInternal(s_depth < CCompoundImageTransformer::MaxNesting);
        ++s_depth;
    }
    ~CNestingGuard() { --s_depth; }
    CNestingGuard(const CNestingGuard&) = delete;
    CNestingGuard& operator=(const CNestingGuard&) = delete;

private:
    static thread_local int s_depth;
};

thread_local int CNestingGuard::s_depth = 0;

IAlgorithmArray& CastAlgorithms(Vtrl::IObject* params)
{
    Vtrl::CheckInternal(params != nullptr);
    return *Vtrl::CheckedCast<IAlgorithmArray>(params);
}

Vtrl::CPtr<IImageTransformer> CreateTransformerOf(const IAlgorithm& algorithm)
{
    return Vtrl::CreateObject<IImageTransformer>(algorithm.GetTransformerName());
}

} // namespace

Vtrl::CPtr<IImage> CCompoundImageTransformer::Transform(IImage* source, Vtrl::IObject* params,
                                                        ICompoundCoordinatesConverter* chain) const
{
    Vtrl::CheckInternal(source != nullptr);
    const IAlgorithmArray& algorithms = CastAlgorithms(params);
    const CNestingGuard guard;
    // Each intermediate image is released as soon as the next step holds it: its lines live only
    // as long as the fetcher of the next step needs them.
    Vtrl::CPtr<IImage> current(source);
    const int32_t count = algorithms.GetSize();
    for (int32_t i = 0; i < count; ++i) {
        current = RunAlgorithm(current, algorithms.GetAt(i), chain);
    }
    return current;
}

Vtrl::CPtr<ICoordinatesConverter> CCompoundImageTransformer::CreateCoordinatesConverter(Vtrl::CSize sourceSize,
                                                                                        Vtrl::IObject* params) const
{
    const IAlgorithmArray& algorithms = CastAlgorithms(params);
    const CNestingGuard guard;
    const Vtrl::CPtr<ICompoundCoordinatesConverter> compound =
        Vtrl::CreateObject<ICompoundCoordinatesConverter>(u"Image.CompoundCoordinatesConverter");
    Vtrl::CSize size = sourceSize;
    const int32_t count = algorithms.GetSize();
    for (int32_t i = 0; i < count; ++i) {
        const Vtrl::CPtr<IAlgorithm> algorithm = algorithms.GetAt(i);
        const Vtrl::CPtr<Vtrl::IObject> stepParams = algorithm->GetParams();
        const Vtrl::CPtr<ICoordinatesConverter> converter =
            CreateTransformerOf(*algorithm)->CreateCoordinatesConverter(size, stepParams.Get());
        Vtrl::CheckInternal(converter != nullptr);
        compound->Append(converter.Get());
        size = compound->GetTargetSize();
    }
    return compound;
}

bool CCompoundImageTransformer::GetResultSize(Vtrl::CSize sourceSize, Vtrl::IObject* params,
                                              Vtrl::CSize& resultSize) const
{
    const IAlgorithmArray& algorithms = CastAlgorithms(params);
    const CNestingGuard guard;
    resultSize = sourceSize;
    const int32_t count = algorithms.GetSize();
    for (int32_t i = 0; i < count; ++i) {
        const Vtrl::CPtr<IAlgorithm> algorithm = algorithms.GetAt(i);
        const Vtrl::CPtr<Vtrl::IObject> stepParams = algorithm->GetParams();
        if (!CreateTransformerOf(*algorithm)->GetResultSize(resultSize, stepParams.Get(), resultSize)) {
            return false;
        }
    }
    return true;
}

} // namespace Image
