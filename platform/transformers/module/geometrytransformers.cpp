// The transformers that change the geometry: mirror, cut, the two transpositions, the two
// halvings and the doubling. Each tells its result size and appends the converter of its step
// (mirror, shift, transpose, stretch) when given a chain.
#include <algorithm>
#include <cstdint>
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
using Image::ICoordinatesConverter;
using Image::IImage;
using Image::IImageTransformer;
using Image::IsParamsOf;

// "Image.MirrorTransformer" (Image::IMirrorParams): direction 0 exchanges left and right, 1 top
// and bottom; appends a mirror converter. The quarter turns of black-and-white pages are a
// transposition followed by this mirror, so the two directions must be exactly these.
class CMirrorTransformer final : public IImageTransformer {
public:
    Vtrl::CPtr<IImage> Transform(IImage* source, Vtrl::IObject* params,
                                 ICompoundCoordinatesConverter* chain) const override
    {
        const CSource checked = CheckSource(source);
        const bool leftRight = LeftRight(params);
        Vtrl::CPtr<IImage> result = CreateResultImage(checked, CreateMirrorFetcher(checked.image, leftRight));
        Image::AppendStepConverter(*this, source, params, chain);
        return result;
    }
    Vtrl::CPtr<ICoordinatesConverter> CreateCoordinatesConverter(Vtrl::CSize sourceSize,
                                                                 Vtrl::IObject* params) const override
    {
        return ConvertersCreator()->CreateMirrorConverter(sourceSize, LeftRight(params));
    }
    bool AcceptsParams(const Vtrl::IObject* params) const override { return IsParamsOf<Image::IMirrorParams>(params); }

private:
    static bool LeftRight(Vtrl::IObject* params)
    {
        const int32_t direction = Vtrl::CheckedCast<Image::IMirrorParams>(params)->GetDirection();
        Vtrl::CheckInternal(direction == Image::MD_LeftRight || direction == Image::MD_TopBottom);
        return direction == Image::MD_LeftRight;
    }
};

// "Image.CutTransformer" (Image::ICutParams): the region's bounding rectangle, (0, 0) at its
// top-left corner; pixels outside the region or outside the source take the fill colour.
// Appends a shift converter. A null or empty region is the internal error.
class CCutTransformer final : public IImageTransformer {
public:
    Vtrl::CPtr<IImage> Transform(IImage* source, Vtrl::IObject* params,
                                 ICompoundCoordinatesConverter* chain) const override
    {
        const CSource checked = CheckSource(source);
        const auto* cut = Vtrl::CheckedCast<Image::ICutParams>(params);
        const Vtrl::CPtr<Image::IRegion> region = cut->GetRegion();
        const Vtrl::CRect box = BoundingRect(region);
        CheckResultSize(int64_t{box.right} - box.left, int64_t{box.bottom} - box.top);
        // The region's pixels inside the source, in the box's coordinates.
        const std::vector<Vtrl::CRect> inside =
            ClippedRects(*region, Vtrl::CRect(0, 0, checked.size.cx, checked.size.cy));
        CAnyFetcher fetcher =
            CreateCutFetcher(checked.image, box, CRegionRows(inside.data(), static_cast<int32_t>(inside.size()), box),
                             cut->GetFillColor());
        Vtrl::CPtr<IImage> result = CreateResultImage(checked, fetcher);
        Image::AppendStepConverter(*this, source, params, chain);
        return result;
    }
    Vtrl::CPtr<ICoordinatesConverter> CreateCoordinatesConverter(Vtrl::CSize sourceSize,
                                                                 Vtrl::IObject* params) const override
    {
        const Vtrl::CRect box = BoundingRect(Vtrl::CheckedCast<Image::ICutParams>(params)->GetRegion());
        return ConvertersCreator()->CreateShiftConverter(sourceSize, Vtrl::CSize(box.Width(), box.Height()),
                                                         Vtrl::CPoint(box.left, box.top));
    }
    bool GetResultSize(Vtrl::CSize, Vtrl::IObject* params, Vtrl::CSize& resultSize) const override
    {
        const Vtrl::CPtr<Image::IRegion> region = Vtrl::CheckedCast<Image::ICutParams>(params)->GetRegion();
        if (region == nullptr || region->IsEmpty()) {
            return false;
        }
        const Vtrl::CRect box = region->GetBoundingRect();
        resultSize = Vtrl::CSize(box.Width(), box.Height());
        return true;
    }
    bool AcceptsParams(const Vtrl::IObject* params) const override { return IsParamsOf<Image::ICutParams>(params); }

private:
    static Vtrl::CRect BoundingRect(const Vtrl::CPtr<Image::IRegion>& region)
    {
        Vtrl::CheckInternal(region != nullptr && !region->IsEmpty());
        const Vtrl::CRect box = region->GetBoundingRect();
        // A region reaching the int32 limits has no size an image could take.
        Vtrl::CheckInternal(int64_t{box.right} - box.left <= INT32_MAX && int64_t{box.bottom} - box.top <= INT32_MAX);
        return box;
    }
};

// The transposition of gray, colour and black-and-white images: pixel (x, y) goes to (y, x).
// Registered twice, as "Image.TranspositionImageTransformer" and
// "Image.BWImageTransposingTransformer", which callers use for gray and colour pages and for
// black-and-white pages; both take every colour type. Appends a transpose converter.
class CTranspositionTransformer : public IImageTransformer {
public:
    Vtrl::CPtr<IImage> Transform(IImage* source, Vtrl::IObject* params,
                                 ICompoundCoordinatesConverter* chain) const override
    {
        const CSource checked = CheckSource(source);
        Vtrl::CPtr<IImage> result =
            CreateResultImage(checked, CreateTranspositionFetcher(checked.image), checked.info->GetVerticalResolution(),
                              checked.info->GetHorizontalResolution());
        Image::AppendStepConverter(*this, source, params, chain);
        return result;
    }
    Vtrl::CPtr<ICoordinatesConverter> CreateCoordinatesConverter(Vtrl::CSize sourceSize, Vtrl::IObject*) const override
    {
        return ConvertersCreator()->CreateTransposeConverter(sourceSize, Vtrl::CSize(sourceSize.cy, sourceSize.cx));
    }
    bool GetResultSize(Vtrl::CSize sourceSize, Vtrl::IObject*, Vtrl::CSize& resultSize) const override
    {
        resultSize = Vtrl::CSize(sourceSize.cy, sourceSize.cx);
        return true;
    }
    bool AcceptsParams(const Vtrl::IObject*) const override { return true; }
};

class CTranspositionImageTransformer final : public CTranspositionTransformer {};
class CBWImageTransposingTransformer final : public CTranspositionTransformer {};

// Half size, max(1, width / 2) x max(1, height / 2), each resolution halved; appends a stretch
// converter. `Smooth` chooses the 2 x 2 box or the 4 x 4 smoothing kernel (kernels/resample.h).
template <bool Smooth> class CHalvingTransformer : public Image::IImageTransformerResolution {
public:
    Vtrl::CPtr<IImage> Transform(IImage* source, Vtrl::IObject* params,
                                 ICompoundCoordinatesConverter* chain) const override
    {
        const CSource checked = CheckSource(source);
        Vtrl::CPtr<IImage> result = CreateResultImage(checked, CreateHalvingFetcher(checked.image, Smooth),
                                                      HalfResolution(checked.info->GetHorizontalResolution()),
                                                      HalfResolution(checked.info->GetVerticalResolution()));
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
        resultSize = Vtrl::CSize(std::max(1, sourceSize.cx / 2), std::max(1, sourceSize.cy / 2));
        return true;
    }
    bool AcceptsParams(const Vtrl::IObject*) const override { return true; }
    int32_t TransformResolution(int32_t resolutionDpi) const override { return HalfResolution(resolutionDpi); }
};

// "Image.ScaleDownTwiceTransformer": the mean of every 2 x 2 block (black and white: black when
// two or more of the four are).
class CScaleDownTwiceTransformer final : public CHalvingTransformer<false> {};
// "Image.DownscaleTwiceWithSmoothingTransformer": the 1 3 3 1 weighted mean over 4 x 4 pixels
// (black and white: black when the weights of the black pixels are half or more).
class CDownscaleTwiceWithSmoothingTransformer final : public CHalvingTransformer<true> {};

// "Image.StretchTwiceTransformer": twice the width and height, each resolution doubled (callers
// set the result's resolution they need themselves); gray and colour interpolated linearly
// between pixel centres, black-and-white pixels repeated. Appends a stretch converter.
class CStretchTwiceTransformer final : public Image::IImageTransformerResolution {
public:
    Vtrl::CPtr<IImage> Transform(IImage* source, Vtrl::IObject* params,
                                 ICompoundCoordinatesConverter* chain) const override
    {
        const CSource checked = CheckSource(source);
        CheckResultSize(2 * int64_t{checked.size.cx}, 2 * int64_t{checked.size.cy});
        Vtrl::CPtr<IImage> result = CreateResultImage(checked, CreateDoublingFetcher(checked.image),
                                                      DoubleResolution(checked.info->GetHorizontalResolution()),
                                                      DoubleResolution(checked.info->GetVerticalResolution()));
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
        Vtrl::CheckInternal(sourceSize.cx <= INT32_MAX / 2 && sourceSize.cy <= INT32_MAX / 2);
        resultSize = Vtrl::CSize(2 * sourceSize.cx, 2 * sourceSize.cy);
        return true;
    }
    bool AcceptsParams(const Vtrl::IObject*) const override { return true; }
    int32_t TransformResolution(int32_t resolutionDpi) const override { return DoubleResolution(resolutionDpi); }
};

const Vtrl::CClassRegistration<CMirrorTransformer, IImageTransformer> g_mirror(Image::MirrorTransformerName);
const Vtrl::CClassRegistration<CCutTransformer, IImageTransformer> g_cut(Image::CutTransformerName);
const Vtrl::CClassRegistration<CTranspositionImageTransformer, IImageTransformer>
    g_transposition(Image::TranspositionImageTransformerName);
const Vtrl::CClassRegistration<CBWImageTransposingTransformer, IImageTransformer>
    g_bwTransposition(Image::BWImageTransposingTransformerName);
const Vtrl::CClassRegistration<CScaleDownTwiceTransformer, IImageTransformer, Image::IImageTransformerResolution>
    g_scaleDownTwice(Image::ScaleDownTwiceTransformerName);
const Vtrl::CClassRegistration<CDownscaleTwiceWithSmoothingTransformer, IImageTransformer>
    g_downscaleTwice(Image::DownscaleTwiceWithSmoothingTransformerName);
const Vtrl::CClassRegistration<CStretchTwiceTransformer, IImageTransformer, Image::IImageTransformerResolution>
    g_stretchTwice(Image::StretchTwiceTransformerName);

} // namespace

} // namespace Transformers
