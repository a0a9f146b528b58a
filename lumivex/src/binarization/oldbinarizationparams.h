// Image::COldBinarizationParams ("Image.OldBinarizationParams").
#pragma once

#include "Image/oldbinarization.h"
#include "Vtrl/archive.h"

namespace Image {

// Archive form, version 0: the version mark, then the refine flag as one byte (0 or 1). A byte
// above 1 is ERR_BAD_ARCHIVE, a newer version ERR_BAD_ARCHIVE_VERSION; the object changes only
// when the whole archive was read.
class COldBinarizationParams final : public IOldBinarizationParams {
public:
    static constexpr int CurrentVersion = 0;

    bool GetRefineSingleClusterCells() const override { return m_refine; }
    void SetRefineSingleClusterCells(bool value) override { m_refine = value; }
    void Serialize(Vtrl::CArchive& archive) override;

private:
    bool m_refine = false;
};

} // namespace Image
