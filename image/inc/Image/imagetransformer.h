// Image::IImageTransformer: the contract of every transform of the library and of the outside
// transformer module, and the helpers its implementations share.
//
// A transform is a pair of objects created by registered name: a parameters object holding the
// values of one run ("Image.StretchParams", "Image.CutParams", ...) and a transformer
// ("Image.StretchTransformer", "Image.CutTransformer", ...) that turns a source image plus such a
// parameters object into a result image. Transformers hold no per-run state: one object may serve
// any number of runs, from any number of threads.
//
// Lazy results. Transform computes no pixel. It builds a line fetcher over counted references to
// its source (and copies of the parameter values it needs) and hands it, with the result's image
// information, to the image services, which return a cached image whose lines are produced when a
// reader first locks them, may be dropped under the memory budget and are produced again by the
// same fetcher. A fetcher must therefore give the same line every time it is asked.
//
// Converter chains. Given a compound converter, Transform appends the converter of its own step
// (CreateCoordinatesConverter with the source size and the same parameters), so that a sequence
// of transforms leaves one chain from the first source to the last result. The chain's target
// size must equal the source size; otherwise Append raises the internal error.
//
// Parameters objects (the rules every parameters class follows):
//   - a class implements one interface of the Image namespace whose name ends in "Params"
//     (transformerparams.h, rotationparams.h, stretchparams.h) and is registered under a name
//     ending in "Params"; a fresh object holds the class's defaults;
//   - its operations come in get/set pairs in slot order, operation 2k reading and 2k + 1 writing
//     one value; a setter may refuse a value outside its domain with the internal error;
//   - it has an archive form (the framework's version mark first), because algorithms store their
//     parameters object inside their own archive (algorithm.h);
//   - it reaches a transformer as a plain Vtrl::IObject pointer, which the transformer casts to
//     its own interface; null where parameters are needed, or an object of another class, is the
//     internal error.
//
// Writing a transformer (the build step; the fetcher is the transformer's own business):
//   1. check the source (not null) and cast the parameters (Vtrl::CheckedCast<IMyParams>);
//   2. work out the result's image information and colour type;
//   3. build the line fetcher over the source and ask "Image.ImageServices" for a cached image of
//      that information and fetcher (imageservices.h);
//   4. AppendStepConverter(*this, source, params, chain).
// A transformer whose result has the size and geometry of its source keeps the default
// CreateCoordinatesConverter and GetResultSize.
#pragma once

#include <cstdint>

#include "Image/coordinatesconverter.h"
#include "Image/coordinatesconverterscreator.h"
#include "Image/image.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

class VTRL_API IImageTransformer : public virtual Vtrl::IObject {
public:
    // Transforms `source` with `params` and returns the result image (the caller owns the
    // reference; the result holds what it needs of the source, the parameters and the
    // transformer). When `chain` is not null, the converter of this run is appended to it.
    // A null source, parameters the transformer does not accept, and a chain whose target size
    // differs from the source size are the internal error; errors of the image services (the size
    // limit, memory) pass through. A transformer appends its converter once its result exists, so
    // a failed run appends nothing; the compound transformer, whose steps append one by one,
    // leaves the converters of the steps that ran before the failing one.
    virtual Vtrl::CPtr<IImage> Transform(IImage* source, Vtrl::IObject* params,
                                         ICompoundCoordinatesConverter* chain) const = 0;

    // The converter from a source of `sourceSize` to the result Transform gives with `params`
    // (the caller owns the reference). Default: an identical converter of the source size, the
    // converter of every transform that keeps the geometry of its source.
    virtual Vtrl::CPtr<ICoordinatesConverter> CreateCoordinatesConverter(Vtrl::CSize sourceSize,
                                                                         Vtrl::IObject* params) const;

    // Writes to `resultSize` the size of the image Transform would give for a source of
    // `sourceSize`, without computing it, and returns true; returns false when the size cannot be
    // told without the pixels (`resultSize` is then unspecified). Default: the source size, true.
    virtual bool GetResultSize(Vtrl::CSize sourceSize, Vtrl::IObject* params, Vtrl::CSize& resultSize) const;

    // Whether Transform accepts `params` (which may be null) as its parameters object: true for
    // objects of the transformer's parameters interface (IsParamsOf<IMyParams>). A transformer
    // without parameters reads nothing and accepts anything, null included. Loading an algorithm
    // asks this of its transformer, so that a stored algorithm whose parameters object belongs to
    // another transformer is refused as damaged data instead of failing when it runs.
    virtual bool AcceptsParams(const Vtrl::IObject* params) const = 0;
};

// The two transformers of the outside module that halve or double an image ("Image.
// ScaleDownTwiceTransformer", "Image.StretchTwiceTransformer") also tell what they do to a
// resolution.
class VTRL_API IImageTransformerResolution : public IImageTransformer {
public:
    // The resolution (dots per inch) of the result of a source of `resolutionDpi`.
    virtual int32_t TransformResolution(int32_t resolutionDpi) const = 0;
};

// Whether `params` is a non-null object of the parameters interface P: the usual AcceptsParams of
// a transformer with parameters.
template <class P> bool IsParamsOf(const Vtrl::IObject* params)
{
    return dynamic_cast<const P*>(params) != nullptr;
}

// The last step of every Transform: when `chain` is not null, appends the converter of this run
// (transformer.CreateCoordinatesConverter with the source's size and `params`). The source must not
// be null (internal error). Call it after the result image exists, so that a failed run leaves
// the chain as it was.
inline void AppendStepConverter(const IImageTransformer& transformer, IImage* source, Vtrl::IObject* params,
                                ICompoundCoordinatesConverter* chain,
                                Vtrl::CSourceLocation where = Vtrl::CSourceLocation::current())
{
    if (chain == nullptr) {
        return;
    }
    Vtrl::CheckInternal(source != nullptr, where);
    const Vtrl::CPtr<IImageInfo> info = source->GetImageInfo();
    const Vtrl::CPtr<ICoordinatesConverter> converter =
        transformer.CreateCoordinatesConverter(Vtrl::CSize(info->GetWidth(), info->GetHeight()), params);
    Vtrl::CheckInternal(converter != nullptr, where);
    chain->Append(converter.Get());
}

inline Vtrl::CPtr<ICoordinatesConverter> IImageTransformer::CreateCoordinatesConverter(Vtrl::CSize sourceSize,
                                                                                       Vtrl::IObject*) const
{
    return Vtrl::CreateObject<ICoordinatesConvertersCreator>(CoordinatesConvertersCreatorName)
        ->CreateIdenticalConverter(sourceSize);
}

inline bool IImageTransformer::GetResultSize(Vtrl::CSize sourceSize, Vtrl::IObject*, Vtrl::CSize& resultSize) const
{
    resultSize = sourceSize;
    return true;
}

} // namespace Image
