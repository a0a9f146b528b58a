// Image::CStretchParams ("Image.StretchParams"): the values of one stretch.
#pragma once

#include <cstdint>

#include "Image/stretchparams.h"
#include "Vtrl/archive.h"
#include "Vtrl/geometry.h"

namespace Image {

// Archive form, version 2 (written; 0 to 2 read):
//   version, target width, target height, x resolution, y resolution (int32 each), mode (small
//   value, 0 or 1), [version 1 and later] a flag byte (0 or 1) kept for the archive only,
//   [version 2] the scale (double).
// Versions 0 and 1 hold no scale: an object loaded from them keeps the scale it had.
class CStretchParams final : public IStretchParams {
public:
    static constexpr int CurrentVersion = 2;

    double GetScale() const override { return m_scale; }
    void SetScale(double scale) override { m_scale = scale; }
    void GetTargetImageSize(Vtrl::CSize& size, int32_t& xResolutionDpi, int32_t& yResolutionDpi) const override;
    void SetTargetImageSize(Vtrl::CSize size, int32_t xResolutionDpi, int32_t yResolutionDpi) override;
    bool HasTargetImageSize() const override;
    int32_t GetStretchMode() const override { return m_mode; }
    void SetStretchMode(int32_t mode) override { m_mode = mode; }

    // The flag that only the archive carries.
    bool GetArchiveFlag() const { return m_archiveFlag; }

    // Storing a mode other than 0 and 1, or a scale that is not a finite number above 0, is the
    // internal error (such values could not be loaded again). Loading replaces the values only
    // when the whole archive was read: a mode other than 0 and 1, a flag byte above 1, or a
    // scale that is not a finite number above 0 is ERR_BAD_ARCHIVE, a version above 2
    // ERR_BAD_ARCHIVE_VERSION, and the object keeps every value it had.
    void Serialize(Vtrl::CArchive& archive) override;

private:
    double m_scale = 1.0;
    Vtrl::CSize m_targetSize{-1, -1};
    int32_t m_xResolutionDpi = -1;
    int32_t m_yResolutionDpi = -1;
    int32_t m_mode = SM_Area;
    bool m_archiveFlag = true;
};

} // namespace Image
