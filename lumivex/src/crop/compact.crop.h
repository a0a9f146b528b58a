// Image::CCompactCrop ("Image.CompactCrop") and Image::CCompactCropParams
// ("Image.CompactCropParams"): the model-free document finder of Image/compactcrop.h.
//
// Stages of a search on the searched area: 1. the plane, the area shrunk to the level's working
// size (gray: darkness; colour: the luma plane or a colour channel of clearly larger variance);
// 2. median passes; 3. the edge map of a copy; 4. the side search on the edge map; 5. the side
// choice on the median plane; 6. the corners, scaled back from plane pixel centres and moved by
// the area's origin, with default sides snapped to the area's border.
#pragma once

#include <cstdint>

#include "Image/compactcrop.h"
#include "crop/compact.cropgeometrytest.h"
#include "crop/crophypothesis.h"
#include "crop/pixelplane.h"

namespace Image {

class CCompactCropParams final : public ICompactCropParams {
public:
    void SetLevel(int32_t level) override { m_level = level; }
    int32_t GetLevel() const override { return m_level; }
    void SetSearchRect(const Vtrl::CRect& rect) override { m_searchRect = rect; }
    Vtrl::CRect GetSearchRect() const override { return m_searchRect; }
    void SetAspectRatioRange(double minimum, double maximum) override;
    double GetMinAspectRatio() const override { return m_minAspectRatio; }
    double GetMaxAspectRatio() const override { return m_maxAspectRatio; }

private:
    int32_t m_level = 1;
    Vtrl::CRect m_searchRect{0, 0, 0, 0};
    double m_minAspectRatio = 0;
    double m_maxAspectRatio = 0;
};

// The levels' working values.
inline constexpr int32_t CompactCropLevels = 10;
// 150 level^log10(500 / 150), rounded half away from zero: 150 at level 1, 500 at level 10.
int32_t CompactWorkingSize(int32_t level);
// The preset of a level in 1..10 (another is the internal error) with the aspect range.
CCompactCropPreset MakeCompactCropPreset(int32_t level, double minAspectRatio, double maxAspectRatio);

// Stage 1 on the working image: false, leaving `plane` as it was, when the image's longer side is
// below the working size or the plane's shorter side would not exceed the median radius; a
// black-and-white image past those tests is the internal error.
bool PrepareCompactPlane(const Vtrl::CPtr<IImage>& working, const CCompactCropPreset& preset, CPixelPlane& plane);
// Stages 2 to 5 on a prepared plane (filtered in place): the chosen lines and side bits.
void SearchCompactPlane(CPixelPlane& plane, const CCompactCropPreset& preset, CSideLines& lines, uint32_t& sideBits);

class CCompactCrop final : public ICompactCrop {
public:
    Vtrl::CPtr<ICropHypothesis>& Find(Vtrl::CPtr<ICropHypothesis>& result, const Vtrl::CPtr<IImage>& image,
                                      const Vtrl::CPtr<ICompactCropParams>& params) override;
    bool IsValidQuadrangle(const Vtrl::CPtr<ICropHypothesis>& hypothesis) override;
    Vtrl::CPtr<IImage>& RemovePerspective(Vtrl::CPtr<IImage>& result, const Vtrl::CPtr<IImage>& image,
                                          const Vtrl::CPtr<ICropHypothesis>& hypothesis, double aspectRatio,
                                          const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain) override;
    Vtrl::CPtr<IImage>& RemovePerspective(Vtrl::CPtr<IImage>& result, const Vtrl::CPtr<IImage>& image,
                                          const Vtrl::CPtr<ICropHypothesis>& hypothesis,
                                          const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain) override;

private:
    Vtrl::CPtr<CCropHypothesis> Search(const Vtrl::CPtr<IImage>& image, const Vtrl::CRect& searchRect);

    // The preset of the running search, rewritten whole by every Find.
    CCompactCropPreset m_preset;
};

} // namespace Image
