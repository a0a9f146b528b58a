// Image::CCompoundImageTransformer ("Image.CompoundTransformer"): runs an algorithm array one
// algorithm after the other, each on the result of the one before.
#pragma once

#include "Image/algorithm.h"
#include "Image/imagetransformer.h"

namespace Image {

// Parameters: an IAlgorithmArray. An empty array gives the source itself, the source size, and an
// empty compound converter. Given a chain, each step appends its own converter, in step order; an
// error in a step leaves the converters of the steps that already ran. Arrays may hold compound
// algorithms; nesting deeper than MaxNesting (only reachable through an array that holds itself)
// is the internal error instead of a stack overflow. Not serialisable: algorithms are what is
// stored.
class CCompoundImageTransformer : public IImageTransformer {
public:
    static constexpr int MaxNesting = 256;

    Vtrl::CPtr<IImage> Transform(IImage* source, Vtrl::IObject* params,
                                 ICompoundCoordinatesConverter* chain) const override;
    Vtrl::CPtr<ICoordinatesConverter> CreateCoordinatesConverter(Vtrl::CSize sourceSize,
                                                                 Vtrl::IObject* params) const override;
    bool GetResultSize(Vtrl::CSize sourceSize, Vtrl::IObject* params, Vtrl::CSize& resultSize) const override;
    bool AcceptsParams(const Vtrl::IObject* params) const override { return IsParamsOf<IAlgorithmArray>(params); }
};

} // namespace Image
