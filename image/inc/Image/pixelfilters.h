// The parameters and entry points of the stand-alone pixel filters: the difference of Gaussians
// ("Image.DOGFilterTransformer" with "Image.DOGFilterParams"), the gray convolution
// ("Image.GrayConvolutionTransformer" with "Image.GrayConvolutionTransformerParams") and the
// blending of two images ("Image.Blending" with "Image.ImageBlendingParamsClass").
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"

namespace Image {

inline constexpr const char16_t* DOGFilterTransformerName = u"Image.DOGFilterTransformer";
inline constexpr const char16_t* DOGFilterParamsName = u"Image.DOGFilterParams";
inline constexpr const char16_t* GrayConvolutionTransformerName = u"Image.GrayConvolutionTransformer";
inline constexpr const char16_t* GrayConvolutionTransformerParamsName = u"Image.GrayConvolutionTransformerParams";
inline constexpr const char16_t* ImageBlendingName = u"Image.Blending";
inline constexpr const char16_t* ImageBlendingParamsName = u"Image.ImageBlendingParamsClass";

// The two widths of the difference of Gaussians: each result pixel (each colour byte) is
// clamp(128 + G(sigma 1) - G(sigma 2), 0, 255), G the Gauss smoothing of the source with that sigma.
// A new object holds 1.0 and 0.7. Archive, version 0: the two sigmas as doubles; a stored sigma
// that is not finite or not above 0 is ERR_BAD_ARCHIVE. The Gauss smoothing accepts sigmas up to
// 100; a larger one is refused (the internal error) when the transformer runs.
class VTRL_API IDOGFilterParams : public virtual Vtrl::IObject {
public:
    virtual double GetSigma1() const = 0;
    // Above 0 and finite (the internal error otherwise).
    virtual void SetSigma1(double sigma) = 0;
    virtual double GetSigma2() const = 0;
    // Above 0 and finite (the internal error otherwise).
    virtual void SetSigma2(double sigma) = 0;
};

// A rectangular kernel of doubles, row-major, for the gray convolution. A new object has no kernel
// (0 rows, 0 columns), which makes every result pixel 0. The object has no archive form (storing
// it is the internal error).
class VTRL_API IGrayConvolutionTransformerParams : public virtual Vtrl::IObject {
public:
    // Copies `kernel`; rows x columns (both at least 0) must equal its item count (the internal
    // error otherwise, products computed in 64 bits).
    virtual void SetKernel(const Vtrl::CArray<double>& kernel, int32_t rows, int32_t columns) = 0;
    virtual const Vtrl::CArray<double>& GetKernel() const = 0;
    virtual int32_t GetColumns() const = 0;
    virtual int32_t GetRows() const = 0;
};

// The weight of a blend. A new object holds 50.0, which (like every weight of 1 or more) makes the
// blend return the first image's pixels. Archive, version 1: the weight as a double, kept bit for
// bit. The setter stores any value; the blend turns it into w = 256 x weight rounded half away from
// zero, limited to 0 .. 256 (NaN gives 0: the second image).
class VTRL_API IImageBlendingParams : public virtual Vtrl::IObject {
public:
    virtual double GetWeight() const = 0;
    virtual void SetWeight(double weight) = 0;
};

// Mixes two gray or two colour images of one size byte by byte.
class VTRL_API IImageBlending : public virtual Vtrl::IObject {
public:
    // A writable memory copy of `first` whose every byte is (w first + (256 - w) second) >> 8, with
    // w from `params` (an IImageBlendingParams, the internal error otherwise). When either image is
    // neither gray nor colour, `first` itself is returned and `params` is not looked at. Images of
    // different sizes or colour types are the internal error.
    virtual Vtrl::CPtr<IImage> Blend(const Vtrl::CPtr<IImage>& first, const Vtrl::CPtr<IImage>& second,
                                     Vtrl::IObject* params) const = 0;
};

} // namespace Image
