// The smoothing, morphology, tone, gradient, Hough and binarizer transformers. All keep the
// source's size except the Hough transform; given a chain, each appends an identical converter
// (the default), the Hough transform a stretch converter between the two sizes.
#include <algorithm>
#include <bit>
#include <cstdint>

#include "Image/imagetransformer.h"
#include "Image/transformerparams.h"
#include "Vtrl/errors.h"
#include "fetchers/enhancementfetchers.h"
#include "fetchers/fetchers.h"
#include "module/transformerparams.h"
#include "module/transformersupport.h"

namespace Transformers {

namespace {

using Image::ICompoundCoordinatesConverter;
using Image::ICoordinatesConverter;
using Image::IImage;
using Image::IImageTransformer;
using Image::IsParamsOf;

// An intermediate image of a transformer: a cached image of the fetcher, without a resolution.
Vtrl::CPtr<IImage> CreateStageImage(const CSource& source, const CAnyFetcher& fetcher)
{
    return CreateResultImage(source, fetcher, 0, 0);
}

// "Image.GaussSmoothingTransformer" and "Image.GaussSmoothingIntegerCalculationsTransformer"
// (Image::IGaussSmoothingParams): Gaussian smoothing of the parameters' sigma, same colour type,
// in floating point or in integers (kernels/gaussrows.h).
template <bool Integer> class CGaussTransformer : public IImageTransformer {
public:
    Vtrl::CPtr<IImage> Transform(IImage* source, Vtrl::IObject* params,
                                 ICompoundCoordinatesConverter* chain) const override
    {
        const CSource checked = CheckSource(source);
        const double sigma = Vtrl::CheckedCast<Image::IGaussSmoothingParams>(params)->GetSigma();
        Vtrl::CheckInternal(sigma > 0 && sigma <= MaxGaussSigma);
        Vtrl::CPtr<IImage> result = CreateResultImage(checked, CreateGaussFetcher(checked.image, sigma, Integer));
        Image::AppendStepConverter(*this, source, params, chain);
        return result;
    }
    bool AcceptsParams(const Vtrl::IObject* params) const override
    {
        return IsParamsOf<Image::IGaussSmoothingParams>(params);
    }
};

class CGaussSmoothingTransformer final : public CGaussTransformer<false> {};
class CGaussSmoothingIntegerCalculationsTransformer final : public CGaussTransformer<true> {};

// "Image.GrayMorphologyTransformer" (Image::IGrayMorphologyParams): the operation of the code
// table of module/transformerparams.h on the source's darkness, a gray image.
class CGrayMorphologyTransformer final : public IImageTransformer {
public:
    Vtrl::CPtr<IImage> Transform(IImage* source, Vtrl::IObject* params,
                                 ICompoundCoordinatesConverter* chain) const override
    {
        const CSource checked = CheckSource(source);
        const auto* morphology = Vtrl::CheckedCast<Image::IGrayMorphologyParams>(params);
        const int32_t operation = morphology->GetOperation();
        const int32_t size = morphology->GetSize();
        const int32_t direction = morphology->GetDirection();
        Vtrl::CheckInternal(operation >= GMO_Erosion && operation <= GMO_DarkTopHat && size >= 1 &&
                            size <= MaxMorphologySize && direction >= GMD_Both && direction <= GMD_Vertical);
        Vtrl::CPtr<IImage> result = CreateResultImage(
            checked, CreateGrayMorphologyFetcher(checked.image, static_cast<TMorphology>(operation), size - 1,
                                                 direction != GMD_Vertical, direction != GMD_Horizontal));
        Image::AppendStepConverter(*this, source, params, chain);
        return result;
    }
    bool AcceptsParams(const Vtrl::IObject* params) const override
    {
        return IsParamsOf<Image::IGrayMorphologyParams>(params);
    }
};

static_assert(static_cast<int32_t>(TMorphology::Erosion) == GMO_Erosion &&
              static_cast<int32_t>(TMorphology::Dilation) == GMO_Dilation &&
              static_cast<int32_t>(TMorphology::Gradient) == GMO_Gradient &&
              static_cast<int32_t>(TMorphology::Closing) == GMO_Closing &&
              static_cast<int32_t>(TMorphology::Opening) == GMO_Opening &&
              static_cast<int32_t>(TMorphology::OpenClose) == GMO_OpenClose &&
              static_cast<int32_t>(TMorphology::CloseOpen) == GMO_CloseOpen &&
              static_cast<int32_t>(TMorphology::LightTopHat) == GMO_LightTopHat &&
              static_cast<int32_t>(TMorphology::DarkTopHat) == GMO_DarkTopHat);

// "Image.AutoContrastTransformer" (Image::IAutoContrastParams): the source's darkness stretched so
// that the clip shares saturate (kernels/tonerows.h), a gray image.
class CAutoContrastTransformer final : public IImageTransformer {
public:
    Vtrl::CPtr<IImage> Transform(IImage* source, Vtrl::IObject* params,
                                 ICompoundCoordinatesConverter* chain) const override
    {
        const CSource checked = CheckSource(source);
        const auto* contrast = Vtrl::CheckedCast<Image::IAutoContrastParams>(params);
        Vtrl::CPtr<IImage> result =
            CreateResultImage(checked, CreateAutoContrastFetcher(checked.image, contrast->GetLowClipFraction(),
                                                                 contrast->GetHighClipFraction()));
        Image::AppendStepConverter(*this, source, params, chain);
        return result;
    }
    bool AcceptsParams(const Vtrl::IObject* params) const override
    {
        return IsParamsOf<Image::IAutoContrastParams>(params);
    }
};

// "Image.ShadowsHighlightsTransformer" (Image::IShadowsHighlightsParams): the local tone
// correction of kernels/tonerows.h, same colour type; black-and-white images are copied.
//
// The local light is the source's light averaged over the neighbourhood, made as two stages of
// its own: the mean over cells of a quarter of the radius, then a Gaussian of half the radius
// over those means (so about a Gaussian of deviation radius / 2 over the pixels). The result
// interpolates it between the cells' centres.
class CShadowsHighlightsTransformer final : public IImageTransformer {
public:
    Vtrl::CPtr<IImage> Transform(IImage* source, Vtrl::IObject* params,
                                 ICompoundCoordinatesConverter* chain) const override
    {
        const CSource checked = CheckSource(source);
        const auto* tone = Vtrl::CheckedCast<Image::IShadowsHighlightsParams>(params);
        const double shadows = tone->GetShadowsAmount();
        const double highlights = tone->GetHighlightsAmount();
        int32_t radius = tone->GetRadius();
        Vtrl::CheckInternal(radius >= 0 && radius <= MaxShadowsRadius);
        if (radius == 0) {
            radius = static_cast<int32_t>(std::max<int64_t>(1, (int64_t{checked.size.cx} + checked.size.cy) / 20));
        }
        const int32_t cell = std::max(1, radius / 4);
        Vtrl::CPtr<IImage> light;
        if (checked.image->GetColorType() != Image::ICT_RLE) {
            const Vtrl::CPtr<IImage> means = CreateStageImage(checked, CreateCellMeanFetcher(checked.image, cell));
            const double sigma = std::clamp(radius / (2.0 * cell), 0.5, MaxGaussSigma);
            light = CreateStageImage(checked, CreateGaussFetcher(means, sigma, false));
        }
        Vtrl::CPtr<IImage> result =
            CreateResultImage(checked, CreateShadowsHighlightsFetcher(checked.image, light, cell, shadows, highlights));
        Image::AppendStepConverter(*this, source, params, chain);
        return result;
    }
    bool AcceptsParams(const Vtrl::IObject* params) const override
    {
        return IsParamsOf<Image::IShadowsHighlightsParams>(params);
    }
};

// "Image.GradientMagnitudeCalculator" (no parameters): the Sobel gradient magnitude
// (kernels/gradientrows.h), a gray image.
class CGradientMagnitudeCalculator final : public IImageTransformer {
public:
    Vtrl::CPtr<IImage> Transform(IImage* source, Vtrl::IObject* params,
                                 ICompoundCoordinatesConverter* chain) const override
    {
        const CSource checked = CheckSource(source);
        Vtrl::CPtr<IImage> result = CreateResultImage(checked, CreateGradientMagnitudeFetcher(checked.image));
        Image::AppendStepConverter(*this, source, params, chain);
        return result;
    }
    bool AcceptsParams(const Vtrl::IObject*) const override { return true; }
};

// "Image.FastHoughTransformerTransformer" (no parameters): the dyadic fast Hough transform of the
// source's darkness (fetchers/enhancementfetchers.h), a gray image as wide as the source and
// twice as high; the source's height must be a power of two. Its pixels stand for lines, not
// points, so the converter it appends only carries the sizes along the chain.
class CFastHoughTransformerTransformer final : public IImageTransformer {
public:
    Vtrl::CPtr<IImage> Transform(IImage* source, Vtrl::IObject* params,
                                 ICompoundCoordinatesConverter* chain) const override
    {
        const CSource checked = CheckSource(source);
        CheckHeight(checked.size);
        Vtrl::CPtr<IImage> result = CreateResultImage(checked, CreateFastHoughFetcher(checked.image));
        Image::AppendStepConverter(*this, source, params, chain);
        return result;
    }
    Vtrl::CPtr<ICoordinatesConverter> CreateCoordinatesConverter(Vtrl::CSize sourceSize,
                                                                 Vtrl::IObject* params) const override
    {
        Vtrl::CSize resultSize;
        GetResultSize(sourceSize, params, resultSize);
        return ConvertersCreator()->CreateStretchConverter(sourceSize, resultSize);
    }
    bool GetResultSize(Vtrl::CSize sourceSize, Vtrl::IObject*, Vtrl::CSize& resultSize) const override
    {
        CheckHeight(sourceSize);
        resultSize = Vtrl::CSize(sourceSize.cx, 2 * sourceSize.cy);
        return true;
    }
    bool AcceptsParams(const Vtrl::IObject*) const override { return true; }

private:
    static void CheckHeight(Vtrl::CSize size)
    {
        Vtrl::CheckInternal(size.cy >= 1 && std::has_single_bit(static_cast<uint32_t>(size.cy)));
        CheckResultSize(size.cx, 2 * int64_t{size.cy});
    }
};

// "Image.FastBinarizer" (no parameters): the local adaptive threshold of kernels/binarizerrows.h,
// a black-and-white image; a black-and-white source is copied. The node thresholds are a stage of
// their own, a small gray image a sixteenth of the page.
class CFastBinarizer final : public IImageTransformer {
public:
    Vtrl::CPtr<IImage> Transform(IImage* source, Vtrl::IObject* params,
                                 ICompoundCoordinatesConverter* chain) const override
    {
        const CSource checked = CheckSource(source);
        Vtrl::CPtr<IImage> result;
        if (checked.image->GetColorType() == Image::ICT_RLE) {
            result = CreateResultImage(checked, CreateRleConversionFetcher(checked.image, 127));
        } else {
            const Vtrl::CPtr<IImage> nodes = CreateStageImage(checked, CreateBinarizerNodesFetcher(checked.image));
            result = CreateResultImage(checked, CreateFastBinarizerFetcher(checked.image, nodes));
        }
        Image::AppendStepConverter(*this, source, params, chain);
        return result;
    }
    bool AcceptsParams(const Vtrl::IObject*) const override { return true; }
};

const Vtrl::CClassRegistration<CGaussSmoothingTransformer, IImageTransformer>
    g_gaussSmoothing(Image::GaussSmoothingTransformerName);
const Vtrl::CClassRegistration<CGaussSmoothingIntegerCalculationsTransformer, IImageTransformer>
    g_gaussSmoothingInteger(Image::GaussSmoothingIntegerCalculationsTransformerName);
const Vtrl::CClassRegistration<CGrayMorphologyTransformer, IImageTransformer>
    g_grayMorphology(Image::GrayMorphologyTransformerName);
const Vtrl::CClassRegistration<CAutoContrastTransformer, IImageTransformer>
    g_autoContrast(Image::AutoContrastTransformerName);
const Vtrl::CClassRegistration<CShadowsHighlightsTransformer, IImageTransformer>
    g_shadowsHighlights(Image::ShadowsHighlightsTransformerName);
const Vtrl::CClassRegistration<CGradientMagnitudeCalculator, IImageTransformer>
    g_gradientMagnitude(Image::GradientMagnitudeCalculatorName);
const Vtrl::CClassRegistration<CFastHoughTransformerTransformer, IImageTransformer>
    g_fastHough(Image::FastHoughTransformerTransformerName);
const Vtrl::CClassRegistration<CFastBinarizer, IImageTransformer> g_fastBinarizer(Image::FastBinarizerName);

} // namespace

} // namespace Transformers
