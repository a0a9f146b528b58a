// The transformers that keep the geometry of their source: the colority conversions, the
// inversion and the averaging. Each appends an identical converter when given a chain (the
// default CreateCoordinatesConverter) and keeps the source's size (the default GetResultSize).
#include <optional>
#include <vector>

#include "Image/imagetransformer.h"
#include "Image/transformerparams.h"
#include "Vtrl/errors.h"
#include "fetchers/fetchers.h"
#include "kernels/regionrows.h"
#include "module/transformerparams.h"
#include "module/transformersupport.h"

namespace Transformers {

namespace {

using Image::ICompoundCoordinatesConverter;
using Image::IImage;
using Image::IImageTransformer;
using Image::IsParamsOf;

// "Image.ColorityConversionToGrayTransformer" (Image::IColorityConversionParams): a gray image of
// any source, in darkness (mode 0: a black pixel gives 255) or in lightness (mode 1: 255 minus
// the darkness, ink low and paper high).
class CColorityConversionToGrayTransformer final : public IImageTransformer {
public:
    Vtrl::CPtr<IImage> Transform(IImage* source, Vtrl::IObject* params,
                                 ICompoundCoordinatesConverter* chain) const override
    {
        const CSource checked = CheckSource(source);
        const auto* conversion = Vtrl::CheckedCast<Image::IColorityConversionParams>(params);
        const bool lightness = conversion->GetConversionMode() == Image::CCM_Lightness;
        Vtrl::CPtr<IImage> result = CreateResultImage(checked, CreateGrayConversionFetcher(checked.image, lightness));
        Image::AppendStepConverter(*this, source, params, chain);
        return result;
    }
    bool AcceptsParams(const Vtrl::IObject* params) const override
    {
        return IsParamsOf<Image::IColorityConversionParams>(params);
    }
};

// "Image.ColorityConversionToRGBTransformer" (no parameters): a colour image of any source; a
// gray darkness d gives 255 - d in every channel.
class CColorityConversionToRGBTransformer final : public IImageTransformer {
public:
    Vtrl::CPtr<IImage> Transform(IImage* source, Vtrl::IObject* params,
                                 ICompoundCoordinatesConverter* chain) const override
    {
        const CSource checked = CheckSource(source);
        Vtrl::CPtr<IImage> result = CreateResultImage(checked, CreateRGBConversionFetcher(checked.image));
        Image::AppendStepConverter(*this, source, params, chain);
        return result;
    }
    bool AcceptsParams(const Vtrl::IObject*) const override { return true; }
};

// "Image.ColorityConversionToRLETransformer" (Image::IColorityConversionParams): a black-and-white
// image of any source, black where the darkness is above the threshold; a black-and-white source
// is copied.
class CColorityConversionToRLETransformer final : public IImageTransformer {
public:
    Vtrl::CPtr<IImage> Transform(IImage* source, Vtrl::IObject* params,
                                 ICompoundCoordinatesConverter* chain) const override
    {
        const CSource checked = CheckSource(source);
        const auto* conversion = Vtrl::CheckedCast<Image::IColorityConversionParams>(params);
        Vtrl::CPtr<IImage> result =
            CreateResultImage(checked, CreateRleConversionFetcher(checked.image, conversion->GetThreshold()));
        Image::AppendStepConverter(*this, source, params, chain);
        return result;
    }
    bool AcceptsParams(const Vtrl::IObject* params) const override
    {
        return IsParamsOf<Image::IColorityConversionParams>(params);
    }
};

// "Image.InversionTransformer" (Image::IInversionParams): values inverted inside the region
// (v to 255 - v, black and white exchanged), the rest copied.
class CInversionTransformer final : public IImageTransformer {
public:
    Vtrl::CPtr<IImage> Transform(IImage* source, Vtrl::IObject* params,
                                 ICompoundCoordinatesConverter* chain) const override
    {
        const CSource checked = CheckSource(source);
        const auto* inversion = Vtrl::CheckedCast<Image::IInversionParams>(params);
        std::optional<CRegionRows> rows;
        if (const Vtrl::CPtr<Image::IRegion> region = inversion->GetRegion()) {
            const Vtrl::CRect image(0, 0, checked.size.cx, checked.size.cy);
            const std::vector<Vtrl::CRect> rects = ClippedRects(*region, image);
            rows.emplace(rects.data(), static_cast<int32_t>(rects.size()), image);
        }
        Vtrl::CPtr<IImage> result = CreateResultImage(checked, CreateInversionFetcher(checked.image, std::move(rows)));
        Image::AppendStepConverter(*this, source, params, chain);
        return result;
    }
    bool AcceptsParams(const Vtrl::IObject* params) const override
    {
        return IsParamsOf<Image::IInversionParams>(params);
    }
};

// "Image.AveragingTransformer" (Image::IAveragingParams): the box mean over the window, same
// kind; black-and-white images give the window's majority.
class CAveragingTransformer final : public IImageTransformer {
public:
    Vtrl::CPtr<IImage> Transform(IImage* source, Vtrl::IObject* params,
                                 ICompoundCoordinatesConverter* chain) const override
    {
        const CSource checked = CheckSource(source);
        const auto* averaging = Vtrl::CheckedCast<Image::IAveragingParams>(params);
        Vtrl::CheckInternal(averaging->GetMode() == 0);
        Vtrl::CPtr<IImage> result =
            CreateResultImage(checked, CreateAveragingFetcher(checked.image, averaging->GetWindowSize()));
        Image::AppendStepConverter(*this, source, params, chain);
        return result;
    }
    bool AcceptsParams(const Vtrl::IObject* params) const override
    {
        return IsParamsOf<Image::IAveragingParams>(params);
    }
};

const Vtrl::CClassRegistration<CColorityConversionToGrayTransformer, IImageTransformer>
    g_toGray(Image::ColorityConversionToGrayTransformerName);
const Vtrl::CClassRegistration<CColorityConversionToRGBTransformer, IImageTransformer>
    g_toRGB(Image::ColorityConversionToRGBTransformerName);
const Vtrl::CClassRegistration<CColorityConversionToRLETransformer, IImageTransformer>
    g_toRle(Image::ColorityConversionToRLETransformerName);
const Vtrl::CClassRegistration<CInversionTransformer, IImageTransformer> g_inversion(Image::InversionTransformerName);
const Vtrl::CClassRegistration<CAveragingTransformer, IImageTransformer> g_averaging(Image::AveragingTransformerName);

} // namespace

} // namespace Transformers
