// The runner through which the library starts every transformer: by registered name, through an
// algorithm object.
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"

namespace Image {

// Binds a transformer name and its parameters into an algorithm object, then runs that object on
// an image. CreateAlgorithm only records the name and the parameters; RunAlgorithm reads them
// back, creates the transformer registered under that name and hands it the image, the parameters
// and the coordinate converter. RunTransformerByName does both steps in one call.
Vtrl::CPtr<IAlgorithm> CreateAlgorithm(const Vtrl::CUnicodeString& transformerName,
                                       const Vtrl::CPtr<Vtrl::IObject>& params)
{
    Vtrl::CPtr<IAlgorithm> algorithm = Vtrl::CreateObject<IAlgorithm>(AlgorithmClassName);
    algorithm->SetTransformerName(transformerName);
    algorithm->SetParams(params.Get());
    return algorithm;
}

Vtrl::CPtr<IImage> RunAlgorithm(const Vtrl::CPtr<IImage>& source, const Vtrl::CPtr<IAlgorithm>& algorithm,
                                const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain)
{
    // Stopped here because the algorithm is dereferenced on the next line.
    Vtrl::CheckInternal(algorithm != nullptr);
    const Vtrl::CPtr<IImageTransformer> transformer =
        Vtrl::CreateObject<IImageTransformer>(algorithm->GetTransformerName());
    // Held in a local pointer because Transform is given only the raw one.
    const Vtrl::CPtr<Vtrl::IObject> params = algorithm->GetParams();
    return transformer->Transform(source.Get(), params.Get(), chain.Get());
}

Vtrl::CPtr<IImage> RunTransformerByName(const Vtrl::CPtr<IImage>& source, const Vtrl::CUnicodeString& transformerName,
                                        const Vtrl::CPtr<Vtrl::IObject>& params,
                                        const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain)
{
    return RunAlgorithm(source, CreateAlgorithm(transformerName, params), chain);
}

} // namespace Image
