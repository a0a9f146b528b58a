// Image::CTextureSmoother ("Image.TextureSmoother"): the texture smoothing filter
// (texturesmoothfilter.h) run as a transformer over a whole page: gray pages directly, colour
// pages plane by plane, black-and-white pages not at all. It has no parameters and keeps the page
// size, so it keeps the transformer's default identical converter and result size.
#pragma once

#include "Image/image.h"
#include "Image/imagetransformer.h"
#include "Vtrl/object.h"

namespace Image {

inline constexpr const char16_t* TextureSmootherName = u"Image.TextureSmoother";

class CTextureSmoother final : public IImageTransformer {
public:
    // With a chain, first appends an identical converter of the source size, for every source. A
    // black-and-white source is the result itself, as is a gray one with a side below 3; a gray
    // page gives a mapped gray page, a colour page a mapped colour page of the same information.
    // A null source and another colour type are the internal error; the parameters are not read.
    Vtrl::CPtr<IImage> Transform(IImage* source, Vtrl::IObject* params,
                                 ICompoundCoordinatesConverter* chain) const override;
    bool AcceptsParams(const Vtrl::IObject*) const override { return true; }

    // The smoothed gray page (the page itself when a side is below 3).
    static Vtrl::CPtr<IImage> SmoothGrayTexture(const Vtrl::CPtr<IImage>& image);
    // The colour page with each of its planes smoothed as a gray page (a mapped colour page of the
    // same information, rows aligned to 4), streamed row by row through three rings of rows.
    static Vtrl::CPtr<IImage> SmoothColorTexture(const Vtrl::CPtr<IImage>& image);
    // The red, green and blue planes of a colour page as mapped gray pages (rows aligned to 4).
    static void SplitColorPlanes(const Vtrl::CPtr<IImage>& image, Vtrl::CPtr<IImage>& red, Vtrl::CPtr<IImage>& green,
                                 Vtrl::CPtr<IImage>& blue);
    // The mapped colour page of three gray planes of one size (red's information, rows aligned to
    // 4); planes of unequal sizes are the internal error.
    static Vtrl::CPtr<IImage> MergeColorPlanes(const Vtrl::CPtr<IImage>& red, const Vtrl::CPtr<IImage>& green,
                                               const Vtrl::CPtr<IImage>& blue);
};

} // namespace Image
