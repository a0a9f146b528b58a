// Image::CDOGFilterParams ("Image.DOGFilterParams") and Image::CDOGFilterTransformer
// ("Image.DOGFilterTransformer"): the difference of two Gauss smoothings of a gray or colour image
// around the middle gray (Image/pixelfilters.h), computed lazily by the difference fetchers.
//
// A black-and-white source is returned itself. The result is a cached image with the source's
// information; the chain gets an identical converter over the source size.
#pragma once

#include "Image/imagetransformer.h"
#include "Image/pixelfilters.h"
#include "Vtrl/archive.h"

namespace Image {

class CDOGFilterParams final : public IDOGFilterParams {
public:
    double GetSigma1() const override { return m_sigma1; }
    void SetSigma1(double sigma) override;
    double GetSigma2() const override { return m_sigma2; }
    void SetSigma2(double sigma) override;

    // Version 0, then sigma 1 and sigma 2 as doubles. Loading refuses a sigma that is not finite
    // or not above 0 with ERR_BAD_ARCHIVE and then changes nothing.
    void Serialize(Vtrl::CArchive& archive) override;

private:
    double m_sigma1 = 1.0;
    double m_sigma2 = 0.7;
};

class CDOGFilterTransformer final : public IImageTransformer {
public:
    // `source` and `params` (an IDOGFilterParams) given, the internal error otherwise. The
    // transformer keeps nothing of the run: the result holds the smoothed images it needs.
    Vtrl::CPtr<IImage> Transform(IImage* source, Vtrl::IObject* params,
                                 ICompoundCoordinatesConverter* chain) const override;
    bool AcceptsParams(const Vtrl::IObject* params) const override { return IsParamsOf<IDOGFilterParams>(params); }

    // The lazy difference image of a gray or colour `source` (the internal error otherwise).
    static Vtrl::CPtr<IImage> BuildDifferenceOfGaussians(const Vtrl::CPtr<IImage>& source,
                                                         const IDOGFilterParams& params);
};

} // namespace Image
