// Image::CRemovePerspectiveDistortion: settings, the size and matrix of the shared computation,
// and the outside projective transformation or the matching converter.
#include "edges/removeperspectivedistortion.h"

#include <cmath>

#include "Image/coordinatesconverterscreator.h"
#include "Image/imageinfo.h"
#include "Image/transformerparams.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "toolset/perspectiveremoval.h"
#include "toolset/quadrangle.h"

namespace Image {

namespace {

// Straightens a photographed quadrangle into a rectangle. The setters store corners, ratio, fill
// and an optional fixed size; Apply and CreateCoordinatesConverter then take the same two steps,
// choosing the output size and computing m_matrix for it, before they run the transformation or
// build the converter. Because both share those steps, equal settings and source size give the
// image and the converter the same mapping.
const Vtrl::CClassRegistration<CRemovePerspectiveDistortion, IRemovePerspectiveDistortion>
    g_registration(RemovePerspectiveDistortionName);

bool IsValidAspectRatio(double ratio)
{
    // 0 stands for "use the ratio estimated from the corners"; otherwise the ratio is long side to
    // short side, hence at least 1. NaN fails both comparisons and is refused.
    return ratio == 0.0 || ratio >= 1.0;
}

} // namespace

void CRemovePerspectiveDistortion::SetAspectRatio(double ratio)
{
    Vtrl::CheckInternal(IsValidAspectRatio(ratio));
    m_aspectRatio = ratio;
}

void CRemovePerspectiveDistortion::SetFillColor(uint8_t red, uint8_t green, uint8_t blue)
{
    // The helper takes blue first, so the arguments are passed in reverse order.
    m_fill = ColorDescriptionFromBgr(blue, green, red);
}

void CRemovePerspectiveDistortion::SetOutputSize(Vtrl::CSize size)
{
    Vtrl::CheckInternal(size.cx >= 0 && size.cy >= 0);
    // A 0 x 0 size leaves the earlier choice as it was, whether fixed or computed.
    if (size.cx == 0 && size.cy == 0) {
        return;
    }
    m_outputSize = size;
    m_outputSizeFixed = true;
}

Vtrl::CSize CRemovePerspectiveDistortion::GetOutputSize(Vtrl::CSize sourceSize) const
{
    Vtrl::CheckInternal(sourceSize.cx >= 1 && sourceSize.cy >= 1);
    // The initializer is positional: top left, top right, bottom left, bottom right, which is not
    // the order in which the header declares the members.
    const CPerspectiveCorners corners{m_topLeft, m_topRight, m_bottomLeft, m_bottomRight};
    Vtrl::CheckInternal(!IsDegenerateQuadrangle(corners));
    // The shared computation turns a ratio it cannot use into a 1-pixel side; here that is a
    // quadrangle nothing can be straightened from, so it is refused before any rounding.
    const double seen =
        EstimateRectangleAspectRatio(sourceSize, m_topLeft, m_topRight, m_bottomLeft, m_bottomRight, false);
    // The set ratio has no orientation, so the estimate supplies it: with 1.4 set, a quadrangle
    // seen as 0.7 gives 1 / 1.4, about 0.714, and one seen as 1.2 gives 1.4. This value serves the
    // check below only; the size call gets m_aspectRatio itself.
    const double ratio = m_aspectRatio == 0.0 ? seen : (seen >= 1.0 ? m_aspectRatio : 1.0 / m_aspectRatio);
    Vtrl::CheckInternal(std::isfinite(ratio) && ratio > 0.0);
    return GetPerspectiveOutputSize(sourceSize, corners, m_aspectRatio);
}

void CRemovePerspectiveDistortion::ComputeMatrix(Vtrl::CSize outputSize)
{
    Vtrl::CheckInternal(outputSize.cx > 0 && outputSize.cy > 0);
    const CPerspectiveCorners corners{m_topLeft, m_topRight, m_bottomLeft, m_bottomRight};
    Vtrl::CheckInternal(!IsDegenerateQuadrangle(corners));
    double matrix[9];
    ComputePerspectiveMatrix(corners, outputSize, matrix);
    for (size_t i = 0; i < m_matrix.size(); ++i) {
        Vtrl::CheckInternal(std::isfinite(matrix[i]));
        m_matrix[i] = matrix[i];
    }
}

Vtrl::CSize CRemovePerspectiveDistortion::ChosenOutputSize(Vtrl::CSize sourceSize) const
{
    // A fixed size bypasses GetOutputSize and with it the ratio, so only ComputeMatrix checks the
    // corners then.
    return m_outputSizeFixed ? m_outputSize : GetOutputSize(sourceSize);
}

void CRemovePerspectiveDistortion::Apply(Vtrl::CPtr<IImage>& result, const Vtrl::CPtr<IImage>& image,
                                         const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain)
{
    Vtrl::CheckInternal(!image.IsNull());
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const Vtrl::CSize outputSize = ChosenOutputSize(Vtrl::CSize(info->GetWidth(), info->GetHeight()));
    // This has to come before SetMatrix, which would otherwise hand over the matrix of an earlier
    // call or the initial identity.
    ComputeMatrix(outputSize);
    const Vtrl::CPtr<IProjectiveTransformationParams> params =
        Vtrl::CreateObject<IProjectiveTransformationParams>(ProjectiveTransformationParamsName);
    params->SetMatrix(m_matrix);
    params->SetOutputSize(outputSize);
    params->SetFillColor(m_fill);
    result = RunProjectiveTransformation(image, params, chain);
}

void CRemovePerspectiveDistortion::CreateCoordinatesConverter(Vtrl::CPtr<ICoordinatesConverter>& converter,
                                                              Vtrl::CSize imageSize)
{
    Vtrl::CheckInternal(imageSize.cx >= 1 && imageSize.cy >= 1);
    const Vtrl::CSize outputSize = ChosenOutputSize(imageSize);
    ComputeMatrix(outputSize);
    const Vtrl::CPtr<ICoordinatesConvertersCreator> creator =
        Vtrl::CreateObject<ICoordinatesConvertersCreator>(CoordinatesConvertersCreatorName);
    converter = creator->CreateProjectiveConverter(imageSize, outputSize, m_matrix);
}

} // namespace Image
