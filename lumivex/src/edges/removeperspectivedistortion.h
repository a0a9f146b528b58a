// Image::CRemovePerspectiveDistortion (Image/removeperspectivedistortion.h). The output size and
// the matrix come from toolset/perspectiveremoval.h, the computation the outside module's
// perspective-removal transformer uses too, so the library and the module agree on every page.
#pragma once

#include <array>

#include "Image/colordescription.h"
#include "Image/removeperspectivedistortion.h"

namespace Image {

class CRemovePerspectiveDistortion final : public IRemovePerspectiveDistortion {
public:
    void SetTopLeft(Vtrl::CPoint point) override { m_topLeft = point; }
    void SetTopRight(Vtrl::CPoint point) override { m_topRight = point; }
    void SetBottomLeft(Vtrl::CPoint point) override { m_bottomLeft = point; }
    void SetBottomRight(Vtrl::CPoint point) override { m_bottomRight = point; }
    void SetAspectRatio(double ratio) override;
    void SetFillColor(uint8_t red, uint8_t green, uint8_t blue) override;
    void Apply(Vtrl::CPtr<IImage>& result, const Vtrl::CPtr<IImage>& image,
               const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain) override;
    void CreateCoordinatesConverter(Vtrl::CPtr<ICoordinatesConverter>& converter, Vtrl::CSize imageSize) override;
    void SetOutputSize(Vtrl::CSize size) override;

    // The area-keeping output size for an image of `sourceSize` (at least 1 x 1). A quadrangle with
    // three corners on a line, or whose width-to-height ratio cannot be estimated (0, infinite or
    // not a number), is the internal error, raised before any size is rounded.
    Vtrl::CSize GetOutputSize(Vtrl::CSize sourceSize) const;
    // Recomputes the matrix from source to output coordinates for an output of `outputSize`.
    void ComputeMatrix(Vtrl::CSize outputSize);
    // Row-major, source to output; the identity until the first Apply or converter.
    const std::array<double, 9>& GetMatrix() const { return m_matrix; }
    const CColorDescription& GetFillColor() const { return m_fill; }

private:
    Vtrl::CSize ChosenOutputSize(Vtrl::CSize sourceSize) const;

    Vtrl::CPoint m_topLeft;
    Vtrl::CPoint m_topRight;
    Vtrl::CPoint m_bottomRight;
    Vtrl::CPoint m_bottomLeft;
    double m_aspectRatio = 0;
    bool m_outputSizeFixed = false;
    Vtrl::CSize m_outputSize;
    CColorDescription m_fill = ColorDescriptionFromBgr(0, 0, 0);
    std::array<double, 9> m_matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
};

} // namespace Image
