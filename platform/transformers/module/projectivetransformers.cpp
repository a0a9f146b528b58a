// The projective transformers: "Image.ProjectiveTransformation" maps an image through a caller's
// matrix, "Image.PerspectiveRemovalTransformer" straightens a quadrangle upright. Both sample as
// kernels/projectiverows.h says and append a projective converter (source size to output size,
// the matrix) when given a chain.
#include <array>
#include <cstdint>

#include "Image/imageerrors.h"
#include "Image/imagetransformer.h"
#include "Image/transformerparams.h"
#include "Vtrl/errors.h"
#include "fetchers/projectivefetchers.h"
#include "kernels/projectiverows.h"
#include "module/projectiveparams.h"
#include "module/transformersupport.h"
#include "toolset/perspectiveremoval.h"

namespace Transformers {

namespace {

using Image::ICompoundCoordinatesConverter;
using Image::ICoordinatesConverter;
using Image::IImage;
using Image::IImageTransformer;
using Image::IsParamsOf;

// A side below 1 is the caller's fault (the internal error); above the limit the size error.
void CheckOutputSize(Vtrl::CSize size)
{
    Vtrl::CheckInternal(size.cx >= 1 && size.cy >= 1);
    CheckResultSize(size.cx, size.cy);
}

// What one run maps: the matrix, the output size, the fill and the border rule.
struct CProjection {
    std::array<double, 9> matrix;
    Vtrl::CSize size;
    Image::CColorDescription fill;
    bool replicateBorder;
};

Vtrl::CPtr<IImage> RunProjection(const IImageTransformer& transformer, IImage* source, Vtrl::IObject* params,
                                 ICompoundCoordinatesConverter* chain, const CSource& checked,
                                 const CProjection& projection)
{
    const CProjectiveSampling sampling(projection.matrix, checked.size.cx, checked.size.cy, projection.size.cx,
                                       projection.size.cy, projection.replicateBorder);
    Vtrl::CPtr<IImage> result =
        CreateResultImage(checked, CreateProjectiveFetcher(checked.image, sampling, projection.fill));
    Image::AppendStepConverter(transformer, source, params, chain);
    return result;
}

Vtrl::CPtr<ICoordinatesConverter> ProjectiveConverter(Vtrl::CSize sourceSize, const CProjection& projection)
{
    // The converter refuses a singular matrix with the internal error; here it is the caller's data.
    CheckProjectiveMatrix(projection.matrix);
    return ConvertersCreator()->CreateProjectiveConverter(sourceSize, projection.size, projection.matrix);
}

// "Image.ProjectiveTransformation" (Image::IProjectiveTransformationParams): the output of the
// parameters' size, of the source's colour type; output pixel (x', y') samples the source at
// M^-1 (x', y'), as the projective converter maps integer points.
class CProjectiveTransformation final : public IImageTransformer {
public:
    Vtrl::CPtr<IImage> Transform(IImage* source, Vtrl::IObject* params,
                                 ICompoundCoordinatesConverter* chain) const override
    {
        const CSource checked = CheckSource(source);
        const CProjection projection = ProjectionOf(params);
        CheckOutputSize(projection.size);
        return RunProjection(*this, source, params, chain, checked, projection);
    }
    Vtrl::CPtr<ICoordinatesConverter> CreateCoordinatesConverter(Vtrl::CSize sourceSize,
                                                                 Vtrl::IObject* params) const override
    {
        const CProjection projection = ProjectionOf(params);
        CheckOutputSize(projection.size);
        return ProjectiveConverter(sourceSize, projection);
    }
    bool GetResultSize(Vtrl::CSize, Vtrl::IObject* params, Vtrl::CSize& resultSize) const override
    {
        resultSize = Vtrl::CheckedCast<Image::IProjectiveTransformationParams>(params)->GetOutputSize();
        return true;
    }
    bool AcceptsParams(const Vtrl::IObject* params) const override
    {
        return IsParamsOf<Image::IProjectiveTransformationParams>(params);
    }

private:
    static CProjection ProjectionOf(Vtrl::IObject* params)
    {
        const auto* p = Vtrl::CheckedCast<Image::IProjectiveTransformationParams>(params);
        return {p->GetMatrix(), p->GetOutputSize(), p->GetFillColor(), false};
    }
};

// "Image.PerspectiveRemovalTransformer" (Image::IPerspectiveRemovalParams): the quadrangle of the
// four corners straightened upright into the area-keeping size of toolset/perspectiveremoval.h
// (the estimated or the given aspect ratio, limited to the source), the corners going to the
// output's corners (0, 0), (w, 0), (0, h), (w, h). A degenerate quadrangle raises
// ERR_IMAGE_MATH_LA_SINGULAR_MATRIX. Outside samples take the fill, or repeat the source's border
// with PRF_ReplicateBorder.
class CPerspectiveRemovalTransformer final : public IImageTransformer {
public:
    Vtrl::CPtr<IImage> Transform(IImage* source, Vtrl::IObject* params,
                                 ICompoundCoordinatesConverter* chain) const override
    {
        const CSource checked = CheckSource(source);
        const CProjection projection = ProjectionOf(checked.size, params);
        return RunProjection(*this, source, params, chain, checked, projection);
    }
    Vtrl::CPtr<ICoordinatesConverter> CreateCoordinatesConverter(Vtrl::CSize sourceSize,
                                                                 Vtrl::IObject* params) const override
    {
        return ProjectiveConverter(sourceSize, ProjectionOf(sourceSize, params));
    }
    bool GetResultSize(Vtrl::CSize sourceSize, Vtrl::IObject* params, Vtrl::CSize& resultSize) const override
    {
        const auto* p = Vtrl::CheckedCast<Image::IPerspectiveRemovalParams>(params);
        const Image::CPerspectiveCorners corners = CornersOf(*p);
        if (sourceSize.cx < 1 || sourceSize.cy < 1 || Image::IsDegenerateQuadrangle(corners)) {
            return false;
        }
        resultSize = Image::GetPerspectiveOutputSize(sourceSize, corners, p->GetAspectRatio());
        return true;
    }
    bool AcceptsParams(const Vtrl::IObject* params) const override
    {
        return IsParamsOf<Image::IPerspectiveRemovalParams>(params);
    }

private:
    static Image::CPerspectiveCorners CornersOf(const Image::IPerspectiveRemovalParams& p)
    {
        return {p.GetTopLeft(), p.GetTopRight(), p.GetBottomLeft(), p.GetBottomRight()};
    }
    static CProjection ProjectionOf(Vtrl::CSize sourceSize, Vtrl::IObject* params)
    {
        const auto* p = Vtrl::CheckedCast<Image::IPerspectiveRemovalParams>(params);
        const Image::CPerspectiveCorners corners = CornersOf(*p);
        CProjection projection{};
        projection.size = Image::GetPerspectiveOutputSize(sourceSize, corners, p->GetAspectRatio());
        double matrix[9];
        Image::ComputePerspectiveMatrix(corners, projection.size, matrix);
        for (int i = 0; i < 9; ++i) {
            projection.matrix[static_cast<size_t>(i)] = matrix[i];
        }
        projection.fill = p->GetFillColor();
        projection.replicateBorder = (p->GetFlags() & PRF_ReplicateBorder) != 0;
        return projection;
    }
};

const Vtrl::CClassRegistration<CProjectiveTransformation, IImageTransformer>
    g_projective(Image::ProjectiveTransformationName);
const Vtrl::CClassRegistration<CPerspectiveRemovalTransformer, IImageTransformer>
    g_perspective(Image::PerspectiveRemovalTransformerName);

} // namespace

} // namespace Transformers
